// The engine's synchronisation and thread classes: the atomic lock-word
// protocol shared by the read/write section and the handle tables' lock
// words, the re-entrant critical section, the auto-reset event, the thread
// base with suspended start, and the interval timer that runs on a thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "orxcommon_threadstack.h"
#include "orxerror.h"

namespace halvo {

// A lock word: 0 or more is the number of readers inside, -1 one writer.
using TORXLockWord = std::atomic<std::int32_t>;

constexpr std::uint32_t InfiniteAttempts = 4294967295u;

// Atomically stores newValue when the word equals comparand; returns the
// word's old value.
std::int32_t CompareExchange(TORXLockWord& word, std::int32_t newValue, std::int32_t comparand);

// Takes a read share of the word in at most `attempts` tries; while a writer
// is inside it sleeps sleepMs between tries (never when attempts is 1). A lost
// race counts as a try and is retried at once.
bool TryAcquireRead(TORXLockWord& word, std::uint32_t attempts, std::uint32_t sleepMs);
// Gives back a read share; false (word unchanged) when no reader is inside.
bool ReleaseRead(TORXLockWord& word);
// Takes the word for writing (0 -> -1) in at most `attempts` tries.
bool TryAcquireWrite(TORXLockWord& word, std::uint32_t attempts, std::uint32_t sleepMs);
// -1 -> 0; false when the word is not held for writing.
bool ReleaseWrite(TORXLockWord& word);

// Re-entrant for the owning thread.
class TORXCriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// A spin lock on one word: no fairness, no owner, not re-entrant.
class TORXReadWriteSection {
public:
    bool BeginRead(std::uint32_t sleepMs) { return TryAcquireRead(word_, InfiniteAttempts, sleepMs); }
    bool EndRead() { return ReleaseRead(word_); }
    bool BeginWrite(std::uint32_t sleepMs) { return TryAcquireWrite(word_, InfiniteAttempts, sleepMs); }
    bool EndWrite() { return ReleaseWrite(word_); }
    std::int32_t LockWordValue() const { return word_.load(); }
    TORXLockWord& LockWord() { return word_; }

private:
    TORXLockWord word_{0};
};

// Auto-reset event, created not signalled: each Signal lets one waiter through.
class TORXEvent {
public:
    TORXEvent() = default;
    virtual ~TORXEvent() = default;
    void Signal();
    // True when signalled within ms milliseconds (4294967295 waits forever).
    bool Wait(std::uint32_t ms);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
};

class TORXThread;
using TORXNotifyEvent = std::function<void(TORXThread* sender)>;

// Thread base. A thread created suspended has no operating-system thread until
// Resume. A thread created running is started by the most derived class:
// C++ cannot run the derived Run before the derived constructor has finished,
// so such a class calls Start() as the last step of its constructor. A derived
// class whose Run uses its own members calls TerminateAndWait() first in its
// destructor.
class TORXThread {
public:
    explicit TORXThread(bool createSuspended);
    virtual ~TORXThread();
    TORXThread(const TORXThread&) = delete;
    TORXThread& operator=(const TORXThread&) = delete;

    void Start();
    void Resume();
    // 0 idle, 1 lowest, 2 below normal, 3 normal, 4 above normal, 5 highest,
    // 6 time critical (mapped to nice values; raising may need privileges and
    // is then left at the current value).
    void SetPriority(std::uint8_t index);
    std::uint8_t Priority() const { return priority_.load(); }
    std::int32_t WaitFor();
    virtual void SignalTerminate() { terminated_.store(true); }
    virtual void NotifyFinished();
    // Raises "Thread error: %s (%s)" for a non-zero errno-style code.
    static void RaiseThreadError(std::int32_t code);

