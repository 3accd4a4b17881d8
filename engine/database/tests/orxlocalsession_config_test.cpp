// The configuration definition operations of the local session, called as
// the statement handlers call them (begin, fill through the objects'
// setters, commit or cancel) on a configuration in a fresh folder: the
// checks and their order, the brackets with their messages, locks and
// failed commits, what drops and renames do to files, and the grants.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database_fixture.h"
#include "orxconfig_index.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_store.h"
#include "orxconfig_users.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

namespace fs = std::filesystem;

// A session with its status messages kept.
struct TWatched {
    // The handler keeps a pointer to this object, so a TWatched must stay where it was built while
    // the session can still send messages. It replaces a handler set earlier, which is why a test
    // that wants messages from one part of its run creates the watch just before that part.
    explicit TWatched(TORXLocalSessionManager& s) : session(s) {
        s.Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) { messages.push_back(text); };
    }
    TORXLocalSessionManager& session;
    std::vector<std::string> messages;
};

// Makes the session's next configuration commits fail before the file is
// touched, until cleared.
void FailConfigCommits(TORXLocalSessionManager& s, bool fail) {
    // The hook stays on the session's configuration manager until it is removed here, so a test
    // has to call this again with false before it expects a commit to succeed.
    if (!fail) {
        s.ConfigManager().OnCommitStep = nullptr;
        return;
    }
    // The hook is called with the number of the step reached and lets other steps pass. 601 is a
    // code that the checks, locks and name clashes in these tests do not give, so an expected 601
    // shows that the operation got as far as writing the configuration.
    s.ConfigManager().OnCommitStep = [](std::int32_t step) {
        if (step == kCommitStepBackedUp) throw EORXException(601, "The disk is full");
    };
}

// Binary mode keeps line ends as they are, so two results can be compared byte for byte. A file
// that cannot be opened reads as an empty string instead of raising an error.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The object of the name as a fresh session reads the configuration file.
bool StoredInConfiguration(TEngineFixture& f, TORXConfigObjects& (*list)(TORXConfig&), const std::string& name) {
    // A second session has to read the configuration for itself, so the answer does not depend on
    // objects the tested session holds in memory. No login is needed to look. The result is kept
    // as a bool because the object found belongs to the session dropped on the next line.
    auto& fresh = f.NewSession("Fresh");
    const bool found = list(fresh.Config()).FindByName(name, false) != nullptr;
    f.Drop(fresh);
    return found;
}

// Free functions with one common signature, so that StoredInConfiguration can take any of them as
// its list argument and search through the base collection type.
TORXConfigObjects& Users(TORXConfig& c) { return c.Users(); }
TORXConfigObjects& Roles(TORXConfig& c) { return c.Roles(); }
TORXConfigObjects& DatabasesOf(TORXConfig& c) { return c.Databases(); }
TORXConfigObjects& Stores(TORXConfig& c) { return c.Stores(); }
TORXConfigObjects& Jobs(TORXConfig& c) { return c.Jobs(); }

// Meant for users that must exist: the lookup passes true and the result is dereferenced without a
// null test. Where a missing name is a legal outcome, the tests pass false and compare with
// nullptr.
TORXUser& UserOf(TORXLocalSessionManager& s, const std::string& name) {
    return *static_cast<TORXUser*>(s.Config().Users().FindByName(name, true));
}

// Runs a step as the System user.
template <typename F>
void AsSystem(TORXLocalSessionManager& s, F&& step) {
    // The push needs exactly one pop on each way out. Without the pop in the catch block, a step
    // that throws would leave the session acting as System for the rest of the test.
    s.PushCurrentUser(s.Config().SystemUser());
    try {
        step();
    } catch (...) {
        s.PopCurrentUser();
        throw;
    }
    s.PopCurrentUser();
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks

TEST(ConfigOperations, ChecksComeInTheirOrderAndChangeNothing) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    // Not logged in: 500 before anything else, the statement quoted.
    s.Config().SetReadOnly(true);
    // Three things are wrong at once here: nobody is logged in, the configuration is read-only and
    // the role does not exist. Getting 500 shows that the login is looked at before the other two.
    EXPECT_EQ(ErrorOf([&] { s.DropRole("Nobody"); }),
              std::pair(500, std::string("A user must be logged in in order to perform this operation "
                                         "(DROP ROLE Nobody)")));
    s.Login("Bob", "pw");
    // Bob is logged in but may not create users, and the configuration is still read-only. 502
    // instead of 403 puts the check of rights before the read-only check.
    EXPECT_EQ(ErrorOf([&] { s.BeginCreateUser("Carl"); }).first, 502);
    s.Logout();
    s.Login("Ann", "pw");
    // Ann has the rights, so the read-only state is the next thing to stop the operation.
    EXPECT_EQ(ErrorOf([&] { s.RenameUser("Bob", "Robert"); }).first, 403);
    s.Config().SetReadOnly(false);
    // With login, rights and read-only state all in order, the missing name is finally reported,
    // and the message has to quote it.
    const auto missing = ErrorOf([&] { s.DropRole("Nobody"); });
    EXPECT_EQ(missing.first, 401);
    EXPECT_NE(missing.second.find("Nobody"), std::string::npos) << missing.second;
    // The last argument selects the kind of object: in these tests 0 goes with databases and 1
    // with stores. Bob exists, so the 401 comes from the unknown database.
    EXPECT_EQ(ErrorOf([&] { s.GrantConfigPrivilege("Bob", "Nowhere", pkSelect, 0); }).first, 401);
    EXPECT_EQ(ErrorOf([&] { s.GrantRoleToUser("Nobody", "Public"); }).first, 401);
    // Nothing was left open: the next operation runs.
    TORXRole* role = s.BeginCreateRole("Clerks");
    s.CommitCreateRole(role);
    EXPECT_TRUE(StoredInConfiguration(f, Roles, "Clerks"));
}

