// The dependents protocol: collecting the objects that reference an object,
// refusing an action while it is referenced, system objects, and telling
// referencing objects of renames, drops and new IDs.
#include <gtest/gtest.h>

#include "catalog_test_objects.h"
#include "orxconfig_object.h"
#include "orxerror.h"

namespace halvo {
namespace {

using testing::ConfigWithUsers;
using testing::ErrorOf;
using testing::TTestGrant;
using testing::TTestRole;
using testing::TTestUser;

// Users ask the role list for their dependents and tell it of renames.
void ConnectUser(ConfigWithUsers& fixture, TTestUser& user) {
    // Both handlers hold the fixture by reference, so they may run only while it is alive.
    // Collection goes through the role list, which registers the roles that mention the user.
    user.onCollect = [&fixture](TTestUser& u) { fixture.roles.RegisterAsDependentOf(u); };
    // The rename visits the grants of every role directly and does not depend on a collected list.
    // The user is passed along with the new name because the grants are matched against its
    // current one.
    user.onRename = [&fixture](TTestUser& u, const std::string& newName) {
        for (std::int32_t i = 0; i < fixture.roles.Count(); ++i)
            fixture.roles.Role(i)->grants.UpdateReferencedName(u, newName);
    };
}

TEST(Dependents, OneReferencingTwiceIsListedOnceAndTheLowestIDIsNamed) {
    ConfigWithUsers fixture;
    auto* bob = fixture.AddUser("Bob");
    ConnectUser(fixture, *bob);
    // Sales is added first and so has the lower ID, although Admins receives its grant first. The
    // list is ordered by ID, which is why Sales is item 0 and the one the error names.
    auto* sales = fixture.AddRole("Sales");
    auto* admins = fixture.AddRole("Admins");
    admins->Grant("bob");
    // The match ignores case and the trailing space. Sales refers to Bob twice but is registered
    // once, so the count is 2, not 3.
    sales->Grant("BOB ", "Bob");  // grantee and grantor
    bob->BuildDependents();
    ASSERT_TRUE(bob->DependentsBuilt());
    auto& dependents = bob->GetDependents();
    ASSERT_EQ(dependents.Count(), 2);
    EXPECT_EQ(dependents.Item(0), sales);
    EXPECT_EQ(dependents.Item(1), admins);
    EXPECT_EQ(ErrorOf([&] { bob->CheckNoDependents(kActionDropped); }),
              std::make_pair(201, std::string("The user Bob cannot be dropped because it is "
                                              "still referenced by the role Sales")));
}

TEST(Dependents, StillReferencedTakesTheParentsOfBothSides) {
    // Each parent phrase appears only if there is something to name. An empty configuration name
    // drops "in the configuration C", and a grant outside any role drops "in the role Sales",
    // which gives four combinations.
    struct Case {
        std::string objectRoot;
        bool dependentHasParent;
        std::string message;
    } cases[] = {
        {"C", true,
         "The user Bob in the configuration C cannot be altered because it is still "
         "referenced by the grant of Bob in the role Sales"},
        {"", true,
         "The user Bob cannot be altered because it is still referenced by the grant of Bob "
         "in the role Sales"},
        {"C", false,
         "The user Bob in the configuration C cannot be altered because it is still "
         "referenced by the grant of Bob"},
        {"", false,
         "The user Bob cannot be altered because it is still referenced by the grant of Bob"},
    };
    for (const auto& c : cases) {
        ConfigWithUsers fixture(c.objectRoot);
        auto* bob = fixture.AddUser("Bob");
        auto* role = fixture.AddRole("Sales");
        // This grant belongs to no list and so has no parent. The error is raised directly for the
        // given dependent, so no collection is needed first.
        TTestGrant loose(&fixture.config);
        loose.userName = "Bob";
        TORXConfigObject* dependent = &loose;
        if (c.dependentHasParent) dependent = role->Grant("Bob");
        EXPECT_EQ(ErrorOf([&] { bob->RaiseStillReferenced(*dependent, kActionAltered); }).second,
                  c.message);
    }
}

TEST(Dependents, SystemObjectsRefuseChanges) {
    ConfigWithUsers named("C");
    auto* admin = named.AddUser("Administrators");
    // The user passes the check until the flag is set, which shows that the flag decides and not
    // the name.
    EXPECT_NO_THROW(admin->CheckNotSystem());
    admin->SetSystem(true);
    EXPECT_EQ(ErrorOf([&] { admin->CheckNotSystem(); }),
              std::make_pair(200, std::string("This operation cannot be performed on the system "
                                              "user Administrators in the configuration C or "
                                              "any privileges granted to it")));
    ConfigWithUsers unnamed;
    auto* other = unnamed.AddUser("Administrators");
    other->SetSystem(true);
    EXPECT_EQ(ErrorOf([&] { other->CheckNotSystem(); }).second,
              "This operation cannot be performed on the system user Administrators or any "
              "privileges granted to it");
}

TEST(Dependents, CollectionThatRaisesLeavesNothingBuiltAndCanRunAgain) {
    ConfigWithUsers fixture;
    auto* bob = fixture.AddUser("Bob");
    ConnectUser(fixture, *bob);
    auto* sales = fixture.AddRole("Sales");
    auto* grant = sales->Grant("Bob");
    grant->failRegister = true;
    EXPECT_THROW(bob->BuildDependents(), EORXRuntimeError);
    // An exception must leave neither the built nor the busy mark behind. With busy still set, the
    // second BuildDependents would return at once and the list would never be filled.
    EXPECT_FALSE(bob->DependentsBuilt());
    EXPECT_FALSE(bob->Busy());
    grant->failRegister = false;
    bob->BuildDependents();
    EXPECT_TRUE(bob->DependentsBuilt());
    EXPECT_EQ(bob->GetDependents().Count(), 1);
}

TEST(Dependents, ACycleEndsAtTheBusyObject) {
    ConfigWithUsers fixture;
    auto* a = fixture.AddUser("A");
    auto* b = fixture.AddUser("B");
    int collections = 0;
    // The calls nest as a, then b, then a again. The innermost call returns without collecting
    // because a is busy, b adds a, and then a adds b. That makes two collections; without the busy
    // mark the recursion would not end.
    a->onCollect = [&](TTestUser& self) {
        ++collections;
        b->BuildDependents();
        self.GetDependents().AddReference(b);
    };
    b->onCollect = [&](TTestUser& self) {
        ++collections;
        a->BuildDependents();  // a is busy: returns at once
        self.GetDependents().AddReference(a);
    };
    a->BuildDependents();
    EXPECT_EQ(collections, 2);
    EXPECT_TRUE(a->DependentsBuilt());
    EXPECT_TRUE(b->DependentsBuilt());
    EXPECT_EQ(a->GetDependents().Item(0), b);
}

TEST(Dependents, RenamePropagatesOnceAndDropForgetsTheDependents) {
    ConfigWithUsers fixture;
    auto* bob = fixture.AddUser("Bob");
    ConnectUser(fixture, *bob);
    auto* sales = fixture.AddRole("Sales");
    auto* grant = sales->Grant("BOB", "bob");
    int renames = 0;
    // The original handler is copied before it is replaced, because the new one still calls it to
    // do the renaming.
    auto forward = bob->onRename;
    bob->onRename = [&](TTestUser& u, const std::string& newName) {
        ++renames;
        u.PropagateRename(newName);  // re-entry is ignored
        forward(u, newName);
    };
    bob->PropagateRename("Robert");
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(grant->userName, "Robert");
    EXPECT_EQ(grant->grantorName, "Robert");
    bob->SetName("Robert");

    bob->BuildDependents();
    EXPECT_EQ(bob->GetDependents().Count(), 1);
    // The grant is pointed elsewhere while the built list still contains Sales. PropagateDrop has
    // to discard that list, or the check would report a reference that no longer exists.
    grant->userName = "Other";
    grant->grantorName = "Other";
    bob->PropagateDrop();
    EXPECT_FALSE(bob->DependentsBuilt());
    EXPECT_NO_THROW(bob->CheckNoDependents(kActionDropped))
        << "a rebuilt list holds only the objects that still refer to it";
}

TEST(Dependents, ReassignIDTellsReferencesUnderTheOldIDAndKeepsTheNewOne) {
    ConfigWithUsers fixture;
    auto* a = fixture.AddUser("A");
    auto* b = fixture.AddUser("B");
    auto* c = fixture.AddUser("C");
    TORXSelectedConfigObjects selected(&fixture.config);
    for (auto* item : {a, b, c}) selected.AddReference(item);
    std::int32_t seenOld = 0;
    // The handler runs while the object still has its old ID, which is what lets the selected list
    // find the entry. Its exception reaches the caller, yet the new ID is kept, since the
    // references already updated would otherwise point to an ID nobody has.
    a->onIDChange = [&](TTestUser& self, std::int32_t newID) {
        seenOld = self.ID();
        selected.UpdateReferencedID(self, newID);
        throw EORXRuntimeError("a dependent failed");
    };
    const std::int32_t oldID = a->ID();
    EXPECT_THROW(a->ReassignID(), EORXRuntimeError);
    EXPECT_EQ(seenOld, oldID);
    EXPECT_EQ(a->ID(), 6);
    EXPECT_EQ(fixture.config.NextID(), 6);
    // The new ID 6 is higher than those of b and c, so a moves from the first to the last of the
    // three places, index 2.
    EXPECT_EQ(selected.Item(2), a) << "the selected list re-sorted by the new ID";
}

TEST(Dependents, ClearAllDependentsReachesTheItems) {
    ConfigWithUsers fixture;
    auto* bob = fixture.AddUser("Bob");
    ConnectUser(fixture, *bob);
    fixture.AddRole("Sales")->Grant("Bob");
    bob->BuildDependents();
    ASSERT_TRUE(bob->HasDependents());
    // The call on the user list has to clear both the collected objects and the built mark of the
    // item, so that a later check collects again.
    fixture.users.ClearAllDependents();
    EXPECT_FALSE(bob->HasDependents());
    EXPECT_FALSE(bob->DependentsBuilt());
}

TEST(Dependents, DependenciesTableHasEightNamedColumnsEachIndexed) {
    // The table's definition does not depend on a configuration, so a null one is enough here.
    TORXDependencies dependencies(nullptr);
    EXPECT_EQ(dependencies.GetSystemTableName(), "Dependencies");
    const auto* table = dependencies.GetSystemTableDef();
    ASSERT_EQ(table->columns.size(), 8u);
    ASSERT_EQ(table->indexes.size(), 8u);
    const char* names[] = {"ParentName",          "ParentType",          "Name",
                           "Type",                "DependentParentName", "DependentParentType",
                           "DependentName",       "DependentType"};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(table->columns[i].name, names[i]);
        // Names and types alternate: even positions are names of length 40, odd ones types of
        // length 15. The index numbers below start at 1, so index i covers column i + 1.
        EXPECT_EQ(table->columns[i].length, i % 2 == 0 ? 40 : 15);
        EXPECT_TRUE(table->columns[i].caseInsensitive);
        EXPECT_STREQ(table->indexes[i].name, names[i]);
        EXPECT_EQ(table->indexes[i].column, static_cast<std::int32_t>(i) + 1);
    }
}

}  // namespace
}  // namespace halvo
