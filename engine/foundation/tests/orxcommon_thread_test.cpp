#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "orxcommon_thread.h"
#include "orxenv.h"

using namespace halvo;

namespace {

// A thread whose work is a callable.
class LambdaThread : public TORXThread {
public:
    LambdaThread(bool suspended, std::function<void(LambdaThread&)> work)
        : TORXThread(suspended), work_(std::move(work)) {
        if (!suspended) Start();
    }
    ~LambdaThread() override { TerminateAndWait(); }

protected:
    void Run() override { work_(*this); }

private:
    std::function<void(LambdaThread&)> work_;
};

// Polls until `done`; the limit only matters when something is broken, so it
// is generous enough for a loaded machine.
bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate that threads wait at until it opens. The wait gives up after a
// generous limit, so that a broken test ends instead of hanging.
class Gate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cond_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
};

}  // namespace

TEST(OrxThread, TwoReadersThenAWriterWaitsForBoth) {
    TORXReadWriteSection section;
    EXPECT_TRUE(section.BeginRead(1));
    EXPECT_TRUE(section.BeginRead(1));
    EXPECT_EQ(section.LockWordValue(), 2);
    // The readers still holding, counted down before each one leaves: a
    // writer that enters while one holds finds it above 0.
    std::atomic<int> readersHolding{2};
    std::atomic<bool> writerTrying{false};
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        writerTrying = true;
        EXPECT_TRUE(section.BeginWrite(1));
        EXPECT_EQ(readersHolding.load(), 0) << "the writer entered while a reader held";
        writerIn = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return writerTrying.load(); }));
    // Any writer's tries fail while a reader holds.
    EXPECT_FALSE(TryAcquireWrite(section.LockWord(), 3, 1));
    --readersHolding;
    EXPECT_TRUE(section.EndRead());
    EXPECT_FALSE(TryAcquireWrite(section.LockWord(), 3, 1));
    EXPECT_FALSE(writerIn.load());
    --readersHolding;
    EXPECT_TRUE(section.EndRead());
    writer.join();
    EXPECT_TRUE(writerIn.load());
    EXPECT_EQ(section.LockWordValue(), -1);
    // A reader waits while the writer is inside.
    EXPECT_FALSE(TryAcquireRead(section.LockWord(), 3, 1));
    EXPECT_TRUE(section.EndWrite());
    EXPECT_EQ(section.LockWordValue(), 0);
}

TEST(OrxThread, ReleaseOnAWordNotHeld) {
    TORXLockWord word{0};
    EXPECT_FALSE(ReleaseRead(word));
    EXPECT_EQ(word.load(), 0);
    EXPECT_FALSE(ReleaseWrite(word));
    word = 3;
    EXPECT_FALSE(ReleaseWrite(word));
    EXPECT_EQ(word.load(), 3);
    word = -1;
    EXPECT_FALSE(ReleaseRead(word));
    EXPECT_EQ(word.load(), -1);
}

