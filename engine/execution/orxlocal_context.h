// The evaluation context: what one owner of work (a schema object manager, a
// trigger run, a job run, a filter, an execution manager, a statement,
// procedure or script manager, the session itself) brings to the session's
// one local evaluator while it evaluates. The owner installs it with
// TORXLocalExprEvaluator::ExchangeContext for the duration of its work and
// gives the previous one back with RestoreContext, so contexts nest.
//
// Ownership: the context belongs to its owner and owns nothing it points at;
// the row and select values, the current table and the databases stay the
// property of whoever set them, and must outlive the time they are set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace halvo {

class EORXException;
class TORXExprToken;
class TORXRowValues;
class TORXTableDefinition;
class TORXValues;

// Operation words of the context's Operation.
enum : std::uint8_t {
    opcInsert = 0,
    opcUpdate = 1,
    opcDelete = 2,
};

// ExecutionState: 0 running, 3 stop requested.
enum : std::uint8_t {
    esRunning = 0,
    esStopRequested = 3,
};

struct TORXEvaluatorContext {
    // Progress in percent; the callee clears the flag when the work must not
    // continue.
    std::function<void(std::int32_t percent, bool& proceed)> OnProgress;
    // A status message; the evaluator always passes true.
    std::function<void(const std::string& text, bool flag)> OnStatusMessage;
    std::function<void(const std::string& text)> OnLogMessage;
    // The step hook: the statement about to run, and the error it raised
    // (none before it runs).
    std::function<void(TORXExprToken* statement, const EORXException* error)> OnStatement;

    // Set by ABORT or a progress callback that refused to continue.
    bool Aborted = false;
    // esRunning, or esStopRequested set by the owner of the step hook;
    // statement runners test it after every statement.
    std::uint8_t ExecutionState = esRunning;
    // The error being handled (an EXCEPTION handler's, or the triggering
    // error of an ERROR trigger); not owned.
    const EORXException* LastError = nullptr;
    bool RetryRequested = false;
    // True while the triggering table operation comes from loading updates.
    bool LoadingUpdates = false;
    // opcInsert, opcUpdate or opcDelete: the operation of the trigger
    // being run.
    std::uint8_t Operation = opcInsert;
    // The catalog table of a table manager's context (unqualified columns
    // of CONTAINS).
    TORXTableDefinition* CurrentTable = nullptr;
    // The row that plain column references read while it is set.
    TORXRowValues* RowValues = nullptr;
    // The result row being computed; item 0 is its row id, so select item n
    // is at n + 1.
    TORXValues* SelectValues = nullptr;
    // The group of the grouped build that the row being built belongs to
    // (the bytes of its "__GroupBy" key): aggregates with DISTINCT keep one
    // set of seen values per group while Grouped is set.
    bool Grouped = false;
    std::string GroupKey;
};

}  // namespace halvo
