// The remote session against the server's session requests: the connect
// request's bytes, the handshake's refusals, login and logout, the server's
// name, date-times and image tables, requests before a login, error replies
// and their versions, the trace, and replies from a server that lies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orxconsts.h"
#include "orxdatetime.h"
#include "orxexpr.h"
#include "orxtype.h"
#include "orxremote_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Writes two lower-case digits per byte, high half first, in memory order. A little-endian 32-bit
// 136 therefore reads "88000000", and expected strings in this form are compared byte by byte, not
// as numbers.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// The connect request's body as tests/data/connect_vector.py encodes it
// (output in tests/data/connect_vector.txt): 97 bytes, real size 129,
// padded 136.
constexpr const char* kConnectVector =
    "1450000000000000070000000b000000444544414445564f564552010d0000004f464649434550433a3432343214000000486c"
    "7653657373696f6e4d61696e52656d6f7465000000009310000000000f000000640000000000e803000003000000";
// Where the client thread ID sits in that body.
constexpr std::size_t kThreadIdOffset = 8 + 4 + 15 + 1 + 17 + 24 + 4;

// Runs the step and hands back a copy of the exception, so one call can be checked for code, text,
// line and column. If nothing is raised it records a failure without stopping the test and returns
// code 0, so the caller's checks still run. Exceptions of other types pass through.
EORXException Raised(const std::function<void()>& step) {
    try {
        step();
    } catch (const EORXException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was raised";
    return EORXException(0, "");
}

void MakeFile(const std::string& path, std::uintmax_t size) {
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // it is resized. The file must exist first because resize_file does not create one.
    std::ofstream(path, std::ios::binary).put('\0');
    std::filesystem::resize_file(path, size);  // sparse
}

}  // namespace

// Captures the raw connect frame on the server side and compares it with the encoded vector. The
// only part that differs from run to run is the client thread ID, so that is patched into the
// expected text before comparing.
TEST(OrxRemoteSession, TheConnectRequestHasTheEncodedBytes) {
    ScriptedServer server;
    TORXBytes frame;
    server.Serve([&](RecordingCommsManager& comms, TORXSocketWrapper&) {
        bool keepWaiting = true;
        comms.ReceiveMessage(keepWaiting);
        TORXCommsMemoryStream& in = comms.ReceiveStream();
        // Copied out before the message is opened, so the frame holds the header, body and padding
        // as received and outlives the server's stream.
        frame.assign(in.Memory(), in.Memory() + in.Size());
        comms.OpenReceivedMessage();
        ScriptedServer::Reply(comms, 0, [](TORXMemoryStream& out) {
            // The reply's fields must be written in the order the client reads them: version, a
            // number, product code, a number. The version counts in ten-thousandths, so 20500 is
            // 2.05.
            out.WriteCurrency(20500);
            out.WriteInt32(7);
            out.WriteString("DEDADEVOVER");
            out.WriteInt32(7);
        });
    });
    auto engine = TORXEngineManager::Create();
    {
        TestRemoteSession session(*engine);
        session.SetRemotePort(server.Port());
        session.SetRemoteEncryption(true);
        session.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
        // The frame is filled while the server runs the script, so the server must finish before
        // the checks below read it.
        server.Join();
        // 32 header bytes and the 97-byte body give 129, and 7 padding bytes bring it to 136. This
        // is an assertion that stops the test because the checks below read up to byte 129 and a
        // shorter frame would be read past its end.
        ASSERT_EQ(frame.size(), 136u);
        // The handshake travels in clear: the header's sizes and codes, then
        // the body with this thread's ID in place of 4243.
        EXPECT_EQ(Hex(frame.data() + 16, 16), "88000000" "81000000" "00000000" "02000000");
        std::string expected = kConnectVector;
        const std::uint32_t id = session.ClientThreadID();
        // The ID travels least significant byte first, so the four bytes are taken by shifting 0,
        // 8, 16 and 24 bits.
        const std::uint8_t idBytes[4] = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                                         static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
        // Each byte is two characters. The offset adds up to 73, so the ID starts at character 146
        // and its four bytes take eight characters; in the vector these are "93100000", which is
        // 4243.
        expected.replace(kThreadIdOffset * 2, 8, Hex(idBytes, 4));
        // Only the 97 body bytes are compared; the padding behind them is left out.
        EXPECT_EQ(Hex(frame.data() + 32, 97), expected);
        EXPECT_EQ(session.ServerVersion(), 20500);
        EXPECT_EQ(session.ServerSessionID(), 7);
    }
}

