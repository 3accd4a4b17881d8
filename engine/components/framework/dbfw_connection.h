// The connection base of the dataset layer: a component that is either
// connected or not, with its four events around the change, and the list of
// datasets that use it.
//
// Connected = True while disconnected raises BeforeConnect, calls DoConnect
// and raises AfterConnect; Connected = False while connected raises
// BeforeDisconnect, tells the registered clients, calls DoDisconnect and
// raises AfterDisconnect. An error anywhere ends the change and reaches the
// caller (the events after it are not raised). While the component is
// loading, Connected is only remembered; Loaded applies it.
//
// Clients: a component that uses the connection registers itself (with an
// optional change event, told of every connect and disconnect); those that
// are datasets register as `ConnectionDataSet` and are listed in
// registration order. A connection closes its datasets last first when it
// closes (CloseDataSets, called by the derived DoDisconnect).
//
// Ownership: the connection only lists its clients; a client unregisters
// itself before it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dbfw_component.h"
#include "dbfw_events.h"

namespace halvo::dbfw {

class Connection;

// What a connection needs of a dataset registered with it.
class ConnectionDataSet {
public:
    virtual ~ConnectionDataSet() = default;
    // Closes the dataset because its connection closes; pending edits are
    // cancelled.
    virtual void CloseDataSet() = 0;
};

// Told when the connection connects (true) or is about to disconnect
// (false).
using ConnectChangeEvent = std::function<void(Connection& sender, bool connecting)>;

class Connection : public Component {
public:
    explicit Connection(Component* owner = nullptr);
    ~Connection() override;

    bool Connected() const { return GetConnected(); }
    void SetConnected(bool connected);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // Registers a client; a dataset client is listed among the datasets. A
    // client registered again keeps its place and takes the new event.
    void RegisterClient(Component& client, ConnectChangeEvent event = {});
    void RegisterDataSet(Component& client, ConnectionDataSet& dataSet, ConnectChangeEvent event = {});
    void UnRegisterClient(Component& client);

    std::int32_t DataSetCount() const { return static_cast<std::int32_t>(dataSets_.size()); }
    // The dataset at the index (0 .. DataSetCount() - 1), in registration
    // order.
    ConnectionDataSet* DataSets(std::int32_t index) const { return dataSets_.at(index).dataSet; }
    // The component of the dataset at the index.
    Component* DataSetComponents(std::int32_t index) const { return dataSets_.at(index).component; }

    NotifyEvent BeforeConnect;
    NotifyEvent AfterConnect;
    NotifyEvent BeforeDisconnect;
    NotifyEvent AfterDisconnect;

protected:
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual bool GetConnected() const = 0;
    void Loaded() override;
    // Whether a Connected given while loading waits for Loaded.
    bool LoadedConnectedStored() const { return loadedConnected_.has_value(); }
    // Closes the registered datasets, last first; a dataset that unregisters
    // others while it closes is handled (each step re-reads the list).
    void CloseDataSets();
    // Tells every registered client of the change.
    void SendConnectEvent(bool connecting);

private:
    struct Client {
        Component* component;
        ConnectChangeEvent event;
    };
    struct DataSetEntry {
        Component* component;
        ConnectionDataSet* dataSet;
    };

    std::vector<Client> clients_;
    std::vector<DataSetEntry> dataSets_;
    std::optional<bool> loadedConnected_;
};

}  // namespace halvo::dbfw
