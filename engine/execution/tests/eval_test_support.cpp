// Compiling and evaluating expressions for the evaluator tests.
#include "eval_test_support.h"

#include "orxerror.h"
#include "orxtypefunc.h"

namespace halvo::test {

// The lambda fills the catalog on the first call and the static keeps it until the program ends,
// so expressions compiled against it can hold the reference.
const TStubCatalog& EvalCatalog() {
    static const TStubCatalog catalog = [] {
        TStubCatalog c;
        c.Tables = {{"T", {{"a", dtInteger}, {"b", dtInteger}, {"c", dtInteger}, {"s", dtChar, 0, 20}}}};
        return c;
    }();
    return catalog;
}

std::string ResultText(const TORXValue& value) {
    if (value.IsNull()) return "NULL";
    // Decimals show all four places, so that the scaled value is exact.
    if (value.GetDataType() == dtDecimal) return DecimalToText(4, value.GetAsDecimal());
    return value.GetAsString();
}

TEvalResult EvaluateText(const std::string& text, TORXExprEvaluator& evaluator) {
    TStubCompiledExpr expr(EvalCatalog(), TStubTextKind::Expression);
    const std::string error = expr.PrepareText(text);
    // A compile error returns before the evaluator is touched, so there is no tree to release on
    // this path.
    if (!error.empty()) return {-1, error};
    TORXExprToken* root = expr.Root();
    TEvalResult result{root->DataType, {}};
    evaluator.PrepareTree(root);
    try {
        evaluator.EvaluateNode(root);
        // The text is taken while the tree is still prepared; the result then no longer depends on
        // the root's value.
        result.Text = ResultText(*root->Value);
    } catch (const EORXException& e) {
        result.Text = "error " + std::to_string(e.ErrorCode()) + ": " + e.ErrorMessage();
    }
    // Reached after a result and after a caught engine error alike, so each prepared tree that was
    // evaluated this way is released before the caller's evaluator takes the next expression.
    evaluator.ReleaseTree(root);
    return result;
}

TEvalResult EvaluateText(const std::string& text, bool standardNullBehavior) {
    TORXExprEvaluator evaluator(standardNullBehavior);
    return EvaluateText(text, evaluator);
}

}  // namespace halvo::test