TEST(OrxThread, OneTryOnABusyWordFailsAtOnce) {
    TORXLockWord word{1};
    auto start = std::chrono::steady_clock::now();
    // A sleep of a minute that a single attempt must never take: the limit
    // lies far below it and far above two tries on a loaded machine.
    EXPECT_FALSE(TryAcquireWrite(word, 1, 60000));
    word = -1;
    EXPECT_FALSE(TryAcquireRead(word, 1, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    word = 0;
    EXPECT_TRUE(TryAcquireWrite(word, 1, 5000));
    EXPECT_EQ(word.load(), -1);
    EXPECT_EQ(CompareExchange(word, 7, -1), -1);
    EXPECT_EQ(CompareExchange(word, 9, 0), 7);
    EXPECT_EQ(word.load(), 7);
}

TEST(OrxThread, ReadWriteSectionExcludesWritersUnderLoad) {
    TORXReadWriteSection section;
    std::int64_t shared = 0;
    std::atomic<int> readersBad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    section.BeginWrite(0);
                    shared += 1;
                    shared += 1;
                    section.EndWrite();
                } else {
                    section.BeginRead(0);
                    if (shared % 2 != 0) ++readersBad;
                    section.EndRead();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared, 2 * 2 * 2000);
    EXPECT_EQ(readersBad.load(), 0);
    EXPECT_EQ(section.LockWordValue(), 0);
}

TEST(OrxThread, CriticalSectionIsReentrant) {
    TORXCriticalSection cs;
    cs.Enter();
    cs.Enter();
    // The entries still held, counted down before each leave: the other
    // thread that enters while one is held finds it above 0.
    std::atomic<int> held{2};
    std::atomic<bool> trying{false};
    std::atomic<bool> other{false};
    std::thread t([&] {
        trying = true;
        cs.Enter();
        EXPECT_EQ(held.load(), 0) << "entered while the owner still held the section";
        other = true;
        cs.Leave();
    });
    ASSERT_TRUE(WaitUntil([&] { return trying.load(); }));
    --held;
    cs.Leave();
    EXPECT_FALSE(other.load());
    --held;
    cs.Leave();
    t.join();
    EXPECT_TRUE(other.load());
}

TEST(OrxThread, AutoResetEvent) {
    TORXEvent event;
    EXPECT_FALSE(event.Wait(5));
    event.Signal();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));  // reset by the one waiter it let through
    std::atomic<int> through{0};
    // The signals given, counted up before each one: a waiter let through
    // beyond them finds more passes than signals.
    std::atomic<int> signals{0};
    auto wait = [&] {
        if (!event.Wait(30000)) return;
        EXPECT_LE(++through, signals.load()) << "one signal let two waiters through";
    };
    // Both signals come; the long limits only bound a broken event.
    std::thread a(wait);
    std::thread b(wait);
    ++signals;
    event.Signal();
    EXPECT_TRUE(WaitUntil([&] { return through.load() == 1; }));
    ++signals;
    event.Signal();
    a.join();
    b.join();
    EXPECT_EQ(through.load(), 2);
}

TEST(OrxThread, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<int> runs{0};
    std::atomic<std::uint32_t> ranOn{0};
    std::atomic<bool> resumed{false};
    LambdaThread thread(true, [&](LambdaThread& self) {
        EXPECT_TRUE(resumed.load()) << "the work ran before Resume";
        ranOn = TORXEnvironment::CurrentThreadId();
        ++runs;
        self.SetReturnValue(42);
    });
    EXPECT_TRUE(thread.CreatedSuspended());
    EXPECT_TRUE(thread.Suspended());
    EXPECT_EQ(thread.SuspendCount(), 1);
    EXPECT_FALSE(thread.Started());
    // A thread created running meanwhile runs to its end; the suspended one
    // does not run.
    std::atomic<bool> witnessRan{false};
    LambdaThread witness(false, [&](LambdaThread&) { witnessRan = true; });
    witness.WaitFor();
    EXPECT_TRUE(witnessRan.load());
    EXPECT_EQ(runs.load(), 0);
    resumed = true;
    thread.Resume();
    EXPECT_TRUE(thread.Started());
    EXPECT_FALSE(thread.Suspended());
    EXPECT_EQ(thread.WaitFor(), 42);
    EXPECT_EQ(thread.WaitFor(), 42);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(ranOn.load(), thread.ThreadId());
    EXPECT_NE(ranOn.load(), TORXEnvironment::CurrentThreadId());
}

TEST(OrxThread, UnstartedThreadIsDestroyedWithoutWaiting) {
    std::atomic<int> runs{0};
    { LambdaThread thread(true, [&](LambdaThread&) { ++runs; }); }
    EXPECT_EQ(runs.load(), 0);
    LambdaThread unstarted(true, [](LambdaThread&) {});
    try {
        unstarted.WaitFor();
        FAIL();
    } catch (const EORXRuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Thread error: ", 0), 0u);
        EXPECT_NE(std::string(e.what()).find(" (22)"), std::string::npos);
    }
}

