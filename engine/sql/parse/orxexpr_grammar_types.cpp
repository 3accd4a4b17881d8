// Data types, object names and the clauses that column, constraint, table,
// trigger, routine and job definitions are built from. The statement parsers
// call these rules and find each clause at a fixed place in the nodes built
// here.
#include <array>

#include "orxexpr.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

// Used as a mask: ParseProcedureCall ands it with its flags, which clears pfColumnWildcard and
// leaves the other permissions as the caller gave them.
constexpr TORXParseFlags kNoWildcard = ~pfColumnWildcard;

// A Boolean constant of the table options ("TRUE" or "FALSE").
TORXExprToken* NewBooleanConstant(TORXExprParser& parser, bool value) {
    TORXExprToken* node = parser.NewNode(tkConstant);
    node->SetDataType(dtBoolean);
    node->Text = value ? "TRUE" : "FALSE";
    return node;
}

// "(" length ")" of a character or byte type; a fixed type without it has
// length 1, a varying one an empty item (or, where a length is required, the
// missing-parenthesis error).
void ParseLength(TORXExprParser& parser, TORXExprToken* node, bool fixed, bool lengthRequired) {
    // Whenever this returns it has added one item, so whatever the caller adds next has a known
    // position. Parenthesized is set only for a written length: CHAR and CHAR(1) both hold a
    // constant, but only the second is marked. The fixed test comes before lengthRequired, so a
    // bare CHAR is accepted even where VARCHAR must state its length.
    if (parser.AcceptToken('(')) {
        node->Parenthesized = true;
        node->AddItem(parser.ParsePrimary(0));
        parser.RequireToken(')');
    } else if (fixed) {
        TORXExprToken* one = parser.NewNode(tkConstant);
        node->AddItem(one);
        one->SetDataType(dtInteger);
        one->Text = "1";
    } else if (lengthRequired) {
        parser.ErrorMissingChar('(');
    } else {
        node->AddItem(nullptr);
    }
}

// "(" precision [, scale] ")"; false when no parenthesis is current.
bool ParsePrecision(TORXExprParser& parser, TORXExprToken* node) {
    // False means that nothing was consumed and nothing added, so the caller may put in its own
    // placeholders. Otherwise (10) adds one item and (10, 2) adds two.
    if (!parser.AcceptToken('(')) return false;
    node->Parenthesized = true;
    node->AddItem(parser.ParsePrimary(0));
    // Anything but the closing parenthesis must be the comma before a scale, so a stray token
    // after the precision is reported here.
    if (!parser.IsToken(')')) {
        parser.RequireToken(',');
        node->AddItem(parser.ParsePrimary(0));
    }
    parser.RequireToken(')');
    return true;
}

// Adds one item with or without COLLATE. It must run after the length item is in place, which puts
// the collation at item 1 of a character type.
void ParseTypeCollation(TORXExprParser& parser, TORXExprToken* node) {
    if (parser.AcceptWord("COLLATE"))
        node->AddItem(parser.ParseCollationName());
    else
        node->AddItem(nullptr);
}

// Both values are written on each call, so a type without a subtype gets an explicit 0.
void SetType(TORXExprToken* node, std::int32_t type, std::int32_t subType = 0) {
    node->SetDataType(type);
    node->SetSubType(subType);
}

// A character type: length (or an empty item for CLOB and GUID), collation.
void CharacterType(TORXExprParser& parser, TORXExprToken* node, std::int32_t subType,
                   bool lengthRequired) {
    // VARCHAR(30) COLLATE x gives item 0 the constant 30 and item 1 the collation name node; a
    // bare VARCHAR, where no length is required, gives two empty items.
    SetType(node, dtChar, subType);
    ParseLength(parser, node, subType == stFixed, lengthRequired);
    ParseTypeCollation(parser, node);
}

void ByteType(TORXExprParser& parser, TORXExprToken* node, std::int32_t subType,
              bool lengthRequired) {
    // Byte types get the length item alone; unlike character types they have no collation item.
    SetType(node, dtBytes, subType);
    ParseLength(parser, node, subType == stFixed, lengthRequired);
}

void CharacterLargeObject(TORXExprParser& parser, TORXExprToken* node) {
    SetType(node, dtLOB, stCLOB);
    // The empty item stands where CharacterType has the length, so that the collation is at item 1
    // for CLOB as well.
    node->AddItem(nullptr);
    ParseTypeCollation(parser, node);
}

