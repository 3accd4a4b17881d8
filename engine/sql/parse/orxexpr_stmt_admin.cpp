// The statements that manage the engine's configuration and its stores:
// CREATE, ALTER, DROP and RENAME of databases, users, roles, jobs, modules,
// text filters, word generators, migrators and stores; GRANT and REVOKE;
// BACKUP and RESTORE; PUBLISH and UNPUBLISH; SAVE and LOAD UPDATES; MIGRATE;
// the SET statements of stores and the migrator; REPAIR, VERIFY and OPTIMIZE;
// DISCONNECT and REMOVE of server sessions; COPY, RENAME and DELETE FILE.
#include <initializer_list>

#include "orxexpr.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

// Cleared from the caller's flags before ParseStatementTableName is called, so the table names in
// these statements are parsed with both qualifier flags off. The database, where there is one,
// goes in as a separate argument.
constexpr TORXParseFlags kQualifiers = pfSchemaQualifier | pfDatabaseQualifier;

// Schedule kinds of a job, the Option of its schedule list.
constexpr std::int32_t skOnce = 0;
constexpr std::int32_t skDaily = 1;
constexpr std::int32_t skWeekly = 2;
constexpr std::int32_t skMonthly = 3;
// Kinds 4, 5, 7 and 8 come from EVERY and have a count beside them; HOURLY, 6, has none although
// it sits among them.
constexpr std::int32_t skEveryDays = 4;
constexpr std::int32_t skEveryWeeks = 5;
constexpr std::int32_t skHourly = 6;
constexpr std::int32_t skEveryHours = 7;
constexpr std::int32_t skEveryMinutes = 8;

// PUBLISH ... BY.
constexpr std::int32_t kByColumn = 0;
// A PUBLISH without BY stores nil in place of the BY list, so it stays distinct from BY COLUMN,
// whose value is 0.
constexpr std::int32_t kByRow = 1;

// If the word after GRANT or REVOKE is one of these, the statement is read as a privilege
// statement; otherwise a list of roles is expected.
constexpr std::string_view kPrivilegeWords[] = {
    "ALL",    "SELECT", "INSERT", "UPDATE",  "DELETE",  "CREATE",
    "ALTER",  "DROP",   "MAINTAIN", "BACKUP", "RESTORE", "EXECUTE",
};

// A fresh constant on every call, so that each place in a tree gets a node of its own.
TORXExprToken* NewTrue(const TORXExprParser& parser) {
    TORXExprToken* node = parser.NewNode(tkConstant);
    node->SetDataType(dtBoolean);
    node->Text = "TRUE";
    return node;
}

// Starts from NewTrue so that both values share node code and data type and differ in Text alone.
TORXExprToken* NewBoolean(const TORXExprParser& parser, bool value) {
    TORXExprToken* node = NewTrue(parser);
    if (!value) node->Text = "FALSE";
    return node;
}

// word1 word2: a marker when present, else nil.
void AddMarker(TORXExprParser& parser, TORXExprToken* node, std::string_view word1,
               std::string_view word2) {
    // One item is added on either path, which keeps the indexes of later items fixed. Once word1
    // has been read, word2 is mandatory; there is no step back.
    if (parser.AcceptWord(word1)) {
        parser.RequireWord(word2);
        node->AddItem(parser.NewNode(tkClause));
    } else {
        node->AddItem(nullptr);
    }
}

// The name rule of an object kind.
TORXExprToken* ReadConfigurationName(TORXExprParser& parser, std::int32_t kind) {
    // Jobs and stores reach this switch from DROP and RENAME only, since their definitions read
    // the name themselves. A kind without a case of its own is read as a store.
    switch (kind) {
        case okDatabase: return parser.ParseDatabaseName();
        case okUser: return parser.ParseUserName();
        case okRole: return parser.ParseRoleName();
        case okJob: return parser.ParseJobName();
        case okModule: return parser.ParseModuleName();
        case okTextFilter: return parser.ParseTextFilterName();
        case okWordGenerator: return parser.ParseWordGeneratorName();
        case okMigrator: return parser.ParseMigratorName();
        default: return parser.ParseStoreName();
    }
}

}  // namespace

// ---- configuration objects -----------------------------------------------------------------