TEST(OrxThread, DestructionStopsARunningThread) {
    std::atomic<bool> finishedNotified{false};
    std::atomic<bool> running{false};
    std::atomic<bool> sawTerminate{false};
    {
        LambdaThread thread(true, [&](LambdaThread& self) {
            running = true;
            while (!self.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawTerminate = true;
        });
        thread.SetOnFinished([&](TORXThread*) { finishedNotified = true; });
        thread.Resume();
        EXPECT_TRUE(thread.Started());
        EXPECT_TRUE(WaitUntil([&] { return running.load(); }));
    }
    EXPECT_TRUE(sawTerminate.load());
    EXPECT_TRUE(finishedNotified.load());

    // A thread created running starts from its constructor.
    std::atomic<int> runs{0};
    {
        LambdaThread thread(false, [&](LambdaThread&) { ++runs; });
        EXPECT_TRUE(thread.Started());
        EXPECT_FALSE(thread.Suspended());
        thread.WaitFor();
    }
    EXPECT_EQ(runs.load(), 1);
}

TEST(OrxThread, ThreadThatFreesItselfAndRaisingRun) {
    std::atomic<bool> done{false};
    // The work holds a token; it goes when the thread object frees itself.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    auto* thread = new LambdaThread(true, [&, token](LambdaThread&) { throw std::runtime_error("boom"); });
    token.reset();
    thread->SetFreeWhenFinished(true);
    thread->SetOnFinished([&](TORXThread*) { done = true; });
    thread->Resume();  // from here on the thread owns itself
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
}

TEST(OrxThread, SharedThreadGoesWithTheLastHolder) {
    // Left alone, a thread that keeps itself alive frees itself when it ends.
    {
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> watch = token;
        auto thread = std::make_shared<LambdaThread>(true, [token](LambdaThread&) {});
        token.reset();
        thread->KeepAliveWhileRunning(thread);
        thread->Resume();
        thread.reset();
        EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
    }
    // A holder that outlives the run waits for it and frees it afterwards.
    {
        std::atomic<bool> release{false};
        auto thread = std::make_shared<LambdaThread>(true, [&](LambdaThread&) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        std::weak_ptr<LambdaThread> watch = thread;
        thread->KeepAliveWhileRunning(thread);
        thread->Resume();
        release = true;
        thread->WaitFor();
        EXPECT_TRUE(WaitUntil([&] { return thread.use_count() == 1; }));
        thread.reset();
        EXPECT_TRUE(watch.expired());
    }
}

TEST(OrxThread, ThreadErrorText) {
    try {
        TORXThread::RaiseThreadError(11);
        FAIL();
    } catch (const EORXRuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Thread error: " + OSErrorText(11) + " (11)");
    }
    EXPECT_NO_THROW(TORXThread::RaiseThreadError(0));
}

TEST(OrxThread, TimerRunsOnItsThreadAndStopsAtIntervalZero) {
    TORXThreadTimer timer;
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_FALSE(timer.Enabled());
    std::atomic<int> ticks{0};
    std::atomic<std::uint32_t> handlerThread{0};
    // Whether the timer may tick now: a tick while it may not is the fault.
    std::atomic<bool> mayTick{false};
    timer.SetInterval(10);
    timer.SetOnTimer([&](TORXThreadTimer* sender) {
        EXPECT_TRUE(mayTick.load()) << "a tick while the timer is not running";
        EXPECT_EQ(sender, &timer);
        handlerThread = TORXEnvironment::CurrentThreadId();
        ++ticks;
    });
    // A second timer of the same interval that runs throughout: while it
    // ticks three times, the first would have ticked had it been running.
    TORXThreadTimer witness;
    std::atomic<int> witnessTicks{0};
    witness.SetInterval(10);
    witness.SetOnTimer([&](TORXThreadTimer*) { ++witnessTicks; });
    witness.SetEnabled(true);
    auto threeWitnessTicks = [&] {
        const int from = witnessTicks.load();
        return WaitUntil([&] { return witnessTicks.load() >= from + 3; });
    };
    EXPECT_TRUE(threeWitnessTicks());
    EXPECT_EQ(ticks.load(), 0);  // not enabled yet
    auto start = std::chrono::steady_clock::now();
    mayTick = true;
    timer.SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return ticks.load() >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
    EXPECT_NE(handlerThread.load(), 0u);
    EXPECT_NE(handlerThread.load(), TORXEnvironment::CurrentThreadId());

    timer.SetInterval(0);
    mayTick = false;
    int stoppedAt = ticks.load();
    EXPECT_TRUE(threeWitnessTicks());
    EXPECT_EQ(ticks.load(), stoppedAt);

    mayTick = true;
    timer.SetInterval(10);  // enabled with a handler again: restarts
    EXPECT_TRUE(WaitUntil([&] { return ticks.load() > stoppedAt; }));
    timer.SetEnabled(false);
    mayTick = false;
    stoppedAt = ticks.load();
    EXPECT_TRUE(threeWitnessTicks());
    EXPECT_EQ(ticks.load(), stoppedAt);
    witness.SetEnabled(false);
}

TEST(OrxThread, TimerRestartedFromItsOwnHandler) {
    std::atomic<int> ticks{0};
    TORXThreadTimer timer;
    timer.SetInterval(5);
    timer.SetOnTimer([&](TORXThreadTimer* sender) {
        int n = ++ticks;
        // Changing the interval from the handler restarts the timer without
        // the old thread waiting for itself.
        if (n < 4) sender->SetInterval(5 + n);
    });
    timer.SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return ticks.load() >= 6; }));
    timer.SetEnabled(false);
    EXPECT_EQ(timer.Interval(), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(OrxThread, TimerThreadDestroyedWhileWaitingEndsAtOnce) {
    TORXThreadTimer timer;  // only named by the thread; its handler never runs
    const auto start = std::chrono::steady_clock::now();
    {
        TORXTimerThread thread(&timer, 60000);
        thread.Resume();
        EXPECT_TRUE(thread.Started());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(OrxThread, TimerStopWaitsForAHandlerThatRestartedTheTimer) {
    std::atomic<bool> handlerEntered{false};
    std::atomic<bool> restarted{false};
    std::atomic<bool> release{false};
    std::atomic<bool> handlerDone{false};
    std::atomic<bool> sawHandlerDone{false};
    TORXThreadTimer timer;
    timer.SetInterval(5);
    timer.SetOnTimer([&](TORXThreadTimer* sender) {
        if (handlerEntered.exchange(true)) return;
        sender->SetInterval(60000);  // restarts from the handler itself
        // The timer's setters are serialised by their caller: the owner may
        // stop the timer only once the handler's own restart is over.
        restarted = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handlerDone = sender->Interval() == 60000;
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return restarted.load(); }));
    std::thread owner([&] {
        timer.SetEnabled(false);  // must wait for the handler still running
        sawHandlerDone = handlerDone.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    owner.join();
    EXPECT_TRUE(sawHandlerDone.load());
}

TEST(OrxThread, PriorityHoldsBeforeRunBegins) {
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, 0);
    std::atomic<int> seen{-100};
    LambdaThread thread(true, [&](LambdaThread&) {
        seen = getpriority(PRIO_PROCESS, 0);  // this thread's nice value
    });
    thread.SetPriority(2);  // below normal: nice 5
    thread.Resume();
    thread.WaitFor();
    // Lowering a priority needs no privilege; a process already nicer than 5
    // may keep its own value.
    EXPECT_TRUE(seen.load() == 5 || (base > 5 && seen.load() == base)) << seen.load();
}

// Start does not wait for the new thread to record its id: a priority set
// just after Start, before or after the thread has begun, is the one the
// thread runs at, and never reaches the creator.
TEST(OrxThread, PrioritySetJustAfterStartHolds) {
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, 0);
    if (base > 5) GTEST_SKIP() << "the process is already nicer than 10";
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> go{false};
        std::atomic<int> seen{-100};
        LambdaThread thread(true, [&](LambdaThread&) {
            while (!go.load()) std::this_thread::yield();
            seen = getpriority(PRIO_PROCESS, 0);
        });
        thread.SetPriority(2);  // nice 5
        thread.Resume();
        thread.SetPriority(1);  // nice 10
        go = true;
        thread.WaitFor();
        ASSERT_EQ(seen.load(), 10) << round;
        errno = 0;
        ASSERT_EQ(getpriority(PRIO_PROCESS, 0), base) << round;
    }
}

TEST(OrxThread, TimerDestroyedFromItsOwnHandler) {
    std::atomic<bool> done{false};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    auto* timer = new TORXThreadTimer;
    timer->SetInterval(5);
    timer->SetOnTimer([&done, token](TORXThreadTimer* sender) {
        if (done.load()) return;
        sender->SetInterval(60000);  // lets this thread go, then
        delete sender;               // the timer goes while its handler runs
        done = true;
    });
    token.reset();
    timer->SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return done.load() && watch.expired(); }));
}

