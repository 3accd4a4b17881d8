// How the server tests set up: a server engine over a configuration in a
// fresh folder, listening on 127.0.0.1 at an ephemeral port with short lock
// tries, test handlers for the connect (2) and reconnect (5) requests, and
// raw-frame clients that send requests and read replies.
//
//   ServerFixture f;                        // not started: register handlers first
//   f.engine->RegisterRequestHandler(303, ...);
//   f.Start();
//   RawClient c(f.Port());
//   std::int32_t id = c.Connect();          // request 2, the session's ID
//   Reply r = c.Request(303);
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comms_test_util.h"
#include "orxconfig_root.h"
#include "orxconfig_users.h"
#include "orxconfigmgr.h"
#include "orxerror.h"
#include "orxlocalsession.h"
#include "orxlogmgr.h"
#include "orxserver.h"

namespace halvo::testing {

struct TempFolder {
    TempFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-srv-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// The connect request's fields as a client of the given version sends them.
struct ConnectArgs {
    std::int64_t Version = 20500;
    std::string Process = "OFFICEPC:4242";
    std::string Session = "HlvSessionMainRemote";
    std::uint32_t ThreadId = 4243;
};

// Fields 1-8 of the connect request; without the description, the fields a
// client sends in a reconnect before the session ID.
inline void WriteConnectFields(TORXMemoryStream& s, const ConnectArgs& a, bool withDescription = true) {
    s.WriteCurrency(a.Version);
    s.WriteInt32(7);
    s.WriteString("DEDADEVOVER");
    s.WriteBoolean(false);
    s.WriteString(a.Process);
    s.WriteString(a.Session);
    if (withDescription) s.WriteString("");
    s.WriteUInt32(a.ThreadId);
}

// Request 5 as a client sends it to the server's own handler: the fields of
// the connect request without the description, then the session ID.
inline void WriteReconnectFields(TORXMemoryStream& s, const ConnectArgs& a, std::int32_t id) {
    WriteConnectFields(s, a, false);
    s.WriteInt32(id);
}

inline void ReadConnectFields(TORXMemoryStream& in, TORXServerConnectDetails& d) {
    d.ClientVersion = in.ReadCurrency();
    d.ClientBuild = in.ReadInt32();
    d.ProductCode = in.ReadString();
    d.Encrypted = in.ReadBoolean();
    d.ProcessName = in.ReadString();
    d.SessionName = in.ReadString();
    d.SessionDescription = in.ReadString();
    d.ClientThreadId = in.ReadUInt32();
}

struct Reply {
    std::int32_t Code = -1;
    TORXBytes Body;
    TORXBytes Frame;  // the whole frame as received, before opening
};

// A client that speaks raw frames through a comms manager of its own.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, const std::string& address = "127.0.0.1") : comms_(settings_) {
        socket_.Connect("", address, port, "");
        comms_.AttachSocket(&socket_);
        comms_.SetReceiveTimeout(20);
    }
    // From a chosen local address (another address of the loopback range).
    RawClient(std::uint16_t port, std::uint32_t localAddress) : comms_(settings_) {
        int fd = -1;
        platform::CreateTcpSocket(fd);
        platform::BindSocket(fd, localAddress, 0);
        std::uint32_t loopback = 0;
        platform::ParseAddress("127.0.0.1", loopback);
        platform::ConnectSocket(fd, loopback, static_cast<std::uint16_t>((port >> 8) | (port << 8)));
        accepted_ = std::make_unique<TORXSocketWrapper>(fd);
        comms_.AttachSocket(accepted_.get());
        comms_.SetReceiveTimeout(20);
    }

    TORXSocketWrapper& Socket() { return accepted_ ? *accepted_ : socket_; }
    RecordingCommsManager& Comms() { return comms_; }

    void Send(std::int32_t code, const std::function<void(TORXMemoryStream&)>& body = {}) {
        comms_.BeginMessage(code);
        if (body) body(comms_.CurrentStream());
        comms_.FinishMessage();
        comms_.SendMessage();
    }
    Reply Receive() {
        bool keepWaiting = true;
        comms_.ReceiveMessage(keepWaiting);
        Reply r;
        TORXCommsMemoryStream& in = comms_.ReceiveStream();
        r.Frame.assign(in.Memory(), in.Memory() + in.Size());
        comms_.OpenReceivedMessage();
        r.Code = in.RequestCode();
        r.Body.assign(in.Memory() + 32, in.Memory() + in.Size());
        return r;
    }
    Reply Request(std::int32_t code, const std::function<void(TORXMemoryStream&)>& body = {}) {
        Send(code, body);
        return Receive();
    }
    // Request 2; the session ID of the reply.
    std::int32_t Connect(const ConnectArgs& args = {}) {
        Reply r = Request(rqConnectSession, [&](TORXMemoryStream& s) {
            WriteConnectFields(s, args);
            s.WriteBoolean(false);
            s.WriteByte(0);
            s.WriteInt32(15);
            s.WriteInt32(100);
            s.WriteBoolean(false);
            s.WriteBoolean(false);
            s.WriteUInt32(1000);
            if (args.Version >= ConnectOptionClientVersion) s.WriteInt32(3);
        });
        if (r.Code != 0 || r.Body.size() < 4) return 0;
        return static_cast<std::int32_t>(r.Body[0] | r.Body[1] << 8 | r.Body[2] << 16 | r.Body[3] << 24);
    }
    // True when the server ends the connection within ms.
    bool ClosedWithin(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        TORXMemoryStream sink;
        while (std::chrono::steady_clock::now() < end) {
            if (!Socket().WaitReadable(20)) continue;
            bool wouldBlock = false;
            sink.SetCurrentPosition(0);
            try {
                if (Socket().Receive(sink, 65536, &wouldBlock) == 0 && !wouldBlock) return true;
            } catch (...) {
                return true;
            }
        }
        return false;
    }
    // True when nothing arrives within ms.
    bool SilentFor(int ms) { return !Socket().WaitReadable(ms); }

private:
    TORXEngineManagerSettings settings_;
    TORXClientSocketWrapper socket_;
    std::unique_ptr<TORXSocketWrapper> accepted_;
    RecordingCommsManager comms_;
};

