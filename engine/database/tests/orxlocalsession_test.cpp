/*
 * Checks how a local session logs in and out, holds locks on its user, writes its log and cleans
 * up when a step fails. Each session test builds a fresh engine through TEngineFixture, and the
 * sessions made from it meet in the same locks and the same log, so a second session can show what
 * the first one left behind. TFailingLogSession breaks log writes on demand, and Events reads back
 * what was written. The later tests cover the status texts that reach the user and the masking of
 * passwords, which also applies to log entries and raised errors.
 */
#include <gtest/gtest.h>

#include "database_fixture.h"
#include "orxlogmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The events of the session's log, oldest first.
std::vector<TORXLogEvent> Events(TORXLocalSessionManager& s) {
    // Reads the whole log between BeginRead and EndRead, and gives an empty list if there is no
    // first event. The log may already hold entries, so callers compare the size before and after
    // a step or look at the last event.
    std::vector<TORXLogEvent> events;
    TORXLogManager& log = s.LogManager();
    log.BeginRead();
    TORXLogEvent e;
    for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e)) events.push_back(e);
    log.EndRead();
    return events;
}

// A session whose log event fails while the flag is set.
class TFailingLogSession : public TORXLocalSessionManager {
public:
    using TORXLocalSessionManager::TORXLocalSessionManager;
    // Throws while the event is still being filled in, so the failure strikes before the event is
    // complete.
    void FillLogEventSession(TORXLogEvent& event) override {
        if (failLog) throw EORXException(101, "log broken");
        TORXLocalSessionManager::FillLogEventSession(event);
    }
    // Off at first, so a session can be made and connected normally and a test chooses the step at
    // which the log breaks.
    bool failLog = false;
};

// Gives the user object from the configuration of the session passed in. Every session has its
// own, so a lock has to be taken with the user of the session that takes it.
TORXUser& User(TORXLocalSessionManager& s, const std::string& name) {
    return *static_cast<TORXUser*>(s.Config().Users().FindByName(name, true));
}

}  // namespace

TEST(LocalSession, LoginFailuresGive501WithTheirReasons) {
    TEngineFixture f;
    {
        // Kept in a block of its own because this session is made directly, outside the fixture,
        // and should be gone before the others start.
        TORXLocalSessionManager unconnected(*f.engine, false, false);
        EXPECT_EQ(ErrorOf([&] { unconnected.Login("Ann", "pw"); }).second,
                  "Login failed (The session is not connected)");
    }
    auto& s = f.NewSession("Main");
    EXPECT_EQ(ErrorOf([&] { s.Login("Ann", "wrong"); }).second,
              "Login failed (The user name or password is incorrect)");
    // A blank password is refused, also for the System user, who cannot log in by name.
    EXPECT_EQ(ErrorOf([&] { s.Login("Ann", ""); }).first, 501);
    EXPECT_EQ(ErrorOf([&] { s.Login("System", ""); }).first, 501);
    int asked = 0;
    // With `handled` set, the hook supplies the name and password for another try.
    s.Events().OnLogin = [&](TORXSessionManager&, std::string& name, std::string& password, bool&, bool& handled) {
        ++asked;
        name = "Ann";
        password = "bad";
        handled = true;
    };
    EXPECT_EQ(ErrorOf([&] { s.Login("Ann", "wrong"); }).second,
              "Login failed (The maximum number of login attempts has been exceeded)");
    // Three tries fail in all: the first with `wrong`, then two with the `bad` that the hook
    // supplies. After the third the session gives up and does not ask again.
    EXPECT_EQ(asked, 2);
    // Here the hook answers but declines to go on, which ends the login with a reason of its own.
    s.Events().OnLogin = [](TORXSessionManager&, std::string&, std::string&, bool& proceed, bool& handled) {
        proceed = false;
        handled = true;
    };
    EXPECT_EQ(ErrorOf([&] { s.Login("", ""); }).second, "Login failed (Login aborted)");
    EXPECT_FALSE(s.IsLoggedIn());
    // The declining hook is still installed, so this success also shows that a correct password
    // does not lead to a question.
    s.Login("Ann", "pw");
    EXPECT_EQ(s.GetCurrentUserName(), "Ann");
    // Logged in: only the same user with its password.
    EXPECT_EQ(ErrorOf([&] { s.Login("Bob", "pw"); }).first, 501);
    EXPECT_EQ(s.GetCurrentUserName(), "Ann");
    s.Login("Ann", "pw");
}