// Two different outcomes for the same statement: a user without administrative rights gets through
// for its own entry, while an administrator is stopped by a lock as long as the other user is
// logged in.
TEST(ConfigOperations, AUserMayAlterItselfButNotAnother) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Bob", "pw");
    // The upper-case spelling has to find the user Bob and also has to be recognised as the user
    // who is logged in. Otherwise the call would fail as the one for Ann does below.
    TORXUser* self = s.BeginAlterUser("BOB");
    self->SetPassword("secret");
    s.CommitAlterUser(self);
    EXPECT_EQ(ErrorOf([&] { s.BeginAlterUser("Ann"); }).first, 502);
    auto& other = f.NewSession("Other");
    // Logging in with the new password from a second session shows that the commit reached the
    // stored configuration. This login also stays open on purpose, as it causes the 300 below.
    other.Login("Bob", "secret");
    // Altering another user takes it Exclusive: Bob is logged in.
    auto& admin = f.NewSession("Admin");
    admin.Login("Ann", "pw");
    TWatched watch(admin);
    // The begin itself fails, so there is no object to commit or cancel. Both messages are still
    // sent: the opening one goes out before the lock is tried, and the failed begin sends the
    // closing one.
    EXPECT_EQ(ErrorOf([&] { admin.BeginAlterUser("Bob"); }).first, 300);
    EXPECT_EQ(watch.messages, (std::vector<std::string>{"Altering the user Bob...",
                                                        "The alteration of the user Bob did not complete"}));
    // Built-in objects are refused with 200, whatever rights the user has.
    EXPECT_EQ(ErrorOf([&] { admin.BeginAlterUser("System"); }).first, 200);
}

// ---------------------------------------------------------------------------
// CREATE and ALTER brackets

TEST(ConfigOperations, CreateAddsTheObjectWithItsExtrasAndMessages) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TWatched watch(s);
    // The new object exists outside its collection until the commit. The pointer stays usable
    // after a successful commit, as the checks on carl below rely on.
    TORXUser* carl = s.BeginCreateUser("Carl");
    EXPECT_EQ(s.Config().Users().FindByName("Carl", false), nullptr) << "not in its collection before commit";
    carl->SetPassword("pw3");
    s.CommitCreateUser(carl);
    EXPECT_EQ(watch.messages,
              (std::vector<std::string>{"Creating the user Carl...", "The user Carl was created successfully"}));
    // The test granted no role, so membership of Public is something the create adds by itself.
    EXPECT_TRUE(carl->HasRole(*s.Config().PublicRole()));
    // Locks on configuration objects go by lock number. If Carl shared Ann's number, locking one
    // user would get in the way of the other.
    EXPECT_NE(carl->LockNumber(), UserOf(s, "Ann").LockNumber());
    auto& other = f.NewSession("Other");
    other.Login("Carl", "pw3");

    // A store is owned by System, gets its lock number and default grants;
    // a database is owned by its creator.
    TORXStore* store = s.BeginCreateStore("Backups");
    store->SetStoreType(stLocalStore);
    store->SetPath(f.folder.path + "/Backups");
    s.CommitCreateStore(store);
    EXPECT_GT(store->LockNumber(), 0);
    EXPECT_EQ(store->GetOwner(), s.Config().SystemUser());
    // FindPrivilegeGrant gives a position, so 0 is already a hit and the test has to be greater
    // than or equal.
    EXPECT_GE(store->FindPrivilegeGrant(*s.Config().PublicRole(), pkSelect), 0);
    TORXDatabaseContainer* db = s.BeginCreateDatabase("Archive");
    db->SetInMemory(true);
    s.CommitCreateDatabase(db);
    EXPECT_EQ(db->GetOwner(), &UserOf(s, "Ann"));
    EXPECT_TRUE(StoredInConfiguration(f, DatabasesOf, "Archive"));
}

