// The statements that change or move the rows of one table: INSERT, UPDATE
// and DELETE, built in the shape of a query node so that the validater, the
// SQL text builder and the executing managers find the target table, the
// column list and the condition where a query keeps its FROM list and WHERE
// clause; and EMPTY TABLE, IMPORT TABLE and EXPORT TABLE.
#include "orxexpr.h"

namespace halvo {

namespace {

// Enters the parse handlers in the statement table and builds the trees of the statements that
// work on one table's rows. INSERT, UPDATE and DELETE share a query node whose positions are
// fixed: columns 2, values 3, source query 4 and target table 6, with the condition at 7 for
// UPDATE and DELETE. Places that a statement does not use are filled so that the later ones do not
// move. IMPORT and EXPORT go through one function that differs only in a few words, and the small
// helpers at the end add one item whether or not their clause is written.
constexpr TORXParseFlags kQualifiers = pfSchemaQualifier | pfDatabaseQualifier;

// Import and export file formats, the statement node's Option.
constexpr std::int32_t kFormatDelimited = 0;
// Changes more than the Option: with XML, ParseTransfer does not look for a DELIMITER clause.
constexpr std::int32_t kFormatXml = 1;

// The encoding list's Option.
constexpr std::int32_t kEncodingAuto = -1;
// The encoding is kept on a node of its own because the statement's Option already holds the file
// format.
constexpr std::int32_t kEncodingAnsi = 0;
constexpr std::int32_t kEncodingUnicode = 1;

}  // namespace

// Fills the handler table, indexed by the statement code less stFirst, so stFirst itself would be
// entry 0. A handler has to be set here to be found under its code. The handlers in view require
// their own first word, so whoever calls them must leave that word unread.
void TORXExprParser::RegisterStatementRules() {
    auto set = [this](std::uint8_t id, TORXParseHandler handler) {
        statementHandlers_[static_cast<std::size_t>(id - stFirst)] = handler;
    };
    set(stInsert, &TORXExprParser::ParseInsertStatement);
    set(stUpdate, &TORXExprParser::ParseUpdateStatement);
    set(stDelete, &TORXExprParser::ParseDeleteStatement);
    set(stEmptyTable, &TORXExprParser::ParseEmptyTableStatement);
    set(stImportTable, &TORXExprParser::ParseImportTableStatement);
    set(stExportTable, &TORXExprParser::ParseExportTableStatement);
    set(stCreate, &TORXExprParser::ParseCreateStatement);
    set(stAlter, &TORXExprParser::ParseAlterStatement);
    set(stDrop, &TORXExprParser::ParseDropStatement);
    set(stRename, &TORXExprParser::ParseRenameStatement);
    set(stEnableTrigger, &TORXExprParser::ParseEnableTriggerStatement);
    set(stDisableTrigger, &TORXExprParser::ParseDisableTriggerStatement);
    set(stGrant, &TORXExprParser::ParseGrantStatement);
    set(stRevoke, &TORXExprParser::ParseRevokeStatement);
    set(stBackupDatabase, &TORXExprParser::ParseBackupStatement);
    set(stRestoreDatabase, &TORXExprParser::ParseRestoreStatement);
    set(stPublishDatabase, &TORXExprParser::ParsePublishStatement);
    set(stUnpublishDatabase, &TORXExprParser::ParseUnpublishStatement);
    set(stSaveUpdates, &TORXExprParser::ParseSaveUpdatesStatement);
    set(stLoadUpdates, &TORXExprParser::ParseLoadUpdatesStatement);
    set(stMigrateDatabase, &TORXExprParser::ParseMigrateStatement);
    set(stSet, &TORXExprParser::ParseSetStatement);
    set(stRepairTable, &TORXExprParser::ParseRepairStatement);
    set(stVerifyTable, &TORXExprParser::ParseVerifyStatement);
    set(stOptimizeTable, &TORXExprParser::ParseOptimizeStatement);
    set(stDisconnectServerSession, &TORXExprParser::ParseDisconnectStatement);
    set(stRemoveServerSession, &TORXExprParser::ParseRemoveStatement);
    set(stCopyFile, &TORXExprParser::ParseCopyStatement);
}

// ---- INSERT ------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseInsertStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stInsert));
    RequireWord("INSERT");
    RequireWord("INTO");
    TORXExprToken* query = NewNode(tkQuery);
    statement->AddItem(query);
    // Positions 0 and 1 are empty clauses here and in UPDATE and DELETE; they only hold their
    // places.
    query->AddItem(NewNode(tkClause));
    query->AddItem(NewNode(tkClause));

