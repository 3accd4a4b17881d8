#include "orxcommon_thread.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include <sys/resource.h>

#include "orxenv.h"
#include "orxerror.h"
#include "orxstring_collate.h"

namespace halvo {

std::int32_t CompareExchange(TORXLockWord& word, std::int32_t newValue, std::int32_t comparand) {
    std::int32_t expected = comparand;
    word.compare_exchange_strong(expected, newValue, std::memory_order_acq_rel,
                                 std::memory_order_acquire);
    return expected;
}

namespace {

// Both acquire operations: `admits` says whether a word value lets us in and
// `next` what we exchange it for.
template <class Admits, class Next>
bool TryAcquire(TORXLockWord& word, std::uint32_t attempts, std::uint32_t sleepMs, Admits admits,
                Next next) {
    for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
        std::int32_t value = word.load(std::memory_order_acquire);
        if (admits(value)) {
            if (CompareExchange(word, next(value), value) == value) return true;
            continue;  // lost race: retried at once
        }
        if (attempts > 1) SleepMilliseconds(sleepMs);
    }
    return false;
}

}  // namespace

bool TryAcquireRead(TORXLockWord& word, std::uint32_t attempts, std::uint32_t sleepMs) {
    return TryAcquire(
        word, attempts, sleepMs, [](std::int32_t v) { return v >= 0 && v < INT32_MAX; },
        [](std::int32_t v) { return v + 1; });
}

bool ReleaseRead(TORXLockWord& word) {
    for (std::uint32_t attempt = 0; attempt < InfiniteAttempts; ++attempt) {
        std::int32_t value = word.load(std::memory_order_acquire);
        if (value <= 0) return false;
        if (CompareExchange(word, value - 1, value) == value) return true;
        SleepMilliseconds(0);
    }
    return false;
}

bool TryAcquireWrite(TORXLockWord& word, std::uint32_t attempts, std::uint32_t sleepMs) {
    return TryAcquire(
        word, attempts, sleepMs, [](std::int32_t v) { return v == 0; },
        [](std::int32_t) { return -1; });
}

bool ReleaseWrite(TORXLockWord& word) {
    if (word.load(std::memory_order_acquire) != -1) return false;
    word.store(0, std::memory_order_release);
    return true;
}

void TORXEvent::Signal() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    cond_.notify_one();
}

bool TORXEvent::Wait(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ms == InfiniteAttempts) {
        cond_.wait(lock, [this] { return signalled_; });
    } else if (!cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; })) {
        return false;
    }
    signalled_ = false;  // auto-reset: one waiter per signal
    return true;
}

namespace {

// Index -> nice value of the thread (idle .. time critical).
constexpr int kNiceOfPriority[7] = {19, 10, 5, 0, -5, -10, -20};

void ApplyPriority(std::uint32_t tid, std::uint8_t index) {
    if (tid == 0 || index > 6) return;
    // Raising a priority needs privileges; without them the thread keeps its
    // current one, as the engine never depends on it.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNiceOfPriority[index]);
}

}  // namespace

TORXThread::TORXThread(bool createSuspended)
    : createdSuspended_(createSuspended), suspended_(createSuspended),
      suspendCount_(createSuspended ? 1 : 0) {}

TORXThread::~TORXThread() {
    TerminateAndWait();
    CloseHandle();
}

void TORXThread::TerminateAndWait() {
    if (!started_ || IsCurrentThread()) return;
    if (!finished_.load()) SignalTerminate();
    try {
        WaitFor();
    } catch (const EORXRuntimeError&) {
        // Destruction goes on: there is nothing left to wait for.
    }
}

void TORXThread::CloseHandle() {
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (!started_ || joined_ || detached_) return;
    if (IsCurrentThread()) {
        LetGoOfHandleLocked();
    } else if (::pthread_join(handle_, nullptr) == 0) {
        JoinedLocked();
    } else {
        // Not joined: the thread may still run on its pooled stack, which
        // therefore never goes back.
        joined_ = true;
        if (stack_) TORXThreadStackPool::Instance().Forsake(std::exchange(stack_, TORXThreadStack{}));
    }
}

void TORXThread::LetGoOfHandleLocked() {
    if (stack_)
        TORXThreadStackPool::Instance().Retire(handle_, std::exchange(stack_, TORXThreadStack{}));
    else
        ::pthread_detach(handle_);
    detached_ = true;
}