// Two failures at different depths: the first is refused before the object joins its collection,
// the second after it was added. Both must leave memory and file as they were.
TEST(ConfigOperations, ACreateWhoseCommitFailsLeavesNoTrace) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    const std::string configFile = s.ConfigManager().GetFileName();
    // Taken before the first begin, so that the comparison further down covers both failed
    // creates.
    const std::string before = FileText(configFile);
    TWatched watch(s);
    // A name in use (users and roles share one name space): 400 at commit.
    TORXRole* role = s.BeginCreateRole("Bob");
    role->SetDescription("clerks");
    // The clash is with the user Bob, and the begin let the name through. A failed commit does not
    // finish the bracket for its caller, so the cancel that follows is still needed, and that
    // cancel sends the closing message.
    EXPECT_EQ(ErrorOf([&] { s.CommitCreateRole(role); }).first, 400);
    s.CancelCreateRole(role);
    EXPECT_EQ(watch.messages.back(), "The creation of the role Bob did not complete");
    EXPECT_EQ(s.Config().Roles().FindByName("Bob", false), nullptr);
    // A commit whose write fails: the object was added, then read away.
    TORXJob* job = s.BeginCreateJob("Nightly");
    FailConfigCommits(s, true);
    EXPECT_EQ(ErrorOf([&] { s.CommitCreateJob(job); }).first, 601);
    FailConfigCommits(s, false);
    // Same order as a statement handler follows after an error: commit throws, then cancel. The
    // job must be gone from the session's own collection as well, not just from the file.
    s.CancelCreateJob(job);
    EXPECT_EQ(s.Config().Jobs().FindByName("Nightly", false), nullptr);
    EXPECT_EQ(FileText(configFile), before);
    EXPECT_FALSE(StoredInConfiguration(f, Jobs, "Nightly"));
    // Nothing stays open: another change commits.
    TORXRole* clerks = s.BeginCreateRole("Clerks");
    s.CommitCreateRole(clerks);
    EXPECT_TRUE(StoredInConfiguration(f, Roles, "Clerks"));
}

// A bracket holds an Exclusive lock and an open configuration update. The test leaves two of them
// unfinished and checks that both resources are given back.
TEST(ConfigOperations, ABracketLeftOpenIsCancelledByTheNextOperationAndAtDisconnect) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXUser* bob = s.BeginAlterUser("Bob");
    bob->SetDescription("changed");
    // Bob is held Exclusive by the open bracket.
    auto& other = f.NewSession("Other");
    // A login needs a lock on the user, which the Exclusive lock of the open bracket refuses, so
    // the password is not the reason for the error.
    EXPECT_EQ(ErrorOf([&] { other.Login("Bob", "pw"); }).first, 300);
    // The next operation ends it without the change.
    TORXRole* role = s.BeginCreateRole("Clerks");
    s.CommitCreateRole(role);
    EXPECT_EQ(UserOf(s, "Bob").Description(), "");
    // The same login now works because ending the old bracket released its lock. The logout leaves
    // Bob free again.
    other.Login("Bob", "pw");
    other.Logout();
    // Disconnecting with a bracket open gives the update back.
    TORXRole* later = s.BeginCreateRole("Later");
    (void)later;
    // The session is destroyed without commit or cancel. If its update or the half-made role
    // survived, the create of the same name by the next session would fail.
    f.Drop(s);
    auto& admin = f.NewSession("Admin");
    admin.Login("Ann", "pw");
    TORXRole* again = admin.BeginCreateRole("Later");
    admin.CommitCreateRole(again);
    EXPECT_TRUE(StoredInConfiguration(f, Roles, "Later"));
}

// Each begin returns the object to work on, so the pointer is taken anew for each bracket instead
// of being kept from the one before.
TEST(ConfigOperations, AlterCommitsTheChangeOrCancelsIt) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TWatched watch(s);
    TORXRole* role = s.BeginCreateRole("Clerks");
    s.CommitCreateRole(role);
    role = s.BeginAlterRole("Clerks");
    role->SetDescription("front desk");
    s.CommitAlterRole(role);
    role = s.BeginAlterRole("Clerks");
    role->SetDescription("discarded");
    s.CancelAlterRole(role);
    // The value of the committed alteration must survive the cancelled one: "front desk" was
    // committed, and "discarded" was set on the object but given up.
    EXPECT_EQ(static_cast<TORXRole*>(s.Config().Roles().FindByName("Clerks", true))->Description(), "front desk");
    // Three brackets give three pairs of messages. A cancel reports that the alteration did not
    // complete even though no error occurred.
    EXPECT_EQ(watch.messages,
              (std::vector<std::string>{"Creating the role Clerks...", "The role Clerks was created successfully",
                                        "Altering the role Clerks...", "The role Clerks was altered successfully",
                                        "Altering the role Clerks...",
                                        "The alteration of the role Clerks did not complete"}));
    EXPECT_EQ(ErrorOf([&] { s.BeginAlterRole("Administrators"); }).first, 200);
    // A cancel with nothing open (its begin failed) does nothing.
    s.CancelAlterRole(nullptr);
}

// ---------------------------------------------------------------------------
// DROP and RENAME