// The order matters: ParseDay turns the index into a number starting from 1 for Mon, and
// ParseDayList uses it as the item position.
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                   "Fri", "Sat", "Sun"};
// The index is the item position in the clause built by ParseMonthList, from 0 for Jan to 11 for
// Dec.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The position of the current word in words, or -1.
int WordIndex(const TORXExprParser& parser, std::span<const std::string_view> words) {
    // The word is only tested, not consumed. Callers still need the current token after the lookup
    // and call ReadToken themselves.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (parser.IsWord(words[i])) return static_cast<int>(i);
    return -1;
}

}  // namespace

// ---- data types ---------------------------------------------------------------------------

bool TORXExprParser::ParseDataType(TORXExprToken* node, TORXParseFlags, bool optional,
                                   bool lengthRequired) {
    // Each branch consumes the words of its type, then sets type and subtype on the caller's node
    // and adds the items that type needs. Only the last branch can return false, and by then no
    // word has been consumed, so a caller for which the type is optional can go on with the same
    // token. Once a first word has matched, a wrong continuation is an error even when optional is
    // true.
    if (AcceptWord("BOOLEAN") || AcceptWord("BOOL")) {
        SetType(node, dtBoolean);
    } else if (AcceptWord("SMALLINT")) {
        SetType(node, dtSmallInt);
    } else if (AcceptWord("INTEGER") || AcceptWord("INT")) {
        SetType(node, dtInteger);
    } else if (AcceptWord("BIGINT")) {
        SetType(node, dtBigInt);
    } else if (AcceptWord("DECIMAL") || AcceptWord("NUMERIC")) {
        SetType(node, dtDecimal);
        // Without a precision, two empty items stand for precision and scale.
        if (!ParsePrecision(*this, node)) {
            node->AddItem(nullptr);
            node->AddItem(nullptr);
        }
    } else if (AcceptWord("FLOAT")) {
        SetType(node, dtFloat);
        // The result is ignored on purpose: a bare FLOAT gets no items, where a bare DECIMAL gets
        // two empty ones.
        ParsePrecision(*this, node);
    } else if (AcceptWord("DOUBLE")) {
        // DOUBLE is not a type by itself; DOUBLE PRECISION gives the same node as a FLOAT written
        // without precision.
        RequireWord("PRECISION");
        SetType(node, dtFloat);
    } else if (AcceptWord("CHARACTER")) {
        // VARYING and LARGE are tried before the plain form, because CharacterType would otherwise
        // look for a length or COLLATE at one of these words and leave it unread.
        if (AcceptWord("VARYING")) {
            CharacterType(*this, node, stVarChar, lengthRequired);
        } else if (AcceptWord("LARGE")) {
            RequireWord("OBJECT");
            CharacterLargeObject(*this, node);
        } else {
            CharacterType(*this, node, stFixed, lengthRequired);
        }
    } else if (AcceptWord("CHAR")) {
        // VARYING is consumed while the argument is evaluated, so the length is already the
        // current token when CharacterType starts: CHAR VARYING(20) gives the same node as
        // VARCHAR(20).
        CharacterType(*this, node, AcceptWord("VARYING") ? stVarChar : stFixed, lengthRequired);
    } else if (AcceptWord("VARCHAR")) {
        CharacterType(*this, node, stVarChar, lengthRequired);
    } else if (AcceptWord("GUID")) {
        // A GUID is a character type with its own subtype. No length is read, but the empty item
        // is still added to keep the collation at item 1.
        SetType(node, dtChar, stGUID);
        node->AddItem(nullptr);
        ParseTypeCollation(*this, node);
    } else if (AcceptWord("BYTE")) {
        ByteType(*this, node, AcceptWord("VARYING") ? stVarByte : stFixed, lengthRequired);
    } else if (AcceptWord("VARBYTE")) {
        ByteType(*this, node, stVarByte, lengthRequired);
    } else if (AcceptWord("BINARY")) {
        // BINARY only begins BINARY LARGE OBJECT, the long spelling of BLOB; followed by anything
        // else it is an error.
        RequireWord("LARGE");
        RequireWord("OBJECT");
        SetType(node, dtLOB, stBLOB);
    } else if (AcceptWord("BLOB")) {
        SetType(node, dtLOB, stBLOB);
    } else if (AcceptWord("CLOB")) {
        CharacterLargeObject(*this, node);
    } else if (AcceptWord("DATE")) {
        SetType(node, dtDate);
    } else if (AcceptWord("TIME")) {
        SetType(node, dtTime);
    } else if (AcceptWord("TIMESTAMP")) {
        SetType(node, dtTimestamp);
    } else if (AcceptWord("INTERVAL")) {
        // ParseIntervalQualifier supplies both values: the interval's data type and the qualifier,
        // which is kept as the node's subtype.
        std::int32_t type = 0;
        std::int32_t qualifier = 0;
        ParseIntervalQualifier(type, qualifier, true);
        SetType(node, type, qualifier);
    } else {
        // The error call must not return; if it did, the method would report success for a node
        // that has no type.
        if (optional) return false;
        ErrorExpected("data type");
    }
    return true;
}

