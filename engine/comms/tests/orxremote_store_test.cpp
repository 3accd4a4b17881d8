// Stores of a server reached through a remote session: every store request
// (38, 39, 401-412) against a real server on 127.0.0.1, whole files copied
// through the session in 64 KB pieces, reads at and past the end, counts
// from the wire, handles the session does not hold, names that would leave
// the store, the rights each request needs, lost replies, sessions and
// servers that go away mid-transfer, and a server that reaches another
// server's store through a remote store definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "orxcommon_stream.h"
#include "orxmixed.h"
#include "orxremote_cursor_fixture.h"
#include "orxremote_fixture.h"
#include "orxremote_link.h"
#include "orxremote_store.h"
#include "orxstoremgr.h"

namespace halvo::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a server with a local store named Shelf and that store's folder on disk. A test
// drives the store through the remote session and then looks at the folder directly with Get or
// fs::exists, so the check does not depend on the requests under test. Put works the other way
// round, placing a file without a store request. gtest builds a new fixture object for each
// TEST_F, so the CREATE STORE runs anew each time.
class RemoteStoreTest : public ::testing::Test {
protected:
    // The definition gives the relative path 'Shelf', which the tests expect the server to resolve
    // under its own folder, where InShelf looks. The database is closed again so that a test
    // starts without one open.
    RemoteStoreTest() {
        TORXDatabaseManager* db = f.OpenDatabase();
        RemoteCursorFixture::Run(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        f.session->CloseDatabase(db);
        // InShelf("") is the folder itself. It has to exist before Put runs, because an ofstream
        // does not create folders and Put would write nothing without raising.
        fs::create_directories(InShelf(""));
    }

    std::string InShelf(const std::string& name) { return f.server.f.folder.path + "/Shelf/" + name; }
    // The stream is closed when the function returns, so the whole file is on disk before the next
    // request reads it.
    void Put(const std::string& name, const std::string& bytes) {
        std::ofstream out(InShelf(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A missing file gives an empty string, just as an empty file does; tests that care about the
    // difference ask fs::exists.
    std::string Get(const std::string& name) {
        std::ifstream in(InShelf(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A repeatable pattern in which 64 KB pieces differ from each other. i * 7 alone repeats every
    // 256 bytes; i / 251 shifts it by one every 251 bytes. Byte 0 is 0, byte 1 is 7 and byte 251
    // is (1757 + 1) & 0xFF = 222. Pieces that were swapped or sent twice therefore show up in a
    // comparison.
    static std::string Bytes(std::size_t size) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return data;
    }
    // Returns 0 when the call raises nothing, so a comparison with an expected code also fails on
    // a call that wrongly succeeds. Exceptions of other types pass through and fail the test.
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

// The upload is checked against the file on disk before the download is tried, so a mistake made
// the same way in both directions cannot cancel itself out.
TEST_F(RemoteStoreTest, AWholeFileGoesThereAndBackAndIsCopiedRenamedAndDeleted) {
    TORXRemoteSessionManager& s = *f.session;
    const std::string data = Bytes(1 << 20);
    TORXMemoryStream source;
    source.WriteFromBuffer(data.data(), static_cast<std::int32_t>(data.size()));
    // Filling the stream left its position at the end; the copy has to start at byte 0.
    source.SetCurrentPosition(0);
    EXPECT_TRUE(s.CopyStreamToStoreFile("Shelf", "big.bin", source));
    EXPECT_EQ(Get("big.bin"), data);
    // 1,048,576 bytes / 65,536 = 16 with nothing left over, so one more request for an empty last
    // piece would make this 17.
    EXPECT_EQ(f.Sent(rq::WriteFile), 16);  // 64 KB pieces

    TORXMemoryStream back;
    EXPECT_TRUE(s.CopyStoreFileToStream("Shelf", "big.bin", back));
    // Asserted, not just expected: the next line reads data.size() bytes from the stream's memory
    // and would run past the end of a shorter one.
    ASSERT_EQ(back.GetSize(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), data.size()), data);

    TORXStoreManager* store = s.OpenStore("Shelf", ltShared);
    store->CopyFile("big.bin", "copy.bin");
    store->RenameFile("copy.bin", "moved.bin");
    // Files() holds the result of the latest listing. The names are sorted before the comparison,
    // so the test does not depend on the order the server lists them in. That copy.bin is absent
    // shows that the rename moved the file and left no second copy.
    store->ListFiles("*.bin");
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < store->Files().Count(); ++i) names.push_back(store->Files().Get(i).Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "moved.bin"}));
    EXPECT_EQ(Get("moved.bin"), data);
    store->DeleteFile("moved.bin");
    EXPECT_FALSE(fs::exists(InShelf("moved.bin")));
    s.CloseStore(store);
    // CloseStore takes the pointer by reference and clears it, so a caller cannot go on using the
    // closed store through that variable.
    EXPECT_EQ(store, nullptr);
}

// One read position runs through all the calls: counts of 0 and -1 answer 0 and move nothing, 4
// takes "0123", the largest 32-bit count takes the 6 bytes left, and the same count again answers
// 0.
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
    // The reads of 4 and 6 bytes lie one after the other in the target, which shows that the
    // refused counts added nothing between them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 10), "0123456789");
    store->EndReadFile();
    f.session->CloseStore(store);
}

TEST_F(RemoteStoreTest, AHandleTheSessionDoesNotHoldIsRefusedAndBadNamesNeverLeaveTheClient) {
    // Built directly on a handle that no OpenStore of this session returned, so the call gets as
    // far as the server and is refused there, unlike the names below.
    TORXRemoteStoreManager stranger(*f.session, 9999);
    EXPECT_EQ(ErrorCode([&] { stranger.ListFiles("*"); }), 1103);
    TORXStoreManager* store = f.session->OpenStore("Shelf", ltShared);
    // Opening the store has already sent requests. With the record cleared here, an empty record
    // after the loop means that none of the 4 x 5 = 20 calls reached the wire.
    f.sent.clear();
    for (const std::string name : {"../x.bin", "a/b.bin", "..\\x.bin", "/etc/hostname"}) {
        EXPECT_EQ(ErrorCode([&] { store->BeginWriteFile(name); }), 600) << name;
        EXPECT_EQ(ErrorCode([&] { store->BeginReadFile(name); }), 600) << name;
        EXPECT_EQ(ErrorCode([&] { store->DeleteFile(name); }), 600) << name;
        // The bad name stands in the second place for the rename and in the first for the copy, so
        // source and target names are both covered.
        EXPECT_EQ(ErrorCode([&] { store->RenameFile("a.bin", name); }), 600) << name;
        EXPECT_EQ(ErrorCode([&] { store->CopyFile(name, "a.bin"); }), 600) << name;
    }
    EXPECT_TRUE(f.sent.empty());
    f.session->CloseStore(store);
    // A store that was never defined is refused when it is opened, before there is a handle to
    // use.
    EXPECT_EQ(ErrorCode([&] { f.session->OpenStore("Nowhere", ltShared); }), 401);
}

// The requests are written by hand through a RawClient, because the test needs a count that does
// not match the bytes following it.
TEST_F(RemoteStoreTest, AWriteWhoseCountPassesItsBodyWritesNothing) {
    RawClient client(f.server.f.Port());
    const std::int32_t sessionId = RawConnect(client);
    ASSERT_NE(sessionId, 0);
    // The raw client has only connected; its session is logged in by ID through the server
    // fixture, and this has to come before the first store request.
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
    // The reply to OpenStore begins with the handle as a 32-bit integer. Each later request in
    // this test puts it first in its body, which is why a refused open stops the test above.
    const std::int32_t handle = Load(in, open.Body).ReadInt32();
    ASSERT_EQ(raw.Raw().Request(rq::BeginWriteFile, [&](TORXMemoryStream& s) {
                  s.WriteInt32(handle);
                  s.WriteString("w.bin");
              }).Code,
              0);
    // The body announces 100 bytes but carries 10: 4 for the handle, 4 for the count and 10 of
    // data, 18 in all. The server must compare the count with what is left in the body instead of
    // reading on.
    Reply write = raw.Raw().Request(rq::WriteFile, [&](TORXMemoryStream& s) {
        s.WriteInt32(handle);
        s.WriteInt32(100);
        s.WriteFromBuffer("0123456789", 10);
    });
    EXPECT_EQ(write.Code, 1011);
    // A 403 asking for 2 GB of an empty file answers n = 0 in a 4-byte body.
    ASSERT_EQ(raw.Raw().Request(rq::EndWriteFile, [&](TORXMemoryStream& s) { s.WriteInt32(handle); }).Code, 0);
    // After the write has ended, none of the 10 bytes that did arrive are in the file: the refused
    // request is dropped whole, not cut to what it carried.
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

// A user who may only see the store lists and reads it; writing, copying,
// renaming and deleting its files are refused (503) and change nothing.
TEST_F(RemoteStoreTest, AUserWhoMayOnlySeeTheStoreListsAndReadsButChangesNothing) {
    // Six bytes, the size BeginReadFile answers below, and the content the file must still have
    // after the refused calls.
    Put("b1.bin", "backup");
    // The user and the right are set up through the fixture's own session, before bob logs in.
    TORXDatabaseManager* db = f.OpenDatabase();
    RemoteCursorFixture::Run(*db, "CREATE USER bob PASSWORD 'pw'");
    RemoteCursorFixture::Run(*db, "GRANT SELECT ON STORE Shelf TO bob");
    f.session->CloseDatabase(db);

    // A second session on the same client engine with its own login, so the server judges these
    // calls by bob's rights and not by those of the fixture's session.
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
    // Joins code and text so that one comparison checks both. A call that goes through yields "no
    // error", which matches none of the expected strings.
    const auto message = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const EORXException& e) {
            return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
        }
        return std::string("no error");
    };
    // The part shared by the four refusals. What follows names the refused operation with its
    // files, and for the rename the store as well, so a check made for the wrong operation would
    // show in the text.
    const std::string prefix = "503 The current user does not have the proper privileges to perform this operation (";
    EXPECT_EQ(message([&] { store->BeginWriteFile("b1.bin"); }), prefix + "WRITE FILE b1.bin)");
    EXPECT_EQ(message([&] { store->CopyFile("b1.bin", "b2.bin"); }), prefix + "COPY FILE b1.bin TO b2.bin)");
    EXPECT_EQ(message([&] { store->RenameFile("b1.bin", "b2.bin"); }),
              prefix + "RENAME FILE b1.bin IN STORE Shelf TO b2.bin)");
    EXPECT_EQ(message([&] { store->DeleteFile("b1.bin"); }), prefix + "DELETE FILE b1.bin)");
    bob.CloseStore(store);
    // Looked up on disk: a refusal that came after part of the work was done would show here as
    // changed bytes or as a b2.bin.
    EXPECT_EQ(Get("b1.bin"), "backup");
    EXPECT_FALSE(fs::exists(InShelf("b2.bin")));
    bob.Disconnect();
}


TEST_F(RemoteStoreTest, AListingShowsABackupWithItsHeader) {
    TORXDatabaseManager* db = f.OpenDatabase();
    RemoteCursorFixture::Run(*db, "BACKUP DATABASE Sales AS b1 TO STORE Shelf");
    f.session->CloseDatabase(db);
    // A file the pattern must leave out; without it, a listing that ignored the pattern would also
    // count 1.
    Put("notes.txt", "plain");
    TORXStoreManager* store = f.session->OpenStore("Shelf", ltShared);
    store->ListFiles("*.ORXBkp");
    ASSERT_EQ(store->Files().Count(), 1);
    // A reference into the store's own list, so it is used up before CloseStore.
    const TORXStoreFile& entry = store->Files().Get(0);
    EXPECT_EQ(entry.Name, "b1.ORXBkp");
    EXPECT_EQ(entry.Kind, sfBackup);
    // Neither the file name nor the store name contains "Sales", so this value has to come from
    // inside the backup.
    EXPECT_EQ(entry.DatabaseName, "Sales");
    EXPECT_EQ(entry.Size, static_cast<std::int64_t>(fs::file_size(InShelf("b1.ORXBkp"))));
    f.session->CloseStore(store);
}

// A session that ends in the middle of a write leaves neither the file nor
// its unfinished copy; a store closed after its server went away raises
// nothing and is freed.
TEST_F(RemoteStoreTest, ASessionEndingMidWriteLeavesNoFileAndAStoreOfAGoneServerStillCloses) {
    TORXStoreManager* store = f.session->OpenStore("Shelf", ltShared);
    // There is no EndWriteFile in this test. The 1000 bytes below are accepted by the server but
    // the file is not completed when the session ends.
    store->BeginWriteFile("half.bin");
    TORXMemoryStream source;
    const std::string data = Bytes(1000);
    source.WriteFromBuffer(data.data(), 1000);
    source.SetCurrentPosition(0);
    EXPECT_EQ(store->WriteFile(source, 1000), 1000);
    f.session->Disconnect();
    // Asking for an empty folder covers the final name and whatever name the unfinished copy has,
    // without the test having to know the latter.
    EXPECT_TRUE(fs::is_empty(InShelf("")));

    f.session->Connect("OFFICEPC:77", "Remote", "");
    f.session->Login("HalvoAdmin", f.server.f.AdminPassword());
    // The handle from before the Disconnect belonged to the ended session, so the new session
    // opens the store again.
    store = f.session->OpenStore("Shelf", ltShared);
    // From here the close request has no server to answer it. CloseStore must still release the
    // client's side and clear the pointer.
    f.server.f.engine->Stop();
    EXPECT_NO_THROW(f.session->CloseStore(store));
    EXPECT_EQ(store, nullptr);
}

// A request whose reply is lost: a listing is sent again and answers; a
// write may have been carried out and is not sent again (1101).
TEST(RemoteStoreLostReplies, AListingIsSentAgainAndAWriteIsNot) {
    // Shared between the test and the handlers, which run on the server's threads, hence the
    // atomics. `code` is the request whose next reply is to be lost, 0 for none; the two counters
    // count how often each handler ran, repeated requests included.
    struct Armed {
        std::atomic<std::int32_t> code{0};
        std::atomic<std::int32_t> listings{0};
        std::atomic<std::int32_t> writes{0};
    };
    auto armed = std::make_shared<Armed>();
    RemoteCursorFixture f(ProtocolVersion, [armed](TORXServerEngineManager& engine) {
        for (const std::int32_t code : {rq::ListStoreFiles, rq::WriteFile}) {
            // Copied out first, because the call below registers the wrapper under the same code
            // and the wrapper still has to call the real handler.
            const TORXRequestHandler real = *engine.FindRequestHandler(code);
            engine.RegisterRequestHandler(code, [real, armed, code](TORXServerThread& thread,
                                                                    TORXServerSessionManager* session) {
                ++(code == rq::ListStoreFiles ? armed->listings : armed->writes);
                // The real handler runs before the connection is closed. The request has thus been
                // carried out and just its answer is lost, which the client cannot tell from a
                // request that never arrived.
                const bool result = real(thread, session);
                std::int32_t expected = code;
                // The exchange succeeds only while `code` names this request, and sets it back to
                // 0 in the same step. One arming therefore loses one reply, and a repeated request
                // is answered. `expected` is set anew for each call because a failed exchange
                // overwrites it.
                if (armed->code.compare_exchange_strong(expected, 0)) thread.CloseClientConnection();
                return result;
            });
        }
    });
    TORXDatabaseManager* db = f.OpenDatabase();
    RemoteCursorFixture::Run(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
    f.session->CloseDatabase(db);
    const std::string shelf = f.server.f.folder.path + "/Shelf/";
    fs::create_directories(shelf);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the listing.
    std::ofstream(shelf + "a.bin") << "a";

    TORXStoreManager* store = f.session->OpenStore("Shelf", ltShared);
    armed->code = rq::ListStoreFiles;
    store->ListFiles("*.bin");
    EXPECT_EQ(store->Files().Count(), 1);
    // The first run lost its reply and the second answered; the caller saw a single successful
    // ListFiles.
    EXPECT_EQ(armed->listings.load(), 2);

    store->BeginWriteFile("w.bin");
    TORXMemoryStream source;
    source.WriteFromBuffer("0123456789", 10);
    source.SetCurrentPosition(0);
    armed->code = rq::WriteFile;
    try {
        store->WriteFile(source, 10);
        ADD_FAILURE() << "the write answered";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1101);
        EXPECT_NE(e.ErrorMessage().find("The request may have been carried out"), std::string::npos)
            << e.ErrorMessage();
    }
    // One run, although the client got no answer: a second one could have appended the same bytes
    // again.
    EXPECT_EQ(armed->writes.load(), 1);
    // The session reconnects for the next request; the write goes on.
    store->EndWriteFile();
    // The ten bytes stand in the file exactly once, so the write whose reply was lost did take
    // effect and was not repeated.
    std::ifstream in(shelf + "w.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789");
    f.session->CloseStore(store);
}

// Server A holds stores on server B: a copy from A's store puts the file in
// B's; a backup cannot go there; a definition naming a store B lacks fails
// and leaves no session on B; the link sends A's signature unless the
// definition names one, and a link that is not encrypted logs in.
TEST(RemoteStoreTwoServers, AServerCopiesIntoAnotherServersStore) {
    // Server A needs this link factory to open sessions on other servers. It is set for the whole
    // process, not for one engine.
    InstallRemoteSessionLinks();
    // The destructor clears the factory on every way out, a failed ASSERT included. Being declared
    // before both servers, it runs after they are destroyed, so no server loses the factory while
    // it still runs.
    struct Uninstall {
        ~Uninstall() { SetRemoteLinkFactory({}); }
    } uninstall;
    CursorServer b([](TORXServerEngineManager& engine) { RegisterSessionRequestHandlers(engine, ProtocolVersion); });
    {
        // A session used just to define the store on B. It is dropped at the end of the block, so
        // it is not among B's sessions when they are counted later.
        TORXLocalSessionManager& setup = b.f.Local("Setup");
        setup.Login("HalvoAdmin", b.f.AdminPassword());
        TORXDatabaseManager* db = setup.OpenDatabase("Sales", 1);
        RemoteCursorFixture::Run(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        setup.CloseDatabase(db);
        b.f.Drop(setup);
    }
    fs::create_directories(b.f.folder.path + "/Shelf");

    RemoteCursorFixture a;
    const std::string shelf = a.server.f.folder.path + "/Shelf/";
    fs::create_directories(shelf);
    std::ofstream(shelf + "b1.bin") << "bytes of b1";
    // The common part of the three remote definitions, left open after STORE so that each can add
    // the name of the store on B, and Wrong its signature too.
    const std::string far = "AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(b.f.Port()) +
                            " USER HalvoAdmin PASSWORD '" + b.f.AdminPassword() + "' STORE ";
    TORXDatabaseManager* db = a.OpenDatabase();
    for (const std::string& sql :
         std::vector<std::string>{"CREATE STORE Shelf AS LOCAL PATH 'Shelf'", "CREATE STORE Far " + far + "Shelf",
          "CREATE STORE Wrong " + far + "Shelf SIGNATURE 'other'",
          "CREATE STORE Missing " + far + "Nowhere"})
        RemoteCursorFixture::Run(*db, sql);
    std::string lastError;
    // Gives 0 when the statement succeeds and keeps the message of the last failure, since the
    // signature check below needs the text as well as the code.
    const auto error = [&](const std::string& sql) {
        try {
            RemoteCursorFixture::Run(*db, sql);
        } catch (const EORXException& e) {
            lastError = e.ErrorMessage();
            return e.ErrorCode();
        }
        return 0;
    };

    // The statement is sent to A, which reads its own file and opens the session on B itself; this
    // client has no connection to B.
    RemoteCursorFixture::Run(*db, "COPY FILE \"b1.bin\" IN STORE Shelf TO \"b1.bin\" IN STORE Far");
    std::ifstream in(b.f.folder.path + "/Shelf/b1.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes of b1");
    // B knows A's signature, not the one Wrong names: B refuses the frame.
    EXPECT_EQ(error("COPY FILE \"b1.bin\" IN STORE Shelf TO \"b3.bin\" IN STORE Wrong"), 1102);
    EXPECT_NE(lastError.find("The stream signature received is invalid"), std::string::npos) << lastError;
    EXPECT_FALSE(fs::exists(b.f.folder.path + "/Shelf/b3.bin"));

    EXPECT_EQ(error("BACKUP DATABASE Sales AS r1 TO STORE Far"), 1306);
    // Taken just before the failing copy, because links of earlier statements may still hold
    // sessions on B.
    const std::int32_t bSessions = b.f.engine->GetServerSessionCount();
    // Creating Missing raised nothing: the store name on B is first checked when the store is
    // used, and the error is the 401 that a direct open of an undefined store gives.
    EXPECT_EQ(error("COPY FILE \"b1.bin\" IN STORE Shelf TO \"b1.bin\" IN STORE Missing"), 401);
    EXPECT_FALSE(fs::exists(b.f.folder.path + "/Shelf/Nowhere"));
    // The session the failed open made on B is gone.
    for (std::int32_t i = 0; i < 2000 && b.f.engine->GetServerSessionCount() > bSessions; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above waits up to 2000 x 10 ms = 20 s for B to drop the session. The test is "at
    // most", not "equal", since sessions counted in the baseline may end meanwhile.
    EXPECT_LE(b.f.engine->GetServerSessionCount(), bSessions);
    a.session->CloseDatabase(db);
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// The rows of a query, values joined by " | ".
std::vector<std::string> QueryRows(TORXDatabaseManager& db, const std::string& sql) {
    std::vector<std::string> rows;
    TORXStatementManager* statement = db.PrepareStatement(sql);
    statement->SetRequestSensitive(false);
    TORXCursor* result = statement->Execute();
    // A statement without a result set gives no cursor, and the function then returns an empty
    // list.
    if (result != nullptr) {
        auto row = result->NewRow();
        for (result->First(); !result->IsEOF(); result->Next()) {
            // The same row object is refilled on each pass, so its values are turned into text
            // before the cursor moves on.
            result->GetCurrentRow(*row, false);
            std::string text;
            for (std::int32_t i = 0; i < result->Columns().Count(); ++i) {
                if (result->Columns().Column(i)->Hidden()) continue;
                const TORXValue* value = row->RowValues().GetValue(i);
                if (!text.empty()) text += " | ";
                // A missing value object and a value that is null both read as NULL.
                text += value == nullptr || value->IsNull() ? "NULL" : value->GetAsString();
            }
            rows.push_back(text);
        }
        db.FreeCursor(result);
    }
    db.FreeStatement(statement);
    return rows;
}

// IMPORT TABLE and EXPORT TABLE on server A with a store that lies on
// server B: the exported bytes land in B's store as a local export writes
// them, in several pieces; an import reads them back; a stop leaves no file
// on B; a missing file gives the error a local store gives.
TEST(RemoteStoreTwoServers, TablesAreExportedToAndImportedFromAnotherServersStore) {
    InstallRemoteSessionLinks();
    struct Uninstall {
        ~Uninstall() { SetRemoteLinkFactory({}); }
    } uninstall;
    CursorServer b([](TORXServerEngineManager& engine) { RegisterSessionRequestHandlers(engine, ProtocolVersion); });
    {
        TORXLocalSessionManager& setup = b.f.Local("Setup");
        setup.Login("HalvoAdmin", b.f.AdminPassword());
        TORXDatabaseManager* db = setup.OpenDatabase("Sales", 1);
        RemoteCursorFixture::Run(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        setup.CloseDatabase(db);
        b.f.Drop(setup);
    }
    const std::string bShelf = b.f.folder.path + "/Shelf/";
    fs::create_directories(bShelf);

    RemoteCursorFixture a;
    const std::string aShelf = a.server.f.folder.path + "/Shelf/";
    fs::create_directories(aShelf);
    const std::string far = "AS REMOTE ADDRESS '127.0.0.1' PORT " + std::to_string(b.f.Port()) +
                            " USER HalvoAdmin PASSWORD '" + b.f.AdminPassword() + "' STORE Shelf";
    {
        TORXDatabaseManager* db = a.OpenDatabase();
        RemoteCursorFixture::Run(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        RemoteCursorFixture::Run(*db, "CREATE STORE Far " + far);
        a.session->CloseDatabase(db);
    }
    const auto readFile = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A directory iterator has no set order; sorting lets two listings of the folder be compared
    // directly.
    const auto filesOf = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };

    // A session of server A itself, whose transfers a progress hook can stop.
    TORXMixedSessionManager m(*a.server.f.engine, false, false);
    m.Connect("PC:1", "Mixed", "");
    m.Login("HalvoAdmin", a.server.f.AdminPassword());
    TORXDatabaseManager* db = m.OpenDatabase("Sales", 1);
    RemoteCursorFixture::Run(*db, "CREATE TABLE Src (ID INTEGER PRIMARY KEY, Name VARCHAR(60))");
    RemoteCursorFixture::Run(*db, "CREATE TABLE Dst (ID INTEGER PRIMARY KEY, Name VARCHAR(60))");
    // The row count and the length of the names are chosen together: the export has to exceed two
    // copy pieces, as asserted below, so lowering either can stop the test there.
    constexpr std::int32_t kRows = 3000;
    TORXStatementManager* insert = db->PrepareStatement("INSERT INTO Src (ID, Name) VALUES (?, ?)");
    for (std::int32_t i = 1; i <= kRows; ++i) {
        insert->Params()[0].SetAsInteger(i);
        insert->Params()[1].SetAsString("name " + std::to_string(i) + " of the rows sent in pieces");
        insert->Execute();
    }
    db->FreeStatement(insert);

    RemoteCursorFixture::Run(*db, "EXPORT TABLE Src TO \"src.csv\" IN STORE Shelf");
    RemoteCursorFixture::Run(*db, "EXPORT TABLE Src TO \"src.csv\" IN STORE Far");
    const std::string local = readFile(aShelf + "src.csv");
    // More than two full pieces, so at least three are needed and the joins between pieces are
    // tested too.
    ASSERT_GT(local.size(), static_cast<std::size_t>(2 * StoreCopyPieceSize));
    // Compared with == inside EXPECT_TRUE, so a difference prints the short message and not both
    // files.
    EXPECT_TRUE(readFile(bShelf + "src.csv") == local) << "the bytes on B differ";

    RemoteCursorFixture::Run(*db, "IMPORT TABLE Dst FROM \"src.csv\" IN STORE Far");
    EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM Dst"), std::vector<std::string>{std::to_string(kRows)});
    // The count above does not look at the values. Exporting Dst and comparing it with the export
    // of Src covers both columns and the order of all 3000 rows.
    RemoteCursorFixture::Run(*db, "EXPORT TABLE Dst TO \"dst.csv\" IN STORE Shelf");
    EXPECT_TRUE(readFile(aShelf + "dst.csv") == local) << "the rows read back differ";

    // A file B lacks: the error a local store gives for a file it lacks.
    const auto errorOf = [&](const std::string& sql) {
        try {
            RemoteCursorFixture::Run(*db, sql);
        } catch (const EORXException& e) {
            return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
        }
        return std::string("no error");
    };
    // (Each names the file in its own server's folder.)
    const std::string missingHere = errorOf("IMPORT TABLE Dst FROM \"none.csv\" IN STORE Shelf");
    EXPECT_NE(missingHere, "no error");
    std::string missingThere = errorOf("IMPORT TABLE Dst FROM \"none.csv\" IN STORE Far");
    // The message contains the folder of the server that lacks the file. B's path is swapped for
    // A's so that everything else must match exactly. If the path were not found, replace would
    // throw, hence the assert.
    const std::size_t at = missingThere.find(bShelf);
    ASSERT_NE(at, std::string::npos) << missingThere;
    missingThere.replace(at, bShelf.size(), aShelf);
    EXPECT_EQ(missingThere, missingHere);

    // A stop at 50 % leaves no file on B, neither the file nor a part of it.
    const std::vector<std::string> before = filesOf(bShelf);
    std::vector<std::int32_t> percents;
    m.SetProgressTimeInterval(0);
    // Refuses to go on from 50 to 99 percent and leaves a final 100 alone. Each report is recorded
    // first, so the check below can tell that the stop was really asked for.
    m.Events().OnProgress = [&](TORXSessionManager&, std::int32_t percent, bool& proceed) {
        percents.push_back(percent);
        if (percent >= 50 && percent < 100) proceed = false;
    };
    // A stopped export raises nothing here; an exception would end the test.
    RemoteCursorFixture::Run(*db, "EXPORT TABLE Src TO \"stopped.csv\" IN STORE Far");
    // The hook holds a reference to `percents` and would also stop later transfers of this
    // session, so it is removed at once.
    m.Events().OnProgress = nullptr;
    // Without a report at 50 the unchanged folder would prove little, since an export that never
    // began leaves no file either.
    EXPECT_NE(std::find(percents.begin(), percents.end(), 50), percents.end());
    EXPECT_EQ(filesOf(bShelf), before);
    m.CloseDatabase(db);

    // The client of server A transfers through the same store.
    TORXDatabaseManager* client = a.OpenDatabase();
    // Here the bytes pass between A and B while the client just sends the SQL to A. The same table
    // exported to A's own store serves as the reference.
    RemoteCursorFixture::Run(*client, "EXPORT TABLE People TO \"people.csv\" IN STORE Far");
    RemoteCursorFixture::Run(*client, "EXPORT TABLE People TO \"people.csv\" IN STORE Shelf");
    EXPECT_EQ(readFile(bShelf + "people.csv"), readFile(aShelf + "people.csv"));
    a.session->CloseDatabase(client);
}

}  // namespace
}  // namespace halvo::testing
