// Mixed managers: remote stores through a recording remote link, local
// stores staying local.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orxconfig_root.h"
#include "orxconfig_store.h"
#include "orxconfigmgr.h"
#include "orxmixed.h"
#include "orxserver_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// A store on the "other server" that records what reaches it.
class RecordingStore : public TORXStoreManager {
public:
    // The reference is to the same call list the link writes to, so store operations and link
    // operations land in one sequence and their relative order can be compared.
    explicit RecordingStore(std::vector<std::string>& calls) : calls_(calls) {}
    void ListFiles(const std::string& mask) override {
        calls_.push_back("ListFiles " + mask);
        // Clearing first keeps a repeated listing at one entry instead of adding a second
        // "Backup1.HLVbkp".
        Files().Clear();
        auto entry = std::make_unique<TORXStoreFile>();
        entry->Name = "Backup1.HLVbkp";
        entry->Size = 42;
        Files().Add(std::move(entry));
    }
    std::int64_t BeginReadFile(const std::string& name) override {
        calls_.push_back("BeginReadFile " + name);
        // A fixed size that doesn't depend on the name. A caller that gets 42 back knows the value
        // came through from this store.
        return 42;
    }
    // The stream is not touched and the count comes straight back, so a caller can "read" 10 bytes
    // or "write" 7 with an empty stream. What is checked is how the arguments and results are
    // passed on, not any data.
    std::int32_t ReadFile(TORXStream&, std::int32_t count) override {
        calls_.push_back("ReadFile " + std::to_string(count));
        return count;
    }
    void CancelReadFile() override { calls_.push_back("CancelReadFile"); }
    void EndReadFile() override { calls_.push_back("EndReadFile"); }
    void BeginWriteFile(const std::string& name) override { calls_.push_back("BeginWriteFile " + name); }
    std::int32_t WriteFile(TORXStream&, std::int32_t count) override {
        calls_.push_back("WriteFile " + std::to_string(count));
        return count;
    }
    void CancelWriteFile() override { calls_.push_back("CancelWriteFile"); }
    void EndWriteFile() override { calls_.push_back("EndWriteFile"); }
    void CopyFile(const std::string& a, const std::string& b) override { calls_.push_back("CopyFile " + a + " " + b); }
    void RenameFile(const std::string& a, const std::string& b) override {
        calls_.push_back("RenameFile " + a + " " + b);
    }
    void DeleteFile(const std::string& name) override { calls_.push_back("DeleteFile " + name); }

private:
    std::vector<std::string>& calls_;
};

// This outlives the links and managers that write to it. A link is destroyed with its owner, so
// whatever a test wants to examine after a close has to be kept here.
struct LinkRecord {
    std::vector<std::string> calls;
    TORXRemoteLinkOptions options;
    bool connected = false;
    std::string failLogin;  // a password that fails the login
    // The record owns the store, not the link. OpenStore hands out a plain pointer, and the object
    // stays alive until the next OpenStore replaces it or the record itself goes.
    std::unique_ptr<RecordingStore> store;
};

class RecordingLink : public TORXRemoteLink {
public:
    explicit RecordingLink(LinkRecord& r) : r_(r) {}
    void Configure(const TORXRemoteLinkOptions& options) override {
        r_.calls.push_back("Configure");
        r_.options = options;
    }
    void Connect(const std::string& process, const std::string& session, const std::string&) override {
        r_.calls.push_back("Connect " + session);
        // The process passed on must be the identification of the running process, not the "PC:1"
        // that the fixture gave when it connected its session.
        EXPECT_EQ(process, LocalProcessIdentification());
        r_.connected = true;
    }
    void Login(const std::string& user, const std::string& password) override {
        r_.calls.push_back("Login " + user);
        // The call is recorded before the check, so a refused login still shows in the list. The
        // link counts as connected at this point, and it is up to the caller to disconnect it.
        if (password == r_.failLogin) throw EORXException(501, "Login failed (The user name or password is incorrect)");
    }
    void Logout() override { r_.calls.push_back("Logout"); }
    void Disconnect() override {
        r_.calls.push_back("Disconnect");
        r_.connected = false;
    }
    bool Connected() const override { return r_.connected; }
    TORXStoreManager* OpenStore(const std::string& name) override {
        r_.calls.push_back("OpenStore " + name);
        // By now Connect and Login have succeeded, so this failure reaches the caller with the
        // link fully open. That makes it a different cleanup case from a refused login.
        if (name == "Missing") throw EORXException(401, "The store Missing does not exist");
        r_.store = std::make_unique<RecordingStore>(r_.calls);
        return r_.store.get();
    }
    void CloseStore(TORXStoreManager*& store) override {
        r_.calls.push_back("CloseStore");
        // Only the caller's pointer is cleared. The store object stays with the record, which is
        // why its recorded calls and the shared list remain usable after the close.
        store = nullptr;
    }

private:
    LinkRecord& r_;
};