// ---- object names -----------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseObjectName(std::uint8_t kind, std::string_view what) {
    // The shared rule for a one-part name: the token is checked before a node is made, and its
    // text is copied before ReadToken moves on. A dot after the name is not looked at and stays
    // for the caller. The what text appears only in the error.
    if (!IsNameToken()) ErrorExpected(what);
    TORXTokenTree node(NewNode(kind));
    node->Name = TokenText();
    ReadToken();
    return node.release();
}

// This and the wrappers below differ only in the node kind and the noun shown in the error. The
// kind is what later tells one sort of name from another, as the node otherwise holds just the
// name.
TORXExprToken* TORXExprParser::ParseBackupName() { return ParseObjectName(tkBackupName, "backup name"); }
TORXExprToken* TORXExprParser::ParseDatabaseName() { return ParseObjectName(tkDatabaseName, "database name"); }
TORXExprToken* TORXExprParser::ParseUpdatesName() { return ParseObjectName(tkUpdatesName, "updates name"); }
TORXExprToken* TORXExprParser::ParseTextFilterName() { return ParseObjectName(tkTextFilterName, "text filter name"); }
TORXExprToken* TORXExprParser::ParseWordGeneratorName() { return ParseObjectName(tkWordGeneratorName, "word generator name"); }
TORXExprToken* TORXExprParser::ParseMigratorName() { return ParseObjectName(tkMigratorName, "migrator name"); }
TORXExprToken* TORXExprParser::ParseModuleName() { return ParseObjectName(tkModuleName, "module name"); }
TORXExprToken* TORXExprParser::ParseJobName() { return ParseObjectName(tkJob, "job name"); }
TORXExprToken* TORXExprParser::ParseStoreName() { return ParseObjectName(tkStoreName, "store name"); }
TORXExprToken* TORXExprParser::ParseFileName() { return ParseObjectName(tkFileName, "file name"); }
TORXExprToken* TORXExprParser::ParseUserName() { return ParseObjectName(tkUserName, "user name"); }
TORXExprToken* TORXExprParser::ParseRoleName() { return ParseObjectName(tkRoleName, "role name"); }
// The grammar can't tell a user from a role here, so the node has a kind of its own instead of
// tkUserName or tkRoleName.
TORXExprToken* TORXExprParser::ParseAuthorizationName() { return ParseObjectName(tkAuthorizationName, "user or role name"); }
TORXExprToken* TORXExprParser::ParseColumnName() { return ParseObjectName(tkColumnName, "column name"); }
// The same kind as a full definition from ParseConstraint, but with the name alone: no constraint
// code and no items.
TORXExprToken* TORXExprParser::ParseConstraintName() { return ParseObjectName(tkConstraint, "constraint name"); }
TORXExprToken* TORXExprParser::ParseViewName() { return ParseObjectName(tkViewName, "view name"); }
TORXExprToken* TORXExprParser::ParseProcedureName() { return ParseObjectName(tkProcedure, "procedure name"); }
TORXExprToken* TORXExprParser::ParseFunctionName() { return ParseObjectName(tkFunction, "function name"); }
TORXExprToken* TORXExprParser::ParseIndexName() { return ParseObjectName(tkIndexName, "index name"); }
TORXExprToken* TORXExprParser::ParseTriggerName() { return ParseObjectName(tkTrigger, "trigger name"); }
TORXExprToken* TORXExprParser::ParseCursorName() { return ParseObjectName(tkCursorName, "cursor name"); }
// Yields the kind that ParseParameterDeclaration also uses, but without reading a direction and
// without a type item.
TORXExprToken* TORXExprParser::ParseParameterName() { return ParseObjectName(tkParameter, "parameter name"); }
TORXExprToken* TORXExprParser::ParseCollationName() { return ParseObjectName(tkCollationName, "collation name"); }
TORXExprToken* TORXExprParser::ParsePreparedStatementName() {
    return ParseObjectName(tkStatementReference, "statement name");
}