    TORXExprToken* columns = NewNode(tkClause);
    query->AddItem(columns);
    TORXExprToken* values = NewNode(tkClause);
    query->AddItem(values);
    // Set by SetItem once a SELECT is found; with VALUES it stays nil, and then the rows are in
    // item 3.
    query->AddItem(nullptr);  // the source query
    query->AddItem(nullptr);
    TORXExprToken* targets = NewNode(tkClause);
    query->AddItem(targets);
    TORXExprToken* target = ParseTableName(flags);
    targets->AddItem(target);
    // Gives the table the three extra items that AddTargetList adds for UPDATE and DELETE. INSERT
    // does not use that helper because it reads no correlation name.
    target->AddItem(nullptr);
    target->AddItem(NewNode(tkClause));
    target->AddItem(NewNode(tkClause));

    // Remembered because it decides below whether a parenthesis may open a source query.
    bool hadColumns = false;
    if (AcceptToken('(')) {
        hadColumns = true;
        do {
            if (!IsNameToken()) ErrorExpected("column name");
            columns->AddItem(ParsePrimary(pfTableQualifier));
        } while (AcceptToken(','));
        RequireToken(')');
    }

    if (AcceptWord("VALUES")) {
        do {
            // One row value per entry, so VALUES (1, 2), (3, 4) gives two items. Their length is
            // not compared with the column list here.
            values->AddItem(ParsePrimary(flags | pfRowValues | pfRowValueRequired));
        } while (AcceptToken(','));
    } else if (IsWord("SELECT") || (hadColumns && IsToken('('))) {
        // A parenthesis directly after the table name has been taken as the column list, so a
        // query in parentheses is possible only after such a list, as in INSERT INTO t (a) (SELECT
        // ...).
        const bool parenthesized = AcceptToken('(');
        if (parenthesized && !IsWord("SELECT")) ErrorExpected("SELECT");
        // Set behind the opening parenthesis and popped before the closing one, so the source text
        // is the bare query. Parenthesized keeps the fact that they were there.
        PushMark();
        TORXExprToken* source = ParseQuerySpecification(flags & ~pfInto);
        query->SetItem(4, source);
        source->Text = PopMarkText();
        source->Parenthesized = parenthesized;
        if (parenthesized) RequireToken(')');
    } else {
        ErrorExpected("VALUES, SELECT");
    }
    return statement.release();
}

// ---- UPDATE and DELETE ----------------------------------------------------------------------

namespace {

// The target list of UPDATE and DELETE: one table reference with its
// correlation name.
TORXExprToken* AddTargetList(TORXExprParser& parser, TORXExprToken* query, TORXParseFlags flags) {
    TORXExprToken* targets = parser.NewNode(tkClause);
    query->AddItem(targets);
    TORXExprToken* target = parser.ParseTableName(flags);
    targets->AddItem(target);
    target->AddItem(nullptr);
    target->AddItem(parser.NewNode(tkClause));
    target->AddItem(parser.NewNode(tkClause));
    // Comes after the three items are added, so the name is read for a table node that already has
    // its full shape.
    parser.ParseCorrelationName(target, false);
    return target;
}

// Adds item 7 in either case. A nil there means that the statement has no condition and applies to
// the whole table.
void AddWhere(TORXExprParser& parser, TORXExprToken* query, TORXParseFlags flags) {
    if (!parser.AcceptWord("WHERE")) {
        query->AddItem(nullptr);
        return;
    }
    TORXExprToken* where = parser.NewNode(tkClause);
    query->AddItem(where);
    where->AddItem(parser.ParseWhereCondition(flags));
}

}  // namespace

