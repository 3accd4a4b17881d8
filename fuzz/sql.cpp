// Fuzz target of the SQL front end. The input is SQL text. It is parsed as a
// session statement, a catalog statement, a catalog expression and each kind
// of routine body; every text that parses is validated against a small stub
// catalog. Wherever the builder writes the tree back (queries, DML statements
// and expressions), the written text must parse again to the same tree and be
// written the same way again, and the written text of the validated tree must
// prepare again and be written the same way again. A condition that its
// constants decide (the row filter of the statement's query, its HAVING, or
// a catalog expression) must be decided alike in the validated tree, in the
// parsed written text of the validated tree and in the validated tree of
// that text. A text that does not read back as itself is a finding, like a
// crash.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// ---- constant conditions ------------------------------------------------------

// A value of a constant condition: NULL, a Boolean or an integer.
struct TConstant {
    enum { Null, Boolean, Integer } kind = Null;
    bool boolean = false;
    std::int64_t integer = 0;
};
using TMaybe = std::optional<TConstant>;

TConstant NullConstant() { return {}; }
TConstant BooleanConstant(bool value) { return {TConstant::Boolean, value, 0}; }

// Three-valued logic on Boolean operands; none when an operand is neither
// Boolean nor NULL.
TMaybe Not(const TMaybe& a) {
    if (!a || a->kind == TConstant::Integer) return std::nullopt;
    return a->kind == TConstant::Null ? NullConstant() : BooleanConstant(!a->boolean);
}

TMaybe AndOr(const TMaybe& a, const TMaybe& b, bool isAnd) {
    const auto integer = [](const TMaybe& v) { return v && v->kind == TConstant::Integer; };
    if (integer(a) || integer(b)) return std::nullopt;
    // FALSE decides AND, TRUE decides OR, whatever the other side is, even
    // one not made of constants.
    const auto decides = [isAnd](const TMaybe& v) {
        return v && v->kind == TConstant::Boolean && v->boolean != isAnd;
    };
    if (decides(a) || decides(b)) return BooleanConstant(!isAnd);
    if (!a || !b) return std::nullopt;
    if (a->kind == TConstant::Null || b->kind == TConstant::Null) return NullConstant();
    return BooleanConstant(isAnd);
}

// A comparison of two integers or two Booleans (equality only); NULL on
// either side is unknown.
TMaybe Compare(std::int32_t code, const TMaybe& a, const TMaybe& b) {
    if (!a || !b) return std::nullopt;
    if (a->kind == TConstant::Null || b->kind == TConstant::Null) return NullConstant();
    if (a->kind != b->kind) return std::nullopt;
    std::int64_t x = a->integer;
    std::int64_t y = b->integer;
    if (a->kind == TConstant::Boolean) {
        if (code != opEqual && code != opNotEqual) return std::nullopt;
        x = a->boolean;
        y = b->boolean;
    }
    switch (code) {
        case opEqual: return BooleanConstant(x == y);
        case opNotEqual: return BooleanConstant(x != y);
        case opLess: return BooleanConstant(x < y);
        case opLessOrEqual: return BooleanConstant(x <= y);
        case opGreater: return BooleanConstant(x > y);
        case opGreaterOrEqual: return BooleanConstant(x >= y);
        default: return std::nullopt;
    }
}

constexpr std::int32_t kCastType = 1;
constexpr std::int32_t kCastFormats = 2;

// CAST of a value to a type that holds it as it is: NULL to any type, a
// Boolean to BOOLEAN, an integer to INTEGER or SMALLINT within its range;
// none for any other CAST and for one with format clauses.
TMaybe Cast(const TORXExprToken* node, const TMaybe& operand) {
    const TORXExprToken* type = node->Count() > kCastType ? node->Item(kCastType) : nullptr;
    if (!operand || type == nullptr) return std::nullopt;
    for (std::int32_t i = kCastFormats; i < node->Count(); ++i)
        if (node->Item(i) != nullptr) return std::nullopt;
    if (operand->kind == TConstant::Null) return NullConstant();
    if (operand->kind == TConstant::Boolean)
        return type->DataType == dtBoolean ? operand : std::nullopt;
    const auto within = [&](std::int64_t low, std::int64_t high) {
        return operand->integer >= low && operand->integer <= high;
    };
    if ((type->DataType == dtInteger && within(INT32_MIN, INT32_MAX)) ||
        (type->DataType == dtSmallInt && within(INT16_MIN, INT16_MAX)))
        return operand;
    return std::nullopt;
}