void TORXExprParser::ParseConfigurationObject(TORXExprToken* statement, TORXParseFlags flags,
                                              bool create) {
    // The caller must have put the object kind in Option. The flags matter to jobs alone, and
    // create matters to text filters, word generators and migrators; the other kinds have one
    // syntax for both uses.
    const std::int32_t kind = statement->Option;
    if (kind == okJob) {
        ParseJobDefinition(statement, flags);
        return;
    }
    // Jobs and stores leave before the shared name rule below, because their own parsers begin
    // with the name; reading it here too would consume it twice.
    if (kind == okStore) {
        ParseStoreDefinition(statement);
        return;
    }
    // The name is item 0 for every kind that gets this far. The clauses after it have a fixed
    // order, and absent ones leave nil, so an item's index tells what it is.
    statement->AddItem(ReadConfigurationName(*this, kind));
    switch (kind) {
        // Items: name, path, encryption, description, attributes. IN MEMORY is recorded as a nil
        // path, so a nil in item 1 does not mean that the clause was left out: one of the two
        // forms is required.
        case okDatabase:
            if (AcceptWord("PATH")) {
                statement->AddItem(ParsePrimary(0));
            } else if (AcceptWord("IN")) {
                RequireWord("MEMORY");
                statement->AddItem(nullptr);
            } else {
                ErrorExpected("PATH, IN");
            }
            // Three states: TRUE for ENCRYPTED CATALOG, FALSE for UNENCRYPTED CATALOG, nil when
            // neither was written. Code reading item 2 has to keep nil and FALSE apart.
            if (AcceptWord("ENCRYPTED")) {
                RequireWord("CATALOG");
                statement->AddItem(NewBoolean(*this, true));
            } else if (AcceptWord("UNENCRYPTED")) {
                RequireWord("CATALOG");
                statement->AddItem(NewBoolean(*this, false));
            } else {
                statement->AddItem(nullptr);
            }
            statement->AddItem(ParseDescription());
            ParseOptionalValue(statement, "ATTRIBUTES");
            break;
        // PASSWORD is required whether or not create is set.
        case okUser:
            RequireWord("PASSWORD");
            statement->AddItem(ParsePrimary(0));
            statement->AddItem(ParseDescription());
            ParseOptionalValue(statement, "ATTRIBUTES");
            break;
        case okRole:
            statement->AddItem(ParseDescription());
            ParseOptionalValue(statement, "ATTRIBUTES");
            break;
        case okModule:
            RequireWord("PATH");
            statement->AddItem(ParsePrimary(0));
            statement->AddItem(ParseDescription());
            break;
        case okTextFilter:
            // Type and module can be given on creation only. Otherwise two nils take their places,
            // so the description is item 3 in both forms.
            if (create) {
                RequireWord("TYPE");
                statement->AddItem(ParsePrimary(0));
                RequireWord("MODULE");
                statement->AddItem(ParseModuleName());
            } else {
                statement->AddItem(nullptr);
                statement->AddItem(nullptr);
            }
            statement->AddItem(ParseDescription());
            break;
        default:  // word generators and migrators
            // Same scheme with the module alone: the description is item 2 whether a module was
            // read or a nil stands in for it.
            if (create) {
                RequireWord("MODULE");
                statement->AddItem(ParseModuleName());
            } else {
                statement->AddItem(nullptr);
            }
            statement->AddItem(ParseDescription());
            break;
    }
}

// Store name; LOCAL PATH or nil; ADDRESS, HOST, PORT, SERVICE, user name,
// PASSWORD, remote store name, SIGNATURE, ENCRYPTED WITH PASSWORD,
// COMPRESSION, TIMEOUT, PING; DESCRIPTION; ATTRIBUTES.
void TORXExprParser::ParseStoreDefinition(TORXExprToken* statement) {
    // Both forms yield the same 16 items: name 0, local path 1, the twelve remote settings 2 to
    // 13, description 14, attributes 15. A clause added to one form needs a matching nil in the
    // other.
    statement->AddItem(ParseStoreName());
    RequireWord("AS");
    if (AcceptWord("LOCAL")) {
        RequireWord("PATH");
        statement->AddItem(ParsePrimary(0));
        // One nil for each remote item: address, host, port, service, user, password, remote
        // store, signature, encryption password, compression, timeout and ping make twelve.
        for (int i = 0; i < 12; ++i) statement->AddItem(nullptr);
    } else if (AcceptWord("REMOTE")) {
        // No local path; this nil in item 1 is what tells a remote store from a local one.
        statement->AddItem(nullptr);
        // ADDRESS and HOST exclude each other but have separate items, as do PORT and SERVICE.
        // HOST 'h' PORT 80 therefore gives nil, 'h', 80, nil in items 2 to 5.
        if (AcceptWord("ADDRESS")) {
            statement->AddItem(ParsePrimary(0));
            statement->AddItem(nullptr);
        } else if (AcceptWord("HOST")) {
            statement->AddItem(nullptr);
            statement->AddItem(ParsePrimary(0));
        } else {
            ErrorExpected("ADDRESS, HOST");
        }
        if (AcceptWord("PORT")) {
            statement->AddItem(ParsePrimary(0));
            statement->AddItem(nullptr);
        } else if (AcceptWord("SERVICE")) {
            statement->AddItem(nullptr);
            statement->AddItem(ParsePrimary(0));
        } else {
            ErrorExpected("PORT, SERVICE");
        }
        // From here on the words must come in this order, as each is tested once and in turn. PING
        // before TIMEOUT, for example, would leave TIMEOUT unread by this method.
        RequireWord("USER");
        statement->AddItem(ParseUserName());
        RequireWord("PASSWORD");
        statement->AddItem(ParsePrimary(0));
        RequireWord("STORE");
        statement->AddItem(ParseStoreName());
        ParseOptionalValue(statement, "SIGNATURE");
        // The password itself is the record of encryption; there is no separate flag, and nil
        // means that the clause was not written.
        if (AcceptWord("ENCRYPTED")) {
            RequireWord("WITH");
            RequireWord("PASSWORD");
            statement->AddItem(ParsePrimary(0));
        } else {
            statement->AddItem(nullptr);
        }
        ParseOptionalValue(statement, "COMPRESSION");
        ParseOptionalValue(statement, "TIMEOUT");
        ParseOptionalValue(statement, "PING");
    } else {
        ErrorExpected("LOCAL, REMOTE");
    }
    statement->AddItem(ParseDescription());
    ParseOptionalValue(statement, "ATTRIBUTES");
}

