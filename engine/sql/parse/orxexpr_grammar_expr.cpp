// The expression grammar: the precedence chain from OR down to the primary
// expressions, literals and their typing, column references, row values,
// sub-queries as operands, the predicates and the interval qualifier.
//
// Every rule holds the partial tree it builds in a TORXTokenTree, so an error
// frees it on the way out. Operators, calls, parentheses and sub-queries each
// take one level of the nesting bound (an operator chain or a comparison as
// many as the tree below it is high), which keeps the tree as shallow as the
// recursion that builds, copies and frees it can bear. The forms a primary can
// take are read by functions of their own, kept out of line, so that the
// frames on the recursion path of a deeply nested text stay small.
#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "orxexpr.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

constexpr TORXParseFlags kNoWildcard = ~pfColumnWildcard;

// The height of a tree in nodes (1 for a leaf), walked without recursion.
std::int32_t TreeHeight(const TORXExprToken* root) {
    std::int32_t height = 0;
    std::vector<std::pair<const TORXExprToken*, std::int32_t>> pending;
    if (root != nullptr) pending.emplace_back(root, 1);
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        height = std::max(height, depth);
        if (node->Left() != nullptr) pending.emplace_back(node->Left(), depth + 1);
        if (node->Right() != nullptr) pending.emplace_back(node->Right(), depth + 1);
        for (std::int32_t i = 0; i < node->Count(); ++i)
            if (node->Item(i) != nullptr) pending.emplace_back(node->Item(i), depth + 1);
    }
    return height;
}

// Levels of the nesting bound an operator chain (or a comparison) takes,
// given back when the rule ends. The operands were parsed by tighter rules
// that gave their own levels back on return, so the chain holds as many
// levels as the tree it has built is high: an operator stacked on a deep
// operand then counts that operand's depth, and the tree stays within the
// bound however chains and parentheses alternate.
class ChainLevels {
public:
    explicit ChainLevels(TORXExprParser& parser) : parser_(parser) {}

    // Before an operator is attached above operand (the tree built so far):
    // holds levels for its height, so the right operand is parsed deeper.
    void Operator(const TORXExprToken* operand) {
        if (height_ == 0) height_ = TreeHeight(operand);
        Hold(height_);
    }
    // After the operator node got its right operand.
    void Attached(const TORXExprToken* right) {
        height_ = std::max(height_, TreeHeight(right)) + 1;
    }

private:
    void Hold(std::int32_t levels) {
        while (held_ < levels) {
            if (guard_)
                guard_->Add();
            else
                guard_.emplace(parser_);
            ++held_;
        }
    }

    TORXExprParser& parser_;
    std::optional<TORXExprParser::NestingGuard> guard_;
    std::int32_t held_ = 0;
    std::int32_t height_ = 0;  // of the tree built so far; 0 until the first operator
};

