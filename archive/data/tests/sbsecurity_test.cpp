// Users, groups and permissions on the archive's test server: the engine
// users that mirror the archive's users (the password kept only by the
// engine), the "User" and "Group" rows, values with apostrophes and texts
// that try to extend a statement, the permission grid, task names and the
// sorted group list.
#include <gtest/gtest.h>

#include <memory>

#include "archive_fixture.h"
#include "datamodule_fixture.h"
#include "hlvcreatedata.h"
#include "orxcomps_error.h"
#include "orxcomps_query.h"
#include "sbarchivestate.h"
#include "sbdbfunct.h"
#include "sbmemtable.h"
#include "sbquery.h"
#include "sbsecurity.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs the user, group and permission functions against a live test server and reads the outcome
// back with plain SQL. Two queries carry the work: one on the configuration database, where engine
// users and their role grants are read, and one on the test's own data set, which holds the
// "User", "Group" and "Permission" rows. A test usually saves through the function under test and
// then compares whole rows, joined with bars, or the error code a statement raises. The grid tests
// add an in-memory table and change the process-wide options, which they put back afterwards. The
// last tests need no server.
class SecurityTest : public TArchiveFixture {
protected:
    // A fatal failure in the base SetUp only returns from that function, so it is asked for here
    // before the queries are made on a session that may not exist.
    void SetUp() override {
        TArchiveFixture::SetUp();
        if (HasFatalFailure()) return;
        engine_ = Query(kConfigurationDatabaseName);
        users_ = Query(DataSetName());
    }
    // The queries go before the base fixture takes down its own part, the reverse of the order in
    // which SetUp made them.
    void TearDown() override {
        engine_.reset();
        users_.reset();
        TArchiveFixture::TearDown();
    }
    // Sets up a query without SQL and without opening it; the functions under test put their own
    // statements in. The session is named explicitly, so its automatic choice is turned off first.
    std::unique_ptr<tSBquery> Query(const std::string& databaseName) {
        auto query = std::make_unique<tSBquery>();
        query->SetAutoGetSessionandDB(false);
        query->SetRequestSensitive(true);
        query->SetSessionName(kArchiveSessionName);
        query->SetDatabaseName(databaseName);
        return query;
    }
    // Gives one text per row with the columns joined by bars. An empty column leaves nothing
    // between two bars, as in "STAFF1|||Staff|False", where description and password are blank.
    Lines Rows(const std::string& databaseName, const std::string& sql) { return ReadRows(databaseName, sql); }
    // Callers pass the code in capitals, the form in which SaveUser stores "jsmith". An empty list
    // means there is no such row. The code is quoted as a literal, so O'BRIEN can be looked up
    // too.
    Lines UserRow(const std::string& code) {
        return Rows(DataSetName(), "Select \"User Code\", \"Description\", \"Password\", \"Group\", \"Inactive\" "
                                   "from \"User\" where \"User Code\"=" + TORXEngine::QuoteSQLString(code));
    }
    // Lists the engine roles a user holds. The statement has no ORDER BY, so the tests compare the
    // roles in the order the engine returns them, Public first.
    Lines Grants(const std::string& user) {
        return Rows(kConfigurationDatabaseName, "Select \"Name\" from \"UserRoles\" where \"GrantedTo\"=" +
                                                    TORXEngine::QuoteSQLString(user));
    }
    // Reads the password back from the engine's user, not from the "User" row, whose password
    // column stays blank.
    std::string EnginePassword(const std::string& user) {
        std::string password, description;
        ReadEngineUser(*engine_, user, password, description);
        return password;
    }

    std::unique_ptr<tSBquery> engine_;
    // A test passes nullptr in place of this query to save an engine user that gets no "User" row.
    std::unique_ptr<tSBquery> users_;
};

// ------------------------------------------------------------ users

