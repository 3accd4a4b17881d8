// CREATE, ALTER, DROP and RENAME of the objects of a database's catalog
// (tables, views, indexes, text indexes, triggers, functions, procedures),
// ENABLE TRIGGER and DISABLE TRIGGER, and the stored texts of routines and
// triggers that CREATE and ALTER keep in the statement node. The objects of
// the configuration are read by the administrative statements' rules.
#include "orxexpr.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

// Builds the statement trees for creating, altering, dropping, renaming, enabling and disabling
// catalog objects. ReadObjectKind turns the kind words into a code, and that code picks the
// definition, drop or rename rule that adds the statement's items. Items are found by position, so
// a clause left out adds a nil and the later ones keep their places. Texts to be stored are
// captured from PushMark to the token on which the mark is popped, so the pop has to come before
// the next clause is read. A TORXTokenTree holds the growing statement until release hands it on.
constexpr TORXParseFlags kQualifiers = pfSchemaQualifier | pfDatabaseQualifier;

// ALTER TABLE actions, the Code of an alteration list.
constexpr std::uint8_t kActionAdd = 1;

// Column definition forms.
constexpr std::int32_t kColumnCreate = 0;  // CREATE TABLE: six items
// The seventh item, at position 6, is the value of the AT clause.
constexpr std::int32_t kColumnAdd = 1;     // ADD COLUMN: seven items
// Positions 6 and 7 stay nil in this form. ParseColumnAlteration uses them for MOVE TO and RESTART
// WITH, so both ways of altering a column give eight items.
constexpr std::int32_t kColumnAlter = 2;   // ALTER COLUMN ... AS: eight items

// A definition list node of CREATE TABLE.
constexpr std::uint8_t kDefinition = 1;

// A constraint node holds its body in items 0 to 4, its ERROR CODE ...
// MESSAGE list at item 5 and its DESCRIPTION at item 6.
constexpr std::int32_t kConstraintBodyItems = 5;

// These lists only fill the error message when no kind word matches. ReadObjectKind tests the
// words itself, so a new kind needs both its test and its entry here.
constexpr std::string_view kCreateKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, "
    "INDEX, TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE";
// DROP reports with this list too, because ReadObjectKind falls back to it for each use other than
// Create and Rename.
constexpr std::string_view kAlterKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
    "TRIGGER, FUNCTION, PROCEDURE, STORE";
constexpr std::string_view kRenameKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
    "TRIGGER, FUNCTION, PROCEDURE, STORE, FILE";

struct KindWord {
    std::string_view word;
    std::int32_t kind;
};

// Holds only kinds that a single word names in each use. TEXT FILTER, TEXT INDEX, WORD GENERATOR
// and TEMPORARY TABLE need a second word, and FILE counts only after RENAME, so ReadObjectKind
// tests those before it walks this table.
constexpr KindWord kKindWords[] = {
    {"DATABASE", okDatabase}, {"USER", okUser},         {"ROLE", okRole},
    {"MODULE", okModule},     {"JOB", okJob},           {"TABLE", okTable},
    {"VIEW", okView},         {"INDEX", okIndex},       {"TRIGGER", okTrigger},
    {"FUNCTION", okFunction}, {"PROCEDURE", okProcedure}, {"STORE", okStore},
    {"MIGRATOR", okMigrator},
};

enum class KindUse { Create, Alter, Drop, Rename };

// Reads the object kind words after CREATE, ALTER, DROP or RENAME and
// answers the kind; temporary is set for CREATE TEMPORARY TABLE.
std::int32_t ReadObjectKind(TORXExprParser& parser, KindUse use, bool& temporary) {
    // Cleared first, so that the caller gets a defined value on each path, including the uses that
    // do not know TEMPORARY.
    temporary = false;
    const std::string_view expected = use == KindUse::Create   ? kCreateKinds
                                      : use == KindUse::Rename ? kRenameKinds
                                                               : kAlterKinds;
    // TEMPORARY commits the statement to a table: CREATE TEMPORARY VIEW fails at its third word.
    if (use == KindUse::Create && parser.AcceptWord("TEMPORARY")) {
        parser.RequireWord("TABLE");
        temporary = true;
        return okTable;
    }
    // TEXT is consumed before the second word is known, so this branch has to end in a kind or in
    // an error. The function relies on ErrorExpected not returning, here and at its end.
    if (parser.AcceptWord("TEXT")) {
        if (parser.AcceptWord("FILTER")) return okTextFilter;
        // After DROP and RENAME only TEXT FILTER is read, so the message for those uses names
        // FILTER alone.
        if (use == KindUse::Create || use == KindUse::Alter) {
            if (parser.AcceptWord("INDEX")) return okTextIndex;
            parser.ErrorExpected("FILTER, INDEX");
        }
        parser.ErrorExpected("FILTER");
    }
    if (parser.AcceptWord("WORD")) {
        parser.RequireWord("GENERATOR");
        return okWordGenerator;
    }
    if (use == KindUse::Rename && parser.AcceptWord("FILE")) return okFile;
    // AcceptWord moves past a matching word, so the scan leaves the parser on whatever follows the
    // kind, usually the object's name.
    for (const KindWord& entry : kKindWords) {
        if (parser.AcceptWord(entry.word)) return entry.kind;
    }
    parser.ErrorExpected(expected);
}

