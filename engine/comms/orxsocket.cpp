// Socket wrappers, the accept thread and the cached client threads; see
// orxsocket.h for who owns what.
#include "orxsocket.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "orxenv.h"
#include "orxfilemgr.h"
#include "orxstring_collate.h"
#include "ossocket.h"

namespace halvo {

namespace {

[[noreturn]] void RaisePlain(const char* text) { throw EORXRuntimeError(text); }

}  // namespace

void RaiseSocketError(const std::string& text, std::int32_t number, const std::string& apiName) {
    throw EORXRuntimeError(FormatEngineMessage("Socket error: %s (%s), on API '%s'",
                                               {text, std::to_string(number), apiName}));
}

// --- TORXSocketWrapper ---

TORXSocketWrapper::TORXSocketWrapper(int socket) : socket_(socket), open_(socket != InvalidSocket) {}

TORXSocketWrapper::~TORXSocketWrapper() {
    onEvent_ = nullptr;
    onError_ = nullptr;
    ReleaseDescriptor();
}

void TORXSocketWrapper::DoEvent(std::int32_t kind, TORXSocketWrapper* argument) {
    if (onEvent_) onEvent_(*this, kind, argument);
}

void TORXSocketWrapper::DoError(std::int32_t kind, std::int32_t& errorNumber) {
    if (onError_) onError_(*this, kind, errorNumber);
}

void TORXSocketWrapper::CheckResult(int result, const std::string& apiName) {
    if (result == 0) return;
    lastError_.store(result);
    RaiseSocketError(OSErrorText(result), result, apiName);
}

void TORXSocketWrapper::ResetAddress() {
    family_ = 2;
    address_ = 0;
    port_ = 0;
}

void TORXSocketWrapper::Attach(int socket) {
    std::lock_guard<std::mutex> lock(fdMutex_);
    socket_ = socket;
}

int TORXSocketWrapper::ReleaseDescriptor() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    open_.store(false);
    if (socket_ == InvalidSocket) return 0;
    const int rc = platform::CloseSocket(socket_);
    socket_ = InvalidSocket;
    return rc;
}

void TORXSocketWrapper::Shutdown() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (socket_ != InvalidSocket && open_.exchange(false)) platform::ShutdownSocket(socket_);
    open_.store(false);
}

void TORXSocketWrapper::ShutdownWrite() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (socket_ != InvalidSocket && open_.load()) platform::ShutdownSocketWrite(socket_);
}

void TORXSocketWrapper::SetAddress(const std::string& host, const std::string& address,
                                   bool required, std::int32_t port, const std::string& service) {
    family_ = 2;
    if (!host.empty()) {
        std::uint32_t resolved = 0;
        // A name that does not resolve is an error: the all-zero address it
        // would leave means this machine on Linux, not "nowhere".
        const int rc = platform::ResolveHost(host, resolved);
        if (rc != 0) RaiseSocketError(platform::ResolveErrorText(rc), rc, "getaddrinfo");
        address_ = resolved;
    } else if (!address.empty()) {
        std::uint32_t parsed = 0;
        CheckResult(platform::ParseAddress(address, parsed), "inet_pton");
        address_ = parsed;
    } else if (required) {
        RaisePlain("No socket address specified");
    } else {
        address_ = 0;
    }
    if (!service.empty()) {
        std::uint16_t found = 0;
        if (platform::LookupService(service, found) != 0) found = 0;
        port_ = found;
    } else {
        port_ = static_cast<std::uint16_t>(((port & 0xFF) << 8) | ((port >> 8) & 0xFF));
    }
}

int TORXSocketWrapper::OpenSocket() {
    int fd = InvalidSocket;
    if (platform::CreateTcpSocket(fd) != 0) RaisePlain("Cannot create new socket");
    Attach(fd);
    return fd;
}