    std::uint32_t ThreadId() const { return threadId_.load(); }
    bool CreatedSuspended() const { return createdSuspended_; }
    bool Suspended() const { return suspended_; }
    std::int32_t SuspendCount() const { return suspendCount_; }
    bool Terminated() const { return terminated_.load(); }
    bool Started() const { return started_; }
    bool Finished() const { return finished_.load(); }
    // A thread that frees itself is a heap object created with new; after
    // Start nobody else may free or wait for it.
    bool FreeWhenFinished() const { return freeWhenFinished_.load(); }
    void SetFreeWhenFinished(bool value) { freeWhenFinished_.store(value); }
    std::int32_t ReturnValue() const { return returnValue_.load(); }
    void SetReturnValue(std::int32_t value) { returnValue_.store(value); }
    void SetOnFinished(TORXNotifyEvent handler) { onFinished_ = std::move(handler); }
    // A thread owned through shared pointers hands one of them over here
    // before it starts: the thread holds that reference while it runs and
    // drops it as its very last step, so the object goes with the last of
    // its holders, on whichever thread that is (a thread left alone frees
    // itself). The caller keeps its own reference until the thread started.
    void KeepAliveWhileRunning(std::shared_ptr<TORXThread> self) { keepAlive_ = std::move(self); }
    // Whether the calling thread is this thread.
    bool IsCurrentThread() const;
    // Called before Start: the thread runs on a stack of the process's
    // stack pool (TORXThreadStackPool), for threads that start and end in
    // crowds. One that ends on its own is joined by the pool's reaper.
    void UsePooledStack() { pooledStack_ = true; }

protected:
    virtual void Run() = 0;
    // Asks the thread to stop and waits for it when it runs; derived
    // destructors call it before their members go.
    void TerminateAndWait();

private:
    static void* ThreadProc(void* self);
    void CloseHandle();
    // Under joinMutex_, by the thread itself: nobody will wait for it. A
    // pooled stack goes to the pool's reaper with the handle; otherwise the
    // thread is detached.
    void LetGoOfHandleLocked();
    // Under joinMutex_, after the join: the pooled stack goes back.
    void JoinedLocked();

    pthread_t handle_{};  // under joinMutex_ once started
    // Recorded by the thread itself as its first step: 0 until then.
    std::atomic<std::uint32_t> threadId_{0};
    std::atomic<std::uint8_t> priority_{3};
    bool createdSuspended_;
    bool suspended_;
    std::int32_t suspendCount_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> freeWhenFinished_{false};
    bool started_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<std::int32_t> returnValue_{0};
    TORXNotifyEvent onFinished_;
    std::shared_ptr<TORXThread> keepAlive_;
    std::mutex joinMutex_;
    bool joined_ = false;
    bool detached_ = false;
    bool pooledStack_ = false;
    TORXThreadStack stack_;  // a pooled stack, until given back
};

class TORXThreadTimer;

// The threads a timer let go of from inside their own handler and that have
// not yet returned from it (by thread id).
struct TORXTimerRetirement {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::uint32_t> threads;
};

// The thread of a running timer: waits the interval on its stop event and
// calls the timer's handler after each time-out.
class TORXTimerThread : public TORXThread {
public:
    TORXTimerThread(TORXThreadTimer* timer, std::int32_t interval);
    ~TORXTimerThread() override;
    // Resumes the thread when it is still suspended, then signals the stop event.
    void Stop();

protected:
    void Run() override;

private:
    friend class TORXThreadTimer;

    std::unique_ptr<TORXEvent> stopEvent_;
    TORXThreadTimer* timer_;  // not owned
    std::int32_t interval_;
    // Set (on this thread) when the timer let go of it from inside its
    // handler: the thread reports there once the handler has returned. The
    // record is shared, so the report is safe even when the handler has
    // destroyed the timer.
    std::shared_ptr<TORXTimerRetirement> retirement_;
};

using TORXTimerEvent = std::function<void(TORXThreadTimer* sender)>;

// Runs a handler at a fixed interval on a thread of its own while enabled
// with a handler and a non-zero interval. Every change restarts the timer, so
// the interval counts from the change. Changes may come from the handler
// itself: the old timer thread is then told to stop and frees itself when the
// handler returns, instead of being waited for; the owner's next stop (and
// destruction) still waits until that handler has returned. The setters are
// called by one thread at a time (the owner's, or the handler on the timer
// thread).
class TORXThreadTimer {
public:
    TORXThreadTimer() = default;
    virtual ~TORXThreadTimer();
    TORXThreadTimer(const TORXThreadTimer&) = delete;
    TORXThreadTimer& operator=(const TORXThreadTimer&) = delete;

    std::int32_t Interval() const { return interval_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool flag);
    void SetInterval(std::int32_t ms);
    void SetOnTimer(TORXTimerEvent handler);
    TORXTimerEvent OnTimer() const;

private:
    friend class TORXTimerThread;
    void Restart();
    void StopThread();
    // Waits until every thread let go from its own handler has returned from
    // it, except the calling thread.
    void WaitForRetiredThreads();

    std::int32_t interval_ = 1000;
    std::unique_ptr<TORXTimerThread> thread_;
    mutable std::mutex handlerMutex_;
    TORXTimerEvent onTimer_;
    bool enabled_ = false;
    std::shared_ptr<TORXTimerRetirement> retirement_ = std::make_shared<TORXTimerRetirement>();
};

}  // namespace halvo