void TORXThread::JoinedLocked() {
    joined_ = true;
    if (stack_) TORXThreadStackPool::Instance().Give(std::exchange(stack_, TORXThreadStack{}));
}

bool TORXThread::IsCurrentThread() const {
    std::uint32_t tid = threadId_.load();
    return tid != 0 && tid == TORXEnvironment::CurrentThreadId();
}

void TORXThread::Start() {
    if (started_) return;
    pthread_attr_t attributes;
    pthread_attr_t* withStack = nullptr;
    if (pooledStack_) {
        try {
            stack_ = TORXThreadStackPool::Instance().Take();
        } catch (...) {
            keepAlive_.reset();  // never ran: no cycle is left behind
            throw;
        }
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstack(&attributes, stack_.Base(), stack_.Size());
        withStack = &attributes;
    }
    started_ = true;
    // Start does not wait for the new thread to run: a creator that starts
    // threads in crowds (the server's accept thread) would otherwise wait
    // for each to be scheduled, which on a busy machine takes milliseconds
    // each. The handle is written under joinMutex_, which the thread takes
    // before it touches its handle (letting go of it at its end), so a
    // thread that frees itself finds it written; after the lock is let go
    // the creator touches the thread object no more.
    int rc = 0;
    {
        std::lock_guard<std::mutex> lock(joinMutex_);
        pthread_t handle;
        rc = ::pthread_create(&handle, withStack, &TORXThread::ThreadProc, this);
        if (rc == 0) handle_ = handle;
    }
    if (withStack != nullptr) ::pthread_attr_destroy(withStack);
    if (rc != 0) {
        started_ = false;
        TORXThreadStackPool::Instance().Give(std::exchange(stack_, TORXThreadStack{}));
        keepAlive_.reset();  // never ran: no cycle is left behind
        RaiseThreadError(rc);
        return;
    }
}

void* TORXThread::ThreadProc(void* self) {
    auto* thread = static_cast<TORXThread*>(self);
    // The thread's own copy: the object may be gone before the thread ends.
    const TORXThreadStack stack = thread->stack_;
    std::uint32_t tid = TORXEnvironment::CurrentThreadId();
    thread->threadId_.store(tid);
    // The thread takes its priority itself, before Run: SetPriority from
    // another thread applies one only once the id is known, so the thread
    // applies again whatever was set meanwhile.
    for (std::uint8_t applied = 0xFF;;) {
        const std::uint8_t priority = thread->priority_.load();
        if (priority == applied) break;
        ApplyPriority(tid, priority);
        applied = priority;
    }
    if (!thread->terminated_.load()) {
        try {
            thread->Run();
        } catch (...) {
            // The thread ends as if Run had returned; its return value stays.
        }
    }
    bool freeIt = thread->freeWhenFinished_.load();
    try {
        thread->NotifyFinished();
    } catch (...) {
    }
    if (freeIt) {
        {
            std::lock_guard<std::mutex> lock(thread->joinMutex_);
            thread->LetGoOfHandleLocked();
        }
        thread->finished_.store(true);
        delete thread;  // a self-freeing thread is owned by nobody else
    } else {
        // The thread's own reference goes last; when it is the only one left
        // the object is destroyed here, and nothing touches it afterwards.
        std::shared_ptr<TORXThread> keepAlive = std::move(thread->keepAlive_);
        thread->finished_.store(true);
    }
    if (stack) TORXThreadStackPool::DropPagesBelow(stack, __builtin_frame_address(0));
    return nullptr;
}

void TORXThread::Resume() {
    if (suspendCount_ > 0) --suspendCount_;
    if (suspendCount_ == 0) {
        suspended_ = false;
        // A thread that frees itself may be gone once started: Start is last.
        if (!started_) Start();
    }
}

void TORXThread::SetPriority(std::uint8_t index) {
    if (index > 6) index = 6;
    priority_.store(index);
    // Before the thread has recorded its id (0) it applies the priority
    // itself.
    if (started_ && !finished_.load()) ApplyPriority(threadId_.load(), index);
}

std::int32_t TORXThread::WaitFor() {
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (!started_ || detached_) RaiseThreadError(EINVAL);
    if (!joined_) {
        if (IsCurrentThread()) RaiseThreadError(EDEADLK);
        int rc = ::pthread_join(handle_, nullptr);
        if (rc != 0) RaiseThreadError(rc);
        JoinedLocked();
    }
    return returnValue_.load();
}

