// The prepared script of a local session and its debugger.
#include "orxlocal_scriptmgr.h"

#include <chrono>
#include <optional>
#include <thread>

#include "orxcommon_stream.h"
#include "orxconfig_catalog.h"
#include "orxconsts.h"
#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexecmgr.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocal_eval.h"
#include "orxlocal_stmtmgr.h"
#include "orxlocal_values.h"
#include "orxparam.h"
#include "orxprocedural.h"
#include "orxsessionmgr.h"
#include "orxsessionservices.h"
#include "orxstmt_value.h"
#include "orxstring_collate.h"
#include "orxtype.h"

namespace halvo {

namespace {

// Items of a routine node and of a block node.
constexpr std::int32_t kRoutineParameters = 0;
// These constants are item positions in the parse tree. The search and the variable lookup reach
// nodes by them, for instance item 5 of the root for the body and item 0 of that for its
// declarations.
constexpr std::int32_t kRoutineBody = 5;
constexpr std::int32_t kBlockDeclarations = 0;
constexpr std::int32_t kBlockStatements = 1;
constexpr std::int32_t kBlockReturn = 2;
constexpr std::int32_t kBlockClosing = 3;
// A statement id that no breakpoint ever finds.
constexpr std::uint8_t kNeverBreakpoint = 188;
constexpr std::int32_t kDebuggerError = 701;
constexpr const char* kNotActive = "Debugger not active";
constexpr const char* kTypeName = "script";
// Handed to the pause event as its timeout, so that a paused script waits until Wake or
// RequestStop signals it.
constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

// Gives null for a null node and for an index outside 0..Count()-1. Calls can therefore be
// chained, as in ItemAt(ItemAt(Root(), kRoutineBody), kBlockDeclarations), without testing each
// step when no tree exists.
TORXExprToken* ItemAt(const TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index >= 0 && index < node->Count() ? node->Item(index) : nullptr;
}

// ---- breakpoint search -----------------------------------------------------------------------

TORXExprToken* FindInBlock(TORXExprToken* block, std::int32_t line);

TORXExprToken* FindInList(TORXExprToken* list, std::int32_t line);

// The line must match exactly: a blank line or the second line of a long statement finds nothing
// and is not moved to a neighbour.
TORXExprToken* Compare(TORXExprToken* node, std::int32_t line) {
    return node != nullptr && node->Line == line ? node : nullptr;
}

// A statement: the conditions and blocks of IF, CASE, LOOP, REPEAT and
// WHILE, never the statement itself; any other statement is itself the node.
TORXExprToken* FindInStatement(TORXExprToken* statement, std::int32_t line) {
    if (statement == nullptr) return nullptr;
    if (statement->Kind == tkBlock) return FindInBlock(statement, line);
    if (statement->Kind != tkProceduralStatement) return Compare(statement, line);
    switch (statement->Code) {
        case psIf:
        case psCase: {
            TORXExprToken* conditions = ItemAt(statement, 0);
            TORXExprToken* bodies = ItemAt(statement, 1);
            // The bodies set the count, not the conditions. With two conditions and three bodies,
            // i = 2 gets a null condition, which Compare passes over, and the third body is still
            // searched.
            const std::int32_t count = bodies != nullptr ? bodies->Count() : 0;
            for (std::int32_t i = 0; i < count; ++i) {
                // The condition is tried before its body, so for an IF written on one line the
                // breakpoint lands on the condition.
                if (TORXExprToken* found = Compare(ItemAt(conditions, i), line)) return found;
                if (TORXExprToken* found = FindInBlock(bodies->Item(i), line)) return found;
            }
            return nullptr;
        }
        case psLoop: return FindInBlock(ItemAt(statement, 0), line);
        case psRepeat: {
            // The body comes before the condition here, the reverse of WHILE: on a line shared by
            // both, the statement in the body wins.
            if (TORXExprToken* found = FindInBlock(ItemAt(statement, 0), line)) return found;
            return Compare(ItemAt(statement, 1), line);
        }
        case psWhile: {
            if (TORXExprToken* found = Compare(ItemAt(statement, 0), line)) return found;
            return FindInBlock(ItemAt(statement, 1), line);
        }
        case kNeverBreakpoint: return nullptr;
        default: return Compare(statement, line);
    }
}

// Searches in list order and stops at the first match, so of two statements on one line the first
// carries the breakpoint.
TORXExprToken* FindInList(TORXExprToken* list, std::int32_t line) {
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i)
        if (TORXExprToken* found = FindInStatement(list->Item(i), line)) return found;
    return nullptr;
}

// A block: its statements, its RETURN, then its FINALLY or EXCEPTION part.
TORXExprToken* FindInBlock(TORXExprToken* block, std::int32_t line) {
    if (block == nullptr) return nullptr;
    // A branch may hold a single statement where a block could stand; it is searched as that
    // statement.
    if (block->Kind != tkBlock) return FindInStatement(block, line);
    // The block's declarations are left out of the search, so a line that holds just a declaration
    // can take no breakpoint.
    if (TORXExprToken* found = FindInList(ItemAt(block, kBlockStatements), line)) return found;
    if (TORXExprToken* found = FindInStatement(ItemAt(block, kBlockReturn), line)) return found;
    return FindInList(ItemAt(block, kBlockClosing), line);
}

// ---- variable information ------------------------------------------------------------------

std::string BooleanText(bool value) { return value ? "TRUE" : "FALSE"; }

// A missing value object and an SQL NULL give the same text, so callers need not test the pointer
// first.
std::string ValueText(const TORXValue* value) {
    return value == nullptr || value->IsNull() ? std::string("NULL") : value->GetAsString();
}

// The text of a statement with each CR LF made one space.
std::string OneLine(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the pair is replaced: "a\r\nb" becomes "a b", while a lone CR or LF stays. The
        // length test comes first so that a CR at the very end does not read past the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            result += ' ';
            ++i;
            continue;
        }
        result += text[i];
    }
    return result;
}