// Sorts out the kinds whose CREATE and ALTER go to ParseConfigurationObject. DROP and RENAME do
// not ask here; they reach the configuration rules through the default case of their own switch,
// so a new kind has to be placed in both.
bool IsConfigurationKind(std::int32_t kind) {
    switch (kind) {
        case okDatabase:
        case okUser:
        case okRole:
        case okModule:
        case okTextFilter:
        case okWordGenerator:
        case okJob:
        case okMigrator:
        case okStore: return true;
        default: return false;
    }
}

// Makes a typed constant node from a C++ value instead of from a token. ParseViewDefinition needs
// it because WITH and WITHOUT CHECK OPTION carry no literal in the statement.
TORXExprToken* NewBoolean(const TORXExprParser& parser, bool value) {
    TORXExprToken* node = parser.NewNode(tkConstant);
    node->SetDataType(dtBoolean);
    node->Text = value ? "TRUE" : "FALSE";
    return node;
}

// Only looks at the current word, so ParseConstraint still finds it. A constraint without a name
// starts directly with its own keyword, such as PRIMARY.
bool IsTableConstraintStart(const TORXExprParser& parser) {
    return parser.IsWord("CONSTRAINT") || parser.IsWord("PRIMARY") || parser.IsWord("UNIQUE") ||
           parser.IsWord("FOREIGN") || parser.IsWord("CHECK");
}

// Whether the column-level constraints of a column definition end here.
bool EndsColumnConstraints(TORXExprParser& parser, std::int32_t form) {
    // A comma, the end of the input and the statement terminator end the constraints in each form.
    // They are tested but not consumed, because the rule that reads the list needs the comma to go
    // on with the next entry.
    if (parser.IsToken(tokEnd) || parser.IsToken(',') ||
        parser.IsToken(static_cast<std::uint8_t>(parser.Source()->GetStatementTerminator())))
        return true;
    // Serves CREATE TABLE and ALTER COLUMN ... AS, the two forms that reach the second loop.
    static constexpr std::string_view kCreateStops[] = {
        "DESCRIPTION", "VERSION", "ATTRIBUTES", "READONLY", "ENCRYPTED",
        "INDEX",       "BLOB",    "PUBLISH",    "MAX"};
    // AT belongs to this form alone, which reads an AT value after DESCRIPTION. Without the entry,
    // AT would be passed to ParseConstraint as the start of a further constraint.
    static constexpr std::string_view kAddStops[] = {
        "DESCRIPTION", "AT", "VERSION", "ATTRIBUTES", "ENCRYPTED", "INDEX", "BLOB", "PUBLISH", "MAX"};
    if (form == kColumnAdd) {
        for (std::string_view word : kAddStops)
            if (parser.IsWord(word)) return true;
        return false;
    }
    // Closes the definition list of CREATE TABLE. ADD COLUMN stands in no such list and has been
    // answered above.
    if (parser.IsToken(')')) return true;
    for (std::string_view word : kCreateStops)
        if (parser.IsWord(word)) return true;
    return false;
}

// The text a routine or trigger is stored with: the kind word, a blank and
// the name in double quotes (a double quote inside it doubled).
std::string RoutineHeader(std::string_view kind, std::string_view name) {
    // The kind TRIGGER and the name a"b give TRIGGER "a""b".
    std::string text(kind);
    text += ' ';
    text += QuoteText(name, '"');
    return text;
}

}  // namespace

// The captured text up to the current token, without the blanks and line
// ends in front of the token.
std::string TORXExprParser::BodyText() {
    // Pops the mark, so each call needs its own earlier PushMark. The cast in the loop matters
    // where char is signed: a byte such as 0xC3 would compare as a negative number, count as blank
    // and be cut off the end of the text.
    std::string text = PopMarkText();
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    return text;
}

// ---- CREATE, ALTER, DROP, RENAME --------------------------------------------------------

namespace {

// The definition part that CREATE and ALTER share, by object kind.
void ParseObjectDefinition(TORXExprParser& parser, TORXExprToken* statement, std::int32_t kind,
                           TORXParseFlags flags, bool create) {
    // The configuration kinds leave before the switch, so its default case is reached only by
    // okProcedure.
    if (IsConfigurationKind(kind)) {
        parser.ParseConfigurationObject(statement, flags, create);
        return;
    }
    switch (kind) {
        case okTable: parser.ParseTableDefinition(statement, flags, create); break;
        case okView: parser.ParseViewDefinition(statement, flags); break;
        case okIndex: parser.ParseIndexDefinition(statement, flags); break;
        case okTextIndex: parser.ParseTextIndexDefinition(statement, flags); break;
        case okTrigger: parser.ParseTriggerDefinition(statement, flags); break;
        case okFunction: parser.ParseRoutineDefinition(statement, flags, true); break;
        default: parser.ParseRoutineDefinition(statement, flags, false); break;
    }
}

}  // namespace