TORXExprToken* TORXExprParser::ParsePrivilege() {
    static constexpr std::string_view kPrivileges[] = {
        "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER",
        "DROP", "MAINTAIN", "BACKUP", "RESTORE", "EXECUTE"};
    // The index itself is not needed, only whether the word is in the list. The error text repeats
    // the list by hand, so a new privilege has to be added in both places.
    if (WordIndex(*this, kPrivileges) < 0)
        ErrorExpected("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, "
                      "RESTORE, EXECUTE");
    TORXTokenTree node(NewNode(tkPrivilege));
    // The name is taken from the raw token, not from the table above, so it is not replaced by the
    // table's spelling.
    node->Name = std::string(RawTokenText());
    ReadToken();
    return node.release();
}

TORXExprToken* TORXExprParser::ParseStatementTableName(TORXParseFlags flags,
                                                       std::string_view databaseName) {
    // databaseName is a default that a written qualifier replaces. With the default d, the name t
    // stays in d and x.t goes to database x, while Information.t stays in d with Information as
    // its schema.
    return ParseQualifiedTableName(tkTableName, flags, databaseName);
}

// CALL target: any token's text as the name, then optional arguments.
TORXExprToken* TORXExprParser::ParseProcedureCall(TORXParseFlags flags) {
    TORXTokenTree node(NewNode(tkProcedureCall));
    node->Name = TokenText();
    ReadToken();
    if (AcceptToken('(')) {
        // The check for a closing parenthesis allows an empty argument list; CALL p and CALL p()
        // both give a node without items.
        if (!IsToken(')')) {
            do {
                node->AddItem(ParseOr(flags & kNoWildcard));
            } while (AcceptToken(','));
        }
        RequireToken(')');
    }
    return node.release();
}

// ---- column definition clauses ------------------------------------------------------------------

// COMPRESSION level
TORXExprToken* TORXExprParser::ParseCompression() {
    // The pattern of the optional clauses below: a null result means the keyword was absent and
    // nothing was consumed, so the caller can store the result at the clause's place either way.
    if (!IsWord("COMPRESSION")) return nullptr;
    TORXTokenTree clause(NewNode(tkClause));
    ReadToken();
    clause->AddItem(ParsePrimary(0));
    return clause.release();
}

// DEFAULT expression (or the expression alone); the text is kept.
TORXExprToken* TORXExprParser::ParseDefault(bool keywordRequired) {
    // With keywordRequired the clause is optional and its absence gives null. Without it an
    // expression has to follow at once, since there is no keyword by which to see that it is
    // missing.
    if (keywordRequired && !IsWord("DEFAULT")) return nullptr;
    TORXTokenTree clause(NewNode(tkClause, clDefault));
    if (keywordRequired) ReadToken();
    // The mark is set after DEFAULT has been read, so Text holds the expression without the
    // keyword. The expression is read with ParseAdditive, not with ParseOr as in the generated and
    // computed clauses.
    PushMark();
    clause->AddItem(ParseAdditive(0));
    clause->Text = PopMarkText();
    return clause.release();
}

// NOT NULL [ERROR CODE code MESSAGE message]
TORXExprToken* TORXExprParser::ParseNotNull() {
    // Once NOT is current, NULL has to follow, so call this only where NOT can't begin anything
    // else. The clause's presence carries the meaning; items 0 and 1 are the error code and
    // message, both empty when ERROR is not written.
    if (!IsWord("NOT")) return nullptr;
    TORXTokenTree clause(NewNode(tkClause));
    ReadToken();
    RequireWord("NULL");
    if (AcceptWord("ERROR")) {
        RequireWord("CODE");
        clause->AddItem(ParsePrimary(0));
        RequireWord("MESSAGE");
        clause->AddItem(ParsePrimary(0));
    } else {
        clause->AddItem(nullptr);
        clause->AddItem(nullptr);
    }
    return clause.release();
}

// [(START WITH n [, INCREMENT BY m])] after IDENTITY.
void TORXExprParser::ParseIdentityOptions(TORXExprToken* clause) {
    // No parenthesis gives two empty items; (START WITH 10) gives one item; (START WITH 10,
    // INCREMENT BY 5) gives 10 at item 0 and 5 at item 1. START WITH can't be left out once the
    // parenthesis is open.
    if (!AcceptToken('(')) {
        clause->AddItem(nullptr);
        clause->AddItem(nullptr);
        return;
    }
    RequireWord("START");
    RequireWord("WITH");
    clause->AddItem(ParsePrimary(0));
    if (AcceptToken(',')) {
        RequireWord("INCREMENT");
        RequireWord("BY");
        clause->AddItem(ParsePrimary(0));
    }
    RequireToken(')');
}

