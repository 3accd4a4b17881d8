// Index definitions: the list, and finding the index for a field list.
#include "dbfw_indexdefs.h"

#include "dbfw_errors.h"
#include "orxstring_collate.h"

namespace halvo::dbfw {

namespace {

// Splits field lists into names and matches them by position against the stored definitions.
// GetIndexForFields runs both sides through SplitFieldNames, so blanks and empty names do not
// affect a match, and FindIndexForFields turns its null into an error. Each definition has its own
// allocation, so a reference from Add survives later additions but not Clear or Assign.
bool HasName(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& item : names)
        if (SameTextNoCase(item, name)) return true;
    return false;
}

}  // namespace

std::vector<std::string> SplitFieldNames(const std::string& fields) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // With <=, a last pass may run at start == size; it finds an empty name and moves start past
    // the end. "A; B;" gives "A", "B" and then that empty pass, which adds nothing.
    while (start <= fields.size()) {
        std::size_t end = fields.find(';', start);
        if (end == std::string::npos) end = fields.size();
        std::size_t from = start, to = end;
        while (from < to && fields[from] == ' ') ++from;
        while (to > from && fields[to - 1] == ' ') --to;
        if (to > from) names.push_back(fields.substr(from, to - from));
        start = end + 1;
    }
    return names;
}

IndexDef& IndexDefs::Add(const IndexDef& def) {
    items_.push_back(std::make_unique<IndexDef>(def));
    Changed();
    return *items_.back();
}

void IndexDefs::Assign(const IndexDefs& other) {
    // Without this, clearing the list would destroy the definitions about to be copied.
    if (&other == this) return;
    items_.clear();
    for (const auto& item : other.items_) items_.push_back(std::make_unique<IndexDef>(*item));
    Changed();
}

IndexDef* IndexDefs::Find(const std::string& name) const {
    for (const auto& item : items_)
        if (SameTextNoCase(item->Name(), name)) return item.get();
    return nullptr;
}

IndexDef* IndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
    const std::vector<std::string> wanted = SplitFieldNames(fields);
    if (wanted.empty()) return nullptr;
    for (const auto& item : items_) {
        const std::vector<std::string> keys = SplitFieldNames(item->Fields());
        // Keeps keys[i] in range below. An index on "A;B;C" serves "A;B", but not "B;A" or
        // "A;B;C;D".
        if (keys.size() < wanted.size()) continue;
        bool match = true;
        for (std::size_t i = 0; match && i < wanted.size(); ++i) match = SameTextNoCase(keys[i], wanted[i]);
        if (match && caseInsensitive) {
            const std::vector<std::string> caseIns = SplitFieldNames(item->CaseInsFields());
            for (const std::string& name : wanted) match = match && HasName(caseIns, name);
        }
        if (match) return item.get();
    }
    return nullptr;
}

IndexDef& IndexDefs::FindIndexForFields(const std::string& fields) const {
    IndexDef* def = GetIndexForFields(fields, false);
    if (def == nullptr) RaiseDatabaseError("No index for the fields '" + fields + "'");
    return *def;
}

}  // namespace halvo::dbfw
