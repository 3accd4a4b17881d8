// Default layouts, the layout store and the document list's adjustment to
// the user-defined fields.
#include "sbgriddefaults.h"

#include <charconv>

#include "sbarchiveoptions.h"
#include "sbregistry.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

bool SameNameNoCase(const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) == 0; }

// The number must fill the whole text: "20" gives 20, while "", "20px", " 20" and a value too
// large for 32 bits give 10. A minus sign is accepted, so "-5" gives -5.
std::int32_t WidthOf(const std::string& text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() ? value : 10;
}

// Notes with width 17 and no flag is stored as "17;;Notes;;F", so LoadGridLayout returns "F" where
// the column had an empty flag.
std::string ValueData(const TLayoutColumn& column) {
    return std::to_string(column.Width) + kLayoutDelimiter + column.Title + kLayoutDelimiter +
           (column.ReadOnlyFlag.empty() ? std::string("F") : column.ReadOnlyFlag);
}

// The lookup list of a user-defined field: "String2" gives String 2 (index
// 1), "Integer3" Integer 3 (index 12); -1 for another table.
std::int32_t LookupListField(const std::string& tableName) {
    for (std::int32_t i = 0; i < kUserFieldCount; ++i) {
        std::string column = UserFieldColumn(i);
        std::string table;
        for (char c : column)
            if (c != ' ') table += c;
        // The index ranges leave out String 6 to String 10 (5 to 9) and everything from 13 on, so
        // "String7" gives -1 although a field name matches it.
        if (SameNameNoCase(table, tableName) && (i < 5 || (i >= 10 && i < 13))) return i;
    }
    return -1;
}

}  // namespace

// Nothing is put between the two parts, so the program key has to end with a backslash. The same
// holds for SortSettingsKey.
std::string GridLayoutKey(const std::string& registryKey, const std::string& caption) {
    return registryKey + "Grid Settings\\" + caption;
}

std::string SortSettingsKey(const std::string& registryKey, const std::string& caption) {
    return registryKey + "Sort Settings\\" + caption;
}

std::vector<TLayoutColumn> DefaultGridLayout(const std::string& tableName, const TDocArchiveOptions& options) {
    std::vector<TLayoutColumn> columns;
    auto add = [&columns](std::string name, std::int32_t width, std::string title) {
        columns.push_back({std::move(name), width, std::move(title), "F"});
    };
    if (SameNameNoCase(tableName, "DOCUMENT")) {
        for (std::int32_t i = 0; i < kUserFieldCount; ++i) {
            std::string column = UserFieldColumn(i);
            // The title is split at the blank: "String 1" becomes "String Field 1". Each field's
            // column name must contain a blank, because substr from npos throws.
            const std::size_t blank = column.find(' ');
            add(column, 16, column.substr(0, blank) + " Field" + column.substr(blank));
        }
        add("Document Category", 20, "Document Category");
        add("Date Scanned", 13, "Date Scanned");
        add("Notes", 17, "Notes");
        add("Document ID", 8, "Document ID");
        add("Document Table Number", 8, "Document Table Number");
    } else if (SameNameNoCase(tableName, "String1")) {
        // This branch has to stay ahead of the lookup test: LookupListField gives 0 for "String1",
        // which would produce the three-column layout instead.
        add("String 1", 20, options.StringName[0]);
        add("Last Name", 25, "Last Name");
        add("First Name", 18, "First Name");
        add("Phone Home", 12, "Phone Home");
        add("Date of Birth", 10, "Date of Birth");
        add("Description", 45, "Description");
        add("Inactive", 8, "Inactive");
        add("Chart Location", 23, "Chart Location");
    } else if (const std::int32_t field = LookupListField(tableName); field >= 0) {
        add(UserFieldColumn(field), 35, UserFieldName(options, field));
        add("Description", 45, "Description");
        add("Inactive", 8, "Inactive");
    } else if (SameNameNoCase(tableName, "CATEGORY")) {
        add("Category Name", 21, "Category Name");
        add("Category Type", 22, "Category Type");
    } else if (SameNameNoCase(tableName, "RBITEM")) {
        add("Name", 35, "Name");
        add("Report Type", 25, "Report Type");
        add("User Report", 8, "User Report");
        // The value is named after the field ItemID; only the title reads "Report Number".
        add("ItemID", 14, "Report Number");
    }
    // Every other name (the tables no data set of this system has, "SBAPP")
    // has an empty layout.
    return columns;
}

