/*
 * Checks that sessions sharing one lock file take separate slots, respect each other's locks and
 * give everything back when they close or die. The parameterized tests set a TORXLockManager of
 * this process against a LockPeer, run once in process and once as a helper process. The peer
 * takes text commands and answers with a slot, with 1 or 0 for a lock, or with E and an error
 * code, so the test dictates the order in which the two sides act. The other tests need no peer
 * and cover read-only and temporary owners, file names, retry counts and slot reuse.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "lock_agent.h"
#include "orxlockmgr.h"
#include "orxosfilemgr.h"
#include "storage_test_session.h"
#include "storage_test_util.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

enum class PeerKind { InProcess, HelperProcess };

// This process's session and its peer on one lock file.
class LockFileTest : public ::testing::TestWithParam<PeerKind> {
protected:
    // The in-process peer works through this fixture's files_, while the helper gets only the path
    // and must meet the test in the file itself.
    void SetUp() override {
        file_ = folder_.File("Config.HLVLc");
        peer_ = GetParam() == PeerKind::InProcess ? InProcessPeer(files_, file_) : HelperProcessPeer(file_);
    }
    void TearDown() override { peer_.reset(); }

    // Each call makes a new session: the managers share files_ and owner_, yet each takes a slot
    // of its own when it opens.
    std::unique_ptr<TORXLockManager> OpenManager() {
        auto m = std::make_unique<TORXLockManager>(files_, file_, &owner_);
        m->Open();
        return m;
    }

    TempFolder folder_;
    TORXOSFileManager files_{nullptr};
    TORXConfig owner_;
    std::string file_;
    // Declared last, so it would be destroyed before files_, which the in-process peer uses.
    std::unique_ptr<LockPeer> peer_;
};

}  // namespace

// The DISABLED_ prefix keeps GoogleTest from running this in a normal run. It takes effect only
// when disabled tests are enabled, and RunLockHelperIfAsked then decides whether there is anything
// to serve.
TEST(LockHelper, DISABLED_Serve) {
    RunLockHelperIfAsked();
}

TEST_P(LockFileTest, SessionsTakeSlotsAndADeadSessionsSlotIsFreeAgain) {
    EXPECT_EQ(peer_->Ask("open"), "1");
    auto mine = OpenManager();
    EXPECT_EQ(mine->SessionSlot(), 2);
    // The peer goes without closing its manager, so slot 1 comes free only if its hold on the slot
    // vanishes with the session.
    peer_->Die();
    auto next = OpenManager();
    EXPECT_EQ(next->SessionSlot(), 1);
    // A closed manager keeps its slot for the reopen.
    mine->Close();
    // SessionSlot answers for the open session and falls to 0, while GetSessionSlot still
    // remembers 2.
    EXPECT_EQ(mine->SessionSlot(), 0);
    EXPECT_EQ(mine->GetSessionSlot(), 2);
    mine->Open();
    EXPECT_EQ(mine->SessionSlot(), 2);
    // Slots are claimed by locking byte ranges, which may lie past the end of a file, so nothing
    // is ever written.
    EXPECT_EQ(std::filesystem::file_size(file_), 0u);
}

TEST_P(LockFileTest, WhenEverySlotIsTakenOpenRaises504) {
    // The peer uses up all slots itself; its reply carries the same error 504 and limit 4096 that
    // this side must meet next.
    EXPECT_EQ(peer_->Ask("fill"), "E504 4096");
    TORXLockManager m(files_, file_, &owner_);
    const auto e = ErrorOf([&] { m.Open(); });
    EXPECT_EQ(e.ErrorCode(), 504);
    EXPECT_EQ(e.ErrorMessage(), "The maximum number of concurrent sessions (4096) has been reached");
    // A failed Open must not leave the manager half open.
    EXPECT_FALSE(m.IsOpen());
}

TEST_P(LockFileTest, ExclusiveAgainstAHeldSharedLockGivesUpAfter257Tries) {
    auto mine = OpenManager();
    EXPECT_EQ(peer_->Ask("open"), "2");
    // The words are the object kind, its id, the lock type and the timeout: a shared lock on user
    // 1 with the default timeout of -1.
    EXPECT_EQ(peer_->Ask("lock u 1 1 -1"), "1");
    EXPECT_EQ(peer_->Ask("lock u 1 1 -1"), "0");  // already held
    TestLockable user(TORXLockObject::User, 1, "U1");
    EXPECT_TRUE(mine->Lock(user, ltShared, -1));  // shared locks coexist
    // Gives back this session's own shared lock, so that the peer's lock is the one obstacle to
    // the exclusive request below.
    mine->Unlock(user, ltShared);
    const auto start = std::chrono::steady_clock::now();
    const auto e = ErrorOf([&] { mine->Lock(user, ltExclusive, -1); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(e.ErrorCode(), 300);
    // Finding the text at position 0 makes this a prefix check, so whatever follows in the message
    // is left open.
    EXPECT_EQ(e.ErrorMessage().rfind("Cannot lock the user U1 for exclusive access", 0), 0u) << e.ErrorMessage();
    EXPECT_GE(ms, 256 * 3);  // 256 waits of 3 ms between 257 tries
    // A loose upper bound: the waits alone come to 768 ms, and the rest is room for a slow
    // machine.
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(peer_->Ask("unlock u 1 1"), "ok");
    // With a timeout of 0 there is a single try, so this passes only if the peer's unlock freed
    // the byte at once.
    EXPECT_TRUE(mine->Lock(user, ltExclusive, 0));
    EXPECT_EQ(peer_->Ask("lock u 1 1 0"), "E300");
}

// Follows the use count 1, 2, 1, 0. Only the step to 1 takes the transaction byte and only the
// step back to 0 frees it; in between, the peer's own transaction request must fail with error
// 300.
TEST_P(LockFileTest, NestedTransactionsLockTheirByteOnce) {
    auto mine = OpenManager();
    EXPECT_EQ(peer_->Ask("open"), "2");
    TestLockable config(TORXLockObject::Configuration, 1, "C1");
    // A refused write lock is reported by false rather than by an error, and it must leave no lock
    // behind on the object.
    EXPECT_FALSE(mine->Lock(config, ltWrite, 0));  // outside a transaction
    EXPECT_EQ(config.HeldLocks(), 0);
    EXPECT_TRUE(mine->Lock(config, ltTransaction, 0));
    EXPECT_FALSE(mine->Lock(config, ltTransaction, 0));  // nested
    EXPECT_EQ(config.UseCount(), 2);
    EXPECT_FALSE(mine->Lock(config, ltWrite, 0));  // only at use count 1
    EXPECT_EQ(peer_->Ask("lock c 1 5 0"), "E300");
    // The inner transaction ends here. The count falls from 2 to 1, and freeing the byte now would
    // let the peer in while the outer transaction is still running.
    mine->Unlock(config, ltTransaction);
    EXPECT_EQ(peer_->Ask("lock c 1 5 0"), "E300");
    EXPECT_TRUE(mine->Lock(config, ltWrite, 0));
    EXPECT_EQ(peer_->Ask("lock c 1 3 0"), "E300");  // read waits for the write
    // Ends the write lock but not the transaction, so readers get in again while a second
    // transaction still has to wait.
    mine->Unlock(config, ltWrite);
    EXPECT_EQ(peer_->Ask("lock c 1 3 0"), "1");
    EXPECT_EQ(peer_->Ask("unlock c 1 3"), "ok");
    mine->Unlock(config, ltTransaction);
    EXPECT_EQ(config.UseCount(), 0);
    EXPECT_EQ(peer_->Ask("lock c 1 5 0"), "1");
    EXPECT_EQ(std::filesystem::file_size(file_), 0u);
}

// Closing a file can cost a process more than the one handle: POSIX record locks, for example, are
// dropped for the whole file when any descriptor of it is closed. The second session's lock must
// outlive the first session's Close.
TEST_P(LockFileTest, OneSessionClosingLeavesAnothersLocks) {
    auto first = OpenManager();
    auto second = OpenManager();
    TestLockable user(TORXLockObject::User, 2, "U2");
    EXPECT_TRUE(second->Lock(user, ltExclusive, 0));
    first->Close();
    // Slot 1 shows that the first session really left, while the refused lock on the next line
    // shows that the second one still holds user 2.
    EXPECT_EQ(peer_->Ask("open"), "1");
    EXPECT_EQ(peer_->Ask("lock u 2 1 0"), "E300");
    second->Unlock(user, ltExclusive);
    EXPECT_EQ(peer_->Ask("lock u 2 1 0"), "1");
}

INSTANTIATE_TEST_SUITE_P(BothPeers, LockFileTest,
                         ::testing::Values(PeerKind::InProcess, PeerKind::HelperProcess),
                         [](const auto& info) {
                             // GoogleTest puts this string into the test name, so it must be
                             // unique for each value and hold only letters, digits and
                             // underscores.
                             return info.param == PeerKind::InProcess ? std::string("InProcess")
                                                                      : std::string("HelperProcess");
                         });

TEST(LockFile, AReadOnlyLockFileMakesItsOwnerReadOnly) {
    TempFolder folder;
    const std::string file = folder.File("ro.lck");
    { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
    // Must come after the file is created, since opening it for writing would then be refused.
    chmod(file.c_str(), 0444);
    TORXOSFileManager files(nullptr);
    TORXConfig owner;
    TORXLockManager m(files, file, &owner);
    // Open raises nothing for a file it cannot write; it passes the state on to the owner instead.
    m.Open();
    EXPECT_TRUE(owner.ReadOnly());
    TestLockable user(TORXLockObject::User, 1, "U1");
    EXPECT_TRUE(m.Lock(user, ltExclusive, 0));  // nothing is locked for a read-only owner
    TestLockable config(TORXLockObject::Configuration, 1, "C1");
    EXPECT_TRUE(m.Lock(config, ltTransaction, 0));
}

TEST(LockFile, ATemporaryOwnerLocksWithoutAFile) {
    TempFolder folder;
    const std::string file = folder.File("none.lck");
    TORXOSFileManager files(nullptr);
    TORXConfig owner;
    owner.SetTemporary(true);
    TORXLockManager m(files, file, &owner);
    // The manager counts as open although the path is never created, and locks on it are still
    // granted.
    m.Open();
    EXPECT_TRUE(m.IsOpen());
    TestLockable user(TORXLockObject::User, 1, "U1");
    EXPECT_TRUE(m.Lock(user, ltExclusive, 0));
    m.Unlock(user, ltExclusive);
    // Must cope with there being no file to delete.
    m.CloseAndDeleteLockFile();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(LockFile, AFolderThatCannotHoldTheFileMakesTheOwnerReadOnly) {
    TORXOSFileManager files(nullptr);
    TORXConfig owner;
    // The folder does not exist and Linux lets nobody create one under /proc, so the file cannot
    // be made.
    TORXLockManager m(files, "/proc/no-such-folder/x.lck", &owner);
    m.Open();
    EXPECT_TRUE(owner.ReadOnly());
}

// Changes one setting at a time on the same manager, which shows that the name is worked out at
// each call and not kept. A path without a closing separator gets a slash, one that ends in a
// backslash stays as it is, and the memory settings win over the path.
TEST(ConfigLockFile, NamesFollowTheSessionsSettings) {
    auto engine = TORXEngineManager::Create();
    auto* session = new TestEngineSession(*engine);
    session->Connect("PC:17", "Main", "");
    TORXEngineManagerSettings& s = engine->Settings();
    TORXConfig config;
    TORXConfigLockManager manager(&config, *session, engine->GetDiskFileManager(false));
    EXPECT_EQ(manager.GetLockFileName(), "ORXConfig.ORXLck");
    s.SetConfigPath("/srv/halvo");
    EXPECT_EQ(manager.GetLockFileName(), "/srv/halvo/ORXConfig.ORXLck");
    s.SetConfigPath("C:\\Halvo\\");
    EXPECT_EQ(manager.GetLockFileName(), "C:\\Halvo\\ORXConfig.ORXLck");
    s.SetConfigMemory(true);
    EXPECT_EQ(manager.GetLockFileName(), "PC:17\\ORXConfig.ORXLck");
    s.SetSessionConfigMemory(true);
    EXPECT_EQ(manager.GetLockFileName(), "PC:17\\1\\Main\\ORXConfig.ORXLck");
    delete session;
}

TEST(ConfigLockFile, TwoSessionsOfAnEngineTakeTwoSlots) {
    TempFolder folder;
    auto engine = TORXEngineManager::Create();
    engine->Settings().SetConfigPath(folder.Path());
    auto* a = new TestEngineSession(*engine);
    auto* b = new TestEngineSession(*engine);
    TORXConfig configA, configB;
    TORXConfigLockManager ma(&configA, *a, engine->GetDiskFileManager(false));
    TORXConfigLockManager mb(&configB, *b, engine->GetDiskFileManager(false));
    ma.Open();
    mb.Open();
    EXPECT_EQ(ma.SessionSlot(), 1);
    EXPECT_EQ(mb.SessionSlot(), 2);
    EXPECT_TRUE(std::filesystem::exists(folder.File("ORXConfig.ORXLck")));
    // Both managers were built on the sessions, so they are closed before the sessions are
    // deleted.
    ma.Close();
    mb.Close();
    delete a;
    delete b;
}

namespace {

// Counts the byte-range lock calls that reach the operating-system file.
class CountingFile : public TORXOSFile {
public:
    CountingFile(TORXFileManager& manager, std::int32_t& calls) : TORXOSFile(manager), calls_(calls) {}
    // Counts the call before its outcome is known, so refused tries count too.
    bool LockRange(std::int64_t offset, std::int64_t length) override {
        ++calls_;
        return TORXOSFile::LockRange(offset, length);
    }

private:
    std::int32_t& calls_;
};

class CountingFileManager : public TORXOSFileManager {
public:
    CountingFileManager() : TORXOSFileManager(nullptr) {}
    // Every file the lock manager asks for is a counting one. The files refer to this manager's
    // counter, so the manager must outlive them.
    std::unique_ptr<TORXFile> CreateFileObject() override { return std::make_unique<CountingFile>(*this, calls); }
    std::int32_t calls = 0;
};

}  // namespace

// A wait of 3 ms lies between tries, so a timeout of 30 gives 30 / 3 = 10 retries and 11 tries. A
// timeout of 0 leaves just the first try, and -1 stands for 256 retries.
TEST(LockFile, RetriesCountTheFirstTryPlusTheRetryCount) {
    TempFolder folder;
    CountingFileManager files;
    TORXConfig owner;
    TORXLockManager holder(files, folder.File("c.lck"), &owner), asker(files, folder.File("c.lck"), &owner);
    holder.Open();
    asker.Open();
    TestLockable held(TORXLockObject::User, 1, "U1"), wanted(TORXLockObject::User, 1, "U1");
    ASSERT_TRUE(holder.Lock(held, ltShared, -1));
    const struct {
        std::int32_t timeout;
        std::int32_t tries;
    } cases[] = {{-1, 257}, {0, 1}, {30, 11}};
    for (const auto& c : cases) {
        // Clears the calls made by the opens, the holder's lock and the case before.
        files.calls = 0;
        EXPECT_EQ(ErrorOf([&] { asker.Lock(wanted, ltExclusive, c.timeout); }).ErrorCode(), 300);
        EXPECT_EQ(files.calls, c.tries) << c.timeout;
    }
}

// A reopen whose old slot another session took meanwhile takes a
// free slot instead of sharing one.
TEST(LockFile, AReopenNeverSharesASlot) {
    TempFolder folder;
    TORXOSFileManager files(nullptr);
    TORXConfig owner;
    TORXLockManager a(files, folder.File("c.lck"), &owner), b(files, folder.File("c.lck"), &owner);
    a.Open();
    a.Close();
    // Takes slot 1, which a gave up on closing but still remembers, so a's reopen must move on to
    // slot 2.
    b.Open();
    EXPECT_EQ(b.SessionSlot(), 1);
    a.Open();
    EXPECT_EQ(a.SessionSlot(), 2);
}

namespace {

// A lock manager that keeps its session slot in a field of its own, as the
// lock managers of databases do.
class OwnSlotLockManager : public TORXLockManager {
public:
    using TORXLockManager::TORXLockManager;
    std::int32_t GetSessionSlot() const override { return ownSlot; }
    void SetSessionSlot(std::int32_t slot) override { ownSlot = slot; }
    std::int32_t ownSlot = 0;
};

}  // namespace

// Shared and Read locks take the byte of the slot the manager answers, also
// when a subclass keeps the slot itself.
TEST(LockFile, SharedBytesFollowTheSlotASubclassKeeps) {
    TempFolder folder;
    TORXOSFileManager files(nullptr);
    TORXConfig owner;
    OwnSlotLockManager a(files, folder.File("c.lck"), &owner), b(files, folder.File("c.lck"), &owner);
    a.Open();
    b.Open();
    // Open must have stored the slot through the virtual SetSessionSlot for the field to hold it.
    ASSERT_EQ(a.ownSlot, 1);
    ASSERT_EQ(b.ownSlot, 2);
    for (std::uint8_t type : {ltShared, ltRead}) {
        // Each session gets its own lockable, because the held locks are recorded on the object
        // and one shared object would mix the two sessions.
        TestLockable inA(TORXLockObject::User, 1, "U1"), inB(TORXLockObject::User, 1, "U1");
        EXPECT_TRUE(a.Lock(inA, type, 0)) << int(type);
        EXPECT_TRUE(b.Lock(inB, type, 0)) << int(type);
        a.Unlock(inA, type);
        b.Unlock(inB, type);
        // Released: the whole range can be had again.
        TestLockable whole(TORXLockObject::User, 1, "U1");
        // Needs the bytes of both slots. If Unlock worked out another slot than Lock did, a byte
        // would stay locked and this would fail.
        EXPECT_TRUE(a.Lock(whole, type == ltShared ? ltExclusive : ltTransaction, 0)) << int(type);
        a.Unlock(whole, type == ltShared ? ltExclusive : ltTransaction);
    }
}