// A logged-in user is protected by a shared lock on the user entry, so that another session cannot
// take it exclusively, for example to change it. Both directions are tried: the login blocks the
// lock, then the lock blocks the login.
TEST(LocalSession, TheUsersSharedLockExcludesExclusiveElsewhereAndTheReverse) {
    TEngineFixture f;
    auto& a = f.NewSession("A");
    auto& b = f.NewSession("B");
    a.Login("Ann", "pw");
    EXPECT_EQ(ErrorOf([&] { b.ConfigLockManager().Lock(User(b, "Ann"), ltExclusive, 0); }).first, 300);
    a.Logout();
    EXPECT_TRUE(b.ConfigLockManager().Lock(User(b, "Ann"), ltExclusive, 0));
    // A login stopped by the lock must leave nothing half done, neither the logged-in state nor a
    // user ID.
    EXPECT_EQ(ErrorOf([&] { a.Login("Ann", "pw"); }).first, 300);
    EXPECT_FALSE(a.IsLoggedIn());
    EXPECT_EQ(a.CurrentUserID(), 0);
    // The exclusive lock has to be given up before the user can log in again.
    b.ConfigLockManager().Unlock(User(b, "Ann"), ltExclusive);
    a.Login("Ann", "pw");
    EXPECT_TRUE(a.IsLoggedIn());
}

// The log is written as part of the login, so an error there must undo the login completely.
// Another session taking the exclusive lock shows that the shared one was released.
TEST(LocalSession, ALoginWhoseLogWriteFailsLeavesNoUserAndNoLock) {
    TEngineFixture f;
    auto& s = f.NewSession<TFailingLogSession>("Main");
    auto& other = f.NewSession("Other");
    s.failLog = true;
    EXPECT_EQ(ErrorOf([&] { s.Login("Ann", "pw"); }).first, 101);
    EXPECT_FALSE(s.IsLoggedIn());
    EXPECT_TRUE(other.ConfigLockManager().Lock(User(other, "Ann"), ltExclusive, 0));
    other.ConfigLockManager().Unlock(User(other, "Ann"), ltExclusive);
    s.failLog = false;
    s.Login("Ann", "pw");
    s.failLog = true;
    // A broken log never hides the error being logged.
    EXPECT_NO_THROW(s.LogException(std::runtime_error("disk full"), 41));
    // Logout clears the user whatever the log does.
    EXPECT_EQ(ErrorOf([&] { s.Logout(); }).first, 101);
    EXPECT_FALSE(s.IsLoggedIn());
    EXPECT_TRUE(other.ConfigLockManager().Lock(User(other, "Ann"), ltExclusive, 0));
}