// Gives null for a missing node, for a node without a value and for a value of another class; both
// Fill functions show all of these as "Not Prepared".
TORXStatementValue* StatementValueOf(const TORXExprToken* node) {
    return node != nullptr ? dynamic_cast<TORXStatementValue*>(node->Value.get()) : nullptr;
}

// Kind 4: a statement variable or the statement of a cursor.
void FillStatement(TORXVariableData& data, const TORXExprToken* node) {
    data.Kind = 4;
    TORXStatementValue* value = StatementValueOf(node);
    if (value == nullptr || !value->Prepared() || value->Statement() == nullptr) {
        data.ValueText = "Not Prepared";
        return;
    }
    // Without an open cursor Count keeps the default that the caller's fresh TORXVariableData gave
    // it.
    if (TORXCursor* cursor = value->Cursor()) data.Count = cursor->GetRowCount();
    data.ValueText = OneLine(value->Statement()->Statement().GetSourceText());
}

// Kind 3: a cursor, by the state of the statement it is declared for.
void FillCursor(TORXVariableData& data, const TORXExprToken* statement) {
    data.Kind = 3;
    TORXStatementValue* value = StatementValueOf(statement);
    if (value == nullptr || !value->Prepared() || value->Statement() == nullptr) {
        data.ValueText = "Not Prepared";
        return;
    }
    TORXCursor* cursor = value->Cursor();
    // A prepared statement without a cursor is told apart from an unprepared one; from here on the
    // cursor can be asked for its rows and position.
    if (cursor == nullptr) {
        data.ValueText = "Not Open";
        return;
    }
    data.Count = cursor->GetRowCount();
    data.ValueText = "Sensitive=" + BooleanText(value->Statement()->IsSensitiveResult()) +
                     ", BOF=" + BooleanText(cursor->IsBOF()) + ", EOF=" + BooleanText(cursor->IsEOF());
}