TEST_F(SecurityTest, SaveUserCreatesTheEngineUserAndTheRowWithoutThePassword) {
    // The flag true adds the role Administrators to Public. The group text is a separate matter:
    // it goes unsplit into the row and grants nothing in the engine.
    SaveUser(*engine_, users_.get(), "jsmith", true, "Front Office;Managers", "Pass1", "John Smith");
    EXPECT_TRUE(EngineUserExists(*engine_, "JSmith"));
    std::string password, description;
    ReadEngineUser(*engine_, "jsmith", password, description);
    EXPECT_EQ(password, "Pass1");
    EXPECT_EQ(description, "John Smith");
    EXPECT_EQ(Grants("JSMITH"), (Lines{"Public", "Administrators"}));
    // The blank between the second and third bar is the "Password" column: the password just saved
    // must not show up there.
    EXPECT_EQ(UserRow("JSMITH"), Lines{"JSMITH|John Smith||Front Office;Managers|False"});

    // Again: ALTER USER, the same row, no new grant.
    SaveUser(*engine_, users_.get(), "JSmith", true, "Front Office", "Pass2", "J. Smith");
    EXPECT_EQ(EnginePassword("jsmith"), "Pass2");
    EXPECT_EQ(Grants("JSMITH"), (Lines{"Public", "Administrators"}));
    EXPECT_EQ(UserRow("JSMITH"), Lines{"JSMITH|J. Smith||Front Office|False"});
    // Two rows are the data set's seed administrator and JSMITH. A third would mean the second
    // save, spelled "JSmith", had inserted instead of updating.
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"User\""), Lines{"2"});

    // A user made without the flag is not granted it later.
    SaveUser(*engine_, nullptr, "mjones", false, "", "Pass3", "");
    SaveUser(*engine_, nullptr, "mjones", true, "", "Pass3", "");
    EXPECT_EQ(Grants("MJONES"), Lines{"Public"});
    // Both saves passed nullptr for the data set's query, so the engine user exists without a row.
    EXPECT_TRUE(UserRow("MJONES").empty());
    // Without a query there is nothing to look in, and the answer is false rather than an error.
    EXPECT_FALSE(UserRowExists(nullptr, "mjones"));
    EXPECT_TRUE(UserRowExists(users_.get(), "jsmith"));
}

TEST_F(SecurityTest, DeleteUserDropsTheEngineUserAndKeepsTheAdministratorRow) {
    SaveUser(*engine_, users_.get(), "Administrator", true, "Administrators", "Admin1", "Default Administrator");
    SaveUser(*engine_, users_.get(), "clerk", false, "Front Office", "Clerk1", "");
    // With false as the last argument the engine user stays, and the row of the administrator
    // stays as well, whatever the letter case of the name given.
    DeleteUser(*engine_, users_.get(), "administrator", false);
    EXPECT_EQ(UserRow("ADMINISTRATOR").size(), 1u);
    EXPECT_TRUE(EngineUserExists(*engine_, "Administrator"));
    // With true the engine user goes together with the row. The name is found although it was
    // saved as "clerk".
    DeleteUser(*engine_, users_.get(), "Clerk", true);
    EXPECT_TRUE(UserRow("CLERK").empty());
    EXPECT_FALSE(EngineUserExists(*engine_, "clerk"));
}

// The code of the engine error the statement raises on the database
// component, 0 when it runs.
std::int32_t ErrorOfStatement(TORXDatabase& database, const std::string& sql) {
    // Opening happens inside the try, so a refused login or open comes back as a code just like a
    // refused statement.
    try {
        if (!database.Connected()) database.Open();
        database.Execute(sql);
        return 0;
    } catch (const EORXError& e) {
        // This handler stands first so that an engine error keeps its own code and is not passed
        // through the conversion below.
        return e.ErrorCode();
    } catch (const std::exception& e) {
        // Other exceptions are converted to get a code, so the caller sees a number that fails its
        // comparison instead of a test ended by a throw.
        return EORXError(e).ErrorCode();
    }
}