TORXExprToken* TORXExprParser::ParseCreateStatement(TORXParseFlags flags) {
    // The tree owns the statement while the rules below add to it, so an error raised halfway does
    // not leak the part already built.
    TORXTokenTree statement(NewNode(tkStatement, stCreate));
    RequireWord("CREATE");
    bool temporary = false;
    const std::int32_t kind = ReadObjectKind(*this, KindUse::Create, temporary);
    statement->Option = kind;
    ParseObjectDefinition(*this, statement.get(), kind, flags, true);
    // The mark sits on the table name node, not on the statement, whose Option already holds the
    // kind. It has to wait until the definition is parsed, since ParseTableDefinition is what adds
    // item 0.
    if (kind == okTable && temporary) statement->Item(0)->Option = 1;
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseAlterStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stAlter));
    RequireWord("ALTER");
    bool temporary = false;
    const std::int32_t kind = ReadObjectKind(*this, KindUse::Alter, temporary);
    statement->Option = kind;
    // Only tables and configuration objects are told that this is not a CREATE. Views, indexes,
    // triggers and routines are read by the same rule in both statements, so ALTER has to give
    // their full definition again.
    ParseObjectDefinition(*this, statement.get(), kind, flags, false);
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseDropStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stDrop));
    RequireWord("DROP");
    bool temporary = false;
    const std::int32_t kind = ReadObjectKind(*this, KindUse::Drop, temporary);
    statement->Option = kind;
    // Takes the schema and database qualifier flags away, so the table that the statement changes
    // is read without them. The other flags of the caller stay as they are.
    const TORXParseFlags tableFlags = flags & ~kQualifiers;
    switch (kind) {
        case okTable: statement->AddItem(ParseStatementTableName(tableFlags, std::string())); break;
        case okView: statement->AddItem(ParseViewName()); break;
        case okFunction: statement->AddItem(ParseFunctionName()); break;
        case okProcedure: statement->AddItem(ParseProcedureName()); break;
        // Gives the index name at item 0 and its table at item 1, the same places as in CREATE
        // INDEX.
        case okIndex:
            statement->AddItem(ParseIndexName());
            RequireWord("FROM");
            statement->AddItem(ParseStatementTableName(tableFlags, std::string()));
            break;
        case okTrigger:
            statement->AddItem(ParseTriggerName());
            RequireWord("FROM");
            // Keeps the place of the OF column list of CREATE TRIGGER, so the table stands at item
            // 2 in both statements.
            statement->AddItem(nullptr);
            statement->AddItem(ParseStatementTableName(tableFlags, std::string()));
            break;
        default: ParseConfigurationDrop(statement.get()); break;
    }
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseRenameStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stRename));
    RequireWord("RENAME");
    bool temporary = false;
    const std::int32_t kind = ReadObjectKind(*this, KindUse::Rename, temporary);
    // Leaves before Option is set. The release passes the statement to ParseRenameFile, so this
    // method must not touch the node afterwards.
    if (kind == okFile) return ParseRenameFile(statement.release());
    statement->Option = kind;
    const TORXParseFlags tableFlags = flags & ~kQualifiers;
    switch (kind) {
        case okTable:
            statement->AddItem(ParseStatementTableName(tableFlags, std::string()));
            RequireWord("TO");
            statement->AddItem(ParseStatementTableName(tableFlags, std::string()));
            break;
        case okView:
            statement->AddItem(ParseViewName());
            RequireWord("TO");
            statement->AddItem(ParseViewName());
            break;
        case okFunction:
            statement->AddItem(ParseFunctionName());
            RequireWord("TO");
            statement->AddItem(ParseFunctionName());
            break;
        case okProcedure:
            statement->AddItem(ParseProcedureName());
            RequireWord("TO");
            statement->AddItem(ParseProcedureName());
            break;
        // Index name, table, new name: the new name is item 2 here, but item 1 for tables, views
        // and routines, which have no table in between.
        case okIndex:
            statement->AddItem(ParseIndexName());
            RequireWord("ON");
            statement->AddItem(ParseStatementTableName(tableFlags, std::string()));
            RequireWord("TO");
            statement->AddItem(ParseIndexName());
            break;
        case okTrigger:
            statement->AddItem(ParseTriggerName());
            RequireWord("ON");
            // As in DROP TRIGGER, the nil holds the place of the column list, so the table is item
            // 2 and the new name item 3.
            statement->AddItem(nullptr);
            statement->AddItem(ParseStatementTableName(tableFlags, std::string()));
            RequireWord("TO");
            statement->AddItem(ParseTriggerName());
            break;
        default: ParseConfigurationRename(statement.get()); break;
    }
    return statement.release();
}

// trigger name; nil; table name.
void TORXExprParser::ParseTriggerTarget(TORXExprToken* statement, TORXParseFlags flags,
                                        std::string_view on) {
    // Both callers have read their first word and made the node. The connecting word comes as a
    // parameter, and the items match those of DROP TRIGGER.
    RequireWord("TRIGGER");
    statement->Option = okTrigger;
    statement->AddItem(ParseTriggerName());
    RequireWord(on);
    statement->AddItem(nullptr);
    statement->AddItem(ParseStatementTableName(flags & ~kQualifiers, std::string()));
}

