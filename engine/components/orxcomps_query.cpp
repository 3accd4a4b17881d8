// The query component: the processed text and its parameters, preparing,
// executing with the session's hooks, opening on the result, and the master
// link.
#include "orxcomps_query.h"

#include <memory>
#include <utility>

#include "dbfw_provider.h"
#include "orxcomps_database.h"
#include "orxcomps_engine.h"
#include "orxcomps_error.h"
#include "orxcomps_params.h"
#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxsessionmgr.h"
#include "orxstmtmgr.h"
#include "orxstring_scan.h"

namespace halvo {

using namespace dbfw;

namespace {

constexpr const char* kNoSQLText = "No SQL statement specified";

// Binds the session manager's progress, status and log hooks for one
// execution and puts back whatever was bound before when it ends, on every
// path.
class THookScope {
public:
    // The hooks are copied, not moved, so the events stay bound until ExecutePrepared replaces
    // them.
    explicit THookScope(TORXSessionEvents& events)
        : events_(events),
          progress_(events.OnProgress),
          status_(events.OnStatusMessage),
          log_(events.OnLogMessage) {}
    ~THookScope() {
        events_.OnProgress = std::move(progress_);
        events_.OnStatusMessage = std::move(status_);
        events_.OnLogMessage = std::move(log_);
    }
    // A copy would put the saved hooks back a second time, possibly over hooks bound later.
    THookScope(const THookScope&) = delete;
    THookScope& operator=(const THookScope&) = delete;

private:
    TORXSessionEvents& events_;
    TORXProgressEvent progress_;
    TORXMessageEvent status_;
    TORXMessageEvent log_;
};

}  // namespace

// ----------------------------------------------------------- the data link

DataSet* TORXQueryDataLink::GetDetailDataSet() const { return &query_; }

void TORXQueryDataLink::ActiveChanged() {
    if (query_.Active()) query_.RefreshParams();
}

void TORXQueryDataLink::RecordChanged(Field* field) {
    // A null field means the whole record changed. A change of one named field is ignored, so
    // editing the master does not rerun the query at each field.
    if (field == nullptr && query_.Active()) query_.RefreshParams();
}

void TORXQueryDataLink::CheckBrowseMode() {
    if (query_.Active()) query_.CheckBrowseMode();
}

// ------------------------------------------------------------ the query

TORXQuery::TORXQuery(Component* owner) : TORXDBDataSet(owner), dataLink_(*this) {
    // Every change of the lines, through SetSQL or directly through SQL(), ends in SQLChanged. The
    // handler captures this, so the destructor has to clear it.
    sql_.OnChange = [this](Strings&) { SQLChanged(); };
}

TORXQuery::~TORXQuery() {
    SetUpdateObject(nullptr);
    Destroy();
    // Closed now: the statement and its use go (the base gives back the
    // rest).
    try {
        // Inside the destructor this virtual call runs TORXQuery's own version, not an override of
        // a derived class.
        CloseDataSet();
    } catch (...) {
    }
    // Covers the case where closing raised before the statement was freed; after a normal close
    // there is nothing left to drop.
    DropStatement();
    sql_.OnChange = nullptr;
    dataLink_.SetDataSource(nullptr);
}

std::string TORXQuery::EngineVersion() const {
    TORXEngine* engine = TORXEngine::DefaultEngine();
    return engine != nullptr ? engine->EngineVersion() : std::string();
}

// ---------------------------------------------------------------- texts

void TORXQuery::SetSQL(const Strings& lines) {
    if (lines.Text() == sql_.Text()) return;
    // Closing comes before the lines change, so if it raises, the old text is still in place.
    CloseDataSet();
    sql_.BeginUpdate();
    sql_.Assign(lines);
    sql_.EndUpdate();
}

void TORXQuery::SetSQL(std::string_view text) {
    Strings lines;
    lines.SetText(text);
    SetSQL(lines);
}

void TORXQuery::SQLChanged() {
    // While loading, only the processed text is rebuilt: nothing is closed, the existing Params
    // items stay, and no property change is reported.
    if (Loading()) {
        BuildText(false);
        return;
    }
    // The statement goes before text_ is rebuilt, so a prepared statement always belongs to the
    // current processed text.
    CloseDataSet();
    BuildText(paramCheck_);
    DataEvent(dePropertyChange);
}

// Builds the new items in a separate list because the old values are needed until they are copied.
// With old items x = 5 and y = 7 and a new text using :x and :z, the result is x = 5 and z without
// a value, and y is gone.
void TORXQuery::BuildText(bool createParams) {
    dbfw::Params fresh;
    TORXSqlParamCallback collect;
    if (createParams)
        collect = [&](std::string_view name, std::int32_t mode) { AddParam(std::string(name), mode, fresh); };
    std::int32_t position = 1;
    // With an empty callback the scan still replaces the markers, but reports no parameters.
    text_ = ScanSQLText(sql_.Text(), position, collect, false);
    if (!createParams) return;
    // The new items keep the values of the old ones of the same names.
    fresh.AssignValues(params_);
    // The contents are replaced inside the same list object, so the pointer handed out by
    // PSGetParams stays usable.
    params_.BeginUpdate();
    params_.Clear();
    for (std::int32_t i = 0; i < fresh.Count(); ++i) params_.Add(std::make_unique<Param>(fresh[i]));
    params_.EndUpdate();
}

void TORXQuery::AddParam(const std::string& name, std::int32_t mode, dbfw::Params& params) {
    auto param = std::make_unique<Param>(ParamTypeFromEngineMode(mode));
    param->SetName(name);
    params.Add(std::move(param));
}

void TORXQuery::SetParams(const dbfw::Params& values) { params_.AssignValues(values); }

// -------------------------------------------------------------- options

void TORXQuery::SetRequestSensitive(bool value) {
    if (value == requestSensitive_) return;
    // Checked after the comparison, so setting the present value again is accepted even on an open
    // query.
    CheckInactive();
    InternalUnPrepare();
    requestSensitive_ = value;
}

void TORXQuery::SetReadOnly(bool value) {
    if (value == readOnly_) return;
    CheckInactive();
    readOnly_ = value;
    // From here the value is the caller's own, and DropStatement no longer resets it.
    readOnlyFromResult_ = false;
}

void TORXQuery::SetDataSource(dbfw::DataSource* source) {
    if (source == dataLink_.GetDataSource()) return;
    // Runs before the link changes, so a rejected source leaves the old one connected.
    CheckNotLinkedBack(*this, source);
    dataLink_.SetDataSource(source);
}

// ------------------------------------------------------- prepare, unprepare

void TORXQuery::Prepare() {
    CheckInactive();
    PrepareStatement();
}

void TORXQuery::PrepareStatement() {
    if (Prepared()) return;
    if (text_.empty()) RaiseDatabaseError(kNoSQLText);
    // The event comes before the database use is taken, so a handler that raises leaves nothing to
    // undo.
    DoBeforePrepare();
    const bool held = UseDatabase(kUseStatement, true);
    try {
        TORXDatabaseManager* manager = Database()->DatabaseManager();
        ConvertStrict([&] {
            statement_ = manager->PrepareStatement(text_);
            statementOwner_ = manager;
            // The engine's modes and types reach the items at the same
            // positions; extra engine parameters are not added.
            const TORXParamValues& values = statement_->Params();
            for (std::int32_t i = 0; i < values.GetCount() && i < params_.Count(); ++i) {
                Param& param = params_[i];
                // The engine's direction replaces the item's direction in every case, while a data
                // type that is already known is kept and only ftUnknown is filled in.
                param.SetParamType(ParamTypeFromEngineMode(values.Param(i).GetParamMode()));
                if (param.DataType() == ftUnknown) ParamTypeFromEngine(param, values.Param(i));
            }
        });
    } catch (...) {
        // The statement must go before the use. With statement_ still set, giving back the last
        // use would enter UnPrepare, which fires events and demands a closed dataset.
        DropStatement();
        if (!held) UseDatabase(kUseStatement, false);
        throw;
    }
    // Outside the try block: when this handler raises, the query stays prepared and keeps its use.
    DoAfterPrepare();
}

void TORXQuery::UnPrepare() {
    CheckInactive();
    if (!Prepared()) return;
    DoBeforeUnPrepare();
    // Once the statement is dropped, Prepared() is false, so the UseDatabase call below goes
    // straight to the base instead of entering UnPrepare again.
    DropStatement();
    DoAfterUnPrepare();
    // Prepare took the database for the statement; it goes with it.
    UseDatabase(kUseStatement, false);
}

void TORXQuery::DropStatement() noexcept {
    TORXStatementManager* statement = statement_;
    TORXDatabaseManager* owner = statementOwner_;
    // Both members are cleared before anything is freed, so the query counts as unprepared even if
    // the free fails or is skipped.
    statement_ = nullptr;
    statementOwner_ = nullptr;
    if (statement == nullptr) return;
    // A read-only result made the query read-only only for its statement.
    if (readOnlyFromResult_) readOnly_ = false;
    readOnlyFromResult_ = false;
    // A database manager that went with its session took its statements
    // along; only the one that made the statement frees it.
    TORXDatabase* database = Database();
    if (database == nullptr || database->DatabaseManager() != owner) return;
    try {
        owner->FreeStatement(statement);
    } catch (...) {
        // Freeing never fails the caller: the server ignores a failed free.
    }
}

void TORXQuery::InternalUnPrepare() {
    ConvertLenient([&] {
        UnPrepare();
        // UnPrepare returns early for an unprepared query, so the use is given back here for that
        // case too.
        UseDatabase(kUseStatement, false);
    });
}

bool TORXQuery::UseDatabase(std::int32_t use, bool acquire) {
    // Unpreparing is needed only when the use being given back is the last one. With uses 0 and 1
    // held, giving back 0 keeps the statement because 1 remains; giving back 1 afterwards finds no
    // other use and unprepares first, while the database is still held.
    if (!acquire && UsesDatabase(use) && Prepared()) {
        bool others = false;
        for (std::int32_t other = 0; other < 8; ++other) others = others || (other != use && UsesDatabase(other));
        if (!others) UnPrepare();
    }
    return TORXDBDataSet::UseDatabase(use, acquire);
}

void TORXQuery::CloseDataSet() {
    TORXDatabase* database = Database();
    // A disconnecting database leaves the whole close to the base; the cancel and unprepare steps
    // below are skipped.
    if (database != nullptr && database->Disconnecting()) {
        TORXDBDataSet::CloseDataSet();
        return;
    }
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
    // The order matters: UnPrepare raises on an open dataset, so the query must be closed first.
    Close();
    InternalUnPrepare();
}

// ------------------------------------------------------------- executing

TORXCursorHolder TORXQuery::PrepareAndExecute() {
    const bool wasPrepared = Prepared();
    try {
        PrepareStatement();
        // Follows preparing because that step sets directions and fills in unknown types; a master
        // field's type then replaces the engine's.
        BindMasterValues();
        // The deleter keeps its own copy of the manager pointer, since DropStatement may clear
        // statementOwner_ while the cursor still exists.
        TORXDatabaseManager* manager = statementOwner_;
        TORXCursor* cursor = ExecutePrepared();
        if (cursor == nullptr) return TORXCursorHolder();
        return TORXCursorHolder(cursor, [manager](TORXCursor* made) { FreeResultCursor(*manager, made); });
    } catch (...) {
        // What this call prepared goes again, so a failed run holds nothing.
        if (!wasPrepared && Prepared()) {
            // DropStatement is used instead of UnPrepare because it has no closed-dataset check
            // and fires no events, so it cannot replace the error being passed on.
            DropStatement();
            UseDatabase(kUseStatement, false);
        }
        throw;
    }
}

void TORXQuery::BindMasterValues() {
    dbfw::DataSource* source = dataLink_.GetDataSource();
    DataSet* master = source != nullptr ? source->GetDataSet() : nullptr;
    if (master == nullptr) return;
    for (std::int32_t i = 0; i < params_.Count(); ++i) {
        Param& param = params_[i];
        // Values given by hand win over the master's.
        if (param.Bound()) continue;
        // A parameter that names no master field fails the open.
        Field& field = master->FieldByName(param.Name());
        // An auto-increment master key is passed as a plain integer.
        param.SetDataType(field.DataType() == ftAutoInc ? ftInteger : field.DataType());
        param.SetValue(field.Value());
        // It keeps following the master.
        param.SetBound(false);
    }
}

TORXCursor* TORXQuery::ExecutePrepared() {
    TORXStatementManager& statement = *statement_;
    // The options are passed on at every run, so changing Constrained or RequestPlan takes effect
    // without preparing again.
    statement.SetRequestSensitive(requestSensitive_);
    statement.SetConstrained(constrained_);
    statement.SetRequestPlan(requestPlan_);

    TORXSessionEvents& events = Database()->Session()->SessionManager().Events();
    // Must stand before the first change to the events, because it saves what is bound at this
    // moment.
    THookScope hooks(events);
    statement.SetRequestProgress(static_cast<bool>(OnProgress));
    // Cleared even when this query has no handler; otherwise the reports of a nested run would
    // reach the outer query's hook.
    events.OnProgress = nullptr;
    if (OnProgress)
        events.OnProgress = [this](TORXSessionManager&, std::int32_t percent, bool& proceed) {
            DoProgress(percent, proceed);
        };
    statement.SetRequestStatusMessages(static_cast<bool>(OnStatusMessage));
    events.OnStatusMessage = nullptr;
    if (OnStatusMessage)
        events.OnStatusMessage = [this](TORXSessionManager&, const std::string& text) { DoStatusMessage(text); };
    statement.SetRequestLogMessages(static_cast<bool>(OnLogMessage));
    events.OnLogMessage = nullptr;
    if (OnLogMessage)
        events.OnLogMessage = [this](TORXSessionManager&, const std::string& text) { DoLogMessage(text); };

    // Input values have to be in the statement before Execute; output values are fetched back
    // after it.
    ParamsToEngine(params_, statement.Params());
    TORXCursor* made = statement.Execute();
    // The cursor is given back when anything after this raises.
    struct TFreeOnError {
        TORXDatabaseManager& manager;
        // A reference to the local made, not a copy: setting made to null further down is what
        // stops the guard from freeing a cursor that is being returned.
        TORXCursor*& cursor;
        ~TFreeOnError() {
            try {
                FreeResultCursor(manager, cursor);
            } catch (...) {
            }
        }
    } guard{*statementOwner_, made};
    ParamsFromEngine(params_, statement.Params());
    // If the caller had already made the query read-only, the flag stays unset, so unpreparing
    // does not undo the caller's choice.
    if (made != nullptr && made->ReadOnly() && !readOnly_) {
        readOnly_ = true;
        readOnlyFromResult_ = true;
    }
    plan_.SetText(statement.GetPlan());
    rowsAffected_ = statement.GetRowsAffected();
    // Converts to the seconds ExecutionTime promises: 1500 becomes 1.5. The divisor is a double,
    // so fractions survive.
    executionTime_ = statement.GetExecutionTime() / 1000.0;
    TORXCursor* result = made;
    made = nullptr;
    return result;
}

TORXCursorHolder TORXQuery::CreateCursor() {
    CheckSQLGiven();
    // An engine abort gives no cursor: the open fails with "Error creating
    // table handle".
    return ConvertLenient([&] { return PrepareAndExecute(); }, TORXCursorHolder());
}

void TORXQuery::CheckSQLGiven() const {
    // The lines must be present in either case; an empty processed text is accepted only while a
    // statement is already prepared.
    if (sql_.Count() == 0 || (!Prepared() && text_.empty())) RaiseDatabaseError(kNoSQLText);
}

void TORXQuery::ExecuteStatement() {
    CheckInactive();
    CheckSQLGiven();
    const bool held = UseDatabase(kUseCursor, true);
    try {
        // Unlike CreateCursor, an engine abort leaves here as an exception, so it is not mistaken
        // for a statement without a result set.
        TORXCursorHolder cursor = ConvertStrict([&] { return PrepareAndExecute(); });
        // With a result the cursor use stays held for the open query. Without one it is given back
        // unless it was held before; the statement keeps its own use, so the query stays prepared
        // for the next run.
        if (cursor != nullptr) OpenOnCursor(std::move(cursor));
        else if (!held) UseDatabase(kUseCursor, false);
    } catch (...) {
        if (!held) UseDatabase(kUseCursor, false);
        throw;
    }
}

// ---------------------------------------------------------- master link

void TORXQuery::RefreshParams() {
    DisableControls();
    // Enables the controls again on every path, also when closing or opening raises.
    struct TEnable {
        DataSet& dataSet;
        ~TEnable() { dataSet.EnableControls(); }
    } enable{*this};
    dbfw::DataSource* source = dataLink_.GetDataSource();
    DataSet* master = source != nullptr ? source->GetDataSet() : nullptr;
    // With a closed master, or one in set-key state, the query is left as it is.
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
        // Close keeps the prepared statement, so the reopening only binds the master's new values
        // and executes again.
        Close();
        Open();
    }
}