TEST_F(SecurityTest, AStaffUsersOwnLoginReadsAndChangesNoArchiveTable) {
    const std::string rootName = DataSetName() + " Root";
    tsbdatabase& archiveRoot = ArchiveDatabase(rootName);
    // The root database supplies the "Settings" table used below, so the test cannot go on without
    // it.
    ASSERT_TRUE(CreateRootData(archiveRoot, rootName, Folder() + "/" + rootName));
    // Rows to change in every table.
    Execute(DataSet(), "INSERT INTO \"Document\" (\"Document ID\", \"Notes\") VALUES (1, 'kept')");
    // Saved with false, so STAFF1 holds only the role Public. What it can do below is therefore
    // what Public can do.
    SaveUser(*engine_, users_.get(), "staff1", false, "Staff", "Staff1", "");
    // A second session is needed because rights follow the login: through the archive's own
    // session the statements would run with the administrator's rights.
    TORXSession& own = NewSession("StaffOwnLogin");
    own.SetLoginUser("STAFF1");
    own.SetLoginPassword("Staff1");
    // Name and password have to be set before connecting, as the login happens here.
    own.SetConnected(true);
    TORXDatabase& dataSet = DatabaseOf(own, DataSetName());
    TORXDatabase& root = DatabaseOf(own, rootName);
    struct TCase {
        TORXDatabase* database;
        const char* table;
    };
    // Covers both databases: two tables of the data set and one of the root.
    for (const TCase& c : {TCase{&dataSet, "User"}, TCase{&dataSet, "Document"}, TCase{&root, "Settings"}}) {
        // Adds the table name to a failure message, since the three rounds share the same lines.
        SCOPED_TRACE(c.table);
        const std::string table = QuoteSQLName(c.table);
        EXPECT_EQ(ErrorOfStatement(*c.database, "SELECT * FROM " + table), 700);
        // The column has to exist in each of the three tables; otherwise the statement could fail
        // for its text and not for the missing right.
        EXPECT_EQ(ErrorOfStatement(*c.database, "UPDATE " + table + " SET \"User Modified Code\"='STAFF1'"), 503);
        EXPECT_EQ(ErrorOfStatement(*c.database, "DELETE FROM " + table), 503);
    }
    // The archive, as the engine's administrator, still reads and writes.
    EXPECT_EQ(UserRow("STAFF1"), Lines{"STAFF1|||Staff|False"});
    // The same UPDATE returns 0 through the archive's session, which shows that the 503 above came
    // from the login and not from the statement.
    EXPECT_EQ(ErrorOfStatement(archiveRoot, "UPDATE \"Settings\" SET \"User Modified Code\"='ADMIN'"), 0);
    // The row inserted at the start is still there with its text, so the refused UPDATE and DELETE
    // left no partial effect.
    EXPECT_EQ(Rows(DataSetName(), "Select \"Notes\" from \"Document\""), Lines{"kept"});
}

TEST_F(SecurityTest, RevokingPublicRightsAgainTakesBackWhatAnOlderDataSetGave) {
    SaveUser(*engine_, users_.get(), "staff2", false, "Staff", "Staff2", "");
    // A data set made before its tables' creation revoked anything.
    Execute(DataSet(), "GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE \"User\" TO \"Public\"");
    TORXSession& own = NewSession("StaffOlderDataSet");
    own.SetLoginUser("STAFF2");
    own.SetLoginPassword("Staff2");
    own.SetConnected(true);
    TORXDatabase& dataSet = DatabaseOf(own, DataSetName());
    // The grant has to work first. Without this 0, the refusal further down would not show that
    // the revoking did anything.
    EXPECT_EQ(ErrorOfStatement(dataSet, "SELECT * FROM \"User\""), 0);
    RevokePublicRights(kArchiveSessionName, DataSetName());
    // The second call finds nothing left to take back and must pass without raising, so that it
    // can be run on a data set in either state.
    RevokePublicRights(kArchiveSessionName, DataSetName());
    // The staff session and its database have stayed open since the first SELECT, so the loss of
    // the right reaches a login that is already connected.
    EXPECT_EQ(ErrorOfStatement(dataSet, "SELECT * FROM \"User\""), 700);
    // The change tried here would make the user a member of Administrators by its own hand.
    EXPECT_EQ(ErrorOfStatement(dataSet, "UPDATE \"User\" SET \"Group\"='Administrators'"), 503);
}

TEST_F(SecurityTest, ADemotedAdministratorLosesTheEngineRoleInTheSameSave) {
    SaveUser(*engine_, users_.get(), "boss", true, "Administrators", "Boss1", "");
    EXPECT_EQ(Grants("BOSS"), (Lines{"Public", "Administrators"}));
    // On an existing user the flag works in one direction only: false takes the role
    // Administrators away, while true does not add it, as the mjones case in the first test shows.
    SaveUser(*engine_, users_.get(), "boss", false, "Staff", "Boss1", "");
    EXPECT_EQ(Grants("BOSS"), Lines{"Public"});
    // The group in the row changes in the same save, so row and engine role agree that this is no
    // longer an administrator.
    EXPECT_EQ(UserRow("BOSS"), Lines{"BOSS|||Staff|False"});
    // Saving again changes nothing.
    SaveUser(*engine_, users_.get(), "boss", false, "Staff", "Boss2", "");
    EXPECT_EQ(Grants("BOSS"), Lines{"Public"});
}