TEST(OrxRemoteSession, ConnectGetsTheServersVersionAndASession) {
    RemoteFixture f;
    f.Start();
    TestRemoteSession& s = f.Connected();
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(s.ServerVersion(), 20500);
    EXPECT_EQ(s.ServerBuild(), 7);
    EXPECT_EQ(s.ServerProductCode(), "DEDADEVOVER");
    // The server makes the session with the login: a connection that never
    // logs in costs no engine session.
    EXPECT_TRUE(f.server.engine->GetServerSessions().empty());
    s.Login("HalvoAdmin", f.server.AdminPassword());
    const auto sessions = f.server.engine->GetServerSessions();
    // Stops here if the count is wrong, since the checks below index the first session.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].ID, s.ServerSessionID());
    EXPECT_EQ(sessions[0].Name, "HlvSessionMainRemote");
    EXPECT_EQ(sessions[0].Process, "OFFICEPC:4242");
}

TEST(OrxRemoteSession, LockTriesFollowTheTimeout) {
    EXPECT_EQ(RemoteLockTries(180), 19);
    EXPECT_EQ(RemoteLockTries(300), 33);
    EXPECT_EQ(RemoteLockTries(9), 0);
    RemoteFixture f;
    f.Start();
    TestRemoteSession& s = f.NewSession();
    // Set before connecting, because the number of lock tries is fixed at connect. Nine seconds
    // gives zero tries, so the server never gets the session for a request and refuses it.
    s.SetRemoteTimeout(9);
    s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
    EXPECT_EQ(s.LockTries(), 0);
    EXPECT_EQ(Raised([&] { s.Login("HalvoAdmin", f.server.AdminPassword()); }).ErrorCode(), 506);
    // The login above failed, yet this request gets 506 and not the 500 of a session that is not
    // logged in, so the session lock comes before the login check.
    EXPECT_EQ(Raised([&] { s.GetServerDateTime(); }).ErrorCode(), 506);
}

