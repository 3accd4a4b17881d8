/*
 * Runs a store manager against a real folder on disk and checks what it leaves there, in the lock
 * object, in the error codes and in the status messages. The fixture builds an engine, a session,
 * a fake services object and a store at the relative path "Backups", in that order, because each
 * later object is handed the earlier ones. Tests mostly place and read files directly with
 * standard streams, so a result does not rest on the store's own transfer code. Tests that
 * transfer, list or copy open the store first, while those that drop or rename it call it closed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "lock_agent.h"
#include "orxlocal_store.h"
#include "orxsessionservices.h"
#include "storage_test_session.h"
#include "session_user_fake.h"
#include "storage_test_util.h"

using namespace halvo;
using namespace halvo::testing;
namespace fs = std::filesystem;

namespace {

// The session's side: a configuration lock file and recorded log calls.
class FakeServices : public TSessionUserFake {
public:
    // The lock manager receives the address of config, so config has to stay declared before
    // locks: members are constructed in declaration order and destroyed in reverse.
    FakeServices(TORXFileManager& files, const std::string& lockFile) : locks(files, lockFile, &config) {
        locks.Open();
    }
    // Events and exceptions go into one list in call order, each as the request code, a space and
    // the text.
    void WriteLogEvent(std::int32_t, std::int32_t requestCode, const std::string& message, std::int32_t) override {
        logged.push_back(std::to_string(requestCode) + " " + message);
    }
    void LogException(const std::exception& error, std::int32_t requestCode) override {
        logged.push_back(std::to_string(requestCode) + " " + error.what());
    }
    std::string RepairResultText(bool fixed) override { return fixed ? "Fixed" : "Not Fixed"; }
    void ReportVerifyStatus(std::int32_t, const TORXConfigObject&, const std::string&) override {}
    TORXLockManager& ConfigLockManager() override { return locks; }
    std::vector<std::string> DatabaseFolders() override { return databases; }

    TORXConfig config;
    TORXLockManager locks;
    std::vector<std::string> logged;
    std::vector<std::string> databases;
};

class LocalStore : public ::testing::Test {
protected:
    // The configuration path is set before the store is used, since a relative store path resolves
    // against it.
    void SetUp() override {
        engine_ = TORXEngineManager::Create();
        engine_->Settings().SetConfigPath(folder_.Path());
        engine_->Settings().SetBackupExtension(".HLVbkp");
        engine_->Settings().SetUpdateExtension(".HLVUpd");
        session_ = new TestEngineSession(*engine_);
        // The callback captures the fixture and appends to messages_, which outlives the session
        // because TearDown deletes the session before the members are destroyed.
        session_->Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) {
            messages_.push_back(text);
        };
        services_ = std::make_unique<FakeServices>(files(), folder_.File("cfg.lck"));
        store_ = std::make_unique<TORXLocalStoreManager>(storeObject_, stLocalStore, "Backups", *session_,
                                                         *services_, files());
    }
    // Teardown runs against the order of SetUp: the store goes before the services and session it
    // was given, and the session, held by a raw pointer, goes before engine_ is destroyed with the
    // fixture.
    void TearDown() override {
        store_.reset();
        services_.reset();
        delete session_;
    }
    TORXFileManager& files() { return engine_->GetDiskFileManager(false); }
    // An empty name gives the store folder itself with a trailing slash, which several tests use
    // as a directory path.
    std::string InStore(const std::string& name) { return folder_.Path() + "/Backups/" + name; }
    // The temporary stream closes at the end of the statement, so the bytes are in the file on
    // return. The folder must already exist, so tests call Open first; otherwise the stream fails
    // without any error here.
    void Put(const std::string& name, const std::string& bytes) {
        std::ofstream(InStore(name), std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, so comparing with non-empty text also proves that
    // the file exists.
    std::string Get(const std::string& name) {
        std::ifstream in(InStore(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempFolder folder_;
    std::unique_ptr<TORXEngineManager> engine_;
    TestEngineSession* session_ = nullptr;
    std::unique_ptr<FakeServices> services_;
    TestLockable storeObject_{TORXLockObject::Store, 1, "Backups"};
    std::unique_ptr<TORXLocalStoreManager> store_;
    std::vector<std::string> messages_;
};

// A backup file as the backup writer lays it out: header length, header.
std::string BackupBytes(const TORXDigest& signature, bool truncateTables = false) {
    // The order and width of these writes are the header format the listing test relies on. With
    // truncateTables the table count says 1000 but one entry follows, so a reader runs out of
    // header while decoding tables.
    TORXMemoryStream h;
    signature.WriteToStream(h);
    h.WriteString("monthly");
    h.WriteString("Sales");
    h.WriteString("/srv/sales");
    h.WriteInt64(63'900'000'000'000);
    h.WriteString("Admin");
    h.WriteInt32(6);
    h.WriteBoolean(false);
    h.WriteInt32(0);
    h.WriteInt32(truncateTables ? 1000 : 1);
    h.WriteString("Orders");
    h.WriteUInt32(1);
    h.WriteInt64(200);
    h.WriteInt64(4096);
    TORXMemoryStream file;
    // The length prefix counts the header alone, without its own bytes or the section bytes after
    // it.
    file.WriteInt32(h.Size());
    h.SetCurrentPosition(0);
    h.WriteTo(file);
    file.WriteFromBuffer("section-bytes", 13);
    return std::string(reinterpret_cast<const char*>(file.Memory()), static_cast<std::size_t>(file.Size()));
}

}  // namespace

// The folder always comes back with a closing separator in the style of the path: a slash for the
// first two, a backslash for the drive path. Absolute paths are not put under the configuration
// folder.
TEST_F(LocalStore, ARelativePathLiesUnderTheConfigurationFolder) {
    EXPECT_EQ(store_->Folder(), folder_.Path() + "/Backups/");
    store_->SetPath("/srv/elsewhere");
    EXPECT_EQ(store_->Folder(), "/srv/elsewhere/");
    store_->SetPath("C:\\Stores\\A");
    EXPECT_EQ(store_->Folder(), "C:\\Stores\\A\\");
}

// Each Open adds a use and the lock stays while any use is left. Close(false) gives up one use,
// taking the count from 2 to 1.
TEST_F(LocalStore, OpeningTwiceAndClosingOnceKeepsItOpen) {
    store_->Open(ltShared);
    EXPECT_TRUE(fs::is_directory(InStore("")));
    store_->Open(ltShared);
    EXPECT_EQ(store_->UseCount(), 2);
    EXPECT_TRUE(storeObject_.HoldsLock(ltShared));
    store_->Close(false);
    EXPECT_TRUE(store_->Opened());
    EXPECT_TRUE(storeObject_.HoldsLock(ltShared));
    store_->Open(ltShared);
    // The count is back at 2 here, so reaching 0 shows that Close(true) drops all uses at once.
    store_->Close(true);
    EXPECT_FALSE(store_->Opened());
    EXPECT_EQ(store_->UseCount(), 0);
    EXPECT_FALSE(storeObject_.HoldsLock(ltShared));
}

TEST_F(LocalStore, AFolderThatCannotBeMadeRaises401AndReleasesTheLock) {
    // Linux does not allow directories to be created under /proc, even by root, so the failure
    // does not depend on the user running the test.
    store_->SetPath("/proc/halvo-store");
    const auto e = ErrorOf([&] { store_->Open(ltShared); });
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMessage(), "The path specified for the store Backups does not exist (/proc/halvo-store/)");
    EXPECT_FALSE(storeObject_.HoldsLock(ltShared));
    EXPECT_FALSE(store_->Opened());
}

// A file is listed as a backup only if its signature matches the engine's and its header decodes
// completely. Any other file stays in the list as a plain one, and a bad header does not make the
// listing fail.
TEST_F(LocalStore, ListingsDecodeBackupHeadersAndFallBackToPlainFiles) {
    store_->Open(ltShared);
    const TORXDigest& current = engine_->Settings().SignatureDigest();
    TORXDigest other;
    other.DigestText("someone else");
    Put("good.HLVbkp", BackupBytes(current));
    Put("foreign.hlvBKP", BackupBytes(other));
    Put("cut.HLVbkp", BackupBytes(current, true));
    // Read as a little-endian Int32 these four bytes claim a header of 2147483647 bytes, with
    // nothing behind them.
    Put("tiny.HLVbkp", "\xff\xff\xff\x7f");
    Put("notes", "plain");
    store_->ListFiles("*.*");
    // The map points into the store's own list, so it is used up before ListFiles is called again
    // below.
    std::map<std::string, const TORXStoreFile*> byName;
    for (std::int32_t i = 0; i < store_->Files().Count(); ++i)
        byName[store_->Files().Get(i).Name] = &store_->Files().Get(i);
    // A short listing stops the test here, since looking up an absent name below would insert a
    // null pointer and dereference it.
    ASSERT_EQ(byName.size(), 5u);
    const TORXStoreFile& good = *byName["good.HLVbkp"];
    EXPECT_EQ(good.Kind, sfBackup);
    EXPECT_EQ(good.Description, "monthly");
    EXPECT_EQ(good.CreatedOn, 63'900'000'000'000);
    // A table is shown as its name, a tab and the last number of its entry, 4096 rather than 200.
    EXPECT_EQ(good.Tables, std::vector<std::string>{"Orders\t4096"});
    EXPECT_EQ(good.Size, static_cast<std::int64_t>(BackupBytes(current).size()));
    for (const char* plain : {"foreign.hlvBKP", "cut.HLVbkp", "tiny.HLVbkp", "notes"})
        EXPECT_EQ(byName[plain]->Kind, sfPlain) << plain;
    store_->ListFiles("*.HLVbkp");
    // Four of the five match: foreign.hlvBKP counts because the mask ignores case, and notes drops
    // out. The earlier "*.*" also took notes, which has no dot.
    EXPECT_EQ(store_->Files().Count(), 4);
}

TEST_F(LocalStore, TransfersReadWriteAndCancel) {
    store_->Open(ltShared);
    Put("a.bin", "0123456789");
    // Beginning a read returns the file size, 10, while ReadFile returns the bytes moved. Only 4
    // are read, so the read is still open when the write begins.
    EXPECT_EQ(store_->BeginReadFile("a.bin"), 10);
    TORXMemoryStream got;
    EXPECT_EQ(store_->ReadFile(got, 4), 4);
    // Beginning a write ends the read in progress.
    store_->BeginWriteFile("b.bin");
    EXPECT_FALSE(store_->Reading());
    EXPECT_TRUE(store_->Writing());
    TORXMemoryStream source;
    source.WriteFromBuffer("abcdef", 6);
    source.SetCurrentPosition(0);
    EXPECT_EQ(store_->WriteFile(source, 6), 6);
    store_->CancelWriteFile();
    EXPECT_FALSE(fs::exists(InStore("b.bin")));
    store_->BeginWriteFile("c.bin");
    // The cancelled write left the source at its end, so it is rewound to supply the same six
    // bytes again.
    source.SetCurrentPosition(0);
    store_->WriteFile(source, 6);
    store_->EndWriteFile();
    EXPECT_EQ(Get("c.bin"), "abcdef");
    store_->RenameFile("c.bin", "d.bin");
    EXPECT_EQ(Get("d.bin"), "abcdef");
    store_->DeleteFile("d.bin");
    EXPECT_FALSE(fs::exists(InStore("d.bin")));
}

// Closing a store in the middle of a write (its session ended) leaves
// neither the file nor its unfinished copy in the folder.
TEST_F(LocalStore, ClosingDuringAWriteLeavesNoFile) {
    store_->Open(ltShared);
    store_->BeginWriteFile("half.bin");
    TORXMemoryStream source;
    source.WriteFromBuffer("abcdef", 6);
    source.SetCurrentPosition(0);
    EXPECT_EQ(store_->WriteFile(source, 6), 6);
    store_->Close(true);
    // Checking the whole folder also catches an unfinished copy kept under some other name.
    EXPECT_TRUE(fs::is_empty(folder_.Path() + "/Backups"));
}

// Names from clients cannot leave the store's folder.
TEST_F(LocalStore, NamesThatCouldLeaveTheFolderAreRefusedWith600) {
    store_->Open(ltShared);
    Put("a.bin", "x");
    // The explicit length 8 keeps the null and the ".x" after it, which a C string would cut to
    // the existing name a.bin. "a..b" would stay inside the folder but is refused too, as it
    // contains two dots in a row.
    const std::string bad[] = {"", "../cfg.lck", "sub/a.bin", "..\\a.bin", "/etc/passwd", "C:a.bin",
                               std::string("a.bin\0.x", 8), "a..b"};
    for (const auto& name : bad) {
        const struct {
            const char* op;
            std::function<void()> call;
        } ops[] = {
            {"read", [&] { store_->BeginReadFile(name); }},
            {"write", [&] { store_->BeginWriteFile(name); }},
            {"copy", [&] { store_->CopyFile("a.bin", name); }},
            {"rename", [&] { store_->RenameFile(name, "b.bin"); }},
            {"delete", [&] { store_->DeleteFile(name); }},
            {"list", [&] { store_->ListFiles(name); }},
        };
        for (const auto& op : ops) {
            const auto e = ErrorOf(op.call);
            EXPECT_EQ(e.ErrorCode(), 600) << op.op << " " << name;
            EXPECT_EQ(e.ErrorMessage(), "File manager error (Access denied to the file " + name + ")")
                << op.op;
        }
    }
    // From the store folder, "../cfg.lck" leads to this file, so its presence shows that the
    // delete did not get through.
    EXPECT_TRUE(fs::exists(folder_.File("cfg.lck")));
    // A default-constructed directory_iterator is the end iterator, so being unequal to it means
    // the folder still has an entry.
    EXPECT_EQ(fs::directory_iterator(InStore("")) == fs::directory_iterator(), false);
}

TEST_F(LocalStore, CopyingReportsAndAStoppedCopyLeavesNoTarget) {
    store_->Open(ltShared);
    std::string data(200'000, 'q');
    Put("src.bin", data);
    store_->CopyFile("src.bin", "dst.bin");
    EXPECT_EQ(Get("dst.bin"), data);
    EXPECT_EQ(messages_, (std::vector<std::string>{"Copying the file src.bin in the store Backups...",
                                                   "The file src.bin in the store Backups was copied successfully"}));
    messages_.clear();
    // The report of 0 at the start passes and the first higher percentage stops the copy. The stop
    // raises no error: CopyFile returns normally and the last status message tells the outcome.
    session_->Events().OnProgress = [](TORXSessionManager&, std::int32_t pct, bool& proceed) { proceed = pct == 0; };
    session_->SetProgressTimeInterval(0);
    store_->CopyFile("src.bin", "stopped.bin");
    EXPECT_FALSE(fs::exists(InStore("stopped.bin")));
    EXPECT_EQ(messages_.back(), "The copy of the file src.bin in the store Backups did not complete");
}

// A copy within the store neither truncates a file of the target's name at
// once nor leaves a half-written one: the copy takes the name only when
// complete.
TEST_F(LocalStore, AStoppedOrFailedCopyLeavesAFileOfTheTargetsNameAsItWas) {
    store_->Open(ltShared);
    Put("src.bin", std::string(200'000, 'q'));
    Put("dst.bin", "old");
    session_->SetProgressTimeInterval(0);
    session_->Events().OnProgress = [](TORXSessionManager&, std::int32_t pct, bool& proceed) { proceed = pct < 40; };
    store_->CopyFile("src.bin", "dst.bin");
    EXPECT_EQ(Get("dst.bin"), "old");
    const std::string source = InStore("src.bin");
    // Cut after the first piece (the progress operation's start reports 0).
    session_->Events().OnProgress = [&](TORXSessionManager&, std::int32_t pct, bool& proceed) {
        // Shrinking the source to 10 bytes during the copy makes its remaining data unavailable,
        // which surfaces as error 1306 rather than as a quiet stop.
        if (pct > 0) fs::resize_file(source, 10);
        proceed = true;
    };
    EXPECT_EQ(ErrorOf([&] { store_->CopyFile("src.bin", "dst.bin"); }).ErrorCode(), 1306);
    EXPECT_EQ(Get("dst.bin"), "old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(InStore(""))) names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before comparing. The
    // exact list also proves that no partial copy remains.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dst.bin", "src.bin"}));
}

TEST_F(LocalStore, DropStoreDeletesEveryFileAndTheFolder) {
    store_->Open(ltShared);
    // One name has a dot and one has none, so a mask that needs a dot would leave a file behind
    // and the folder could not go.
    Put("with.dot", "1");
    Put("nodot", "2");
    store_->Close(true);
    store_->DropStore(false);
    EXPECT_FALSE(fs::exists(InStore("")));
    EXPECT_FALSE(storeObject_.HoldsLock(ltExclusive));
}

// A store whose folder is the configuration's, a database's
// or the root is not emptied.
TEST_F(LocalStore, DropStoreRefusesFoldersItMustNotEmpty) {
    fs::create_directory(folder_.File("db"));
    services_->databases = {folder_.File("db")};
    // The database path carries a trailing slash that the registered one lacks, and "db/.."
    // resolves to the configuration folder, so comparing the raw strings would miss both.
    const std::string paths[] = {folder_.Path(), folder_.Path() + "/db/", "/", folder_.Path() + "/db/.."};
    for (const auto& path : paths) {
        store_->SetPath(path);
        EXPECT_EQ(ErrorOf([&] { store_->DropStore(false); }).ErrorCode(), 600) << path;
    }
    EXPECT_TRUE(fs::exists(folder_.File("cfg.lck")));
    EXPECT_TRUE(fs::exists(folder_.File("db")));
}

TEST_F(LocalStore, RenameStoreRenamesTheObjectUnderAnExclusiveLock) {
    store_->RenameStore("Archive");
    EXPECT_EQ(storeObject_.Name(), "Archive");
    // The store was never opened, so a count of 0 shows that RenameStore gives back what it locked
    // for itself.
    EXPECT_EQ(storeObject_.HeldLocks(), 0);
}

TEST_F(LocalStore, SessionCopiesRunThroughTheLocalStore) {
    // The session base's copy loops over a real store folder.
    class StoreSession : public TestEngineSession {
    public:
        StoreSession(TORXEngineManager& e, TORXLocalStoreManager& s) : TestEngineSession(e), store(s) {}
        // Returns the fixture's store without giving up ownership, opened once more on each call.
        TORXStoreManager* OpenStore(const std::string&) override {
            store.Open(ltShared);
            return &store;
        }
        TORXLocalStoreManager& store;
    };
    auto* s = new StoreSession(*engine_, *store_);
    TORXMemoryStream data;
    data.WriteFromBuffer("payload", 7);
    data.SetCurrentPosition(0);
    EXPECT_TRUE(s->CopyStreamToStoreFile("Backups", "p.bin", data));
    EXPECT_EQ(Get("p.bin"), "payload");
    TORXMemoryStream back;
    EXPECT_TRUE(s->CopyStoreFileToStream("Backups", "p.bin", back));
    EXPECT_EQ(back.Size(), 7);
    // The test itself never closes the store, so this shows that each copy call closes what
    // OpenStore opened.
    EXPECT_FALSE(store_->Opened());
    delete s;
}
