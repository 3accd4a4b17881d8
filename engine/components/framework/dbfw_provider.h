// The dataset layer's provider support: the operations a provider (or a
// program acting as one) calls on a dataset to read its ordering, keys and
// parameters, to run statements and transactions beside it, and to apply
// one change of a delta record; with the kinds of change, the action an
// update handler answers, and the error a failed change is reported with.
//
// A dataset takes part by deriving from ProviderSupport; the defaults here
// answer for a dataset that knows nothing of SQL, keys or transactions.
// The engine's datasets, table and query override what they know.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_errors.h"
#include "dbfw_indexdefs.h"

namespace halvo::dbfw {

class DataSet;
class Field;
class Params;

// What a delta record asks for.
enum UpdateKind : std::int32_t { ukModify, ukInsert, ukDelete };

// What an update handler did with a change: left it to the caller, or
// applied it itself.
enum UpdateAction : std::int32_t { uaFail, uaApplied };

// A handler that applies one change of the delta dataset; it sets the
// action to uaApplied when it did.
using UpdateRecordEvent = std::function<void(DataSet& delta, UpdateKind kind, UpdateAction& action)>;

// A change that could not be applied: the message, the context it arose
// in, its own error code, the code of the error reported before it (0 for
// none) and the error it was made from.
class UpdateError : public DatabaseError {
public:
    UpdateError(const std::string& message, const std::string& context, std::int32_t errorCode,
                std::int32_t previousError, std::exception_ptr original = nullptr);

    const std::string& Context() const { return context_; }
    std::int32_t ErrorCode() const { return errorCode_; }
    std::int32_t PreviousError() const { return previousError_; }
    // The error the update error was made from (null: none).
    const std::exception_ptr& OriginalException() const { return original_; }

private:
    std::string context_;
    std::int32_t errorCode_;
    std::int32_t previousError_;
    std::exception_ptr original_;
};

class ProviderSupport {
public:
    virtual ~ProviderSupport();

    // --- errors ---
    // The update error a failed change is reported with. The default turns
    // the error into one with its message, code 0 and the previous error's
    // code; an UpdateError is made afresh the same way.
    virtual std::unique_ptr<UpdateError> PSGetUpdateException(std::exception_ptr error,
                                                              const UpdateError* previous);

    // --- what the dataset is ---
    virtual bool PSIsSQLSupported();
    virtual bool PSIsSQLBased();
    // The character that quotes an identifier ("" for none).
    virtual std::string PSGetQuoteChar();
    // The table the dataset's records come from ("" when not one table).
    virtual std::string PSGetTableName();
    virtual void PSSetCommandText(const std::string& text);
    // The order the records come in (none when unknown).
    virtual std::unique_ptr<IndexDef> PSGetDefaultOrder();
    // The dataset's index definitions having every one of the options (none
    // when the dataset has no index definitions).
    virtual std::unique_ptr<IndexDefs> PSGetIndexDefs(IndexOptions options);
    // The fields that identify a record, separated by ";" ("" for none).
    virtual std::string PSGetKeyFields();
    // The master and detail fields of a master-detail link; both lists are
    // emptied first and stay empty without a link.
    virtual void GetDetailLinkFields(std::vector<Field*>& masterFields, std::vector<Field*>& detailFields);

    // --- parameters and execution ---
    // The dataset's parameters (null: none).
    virtual Params* PSGetParams();
    virtual void PSSetParams(const Params& params);
    virtual void PSExecute();
    // Runs the statement with the parameters; when resultSet is given and
    // the statement gives rows, a dataset over them is handed over through
    // it (the caller frees it). Returns the rows affected.
    virtual std::int32_t PSExecuteStatement(const std::string& sql, Params& params,
                                            std::unique_ptr<DataSet>* resultSet = nullptr);

    // --- transactions ---
    virtual bool PSInTransaction();
    virtual void PSStartTransaction();
    // Commits (true) or rolls back (false).
    virtual void PSEndTransaction(bool commit);

    // --- applying changes ---
    // Forgets what the dataset remembers of the records read.
    virtual void PSReset();
    // Applies one change of the delta dataset itself; true when it did.
    virtual bool PSUpdateRecord(UpdateKind kind, DataSet& delta);
};

// The copies of the definitions having every one of the options.
std::unique_ptr<IndexDefs> SelectIndexDefs(const IndexDefs& defs, IndexOptions options);

// The order a SELECT's ORDER BY gives, read with the SQL language's parser:
// Fields are the ordering column names in order, joined by ";", DescFields
// those sorted descending. None without an ORDER BY, when an item is not a
// plain column, or when the text does not parse.
std::unique_ptr<IndexDef> GetIndexForOrderBy(const std::string& sql);

// The table a SELECT reads when its FROM holds exactly one table, as
// written (with its schema); "" otherwise or when the text does not parse.
std::string GetTableNameFromSQL(const std::string& sql);

}  // namespace halvo::dbfw