// Whether the whole text converts to a finite floating-point number.
bool IsFloatText(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

template <typename Integer>
bool FitsInteger(std::string_view text) {
    Integer value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// A binary operator node made right after its operator was consumed; it
// takes the left operand over (which stays with the caller on an error).
void NewOperator(TORXExprParser& parser, std::uint8_t code, TORXTokenTree& left) {
    parser.ErrorIfWildcard(left.get());
    TORXExprToken* node = parser.NewNode(tkBinaryOperator, code);
    node->SetLeft(left.release());
    left.reset(node);
}

[[gnu::noinline]] TORXExprToken* ParseLiteralWord(TORXExprParser& parser) {
    TORXTokenTree node(parser.NewNode(tkConstant));
    node->Text = std::string(parser.RawTokenText());
    if (!parser.IsWord("NULL")) node->SetDataType(dtBoolean);
    parser.ReadToken();
    return node.release();
}

// DATE, TIME or TIMESTAMP followed by a string.
[[gnu::noinline]] TORXExprToken* ParseDateTimeConstant(TORXExprParser& parser,
                                                       std::int32_t type,
                                                       std::string_view what) {
    TORXTokenTree node(parser.NewNode(tkConstant));
    parser.ReadToken();
    if (!parser.IsStringToken()) parser.ErrorExpected(what);
    node->SetDataType(type);
    node->Text = parser.TokenText();
    parser.ReadToken();
    return node.release();
}

[[gnu::noinline]] TORXExprToken* ParseIntervalConstant(TORXExprParser& parser) {
    TORXTokenTree node(parser.NewNode(tkConstant));
    parser.ReadToken();
    if (!parser.IsStringToken()) parser.ErrorExpected("interval constant");
    node->Text = parser.TokenText();
    parser.ReadToken();
    std::int32_t type = 0;
    std::int32_t qualifier = 0;
    parser.ParseIntervalQualifier(type, qualifier, true);
    node->SetDataType(type);
    node->SetSubType(qualifier);
    return node.release();
}

[[gnu::noinline]] TORXExprToken* ParseStringConstant(TORXExprParser& parser) {
    TORXTokenTree node(parser.NewNode(tkConstant));
    node->Text = parser.TokenText();
    node->SetDataType(dtChar);
    node->SetLength(static_cast<std::int32_t>(node->Text.size()));
    parser.ReadToken();
    return node.release();
}

// #digits: the character with that code (0 to 255).
[[gnu::noinline]] TORXExprToken* ParseCharacterCode(TORXExprParser& parser) {
    const std::string_view digits = parser.RawTokenText().substr(1);
    int code = 0;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, code);
    if (digits.empty() || result.ec != std::errc() || result.ptr != end || code < 0 ||
        code > 255)
        parser.ErrorExpected("character constant");
    TORXTokenTree node(parser.NewNode(tkConstant));
    node->Text = std::string(1, static_cast<char>(static_cast<unsigned char>(code)));
    node->SetDataType(dtChar);
    node->SetLength(1);
    parser.ReadToken();
    return node.release();
}

// An integer is Integer when it fits 32 bits, BigInt when it fits 64 bits,
// else Float; a decimal token is Float.
[[gnu::noinline]] TORXExprToken* ParseNumericConstant(TORXExprParser& parser) {
    const std::string_view text = parser.RawTokenText();
    const bool integer = parser.IsToken(tokInteger);
    std::int32_t type = dtNone;
    if (integer && FitsInteger<std::int32_t>(text))
        type = dtInteger;
    else if (integer && FitsInteger<std::int64_t>(text))
        type = dtBigInt;
    else if (IsFloatText(text))
        type = dtFloat;
    else
        parser.ErrorExpected("numeric constant");
    TORXTokenTree node(parser.NewNode(tkConstant));
    node->SetDataType(type);
    node->Text = std::string(text);
    parser.ReadToken();
    return node.release();
}

// X'hex digits': a varying byte string of half as many bytes (the digits
// themselves are checked when the constant is typed).
constexpr TORXCharSet kHexDigits = [] {
    TORXCharSet set = Digits;
    set.IncludeRange('A', 'F');
    set.IncludeRange('a', 'f');
    return set;
}();

[[gnu::noinline]] TORXExprToken* ParseByteConstant(TORXExprParser& parser) {
    // Only hexadecimal digits stand between the quotes; anything else (a
    // quote among them) would be written back as another text.
    const std::string text = parser.TokenText();
    for (const char c : text)
        if (!kHexDigits.Contains(c)) parser.ErrorExpected("byte constant");
    TORXTokenTree node(parser.NewNode(tkConstant));
    node->Text = text;
    node->SetDataType(dtBytes);
    node->SetLength(static_cast<std::int32_t>(node->Text.size() / 2));
    parser.ReadToken();
    return node.release();
}

[[gnu::noinline]] TORXExprToken* ParseDynamicParameter(TORXExprParser& parser,
                                                       TORXParseFlags flags) {
    parser.RequireFlag(flags, pfDynamicParameters);
    TORXTokenTree node(parser.NewNode(tkDynamicParameterReference));
    parser.ReadToken();
    return node.release();
}

[[gnu::noinline]] TORXExprToken* ParseWildcard(TORXExprParser& parser, TORXParseFlags flags) {
    parser.RequireFlag(flags, pfColumnWildcard);
    TORXTokenTree node(parser.NewNode(tkColumnReference));
    node->Name = "*";
    node->AddItem(nullptr);
    node->AddItem(nullptr);
    parser.ReadToken();
    return node.release();
}

// SELECT ... or TABLE ... as an operand; its text is kept in the query node.
[[gnu::noinline]] TORXExprToken* ParseSubquery(TORXExprParser& parser, TORXParseFlags flags) {
    parser.RequireFlag(flags, pfQueryExpressions);
    TORXParseFlags queryFlags = flags & ~(pfInto | pfSetOperand);
    if ((flags & pfSubqueryParameters) != 0) queryFlags |= pfDynamicParameters;
    parser.PushMark();
    TORXTokenTree query(parser.ParseQuerySpecification(queryFlags));
    query->Text = parser.PopMarkText();
    return query.release();
}

// name(arguments): a call of a user-defined function.
[[gnu::noinline]] TORXExprToken* ParseUserFunctionCall(TORXExprParser& parser,
                                                       TORXParseFlags flags) {
    parser.RefuseFlag(flags, pfNoUserFunctions);
    TORXTokenTree node(parser.NewNode(tkFunctionCall, fnUserFunction));
    node->Name = parser.TokenText();
    parser.ReadToken();
    parser.RequireToken('(');
    if (!parser.IsToken(')')) {
        do {
            node->AddItem(parser.ParseOr(flags & kNoWildcard));
        } while (parser.AcceptToken(','));
    }
    parser.RequireToken(')');
    return node.release();
}

// A column named "*" read from a quoted name is that column, not the wildcard.
void MarkQuotedStar(const TORXExprParser& parser, TORXExprToken* node) {
    if (parser.IsToken(tokQuotedName) && node->Name == "*") node->Option = kQuotedStarName;
}

// name, table.name or table.*, an optional [index], then the collation and
// direction clauses.
[[gnu::noinline]] TORXExprToken* ParseColumnReference(TORXExprParser& parser,
                                                      TORXParseFlags flags) {
    TORXTokenTree node(parser.NewNode(tkColumnReference));
    node->Name = parser.TokenText();
    MarkQuotedStar(parser, node.get());
    parser.ReadToken();
    if (parser.IsToken('.')) {
        parser.RequireFlag(flags, pfTableQualifier);
        node->SchemaName = std::move(node->Name);
        node->Name.clear();
        parser.ReadToken();
        if (parser.IsNameToken()) {
            node->Name = parser.TokenText();
            MarkQuotedStar(parser, node.get());
        } else if (parser.IsToken('*')) {
            if ((flags & pfColumnWildcard) == 0 || parser.PeekToken('['))
                parser.ErrorInvalid(ParseFlagRefusal(pfColumnWildcard));
            node->Name = "*";
        } else {
            parser.ErrorExpected("column name");
        }
        parser.ReadToken();
    }
    if (parser.IsToken('[')) {
        TORXExprParser::NestingGuard nesting(parser);
        parser.ReadToken();
        TORXExprToken* index = parser.NewNode(tkClause);
        node->AddItem(index);
        index->AddItem(parser.ParseAdditive(flags & kNoWildcard));
        parser.RequireToken(']');
    } else {
        node->AddItem(nullptr);
    }
    parser.ParseCollateAndDirection(node.get(), flags);
    return node.release();
}

// After "(": a parenthesised expression, or a row value when a comma
// follows (or the caller wants one); a parenthesised subtraction followed by
// an interval qualifier is an interval difference.
[[gnu::noinline]] TORXExprToken* ParseParenthesized(TORXExprParser& parser,
                                                    TORXParseFlags flags) {
    parser.ReadToken();
    TORXParseFlags inner = flags & ~(pfColumnWildcard | pfRowValueRequired);
    if (!parser.IsToken('(')) inner &= ~pfRowValues;
    TORXTokenTree node(parser.ParseOr(inner));
    node->Parenthesized = true;
    if (parser.IsToken(',') || (flags & pfRowValueRequired) != 0) {
        parser.RequireFlag(flags, pfRowValues);
        TORXTokenTree row(new TORXExprToken(tkRowValue, 0));
        row->CopyPosition(*node);
        node->Parenthesized = false;
        row->AddItem(node.release());
        const TORXParseFlags memberFlags =
            flags & ~(pfColumnWildcard | pfRowValues | pfRowValueRequired);
        while (parser.AcceptToken(',')) row->AddItem(parser.ParseOr(memberFlags));
        node = std::move(row);
    }
    parser.RequireToken(')');
    if (node->Kind == tkBinaryOperator && node->Code == opSubtract) {
        std::int32_t type = 0;
        std::int32_t qualifier = 0;
        if (parser.ParseIntervalQualifier(type, qualifier, false)) {
            node->Code = opIntervalDifference;
            node->SetDataType(type);
            node->SetSubType(qualifier);
        }
    }
    return node.release();
}

// A name at the primary level: a literal word, a typed constant, a
// sub-query, a built-in or user-defined function call, or a column.
[[gnu::noinline]] TORXExprToken* ParseNamePrimary(TORXExprParser& parser, TORXParseFlags flags) {
    if (parser.IsWord("TRUE") || parser.IsWord("FALSE") || parser.IsWord("NULL"))
        return ParseLiteralWord(parser);
    if (parser.IsWord("DATE")) return ParseDateTimeConstant(parser, dtDate, "date constant");
    if (parser.IsWord("TIME")) return ParseDateTimeConstant(parser, dtTime, "time constant");
    if (parser.IsWord("TIMESTAMP"))
        return ParseDateTimeConstant(parser, dtTimestamp, "timestamp constant");
    if (parser.IsWord("INTERVAL")) return ParseIntervalConstant(parser);
    // (a sub-query takes its own level of the nesting bound)
    if (parser.IsWord("SELECT") || parser.IsWord("TABLE")) return ParseSubquery(parser, flags);
    const TORXParseHandler handler =
        parser.FunctionHandler(parser.FunctionId(parser.RawTokenText()));
    if (handler != nullptr) {
        TORXExprParser::NestingGuard nesting(parser);
        return (parser.*handler)(flags);
    }
    if (parser.PeekToken('(')) {
        TORXExprParser::NestingGuard nesting(parser);
        return ParseUserFunctionCall(parser, flags);
    }
    return ParseColumnReference(parser, flags);
}

// NOT BETWEEN, NOT LIKE, NOT IN and their positive forms: the rest of the
// predicate after its word, added to node (whose item 0 is the operand).
void ParsePredicateArguments(TORXExprParser& parser, TORXExprToken* node, TORXParseFlags flags) {
    const TORXParseFlags argumentFlags = flags & kNoWildcard;
    switch (node->Code) {
        case prBetween:
        case prNotBetween:
            node->AddItem(parser.ParseAdditive(argumentFlags));
            parser.RequireWord("AND");
            node->AddItem(parser.ParseAdditive(argumentFlags));
            break;
        case prLike:
        case prNotLike:
            node->AddItem(parser.ParseAdditive(argumentFlags));
            if (parser.AcceptWord("ESCAPE")) node->AddItem(parser.ParsePrimary(argumentFlags));
            break;
        default:  // IN, NOT IN
            parser.RequireToken('(');
            do {
                node->AddItem(parser.ParseAdditive(argumentFlags));
            } while (parser.AcceptToken(','));
            parser.RequireToken(')');
            break;
    }
}

// The predicate code of the word current after an operand (0 for none).
std::uint8_t PredicateWord(const TORXExprParser& parser) {
    if (parser.IsWord("LIKE")) return prLike;
    if (parser.IsWord("BETWEEN")) return prBetween;
    if (parser.IsWord("IN")) return prIn;
    return 0;
}

// The predicate forms after an operand (left); left belongs to the caller
// until it is attached.
[[gnu::noinline]] TORXExprToken* ParsePredicate(TORXExprParser& parser, TORXTokenTree& left,
                                                TORXParseFlags flags) {
    parser.ErrorIfWildcard(left.get());
    const TORXParseFlags argumentFlags = flags & kNoWildcard;
    std::uint8_t code = PredicateWord(parser);
    if (parser.IsWord("NOT")) {
        parser.ReadToken();
        code = PredicateWord(parser);
        if (code == 0) parser.ErrorExpected("BETWEEN, LIKE, IN");
        code = static_cast<std::uint8_t>(NegatePredicateCode(code));
    } else if (parser.IsWord("IS")) {
        parser.ReadToken();
        if (parser.AcceptWord("NOT")) {
            code = prIsNotNull;
            if (!parser.IsWord("NULL")) parser.ErrorExpected("NULL");
        } else {
            code = prIsNull;
            if (!parser.IsWord("NULL")) parser.ErrorExpected("NULL, NOT");
        }
    } else if (parser.IsWord("CONTAINS")) {
        parser.RequireFlag(flags, pfContains);
        code = prContains;
    } else if (parser.IsWord("DOES")) {
        parser.ReadToken();
        parser.RequireWord("NOT");
        parser.ExpectWord("CONTAIN");
        code = prDoesNotContain;
    }
    TORXTokenTree node(parser.NewNode(tkPredicate, code));
    node->SetDataType(dtBoolean);
    node->AddItem(left.release());
    parser.ReadToken();  // the predicate's (last) word
    switch (code) {
        case prIsNull:
        case prIsNotNull: {
            TORXExprToken* null = parser.NewNode(tkConstant);
            null->Text = "NULL";
            node->AddItem(null);
            break;
        }
        case prContains:
        case prDoesNotContain:
            node->AddItem(parser.ParsePrimary(argumentFlags));
            break;
        default:
            ParsePredicateArguments(parser, node.get(), flags);
            break;
    }
    return node.release();
}

// The comparison operator at the current token ("<>" and the others are
// read one character at a time); 0 when none.
std::uint8_t ReadComparisonOperator(TORXExprParser& parser) {
    if (parser.AcceptToken('=')) return opEqual;
    if (parser.AcceptToken('<')) {
        if (parser.AcceptToken('>')) return opNotEqual;
        if (parser.AcceptToken('=')) return opLessOrEqual;
        return opLess;
    }
    if (parser.AcceptToken('>')) {
        if (parser.AcceptToken('<')) return opNotEqual;
        if (parser.AcceptToken('=')) return opGreaterOrEqual;
        return opGreater;
    }
    return 0;
}

bool AtPredicateWord(TORXExprParser& parser) {
    return parser.IsWord("NOT") || parser.IsWord("LIKE") || parser.IsWord("BETWEEN") ||
           parser.IsWord("IN") || parser.IsWord("IS") || parser.IsWord("CONTAINS") ||
           parser.IsWord("DOES");
}

}  // namespace

