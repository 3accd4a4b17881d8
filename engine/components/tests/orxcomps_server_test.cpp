// An etServer engine component over engine/comms's server: a busy port ends
// the start with the stop events and 505, server sessions report their
// events with the session's record, and the test peer serves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms_test_util.h"
#include "components_test_util.h"
#include "database_fixture.h"
#include "orxcomps_error.h"
#include "orxenv.h"
#include "server_support.h"

// Handed to posix_spawn below so that the peer inherits this process's environment; POSIX leaves
// the declaration to the program.
extern char** environ;

using namespace halvo;
using namespace halvo::testing;

namespace {

// A socket listening on 127.0.0.1 at a port of the system's choice.
class TBusyPort {
public:
    // Binding to port 0 lets the system choose, and getsockname then reads the number back. If a
    // step fails, port_ stays 0, so a caller checks Port() against 0 first. The socket listens
    // until the destructor closes it, which keeps the port taken.
    TBusyPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~TBusyPort() { ::close(fd_); }
    std::int32_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::int32_t port_ = 0;
};

// The server settings of every test: the configuration in a fresh folder,
// loopback only, a port of the system's choice.
class ServerEngineTest : public EngineTest {
protected:
    // The settings are made while the engine is stopped. A test may still change them, the port
    // above all, before it calls SetActive(true) itself.
    ServerEngineTest() {
        engine.SetEngineType(etServer);
        engine.SetConfigPath(folder.path);
        engine.SetServerAddress("127.0.0.1");
        engine.SetServerPort(0);
    }

    TFolder folder;
};

TEST_F(ServerEngineTest, APortInUseEndsTheStartWithTheStopEventsAnd505) {
    TBusyPort busy;
    ASSERT_NE(busy.Port(), 0);
    engine.SetServerPort(busy.Port());
    LogEvents();
    try {
        engine.SetActive(true);
        FAIL();
    } catch (const EORXError& e) {
        EXPECT_EQ(e.ErrorCode(), 505);
        // rfind from position 0 can match only at the very start, so the result 0 means "begins
        // with". The reason in parentheses is left open.
        EXPECT_EQ(e.ErrorMessage().rfind("The HalvoDB server cannot be started (", 0), 0u) << e.ErrorMessage();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeStart", "BeforeStop", "AfterStop"}));
    EXPECT_FALSE(engine.Active());
    // The server object still exists after the failed start, and 0 stands for not listening.
    EXPECT_EQ(engine.Instance().ServerEngine()->ListeningPort(), 0);
}

TEST_F(ServerEngineTest, APortOutsideTheSocketRangeEndsTheStartWith505) {
    LogEvents();
    // The range must be checked before the number is cut to 16 bits: 65536 would become 0, a
    // request for a free port, 70000 would become 4464 and -1 would become 65535.
    for (const std::int32_t port : {65536, 70000, -1}) {
        engine.SetServerPort(port);
        try {
            engine.SetActive(true);
            FAIL() << port;
        } catch (const EORXError& e) {
            EXPECT_EQ(e.ErrorCode(), 505);
            EXPECT_EQ(e.ErrorMessage(),
                      "The HalvoDB server cannot be started (invalid port " + std::to_string(port) + ")");
        }
        EXPECT_FALSE(engine.Active());
    }
    // Three failed starts with three events apiece: BeforeStart, BeforeStop and AfterStop, as with
    // the busy port.
    EXPECT_EQ(log.size(), 9u);
}

TEST_F(ServerEngineTest, TheServerOperationsNeedAStartedEngine) {
    const std::string notStarted = "Cannot perform this operation when the engine has not been started";
    // The session number 1 exists nowhere; the calls must fail on the stopped engine before they
    // look for a session.
    const std::vector<std::function<void()>> calls{
        [&] { engine.GetServerUptime(); }, [&] { engine.GetServerSessionCount(); },
        [&] { engine.DisconnectServerSession(1); }, [&] { engine.RemoveServerSession(1); }};
    for (const auto& call : calls) {
        try {
            call();
            FAIL();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(notStarted), std::string::npos) << e.what();
        }
    }
    engine.SetActive(true);
    EXPECT_GE(engine.GetServerUptime(), 0);
    EXPECT_EQ(engine.GetServerSessionCount(), 0);
    // Once the engine runs, an unknown session is answered with false and not with an exception.
    EXPECT_FALSE(engine.DisconnectServerSession(12345));
    EXPECT_FALSE(engine.RemoveServerSession(12345));
    engine.SetActive(false);
}

TEST_F(EngineTest, AClientEngineAnswersTheServerOperationsWithNothing) {
    engine.SetActive(true);
    // -1 keeps an engine without a server apart from a server that has just started, whose uptime
    // may be 0.
    EXPECT_EQ(engine.GetServerUptime(), -1);
    EXPECT_EQ(engine.GetServerSessionCount(), 0);
    EXPECT_FALSE(engine.DisconnectServerSession(1));
    EXPECT_FALSE(engine.RemoveServerSession(1));
    engine.SetActive(false);
}

// The session is held by value, so an entry keeps the record as it was at the moment of its event.
struct TSeenEvent {
    TORXServerSessionEventType type;
    TORXServerSession session;
};

TEST_F(ServerEngineTest, ASessionReportsItsLifeInOrder) {
    RegisterSessionRequests(engine.EngineManager());
    std::mutex mutex;
    std::vector<TSeenEvent> seen;
    int marker = 0;
    void* closedWith = nullptr;
    engine.SetOnServerSessionEvent([&](TORXEngine& sender, TORXServerSessionEventType type,
                                       const TORXServerSession& session, void*& userObject) {
        // The server may raise events while the test body polls the list, so both sides take this
        // mutex around seen and closedWith.
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(&sender, &engine);
        seen.push_back({type, session});
        // marker serves just as an address: what the handler stores at seOpen must come back at
        // seClose.
        if (type == seOpen) userObject = &marker;
        if (type == seClose) closedWith = userObject;
    });
    engine.SetActive(true);
    // Computer name, colon and process number, such as "host:4711". The client sends it at
    // Connect, and the records must show it as ProcessID.
    const std::string process =
        TORXEnvironment::ReadComputerName() + ":" + std::to_string(TORXEnvironment::CurrentProcessId());
    {
        // The configured port is 0, so the real one is known only from ListeningPort after the
        // start.
        TTestClient client(static_cast<std::uint16_t>(engine.Instance().ServerEngine()->ListeningPort()));
        const std::int32_t id = client.Connect(process, "Components");
        ASSERT_NE(id, 0);
        ASSERT_EQ(client.Request(3, {"HalvoAdmin", engine.AdministratorPassword()}), 0) << client.ReplyText();
        ASSERT_EQ(client.Request(4), 0) << client.ReplyText();
        client.Close();
    }
    // The server notices the client's close in its own time. The predicate holds the lock just for
    // one look, so the handler can add events between two looks.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return !seen.empty() && seen.back().type == seClose;
    }));
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<TORXServerSessionEventType> types;
    for (const TSeenEvent& e : seen) types.push_back(e.type);
    EXPECT_EQ(types, (std::vector<TORXServerSessionEventType>{seOpen, seConnect, seLogin, seLogout, seDisconnect,
                                                              seClose}));
    for (const TSeenEvent& e : seen) {
        EXPECT_EQ(e.session.SessionID, seen[0].session.SessionID);
        EXPECT_EQ(e.session.SessionName, "Components");
        EXPECT_EQ(e.session.ProcessID, process);
        // The name is present at seLogin alone: by seLogout the record has lost its user again.
        EXPECT_EQ(e.session.UserName, e.type == seLogin ? "HalvoAdmin" : "") << e.type;
        EXPECT_GT(e.session.CreatedOn, 0);
    }
    // By the order checked above, index 1 is seConnect and index 4 is seDisconnect, whose record
    // already says not connected.
    EXPECT_EQ(seen[1].session.RemoteAddress, "127.0.0.1");
    EXPECT_TRUE(seen[1].session.Connected);
    EXPECT_FALSE(seen[4].session.Connected);
    EXPECT_EQ(closedWith, &marker);
}

