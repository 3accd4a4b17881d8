// The statement handler table of the local evaluator: every executable
// statement that is not a query or a plain INSERT, UPDATE or DELETE reaches
// its implementation through it.
//
// A statement node is either procedural (tkProceduralStatement, the
// statements of routine, trigger, job and script bodies) or an SQL statement
// (tkStatement); its Code is the statement id (psFirst..psLast,
// stFirst..stLast in orxconsts.h). CREATE, ALTER, DROP, RENAME, ENABLE and
// DISABLE go on to a second table chosen by the object type in the node's
// Option (1 database ... 16 module).
//
// A handler takes the statement node and returns a signal: nothing, or a
// node. LEAVE, ITERATE, RETRY and RAISE return their own node; loops and
// blocks pass on the signals they do not consume; every other handler
// returns nothing and reports failure by raising EORXException.
//
// The table is filled once when the evaluator is made: the procedural
// entries (FillProceduralHandlers, with the procedural statements), the SQL
// entries this unit runs itself (the server-session statements), then the
// second-level dispatchers. Entries whose handler lives in a higher layer
// (object definitions, administration) are registered from outside with
// Register/RegisterObject by the session that owns the evaluator. An entry
// that has no handler raises 900 naming the statement when it is reached.
//
// Ownership: the evaluator owns its table; handlers capture the evaluator
// (or their own owner, which must outlive the evaluator's use of them).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxerror.h"

namespace halvo {

class TORXCursor;
class TORXExprToken;
class TORXLocalExprEvaluator;

// The request codes under which failures of the server-session statements
// and of statement and procedure managers are logged.
namespace rqc {
constexpr std::int32_t ExecuteStatement = 251;
constexpr std::int32_t FreeStatement = 252;
constexpr std::int32_t ExecuteProcedure = 261;
constexpr std::int32_t FreeProcedure = 262;
constexpr std::int32_t ExecuteScript = 361;
constexpr std::int32_t FreeScript = 362;
}  // namespace rqc

class TORXStatementHandlers {
public:
    // The signal of a statement: none, or the node that raised it.
    using THandler = std::function<TORXExprToken*(TORXExprToken& statement)>;

    static constexpr std::uint8_t kFirstId = 178;
    static constexpr std::uint8_t kLastId = 250;
    static constexpr std::int32_t kObjectTypes = 16;

    // The six second-level tables.
    enum class TObjectTable : std::uint8_t { Create, Alter, Drop, Rename, Enable, Disable };

    explicit TORXStatementHandlers(TORXLocalExprEvaluator& evaluator);

    // Sets (or, with an empty handler, clears) the entry of a statement id.
    // Ids outside 178..250 raise a runtime error.
    void Register(std::uint8_t id, THandler handler);
    // The entry of an object type (1..16) in one of the second-level tables.
    void RegisterObject(TObjectTable table, std::int32_t objectType, THandler handler);
    // The request code a failure of the id (or, for CREATE, ALTER, DROP,
    // RENAME, ENABLE and DISABLE, of the node's object type) is logged
    // under; 0 when the statement has none.
    static std::int32_t RequestCode(std::uint8_t id, std::int32_t objectType);

    // The runner of SQL routine bodies (registered with the procedural
    // statements): runs the routine node's body under the installed context
    // and settles its result cursor, giving it to the caller unless
    // keepResult (then it is freed). Without one, running a body raises 901
    // naming the routine.
    using TRoutineRunner = std::function<std::unique_ptr<TORXCursor>(TORXExprToken& routine, bool keepResult)>;
    void SetRoutineRunner(TRoutineRunner runner) { runner_ = std::move(runner); }
    std::unique_ptr<TORXCursor> RunRoutine(TORXExprToken& routine, bool keepResult) const;

    bool HasHandler(std::uint8_t id) const;
    bool HasObjectHandler(TObjectTable table, std::int32_t objectType) const;

    // Runs the entry of the node's statement id (and object type).
    TORXExprToken* Dispatch(TORXExprToken& statement) const;

    // The name of a statement for error texts ("DROP TABLE", "FETCH").
    static std::string StatementName(const TORXExprToken& statement);

private:
    void FillSqlHandlers();
    void FillObjectDispatchers();
    TORXExprToken* DispatchObject(TObjectTable table, TORXExprToken& statement) const;
    [[noreturn]] static void RaiseNoHandler(const TORXExprToken& statement);

    TORXLocalExprEvaluator& evaluator_;
    std::array<THandler, kLastId - kFirstId + 1> main_{};
    std::array<std::array<THandler, kObjectTypes>, 6> objects_{};
    TRoutineRunner runner_;
};

// The 901 error of activations nested too deeply. Callers that wrap a
// routine's errors in their own text pass this one on unchanged, so the
// reason is read once however deep the nesting was.
class EORXRoutineNesting : public EORXException {
public:
    using EORXException::EORXException;
};

// One routine activation (a CALL, a stored function's body, an EXECUTE
// IMMEDIATE) for its scope. Activations nest on the session's thread; one
// deeper than kMaxRoutineDepth raises 901 "... (The routine calls are nested
// too deeply)" naming the routine that contains the call, before anything
// of it runs, instead of exhausting the thread's stack.
class TORXRoutineActivation {
public:
    static constexpr std::int32_t kMaxRoutineDepth = 64;

    TORXRoutineActivation(TORXLocalExprEvaluator& evaluator, const std::string& containingRoutine,
                          std::int32_t line, std::int32_t column);
    ~TORXRoutineActivation();
    TORXRoutineActivation(const TORXRoutineActivation&) = delete;
    TORXRoutineActivation& operator=(const TORXRoutineActivation&) = delete;

private:
    TORXLocalExprEvaluator& evaluator_;
};

// The 901 text: "An error occurred with the <routine> routine at line L and
// column C (<reason>)".
std::string RoutineErrorText(const std::string& routine, std::int32_t line, std::int32_t column,
                             const std::string& reason);
// The 900 text: "An error occurred with the statement at line L and column C
// (<reason>)".
std::string StatementErrorText(std::int32_t line, std::int32_t column, const std::string& reason);

// Fills the procedural entries (178..210) of a new table. Defined with the
// procedural statements (orxproc_handlers.cpp); entries it leaves empty
// raise 900 naming the statement.
void FillProceduralHandlers(TORXStatementHandlers& handlers, TORXLocalExprEvaluator& evaluator);

}  // namespace halvo