// ---- binary levels ------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseOr(TORXParseFlags flags) {
    ChainLevels levels(*this);
    TORXTokenTree node(ParseAnd(flags));
    while (AcceptWord("OR")) {
        levels.Operator(node.get());
        NewOperator(*this, opOr, node);
        node->SetDataType(dtBoolean);
        node->SetRight(ParseAnd(flags & kNoWildcard));
        levels.Attached(node->Right());
    }
    return node.release();
}

TORXExprToken* TORXExprParser::ParseAnd(TORXParseFlags flags) {
    ChainLevels levels(*this);
    TORXTokenTree node(ParseNot(flags));
    while (AcceptWord("AND")) {
        levels.Operator(node.get());
        NewOperator(*this, opAnd, node);
        node->SetDataType(dtBoolean);
        node->SetRight(ParseNot(flags & kNoWildcard));
        levels.Attached(node->Right());
    }
    return node.release();
}

TORXExprToken* TORXExprParser::ParseNot(TORXParseFlags flags) {
    if (!IsWord("NOT")) return ParseComparison(flags);
    NestingGuard nesting(*this);
    ReadToken();
    TORXTokenTree node(NewNode(tkUnaryOperator, opNot));
    node->SetDataType(dtBoolean);
    node->SetLeft(ParseComparison(flags & kNoWildcard));
    return node.release();
}

