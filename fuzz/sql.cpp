// Fuzz target of the SQL front end. The input is SQL text. It is parsed as a
// session statement, a catalog statement, a catalog expression and each kind
// of routine body; every text that parses is validated against a small stub
// catalog. Wherever the builder writes the tree back (queries, DML statements
// and expressions), the written text must parse again to the same tree and be
// written the same way again, and the written text of the validated tree must
// prepare again and be written the same way again. The conditions of a text
// (the row filter of the statement's query, its HAVING, the ON of each of its
// outer joins, or a catalog expression) must have the same values in the
// parsed tree, the validated tree, the parsed written text of the validated
// tree and the validated tree of that text, with every parameter and column
// taken as an unknown Boolean in each of its values; so must a cursor filter
// before and after its filter options. A condition decided on one side and
// left open on the other differs too. A text that does not read back as
// itself is a finding, like a crash.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_test_support.h"
#include "stub_catalog.h"

using namespace halvo;
using namespace halvo::test;
using halvo::fuzz::Finding;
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

// ---- conditions compared ----------------------------------------------------

// A value of a condition: NULL, a Boolean or an integer.
struct TConstant {
    enum { Null, Boolean, Integer } kind = Null;
    bool boolean = false;
    std::int64_t integer = 0;
};
using TMaybe = std::optional<TConstant>;

TConstant NullConstant() { return {}; }
TConstant BooleanConstant(bool value) { return {TConstant::Boolean, value, 0}; }

// The unknowns of a condition: each dynamic parameter, routine parameter and
// column it reads stands for an unknown Boolean. A trial gives each of them
// TRUE, FALSE or NULL; the trials of a comparison go through every
// combination of the first four unknowns (the others follow them), so that a
// NOT lost over an unknown shows in some trial. The unknowns are named alike
// in the parsed, the validated and the written trees: every "?" is one
// unknown, a parameter and a column are named by their own name.
class TUnknowns {
public:
    void Collect(const TORXExprToken* node, std::int32_t depth = 0) {
        if (node == nullptr || depth > kDepthLimit) return;
        if (const std::optional<std::string> key = Key(node)) {
            if (std::find(keys_.begin(), keys_.end(), *key) == keys_.end()) keys_.push_back(*key);
            return;
        }
        Collect(node->Left(), depth + 1);
        Collect(node->Right(), depth + 1);
        for (std::int32_t i = 0; i < node->Count(); ++i) Collect(node->Item(i), depth + 1);
    }
    std::uint32_t TrialCount() const {
        std::uint32_t count = 1;
        for (std::size_t i = 0; i < keys_.size() && i < kVaried; ++i) count *= 3;
        return count;
    }
    // The unknown's value in the trial; none for a node that is no unknown.
    TMaybe ValueIn(std::uint32_t trial, const TORXExprToken* node) const {
        const std::optional<std::string> key = Key(node);
        if (!key) return std::nullopt;
        const auto found = std::find(keys_.begin(), keys_.end(), *key);
        if (found == keys_.end()) return std::nullopt;
        const auto index = static_cast<std::uint32_t>(found - keys_.begin());
        std::uint32_t digit = trial;
        for (std::uint32_t i = 0; i < index % kVaried; ++i) digit /= 3;
        switch ((digit + index / kVaried) % 3) {
            case 0: return BooleanConstant(true);
            case 1: return BooleanConstant(false);
            default: return NullConstant();
        }
    }
    // The trial's values, for a finding's report.
    std::string TrialText(std::uint32_t trial) const {
        std::string text;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            std::uint32_t digit = trial;
            for (std::size_t d = 0; d < i % kVaried; ++d) digit /= 3;
            static constexpr const char* kNames[] = {"TRUE", "FALSE", "NULL"};
            text += (i > 0 ? ", " : "") + keys_[i] + " = " + kNames[(digit + i / kVaried) % 3];
        }
        return text.empty() ? "no unknowns" : text;
    }
    static constexpr std::int32_t kDepthLimit = 200;

