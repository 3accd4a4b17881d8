// The archive's link against a real server process, and the database
// helpers with their quoting.
#include <gtest/gtest.h>

#include <functional>

#include "archive_peer.h"
#include "orxcomps_engine.h"
#include "orxcomps_error.h"
#include "orxcomps_query.h"
#include "orxenginemgr.h"
#include "sbdbfunct.h"
#include "sbquery.h"

namespace halvo::testing {
namespace {

// The text of the error the call raises, empty when none.
std::string RaisedText(const std::function<void()>& call) {
    // The prefix keeps an exception with an empty message apart from a call that raised nothing.
    // Only exceptions derived from std::exception are turned into text.
    try {
        call();
    } catch (const std::exception& e) {
        return std::string("raised: ") + e.what();
    }
    return "";
}

// The same session is configured twice. The second call moves the address from RemoteHost to
// RemoteAddress and must empty the one no longer used, so that no setting of the first call
// lingers.
TEST(ConfigureSessionTest, SetsAddressTypeLoginAndName) {
    TORXSession session;
    ConfigureSession(session, true, true, "archive-server", "HalvoAdmin", "secret", "HlvSessionMainRemote");
    EXPECT_EQ(session.RemoteHost(), "archive-server");
    EXPECT_EQ(session.RemoteAddress(), "");
    EXPECT_EQ(session.SessionType(), stRemote);
    EXPECT_EQ(session.LoginUser(), "HalvoAdmin");
    EXPECT_EQ(session.LoginPassword(), "secret");
    EXPECT_EQ(session.SessionName(), "HlvSessionMainRemote");
    ConfigureSession(session, false, false, "10.0.0.7", "u", "p", "Local");
    EXPECT_EQ(session.RemoteHost(), "");
    EXPECT_EQ(session.RemoteAddress(), "10.0.0.7");
    EXPECT_EQ(session.SessionType(), stLocal);
}

// DatabaseName is the name under which data sets find the component, and Database is the one it
// opens on the server. They can differ, but BindDatabase gives both the same value. Nothing is
// opened, so the test needs no server.
TEST(BindDatabaseTest, SetsBothNamesAndTheSession) {
    TORXDatabase database;
    BindDatabase(database, "DocumentArchiveMain", "HlvSessionMainRemote");
    EXPECT_EQ(database.DatabaseName(), "DocumentArchiveMain");
    EXPECT_EQ(database.Database(), "DocumentArchiveMain");
    EXPECT_EQ(database.SessionName(), "HlvSessionMainRemote");
}

// The whole name is wrapped in double quotes, and each quote inside is written twice. An
// apostrophe is doubled too, although the wrapping quotes are of the other kind.
TEST(QuoteSQLNameTest, DoublesBothKindsOfQuote) {
    EXPECT_EQ(QuoteSQLName("Document"), "\"Document\"");
    EXPECT_EQ(QuoteSQLName("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(QuoteSQLName("it's"), "\"it''s\"");
}

// ------------------------------------------------------- against the peer

class LinkTest : public ArchiveServerTest {};

TEST_F(LinkTest, ArchiveSessionLogsInEncrypted) {
    // Without a port there is no server to talk to, so the test ends here instead of failing later
    // with a less clear error.
    ASSERT_GT(Peer().Port(), 0);
    TORXSession& session = NewSession("Linked");
    session.Open();
    EXPECT_TRUE(session.Connected());
    EXPECT_TRUE(session.RemoteEncryption());
}

// Each case departs from the accepted link in one respect: the signature, the password or the
// encryption switch. A refusal can then be put down to that one difference.
TEST_F(LinkTest, OtherKeysOrNoEncryptionAreRefused) {
    ASSERT_GT(Peer().Port(), 0);
    TsbLinkSettings otherSignature;
    otherSignature.Signature = "00000000-0000-0000-0000-000000000000";
    TsbLinkSettings otherPassword;
    otherPassword.EncryptionPassword = "00000000-0000-0000-0000-000000000000";
    const struct {
        const char* name;
        TsbLinkSettings link;
        bool encrypted;
    } cases[] = {
        {"another signature", otherSignature, true},
        {"another password", otherPassword, true},
        {"no encryption", TsbLinkSettings{}, false},
    };
    for (const auto& c : cases) {
        // The case name becomes part of the session name, so the sessions do not share one.
        TORXSession& session = NewSession(std::string("Refused ") + c.name, c.link);
        // Set after NewSession, so that it overrides whatever that call chose, and before Open,
        // where the link is made.
        session.SetRemoteEncryption(c.encrypted);
        session.SetRemoteTimeout(60);
        // Only the fact that an error was raised is checked, not its wording. The session must
        // also be left disconnected.
        EXPECT_NE(RaisedText([&] { session.Open(); }), "") << c.name;
        EXPECT_FALSE(session.Connected()) << c.name;
    }
}

class DatabaseHelpersTest : public ArchiveServerTest {
protected:
    // DatabasePath finds the session by name and not by reference, so the tests have to pass
    // exactly "Helpers".
    void SetUp() override {
        ASSERT_GT(Peer().Port(), 0);
        session = &NewSession("Helpers");
        ConfigurationDatabase(*session);
    }
    TORXSession* session = nullptr;
};

TEST_F(DatabaseHelpersTest, RootDatabaseFoundIgnoringCase) {
    CreateDatabase(*session, "Halvo Document Data Manager", Folder() + "/root");
    EXPECT_TRUE(DatabaseExists(*session, "halvo document data manager"));
    EXPECT_TRUE(DataExists(*session, "HALVO DOCUMENT DATA MANAGER", "Settings", "/unused"));
    // Taken after the first create, so a second entry under the same name would show as a higher
    // count. The path checked at the end must still be the first folder, not "/root2".
    const std::int32_t count = DatabaseCount(*session);
    // A second create of the same name does nothing.
    CreateDatabase(*session, "Halvo Document Data Manager", Folder() + "/root2");
    EXPECT_EQ(DatabaseCount(*session), count);
    EXPECT_EQ(DatabasePath("Halvo Document Data Manager", "Helpers"), Folder() + "/root");
}

// The folder is written into the statement as a text value, where a bare apostrophe would end it
// early. Reading the path back gives the folder with its single apostrophe, so any doubling stays
// within the statement.
TEST_F(DatabaseHelpersTest, FolderWithAnApostropheGivesAValidStatement) {
    const std::string folder = Folder() + "/O'Brien's data";
    CreateDatabase(*session, "Apostrophe", folder);
    EXPECT_TRUE(DatabaseExists(*session, "Apostrophe"));
    EXPECT_EQ(DatabasePath("Apostrophe", "Helpers"), folder);
    DropDatabase(*session, "Apostrophe");
    EXPECT_FALSE(DatabaseExists(*session, "Apostrophe"));
}

// Callers need not check first: dropping an unlisted database raises nothing, its path is empty,
// and asking for a table in it answers false.
TEST_F(DatabaseHelpersTest, UnknownNamesDoNothing) {
    const std::int32_t count = DatabaseCount(*session);
    EXPECT_EQ(RaisedText([&] { DropDatabase(*session, "Never Listed"); }), "");
    EXPECT_EQ(DatabaseCount(*session), count);
    EXPECT_EQ(DatabasePath("Never Listed", "Helpers"), "");
    TORXDatabase& missing = DatabaseOf(*session, "Missing Database");
    EXPECT_FALSE(TableExists(missing, "Document"));
}

TEST_F(DatabaseHelpersTest, TablesAndRecordCounts) {
    CreateDatabase(*session, "Counting", Folder() + "/counting");
    TORXDatabase& data = DatabaseOf(*session, "Counting");
    Execute(data, "CREATE TABLE \"Document\" (\"Document ID\" INTEGER PRIMARY KEY, \"Notes\" VARCHAR(20))");
    for (int i = 1; i <= 3; ++i)
        Execute(data, "INSERT INTO \"Document\" VALUES (" + std::to_string(i) + ", 'n')");
    // The lookup ignores case but compares the whole name, so "document" is found and "Documents"
    // is not.
    EXPECT_TRUE(TableExists(data, "document"));
    EXPECT_FALSE(TableExists(data, "Documents"));

    TORXQuery count;
    count.SetSessionName("Helpers");
    count.SetDatabaseName("Counting");
    // CountRecords leaves the query open with its statement in place, which is why the test closes
    // it before each further count. The last argument is sent as a text value and not as a column
    // name, so the three rows give 3 whatever the text says.
    EXPECT_EQ(CountRecords(count, "Document", "Document ID"), 3);
    EXPECT_TRUE(count.Active());
    EXPECT_EQ(count.SQL().Text(), "Select COUNT('Document ID') as \"NumAppt\" from \"Document\"");
    count.Close();
    // A quote in the counted text or the table name stays inside its
    // literal or name.
    EXPECT_EQ(CountRecords(count, "Document", "it's \"quoted\""), 3);
    count.Close();
    // With its quote doubled, the whole text is one table name that does not exist, and the engine
    // raises an error. Had the quote ended the name, the rest would have been a valid condition
    // giving a count of 0 and no error.
    EXPECT_NE(RaisedText([&] { CountRecords(count, "Document\" WHERE 1=0 --", "x"); }), "");
}

// Names and values that try to leave their quotes reach the engine as one
// name or one value: the engine refuses a quote in a database name as an
// invalid identifier naming the whole text, and no other database is
// touched.
TEST_F(DatabaseHelpersTest, QuotesInNamesAndValuesStayInside) {
    // This database is the target of the third name below. It is created before the count is
    // taken, so that both an extra database and a lost one would show.
    CreateDatabase(*session, "Bystander", Folder() + "/bystander");
    const std::int32_t count = DatabaseCount(*session);
    const std::string names[] = {
        "Sales \"2024\"",
        "O'Neil's",
        "X\" PATH '/tmp/elsewhere'; DROP DATABASE \"Bystander",
    };
    for (const std::string& name : names) {
        // The error quotes the name exactly as it was passed, with its quotes not doubled. That
        // shows the engine read the text as one identifier.
        EXPECT_EQ(RaisedText([&] { CreateDatabase(*session, name, Folder() + "/quoted"); }),
                  "raised: HalvoDB Error #406 Invalid database identifier '" + name + "'");
        // The create failed, so the name is not listed and the drop must end quietly, as it does
        // for other unknown names.
        EXPECT_EQ(RaisedText([&] { DropDatabase(*session, name); }), "") << name;
        EXPECT_EQ(DatabaseCount(*session), count) << name;
        EXPECT_TRUE(DatabaseExists(*session, "Bystander")) << name;
    }
    // A value that tries to widen the WHERE clause finds nothing.
    EXPECT_EQ(DatabasePath("x' OR 'a'='a", "Helpers"), "");
    // The ordinary name still finds its folder, so the empty answer above is due to the value and
    // not to a lookup that never finds anything.
    EXPECT_EQ(DatabasePath("Bystander", "Helpers"), Folder() + "/bystander");
}

}  // namespace
}  // namespace halvo::testing