void FillDeclared(TORXVariableData& data, const TORXExprToken* declaration, const TORXExprToken* name) {
    // Starts from an empty record, so nothing of an earlier match with the same name remains in
    // the fields this kind does not set.
    data = TORXVariableData{};
    data.Name = name->Name;
    data.Line = name->Line;
    data.Column = name->Column;
    // The type is item 1 of the whole declaration, beside the name list in item 0, so all names
    // declared together share it.
    const TORXExprToken* type = ItemAt(declaration, 1);
    switch (name->Kind) {
        case tkVariable:
            data.Kind = 0;
            if (type != nullptr)
                data.TypeName = FormatDataTypeDefinition(type->DataType, type->SubType, type->Length, type->Scale);
            data.ValueText = ValueText(name->Value.get());
            break;
        case tkArrayVariable: {
            data.Kind = 1;
            if (type != nullptr)
                data.TypeName = FormatDataTypeDefinition(type->DataType, type->SubType, type->Length, type->Scale);
            auto* array = dynamic_cast<TORXArrayValuesValue*>(name->Value.get());
            std::string text = "[";
            if (array != nullptr) {
                data.Count = array->GetCardinality();
                // Elements are numbered from 1. Three elements 7, NULL and 9 read "[7, NULL, 9]",
                // and an empty or missing array reads "[]".
                for (std::int32_t i = 1; i <= data.Count; ++i) {
                    if (i > 1) text += ", ";
                    text += ValueText(array->Elements().Find(i));
                }
            }
            data.ValueText = text + "]";
            break;
        }
        case tkTriggerRow: data.Kind = 2; break;
        // The cursor's state is kept by the statement it is declared for, which is item 1 of the
        // cursor's name node.
        case tkCursorDeclaration: FillCursor(data, ItemAt(name, 1)); break;
        case tkStatementName: FillStatement(data, name); break;
        default: break;
    }
}

}  // namespace

// ---- the compiled script ------------------------------------------------------------------

TORXDatabaseScript::TORXDatabaseScript(TORXCatalog& catalog) : TORXScriptRoutine(&catalog) { SetCatalog(&catalog); }

TORXExprToken* TORXDatabaseScript::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    // The parser is obtained by reference and not created here, so it must be pointed at this
    // script before the parse.
    parser.SetSource(this);
    return parser.ParseScriptBody(pfScript);
}

// A script belongs to no catalog object: a new text only unprepares it.
void TORXDatabaseScript::TextChanged() { Unprepare(); }

// ---- the lock ----------------------------------------------------------------------------------

void TORXFairLock::lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    // The owner's repeated lock must be recognised before a ticket is drawn: a thread waiting for
    // its own second ticket would never be served, because it still holds the first.
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return;
    }
    // Tickets are served in order of arrival. A thread that unlocks and locks again at once draws
    // a later number than those already waiting, so they go first; CheckPause relies on this to
    // let requests in between statements.
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
    owner_ = self;
    depth_ = 1;
}

void TORXFairLock::unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the outermost unlock passes the lock on: after two locks the depth goes from 2 to 1 and
    // the method returns. An unlock at depth 0 changes nothing.
    if (depth_ == 0 || --depth_ > 0) return;
    owner_ = std::thread::id();
    ++serving_;
    // All waiters share one condition variable, but just the holder of the next ticket may go on.
    // Waking a single thread could pick another one, which would go back to sleep and leave the
    // lock unused.
    turn_.notify_all();
}

// ---- the debug thread --------------------------------------------------------------------------

namespace {
// Shared by the debug threads of all script managers in the process, hence atomic.
std::atomic<std::int32_t> runningThreads{0};
}  // namespace

std::int32_t TORXScriptDebugThread::RunningCount() { return runningThreads.load(); }

TORXScriptDebugThread::TORXScriptDebugThread(TORXLocalScriptManager& script) : TORXThread(true), script_(script) {
    SetPriority(2);
}

TORXScriptDebugThread::~TORXScriptDebugThread() {
    // The stop request comes first because a paused thread sits in an endless wait and has to be
    // signalled before it can end.
    RequestStop();
    TerminateAndWait();
}

