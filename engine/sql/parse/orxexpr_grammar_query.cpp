// Query specifications: SELECT ... and the short form TABLE name, parsed into
// one tkQuery whose items sit at fixed positions:
//   0 dynamic parameter definitions (filled by the validater)
//   1 the set operation of which this query is the right operand (its code)
//   2 the select list (DISTINCT or ALL)      3, 4 always empty
//   5 INTO targets    6 FROM sources    7 WHERE    8 GROUP BY    9 HAVING
//   10 the right operand of a set operation    11 ORDER BY
//   12 on: RANGE, NOJOINOPTIMIZE, JOINOPTIMIZECOSTS, each only when written
// A FROM source holds its derived query (or nothing), its condition clause
// and its join clause; a chain of joins is a chain of entries, each held by
// the source before the one it joins.
#include "orxexpr.h"
#include "orxstring.h"

namespace halvo {

namespace {

// The words that end a source instead of naming it.
constexpr std::string_view kNotCorrelationNames[] = {
    "SET",       "LEFT",           "RIGHT",             "INNER", "JOIN",      "ON",
    "WHERE",     "ORDER",          "GROUP",             "HAVING", "RANGE",    "NOJOINOPTIMIZE",
    "JOINOPTIMIZECOSTS", "UNION",  "INTERSECT",         "EXCEPT", "DESCRIPTION", "VERSION",
    "ATTRIBUTES", "WITH",          "WITHOUT"};

bool IsNotCorrelationName(const TORXExprParser& parser) {
    for (std::string_view word : kNotCorrelationNames)
        if (parser.IsWord(word)) return true;
    return false;
}

// Gives a FROM source its (empty) condition clause and join clause.
void AddSourceClauses(TORXExprParser& parser, TORXExprToken* source) {
    source->AddItem(parser.NewNode(tkClause));
    source->AddItem(parser.NewNode(tkClause));
}

void AddEmpty(TORXExprToken* node, int count) {
    for (int i = 0; i < count; ++i) node->AddItem(nullptr);
}

// The join word(s) at the current token, consumed; 0 when none.
std::uint8_t ReadJoinType(TORXExprParser& parser) {
    if (parser.AcceptWord("JOIN")) return clInnerJoin;
    std::uint8_t code = 0;
    if (parser.AcceptWord("INNER")) {
        code = clInnerJoin;
    } else if (parser.IsWord("LEFT") || parser.IsWord("RIGHT")) {
        code = parser.IsWord("LEFT") ? clLeftOuterJoin : clRightOuterJoin;
        parser.ReadToken();
        parser.AcceptWord("OUTER");
    } else if (parser.IsWord("FULL")) {
        parser.ErrorInvalid("FULL OUTER JOINs not supported");
    } else {
        return 0;
    }
    parser.RequireWord("JOIN");
    return code;
}

constexpr std::int32_t qpSelectList = 2;

// A query node at its first word (consumed), with its two leading clauses
// and an empty select list (ALL).
TORXTokenTree NewQuery(TORXExprParser& parser) {
    TORXTokenTree query(parser.NewNode(tkQuery));
    parser.ReadToken();
    query->AddItem(parser.NewNode(tkClause));
    query->AddItem(parser.NewNode(tkClause));
    query->AddItem(parser.NewNode(tkClause, clAll));
    return query;
}

// BY item { "," item } of GROUP BY and ORDER BY.
TORXExprToken* ParseItemList(TORXExprParser& parser, TORXExprToken* (TORXExprParser::*item)()) {
    parser.RequireWord("BY");
    TORXTokenTree list(parser.NewNode(tkClause));
    do {
        list->AddItem((parser.*item)());
    } while (parser.AcceptToken(','));
    return list.release();
}

}  // namespace

TORXExprToken* TORXExprParser::ParseQuerySpecification(TORXParseFlags flags,
                                                       bool orderAfterSetOperation) {
    NestingGuard nesting(*this);
    if (IsWord("TABLE")) return ParseShortQuery(flags);
    if (!IsWord("SELECT")) ErrorExpected("SELECT, TABLE");
    TORXTokenTree query = NewQuery(*this);
    TORXExprToken* list = query->Item(qpSelectList);
    if (AcceptWord("DISTINCT"))
        list->Code = clDistinct;
    else
        AcceptWord("ALL");
    do {
        TORXExprToken* item = NewNode(tkSelectItem);
        list->AddItem(item);
        ParseSelectItem(item, flags);
        if (IsColumnWildcard(item->Item(0))) item->Text = "*";
    } while (AcceptToken(','));
    AddEmpty(query.get(), 2);
    // INTO targets
    if (IsWord("INTO")) {
        RequireFlag(flags, pfInto);
        TORXExprToken* into = NewNode(tkClause);
        query->AddItem(into);
        ReadToken();
        do {
            into->AddItem(ParsePrimary(pfDynamicParameters));
        } while (AcceptToken(','));
    } else {
        query->AddItem(nullptr);
    }
    ParseFromClause(query.get(), flags);
    ParseQueryTail(query.get(), flags, orderAfterSetOperation);
    return query.release();
}

// TABLE name [correlation name]: the query SELECT * FROM name.
TORXExprToken* TORXExprParser::ParseShortQuery(TORXParseFlags flags) {
    TORXTokenTree query = NewQuery(*this);
    TORXExprToken* item = NewNode(tkSelectItem);
    query->Item(qpSelectList)->AddItem(item);
    TORXExprToken* star = NewNode(tkColumnReference);
    item->AddItem(star);
    star->Name = "*";
    AddEmpty(star, 2);
    AddEmpty(query.get(), 3);
    TORXExprToken* from = NewNode(tkClause);
    query->AddItem(from);
    TORXExprToken* source = ParseFromSource(flags);
    from->AddItem(source);
    AddSourceClauses(*this, source);
    AddEmpty(query.get(), 5);
    return query.release();
}

// FROM source { "," source } with the joins after each source.
void TORXExprParser::ParseFromClause(TORXExprToken* query, TORXParseFlags flags) {
    RequireWord("FROM");
    TORXExprToken* from = NewNode(tkClause);
    query->AddItem(from);
    TORXExprToken* groupStart = nullptr;  // the first source of the previous group
    do {
        TORXExprToken* source = ParseFromSource(flags);
        from->AddItem(source);
        AddSourceClauses(*this, source);
        if (groupStart != nullptr) {
            TORXExprToken* entry = NewNode(tkJoin, clCommaJoin);
            groupStart->Item(2)->AddItem(entry);
            entry->Target = source;
        }
        groupStart = source;
        TORXExprToken* joins = source->Item(2);
        for (std::uint8_t code = ReadJoinType(*this); code != 0; code = ReadJoinType(*this)) {
            TORXExprToken* entry = NewNode(tkJoin, code);
            joins->AddItem(entry);
            TORXExprToken* joined = ParseFromSource(flags);
            from->AddItem(joined);
            AddSourceClauses(*this, joined);
            entry->Target = joined;
            RequireWord("ON");
            entry->AddItem(ParseOnCondition(flags));
            joins = joined->Item(2);
        }
    } while (AcceptToken(','));
}

// WHERE, GROUP BY, HAVING, the set operation, ORDER BY, RANGE and the join
// optimisation options.
void TORXExprParser::ParseQueryTail(TORXExprToken* query, TORXParseFlags flags,
                                    bool orderAfterSetOperation) {
    if (AcceptWord("WHERE")) {
        TORXExprToken* where = NewNode(tkClause);
        query->AddItem(where);
        where->AddItem(ParseWhereCondition(flags));
    } else {
        query->AddItem(nullptr);
    }
    if (AcceptWord("GROUP"))
        query->AddItem(ParseItemList(*this, &TORXExprParser::ParseGroupItem));
    else
        query->AddItem(nullptr);
    if (AcceptWord("HAVING"))
        query->AddItem(ParseHavingCondition(flags));
    else
        query->AddItem(nullptr);
    // A chain q1 UNION q2 UNION q3 nests q3 in q2 and q2 in q1; only q1, the
    // query not called as an operand, reads the ORDER BY of the whole chain.
    const bool isOperand = (flags & pfSetOperand) != 0;
    const bool setOperation = IsWord("UNION") || IsWord("INTERSECT") || IsWord("EXCEPT");
    if (setOperation) {
        flags |= pfSetOperand;
        query->AddItem(ParseSetOperation(flags));
    } else {
        query->AddItem(nullptr);
    }
    if (!isOperand) flags &= ~pfSetOperand;
    if ((flags & pfSetOperand) == 0 && IsWord("ORDER")) {
        // The ORDER BY of a chain sorts the whole set operation; the query of
        // CREATE TABLE ... AS may not have one, refused here at the word ORDER.
        if (setOperation && !orderAfterSetOperation)
            ErrorInvalid("ORDER BY clause not allowed");
        ReadToken();
        query->AddItem(ParseItemList(*this, &TORXExprParser::ParseOrderItem));
    } else {
        query->AddItem(nullptr);
    }
    if (IsWord("RANGE")) {
        RefuseFlag(flags, pfNoRange);
        query->AddItem(ParseRange(flags | pfDynamicParameters));
    }
    if (IsWord("NOJOINOPTIMIZE")) {
        query->AddItem(NewNode(tkClause, clNoJoinOptimize));
        ReadToken();
    }
    if (IsWord("JOINOPTIMIZECOSTS")) {
        query->AddItem(NewNode(tkClause, clJoinOptimizeCosts));
        ReadToken();
    }
}

void TORXExprParser::ParseSelectItem(TORXExprToken* item, TORXParseFlags flags) {
    PushMark();
    item->AddItem(ParseOr((flags | pfAggregates | pfColumnWildcard | pfSubqueryParameters) &
                          ~pfDynamicParameters));
    item->Text = PopMarkText();
    if (AcceptWord("AS")) {
        ErrorIfWildcard(item->Item(0));
        if (!IsNameToken()) ErrorExpected("column correlation name");
        item->Alias = TokenText();
        ReadToken();
    } else if (IsNameToken() && !IsWord("INTO") && !IsWord("FROM")) {
        // A wildcard takes no correlation name, with AS or without.
        ErrorIfWildcard(item->Item(0));
        item->Alias = TokenText();
        ReadToken();
    }
}

TORXExprToken* TORXExprParser::ParseFromSource(TORXParseFlags flags) {
    if (!IsToken('(')) {
        TORXTokenTree source(ParseTableName(flags));
        source->AddItem(nullptr);
        ParseCorrelationName(source.get(), false);
        return source.release();
    }
    ReadToken();
    if (!IsWord("SELECT")) ErrorExpected("SELECT");
    RequireFlag(flags, pfQueryExpressions);
    TORXTokenTree source(NewNode(tkTableReference, clDerivedTable));
    PushMark();
    source->AddItem(ParseQuerySpecification(flags & ~(pfInto | pfSetOperand)));
    source->Text = PopMarkText();
    source->Parenthesized = true;
    RequireToken(')');
    ParseCorrelationName(source.get(), true);
    source->Name = source->Alias;
    return source.release();
}

TORXExprToken* TORXExprParser::ParseTableName(TORXParseFlags flags) {
    return ParseQualifiedTableName(tkTableReference, flags, {});
}

TORXExprToken* TORXExprParser::ParseQualifiedTableName(std::uint8_t kind, TORXParseFlags flags,
                                                       std::string_view databaseName) {
    if (!IsNameToken()) ErrorExpected("table name");
    TORXTokenTree node(NewNode(kind));
    node->DatabaseName = std::string(databaseName);
    node->Name = TokenText();
    ReadToken();
    if (!IsToken('.')) return node.release();
    RequireFlag(flags, pfSchemaQualifier);
    ReadToken();
    if (!IsNameToken()) ErrorExpected("table name");
    node->SchemaName = std::move(node->Name);
    node->Name = TokenText();
    ReadToken();
    if (IsToken('.')) {
        RequireFlag(flags, pfDatabaseQualifier);
        ReadToken();
        if (!IsNameToken()) ErrorExpected("table name");
        node->DatabaseName = std::move(node->SchemaName);
        node->SchemaName = std::move(node->Name);
        node->Name = TokenText();
        ReadToken();
    } else if (!SameTextNoCase(node->SchemaName, "Information") &&
               !SameTextNoCase(node->SchemaName, "Default")) {
        // Two parts: database.table, unless the first part names one of the
        // two schemas.
        node->DatabaseName = std::move(node->SchemaName);
        node->SchemaName.clear();
    }
    return node.release();
}

void TORXExprParser::ParseCorrelationName(TORXExprToken* source, bool required) {
    static constexpr std::string_view kExpected = "table or query correlation name";
    if (AcceptWord("AS")) {
        if (!IsNameToken()) ErrorExpected(kExpected);
    } else if (!IsNameToken() || IsNotCorrelationName(*this)) {
        if (required) ErrorExpected(kExpected);
        return;
    }
    source->Alias = TokenText();
    ReadToken();
}

TORXExprToken* TORXExprParser::ParseSortItem(bool direction) {
    TORXTokenTree node(NewNode(tkSelectItemReference));
    node->AddItem(ParseOr(pfItemCollation | pfTableQualifier));
    ParseCollateAndDirection(node.get(), direction ? pfSortDirection : 0);
    return node.release();
}

TORXExprToken* TORXExprParser::ParseGroupItem() { return ParseSortItem(false); }

TORXExprToken* TORXExprParser::ParseOrderItem() { return ParseSortItem(true); }

TORXExprToken* TORXExprParser::ParseSetOperation(TORXParseFlags flags) {
    std::uint8_t code;
    if (IsWord("UNION"))
        code = clUnion;
    else if (IsWord("EXCEPT"))
        code = clExcept;
    else if (IsWord("INTERSECT"))
        code = clIntersect;
    else
        return nullptr;
    ReadToken();
    if (AcceptWord("ALL")) ++code;  // each ALL form is the next code
    return ParseSetOperand(flags, code);
}

TORXExprToken* TORXExprParser::ParseSetOperand(TORXParseFlags flags, std::uint8_t code) {
    const bool parenthesized = AcceptToken('(');
    PushMark();
    TORXTokenTree query(ParseQuerySpecification(flags & ~pfInto));
    query->Text = PopMarkText();
    query->Item(1)->Code = code;
    if (parenthesized) {
        query->Parenthesized = true;
        RequireToken(')');
    }
    return query.release();
}

TORXExprToken* TORXExprParser::ParseRange(TORXParseFlags flags) {
    TORXTokenTree range(NewNode(tkClause, clRange));
    RequireWord("RANGE");
    range->AddItem(ParsePrimary(flags));
    if (AcceptWord("TO"))
        range->AddItem(ParsePrimary(flags));
    else
        range->AddItem(nullptr);
    return range.release();
}

TORXExprToken* TORXExprParser::ParseOnCondition(TORXParseFlags flags) {
    return ParseOr(flags | pfRowValues);
}

TORXExprToken* TORXExprParser::ParseWhereCondition(TORXParseFlags flags) {
    return ParseOr(flags | pfRowValues | pfContains);
}

TORXExprToken* TORXExprParser::ParseHavingCondition(TORXParseFlags flags) {
    return ParseOr(flags | pfRowValues | pfAggregates);
}

}  // namespace halvo