void TORXSocketWrapper::Listen(const std::string& host, const std::string& address,
                               std::int32_t port, const std::string& service) {
    if (IsOpen()) RaisePlain("Cannot listen on an open socket");
    const int fd = OpenSocket();
    try {
        SetAddress(host, address, false, port, service);
        CheckResult(platform::SetReuseAddress(fd), "setsockopt");
        CheckResult(platform::BindSocket(fd, address_, port_), "bind");
        std::uint16_t bound = 0;
        CheckResult(platform::GetLocalPort(fd, bound), "getsockname");
        boundPort_ = static_cast<std::uint16_t>((bound >> 8) | (bound << 8));
        DoEvent(SocketEventListening, nullptr);
        CheckResult(platform::ListenSocket(fd), "listen");
        open_.store(true);
    } catch (...) {
        ReleaseDescriptor();
        ResetAddress();
        boundPort_ = 0;
        throw;
    }
}

void TORXSocketWrapper::Connect(const std::string& host, const std::string& address,
                                std::int32_t port, const std::string& service) {
    if (IsOpen()) RaisePlain("Socket already open");
    // The address comes first, so a name that does not resolve costs no socket.
    SetAddress(host, address, true, port, service);
    const int fd = OpenSocket();
    try {
        DoEvent(SocketEventConnecting, nullptr);
        CheckResult(platform::ConnectSocket(fd, address_, port_), "connect");
        platform::SetNoDelay(fd);
        open_.store(true);
        DoEvent(SocketEventConnected, nullptr);
    } catch (...) {
        ReleaseDescriptor();
        ResetAddress();
        throw;
    }
}

void TORXSocketWrapper::Close(int socket) {
    TORXSectionGuard guard(section_);
    if (socket == InvalidSocket || socket != socket_) return;
    DoEvent(SocketEventDisconnecting, nullptr);
    const int rc = ReleaseDescriptor();
    ResetAddress();
    boundPort_ = 0;
    CheckResult(rc, "close");
}

std::string TORXSocketWrapper::GetPeerAddress() {
    TORXSectionGuard guard(section_);
    if (!IsOpen()) return {};
    std::string text;
    CheckResult(platform::GetPeerAddress(socket_, text), "getpeername");
    return text;
}

void TORXSocketWrapper::FailTransfer(std::int32_t kind, int errorNumber, const char* apiName) {
    std::int32_t number = errorNumber;
    lastError_.store(number);
    DoError(kind, number);
    Close(socket_);
    if (number != 0) RaiseSocketError(OSErrorText(number), number, apiName);
}

std::int32_t TORXSocketWrapper::Send(TORXMemoryStream& stream, std::int32_t count,
                                     std::int32_t timeoutMs) {
    TORXSectionGuard guard(section_);
    if (!IsOpen()) return 0;
    count = std::min(count, stream.GetRemaining());
    if (count <= 0) return 0;
    // The send never blocks: when the send buffer is full it waits for room
    // with a time limit that a Shutdown from another thread cuts short.
    const std::uint32_t start = TORXEnvironment::CurrentTickCount();
    for (;;) {
        std::int32_t sent = 0;
        int rc = platform::SendSocket(socket_, stream.Memory() + stream.Position(), count, true, sent);
        if (rc == EAGAIN || rc == EWOULDBLOCK) {
            std::int32_t wait = -1;
            if (timeoutMs >= 0) {
                const std::uint32_t spent =
                    TORXEnvironment::ElapsedTicks(start, TORXEnvironment::CurrentTickCount());
                wait = spent >= static_cast<std::uint32_t>(timeoutMs)
                           ? 0
                           : timeoutMs - static_cast<std::int32_t>(spent);
            }
            bool ready = false;
            rc = platform::WaitSocket(socket_, true, wait, ready);
            if (rc == 0 && !ready) rc = ETIMEDOUT;
            if (rc == 0) continue;
        }
        if (rc != 0) {
            FailTransfer(SocketErrorSend, rc, "send");
            return 0;
        }
        stream.Seek(soFromCurrent, sent);
        return sent;
    }
}