// Runs on the debug thread, called through the context's OnStatement hook while Run holds the
// script's lock. It answers through the context: kStopRequested in ExecutionState ends the run,
// any other return lets it continue.
void TORXScriptDebugThread::CheckPause(TORXExprToken* statement, const EORXException* error) {
    TORXEvaluatorContext& context = script_.context_;
    if (error == nullptr)
        errorLine_ = 0;
    else if (errorLine_ == 0 && statement != nullptr)
        errorLine_ = statement->Line;
    if (Stopped.load()) {
        context.ExecutionState = TORXEvaluatorContext::kStopRequested;
        return;
    }
    // A statement boundary: requests waiting for the script's lock get it.
    script_.lock_.unlock();
    // Takes the lock back on every way out, also when the pause hook throws, since the run
    // continues under the lock and Run unlocks it at the end. During a pause it stays free, so
    // other threads can read variables and set breakpoints.
    struct TRelock {
        TORXFairLock& lock;
        ~TRelock() { lock.lock(); }
    } relock{script_.lock_};
    TORXSessionManager& session = script_.Session();
    const bool breakpoint = statement != nullptr && statement->Breakpoint;
    // Without a pause handler the script does not pause at all, as nobody would be told to wake
    // it.
    if (!session.Events().OnScriptPaused ||
        !(Stepping.load() || breakpoint || (error != nullptr && script_.PauseOnError())))
        return;
    // A pause at a breakpoint or an error also turns stepping on; ResumeScript is what turns it
    // off again.
    Stepping.store(true);
    {
        // Paused is set before the hook is called, so a step or resume requested from within the
        // hook finds it set and signals the event.
        std::lock_guard<std::mutex> guard(pauseMutex_);
        Paused.store(true);
    }
    session.DoScriptPaused(statement != nullptr ? statement->Line : 0, error, true);
    Waiting.store(true);
    event_.Wait(kWaitForever);
    Waiting.store(false);
    // Another run may have used the session's evaluator meanwhile.
    script_.evaluator_.ExchangeContext(&context);
    // RequestStop ends the wait as well, so the flag is tested again before the statement may run.
    if (Stopped.load()) context.ExecutionState = TORXEvaluatorContext::kStopRequested;
}

// Clearing Paused under the mutex makes each pause take one wake: a second call for the same pause
// finds it false and signals nothing.
void TORXScriptDebugThread::Wake() {
    std::lock_guard<std::mutex> guard(pauseMutex_);
    if (!Paused.load()) return;
    Paused.store(false);
    event_.Signal();
}

void TORXScriptDebugThread::RequestStop() {
    // Stopped is stored before the signal, so a thread woken by it sees the request as soon as its
    // wait returns.
    Stopped.store(true);
    Stepping.store(true);
    std::lock_guard<std::mutex> guard(pauseMutex_);
    Paused.store(false);
    event_.Signal();
}

void TORXScriptDebugThread::Run() {
    ++runningThreads;
    struct TCount {
        ~TCount() { --runningThreads; }
    } count;
    // Stays true unless RunScript returns true, so a run that failed is reported as stopped, too.
    bool stopped = true;
    // The error is kept so that the session's hook can be called after the lock is released.
    std::optional<EORXException> failure;
    script_.lock_.lock();
    try {
        stopped = !script_.RunScript();
    } catch (const EORXException& error) {
        failure = error;
    } catch (...) {
    }
    script_.lock_.unlock();
    TORXSessionManager& session = script_.Session();
    try {
        // With pause-on-error set, CheckPause handles the error while the script still stands at
        // the statement. Otherwise it is reported here, with false as the last argument, and
        // nothing waits for an answer.
        if (failure && !script_.PauseOnError()) {
            const std::int32_t line = failure->ErrorLine() != 0 ? failure->ErrorLine() : errorLine_;
            session.DoScriptPaused(line, &*failure, false);
        }
    } catch (...) {
        // The end is reported all the same.
    }
    // Cleared before the finish hook, so a handler that calls a debugger command there already
    // gets "Debugger not active".
    script_.debugging_.store(false);
    try {
        session.DoScriptFinished(stopped);
    } catch (...) {
        // Nobody is left to hear a failure of the session's hook.
    }
}

// ---- the manager -------------------------------------------------------------------------------

TORXLocalScriptManager::TORXLocalScriptManager(TORXDatabaseManager& manager, TORXDatabaseServices& database,
                                               TORXLocalExprEvaluator& evaluator)
    : manager_(manager), database_(database), evaluator_(evaluator) {
    context_.SetDatabase(&database);
    BindSessionCallbacks(context_, database.Session());
    script_ = std::make_unique<TORXDatabaseScript>(database.Catalog());
    Create();
}