TEST_F(SecurityTest, GroupsAreAddedOnceAndListedWithTheUsers) {
    AddGroup(DataSetName(), kArchiveSessionName, "Front Office");
    // Group names are the same in any letter case. The second call adds nothing and the first
    // spelling stays.
    AddGroup(DataSetName(), kArchiveSessionName, "FRONT OFFICE");
    Lines groups;
    ListGroups(DataSetName(), kArchiveSessionName, groups);
    // "Administrators" comes from the data set's seed row, "Front Office" from the calls above.
    EXPECT_EQ(groups, (Lines{"Administrators", "Front Office"}));
    EXPECT_EQ(Rows(DataSetName(), "Select \"Inactive\" from \"Group\" where \"Group\"='Front Office'"),
              Lines{"False"});
    DeleteGroupRows(DataSetName(), kArchiveSessionName, "Front Office");
    // Emptied first, so the comparison does not depend on whether ListGroups replaces the list or
    // appends to it.
    groups.clear();
    ListGroups(DataSetName(), kArchiveSessionName, groups);
    EXPECT_EQ(groups, Lines{"Administrators"});

    // No "Managers" row exists in "Group" at this point; the group text of a user is stored
    // without one.
    SaveUser(*engine_, users_.get(), "jsmith", false, "Front Office;Managers", "Pass1", "John Smith");
    Lines users;
    ListUsers(DataSetName(), kArchiveSessionName, users);
    // The seed administrator is listed with the spelling of its row, the saved user in capitals.
    EXPECT_EQ(users, (Lines{"Administrator", "JSMITH"}));
    std::string text;
    GetUserDescription(DataSetName(), kArchiveSessionName, "JSMITH", text);
    EXPECT_EQ(text, "John Smith");
    GetUserGroups(DataSetName(), kArchiveSessionName, "JSMITH", text);
    EXPECT_EQ(text, "Front Office;Managers");
    // The text still holds "Front Office;Managers" from the call before, so the empty result shows
    // that an unknown user clears it.
    GetUserGroups(DataSetName(), kArchiveSessionName, "nobody", text);
    EXPECT_EQ(text, "");
}

