// The archive's table class.
#include "sbtable.h"

#include "sbdataaudit.h"

namespace halvo {

namespace {
// The table class's current names, apart from the query class's.
std::string& SessionSlot() {
    // A separate pair from the one in the query class: setting the current names for tables does
    // not affect queries, so both classes have to be set when a data set is connected.
    static std::string name;
    return name;
}
std::string& DatabaseSlot() {
    static std::string name;
    return name;
}
}  // namespace

tsbtable::tsbtable(dbfw::Component* owner) : TORXTable(owner) {}

const std::string& tsbtable::CurrentSessionName() { return SessionSlot(); }
void tsbtable::SetCurrentSessionName(const std::string& name) { SessionSlot() = name; }
const std::string& tsbtable::CurrentDatabaseName() { return DatabaseSlot(); }
void tsbtable::SetCurrentDatabaseName(const std::string& name) { DatabaseSlot() = name; }

void tsbtable::SetActive(bool active) {
    // Only the change from closed to open takes the current names, and it must come before the
    // inherited call opens the table.
    if (active && !Active() && autoGetSessionandDB_) ApplyCurrentNames(*this, SessionSlot(), DatabaseSlot());
    TORXTable::SetActive(active);
}

void tsbtable::Post() {
    if (markModifiedCreatedTimestamp_) StampAuditColumns(*this, Database());
    TORXTable::Post();
}

void tsbtable::DoOnNewRecord() {
    // The defaults go in first, so the inherited new-record handling can still overwrite them.
    ApplyNewRecordDefaults(*this);
    TORXTable::DoOnNewRecord();
}

}  // namespace halvo