// ---------------------------------------------------- provider operations

std::unique_ptr<IndexDef> TORXQuery::PSGetDefaultOrder() {
    std::unique_ptr<IndexDef> order = TORXDBDataSet::PSGetDefaultOrder();
    if (order == nullptr) order = GetIndexForOrderBy(text_);
    return order;
}

void TORXQuery::PSSetParams(const dbfw::Params& params) {
    // An empty list leaves the present values alone. Close, rather than CloseDataSet, keeps the
    // statement prepared for a following PSExecute.
    if (params.Count() > 0) SetParams(params);
    Close();
}

std::string TORXQuery::PSGetTableName() { return GetTableNameFromSQL(text_); }

void TORXQuery::PSSetCommandText(const std::string& text) {
    if (!text.empty()) SetSQL(text);
}

void TORXQuery::GetDetailLinkFields(std::vector<Field*>& masterFields, std::vector<Field*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    dbfw::DataSource* source = dataLink_.GetDataSource();
    DataSet* master = source != nullptr ? source->GetDataSet() : nullptr;
    if (master == nullptr) return;
    for (std::int32_t i = 0; i < params_.Count(); ++i) {
        // FindField lets a parameter without a matching master field be passed over, where
        // BindMasterValues would raise.
        Field* masterField = master->FindField(params_[i].Name());
        if (masterField == nullptr) continue;
        masterFields.push_back(masterField);
        // The lists can differ in length: for parameters a and b that both name master fields,
        // with only b in the query itself, the master list is a, b and the detail list just b.
        if (Field* own = FindField(params_[i].Name())) detailFields.push_back(own);
    }
}

// --------------------------------------------------------------- events

void TORXQuery::DoProgress(std::int32_t percentDone, bool& proceed) {
    // Checked again at each report, because the handler may be unassigned while the statement is
    // running.
    if (OnProgress) OnProgress(*this, percentDone, proceed);
}

void TORXQuery::DoStatusMessage(const std::string& statusMessage) {
    if (OnStatusMessage) OnStatusMessage(*this, statusMessage);
}

void TORXQuery::DoLogMessage(const std::string& logMessage) {
    if (OnLogMessage) OnLogMessage(*this, logMessage);
}

void TORXQuery::DoBeforePrepare() { CallEvent(BeforePrepare, *this); }
void TORXQuery::DoAfterPrepare() { CallEvent(AfterPrepare, *this); }
// Runs while the statement still exists; a handler that raises here stops UnPrepare and leaves the
// query prepared.
void TORXQuery::DoBeforeUnPrepare() { CallEvent(BeforeUnPrepare, *this); }
void TORXQuery::DoAfterUnPrepare() { CallEvent(AfterUnPrepare, *this); }

}  // namespace halvo
