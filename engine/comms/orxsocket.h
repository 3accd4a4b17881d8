// The engine's TCP sockets: a wrapper per socket that owns its descriptor
// and serialises sends and receives, the client wrapper that connects out,
// the server wrapper that listens, accepts on a thread of its own and hands
// each connection to a client thread from a cache of idle threads, and the
// two property-style socket classes the client and the server engine drive.
//
// Ownership: a wrapper owns its descriptor, which only the thread that owns
// the wrapper closes. Any thread may call Shutdown(), which wakes whoever is
// blocked on the socket and marks it closed at once without releasing the
// descriptor number, so the number cannot be handed to another connection
// while a thread still uses it. The server wrapper holds its client threads
// through shared pointers; a thread that ends takes itself out of the list
// under the list's lock, and the server's Close waits for every listed one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orxcommon_stream.h"
#include "orxcommon_thread.h"

namespace halvo {

constexpr std::int32_t InvalidSocket = -1;

// Event kinds reported through a wrapper's event hook.
constexpr std::int32_t SocketEventConnecting = 0;    // before connect
constexpr std::int32_t SocketEventConnected = 1;
constexpr std::int32_t SocketEventDisconnecting = 2;  // before the descriptor closes
constexpr std::int32_t SocketEventListening = 3;      // after bind, before listen
constexpr std::int32_t SocketEventAccepted = 4;       // argument: the new client wrapper

// Error kinds reported through a wrapper's error hook.
constexpr std::int32_t SocketErrorSend = 1;
constexpr std::int32_t SocketErrorReceive = 2;
// A connection the server could not take on (accept failed, or no thread
// could serve it); the server goes on accepting.
constexpr std::int32_t SocketErrorAccept = 3;

// Threads kept idle for the next connection unless set otherwise.
constexpr std::int32_t DefaultThreadCacheSize = 10;
// The accept thread's pause after a failed accept, so that a lasting failure
// (no descriptors left) never spins.
constexpr std::uint32_t AcceptRetryPauseMs = 100;

// "Socket error: <system text> (<number>), on API '<call>'".
[[noreturn]] void RaiseSocketError(const std::string& text, std::int32_t number,
                                   const std::string& apiName);

class TORXSocketWrapper;

using TORXSocketEventHook =
    std::function<void(TORXSocketWrapper& sender, std::int32_t kind, TORXSocketWrapper* argument)>;
using TORXSocketErrorHook =
    std::function<void(TORXSocketWrapper& sender, std::int32_t kind, std::int32_t& errorNumber)>;

// One TCP socket over IPv4. Sends, receives, the peer-address query and the
// close run under the wrapper's critical section.
class TORXSocketWrapper {
public:
    explicit TORXSocketWrapper(int socket = InvalidSocket);
    virtual ~TORXSocketWrapper();
    TORXSocketWrapper(const TORXSocketWrapper&) = delete;
    TORXSocketWrapper& operator=(const TORXSocketWrapper&) = delete;

    int Socket() const { return socket_; }
    bool IsOpen() const { return open_.load(); }
    // Port and address in network byte order, as kept for the socket.
    std::uint16_t Port() const { return port_; }
    std::uint32_t Address() const { return address_; }
    // The local port of a listening socket (host byte order), also when it
    // was bound as port 0; 0 when not listening.
    std::uint16_t BoundPort() const { return boundPort_; }
    std::int32_t LastError() const { return lastError_.load(); }

    void SetOnEvent(TORXSocketEventHook hook) { onEvent_ = std::move(hook); }
    void SetOnError(TORXSocketErrorHook hook) { onError_ = std::move(hook); }

    virtual void DoEvent(std::int32_t kind, TORXSocketWrapper* argument);
    virtual void DoError(std::int32_t kind, std::int32_t& errorNumber);

    // Raises the socket error for an errno-style result other than 0.
    void CheckResult(int result, const std::string& apiName);

    // Resolves the address to use. A host name wins over an address text;
    // with neither, `required` raises "No socket address specified" and
    // otherwise all addresses are meant. A service name wins over the port
    // (0 when the services database does not know it).
    void SetAddress(const std::string& host, const std::string& address, bool required,
                    std::int32_t port, const std::string& service);
    // Binds (port 0: an ephemeral port, see BoundPort) and listens.
    void Listen(const std::string& host, const std::string& address, std::int32_t port,
                const std::string& service);
    void Connect(const std::string& host, const std::string& address, std::int32_t port,
                 const std::string& service);
    // Closes the descriptor when it is this wrapper's socket; only the
    // thread that owns the wrapper calls it, once nobody else uses it.
    virtual void Close(int socket);
    void Close() { Close(socket_); }
    // From any thread, without the section: shuts the connection down,
    // which wakes accept, poll, recv and send on it, and clears the open
    // flag at once. Repeating it does nothing more.
    void Shutdown();
    // Ends this side's sending only (the peer reads the end of the stream
    // after what was sent); receiving goes on. Nothing when not open.
    void ShutdownWrite();

