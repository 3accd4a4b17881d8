// The connection base: the connect and disconnect sequences with their
// events, and the registered clients.
#include "dbfw_connection.h"

#include <algorithm>

namespace halvo::dbfw {

Connection::Connection(Component* owner) : Component(owner) {}

Connection::~Connection() = default;

void Connection::SetConnected(bool connected) {
    // A later value given while loading replaces the earlier one.
    if (Loading()) {
        loadedConnected_ = connected;
        return;
    }
    if (connected == GetConnected()) return;
    if (connected) {
        CallEvent(BeforeConnect, *this);
        DoConnect();
        // Clients are told after DoConnect and, on the other path, before DoDisconnect, so both
        // times their events run while the derived class's connection work is in place.
        SendConnectEvent(true);
        CallEvent(AfterConnect, *this);
    } else {
        CallEvent(BeforeDisconnect, *this);
        SendConnectEvent(false);
        DoDisconnect();
        CallEvent(AfterDisconnect, *this);
    }
}

void Connection::Loaded() {
    Component::Loaded();
    if (!loadedConnected_) return;
    const bool connected = *loadedConnected_;
    // Emptied before SetConnected runs, so an error while connecting leaves no stored value
    // behind. A stored false ends here without any event.
    loadedConnected_.reset();
    if (connected) SetConnected(true);
}

void Connection::RegisterClient(Component& client, ConnectChangeEvent event) {
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.component == &client; });
    if (it != clients_.end()) it->event = std::move(event);
    else clients_.push_back({&client, std::move(event)});
}

void Connection::RegisterDataSet(Component& client, ConnectionDataSet& dataSet, ConnectChangeEvent event) {
    RegisterClient(client, std::move(event));
    // The client is the key: a second registration keeps the entry already listed, with its place
    // and its dataSet pointer.
    auto it = std::find_if(dataSets_.begin(), dataSets_.end(),
                           [&](const DataSetEntry& d) { return d.component == &client; });
    if (it == dataSets_.end()) dataSets_.push_back({&client, &dataSet});
}

// Removes the client from both lists; one that is not listed changes nothing.
void Connection::UnRegisterClient(Component& client) {
    std::erase_if(clients_, [&](const Client& c) { return c.component == &client; });
    std::erase_if(dataSets_, [&](const DataSetEntry& d) { return d.component == &client; });
}

void Connection::CloseDataSets() {
    // A dataset may unregister itself or others while it closes: each step
    // takes the last one not yet closed.
    std::vector<Component*> done;
    for (;;) {
        ConnectionDataSet* next = nullptr;
        for (auto it = dataSets_.rbegin(); it != dataSets_.rend(); ++it) {
            // A dataset may stay registered after it closes; skipping the components already taken
            // keeps it from being closed twice and lets the loop end.
            if (std::find(done.begin(), done.end(), it->component) != done.end()) continue;
            next = it->dataSet;
            // Marked before CloseDataSet is called, because that call may change dataSets_ and the
            // iterator must not be used after it.
            done.push_back(it->component);
            break;
        }
        if (next == nullptr) return;
        next->CloseDataSet();
    }
}

void Connection::SendConnectEvent(bool connecting) {
    // Handlers may unregister clients: walk a copy, checking each client is
    // still registered.
    const std::vector<Client> copy = clients_;
    for (const Client& client : copy) {
        if (!client.event) continue;
        const bool listed = std::any_of(clients_.begin(), clients_.end(),
                                        [&](const Client& c) { return c.component == client.component; });
        // The event comes from the copy, so one replaced during the walk takes effect at the next
        // change.
        if (listed) client.event(*this, connecting);
    }
}

}  // namespace halvo::dbfw