void WriteDefaultGridLayout(const std::string& layoutKey, const std::string& tableName,
                            const TDocArchiveOptions& options) {
    // Deleting first removes columns the new layout lacks and makes the writing order the column
    // order. For a table without a default layout the key stays deleted.
    DeleteRegistryKey(layoutKey);
    for (const TLayoutColumn& column : DefaultGridLayout(tableName, options))
        WriteRegistryString(layoutKey, column.Name, ValueData(column));
}

void AdjustDocumentLayout(const std::string& layoutKey, const TDocArchiveOptions& options) {
    // Without this test the writes below would create a key holding the user-defined fields alone,
    // and the list would lose its other columns.
    if (!RegistryKeyExists(layoutKey)) return;
    for (std::int32_t i = 0; i < kUserFieldCount; ++i) {
        const std::string column = UserFieldColumn(i);
        // A value already present is left alone, so its width and title are kept. A field disabled
        // and later enabled again starts afresh with width 16 and its display name.
        if (UserFieldDisabled(options, i))
            DeleteRegistryValue(layoutKey, column);
        else if (!RegistryValueExists(layoutKey, column))
            WriteRegistryString(layoutKey, column, ValueData({column, 16, UserFieldName(options, i), "F"}));
    }
}

std::string LayoutEntry(const TLayoutColumn& column) {
    std::string entry = column.Name + '\t' + std::to_string(column.Width) + '\t' + column.Title;
    if (!column.ReadOnlyFlag.empty()) entry += '\t' + column.ReadOnlyFlag;
    return entry;
}

TLayoutColumn ParseLayoutEntry(const std::string& entry) {
    TLayoutColumn column;
    column.ReadOnlyFlag.clear();
    std::string text = entry;
    // Only a flag of one character is recognised: in name TAB 17 TAB title TAB F the second last
    // character is a TAB, so "F" is taken off and the rest is split at its TABs. A title of one
    // character therefore needs a flag behind it, or it is itself read as the flag.
    if (text.size() >= 2 && text[text.size() - 2] == '\t') {
        column.ReadOnlyFlag = text.substr(text.size() - 1);
        text.resize(text.size() - 2);
    }
    const std::size_t first = text.find('\t');
    column.Name = text.substr(0, first);
    if (first == std::string::npos) return column;
    const std::size_t second = text.find('\t', first + 1);
    if (second == std::string::npos) return column;
    column.Width = WidthOf(text.substr(first + 1, second - first - 1));
    // The title takes everything after the second TAB, further TABs included.
    column.Title = text.substr(second + 1);
    return column;
}

void StoreGridLayout(const std::string& layoutKey, const std::vector<TLayoutColumn>& columns) {
    // Returns before the deletion, so an empty list does not wipe the stored layout.
    if (columns.empty()) return;
    DeleteRegistryKey(layoutKey);
    for (const TLayoutColumn& column : columns) WriteRegistryString(layoutKey, column.Name, ValueData(column));
}

bool LoadGridLayout(const std::string& layoutKey, std::vector<TLayoutColumn>& columns) {
    std::vector<std::string> names;
    ReadRegistryValueNames(names, layoutKey);
    if (names.empty()) return true;
    // Filled apart from the caller's list, so a bad value halfway through cannot leave a mixture
    // of old and new columns.
    std::vector<TLayoutColumn> loaded;
    for (const std::string& name : names) {
        std::string data;
        ReadRegistryString(layoutKey, name, HKEY_CURRENT_USER, data);
        const std::size_t first = data.find(kLayoutDelimiter);
        if (first == std::string::npos) return false;
        TLayoutColumn column;
        column.Name = name;
        column.Width = WidthOf(data.substr(0, first));
        // The 2 is the length of ";;". For "16;;Notes;;T;;Main" the rest is "Notes;;T;;Main",
        // which gives the title "Notes" and the flag "T"; the group name is dropped. "16;;Notes"
        // gives the title and an empty flag.
        const std::string rest = data.substr(first + 2);
        const std::size_t second = rest.find(kLayoutDelimiter);
        column.Title = rest.substr(0, second);
        if (second != std::string::npos) {
            const std::string flags = rest.substr(second + 2);
            column.ReadOnlyFlag = flags.substr(0, flags.find(kLayoutDelimiter));
        }
        loaded.push_back(std::move(column));
    }
    columns = std::move(loaded);
    return true;
}

}  // namespace halvo