// ---- jobs --------------------------------------------------------------------------------

void TORXExprParser::ParseJobDefinition(TORXExprToken* statement, TORXParseFlags) {
    // Statement items: job name 0, user 1, FROM and TO 2 and 3, schedule 4 to 9, BETWEEN and AND
    // 10 and 11, category 12, description 13, version 14, attributes 15. The body is not among
    // them; it hangs under the job name node, which is why that pointer is kept.
    TORXExprToken* job = ParseJobName();
    statement->AddItem(job);
    RequireWord("RUN");
    RequireWord("AS");
    statement->AddItem(ParseUserName());
    RequireWord("FROM");
    statement->AddItem(ParsePrimary(0));
    RequireWord("TO");
    statement->AddItem(ParsePrimary(0));
    // Adds six items whatever the schedule kind, so the BETWEEN value is item 10 for every job.
    ParseJobSchedule(statement);
    RequireWord("BETWEEN");
    statement->AddItem(ParsePrimary(0));
    RequireWord("AND");
    statement->AddItem(ParsePrimary(0));
    ParseOptionalValue(statement, "CATEGORY");

    // The job routine: an empty parameter list, four nils and the body.
    job->AddItem(NewNode(tkClause));
    // The nils fill the places between the parameter list and the body, making the body the sixth
    // item added to the job node.
    for (int i = 0; i < 4; ++i) job->AddItem(nullptr);
    // The mark has to be set before the block is parsed, because BodyText is asked for the body's
    // source afterwards.
    PushMark();
    job->AddItem(ParseCompoundBlock(pfDatabaseOperations | pfCatalogExpression));
    // A job called Nightly gets the text JOB "Nightly", a line break and then the body. User,
    // dates and schedule are not part of it; they exist as items only. The text is built before
    // the clauses after the body are read.
    statement->Text = "JOB " + QuoteText(job->Name, '"') + "\r\n" + BodyText();

    statement->AddItem(ParseDescription());
    ParseOptionalValue(statement, "VERSION");
    ParseOptionalValue(statement, "ATTRIBUTES");
}

