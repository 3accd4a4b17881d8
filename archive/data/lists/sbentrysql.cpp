// What the archive's entry dispatchers and entry forms decide without a
// display.
#include "sbentrysql.h"

#include "dbfw_errors.h"
#include "orxcomps_engine.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"
#include "sbdbfunct.h"

namespace halvo {

namespace {

// Searched by Kind in FindLookupEntryKind and by Table in EntryFormKind. The array lives as long
// as the program, so the pointers FindLookupEntryKind hands out stay valid.
constexpr TLookupEntryKind kKinds[] = {
    {"String 1", "String1", "String 1", 20, false},   {"String 2", "String2", "String 2", 20, false},
    {"String 3", "String3", "String 3", 20, false},   {"String 4", "String4", "String 4", 20, false},
    {"String 5", "String5", "String 5", 40, false},   {"Integer 1", "Integer1", "Integer 1", 10, true},
    {"Integer 2", "Integer2", "Integer 2", 10, true}, {"Integer 3", "Integer3", "Integer 3", 10, true},
};

// The probes that match no row of a new entry.
constexpr char kNoIntegerKey[] = "-12345956837";
constexpr char kNoTextKey[] = "9xdf";

}  // namespace

const TLookupEntryKind* FindLookupEntryKind(const std::string& kind) {
    for (const TLookupEntryKind& k : kKinds)
        if (kind == k.Kind) return &k;
    return nullptr;
}

TEntryFormKind EntryFormKind(const std::string& entryForm, std::string& lookupKind) {
    // Cleared first, so a name left from an earlier call cannot remain when the result is not
    // Lookup.
    lookupKind.clear();
    if (entryForm == "Category") return TEntryFormKind::Category;
    if (entryForm == "Document") return TEntryFormKind::Document;
    // Must stand before the loop: kKinds has a "String1" row too, which would otherwise make this
    // name a Lookup.
    if (entryForm == "String1") return TEntryFormKind::String1;
    for (const TLookupEntryKind& k : kKinds) {
        if (entryForm == k.Table) {
            lookupKind = k.Kind;
            return TEntryFormKind::Lookup;
        }
    }
    return TEntryFormKind::None;
}

std::string EntryKeyLiteral(const std::string& value, bool integer) {
    if (!integer) return TORXEngine::QuoteSQLString(value);
    std::int64_t number = 0;
    if (!TextToInt64Checked(value, number)) throw dbfw::DatabaseError(value + " is not a valid integer value.");
    // The literal is written from the parsed number, not from the text, so only digits and a sign
    // can reach the statement.
    return std::to_string(number);
}

// The table name goes in bare because the names in kKinds have no blank; the key column has one
// and needs quotes. "String 2" with key "AB" selects from String2 where "String 2" equals the
// literal of AB.
std::string LookupEntrySql(const TLookupEntryKind& kind, const std::string& key) {
    const std::string value = key.empty() ? (kind.Integer ? std::string(kNoIntegerKey)
                                                          : TORXEngine::QuoteSQLString(kNoTextKey))
                                          : EntryKeyLiteral(key, kind.Integer);
    return std::string("Select * From ") + kind.Table + " Where " + QuoteSQLName(kind.KeyColumn) + "=" + value;
}

std::string String1EntrySql(const std::string& key) {
    return "Select * From \"String1\" Where (\"String 1\")=(" +
           TORXEngine::QuoteSQLString(key.empty() ? kNoTextKey : key) + ")";
}

std::string CategoryEntrySql(const std::string& name) {
    return "Select * From Category Where \"Category Name\"=" +
           TORXEngine::QuoteSQLString(name.empty() ? kNoTextKey : name);
}

// The case map runs before the quoting, so it cannot alter the way the literal writer spells
// control characters.
std::string CategoryDuplicateSql(const std::string& name, const std::string& type) {
    return "Select \"Category Name\", \"Category Type\"\nFrom \"Category\" Where \"Category Name\"=" +
           TORXEngine::QuoteSQLString(UpperCaseAnsi(name)) +
           " and \"Category Type\"=" + TORXEngine::QuoteSQLString(UpperCaseAnsi(type));
}

// Only selects; the caller deletes through the cursor. An empty value is not replaced by a probe
// as in the entry statements, so an empty text key asks for the rows equal to the empty literal.
std::string DeleteRowsSql(const std::string& table, const std::string& keyColumn, const std::string& value,
                          bool integer) {
    return "Select * From " + QuoteSQLName(table) + "\nWhere " + QuoteSQLName(keyColumn) + "=" +
           EntryKeyLiteral(value, integer);
}

}  // namespace halvo
