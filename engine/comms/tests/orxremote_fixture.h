// How the remote session tests set up: a server engine with the real session
// requests over a configuration in a fresh folder (the server fixture), a
// client engine of its own, remote sessions on it pointed at the server,
// and a scripted server that answers with whatever frames a test composes.
//
//   RemoteFixture f;                 // not started: register test handlers first
//   f.Start();
//   TestRemoteSession& s = f.LoggedIn();
//   s.GetServerDateTime();
#pragma once

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orxremote.h"
#include "orxserver_fixture.h"

namespace halvo::testing {

// The remote session as a program uses it; databases are not opened here.
class TestRemoteSession : public TORXRemoteSessionManager {
public:
    using TORXRemoteSessionManager::TORXRemoteSessionManager;
    TORXDatabaseManager* OpenDatabase(const std::string& name, std::int32_t) override {
        RaiseEngineError(errc::DoesNotExist, "The database " + name + " is not opened by these tests");
    }
};

class RemoteFixture {
public:
    RemoteFixture() {
        // The server fixture's test handshakes give way to the real ones.
        RegisterSessionRequestHandlers(*server.engine);
        // A reconnect may wait for the thread of the dropped connection to
        // give the session's lock back; on a loaded machine that takes a while.
        server.engine->Timings().SessionLockTries = 300;
    }
    ~RemoteFixture() {
        for (auto it = remotes.rbegin(); it != remotes.rend(); ++it) delete *it;
        remotes.clear();
    }

    void Start() { server.Start(); }
    std::uint16_t Port() { return server.Port(); }

    // A session pointed at the server, not connected, without pings.
    TestRemoteSession& NewSession() {
        auto* session = new TestRemoteSession(*client);
        remotes.push_back(session);
        session->SetRemoteAddress("127.0.0.1");
        session->SetRemotePort(Port());
        session->SetRemotePing(false);
        session->SetRemoteTimeout(20);
        return *session;
    }
    TestRemoteSession& Connected(const std::string& sessionName = "HlvSessionMainRemote") {
        TestRemoteSession& session = NewSession();
        session.Connect("OFFICEPC:4242", sessionName, "");
        return session;
    }
    TestRemoteSession& LoggedIn(const std::string& sessionName = "HlvSessionMainRemote") {
        TestRemoteSession& session = Connected(sessionName);
        session.Login("HalvoAdmin", server.AdminPassword());
        return session;
    }
    void Free(TestRemoteSession& session) {
        std::erase(remotes, &session);
        delete &session;
    }

    ServerFixture server;
    std::unique_ptr<TORXEngineManager> client = TORXEngineManager::Create();
    std::vector<TestRemoteSession*> remotes;
};

// Request 2 from a raw client, as a 2.05 client sends it; the session ID of
// the real server's reply (after its version, build and product code).
inline std::int32_t RawConnect(RawClient& client) {
    Reply r = client.Request(rqConnectSession, [](TORXMemoryStream& s) {
        WriteConnectFields(s, {});
        s.WriteBoolean(false);
        s.WriteByte(0);
        s.WriteInt32(15);
        s.WriteInt32(100);
        s.WriteBoolean(false);
        s.WriteBoolean(false);
        s.WriteUInt32(1000);
        s.WriteInt32(3);
    });
    constexpr std::size_t idOffset = 8 + 4 + 4 + 11;
    if (r.Code != 0 || r.Body.size() < idOffset + 4) return 0;
    const std::uint8_t* id = r.Body.data() + idOffset;
    return static_cast<std::int32_t>(id[0] | id[1] << 8 | id[2] << 16 | id[3] << 24);
}

// A listening socket on 127.0.0.1 whose connections a test serves by hand,
// one frame at a time.
class ScriptedServer {
public:
    ScriptedServer() {
        platform::CreateTcpSocket(listener_);
        platform::SetReuseAddress(listener_);
        platform::BindSocket(listener_, htonl(INADDR_LOOPBACK), 0);
        platform::ListenSocket(listener_);
        std::uint16_t port = 0;
        platform::GetLocalPort(listener_, port);
        port_ = ntohs(port);
    }
    ~ScriptedServer() {
        if (thread_.joinable()) thread_.join();
        platform::CloseSocket(listener_);
    }
    std::uint16_t Port() const { return port_; }

    using TServe = std::function<void(RecordingCommsManager& comms, TORXSocketWrapper& socket)>;
    // Runs `serve` on a thread with the next accepted connection.
    void Serve(TServe serve) { ServeEach({std::move(serve)}); }
    // The same for as many connections one after the other.
    void ServeEach(std::vector<TServe> serves) {
        thread_ = std::thread([this, serves = std::move(serves)] {
            for (const TServe& serve : serves) {
                int fd = -1;
                if (platform::AcceptSocket(listener_, fd) != 0) return;
                TORXSocketWrapper socket(fd);
                RecordingCommsManager comms(settings_);
                comms.AttachSocket(&socket);
                comms.SetReceiveTimeout(20);
                try {
                    serve(comms, socket);
                } catch (...) {
                    // The client went away: what the test checks happened there.
                }
                comms.DetachSocket();
            }
        });
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    // Receives and opens one request; its code.
    static std::int32_t Receive(RecordingCommsManager& comms) {
        bool keepWaiting = true;
        comms.ReceiveMessage(keepWaiting);
        comms.OpenReceivedMessage();
        return comms.ReceiveStream().RequestCode();
    }
    static void Reply(RecordingCommsManager& comms, std::int32_t code,
                      const std::function<void(TORXMemoryStream&)>& body = {}) {
        comms.BeginMessage(code);
        if (body) body(comms.CurrentStream());
        comms.FinishMessage();
        comms.SendMessage();
    }
    // Answers the connect request as the real server does, session ID 7.
    static void AcceptConnect(RecordingCommsManager& comms) {
        comms.SetHandshake(true);
        Receive(comms);
        Reply(comms, 0, [](TORXMemoryStream& out) {
            out.WriteCurrency(20500);
            out.WriteInt32(7);
            out.WriteString("DEDADEVOVER");
            out.WriteInt32(7);
        });
        comms.SetHandshake(false);
    }

private:
    TORXEngineManagerSettings settings_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace halvo::testing
