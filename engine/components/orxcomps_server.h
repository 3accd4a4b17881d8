// The server engine as the engine component drives it.
//
// An engine component of type etServer runs a server engine manager (the
// listening socket, server threads and server sessions of engine/comms)
// instead of the plain engine manager. The component needs four things of
// it, declared here: the engine manager itself, the copy of the component's
// server settings before each start, the port it listens on, and a hook
// through which server sessions report their events (open, connect, login,
// logout, disconnect, close) together with what the event's record is
// filled from.
//
// The server engine is engine/comms's server engine manager; tests may put
// a factory of their own in its place (SetServerEngineFactory).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace halvo {

class TORXEngineManager;
struct TORXEngineValues;

// One server session as its event reports it. Texts are read at the event.
class TORXServerSessionSource {
public:
    virtual ~TORXServerSessionSource() = default;
    virtual std::int32_t SessionID() = 0;
    virtual std::string SessionName() = 0;
    virtual std::string SessionDescription() = 0;
    // Engine timestamps (milliseconds, day number times 86,400,000 plus time).
    virtual std::int64_t CreatedOn() = 0;
    virtual std::int64_t LastConnectedOn() = 0;
    // Whether a server thread serves it now.
    virtual bool Connected() = 0;
    virtual bool Encrypted() = 0;
    virtual std::string RemoteAddress() = 0;
    // The user logged in now, empty before login and after logout.
    virtual std::string UserName() = 0;
    // The client's computer name, ":" and its process ID.
    virtual std::string ProcessID() = 0;
    // The slot a program keeps its own per-session object in.
    virtual void* UserObject() = 0;
    virtual void SetUserObject(void* object) = 0;
};

// Called on the server thread that serves the session, with the event kind
// (0 open .. 5 close).
using TORXServerSessionHook = std::function<void(std::int32_t kind, TORXServerSessionSource& session)>;

class TORXServerEngine {
public:
    virtual ~TORXServerEngine() = default;
    // The engine manager the component starts and stops; owned by this.
    virtual TORXEngineManager& Manager() = 0;
    // Copies the component's server settings onto the manager (called while
    // it is stopped, before each start).
    virtual void ApplySettings(const TORXEngineValues& values) = 0;
    // The port the started engine listens on (useful when port 0 was asked
    // for); 0 while it does not listen.
    virtual std::int32_t ListeningPort() = 0;
    // What the server window reads and does while the engine runs: seconds
    // since it started listening (-1 while it does not), the number of
    // server sessions, and a session's disconnect or removal by its ID
    // (false when no session has it).
    virtual std::int64_t GetServerUptime() = 0;
    virtual std::int32_t GetServerSessionCount() = 0;
    virtual bool DisconnectSessionById(std::int32_t id) = 0;
    virtual bool RemoveSessionById(std::int32_t id) = 0;
};

using TORXServerEngineFactory = std::function<std::unique_ptr<TORXServerEngine>(TORXServerSessionHook hook)>;

// Replaces the process's server engine by the factory's (an empty one puts
// engine/comms's back).
void SetServerEngineFactory(TORXServerEngineFactory factory);
// A new server engine whose sessions report through the hook.
std::unique_ptr<TORXServerEngine> CreateServerEngine(TORXServerSessionHook hook);

}  // namespace halvo
