// Helpers of the evaluator tests: compile an expression with the parser and
// validater against a small stub catalog, evaluate it in one NULL setting,
// and describe the result as its type code and text ("NULL" for NULL), or
// as "error <code>: <message>" when evaluation raised an engine error.
#pragma once

#include <cstdint>
#include <string>

#include "orxeval.h"
#include "stub_catalog.h"

namespace halvo::test {

struct TEvalResult {
    std::int32_t Type = 0;
    std::string Text;
};

const TStubCatalog& EvalCatalog();

// The result text of a value: its text (a Decimal with its four places),
// or "NULL".
std::string ResultText(const TORXValue& value);

// Compiles text as an expression; a compile error gives type -1 and the
// message.
TEvalResult EvaluateText(const std::string& text, bool standardNullBehavior);
TEvalResult EvaluateText(const std::string& text, TORXExprEvaluator& evaluator);

}  // namespace halvo::test