// Refuses the connect three ways and checks each refusal from both ends: the exception the client
// raises, the server's log entry, and what a raw connection sees. Each case needs its own fixture
// because the server's settings are made before it starts.
TEST(OrxRemoteSession, RefusedHandshakesAreLoggedAndClose) {
    struct Case {
        bool encryptedOnly;
        bool blocked;
        std::int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {true, false, 1105, "An encrypted connection is required"},
        {false, true, 1104, "The IP address 127.0.0.1 is blocked"},
        // The encryption check comes first.
        {true, true, 1105, "An encrypted connection is required"},
    };
    for (const Case& k : cases) {
        RemoteFixture f;
        f.server.engine->ServerEncryptedOnly = k.encryptedOnly;
        if (k.blocked) f.server.engine->ServerBlockedAddresses.Append("127.0.0.*");
        f.Start();
        TestRemoteSession& s = f.NewSession();
        const EORXException e = Raised([&] { s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", ""); });
        EXPECT_EQ(e.ErrorCode(), k.code);
        EXPECT_EQ(e.ErrorMessage(), k.message);
        EXPECT_FALSE(s.Connected());
        EXPECT_FALSE(s.IsConnected());
        // One entry with the right category, code and text is enough; other entries for the
        // connect request do not matter.
        bool logged = false;
        for (const LoggedEvent& event : f.server.LogOf(rqConnectSession))
            logged |= event.Category == lgError && event.ErrorCode == k.code && event.Description == k.message;
        EXPECT_TRUE(logged) << k.code;
        // The server ends the refused connection itself.
        RawClient raw(f.Port());
        EXPECT_EQ(raw.Request(rqConnectSession, [](TORXMemoryStream& out) { WriteConnectFields(out, {}); }).Code,
                  k.code);
        EXPECT_TRUE(raw.ClosedWithin(5000));
        EXPECT_TRUE(f.server.engine->GetServerSessions().empty());
    }
    // With encryption on, the encrypted-only server takes the client.
    RemoteFixture f;
    f.server.engine->ServerEncryptedOnly = true;
    f.Start();
    TestRemoteSession& s = f.NewSession();
    s.SetRemoteEncryption(true);
    s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
    s.Login("HalvoAdmin", f.server.AdminPassword());
    EXPECT_EQ(s.GetServerName(), "ORXSrvr");
}

// Follows a session through login and logout on both ends, then tries refused logins, and last a
// logout that the server can no longer answer.
TEST(OrxRemoteSession, LoginAndLogout) {
    RemoteFixture f;
    f.Start();
    TestRemoteSession& admin = f.LoggedIn();
    EXPECT_TRUE(admin.IsLoggedIn());
    EXPECT_EQ(admin.GetCurrentUserName(), "HalvoAdmin");
    EXPECT_EQ(f.server.engine->GetServerSessions()[0].User, "HalvoAdmin");
    admin.Logout();
    EXPECT_FALSE(admin.IsLoggedIn());
    EXPECT_FALSE(admin.IsConnected());
    EXPECT_EQ(admin.GetCurrentUserName(), "");
    // The server drops its session on its own time after the client's logout has returned, so the
    // check polls instead of looking once.
    EXPECT_TRUE(WaitUntil([&] { return f.server.engine->GetServerSessions().empty(); }));

    // Refused logins: a wrong password (the fixed text while encrypted), and
    // a user name the server does not even read.
    struct Case {
        bool encrypted;
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {true, "HalvoAdmin", "wrong"},
        {false, "HalvoAdmin", "wrong"},
        {false, std::string(41, 'a'), f.server.AdminPassword()},
        {true, std::string(41, 'a'), f.server.AdminPassword()},
    };
    for (const Case& k : cases) {
        TestRemoteSession& s = f.NewSession();
        s.SetRemoteEncryption(k.encrypted);
        s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
        const EORXException e = Raised([&] { s.Login(k.user, k.password); });
        EXPECT_EQ(e.ErrorCode(), 501);
        // Wrong passwords and overlong names give the same code and text, with or without
        // encryption, so the reply does not tell which part was wrong. Line and column stay 0
        // because the error has no place in a statement.
        EXPECT_EQ(e.ErrorMessage(), "Login failed (The user name or password is incorrect)");
        EXPECT_EQ(e.ErrorLine(), 0);
        EXPECT_EQ(e.ErrorColumn(), 0);
        EXPECT_FALSE(s.IsLoggedIn());
        f.Free(s);
    }

    // A logout against a stopped server raises nothing.
    TestRemoteSession& late = f.LoggedIn();
    // Stopped after the login and before the logout, so the client holds a logged-in session whose
    // server is gone. Logout must still clear the login on the client side.
    f.server.engine->Stop();
    EXPECT_NO_THROW(late.Logout());
    EXPECT_FALSE(late.IsLoggedIn());
}

TEST(OrxRemoteSession, TheServersNameDescriptionAndTime) {
    RemoteFixture f;
    f.server.engine->ServerName = "ArchiveSrv";
    f.server.engine->ServerDescription = "Archive database server";
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    EXPECT_EQ(s.GetServerName(), "ArchiveSrv");
    EXPECT_EQ(s.GetServerDescription(), "Archive database server");
    // OLE dates count in days, so 1/86400 is one second. The two clocks are read one after the
    // other and cannot be expected to be equal.
    const double second = 1.0 / 86400;
    EXPECT_LT(std::fabs(s.GetServerDateTime() - TimestampToOleDate(CurrentTimestamp(false))), second);
    EXPECT_LT(std::fabs(s.GetServerUtcDateTime() - TimestampToOleDate(CurrentTimestamp(true))), second);
    EXPECT_TRUE(s.RequestImagePresence());
}

// Checks which numbered image file the server picks for a folder. A negative number stands for
// having none to use: -988 with no file at all, -989 when the last file is full and the next does
// not exist.
TEST(OrxRemoteSession, ImageTableNumbers) {
    RemoteFixture f;
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    TempFolder data;
    const std::string one = data.path + "/DocumentImage1.HLVBlb";
    const std::string two = data.path + "/DocumentImage2.HLVBlb";
    // No file yet: the reply is the text "-988".
    RawClient raw(f.Port());
    const std::int32_t id = RawConnect(raw);
    // The raw client has only connected. The login is made directly on the server's session with
    // this ID, since request 451 is refused before a login.
    f.server.LoginSession(id);
    Reply r = raw.Request(451, [&](TORXMemoryStream& out) { out.WriteString(data.path); });
    EXPECT_EQ(r.Code, 0);
    // The body is a string: its length 4 in little-endian, then the characters "-988" as 2d 39 38
    // 38. The number travels as text, not as an integer.
    EXPECT_EQ(Hex(r.Body.data(), r.Body.size()), "04000000" "2d393838");

    struct Step {
        std::function<void()> change;
        std::int32_t expected;
    };
    // The steps build on each other and must stay in this order. At 1,699,999,999 bytes file 1
    // still counts as having room, so the answer is 1. At 1,700,000,000 it is full and there is no
    // file 2, so -989. Once file 2 exists with 10 bytes, the answer is 2.
    const Step steps[] = {
        {[&] { MakeFile(one, 1'699'999'999); }, 1},
        {[&] { std::filesystem::resize_file(one, 1'700'000'000); }, -989},
        {[&] { MakeFile(two, 10); }, 2},
    };
    for (const Step& step : steps) {
        step.change();
        // The folder may come bare or end in a slash or a backslash, and the answer must be the
        // same for all three.
        for (const std::string& folder : {data.path, data.path + "/", data.path + "\\"})
            EXPECT_EQ(s.RequestImageTableNumber(folder), step.expected) << folder;
    }
    // A file whose size cannot be read: a symlink pointing at itself.
    std::filesystem::remove(one);
    // The old file has to be removed first, because creating a link fails when the name is taken.
    // Following a link to itself fails in the system, so the size query gives an error. File 2 is
    // still there, which shows that the error is reported and not skipped over.
    std::filesystem::create_symlink(one, one);
    const EORXException e = Raised([&] { s.RequestImageTableNumber(data.path); });
    EXPECT_EQ(e.ErrorCode(), 9999);
    EXPECT_NE(e.ErrorMessage().find("DocumentImage1.HLVBlb"), std::string::npos) << e.ErrorMessage();
}

TEST(OrxRemoteSession, RequestsBeforeTheLoginAreRefused) {
    RemoteFixture f;
    f.Start();
    RawClient raw(f.Port());
    ASSERT_NE(RawConnect(raw), 0);
    // Codes 450 and 451 have no request name, so the refusal carries the number itself in the
    // brackets.
    const std::pair<std::int32_t, const char*> cases[] = {
        {300, "Get Server Name"},      {301, "Get Server Description"},   {303, "Get Server Date/Time"},
        {304, "Get Server UTC Date/Time"}, {450, "450"}, {451, "451"},
    };
    for (const auto& [code, name] : cases) {
        // The same one-string body goes with each code, though some of these requests take no
        // argument; the refusal comes back regardless.
        Reply r = raw.Request(code, [](TORXMemoryStream& out) { out.WriteString("/"); });
        EXPECT_EQ(r.Code, 500) << code;
        EXPECT_EQ(ReplyText(r),
                  std::string("A user must be logged in in order to perform this operation (") + name + ")");
    }
    // Codes outside the table are unknown first; the ping is never answered.
    EXPECT_EQ(raw.Request(182).Code, 1103);
    // Sent without waiting for a reply, since waiting for one would only run into a timeout.
    raw.Send(rqPingServer);
    EXPECT_TRUE(raw.SilentFor(150));
    // The same through a session that connected without logging in.
    TestRemoteSession& s = f.Connected();
    const EORXException e = Raised([&] { s.GetServerName(); });
    EXPECT_EQ(e.ErrorCode(), 500);
    // what() puts the product name and the error code in front of the message that the server
    // sent.
    EXPECT_EQ(std::string(e.what()),
              "HalvoDB Error #500 A user must be logged in in order to perform this operation (Get Server Name)");
}

TEST(OrxRemoteSession, ErrorRepliesFollowTheVersions) {
    RemoteFixture f;
    f.server.engine->RegisterRequestHandler(250, [](TORXServerThread&, TORXServerSessionManager*) -> bool {
        throw EORXException(700, "Expected FROM", 3, 14);
    });
    f.Start();
    struct Case {
        std::int64_t version;
        std::int32_t line, column;
        std::int32_t option;  // the server session's connect option
    };
    // Each client asks for connect option 5. Version 10800 gets the code and text but line and
    // column 0, while 10900 gets 3 and 14. Version 20000 still ends up with option 3 on the
    // server, and only 20500 brings its 5 across.
    const Case cases[] = {{20500, 3, 14, 5}, {10900, 3, 14, 3}, {10800, 0, 0, 3}, {20000, 3, 14, 3}};
    for (const Case& k : cases) {
        TestRemoteSession& s = f.NewSession();
        // The version and the option must be set before connecting, because they reach the server
        // with the connect request.
        s.SetAnnouncedVersion(k.version);
        s.SetConnectOption(5);
        s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
        s.Login("HalvoAdmin", f.server.AdminPassword());
        const EORXException e = Raised([&] { s.Request(250, [](TORXCommsMemoryStream& out) { out.WriteString("SELECT"); }); });
        EXPECT_EQ(e.ErrorCode(), 700) << k.version;
        EXPECT_EQ(std::string(e.what()), "HalvoDB Error #700 Expected FROM");
        EXPECT_EQ(e.ErrorLine(), k.line) << k.version;
        EXPECT_EQ(e.ErrorColumn(), k.column) << k.version;
        // Only clients from 2.01 carry their connect option to the server.
        TORXServerSessionManager* server = f.server.engine->LockServerSession(s.ServerSessionID(), true);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->ConnectOption(), k.option) << k.version;
        // Must come before the next request, which needs this same server session and would
        // otherwise find it locked.
        server->Unlock();
        // The session goes on after an error reply.
        EXPECT_EQ(s.GetServerName(), "ORXSrvr");
        f.Free(s);
    }
}

TEST(OrxRemoteSession, TheTraceReportsEachMessage) {
    RemoteFixture f;
    // Answers with code 0 and no body, so that any text can be sent as a statement without being
    // run.
    f.server.engine->RegisterRequestHandler(250, [](TORXServerThread& thread, TORXServerSessionManager*) {
        thread.Comms().BeginMessage(0);
        thread.Comms().FinishMessage();
        return true;
    });
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    std::vector<TORXRemoteSessionTrace> records;
    // Switched on after the login, so the connect and login messages are not among the records.
    s.SetRemoteTrace(true);
    s.RemoteEvents().OnRemoteTrace = [&](TORXRemoteSessionManager&, const TORXRemoteSessionTrace& t) {
        // The record is copied because the checks run after the hook has returned.
        records.emplace_back();
        records.back().Assign(t);
    };
    s.GetServerName();
    // One record is for the request as sent and one for its reply. The first has reply code -1, as
    // no reply exists yet.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].RequestCode, 300);
    EXPECT_EQ(records[0].ReplyCode, -1);
    EXPECT_EQ(records[0].RequestName(), "Get Server Name");
    EXPECT_EQ(records[0].MessageSize, 32);
    EXPECT_EQ(records[1].RequestCode, 300);
    EXPECT_EQ(records[1].ReplyCode, 0);
    // A 32-byte header, a 4-byte length and the 7 characters of "ORXSrvr", 43 in all. The request
    // above has no body and so counts only its header.
    EXPECT_EQ(records[1].MessageSize, 32 + 4 + 7);
    EXPECT_FALSE(records[0].IsEqual(records[1]));

    // SQL text is traced with its passwords masked.
    records.clear();
    const std::string sql = "CREATE USER \"Clerk\" PASSWORD 'tops3cret' DESCRIPTION 'x'";
    // The statement is passed twice: once written into the body, where the server needs the real
    // password, and once as the text for the trace, which is masked.
    s.Request(250, [&](TORXCommsMemoryStream& out) { out.WriteString(sql); }, {}, sql);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Data.find("tops3cret"), std::string::npos) << records[0].Data;
    EXPECT_NE(records[0].Data.find("*****"), std::string::npos) << records[0].Data;
    EXPECT_EQ(records[1].Data, "");

    // The stream form keeps every field.
    TORXMemoryStream stream;
    records[0].SaveToStream(stream);
    // Saving leaves the position at the end, so loading without this step would find nothing to
    // read.
    stream.SetCurrentPosition(0);
    TORXRemoteSessionTrace copy;
    copy.LoadFromStream(stream);
    EXPECT_TRUE(copy.IsEqual(records[0]));
    EXPECT_EQ(copy.Data, records[0].Data);
}

TEST(OrxRemoteSession, TraceDataOfEachRequest) {
    // Holds two passwords, and the first has a doubled quote inside it. The masking has to treat
    // 'a''b' as one literal and go on to the second password after it.
    const std::string sql = "ALTER USER \"Clerk\" PASSWORD 'a''b' ENCRYPTION PASSWORD 'k'";
    for (std::int32_t code : {250, 260, 360}) {
        const std::string masked = MaskTraceData(code, sql);
        EXPECT_EQ(masked.find("a''b"), std::string::npos) << code;
        EXPECT_EQ(masked.find("'k'"), std::string::npos) << code;
    }
    // Data of a request that carries no SQL passes unchanged, while code 251 is traced with no
    // data at all, even when given a statement.
    EXPECT_EQ(MaskTraceData(123, "Customers"), "Customers");
    EXPECT_EQ(MaskTraceData(251, sql), "");
}

// Three scripted servers send malformed replies, and the client must neither believe a size it is
// told nor hang. Each block has its own server and session, sharing only the engine.
TEST(OrxRemoteSession, RepliesFromALyingServerAreBounded) {
    auto engine = TORXEngineManager::Create();
    // A count that promises more than the reply holds closes the connection.
    {
        ScriptedServer server;
        server.Serve([](RecordingCommsManager& comms, TORXSocketWrapper&) {
            ScriptedServer::AcceptConnect(comms);
            ScriptedServer::Receive(comms);
            ScriptedServer::Reply(comms, 0, [](TORXMemoryStream& out) {
                // Announces a billion entries with only four bytes after the count. The client has
                // to compare the count with what is left before it uses it.
                out.WriteInt32(1'000'000'000);
                out.WriteInt32(1);
            });
            ScriptedServer::Receive(comms);  // until the client closes
        });
        TestRemoteSession s(*engine);
        s.SetRemotePort(server.Port());
        s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
        const EORXException e =
            Raised([&] { s.Request(300, {}, [&](TORXCommsMemoryStream&) { s.ReadReplyCount(8); }); });
        EXPECT_EQ(e.ErrorCode(), 1101);
        EXPECT_EQ(e.ErrorMessage(),
                  "The connection to the server at '127.0.0.1' has been lost ('The stream size received is invalid')");
        EXPECT_FALSE(s.IsConnected());
        s.Disconnect();
    }
    // Short replies read 0, empty and what is left of a string.
    {
        ScriptedServer server;
        server.Serve([](RecordingCommsManager& comms, TORXSocketWrapper&) {
            ScriptedServer::AcceptConnect(comms);
            ScriptedServer::Receive(comms);
            // No body at all, so the date-time read from it comes out as 0.0.
            ScriptedServer::Reply(comms, 0);
            ScriptedServer::Receive(comms);
            ScriptedServer::Reply(comms, 0, [](TORXMemoryStream& out) {
                // The length says 100 but only five characters follow, written without a length of
                // their own. The read stops at the end of the reply and gives "Short".
                out.WriteInt32(100);
                out.WriteFixedText("Short", 5);
            });
            ScriptedServer::Receive(comms);
        });
        TestRemoteSession s(*engine);
        s.SetRemotePort(server.Port());
        s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
        // The script expects the two requests in order, and a ping in between would be taken for
        // one of them.
        s.SetRemotePing(false);
        EXPECT_EQ(s.GetServerDateTime(), 0.0);
        EXPECT_EQ(s.GetServerName(), "Short");
        s.Disconnect();
    }
    // A reply over the receiver's limit is not taken.
    {
        ScriptedServer server;
        server.Serve([](RecordingCommsManager& comms, TORXSocketWrapper&) {
            // The connect is handled by hand here, since the refusal has to happen on the
            // handshake's own reply: 8192 bytes against a limit of 4096. The error is therefore
            // 1100, not established, and not 1101, lost.
            comms.SetHandshake(true);
            ScriptedServer::Receive(comms);
            ScriptedServer::Reply(comms, 0, [](TORXMemoryStream& out) { out.WriteFixedText("", 8192); });
            ScriptedServer::Receive(comms);
        });
        TestRemoteSession s(*engine);
        s.SetRemotePort(server.Port());
        // Must be set before connecting so that it already covers the connect reply.
        s.SetRemoteMaxMessageSize(4096);
        const EORXException e = Raised([&] { s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", ""); });
        EXPECT_EQ(e.ErrorCode(), 1100);
        EXPECT_EQ(e.ErrorMessage(), "A connection to the server at '127.0.0.1' cannot be established ('The stream "
                                    "size received is invalid')");
        EXPECT_FALSE(s.Connected());
    }
}

// Goes through the settings by how they behave on an open connection: encryption is ignored, the
// signature raises an error, and compression and the receive timeout take effect at once. After a
// disconnect the signature can be changed again.
TEST(OrxRemoteSession, SettingsWhileConnected) {
    RemoteFixture f;
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    s.SetRemoteEncryption(true);
    EXPECT_FALSE(s.RemoteEncryption()) << "ignored while connected";
    EXPECT_EQ(Raised([&] { s.LinkSettings().SetSignature("Another signature"); }).ErrorCode(), 408);
    s.SetRemoteCompression(6);
    EXPECT_EQ(s.Comms().CompressionLevel(), 6);
    EXPECT_EQ(Raised([&] { s.SetRemoteCompression(12); }).ErrorCode(), 1200);
    // The refused level 12 leaves the earlier 6 in place.
    EXPECT_EQ(s.RemoteCompression(), 6);
    s.SetRemoteTimeout(30);
    EXPECT_EQ(s.Comms().ReceiveTimeout(), 30);
    EXPECT_EQ(s.LockTries(), RemoteLockTries(20)) << "the tries are taken at connect";
    // Compressed requests and replies.
    std::string longFolder;
    // Makes 3000 characters of repeating text, which compress well. No such folder exists, so the
    // expected answer is -988, the one for no file.
    for (int i = 0; i < 1000; ++i) longFolder += "/ab";
    EXPECT_EQ(s.RequestImageTableNumber(longFolder), -988);
    EXPECT_EQ(s.GetServerName(), "ORXSrvr");
    s.Disconnect();
    EXPECT_NO_THROW(s.LinkSettings().SetSignature("Another signature"));
    EXPECT_FALSE(s.ResourcesCreated());
    // Requests of a disconnected session are refused, not sent.
    EXPECT_EQ(Raised([&] { s.GetServerName(); }).ErrorMessage(),
              "A connection to the server at '127.0.0.1' cannot be established ('The session is not connected')");
    EXPECT_EQ(Raised([&] { s.Login("HalvoAdmin", ""); }).ErrorCode(), 1100);
}

// A column token is prepared once and then follows whatever row is set later. With no row, or with
// a column number past the row's end, it reads as null and does not raise.
TEST(OrxRemoteSession, ComputedColumnsReadTheCurrentRow) {
    TORXRemoteExprEvaluator evaluator(true);
    TORXExprToken column(tkColumnReference, 0);
    // Ordinals count from 0, so 1 picks the second value of the row below, which is 41 and not 7.
    column.Ordinal = 1;
    column.DataType = dtInteger;
    evaluator.PrepareTokenValue(&column);
    ASSERT_NE(dynamic_cast<TORXRemoteColumnReferenceValue*>(column.Value.get()), nullptr);
    EXPECT_EQ(column.Value->GetDataType(), dtInteger);
    EXPECT_TRUE(column.Value->GetNullFlag()) << "no row";
    TORXValues row;
    for (std::int32_t n : {7, 41}) {
        auto* value = new TORXContainedValue();
        value->SetDataType(dtInteger);
        value->SetAsInteger(n);
        row.AddValue(value);
    }
    evaluator.SetCurrentRow(&row);
    EXPECT_EQ(column.Value->GetAsInteger(), 41);
    TORXExprToken beyond(tkColumnReference, 0);
    beyond.Ordinal = 5;
    evaluator.PrepareTokenValue(&beyond);
    EXPECT_TRUE(beyond.Value->GetNullFlag()) << "a column the row does not have";
    // The row is declared after the evaluator and so is destroyed first; clearing it also shows
    // that a prepared value goes back to null.
    evaluator.SetCurrentRow(nullptr);
    EXPECT_TRUE(column.Value->GetNullFlag());
}

TEST(OrxRemoteSession, CallbacksBeforeTheReplyGoToTheHandler) {
    auto engine = TORXEngineManager::Create();
    const auto serve = [](RecordingCommsManager& comms, TORXSocketWrapper&) {
        ScriptedServer::AcceptConnect(comms);
        ScriptedServer::Receive(comms);
        ScriptedServer::Reply(comms, rq::StatusMessageCallback, [](TORXMemoryStream& out) { out.WriteString("Busy"); });
        // The real reply is sent only after the callback has been answered. With any other message
        // the script ends, the connection goes and the client's request fails.
        if (ScriptedServer::Receive(comms) != rq::GeneralCallbackResponse) return;
        ScriptedServer::Reply(comms, 0, [](TORXMemoryStream& out) { out.WriteString("ORXSrvr"); });
        ScriptedServer::Receive(comms);
    };
    {
        ScriptedServer server;
        server.Serve(serve);
        TestRemoteSession s(*engine);
        s.SetRemotePort(server.Port());
        s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
        std::vector<std::string> seen;
        // The handler must read the callback's data from the reply stream and then send an answer
        // itself, because the server holds back the real reply until it arrives. The session then
        // goes on waiting for the reply to its own request.
        s.SetCallbackHandler([&](TORXRemoteSessionManager& session, std::int32_t code) {
            seen.push_back(std::to_string(code) + " " + session.ReplyStream().ReadString());
            session.BeginRequest(rq::GeneralCallbackResponse);
            session.SendMessage();
        });
        EXPECT_EQ(s.GetServerName(), "ORXSrvr");
        EXPECT_EQ(seen, std::vector<std::string>{"9002 Busy"});
        s.Disconnect();
    }
}

// Loses the connection after a callback has been answered but before the reply. The last message
// sent is then the callback answer, and the client must reconnect and repeat the original request,
// not that answer.
TEST(OrxRemoteSession, AResendAfterACallbackSendsTheRequest) {
    ScriptedServer server;
    std::vector<std::int32_t> received;
    // Each script serves one connection, in order: the first drops the client and the second takes
    // it back.
    server.ServeEach({
        [&](RecordingCommsManager& comms, TORXSocketWrapper& socket) {
            ScriptedServer::AcceptConnect(comms);
            received.push_back(ScriptedServer::Receive(comms));
            ScriptedServer::Reply(comms, rq::StatusMessageCallback, [](TORXMemoryStream& out) { out.WriteString("Busy"); });
            received.push_back(ScriptedServer::Receive(comms));
            socket.Close();  // the reply is lost
        },
        [&](RecordingCommsManager& comms, TORXSocketWrapper&) {
            // The reconnect request is exchanged in handshake mode, like a connect. The mode is
            // switched off before the repeated request, which travels as a normal message.
            comms.SetHandshake(true);
            received.push_back(ScriptedServer::Receive(comms));
            ScriptedServer::Reply(comms, 0);
            comms.SetHandshake(false);
            received.push_back(ScriptedServer::Receive(comms));
            ScriptedServer::Reply(comms, 0, [](TORXMemoryStream& out) { out.WriteString("ORXSrvr"); });
            ScriptedServer::Receive(comms);
        },
    });
    auto engine = TORXEngineManager::Create();
    TestRemoteSession s(*engine);
    s.SetRemotePort(server.Port());
    s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
    s.SetCallbackHandler([](TORXRemoteSessionManager& session, std::int32_t) {
        session.BeginRequest(rq::GeneralCallbackResponse);
        session.SendMessage();
    });
    EXPECT_EQ(s.GetServerName(), "ORXSrvr");
    // The second script's last receive ends only when the client closes, so disconnecting must
    // come before the join, and the join before the list is read.
    s.Disconnect();
    server.Join();
    // 300 is the request and 9999 the callback answer on the first connection; 5 is the reconnect
    // and 300 the repeated request on the second.
    EXPECT_EQ(received, (std::vector<std::int32_t>{300, 9999, 5, 300}));
}

TEST(OrxRemoteSession, TheTimeoutHookMayKeepWaiting) {
    auto engine = TORXEngineManager::Create();
    const auto slow = [](RecordingCommsManager& comms, TORXSocketWrapper&) {
        ScriptedServer::AcceptConnect(comms);
        ScriptedServer::Receive(comms);
        // Longer than the client's timeout of 1 second, so at least one timeout passes before the
        // reply comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ScriptedServer::Reply(comms, 0, [](TORXMemoryStream& out) { out.WriteString("ORXSrvr"); });
        ScriptedServer::Receive(comms);
    };
    {
        ScriptedServer server;
        server.Serve(slow);
        TestRemoteSession s(*engine);
        s.SetRemotePort(server.Port());
        int asked = 0;
        s.RemoteEvents().OnRemoteTimeout = [&](TORXRemoteSessionManager&, bool& stayConnected) {
            ++asked;
            stayConnected = true;
        };
        s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
        // Set after connecting for a reason: a timeout of 9 already gives zero lock tries, so
        // connecting with 1 would have the requests refused for the lock before any wait.
        s.SetRemoteTimeout(1);  // the lock tries stay those of 180 s
        EXPECT_EQ(s.GetServerName(), "ORXSrvr");
        // The exact number of timeouts depends on timing, so only the first one is required.
        EXPECT_GE(asked, 1);
        s.Disconnect();
    }
    // Without a hook the wait ends: 1101, and a request that may have run
    // is not sent again.
    ScriptedServer server;
    server.Serve(slow);
    TestRemoteSession s(*engine);
    s.SetRemotePort(server.Port());
    s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
    s.SetRemoteTimeout(1);
    const EORXException e = Raised([&] { s.Request(250, {}); });
    EXPECT_EQ(e.ErrorCode(), 1101);
    EXPECT_EQ(e.ErrorMessage(), "The connection to the server at '127.0.0.1' has been lost ('Timed out while receiving stream')");
    // The late reply may still arrive, so the connection is given up; otherwise the next request
    // could read it as its own.
    EXPECT_FALSE(s.IsConnected());
    s.Disconnect();
}
