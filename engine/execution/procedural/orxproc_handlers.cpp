// The procedural entries (178..210) of the statement handler table. The
// statements that only signal or report are here; the others are
// registered with the procedural statements that run them.
#include "orxconsts.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocal_eval.h"
#include "orxprocedural.h"

namespace halvo {

namespace {

// The text of a message statement's one operand.
std::string MessageText(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXExprToken* operand = statement.Item(0);
    evaluator.EvaluateToken(operand);
    return operand->Value == nullptr ? std::string() : operand->Value->GetAsString();
}

}  // namespace

void FillProceduralHandlers(TORXStatementHandlers& handlers, TORXLocalExprEvaluator& evaluator) {
    handlers.Register(psAbort, [&evaluator](TORXExprToken&) -> TORXExprToken* {
        if (evaluator.Context() != nullptr) evaluator.Context()->aborted = true;
        return nullptr;
    });
    // 188 is present and does nothing.
    handlers.Register(188, [](TORXExprToken&) -> TORXExprToken* { return nullptr; });
    // LEAVE, ITERATE and RETRY signal with their own node; the loop or block
    // they name consumes it.
    const auto signal = [](TORXExprToken& statement) -> TORXExprToken* { return &statement; };
    handlers.Register(psIterate, signal);
    handlers.Register(psLeave, signal);
    handlers.Register(psRetry, signal);
    handlers.Register(psSetLogMessage, [&evaluator](TORXExprToken& statement) -> TORXExprToken* {
        const std::string text = MessageText(evaluator, statement);
        TORXEvaluatorContext* context = evaluator.Context();
        if (context != nullptr && context->OnLogMessage) context->OnLogMessage(text);
        return nullptr;
    });
    handlers.Register(psSetStatusMessage, [&evaluator](TORXExprToken& statement) -> TORXExprToken* {
        const std::string text = MessageText(evaluator, statement);
        TORXEvaluatorContext* context = evaluator.Context();
        if (context != nullptr && context->OnStatusMessage) context->OnStatusMessage(text, true);
        return nullptr;
    });
    handlers.Register(psSetProgress, [&evaluator](TORXExprToken& statement) -> TORXExprToken* {
        TORXExprToken* operand = statement.Item(0);
        evaluator.EvaluateToken(operand);
        TORXEvaluatorContext* context = evaluator.Context();
        if (context != nullptr && context->OnProgress && operand->Value != nullptr) {
            bool proceed = true;
            context->OnProgress(operand->Value->GetAsInteger(), proceed);
            // A refusal stops the body after this statement.
            if (!proceed) context->ExecutionState = TORXEvaluatorContext::kStopRequested;
            context->aborted = !proceed;  // proc-b: a refusal also reads as ABORTED
        }
        return nullptr;
    });
    FillProceduralStatements(handlers, evaluator);  // proc-b: control, SET, RAISE, transactions, USE
}

}  // namespace halvo