TORXExprToken* TORXExprParser::ParseEnableTriggerStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stEnableTrigger));
    RequireWord("ENABLE");
    ParseTriggerTarget(statement.get(), flags, "ON");
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseDisableTriggerStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stDisableTrigger));
    RequireWord("DISABLE");
    ParseTriggerTarget(statement.get(), flags, "ON");
    return statement.release();
}

// ---- tables ----------------------------------------------------------------------------------

// Items: table name; query holder or nil; definitions or alterations; the
// thirteen table options.
void TORXExprParser::ParseTableDefinition(TORXExprToken* statement, TORXParseFlags flags,
                                          bool create) {
    statement->AddItem(ParseStatementTableName(flags & ~kQualifiers, std::string()));
    // Reserved now and filled by SetItem later, because the query is read after the list but
    // stands before it.
    statement->AddItem(nullptr);
    TORXExprToken* list = NewNode(tkClause);
    statement->AddItem(list);
    if (create) {
        // Without a definition list the table takes its columns from the query alone, and the list
        // at item 2 stays empty.
        if (IsWord("AS")) {
            TORXExprToken* holder = NewNode(tkClause);
            statement->SetItem(1, holder);
            ParseQueryPart(holder, flags);
        } else {
            RequireToken('(');
            ParseTableDefinitions(statement, list, flags);
            RequireToken(')');
            if (IsWord("AS")) {
                // ParseTableDefinitions has already set a holder if it read bare column names.
                // With full definitions in front of AS, the holder is made here.
                TORXExprToken* holder = statement->Item(1);
                if (holder == nullptr) {
                    holder = NewNode(tkClause);
                    statement->SetItem(1, holder);
                }
                ParseQueryPart(holder, flags);
            }
        }
    } else if (IsWord("ADD") || IsWord("ALTER") || IsWord("RENAME") || IsWord("DROP")) {
        // An ALTER TABLE without an action word is accepted and goes straight on to the table
        // options.
        ParseTableAlteration(list, flags);
        while (AcceptToken(',')) {
            // A comma promises another action. In ADD a, b the second name is therefore an error;
            // the action word has to be repeated, as in ADD a ..., ADD b ....
            if (!(IsWord("ADD") || IsWord("ALTER") || IsWord("RENAME") || IsWord("DROP")))
                ErrorExpected("ADD, ALTER, RENAME, DROP");
            ParseTableAlteration(list, flags);
        }
    }
    ParseTableOptions(statement);
}

// AS query or AS ( query ), then WITH DATA or WITH NO DATA: the holder gets
// the query and a WITH DATA marker or nil.
void TORXExprParser::ParseQueryPart(TORXExprToken* holder, TORXParseFlags flags) {
    RequireWord("AS");
    const bool parenthesized = AcceptToken('(');
    // Set after the opening parenthesis and popped before the closing one is required, so the text
    // kept in the query node holds neither.
    PushMark();
    // Neither INTO, nor RANGE, nor an ORDER BY after a set operation.
    TORXExprToken* query = ParseQuerySpecification((flags & ~pfInto) | pfNoRange, false);
    holder->AddItem(query);
    query->Text = PopMarkText();
    if (parenthesized) {
        query->Parenthesized = true;
        RequireToken(')');
    }
    // WITH is not optional: the statement has to say whether the rows are copied.
    RequireWord("WITH");
    if (AcceptWord("NO")) {
        RequireWord("DATA");
        holder->AddItem(nullptr);
    } else {
        RequireWord("DATA");
        // The clause node has no content; its presence at item 1 means WITH DATA. WITH NO DATA
        // leaves a nil there.
        holder->AddItem(NewNode(tkClause));
    }
}

