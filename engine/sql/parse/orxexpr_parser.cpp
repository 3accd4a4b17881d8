// The parser frame: word ids and handler tables, token tests, lookahead,
// text capture, node creation, the error forms and the nesting bound.
#include <algorithm>
#include <cstddef>

#include "orxerror.h"
#include "orxexpr.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Supplies the parser's shared groundwork on top of the lexer: word lookup, token tests,
// lookahead, text capture, nodes and errors. The constructor fills the id and handler tables;
// SetSource then attaches an expression and reads its first token, which has to happen before
// ParseExpression. The tests look at the current token, and the Accept and Require forms also read
// past it when it matches. Failures go through RaiseTokenError to the RaiseError override here,
// which offers them to the source expression before throwing.
template <std::size_t N>
void CopyIds(std::array<std::uint8_t, N>& target, std::span<const std::uint8_t> ids) {
    const std::size_t n = std::min(N, ids.size());
    std::copy_n(ids.begin(), n, target.begin());
}

// Words and ids are parallel lists: a word found at index 3 has the id ids[3]. The result 0 means
// unknown, both for a word that is not listed and for one whose index lies beyond the ids.
std::uint8_t LookUp(std::span<const std::string_view> words, const std::uint8_t* ids,
                    std::size_t idCount, std::string_view text) {
    const int index = FindSqlWord(words, text);
    if (index < 0 || static_cast<std::size_t>(index) >= idCount) return 0;
    return ids[index];
}

template <std::size_t N>
TORXParseHandler HandlerAt(const std::array<TORXParseHandler, N>& table, std::int32_t first,
                           std::int32_t id) {
    // The table's slot 0 belongs to the id first. With first 5 and ten slots, ids 5 to 14 are
    // covered and others give null.
    if (id < first || id >= first + static_cast<std::int32_t>(N)) return nullptr;
    return table[static_cast<std::size_t>(id - first)];
}

}  // namespace

// Gives the reason text that RequireFlag and RefuseFlag put in their errors. It matches one flag
// value at a time, so a combination of flags falls to the default and gives an empty reason.
std::string_view ParseFlagRefusal(TORXParseFlags flag) {
    switch (flag) {
        case pfAggregates: return "aggregate functions not allowed";
        case pfColumnWildcard: return "columns wildcard (*) not allowed";
        case pfDynamicParameters: return "dynamic parameter references not allowed";
        case pfOutputParameters: return "output parameters not allowed";
        case pfQueryExpressions: return "query expression not allowed";
        case pfDatabaseOperations: return "database operations not allowed";
        case pfExceptionHandling:
        case pfRetry: return "exception handling statements and functions not allowed";
        case pfDatabaseQualifier: return "database qualifier not allowed";
        case pfSchemaQualifier: return "schema qualifier not allowed";
        case pfTableQualifier: return "table qualifier not allowed";
        case pfResultCursors: return "result cursor declarations not allowed";
        case pfDeclarations: return "declarations not allowed";
        case pfReturn: return "RETURN statement not allowed";
        case pfNoUserFunctions: return "user-defined function references not allowed";
        case pfContains: return "CONTAINS and DOES NOT CONTAIN operators not allowed";
        case pfInto: return "INTO clause not allowed";
        case pfNoRange: return "RANGE clause not allowed";
        case pfRowValues: return "row values not allowed";
        default: return {};
    }
}

// ---- construction and source ----------------------------------------------------------

TORXExprParser::TORXExprParser() {
    CopyIds(functionIds_, FunctionIds());
    CopyIds(statementIds_, StatementIds());
    CopyIds(proceduralIds_, ProceduralIds());
    // Ids without a handler behave as unknown. The statement and procedural
    // handler tables stay empty until their rules are registered.
    RegisterFunctionHandlers();
    captureStack_.reserve(16);
    RegisterStatementHandlers();
    RegisterStatementRules();
}

TORXExprParser::~TORXExprParser() = default;