// A pooled thread runs on the pool's stack, and the stack comes back however
// the thread ends: joined, destroyed by its holder, freeing itself, or left
// alone by its last holder (the pool's reaper joins those two).
TEST(OrxThread, PooledStackComesBackHoweverTheThreadEnds) {
    TORXThreadStackPool& pool = TORXThreadStackPool::Instance();
    ASSERT_TRUE(WaitUntil([&] { return pool.InUse() == 0; }));
    enum class End { Joined, DestroyedByHolder, FreesItself, LeftAlone };
    for (End end : {End::Joined, End::DestroyedByHolder, End::FreesItself, End::LeftAlone}) {
        SCOPED_TRACE(static_cast<int>(end));
        // The stack just given back is the one the next thread takes.
        TORXThreadStack expected = pool.Take();
        pool.Give(expected);
        std::atomic<bool> onPoolStack{false};
        std::atomic<bool> ran{false};
        auto work = [&](LambdaThread&) {
            onPoolStack = expected.Contains(__builtin_frame_address(0));
            ran = true;
        };
        if (end == End::FreesItself) {
            auto* thread = new LambdaThread(true, work);
            thread->UsePooledStack();
            thread->SetFreeWhenFinished(true);
            thread->Resume();
        } else {
            auto thread = std::make_shared<LambdaThread>(true, work);
            thread->UsePooledStack();
            if (end == End::LeftAlone) thread->KeepAliveWhileRunning(thread);
            thread->Resume();
            // Destroyed before it ran, the thread would end without running.
            EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
            if (end == End::Joined) {
                thread->WaitFor();
                EXPECT_EQ(pool.InUse(), 0u);  // given back by the join itself
            }
        }
        EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
        EXPECT_TRUE(onPoolStack.load());
        EXPECT_TRUE(WaitUntil([&] { return pool.InUse() == 0; }));
    }
}