TORXExprToken* TORXExprParser::ParseComparison(TORXParseFlags flags) {
    TORXTokenTree left(ParseAdditive(flags));
    // The comparison or predicate stands above its left operand, whose depth
    // it counts like an operator chain does.
    if (IsToken('=') || IsToken('<') || IsToken('>')) {
        ChainLevels levels(*this);
        levels.Operator(left.get());
        const std::uint8_t code = ReadComparisonOperator(*this);
        NewOperator(*this, code, left);
        left->SetDataType(dtBoolean);
        left->SetRight(ParseAdditive(flags & kNoWildcard));
        return left.release();
    }
    if (!AtPredicateWord(*this)) return left.release();
    // A column definition's NOT NULL follows its expression.
    if ((flags & pfStopAtNotNull) != 0 && IsWord("NOT") && PeekWord("NULL"))
        return left.release();
    ChainLevels levels(*this);
    levels.Operator(left.get());
    return ParsePredicate(*this, left, flags);
}

TORXExprToken* TORXExprParser::ParseAdditive(TORXParseFlags flags) {
    ChainLevels levels(*this);
    TORXTokenTree node(ParseMultiplicative(flags));
    for (;;) {
        std::uint8_t code;
        if (AcceptToken('+')) {
            code = opAdd;
        } else if (AcceptToken('-')) {
            code = opSubtract;
        } else if (IsToken('|')) {
            ReadToken();
            RequireToken('|');
            code = opAdd;
        } else {
            break;
        }
        levels.Operator(node.get());
        NewOperator(*this, code, node);
        node->SetDataType(node->Left()->DataType);
        node->SetRight(ParseMultiplicative(flags & kNoWildcard));
        levels.Attached(node->Right());
    }
    return node.release();
}