// The schedule list, the EVERY count, the day list, the MONTHLY DAY value, the
// MONTHLY ordinal and the month list: six items.
void TORXExprParser::ParseJobSchedule(TORXExprToken* statement) {
    TORXExprToken* schedule = NewNode(tkClause);
    statement->AddItem(schedule);
    // Taken after the schedule list was added, so it is the index of the slot behind that list. In
    // a job the list is item 4 and first is 5.
    const std::int32_t first = statement->Count();
    // All five slots exist from the start, so a branch fills just those it needs, in whatever
    // order the syntax brings them, and the rest stay nil.
    for (int i = 0; i < 5; ++i) statement->AddItem(nullptr);
    // Offsets: 0 the EVERY count, 1 the day list, 2 the DAY value, 3 the ordinal, 4 the month
    // list. EVERY 2 WEEKS with a day list fills offsets 0 and 1, which are items 5 and 6 of a job.
    auto set = [statement, first](std::int32_t offset, TORXExprToken* node) {
        statement->SetItem(first + offset, node);
    };
    if (AcceptWord("ONCE")) {
        schedule->Option = skOnce;
    } else if (AcceptWord("HOURLY")) {
        schedule->Option = skHourly;
    } else if (AcceptWord("DAILY")) {
        schedule->Option = skDaily;
    } else if (AcceptWord("WEEKLY")) {
        schedule->Option = skWeekly;
        RequireWord("ON");
        set(1, ParseDayList());
    } else if (AcceptWord("MONTHLY")) {
        schedule->Option = skMonthly;
        RequireWord("ON");
        // The two monthly forms use different slots: ON DAY 15 puts 15 in slot 2, while ON FIRST
        // with a weekday puts a constant in slot 3. Whichever of the two is not nil tells the
        // form; the month list follows in both.
        if (AcceptWord("DAY")) {
            set(2, ParsePrimary(0));
        } else {
            static constexpr std::string_view kOrdinals[] = {"FIRST", "SECOND", "THIRD", "FOURTH",
                                                             "LAST"};
            // Placed in its slot before anything more is read, so the statement already holds the
            // node if a later step fails.
            TORXExprToken* ordinal = NewNode(tkConstant);
            set(3, ordinal);
            ordinal->SetDataType(dtInteger);
            for (int i = 0; i < 5; ++i) {
                if (AcceptWord(kOrdinals[i])) {
                    // The digit is the word's place in the table: FIRST is "1", FOURTH is "4".
                    // LAST, at index 4, becomes "5", so 5 stands for the last such day and not for
                    // a fifth one.
                    ordinal->Text = std::string(1, static_cast<char>('1' + i));
                    break;
                }
            }
            // The weekday is a child of the ordinal, not an item of the statement, so the pair
            // fills one slot.
            ordinal->AddItem(ParseDay());
        }
        RequireWord("OF");
        set(4, ParseMonthList());
    } else if (AcceptWord("EVERY")) {
        set(0, ParsePrimary(0));
        // The count has been read already, as it precedes its unit; the kind is known only now.
        // WEEKS is the one unit that also takes a day list.
        if (AcceptWord("DAYS")) {
            schedule->Option = skEveryDays;
        } else if (AcceptWord("WEEKS")) {
            schedule->Option = skEveryWeeks;
            RequireWord("ON");
            set(1, ParseDayList());
        } else if (AcceptWord("HOURS")) {
            schedule->Option = skEveryHours;
        } else if (AcceptWord("MINUTES")) {
            schedule->Option = skEveryMinutes;
        } else {
            ErrorExpected("DAYS, WEEKS");
        }
    } else {
        ErrorExpected("ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY");
    }
}

// ---- DROP and RENAME of configuration objects --------------------------------------------

void TORXExprParser::ParseConfigurationDrop(TORXExprToken* statement) {
    const std::int32_t kind = statement->Option;
    statement->AddItem(ReadConfigurationName(*this, kind));
    // Databases and stores get a second item, the marker or nil. For the other kinds the statement
    // ends with the name as its single item, so check the kind before reading item 1.
    if (kind == okDatabase || kind == okStore) AddMarker(*this, statement, "KEEP", "CONTENTS");
}

// Item 0 is the present name and item 1 the new one. Both go through the same name rule, so the
// kind cannot change between them.
void TORXExprParser::ParseConfigurationRename(TORXExprToken* statement) {
    const std::int32_t kind = statement->Option;
    statement->AddItem(ReadConfigurationName(*this, kind));
    RequireWord("TO");
    statement->AddItem(ReadConfigurationName(*this, kind));
}

// ---- file statements ---------------------------------------------------------------------

// DELETE FILE file FROM STORE store; statement is the DELETE node, owned from
// here on.
TORXExprToken* TORXExprParser::ParseDeleteFile(TORXExprToken* statementNode) {
    TORXTokenTree statement(statementNode);
    // Replaces the code the node came with. The DELETE word was consumed by the caller, so reading
    // starts at FILE.
    statement->Code = stDeleteFile;
    RequireWord("FILE");
    statement->AddItem(ParseFileName());
    RequireWord("FROM");
    RequireWord("STORE");
    statement->AddItem(ParseStoreName());
    return statement.release();
}

// RENAME FILE file IN STORE store TO file; FILE has been read.
TORXExprToken* TORXExprParser::ParseRenameFile(TORXExprToken* statementNode) {
    TORXTokenTree statement(statementNode);
    // As in ParseDeleteFile, the tree takes over the caller's node and release hands it back once
    // all parts are in place.
    statement->Code = stRenameFile;
    statement->AddItem(ParseFileName());
    RequireWord("IN");
    RequireWord("STORE");
    statement->AddItem(ParseStoreName());
    RequireWord("TO");
    statement->AddItem(ParseFileName());
    return statement.release();
}