// A pooled thread gives the pages it touched deep in its stack back to the
// system as it ends, so the stacks the pool keeps hold next to no memory.
TEST(OrxThread, PooledStackHoldsNoDeepPagesAfterItsThreadEnded) {
    TORXThreadStackPool& pool = TORXThreadStackPool::Instance();
    ASSERT_TRUE(WaitUntil([&] { return pool.InUse() == 0; }));
    TORXThreadStack stack = pool.Take();
    pool.Give(stack);
    constexpr std::size_t Deep = 1 << 20;
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto residentBelow = [&](std::size_t length) {
        std::vector<unsigned char> pages(length / static_cast<std::size_t>(page));
        if (::mincore(stack.Base(), length, pages.data()) != 0) return std::size_t{999999};
        return static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
    };
    std::atomic<std::size_t> touched{0};
    auto thread = std::make_shared<LambdaThread>(true, [&](LambdaThread&) {
        // A megabyte of this thread's stack, written.
        auto* deep = static_cast<volatile char*>(__builtin_alloca(Deep));
        for (std::size_t i = 0; i < Deep; i += static_cast<std::size_t>(page)) deep[i] = 1;
        touched = residentBelow(stack.Size() - 256 * 1024);
    });
    thread->UsePooledStack();
    thread->Resume();
    thread->WaitFor();
    EXPECT_GE(touched.load(), Deep / static_cast<std::size_t>(page) / 2);
    EXPECT_EQ(residentBelow(stack.Size() - 256 * 1024), 0u);
}

