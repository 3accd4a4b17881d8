// Stores of a server reached through a remote session: every store request
// (38, 39, 401-412) against a real server on 127.0.0.1, whole files copied
// through the session in 64 KB pieces, reads at and past the end, counts
// from the wire, handles the session does not hold, names that would leave
// the store, and the rights each request needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "orxcommon_stream.h"
#include "orxremote_cursor_fixture.h"
#include "orxremote_fixture.h"
#include "orxremote_store.h"
#include "orxstoremgr.h"

namespace halvo::testing {
namespace {

namespace fs = std::filesystem;

class RemoteStoreTest : public ::testing::Test {
protected:
    RemoteStoreTest() {
        TORXDatabaseManager* db = f.OpenDatabase();
        RemoteCursorFixture::Run(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        f.session->CloseDatabase(db);
        fs::create_directories(InShelf(""));
    }

    std::string InShelf(const std::string& name) { return f.server.f.folder.path + "/Shelf/" + name; }
    void Put(const std::string& name, const std::string& bytes) {
        std::ofstream out(InShelf(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Get(const std::string& name) {
        std::ifstream in(InShelf(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static std::string Bytes(std::size_t size) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return data;
    }
    static std::int32_t ErrorCode(const std::function<void()>& call) {
        try {
            call();
        } catch (const EORXException& e) {
            return e.ErrorCode();
        }
        return 0;
    }

    RemoteCursorFixture f;
};

TEST_F(RemoteStoreTest, AWholeFileGoesThereAndBackAndIsCopiedRenamedAndDeleted) {
    TORXRemoteSessionManager& s = *f.session;
    const std::string data = Bytes(1 << 20);
    TORXMemoryStream source;
    source.WriteFromBuffer(data.data(), static_cast<std::int32_t>(data.size()));
    source.SetCurrentPosition(0);
    EXPECT_TRUE(s.CopyStreamToStoreFile("Shelf", "big.bin", source));
    EXPECT_EQ(Get("big.bin"), data);
    EXPECT_EQ(f.Sent(rq::WriteFile), 16);  // 64 KB pieces

    TORXMemoryStream back;
    EXPECT_TRUE(s.CopyStoreFileToStream("Shelf", "big.bin", back));
    ASSERT_EQ(back.GetSize(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), data.size()), data);

    TORXStoreManager* store = s.OpenStore("Shelf", ltShared);
    store->CopyFile("big.bin", "copy.bin");
    store->RenameFile("copy.bin", "moved.bin");
    store->ListFiles("*.bin");
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < store->Files().Count(); ++i) names.push_back(store->Files().Get(i).Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "moved.bin"}));
    EXPECT_EQ(Get("moved.bin"), data);
    store->DeleteFile("moved.bin");
    EXPECT_FALSE(fs::exists(InShelf("moved.bin")));
    s.CloseStore(store);
    EXPECT_EQ(store, nullptr);
}

TEST_F(RemoteStoreTest, ReadsAnswerWhatIsLeftAndCountsAllocateNothingMore) {
    Put("small.bin", "0123456789");
    TORXStoreManager* store = f.session->OpenStore("Shelf", ltShared);
    EXPECT_EQ(store->BeginReadFile("small.bin"), 10);
    TORXMemoryStream target;
    EXPECT_EQ(store->ReadFile(target, 0), 0);
    EXPECT_EQ(store->ReadFile(target, -1), 0);
    EXPECT_EQ(store->ReadFile(target, 4), 4);
    EXPECT_EQ(store->ReadFile(target, 2'147'483'647), 6);
    EXPECT_EQ(store->ReadFile(target, 2'147'483'647), 0);  // at the end
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 10), "0123456789");
    store->EndReadFile();
    f.session->CloseStore(store);
}

TEST_F(RemoteStoreTest, AHandleTheSessionDoesNotHoldIsRefusedAndBadNamesNeverLeaveTheClient) {
    TORXRemoteStoreManager stranger(*f.session, 9999);
    EXPECT_EQ(ErrorCode([&] { stranger.ListFiles("*"); }), 1103);
    TORXStoreManager* store = f.session->OpenStore("Shelf", ltShared);
    f.sent.clear();
    for (const std::string name : {"../x.bin", "a/b.bin", "..\\x.bin", "/etc/hostname"}) {
        EXPECT_EQ(ErrorCode([&] { store->BeginWriteFile(name); }), 600) << name;
        EXPECT_EQ(ErrorCode([&] { store->BeginReadFile(name); }), 600) << name;
        EXPECT_EQ(ErrorCode([&] { store->DeleteFile(name); }), 600) << name;
        EXPECT_EQ(ErrorCode([&] { store->RenameFile("a.bin", name); }), 600) << name;
        EXPECT_EQ(ErrorCode([&] { store->CopyFile(name, "a.bin"); }), 600) << name;
    }
    EXPECT_TRUE(f.sent.empty());
    f.session->CloseStore(store);
    EXPECT_EQ(ErrorCode([&] { f.session->OpenStore("Nowhere", ltShared); }), 401);
}

TEST_F(RemoteStoreTest, AWriteWhoseCountPassesItsBodyWritesNothing) {
    RawClient client(f.server.f.Port());
    const std::int32_t sessionId = RawConnect(client);
    ASSERT_NE(sessionId, 0);
    f.server.f.LoginSession(sessionId);
    struct {
        RawClient& client;
        RawClient& Raw() { return client; }
    } raw{client};
    Reply open = raw.Raw().Request(rq::OpenStore, [](TORXMemoryStream& s) {
        s.WriteString("Shelf");
        s.WriteByte(1);
    });
    ASSERT_EQ(open.Code, 0);
    TORXMemoryStream in;
    const std::int32_t handle = Load(in, open.Body).ReadInt32();
    ASSERT_EQ(raw.Raw().Request(rq::BeginWriteFile, [&](TORXMemoryStream& s) {
                  s.WriteInt32(handle);
                  s.WriteString("w.bin");
              }).Code,
              0);
    Reply write = raw.Raw().Request(rq::WriteFile, [&](TORXMemoryStream& s) {
        s.WriteInt32(handle);
        s.WriteInt32(100);
        s.WriteFromBuffer("0123456789", 10);
    });
    EXPECT_EQ(write.Code, 1011);
    // A 403 asking for 2 GB of an empty file answers n = 0 in a 4-byte body.
    ASSERT_EQ(raw.Raw().Request(rq::EndWriteFile, [&](TORXMemoryStream& s) { s.WriteInt32(handle); }).Code, 0);
    EXPECT_EQ(Get("w.bin"), "");
    ASSERT_EQ(raw.Raw().Request(rq::BeginReadFile, [&](TORXMemoryStream& s) {
                  s.WriteInt32(handle);
                  s.WriteString("w.bin");
              }).Code,
              0);
    Reply read = raw.Raw().Request(rq::ReadFile, [&](TORXMemoryStream& s) {
        s.WriteInt32(handle);
        s.WriteInt32(2'147'483'647);
    });
    EXPECT_EQ(read.Code, 0);
    EXPECT_EQ(read.Body.size(), 4u);
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// A user who may only see the store lists and reads it; writing, copying,
// renaming and deleting its files are refused (503) and change nothing.
TEST_F(RemoteStoreTest, AUserWhoMayOnlySeeTheStoreListsAndReadsButChangesNothing) {
    Put("b1.bin", "backup");
    TORXDatabaseManager* db = f.OpenDatabase();
    RemoteCursorFixture::Run(*db, "CREATE USER bob PASSWORD 'pw'");
    RemoteCursorFixture::Run(*db, "GRANT SELECT ON STORE Shelf TO bob");
    f.session->CloseDatabase(db);

    TORXRemoteSessionManager bob(*f.clientEngine);
    bob.SetRemotePort(f.server.f.Port());
    bob.SetRemotePing(false);
    bob.SetRemoteTimeout(20);
    bob.Connect("OFFICEPC:78", "Bob", "");
    bob.Login("bob", "pw");
    TORXStoreManager* store = bob.OpenStore("Shelf", ltShared);
    store->ListFiles("*");
    EXPECT_EQ(store->Files().Count(), 1);
    EXPECT_EQ(store->BeginReadFile("b1.bin"), 6);
    store->EndReadFile();
    const auto message = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const EORXException& e) {
            return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
        }
        return std::string("no error");
    };
    const std::string prefix = "503 The current user does not have the proper privileges to perform this operation (";
    EXPECT_EQ(message([&] { store->BeginWriteFile("b1.bin"); }), prefix + "WRITE FILE b1.bin)");
    EXPECT_EQ(message([&] { store->CopyFile("b1.bin", "b2.bin"); }), prefix + "COPY FILE b1.bin TO b2.bin)");
    EXPECT_EQ(message([&] { store->RenameFile("b1.bin", "b2.bin"); }),
              prefix + "RENAME FILE b1.bin IN STORE Shelf TO b2.bin)");
    EXPECT_EQ(message([&] { store->DeleteFile("b1.bin"); }), prefix + "DELETE FILE b1.bin)");
    bob.CloseStore(store);
    EXPECT_EQ(Get("b1.bin"), "backup");
    EXPECT_FALSE(fs::exists(InShelf("b2.bin")));
    bob.Disconnect();
}

}  // namespace
}  // namespace halvo::testing