TEST(LocalSession, LogCategoriesDecideWhatIsWritten) {
    TEngineFixture f;
    // The setting is a bit mask with one bit per category, so this allows errors and nothing else.
    // It is set before the session is made.
    f.engine->Settings().SetLogCategories(1 << lgError);
    auto& s = f.NewSession("Main");
    const size_t before = Events(s).size();
    s.Login("Ann", "pw");
    // A successful login is not an error, so it leaves no trace under this mask.
    EXPECT_EQ(Events(s).size(), before);
    s.Logout();
    EXPECT_THROW(s.Login("Ann", "nope"), EORXException);
    auto events = Events(s);
    // The logout adds nothing either, and the refused login adds exactly one event.
    ASSERT_EQ(events.size(), before + 1);
    const TORXLogEvent& e = events.back();
    EXPECT_EQ(e.Category, lgError);
    EXPECT_EQ(e.Function, 3);
    EXPECT_EQ(e.ErrorCode, 501);
    EXPECT_EQ(e.ProductType, "RUDOVUDE");
    EXPECT_EQ(e.Version, 20500);
    EXPECT_EQ(e.Build, 7);
    EXPECT_EQ(e.SessionName, "Main");
    EXPECT_EQ(e.Process, "PC:1");

    // The caller passes lgError, yet nothing is written: code 1010 counts as a warning, and
    // warnings are switched off.
    s.WriteLogEvent(lgError, 41, "row gone", 1010);
    EXPECT_EQ(Events(s).size(), before + 1);
    f.engine->Settings().SetLogCategories((1 << lgError) | (1 << lgWarning));
    auto& w = f.NewSession("Warnings");
    w.WriteLogEvent(lgError, 41, "row gone", 1010);
    // With the warning bit set, the same call is written, and under lgWarning, not under the
    // category the caller passed.
    EXPECT_EQ(Events(s).back().Category, lgWarning);
    s.LogException(std::runtime_error("disk on fire"), 41);
    // An exception that is not one of the engine's own has no error code to take over, so it is
    // logged as 9999 with its text as the description.
    EXPECT_EQ(Events(s).back().ErrorCode, 9999);
    EXPECT_EQ(Events(s).back().Description, "disk on fire");
    s.WriteLogEvent(lgError, 3, "ALTER USER Ann PASSWORD 'secret' failed", 503);
    // The password is masked before the event reaches the log, so the statement can be recorded
    // without it.
    EXPECT_EQ(Events(s).back().Description, "ALTER USER Ann PASSWORD ***** failed");
}

// Two kinds of question behave differently without a user: the Check methods raise, with 500 for
// no login and 502 for missing rights, while the Is and Has methods answer false.
TEST(LocalSession, ChecksComeInOrderAndAnswerFalseWithoutAUser) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    EXPECT_EQ(ErrorOf([&] { s.CheckLoggedIn("CREATE USER bob"); }).first, 500);
    EXPECT_FALSE(s.IsAdministratorUser());
    EXPECT_FALSE(s.IsSystemUser());
    EXPECT_FALSE(s.HasPrivilege(*static_cast<TORXDatabaseContainer*>(s.Config().Databases().FindByName("Sales", true)), 0));
    s.Login("Bob", "pw");
    auto [code, message] = ErrorOf([&] { s.CheckAdministrator("CREATE USER bob"); });
    EXPECT_EQ(code, 502);
    // The text passed to the check names the refused operation and appears in the message.
    EXPECT_EQ(message, "Administrator privileges are required to perform this operation (CREATE USER bob)");
    s.Logout();
    s.Login("Ann", "pw");
    s.CheckAdministrator("CREATE USER bob");
    EXPECT_TRUE(s.IsAdministratorUser());
    // Given a user, the method judges that one and not the current user, who is Ann here.
    EXPECT_TRUE(s.IsSystemUser(s.Config().SystemUser()));
}

// Pushing a user changes whose rights apply and keeps track of who is really logged in.
TEST(LocalSession, TheUserStackRunsAsSystemOnTheUsersBehalf) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXUser* ann = s.CurrentUser();
    TORXUser* system = s.Config().SystemUser();
    s.PushCurrentUser(system);
    EXPECT_EQ(s.CurrentUser(), system);
    // The name stays that of the person logged in although System is now the current user, so
    // reports still name Ann.
    EXPECT_EQ(s.GetCurrentUserName(), "Ann");
    EXPECT_EQ(s.GetPushedUser(), ann);
    TORXUser& bob = User(s, "Bob");
    s.PushCurrentUser(&bob);
    // The pushed user is the one directly below the top of the stack: Ann after the first push,
    // System after the second.
    EXPECT_EQ(s.GetPushedUser(), system);
    s.PopCurrentUser();
    EXPECT_EQ(s.CurrentUser(), system);
    s.PopCurrentUser();
    EXPECT_EQ(s.CurrentUser(), ann);
    // One pop too many has no effect. The logged-in user is not on offer for removal.
    s.PopCurrentUser();
    EXPECT_EQ(s.CurrentUser(), ann);
}