std::int32_t TORXSocketWrapper::Receive(TORXMemoryStream& stream, std::int32_t count,
                                        bool* wouldBlock) {
    if (wouldBlock) *wouldBlock = false;
    TORXSectionGuard guard(section_);
    if (!IsOpen() || count <= 0) return 0;
    const std::int32_t position = stream.Position();
    const std::int32_t oldSize = stream.Size();
    if (position < 0) return 0;
    // Room for what may come; the size is cut back to what arrived.
    if (static_cast<std::int64_t>(position) + count > oldSize) stream.SetSize(position + count);
    std::int32_t received = 0;
    int rc = platform::ReceiveSocket(socket_, stream.Memory() + position, count,
                                     wouldBlock != nullptr, received);
    stream.SetSize(std::max(oldSize, position + received));
    stream.SetCurrentPosition(position + received);
    if (wouldBlock && (rc == EAGAIN || rc == EWOULDBLOCK)) {
        *wouldBlock = true;
        rc = 0;
    }
    if (rc != 0) FailTransfer(SocketErrorReceive, rc, "recv");
    return received;
}

bool TORXSocketWrapper::WaitReadable(std::int32_t ms) {
    // Not under the section: a reader waiting here must not hold up a send.
    if (socket_ == InvalidSocket || !IsOpen()) return true;
    bool ready = false;
    const int rc = platform::WaitSocket(socket_, false, ms, ready);
    return rc != 0 || ready;
}

bool TORXSocketWrapper::PeerClosed() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (socket_ == InvalidSocket || !open_.load()) return true;
    bool closed = false;
    return platform::SocketPeerClosed(socket_, closed) != 0 || closed;
}

// --- TORXServerClientSocketWrapper ---

TORXServerClientSocketWrapper::TORXServerClientSocketWrapper(int socket,
                                                             TORXServerSocketWrapper* owner)
    : TORXSocketWrapper(socket), owner_(owner) {
    if (owner_) owner_->AddClient(this);
    DoEvent(SocketEventConnected, nullptr);
}

TORXServerClientSocketWrapper::~TORXServerClientSocketWrapper() {
    if (owner_) owner_->RemoveClient(this);
}

// --- TORXServerAcceptThread ---

TORXServerAcceptThread::TORXServerAcceptThread(TORXServerSocketWrapper* server)
    : TORXThread(true), server_(server) {}

TORXServerAcceptThread::~TORXServerAcceptThread() { TerminateAndWait(); }

void TORXServerAcceptThread::Run() {
    while (!Terminated()) server_->Accept(server_->Socket());
}

// --- TORXServerSocketWrapper ---

TORXServerSocketWrapper::TORXServerSocketWrapper() : TORXSocketWrapper(InvalidSocket) {}

TORXServerSocketWrapper::~TORXServerSocketWrapper() {
    try {
        TORXServerSocketWrapper::Close(Socket());
    } catch (...) {
        // Destruction goes on; the descriptor is released by the base.
    }
}

void TORXServerSocketWrapper::StartListening(const std::string& host, const std::string& address,
                                             std::int32_t port, const std::string& service) {
    Listen(host, address, port, service);
    if (!IsOpen()) return;
    acceptThread_ = std::make_unique<TORXServerAcceptThread>(this);
    try {
        acceptThread_->Resume();
    } catch (...) {
        acceptThread_.reset();
        TORXSocketWrapper::Close(Socket());
        throw;
    }
}

void TORXServerSocketWrapper::ReportAcceptFailure(std::int32_t errorNumber) {
    try {
        DoError(SocketErrorAccept, errorNumber);
    } catch (...) {
        // A failing report must not end the accept loop.
    }
    acceptPause_.Wait(AcceptRetryPauseMs);
}

void TORXServerSocketWrapper::Accept(int listeningSocket) {
    int fd = InvalidSocket;
    std::string address;
    const int rc = platform::AcceptSocket(listeningSocket, fd, &address);
    if (rc != 0) {
        // After a shutdown the loop is ending: nothing to report.
        if (IsOpen()) ReportAcceptFailure(rc);
        return;
    }
    std::unique_ptr<TORXServerClientSocketWrapper> client;
    try {
        // Refused before anything is made for it: a flood of connections
        // the caps refuse costs the accept thread only the accept and the
        // close, so the listen queue keeps room for the connections it
        // serves.
        if (onAdmit_ && !onAdmit_(address)) {
            platform::CloseSocket(fd);
            return;
        }
        platform::SetNoDelay(fd);
        client = CreateClientWrapper(fd);
    } catch (...) {
        platform::CloseSocket(fd);
        ReportAcceptFailure(ENOMEM);
        return;
    }
    try {
        DoEvent(SocketEventAccepted, client.get());
        // A connection the accept handler closed is refused here: no thread
        // is taken for it.
        if (!client->IsOpen()) return;
        GetClientThread(std::move(client));
    } catch (...) {
        // The connection was closed with the client wrapper that could not
        // be served.
        ReportAcceptFailure(EAGAIN);
    }
}

