// The application event queue; see orxappevents.h.
#include "orxappevents.h"

#include <QCoreApplication>
#include <QEvent>

namespace halvo {

namespace {

// Qt hands out a number not yet registered, so the wake-up cannot be mistaken for another event.
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

TORXQueueEvent::TORXQueueEvent(std::function<void()> onWake) : onWake_(std::move(onWake)) {}

void TORXQueueEvent::SetEvent() {
    // exchange returns the former value, so of several threads calling at once exactly one sees
    // false and posts.
    if (pending_.exchange(true)) return;
    QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
}

bool TORXQueueEvent::event(QEvent* e) {
    if (e->type() != kWakeEvent) return QObject::event(e);
    // Cleared before draining: a post during the drain wakes again.
    pending_.store(false);
    if (onWake_) onWake_();
    return true;
}

TORXApplicationEventQueue::TORXApplicationEventQueue()
    : queueEvent_(std::make_unique<TORXQueueEvent>([this] { Drain(); })), mainThread_(std::this_thread::get_id()) {}

TORXApplicationEventQueue::~TORXApplicationEventQueue() {
    Drain();
    // Destroying a QObject discards the events posted to it, so no late wake-up can call into a
    // queue that is going away. What the handler declined is dropped after that.
    queueEvent_.reset();
    events_.clear();
}

void TORXApplicationEventQueue::SetOnEvent(Handler handler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    onEvent_ = std::move(handler);
}

void TORXApplicationEventQueue::Post(std::unique_ptr<TORXApplicationEvent> event) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        events_.push_back(std::move(event));
    }
    if (OnMainThread()) {
        Drain();
        QCoreApplication::processEvents();
    } else {
        queueEvent_->SetEvent();
    }
}

void TORXApplicationEventQueue::Drain() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The recursive lock lets the handler call back into the queue, so this flag is what keeps a
    // nested drain from offering the front event twice. Without a handler the events stay queued.
    if (draining_ || !onEvent_) return;
    draining_ = true;
    // Resets the flag even if the handler throws; left set, it would stop every later drain.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{draining_};
    while (!events_.empty()) {
        bool remove = false;
        onEvent_(*events_.front(), remove);
        if (!remove) break;
        events_.pop_front();
    }
}

std::size_t TORXApplicationEventQueue::Count() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return events_.size();
}

}  // namespace halvo