TEST(ConfigOperations, DropUserNeedsTheUserLoggedOutEverywhere) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    auto& other = f.NewSession("Other");
    other.Login("Bob", "pw");
    // This grant gives the drop something to clean up in another object. Granting to Bob works
    // while he is logged in elsewhere, unlike dropping him.
    s.GrantConfigPrivilege("Bob", "Sales", pkSelect, 0);
    TWatched watch(s);
    // The login in the other session holds a lock on Bob, so the drop cannot get him Exclusive and
    // nothing is written.
    EXPECT_EQ(ErrorOf([&] { s.DropUser("Bob"); }).first, 300);
    EXPECT_EQ(watch.messages,
              (std::vector<std::string>{"Dropping the user Bob...", "The drop of the user Bob did not complete"}));
    EXPECT_TRUE(StoredInConfiguration(f, Users, "Bob"));
    // Logging out is enough to free Bob; the other session itself can stay connected.
    other.Logout();
    s.DropUser("Bob");
    EXPECT_EQ(watch.messages.back(), "The user Bob was dropped successfully");
    EXPECT_FALSE(StoredInConfiguration(f, Users, "Bob"));
    // The database's grant to Bob went with him.
    auto& fresh = f.NewSession("Fresh");
    auto& sales = *static_cast<TORXDatabaseContainer*>(fresh.Config().Databases().FindByName("Sales", true));
    // The loop below would pass on an empty list without checking anything, so other grants must
    // be present for it to mean something.
    ASSERT_GT(sales.Privileges().Count(), 0);
    for (std::int32_t i = 0; i < sales.Privileges().Count(); ++i)
        EXPECT_NE(sales.Privileges().Privilege(i)->GranteeName(), "Bob");
}

// A rename can clash in three ways: with the same kind of object, with a user when a role is
// renamed, and with a role when a user is renamed. Upper and lower case do not make names
// different.
TEST(ConfigOperations, RenameOntoAUsedNameFailsWith400AndChangesNothing) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    for (const char* name : {"Clerks", "Managers"}) s.CommitCreateRole(s.BeginCreateRole(name));
    const std::string before = FileText(s.ConfigManager().GetFileName());
    // "MANAGERS" clashes with the role Managers although the spelling differs.
    EXPECT_EQ(ErrorOf([&] { s.RenameRole("Clerks", "MANAGERS"); }).first, 400);
    EXPECT_EQ(ErrorOf([&] { s.RenameRole("Clerks", "Bob"); }).first, 400) << "users and roles share names";
    EXPECT_EQ(ErrorOf([&] { s.RenameUser("Bob", "clerks"); }).first, 400);
    EXPECT_EQ(FileText(s.ConfigManager().GetFileName()), before);
    TORXDatabaseContainer* db = s.BeginCreateDatabase("Archive");
    db->SetInMemory(true);
    s.CommitCreateDatabase(db);
    // Databases have names of their own to clash with: "sales" meets the existing Sales, so
    // Archive keeps its name.
    EXPECT_EQ(ErrorOf([&] { s.RenameDatabaseEntry("Archive", "sales"); }).first, 400);
    EXPECT_NE(s.Config().Roles().FindByName("Clerks", false), nullptr);
    EXPECT_NE(s.Config().Databases().FindByName("Archive", false), nullptr);
    EXPECT_EQ(ErrorOf([&] { s.RenameRole("Public", "Everyone"); }).first, 200);

    // A granted role keeps its grant under the new name.
    s.GrantRoleToUser("Bob", "Clerks");
    TWatched watch(s);
    s.RenameRole("Clerks", "Desk");
    // The two messages name the role differently: the opening one is sent under the old name, the
    // closing one after the role has become Desk.
    EXPECT_EQ(watch.messages,
              (std::vector<std::string>{"Renaming the role Clerks...", "The role Desk was renamed successfully"}));
    auto& fresh = f.NewSession("Fresh");
    auto* desk = static_cast<TORXRole*>(fresh.Config().Roles().FindByName("Desk", true));
    // Checked in a session that read the file, so the user's link to the role must have been
    // stored in a form that follows the new name.
    EXPECT_TRUE(UserOf(fresh, "Bob").HasRole(*desk));
}

TEST(ConfigOperations, OnlySystemDropsOrRenamesASystemDatabase) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    // Ann is an administrator, and that is still not enough for the system database. With false as
    // the second argument the drop would also delete the database's files.
    EXPECT_EQ(ErrorOf([&] { s.DropDatabaseEntry("Configuration", false); }).first, 200);
    EXPECT_EQ(ErrorOf([&] { s.RenameDatabaseEntry("Configuration", "Config2"); }).first, 200);
    EXPECT_EQ(ErrorOf([&] { s.DropWordGenerator("Default"); }).first, 200);
    // Acting as System does not lift this refusal: the generator Default cannot be dropped by
    // anyone tried here, unlike the databases, where the test does not try System.
    AsSystem(s, [&] { EXPECT_EQ(ErrorOf([&] { s.DropWordGenerator("Default"); }).first, 200); });
}

TEST(ConfigOperations, RenameJobRewritesItsStoredText) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXJob* job = s.BeginCreateJob("Nightly");
    // The text contains the job's name in its heading, so a rename that changed just the entry's
    // name would leave the two out of step.
    job->Body().SetText("JOB Nightly\r\nBEGIN\r\nEND");
    s.CommitCreateJob(job);
    s.RenameJob("Nightly", "Every Night");
    auto& fresh = f.NewSession("Fresh");
    auto& stored = *static_cast<TORXJob*>(fresh.Config().Jobs().FindByName("Every Night", true));
    // The new name has a blank in it and therefore has to be quoted in the heading. The rest of
    // the text, line breaks included, must come through unchanged.
    EXPECT_EQ(stored.Body().GetSourceText(), "JOB \"Every Night\"\r\nBEGIN\r\nEND");
}