void TORXExprParser::ParseTableDefinitions(TORXExprToken* statement, TORXExprToken* list,
                                           TORXParseFlags flags) {
    // A bare column name directly followed by a comma starts the column
    // names of CREATE TABLE ... AS.
    bool nameList = false;
    // Constraint words and LIKE are ruled out first, as they open other kinds of definition.
    // PeekToken looks one token ahead without consuming the name: (a, b) is a name list, while (a
    // INTEGER, b INTEGER) is not.
    if (IsNameToken() && !IsTableConstraintStart(*this) && !IsWord("LIKE")) {
        nameList = PeekToken(',');
    }
    if (nameList) {
        // Setting the holder here tells ParseTableDefinition to reuse it. Each name still gets its
        // own definition node, so the list has the same outer shape as one with full column
        // definitions.
        statement->SetItem(1, NewNode(tkClause));
        do {
            TORXExprToken* definition = NewNode(tkClause, kDefinition);
            list->AddItem(definition);
            definition->AddItem(ParseColumnName());
        } while (AcceptToken(','));
        return;
    }
    do {
        TORXExprToken* definition = NewNode(tkClause, kDefinition);
        list->AddItem(definition);
        if (IsTableConstraintStart(*this)) {
            // A table constraint names its columns itself, hence the flag that requires the list.
            // The same rule is called with pfNoColumnList for a constraint inside a column
            // definition.
            TORXExprToken* constraint = ParseConstraint(pfColumnListRequired);
            definition->AddItem(constraint);
            ParseTableConstraintTail(constraint);
        } else if (AcceptWord("LIKE")) {
            // Read with the caller's flags unchanged, unlike the table being created, so
            // qualifiers stay possible on the source if the caller allows them.
            TORXExprToken* source = ParseStatementTableName(flags, std::string());
            definition->AddItem(source);
            static constexpr std::string_view kOptions[] = {"IDENTITY",    "DEFAULTS", "GENERATED",
                                                            "CONSTRAINTS", "INDEXES",  "TRIGGERS"};
            // One place per option, in the order of kOptions. The loops below use the same number
            // for the word and the item, so a change to the array's order changes the tree.
            for (int i = 0; i < 6; ++i) source->AddItem(nullptr);
            while (IsWord("INCLUDING") || IsWord("EXCLUDING")) {
                const bool including = IsWord("INCLUDING");
                ReadToken();
                int found = -1;
                for (int i = 0; i < 6; ++i) {
                    // A place that is already set is passed over, so an option can be included
                    // only once.
                    if (source->Item(i) == nullptr && IsWord(kOptions[i])) found = i;
                }
                // The message names just the options still open. After INCLUDING DEFAULTS, a
                // second INCLUDING DEFAULTS reports IDENTITY, GENERATED, CONSTRAINTS, INDEXES,
                // TRIGGERS.
                if (found < 0) {
                    std::string missing;
                    for (int i = 0; i < 6; ++i) {
                        if (source->Item(i) != nullptr) continue;
                        if (!missing.empty()) missing += ", ";
                        missing += kOptions[i];
                    }
                    ErrorExpected(missing);
                }
                ReadToken();
                // EXCLUDING leaves the nil in place, so in the tree it looks the same as an option
                // that was not mentioned.
                if (including) source->SetItem(found, NewNode(tkClause));
            }
        } else {
            definition->AddItem(ParseColumnDefinition(flags, kColumnCreate));
        }
    } while (AcceptToken(','));
}

// After a table constraint: the body is padded to five items, then the
// ERROR CODE ... MESSAGE list and the DESCRIPTION, each nil when absent.
void TORXExprParser::ParseTableConstraintTail(TORXExprToken* constraint) {
    while (constraint->Count() < kConstraintBodyItems) constraint->AddItem(nullptr);
    // The padding above fixes this list at item 5 and the description at item 6. A body of three
    // items, for example, gets two nils first.
    constraint->AddItem(ParseErrorClause());
    constraint->AddItem(ParseDescription());
}

// A column definition of the given form (see the form constants).
TORXExprToken* TORXExprParser::ParseColumnDefinition(TORXParseFlags flags, std::int32_t form) {
    // The name node is not attached to a parent yet, so it needs an owner of its own while the
    // body is parsed.
    TORXTokenTree column(ParseColumnName());
    ParseColumnDefinitionBody(column.get(), flags, form);
    return column.release();
}

// Everything of a column definition after the name, added to the column
// name node.
void TORXExprParser::ParseColumnDefinitionBody(TORXExprToken* column, TORXParseFlags flags,
                                               std::int32_t form) {
    // The items follow a fixed order: type 0, compression 1, value clause 2, NOT NULL 3,
    // constraints 4, description 5. GENERATED, COMPUTED and DEFAULT share item 2, so a column can
    // have only one of them.
    TORXExprToken* type = NewNode(tkDataType);
    column->AddItem(type);
    ParseDataType(type, flags, false, true);
    column->AddItem(ParseCompression());
    if (IsWord("GENERATED"))
        column->AddItem(ParseGenerated());
    else if (IsWord("COMPUTED"))
        column->AddItem(ParseComputed());
    else
        column->AddItem(ParseDefault(true));
    column->AddItem(ParseNotNull());
    // Stays nil when the column has no constraints, so a list node at item 4 holds at least one
    // entry.
    column->AddItem(nullptr);
    if (!EndsColumnConstraints(*this, form)) {
        TORXExprToken* constraints = NewNode(tkClause);
        column->SetItem(4, constraints);
        do {
            TORXExprToken* constraint = ParseConstraint(pfNoColumnList);
            constraints->AddItem(constraint);
            while (constraint->Count() < kConstraintBodyItems) constraint->AddItem(nullptr);
            // A constraint inside a column ends with the error list at item 5. It gets no
            // description item of its own, because a DESCRIPTION here ends the constraints and is
            // read as the column's.
            constraint->AddItem(ParseErrorClause());
        } while (!EndsColumnConstraints(*this, form));
    }
    column->AddItem(ParseDescription());
    // Adds item 6 in either case, with nil when AT is absent.
    if (form == kColumnAdd) ParseOptionalValue(column, "AT");
    if (form == kColumnAlter) {
        column->AddItem(nullptr);
        column->AddItem(nullptr);
    }
}