// GENERATED ALWAYS AS IDENTITY ..., GENERATED ALWAYS AS expression,
// GENERATED BY DEFAULT AS IDENTITY ...
TORXExprToken* TORXExprParser::ParseGenerated() {
    if (!IsWord("GENERATED")) return nullptr;
    // The clause is made without a code because the form is known only some words later; each
    // branch sets the code before it adds items.
    TORXTokenTree clause(NewNode(tkClause));
    ReadToken();
    if (AcceptWord("ALWAYS")) {
        RequireWord("AS");
        if (AcceptWord("IDENTITY")) {
            clause->Code = clGeneratedAlwaysAsIdentity;
            ParseIdentityOptions(clause.get());
        } else {
            clause->Code = clGeneratedAlwaysAsExpression;
            PushMark();
            // The flag asks the expression parser to stop before NOT NULL, so that in AS a + b NOT
            // NULL the last two words are left for the column's own NOT NULL clause.
            clause->AddItem(ParseOr(pfStopAtNotNull));
            clause->Text = PopMarkText();
        }
    } else if (AcceptWord("BY")) {
        // BY DEFAULT exists only for identities, so IDENTITY is required here, where ALWAYS also
        // admits an expression.
        RequireWord("DEFAULT");
        RequireWord("AS");
        RequireWord("IDENTITY");
        clause->Code = clGeneratedByDefaultAsIdentity;
        ParseIdentityOptions(clause.get());
    } else {
        ErrorExpected("ALWAYS, BY");
    }
    return clause.release();
}

// COMPUTED ALWAYS AS expression
TORXExprToken* TORXExprParser::ParseComputed() {
    if (!IsWord("COMPUTED")) return nullptr;
    TORXTokenTree clause(NewNode(tkClause, clComputed));
    ReadToken();
    RequireWord("ALWAYS");
    RequireWord("AS");
    PushMark();
    // Stops before NOT NULL like a generated expression, but also passes pfNoUserFunctions, which
    // GENERATED ALWAYS AS does not.
    clause->AddItem(ParseOr(pfStopAtNotNull | pfNoUserFunctions));
    clause->Text = PopMarkText();
    return clause.release();
}

// DESCRIPTION text: the text expression itself.
TORXExprToken* TORXExprParser::ParseDescription() {
    // There is no clause node around the text, so a null result alone says that no description was
    // written.
    if (!AcceptWord("DESCRIPTION")) return nullptr;
    return ParsePrimary(0);
}

// ERROR CODE code MESSAGE message
TORXExprToken* TORXExprParser::ParseErrorClause() {
    // The same two values that ParseNotNull puts directly into its own clause; here they form a
    // separate clause, null when ERROR is absent.
    if (!IsWord("ERROR")) return nullptr;
    TORXTokenTree clause(NewNode(tkClause));
    ReadToken();
    RequireWord("CODE");
    clause->AddItem(ParsePrimary(0));
    RequireWord("MESSAGE");
    clause->AddItem(ParsePrimary(0));
    return clause.release();
}

// ---- constraints ----------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseConstraint(TORXParseFlags flags) {
    // CONSTRAINT name is optional. Without it Name is left unset and the body starts at the
    // current token.
    TORXTokenTree node(NewNode(tkConstraint));
    if (AcceptWord("CONSTRAINT")) {
        if (!IsNameToken()) ErrorExpected("constraint name");
        node->Name = TokenText();
        ReadToken();
    }
    ParseConstraintBody(node.get(), flags);
    return node.release();
}