TORXLocalScriptManager::~TORXLocalScriptManager() {
    try {
        // The debug thread must end before the cursor and the tree go, because its run uses both.
        EndDebugThread();
        thread_.reset();
        resultCursor_.reset();
        Unprepare();
    } catch (const std::exception& error) {
        // Logging can fail as well, and an exception leaving a destructor would end the process.
        try {
            database_.Session().LogException(error, rqc::FreeScript);
        } catch (...) {
        }
    }
}

TORXSessionManager& TORXLocalScriptManager::Session() const { return manager_.Session(); }

std::unique_ptr<TORXParamValues> TORXLocalScriptManager::CreateParams() {
    return std::make_unique<TORXReferencedParamValues>();
}

TORXExprToken* TORXLocalScriptManager::Root() const { return script_->Root(); }

// Both tests are needed: the script may count as prepared, yet callers go on to use the root node.
bool TORXLocalScriptManager::Prepared() const { return script_->Prepared() && Root() != nullptr; }

// Reaches the outermost block's declarations only; variables of nested blocks do not appear in the
// debugger's lists.
TORXExprToken* TORXLocalScriptManager::TopDeclarations() const {
    return ItemAt(ItemAt(Root(), kRoutineBody), kBlockDeclarations);
}

void TORXLocalScriptManager::Unprepare() {
    // The parameter list holds plain pointers to values owned by declaration nodes, so it is
    // emptied before the tree that carries them is released.
    Params().ClearValues();
    if (Root() != nullptr) {
        // The evaluator is shared with the session's other work; the guard makes this script's
        // context the current one while its tree is released.
        TORXContextGuard guard(evaluator_, &context_);
        evaluator_.ReleaseTree(Root());
    }
    script_->Unprepare();
}

// Fills the list in declaration order with pointers to the declarations' own values. Each
// declaration is prepared and evaluated before its value is taken. The caller must have made the
// script's context current, as Prepare does.
void TORXLocalScriptManager::RebuildParams() {
    Params().ClearValues();
    TORXExprToken* parameters = ItemAt(Root(), kRoutineParameters);
    for (std::int32_t i = 0; parameters != nullptr && i < parameters->Count(); ++i) {
        TORXExprToken* declaration = parameters->Item(i);
        if (declaration == nullptr) continue;
        evaluator_.PrepareTokenValue(declaration);
        evaluator_.EvaluateNode(declaration);
        Params().AddValue(declaration->Value.get());
    }
}

void TORXLocalScriptManager::Prepare(const std::string& sql) {
    EndDebugThread();
    resultCursor_.reset();
    Unprepare();
    script_->SetText(sql);
    // Opens a catalog read that has to be finished on both paths, after success and in the handler
    // below.
    database_.StartCatalogRead();
    try {
        script_->Prepare();
        {
            TORXContextGuard guard(evaluator_, &context_);
            RebuildParams();
            evaluator_.PrepareTree(Root());
        }
        script_->ReleaseReferences();
    } catch (...) {
        database_.FinishCatalogRead();
        try {
            Unprepare();
            script_->ReleaseReferences();
        } catch (...) {
            // The compile error is the one the caller hears.
        }
        throw;
    }
    database_.FinishCatalogRead();
}