// Unlike the delete and rename forms, this one makes its own node and reads its leading word.
// Items: source file, source store, target file, target store.
TORXExprToken* TORXExprParser::ParseCopyStatement(TORXParseFlags) {
    TORXTokenTree statement(NewNode(tkStatement, stCopyFile));
    RequireWord("COPY");
    RequireWord("FILE");
    statement->AddItem(ParseFileName());
    RequireWord("IN");
    RequireWord("STORE");
    statement->AddItem(ParseStoreName());
    RequireWord("TO");
    statement->AddItem(ParseFileName());
    // A second IN STORE is optional; nil records that no target store was named.
    if (AcceptWord("IN")) {
        RequireWord("STORE");
        statement->AddItem(ParseStoreName());
    } else {
        statement->AddItem(nullptr);
    }
    return statement.release();
}

// ---- GRANT and REVOKE ----------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParsePrivilegeStatement(TORXExprToken* statementNode,
                                                       TORXParseFlags flags,
                                                       std::string_view toWord) {
    // Takes ownership of the node at once; the caller has already released it and must use the
    // returned pointer.
    TORXTokenTree statement(statementNode);
    bool privileges = false;
    for (std::string_view word : kPrivilegeWords) {
        // IsWord looks without consuming, so the word is still there for whichever branch reads
        // the list.
        if (IsWord(word)) privileges = true;
    }
    // toWord does double duty: it is the word expected before the receivers, and it tells GRANT
    // from REVOKE. Anything but "TO" counts as a revoke.
    const bool grant = toWord == "TO";
    if (!privileges) {
        statement->Code = grant ? stGrantRoles : stRevokeRoles;
        // Role form, two items: the roles and the users. Each list is attached while still empty,
        // so the statement owns it during the loop, and each loop demands at least one name.
        TORXExprToken* roles = NewNode(tkClause);
        statement->AddItem(roles);
        do {
            roles->AddItem(ParseRoleName());
        } while (AcceptToken(','));
        RequireWord(toWord);
        TORXExprToken* users = NewNode(tkClause);
        statement->AddItem(users);
        do {
            users->AddItem(ParseUserName());
        } while (AcceptToken(','));
        return statement.release();
    }

    // Privilege form, three items: privileges, object, grantees.
    statement->Code = grant ? stGrantPrivileges : stRevokePrivileges;
    TORXExprToken* list = NewNode(tkClause);
    statement->AddItem(list);
    // ALL PRIVILEGES stands alone; it cannot be mixed with other privileges, since ON must follow
    // it directly. The node is made by hand and carries ALL as its name, so consumers still see a
    // list, here with one entry.
    if (IsWord("ALL")) {
        TORXExprToken* all = NewNode(tkPrivilege);
        list->AddItem(all);
        all->Name = "ALL";
        ReadToken();
        RequireWord("PRIVILEGES");
    } else {
        do {
            list->AddItem(ParsePrivilege());
        } while (AcceptToken(','));
    }
    RequireWord("ON");
    // The object word is not stored. What remains of the choice is the node returned by the name
    // rule it selected.
    if (AcceptWord("DATABASE")) {
        statement->AddItem(ParseDatabaseName());
    } else if (AcceptWord("STORE")) {
        statement->AddItem(ParseStoreName());
    } else if (AcceptWord("TABLE")) {
        // No qualifier is allowed and no database is supplied, hence the empty name.
        statement->AddItem(ParseStatementTableName(flags & ~kQualifiers, std::string()));
    } else if (AcceptWord("VIEW")) {
        statement->AddItem(ParseViewName());
    } else if (AcceptWord("PROCEDURE")) {
        statement->AddItem(ParseProcedureName());
    } else if (AcceptWord("FUNCTION")) {
        statement->AddItem(ParseFunctionName());
    } else {
        ErrorExpected("DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
    }
    RequireWord(toWord);
    TORXExprToken* grantees = NewNode(tkClause);
    statement->AddItem(grantees);
    do {
        // Grantees are read with ParseAuthorizationName, whereas the role form above reads its
        // receivers with ParseUserName.
        grantees->AddItem(ParseAuthorizationName());
    } while (AcceptToken(','));
    return statement.release();
}

// stGrant is provisional: ParsePrivilegeStatement replaces it with the role or the privilege code
// once it has looked at the next word.
TORXExprToken* TORXExprParser::ParseGrantStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stGrant));
    RequireWord("GRANT");
    return ParsePrivilegeStatement(statement.release(), flags, "TO");
}

