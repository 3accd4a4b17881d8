// The database component in both modes: binding and its errors, the guards,
// transactions between two sessions, temporary databases and teardown.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <functional>

#include "comps_fixture.h"
#include "orxcomps_error.h"

namespace halvo::testing {
namespace {

class DatabaseTest : public CompsTest {};

// A dataset as the database lists it: records its close.
class TLoggedDataSet : public dbfw::Component, public dbfw::ConnectionDataSet {
public:
    // Keeps a reference to the log, which therefore has to outlive the dataset.
    TLoggedDataSet(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    // Only writes to the log and does not leave the database's list, so a test has to unregister
    // the object itself.
    void CloseDataSet() override { log_.push_back("close " + name_); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST_P(DatabaseTest, ErrorsOfTheComponent) {
    TORXSession& s = Session();
    TORXDatabase& docs = DatabaseOf(s, "DOCS");
    TORXDatabase& t = DatabaseOf(s);
    TORXDatabase& unnamed = DatabaseOf(s, "");
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    // These calls need t closed and run before t.Open(); the second table needs it open. Each
    // lambda acts on the same shared databases, so a case must leave their state as it found it.
    const Case closed[] = {
        {"duplicate name in other case", [&] { DatabaseOf(s, "docs"); }, "Database name 'docs' already exists"},
        {"commit while closed", [&] { t.Commit(); }, "Cannot perform this operation on a closed database"},
        {"start while closed", [&] { t.StartTransaction(std::vector<TORXVariant>{}); },
         "Cannot perform this operation on a closed database"},
        {"empty name", [&] { unnamed.Open(); }, "Database name is missing"},
    };
    for (const Case& c : closed) EXPECT_EQ(Raised(c.call).text, c.text) << c.what;
    // The refused duplicate has not changed the name of the database that already had it. Names
    // clash without regard to case, but each keeps its own spelling.
    EXPECT_EQ(docs.DatabaseName(), "DOCS");
    t.Open();
    // Positions in the message count from 0: "t" is at 0 and the number 5 at 1.
    const Case open[] = {
        {"commit without a transaction", [&] { t.Commit(); }, "Database 'T' has no active transaction"},
        {"rollback without a transaction", [&] { t.Rollback(); }, "Database 'T' has no active transaction"},
        {"a name that is not text", [&] { t.StartTransaction({TORXVariant(std::string("t")), TORXVariant(5)}); },
         "Invalid table name passed to StartTransaction in position 1"},
        {"Database while open", [&] { t.SetDatabase("Other"); }, "Cannot perform this operation on an open database"},
        {"DatabaseName while open", [&] { t.SetDatabaseName("Other"); },
         "Cannot perform this operation on an open database"},
        {"SessionName while open", [&] { t.SetSessionName("Other"); },
         "Cannot perform this operation on an open database"},
    };
    for (const Case& c : open) EXPECT_EQ(Raised(c.call).text, c.text) << c.what;
    // This start succeeds only because the refused one in the table above left no transaction
    // active.
    t.StartTransaction({TORXVariant(std::string("t"))});
    EXPECT_EQ(Raised([&] { t.StartTransaction(std::vector<TORXVariant>{}); }).text,
              "Database 'T' already has an active transaction");
    // The transaction is ended and the database closed first, since the session name cannot be set
    // while it is open.
    t.Rollback();
    t.Close();
    // An unknown session is refused when the database opens.
    t.SetSessionName("nope");
    // The unknown name is accepted without an error, and the database stays bound to s until it is
    // opened.
    EXPECT_EQ(t.Session(), &s);
    EXPECT_EQ(Raised([&] { t.Open(); }).text, "Session name 'nope' is not valid");
}

TEST_P(DatabaseTest, OpeningConnectsTheSession) {
    TORXSession& s = Session();
    TORXDatabase& t = DatabaseOf(s);
    std::vector<std::string> log;
    t.BeforeConnect = [&](dbfw::Component&) { log.push_back("BeforeConnect"); };
    t.AfterConnect = [&](dbfw::Component&) { log.push_back("AfterConnect"); };
    t.Open();
    EXPECT_TRUE(s.Connected());
    EXPECT_NE(t.DatabaseManager(), nullptr);
    // Both events come exactly once, around the connecting.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "AfterConnect"}));
    // An unknown database is an engine error and leaves it closed.
    TORXDatabase& nope = DatabaseOf(s, "Nope");
    nope.SetDatabase("Nope");
    const TRaised raised = Raised([&] { nope.Open(); });
    EXPECT_NE(raised.code, 0) << raised.text;
    EXPECT_FALSE(nope.Connected());
}

TEST_P(DatabaseTest, RollbackRemovesAndCommitShowsRows) {
    TORXSession& s = Session();
    TORXDatabase& t = DatabaseOf(s);
    t.Open();
    t.StartTransaction({TORXVariant(std::string("t"))});
    EXPECT_TRUE(t.InTransaction());
    // The row is written inside the transaction, so the rollback has something real to take away.
    Execute(t, "INSERT INTO t VALUES (1, 'one')");
    t.Rollback();
    EXPECT_FALSE(t.InTransaction());
    EXPECT_EQ(Query(t, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
    // The table name is given as UTF-16 this time; the earlier start passed it as a plain string,
    // and both forms are accepted.
    t.StartTransaction({TORXVariant(std::u16string(u"t"))});
    Execute(t, "INSERT INTO t VALUES (2, 'two')");
    t.Commit();
    EXPECT_FALSE(t.InTransaction());
    // Counted from the second session, so the row is seen as committed data and not as this
    // session's own. The count is 1, not 2, because row 1 was rolled back.
    EXPECT_EQ(CountRows(SecondSession()), 1);
}

TEST_P(DatabaseTest, ATableHeldByAnotherSessionCannotJoinATransaction) {
    TORXDatabase& held = DatabaseOf(SecondSession());
    held.Open();
    // The open transaction keeps t held until the rollback at the end of the test.
    held.StartTransaction({TORXVariant(std::string("t"))});
    TORXDatabase& t = DatabaseOf(Session());
    t.Open();
    const TRaised raised = Raised([&] { t.StartTransaction({TORXVariant(std::string("t"))}, 0); });
    // A refused start has to leave the database without a transaction; otherwise a later start
    // would fail as already active.
    EXPECT_EQ(raised.code, 300);
    EXPECT_EQ(raised.text, "Cannot lock the database T for transaction access");
    EXPECT_FALSE(t.InTransaction());
    held.Rollback();
}

TEST_P(DatabaseTest, TemporaryDatabasesComeAndGo) {
    TORXSession& s = Session();
    // Set before the database is made, and read back from it below as KeepConnection() false. With
    // it off, the last close frees the database.
    s.SetKeepConnections(false);
    TORXDatabase& made = s.OpenDatabase("T");
    EXPECT_TRUE(made.Temporary());
    EXPECT_EQ(made.Owner(), &s);
    EXPECT_EQ(made.DatabaseName(), "T");
    EXPECT_EQ(made.Database(), "T");
    EXPECT_FALSE(made.KeepConnection());
    EXPECT_EQ(made.UseCount(), 1);
    // The name is matched without regard to case, so this gives the same object with a second use
    // and does not make another.
    EXPECT_EQ(&s.OpenDatabase("t"), &made);
    EXPECT_EQ(made.UseCount(), 2);
    // Uses go from 2 to 1 here, so the database stays listed. The second close takes them to 0 and
    // frees it, after which the reference made must not be used.
    s.CloseDatabase(made);
    EXPECT_EQ(s.DatabaseCount(), 1);
    s.CloseDatabase(made);
    EXPECT_EQ(s.DatabaseCount(), 0);
    // Kept while the session keeps connections.
    s.SetKeepConnections(true);
    TORXDatabase& kept = s.OpenDatabase("T");
    // The last use is gone as before, but now the database stays listed and connected, ready for
    // the next open.
    s.CloseDatabase(kept);
    EXPECT_EQ(s.DatabaseCount(), 1);
    EXPECT_TRUE(kept.Connected());
    // A component of the name takes the temporary one's place.
    TORXDatabase& named = DatabaseOf(s, "t");
    EXPECT_EQ(s.DatabaseCount(), 1);
    EXPECT_EQ(s.Databases()[0], &named);
    // A failed open frees what it made.
    EXPECT_TRUE(Raised([&] { s.OpenDatabase("Nope"); }).raised);
    EXPECT_EQ(s.DatabaseCount(), 1);
}

TEST_P(DatabaseTest, DisconnectingFreesTemporariesAndClosesTheOthersLastFirst) {
    TORXSession& s = Session();
    std::vector<std::string> log;
    TORXDatabase& first = DatabaseOf(s, "First");
    // Made between the two named ones, so that freeing it during the close happens in the middle
    // of the list. The reference is dead after s.Close().
    TORXDatabase& temporary = s.OpenDatabase("T");
    TORXDatabase& last = DatabaseOf(s, "Last");
    first.BeforeDisconnect = [&](dbfw::Component&) { log.push_back("First"); };
    last.BeforeDisconnect = [&](dbfw::Component&) { log.push_back("Last"); };
    first.Open();
    last.Open();
    TLoggedDataSet a("a", log), b("b", log);
    // The same object is passed twice, once as the component and once as the dataset to close.
    first.RegisterDataSet(a, a);
    first.RegisterDataSet(b, b);
    (void)temporary;
    s.Close();
    // Both levels run backwards: Last disconnects before First, and within First the dataset
    // registered last is closed first. The datasets are closed after BeforeDisconnect has been
    // raised.
    EXPECT_EQ(log, (std::vector<std::string>{"Last", "First", "close b", "close a"}));
    // First and Last are still listed, only closed. The temporary database is the one that went.
    EXPECT_EQ(s.DatabaseCount(), 2);
    EXPECT_FALSE(first.Connected());
    EXPECT_FALSE(last.Connected());
    // Closing did not take the datasets off the list, and they go out of scope before the session
    // does, so they are unregistered by hand.
    first.UnRegisterClient(a);
    first.UnRegisterClient(b);
}

TEST_P(DatabaseTest, FreeingTheBoundSessionClosesAndUnbinds) {
    auto other = NewSession("Other");
    // Has no owner and so outlives the session it is bound to. Setting the session name binds it
    // at once, again without regard to case.
    TORXDatabase database;
    database.SetSessionName("other");
    database.SetDatabaseName("T");
    database.SetDatabase("T");
    EXPECT_EQ(database.Session(), other.get());
    database.Open();
    // Frees the session under an open database, which must close and drop its pointer rather than
    // keep a dangling one.
    other.reset();
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(database.Session(), nullptr);
    EXPECT_EQ(database.SessionName(), "");
}

TEST_P(DatabaseTest, LoadingRemembersConnectedAndBindsAtTheEnd) {
    auto other = NewSession("Other");
    TORXDatabase database;
    // Between BeginLoad and EndLoad the properties are only remembered, so they can be set in any
    // order, and the session is looked up once at the end.
    database.BeginLoad();
    database.SetSessionName("Other");
    database.SetDatabaseName("T");
    database.SetDatabase("T");
    EXPECT_NE(database.Session(), other.get());
    database.EndLoad();
    EXPECT_EQ(database.Session(), other.get());
    // Binding alone does not open: Connected was not set during this load.
    EXPECT_FALSE(database.Connected());
    // A stored Connected opens the database when loading ends.
    TORXDatabase stored;
    stored.BeginLoad();
    stored.SetSessionName("Other");
    // A second name is needed because "T" is already taken in this session. Both components still
    // refer to the same stored database T.
    stored.SetDatabaseName("T2");
    stored.SetDatabase("T");
    stored.SetConnected(true);
    EXPECT_FALSE(stored.Connected());
    stored.EndLoad();
    EXPECT_TRUE(stored.Connected());
    EXPECT_TRUE(other->Connected());
}

TEST_P(DatabaseTest, KeepConnectionFalseClosesAnUnusedDatabase) {
    TORXDatabase& t = DatabaseOf(Session());
    t.Open();
    // The database has no uses at this moment, so the setting takes effect at once and does not
    // wait for a later close.
    t.SetKeepConnection(false);
    EXPECT_FALSE(t.Connected());
}

// Runs the call with this process's file writes limited to the size: a
// write beyond it fails (EFBIG) instead of ending the process.
void WithFileSizeLimit(rlim_t bytes, const std::function<void()>& call) {
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct sigaction ignore{}, previous{};
    // The default action of SIGXFSZ ends the process, so it is ignored before the limit is lowered
    // and restored only after the limit is back.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, which is what lets an ordinary process
    // raise the soft one again.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // The call must not throw, since the limit and the signal action are restored by plain
    // statements after it. The test below therefore catches its error inside the lambda.
    call();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
}

// The commit must fail in this process.
class LocalDatabaseTest : public DatabaseTest {};

TEST_P(LocalDatabaseTest, AFailedCommitKeepsTheTransactionForTheRollback) {
    TORXDatabase& t = DatabaseOf(Session());
    t.Open();
    t.StartTransaction({TORXVariant(std::string("t"))});
    Execute(t, "INSERT INTO t VALUES (1, 'one')");
    // The commit cannot write its journal: it fails before its commit point
    // and the engine keeps the transaction open.
    TRaised failed;
    // A limit of one byte lets practically no file write through. It covers just the commit, so
    // the rollback afterwards can write normally.
    WithFileSizeLimit(1, [&] { failed = Raised([&] { t.Commit(); }); });
    EXPECT_NE(failed.code, 0) << failed.text;
    EXPECT_TRUE(t.InTransaction());
    t.Rollback();
    EXPECT_FALSE(t.InTransaction());
    // Zero rows show that the rollback undid the insert and that nothing of the failed commit
    // stayed.
    EXPECT_EQ(Query(t, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

INSTANTIATE_COMPS_TEST(DatabaseTest);
// The file size limit binds the calling process only, so this suite runs in Local mode, where the
// engine writes its files from the test's own process.
INSTANTIATE_COMPS_TEST_IN(LocalDatabaseTest, Local);

}  // namespace
}  // namespace halvo::testing
