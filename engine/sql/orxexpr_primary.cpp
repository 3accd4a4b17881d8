// The expressions the parser frame reads by itself: constants, names and
// column references, "?", "*" and parenthesised expressions. The operator
// levels, function calls, predicates and queries are the grammar's rules.
#include <charconv>
#include <limits>
#include <system_error>

#include "orxexpr.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

// Whether the whole text converts to a finite floating-point number.
bool IsFloatText(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// The range of Integer decides the answer: from_chars reports an error on overflow, so 2147483648
// fails for std::int32_t and passes for std::int64_t. Comparing ptr with end also refuses text
// that only starts with a number.
template <typename Integer>
bool FitsInteger(std::string_view text) {
    Integer value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Each form is read by a function of its own, kept out of line, so that the
// frames on the recursion path of nested parentheses stay small.

[[gnu::noinline]] TORXExprToken* ParseLiteralWord(TORXExprParser& parser) {
    TORXTokenTree node(parser.NewNode(tkConstant));
    node->Text = std::string(parser.RawTokenText());
    // NULL has no type of its own, so its node keeps the data type NewNode gave it.
    if (!parser.IsWord("NULL")) node->SetDataType(dtBoolean);
    parser.ReadToken();
    return node.release();
}

[[gnu::noinline]] TORXExprToken* ParseColumnReference(TORXExprParser& parser,
                                                      TORXParseFlags flags) {
    TORXTokenTree node(parser.NewNode(tkColumnReference));
    if (parser.IsToken('*')) {
        parser.RequireFlag(flags, pfColumnWildcard);
        node->Name = "*";
    } else {
        node->Name = parser.TokenText();
    }
    parser.ReadToken();
    // For "T.C" the first name is read as a column, then moved to SchemaName once the dot shows it
    // was a qualifier. "T.*" needs both pfTableQualifier and pfColumnWildcard. Only one dot is
    // taken here; a second stays as the current token.
    if (node->Name != "*" && parser.IsToken('.')) {
        parser.RequireFlag(flags, pfTableQualifier);
        node->SchemaName = std::move(node->Name);
        // A moved-from string has an unspecified value, so it is cleared explicitly.
        node->Name.clear();
        parser.ReadToken();
        if (parser.IsNameToken()) {
            node->Name = parser.TokenText();
        } else if (parser.IsToken('*')) {
            parser.RequireFlag(flags, pfColumnWildcard);
            node->Name = "*";
        } else {
            parser.ErrorExpected("column name");
        }
        parser.ReadToken();
    }
    // Both child positions exist from the start, empty, whichever form was read.
    node->AddItem(nullptr);
    node->AddItem(nullptr);
    return node.release();
}

[[gnu::noinline]] TORXExprToken* ParseStringConstant(TORXExprParser& parser) {
    TORXTokenTree node(parser.NewNode(tkConstant));
    node->Text = parser.TokenText();
    node->SetDataType(dtChar);
    // The length counts the char elements of Text, not characters: a two-byte UTF-8 letter counts
    // as 2, and an empty string gives 0.
    node->SetLength(static_cast<std::int32_t>(node->Text.size()));
    parser.ReadToken();
    return node.release();
}

[[gnu::noinline]] TORXExprToken* ParseNumericConstant(TORXExprParser& parser) {
    TORXTokenTree node(parser.NewNode(tkConstant));
    const std::string_view text = parser.RawTokenText();
    const bool integer = parser.IsToken(tokInteger);
    // The narrowest type is tried first: 42 becomes dtInteger, 3000000000 dtBigInt, and
    // 9223372036854775808, too large for both, dtFloat.
    if (integer && FitsInteger<std::int32_t>(text))
        node->SetDataType(dtInteger);
    else if (integer && FitsInteger<std::int64_t>(text))
        node->SetDataType(dtBigInt);
    else if (IsFloatText(text))
        node->SetDataType(dtFloat);
    else
        parser.ErrorExpected("numeric constant");
    // text is a view of the current token, so it is copied before ReadToken moves on.
    node->Text = std::string(text);
    parser.ReadToken();
    return node.release();
}

[[gnu::noinline]] TORXExprToken* ParseDynamicParameter(TORXExprParser& parser,
                                                       TORXParseFlags flags) {
    parser.RequireFlag(flags, pfDynamicParameters);
    TORXExprToken* node = parser.NewNode(tkDynamicParameterReference);
    parser.ReadToken();
    return node;
}

TORXExprToken* ParseParenthesized(TORXExprParser& parser, TORXParseFlags flags) {
    // The guard lives until the function returns, so it spans the recursive ParseOr call: inside
    // "((1))" two guards exist while the 1 is read.
    TORXExprParser::NestingGuard nesting(parser);
    parser.ReadToken();
    // Flags that suit only the outer position are dropped, so "(*)" is refused even where a bare
    // "*" is allowed. The others pass through, so "(?)" still depends on pfDynamicParameters.
    TORXTokenTree node(
        parser.ParseOr(flags & ~(pfColumnWildcard | pfRowValues | pfRowValueRequired)));
    // Parentheses add no node: "((1))" yields the one constant, marked.
    node->Parenthesized = true;
    parser.RequireToken(')');
    return node.release();
}

}  // namespace

TORXExprToken* TORXExprParser::ParseOr(TORXParseFlags flags) { return ParsePrimary(flags); }

// Expects the expression's first token to be current and leaves the token after it current. The
// caller takes over the returned node.
TORXExprToken* TORXExprParser::ParsePrimary(TORXParseFlags flags) {
    switch (TokenKind()) {
        case tokName:
            // Only unquoted words reach this test; a quoted "TRUE" is tokQuotedName and so a
            // column reference.
            if (IsWord("TRUE") || IsWord("FALSE") || IsWord("NULL")) return ParseLiteralWord(*this);
            return ParseColumnReference(*this, flags);
        case tokQuotedName:
        case '*':
            return ParseColumnReference(*this, flags);
        case tokString:
            return ParseStringConstant(*this);
        case tokInteger:
        case tokDecimal:
            return ParseNumericConstant(*this);
        case '?':
            return ParseDynamicParameter(*this, flags);
        case '(':
            return ParseParenthesized(*this, flags);
        default:
            ErrorExpected("expression");
    }
}

}  // namespace halvo
