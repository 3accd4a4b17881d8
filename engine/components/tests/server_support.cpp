// The server requests and the raw client of the etServer tests, on the
// comms tests' fixture.
#include "server_support.h"

#include "orxserver_fixture.h"

namespace halvo::testing {

// Registers the handlers for connect, login and logout, and implements the client that sends such
// requests as raw messages. A handler reads its fields from the thread's current stream, acts on
// the session and writes a reply between BeginMessage and FinishMessage. The request has to be
// read first, because the same stream accessor then takes the reply.
void RegisterSessionRequests(TORXEngineManager& serverManager) {
    // The cast is unchecked, so the argument must really be a server engine's manager.
    auto& engine = static_cast<TORXServerEngineManager&>(serverManager);
    engine.RegisterRequestHandler(rqConnectSession, [](TORXServerThread& thread, TORXServerSessionManager*) {
        ReadConnectFields(thread.CurrentStream(), thread.ConnectDetails());
        TORXServerSessionManager* session = thread.Engine().CreateServerSession(thread);
        thread.Comms().BeginMessage(0);
        thread.CurrentStream().WriteInt32(session->SessionID());
        thread.Comms().FinishMessage();
        // This handler created the session itself and so unlocks it too; the other handlers are
        // handed theirs.
        session->Unlock();
        return true;
    });
    engine.RegisterRequestHandler(3, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        const std::string user = thread.CurrentStream().ReadString();
        const std::string password = thread.CurrentStream().ReadString();
        session->Login(user, password);
        thread.Comms().BeginMessage(0);
        thread.Comms().FinishMessage();
        return true;
    });
    engine.RegisterRequestHandler(4, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        session->Logout();
        thread.Comms().BeginMessage(0);
        thread.Comms().FinishMessage();
        return true;
    });
}

struct TTestClient::Impl {
    explicit Impl(std::uint16_t port) : client(port) {}
    RawClient client;
};

TTestClient::TTestClient(std::uint16_t port) : impl_(std::make_unique<Impl>(port)) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
TTestClient::~TTestClient() = default;

std::int32_t TTestClient::Connect(const std::string& processName, const std::string& sessionName) {
    ConnectArgs args;
    args.Process = processName;
    args.Session = sessionName;
    return impl_->client.Connect(args);
}

std::int32_t TTestClient::Request(std::int32_t code, const std::vector<std::string>& strings) {
    Reply reply = impl_->client.Request(code, [&](TORXMemoryStream& s) {
        for (const std::string& text : strings) s.WriteString(text);
    });
    // A reply without a body holds no string to read. The qualified name is needed because the
    // member ReplyText hides the free function.
    replyText_ = reply.Body.empty() ? std::string() : halvo::testing::ReplyText(reply);
    return reply.Code;
}

void TTestClient::Close() { impl_->client.Socket().Close(); }

}  // namespace halvo::testing