// Passwords live only in the engine's user store; the seed row's empty
// password lets nobody in.
TEST_F(SecurityTest, PasswordsAreCheckedAgainstTheEngineUserOnly) {
    // The seed row exists and its password column is blank, yet a blank password is refused.
    EXPECT_FALSE(ValidateUserPassword(DataSetName(), kArchiveSessionName, "Administrator", ""));
    SaveUser(*engine_, users_.get(), "Administrator", true, "Administrators", "Secret1", "Default Administrator");
    // One row with an empty text, which is not the same as no row: the save above left the
    // password out of the table.
    EXPECT_EQ(Rows(DataSetName(), "Select \"Password\" from \"User\""), Lines{""});
    std::string password;
    // The engine user was saved as "Administrator" and is found in small letters.
    GetUserPassword(DataSetName(), kArchiveSessionName, "administrator", password);
    EXPECT_EQ(password, "Secret1");
    struct Case {
        const char* user;
        const char* password;
        bool valid;
    };
    // The user name may be in any letter case, but the password must match exactly: a changed
    // case, a missing last digit and a trailing blank each make it wrong.
    const Case cases[] = {
        {"Administrator", "Secret1", true},  {"ADMINISTRATOR", "Secret1", true},
        {"Administrator", "", false},        {"Administrator", "secret1", false},
        {"Administrator", "SECRET1", false}, {"Administrator", "Secret", false},
        {"Administrator", "Secret1 ", false}, {"nobody", "Secret1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidateUserPassword(DataSetName(), kArchiveSessionName, c.user, c.password), c.valid)
            << c.user << " / " << c.password;
    // An engine user without a row of the data set is no archive user.
    SaveUser(*engine_, nullptr, "outsider", false, "", "Out1", "");
    // The password is the right one for the engine, so the refusal can only come from the missing
    // row.
    EXPECT_FALSE(ValidateUserPassword(DataSetName(), kArchiveSessionName, "outsider", "Out1"));
}

TEST_F(SecurityTest, ApostrophesAreStoredAndFoundExactly) {
    // The engine refuses such a user name: its error rises and nothing is
    // stored.
    try {
        SaveUser(*engine_, users_.get(), "O'Brien", false, "", "It's1", "Pat O'Brien");
        // Reached only when no error rises. It records the failure and lets the test go on to the
        // checks after the try.
        ADD_FAILURE() << "SaveUser accepted a name the engine refuses";
    } catch (const EORXError& e) {
        EXPECT_EQ(e.ErrorCode(), 406);
        // The error text may be shown or logged, so the password of the failed save must not
        // appear in it.
        EXPECT_EQ(std::string(e.what()).find("It's1"), std::string::npos);
    }
    EXPECT_FALSE(EngineUserExists(*engine_, "O'Brien"));
    EXPECT_TRUE(UserRow("O'BRIEN").empty());

    // A row of that code (as an older data set may hold) is found exactly.
    Execute(DataSet(), "INSERT INTO \"User\" (\"User Code\", \"Description\", \"Group\") "
                       "VALUES ('O''BRIEN', 'Pat O''Brien', 'O''Brien''s Group')");
    // The row was inserted in capitals and is found in small letters, with the apostrophe taken as
    // part of the code.
    EXPECT_TRUE(UserRowExists(users_.get(), "o'brien"));
    std::string text;
    GetUserGroups(DataSetName(), kArchiveSessionName, "O'BRIEN", text);
    EXPECT_EQ(text, "O'Brien's Group");
    GetUserDescription(DataSetName(), kArchiveSessionName, "O'BRIEN", text);
    EXPECT_EQ(text, "Pat O'Brien");
    // The row has a blank password and there is no engine user of this name, so nothing can
    // confirm the login.
    EXPECT_FALSE(ValidateUserPassword(DataSetName(), kArchiveSessionName, "O'BRIEN", ""));
    // Only the user name is restricted. Group, password and description take apostrophes, and the
    // lines below read each of them back unchanged.
    SaveUser(*engine_, users_.get(), "obrien", false, "O'Brien's Group", "It's1", "Pat O'Brien");
    EXPECT_EQ(EnginePassword("OBRIEN"), "It's1");
    EXPECT_EQ(UserRow("OBRIEN"), Lines{"OBRIEN|Pat O'Brien||O'Brien's Group|False"});
    EXPECT_TRUE(ValidateUserPassword(DataSetName(), kArchiveSessionName, "OBRIEN", "It's1"));

    AddGroup(DataSetName(), kArchiveSessionName, "O'Brien's Group");
    // Differs from the line before only in letter case, so it must not add a second group.
    AddGroup(DataSetName(), kArchiveSessionName, "o'brien's group");
    Lines list;
    ListGroups(DataSetName(), kArchiveSessionName, list);
    EXPECT_EQ(list, (Lines{"Administrators", "O'Brien's Group"}));

    Execute(DataSet(), "INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") "
                       "VALUES ('O''Brien Task', 'View', 'O''Brien''s Group', TRUE)");
    auto permission = Query(DataSetName());
    bool allowed = false;
    // The return value says whether a row was found; the permission itself comes back in the last
    // argument. It starts as false, so true below must have been read from the row.
    EXPECT_TRUE(LookupPermission("O'Brien Task", "View", "O'Brien's Group", *permission, allowed));
    EXPECT_TRUE(allowed);

    // The engine has no user of this name, yet the call must still remove the row and not stop
    // with an error.
    DeleteUser(*engine_, users_.get(), "O'Brien", true);
    EXPECT_TRUE(UserRow("O'BRIEN").empty());
    DeleteGroupRows(DataSetName(), kArchiveSessionName, "O'Brien's Group");
    list.clear();
    ListGroups(DataSetName(), kArchiveSessionName, list);
    EXPECT_EQ(list, Lines{"Administrators"});
}

TEST_F(SecurityTest, TextThatTriesToExtendAStatementFindsAndChangesNothing) {
    // Placed unquoted between apostrophes in ('...'), this text would end the literal and give
    // ('x') or ('a'='a'), a condition true for each row. Quoted with its apostrophes doubled, it
    // is just a name that nothing matches.
    const std::string sneaky = "x') or ('a'='a";
    SaveUser(*engine_, users_.get(), "Administrator", true, "Administrators", "Secret1", "");
    Execute(DataSet(), "INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") "
                       "VALUES ('Document', 'View', 'Administrators', TRUE)");
    EXPECT_FALSE(EngineUserExists(*engine_, sneaky));
    EXPECT_FALSE(ValidateUserPassword(DataSetName(), kArchiveSessionName, sneaky, ""));
    EXPECT_FALSE(ValidateUserPassword(DataSetName(), kArchiveSessionName, "Administrator", sneaky));
    EXPECT_FALSE(UserRowExists(users_.get(), sneaky));
    // Starts with a text so that the empty result shows the function cleared it.
    std::string text = "unchanged";
    GetUserGroups(DataSetName(), kArchiveSessionName, sneaky, text);
    EXPECT_EQ(text, "");
    auto permission = Query(DataSetName());
    bool allowed = true;
    // Only the return value counts here: no row was found, so the flag passed in says nothing.
    EXPECT_FALSE(LookupPermission(sneaky, sneaky, sneaky, *permission, allowed));
    // With a condition true for each row, these two deletes would empty their tables. The counts
    // at the end of the test rule that out.
    DeleteGroupRows(DataSetName(), kArchiveSessionName, sneaky);
    DeleteUser(*engine_, users_.get(), sneaky, true);
    // Only a name: the engine refuses it as one, and the password and
    // description stay literal texts.
    EXPECT_ANY_THROW(SaveUser(*engine_, users_.get(), sneaky, false, "", "Pw1", ""));
    // The password looks like the end of one literal followed by a further clause. It has to come
    // back whole, and the description has to be the other text.
    SaveUser(*engine_, users_.get(), "Administrator", true, "Administrators", "a' DESCRIPTION 'b", sneaky);
    std::string password, description;
    ReadEngineUser(*engine_, "Administrator", password, description);
    EXPECT_EQ(password, "a' DESCRIPTION 'b");
    EXPECT_EQ(description, sneaky);
    // One row each: the seed group, the administrator and the permission inserted above. Nothing
    // was deleted and nothing added.
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"Group\""), Lines{"1"});
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"User\""), Lines{"1"});
    EXPECT_EQ(Rows(DataSetName(), "Select COUNT(*) from \"Permission\""), Lines{"1"});
}