class LinkSession : public TORXMixedSessionManager {
public:
    LinkSession(TORXEngineManager& engine, LinkRecord& record) : TORXMixedSessionManager(engine, false, false), r_(record) {}
    // This override is where the recording link gets in. The store passed in is ignored, and every
    // link made here writes to the same record, so a later Configure overwrites the options of an
    // earlier one.
    std::unique_ptr<TORXRemoteLink> CreateRemoteLink(TORXStore&) override {
        return std::make_unique<RecordingLink>(r_);
    }

private:
    LinkRecord& r_;
};

struct MixedFixture {
    MixedFixture() {
        // The folder, signature and password are set on the engine before the session is created
        // and connected, so that everything the session does already runs with them.
        engine->Settings().SetConfigPath(folder.path);
        engine->Settings().SetSignature("our signature");
        engine->Settings().SetEncryptionPassword("our password");
        session = std::make_unique<LinkSession>(*engine, record);
        session->Connect("PC:1", "Mixed", "");
        session->Login("HalvoAdmin", engine->Settings().AdministratorPassword());
    }
    ~MixedFixture() {
        // The session was built on the engine, so it goes first. The record and the temporary
        // folder are members and are destroyed after this body, so they still exist while both
        // shut down.
        session.reset();
        engine.reset();
    }
    // A store of the session's configuration (not saved).
    TORXStore& Store(const std::string& name, std::int32_t type) {
        auto item = session->Config().Stores().NewItemForOwner(nullptr);
        item->SetName(name);
        auto* store = static_cast<TORXStore*>(item.get());
        store->SetStoreType(type);
        store->SetLockNumber(session->Config().FreeStoreLockNumber());
        // The tests rely on these two values: "Remote" appears in the recorded "Login Remote", and
        // "secret" is the password the link is told to refuse in the failed login case.
        store->SetUserName("Remote");
        store->SetPassword("secret");
        // Add takes over the item and the returned reference is to the one in the collection. It
        // stays usable as long as the session keeps its configuration, so callers must not use it
        // after the fixture is gone.
        return *static_cast<TORXStore*>(session->Config().Stores().Add(std::move(item)));
    }
    // Builds the expected digest from the plain text, independently of the store's own setters, so
    // that both sides of a comparison don't come from the same stored value.
    TORXDigest Digest(const std::string& text) {
        TORXDigest d;
        d.DigestText(text);
        return d;
    }

    TempFolder folder;
    std::unique_ptr<TORXEngineManager> engine = TORXEngineManager::Create();
    LinkRecord record;
    std::unique_ptr<LinkSession> session;
};

}  // namespace

// Two stores go through the same steps. "Plain" has no secrets of its own and must reach the link
// with the engine's signature and encryption digests, even though it is not encrypted. "Own" sets
// both, and its digests must win over the engine's.
TEST(OrxMixed, TheLinkTakesTheEnginesSecretsWhereTheStoreGivesNone) {
    MixedFixture f;
    TORXStore& plain = f.Store("Plain", stRemoteStore);
    plain.SetSignature("");  // CREATE STORE without SIGNATURE
    TORXStore& own = f.Store("Own", stRemoteStore);
    own.SetSignature("their signature");
    own.SetEncrypted(true);
    own.SetEncryptionPassword("their password");
    own.SetCompression(3);
    own.SetHost("archive.local");
    own.SetPort(12565);
    own.SetRemoteStore("Backups");
    struct Case {
        TORXStore* store;
        TORXDigest signature, encryption;
        bool encrypted;
    };
    const Case cases[] = {
        {&plain, f.engine->Settings().SignatureDigest(), f.engine->Settings().EncryptionDigest(), false},
        {&own, f.Digest("their signature"), f.Digest("their password"), true},
    };
    for (const Case& k : cases) {
        auto manager = f.session->CreateStoreManager(*k.store);
        auto* mixed = dynamic_cast<TORXMixedStoreManager*>(manager.get());
        ASSERT_NE(mixed, nullptr);
        // Opening is what drives the link through Configure, so the recorded options are read
        // after this line. They are those of the current store because Configure replaces the
        // whole record of them.
        manager->Open(ltShared);
        EXPECT_TRUE(k.signature.SameDigest(f.record.options.SignatureDigest)) << k.store->Name();
        EXPECT_TRUE(k.encryption.SameDigest(f.record.options.EncryptionDigest)) << k.store->Name();
        EXPECT_EQ(f.record.options.Encrypted, k.encrypted);
        manager->Close(false);
    }
    // "Own" is the last case, so the options still hold its values here, kept by the record
    // although its manager is closed. The test sets no retry count, so the 15 below does not come
    // from the store's setters above.
    EXPECT_EQ(f.record.options.Compression, 3);
    EXPECT_EQ(f.record.options.Host, "archive.local");
    EXPECT_EQ(f.record.options.Port, 12565);
    EXPECT_EQ(f.record.options.RecordLockRetryCount, 15);
    EXPECT_FALSE(f.record.connected);
}