TORXExprToken* TORXExprParser::ParseUpdateStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stUpdate));
    RequireWord("UPDATE");
    TORXExprToken* query = NewNode(tkQuery);
    statement->AddItem(query);
    query->AddItem(NewNode(tkClause));
    query->AddItem(NewNode(tkClause));
    TORXExprToken* targets = NewNode(tkClause);
    query->AddItem(targets);
    TORXExprToken* values = NewNode(tkClause);
    query->AddItem(values);
    query->AddItem(nullptr);
    query->AddItem(nullptr);

    // The target list holds the table; it goes to position 6 after the
    // empty positions 4 and 5.
    AddTargetList(*this, query, flags);

    RequireWord("SET");
    do {
        // Both lists grow together, and the pair is joined by position alone: SET a = 1, b = 2
        // gives a, b in item 2 and 1, 2 in item 3. The left side is read as a primary, which
        // leaves the equals sign to separate the two.
        targets->AddItem(ParsePrimary(pfTableQualifier | pfRowValues));
        RequireToken('=');
        // The column wildcard flag is taken out for the new value, and a row value is allowed on
        // both sides.
        values->AddItem(ParseOr((flags & ~pfColumnWildcard) | pfRowValues));
    } while (AcceptToken(','));
    AddWhere(*this, query, flags);
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseDeleteStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stDelete));
    RequireWord("DELETE");
    // FILE is only tested, so it is still the current word for ParseDeleteFile. That call takes
    // over the statement, and this method must not use it again.
    if (IsWord("FILE")) return ParseDeleteFile(statement.release());
    if (!AcceptWord("FROM")) ErrorExpected("FROM, FILE");
    TORXExprToken* query = NewNode(tkQuery);
    statement->AddItem(query);
    query->AddItem(NewNode(tkClause));
    query->AddItem(NewNode(tkClause));
    // UPDATE uses 2 and 3 for its columns and values; nils in 2 to 5 bring the table to item 6
    // here as well.
    for (int i = 2; i <= 5; ++i) query->AddItem(nullptr);
    AddTargetList(*this, query, flags);
    AddWhere(*this, query, flags);
    return statement.release();
}

// ---- EMPTY TABLE ---------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseEmptyTableStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stEmptyTable));
    RequireWord("EMPTY");
    RequireWord("TABLE");
    statement->AddItem(ParseStatementTableName(flags & ~kQualifiers, std::string()));
    if (AcceptWord("IGNORE")) {
        // An empty node used as a mark: present means IGNORE CONSTRAINTS, nil means that the words
        // were not written.
        statement->AddItem(NewNode(tkClause));
        RequireWord("CONSTRAINTS");
    } else {
        statement->AddItem(nullptr);
    }
    return statement.release();
}

// ---- IMPORT TABLE and EXPORT TABLE -------------------------------------------------------