TORXExprToken* TORXExprParser::ParseMultiplicative(TORXParseFlags flags) {
    ChainLevels levels(*this);
    TORXTokenTree node(ParseUnary(flags));
    for (;;) {
        std::uint8_t code;
        if (AcceptToken('*'))
            code = opMultiply;
        else if (AcceptToken('/'))
            code = opDivide;
        else if (AcceptWord("MOD"))
            code = opMod;
        else
            break;
        levels.Operator(node.get());
        NewOperator(*this, code, node);
        node->SetDataType(node->Left()->DataType);
        node->SetRight(ParseUnary(flags & kNoWildcard));
        levels.Attached(node->Right());
    }
    return node.release();
}

TORXExprToken* TORXExprParser::ParseUnary(TORXParseFlags flags) {
    if (AcceptToken('+')) return ParsePrimary(flags & kNoWildcard);
    if (!IsToken('-')) return ParsePrimary(flags);
    NestingGuard nesting(*this);
    ReadToken();
    TORXTokenTree node(NewNode(tkUnaryOperator, opNegate));
    node->SetLeft(ParsePrimary(flags & kNoWildcard));
    node->SetDataType(node->Left()->DataType);
    return node.release();
}

void TORXExprParser::ErrorIfWildcard(const TORXExprToken* node) {
    if (IsColumnWildcard(node))
        ErrorInvalid(ParseFlagRefusal(pfColumnWildcard));
}