// The same handover as in ParseGrantStatement, with FROM, which also selects the revoke codes.
TORXExprToken* TORXExprParser::ParseRevokeStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stRevoke));
    RequireWord("REVOKE");
    return ParsePrivilegeStatement(statement.release(), flags, "FROM");
}

// ---- BACKUP, RESTORE, PUBLISH, UPDATES ---------------------------------------------------------

// TABLES table { , table }, the tables given the statement's database as
// their qualifier; nil without TABLES.
TORXExprToken* TORXExprParser::ParseTablesList(TORXParseFlags flags,
                                               const std::string& databaseName) {
    if (!AcceptWord("TABLES")) return nullptr;
    // The list belongs to no statement yet, so the tree holds it while the names are read.
    TORXTokenTree list(NewNode(tkClause));
    do {
        // The database comes from the statement's own DATABASE clause, so the tables cannot name
        // another one.
        list->AddItem(ParseStatementTableName(flags & ~kQualifiers, databaseName));
    } while (AcceptToken(','));
    return list.release();
}

namespace {

// Raised by ParseIncludeCatalog for BACKUP and RESTORE alike.
constexpr std::string_view kOnlyWithTables =
    "the ONLY clause can only be specified when the TABLES clause is not specified";

// A phrase of words whose first is optional: true when it was there (the
// rest then required), false with nothing read.
bool AcceptPhrase(TORXExprParser& parser, std::initializer_list<std::string_view> words) {
    // The first word decides; after it the phrase is binding. EXCLUDE followed by something other
    // than PUBLISHED is an error, not a false result. The list must not be empty, because its
    // first word is read unconditionally.
    if (!parser.AcceptWord(*words.begin())) return false;
    for (auto word = words.begin() + 1; word != words.end(); ++word) parser.RequireWord(*word);
    return true;
}

// [INCLUDE CATALOG [ONLY]]: two items, TRUE or nil each.
void ParseIncludeCatalog(TORXExprParser& parser, TORXExprToken* statement, bool tables) {
    // Both items are added even without the clause, so whatever follows keeps its index.
    if (!parser.AcceptWord("INCLUDE")) {
        statement->AddItem(nullptr);
        statement->AddItem(nullptr);
        return;
    }
    parser.RequireWord("CATALOG");
    statement->AddItem(NewTrue(parser));
    // Tested with IsWord so that ONLY is still the current word when the error is raised; it is
    // consumed after the check.
    if (parser.IsWord("ONLY")) {
        if (tables) parser.ErrorInvalid(kOnlyWithTables);
        parser.ReadToken();
        statement->AddItem(NewTrue(parser));
    } else {
        statement->AddItem(nullptr);
    }
}

}  // namespace

// The part shared by BACKUP, RESTORE, SAVE UPDATES and LOAD UPDATES. It adds items 0 to 3:
// database, backup or updates name, store, table list or nil. Callers rely on the table list being
// item 3. The two words carry the direction: AS and TO when writing, FROM and IN when reading.
void TORXExprParser::ParseStoreTransfer(TORXExprToken* statement, TORXParseFlags flags, bool updates,
                                        std::string_view nameWord, std::string_view storeWord) {
    RequireWord("DATABASE");
    // Kept in a variable because its Name is needed again for the tables.
    TORXExprToken* database = ParseDatabaseName();
    statement->AddItem(database);
    RequireWord(nameWord);
    statement->AddItem(updates ? ParseUpdatesName() : ParseBackupName());
    RequireWord(storeWord);
    RequireWord("STORE");
    statement->AddItem(ParseStoreName());
    statement->AddItem(ParseTablesList(flags, database->Name));
}