std::unique_ptr<TORXServerClientSocketWrapper> TORXServerSocketWrapper::CreateClientWrapper(
    int socket) {
    return std::make_unique<TORXServerClientSocketWrapper>(socket, this);
}

std::shared_ptr<TORXServerClientThread> TORXServerSocketWrapper::CreateClientThread() {
    return std::make_shared<TORXServerClientThread>(this);
}

void TORXServerSocketWrapper::GetClientThread(std::unique_ptr<TORXServerClientSocketWrapper> client) {
    {
        TORXSectionGuard guard(listSection_);
        for (const auto& thread : threads_) {
            if (!thread->client_ && !thread->leaving_) {
                thread->AssignClient(std::move(client));
                return;
            }
        }
    }
    std::shared_ptr<TORXServerClientThread> thread;
    if (onGetThread_) thread = onGetThread_(*this);
    if (!thread) thread = CreateClientThread();
    thread->Launch(std::move(client));
}

void TORXServerSocketWrapper::SetThreadCacheSize(std::int32_t n) {
    TORXSectionGuard guard(listSection_);
    if (n == threadCacheSize_) return;
    const std::int32_t limit = std::min(threadCacheSize_, n);
    threadCacheSize_ = n;
    for (std::size_t i = 0; i < threads_.size(); ++i)
        threads_[i]->cached_.store(static_cast<std::int64_t>(i) < limit);
}

void TORXServerSocketWrapper::AddThread(const std::shared_ptr<TORXServerClientThread>& thread) {
    TORXSectionGuard guard(listSection_);
    if (std::find(threads_.begin(), threads_.end(), thread) != threads_.end()) return;
    threads_.push_back(thread);
    thread->cached_.store(threadCacheSize_ >= static_cast<std::int32_t>(threads_.size()));
}

void TORXServerSocketWrapper::RemoveThread(const TORXServerClientThread* thread) {
    if (StopHoldsTheList()) return;
    TORXSectionGuard guard(listSection_);
    std::erase_if(threads_, [&](const auto& t) { return t.get() == thread; });
}

void TORXServerSocketWrapper::AddClient(TORXServerClientSocketWrapper* client) {
    TORXSectionGuard guard(listSection_);
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        clients_.push_back(client);
}

void TORXServerSocketWrapper::RemoveClient(TORXServerClientSocketWrapper* client) {
    if (StopHoldsTheList()) return;  // emptied when every thread has ended
    TORXSectionGuard guard(listSection_);
    std::erase(clients_, client);
}

bool TORXServerSocketWrapper::KeepIdleThread(TORXServerClientThread& thread) {
    // The client is taken back and the thread's future decided in one step,
    // so a client is never handed to a thread that is about to end.
    std::unique_ptr<TORXServerClientSocketWrapper> done;
    bool stay = false;
    if (StopHoldsTheList()) {
        // The stop has told every thread and shut every connection down;
        // nobody else touches this thread's client any more.
        done = std::move(thread.client_);
        thread.leaving_ = true;
    } else {
        TORXSectionGuard guard(listSection_);
        done = std::move(thread.client_);
        stay = !thread.Terminated() && thread.cached_.load();
        if (!stay) thread.leaving_ = true;
    }
    done.reset();  // closes the connection, outside the list section
    return stay;
}

std::int32_t TORXServerSocketWrapper::ThreadCount() {
    TORXSectionGuard guard(listSection_);
    return static_cast<std::int32_t>(threads_.size());
}

std::int32_t TORXServerSocketWrapper::ClientCount() {
    TORXSectionGuard guard(listSection_);
    return static_cast<std::int32_t>(clients_.size());
}