private:
    static constexpr std::size_t kVaried = 4;
    static std::string Upper(std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return text;
    }
    static std::optional<std::string> Key(const TORXExprToken* node) {
        switch (node->Kind) {
            case tkDynamicParameterReference: return std::string("?");
            case tkParameterReference:
                return ":" + Upper(node->Name.empty() ? node->Text : node->Name);
            case tkColumnReference:
            case tkOuterColumnReference:
            case tkRowColumnReference: {
                std::string name = Upper(node->Name.empty() ? node->Text : node->Name);
                if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
                if (name.empty() || name == "*") return std::nullopt;
                return name;
            }
            default: return std::nullopt;
        }
    }
    std::vector<std::string> keys_;
};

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

// What a tree of Boolean and integer constants, unknowns, NOT, AND, OR, unary
// minus, comparisons, IS [NOT] NULL, [NOT] BETWEEN, [NOT] IN and CAST
// evaluates to in the trial; none for anything else. AND and OR are decided
// by one side where three-valued logic decides them so.
class TEvaluator {
public:
    TEvaluator(const TUnknowns& unknowns, std::uint32_t trial) : unknowns_(unknowns), trial_(trial) {}

    TMaybe operator()(const TORXExprToken* node) const { return Evaluate(node, 0); }

private:
    TMaybe Evaluate(const TORXExprToken* node, std::int32_t depth) const {
        if (node == nullptr || depth > TUnknowns::kDepthLimit) return std::nullopt;
        const auto sub = [&](const TORXExprToken* n) { return Evaluate(n, depth + 1); };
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
        case tkDynamicParameterReference:
        case tkParameterReference:
        case tkColumnReference:
        case tkOuterColumnReference:
        case tkRowColumnReference:
            return unknowns_.ValueIn(trial_, node);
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
                // The engine's IN list: NULL over a NULL operand; otherwise
                // the NULL items are skipped, IN is whether an item equals
                // the operand and NOT IN whether items are left and none
                // does (over NULL items alone both are FALSE).
                if (operand->kind == TConstant::Null) return NullConstant();
                TMaybe found = BooleanConstant(false);
                bool anyItem = false, undecided = false;
                for (std::int32_t i = 1; i < node->Count(); ++i) {
                    const TMaybe item = sub(node->Item(i));
                    if (!item) {
                        undecided = true;
                        continue;
                    }
                    if (item->kind == TConstant::Null) continue;
                    anyItem = true;
                    found = AndOr(found, Compare(opEqual, operand, item), false);
                }
                // An equal item decides both forms, whatever the others are.
                if (found && found->kind == TConstant::Boolean && found->boolean)
                    return BooleanConstant(node->Code == prIn);
                if (undecided) return std::nullopt;
                if (node->Code == prIn) return found;
                return anyItem ? Not(found) : BooleanConstant(false);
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

    const TUnknowns& unknowns_;
    std::uint32_t trial_;
};

std::string ConstantText(const TMaybe& value) {
    if (!value) return "undecided";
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

// The values of the conditions of a tree in one trial: the row filter of its
// query, its HAVING and the ON of each of its outer joins, or a catalog
// expression as a whole; none where a condition is missing or undecided.
struct TConditionValues {
    TMaybe where;
    TMaybe having;
    TMaybe expression;
    // Each outer join's ON, by the source that may have no matching row.
    std::map<std::string, TMaybe> outerOns;
};

// The AND of the conditions of a list.
void AndList(const TEvaluator& evaluate, const TORXExprToken* list, TMaybe& all, bool& any) {
    if (list == nullptr) return;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        if (list->Item(i) == nullptr) continue;
        all = AndOr(all, evaluate(list->Item(i)), true);
        any = true;
    }
}

// The row filter of a query, the AND of every condition that selects its
// rows: those of the WHERE, those of the inner joins' ON, and those of the
// sources' condition lists, where validation moves WHERE and inner ON
// conditions (and the builder writes them back as the WHERE). The ON
// conditions of an outer join select no rows: they stay in the join or go to
// the list of a source the outer join reaches (which the builder writes back
// in the ON of the join to that source), and are left out. None for a query
// without conditions.
TMaybe RowFilter(const TEvaluator& evaluate, const TORXExprToken* query) {
    TMaybe all = BooleanConstant(true);
    bool any = false;
    if (query->Count() > kQueryWhere) AndList(evaluate, query->Item(kQueryWhere), all, any);
    const TORXExprToken* from = query->Count() > kQueryFrom ? query->Item(kQueryFrom) : nullptr;
    for (std::int32_t s = 0; from != nullptr && s < from->Count(); ++s) {
        const TORXExprToken* source = from->Item(s);
        if (source == nullptr) continue;
        if (source->Count() > kSourceConditions &&
            !IsReachableByJoin(query, clLeftOuterJoin, source))
            AndList(evaluate, source->Item(kSourceConditions), all, any);
        const TORXExprToken* joins =
            source->Count() > kSourceJoins ? source->Item(kSourceJoins) : nullptr;
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j) {
            const TORXExprToken* entry = joins->Item(j);
            if (entry != nullptr && entry->Kind == tkJoin && entry->Code == clInnerJoin)
                AndList(evaluate, entry, all, any);
        }
    }
    return any ? all : std::nullopt;
}