// DROP DATABASE takes the database Exclusive first and deletes its files
// only after the configuration commit.
TEST(ConfigOperations, DropDatabaseDeletesTheFilesOnlyAfterTheCommit) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    const std::string folder = f.folder.path + "/Sales";
    {
        TORXLocalDatabaseManager& db = f.Open(s);
        InsertRows(db, CreateTable(db, "Orders"), 3);
        // The database has to be closed again before the drops below, which need it Exclusive. The
        // three rows serve later as proof that a failed drop harmed nothing.
        db.Close(false);
    }
    ASSERT_TRUE(fs::exists(folder));
    // The number of entries in the folder is the yardstick for "no file deleted" after the failed
    // drop.
    const auto filesBefore = std::distance(fs::directory_iterator(folder), fs::directory_iterator());

    // Open elsewhere: 300, nothing changed.
    auto& other = f.NewSession("Other");
    other.Login("Bob", "pw");
    TORXLocalDatabaseManager& held = f.Open(other);
    // The lock is refused before any change is made, so the entry is still stored afterwards. The
    // other session must close the database before the next step, or that step would also end with
    // 300 and not reach its commit.
    EXPECT_EQ(ErrorOf([&] { s.DropDatabaseEntry("Sales", false); }).first, 300);
    held.Close(false);
    EXPECT_TRUE(StoredInConfiguration(f, DatabasesOf, "Sales"));

    // The commit fails: entry and files stay.
    FailConfigCommits(s, true);
    EXPECT_EQ(ErrorOf([&] { s.DropDatabaseEntry("Sales", false); }).first, 601);
    FailConfigCommits(s, false);
    EXPECT_TRUE(StoredInConfiguration(f, DatabasesOf, "Sales"));
    // Deleting files cannot be undone by reading the configuration again. A drop that deleted them
    // before its commit would leave an entry without a database here.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), filesBefore);
    {
        TORXLocalDatabaseManager& db = f.Open(s);
        // Opening the database also shows that the failed drop released its Exclusive lock.
        EXPECT_EQ(RowCount(db, FindTable(db, "Orders")), 3);
        db.Close(false);
    }

    TWatched watch(s);
    s.DropDatabaseEntry("Sales", false);
    // Of the database only the backup copy of its catalog stays.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    // The size is asserted, not just expected, because the next line reads the first element and
    // must not run on an empty list.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fs::path(left[0]).extension(), ".Old");
    EXPECT_FALSE(StoredInConfiguration(f, DatabasesOf, "Sales"));
    EXPECT_EQ(watch.messages, (std::vector<std::string>{"Dropping the database Sales...",
                                                        "The database Sales was dropped successfully"}));
    // This session was connected before the drop, yet it must answer from the new configuration
    // and not from what it had read earlier.
    EXPECT_EQ(ErrorOf([&] { other.OpenDatabase("Sales", 1); }).first, 401);
}

TEST(ConfigOperations, DropDatabaseKeepingContentsLeavesTheFiles) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    const std::string folder = f.folder.path + "/Sales";
    {
        TORXLocalDatabaseManager& db = f.Open(s);
        InsertRows(db, CreateTable(db, "Orders"), 2);
        db.Close(false);
    }
    const auto filesBefore = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    // True keeps the contents: the entry goes, while the folder still has the same number of
    // files.
    s.DropDatabaseEntry("Sales", true);
    EXPECT_FALSE(StoredInConfiguration(f, DatabasesOf, "Sales"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), filesBefore);
}

// Two stores share one folder, so one test can compare a drop that keeps the contents with one
// that deletes them.
TEST(ConfigOperations, DropStoreDeletesItsFolderOnlyAfterTheCommit) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    const std::string folder = f.folder.path + "/Backups";
    fs::create_directories(folder);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before any store refers to the folder.
    std::ofstream(folder + "/Monday.bkp") << "backup";
    TORXStore* store = s.BeginCreateStore("Backups");
    store->SetStoreType(stLocalStore);
    store->SetPath(folder);
    s.CommitCreateStore(store);
    TORXStore* kept = s.BeginCreateStore("Kept");
    kept->SetStoreType(stLocalStore);
    kept->SetPath(folder);
    s.CommitCreateStore(kept);

    FailConfigCommits(s, true);
    EXPECT_EQ(ErrorOf([&] { s.DropStoreEntry("Backups", false); }).first, 601);
    FailConfigCommits(s, false);
    EXPECT_TRUE(fs::exists(folder + "/Monday.bkp"));
    EXPECT_TRUE(StoredInConfiguration(f, Stores, "Backups"));
    // The lock went with the failure: another session can take it.
    auto& other = f.NewSession("Other");
    auto& again = *static_cast<TORXStore*>(other.Config().Stores().FindByName("Backups", true));
    // The lock is taken directly in the lock manager, without a statement, and stays held on
    // purpose so that the next drop meets it.
    EXPECT_TRUE(other.ConfigLockManager().Lock(again, ltExclusive, 0));
    // Held elsewhere: 300.
    EXPECT_EQ(ErrorOf([&] { s.DropStoreEntry("Backups", false); }).first, 300);
    // Released in the same mode it was taken in. Without this the last drop would fail with 300
    // again.
    other.ConfigLockManager().Unlock(again, ltExclusive);

    // This has to come before the drop of Backups, which removes the folder. Here the file must
    // survive although the store's entry goes.
    s.DropStoreEntry("Kept", true);
    EXPECT_TRUE(fs::exists(folder + "/Monday.bkp"));
    s.DropStoreEntry("Backups", false);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(StoredInConfiguration(f, Stores, "Backups"));
}

