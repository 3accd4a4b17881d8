// The dataset layer's base: owners free their components last first,
// insertions and removals reach the siblings, free subscriptions hold both
// ways, and loading defers to Loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfw_component.h"
#include "dbfw_strings.h"

using namespace halvo::dbfw;

namespace {

// Logs its own going and every report it receives.
class TLogged : public Component {
public:
    TLogged(Component* owner, std::string name, std::vector<std::string>& log) : Component(owner), log_(log) {
        SetName(std::move(name));
    }
    ~TLogged() override {
        MarkDestroying();
        log_.push_back("free " + Name());
        DestroyComponents();
    }
    void Notification(Component& component, Operation operation) override {
        Component::Notification(component, operation);
        if (&component == this) return;
        // An inserted component is reported while its base is being made:
        // it has no name yet.
        const std::string name = component.Name().empty() ? "new" : component.Name();
        log_.push_back(Name() + (operation == Operation::Insert ? " +" : " -") + name);
    }

protected:
    void Loaded() override {
        Component::Loaded();
        log_.push_back("loaded " + Name());
    }

private:
    std::vector<std::string>& log_;
};

TEST(Component, OwnerFreesItsComponentsLastFirst) {
    std::vector<std::string> log;
    auto* owner = new TLogged(nullptr, "owner", log);
    new TLogged(owner, "a", log);
    new TLogged(owner, "b", log);
    new TLogged(owner, "c", log);
    ASSERT_EQ(owner->ComponentCount(), 3);
    log.clear();
    delete owner;
    // Each child's going is reported to the siblings still there.
    EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free c", "b -c", "a -c", "owner -c", "free b", "a -b",
                                             "owner -b", "free a", "owner -a"}));
}

TEST(Component, InsertionsAndRemovalsReachTheSiblings) {
    std::vector<std::string> log;
    TLogged owner(nullptr, "owner", log);
    auto* a = new TLogged(&owner, "a", log);
    auto* b = new TLogged(&owner, "b", log);
    EXPECT_EQ(log, (std::vector<std::string>{"owner +new", "a +new", "owner +new"}));
    log.clear();
    // Freed directly, a component leaves its owner's list.
    delete a;
    EXPECT_EQ(log, (std::vector<std::string>{"free a", "b -a", "owner -a"}));
    EXPECT_EQ(owner.ComponentCount(), 1);
    // Given up, a component belongs to the caller.
    owner.RemoveComponent(*b);
    EXPECT_EQ(b->Owner(), nullptr);
    EXPECT_EQ(owner.ComponentCount(), 0);
    delete b;
}

TEST(Component, FreeSubscriptionsHoldBothWays) {
    std::vector<std::string> log;
    auto* watched = new TLogged(nullptr, "watched", log);
    auto* watcher = new TLogged(nullptr, "watcher", log);
    watched->FreeNotification(*watcher);
    delete watched;
    EXPECT_EQ(log, (std::vector<std::string>{"free watched", "watcher -watched"}));
    log.clear();
    // The watcher going first ends the subscription: nothing dangles.
    auto* again = new TLogged(nullptr, "again", log);
    again->FreeNotification(*watcher);
    delete watcher;
    delete again;
    EXPECT_EQ(log, (std::vector<std::string>{"free watcher", "again -watcher", "free again"}));
}

TEST(Component, LoadedRunsOnceWhenLoadingEnds) {
    std::vector<std::string> log;
    TLogged c(nullptr, "c", log);
    c.EndLoad();
    EXPECT_TRUE(log.empty());
    c.BeginLoad();
    EXPECT_TRUE(c.Loading());
    c.EndLoad();
    EXPECT_FALSE(c.Loading());
    EXPECT_EQ(log, (std::vector<std::string>{"loaded c"}));
}

TEST(Strings, TextJoinsAndSplitsLines) {
    Strings s;
    s.SetText("a\r\nb\n\nc");
    EXPECT_EQ(s.Lines(), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(s.Text(), "a\nb\n\nc");
    s.SetText("");
    EXPECT_EQ(s.Count(), 0);
    s.SetText("x\n");
    EXPECT_EQ(s.Lines(), (std::vector<std::string>{"x"}));
}

TEST(Strings, ChangesInsideTheBracketReportOnceAtItsEnd) {
    Strings s;
    int changes = 0;
    s.OnChange = [&](Strings&) { ++changes; };
    s.Add("a");
    EXPECT_EQ(changes, 1);
    s.BeginUpdate();
    s.BeginUpdate();
    s.Add("b");
    s.Add("c");
    s.EndUpdate();
    EXPECT_EQ(changes, 1);
    s.EndUpdate();
    EXPECT_EQ(changes, 2);
    s.BeginUpdate();
    s.EndUpdate();
    EXPECT_EQ(changes, 2);
    // A copy takes the lines, not the event.
    Strings copy = s;
    copy.Add("d");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(s.Count(), 3);
}

}  // namespace