TEST(OrxMixed, OperationsPassToTheRemoteStore) {
    MixedFixture f;
    TORXStore& store = f.Store("Far", stRemoteStore);
    store.SetRemoteStore("Backups");
    auto manager = f.session->CreateStoreManager(store);
    manager->Open(ltShared);
    manager->ListFiles("*.HLVbkp");
    ASSERT_EQ(manager->Files().Count(), 1);
    EXPECT_EQ(manager->Files().Get(0).Name, "Backup1.HLVbkp");
    TORXMemoryStream data;
    EXPECT_EQ(manager->BeginReadFile("a"), 42);
    EXPECT_EQ(manager->ReadFile(data, 10), 10);
    manager->EndReadFile();
    manager->BeginWriteFile("b");
    EXPECT_EQ(manager->WriteFile(data, 7), 7);
    manager->CancelWriteFile();
    manager->CopyFile("a", "c");
    manager->RenameFile("c", "d");
    manager->DeleteFile("d");
    manager->Close(false);
    // Comparing the complete list pins the order as well as the content: configure, connect, login
    // and open come first, the operations follow with unchanged arguments, and closing undoes the
    // opening steps in reverse. An extra or repeated call fails the test too.
    EXPECT_EQ(f.record.calls,
              (std::vector<std::string>{"Configure", "Connect Mixed", "Login Remote", "OpenStore Backups",
                                        "ListFiles *.HLVbkp", "BeginReadFile a", "ReadFile 10", "EndReadFile",
                                        "BeginWriteFile b", "WriteFile 7", "CancelWriteFile", "CopyFile a c",
                                        "RenameFile c d", "DeleteFile d", "CloseStore", "Logout", "Disconnect"}));
}

// The two cases fail at different depths. "Missing" gets through the login and fails with 401 when
// the store is opened, while the refused password stops at the login with 501 before any
// OpenStore. Both must end with the link disconnected and the original error code passed on.
TEST(OrxMixed, AFailedOpenLeavesTheLinkDisconnected) {
    struct Case {
        const char* remoteName;
        const char* failLogin;
        std::int32_t code;
    };
    for (const Case& k : {Case{"Missing", "", 401}, Case{"Backups", "secret", 501}}) {
        MixedFixture f;
        // This must be set before Open, since the link compares the password during its Login
        // call.
        f.record.failLogin = k.failLogin;
        TORXStore& store = f.Store("Far", stRemoteStore);
        store.SetRemoteStore(k.remoteName);
        auto manager = f.session->CreateStoreManager(store);
        try {
            manager->Open(ltShared);
            ADD_FAILURE() << k.remoteName;
        } catch (const EORXException& e) {
            EXPECT_EQ(e.ErrorCode(), k.code);
        }
        EXPECT_FALSE(f.record.connected) << k.remoteName;
        EXPECT_FALSE(manager->Opened());
        // Checking the last call shows that the disconnect was really sent as part of the cleanup
        // and that nothing followed it.
        EXPECT_EQ(f.record.calls.back(), "Disconnect");
    }
}

TEST(OrxMixed, ALocalStoreStaysLocal) {
    MixedFixture f;
    TORXStore& store = f.Store("Near", stLocalStore);
    store.SetPath(f.folder.path + "/near");
    auto manager = f.session->CreateStoreManager(store);
    // The session is able to make remote links, so the choice of manager depends on the store's
    // type alone. The pair of casts shows that a local store gets the local manager and not a
    // mixed one.
    EXPECT_EQ(dynamic_cast<TORXMixedStoreManager*>(manager.get()), nullptr);
    ASSERT_NE(dynamic_cast<TORXLocalStoreManager*>(manager.get()), nullptr);
    manager->Open(ltShared);
    manager->ListFiles("*");
    // An empty listing also tells the two apart: the recording store would have reported one file.
    EXPECT_EQ(manager->Files().Count(), 0);
    manager->Close(false);
    EXPECT_TRUE(f.record.calls.empty());
}

TEST(OrxMixed, WithoutALinkFactoryRemoteStoresAreRefused) {
    // Another test of the program may have installed the process's links.
    SetRemoteLinkFactory({});
    MixedFixture f;
    TORXStore& store = f.Store("Far", stRemoteStore);
    // The plain base class is used here, not LinkSession, because the override there would supply
    // a link and the refusal could not happen. The store still comes from the fixture's
    // configuration.
    TORXMixedSessionManager plain(*f.engine, false, false);
    plain.Connect("PC:1", "Plain", "");
    try {
        // The refusal comes when the manager is created, before anything is opened, and its
        // message names the store so that the user can tell which one is meant.
        plain.CreateStoreManager(store);
        ADD_FAILURE();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1306);
        EXPECT_NE(e.ErrorMessage().find("Far"), std::string::npos) << e.ErrorMessage();
    }
}
