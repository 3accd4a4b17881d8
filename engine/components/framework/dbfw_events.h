// Events of the dataset layer: every event is a std::function member named
// as the component's event; an empty function means "not assigned". An event
// receives its sender first; arguments the handler may change are passed by
// reference (the in-out arguments of the event's description).
#pragma once

#include <functional>

namespace halvo::dbfw {

class Component;

// An event that only reports that something happened to its sender.
using NotifyEvent = std::function<void(Component& sender)>;

// Calls the event when it is assigned.
template <class Event, class... Args>
void CallEvent(const Event& event, Args&&... args) {
    if (event) event(std::forward<Args>(args)...);
}

}  // namespace halvo::dbfw
