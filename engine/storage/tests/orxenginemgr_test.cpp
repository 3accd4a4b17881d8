/*
 * Tests the engine manager through its settings, its start and stop, its session table, its unique
 * timestamps, its choice of file manager and its private temporary folder. Test sessions register
 * with the engine as they are constructed, and leave its table either by being deleted or when the
 * engine stops. Two engine subclasses let a test set the clock or record which virtual methods
 * were called. Refused operations are caught with ErrorOf, and their code, and sometimes their
 * message, is compared. The folder tests rely on POSIX calls and on /proc, and one of them changes
 * TMPDIR for the whole process while it runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "orxconfig_lockable.h"
#include "orxenginemgr.h"
#include "orxtempfolders.h"
#include "storage_test_session.h"
#include "storage_test_util.h"

using namespace halvo;
using halvo::testing::ErrorOf;
using halvo::testing::TestEngineSession;

namespace {

// An engine whose clock the test sets.
class ClockedEngine : public TORXEngineManager {
public:
    // Moves only when a test assigns it, so the timestamps expected can be worked out exactly.
    std::int64_t now = 63'800'000'000'000;

protected:
    std::int64_t ReadTimestamp() override { return now; }
};

// Records which of the slots a server engine overrides were called.
class RecordingEngine : public TORXEngineManager {
public:
    // Filled from creation on: the two file manager entries are already there when Create returns.
    std::vector<std::string> calls;
    bool failStart = false;

protected:
    // Records the call and then lets the base class make the manager, so the engine under test
    // still works with real file managers.
    std::unique_ptr<TORXFileManager> CreateFileManager() override {
        calls.push_back("CreateFileManager");
        return TORXEngineManager::CreateFileManager();
    }
    std::unique_ptr<TORXFileManager> CreateLargeFileManager() override {
        calls.push_back("CreateLargeFileManager");
        return TORXEngineManager::CreateLargeFileManager();
    }
    void DoStart() override {
        // Recorded before the throw, so a failed start also leaves an entry.
        calls.push_back("DoStart");
        if (failStart) throw EORXException(505, "no listener");
    }
    void DoStop() override {
        calls.push_back("DoStop");
        TORXEngineManager::DoStop();
    }
};

// A configuration object without a parent that has nothing but a name, for the test that picks a
// file manager by object name.
class NamedObject : public TORXConfigObject {
public:
    explicit NamedObject(const std::string& name) : TORXConfigObject(nullptr) { StoreName(name); }
};

}  // namespace

TEST(EngineSettings, DefaultsAreTheEnginesOwn) {
    auto engine = TORXEngineManager::Create();
    TORXEngineManagerSettings& s = engine->Settings();
    EXPECT_TRUE(s.StandardNullBehavior());
    EXPECT_FALSE(s.LargeFileSupport());
    EXPECT_FALSE(s.ExclusiveFileAccess());
    EXPECT_TRUE(s.SignatureDigest().SameDigest(TORXEngineManagerSettings::DefaultSignatureDigest()));
    EXPECT_TRUE(s.EncryptionDigest().SameDigest(TORXEngineManagerSettings::DefaultEncryptionDigest()));
    EXPECT_FALSE(s.ConfigMemory());
    EXPECT_FALSE(s.SessionConfigMemory());
    EXPECT_EQ(s.ConfigPath(), "");
    EXPECT_EQ(s.ConfigName(), "ORXConfig");
    EXPECT_EQ(s.ConfigExtension(), ".ORXCfg");
    EXPECT_EQ(s.LockExtension(), ".ORXLck");
    EXPECT_EQ(s.LogExtension(), ".ORXLog");
    EXPECT_EQ(s.MaxLogFileSize(), 1'048'576);
    // 7 is 1 + 2 + 4, the three lowest category bits. The next test shows that lcWarning is the
    // bit with value 2.
    EXPECT_EQ(s.LogCategories(), 7);
    EXPECT_EQ(s.CatalogName(), "ORXDatabase");
    EXPECT_EQ(s.CatalogExtension(), ".ORXCat");
    EXPECT_EQ(s.TableExtension(), ".ORXTbl");
    EXPECT_EQ(s.TableIndexExtension(), ".ORXIdx");
    EXPECT_EQ(s.TableBlobExtension(), ".ORXBlb");
    EXPECT_EQ(s.TablePublishExtension(), ".ORXPbl");
    EXPECT_EQ(s.OldCopyExtension(), ".Old");
    EXPECT_EQ(s.BackupExtension(), ".ORXBkp");
    EXPECT_EQ(s.UpdateExtension(), ".ORXUpd");
    // The temporary tables go to a private folder of this engine.
    EXPECT_EQ(s.TempTablesPath(), engine->PrivateTempFolder());
    struct stat st {};
    ASSERT_EQ(stat(engine->PrivateTempFolder().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. 0700 lets only the owner list,
    // enter or change the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Copied before the reset, since the engine can no longer be asked for the path afterwards.
    // The stat that follows has to fail, because the folder goes with the engine.
    const std::string folder = engine->PrivateTempFolder();
    engine.reset();
    EXPECT_NE(stat(folder.c_str(), &st), 0);
}

// These settings belong to no engine, so no started state stands in the way of the changes. A log
// size below 262,144 is raised to it, so 100,000 becomes 262,144, while 300,000 is kept as given.
TEST(EngineSettings, SmallLogSizesAreRaisedAndCategoriesAreBits) {
    TORXEngineManagerSettings s(nullptr);
    s.SetMaxLogFileSize(100'000);
    EXPECT_EQ(s.MaxLogFileSize(), 262'144);
    s.SetMaxLogFileSize(300'000);
    EXPECT_EQ(s.MaxLogFileSize(), 300'000);
    // The set is a plain integer with one bit for each category. Including lcWarning in an empty
    // set gives 2, and lcError is then still absent.
    std::int32_t set = 0;
    IncludeLogCategory(set, lcWarning);
    EXPECT_EQ(set, 2);
    EXPECT_TRUE(LogCategoryInSet(set, lcWarning));
    EXPECT_FALSE(LogCategoryInSet(set, lcError));
    EXPECT_TRUE(s.IsKnownSignatureDigest(TORXEngineManagerSettings::DefaultSignatureDigest()));
}

// What counts as equal depends on the setting: signatures ignore trailing blanks but not case,
// while extensions and paths ignore case. The log size case passes the default, 1,048,576, which
// is the current value.
TEST(EngineSettings, WhileStartedOnlyEqualValuesAreAccepted) {
    auto engine = TORXEngineManager::Create();
    TORXEngineManagerSettings& s = engine->Settings();
    // Signature and path have to be set before Start, as the cases below compare against them and
    // a change would be refused afterwards.
    s.SetSignature("Secret");
    s.SetConfigPath("/srv/Data");
    engine->Start();
    // Each case: a change that compares equal (nothing raised) or not (408).
    const struct {
        const char* name;
        // Captures the settings by reference and runs in the loop below, while the engine is
        // started.
        std::function<void()> set;
        bool refused;
    } cases[] = {
        {"log size raised to its current value", [&] { s.SetMaxLogFileSize(1'048'576); }, false},
        {"signature with trailing blanks", [&] { s.SetSignature("Secret  "); }, false},
        {"signature in another case", [&] { s.SetSignature("SECRET"); }, true},
        {"extension in another case", [&] { s.SetTableExtension(".orxtbl"); }, false},
        {"path in another case", [&] { s.SetConfigPath("/SRV/data"); }, false},
        {"another extension", [&] { s.SetTableExtension(".tbl"); }, true},
        {"password equal", [&] { s.SetEncryptionPassword("quorblimpsy"); }, false},
        {"another password", [&] { s.SetEncryptionPassword("x"); }, true},
        {"a Boolean", [&] { s.SetExclusiveFileAccess(true); }, true},
        {"an integer", [&] { s.SetMaxLogFileSize(500'000); }, true},
        {"another engine's settings", [&] {
             // Fresh settings carry the default signature and path, which differ from the two set
             // above, so assigning them is a change and is refused.
             TORXEngineManagerSettings other(nullptr);
             s.Assign(&other);
         }, true},
        {"no settings", [&] { s.Assign(nullptr); }, false},
    };
    for (const auto& c : cases) {
        if (!c.refused) {
            EXPECT_NO_THROW(c.set()) << c.name;
            continue;
        }
        const auto e = ErrorOf(c.set);
        EXPECT_EQ(e.ErrorCode(), 408) << c.name;
        EXPECT_EQ(e.ErrorMessage(),
                  "The HalvoDB engine cannot be open when performing this operation (MODIFY ENGINE)")
            << c.name;
    }
    // Neither the accepted ".orxtbl" nor the refused ".tbl" altered the stored text: an equal
    // value passes without replacing the old spelling.
    EXPECT_EQ(s.TableExtension(), ".ORXTbl");
    engine->Stop();
    s.SetTableExtension(".tbl");
    EXPECT_EQ(s.TableExtension(), ".tbl");
}

// A session's copy is tied to the state of that session and not to that of the engine. It accepts
// a new name while the engine runs and raises 408 once the session is connected.
TEST(EngineSettings, ASessionsCopyChangesOnlyWhileTheSessionIsDisconnected) {
    auto engine = TORXEngineManager::Create();
    auto* session = new TestEngineSession(*engine);
    TORXLocalSessionEngineManagerSettings copy(*engine, *session);
    engine->Settings().SetSignature("Office");
    engine->Settings().SetMaxLogFileSize(400'000);
    engine->Settings().SetConfigPath("/srv/office");
    // Takes over the values the engine has at this moment, including the path of its private
    // temporary folder.
    copy.Assign(&engine->Settings());
    EXPECT_TRUE(copy.SignatureDigest().SameDigest(engine->Settings().SignatureDigest()));
    EXPECT_EQ(copy.MaxLogFileSize(), 400'000);
    EXPECT_EQ(copy.ConfigPath(), "/srv/office");
    EXPECT_EQ(copy.TempTablesPath(), engine->PrivateTempFolder());
    engine->Start();
    copy.SetConfigName("Other");  // the engine runs, the session does not
    EXPECT_EQ(copy.ConfigName(), "Other");
    session->Connect("HOST:1", "S", "");
    EXPECT_EQ(ErrorOf([&] { copy.SetConfigName("Third"); }).ErrorCode(), 408);
    delete session;
}

// The second Start and the second Stop add no entry, so both do nothing when the engine is already
// in that state. The start that fails is followed by DoStop, which gives the last pair of entries,
// and leaves the engine not started.
TEST(EngineManager, StartAndStopCallTheSubclassSlots) {
    auto engine = TORXEngineManager::Create<RecordingEngine>();
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"CreateFileManager", "CreateLargeFileManager"}));
    engine->Start();
    engine->Start();
    EXPECT_TRUE(engine->Started());
    engine->Stop();
    engine->Stop();
    EXPECT_FALSE(engine->Started());
    engine->failStart = true;
    EXPECT_EQ(ErrorOf([&] { engine->Start(); }).ErrorCode(), 505);
    EXPECT_FALSE(engine->Started());
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"CreateFileManager", "CreateLargeFileManager",
                                                       "DoStart", "DoStop", "DoStart", "DoStop"}));
}

TEST(EngineManager, StopFreesTheSessionsStillRegistered) {
    auto engine = TORXEngineManager::Create();
    // The pointer is not kept, because the constructor registers the session and the engine frees
    // it. A session still registered when the engine stops must not be deleted by the test.
    new TestEngineSession(*engine);
    auto* second = new TestEngineSession(*engine);
    EXPECT_EQ(second->SessionID(), 2);
    // Deleting a session takes it out of the table, so after the next one is made the count is 2
    // and not 3.
    delete second;
    new TestEngineSession(*engine);
    EXPECT_EQ(engine->SessionCount(), 2);
    engine->Start();
    engine->Stop();
    EXPECT_EQ(engine->SessionCount(), 0);
}

// Each value is the clock or the last value plus one, whichever is greater. With the clock still
// at t the draws give t + 1 and t + 2. At t + 100 the clock is ahead of t + 3 and is taken as it
// is.
TEST(EngineManager, UniqueTimestampsNeverRepeat) {
    auto engine = TORXEngineManager::Create<ClockedEngine>();
    const std::int64_t t = engine->now;
    EXPECT_EQ(engine->NewUniqueTimestamp(), t + 1);  // creation took t
    EXPECT_EQ(engine->NewUniqueTimestamp(), t + 2);
    engine->now = t + 100;
    EXPECT_EQ(engine->NewUniqueTimestamp(), t + 100);
    engine->RaiseLastTimestamp(t + 500);
    // A lower value than the last one is ignored. If it were taken, the next draw would be t + 100
    // from the clock instead of t + 501.
    engine->RaiseLastTimestamp(t + 50);
    EXPECT_EQ(engine->NewUniqueTimestamp(), t + 501);
}

TEST(EngineManager, EightThreadsNeverDrawTheSameTimestamp) {
    auto engine = TORXEngineManager::Create();
    constexpr int kThreads = 8, kDraws = 100'000;
    // One vector for each thread, sized before the threads start, so they share nothing but the
    // engine and need no lock of their own.
    std::vector<std::vector<std::int64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // i is captured by value, since the loop goes on changing it while the thread runs.
            // Reserving first keeps reallocation out of the draws, so that the threads compete
            // more closely for the engine.
            drawn[i].reserve(kDraws);
            for (int n = 0; n < kDraws; ++n) drawn[i].push_back(engine->NewUniqueTimestamp());
        });
    for (auto& t : threads) t.join();
    std::vector<std::int64_t> all;
    for (auto& d : drawn) {
        // Each thread has to see its values in rising order. This check alone would let equal
        // neighbours pass.
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
        all.insert(all.end(), d.begin(), d.end());
    }
    std::sort(all.begin(), all.end());
    // Once all 800,000 values are sorted together, a value drawn twice, by one thread or by two,
    // would stand next to itself.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(EngineManager, TheSessionTableHoldsFourThousandNinetySixSessions) {
    auto engine = TORXEngineManager::Create();
    for (int i = 0; i < 4096; ++i) new TestEngineSession(*engine);
    try {
        // The constructor throws when the table is full. The new expression then releases the
        // memory itself, and the count stays at 4096.
        new TestEngineSession(*engine);
        ADD_FAILURE() << "the 4,097th session was registered";
    } catch (const EORXRuntimeError& e) {
        EXPECT_STREQ(e.what(), "Handle objects container capacity (4096) exceeded");
    }
    EXPECT_EQ(engine->SessionCount(), 4096);
}

TEST(EngineManager, FindAndLockSessionWaitsThenRaises506) {
    auto engine = TORXEngineManager::Create();
    auto* session = new TestEngineSession(*engine, true);
    TORXEngineSessionManager* found = nullptr;
    // An unknown ID gives false at once, even when a lock is asked for. The next call passes false
    // as its last argument and so finds the held session without trying to lock it.
    EXPECT_FALSE(engine->FindAndLockSession(99, found, 0, "", "", false, 10, 3, true));
    EXPECT_TRUE(engine->FindAndLockSession(session->SessionID(), found, 0, "", "", false, 10, 3, false));
    EXPECT_EQ(found, session);

    // Another thread holds the session's lock word.
    session->Unlock();
    // Joined at once, so the lock is certainly taken before the timing starts. It stays taken
    // after the thread has ended.
    std::thread([&] { session->Lock(1, 0); }).join();
    auto start = std::chrono::steady_clock::now();
    const auto error = ErrorOf([&] {
        engine->FindAndLockSession(session->SessionID(), found, 0, "", "", false, 10, 3, true);
    });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(error.ErrorCode(), 506);
    EXPECT_EQ(error.ErrorMessage(), "Cannot lock the session manager (ID: 1)");
    // Three tries 10 ms apart: at least the two sleeps between them, and far
    // less than tries a second apart would take, however loaded the machine.
    EXPECT_GE(ms, 20);
    EXPECT_LT(ms, 10000);
    // Released here although another thread took it: the lock is not bound to the thread that
    // holds it, and the next call can then lock the session.
    session->Unlock();
    EXPECT_TRUE(engine->FindAndLockSession(session->SessionID(), found, 0, "", "", false, 10, 3, true));
    session->Unlock();
}

// A reconnect interrupts a blocked session only when it comes
// from the session's own client (and then waits for it: 506 when the tries
// run out); another client is refused at once, without a wait. An empty
// identification matches only an empty one.
TEST(EngineManager, ReconnectInterruptsOnlyTheSameClient) {
    const struct {
        const char* name;
        const char* owner;       // the session's process identification
        const char* given;       // the reconnecting client's
        const char* givenName;
        std::uint32_t givenThread;
        // True when the given identification, name and thread all match the session's. Case does
        // not matter: "host:10" matches "HOST:10" and "main" matches "Main".
        bool interrupted;
    } cases[] = {
        {"same client", "HOST:10", "host:10", "main", 7, true},
        {"empty asks for a session with an identification", "HOST:10", "", "main", 7, false},
        {"other process", "HOST:10", "HOST:11", "main", 7, false},
        {"other session name", "HOST:10", "HOST:10", "other", 7, false},
        {"other thread", "HOST:10", "HOST:10", "main", 8, false},
        {"both empty", "", "", "main", 7, true},
    };
    for (const auto& c : cases) {
        auto engine = TORXEngineManager::Create();
        auto* session = new TestEngineSession(*engine);
        session->Connect(c.owner, "Main", "");
        session->clientThread = 7;
        // Keeps the session busy, so that the lookup has to decide between interrupting it and
        // refusing the client.
        session->Lock(1, 0);
        TORXEngineSessionManager* found = nullptr;
        if (c.interrupted) {
            EXPECT_EQ(ErrorOf([&] {
                          engine->FindAndLockSession(session->SessionID(), found, c.givenThread, c.givenName,
                                                     c.given, true, 1, 2, true);
                      }).ErrorCode(),
                      506)
                << c.name;
        } else {
            // A schedule of a minute: refused before its first pause.
            EXPECT_FALSE(engine->FindAndLockSession(session->SessionID(), found, c.givenThread, c.givenName,
                                                    c.given, true, 60000, 1, true))
                << c.name;
            EXPECT_EQ(found, nullptr) << c.name;
        }
        // Read before the second lookup, so only the first one can have caused the interrupt.
        EXPECT_EQ(session->interrupts.load() > 0, c.interrupted) << c.name;
        session->Unlock();
        // Free now, the session's identity check lets only its own client in.
        const bool own = engine->FindAndLockSession(session->SessionID(), found, c.givenThread,
                                                    c.givenName, c.given, true, 1, 2, true);
        EXPECT_EQ(own, c.interrupted) << c.name;
    }
}

TEST(EngineManager, GetNextSessionWalksWithoutWaitingWhenNotLocking) {
    auto engine = TORXEngineManager::Create();
    auto* a = new TestEngineSession(*engine, true);
    auto* b = new TestEngineSession(*engine, true);
    std::int32_t index = 0;
    TORXEngineSessionManager* s = nullptr;
    std::vector<TORXEngineSessionManager*> seen;
    engine->BeginSessionIteration();
    engine->EndSessionIteration();
    // Both sessions are held and one try is allowed: a walk that waited for
    // a held session would raise 506 instead of passing it on.
    EXPECT_NO_THROW(while (engine->GetNextSession(index, s, 100, 1, false, 0)) seen.push_back(s));
    EXPECT_EQ(seen, (std::vector<TORXEngineSessionManager*>{a, b}));
    // Locking: a held session is skipped only when it is the one to skip.
    index = 0;
    // Session a is held but is also the one to skip, so it is returned without waiting for its
    // lock.
    EXPECT_TRUE(engine->GetNextSession(index, s, 1, 2, true, a->SessionID()));
    EXPECT_EQ(s, a);
    // Session b is held and no ID is to be skipped, so the two tries run out and 506 is raised.
    EXPECT_EQ(ErrorOf([&] { engine->GetNextSession(index, s, 1, 2, true, 0); }).ErrorCode(), 506);
    EXPECT_EQ(index, a->SessionID());  // restored: the same session is tried again
}

// A session freed while the walk sleeps before its next try is not touched
// again: the error names the ID the session had.
TEST(EngineManager, GetNextSessionRaisesForASessionFreedWhileItWaited) {
    auto engine = TORXEngineManager::Create();
    auto* held = new TestEngineSession(*engine, true);  // its lock word is taken
    // Kept because the pointer is no longer valid once the other thread has deleted the session.
    const std::int32_t id = held->SessionID();
    // The walk looks once at once and then sleeps a second; the session goes
    // well inside that sleep, even on a loaded machine.
    std::thread freer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        delete held;
    });
    std::int32_t index = 0;
    TORXEngineSessionManager* s = nullptr;
    // One try with a pause of 1000 ms. The deletion comes after about 150 ms, so when the walk
    // wakes it has to notice that the session is gone without reading it.
    const auto error = ErrorOf([&] { engine->GetNextSession(index, s, 1000, 1, true, 0); });
    freer.join();
    EXPECT_EQ(error.ErrorCode(), 506);
    EXPECT_EQ(error.ErrorMessage(), "Cannot lock the session manager (ID: " + std::to_string(id) + ")");
}

TEST(EngineManager, FileManagersByObjectAndCollationNames) {
    auto engine = TORXEngineManager::Create();
    // The last two names lead to the memory file manager by themselves, although the flags passed
    // with them differ. The plain name goes to disk unless the first flag asks for object memory.
    NamedObject plain("Sales"), config("CONFIGURATION"), cache("__cursor__cache");
    EXPECT_EQ(&engine->GetObjectFileManager(plain, true, false), &engine->ObjectMemoryFileManager());
    EXPECT_EQ(&engine->GetObjectFileManager(config, false, false), &engine->MemoryFileManager());
    EXPECT_EQ(&engine->GetObjectFileManager(cache, false, true), &engine->MemoryFileManager());
    EXPECT_EQ(&engine->GetObjectFileManager(plain, false, false), &engine->GetDiskFileManager(false));
    EXPECT_EQ(&engine->GetFileManager(true, false), &engine->MemoryFileManager());
    // The argument picks between the ordinary and the large file manager, which differ in their
    // limits: 4,000,000,000 against 1,000,000,000,000 for a file.
    EXPECT_EQ(engine->GetDiskFileManager(false).MaxFileSize(), 4'000'000'000);
    EXPECT_EQ(engine->GetDiskFileManager(true).MaxRowFileSize(), 128'000'000'000);
    EXPECT_EQ(engine->GetDiskFileManager(true).MaxFileSize(), 1'000'000'000'000);
    EXPECT_FALSE(engine->GetDiskFileManager(false).UsesExclusiveAccess());
    // The managers already exist at this point, so the change has to reach them without their
    // being made anew.
    engine->Settings().SetExclusiveFileAccess(true);
    EXPECT_TRUE(engine->GetDiskFileManager(true).UsesExclusiveAccess());

    // A collation number holds the locale in its low part and one bit for each option above it.
    // Each bit set adds its suffix to the locale code, so locale 0 with the case and accent bits
    // ends in "_CI_AI".
    const std::int32_t ci = 1 << CollationCaseBit, ai = 1 << CollationAccentBit;
    EXPECT_EQ(engine->GetCollationName(0 | ci | ai), engine->Environment().GetLocaleCode(0) + "_CI_AI");
    EXPECT_EQ(engine->GetCollationName(1033 | (1 << CollationWidthBit)),
              engine->Environment().GetLocaleCode(1033) + "_WI");
}

TEST(EngineSession, ServerSlotsAreVirtual) {
    auto engine = TORXEngineManager::Create();
    auto* session = new TestEngineSession(*engine);
    // The calls go through the base reference, so they reach the test session's versions only if
    // the methods are virtual.
    TORXEngineSessionManager& base = *session;
    session->clientThread = 42;
    EXPECT_EQ(base.GetClientThreadID(), 42u);
    base.InterruptSession();
    EXPECT_EQ(session->interrupts.load(), 1);
    EXPECT_TRUE(base.TryLock(1, 0));
    // Refused even to the thread that already holds the lock: it cannot be taken twice.
    EXPECT_FALSE(base.TryLock(1, 0));
    base.Unlock();
    delete session;
    EXPECT_EQ(engine->SessionCount(), 0);
}

namespace {

// Returns the whole text, or an empty string if the file cannot be opened. The folder has to be
// passed with its trailing slash, as none is added here, unlike in MakeTempFolder.
std::string ReadOwner(const std::string& folder) {
    std::ifstream in(folder + kTempFolderOwnerFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private temporary folder as an engine leaves it, named by the owner
// lines given.
std::string MakeTempFolder(const std::string& directory, const std::string& owner) {
    std::string templ = directory + "/halvo-XXXXXX";
    // mkdtemp replaces the X characters in the string itself, so templ holds the real path
    // afterwards. An empty result means that no folder was made.
    if (mkdtemp(templ.data()) == nullptr) return {};
    std::ofstream(templ + "/" + kTempFolderOwnerFile) << owner;
    // A file besides the owner file, so that removing the folder also has to remove what is in it.
    // Each temporary stream closes at the end of its statement, so both files are complete on
    // return.
    std::ofstream(templ + "/result.ORXTbl") << "rows";
    return templ;
}

// The ID of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = fork();
    // _exit leaves at once, without the exit handlers and stream buffers the child inherited from
    // the test program.
    if (child == 0) _exit(0);
    int status = 0;
    // Waiting is what frees the ID. Until then the ended child would still be listed as a process.
    waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(EngineTempFolders, TheFolderNamesItsOwnerAndGoesWithTheEngine) {
    auto engine = TORXEngineManager::Create<TORXEngineManager>();
    const std::string folder = engine->PrivateTempFolder();
    // The owner file has three lines: the process ID, a value for when that process started, and
    // the path of its program.
    std::istringstream lines(ReadOwner(folder));
    std::string pid, started, exe;
    std::getline(lines, pid);
    std::getline(lines, started);
    std::getline(lines, exe);
    EXPECT_EQ(pid, std::to_string(getpid()));
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(exe, std::filesystem::read_symlink("/proc/self/exe").string());
    engine.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(EngineTempFolders, AStartRemovesOnlyTheFoldersOfEndedRunsOfThisProgram) {
    char base[] = "/tmp/halvo-stale-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string directory = base;
    const char* previous = std::getenv("TMPDIR");
    // Copied, because setenv may invalidate the text getenv returned. The pointer itself is used
    // later only to tell an unset variable from an empty one.
    const std::string saved = previous != nullptr ? previous : "";
    // Has to come before the engine is made, so that its private folder and the search for old
    // ones both use this directory.
    setenv("TMPDIR", directory.c_str(), 1);
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string started;
    {
        auto engine = TORXEngineManager::Create<TORXEngineManager>();
        std::istringstream lines(ReadOwner(engine->PrivateTempFolder()));
        std::string pid;
        std::getline(lines, pid);
        // The value the running engine wrote for this process. The folder called running needs it
        // to look like that of a live process.
        std::getline(lines, started);
        // The running engine's own folder stays.
        const std::string ended = MakeTempFolder(directory, std::to_string(EndedProcess()) + "\n1\n" + exe + "\n");
        // The process ID is alive, but the start value 1 is not this process's, so the folder
        // belongs to an earlier process with the same ID.
        const std::string reused = MakeTempFolder(directory, std::to_string(getpid()) + "\n1\n" + exe + "\n");
        const std::string running =
            MakeTempFolder(directory, std::to_string(getpid()) + "\n" + started + "\n" + exe + "\n");
        // Its process has ended as well, but the program path is another one, so it is not this
        // program's to remove. The unnamed folder has an empty owner file and is kept too.
        const std::string other = MakeTempFolder(directory, std::to_string(EndedProcess()) + "\n1\n/usr/bin/other\n");
        const std::string unnamed = MakeTempFolder(directory, "");
        // A link whose name fits the pattern and which leads to a folder due for removal. It must
        // be neither removed nor counted.
        std::filesystem::create_directory_symlink(ended, directory + "/halvo-L1nked");
        // Two: ended and reused.
        EXPECT_EQ(RemoveStaleTempFolders(), 2);
        EXPECT_FALSE(std::filesystem::exists(ended));
        EXPECT_FALSE(std::filesystem::exists(reused));  // the ID now names another process
        for (const std::string& kept : {running, other, unnamed, engine->PrivateTempFolder()})
            EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
        // is_symlink looks at the link itself. Its target is gone by now, so exists would follow
        // the link and return false.
        EXPECT_TRUE(std::filesystem::is_symlink(directory + "/halvo-L1nked"));
    }
    // Puts back what was there before, including no variable at all, so that later tests in this
    // process are not affected.
    if (previous != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // Done after the inner block, when the engine has already removed its own folder.
    std::filesystem::remove_all(directory);
}
