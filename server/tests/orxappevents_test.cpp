// The application event queue: events from worker threads reach the main
// thread's handler without any other event, the main thread's own posts
// are handled before Post returns, a drain entered again does nothing, and
// destroying the queue hands the rest to the handler.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "orxappevents.h"

using namespace halvo;

namespace {

// Checks how the application event queue hands events to its handler, for posts from the main
// thread, from workers and from within the handler itself. Each test installs a handler that
// records what it gets and says through `remove` whether the event leaves the queue. Events posted
// by workers need the main thread to process its events, which this wait does between checks of
// the condition, for up to 60 seconds. Handlers and checks are expected on the same thread, so the
// recorded data has no lock.
bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// The number travels in the pointer itself, which is never dereferenced; the last test casts it
// back.
std::unique_ptr<TORXApplicationEvent> Event(std::uint8_t kind, std::intptr_t value = 0) {
    return std::make_unique<TORXApplicationEvent>(kind, reinterpret_cast<void*>(value));
}

TEST(ApplicationEventQueue, AWorkerThreadsEventIsHandledOnTheMainThread) {
    TORXApplicationEventQueue queue;
    std::vector<std::thread::id> threads;
    queue.SetOnEvent([&](TORXApplicationEvent&, bool& remove) {
        threads.push_back(std::this_thread::get_id());
        remove = true;
    });
    std::thread worker([&] { queue.Post(Event(1)); });
    worker.join();
    // The worker has already ended, so the handler can only be reached by processing events here.
    ASSERT_TRUE(WaitFor([&] { return threads.size() == 1; }));
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(ApplicationEventQueue, AMainThreadPostIsHandledBeforePostReturns) {
    TORXApplicationEventQueue queue;
    int handled = 0;
    queue.SetOnEvent([&](TORXApplicationEvent& e, bool& remove) {
        handled += e.Kind;
        remove = true;
    });
    queue.Post(Event(5));
    // No events are processed in between: the 5 must come from within Post.
    EXPECT_EQ(handled, 5);
}

TEST(ApplicationEventQueue, ADrainFromTheHandlerDoesNothingAndAPostMeanwhileIsHandledInTheSameDrain) {
    TORXApplicationEventQueue queue;
    std::vector<int> order;
    queue.SetOnEvent([&](TORXApplicationEvent& e, bool& remove) {
        order.push_back(e.Kind);
        if (e.Kind == 1) {
            // Event 1 is still being handled here. A nested drain that did work would hand it over
            // again, and the order would hold a second 1.
            queue.Drain();
            queue.Post(Event(2));
            order.push_back(100);
        }
        remove = true;
    });
    queue.Post(Event(1));
    // The 100 before the 2 shows that the inner Post only queued its event; the outer drain took
    // it once the handler had returned, still before the outer Post did.
    EXPECT_EQ(order, (std::vector<int>{1, 100, 2}));
}

TEST(ApplicationEventQueue, AHandlerThatKeepsItsEventSeesItAgainAtTheNextDrain) {
    TORXApplicationEventQueue queue;
    int calls = 0;
    bool keep = true;
    queue.SetOnEvent([&](TORXApplicationEvent&, bool& remove) {
        ++calls;
        remove = !keep;
    });
    queue.Post(Event(1));
    // One call, not more: a kept event is not offered again within the same drain.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue.Count(), 1u);
    keep = false;
    queue.Drain();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(ApplicationEventQueue, DestroyingTheQueueHandsOverWhatIsLeft) {
    int handled = 0;
    {
        TORXApplicationEventQueue queue;
        queue.SetOnEvent([&](TORXApplicationEvent&, bool& remove) {
            ++handled;
            remove = true;
        });
        std::thread worker([&] {
            for (int i = 0; i < 3; ++i) queue.Post(Event(1));
        });
        // The main thread processes no events before the block ends, so the three calls are left
        // to the queue's destructor. The worker must be joined first, as it uses the queue.
        worker.join();
    }
    EXPECT_EQ(handled, 3);
}

TEST(ApplicationEventQueue, AThousandEventsFromEightThreadsAllArriveInOrderPerThread) {
    TORXApplicationEventQueue queue;
    constexpr int kThreads = 8;
    constexpr int kEach = 125;
    std::map<int, std::vector<int>> seen;
    int total = 0;
    queue.SetOnEvent([&](TORXApplicationEvent& e, bool& remove) {
        const auto value = reinterpret_cast<std::intptr_t>(e.Object);
        seen[e.Kind].push_back(static_cast<int>(value));
        ++total;
        remove = true;
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            // Kind carries the thread's number and Object its running count, so each thread's
            // sequence can be checked alone; the order between threads is left open. `t` is
            // captured by copy because the loop changes it.
            for (int i = 0; i < kEach; ++i) queue.Post(Event(static_cast<std::uint8_t>(t), i));
        });
    for (auto& w : workers) w.join();
    ASSERT_TRUE(WaitFor([&] { return total == kThreads * kEach; }));
    for (int t = 0; t < kThreads; ++t) {
        // Stops the test on a wrong count, since the loop below would otherwise index past the end
        // of a shorter list.
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

}  // namespace
