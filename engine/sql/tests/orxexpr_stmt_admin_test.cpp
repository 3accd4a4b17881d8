// Configuration objects, GRANT and REVOKE, BACKUP and RESTORE, PUBLISH,
// updates, MIGRATE, SET, REPAIR, VERIFY, OPTIMIZE, server sessions and file
// statements: item positions, schedule kinds and refusals.
#include <gtest/gtest.h>

#include "orxexpr_grammar_test_support.h"
#include "orxexpr_test_support.h"

namespace halvo::test {

// Gives back one string for either outcome: the dumped token tree of a statement that parses, or
// "error line:column message" for one that is refused. That is why accepted and refused statements
// can share one table format. The declaration stays outside the unnamed namespace, since inside it
// the name would mean a separate function with internal linkage.
std::string ParseStatementDump(std::string_view text, TORXParseFlags flags);

namespace {

// One statement with the complete string expected for it. Being in the unnamed namespace keeps
// this type local to the translation unit, so another test source can define its own TCase without
// a clash.
struct TCase {
    const char* text;
    // Compared in full, so a change in an item's position, a code name, an option or the wording
    // of a message fails the case.
    const char* dump;
};

// Runs a table of cases under pfSessionStatement. The expectation is non-fatal, so one mismatch
// does not hide the results of the rows after it, and the statement text is added to the failure
// to identify the row.
void CheckCases(std::initializer_list<TCase> cases) {
    for (const TCase& c : cases) {
        EXPECT_EQ(ParseStatementDump(c.text, pfSessionStatement), c.dump) << c.text;
    }
}

// Parses to a tree rather than a dump, for tests that read fields such as Option or Text directly.
// A refused statement yields an empty tree.
TORXTokenTree ParseTree(std::string_view text) {
    std::string error;
    TORXTokenTree tree = ParseTreeWithRule(
        text, [](TORXExprParser& p) { return p.ParseStatement(pfSessionStatement); }, &error);
    // Records the parser's message but does not stop the test, because a fatal assertion cannot be
    // used in a function that returns a value. Callers therefore need ASSERT_TRUE on the result
    // before they dereference it.
    EXPECT_TRUE(tree) << error;
    return tree;
}

// Each object kind has a fixed item layout, with the name at item 0. A clause that is left out
// shows as "-", so the items after it keep their index whether or not it was written.
TEST(AdminStatementTest, ConfigurationObjects) {
    // The store rows show the widest layout, with 16 items. Local and remote forms share it: path
    // is item 1, address 2, host 3, port 4, service 5, user 6, password 7, remote store 8,
    // signature 9, encryption password 10, compression 11, timeout 12, ping 13 and description 14.
    // A local store with a path and a description thus has twelve dashes between the two. DROP
    // differs by kind: databases and stores keep a second item for KEEP CONTENTS, while users and
    // word generators have only the name.
    CheckCases({
        {"CREATE DATABASE d PATH 'p' ENCRYPTED CATALOG DESCRIPTION 'x' ATTRIBUTES 'a'", "Statement#stCreate[DatabaseName d, Constant 'p':1, Constant 'TRUE':4, Constant 'x':1, Constant 'a':1] | Statement=okDatabase"},
        {"ALTER DATABASE d IN MEMORY UNENCRYPTED CATALOG", "Statement#stAlter[DatabaseName d, -, Constant 'FALSE':4, -, -] | Statement=okDatabase"},
        {"CREATE USER u PASSWORD 'pw' DESCRIPTION 'x'", "Statement#stCreate[UserName u, Constant 'pw':1, Constant 'x':1, -] | Statement=okUser"},
        {"CREATE ROLE r ATTRIBUTES 'a'", "Statement#stCreate[RoleName r, -, Constant 'a':1] | Statement=okRole"},
        {"CREATE MODULE m PATH 'p'", "Statement#stCreate[ModuleName m, Constant 'p':1, -] | Statement=okModule"},
        {"CREATE TEXT FILTER f TYPE 'pdf' MODULE m DESCRIPTION 'x'", "Statement#stCreate[TextFilterName f, Constant 'pdf':1, ModuleName m, Constant 'x':1] | Statement=okTextFilter"},
        {"ALTER TEXT FILTER f DESCRIPTION 'x'", "Statement#stAlter[TextFilterName f, -, -, Constant 'x':1] | Statement=okTextFilter"},
        {"CREATE WORD GENERATOR g MODULE m", "Statement#stCreate[WordGeneratorName g, ModuleName m, -] | Statement=okWordGenerator"},
        {"ALTER WORD GENERATOR g", "Statement#stAlter[WordGeneratorName g, -, -] | Statement=okWordGenerator"},
        {"CREATE MIGRATOR g MODULE m", "Statement#stCreate[MigratorName g, ModuleName m, -] | Statement=okMigrator"},
        {"CREATE STORE s AS LOCAL PATH 'p' DESCRIPTION 'x'", "Statement#stCreate[StoreName s, Constant 'p':1, -, -, -, -, -, -, -, -, -, -, -, -, Constant 'x':1, -] | Statement=okStore"},
        {"CREATE STORE s AS REMOTE HOST h SERVICE v USER u PASSWORD p STORE r", "Statement#stCreate[StoreName s, -, -, ColumnReference h[-, -], -, ColumnReference v[-, -], UserName u, ColumnReference p[-, -], StoreName r, -, -, -, -, -, -, -] | Statement=okStore"},
        {"ALTER STORE s AS REMOTE ADDRESS a PORT 1 USER u PASSWORD p STORE r SIGNATURE g "
         "ENCRYPTED WITH PASSWORD e COMPRESSION 1 TIMEOUT 2 PING 3",
         "Statement#stAlter[StoreName s, -, ColumnReference a[-, -], -, Constant '1':6, -, UserName u, ColumnReference p[-, -], StoreName r, ColumnReference g[-, -], ColumnReference e[-, -], Constant '1':6, Constant '2':6, Constant '3':6, -, -] | Statement=okStore"},
        {"DROP DATABASE d KEEP CONTENTS", "Statement#stDrop[DatabaseName d, Clause] | Statement=okDatabase"},
        {"DROP STORE s", "Statement#stDrop[StoreName s, -] | Statement=okStore"},
        {"DROP USER u", "Statement#stDrop[UserName u] | Statement=okUser"},
        {"DROP WORD GENERATOR g", "Statement#stDrop[WordGeneratorName g] | Statement=okWordGenerator"},
        {"RENAME ROLE r TO q", "Statement#stRename[RoleName r, RoleName q] | Statement=okRole"},
        {"RENAME TEXT FILTER f TO g", "Statement#stRename[TextFilterName f, TextFilterName g] | Statement=okTextFilter"},
    });
}

// Covers three views of a job: the item layout, the schedule number kept in the Option of item 4,
// and the stored text, which has to parse back to the same Job subtree.
TEST(AdminStatementTest, Jobs) {
    // After the schedule clause at item 4 come the EVERY count at 5, weekdays at 6, day of the
    // month at 7, ordinal with weekday at 8, months at 9 and the BETWEEN bounds at 10 and 11.
    // Weekdays fill seven slots from Monday, so "Mon, fri" sets slots 0 and 4, and the name is
    // stored as 'Fri' whatever its case. Months fill twelve slots from January, so "Jan, Jul" sets
    // 0 and 6. In "SECOND Tue" both the ordinal and the weekday are 2, counting Monday as 1.
    CheckCases({
        {"CREATE JOB j RUN AS u FROM a TO b ONCE BETWEEN c AND d BEGIN END", "Statement#stCreate[Job j[Clause, -, -, -, -, Block#clBeginBlock[StatementList, StatementList, -, -]], UserName u, ColumnReference a[-, -], ColumnReference b[-, -], Clause, -, -, -, -, -, ColumnReference c[-, -], ColumnReference d[-, -], -, -, -, -] | Statement=okJob"},
        {"CREATE JOB j RUN AS u FROM a TO b WEEKLY ON Mon, fri BETWEEN c AND d CATEGORY 'k' "
         "BEGIN END DESCRIPTION 'x' VERSION 1 ATTRIBUTES 'a'",
         "Statement#stCreate[Job j[Clause, -, -, -, -, Block#clBeginBlock[StatementList, StatementList, -, -]], UserName u, ColumnReference a[-, -], ColumnReference b[-, -], Clause, -, Clause[Constant 'Mon', -, -, -, Constant 'Fri', -, -], -, -, -, ColumnReference c[-, -], ColumnReference d[-, -], Constant 'k':1, Constant 'x':1, Constant '1':6, Constant 'a':1] | Statement=okJob Clause=2"},
        {"CREATE JOB j RUN AS u FROM a TO b MONTHLY ON SECOND Tue OF Jan, Jul "
         "BETWEEN c AND d BEGIN END",
         "Statement#stCreate[Job j[Clause, -, -, -, -, Block#clBeginBlock[StatementList, StatementList, -, -]], UserName u, ColumnReference a[-, -], ColumnReference b[-, -], Clause, -, -, -, Constant '2':6[Constant '2':6], Clause[Constant 'Jan', -, -, -, -, -, Constant 'Jul', -, -, -, -, -], ColumnReference c[-, -], ColumnReference d[-, -], -, -, -, -] | Statement=okJob Clause=3"},
        {"ALTER JOB j RUN AS u FROM a TO b MONTHLY ON DAY 15 OF Dec BETWEEN c AND d BEGIN END",
         "Statement#stAlter[Job j[Clause, -, -, -, -, Block#clBeginBlock[StatementList, StatementList, -, -]], UserName u, ColumnReference a[-, -], ColumnReference b[-, -], Clause, -, -, Constant '15':6, -, Clause[-, -, -, -, -, -, -, -, -, -, -, Constant 'Dec'], ColumnReference c[-, -], ColumnReference d[-, -], -, -, -, -] | Statement=okJob Clause=3"},
        {"CREATE JOB j RUN AS u FROM a TO b EVERY 2 WEEKS ON Sun BETWEEN c AND d BEGIN END",
         "Statement#stCreate[Job j[Clause, -, -, -, -, Block#clBeginBlock[StatementList, StatementList, -, -]], UserName u, ColumnReference a[-, -], ColumnReference b[-, -], Clause, Constant '2':6, Clause[-, -, -, -, -, -, Constant 'Sun'], -, -, -, ColumnReference c[-, -], ColumnReference d[-, -], -, -, -, -] | Statement=okJob Clause=5"},
        {"DROP JOB j", "Statement#stDrop[Job j] | Statement=okJob"},
    });
    // The order is the expected numbering: the index of each entry is the Option value its
    // schedule must produce, from 0 for ONCE to 8 for EVERY 15 MINUTES. A new schedule kind has to
    // go in at its own number, and the loop bound must follow.
    const char* schedules[] = {"ONCE",           "DAILY",         "WEEKLY ON Mon",
                               "MONTHLY ON Mon OF Jan", "EVERY 3 DAYS", "EVERY 2 WEEKS ON Mon",
                               "HOURLY",         "EVERY 4 HOURS", "EVERY 15 MINUTES"};
    for (int kind = 0; kind < 9; ++kind) {
        const std::string text = std::string("CREATE JOB j RUN AS u FROM a TO b ") +
                                 schedules[kind] + " BETWEEN c AND d BEGIN END";
        TORXTokenTree tree = ParseTree(text);
        ASSERT_TRUE(tree);
        // Checks the number itself for each kind. The dumps above show it only when it is not
        // zero: WEEKLY ends in "Clause=2", while ONCE has no such suffix.
        EXPECT_EQ(tree->Item(4)->Option, kind) << text;
    }
    // The body holds a statement here, so the comparison below covers more than an empty block.
    TORXTokenTree job = ParseTree("CREATE JOB j RUN AS u FROM a TO b ONCE BETWEEN c AND d "
                                  "BEGIN USE db; END DESCRIPTION 'x'");
    ASSERT_TRUE(job);
    // The stored text keeps the kind, the name in double quotes, a CR LF and the source from BEGIN
    // to END. The user, the schedule and the description are left out, being items of the
    // statement.
    EXPECT_EQ(job->Text, "JOB \"j\"\r\nBEGIN USE db; END");
    // Parses the stored text with the job body rule and compares it with item 0 alone, since the
    // text carries none of the statement's other items.
    EXPECT_EQ(ParseWithRule(job->Text,
                            [](TORXExprParser& p) {
                                return p.ParseJobBody(TORXExprParser::pfJobBody);
                            }),
              DumpTree(job->Item(0)));
}

// Covers statements whose layout depends on the form chosen, such as GRANT with or without ON, and
// statements where a missing clause is sometimes a dash and sometimes an empty Clause.
TEST(AdminStatementTest, RightsBackupsUpdatesAndMaintenance) {
    // Without ON, GRANT lists roles and its grantees are UserName tokens; with ON it lists
    // privileges and they are AuthorizationName tokens. Quoting makes "select" a role name. In
    // BACKUP, INCLUDE CATALOG sets item 6, and adding ONLY sets 7 as well; RESTORE uses 4 and 5
    // for the same pair. Listed tables are qualified with the statement's database, so t1 becomes
    // d.t1. MIGRATE without USING still has an empty Clause at item 1, whereas WITH NO DATA leaves
    // a dash at item 2.
    CheckCases({
        {"GRANT admin TO u1, u2", "Statement#stGrantRoles[Clause[RoleName admin], Clause[UserName u1, UserName u2]]"},
        {"REVOKE admin, \"select\" FROM u1", "Statement#stRevokeRoles[Clause[RoleName admin, RoleName select], Clause[UserName u1]]"},
        {"GRANT SELECT, UPDATE ON TABLE t TO u1, r1", "Statement#stGrantPrivileges[Clause[Privilege SELECT, Privilege UPDATE], TableName t, Clause[AuthorizationName u1, AuthorizationName r1]]"},
        {"GRANT ALL PRIVILEGES ON DATABASE d TO u", "Statement#stGrantPrivileges[Clause[Privilege ALL], DatabaseName d, Clause[AuthorizationName u]]"},
        {"REVOKE EXECUTE ON PROCEDURE p FROM u", "Statement#stRevokePrivileges[Clause[Privilege EXECUTE], Procedure p, Clause[AuthorizationName u]]"},
        {"BACKUP DATABASE d AS b TO STORE s TABLES t1, t2 DESCRIPTION 'x' COMPRESSION 5 "
         "INCLUDE CATALOG",
         "Statement#stBackupDatabase[DatabaseName d, BackupName b, StoreName s, Clause[TableName d.t1, TableName d.t2], Constant 'x':1, Constant '5':6, Constant 'TRUE':4, -, -]"},
        {"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES", "Statement#stBackupDatabase[DatabaseName d, BackupName b, StoreName s, -, -, -, Constant 'TRUE':4, Constant 'TRUE':4, Constant 'TRUE':4]"},
        {"BACKUP DATABASE d AS b TO STORE s EXCLUDE PUBLISHED UPDATES", "Statement#stBackupDatabase[DatabaseName d, BackupName b, StoreName s, -, -, -, -, -, Constant 'TRUE':4]"},
        {"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY RESET PUBLISHED TABLES", "Statement#stRestoreDatabase[DatabaseName d, BackupName b, StoreName s, -, Constant 'TRUE':4, Constant 'TRUE':4, Constant 'TRUE':4]"},
        {"PUBLISH DATABASE d TABLES t BY ROW", "Statement#stPublishDatabase[DatabaseName d, Clause[TableName d.t], Clause] | Clause=1"},
        {"UNPUBLISH DATABASE d", "Statement#stUnpublishDatabase[DatabaseName d, -]"},
        {"SAVE UPDATES FOR DATABASE d AS u TO STORE s IF NOT EMPTY", "Statement#stSaveUpdates[DatabaseName d, UpdatesName u, StoreName s, -, -, -, Clause]"},
        {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s TABLES t IGNORE MISSING UPDATES", "Statement#stLoadUpdates[DatabaseName d, UpdatesName u, StoreName s, Clause[TableName d.t], Clause]"},
        {"MIGRATE DATABASE FROM m USING a = 1, b = 'x' WITH DATA", "Statement#stMigrateDatabase[MigratorName m, Clause[Clause(Parameter a, Constant '1':6), Clause(Parameter b, Constant 'x':1)], Clause]"},
        {"MIGRATE DATABASE FROM m WITH NO DATA", "Statement#stMigrateDatabase[MigratorName m, Clause, -]"},
        {"SET MIGRATOR TO m USING a = 1", "Statement#stSetMigrator[MigratorName m, Clause[Clause(Parameter a, Constant '1':6)]]"},
        {"SET BACKUPS STORE TO s", "Statement#stSetBackupsStore[StoreName s]"},
        {"SET FILES STORE TO s", "Statement#stSetFilesStore[StoreName s]"},
        {"SET UPDATES STORE TO s", "Statement#stSetUpdatesStore[StoreName s]"},
        {"REPAIR TABLE t STRUCTURE ONLY STATISTICS", "Statement#stRepairTable[TableName t, Clause, Clause]"},
        {"VERIFY TABLE t", "Statement#stVerifyTable[TableName t, -]"},
        {"OPTIMIZE TABLE t USING i", "Statement#stOptimizeTable[TableName t, IndexName i]"},
        {"DISCONNECT SERVER SESSION 12", "Statement#stDisconnectServerSession[Constant '12':6]"},
        {"REMOVE SERVER SESSION 12", "Statement#stRemoveServerSession[Constant '12':6]"},
        {"COPY FILE f IN STORE s TO g", "Statement#stCopyFile[FileName f, StoreName s, FileName g, -]"},
        {"COPY FILE f IN STORE s TO g IN STORE t", "Statement#stCopyFile[FileName f, StoreName s, FileName g, StoreName t]"},
        {"RENAME FILE f IN STORE s TO g", "Statement#stRenameFile[FileName f, StoreName s, FileName g]"},
        {"DELETE FILE f FROM STORE s", "Statement#stDeleteFile[FileName f, StoreName s]"},
    });
}

// Positions are line:column, both counted from 1, and point to the start of the token that was
// refused. In "GRANT ALL ON", ON starts at column 11.
TEST(AdminStatementTest, Refusals) {
    // Lists of expected words are matched in order, so reordering the parser's alternatives
    // changes these strings. When the text ends too early the position is that of the last token:
    // "CREATE DATABASE d" reports column 17, where d stands. Some refusals depend on an earlier
    // clause: ONLY is refused once TABLES was given, and RESET PUBLISHED TABLES is refused here
    // without the INCLUDE CATALOG that precedes it in the accepted RESTORE. A repeated weekday is
    // reported at its second mention, column 50.
    CheckCases({
        {"GRANT ALL ON TABLE t TO u", "error 1:11 Expected PRIVILEGES but instead found ON"},
        {"GRANT SELECT, USAGE ON TABLE t TO u", "error 1:15 Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE but instead found USAGE"},
        {"GRANT SELECT ON SCHEMA s TO u", "error 1:17 Expected DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION but instead found SCHEMA"},
        {"GRANT SELECT ON TABLE s.t TO u", "error 1:24 Invalid expression . found, schema qualifier not allowed"},
        {"BACKUP DATABASE d AS b TO STORE s TABLES a, b INCLUDE CATALOG ONLY", "error 1:63 Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES clause is not specified"},
        {"RESTORE DATABASE d FROM b IN STORE s RESET PUBLISHED TABLES", "error 1:38 Expected end of expression but instead found RESET"},
        {"PUBLISH DATABASE d BY CELL", "error 1:23 Expected COLUMN, ROW but instead found CELL"},
        {"SET LOG STORE TO s", "error 1:5 Expected BACKUPS, FILES, UPDATES but instead found LOG"},
        {"CREATE DATABASE d", "error 1:17 Missing PATH, IN"},
        {"CREATE STORE s AS CLOUD", "error 1:19 Expected LOCAL, REMOTE but instead found CLOUD"},
        {"CREATE STORE s AS REMOTE PORT 1", "error 1:26 Expected ADDRESS, HOST but instead found PORT"},
        {"CREATE STORE s AS REMOTE HOST h USER u", "error 1:33 Expected PORT, SERVICE but instead found USER"},
        {"CREATE JOB j RUN AS u FROM a TO b YEARLY BETWEEN c AND d BEGIN END", "error 1:35 Expected ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY but instead found YEARLY"},
        {"CREATE JOB j RUN AS u FROM a TO b EVERY 2 MONTHS BETWEEN c AND d BEGIN END", "error 1:43 Expected DAYS, WEEKS but instead found MONTHS"},
        {"CREATE JOB j RUN AS u FROM a TO b WEEKLY ON Mon, Mon BETWEEN c AND d BEGIN END", "error 1:50 Invalid expression Mon found, duplicate day specified"},
        {"CREATE JOB j RUN AS u FROM a TO b MONTHLY ON FIRST Jan OF Jan BETWEEN c AND d BEGIN END",
         "error 1:52 Invalid expression Jan found, a day must be specified"},
        {"DELETE FILE f IN STORE s", "error 1:15 Expected FROM but instead found IN"},
    });
}

}  // namespace
}  // namespace halvo::test