// ALTER [COLUMN] name followed by anything but AS: the column name node with
// the form's Code and eight items, only the form's own one set.
void TORXExprParser::ParseColumnAlteration(TORXExprToken* column, TORXParseFlags) {
    // The positions are those of ParseColumnDefinitionBody, so a new default lands at item 2 and a
    // description at item 5, just as in a full definition. ALTER c MOVE TO 3 gives Code clMoveTo,
    // the constant 3 at item 6 and nils elsewhere.
    for (int i = 0; i < 8; ++i) column->AddItem(nullptr);
    if (AcceptWord("MOVE")) {
        RequireWord("TO");
        column->Code = clMoveTo;
        column->SetItem(6, ParsePrimary(0));
    } else if (AcceptWord("SET")) {
        column->Code = clSetDefault;
        column->SetItem(2, ParseDefault(false));
    } else if (AcceptWord("DROP")) {
        RequireWord("DEFAULT");
        // This form sets no item, so the Code alone tells the removal of a default from an
        // alteration with empty items.
        column->Code = clDropDefault;
    } else if (IsWord("DESCRIPTION")) {
        // DESCRIPTION is tested but not consumed, because ParseDescription reads the word itself.
        column->Code = clDescription;
        column->SetItem(5, ParseDescription());
    } else if (AcceptWord("RESTART")) {
        RequireWord("WITH");
        column->Code = clRestartWith;
        column->SetItem(7, ParsePrimary(0));
    } else {
        ErrorExpected("SET, DROP, MOVE, DESCRIPTION, RESTART");
    }
}

void TORXExprParser::ParseTableAlteration(TORXExprToken* list, TORXParseFlags flags) {
    TORXExprToken* alteration = NewNode(tkClause);
    list->AddItem(alteration);
    if (AcceptWord("ADD")) {
        alteration->Code = kActionAdd;
        // Tested before the optional word COLUMN, so ADD PRIMARY ... is a constraint and not a
        // column of that name.
        if (IsTableConstraintStart(*this)) {
            TORXExprToken* constraint = ParseConstraint(pfColumnListRequired);
            alteration->AddItem(constraint);
            ParseTableConstraintTail(constraint);
            return;
        }
        AcceptWord("COLUMN");
        alteration->AddItem(ParseColumnDefinition(flags, kColumnAdd));
    } else if (AcceptWord("ALTER")) {
        // The other three actions borrow the statement codes as their Code; only ADD has a
        // constant of its own.
        alteration->Code = stAlter;
        if (AcceptWord("CONSTRAINT")) {
            TORXExprToken* constraint = ParseConstraintName();
            alteration->AddItem(constraint);
            if (AcceptWord("AS")) {
                // Fills the name node that is already in the tree. The tail then pads it, which
                // gives the same seven items as a new constraint.
                ParseConstraintBody(constraint, pfColumnListRequired);
                ParseTableConstraintTail(constraint);
            } else if (IsWord("DESCRIPTION")) {
                constraint->Code = clDescription;
                // Six nils put the description at item 6, where ParseTableConstraintTail puts it
                // too. The Code tells that only the description changes and that the empty body is
                // not a new one.
                for (int i = 0; i < 6; ++i) constraint->AddItem(nullptr);
                constraint->AddItem(ParseDescription());
            } else {
                ErrorExpected("AS, DESCRIPTION");
            }
            return;
        }
        AcceptWord("COLUMN");
        TORXExprToken* column = ParseColumnName();
        alteration->AddItem(column);
        if (AcceptWord("AS"))
            ParseColumnDefinitionBody(column, flags, kColumnAlter);
        else
            ParseColumnAlteration(column, flags);
    } else if (AcceptWord("RENAME")) {
        alteration->Code = stRename;
        if (AcceptWord("CONSTRAINT")) {
            TORXExprToken* constraint = ParseConstraintName();
            alteration->AddItem(constraint);
            RequireWord("TO");
            // The new name becomes a child of the old one, so the alteration still has a single
            // item. Columns are renamed in the same shape.
            constraint->AddItem(ParseConstraintName());
            return;
        }
        AcceptWord("COLUMN");
        TORXExprToken* column = ParseColumnName();
        alteration->AddItem(column);
        RequireWord("TO");
        column->AddItem(ParseColumnName());
    } else {
        // The caller has checked that one of the four action words is current, so DROP is the only
        // one left here.
        RequireWord("DROP");
        alteration->Code = stDrop;
        if (AcceptWord("CONSTRAINT")) {
            alteration->AddItem(ParseConstraintName());
            return;
        }
        AcceptWord("COLUMN");
        alteration->AddItem(ParseColumnName());
    }
}

// ---- views and indexes ----------------------------------------------------------------------