void TORXExprParser::ParseConstraintBody(TORXExprToken* node, TORXParseFlags flags) {
    const auto emptyItems = [node](int count) {
        for (int i = 0; i < count; ++i) node->AddItem(nullptr);
    };
    // REFERENCES table columns [actions]
    const auto references = [this, node, flags] {
        RequireWord("REFERENCES");
        // Clearing pfSchemaQualifier makes ParseQualifiedTableName refuse a dot, so the referenced
        // table has to be a plain name whatever the caller allows elsewhere.
        node->AddItem(ParseStatementTableName(flags & ~pfSchemaQualifier, {}));
        // The referenced columns must be listed even if the caller forbids or does not require a
        // list for the key itself. Both flags have to change, because ParseKeyColumns tests
        // pfNoColumnList first and would return null.
        node->AddItem(ParseKeyColumns((flags | pfColumnListRequired) & ~pfNoColumnList));
        ParseReferentialActions(node);
    };
    if (AcceptWord("PRIMARY")) {
        RequireWord("KEY");
        node->Code = clPrimaryKey;
        node->AddItem(ParseKeyColumns(flags));
        emptyItems(3);
    } else if (AcceptWord("UNIQUE")) {
        node->Code = clUnique;
        node->AddItem(ParseKeyColumns(flags));
        emptyItems(3);
    } else if (AcceptWord("FOREIGN")) {
        RequireWord("KEY");
        node->Code = clForeignKey;
        // A foreign key's items are its own columns at 0, the referenced table at 1, the
        // referenced columns at 2, the update action at 3 and the delete action at 4.
        node->AddItem(ParseKeyColumns(flags));
        references();
    } else if (IsWord("REFERENCES") && (flags & pfColumnListRequired) == 0) {
        // The short form, open only where no column list is required. The word was tested and not
        // consumed because the references lambda reads it itself. Item 0 stays empty, which keeps
        // the other items where the long form has them.
        node->Code = clForeignKey;
        node->AddItem(nullptr);
        references();
    } else if (AcceptWord("CHECK")) {
        node->Code = clCheck;
        PushMark();
        // No flags are passed, so nothing that the caller's flags permit carries over into the
        // condition. Its source text is kept next to the tree.
        node->AddItem(ParseOr(0));
        node->Text = PopMarkText();
        emptyItems(3);
    } else {
        ErrorExpected("PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
    }
}

// "(" column { "," column } ")", where a list may or must stand.
TORXExprToken* TORXExprParser::ParseKeyColumns(TORXParseFlags flags) {
    // The order of the tests decides: pfNoColumnList gives null even before a parenthesis;
    // otherwise pfColumnListRequired makes a missing parenthesis an error; with neither flag a
    // list is read only if one is there. An empty list () fails in ParseColumnName, and repeated
    // names are not checked here.
    if ((flags & pfNoColumnList) != 0) return nullptr;
    if ((flags & pfColumnListRequired) == 0 && !IsToken('(')) return nullptr;
    TORXTokenTree clause(NewNode(tkClause));
    RequireToken('(');
    do {
        clause->AddItem(ParseColumnName());
    } while (AcceptToken(','));
    RequireToken(')');
    return clause.release();
}

void TORXExprParser::ParseReferentialActions(TORXExprToken* node) {
    // Adds two items, update first and delete second, with an empty one for an action that is not
    // written. If both are written, UPDATE has to come first; after a leading ON DELETE no second
    // ON is read.
    if (!AcceptWord("ON")) {
        node->AddItem(nullptr);
        node->AddItem(nullptr);
        return;
    }
    if (AcceptWord("UPDATE")) {
        ParseReferentialAction(node);
        if (AcceptWord("ON")) {
            RequireWord("DELETE");
            ParseReferentialAction(node);
        } else {
            node->AddItem(nullptr);
        }
    } else if (AcceptWord("DELETE")) {
        node->AddItem(nullptr);
        ParseReferentialAction(node);
    } else {
        ErrorExpected("UPDATE, DELETE");
    }
}

void TORXExprParser::ParseReferentialAction(TORXExprToken* node) {
    // The deciding word is only tested in the branches, and the ReadToken at the end consumes it.
    // SET is consumed at once because its meaning depends on the next word: for SET NULL, NULL is
    // the word left to that last ReadToken.
    std::uint8_t code = 0;
    if (IsWord("CASCADE")) {
        code = clCascade;
    } else if (IsWord("RESTRICT")) {
        code = clRestrict;
    } else if (AcceptWord("SET")) {
        if (IsWord("NULL"))
            code = clSetNull;
        else if (IsWord("DEFAULT"))
            code = clSetDefault;
        else
            ErrorExpected("NULL, DEFAULT");
    } else if (AcceptWord("NO")) {
        RequireWord("ACTION");
        // NO ACTION is stored as an empty item, the same as no action at all. The early return is
        // needed because ACTION is already consumed, and the ReadToken below would swallow the
        // token after it.
        node->AddItem(nullptr);
        return;
    } else {
        ErrorExpected("CASCADE, SET, RESTRICT, NO");
    }
    node->AddItem(NewNode(tkClause, code));
    ReadToken();
}

// ---- table options ------------------------------------------------------------------------------

void TORXExprParser::ParseTableOptions(TORXExprToken* node) {
    // Options are read in one fixed order, and an absent one still leaves an empty item. Counted
    // from the first item added here: description 0, version 1, read-only 2, encrypted 3, index
    // page size 4, blob block size 5, publish block size 6, publish compression 7, the four buffer
    // sizes 8 to 11, attributes 12. A new option in the middle would shift those after it.
    const auto value = [this] { return ParsePrimary(0); };
    const auto optional = [this, node, &value](std::string_view word) {
        if (AcceptWord(word))
            node->AddItem(value());
        else
            node->AddItem(nullptr);
    };
    // DESCRIPTION text, VERSION number
    optional("DESCRIPTION");
    optional("VERSION");
    // READONLY | READWRITE
    if (IsWord("READONLY") || IsWord("READWRITE")) {
        // One item serves both words: READONLY gives TRUE, READWRITE gives FALSE, and an empty
        // item means that neither was written. The word must be tested before ReadToken replaces
        // it.
        node->AddItem(NewBooleanConstant(*this, IsWord("READONLY")));
        ReadToken();
    } else {
        node->AddItem(nullptr);
    }
    // ENCRYPTED | UNENCRYPTED
    if (IsWord("ENCRYPTED") || IsWord("UNENCRYPTED")) {
        node->AddItem(NewBooleanConstant(*this, IsWord("ENCRYPTED")));
        ReadToken();
    } else {
        node->AddItem(nullptr);
    }
    // INDEX PAGE SIZE n
    if (AcceptWord("INDEX")) {
        RequireWord("PAGE");
        RequireWord("SIZE");
        node->AddItem(value());
    } else {
        node->AddItem(nullptr);
    }
    // BLOB BLOCK SIZE n
    if (AcceptWord("BLOB")) {
        RequireWord("BLOCK");
        RequireWord("SIZE");
        node->AddItem(value());
    } else {
        node->AddItem(nullptr);
    }
    // PUBLISH BLOCK SIZE n [PUBLISH COMPRESSION m] | PUBLISH COMPRESSION m
    const std::int32_t publishBlock = node->Count();
    node->AddItem(nullptr);
    node->AddItem(nullptr);
    if (AcceptWord("PUBLISH")) {
        if (AcceptWord("BLOCK")) {
            RequireWord("SIZE");
            node->SetItem(publishBlock, value());
            // After the block size a second PUBLISH can only introduce the compression, so any
            // other word is an error.
            if (AcceptWord("PUBLISH")) {
                RequireWord("COMPRESSION");
                node->SetItem(publishBlock + 1, value());
            }
        } else if (AcceptWord("COMPRESSION")) {
            node->SetItem(publishBlock + 1, value());
        } else {
            ErrorExpected("BLOCK, COMPRESSION");
        }
    }
    // MAX ROW | INDEX | BLOB | PUBLISH BUFFER SIZE n, each once, any order
    static constexpr std::array<std::string_view, 4> kBuffers = {"ROW", "INDEX", "BLOB",
                                                                 "PUBLISH"};
    // Four empty places are reserved in the order of kBuffers, so the sizes can be written in any
    // order: MAX BLOB BUFFER SIZE fills the third place even if it comes first.
    const std::int32_t firstBuffer = node->Count();
    for (std::size_t i = 0; i < kBuffers.size(); ++i) node->AddItem(nullptr);
    std::size_t filled = 0;
    // The count is tested before AcceptWord, so once all four places are filled a further MAX is
    // not consumed.
    while (filled < kBuffers.size() && AcceptWord("MAX")) {
        // The array size means that nothing was found. A word matches only while its place is
        // still empty, so a repeated buffer fails just like an unknown word.
        std::size_t which = kBuffers.size();
        for (std::size_t i = 0; i < kBuffers.size(); ++i)
            if (node->Item(firstBuffer + static_cast<std::int32_t>(i)) == nullptr &&
                IsWord(kBuffers[i]))
                which = i;
        if (which == kBuffers.size()) {
            // Lists only the buffers not yet given: after MAX ROW BUFFER SIZE n, a second MAX ROW
            // reports INDEX, BLOB, PUBLISH. The list can't be empty, as the loop runs only while a
            // place is free.
            std::string missing;
            for (std::size_t i = 0; i < kBuffers.size(); ++i) {
                if (node->Item(firstBuffer + static_cast<std::int32_t>(i)) != nullptr) continue;
                if (!missing.empty()) missing += ", ";
                missing += kBuffers[i];
            }
            ErrorExpected(missing);
        }
        ReadToken();
        RequireWord("BUFFER");
        RequireWord("SIZE");
        node->SetItem(firstBuffer + static_cast<std::int32_t>(which), value());
        ++filled;
    }
    // ATTRIBUTES text
    optional("ATTRIBUTES");
}

// ---- triggers, routines, jobs ------------------------------------------------------------------------

// WHEN condition
TORXExprToken* TORXExprParser::ParseTriggerWhen(TORXParseFlags flags) {
    if (!IsWord("WHEN")) return nullptr;
    TORXTokenTree clause(NewNode(tkClause));
    ReadToken();
    // The mark follows WHEN, so Text is the bare condition. The caller's flags go on unchanged and
    // decide what the condition may contain.
    PushMark();
    clause->AddItem(ParseOr(flags));
    clause->Text = PopMarkText();
    return clause.release();
}

// [IN | OUT | INOUT] name
TORXExprToken* TORXExprParser::ParseParameterDeclaration(TORXParseFlags flags) {
    std::uint8_t code = clInParameter;
    if (IsWord("OUT") || IsWord("INOUT")) {
        // The permission is checked while OUT or INOUT is still the current token, before it is
        // consumed. IN needs no permission and gives the same code as no word at all.
        RequireFlag(flags, pfOutputParameters);
        code = IsWord("OUT") ? clOutParameter : clInOutParameter;
        ReadToken();
    } else {
        AcceptWord("IN");
    }
    if (!IsNameToken()) ErrorExpected("parameter name");
    TORXTokenTree node(NewNode(tkParameter, code));
    node->Name = TokenText();
    ReadToken();
    return node.release();
}

// "(" parameter type [DESCRIPTION text] { "," ... } ")"
TORXExprToken* TORXExprParser::ParseParameterList(TORXParseFlags flags) {
    TORXTokenTree clause(NewNode(tkClause));
    // A parameter list is never null: the clause comes back empty when the flag forbids a list,
    // when no parenthesis follows and for (). The flag is tested first, so a forbidden parenthesis
    // is left unconsumed.
    if ((flags & pfNoParameterList) != 0 || !AcceptToken('(')) return clause.release();
    if (!AcceptToken(')')) {
        do {
            TORXExprToken* parameter = ParseParameterDeclaration(flags);
            // The parameter joins the clause before its type is read, so an error in the type
            // leaves no node outside the tree. Its item 0 is the type and item 1 the description
            // or an empty item.
            clause->AddItem(parameter);
            TORXExprToken* type = NewNode(tkDataType);
            parameter->AddItem(type);
            ParseDataType(type, flags, false, false);
            parameter->AddItem(ParseDescription());
        } while (AcceptToken(','));
        RequireToken(')');
    }
    return clause.release();
}

TORXExprToken* TORXExprParser::ParseFunctionResult(TORXParseFlags flags) {
    TORXTokenTree clause(NewNode(tkClause));
    // The result is shaped like a parameter list with one entry, so its type is found at item 0 as
    // for any parameter, but there is no description item. No keyword is read here; the current
    // token must already be the first word of the type.
    TORXExprToken* result = NewNode(tkParameter, clFunctionResult);
    clause->AddItem(result);
    result->Name = "Result";
    TORXExprToken* type = NewNode(tkDataType);
    result->AddItem(type);
    ParseDataType(type, flags, false, false);
    return clause.release();
}

// day or month words separated by commas, each at its position.
TORXExprToken* TORXExprParser::ParseNameList(std::span<const std::string_view> words,
                                             std::string_view duplicate,
                                             std::string_view missing) {
    TORXTokenTree clause(NewNode(tkClause));
    // One empty place per word is made first, so the written order does not matter: Fri, Mon fills
    // items 4 and 0 of a day list. An empty item means that the word was not given.
    for (std::size_t i = 0; i < words.size(); ++i) clause->AddItem(nullptr);
    do {
        const int index = WordIndex(*this, words);
        // This covers both an empty list and an unknown word after a comma. It has to come before
        // the lookup below, where index -1 would not be a valid position.
        if (index < 0) ErrorInvalid(missing);
        if (clause->Item(index) != nullptr) ErrorInvalid(duplicate);
        TORXExprToken* word = NewNode(tkConstant);
        // The text comes from the table, so it has one spelling however the word was written.
        word->Text = std::string(words[static_cast<std::size_t>(index)]);
        clause->SetItem(index, word);
        ReadToken();
    } while (AcceptToken(','));
    return clause.release();
}

TORXExprToken* TORXExprParser::ParseDayList() {
    return ParseNameList(kDays, "duplicate day specified", "at least one day must be specified");
}

TORXExprToken* TORXExprParser::ParseMonthList() {
    return ParseNameList(kMonths, "duplicate month specified",
                         "at least one month must be specified");
}

TORXExprToken* TORXExprParser::ParseDay() {
    const int index = WordIndex(*this, kDays);
    if (index < 0) ErrorInvalid("a day must be specified");
    TORXTokenTree node(NewNode(tkConstant));
    node->SetDataType(dtInteger);
    // Days count from 1, unlike the positions in ParseDayList: Mon has index 0 and gives 1, Sun
    // has index 6 and gives 7. Adding to the character '1' works because kDays has fewer than ten
    // entries.
    node->Text = std::string(1, static_cast<char>('1' + index));
    ReadToken();
    return node.release();
}

}  // namespace halvo