std::string SourceName(const TORXExprToken* source) {
    if (source == nullptr) return "";
    std::string name = source->Alias.empty() ? source->Name : source->Alias;
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// The ON of each outer join of a query, by the source that may have no
// matching row: a left join's joined source, a right join's holder
// (validation turns the right join into a left join from the other side).
// The ON is the join's own conditions and those of the list of its joined
// source, where validation moves the joined side's own conditions (the
// builder writes them back in the ON). Sources without a name, and a name
// met twice, are left out.
std::map<std::string, TMaybe> OuterOns(const TEvaluator& evaluate, const TORXExprToken* query) {
    std::map<std::string, TMaybe> ons;
    std::vector<std::string> twice;
    const TORXExprToken* from = query->Count() > kQueryFrom ? query->Item(kQueryFrom) : nullptr;
    for (std::int32_t s = 0; from != nullptr && s < from->Count(); ++s) {
        const TORXExprToken* holder = from->Item(s);
        if (holder == nullptr || holder->Count() <= kSourceJoins) continue;
        const TORXExprToken* joins = holder->Item(kSourceJoins);
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j) {
            const TORXExprToken* entry = joins->Item(j);
            if (entry == nullptr || entry->Kind != tkJoin || entry->Target == nullptr) continue;
            if (entry->Code != clLeftOuterJoin && entry->Code != clRightOuterJoin) continue;
            const std::string name = SourceName(entry->Code == clLeftOuterJoin ? entry->Target : holder);
            if (name.empty()) continue;
            TMaybe all = BooleanConstant(true);
            bool any = false;
            AndList(evaluate, entry, all, any);
            if (entry->Target->Count() > kSourceConditions)
                AndList(evaluate, entry->Target->Item(kSourceConditions), all, any);
            if (!ons.emplace(name, any ? all : std::nullopt).second) twice.push_back(name);
        }
    }
    for (const std::string& name : twice) ons.erase(name);
    return ons;
}

TConditionValues ConditionValues(const TEvaluator& evaluate, const TORXExprToken* root,
                                 const TTextKind& kind) {
    TConditionValues values;
    if (root == nullptr) return values;
    if (kind.Kind == TStubTextKind::Expression && root->Kind != tkStatement && root->Kind != tkQuery) {
        values.expression = evaluate(root);
        return values;
    }
    const TORXExprToken* query = StatementQuery(root);
    if (query == nullptr) return values;
    values.where = RowFilter(evaluate, query);
    if (query->Count() > kQueryHaving) values.having = evaluate(query->Item(kQueryHaving));
    values.outerOns = OuterOns(evaluate, query);
    return values;
}