// What a tree of Boolean and integer constants, NOT, AND, OR, unary minus,
// comparisons, IS [NOT] NULL, [NOT] BETWEEN, [NOT] IN and CAST evaluates to;
// none for anything else. AND and OR are decided by one side where three-
// valued logic decides them so.
TMaybe Evaluate(const TORXExprToken* node, std::int32_t depth = 0) {
    if (node == nullptr || depth > 200) return std::nullopt;
    const auto sub = [depth](const TORXExprToken* n) { return Evaluate(n, depth + 1); };
    switch (node->Kind) {
    case tkConstant: {
        if (node->Text == "NULL" && node->DataType != dtChar) return NullConstant();
        if (node->DataType == dtBoolean) {
            if (node->Text == "TRUE") return BooleanConstant(true);
            if (node->Text == "FALSE") return BooleanConstant(false);
            return std::nullopt;
        }
        if (node->DataType != dtInteger && node->DataType != dtSmallInt) return std::nullopt;
        std::int64_t value = 0;
        const char* end = node->Text.data() + node->Text.size();
        const auto read = std::from_chars(node->Text.data(), end, value);
        if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
        return TConstant{TConstant::Integer, false, value};
    }
    case tkUnaryOperator: {
        const TMaybe operand = sub(node->Left());
        if (node->Code == opNot) return Not(operand);
        if (node->Code != opNegate || !operand) return std::nullopt;
        if (operand->kind == TConstant::Null) return NullConstant();
        if (operand->kind != TConstant::Integer || operand->integer == INT64_MIN)
            return std::nullopt;
        return TConstant{TConstant::Integer, false, -operand->integer};
    }
    case tkBinaryOperator:
        if (node->Code == opAnd || node->Code == opOr)
            return AndOr(sub(node->Left()), sub(node->Right()), node->Code == opAnd);
        if (IsComparisonCode(node->Code))
            return Compare(node->Code, sub(node->Left()), sub(node->Right()));
        return std::nullopt;
    case tkPredicate: {
        if (node->Count() < 2) return std::nullopt;
        const TMaybe operand = sub(node->Item(0));
        if (!operand) return std::nullopt;
        switch (node->Code) {
        case prIsNull:
        case prIsNotNull:
            return BooleanConstant((operand->kind == TConstant::Null) == (node->Code == prIsNull));
        case prBetween:
        case prNotBetween: {
            if (node->Count() != 3) return std::nullopt;
            const TMaybe between = AndOr(Compare(opGreaterOrEqual, operand, sub(node->Item(1))),
                                         Compare(opLessOrEqual, operand, sub(node->Item(2))), true);
            return node->Code == prBetween ? between : Not(between);
        }
        case prIn:
        case prNotIn: {
            TMaybe in = BooleanConstant(false);
            for (std::int32_t i = 1; i < node->Count(); ++i)
                in = AndOr(in, Compare(opEqual, operand, sub(node->Item(i))), false);
            return node->Code == prIn ? in : Not(in);
        }
        default: return std::nullopt;
        }
    }
    case tkFunctionCall:
        if (node->Code == fnCast && node->Count() > 0) return Cast(node, sub(node->Item(0)));
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::string ConstantText(const TMaybe& value) {
    if (!value) return "not constant";
    switch (value->kind) {
    case TConstant::Null: return "NULL";
    case TConstant::Boolean: return value->boolean ? "TRUE" : "FALSE";
    case TConstant::Integer: return std::to_string(value->integer);
    }
    return "";
}

// The query of a SELECT, UPDATE or DELETE statement, or a query itself.
const TORXExprToken* StatementQuery(const TORXExprToken* root) {
    if (root == nullptr) return nullptr;
    if (root->Kind == tkQuery) return root;
    if (root->Kind == tkStatement &&
        (root->Code == stSelect || root->Code == stUpdate || root->Code == stDelete) &&
        root->Count() > 0 && root->Item(0) != nullptr && root->Item(0)->Kind == tkQuery)
        return root->Item(0);
    return nullptr;
}

constexpr std::int32_t kQueryFrom = 6;
constexpr std::int32_t kQueryWhere = 7;
constexpr std::int32_t kQueryHaving = 9;
constexpr std::int32_t kSourceConditions = 1;
constexpr std::int32_t kSourceJoins = 2;

// The values of the constant conditions of a tree: the row filter of its
// query and its HAVING, or a catalog expression as a whole; none where a
// condition is missing or not decided by its constants.
struct TConditionValues {
    TMaybe where;
    TMaybe having;
    TMaybe expression;
};

// The row filter of a query, the AND of every condition that selects its
// rows: those of the WHERE, those of the inner joins' ON, and those of the
// sources' condition lists, where validation moves WHERE and inner ON
// conditions (and the builder writes them back as the WHERE). The ON
// conditions of an outer join select no rows: they stay in the join or go to
// the list of a source the outer join reaches (which the builder writes back
// in the ON of the join to that source), and are left out. None for a query
// without conditions.
TMaybe RowFilter(const TORXExprToken* query) {
    TMaybe all = BooleanConstant(true);
    bool any = false;
    const auto add = [&](const TORXExprToken* list) {
        if (list == nullptr) return;
        for (std::int32_t i = 0; i < list->Count(); ++i) {
            if (list->Item(i) == nullptr) continue;
            all = AndOr(all, Evaluate(list->Item(i)), true);
            any = true;
        }
    };
    if (query->Count() > kQueryWhere) add(query->Item(kQueryWhere));
    const TORXExprToken* from = query->Count() > kQueryFrom ? query->Item(kQueryFrom) : nullptr;
    for (std::int32_t s = 0; from != nullptr && s < from->Count(); ++s) {
        const TORXExprToken* source = from->Item(s);
        if (source == nullptr) continue;
        if (source->Count() > kSourceConditions &&
            !IsReachableByJoin(query, clLeftOuterJoin, source))
            add(source->Item(kSourceConditions));
        const TORXExprToken* joins =
            source->Count() > kSourceJoins ? source->Item(kSourceJoins) : nullptr;
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j) {
            const TORXExprToken* entry = joins->Item(j);
            if (entry != nullptr && entry->Kind == tkJoin && entry->Code == clInnerJoin) add(entry);
        }
    }
    return any ? all : std::nullopt;
}

TConditionValues ConditionValues(const TORXExprToken* root, const TTextKind& kind) {
    TConditionValues values;
    if (root == nullptr) return values;
    if (kind.Kind == TStubTextKind::Expression && root->Kind != tkStatement && root->Kind != tkQuery) {
        values.expression = Evaluate(root);
        return values;
    }
    const TORXExprToken* query = StatementQuery(root);
    if (query == nullptr) return values;
    values.where = RowFilter(query);
    if (query->Count() > kQueryHaving) values.having = Evaluate(query->Item(kQueryHaving));
    return values;
}

// A condition that the first tree of a text decides is decided alike in the
// second: the same value, not left undecided.
void RequireSameConditions(const TConditionValues& a, const TConditionValues& b,
                           std::string_view what, const std::string& first,
                           const std::string& second) {
    const auto same = [](const TMaybe& x, const TMaybe& y) {
        if (!x) return true;
        if (!y || x->kind != y->kind) return false;
        if (x->kind == TConstant::Boolean) return x->boolean == y->boolean;
        return x->kind == TConstant::Null || x->integer == y->integer;
    };
    Require(same(a.where, b.where), what, first + "\nWHERE " + ConstantText(a.where),
            second + "\nWHERE " + ConstantText(b.where));
    Require(same(a.having, b.having), what, first + "\nHAVING " + ConstantText(a.having),
            second + "\nHAVING " + ConstantText(b.having));
    Require(same(a.expression, b.expression), what, first + "\n" + ConstantText(a.expression),
            second + "\n" + ConstantText(b.expression));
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
    // What the text says before validation is what the validated tree, its
    // written text and the validated tree of that text say.
    const TConditionValues parsed = ConditionValues(ParseAs(text, kind).get(), kind);
    const TConditionValues validated = ConditionValues(first.Root(), kind);
    RequireSameConditions(parsed, validated, "the validated tree changes a constant condition",
                          text, written);
    RequireSameConditions(parsed, ConditionValues(ParseAs(written, kind).get(), kind),
                          "the written text of a valid tree changes a constant condition", text,
                          written);
    RequireSameConditions(validated, ConditionValues(second.Root(), kind),
                          "the written text of a valid tree changes a constant condition", written,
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