    // The peer's dotted IPv4 address; empty unless open.
    std::string GetPeerAddress();
    // Sends up to `count` bytes from the stream's position, waiting at most
    // timeoutMs (-1: no limit) for room in the send buffer; advances the
    // position and gives the bytes sent (0 when not open). A failure or a
    // time-out closes the socket and raises the socket error naming "send".
    std::int32_t Send(TORXMemoryStream& stream, std::int32_t count, std::int32_t timeoutMs = -1);
    // Receives up to `count` bytes into the stream at its position, growing
    // the stream only by what arrived; 0 when the peer closed or the socket
    // is not open. A failure closes the socket and raises naming "recv".
    // Given `wouldBlock`, it never waits: with nothing to read it gives 0
    // and sets the flag.
    std::int32_t Receive(TORXMemoryStream& stream, std::int32_t count, bool* wouldBlock = nullptr);
    // True when data (or the end of the connection) can be read within ms
    // milliseconds (-1: no limit).
    bool WaitReadable(std::int32_t ms);
    // Without waiting: whether the connection has ended (the peer closed
    // its side, an error, or not open any more), data still unread or not.
    bool PeerClosed();

protected:
    // Takes over a descriptor that has just been connected or accepted.
    void Attach(int socket);
    void ResetAddress();
    // Closes the descriptor (under fdMutex_) and forgets it.
    int ReleaseDescriptor();
    // Closes the socket after a failed transfer and raises unless the error
    // hook cleared the number.
    void FailTransfer(std::int32_t kind, int errorNumber, const char* apiName);

    TORXCriticalSection section_;

private:
    int OpenSocket();

    int socket_ = InvalidSocket;
    std::atomic<bool> open_{false};
    std::uint16_t family_ = 2;  // AF_INET
    std::uint16_t port_ = 0;
    std::uint32_t address_ = 0;
    std::uint16_t boundPort_ = 0;
    std::atomic<std::int32_t> lastError_{0};
    TORXSocketEventHook onEvent_;
    TORXSocketErrorHook onError_;
    // Guards the descriptor number between Shutdown and the close, so a
    // shutdown never reaches a number already given to another socket.
    std::mutex fdMutex_;
};

// The wrapper the client socket connects with.
class TORXClientSocketWrapper : public TORXSocketWrapper {
public:
    TORXClientSocketWrapper() : TORXSocketWrapper(InvalidSocket) {}
};

class TORXServerSocketWrapper;
class TORXServerClientThread;

// An accepted connection. It joins its server's client list when created,
// reports itself connected, and leaves the list when destroyed.
class TORXServerClientSocketWrapper : public TORXSocketWrapper {
public:
    TORXServerClientSocketWrapper(int socket, TORXServerSocketWrapper* owner);
    ~TORXServerClientSocketWrapper() override;
    TORXServerSocketWrapper* Owner() const { return owner_; }

private:
    TORXServerSocketWrapper* owner_;  // not owned
};

// Supplies the thread that serves a new connection, created suspended; the
// server starts it with the client (TORXServerClientThread::Launch).
using TORXGetThreadHook = std::function<std::shared_ptr<TORXServerClientThread>(
    TORXServerSocketWrapper& server)>;
// Decides from the peer's address whether a connection just accepted is
// served; a refused one is closed on the accept thread before anything is
// made for it.
using TORXAdmitHook = std::function<bool(const std::string& peerAddress)>;

class TORXServerAcceptThread : public TORXThread {
public:
    explicit TORXServerAcceptThread(TORXServerSocketWrapper* server);
    ~TORXServerAcceptThread() override;

protected:
    void Run() override;

private:
    TORXServerSocketWrapper* server_;  // not owned
};

// The listening socket with its accept thread, its client list and its
// cache of client threads.
class TORXServerSocketWrapper : public TORXSocketWrapper {
public:
    TORXServerSocketWrapper();
    ~TORXServerSocketWrapper() override;