inline std::string ReplyText(const Reply& r) {
    TORXMemoryStream s;
    s.WriteFromBuffer(r.Body.data(), static_cast<std::int32_t>(r.Body.size()));
    s.SetCurrentPosition(0);
    return s.ReadString();
}

struct LoggedEvent {
    std::int32_t Category;
    std::int32_t Function;
    std::int32_t ErrorCode;
    std::string Description;
};

template <class Engine = TORXServerEngineManager>
class ServerFixtureOf {
public:
    ServerFixtureOf() : engine(TORXEngineManager::Create<Engine>()) {
        engine->Settings().SetConfigPath(folder.path);
        engine->ServerAddress = "127.0.0.1";
        engine->ServerPort = 0;
        engine->ServerAuthorizedAddresses.Append("*");
        TORXServerTimings& t = engine->Timings();
        t.SessionLockTries = 3;
        t.SessionLockWaitMs = 10;
        t.SweepLockTries = 2;
        t.SweepLockWaitMs = 5;
        t.DeadSessionIntervalMs = 3600000;  // tests sweep by hand
        t.JobIntervalMs = 3600000;          // and check jobs by hand
        t.JobPollMs = 5;
        engine->RegisterRequestHandler(rqConnectSession, [](TORXServerThread& thread, TORXServerSessionManager*) {
            ReadConnectFields(thread.CurrentStream(), thread.ConnectDetails());
            TORXServerSessionManager* session = thread.Engine().CreateServerSession(thread);
            thread.Comms().BeginMessage(0);
            thread.CurrentStream().WriteInt32(session->SessionID());
            thread.Comms().FinishMessage();
            session->Unlock();
            return true;
        });
        engine->RegisterRequestHandler(rqReconnectSession, [](TORXServerThread& thread, TORXServerSessionManager*) {
            ReadConnectFields(thread.CurrentStream(), thread.ConnectDetails());
            const std::int32_t id = thread.CurrentStream().ReadInt32();
            const bool found = thread.Engine().ReconnectServerSession(thread, id);
            thread.Comms().BeginMessage(found ? 0 : errc::SessionGone);
            if (!found) thread.CurrentStream().WriteString("The session ID " + std::to_string(id) +
                                                          " is no longer present on the server");
            thread.Comms().FinishMessage();
            return found;
        });
    }
    ~ServerFixtureOf() {
        for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) delete *it;
        sessions.clear();
        engine.reset();
    }

    void Start() { engine->Start(); }
    std::uint16_t Port() const { return engine->ListeningPort(); }

    // A local session of the same configuration (for setup and the log).
    TORXLocalSessionManager& Local(const std::string& name = "Setup") {
        auto* session = new TORXLocalSessionManager(*engine, false, false);
        sessions.push_back(session);
        session->Connect("PC:1", name, "");
        return *session;
    }
    void Drop(TORXLocalSessionManager& session) {
        std::erase(sessions, &session);
        delete &session;
    }
    const std::string& AdminPassword() { return engine->Settings().AdministratorPassword(); }

    // Logs the client session in, in this process.
    void LoginSession(std::int32_t id) {
        TORXServerSessionManager* s = engine->LockServerSession(id, true);
        s->Login("HalvoAdmin", AdminPassword());
        s->Unlock();
    }

    // The log once what the server queued of connections not logged in is
    // written, as its timer writes it.
    std::vector<LoggedEvent> Log() {
        engine->Logins().WriteSummaries(false);
        TORXLocalSessionManager& reader = Local("Reader");
        std::vector<LoggedEvent> events;
        TORXLogManager& log = reader.LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            events.push_back({e.Category, e.Function, e.ErrorCode, e.Description});
        log.EndRead();
        Drop(reader);
        return events;
    }
    std::vector<LoggedEvent> LogOf(std::int32_t function) {
        std::vector<LoggedEvent> found;
        for (const LoggedEvent& e : Log())
            if (e.Function == function) found.push_back(e);
        return found;
    }

    TempFolder folder;
    std::unique_ptr<Engine> engine;
    std::vector<TORXLocalSessionManager*> sessions;
};

using ServerFixture = ServerFixtureOf<>;

}  // namespace halvo::testing