// Runs the peer with its standard input and output on pipes.
class TPeer {
public:
    // One pipe feeds the child's input and the other takes its output. dup2 leaves the copies 0
    // and 1 open across exec, while O_CLOEXEC drops the originals; otherwise the child would hold
    // the write end of its own input and never see it close. If pipe2 fails, pid_ stays -1 and
    // ReadLine returns an empty string.
    explicit TPeer(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> all{HALVO_COMPONENTS_PEER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer into the strings of all, which must not change until the spawn is
        // done.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // After a failed spawn the stored process number is unspecified, so it is set back to the
        // -1 that Wait and the destructor test for.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends have just been closed here; with out[1] still open, ReadLine would wait
        // on after the peer's exit instead of seeing the end.
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    // The input is closed first because that is the peer's signal to end; waiting before it would
    // block.
    ~TPeer() {
        CloseInput();
        if (pid_ > 0) Wait();
        if (stdout_ != nullptr) std::fclose(stdout_);
    }
    // The next line the peer prints, without its line break.
    std::string ReadLine() {
        // One call takes at most 255 characters, so a longer line comes in pieces.
        char buffer[256] = {};
        if (stdout_ == nullptr || std::fgets(buffer, sizeof buffer, stdout_) == nullptr) return {};
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    void CloseInput() {
        if (stdin_ >= 0) ::close(stdin_);
        // A second call, such as the destructor's, then does nothing; the old number may belong to
        // another file by that time.
        stdin_ = -1;
    }
    // The exit code, -1 when the peer did not exit.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        // The process is reaped once; a later call returns -1, as does a peer ended by a signal.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

TEST(ComponentsPeer, ServesUntilItsInputCloses) {
    TFolder folder;
    TPeer peer({"serve", folder.path});
    const std::string line = peer.ReadLine();
    // The peer prints its port as its first line. atoi gives 0 for an empty or non-numeric line,
    // so a peer that did not start fails the next check.
    const int port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << line;
    {
        // The peer's server answers; a request without a session is unknown.
        TTestClient client(static_cast<std::uint16_t>(port));
        EXPECT_EQ(client.Request(303), 1103);
        EXPECT_EQ(client.ReplyText(), "An invalid or unknown request was sent to the server");
    }
    peer.CloseInput();
    EXPECT_EQ(peer.Wait(), 0);
}

}  // namespace