    // Listens, then runs the accept thread.
    void StartListening(const std::string& host, const std::string& address, std::int32_t port,
                        const std::string& service);
    // One connection: accepts it, asks the admit hook, and hands it to a
    // client thread. Failures (no descriptors left, an aborted connection,
    // no thread to serve it) close that connection, are reported through
    // the error hook with kind SocketErrorAccept and pause the accept
    // thread briefly.
    virtual void Accept(int listeningSocket);
    // Stops accepting, ends every client thread (cached ones too) and
    // closes the listening socket; the cache size is kept.
    void Close(int socket) override;
    using TORXSocketWrapper::Close;

    std::int32_t ThreadCacheSize() const { return threadCacheSize_; }
    // Marks the listed threads cached exactly when their position is below
    // the smaller of the old and the new size: growing the cache never keeps
    // a thread that was running uncached.
    void SetThreadCacheSize(std::int32_t n);
    void SetOnGetThread(TORXGetThreadHook hook) { onGetThread_ = std::move(hook); }
    // Set before StartListening.
    void SetOnAdmit(TORXAdmitHook hook) { onAdmit_ = std::move(hook); }

    std::int32_t ThreadCount();
    std::int32_t ClientCount();
    // The listed threads, in list order (a snapshot).
    std::vector<std::shared_ptr<TORXServerClientThread>> Threads();

protected:
    // A plain client thread, created suspended.
    virtual std::shared_ptr<TORXServerClientThread> CreateClientThread();
    virtual std::unique_ptr<TORXServerClientSocketWrapper> CreateClientWrapper(int socket);
    // An idle listed thread takes the client; otherwise the get-thread hook
    // or CreateClientThread supplies a new one.
    virtual void GetClientThread(std::unique_ptr<TORXServerClientSocketWrapper> client);

private:
    friend class TORXServerClientSocketWrapper;
    friend class TORXServerClientThread;
    friend class TORXServerAcceptThread;

    void AddThread(const std::shared_ptr<TORXServerClientThread>& thread);
    void RemoveThread(const TORXServerClientThread* thread);
    void AddClient(TORXServerClientSocketWrapper* client);
    void RemoveClient(TORXServerClientSocketWrapper* client);
    // Called by a thread whose client is done: true (the thread stays
    // listed and idle) when it is cached; otherwise it is marked leaving,
    // so no new client is handed to it.
    bool KeepIdleThread(TORXServerClientThread& thread);
    void ReportAcceptFailure(std::int32_t errorNumber);
    void StopAcceptThread();
    void StopClientThreads();
    // Whether a stop has told every listed thread, shut their connections
    // down and taken the list over (they have not all ended yet); while the
    // stop is still telling them, the caller waits for it first. The list
    // section is not needed then.
    bool StopHoldsTheList();

    std::int32_t threadCacheSize_ = DefaultThreadCacheSize;
    std::vector<TORXServerClientSocketWrapper*> clients_;  // not owned
    std::vector<std::shared_ptr<TORXServerClientThread>> threads_;
    TORXCriticalSection listSection_;
    // Under the list section it is set to StopTelling while a stop tells the
    // threads, StopTold once it holds the list, NotStopping when all ended.
    enum : std::int32_t { NotStopping, StopTelling, StopTold };
    std::atomic<std::int32_t> stopping_{NotStopping};
    std::unique_ptr<TORXServerAcceptThread> acceptThread_;
    TORXEvent acceptPause_;
    TORXGetThreadHook onGetThread_;
    TORXAdmitHook onAdmit_;
};

// A thread that serves one connection at a time. A cached thread waits on
// its wake event for the next connection after each one; an uncached thread
// ends after its connection and frees itself when nobody else holds it.
class TORXServerClientThread : public TORXThread,
                               public std::enable_shared_from_this<TORXServerClientThread> {
public:
    // Created suspended; Launch starts it.
    explicit TORXServerClientThread(TORXServerSocketWrapper* server);
    ~TORXServerClientThread() override;

    // Lists the thread with the server, gives it its first client and
    // starts it. When no thread can be made it raises, the client is closed
    // and the thread leaves the list.
    void Launch(std::unique_ptr<TORXServerClientSocketWrapper> client);
    void SignalTerminate() override;
    void NotifyFinished() override;

    TORXServerSocketWrapper* Server() const { return server_; }
    // The connection being served; only the thread itself may use it.
    TORXServerClientSocketWrapper* Client() const { return client_.get(); }
    bool Cached() const { return cached_.load(); }

protected:
    void Run() override;
    // Serves the connection in Client(); the base serves nothing.
    virtual void ServeClient();

private:
    friend class TORXServerSocketWrapper;

    // Under the server's list section.
    void AssignClient(std::unique_ptr<TORXServerClientSocketWrapper> client);
    void ReleaseClient();

    TORXServerSocketWrapper* server_;  // not owned
    std::unique_ptr<TORXServerClientSocketWrapper> client_;
    TORXEvent wake_;
    std::atomic<bool> cached_{false};
    bool leaving_ = false;  // under the server's list section
};

class TORXCustomSocket;
using TORXSocketNotify = std::function<void(TORXCustomSocket& sender)>;
using TORXSocketAcceptNotify =
    std::function<void(TORXCustomSocket& sender, TORXSocketWrapper* client)>;
using TORXSocketErrorNotify =
    std::function<void(TORXCustomSocket& sender, std::int32_t kind, std::int32_t& errorNumber)>;

// The property-style front of a socket wrapper: address, host, port and
// service are set while inactive, Active opens and closes.
class TORXCustomSocket {
public:
    TORXCustomSocket() = default;
    virtual ~TORXCustomSocket() = default;
    TORXCustomSocket(const TORXCustomSocket&) = delete;
    TORXCustomSocket& operator=(const TORXCustomSocket&) = delete;