// Shared by Execute on the caller's thread and by Run on the debug thread. Gives true for a
// completed run and false for a stopped one; a failure is reported, logged and thrown on.
bool TORXLocalScriptManager::RunScript() {
    TORXSessionServices& session = database_.Session();
    // The steady clock does not jump when the system time is changed, so the measured time cannot
    // come out negative.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    executionTime_ = 0;
    resultCursor_.reset();
    try {
        session.ReportExecutionStatus(0, kTypeName, 0, false, 0, false);
        if (!Prepared())
            throw EORXException(errc::Routine, RoutineErrorText("", 0, 0, "The script is not prepared"));
        bool stopped = false;
        {
            TORXProgressOperation progress(session);
            TORXExprToken* root = Root();
            TORXRoutineActivation activation(evaluator_, "", root->Line, root->Column);
            TORXScriptDebugThread* thread = thread_.get();
            // Cleared first, so a run without a debug thread goes through its statements with no
            // hook.
            context_.OnStatement = nullptr;
            if (thread != nullptr)
                context_.OnStatement = [thread](TORXExprToken* statement, const EORXException* error) {
                    thread->CheckPause(statement, error);
                };
            // The hook holds a plain pointer to the thread, so it is removed on every exit and
            // cannot be called after the thread is gone.
            struct TUnhook {
                TORXEvaluatorContext& context;
                ~TUnhook() { context.OnStatement = nullptr; }
            } unhook{context_};
            TORXContextGuard guard(evaluator_, &context_);
            std::unique_ptr<TORXCursor> cursor = evaluator_.StatementHandlers().RunRoutine(*root, false);
            stopped = context_.ExecutionState == TORXEvaluatorContext::kStopRequested;
            // The cursor of a stopped run is not kept; it is freed when this scope ends.
            if (!stopped) resultCursor_ = std::move(cursor);
            progress.End();
        }
        executionTime_ = elapsed();
        // The status is 0 at the start, 2 after a completed run and 1 after a stopped or failed
        // one; the time is in milliseconds.
        session.ReportExecutionStatus(stopped ? 1 : 2, kTypeName, 0, false, executionTime_, true);
        return !stopped;
    } catch (const std::exception& error) {
        resultCursor_.reset();
        executionTime_ = elapsed();
        session.ReportExecutionStatus(1, kTypeName, 0, false, executionTime_, true);
        session.LogException(error, rqc::ExecuteScript);
        throw;
    }
}

TORXCursor* TORXLocalScriptManager::Execute() {
    // A debugged run still going is stopped first: one run at a time.
    EndDebugThread();
    RunScript();
    // The caller becomes the cursor's owner; null means the run left none.
    return resultCursor_.release();
}

// ---- breakpoints -------------------------------------------------------------------------------

bool TORXLocalScriptManager::SetBreakpoint(std::int32_t line) {
    // During a debugged run this waits until the script reaches a statement boundary or a pause,
    // where CheckPause gives up the lock. The mark is kept on the tree node itself, not in a list
    // of lines.
    std::lock_guard<TORXFairLock> guard(lock_);
    TORXExprToken* node = FindInBlock(ItemAt(Root(), kRoutineBody), line);
    if (node != nullptr) node->Breakpoint = true;
    return node != nullptr;
}

bool TORXLocalScriptManager::HasBreakpoint(std::int32_t line) {
    std::lock_guard<TORXFairLock> guard(lock_);
    TORXExprToken* node = FindInBlock(ItemAt(Root(), kRoutineBody), line);
    return node != nullptr && node->Breakpoint;
}

// The result tells whether the line has a node that can hold a breakpoint, not whether one was set
// there.
bool TORXLocalScriptManager::RemoveBreakpoint(std::int32_t line) {
    std::lock_guard<TORXFairLock> guard(lock_);
    TORXExprToken* node = FindInBlock(ItemAt(Root(), kRoutineBody), line);
    if (node != nullptr) node->Breakpoint = false;
    return node != nullptr;
}

// ---- debugging ---------------------------------------------------------------------------------

void TORXLocalScriptManager::RaiseDebuggerError(const std::string& text) {
    RaiseEngineError(kDebuggerError, "Debugger error (" + text + ")");
}

void TORXLocalScriptManager::CheckDebugging() {
    // Both are tested because a finished run clears debugging_ while its thread object stays until
    // it is joined.
    if (!debugging_.load() || thread_ == nullptr) RaiseDebuggerError(kNotActive);
}

void TORXLocalScriptManager::EndDebugThread() {
    if (thread_ == nullptr) return;
    thread_->RequestStop();
    // Asked from inside a pause hook: the run ends once the hook returns.
    if (thread_->IsCurrentThread()) return;
    // Must not be called with the script's lock held: the run needs the lock again to leave
    // CheckPause, and this wait would never end.
    thread_->WaitFor();
    thread_.reset();
    debugging_.store(false);
}

void TORXLocalScriptManager::StartDebugging() {
    EndDebugThread();
    // The thread is still there only when the call comes from the debug thread itself, which
    // cannot wait for its own end.
    if (thread_ != nullptr) RaiseDebuggerError("The script is being debugged");
    resultCursor_.reset();
    // Set before the thread starts, because Run clears it at the end; set afterwards, it could
    // stay true after a very short run.
    debugging_.store(true);
    thread_ = std::make_unique<TORXScriptDebugThread>(*this);
    try {
        // Started after thread_ is assigned, since RunScript reads that member to decide whether
        // to install the statement hook.
        thread_->Resume();
    } catch (...) {
        thread_.reset();
        debugging_.store(false);
        throw;
    }
}