// Two values are the same: both undecided, or both decided alike. A
// condition that one tree decides and the other leaves open differs too: a
// rewrite that decides what the text left open (… OR NOT TRUE written as
// … OR TRUE) changes the rows as much as one that turns a value round.
bool SameValue(const TMaybe& x, const TMaybe& y) {
    if (!x || !y) return !x && !y;
    if (x->kind != y->kind) return false;
    if (x->kind == TConstant::Boolean) return x->boolean == y->boolean;
    return x->kind == TConstant::Null || x->integer == y->integer;
}

// Every condition of the first tree of a text has the value of the same
// condition of the second in every trial of the unknowns of both.
void RequireSameConditions(const TORXExprToken* a, const TORXExprToken* b, const TTextKind& kind,
                           std::string_view what, const std::string& first, const std::string& second) {
    if (a == nullptr || b == nullptr) return;
    TUnknowns unknowns;
    unknowns.Collect(a);
    unknowns.Collect(b);
    for (std::uint32_t trial = 0; trial < unknowns.TrialCount(); ++trial) {
        const TEvaluator evaluate(unknowns, trial);
        const TConditionValues x = ConditionValues(evaluate, a, kind);
        const TConditionValues y = ConditionValues(evaluate, b, kind);
        const auto require = [&](const TMaybe& u, const TMaybe& v, const std::string& condition) {
            if (SameValue(u, v)) return;
            const std::string trialText = "\n(" + unknowns.TrialText(trial) + ")";
            Finding(what, first + "\n" + condition + ConstantText(u) + trialText,
                    second + "\n" + condition + ConstantText(v) + trialText);
        };
        require(x.where, y.where, "WHERE ");
        require(x.having, y.having, "HAVING ");
        require(x.expression, y.expression, "");
        for (const auto& [name, on] : x.outerOns)
            if (const auto other = y.outerOns.find(name); other != y.outerOns.end())
                require(on, other->second, "ON of the outer join to " + name + ": ");
    }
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
    const TORXTokenTree parsed = ParseAs(text, kind);
    RequireSameConditions(parsed.get(), first.Root(), kind,
                          "the validated tree changes a condition", text, written);
    RequireSameConditions(parsed.get(), ParseAs(written, kind).get(), kind,
                          "the written text of a valid tree changes a condition", text, written);
    RequireSameConditions(first.Root(), second.Root(), kind,
                          "the written text of a valid tree changes a condition", written,
                          Write(second.Root()));
}

// The path of a cursor's filter: the text prepared as a filter on table A,
// then given the filter options, which write NOTs into what they stand
// over. The options' case-insensitive compare is on; the partial compare is
// off, as its rewrite of a text pattern reads strings, which the comparison
// does not evaluate.
void CheckFilterPath(const std::string& text) {
    const TTextKind kind{TStubTextKind::Expression, pfCursorFilter};
    TStubCompiledExpr filter(Catalog(), kind.Kind);
    Configure(filter, kind);
    filter.ExpectedType = dtBoolean;
    filter.FilterCondition = true;
    if (!filter.PrepareText(text).empty() || filter.Root() == nullptr) return;
    const TORXTokenTree prepared(CopyTree(filter.Root()));
    filter.ApplyFilterOptions(true, true);
    RequireSameConditions(prepared.get(), filter.Root(), kind,
                          "the filter options change a condition", text, Write(filter.Root()));
    RequireSameConditions(ParseAs(text, kind).get(), filter.Root(), kind,
                          "the filter options change a condition", text, Write(filter.Root()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const TTextKind& kind : kKinds) {
        CheckParsedRoundTrip(text, kind);
        CheckValidatedRoundTrip(text, kind);
    }
    CheckFilterPath(text);
    return 0;
}