std::vector<std::shared_ptr<TORXServerClientThread>> TORXServerSocketWrapper::Threads() {
    TORXSectionGuard guard(listSection_);
    return threads_;
}

void TORXServerSocketWrapper::StopAcceptThread() {
    if (!acceptThread_) return;
    acceptThread_->SignalTerminate();
    Shutdown();  // the blocked accept returns
    acceptPause_.Signal();
    acceptThread_.reset();
}

void TORXServerSocketWrapper::StopClientThreads() {
    // Every thread is told at once and its connection shut down, so that
    // they end side by side; the stop then takes the list over, and the
    // ending threads leave the list section alone (KeepIdleThread,
    // RemoveClient, RemoveThread). Threads woken while the stop still tells
    // the others wait for it on the stop state, which releases them all at
    // once: queued on the section instead, hundreds of them would be let
    // through one wake-up at a time, and at their lower priority on a busy
    // machine each wake-up can wait long for a processor.
    std::vector<std::shared_ptr<TORXServerClientThread>> ending;
    {
        TORXSectionGuard guard(listSection_);
        stopping_.store(StopTelling, std::memory_order_release);
        for (const std::shared_ptr<TORXServerClientThread>& thread : threads_) {
            thread->SignalTerminate();
            if (thread->client_) thread->client_->Shutdown();
        }
        ending = std::exchange(threads_, {});
        stopping_.store(StopTold, std::memory_order_release);
    }
    stopping_.notify_all();
    for (const std::shared_ptr<TORXServerClientThread>& thread : ending) {
        try {
            thread->WaitFor();
        } catch (const EORXRuntimeError&) {
            // Not running: nothing to wait for.
        }
    }
    ending.clear();
    TORXSectionGuard guard(listSection_);
    // Every connection went with its thread; those that left while the
    // stop held the list are still counted here.
    clients_.clear();
    stopping_.store(NotStopping, std::memory_order_release);
}

bool TORXServerSocketWrapper::StopHoldsTheList() {
    std::int32_t state = stopping_.load(std::memory_order_acquire);
    while (state == StopTelling) {
        stopping_.wait(StopTelling, std::memory_order_acquire);
        state = stopping_.load(std::memory_order_acquire);
    }
    return state == StopTold;
}

void TORXServerSocketWrapper::Close(int socket) {
    TORXSectionGuard guard(section_);
    if (socket == InvalidSocket || socket != Socket()) return;
    // No new connection is taken while the threads end.
    StopAcceptThread();
    StopClientThreads();
    TORXSocketWrapper::Close(socket);
}

// --- TORXServerClientThread ---

TORXServerClientThread::TORXServerClientThread(TORXServerSocketWrapper* server)
    : TORXThread(true), server_(server) {
    // Connection threads come and go in crowds (a flood of connections, a
    // stop that ends them all at once): their stacks come from the pool, so
    // that ending them unmaps nothing under glibc's thread lock.
    UsePooledStack();
}

TORXServerClientThread::~TORXServerClientThread() { TerminateAndWait(); }

void TORXServerClientThread::Launch(std::unique_ptr<TORXServerClientSocketWrapper> client) {
    {
        // Listed with its client first, so a thread that runs is always one
        // the server's Close waits for.
        TORXSectionGuard guard(server_->listSection_);
        server_->AddThread(shared_from_this());
        AssignClient(std::move(client));
    }
    try {
        KeepAliveWhileRunning(shared_from_this());
        Resume();
    } catch (...) {
        // No thread could be made: the client closes and the thread is
        // forgotten.
        std::unique_ptr<TORXServerClientSocketWrapper> unserved;
        {
            TORXSectionGuard guard(server_->listSection_);
            unserved = std::move(client_);
            leaving_ = true;
        }
        unserved.reset();
        server_->RemoveThread(this);
        throw;
    }
}

void TORXServerClientThread::AssignClient(std::unique_ptr<TORXServerClientSocketWrapper> client) {
    client_ = std::move(client);
    if (client_) wake_.Signal();
}

