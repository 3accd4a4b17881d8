// Configuration objects and lists: names and their errors, the modified
// rule, list operations, unique names, the name index, the structure
// checksum and the process-wide counter.
#include "orxconfig_object.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "catalog_test_objects.h"
#include "orxerror.h"

namespace halvo {
namespace {

using testing::ConfigWithUsers;
using testing::ErrorOf;
using testing::MakeUser;
using testing::TTestUser;
using testing::TTestUsers;

// Names are compared ignoring case and trailing blanks, so "a" clashes with "a ". The message
// quotes the name already in the list exactly as stored, which is why the last case has two spaces
// before "already".
TEST(ConfigObjects, AddedNamesClashIgnoringCaseAndNameTheRoot) {
    struct Case {
        std::string root, existing, added;
        std::string message;
    } cases[] = {
        {"", "SALES", "Sales", "The user SALES already exists"},
        {"C", "SALES", "Sales", "The user SALES already exists in the configuration C"},
        {"", "a", "a ", "The user a already exists"},
        {"", "a ", "A", "The user a  already exists"},
    };
    for (const auto& c : cases) {
        ConfigWithUsers fixture(c.root);
        fixture.AddUser(c.existing);
        auto added = MakeUser(fixture.users, c.added);
        // Add may move from its argument only once the item is accepted. Were the pointer taken
        // over earlier, the refused item would be gone and the null check below would fail.
        auto [code, message] = ErrorOf([&] { fixture.users.Add(std::move(added)); });
        EXPECT_EQ(code, 400) << c.added;
        EXPECT_EQ(message, c.message);
        EXPECT_NE(added, nullptr) << "a refused item stays with the caller";
        EXPECT_EQ(fixture.users.Count(), 1);
    }
}

TEST(ConfigObjects, NamesMustBeIdentifiersOfAtMostFortyCharacters) {
    const std::string forty(40, 'n');
    // One letter plus forty makes 41 characters, the shortest name that is too long.
    const std::string fortyOne = "a" + forty;
    struct Case {
        std::string root, name;
        // Temporary objects are let off the length limit only: the 41-character name passes, while
        // an empty name or one with a star is still refused.
        bool temporary;
        std::string message;  // empty: accepted
    } cases[] = {
        {"", forty, false, ""},
        {"", fortyOne, false, "Invalid user identifier '" + fortyOne + "'"},
        {"", fortyOne, true, ""},
        {"", "", false, "Invalid user identifier ''"},
        {"", "", true, "Invalid user identifier ''"},
        {"", "a*b", false, "Invalid user identifier 'a*b'"},
        {"", "a*b", true, "Invalid user identifier 'a*b'"},
        {"", "1abc", false, "Invalid user identifier '1abc'"},
        {"", "_a-b c9", false, ""},
        {"C", "a*b", false, "Invalid user identifier 'a*b' in the configuration C"},
    };
    for (const auto& c : cases) {
        ConfigWithUsers fixture(c.root);
        auto user = MakeUser(fixture.users, c.name);
        user->SetTemporary(c.temporary);
        auto [code, message] = ErrorOf([&] { fixture.users.Add(std::move(user)); });
        // ErrorOf gives code 0 and an empty message when nothing was thrown, so an empty expected
        // message stands for success.
        EXPECT_EQ(code, c.message.empty() ? 0 : 406) << c.name;
        EXPECT_EQ(message, c.message);
    }
}

// Permanent objects draw on one counter in the root, temporary ones on a counter of their own
// list. NextID reports the last number given out and does not advance when read: it is 4 after B
// and still 4 after the temporary item took ID 1.
TEST(ConfigObjects, NewObjectsTakeIDsFromTheRootAndTemporaryOnesFromTheList) {
    ConfigWithUsers fixture;
    auto* a = fixture.AddUser("A");
    auto* b = fixture.AddUser("B");
    EXPECT_EQ(a->ID(), 3);
    EXPECT_EQ(b->ID(), 4);
    EXPECT_EQ(fixture.config.NextID(), 4);
    auto temporary = MakeUser(fixture.users, "T");
    // Has to be set before Add, because Add assigns the ID and picks the counter by this flag.
    temporary->SetTemporary(true);
    auto* t = fixture.users.Add(std::move(temporary));
    EXPECT_EQ(t->ID(), 1);
    EXPECT_EQ(fixture.users.TemporaryIDCounter(), 1);
    EXPECT_EQ(fixture.config.NextID(), 4);
}

// A rename marks the configuration only if the object is in a list, is neither System nor
// temporary in either sense, and gets a different name. The comparison is exact, so Sales to SALES
// counts as a change even though lookups treat the two as equal.
TEST(ConfigObjects, SetNameMarksTheRootOnlyForRealChangesOfListedObjects) {
    enum Setup { Listed, NoParent, System, Temporary, SessionTemporary };
    struct Case {
        Setup setup;
        std::string newName;
        bool marks;
    } cases[] = {
        {Listed, "Sales", false},    {Listed, "SALES", true},
        {NoParent, "Other", false},  {System, "Other", false},
        {Temporary, "Other", false}, {SessionTemporary, "Other", false},
    };
    for (const auto& c : cases) {
        ConfigWithUsers fixture;
        // Knows its root but stands in no list; this is the object used for NoParent, and the
        // other setups replace it with a listed user.
        TTestUser loose(&fixture.config);
        TORXConfigObject* user = &loose;
        loose.SetName("Sales");
        if (c.setup != NoParent) user = fixture.AddUser("Sales");
        if (c.setup == System) user->SetSystem(true);
        if (c.setup == Temporary) user->SetTemporary(true);
        if (c.setup == SessionTemporary) user->SetSessionTemporary(true);
        // Cleared after the setup, since adding the user and setting its flags may themselves mark
        // the configuration.
        fixture.config.SetModified(false);
        user->SetName(c.newName);
        EXPECT_EQ(fixture.config.Modified(), c.marks) << c.setup << " " << c.newName;
        // The name changes in every setup; only the marking differs.
        EXPECT_EQ(user->Name(), c.newName);
    }
}

TEST(ConfigObjects, DeleteHandsTheItemBackAndRenumbersClearFreesAll) {
    ConfigWithUsers fixture;
    // Taken as a baseline because the counter is shared by all test users, so the checks below
    // compare against it and not against 0.
    const std::int32_t before = TTestUser::live;
    auto* a = fixture.AddUser("A");
    auto* b = fixture.AddUser("B");
    auto* c = fixture.AddUser("C");
    fixture.config.SetModified(false);
    // Removing B at index 1 moves C from 2 to 1 and leaves A at 0. Ownership passes to the caller,
    // so three users are still alive until removed is reset.
    auto removed = fixture.users.Delete(1);
    EXPECT_EQ(removed.get(), b);
    EXPECT_EQ(c->ListIndex(), 1);
    EXPECT_EQ(a->ListIndex(), 0);
    EXPECT_EQ(fixture.users.Count(), 2);
    EXPECT_TRUE(fixture.config.Modified());
    EXPECT_EQ(TTestUser::live, before + 3);
    removed.reset();
    fixture.users.Clear();
    EXPECT_EQ(fixture.users.Count(), 0);
    // Resetting the pointer freed one user and Clear the other two, which brings the counter back
    // to its baseline.
    EXPECT_EQ(TTestUser::live, before);
}

TEST(ConfigObjects, InsertRenumbersTheFollowingItems) {
    ConfigWithUsers fixture;
    fixture.AddUser("A");
    fixture.AddUser("C");
    // C moves from index 1 to 2 to make room, and its ListIndex must follow, or later calls that
    // use the index would reach the wrong item.
    auto* b = fixture.users.Insert(1, MakeUser(fixture.users, "B"));
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(fixture.users.Item(i)->ListIndex(), i);
    EXPECT_EQ(fixture.users.Item(1), b);
    // Two adds and one insert give one notification apiece; renumbering C adds none.
    EXPECT_EQ(fixture.users.itemsChanged, 3);
}

TEST(ConfigObjects, RemoveConfigObjectMarksTheObjectRemoved) {
    ConfigWithUsers fixture;
    fixture.AddUser("A");
    auto* b = fixture.AddUser("B");
    // Takes the object and not an index, and also sets its Removed flag. The pointer b may still
    // be read afterwards only because removed now owns the object.
    auto removed = RemoveConfigObject(fixture.users, *b);
    EXPECT_EQ(removed.get(), b);
    EXPECT_TRUE(b->Removed());
    EXPECT_EQ(fixture.users.FindByName("B"), nullptr);
}

// The limit is exclusive: with a maximum of 4 the list takes 3 items and refuses the fourth,
// although the message quotes 4. Add, Insert and SetCount must apply the same limit, and a refusal
// leaves the count at 3.
TEST(ConfigObjects, MaximumCountKeepsOneBelowTheMaximum) {
    ConfigWithUsers fixture("", 4);
    for (const char* name : {"A", "B", "C"}) fixture.AddUser(name);
    auto [code, message] = ErrorOf([&] { fixture.AddUser("D"); });
    EXPECT_EQ(code, 405);
    EXPECT_EQ(message, "The maximum number of users has been reached (4)");
    EXPECT_EQ(fixture.users.Count(), 3);
    // A list filled to the last allowed item is valid, so Validate must not be stricter than Add.
    EXPECT_NO_THROW(fixture.users.Validate());
    EXPECT_EQ(ErrorOf([&] { fixture.users.Insert(0, MakeUser(fixture.users, "D")); }).first,
              405);
    // Growing from 3 to 4 is refused as a whole; no new item is left behind.
    EXPECT_EQ(ErrorOf([&] { fixture.users.SetCount(4); }).first, 405);
    EXPECT_EQ(fixture.users.Count(), 3);

    ConfigWithUsers named("C", 4);
    for (const char* name : {"A", "B", "C"}) named.AddUser(name);
    EXPECT_EQ(ErrorOf([&] { named.AddUser("D"); }).second,
              "The maximum number of users in the configuration C has been reached (4)");
}

// Lookups return null for a missing key unless true is passed, in which case they raise 401. An ID
// is printed in the place of the name.
TEST(ConfigObjects, NotFoundErrorsNameTheKindAndTheKey) {
    ConfigWithUsers fixture("C");
    fixture.AddUser("A");
    EXPECT_EQ(fixture.users.FindByID(99), nullptr);
    EXPECT_EQ(ErrorOf([&] { fixture.users.FindByID(99, true); }).second,
              "The user 99 does not exist in the configuration C");
    EXPECT_EQ(ErrorOf([&] { fixture.users.FindByName("Bob", true); }),
              std::make_pair(401, std::string("The user Bob does not exist in the configuration C")));
    EXPECT_EQ(ErrorOf([&] { fixture.users.FindByStoredName("Bob", true); }).first, 401);
    ConfigWithUsers unnamed;
    EXPECT_EQ(ErrorOf([&] { unnamed.users.FindByName("Bob", true); }).second,
              "The user Bob does not exist");
}

// The base name itself is tried first and then numbers from 1 upwards. Case is ignored, so TABLE
// blocks Table and table1 blocks Table1, which leads to Table2.
TEST(ConfigObjects, MakeUniqueNameStartsWithTheBaseName) {
    ConfigWithUsers fixture;
    EXPECT_EQ(fixture.users.MakeUniqueName("Table"), "Table");
    fixture.AddUser("TABLE");
    EXPECT_EQ(fixture.users.MakeUniqueName("Table"), "Table1");
    fixture.AddUser("table1");
    EXPECT_EQ(fixture.users.MakeUniqueName("Table"), "Table2");
}

TEST(ConfigObjects, MakeUniqueStoredNameGivesUnusedIdentifiers) {
    ConfigWithUsers fixture;
    const std::string first = fixture.users.MakeUniqueStoredName("tmp-x*");
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // The star cannot stand in an identifier and has become an underscore.
    EXPECT_EQ(first.rfind("tmp-x_", 0), 0u) << first;
    auto* user = fixture.AddUser("A");
    // The first result counts as taken only once an object carries it as its stored name; the
    // second call must then give another.
    user->SetStoredName(first);
    const std::string second = fixture.users.MakeUniqueStoredName("tmp-x*");
    EXPECT_NE(second, first);
}

// Lists below and above the size at which the name index is used must give
// the same answers.
class NameIndexSizes : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(NameIndexSizes, DuplicateReportedIsTheSecondOfTheFirstClashingPair) {
    // [A, B, b, a, pad...]: the pair (A, a) comes first in list order, so the
    // second A-like item is reported, not the b that clashes earlier.
    ConfigWithUsers fixture;
    // The names start out distinct because Add would refuse a clash. The two SetName calls below
    // do no such check, which is how the list gets its duplicates for Validate to find.
    for (const char* name : {"A", "B", "b2", "a2"}) fixture.AddUser(name);
    for (std::int32_t i = 0; i < GetParam(); ++i) fixture.AddUser("Pad" + std::to_string(i));
    fixture.users.Item(2)->SetName("b");
    fixture.users.Item(3)->SetName("a");
    auto [code, message] = ErrorOf([&] { fixture.users.Validate(); });
    // By position the clashing pairs are (0, 3) for A and a, and (1, 2) for B and b. The pair
    // whose first member comes earliest wins, so an index that stopped at the first repeated name
    // would wrongly report b.
    EXPECT_EQ(code, 400);
    EXPECT_EQ(message, "The user a already exists");
}

// Checks that a name index, where one is in use, stays in step with changes made to the items
// directly. A stale entry would still find U1 after the rename, or miss RENAMED.
TEST_P(NameIndexSizes, LookupsFollowRenamesDeletesAndFirstMatchWins) {
    ConfigWithUsers fixture;
    for (std::int32_t i = 0; i < GetParam() + 3; ++i) fixture.AddUser("U" + std::to_string(i));
    auto* u1 = fixture.users.Item(1);
    EXPECT_EQ(fixture.users.FindByName("u1 "), u1);
    u1->SetName("Renamed");
    EXPECT_EQ(fixture.users.FindByName("U1"), nullptr);
    EXPECT_EQ(fixture.users.FindByName("RENAMED"), u1);
    fixture.users.Item(2)->SetName("renamed");  // a clash made behind the list's back
    // Items 1 and 2 now match the same name, and the one earlier in the list must be returned, as
    // a plain scan from the front would do.
    EXPECT_EQ(fixture.users.FindByName("Renamed"), u1);
    EXPECT_EQ(ErrorOf([&] { fixture.users.CheckRename(*u1, "U0"); }).second,
              "The user U0 already exists");
    // The object's own name is no clash, but item 2 is a different object with an equal name. The
    // lower-case spelling in the message shows that item 2 was the one found.
    EXPECT_EQ(ErrorOf([&] { fixture.users.CheckRename(*u1, "RENAMED"); }).second,
              "The user renamed already exists");
    // Changing only the case of its own name is allowed, since the sole match is the object
    // itself.
    EXPECT_NO_THROW(fixture.users.CheckRename(*fixture.users.Item(0), "u0"));
    auto removed = fixture.users.Delete(1);
    // Deleting item 1 must not remove the name altogether: the former item 2 also bears it, has
    // moved to index 1 and is now the match.
    EXPECT_EQ(fixture.users.FindByName("Renamed"), fixture.users.Item(1));
    EXPECT_EQ(ErrorOf([&] { fixture.AddUser("U0"); }).second, "The user U0 already exists");
}

// The parameter is the number of extra users, so the tests run on lists of 3 or 4 items and again
// on lists of 43 or 44.
INSTANTIATE_TEST_SUITE_P(ConfigObjects, NameIndexSizes, ::testing::Values(0, 40));

// Assign copies the ID, name, description and Hidden, but not the stored name, and it leaves the
// target's System flag as it was. Equality follows the same split, so the differing System flag
// does not make the objects unequal.
TEST(ConfigObjects, AssignAndIsEqualCompareIdentityNotRunTimeFlags) {
    ConfigWithUsers fixture;
    auto* a = fixture.AddUser("A");
    a->SetDescription("first");
    a->SetHidden(true);
    a->SetStoredName("stored");
    TTestUser copy(&fixture.config);
    copy.SetSystem(true);
    static_cast<TORXConfigObject&>(copy).Assign(*a);
    EXPECT_EQ(copy.ID(), a->ID());
    EXPECT_EQ(copy.Name(), "A");
    EXPECT_EQ(copy.Description(), "first");
    EXPECT_TRUE(copy.Hidden());
    EXPECT_EQ(copy.StoredName(), "");
    EXPECT_TRUE(copy.System());
    // The qualified call picks the base comparison; a lockable object's own IsEqual looks only at
    // the attributes and would not notice the description.
    EXPECT_TRUE(copy.TORXConfigObject::IsEqual(*a));
    // Only the first letter changes case, and the objects now differ: descriptions are compared
    // exactly, unlike names in lookups.
    copy.SetDescription("First");
    EXPECT_FALSE(copy.TORXConfigObject::IsEqual(*a));

    ConfigWithUsers other;
    other.users.Assign(fixture.users);
    EXPECT_EQ(other.users.Count(), 1);
    EXPECT_EQ(other.users.Item(0)->Name(), "A");
    // The copied item belongs to the new list. Sharing the original would give it the wrong parent
    // and two owners.
    EXPECT_EQ(other.users.Item(0)->Parent(), &other.users);
    EXPECT_TRUE(other.users.IsEqual(fixture.users));
    other.AddUser("B");
    EXPECT_FALSE(other.users.IsEqual(fixture.users));
}

TEST(ConfigObjects, SelectedListsHoldReferencesSortedByID) {
    ConfigWithUsers fixture;
    auto* a = fixture.AddUser("A");
    auto* b = fixture.AddUser("B");
    auto* c = fixture.AddUser("C");
    TORXSelectedConfigObjects selected(&fixture.config);
    for (auto* item : {c, a, b, a, c, c}) selected.AddReference(item);
    // Must come before the duplicates are removed: c, a, b, a, c, c becomes a, a, b, c, c, c,
    // which brings equal IDs together and leaves three entries.
    selected.SortByID();
    selected.RemoveDuplicateIDs();
    ASSERT_EQ(selected.Count(), 3);
    EXPECT_EQ(selected.Item(0), a);
    EXPECT_EQ(selected.Item(1), b);
    EXPECT_EQ(selected.Item(2), c);
    EXPECT_EQ(c->ListIndex(), 2) << "a reference list never renumbers";
    selected.Clear();
    EXPECT_EQ(fixture.users.Count(), 3) << "clearing references frees nothing";
}

// Growing creates real items that are numbered and given the list as parent. The capacity goes to
// 8 for 3 items, and shrinking to 1 drops items from the end but keeps that room.
TEST(ConfigObjects, SetCountGrowsWithNewItemsAndShrinksFromTheEnd) {
    ConfigWithUsers fixture;
    fixture.users.SetCount(3);
    EXPECT_EQ(fixture.users.Count(), 3);
    EXPECT_EQ(fixture.users.Capacity(), 8);
    EXPECT_EQ(fixture.users.Item(2)->ListIndex(), 2);
    EXPECT_EQ(fixture.users.Item(2)->Parent(), &fixture.users);
    fixture.users.SetCount(1);
    EXPECT_EQ(fixture.users.Count(), 1);
    EXPECT_EQ(fixture.users.Capacity(), 8);
}

// The sum must stay the same when a description or an ID changes and must differ when a name or
// the Hidden flag does.
TEST(ConfigObjects, StructureChecksumFollowsNamesAndHiddenOnly) {
    ConfigWithUsers fixture;
    fixture.AddUser("Col1");
    fixture.AddUser("Col2");
    const std::uint32_t original = fixture.users.GetStructureChecksum();
    fixture.users.Item(0)->SetDescription("a new description");
    fixture.users.Item(0)->SetID(77);
    EXPECT_EQ(fixture.users.GetStructureChecksum(), original);
    fixture.users.Item(1)->SetHidden(true);
    const std::uint32_t hidden = fixture.users.GetStructureChecksum();
    EXPECT_NE(hidden, original);
    // Hidden is put back first, so that the new name is the only thing that can make the sum
    // differ from the original.
    fixture.users.Item(1)->SetHidden(false);
    fixture.users.Item(1)->SetName("Col3");
    EXPECT_NE(fixture.users.GetStructureChecksum(), original);
    EXPECT_NE(fixture.users.GetStructureChecksum(), hidden);
}

TEST(ConfigObjects, ChecksumIsTheComplementedCrc32) {
    TORXMemoryStream stream;
    stream.WriteFixedText("123456789", 9);
    // The usual CRC-32 check value for these nine digits is 0xCBF43926, and its bitwise complement
    // is 0x340BC6D9. A match also shows that WriteFixedText stores the nine bytes alone, with no
    // length in front.
    EXPECT_EQ(stream.ComputeChecksum(0), 0x340BC6D9u);
}

// The list has no name of its own, so both the item and the list answer with the name of the
// configuration that owns it.
TEST(ConfigObjects, ParentNamesComeFromTheListOwner) {
    ConfigWithUsers fixture("C");
    auto* user = fixture.AddUser("A");
    EXPECT_EQ(user->GetParentTypeName(), "configuration");
    EXPECT_EQ(user->GetParentName(), "C");
    EXPECT_EQ(fixture.users.GetParentName(), "C");
    EXPECT_EQ(fixture.users.GetTypeName(), "user");
    EXPECT_FALSE(fixture.users.HasName());
    TORXConfigObjects plain(&fixture.config);
    EXPECT_EQ(plain.GetTypeName(), "object") << "a list that makes no items";
}

TEST(ConfigObjects, SystemFlagsReachTheItemsOfAList) {
    ConfigWithUsers fixture;
    auto* a = fixture.AddUser("A");
    // Setting the flag on the list reaches the items already there, and Add applies it to later
    // ones. Temporary acts earlier still: NewItem returns an item that has the flag before it is
    // added.
    fixture.users.SetSystem(true);
    EXPECT_TRUE(a->System());
    auto* b = fixture.AddUser("B");
    EXPECT_TRUE(b->System()) << "an item added to a System list becomes System";
    fixture.users.SetTemporary(true);
    EXPECT_TRUE(fixture.users.NewItem()->Temporary());
}

TEST(UniqueNumbers, EightThreadsGetDistinctValues) {
    constexpr int kThreads = 8, kCalls = 100000;
    // Sized before any thread starts, so the outer vector never moves, and each thread writes only
    // to its own element.
    std::vector<std::vector<std::int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            drawn[t].reserve(kCalls);
            for (int i = 0; i < kCalls; ++i) drawn[t].push_back(NextUniqueNumber());
        });
    // The drawn values may be read only after the joins, which make the threads' writes visible
    // here.
    for (auto& thread : threads) thread.join();
    std::set<std::int32_t> all;
    for (const auto& values : drawn) all.insert(values.begin(), values.end());
    // A set drops repeats, so a single number handed out twice would give fewer than 8 * 100000 =
    // 800000 entries.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_GT(*all.begin(), 0);
}

}  // namespace
}  // namespace halvo
