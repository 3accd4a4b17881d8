// Built-in function calls: one handler per argument shape, reached through
// the function handler table by the id of the function's name. Each handler
// starts with the function name as the current token, reads the whole call up
// to its closing parenthesis and returns one tkFunctionCall whose code is the
// function id and whose items are the arguments, with a provisional result
// type where the function has a fixed one.
#include "orxexpr.h"
#include "orxtype.h"

namespace halvo {

namespace {

constexpr TORXParseFlags kNoWildcard = ~pfColumnWildcard;

struct ResultType {
    std::int32_t type = dtNone;
    std::int32_t subType = 0;
    std::int32_t scale = 0;
};

// The provisional result type of a function; none where the validater
// settles it from the arguments.
ResultType ProvisionalType(std::uint8_t id) {
    switch (id) {
        case fnAcos: case fnAsin: case fnAtan: case fnAtan2: case fnCos: case fnCot:
        case fnDegrees: case fnExp: case fnLn: case fnLog10: case fnRadians: case fnSin:
        case fnSqrt: case fnTan: case fnPi: case fnPower: case fnRand:
            return {dtFloat};
        case fnCeiling: case fnFloor:
            return {dtBigInt};
        case fnLength: case fnSign: case fnErrorCode: case fnRowCount: case fnColumnCount:
        case fnRowsAffected: case fnOccurs: case fnPosition:
            return {dtInteger};
        case fnAborted: case fnLoadingUpdates: case fnBof: case fnEof: case fnSensitive:
        case fnExists: case fnInTransaction:
            return {dtBoolean};
        case fnLower: case fnUpper: case fnCurrentComputer: case fnCurrentDatabase:
        case fnCurrentUser: case fnErrorMsg: case fnOperation: case fnColumnName:
        case fnConcat: case fnLeft: case fnRight: case fnRepeat: case fnReplace:
        case fnSubstring: case fnQuotedStr: case fnAllTrim: case fnLTrim: case fnRTrim:
            return {dtChar};
        case fnCurrentGuid:
            return {dtChar, stGUID};
        case fnCurrentVersion:
            return {dtDecimal, 0, 2};
        case fnCurrentDate:
            return {dtDate};
        case fnCurrentTime:
            return {dtTime};
        case fnCurrentTimestamp:
            return {dtTimestamp};
        default:
            return {};
    }
}

// How an argument is parsed.
enum class ArgumentRule : std::uint8_t {
    Additive,   // ParseAdditive without the wildcard
    Or,         // ParseOr without the wildcard
    OrAsGiven,  // ParseOr with the flags unchanged
    Primary,    // ParsePrimary without the wildcard
};

// An argument after the first: the keyword that may stand in place of the
// comma (none: only a comma), the text of the expected error, and whether the
// argument may be left out.
struct LaterArgument {
    std::string_view keyword;
    std::string_view expected;
    ArgumentRule rule;
    bool optional;
};

struct SeparatedShape {
    std::uint8_t id;
    ArgumentRule first;
    std::array<LaterArgument, 2> later;
    std::uint8_t laterCount;
};

constexpr LaterArgument Later(std::string_view keyword, std::string_view expected,
                              ArgumentRule rule = ArgumentRule::Additive,
                              bool optional = false) {
    return {keyword, expected, rule, optional};
}

constexpr LaterArgument kComma = Later({}, ",");
constexpr LaterArgument kNone = Later({}, {});

constexpr SeparatedShape kSeparatedShapes[] = {
    {fnAtan2, ArgumentRule::Additive, {kComma, kNone}, 1},
    {fnConcat, ArgumentRule::Additive, {Later("WITH", "WITH or ,"), kNone}, 1},
    {fnLeft, ArgumentRule::Additive, {Later("FOR", "FOR or ,"), kNone}, 1},
    {fnRight, ArgumentRule::Additive, {Later("FOR", "FOR or ,"), kNone}, 1},
    {fnRepeat, ArgumentRule::Additive, {Later("FOR", "FOR or ,"), kNone}, 1},
    {fnOccurs, ArgumentRule::Additive, {Later("IN", "IN or ,"), kNone}, 1},
    {fnPosition, ArgumentRule::Additive, {Later("IN", "IN or ,"), kNone}, 1},
    {fnPower, ArgumentRule::Additive, {Later("TO", "TO or ,"), kNone}, 1},
    {fnReplace, ArgumentRule::Additive, {Later("WITH", "WITH or ,"), Later("IN", "IN or ,")}, 2},
    {fnSubstring, ArgumentRule::Additive,
     {Later("FROM", "FROM or ,"), Later("FOR", "FOR or ,", ArgumentRule::Additive, true)}, 2},
    {fnQuotedStr, ArgumentRule::Additive,
     {Later("USING", "USING or ,", ArgumentRule::Additive, true), kNone}, 1},
    {fnRound, ArgumentRule::Additive,
     {Later("TO", "TO or ,", ArgumentRule::Primary, true), kNone}, 1},
    {fnTruncate, ArgumentRule::Additive,
     {Later("TO", "TO or ,", ArgumentRule::Primary, true), kNone}, 1},
    {fnNullIf, ArgumentRule::Or, {Later({}, ",", ArgumentRule::Or), kNone}, 1},
    {fnIfNull, ArgumentRule::Or,
     {Later("THEN", "THEN or ,", ArgumentRule::Or), Later("ELSE", "ELSE or ,", ArgumentRule::Or)},
     2},
    {fnIf, ArgumentRule::OrAsGiven,
     {Later("THEN", "THEN or ,", ArgumentRule::OrAsGiven),
      Later("ELSE", "ELSE or ,", ArgumentRule::OrAsGiven)},
     2},
};

TORXExprToken* ParseArgument(TORXExprParser& parser, ArgumentRule rule, TORXParseFlags flags) {
    switch (rule) {
        case ArgumentRule::Additive: return parser.ParseAdditive(flags & kNoWildcard);
        case ArgumentRule::Or: return parser.ParseOr(flags & kNoWildcard);
        case ArgumentRule::OrAsGiven: return parser.ParseOr(flags);
        case ArgumentRule::Primary: return parser.ParsePrimary(flags & kNoWildcard);
    }
    return nullptr;
}

// Consumes the separator before a later argument: its keyword or a comma.
// False when neither is there (the caller decides whether that is an error).
bool AcceptSeparator(TORXExprParser& parser, std::string_view keyword) {
    if (!keyword.empty() && parser.AcceptWord(keyword)) return true;
    return parser.AcceptToken(',');
}

void RequireSeparator(TORXExprParser& parser, std::string_view keyword,
                      std::string_view expected) {
    if (AcceptSeparator(parser, keyword)) return;
    if (keyword.empty()) parser.ErrorMissingChar(',');
    parser.ErrorExpected(expected);
}

// The call node, made while the function name is current, with its
// provisional type.
TORXTokenTree NewCall(TORXExprParser& parser, std::uint8_t id) {
    TORXTokenTree node(parser.NewNode(tkFunctionCall, id));
    const ResultType result = ProvisionalType(id);
    if (result.type != dtNone) {
        node->SetDataType(result.type);
        if (result.subType != 0) node->SetSubType(result.subType);
        if (result.scale != 0) node->SetScale(result.scale);
    }
    return node;
}

std::uint8_t CurrentFunctionId(const TORXExprParser& parser) {
    return parser.FunctionId(parser.RawTokenText());
}

// Consumes the name and the opening parenthesis of a call.
void OpenCall(TORXExprParser& parser) {
    parser.ReadToken();
    parser.RequireToken('(');
}

}  // namespace

void TORXExprParser::RegisterFunctionHandlers() {
    const auto set = [this](std::uint8_t id, TORXParseHandler handler) {
        functionHandlers_[static_cast<std::size_t>(id - fnFirst)] = handler;
    };
    for (std::uint8_t id : {fnAbs, fnAcos, fnAsin, fnAtan, fnCeiling, fnCos, fnCot, fnDegrees,
                            fnExp, fnFloor, fnLength, fnLn, fnLog10, fnLower, fnRadians, fnSign,
                            fnSin, fnSqrt, fnTan, fnUpper})
        set(id, &TORXExprParser::ParseFunctionOneArgument);
    for (std::uint8_t id : {fnAborted, fnCurrentComputer, fnCurrentDatabase, fnCurrentGuid,
                            fnCurrentUser, fnCurrentVersion, fnErrorCode, fnErrorMsg,
                            fnLoadingUpdates, fnOperation, fnPi})
        set(id, &TORXExprParser::ParseFunctionNoArguments);
    for (std::uint8_t id : {fnCurrentDate, fnCurrentTime, fnCurrentTimestamp})
        set(id, &TORXExprParser::ParseFunctionCurrentDateTime);
    for (std::uint8_t id : {fnBof, fnEof, fnRowCount, fnSensitive, fnColumnCount, fnColumnName})
        set(id, &TORXExprParser::ParseFunctionOnCursor);
    set(fnRowsAffected, &TORXExprParser::ParseFunctionRowsAffected);
    for (const SeparatedShape& shape : kSeparatedShapes)
        set(shape.id, &TORXExprParser::ParseFunctionSeparated);
    set(fnCoalesce, &TORXExprParser::ParseFunctionCoalesce);
    for (std::uint8_t id : {fnAvg, fnCount, fnList, fnMax, fnMin, fnRunSum, fnStdDev, fnSum})
        set(id, &TORXExprParser::ParseFunctionAggregate);
    set(fnCardinality, &TORXExprParser::ParseFunctionCardinality);
    set(fnExists, &TORXExprParser::ParseFunctionExists);
    set(fnInTransaction, &TORXExprParser::ParseFunctionInTransaction);
    set(fnRand, &TORXExprParser::ParseFunctionRand);
    set(fnExtract, &TORXExprParser::ParseFunctionExtract);
    set(fnTrim, &TORXExprParser::ParseFunctionTrim);
    for (std::uint8_t id : {fnAllTrim, fnLTrim, fnRTrim})
        set(id, &TORXExprParser::ParseFunctionTrimBlanks);
    set(fnCast, &TORXExprParser::ParseFunctionCast);
    set(fnCase, &TORXExprParser::ParseFunctionCase);
}

// ABS(x), UPPER(s), ...
TORXExprToken* TORXExprParser::ParseFunctionOneArgument(TORXParseFlags flags) {
    TORXTokenTree node = NewCall(*this, CurrentFunctionId(*this));
    OpenCall(*this);
    node->AddItem(ParseAdditive(flags & kNoWildcard));
    RequireToken(')');
    return node.release();
}

// PI, PI(): the parentheses may be left out, and hold nothing.
TORXExprToken* TORXExprParser::ParseFunctionNoArguments(TORXParseFlags flags) {
    const std::uint8_t id = CurrentFunctionId(*this);
    if (id == fnErrorCode || id == fnErrorMsg) RequireFlag(flags, pfExceptionHandling);
    TORXTokenTree node = NewCall(*this, id);
    ReadToken();
    if (AcceptToken('(')) RequireToken(')');
    return node.release();
}

// CURRENT_DATE, CURRENT_DATE(), CURRENT_DATE(UTC).
TORXExprToken* TORXExprParser::ParseFunctionCurrentDateTime(TORXParseFlags) {
    TORXTokenTree node = NewCall(*this, CurrentFunctionId(*this));
    ReadToken();
    if (AcceptToken('(')) {
        if (IsWord("UTC")) {
            TORXExprToken* utc = NewNode(tkConstant);
            utc->Text = "UTC";
            node->AddItem(utc);
            ReadToken();
        }
        RequireToken(')');
    }
    return node.release();
}

// BOF(cursor), ..., COLUMNNAME(cursor, n).
TORXExprToken* TORXExprParser::ParseFunctionOnCursor(TORXParseFlags flags) {
    const std::uint8_t id = CurrentFunctionId(*this);
    TORXTokenTree node = NewCall(*this, id);
    OpenCall(*this);
    node->AddItem(ParseCursorName());
    if (id == fnColumnName) {
        RequireToken(',');
        node->AddItem(ParseAdditive(flags & kNoWildcard));
    }
    RequireToken(')');
    return node.release();
}

// ROWSAFFECTED(statement).
TORXExprToken* TORXExprParser::ParseFunctionRowsAffected(TORXParseFlags) {
    TORXTokenTree node = NewCall(*this, fnRowsAffected);
    OpenCall(*this);
    node->AddItem(ParsePreparedStatementName());
    RequireToken(')');
    return node.release();
}

// The functions whose arguments are separated by a keyword or a comma.
TORXExprToken* TORXExprParser::ParseFunctionSeparated(TORXParseFlags flags) {
    const std::uint8_t id = CurrentFunctionId(*this);
    const SeparatedShape* shape = nullptr;
    for (const SeparatedShape& candidate : kSeparatedShapes)
        if (candidate.id == id) shape = &candidate;
    if (shape == nullptr) ErrorExpected("function name");  // not reached: registered ids only
    TORXTokenTree node = NewCall(*this, id);
    OpenCall(*this);
    node->AddItem(ParseArgument(*this, shape->first, flags));
    for (std::uint8_t i = 0; i < shape->laterCount; ++i) {
        const LaterArgument& later = shape->later[i];
        if (later.optional) {
            if (!AcceptSeparator(*this, later.keyword)) break;
        } else {
            RequireSeparator(*this, later.keyword, later.expected);
        }
        node->AddItem(ParseArgument(*this, later.rule, flags));
    }
    RequireToken(')');
    return node.release();
}

// COALESCE(a, b, ...).
TORXExprToken* TORXExprParser::ParseFunctionCoalesce(TORXParseFlags flags) {
    TORXTokenTree node = NewCall(*this, fnCoalesce);
    OpenCall(*this);
    do {
        node->AddItem(ParseOr(flags & kNoWildcard));
    } while (AcceptToken(','));
    RequireToken(')');
    return node.release();
}

// AVG, COUNT, LIST, MAX, MIN, RUNSUM, STDDEV, SUM; DISTINCT for all but MIN
// and MAX; COUNT(*) counts rows; LIST takes a separator.
TORXExprToken* TORXExprParser::ParseFunctionAggregate(TORXParseFlags flags) {
    RequireFlag(flags, pfAggregates);
    const std::uint8_t id = CurrentFunctionId(*this);
    TORXTokenTree node = NewCall(*this, id);
    OpenCall(*this);
    bool distinct = false;
    if (id != fnMin && id != fnMax && AcceptWord("DISTINCT")) {
        distinct = true;
        node->Option = 1;
    }
    TORXParseFlags argumentFlags = flags & kNoWildcard;
    if (id == fnCount) argumentFlags = distinct ? flags : (flags | pfColumnWildcard);
    node->AddItem(ParseAdditive(argumentFlags));
    if (id == fnList && AcceptSeparator(*this, "USING"))
        node->AddItem(ParseAdditive(flags & kNoWildcard));
    RequireToken(')');
    return node.release();
}

// CARDINALITY(array).
TORXExprToken* TORXExprParser::ParseFunctionCardinality(TORXParseFlags flags) {
    TORXTokenTree node = NewCall(*this, fnCardinality);
    OpenCall(*this);
    node->AddItem(ParseComparison(flags & kNoWildcard));
    RequireToken(')');
    return node.release();
}

// EXISTS(SELECT ...): the query is a primary inside the parentheses.
TORXExprToken* TORXExprParser::ParseFunctionExists(TORXParseFlags flags) {
    TORXTokenTree node = NewCall(*this, fnExists);
    OpenCall(*this);
    node->AddItem(ParsePrimary(flags & kNoWildcard));
    RequireToken(')');
    return node.release();
}

// INTRANSACTION or INTRANSACTION(database).
TORXExprToken* TORXExprParser::ParseFunctionInTransaction(TORXParseFlags flags) {
    TORXTokenTree node = NewCall(*this, fnInTransaction);
    ReadToken();
    if (AcceptToken('(')) {
        node->AddItem(ParseAdditive(flags & kNoWildcard));
        RequireToken(')');
    }
    return node.release();
}

// RAND, RAND(), RAND(n) or RAND(RANGE n).
TORXExprToken* TORXExprParser::ParseFunctionRand(TORXParseFlags flags) {
    TORXTokenTree node = NewCall(*this, fnRand);
    ReadToken();
    if (AcceptToken('(')) {
        if (!IsToken(')')) {
            AcceptWord("RANGE");
            node->AddItem(ParseAdditive(flags & kNoWildcard));
        }
        RequireToken(')');
    }
    return node.release();
}

// EXTRACT(part FROM value): the part word gives the node its code.
TORXExprToken* TORXExprParser::ParseFunctionExtract(TORXParseFlags flags) {
    struct Part {
        std::string_view word;
        std::uint8_t code;
    };
    static constexpr Part kParts[] = {
        {"DAY", fnExtractDay},       {"DAYOFWEEK", fnExtractDayOfWeek},
        {"DAYOFYEAR", fnExtractDayOfYear}, {"HOUR", fnExtractHour},
        {"MINUTE", fnExtractMinute}, {"MONTH", fnExtractMonth},
        {"MSECOND", fnExtractMSecond}, {"SECOND", fnExtractSecond},
        {"WEEK", fnExtractWeek},     {"YEAR", fnExtractYear},
    };
    TORXTokenTree node(NewNode(tkFunctionCall, 0));
    node->SetDataType(dtInteger);
    OpenCall(*this);
    for (const Part& part : kParts)
        if (IsWord(part.word)) node->Code = part.code;
    if (node->Code == 0)
        ErrorExpected("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
    ReadToken();
    RequireSeparator(*this, "FROM", "FROM or ,");
    node->AddItem(ParseAdditive(flags & kNoWildcard));
    RequireToken(')');
    return node.release();
}

// TRIM(LEADING | TRAILING | BOTH character FROM string): the same node as
// LTRIM, RTRIM or ALLTRIM with that character.
TORXExprToken* TORXExprParser::ParseFunctionTrim(TORXParseFlags flags) {
    TORXTokenTree node(NewNode(tkFunctionCall, 0));
    node->SetDataType(dtChar);
    OpenCall(*this);
    if (IsWord("LEADING"))
        node->Code = fnLTrim;
    else if (IsWord("TRAILING"))
        node->Code = fnRTrim;
    else if (IsWord("BOTH"))
        node->Code = fnAllTrim;
    else
        ErrorExpected("LEADING, TRAILING, BOTH");
    ReadToken();
    node->AddItem(ParsePrimary(flags & kNoWildcard));
    RequireSeparator(*this, "FROM", "FROM or ,");
    node->AddItem(ParseAdditive(flags & kNoWildcard));
    RequireToken(')');
    return node.release();
}

// ALLTRIM(s), LTRIM(s), RTRIM(s): trimming blanks.
TORXExprToken* TORXExprParser::ParseFunctionTrimBlanks(TORXParseFlags flags) {
    TORXTokenTree node = NewCall(*this, CurrentFunctionId(*this));
    TORXExprToken* blank = NewNode(tkConstant);
    node->AddItem(blank);
    blank->Text = " ";
    blank->SetDataType(dtChar);
    blank->SetLength(1);
    OpenCall(*this);
    node->AddItem(ParseAdditive(flags & kNoWildcard));
    RequireToken(')');
    return node.release();
}

// CAST(value AS type [format clauses]).
TORXExprToken* TORXExprParser::ParseFunctionCast(TORXParseFlags flags) {
    TORXTokenTree node = NewCall(*this, fnCast);
    OpenCall(*this);
    node->AddItem(ParseOr(flags & kNoWildcard));
    RequireSeparator(*this, "AS", "AS or ,");
    TORXExprToken* type = NewNode(tkDataType);
    node->AddItem(type);
    ParseDataType(type, flags, false, false);
    // DATE FORMAT, TIME FORMAT, DECIMAL CHAR and BOOLEAN clauses, as IMPORT
    // and EXPORT read them.
    ParseValueFormats(node.get());
    RequireToken(')');
    return node.release();
}

// DATE FORMAT, TIME FORMAT [AM LITERAL ... PM LITERAL ...], DECIMAL CHAR and
// BOOLEAN TRUE LITERAL ... FALSE LITERAL ...: four items, each empty when its
// clause is missing. CAST, IMPORT and EXPORT read them alike.
void TORXExprParser::ParseValueFormats(TORXExprToken* node) {
    if (AcceptWord("DATE")) {
        RequireWord("FORMAT");
        node->AddItem(ParsePrimary(0));
    } else {
        node->AddItem(nullptr);
    }
    if (AcceptWord("TIME")) {
        RequireWord("FORMAT");
        TORXExprToken* format = ParsePrimary(0);
        node->AddItem(format);
        if (AcceptWord("AM")) {
            RequireWord("LITERAL");
            format->AddItem(ParsePrimary(0));
            RequireWord("PM");
            RequireWord("LITERAL");
            format->AddItem(ParsePrimary(0));
        } else {
            format->AddItem(nullptr);
            format->AddItem(nullptr);
        }
    } else {
        node->AddItem(nullptr);
    }
    if (AcceptWord("DECIMAL")) {
        RequireWord("CHAR");
        node->AddItem(ParsePrimary(0));
    } else {
        node->AddItem(nullptr);
    }
    if (AcceptWord("BOOLEAN")) {
        TORXExprToken* texts = NewNode(tkClause);
        node->AddItem(texts);
        RequireWord("TRUE");
        RequireWord("LITERAL");
        texts->AddItem(ParsePrimary(0));
        RequireWord("FALSE");
        RequireWord("LITERAL");
        texts->AddItem(ParsePrimary(0));
    } else {
        node->AddItem(nullptr);
    }
}

// CASE: a searched CASE keeps its conditions; a simple CASE compares a copy
// of its operand with each WHEN value. A final TRUE condition and, without
// ELSE, a NULL result complete the two lists.
TORXExprToken* TORXExprParser::ParseFunctionCase(TORXParseFlags flags) {
    const TORXParseFlags itemFlags = flags & kNoWildcard;
    TORXTokenTree node = NewCall(*this, fnCase);
    TORXExprToken* conditions = NewNode(tkFunctionCall, fnCaseConditions);
    node->AddItem(conditions);
    TORXExprToken* results = NewNode(tkFunctionCall, fnCaseResults);
    node->AddItem(results);
    ReadToken();
    TORXTokenTree operand;
    if (!IsWord("WHEN")) {
        operand.reset(ParseOr(itemFlags));
        ExpectWord("WHEN");
    }
    while (AcceptWord("WHEN")) {
        if (operand) {
            TORXExprToken* equals = NewNode(tkBinaryOperator, opEqual);
            conditions->AddItem(equals);
            equals->SetDataType(dtBoolean);
            equals->SetLeft(CopyTree(operand.get()));
            equals->SetRight(ParseOr(itemFlags));
        } else {
            conditions->AddItem(ParseOr(itemFlags));
        }
        RequireWord("THEN");
        results->AddItem(ParseOr(itemFlags));
    }
    TORXExprToken* otherwise = NewNode(tkConstant, clDefault);
    conditions->AddItem(otherwise);
    otherwise->SetDataType(dtBoolean);
    otherwise->Text = "TRUE";
    if (AcceptWord("ELSE")) {
        results->AddItem(ParseOr(itemFlags));
    } else {
        TORXExprToken* null = NewNode(tkConstant);
        null->Text = "NULL";
        results->AddItem(null);
    }
    RequireWord("END");
    return node.release();
}

}  // namespace halvo
