// The archive's query class, ReopenAndRefresh and the read-ahead scope.
#include "sbquery.h"

#include <algorithm>

#include "orxcursor.h"
#include "sbdataaudit.h"

namespace halvo {

namespace {
// The query class's current names (one pair for every query).
std::string& SessionSlot() {
    // A static inside the function is created on first use, so the name can be set or read even
    // while other global objects are still being initialised.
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
    // The names are applied only when a closed query is about to open, and before the inherited
    // call, which does the opening. Setting an open query active again leaves its names alone.
    if (active && !Active() && autoGetSessionandDB_) ApplyCurrentNames(*this, SessionSlot(), DatabaseSlot());
    TORXQuery::SetActive(active);
}

void tSBquery::Post() {
    // The stamps must be in the record before the inherited post writes it.
    if (markModifiedCreatedTimestamp_) StampAuditColumns(*this, Database());
    TORXQuery::Post();
}

void tSBquery::DoOnNewRecord() {
    ApplyNewRecordDefaults(*this);
    TORXQuery::DoOnNewRecord();
}

void ReopenAndRefresh(dbfw::DataSet& dataSet) {
    // The state is tested once, so a closed dataset is not opened here; it goes straight to
    // Refresh.
    if (dataSet.Active()) {
        dataSet.Close();
        dataSet.Open();
    }
    dataSet.Refresh();
}

TsbReadAheadScope::TsbReadAheadScope(dbfw::DataSet& dataSet, std::int32_t rows) {
    auto* engineDataSet = dynamic_cast<TORXDataSet*>(&dataSet);
    cursor_ = engineDataSet != nullptr ? engineDataSet->Cursor() : nullptr;
    if (cursor_ == nullptr) return;
    saved_ = cursor_->ReadAheadRowCount();
    // The larger count wins, so the scope never lowers it: asking for 1000 raises 1 to 1000 but
    // leaves 5000 as it is.
    cursor_->SetReadAheadRowCount(std::max(rows, saved_));
}

TsbReadAheadScope::~TsbReadAheadScope() {
    if (cursor_ != nullptr) cursor_->SetReadAheadRowCount(saved_);
}

}  // namespace halvo