// ---------------------------------------------------------------------------
// ALTER DATABASE

TEST(ConfigOperations, AlterDatabaseRefusesANewPathWithoutTheTableFiles) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    const std::string folder = f.folder.path + "/Sales";
    {
        TORXLocalDatabaseManager& db = f.Open(s);
        InsertRows(db, CreateTable(db, "Orders"), 4);
        db.Close(false);
    }
    const std::string moved = f.folder.path + "/Moved";
    // Plays the part of the statement handler. The new settings go into a separate copy while the
    // entry stays as it was, and the commit takes over ownership of that copy. When the commit
    // throws, the copy has already been moved away, so the cancel gets null and just closes the
    // bracket before the error is passed on.
    auto alterTo = [&](const std::string& path) {
        TORXDatabaseContainer* entry = s.BeginAlterDatabase("Sales");
        // NewItem hands out an owner of the base type. Releasing it and wrapping the pointer again
        // gives an owner of the derived type that the commit asks for; the object itself is the
        // same.
        std::unique_ptr<TORXDatabaseContainer> copy(
            static_cast<TORXDatabaseContainer*>(s.Config().Databases().NewItem().release()));
        copy->Assign(*entry);
        copy->SetTemporary(true);
        copy->SetPath(path);
        try {
            s.CommitAlterDatabase(entry, std::move(copy));
        } catch (...) {
            s.CancelAlterDatabase(entry, nullptr);
            throw;
        }
    };
    fs::create_directories(moved);
    // The folder was created just above and is empty. The error still says the path does not
    // exist, so what counts is the presence of the table files and not of the folder.
    EXPECT_EQ(ErrorOf([&] { alterTo(moved); }),
              std::pair(401, "The path specified for the database Sales does not exist (" + moved + ")"));
    // Kept across the second alteration: the path check after it uses the same pointer, so the
    // commit must change the existing entry and not replace it.
    auto* entry = static_cast<TORXDatabaseContainer*>(s.Config().Databases().FindByName("Sales", true));
    EXPECT_EQ(entry->Path(), folder);

    // With the files copied there the entry follows them and the catalog is
    // written at the new place.
    fs::remove(moved);
    // The empty folder is removed first and the recursive copy makes it anew with all the files of
    // Sales.
    fs::copy(folder, moved, fs::copy_options::recursive);
    std::string catalogName;
    {
        // Opened just to learn the name of the catalog file. It must be closed again before the
        // alteration, which needs the database for itself.
        TORXLocalDatabaseManager& db = f.Open(s);
        catalogName = fs::path(db.CatalogManager().GetFileName()).filename().string();
        db.Close(false);
    }
    const std::string catalogFile = moved + "/" + catalogName;
    // Read before the alteration, so a later difference can come only from a catalog written in
    // the new folder and not from the copying.
    const std::string copied = FileText(catalogFile);
    alterTo(moved);
    EXPECT_EQ(entry->Path(), moved);
    EXPECT_NE(FileText(catalogFile), copied) << "the catalog is written at the new place";
    auto& fresh = f.NewSession("Fresh");
    fresh.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(fresh);
    EXPECT_EQ(RowCount(db, FindTable(db, "Orders")), 4);
    db.Close(false);
}

// The catalog's bytes are compared before and after the setting changes, and a fresh session then
// has to read the result.
TEST(ConfigOperations, AlterDatabaseEncryptionRewritesTheCatalog) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    {
        TORXLocalDatabaseManager& db = f.Open(s);
        CreateTable(db, "Orders");
        db.Close(false);
    }
    std::string catalogFile;
    {
        TORXLocalDatabaseManager& db = f.Open(s);
        catalogFile = db.CatalogManager().GetFileName();
        db.Close(false);
    }
    const std::string plain = FileText(catalogFile);
    TORXDatabaseContainer* entry = s.BeginAlterDatabase("Sales");
    std::unique_ptr<TORXDatabaseContainer> copy(
        static_cast<TORXDatabaseContainer*>(s.Config().Databases().NewItem().release()));
    copy->Assign(*entry);
    // The one setting that differs from the entry; everything else was carried over by Assign,
    // including the path, so the catalog is rewritten in place.
    copy->SetEncryptedCatalog(true);
    s.CommitAlterDatabase(entry, std::move(copy));
    const std::string encrypted = FileText(catalogFile);
    EXPECT_NE(encrypted, plain);
    EXPECT_EQ(encrypted.find("Orders"), std::string::npos) << "the table name no longer shows in clear";
    auto& fresh = f.NewSession("Fresh");
    fresh.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(fresh);
    // The encrypted catalog must still be readable by a session that did not write it, and the
    // test hands that session no extra setting.
    EXPECT_NE(db.Catalog().DefaultSchema()->BaseTables().FindByName("Orders", false), nullptr);
    db.Close(false);
}