// ------------------------------------------------------------ permissions

class PermissionGridTest : public SecurityTest {
protected:
    void SetUp() override {
        SecurityTest::SetUp();
        // The options are shared by the whole process, so a copy is taken before the test names
        // are written into them.
        saved_ = DocArchiveOptions();
        TDocArchiveOptions& options = DocArchiveOptions();
        // Gives S1 to S10 and, below, I1 to I3: short names that are easy to tell apart in the
        // expected rows.
        for (int i = 0; i < 10; ++i) options.StringName[i] = "S" + std::to_string(i + 1);
        for (int i = 0; i < 3; ++i) options.IntegerName[i] = "I" + std::to_string(i + 1);
        grid_.GetFieldDefs().Add("Task", dbfw::ftString, 60);
        grid_.GetFieldDefs().Add("Action", dbfw::ftString, 30);
        // The group's column bears the group's own name. That is how BuildPermissionGrid and
        // GridRows find it, and it has to be defined before the table is opened.
        grid_.GetFieldDefs().Add("Front Office", dbfw::ftBoolean);
        grid_.Open();
    }
    void TearDown() override {
        // Put back before the rest of the teardown, so that tests run later in the same process
        // see the options as they were.
        DocArchiveOptions() = saved_;
        SecurityTest::TearDown();
    }
    // Walks the table from its first row and leaves it at the end, so the texts come in the order
    // of the table itself.
    Lines GridRows() {
        Lines rows;
        for (grid_.First(); !grid_.Eof(); grid_.Next())
            rows.push_back(grid_.FieldByName("Task").AsString() + "|" + grid_.FieldByName("Action").AsString() +
                           "|" + grid_.FieldByName("Front Office").AsString());
        return rows;
    }

    TDocArchiveOptions saved_;
    TsbMemTable grid_;
};