TORXExprToken* TORXExprParser::ParseBackupStatement(TORXParseFlags flags) {
    // Items after the shared four: description 4, compression 5, INCLUDE CATALOG 6, ONLY 7,
    // EXCLUDE PUBLISHED UPDATES 8. The clauses must be written in that order.
    TORXTokenTree statement(NewNode(tkStatement, stBackupDatabase));
    RequireWord("BACKUP");
    ParseStoreTransfer(statement.get(), flags, false, "AS", "TO");
    statement->AddItem(ParseDescription());
    ParseOptionalValue(statement.get(), "COMPRESSION");
    // Item 3 is the table list; its presence is what rules out ONLY.
    ParseIncludeCatalog(*this, statement.get(), statement->Item(3) != nullptr);
    statement->AddItem(AcceptPhrase(*this, {"EXCLUDE", "PUBLISHED", "UPDATES"}) ? NewTrue(*this) : nullptr);
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseRestoreStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stRestoreDatabase));
    RequireWord("RESTORE");
    ParseStoreTransfer(statement.get(), flags, false, "FROM", "IN");
    // RESTORE has no description or compression, so the catalog items are 4 and 5 here, against 6
    // and 7 in BACKUP.
    ParseIncludeCatalog(*this, statement.get(), statement->Item(3) != nullptr);
    // RESET PUBLISHED TABLES belongs to INCLUDE CATALOG.
    const bool reset = statement->Item(4) != nullptr && AcceptPhrase(*this, {"RESET", "PUBLISHED", "TABLES"});
    // Item 6. Without INCLUDE CATALOG the phrase is not even tried, so a RESET written there stays
    // unread by this method.
    statement->AddItem(reset ? NewTrue(*this) : nullptr);
    return statement.release();
}

TORXExprToken* TORXExprParser::ParsePublishStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stPublishDatabase));
    RequireWord("PUBLISH");
    RequireWord("DATABASE");
    // The name is passed on to qualify the tables. Items: database, table list or nil, BY list or
    // nil.
    TORXExprToken* database = ParseDatabaseName();
    statement->AddItem(database);
    statement->AddItem(ParseTablesList(flags, database->Name));
    if (AcceptWord("BY")) {
        // An empty list node that serves only to carry the choice in its Option.
        TORXExprToken* by = NewNode(tkClause);
        statement->AddItem(by);
        if (AcceptWord("COLUMN"))
            by->Option = kByColumn;
        else if (AcceptWord("ROW"))
            by->Option = kByRow;
        else
            ErrorExpected("COLUMN, ROW");
    } else {
        statement->AddItem(nullptr);
    }
    return statement.release();
}

// Same opening as PUBLISH but without BY, so there are two items.
TORXExprToken* TORXExprParser::ParseUnpublishStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stUnpublishDatabase));
    RequireWord("UNPUBLISH");
    RequireWord("DATABASE");
    TORXExprToken* database = ParseDatabaseName();
    statement->AddItem(database);
    statement->AddItem(ParseTablesList(flags, database->Name));
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseSaveUpdatesStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stSaveUpdates));
    RequireWord("SAVE");
    RequireWord("UPDATES");
    RequireWord("FOR");
    ParseStoreTransfer(statement.get(), flags, true, "AS", "TO");
    statement->AddItem(ParseDescription());
    ParseOptionalValue(statement.get(), "COMPRESSION");
    // Item 6, after description 4 and compression 5. The marker is an empty list node, not a TRUE
    // constant as in BACKUP, so test it for nil and do not read a value from it.
    statement->AddItem(AcceptPhrase(*this, {"IF", "NOT", "EMPTY"}) ? NewNode(tkClause) : nullptr);
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseLoadUpdatesStatement(TORXParseFlags flags) {
    TORXTokenTree statement(NewNode(tkStatement, stLoadUpdates));
    RequireWord("LOAD");
    RequireWord("UPDATES");
    RequireWord("FOR");
    ParseStoreTransfer(statement.get(), flags, true, "FROM", "IN");
    // Item 4, directly after the shared four; again a marker to be tested for nil.
    statement->AddItem(AcceptPhrase(*this, {"IGNORE", "MISSING", "UPDATES"}) ? NewNode(tkClause) : nullptr);
    return statement.release();
}

// ---- MIGRATE and SET -------------------------------------------------------------------------

// [USING parameter = value { , parameter = value }]: a list of settings, each
// a list node with the parameter name as Left and the value as Right; an
// empty list without USING.
TORXExprToken* TORXExprParser::ParseUsingList() {
    // The result is not nil even without USING, so callers can walk it unchecked. USING a = 1, b =
    // 2 gives two settings, with a and b on the left and 1 and 2 on the right.
    TORXTokenTree list(NewNode(tkClause));
    if (!AcceptWord("USING")) return list.release();
    do {
        TORXExprToken* setting = NewNode(tkClause);
        // Added before its sides are filled, so that the list owns it if a name or value fails to
        // parse.
        list->AddItem(setting);
        setting->SetLeft(ParseParameterName());
        RequireToken('=');
        setting->SetRight(ParsePrimary(0));
    } while (AcceptToken(','));
    return list.release();
}