// ---------------------------------------------------------------------------
// Grants

TEST(ConfigOperations, GrantAllGivesTheKindsOfTheObject) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXStore* store = s.BeginCreateStore("Backups");
    store->SetStoreType(stLocalStore);
    store->SetPath(f.folder.path + "/Backups");
    s.CommitCreateStore(store);
    TORXRole* role = s.BeginCreateRole("Clerks");
    s.CommitCreateRole(role);
    // Collects the kinds in the order in which the grants are stored, so the comparisons below
    // check order as well as content. The grantee's name is compared without regard to case.
    auto kindsOf = [&](TORXPrivilegedConfigObject& object, const std::string& grantee) {
        std::vector<std::string> kinds;
        for (std::int32_t i = 0; i < object.Privileges().Count(); ++i) {
            TORXPrivilege& p = *object.Privileges().Privilege(i);
            if (SameTextNoCase(p.GranteeName(), grantee)) kinds.push_back(GetPrivilegeName(p.PrivilegeKind()));
        }
        return kinds;
    };
    auto& sales = *static_cast<TORXDatabaseContainer*>(s.Config().Databases().FindByName("Sales", true));
    TWatched watch(s);
    s.GrantConfigPrivilege("Clerks", "Sales", pkAll, 0);
    // All is not stored as a kind of its own: it is spread out into one grant for each kind a
    // database knows, seven in total. The messages still speak of All once.
    EXPECT_EQ(kindsOf(sales, "Clerks"),
              (std::vector<std::string>{"Select", "Create", "Alter", "Drop", "Maintain", "Backup", "Restore"}));
    EXPECT_EQ(watch.messages, (std::vector<std::string>{"Granting the privilege All on the database Sales...",
                                                        "The privilege All was granted successfully on the "
                                                        "database Sales"}));
    s.GrantConfigPrivilege("Clerks", "Backups", pkAll, 1);
    // A store knows fewer kinds, so the same All gives four grants here: Maintain, Backup and
    // Restore are left out.
    EXPECT_EQ(kindsOf(*store, "Clerks"), (std::vector<std::string>{"Select", "Create", "Alter", "Drop"}));
    s.RevokeConfigPrivilege("Clerks", "Backups", pkAll, 1);
    EXPECT_TRUE(kindsOf(*store, "Clerks").empty());
    // Taking back one kind after granting All works because each kind is a grant of its own: seven
    // less Create leaves six, and the stored configuration must show the same six at the end.
    s.RevokeConfigPrivilege("Clerks", "Sales", pkCreate, 0);
    EXPECT_EQ(kindsOf(sales, "Clerks"),
              (std::vector<std::string>{"Select", "Alter", "Drop", "Maintain", "Backup", "Restore"}));
    EXPECT_EQ(ErrorOf([&] { s.GrantConfigPrivilege("Clerks", "Configuration", pkSelect, 0); }).first, 200);
    auto& fresh = f.NewSession("Fresh");
    auto& stored = *static_cast<TORXDatabaseContainer*>(fresh.Config().Databases().FindByName("Sales", true));
    EXPECT_EQ(kindsOf(stored, "Clerks").size(), 6u);
}

// Administrative rights follow from membership of the role Administrators, so a grant or a revoke
// changes what Bob may do, even in a session where he is already logged in.
TEST(ConfigOperations, GrantAndRevokeOfARoleDecideAdministrators) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TWatched watch(s);
    s.GrantRoleToUser("Bob", "Administrators");
    s.GrantRoleToUser("Bob", "Administrators");  // already granted: nothing more
    EXPECT_TRUE(s.Config().IsAdministrator(UserOf(s, "Bob")));
    // Just the first two messages are checked, those of the first grant; the repeated grant adds
    // its own behind them.
    EXPECT_EQ(watch.messages.front(), "Granting the role Administrators on the user Bob...");
    EXPECT_EQ(watch.messages[1], "The role Administrators was granted successfully on the user Bob");
    auto& bob = f.NewSession("Bob");
    bob.Login("Bob", "pw");
    // Creating a role needs administrative rights, so the success of this line shows that the
    // grant works in another session.
    bob.CommitCreateRole(bob.BeginCreateRole("Clerks"));
    s.RevokeRoleFromUser("Bob", "Administrators");
    EXPECT_EQ(watch.messages.back(), "The role Administrators was revoked successfully on the user Bob");
    // Bob's session has not logged in again since the revoke. The 502 shows that rights are judged
    // at each operation and not remembered from the login.
    EXPECT_EQ(ErrorOf([&] { bob.DropRole("Clerks"); }).first, 502);
    EXPECT_EQ(ErrorOf([&] { s.GrantRoleToUser("System", "Public"); }).first, 200);
}

