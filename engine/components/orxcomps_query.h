// The query component: one SQL statement of the engine's dialect run through
// a prepared statement of the database, and, when the statement yields a
// result set, that result presented as a dataset.
//
// Texts: the SQL lines (`SQL`) are scanned for parameter markers ":name" and
// ':"name"' outside quoted strings and comments; each marker becomes "?" in
// the processed text (`Text`) the engine receives, and, with `ParamCheck`
// set, one `Params` item of direction ptInput in text order (a name used
// twice gives two items). A rescan keeps the values of items whose names
// stay. Parameters reach the engine by position.
//
// States: unprepared; prepared (the statement present, database use 1
// held); open (prepared with a result cursor, use 0 held). Changing the SQL,
// RequestSensitive, DatabaseName or SessionName, giving the last database
// use back and destroying the query unprepare it. An error while preparing
// or executing leaves the query closed and gives back the uses that call
// took, unpreparing a statement that call prepared.
//
// Execution: the request flags come from RequestSensitive, Constrained and
// RequestPlan; the session manager's progress, status and log hooks are
// bound to this query for the run when the matching event is assigned (the
// statement then asks for those reports) and cleared otherwise; whatever
// was bound before is put back when the run ends, on every path, so an
// outer query (or the session component) whose handler ran this one keeps
// its hooks.
//
// Master-detail: with a DataSource, every parameter that was not given a
// value by hand takes the value of the master's field of the same name when
// the query opens; TORXQueryDataLink reopens the query whenever the master
// opens, closes or moves to another record (not while the master is in
// set-key state).
//
// Errors: "No SQL statement specified", "Circular data links are not
// allowed" and the layer's open/closed-dataset texts are dbfw::DatabaseError;
// engine errors become EORXError (with the SQL line and column), engine
// aborts the silent dbfw::Abort, or, while opening, "Error creating table
// handle".
//
// Ownership: the query owns its SQL lines, Params, plan lines, data link
// and prepared statement; the statement lives in the database manager's
// statement table and is freed there. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_masterlink.h"
#include "dbfw_params.h"
#include "dbfw_strings.h"
#include "orxcomps_dataset.h"

namespace halvo {

class TORXQuery;
class TORXDatabaseManager;
class TORXStatementManager;

// The link of a query to its master's data source.
class TORXQueryDataLink : public dbfw::DetailDataLink {
public:
    explicit TORXQueryDataLink(TORXQuery& query) : query_(query) {}
    dbfw::DataSet* GetDetailDataSet() const override;

protected:
    // The master opened or closed: an open query is reopened.
    void ActiveChanged() override;
    // A whole-record change of the master (no field named): an open query is
    // reopened.
    void RecordChanged(dbfw::Field* field) override;
    // An open query posts or cancels before the master moves.
    void CheckBrowseMode() override;

private:
    TORXQuery& query_;
};

class TORXQuery : public TORXDBDataSet {
public:
    explicit TORXQuery(dbfw::Component* owner = nullptr);
    // Closes and unprepares (errors swallowed).
    ~TORXQuery() override;

    std::string EngineVersion() const;

    // --- the statement's text ---
    // The SQL lines. Changing the list directly closes and unprepares the
    // query and rescans it.
    dbfw::Strings& SQL() { return sql_; }
    const dbfw::Strings& SQL() const { return sql_; }
    // A text differing from the current one (exact compare) closes and
    // unprepares the query, then replaces the lines; the same text again
    // changes nothing.
    void SetSQL(const dbfw::Strings& lines);
    void SetSQL(std::string_view text);
    // The text the engine receives: the SQL with "?" for each marker.
    const std::string& Text() const { return text_; }
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool value) { paramCheck_ = value; }

    // --- parameters ---
    dbfw::Params& Params() { return params_; }
    const dbfw::Params& Params() const { return params_; }
    // Copies the values of the items of the same names.
    void SetParams(const dbfw::Params& values);
    std::int32_t ParamCount() const { return params_.Count(); }
    dbfw::Param& ParamByName(const std::string& name) const { return params_.ParamByName(name); }

    // --- request options ---
    bool Constrained() const { return constrained_; }
    void SetConstrained(bool value) { constrained_ = value; }
    bool RequestSensitive() const { return requestSensitive_; }
    // Closed queries only ("Cannot perform this operation on an open
    // dataset"); unprepares.
    void SetRequestSensitive(bool value);
    bool RequestPlan() const { return requestPlan_; }
    void SetRequestPlan(bool value) { requestPlan_ = value; }
    // Also set by a read-only result, until the query is unprepared.
    bool ReadOnly() const { return readOnly_; }
    // Closed queries only.
    void SetReadOnly(bool value);

