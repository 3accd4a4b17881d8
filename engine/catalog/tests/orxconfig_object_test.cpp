// Configuration objects and lists: names and their errors, the modified
// rule, list operations, unique names and the process-wide counter.
#include "orxconfig_object.h"

#include <gtest/gtest.h>

#include "catalog_test_objects.h"
#include "orxerror.h"

namespace halvo {
namespace {

using testing::MakeUser;
using testing::TTestUsers;

// A configuration with one user list attached as its member list.
struct ConfigWithUsers {
    explicit ConfigWithUsers(const std::string& name = "", std::int32_t maxCount = 4096)
        : users(&config, maxCount) {
        config.SetConfigName(name);
        users.SetParent(&config);
    }
    TORXConfig config;
    TTestUsers users;
};

template <class F>
std::pair<std::int32_t, std::string> ErrorOf(F&& action) {
    try {
        action();
    } catch (const EORXException& e) {
        return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, ""};
}

TEST(ConfigObjects, AddedNamesClashIgnoringCaseAndNameTheRoot) {
    struct Case {
        std::string root, existing, added;
        std::string message;
    } cases[] = {
        {"", "SALES", "Sales", "The user SALES already exists"},
        {"C", "SALES", "Sales", "The user SALES already exists in the configuration C"},
        {"", "a", "a ", "The user a already exists"},
    };
    for (const auto& c : cases) {
        ConfigWithUsers fixture(c.root);
        fixture.users.Add(MakeUser(fixture.users, c.existing));
        auto added = MakeUser(fixture.users, c.added);
        auto [code, message] = ErrorOf([&] { fixture.users.Add(std::move(added)); });
        EXPECT_EQ(code, 400) << c.added;
        EXPECT_EQ(message, c.message);
        EXPECT_NE(added, nullptr) << "a refused item stays with the caller";
        EXPECT_EQ(fixture.users.Count(), 1);
    }
}

TEST(ConfigObjects, NewObjectsTakeIDsFromTheRoot) {
    ConfigWithUsers fixture;
    // The configuration's built-in objects took the IDs before.
    const std::int32_t last = fixture.config.NextID();
    auto* a = fixture.users.Add(MakeUser(fixture.users, "A"));
    auto* b = fixture.users.Add(MakeUser(fixture.users, "B"));
    EXPECT_EQ(a->ID(), last + 1);
    EXPECT_EQ(b->ID(), last + 2);
    EXPECT_EQ(fixture.config.NextID(), last + 2);
    EXPECT_TRUE(fixture.config.Modified());
}

TEST(ConfigObjects, ListOfMaximumFourTakesThreeAndRefusesTheFourth) {
    ConfigWithUsers fixture("", 4);
    for (const char* name : {"A", "B", "C"}) fixture.users.Add(MakeUser(fixture.users, name));
    auto [code, message] = ErrorOf([&] { fixture.users.Add(MakeUser(fixture.users, "D")); });
    EXPECT_EQ(code, 405);
    EXPECT_EQ(message, "The maximum number of users has been reached (4)");
    EXPECT_EQ(fixture.users.Count(), 3);
    EXPECT_NO_THROW(fixture.users.Validate());
}

}  // namespace
}  // namespace halvo