// ---------------------------------------------------------------------------
// DROP WORD GENERATOR

#ifdef HALVO_TEST_MODULE_DIR

namespace {

// The text index "Words" on Name, cut by the generator.
void AddTextIndex(TORXBaseTable& table, TORXWordGenerator& generator) {
    // New items arrive in owning pointers, while the raw pointers serve to reach the derived
    // types. They stay valid after the move into the collection because ownership changes hands
    // and the object does not. The index is completed before it is added to the table.
    auto item = table.Indexes().NewItem();
    auto* index = static_cast<TORXIndex*>(item.get());
    index->SetName("Words");
    index->SetIndexType(itText);
    auto column = index->Columns().NewItem();
    static_cast<TORXIndexColumn*>(column.get())
        ->SetColumn(*static_cast<TORXColumn*>(table.Columns().FindByName("Name", true)));
    index->Columns().Add(std::move(column));
    index->SetWordGenerator(generator);
    table.Indexes().Add(std::move(item));
}

}  // namespace

// The same row is looked up by word before and after the drop. No row is written in between, so
// any change in the words found must come from the drop rebuilding the index.
TEST(ConfigOperations, DropWordGeneratorRebuildsItsTextIndexesWithTheBuiltInSplitter) {
    TEngineFixture f;
    fs::create_directories(f.folder.path + "/modules");
    fs::copy_file(std::string(HALVO_TEST_MODULE_DIR) + "/textword.so", f.folder.path + "/modules/textword.so");
    fs::permissions(f.folder.path + "/modules/textword.so", fs::perms(0644));
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXModule* module = s.BeginCreateModule("Words");
    // A relative path that matches the place under the fixture's folder where the file was copied.
    module->SetFilePath("modules/textword.so");
    s.CommitCreateModule(module);
    // The module cuts words at blanks only.
    TORXWordGenerator* generator = s.BeginCreateWordGenerator("Blanks");
    // The generator refers to the module, so the module is committed first.
    generator->SetModule(module);
    s.CommitCreateWordGenerator(generator);

    TORXLocalDatabaseManager& db = f.Open(s);
    // The callback sets up the index while the table is being defined, so the index is there
    // before the first row is inserted.
    TORXBaseTable& notes = CreateTable(db, "Notes", [&](TORXBaseTable& t) { AddTextIndex(t, *generator); });
    // Fills the key buffer of index 0 with the word and asks whether that key exists. The table
    // manager is a parameter because the question is put once before and once after the drop, with
    // a different manager each time.
    auto has = [&](TORXTableManager& m, const std::string& word) {
        TORXIndexKeyValues& key = m.GetKeyBuffer(0);
        key.GetValue(0)->SetAsString(word);
        key.SetKeyRowId(0);
        return m.KeyExistsElsewhere(key, 0, 0);
    };
    {
        auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(notes, ltShared));
        auto buffer = m.NewRowBuffer();
        TORXTableRowValues values(m, buffer.get());
        values.ResetValues();
        // Each value is set and then marked as modified by hand. Value 2 is the text that the
        // index cuts into words.
        values.GetValue(1)->SetAsInteger(1);
        values.RowValue(1).SetModified(true);
        values.GetValue(2)->SetAsString("alpha-beta gamma");
        values.RowValue(2).SetModified(true);
        std::int32_t row = 0, uc = 0, version = 0;
        m.InsertRow(values, row, false, uc, version);
        // Cut at blanks, "alpha-beta gamma" gives two words, "alpha-beta" and "gamma". "alpha"
        // alone must therefore be missing until the generator is dropped.
        EXPECT_TRUE(has(m, "alpha-beta"));
        EXPECT_FALSE(has(m, "alpha"));
        m.Close(false, true);
    }
    // The drop has to open and change this database itself, so nothing may hold it. The table
    // reference obtained above is not used after this point, and the database is opened anew
    // below.
    db.Close(false);

    TWatched watch(s);
    s.DropWordGenerator("Blanks");
    EXPECT_EQ(watch.messages.back(), "The word generator Blanks was dropped successfully");
    EXPECT_EQ(s.Config().WordGenerators().FindByName("Blanks", false), nullptr);
    TORXLocalDatabaseManager& again = f.Open(s);
    TORXBaseTable& table = FindTable(again, "Notes");
    EXPECT_EQ(static_cast<TORXIndex*>(table.Indexes().Item(0))->WordGenerator(), "");
    auto& m = static_cast<TORXTableManager&>(again.TableManagers().OpenManager(table, ltShared));
    // The built-in splitter also cuts at the hyphen, so the same text now gives three words:
    // "alpha", "beta" and "gamma".
    EXPECT_TRUE(has(m, "alpha"));
    EXPECT_TRUE(has(m, "beta"));
    EXPECT_TRUE(has(m, "gamma"));
    EXPECT_FALSE(has(m, "alpha-beta")) << "no word of the dropped generator is left";
    m.Close(false, true);
    again.Close(false);
}

#endif