// Two sessions with the same process and the same name would collide if the path were built from
// those alone. The session ID in the middle keeps them apart.
TEST(LocalSession, EachSessionHasItsOwnConfigurationDatabase) {
    TEngineFixture f;
    auto& a = f.NewSession("Same");
    auto& b = f.NewSession("Same");
    const std::string pa = a.Config().ConfigurationDatabase()->Path();
    const std::string pb = b.Config().ConfigurationDatabase()->Path();
    EXPECT_NE(pa, pb);
    EXPECT_EQ(pa, "PC:1\\" + std::to_string(a.SessionID()) + "\\Same\\Configuration");
    ASSERT_NE(a.ConfigurationDatabase(), nullptr);
    EXPECT_TRUE(a.ConfigurationDatabase()->Opened());
}

TEST(LocalSession, DisconnectClosesEverythingEvenWhenLogoutFails) {
    TEngineFixture f;
    auto& s = f.NewSession<TFailingLogSession>("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    CreateTable(db, "Orders");
    // Left open on purpose, so Disconnect has a transaction and a database to clean up while the
    // logout inside it fails.
    db.StartTransaction({}, -1);
    s.failLog = true;
    EXPECT_THROW(s.Disconnect(), EORXException);
    EXPECT_FALSE(s.Connected());
    auto& other = f.NewSession("Other");
    other.Login("Bob", "pw");
    // An exclusive open and a new transaction both succeed only if the first session has let go of
    // the database and of its transaction.
    TORXLocalDatabaseManager& db2 = f.Open(other, ltExclusive);
    db2.StartTransaction({}, 0);
    db2.RollbackTransaction();
}

// The three words stand for the three phases: 0 while running, 1 when it did not complete, 2 when
// done. They need not be forms of one verb, as `Saving updates for` and `updates save` show.
TEST(StatusTexts, EveryFamilySpeaksWithOneVoice) {
    struct Case {
        TORXStatusWords words;
        const char* started;
        const char* failed;
        const char* done;
    };
    const Case cases[] = {
        {{"Creating", "creation", "created"}, "Creating the database Sales...",
         "The creation of the database Sales did not complete", "The database Sales was created successfully"},
        {{"Backing up", "back up", "backed up"}, "Backing up the database Sales...",
         "The back up of the database Sales did not complete", "The database Sales was backed up successfully"},
        {{"Saving updates for", "updates save", "saved"}, "Saving updates for the database Sales...",
         "The updates save of the database Sales did not complete", "The database Sales was saved successfully"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusText(c.words, 0, "database", "Sales"), c.started);
        EXPECT_EQ(StatusText(c.words, 1, "database", "Sales"), c.failed);
        EXPECT_EQ(StatusText(c.words, 2, "database", "Sales"), c.done);
    }
    // The extra detail belongs to the running phase. The two closing texts leave it out.
    const TORXStatusWords alter{"Altering", "alteration", "altered"};
    EXPECT_EQ(StatusText(alter, 0, "table", "T", "pass 2"), "Altering the table T - pass 2...");
    EXPECT_EQ(StatusText(alter, 1, "table", "T", "pass 2"), "The alteration of the table T did not complete");
    EXPECT_EQ(StatusText(alter, 2, "table", "T", "pass 2"), "The table T was altered successfully");

    // Each number is followed by a flag that decides whether it is shown, so 0 rows can be told
    // from no row count. Times are passed in milliseconds and shown in seconds without trailing
    // zeros: 1500 gives 1.5 and 250 gives 0.25.
    EXPECT_EQ(ExecutionStatusText(0, "statement", 0, false, 0, false), "Executing the statement...");
    EXPECT_EQ(ExecutionStatusText(1, "statement", 0, false, 0, false), "The execution of the statement did not complete");
    EXPECT_EQ(ExecutionStatusText(1, "statement", 3, true, 1500, true),
              "The execution of the statement did not complete, 3 rows were affected in 1.5 seconds");
    // With a time but no row count, an unfinished run says when it was stopped. With both, it
    // gives the rows and the duration.
    EXPECT_EQ(ExecutionStatusText(1, "script", 0, false, 2000, true),
              "The execution of the script did not complete and was stopped at 2 seconds");
    EXPECT_EQ(ExecutionStatusText(2, "statement", 0, false, 0, false), "The statement was executed successfully");
    EXPECT_EQ(ExecutionStatusText(2, "statement", 7, true, 250, true),
              "The statement was executed successfully, 7 rows were affected in 0.25 seconds");
    EXPECT_EQ(ExecutionStatusText(2, "procedure", 0, false, 1000, true),
              "The procedure was executed successfully in 1 seconds");
}

TEST(StatusTexts, SessionReportsGoToTheStatusHook) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    std::vector<std::string> seen;
    s.Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) { seen.push_back(text); };
    auto& sales = *static_cast<TORXDatabaseContainer*>(s.Config().Databases().FindByName("Sales", true));
    s.ReportBackupStatus(2, sales);
    // The last argument chooses between granting, false, and revoking, true. The third message
    // below comes from the same kind of call with the flag set.
    s.ReportGrantPrivilegeStatus(0, "Select", sales, false);
    s.ReportGrantRoleStatus(2, "Administrators", User(s, "Ann"), true);
    s.ReportFileDeleteStatus(1, sales, "a.txt");
    s.ReportSettingSet("backups store");
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "The database Sales was backed up successfully");
    EXPECT_EQ(seen[1], "Granting the privilege Select on the database Sales...");
    EXPECT_EQ(seen[2], "The role Administrators was revoked successfully on the user Ann");
    EXPECT_EQ(seen[3], "The deletion of the file a.txt in the database Sales did not complete");
    EXPECT_EQ(seen[4], "The backups store setting was set successfully");
    // Raised errors are masked too. The quoted password holds a space, so hiding up to the next
    // blank would have left part of it visible.
    EXPECT_EQ(ErrorOf([&] { s.RaiseObjectError(sales, "ENCRYPTION PASSWORD \"x y\" refused"); }).second,
              "An error occurred with the database Sales (ENCRYPTION PASSWORD ***** refused)");
}