namespace {

TORXExprToken* ParseTransfer(TORXExprParser& parser, TORXParseFlags flags, bool import) {
    TORXTokenTree statement(parser.NewNode(tkStatement, import ? stImportTable : stExportTable));
    parser.RequireWord(import ? "IMPORT" : "EXPORT");
    parser.RequireWord("TABLE");
    // Keeps the caller's qualifier flags, while EMPTY TABLE takes them out before it reads its
    // table.
    statement->AddItem(parser.ParseStatementTableName(flags, std::string()));
    parser.RequireWord(import ? "FROM" : "TO");
    statement->AddItem(parser.ParseFileName());
    parser.RequireWord("IN");
    parser.RequireWord("STORE");
    statement->AddItem(parser.ParseStoreName());

    if (parser.AcceptToken('(')) {
        TORXExprToken* columns = parser.NewNode(tkClause);
        statement->AddItem(columns);
        do {
            columns->AddItem(parser.ParseColumnName());
        } while (parser.AcceptToken(','));
        parser.RequireToken(')');
    } else {
        // A nil says that no columns were named, which is not the same as an empty list, since the
        // parentheses need at least one name.
        statement->AddItem(nullptr);
    }

    // Set before the clause is looked for, so leaving out FORMAT and writing FORMAT DELIMITED give
    // the same tree.
    statement->Option = kFormatDelimited;
    if (parser.AcceptWord("FORMAT")) {
        if (parser.AcceptWord("XML")) {
            statement->Option = kFormatXml;
        } else if (!parser.AcceptWord("DELIMITED")) {
            parser.ErrorExpected("DELIMITED, XML");
        }
    }

    TORXExprToken* encoding = parser.NewNode(tkClause);
    statement->AddItem(encoding);
    // AUTO is both the default and a word that may be written. The node is added even without an
    // ENCODING clause, so a reader can take its Option without a nil test.
    encoding->Option = kEncodingAuto;
    if (parser.AcceptWord("ENCODING")) {
        if (parser.AcceptWord("ANSI")) {
            encoding->Option = kEncodingAnsi;
        } else if (parser.AcceptWord("UNICODE")) {
            encoding->Option = kEncodingUnicode;
        } else if (!parser.AcceptWord("AUTO")) {
            parser.ErrorExpected("AUTO, ANSI, UNICODE");
        }
    }

    // The nil for XML keeps the QUOTE value at item 6. The clauses from here on are matched in
    // this order only, so a QUOTE CHAR written before DELIMITER CHAR leaves the delimiter unread.
    if (statement->Option == kFormatDelimited)
        parser.ParseOptionalValue(statement.get(), "DELIMITER", "CHAR");
    else
        statement->AddItem(nullptr);
    parser.ParseOptionalValue(statement.get(), "QUOTE", "CHAR");
    parser.ParseValueFormats(statement.get());

    // IMPORT says USE HEADERS and EXPORT says INCLUDE HEADERS; both leave the same mark in the
    // tree.
    if (parser.AcceptWord(import ? "USE" : "INCLUDE")) {
        parser.RequireWord("HEADERS");
        statement->AddItem(parser.NewNode(tkClause));
    } else {
        statement->AddItem(nullptr);
    }
    if (parser.AcceptWord("MAX")) {
        parser.RequireWord("ROWS");
        statement->AddItem(parser.ParseUnary(0));
    } else {
        statement->AddItem(nullptr);
    }
    return statement.release();
}

}  // namespace

TORXExprToken* TORXExprParser::ParseImportTableStatement(TORXParseFlags flags) {
    return ParseTransfer(*this, flags, true);
}

TORXExprToken* TORXExprParser::ParseExportTableStatement(TORXParseFlags flags) {
    return ParseTransfer(*this, flags, false);
}

// ---- small shared pieces ----------------------------------------------------------------

// word value, or an empty item.
void TORXExprParser::ParseOptionalValue(TORXExprToken* node, std::string_view word) {
    // Adds exactly one item on both paths. The callers count on that, as the items they add next
    // are found by position.
    if (AcceptWord(word))
        node->AddItem(ParsePrimary(0));
    else
        node->AddItem(nullptr);
}

// word1 word2 value, or an empty item.
void TORXExprParser::ParseOptionalValue(TORXExprToken* node, std::string_view word1,
                                        std::string_view word2) {
    if (AcceptWord(word1)) {
        // Once the first word is accepted the second is compulsory: DELIMITER without CHAR is an
        // error and not an absent clause.
        RequireWord(word2);
        node->AddItem(ParsePrimary(0));
    } else {
        node->AddItem(nullptr);
    }
}

}  // namespace halvo