void TORXExprParser::SetSource(TORXSourceExpr* expression) {
    // Set before the first token is read, because ReadToken can already raise an error and
    // RaiseError reports to this expression.
    source_ = expression;
    // Clears the marks, saved line and depth, so that nothing from a parse that broke off with an
    // exception carries over.
    captureStack_.clear();
    captureStart_ = 0;
    savedLine_ = 0;
    nestingDepth_ = 0;
    // A null expression is parsed as an empty text, whose first token is tokEnd.
    ResetSource(expression != nullptr ? std::string_view(expression->GetSourceText())
                                      : std::string_view());
    ReadToken();
}

TORXExprToken* TORXExprParser::ParseExpression(TORXParseFlags flags) {
    // Holds the tree while the check below can still throw; release then hands it to the caller,
    // who owns it from there on.
    TORXTokenTree root(ParseOr(flags));
    // The whole text must be one expression: in "a b" the b is left over and is reported here.
    if (!IsToken(tokEnd)) ErrorExpected("end of expression");
    return root.release();
}

// ---- word ids and handlers ------------------------------------------------------------

std::uint8_t TORXExprParser::FunctionId(std::string_view text) const {
    return LookUp(FunctionNames(), functionIds_.data(), functionIds_.size(), text);
}

std::uint8_t TORXExprParser::StatementId(std::string_view text) const {
    return LookUp(StatementWords(), statementIds_.data(), statementIds_.size(), text);
}

std::uint8_t TORXExprParser::ProceduralId(std::string_view text) const {
    return LookUp(ProceduralWords(), proceduralIds_.data(), proceduralIds_.size(), text);
}

TORXParseHandler TORXExprParser::FunctionHandler(std::int32_t id) const {
    return HandlerAt(functionHandlers_, fnFirst, id);
}

TORXParseHandler TORXExprParser::StatementHandler(std::int32_t id) const {
    return HandlerAt(statementHandlers_, stFirst, id);
}

TORXParseHandler TORXExprParser::ProceduralHandler(std::int32_t id) const {
    return HandlerAt(proceduralHandlers_, psFirst, id);
}

// ---- token tests ------------------------------------------------------------------------

// A name is never empty: "" (nothing between the quotes) is no name, so the
// rule that wants one refuses it at that token.
bool TORXExprParser::IsNameToken() const {
    // The raw text includes both quotes, so "" has size 2 and the shortest quoted name, such as
    // "a", has size 3.
    return IsToken(tokName) || (IsToken(tokQuotedName) && RawTokenText().size() > 2);
}

bool TORXExprParser::IsStringToken() const { return IsToken(tokString); }

// Accepts unquoted names only, so a keyword written in double quotes is not taken as that keyword.
bool TORXExprParser::IsWord(std::string_view word) const {
    return IsToken(tokName) && SameTextNoCase(RawTokenText(), word);
}

bool TORXExprParser::PeekToken(std::uint8_t kind) {
    // Has to be a copy, since ReadToken changes the state itself. Restoring it brings back the
    // token, position and line counters together. If the next token is malformed, ReadToken throws
    // from here and the state is not restored.
    const TORXLexerState state = LexerState();
    const bool result = ReadToken() == kind;
    SetLexerState(state);
    return result;
}

bool TORXExprParser::PeekWord(std::string_view word) {
    const TORXLexerState state = LexerState();
    ReadToken();
    // Tests the token just read, so it must come before the state is restored.
    const bool result = IsWord(word);
    SetLexerState(state);
    return result;
}

bool TORXExprParser::AcceptToken(std::uint8_t kind) {
    if (!IsToken(kind)) return false;
    ReadToken();
    return true;
}

bool TORXExprParser::AcceptWord(std::string_view word) {
    if (!IsWord(word)) return false;
    ReadToken();
    return true;
}

void TORXExprParser::ExpectToken(std::uint8_t kind) {
    // The kind is printed as a character, so callers should pass single-character kinds rather
    // than the named kinds 1 to 8. The token is checked but not consumed; RequireToken does both.
    if (!IsToken(kind)) ErrorMissingChar(static_cast<char>(kind));
}