// The four actions in the order in which the grid lists them for an ordinary task.
Lines ViewRows(const std::string& task, const std::string& value = "True") {
    return {task + "|View|" + value, task + "|Add|" + value, task + "|Edit|" + value, task + "|Delete|" + value};
}

TEST_F(PermissionGridTest, TheGridOffersEveryTaskInOrderWithSavedRowsAndAllowedDefaults) {
    // Index 2 is the third name, so S3 must be absent from the grid.
    DocArchiveOptions().StringDisabled[2] = true;
    Execute(DataSet(), "INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") "
                       "VALUES ('Document', 'Print', 'Front Office', FALSE)");
    // Inserted after the 'Document' row although its task comes earlier in the grid: the order of
    // saved rows must not matter.
    Execute(DataSet(), "INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") "
                       "VALUES ('Category', 'Add', 'Front Office', FALSE)");
    auto permission = Query(DataSetName());
    const Lines categories{"Invoices", "Letters"};
    // The category names lead to extra tasks, "Document Invoices" and "Document Letters", placed
    // after all the others.
    BuildPermissionGrid("Front Office", grid_, *permission, &categories);
    Lines expected;
    auto add = [&](const Lines& rows) { expected.insert(expected.end(), rows.begin(), rows.end()); };
    add(ViewRows("Document"));
    add({"Category|View|True", "Category|Add|False", "Category|Edit|True", "Category|Delete|True"});
    add({"Document|Print|False", "Document|Import|True", "Document|Scan|True"});
    // S3 is switched off. S6 to S10 have names in the options but no place in the grid, which
    // takes only the first five.
    for (const char* name : {"S1", "S2", "S4", "S5", "I1", "I2", "I3"}) add(ViewRows(name));
    // The security set-up is the Administrators' alone unless granted.
    add({"System|Settings|True", "System|Open Data Set|True", "System|Security Setup|False",
         "System|Practice Information|True"});
    add(ViewRows("Document Invoices"));
    add(ViewRows("Document Letters"));
    EXPECT_EQ(GridRows(), expected);

    // Built again: the rows are found (any letter case) and updated, none
    // added.
    Execute(DataSet(), "UPDATE \"Permission\" SET \"Allow Action\"=TRUE");
    // Called without categories this time. The rows built for them before stay in the grid, which
    // is why the size below is unchanged.
    BuildPermissionGrid("Front Office", grid_, *permission, nullptr);
    const Lines again = GridRows();
    EXPECT_EQ(again.size(), expected.size());
    // The four "Document" rows take 0 to 3 and "Category" starts at 4 with View, so Add is 5. The
    // four "Category" rows end at 7, and "Document|Print" is 8.
    EXPECT_EQ(again[5], "Category|Add|True");
    EXPECT_EQ(again[8], "Document|Print|True");
}