TEST(MaskPasswords, TheLiteralAfterPasswordIsHidden) {
    // The word is matched in any case, but as a whole word and outside a string, so `PasswordHash`
    // and a quoted 'PASSWORD x' stay. A doubled quote does not end the literal: in 'it''s' the
    // last part is hidden as well, and the text after it is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"CREATE USER bob PASSWORD 'x'", "CREATE USER bob PASSWORD *****"},
        {"ALTER USER bob PASSWORD 'it''s' DESCRIPTION 'd'", "ALTER USER bob PASSWORD ***** DESCRIPTION 'd'"},
        {"CREATE DATABASE d ENCRYPTION PASSWORD \"k\", X", "CREATE DATABASE d ENCRYPTION PASSWORD *****, X"},
        {"password bare_word;", "password *****;"},
        {"SELECT 'PASSWORD x' FROM t", "SELECT 'PASSWORD x' FROM t"},
        {"SELECT PasswordHash FROM t", "SELECT PasswordHash FROM t"},
        {"ALTER USER bob PASSWORD pw DESCRIPTION 'd'", "ALTER USER bob PASSWORD ***** DESCRIPTION 'd'"},
        {"CREATE USER bob PASSWORD pw", "CREATE USER bob PASSWORD *****"},
        // The words of a message stay as written.
        {"There is an error in the metadata for the user Ann in the configuration Main (The user password cannot "
         "be blank)",
         "There is an error in the metadata for the user Ann in the configuration Main (The user password cannot "
         "be blank)"},
        {"The user password cannot be longer than 40 characters",
         "The user password cannot be longer than 40 characters"},
        {"The password is wrong (ALTER USER bob PASSWORD 'x')", "The password is wrong (ALTER USER bob PASSWORD *****)"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(MaskPasswords(in), out) << in;
}

// A statement built in a quoted text carries its password one quote
// doubling deeper for each level; each level is masked, and what surrounds
// the literal stays as written.
TEST(MaskPasswords, PasswordsInsideQuotedTextsAreHiddenAtAnyDepth) {
    // Inside one quoted text the literal opens and closes with two quotes. In the first case the
    // three at the end are the two that close the password and the one that closes the outer text,
    // and that last one must survive the masking. One level deeper, four quotes delimit the
    // password.
    const std::pair<const char*, const char*> cases[] = {
        {"EXECUTE IMMEDIATE 'CREATE USER \"u\" PASSWORD ''secret'''",
         "EXECUTE IMMEDIATE 'CREATE USER \"u\" PASSWORD *****'"},
        {"EXECUTE IMMEDIATE 'ALTER USER \"u\" PASSWORD ''it''''s'' DESCRIPTION ''d'''",
         "EXECUTE IMMEDIATE 'ALTER USER \"u\" PASSWORD ***** DESCRIPTION ''d'''"},
        {"EXECUTE IMMEDIATE 'CREATE STORE s AS REMOTE ADDRESS ''10.0.0.1'' PORT 12010 USER \"a\" "
         "PASSWORD ''p1'' STORE t ENCRYPTED WITH PASSWORD ''p2'''",
         "EXECUTE IMMEDIATE 'CREATE STORE s AS REMOTE ADDRESS ''10.0.0.1'' PORT 12010 USER \"a\" "
         "PASSWORD ***** STORE t ENCRYPTED WITH PASSWORD *****'"},
        {"EXECUTE IMMEDIATE 'ALTER STORE s AS REMOTE HOST ''h'' SERVICE ''x'' USER \"a\" PASSWORD ''p1'' STORE t'",
         "EXECUTE IMMEDIATE 'ALTER STORE s AS REMOTE HOST ''h'' SERVICE ''x'' USER \"a\" PASSWORD ***** STORE t'"},
        {"EXECUTE IMMEDIATE 'CREATE DATABASE d PATH ''p'' ENCRYPTION PASSWORD ''k'''",
         "EXECUTE IMMEDIATE 'CREATE DATABASE d PATH ''p'' ENCRYPTION PASSWORD *****'"},
        // A procedure body that builds the statement, and one more level.
        {"CREATE PROCEDURE p() BEGIN EXECUTE IMMEDIATE 'CREATE USER \"u\" PASSWORD ''secret'''; END",
         "CREATE PROCEDURE p() BEGIN EXECUTE IMMEDIATE 'CREATE USER \"u\" PASSWORD *****'; END"},
        {"EXECUTE IMMEDIATE 'CREATE PROCEDURE p() BEGIN EXECUTE IMMEDIATE ''CREATE USER u PASSWORD ''''deep''''''; END'",
         "EXECUTE IMMEDIATE 'CREATE PROCEDURE p() BEGIN EXECUTE IMMEDIATE ''CREATE USER u PASSWORD *****''; END'"},
        // Cut short: the rest of the text is the literal.
        {"EXECUTE IMMEDIATE 'CREATE USER u PASSWORD ''sec", "EXECUTE IMMEDIATE 'CREATE USER u PASSWORD *****"},
        // A text that only mentions the word before a variable.
        {"EXECUTE IMMEDIATE 'CREATE USER u PASSWORD ' || pw", "EXECUTE IMMEDIATE 'CREATE USER u PASSWORD ' || pw"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(MaskPasswords(in), out) << in;
    // A second pass looks for the secrets themselves, so a wrong expected text in the table cannot
    // hide a password that still shows.
    for (auto [in, out] : cases)
        for (const char* secret : {"secret", "p1", "p2", "deep", "sec", "it''"})
            EXPECT_EQ(MaskPasswords(in).find(secret), std::string::npos) << in;
}