// A crowd of pooled threads that end together all give their stacks back,
// and the pool keeps no more than its limit of them.
TEST(OrxThread, CrowdOfPooledThreadsEndingTogether) {
    TORXThreadStackPool& pool = TORXThreadStackPool::Instance();
    ASSERT_TRUE(WaitUntil([&] { return pool.InUse() == 0; }));
    constexpr int Crowd = 200;
    Gate go;
    std::atomic<int> waiting{0};
    for (int i = 0; i < Crowd; ++i) {
        auto thread = std::make_shared<LambdaThread>(true, [&](LambdaThread&) {
            ++waiting;
            go.Wait();
        });
        thread->UsePooledStack();
        thread->KeepAliveWhileRunning(thread);
        thread->Resume();
    }
    ASSERT_TRUE(WaitUntil([&] { return waiting.load() == Crowd; }));
    EXPECT_EQ(pool.InUse(), static_cast<std::size_t>(Crowd));
    go.Open();
    EXPECT_TRUE(WaitUntil([&] { return pool.InUse() == 0; }));
    // As many as the bound on their address space holds.
    const TORXThreadStack one = pool.Take();
    const std::size_t mappingSize = one.mappingSize;
    pool.Give(one);
    EXPECT_EQ(pool.Kept(), TORXThreadStackPool::KeptBytesLimit / mappingSize);
}

namespace {

// Forks a child that runs `work` and ends with status 0 when it returned
// true, 1 otherwise.
pid_t ForkChild(const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 1);
    return pid;
}

// Waits for the children and counts those that ended with status 0; one
// still running after the (generous) limit is killed and counts as failed.
int SucceededChildren(std::vector<pid_t> children) {
    int succeeded = 0;
    WaitUntil(
        [&] {
            for (auto it = children.begin(); it != children.end();) {
                int status = 0;
                if (::waitpid(*it, &status, WNOHANG) != *it) {
                    ++it;
                    continue;
                }
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
                it = children.erase(it);
            }
            return children.empty();
        },
        120000);
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return succeeded;
}

// In a forked child: takes and gives a stack, runs a pooled thread that is
// waited for and pooled threads that end on their own (freeing themselves
// or left by their last holder), and waits until all of them have given
// their stacks back. With `nudge`, the pool's calls are made meanwhile, as
// a process does that goes on starting threads.
bool PooledThreadsRunAndComeBackInChild(bool nudge) {
    TORXThreadStackPool& pool = TORXThreadStackPool::Instance();
    // Stacks of the parent's threads that ran at the fork stay counted.
    const std::size_t before = pool.InUse();
    pool.Give(pool.Take());
    std::atomic<int> ran{0};
    auto work = [&](LambdaThread&) { ++ran; };
    auto waited = std::make_shared<LambdaThread>(true, work);
    waited->UsePooledStack();
    waited->Resume();
    waited->WaitFor();
    constexpr int EndingAlone = 6;
    for (int i = 0; i < EndingAlone; ++i) {
        if (i % 2 == 0) {
            auto* thread = new LambdaThread(true, work);
            thread->UsePooledStack();
            thread->SetFreeWhenFinished(true);
            thread->Resume();
        } else {
            auto thread = std::make_shared<LambdaThread>(true, work);
            thread->UsePooledStack();
            thread->KeepAliveWhileRunning(thread);
            thread->Resume();
        }
    }
    return WaitUntil(
        [&] {
            if (nudge) pool.Give(pool.Take());
            return ran.load() == 1 + EndingAlone && pool.InUse() == before;
        },
        60000);
}