void TORXExprParser::ExpectWord(std::string_view what) {
    if (!IsWord(what)) ErrorExpected(what);
}

void TORXExprParser::RequireToken(std::uint8_t kind) {
    ExpectToken(kind);
    ReadToken();
}

void TORXExprParser::RequireWord(std::string_view word) {
    ExpectWord(word);
    ReadToken();
}

// ---- text capture and nodes --------------------------------------------------------------

void TORXExprParser::PushMark() {
    // Saves the outer mark so captures can nest; each PushMark needs its own PopMarkText.
    captureStack_.push_back(captureStart_);
    captureStart_ = TokenStart();
}

// Returns the source from the mark up to the start of the current token, including white space and
// comments in between. For "a + b , c" marked at a and popped at the comma, positions 1 and 7 give
// "a + b " with its trailing space.
std::string TORXExprParser::PopMarkText() {
    std::string text;
    const std::string_view source = SourceText();
    // A start of 0 means no mark was set, and the text is then taken from its beginning.
    const std::int32_t start = std::max(captureStart_, 1);
    const std::int32_t end = std::min(TokenStart(), TextLength() + 1);
    if (end > start)
        text.assign(source.substr(static_cast<std::size_t>(start - 1),
                                  static_cast<std::size_t>(end - start)));
    if (!captureStack_.empty()) {
        captureStart_ = captureStack_.back();
        captureStack_.pop_back();
    } else {
        captureStart_ = 0;
    }
    return text;
}

// Takes its place from the current token, so it must be called before reading past the token the
// node should point to. The caller owns the returned node.
TORXExprToken* TORXExprParser::NewNode(std::uint8_t kind, std::uint8_t code) const {
    auto* node = new TORXExprToken(kind, code);
    // A procedural statement gets the line saved earlier, while its column and position still come
    // from the current token.
    node->Line = kind == tkProceduralStatement ? savedLine_ : TokenLine();
    node->Column = TokenErrorColumn();
    node->Position = TokenStart();
    return node;
}

// ---- errors ---------------------------------------------------------------------------------

void TORXExprParser::ErrorExpected(std::string_view what) {
    // At the end of the text there is no token to quote, so the shorter message is used.
    if (TokenStart() > TextLength())
        RaiseTokenError(FormatEngineMessage("Missing %s", {what}));
    RaiseTokenError(FormatEngineMessage("Expected %s but instead found %s", {what, RawTokenText()}));
}

void TORXExprParser::ErrorInvalid(std::string_view reason) {
    RaiseTokenError(FormatEngineMessage("Invalid expression %s found, %s", {RawTokenText(), reason}));
}

void TORXExprParser::RequireFlag(TORXParseFlags flags, TORXParseFlags flag) {
    if ((flags & flag) == 0) ErrorInvalid(ParseFlagRefusal(flag));
}

// The reverse of RequireFlag, for flags that forbid something when set.
void TORXExprParser::RefuseFlag(TORXParseFlags flags, TORXParseFlags flag) {
    if ((flags & flag) != 0) ErrorInvalid(ParseFlagRefusal(flag));
}

void TORXExprParser::RaiseError(const std::string& message, std::int32_t line,
                                std::int32_t column) {
    // The expression gets the first chance to report the error in its own way; the throw below
    // keeps the promise not to return.
    if (source_ != nullptr) source_->RaiseCompileError(message, line, column);
    // A source that reports nothing still ends the parse.
    throw EORXException::CreateAtPosition(errc::SqlCompile, message, line, column);
}

// ---- nesting bound ----------------------------------------------------------------------------

void TORXExprParser::EnterNesting() {
    // Checked before counting, so the depth never exceeds the bound and deep input ends in a
    // compile error at the current token.
    if (nestingDepth_ >= kMaxNestingDepth) ErrorInvalid(kNestedTooDeeply);
    ++nestingDepth_;
}

void TORXExprParser::LeaveNesting() {
    // The test keeps an unmatched call from driving the depth below zero, which would loosen the
    // bound.
    if (nestingDepth_ > 0) --nestingDepth_;
}

}  // namespace halvo
