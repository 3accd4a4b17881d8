// Fuzz target of the SQL front end. The input is SQL text. It is parsed as a
// session statement, a catalog statement, a catalog expression and each kind
// of routine body; every text that parses is validated against a small stub
// catalog. Wherever the builder writes the tree back (queries, DML statements
// and expressions), the written text must parse again to the same tree and be
// written the same way again, and the written text of the validated tree must
// prepare again and be written the same way again. A text that does not read
// back as itself is a finding, like a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_test_support.h"
#include "stub_catalog.h"

using namespace halvo;
using namespace halvo::test;
using halvo::fuzz::Require;

namespace {

const TStubCatalog& Catalog() {
    static const TStubCatalog catalog = [] {
        TStubCatalog c;
        c.Tables = {
            {"A", {{"ID", dtInteger}, {"Name", dtChar, 0, 40}, {"Flag", dtBoolean}}},
            {"B", {{"ID", dtInteger}, {"AID", dtInteger}, {"Amount", dtDecimal, 0, 12, 2}}},
            {"T", {{"x", dtInteger}, {"y", dtInteger}, {"d", dtDate}, {"s", dtTimestamp}}},
            {"U", {{"a", dtInteger}, {"b", dtFloat}, {"c", dtChar, 0, 20, 0, true},
                   {"v", dtBytes, 0, 16}, {"m", dtLOB, 150}}},
        };
        c.Procedures = {{"P", {{"p1", clInParameter, dtInteger}, {"p2", clOutParameter, dtInteger}}}};
        c.Functions = {{"F", {{"v", clInParameter, dtInteger}}, dtInteger}};
        c.Collations = {{"German", 1031}, {"German_CI", 1031 | 0x100000}};
        return c;
    }();
    return catalog;
}

// Each kind of text with the parse flags its owner gives it: a session
// statement, a stored catalog statement, a catalog expression, and the
// routine bodies, among them the body of an error trigger (RETRY and the
// exception functions).
struct TTextKind {
    TStubTextKind Kind;
    TORXParseFlags Flags;
};

constexpr TTextKind kKinds[] = {
    {TStubTextKind::Statement, pfSessionStatement},
    {TStubTextKind::Statement, pfCatalogStatement},
    {TStubTextKind::Expression, pfCatalogExpression},
    {TStubTextKind::Function, pfFunctionBody},
    {TStubTextKind::Procedure, pfProcedureBody},
    {TStubTextKind::Script, pfScript},
    {TStubTextKind::Job, TORXExprParser::pfJobBody},
    {TStubTextKind::Trigger, TORXExprParser::pfTriggerBody},
    {TStubTextKind::Trigger, TORXExprParser::pfErrorTriggerBody},
};

// Parses text as kind with a fresh parser; none for a compile error.
TORXTokenTree ParseAs(const std::string& text, const TTextKind& kind) {
    TTestSource source{text};
    TORXExprParser parser;
    try {
        // Attaching the text reads its first token, which can fail too.
        parser.SetSource(&source);
        switch (kind.Kind) {
        case TStubTextKind::Statement: return TORXTokenTree(parser.ParseStatement(kind.Flags));
        case TStubTextKind::Expression: return TORXTokenTree(parser.ParseExpression(kind.Flags));
        case TStubTextKind::Function: return TORXTokenTree(parser.ParseFunctionBody(kind.Flags));
        case TStubTextKind::Procedure: return TORXTokenTree(parser.ParseProcedureBody(kind.Flags));
        case TStubTextKind::Script: return TORXTokenTree(parser.ParseScriptBody(kind.Flags));
        case TStubTextKind::Job: return TORXTokenTree(parser.ParseJobBody(kind.Flags));
        case TStubTextKind::Trigger: return TORXTokenTree(parser.ParseTriggerBody(kind.Flags));
        }
    } catch (const EORXException&) {
    }
    return nullptr;
}

// Whether the builder writes the whole tree: an expression, a query, or a
// SELECT, INSERT, UPDATE or DELETE statement as a session statement or
// catalog expression.
bool Writable(const TORXExprToken* root, const TTextKind& kind) {
    if (root == nullptr) return false;
    if (kind.Kind != TStubTextKind::Statement && kind.Kind != TStubTextKind::Expression)
        return false;
    if (root->Kind != tkStatement) return true;
    return root->Code == stSelect || root->Code == stInsert || root->Code == stUpdate ||
           root->Code == stDelete;
}

std::string Write(const TORXExprToken* root) {
    TORXExprBuilder builder;
    // A SELECT statement is written as its query.
    if (root->Kind == tkStatement && root->Code == stSelect && root->Count() > 0)
        return BuildExpressionText(builder, root->Item(0), false, false, false);
    return BuildExpressionText(builder, root, false, false, false);
}

void CheckParsedRoundTrip(const std::string& text, const TTextKind& kind) {
    TORXTokenTree first = ParseAs(text, kind);
    if (!Writable(first.get(), kind)) return;
    const std::string written = Write(first.get());
    TORXTokenTree second = ParseAs(written, kind);
    Require(second != nullptr, "the written text does not parse", text, written);
    Require(TreesEqual(first.get(), second.get()), "the written text parses to another tree",
            text, written);
    Require(Write(second.get()) == written, "the written text is written differently again",
            written, Write(second.get()));
}

// What the owner of each kind of text gives it: a trigger body belongs to
// table T, a catalog expression (a check constraint) to table A.
void Configure(TStubCompiledExpr& expr, const TTextKind& kind) {
    expr.ParseFlags = kind.Flags;
    expr.TriggerTable = "T";
    if (kind.Kind == TStubTextKind::Expression) expr.DefaultTable = "A";
}

void CheckValidatedRoundTrip(const std::string& text, const TTextKind& kind) {
    TStubCompiledExpr first(Catalog(), kind.Kind);
    Configure(first, kind);
    if (!first.PrepareText(text).empty()) return;
    if (!Writable(first.Root(), kind)) return;
    const std::string written = Write(first.Root());
    TStubCompiledExpr second(Catalog(), kind.Kind);
    Configure(second, kind);
    const std::string error = second.PrepareText(written);
    Require(error.empty(), "the written text of a valid tree is refused", written, error);
    Require(Write(second.Root()) == written,
            "the validated written text is written differently again", written,
            Write(second.Root()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const TTextKind& kind : kKinds) {
        CheckParsedRoundTrip(text, kind);
        CheckValidatedRoundTrip(text, kind);
    }
    return 0;
}
