// The connection base: the events around connecting and disconnecting, the
// clients told of the change, and the datasets closed last first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfw_connection.h"
#include "dbfw_errors.h"

namespace halvo::dbfw {
namespace {

// Runs a Connection through its open, close, failure and loading paths and checks the exact
// sequence of calls. The connection's event handlers, its DoConnect and DoDisconnect, the
// registered client and the datasets' CloseDataSet append to one vector, so a single comparison
// shows their relative order. The test owns that vector and the others keep only a reference to
// it, so it must be declared first and outlive them.
class TLogConnection : public Connection {
public:
    explicit TLogConnection(std::vector<std::string>& log) : log_(log) {
        BeforeConnect = [this](Component&) { log_.push_back("BeforeConnect"); };
        AfterConnect = [this](Component&) { log_.push_back("AfterConnect"); };
        BeforeDisconnect = [this](Component&) { log_.push_back("BeforeDisconnect"); };
        AfterDisconnect = [this](Component&) { log_.push_back("AfterDisconnect"); };
    }
    using Connection::LoadedConnectedStored;
    bool failConnect = false;

protected:
    void DoConnect() override {
        log_.push_back("DoConnect");
        // The error leaves before connected_ is set, so GetConnected keeps answering false after a
        // refused connect.
        if (failConnect) RaiseDatabaseError("refused");
        connected_ = true;
    }
    void DoDisconnect() override {
        log_.push_back("DoDisconnect");
        // Closing the datasets from here places their entries between DoDisconnect and
        // AfterDisconnect, and connected_ is still true while they close.
        CloseDataSets();
        connected_ = false;
    }
    bool GetConnected() const override { return connected_; }

private:
    std::vector<std::string>& log_;
    bool connected_ = false;
};

class TDataSet : public Component, public ConnectionDataSet {
public:
    TDataSet(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void CloseDataSet() override {
        log_.push_back("close " + name_);
        // The hook runs after the entry is logged and while the connection is still walking its
        // datasets, so it can change the registrations in mid-walk.
        if (onClose) onClose();
    }
    std::function<void()> onClose;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(Connection, EventsClientsAndDataSetsInOrder) {
    std::vector<std::string> log;
    TLogConnection connection(log);
    TDataSet a("a", log), b("b", log), c("c", log);
    Component plain;
    connection.RegisterClient(plain, [&](Connection&, bool connecting) {
        log.push_back(connecting ? "told connect" : "told disconnect");
    });
    for (TDataSet* d : {&a, &b, &c}) connection.RegisterDataSet(*d, *d);
    // A dataset that unregisters another while it closes.
    c.onClose = [&] { connection.UnRegisterClient(b); };
    // The plain component is registered as a client only and does not count as a dataset.
    EXPECT_EQ(connection.DataSetCount(), 3);
    connection.Open();
    // A second Open on an open connection must add nothing to the log.
    connection.Open();
    connection.Close();
    // Closing begins with c, whose hook removes b, so b never logs a close and a follows directly.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect", "told connect", "AfterConnect",
                                             "BeforeDisconnect", "told disconnect", "DoDisconnect", "close c",
                                             "close a", "AfterDisconnect"}));
    // Closing does not unregister a dataset: a and c remain, and c has moved up from index 2 to 1.
    EXPECT_EQ(connection.DataSetCount(), 2);
    EXPECT_EQ(connection.DataSets(1), &c);
}

TEST(Connection, AFailedConnectEndsTheSequence) {
    std::vector<std::string> log;
    TLogConnection connection(log);
    connection.failConnect = true;
    EXPECT_THROW(connection.Open(), DatabaseError);
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect"}));
    EXPECT_FALSE(connection.Connected());
}

TEST(Connection, ConnectedWhileLoadingWaitsForLoaded) {
    std::vector<std::string> log;
    TLogConnection connection(log);
    connection.BeginLoad();
    connection.SetConnected(true);
    // During loading the request is only stored; EndLoad carries it out and clears the stored
    // flag.
    EXPECT_TRUE(connection.LoadedConnectedStored());
    EXPECT_FALSE(connection.Connected());
    connection.EndLoad();
    EXPECT_TRUE(connection.Connected());
    EXPECT_FALSE(connection.LoadedConnectedStored());
}

}  // namespace
}  // namespace halvo::dbfw
