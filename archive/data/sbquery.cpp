// The archive's query class and ReopenAndRefresh.
#include "sbquery.h"

#include "sbdataaudit.h"

namespace halvo {

namespace {
// The query class's current names (one pair for every query).
std::string& SessionSlot() {
    static std::string name;
    return name;
}
std::string& DatabaseSlot() {
    static std::string name;
    return name;
}
}  // namespace

tSBquery::tSBquery(dbfw::Component* owner) : TORXQuery(owner) {}

const std::string& tSBquery::CurrentSessionName() { return SessionSlot(); }
void tSBquery::SetCurrentSessionName(const std::string& name) { SessionSlot() = name; }
const std::string& tSBquery::CurrentDatabaseName() { return DatabaseSlot(); }
void tSBquery::SetCurrentDatabaseName(const std::string& name) { DatabaseSlot() = name; }

void tSBquery::SetActive(bool active) {
    if (active && !Active() && autoGetSessionandDB_) ApplyCurrentNames(*this, SessionSlot(), DatabaseSlot());
    TORXQuery::SetActive(active);
}

void tSBquery::Post() {
    if (markModifiedCreatedTimestamp_) StampAuditColumns(*this, Database());
    TORXQuery::Post();
}

void tSBquery::DoOnNewRecord() {
    ApplyNewRecordDefaults(*this);
    TORXQuery::DoOnNewRecord();
}

void ReopenAndRefresh(dbfw::DataSet& dataSet) {
    if (dataSet.Active()) {
        dataSet.Close();
        dataSet.Open();
    }
    dataSet.Refresh();
}

}  // namespace halvo