TORXExprToken* TORXExprParser::ParseMigrateStatement(TORXParseFlags) {
    TORXTokenTree statement(NewNode(tkStatement, stMigrateDatabase));
    RequireWord("MIGRATE");
    RequireWord("DATABASE");
    RequireWord("FROM");
    // Items: migrator name, settings, data marker.
    statement->AddItem(ParseMigratorName());
    statement->AddItem(ParseUsingList());
    // WITH NO DATA and no WITH clause at all both end as nil; just WITH DATA leaves a marker. The
    // tree does not tell the first two apart.
    if (AcceptWord("WITH")) {
        if (AcceptWord("NO")) {
            RequireWord("DATA");
            statement->AddItem(nullptr);
        } else {
            RequireWord("DATA");
            statement->AddItem(NewNode(tkClause));
        }
    } else {
        statement->AddItem(nullptr);
    }
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseSetStatement(TORXParseFlags) {
    // stSet is provisional; each accepted form below replaces it.
    TORXTokenTree statement(NewNode(tkStatement, stSet));
    RequireWord("SET");
    // The migrator form differs from the rest in having no STORE word and a second item for the
    // settings, so it returns early.
    if (AcceptWord("MIGRATOR")) {
        statement->Code = stSetMigrator;
        RequireWord("TO");
        statement->AddItem(ParseMigratorName());
        statement->AddItem(ParseUsingList());
        return statement.release();
    }
    // These three forms share one layout, a single store name, so the statement code alone tells
    // which store is being set.
    if (AcceptWord("BACKUPS"))
        statement->Code = stSetBackupsStore;
    else if (AcceptWord("FILES"))
        statement->Code = stSetFilesStore;
    else if (AcceptWord("UPDATES"))
        statement->Code = stSetUpdatesStore;
    else
        ErrorExpected("BACKUPS, FILES, UPDATES");
    RequireWord("STORE");
    RequireWord("TO");
    statement->AddItem(ParseStoreName());
    return statement.release();
}

// ---- REPAIR, VERIFY, OPTIMIZE ------------------------------------------------------------------

namespace {

// <word> TABLE <table>: the opening the three table maintenance statements
// share; each adds its own clauses to the node.
TORXTokenTree BeginTableMaintenance(TORXExprParser& parser, TORXParseFlags flags, std::uint8_t code,
                                    std::string_view word) {
    // Adds the table as item 0, with no qualifier allowed. The tree is returned by value, so
    // ownership passes to the caller, which appends its clauses from item 1 on.
    TORXTokenTree statement(parser.NewNode(tkStatement, code));
    parser.RequireWord(word);
    parser.RequireWord("TABLE");
    statement->AddItem(parser.ParseStatementTableName(flags & ~kQualifiers, std::string()));
    return statement;
}

}  // namespace

TORXExprToken* TORXExprParser::ParseRepairStatement(TORXParseFlags flags) {
    TORXTokenTree statement = BeginTableMaintenance(*this, flags, stRepairTable, "REPAIR");
    // Item 1 is STRUCTURE ONLY and item 2 is STATISTICS. They are independent, and both may be
    // written, in this order.
    AddMarker(*this, statement.get(), "STRUCTURE", "ONLY");
    statement->AddItem(AcceptWord("STATISTICS") ? NewNode(tkClause) : nullptr);
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseVerifyStatement(TORXParseFlags flags) {
    TORXTokenTree statement = BeginTableMaintenance(*this, flags, stVerifyTable, "VERIFY");
    // Item 1, the same place as in REPAIR; VERIFY takes no STATISTICS.
    AddMarker(*this, statement.get(), "STRUCTURE", "ONLY");
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseOptimizeStatement(TORXParseFlags flags) {
    TORXTokenTree statement = BeginTableMaintenance(*this, flags, stOptimizeTable, "OPTIMIZE");
    // Item 1 is the index name itself, or nil without USING.
    statement->AddItem(AcceptWord("USING") ? ParseIndexName() : nullptr);
    return statement.release();
}

// ---- server sessions ----------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseServerSessionStatement(std::uint8_t code,
                                                           std::string_view word) {
    // Both session statements have the same shape, the session value as item 0, and differ in the
    // code and the first word that the caller passes.
    TORXTokenTree statement(NewNode(tkStatement, code));
    RequireWord(word);
    RequireWord("SERVER");
    RequireWord("SESSION");
    statement->AddItem(ParsePrimary(0));
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseDisconnectStatement(TORXParseFlags) {
    return ParseServerSessionStatement(stDisconnectServerSession, "DISCONNECT");
}

// Differs from ParseDisconnectStatement in code and word alone; a change to the shared syntax
// belongs in ParseServerSessionStatement.
TORXExprToken* TORXExprParser::ParseRemoveStatement(TORXParseFlags) {
    return ParseServerSessionStatement(stRemoveServerSession, "REMOVE");
}

}  // namespace halvo