void TORXExprParser::ParseViewDefinition(TORXExprToken* statement, TORXParseFlags flags) {
    statement->AddItem(ParseViewName());
    RequireWord("AS");
    PushMark();
    TORXExprToken* query =
        ParseQuerySpecification(flags & ~(pfDynamicParameters | pfDatabaseQualifier | pfInto));
    statement->AddItem(query);
    // Has to be taken before WITH, WITHOUT or DESCRIPTION is accepted, since the capture runs up
    // to the current token. The text starts after AS and holds the query alone.
    statement->Text = BodyText();
    query->Text = statement->Text;
    if (AcceptWord("WITH")) {
        RequireWord("CHECK");
        RequireWord("OPTION");
        // Item 2 has three states: TRUE for WITH CHECK OPTION, FALSE for WITHOUT and nil when
        // neither is written, so a reader can tell an explicit choice from none.
        statement->AddItem(NewBoolean(*this, true));
    } else if (AcceptWord("WITHOUT")) {
        RequireWord("CHECK");
        RequireWord("OPTION");
        statement->AddItem(NewBoolean(*this, false));
    } else {
        statement->AddItem(nullptr);
    }
    statement->AddItem(ParseDescription());
    ParseOptionalValue(statement, "VERSION");
    ParseOptionalValue(statement, "ATTRIBUTES");
}

namespace {

// column [COLLATE collation]: the column name node with an empty item and the
// COLLATE clause or nil.
TORXExprToken* ParseIndexColumn(TORXExprParser& parser) {
    TORXTokenTree column(parser.ParseColumnName());
    // The empty item keeps COLLATE at item 1 of the column node. ParseIndexDefinition adds the
    // sort direction as item 2; a text index column ends after two items.
    column->AddItem(nullptr);
    if (parser.AcceptWord("COLLATE")) {
        TORXExprToken* collate = parser.NewNode(tkClause, clCollate);
        column->AddItem(collate);
        collate->AddItem(parser.ParseCollationName());
    } else {
        column->AddItem(nullptr);
    }
    return column.release();
}

}  // namespace

void TORXExprParser::ParseIndexDefinition(TORXExprToken* statement, TORXParseFlags flags) {
    statement->AddItem(ParseIndexName());
    RequireWord("ON");
    statement->AddItem(ParseStatementTableName(flags & ~kQualifiers, std::string()));
    TORXExprToken* columns = NewNode(tkClause);
    statement->AddItem(columns);
    RequireToken('(');
    do {
        TORXExprToken* column = ParseIndexColumn(*this);
        columns->AddItem(column);
        if (IsWord("ASC") || IsWord("ASCENDING")) {
            column->AddItem(NewNode(tkClause, clAsc));
            ReadToken();
        } else if (IsWord("DESC") || IsWord("DESCENDING")) {
            column->AddItem(NewNode(tkClause, clDesc));
            ReadToken();
        } else {
            // No direction stays distinct from an explicit ASC, which has a clause node of its
            // own.
            column->AddItem(nullptr);
        }
    } while (AcceptToken(','));
    RequireToken(')');
    statement->AddItem(ParseDescription());
}

void TORXExprParser::ParseTextIndexDefinition(TORXExprToken* statement, TORXParseFlags flags) {
    statement->AddItem(ParseIndexName());
    RequireWord("ON");
    statement->AddItem(ParseStatementTableName(flags & ~kQualifiers, std::string()));
    TORXExprToken* columns = NewNode(tkClause);
    statement->AddItem(columns);
    RequireToken('(');
    // A text index covers exactly one column, so there is no loop here, but the column still goes
    // into a list to match the item layout of an ordinary index.
    columns->AddItem(ParseIndexColumn(*this));
    RequireToken(')');
    statement->AddItem(ParseDescription());
    // The three options that follow are read in this order only. Each adds an item even when
    // absent: word length 4, filter type column 5, word generator 6.
    if (AcceptWord("INDEXED")) {
        RequireWord("WORD");
        RequireWord("LENGTH");
        statement->AddItem(ParsePrimary(0));
    } else {
        statement->AddItem(nullptr);
    }
    if (AcceptWord("FILTER")) {
        RequireWord("TYPE");
        RequireWord("COLUMN");
        statement->AddItem(ParseColumnName());
    } else {
        statement->AddItem(nullptr);
    }
    if (AcceptWord("WORD")) {
        RequireWord("GENERATOR");
        statement->AddItem(ParseWordGeneratorName());
    } else {
        statement->AddItem(nullptr);
    }
}

// ---- triggers and routines ------------------------------------------------------------------