// Starts one pooled thread that ends on its own and waits until the pool
// has joined it: from then on the pool's reaper runs.
void StartTheReaper() {
    TORXThreadStackPool& pool = TORXThreadStackPool::Instance();
    ASSERT_TRUE(WaitUntil([&] { return pool.InUse() == 0; }));
    auto thread = std::make_shared<LambdaThread>(true, [](LambdaThread&) {});
    thread->UsePooledStack();
    thread->KeepAliveWhileRunning(thread);
    thread->Resume();
    thread.reset();
    ASSERT_TRUE(WaitUntil([&] { return pool.InUse() == 0; }));
}

}  // namespace

// Children forked while other threads take and give stacks all the time:
// in each child the pool is free to use, its pooled threads run and their
// stacks come back.
TEST(OrxThread, PoolServesChildrenForkedWhileThreadsTakeAndGiveStacks) {
    StartTheReaper();
    TORXThreadStackPool& pool = TORXThreadStackPool::Instance();
    std::atomic<bool> stop{false};
    std::atomic<int> churning{0};
    std::vector<std::thread> churners;
    constexpr int Churners = 4;
    for (int i = 0; i < Churners; ++i)
        churners.emplace_back([&] {
            pool.Give(pool.Take());
            ++churning;
            while (!stop.load()) pool.Give(pool.Take());
        });
    // A thread still starting allocates (its thread library and, in a
    // sanitizer build, the sanitizer's allocator under locks of its own): a
    // fork then would copy those locks held into the child. The forks come
    // once every churner is past its start and does nothing but take and
    // give stacks, which allocates nothing.
    ASSERT_TRUE(WaitUntil([&] { return churning.load() == Churners; }));
    constexpr int Children = 40;
    std::vector<pid_t> children;
    for (int i = 0; i < Children; ++i) {
        const pid_t pid = ForkChild([] { return PooledThreadsRunAndComeBackInChild(false); });
        ASSERT_GT(pid, 0) << errno;
        children.push_back(pid);
    }
    stop = true;
    for (std::thread& churner : churners) churner.join();
    EXPECT_EQ(SucceededChildren(children), Children);
}

// A child joins the pooled threads of its own that end on their own: with
// the reaper it starts for itself, and, when it cannot start one, in the
// pool's next calls.
TEST(OrxThread, ChildJoinsItsOwnPooledThreadsThatEndAlone) {
    StartTheReaper();
    for (bool reaperCanStart : {true, false}) {
        SCOPED_TRACE(reaperCanStart);
        const pid_t pid = ForkChild([reaperCanStart] {
            if (!reaperCanStart) {
                // A default stack larger than any address space: no thread
                // with the default attributes can start.
                pthread_attr_t huge;
                ::pthread_attr_init(&huge);
                ::pthread_attr_setstacksize(&huge, std::size_t{1} << 60);
                if (::pthread_setattr_default_np(&huge) != 0) return false;
                pthread_t plain;
                if (::pthread_create(&plain, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
                    return false;
            }
            return PooledThreadsRunAndComeBackInChild(!reaperCanStart);
        });
        ASSERT_GT(pid, 0) << errno;
        EXPECT_EQ(SucceededChildren({pid}), 1);
    }
}
