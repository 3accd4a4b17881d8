// The application event queue: carries events from any thread to the main
// thread. Engine threads (client, timer and job threads) report server
// sessions while the window may only be changed on the main thread, so
// they post an event here and the main thread hands the queued events to a
// handler.
//
// `Post` appends under the queue's lock. On the main thread (the one that
// made the queue) it drains at once and then lets the application process
// its pending events; elsewhere it signals the queue event, which posts at
// most one wake-up to the queue's object on the main thread, whose handler
// drains. Qt's event loop is the idle wait: nothing else needs installing.
//
// `Drain` holds the lock while the handler runs, so posters wait while
// events are handled and an event posted meanwhile is handled in the same
// drain; a drain entered again from within the handler does nothing. A
// handler that leaves `remove` false keeps its event at the head of the
// queue (and ends the drain, so it is offered again at the next one).
// Destroying the queue hands every still-queued event to the handler first.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QObject>

namespace halvo {

class TORXApplicationEvent {
public:
    TORXApplicationEvent(std::uint8_t kind, void* object) : Kind(kind), Object(object) {}
    virtual ~TORXApplicationEvent() = default;
    std::uint8_t Kind;
    // Not owned.
    void* Object;
};

// The wake-up of the main thread: auto-reset, at most one pending.
class TORXQueueEvent : public QObject {
public:
    explicit TORXQueueEvent(std::function<void()> onWake);
    // Any thread: posts one wake-up unless one is pending.
    void SetEvent();

protected:
    bool event(QEvent* e) override;

private:
    std::function<void()> onWake_;
    std::atomic<bool> pending_{false};
};

class TORXApplicationEventQueue {
public:
    using Handler = std::function<void(TORXApplicationEvent& event, bool& remove)>;

    // Made on the main thread.
    TORXApplicationEventQueue();
    ~TORXApplicationEventQueue();
    TORXApplicationEventQueue(const TORXApplicationEventQueue&) = delete;
    TORXApplicationEventQueue& operator=(const TORXApplicationEventQueue&) = delete;

    void SetOnEvent(Handler handler);
    // Takes the event; any thread.
    void Post(std::unique_ptr<TORXApplicationEvent> event);
    // Main thread.
    void Drain();
    // The number of queued events.
    std::size_t Count() const;

private:
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

    std::deque<std::unique_ptr<TORXApplicationEvent>> events_;
    mutable std::recursive_mutex lock_;
    bool draining_ = false;
    Handler onEvent_;
    std::unique_ptr<TORXQueueEvent> queueEvent_;
    std::thread::id mainThread_;
};

}  // namespace halvo