    bool Active() const { return active_; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    const std::string& Address() const { return address_; }
    const std::string& Host() const { return host_; }
    std::int32_t Port() const { return port_; }
    const std::string& Service() const { return service_; }
    // An equal value (texts ignoring case) is ignored; another raises
    // "Cannot perform this operation when the socket is open" while active.
    void SetAddress(const std::string& value);
    void SetHost(const std::string& value);
    void SetPort(std::int32_t value);
    void SetService(const std::string& value);

    void SetOnConnect(TORXSocketNotify hook) { onConnect_ = std::move(hook); }
    void SetOnConnecting(TORXSocketNotify hook) { onConnecting_ = std::move(hook); }
    void SetOnDisconnect(TORXSocketNotify hook) { onDisconnect_ = std::move(hook); }
    void SetOnListen(TORXSocketNotify hook) { onListen_ = std::move(hook); }
    void SetOnAccept(TORXSocketAcceptNotify hook) { onAccept_ = std::move(hook); }
    void SetOnError(TORXSocketErrorNotify hook) { onError_ = std::move(hook); }

    virtual TORXSocketWrapper& Wrapper() = 0;

protected:
    virtual void DoSetActive(bool value) = 0;
    // Routes the wrapper's events: connected and listening set the active
    // flag, disconnecting clears it.
    virtual void HandleEvent(TORXSocketWrapper* argument, std::int32_t kind);
    virtual void HandleError(std::int32_t kind, std::int32_t& errorNumber);
    // Hooks the wrapper's events to HandleEvent and HandleError.
    void RouteEvents(TORXSocketWrapper& wrapper);

private:
    void CheckInactive(bool changed);

    bool active_ = false;
    std::int32_t port_ = 0;
    std::string address_;
    std::string host_;
    std::string service_;
    TORXSocketNotify onConnect_, onConnecting_, onDisconnect_, onListen_;
    TORXSocketAcceptNotify onAccept_;
    TORXSocketErrorNotify onError_;
};

class TORXClientSocket : public TORXCustomSocket {
public:
    TORXClientSocket();
    ~TORXClientSocket() override;
    TORXClientSocketWrapper& Wrapper() override { return *wrapper_; }

protected:
    void DoSetActive(bool value) override;

private:
    std::unique_ptr<TORXClientSocketWrapper> wrapper_;
};

class TORXServerSocket : public TORXCustomSocket {
public:
    TORXServerSocket();
    // Deactivates first: every client thread ends.
    ~TORXServerSocket() override;
    TORXServerSocketWrapper& Wrapper() override { return *wrapper_; }

    void SetOnGetThread(TORXGetThreadHook hook) { wrapper_->SetOnGetThread(std::move(hook)); }
    void SetOnAdmit(TORXAdmitHook hook) { wrapper_->SetOnAdmit(std::move(hook)); }
    std::int32_t ThreadCacheSize() const { return wrapper_->ThreadCacheSize(); }
    void SetThreadCacheSize(std::int32_t n) { wrapper_->SetThreadCacheSize(n); }
    std::uint16_t BoundPort() const { return wrapper_->BoundPort(); }

protected:
    void DoSetActive(bool value) override;

private:
    std::unique_ptr<TORXServerSocketWrapper> wrapper_;
};

}  // namespace halvo