TORXCursor* TORXLocalScriptManager::GetScriptCursor() {
    // A run that ended leaves its thread to be joined here.
    if (thread_ != nullptr && thread_->Finished() && !thread_->IsCurrentThread()) {
        thread_->WaitFor();
        thread_.reset();
    }
    // Waits for the lock so that the cursor is not taken while the run is storing it. A second
    // call gives null, as the first handed the cursor over.
    std::lock_guard<TORXFairLock> guard(lock_);
    return resultCursor_.release();
}

void TORXLocalScriptManager::PauseScript() {
    CheckDebugging();
    // Takes effect at the next statement boundary; the statement now running is finished first.
    thread_->Stepping.store(true);
}

bool TORXLocalScriptManager::IsPaused() { return thread_ != nullptr && thread_->Paused.load(); }

void TORXLocalScriptManager::StepOver() {
    CheckDebugging();
    // Set before the wake, so the thread already finds it at the next statement and pauses there.
    thread_->Stepping.store(true);
    thread_->Wake();
}

// No stepping into called routines: a CALL's statements run without pauses.
void TORXLocalScriptManager::StepInto() { StepOver(); }

void TORXLocalScriptManager::ResumeScript() {
    CheckDebugging();
    // Cleared before the wake; otherwise the script could pause again at the very next statement
    // instead of running on to a breakpoint.
    thread_->Stepping.store(false);
    thread_->Wake();
}

void TORXLocalScriptManager::StopScript() {
    CheckDebugging();
    EndDebugThread();
}

void TORXLocalScriptManager::GetVariableNames(std::vector<std::string>& names) {
    CheckDebugging();
    std::lock_guard<TORXFairLock> guard(lock_);
    names.clear();
    TORXExprToken* declarations = TopDeclarations();
    for (std::int32_t i = 0; declarations != nullptr && i < declarations->Count(); ++i) {
        TORXExprToken* list = ItemAt(declarations->Item(i), 0);
        for (std::int32_t j = 0; list != nullptr && j < list->Count(); ++j) {
            TORXExprToken* name = list->Item(j);
            names.push_back(name->Name);
            // A cursor adds two names, its own and that of its statement, and GetVariableData
            // answers to both.
            if (name->Kind == tkCursorDeclaration)
                if (TORXExprToken* statement = ItemAt(name, 1)) names.push_back(statement->Name);
        }
    }
}

TORXVariableData TORXLocalScriptManager::GetVariableData(const std::string& name) {
    TORXVariableData data;
    // Unlike the commands, this raises no error when nothing is being debugged but gives an empty
    // record.
    if (!debugging_.load()) return data;
    std::lock_guard<TORXFairLock> guard(lock_);
    TORXExprToken* declarations = TopDeclarations();
    for (std::int32_t i = 0; declarations != nullptr && i < declarations->Count(); ++i) {
        TORXExprToken* declaration = declarations->Item(i);
        TORXExprToken* list = ItemAt(declaration, 0);
        for (std::int32_t j = 0; list != nullptr && j < list->Count(); ++j) {
            TORXExprToken* declared = list->Item(j);
            // The search goes on after a match, and each match starts a fresh record, so the last
            // declaration of a name is the one returned. Case is ignored.
            if (SameTextNoCase(declared->Name, name)) FillDeclared(data, declaration, declared);
            if (declared->Kind != tkCursorDeclaration) continue;
            TORXExprToken* statement = ItemAt(declared, 1);
            // For a cursor C declared for statement S, asking for "s" lands here and gives the
            // statement's record (kind 4), while "c" gives the cursor's (kind 3).
            if (statement == nullptr || !SameTextNoCase(statement->Name, name)) continue;
            data = TORXVariableData{};
            data.Name = statement->Name;
            data.Line = statement->Line;
            data.Column = statement->Column;
            FillStatement(data, statement);
        }
    }
    return data;
}

void TORXLocalScriptManager::GetVariableData(const std::string& name, TORXMemoryStream& data) {
    GetVariableData(name).SaveToStream(data);
}

}  // namespace halvo