    // --- the master ---
    dbfw::DataSource* DataSource() const { return dataLink_.GetDataSource(); }
    // A source whose chain of masters reaches this query raises "Circular
    // data links are not allowed" and changes nothing.
    void SetDataSource(dbfw::DataSource* source);
    dbfw::DataSource* GetDataSource() const override { return DataSource(); }

    // --- preparing and running ---
    bool Prepared() const { return statement_ != nullptr; }
    // Closed queries only; nothing when prepared. An empty text raises "No
    // SQL statement specified". Types the parameters from the engine's.
    void Prepare();
    // Closed queries only; nothing when not prepared. The database use the
    // statement held is given back.
    void UnPrepare();
    // Runs the statement: with a result set the query opens on it, without
    // one it stays closed. Closed queries only.
    void ExecuteStatement();
    // The prepared statement, or null.
    TORXStatementManager* StatementHandle() const { return statement_; }

    // --- results of the last execution ---
    const dbfw::Strings& Plan() const { return plan_; }
    std::int32_t RowsAffected() const { return rowsAffected_; }
    // Seconds.
    double ExecutionTime() const { return executionTime_; }

    // Cancels a pending edit, insert or set-key, closes and unprepares;
    // other uses (a provider's transaction) stay held. When the database
    // closes, every use goes.
    void CloseDataSet() override;
    // Giving back the last use unprepares first.
    bool UseDatabase(std::int32_t use, bool acquire) override;

    // --- provider operations ---
    // The dataset's answer, else the order of the processed text's ORDER BY.
    std::unique_ptr<dbfw::IndexDef> PSGetDefaultOrder() override;
    dbfw::Params* PSGetParams() override { return &params_; }
    // Items given set the values of the items of the same names; the query
    // is closed either way.
    void PSSetParams(const dbfw::Params& params) override;
    void PSExecute() override { ExecuteStatement(); }
    // The one table the processed text reads ("" for none or several).
    std::string PSGetTableName() override;
    // A non-empty text becomes the SQL.
    void PSSetCommandText(const std::string& text) override;
    // Per parameter that names a field of the master: that field, and the
    // query's own field of the name when it has one.
    void GetDetailLinkFields(std::vector<dbfw::Field*>& masterFields,
                             std::vector<dbfw::Field*>& detailFields) override;

    // --- events ---
    TORXComponentProgressEvent OnProgress;
    TORXStatusMessageEvent OnStatusMessage;
    TORXLogMessageEvent OnLogMessage;
    dbfw::NotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

protected:
    virtual void DoProgress(std::int32_t percentDone, bool& proceed);
    virtual void DoStatusMessage(const std::string& statusMessage);
    virtual void DoLogMessage(const std::string& logMessage);
    virtual void DoBeforePrepare();
    virtual void DoAfterPrepare();
    virtual void DoBeforeUnPrepare();
    virtual void DoAfterUnPrepare();
    // Adds a parameter of the name, with the direction of the engine mode,
    // to the list.
    virtual void AddParam(const std::string& name, std::int32_t mode, dbfw::Params& params);

    // Prepares, binds the master's values and executes; null for a statement
    // without a result set.
    TORXCursorHolder CreateCursor() override;
    bool GetCanModify() const override { return TORXDBDataSet::GetCanModify() && !readOnly_; }
    void BeforeBindingChange() override { InternalUnPrepare(); }

private:
    friend class TORXQueryDataLink;
    // Reopens an open query on the master's current values.
    void RefreshParams();
    // Runs after every change of the SQL lines.
    void SQLChanged();
    // Builds the processed text; with createParams, Params anew.
    void BuildText(bool createParams);
    // UnPrepare, then use 1 given back; engine aborts swallowed.
    void InternalUnPrepare();
    // Prepare without the closed-dataset check (also while opening).
    void PrepareStatement();
    // Frees the statement, without events; never raises.
    void DropStatement() noexcept;
    // "No SQL statement specified" for no lines or nothing to prepare.
    void CheckSQLGiven() const;
    // Prepares when needed (use 1 taken), binds the master's values and
    // executes. On an error, what this call prepared is unprepared again.
    TORXCursorHolder PrepareAndExecute();
    void BindMasterValues();
    TORXCursor* ExecutePrepared();

    dbfw::Strings sql_;
    std::string text_;
    dbfw::Params params_;
    dbfw::Strings plan_;
    TORXQueryDataLink dataLink_;
    TORXStatementManager* statement_ = nullptr;
    // The database manager that made the statement.
    TORXDatabaseManager* statementOwner_ = nullptr;
    bool paramCheck_ = true;
    bool constrained_ = false;
    bool requestSensitive_ = false;
    bool requestPlan_ = false;
    bool readOnly_ = false;
    // ReadOnly was set by a read-only result, not by the caller: it lasts
    // as long as the statement.
    bool readOnlyFromResult_ = false;
    std::int32_t rowsAffected_ = 0;
    double executionTime_ = 0;
};

}  // namespace halvo
