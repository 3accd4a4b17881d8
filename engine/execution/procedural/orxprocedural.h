// Procedural SQL in the local evaluator: routine bodies, blocks with their
// declarations and FINALLY or EXCEPTION parts, statement lists and the
// signals by which LEAVE, ITERATE, RETRY and RAISE travel outward, and the
// handlers of the procedural statements.
//
// A signal is the LEAVE, ITERATE, RETRY or RAISE node travelling outward
// (none when a statement ends normally). LEAVE, ITERATE and RETRY carry
// their target in Binding (bound when the body was compiled): a loop node
// or a block node. The loop or block list that is the target consumes the
// signal; every other runner passes it on. A RAISE with a code and message
// becomes an exception at the end of the statement list that ran it; a bare
// RAISE travels out to the block whose EXCEPTION part it is in, which raises
// the caught exception again.
//
// The error being handled is kept by value: the block keeps its own copy of
// the exception it caught, and the context's error fields (ERRORCODE,
// ERRORMSG) hold its code and message while the EXCEPTION part runs. A
// nested EXCEPTION part puts the outer values back when it ends.
#pragma once

#include <memory>

namespace halvo {

class TORXCursor;
class TORXExprToken;
class TORXLocalExprEvaluator;
class TORXStatementHandlers;

// The WITH RETURN node of the routine's first cursor declared WITH RETURN
// that holds a result; none when there is none.
TORXExprToken* FindResultCursorNode(TORXExprToken* routine);

// Registers the handlers of IF, CASE, LOOP, WHILE, REPEAT, RAISE, SET,
// START TRANSACTION, COMMIT, ROLLBACK, USE, CALL, EXECUTE IMMEDIATE, and the
// statement and cursor statements (PREPARE, EXECUTE, OPEN, FETCH, INSERT,
// UPDATE and DELETE through a cursor, REFRESH, CLOSE, UNPREPARE), and the
// routine runner of the procedure manager.
void FillProceduralStatements(TORXStatementHandlers& handlers, TORXLocalExprEvaluator& evaluator);

}  // namespace halvo