void TORXServerClientThread::SignalTerminate() {
    TORXThread::SignalTerminate();
    wake_.Signal();
}

void TORXServerClientThread::ServeClient() {}

void TORXServerClientThread::Run() {
    try {
        for (;;) {
            wake_.Wait(InfiniteAttempts);
            if (!Terminated() && client_) ServeClient();
            if (!server_->KeepIdleThread(*this)) break;
        }
    } catch (...) {
        cached_.store(false);
        server_->KeepIdleThread(*this);
    }
}

void TORXServerClientThread::NotifyFinished() {
    TORXThread::NotifyFinished();
    // The thread's last touch of its server.
    server_->RemoveThread(this);
}

// --- TORXCustomSocket ---

void TORXCustomSocket::SetActive(bool value) {
    if (value != active_) DoSetActive(value);
}

void TORXCustomSocket::CheckInactive(bool changed) {
    if (changed && active_) RaisePlain("Cannot perform this operation when the socket is open");
}

void TORXCustomSocket::SetAddress(const std::string& value) {
    const bool changed = !SameTextNoCase(value, address_);
    CheckInactive(changed);
    if (changed) address_ = value;
}

void TORXCustomSocket::SetHost(const std::string& value) {
    const bool changed = !SameTextNoCase(value, host_);
    CheckInactive(changed);
    if (changed) host_ = value;
}

void TORXCustomSocket::SetPort(std::int32_t value) {
    CheckInactive(value != port_);
    port_ = value;
}

void TORXCustomSocket::SetService(const std::string& value) {
    const bool changed = !SameTextNoCase(value, service_);
    CheckInactive(changed);
    if (changed) service_ = value;
}

void TORXCustomSocket::HandleEvent(TORXSocketWrapper* argument, std::int32_t kind) {
    switch (kind) {
    case SocketEventConnecting:
        if (onConnecting_) onConnecting_(*this);
        break;
    case SocketEventConnected:
        active_ = true;
        if (onConnect_) onConnect_(*this);
        break;
    case SocketEventDisconnecting:
        active_ = false;
        if (onDisconnect_) onDisconnect_(*this);
        break;
    case SocketEventListening:
        active_ = true;
        if (onListen_) onListen_(*this);
        break;
    case SocketEventAccepted:
        if (onAccept_) onAccept_(*this, argument);
        break;
    default:
        break;
    }
}

void TORXCustomSocket::HandleError(std::int32_t kind, std::int32_t& errorNumber) {
    if (onError_) onError_(*this, kind, errorNumber);
}

void TORXCustomSocket::RouteEvents(TORXSocketWrapper& wrapper) {
    wrapper.SetOnEvent([this](TORXSocketWrapper&, std::int32_t kind, TORXSocketWrapper* argument) {
        HandleEvent(argument, kind);
    });
    wrapper.SetOnError([this](TORXSocketWrapper&, std::int32_t kind, std::int32_t& number) {
        HandleError(kind, number);
    });
}

// --- TORXClientSocket, TORXServerSocket ---

TORXClientSocket::TORXClientSocket() : wrapper_(std::make_unique<TORXClientSocketWrapper>()) {
    RouteEvents(*wrapper_);
}

TORXClientSocket::~TORXClientSocket() {
    wrapper_->SetOnEvent(nullptr);
    wrapper_->SetOnError(nullptr);
}

void TORXClientSocket::DoSetActive(bool value) {
    if (value)
        wrapper_->Connect(Host(), Address(), Port(), Service());
    else
        wrapper_->Close();
}

TORXServerSocket::TORXServerSocket() : wrapper_(std::make_unique<TORXServerSocketWrapper>()) {
    RouteEvents(*wrapper_);
}

TORXServerSocket::~TORXServerSocket() {
    try {
        SetActive(false);
    } catch (...) {
        // The wrapper's destruction releases what is left.
    }
    wrapper_->SetOnEvent(nullptr);
    wrapper_->SetOnError(nullptr);
}

void TORXServerSocket::DoSetActive(bool value) {
    if (value)
        wrapper_->StartListening(Host(), Address(), Port(), Service());
    else
        wrapper_->Close();
}

}  // namespace halvo