void TORXExprParser::ParseTriggerDefinition(TORXExprToken* statement, TORXParseFlags flags) {
    TORXExprToken* trigger = ParseTriggerName();
    statement->AddItem(trigger);

    // Timing and event give the trigger's code; the rows of each timing are
    // ordered ALL, DELETE, INSERT, LOAD UPDATE, UPDATE.
    std::uint8_t base = 0;
    // Kept for later, because an ERROR trigger takes no OF list and gets extra flags for its
    // condition and body.
    bool onError = false;
    if (AcceptWord("BEFORE")) {
        base = clBeforeAll;
    } else if (AcceptWord("AFTER")) {
        base = clAfterAll;
    } else if (AcceptWord("ERROR")) {
        base = clErrorAll;
        onError = true;
    } else {
        ErrorExpected("BEFORE, AFTER, ERROR");
    }
    bool columnsAllowed = false;
    if (AcceptWord("ALL")) {
        trigger->Code = base;
        columnsAllowed = true;
    } else if (AcceptWord("DELETE")) {
        // Relies on the codes of each timing being consecutive in the order given above. AFTER
        // INSERT, for example, becomes clAfterAll + 2, so a code put in between would shift the
        // events.
        trigger->Code = static_cast<std::uint8_t>(base + 1);
    } else if (AcceptWord("INSERT")) {
        trigger->Code = static_cast<std::uint8_t>(base + 2);
    } else if (AcceptWord("LOAD")) {
        RequireWord("UPDATE");
        trigger->Code = static_cast<std::uint8_t>(base + 3);
    } else if (AcceptWord("UPDATE")) {
        trigger->Code = static_cast<std::uint8_t>(base + 4);
        columnsAllowed = true;
    } else {
        ErrorExpected("ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
    }
    // ERROR ALL and ERROR UPDATE have just allowed the list; this takes it back, so OF after them
    // fails at the ON that is required next.
    if (onError) columnsAllowed = false;

    if (columnsAllowed && AcceptWord("OF")) {
        TORXExprToken* columns = NewNode(tkClause);
        statement->AddItem(columns);
        do {
            columns->AddItem(ParseColumnName());
        } while (AcceptToken(','));
    } else {
        // Item 1 is added in either case, which keeps the table at item 2, where DROP, RENAME and
        // ENABLE TRIGGER also have it.
        statement->AddItem(nullptr);
    }
    RequireWord("ON");
    statement->AddItem(ParseStatementTableName(flags & ~kQualifiers, std::string()));
    ParseOptionalValue(statement, "AT");

    // The condition and the body of an ERROR trigger both get exception handling; the retry flag
    // is added for the body only.
    const TORXParseFlags exceptions = onError ? pfExceptionHandling : 0;
    TORXExprToken* when = ParseTriggerWhen(pfCatalogExpression | exceptions);
    statement->AddItem(when);

    // The trigger routine: empty parameter list, the two row identifiers,
    // three nils and the body.
    trigger->AddItem(NewNode(tkClause));
    // Takes item 1 of the trigger node, which ParseRoutineDefinition leaves nil for functions and
    // procedures. Both rules put the body at item 5.
    TORXExprToken* rows = NewNode(tkClause);
    trigger->AddItem(rows);
    rows->AddItem(NewNode(tkTriggerRow));
    TORXExprToken* newRow = NewNode(tkTriggerRow);
    // The Option tells the two row nodes apart, as they have the same type.
    newRow->Option = 1;
    rows->AddItem(newRow);
    for (int i = 0; i < 3; ++i) trigger->AddItem(nullptr);
    // The mark starts at the block, so timing, event, table and condition are not in the stored
    // text. They are found only in the statement's items and the trigger's Code.
    PushMark();
    trigger->AddItem(
        ParseCompoundBlock(pfCatalogExpression | exceptions | (onError ? pfRetry : 0)));
    statement->Text = RoutineHeader("TRIGGER", trigger->Name) + "\r\n" + BodyText();

    statement->AddItem(ParseDescription());
}

// FUNCTION or PROCEDURE name ( parameters ) [RETURNS type], then EXTERNAL NAME
// module or a BEGIN block; then DESCRIPTION, VERSION and ATTRIBUTES.
void TORXExprParser::ParseRoutineDefinition(TORXExprToken* statement, TORXParseFlags,
                                            bool function) {
    TORXExprToken* routine = function ? ParseFunctionName() : ParseProcedureName();
    statement->AddItem(routine);
    // Set after the name, which RoutineHeader writes again in quoted form. The stored text is thus
    // the header followed by everything from the parameter list to the end of the body, as it was
    // written.
    PushMark();
    routine->AddItem(ParseParameterList(pfOutputParameters));
    routine->AddItem(nullptr);
    if (function) {
        RequireWord("RETURNS");
        routine->AddItem(ParseFunctionResult(0));
    } else {
        // A procedure has no result, but the nil keeps the module at item 4 and the block at item
        // 5 for both kinds of routine.
        routine->AddItem(nullptr);
    }
    routine->AddItem(nullptr);
    if (AcceptWord("EXTERNAL")) {
        RequireWord("NAME");
        routine->AddItem(ParseModuleName());
        // Items 4 and 5 exclude each other: an external routine has a module and no block, any
        // other a block and no module.
        routine->AddItem(nullptr);
    } else {
        routine->AddItem(nullptr);
        // The flag decides what the block may contain: RETURN for a function, result cursors for a
        // procedure.
        routine->AddItem(ParseCompoundBlock(function ? pfReturn : pfResultCursors));
    }
    statement->Text =
        RoutineHeader(function ? "FUNCTION" : "PROCEDURE", routine->Name) + " " + BodyText();
    // Read after the text is taken, so description, version and attributes do not become part of
    // the stored routine.
    statement->AddItem(ParseDescription());
    ParseOptionalValue(statement, "VERSION");
    ParseOptionalValue(statement, "ATTRIBUTES");
}

}  // namespace halvo