void TORXThread::NotifyFinished() {
    if (onFinished_) onFinished_(this);
}

void TORXThread::RaiseThreadError(std::int32_t code) {
    if (code == 0) return;
    throw EORXRuntimeError(
        FormatEngineMessage("Thread error: %s (%s)", {OSErrorText(code), std::to_string(code)}));
}

TORXTimerThread::TORXTimerThread(TORXThreadTimer* timer, std::int32_t interval)
    : TORXThread(true), stopEvent_(std::make_unique<TORXEvent>()), timer_(timer),
      interval_(interval) {
    SetPriority(2);
    SetFreeWhenFinished(false);
}

TORXTimerThread::~TORXTimerThread() {
    // The thread may be waiting out a long interval (or, at -1, forever):
    // wake it so that destruction does not wait for the next tick.
    if (Started() && !IsCurrentThread()) stopEvent_->Signal();
    TerminateAndWait();
}

void TORXTimerThread::Run() {
    // A thread the timer let go of from inside its handler tells the timer
    // when that handler has returned (also when it raised); it touches the
    // timer no more after that.
    struct RetiredReport {
        TORXTimerThread& thread;
        ~RetiredReport() {
            const std::shared_ptr<TORXTimerRetirement> record = thread.retirement_;
            if (!record) return;
            std::lock_guard<std::mutex> lock(record->mutex);
            std::erase(record->threads, TORXEnvironment::CurrentThreadId());
            record->cond.notify_all();
        }
    } report{*this};
    // A negative interval reads as an unsigned number of milliseconds, so -1
    // waits for the stop event alone.
    std::uint32_t wait = static_cast<std::uint32_t>(interval_);
    while (!Terminated()) {
        bool signalled = stopEvent_->Wait(wait);
        if (Terminated()) break;
        if (signalled) {
            SignalTerminate();
            break;
        }
        // A copy: the handler may replace itself on the timer while it runs.
        TORXTimerEvent handler = timer_->OnTimer();
        if (handler) handler(timer_);
    }
}

void TORXTimerThread::Stop() {
    while (Suspended()) Resume();
    stopEvent_->Signal();
}

TORXThreadTimer::~TORXThreadTimer() {
    enabled_ = false;
    StopThread();
}

void TORXThreadTimer::SetEnabled(bool flag) {
    if (flag == enabled_) return;
    enabled_ = flag;
    Restart();
}

void TORXThreadTimer::SetInterval(std::int32_t ms) {
    if (ms == interval_) return;
    interval_ = ms;
    Restart();
}

void TORXThreadTimer::SetOnTimer(TORXTimerEvent handler) {
    {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        onTimer_ = std::move(handler);
    }
    Restart();
}

TORXTimerEvent TORXThreadTimer::OnTimer() const {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    return onTimer_;
}

void TORXThreadTimer::WaitForRetiredThreads() {
    const std::uint32_t self = TORXEnvironment::CurrentThreadId();
    TORXTimerRetirement& record = *retirement_;
    std::unique_lock<std::mutex> lock(record.mutex);
    record.cond.wait(lock, [&] {
        return record.threads.empty() || (record.threads.size() == 1 && record.threads[0] == self);
    });
}

void TORXThreadTimer::StopThread() {
    if (!thread_) {
        WaitForRetiredThreads();
        return;
    }
    std::unique_ptr<TORXTimerThread> old = std::move(thread_);
    if (old->IsCurrentThread()) {
        // Called from the timer's own handler: the thread cannot wait for
        // itself. It stops when the handler returns and frees itself; until
        // then the timer counts it as a thread still in its handler.
        {
            std::lock_guard<std::mutex> lock(retirement_->mutex);
            retirement_->threads.push_back(old->ThreadId());
        }
        old->retirement_ = retirement_;
        old->SignalTerminate();
        old->SetFreeWhenFinished(true);
        old->Stop();
        old.release();
        return;
    }
    old->Stop();
    old->WaitFor();
    old.reset();
    WaitForRetiredThreads();
}

void TORXThreadTimer::Restart() {
    StopThread();
    if (interval_ != 0 && enabled_ && OnTimer()) {
        thread_ = std::make_unique<TORXTimerThread>(this, interval_);
        thread_->Resume();
    }
}

}  // namespace halvo