// ---- primaries ----------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParsePrimary(TORXParseFlags flags) {
    switch (TokenKind()) {
        case tokName:
            return ParseNamePrimary(*this, flags);
        case tokQuotedName:
            if (!IsNameToken()) ErrorExpected("expression");
            return ParseColumnReference(*this, flags);
        case tokString:
            return ParseStringConstant(*this);
        case tokCharCode:
            return ParseCharacterCode(*this);
        case tokInteger:
        case tokDecimal:
            return ParseNumericConstant(*this);
        case tokByteString:
            return ParseByteConstant(*this);
        case '(': {
            NestingGuard nesting(*this);
            return ParseParenthesized(*this, flags);
        }
        case '*':
            return ParseWildcard(*this, flags);
        case '?':
            return ParseDynamicParameter(*this, flags);
        default:
            ErrorExpected("expression");
    }
}

// ---- interval qualifier and item clauses ----------------------------------------------------

bool TORXExprParser::ParseIntervalQualifier(std::int32_t& type, std::int32_t& qualifier,
                                            bool required) {
    static constexpr std::string_view kUnits = "YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND";
    if (AcceptWord("YEAR")) {
        type = dtYearMonth;
        qualifier = iqYear;
        if (AcceptWord("TO")) {
            RequireWord("MONTH");
            qualifier = iqYearToMonth;
        }
        return true;
    }
    if (AcceptWord("MONTH")) {
        type = dtYearMonth;
        qualifier = iqMonth;
        return true;
    }
    // The day-time fields, widest first; a range covers every field from its
    // first to its last.
    struct Field {
        std::string_view word;
        std::int32_t bit;
        std::string_view after;  // the fields that may follow TO
    };
    static constexpr Field kFields[] = {
        {"DAY", iqDay, "HOUR, MINUTE, SECOND, MSECOND"},
        {"HOUR", iqHour, "MINUTE, SECOND, MSECOND"},
        {"MINUTE", iqMinute, "SECOND, MSECOND"},
        {"SECOND", iqSecond, "MSECOND"},
        {"MSECOND", iqMSecond, {}},
    };
    constexpr std::size_t kCount = std::size(kFields);
    for (std::size_t first = 0; first < kCount; ++first) {
        if (!AcceptWord(kFields[first].word)) continue;
        type = dtDayTime;
        qualifier = kFields[first].bit;
        if (!kFields[first].after.empty() && AcceptWord("TO")) {
            std::size_t last = first + 1;
            while (last < kCount && !IsWord(kFields[last].word)) ++last;
            if (last == kCount) ErrorExpected(kFields[first].after);
            ReadToken();
            for (std::size_t i = first + 1; i <= last; ++i) qualifier |= kFields[i].bit;
        }
        return true;
    }
    if (required) ErrorExpected(kUnits);
    return false;
}

void TORXExprParser::ParseCollateAndDirection(TORXExprToken* node, TORXParseFlags flags) {
    if ((flags & pfItemCollation) == 0 && IsWord("COLLATE")) {
        TORXExprToken* clause = NewNode(tkClause, clCollate);
        node->AddItem(clause);
        ReadToken();
        clause->AddItem(ParseCollationName());
    } else {
        node->AddItem(nullptr);
    }
    if ((flags & pfSortDirection) == 0) return;
    if (IsWord("ASC") || IsWord("ASCENDING")) {
        node->AddItem(NewNode(tkClause, clAsc));
        ReadToken();
    } else if (IsWord("DESC") || IsWord("DESCENDING")) {
        node->AddItem(NewNode(tkClause, clDesc));
        ReadToken();
    } else {
        node->AddItem(nullptr);
    }
}

}  // namespace halvo