TEST(TaskNameForTableTest, NamesMapToTheirTasks) {
    // Taken for the same reason as in the grid fixture; this test has no fixture to put the
    // options back.
    const TDocArchiveOptions saved = DocArchiveOptions();
    TDocArchiveOptions& options = DocArchiveOptions();
    for (int i = 0; i < 10; ++i) options.StringName[i] = "String Name " + std::to_string(i + 1);
    for (int i = 0; i < 3; ++i) {
        options.IntegerName[i] = "Integer Name " + std::to_string(i + 1);
        options.DateName[i] = "Date Name " + std::to_string(i + 1);
        options.LogicalName[i] = "Logical Name " + std::to_string(i + 1);
    }
    struct Case {
        const char* name;
        const char* action;
        const char* task;
    };
    // Blanks and ampersands are dropped before the name is looked up, so an unknown "My Table"
    // comes back as "MyTable". The numbered names take their text from the options, up to String5;
    // String6 stays as it is. The pair "rbitem" and "View" gives no task at all, while other
    // spellings of either give "Report General".
    const Case cases[] = {
        {"ChartLocation", "View", "Chart Location"}, {"ChartLocations", "View", "Chart Location"},
        {"rbitem", "View", ""},                      {"rbitem", "Add", "Report General"},
        {"RBItem", "view", "Report General"},        {"Reports", "View", "Report General"},
        {"ChartCheckout", "View", "Chart Checkout"}, {"ContactReason", "View", "Contact Reason"},
        {"ContactReasons", "View", "Contact Reason"}, {"&Contact Reasons", "Edit", "Contact Reason"},
        {"ContactResult", "View", "Contact Result"}, {"ContactResults", "View", "Contact Result"},
        {"ReferralStatus", "View", "Referral Status"}, {"BillingCodes", "View", "Billing"},
        {"BillingCode", "View", "Billing"},          {"ReferringProvider", "View", "Referring Provider"},
        {"ReferringProviders", "View", "Referring Provider"}, {"Deposits", "View", "Deposit"},
        {"Documents", "View", "Document"},           {"Invoices", "View", "Invoice"},
        {"Manufacturers", "View", "Manufacturer"},   {"Patients", "View", "Patient"},
        {"Contacts", "View", "Contact"},             {"Referrals", "View", "Referral"},
        {"Resources", "View", "Resource"},           {"Vendors", "View", "Vendor"},
        {"Appointments", "View", "Appointment"},     {"AppointmentList", "View", "Appointment"},
        {"Categories", "View", "Category"},          {"Payments", "View", "Payment"},
        {"Services", "View", "Service"},             {"Stations", "View", "Station"},
        {"Insurances", "View", "Insurance"},         {"PaymentTypes", "View", "Payment Type"},
        {"PaymentType", "View", "Payment Type"},     {"String1", "View", "String Name 1"},
        {"String2", "View", "String Name 2"},        {"string5", "Add", "String Name 5"},
        {"String6", "View", "String6"},              {"Integer1", "View", "Integer Name 1"},
        {"Integer3", "View", "Integer Name 3"},      {"Date2", "View", "Date Name 2"},
        {"Logical3", "View", "Logical Name 3"},      {"Views", "View", "View"},
        {"My Table", "View", "MyTable"},             {"categories", "View", "Category"},
    };
    for (const Case& c : cases) {
        // Starts with a text that is no task, so a call that leaves it untouched fails even where
        // the expected task is empty.
        std::string task = "unset";
        TaskNameForTable(c.name, c.action, task);
        EXPECT_EQ(task, c.task) << c.name << " / " << c.action;
    }
    DocArchiveOptions() = saved;
}

TEST(SortedListContainsTest, FindsEveryEntryOfEmptyOddAndEvenLists) {
    // An empty list has no middle entry to look at, so it is tried on its own.
    EXPECT_FALSE(SortedListContains({}, "Administrators"));
    const Lines odd{"Administrators", "Front Office", "Managers"};
    // Sorted without regard to letter case: "front office" stands before "Managers", though its
    // small f has the higher byte value.
    const Lines even{"A", "Administrators", "front office", "Managers"};
    for (const Lines* list : {&odd, &even}) {
        for (const std::string& entry : *list) EXPECT_TRUE(SortedListContains(*list, entry)) << entry;
        EXPECT_TRUE(SortedListContains(*list, "ADMINISTRATORS"));
        // The beginning of an entry is not a match. The next two lines look past the last entry
        // and before the first.
        EXPECT_FALSE(SortedListContains(*list, "Admin"));
        EXPECT_FALSE(SortedListContains(*list, "Zed"));
        EXPECT_FALSE(SortedListContains(*list, ""));
    }
}

TEST(CurrentLoginTest, TextsAreCutAndGroupsSorted) {
    SetCurrentLogin("a-very-long-user-name", "a-very-long-password");
    // Both texts are cut to 15 characters.
    EXPECT_EQ(CurrentLogin().UserName, "a-very-long-use");
    EXPECT_EQ(CurrentLogin().Password, "a-very-long-pas");
    SetCurrentLoginGroups("Managers;Administrators;front office");
    // The order ignores letter case, as SortedListContains needs it; a plain byte order would put
    // "front office" last.
    EXPECT_EQ(CurrentLogin().Groups, (Lines{"Administrators", "front office", "Managers"}));
    EXPECT_TRUE(SortedListContains(CurrentLogin().Groups, "Administrators"));
    // An empty text gives no groups, not one group with an empty name.
    SetCurrentLoginGroups("");
    EXPECT_TRUE(CurrentLogin().Groups.empty());
    // The login is shared by the process, so it is left blank for the tests that follow.
    SetCurrentLogin("", "");
}

}  // namespace
}  // namespace halvo::testing
