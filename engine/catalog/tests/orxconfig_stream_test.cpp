// Object streams: the byte layout of records, collections that skip engine-
// made items, the merge on reload, stored counts from damaged streams, the
// newer-version check, and the roots' own records.
#include <gtest/gtest.h>

#include <vector>

#include "catalog_test_objects.h"
#include "orxconfig_catalog.h"
#include "orxconfig_object.h"
#include "orxconfig_stream.h"
#include "orxconfig_users.h"
#include "orxerror.h"

namespace halvo {
namespace {

using testing::ConfigWithUsers;
using testing::ErrorOf;
using testing::MakeUser;
using testing::TTestUser;
using testing::TTestUsers;

// Copies the whole written content from the start up to Size(), wherever the current position is,
// so a stream can be compared without rewinding it.
std::vector<std::uint8_t> BytesOf(const TORXMemoryStream& stream) {
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Loading starts at the current position, which stands at the end after writing; streams built
// here must be rewound before they are read.
void Rewind(TORXMemoryStream& stream) { stream.Seek(soFromBeginning, 0); }

// A user record as the test user writes it.
void WriteUser(TORXMemoryStream& stream, std::int32_t id, const std::string& name,
               std::int32_t lockNumber = 1) {
    // The order is the format: ID, name, a string left empty, Hidden, a second flag, the
    // attributes and the lock number. Strings carry a four-byte length, so an empty one still
    // takes four bytes. The record always includes the attributes, so it fits only configurations
    // of version 2.4 or later.
    stream.WriteInt32(id);
    stream.WriteString(name);
    stream.WriteString("");
    stream.WriteBoolean(false);
    stream.WriteBoolean(false);
    stream.WriteString("");
    stream.WriteInt32(lockNumber);
}

// Integers are stored low byte first: lock number 258 is 0x0102 and becomes 2, 1, 0, 0. The
// structure-only form leaves out the ID, the empty string after the name and the second flag, so
// 25 bytes shrink to 16. Changing the order or width of a field breaks streams that are already
// stored.
TEST(ObjectStream, RecordsHaveTheirByteLayout) {
    ConfigWithUsers fixture;
    auto* user = fixture.AddUser("Ab");
    user->SetHidden(true);
    user->SetAttributes("x");
    user->lockNumber = 258;
    struct Case {
        bool structureOnly;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {false, {3, 0, 0, 0,  2, 0, 0, 0, 'A', 'b',  0, 0, 0, 0,  1,  0,  1, 0, 0, 0, 'x',
                 2, 1, 0, 0}},
        {true, {2, 0, 0, 0, 'A', 'b',  1,  1, 0, 0, 0, 'x',  2, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        TORXMemoryStream stream;
        user->SaveToStream(stream, c.structureOnly);
        EXPECT_EQ(BytesOf(stream), c.bytes) << c.structureOnly;
    }
}

TEST(ObjectStream, EncodingsOfTheRootRecordAndBooleans) {
    TORXConfig config;
    // Without the administrator (the one built-in user that is saved) every
    // list holds only built-in objects.
    config.Users().Delete(config.AdministratorUser()->ListIndex());
    // With the counter restarted, the ID written after the version is known in advance; the
    // expected bytes show it as 2.
    testing::RestartIDCounter(config);
    config.SetVersion(FormatVersion(2, 5));
    TORXMemoryStream stream;
    config.SaveToStream(stream, false);
    // Version 2.5 is held as 20500, which is 0x5014, written low byte first into eight bytes. The
    // four-byte ID counter follows, then a four-byte zero count for each of the nine lists: 8 + 4
    // + 36 = 48 bytes.
    std::vector<std::uint8_t> expected{0x14, 0x50, 0, 0, 0, 0, 0, 0,  2, 0, 0, 0};
    expected.resize(expected.size() + 9 * 4, 0);  // nine lists holding only built-in objects
    EXPECT_EQ(BytesOf(stream), expected);
    EXPECT_EQ(kEngineFormatVersion, 20500);

    // Any non-zero byte reads as true.
    for (std::uint8_t stored : {0x01, 0x7F, 0xFF}) {
        // The byte is patched in memory because WriteBoolean takes a bool and could not be asked
        // for 0x7F.
        TORXMemoryStream record;
        WriteUser(record, 3, "A");
        // Offset 13 is the first flag: four bytes of ID, four of name length, one for "A" and four
        // for the empty string's length.
        record.Memory()[4 + 4 + 1 + 4] = stored;  // Hidden
        Rewind(record);
        TTestUser user(&config);
        user.LoadFromStream(record);
        EXPECT_TRUE(user.Hidden()) << int(stored);
        EXPECT_TRUE(user.Loaded());
        EXPECT_EQ(user.StoredName(), "A");
    }
}

// The count must match the records that follow, so it leaves out the System user as well: one
// record, not two. "A" still has ID 4, because the System user took 3.
TEST(ObjectStream, CollectionsWriteOnlyItemsThatAreNotSystem) {
    ConfigWithUsers fixture;
    fixture.AddUser("Sys")->SetSystem(true);
    fixture.AddUser("A");
    TORXMemoryStream stream;
    fixture.users.SaveToStream(stream, false);
    TORXMemoryStream expected;
    expected.WriteInt32(1);
    WriteUser(expected, 4, "A");
    EXPECT_EQ(BytesOf(stream), BytesOf(expected));

    // Items are only referred to here and belong to another list. Not even a zero count is
    // written, which sets this apart from an ordinary list that is empty.
    TORXSelectedConfigObjects selected(&fixture.config);
    selected.AddReference(fixture.users.Item(1));
    TORXMemoryStream none;
    selected.SaveToStream(none, false);
    EXPECT_EQ(none.Size(), 0) << "a reference list writes nothing";
}

// A list of the three users A(4), B(5), C(6) behind one System user.
struct MergeFixture : ConfigWithUsers {
    // The users get IDs 3 to 6 in the order they are added, and the tests' records depend on that.
    // The callback captures this, so the fixture must stay where it was built. It copies the name,
    // since the object itself may be freed once the callback returns.
    MergeFixture() {
        system = AddUser("Sys");
        system->SetSystem(true);
        a = AddUser("A");
        b = AddUser("B");
        c = AddUser("C");
        config.SetOnObjectRemoved([this](TORXConfigObject& object) {
            removed.push_back(object.Name());
        });
    }
    // Plays the part of a stream saved by another session: the count, then one record for each
    // pair, without the System user, as a real save would have it.
    void Load(const std::vector<std::pair<std::int32_t, std::string>>& records) {
        TORXMemoryStream stream;
        stream.WriteInt32(static_cast<std::int32_t>(records.size()));
        for (const auto& [id, name] : records) WriteUser(stream, id, name);
        Rewind(stream);
        users.LoadFromStream(stream);
    }
    // Also checks that each item's own index agrees with its position, so every test that compares
    // names proves the renumbering after a merge too.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < users.Count(); ++i) {
            names.push_back(users.Item(i)->Name());
            EXPECT_EQ(users.Item(i)->ListIndex(), i);
        }
        return names;
    }
    // The list owns these objects. After a load that drops one, its pointer here dangles and must
    // not be followed.
    TTestUser *system, *a, *b, *c;
    std::vector<std::string> removed;
};

// ID 5 is absent from the stream, so B is reported and freed, and the live count falls by one. A
// and C must remain the same objects, not equal copies, because other code may hold pointers to
// them. The System user has no record either, yet stays.
TEST(ObjectStream, MergeFreesWhatAnotherSessionDroppedAndKeepsTheRest) {
    MergeFixture fixture;
    const std::int32_t live = TTestUser::live;
    fixture.Load({{4, "A"}, {6, "C"}});
    EXPECT_EQ(fixture.Names(), (std::vector<std::string>{"Sys", "A", "C"}));
    EXPECT_EQ(fixture.removed, std::vector<std::string>{"B"});
    EXPECT_EQ(TTestUser::live, live - 1);
    EXPECT_EQ(fixture.users.Item(1), fixture.a);
    EXPECT_EQ(fixture.users.Item(2), fixture.c);
    EXPECT_EQ(fixture.users.itemsChanged, 5);
    EXPECT_EQ(fixture.users.FindByName("B"), nullptr);
}

// ID 9 matches nothing in the list, so a new object is made and placed between A and B. B moves
// from index 2 to 3 but keeps its address.
TEST(ObjectStream, MergeCreatesAddedItemsAtTheirStoredPosition) {
    MergeFixture fixture;
    fixture.Load({{4, "A"}, {9, "X"}, {5, "B"}, {6, "C"}});
    EXPECT_EQ(fixture.Names(), (std::vector<std::string>{"Sys", "A", "X", "B", "C"}));
    EXPECT_EQ(fixture.users.Item(3), fixture.b);
    EXPECT_EQ(fixture.users.Item(2)->ID(), 9);
    EXPECT_EQ(fixture.users.Item(2)->Parent(), &fixture.users);
    EXPECT_TRUE(fixture.removed.empty());
}

// Matching goes by ID, so the record {6, "C2"} renames the existing C instead of replacing it. The
// lookup by name must follow the rename, and it ignores case.
TEST(ObjectStream, MergeFollowsTheStoredOrderAndRenames) {
    MergeFixture fixture;
    fixture.Load({{6, "C2"}, {5, "B"}, {4, "A"}});
    EXPECT_EQ(fixture.Names(), (std::vector<std::string>{"Sys", "C2", "B", "A"}));
    EXPECT_EQ(fixture.users.Item(1), fixture.c);
    EXPECT_EQ(fixture.users.Item(3), fixture.a);
    EXPECT_EQ(fixture.users.FindByName("c2"), fixture.c);
    EXPECT_EQ(fixture.c->StoredName(), "C2");
}

// The first record with ID 4 claims the existing A. An object can be claimed once only, so the
// second record gets a new object, and the list then holds two items with ID 4.
TEST(ObjectStream, AnIDStoredTwiceGivesANewObjectForTheSecondRecord) {
    MergeFixture fixture;
    fixture.Load({{4, "A"}, {4, "A2"}, {5, "B"}, {6, "C"}});
    EXPECT_EQ(fixture.Names(), (std::vector<std::string>{"Sys", "A", "A2", "B", "C"}));
    EXPECT_EQ(fixture.users.Item(1), fixture.a);
    EXPECT_NE(fixture.users.Item(2), fixture.a);
    EXPECT_EQ(fixture.users.Item(2)->ID(), 4);
}

// The second record fails, so the third is never merged. C and the new "Bad" are already placed; A
// and B, not yet reached, follow in their old order. Dropped items can be told only when all
// records have been read, so nothing may be freed before that.
TEST(ObjectStream, AFailedMergeLeavesEveryItemInPlaceAndFreesNothing) {
    MergeFixture fixture;
    EXPECT_EQ(ErrorOf([&] { fixture.Load({{6, "C"}, {9, "Bad"}, {4, "A"}}); }).first, 100);
    EXPECT_EQ(fixture.Names(), (std::vector<std::string>{"Sys", "C", "Bad", "A", "B"}));
    EXPECT_EQ(fixture.users.Item(3), fixture.a);
    EXPECT_EQ(fixture.users.Item(4), fixture.b);
    EXPECT_TRUE(fixture.removed.empty());
    EXPECT_EQ(fixture.users.FindByName("bad"), fixture.users.Item(2));
}

// The flag is set on the list, not on the two users, and still keeps them out of the stream. The
// count of zero must not be taken as an order to remove them when it is read back.
TEST(ObjectStream, CountZeroIntoAListOfOnlySystemItemsChangesNothing) {
    ConfigWithUsers fixture;
    auto* s1 = fixture.AddUser("S1");
    auto* s2 = fixture.AddUser("S2");
    fixture.users.SetSystem(true);
    TORXMemoryStream stream;
    fixture.users.SaveToStream(stream, false);
    EXPECT_EQ(BytesOf(stream), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    Rewind(stream);
    fixture.users.LoadFromStream(stream);
    ASSERT_EQ(fixture.users.Count(), 2);
    EXPECT_EQ(fixture.users.Item(0), s1);
    EXPECT_EQ(fixture.users.Item(1), s2);
}

// Loading is not an edit: filling the list from a stream leaves the target configuration
// unmodified.
TEST(ObjectStream, AnEmptyListReadsItsItemsInOrder) {
    ConfigWithUsers source;
    for (const char* name : {"A", "B", "C"}) source.AddUser(name);
    TORXMemoryStream stream;
    source.users.SaveToStream(stream, false);
    Rewind(stream);
    ConfigWithUsers target;
    target.users.LoadFromStream(stream);
    ASSERT_EQ(target.users.Count(), 3);
    EXPECT_TRUE(target.users.IsEqual(source.users));
    EXPECT_EQ(target.users.Item(2)->ListIndex(), 2);
    EXPECT_FALSE(target.config.Modified());
}

// Stored counts come from outside: a bad one is refused before the list is
// touched (a negative count would otherwise empty the list in the merge).
TEST(ObjectStream, ImpossibleStoredCountsAreRefusedAsCorrupt) {
    // The fixture allows 8 users, and a stored count of 8 is already refused. In the row {5, 1}
    // the single record has 23 bytes, too few for five. The smallest integer is written as
    // -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
    struct Case {
        std::int32_t count;
        std::int32_t recordsWritten;
        std::string reason;
    } cases[] = {
        {-1, 0, "The stored count of users (-1) is not valid"},
        {-2147483647 - 1, 0, "The stored count of users (-2147483648) is not valid"},
        {8, 8, "The stored count of users (8) is not valid"},  // the maximum
        {5, 1, "The stored count of users (5) is not valid"},  // bytes for one record
        {1000000000, 0, "The stored count of users (1000000000) is not valid"},
    };
    for (const auto& c : cases) {
        ConfigWithUsers fixture("C", 8);
        auto* a = fixture.AddUser("A");
        // Counts removals, since a list that ends with one user could also have been emptied and
        // refilled.
        std::int32_t removed = 0;
        fixture.config.SetOnObjectRemoved([&](TORXConfigObject&) { ++removed; });
        TORXMemoryStream stream;
        stream.WriteInt32(c.count);
        for (std::int32_t i = 0; i < c.recordsWritten; ++i) WriteUser(stream, 10 + i, "U");
        Rewind(stream);
        EXPECT_EQ(ErrorOf([&] { fixture.users.LoadFromStream(stream); }),
                  std::make_pair(601, "The configuration C is corrupt (" + c.reason + ")"));
        ASSERT_EQ(fixture.users.Count(), 1) << c.count;
        EXPECT_EQ(fixture.users.Item(0), a);
        EXPECT_EQ(removed, 0);
    }
}

// A short record is no error. The ID is read as 7, the name keeps the one byte that was there
// although 100 were announced, and the fields after it come out as zero or empty.
TEST(ObjectStream, ARecordThatEndsEarlyReadsZeros) {
    ConfigWithUsers fixture;
    TORXMemoryStream stream;
    stream.WriteInt32(1);
    stream.WriteInt32(7);
    stream.WriteInt32(100);  // a name length past the end
    stream.WriteByte('A');
    Rewind(stream);
    fixture.users.LoadFromStream(stream);
    ASSERT_EQ(fixture.users.Count(), 1);
    EXPECT_EQ(fixture.users.Item(0)->ID(), 7);
    EXPECT_EQ(fixture.users.Item(0)->Name(), "A");
    EXPECT_EQ(fixture.users.User(0)->lockNumber, 0);
}

// Items that all keep ID 0 and are known by name.
class TNamedModules : public TTestUsers {
public:
    using TTestUsers::TTestUsers;
    class Module : public TTestUser {
    public:
        using TTestUser::TTestUser;
        // Leaves the ID at 0, so that the name is the only thing that can tell two items apart.
        void AssignID() override {}
    };
    std::unique_ptr<TORXConfigObject> CreateItem() override {
        return std::make_unique<Module>(Root());
    }
    // The key of an item in the list and the key peeked from a record must be built the same way,
    // here by folding the name, or no stored record would find its object.
    std::string MergeKey(const TORXConfigObject& item) const override {
        return FoldObjectName(item.Name());
    }
    // Looks ahead past the ID to the name and then puts the position back, because the whole
    // record is still to be loaded from its first byte.
    std::string PeekMergeKey(TORXMemoryStream& stream) const override {
        const std::int64_t position = stream.GetCurrentPosition();
        stream.ReadInt32();
        std::string name = stream.ReadString();
        stream.Seek(soFromBeginning, position);
        return FoldObjectName(name);
    }
};

// Both records carry ID 0, so a merge by ID could not tell them apart. The stored "y" finds the
// object named "Y" through the folded key, moves it to the front and gives it the stored spelling.
TEST(ObjectStream, ListsMayMergeByNameInsteadOfID) {
    TORXConfig config;
    TNamedModules modules(&config);
    modules.SetParent(&config);
    auto* x = static_cast<TTestUser*>(modules.Add(MakeUser(modules, "X")));
    auto* y = static_cast<TTestUser*>(modules.Add(MakeUser(modules, "Y")));
    x->lockNumber = 1;
    y->lockNumber = 2;
    TORXMemoryStream stream;
    stream.WriteInt32(2);
    WriteUser(stream, 0, "y", 2);
    WriteUser(stream, 0, "X", 1);
    Rewind(stream);
    modules.LoadFromStream(stream);
    EXPECT_EQ(modules.Item(0), y);
    EXPECT_EQ(modules.Item(1), x);
    EXPECT_EQ(y->Name(), "y");
    EXPECT_EQ(x->lockNumber, 1);
    EXPECT_EQ(y->lockNumber, 2);
}

// A stream of version 2.3 has no attributes string. Reading one anyway would take the lock number
// 42 for a string length, so the final check on 42 shows that the reader kept its place. The old
// attributes must be cleared, not left standing.
TEST(ObjectStream, AttributesAreReadFromVersion204On) {
    for (std::int64_t version : {FormatVersion(2, 3), FormatVersion(2, 4)}) {
        ConfigWithUsers fixture;
        fixture.config.SetVersion(version);
        TORXMemoryStream stream;
        stream.WriteInt32(3);
        stream.WriteString("A");
        stream.WriteString("");
        stream.WriteBoolean(false);
        stream.WriteBoolean(false);
        if (version >= kFormatVersion204) stream.WriteString("attr");
        stream.WriteInt32(42);
        Rewind(stream);
        TTestUser user(&fixture.config);
        user.SetAttributes("old");
        user.LoadFromStream(stream);
        EXPECT_EQ(user.Attributes(), version >= kFormatVersion204 ? "attr" : "") << version;
        EXPECT_EQ(user.lockNumber, 42);
    }
}

TEST(ObjectStream, RootsRefuseStreamsOfANewerEngine) {
    struct Database : TORXConfigObject {
        using TORXConfigObject::TORXConfigObject;
        // The type name of the catalog's parent ends up in the message, as in "in the database D".
        std::string GetTypeName() const override { return "database"; }
    };
    TORXConfig config;
    config.SetConfigName("C");
    TORXCatalog catalog(&config);
    catalog.SetCatalogName("D");
    Database database(&config);
    database.SetName("D");
    TORXCatalog ownedCatalog(&config);
    ownedCatalog.SetCatalogName("D");
    ownedCatalog.SetParent(&database);
    const std::string text = "(The object has been updated by a newer version of the engine)";
    struct Case {
        TORXConfigObject* root;
        std::string message;
    } cases[] = {
        {&config, "There is an error in the metadata for the configuration C " + text},
        {&catalog, "There is an error in the metadata for the catalog D " + text},
        {&ownedCatalog,
         "There is an error in the metadata for the catalog D in the database D " + text},
    };
    for (const auto& c : cases) {
        TORXMemoryStream stream;
        // Version 2.6 is one step above the engine's own 2.5, the smallest difference that has to
        // be refused.
        stream.WriteCurrency(FormatVersion(2, 6));
        stream.WriteInt32(99);
        Rewind(stream);
        EXPECT_EQ(ErrorOf([&] { c.root->LoadFromStream(stream); }),
                  std::make_pair(100, c.message));
        // The refusal comes before the stored version is taken over, so the object keeps the
        // version it had.
        EXPECT_EQ(c.root->GetVersion(), kEngineFormatVersion);
    }
}

TEST(ObjectStream, RootsKeepVersionAndIDCounterAndClearModified) {
    // The catalog's root (Catalog.NextObjectIDWrapsToOne) is loaded with
    // its Default schema, which every catalog stream carries.
    TORXConfig config;
    for (TORXConfigObject* root : {static_cast<TORXConfigObject*>(&config)}) {
        TORXMemoryStream stream;
        // An older version is accepted and kept as it is: saving again writes 1.2, not the
        // engine's current version. The counter is stored at the largest 32-bit value to reach the
        // wrap checked below.
        stream.WriteCurrency(FormatVersion(1, 2));
        stream.WriteInt32(2147483647);
        Rewind(stream);
        root->SetModified(true);
        root->LoadFromStream(stream);
        EXPECT_EQ(root->GetVersion(), FormatVersion(1, 2));
        EXPECT_FALSE(root->GetModified());
        TORXMemoryStream saved;
        root->SaveToStream(saved, false);
        // The configuration follows with the counts of its (empty) lists.
        auto savedBytes = BytesOf(saved);
        // Only the root's own header is compared: eight bytes of version and four of ID counter,
        // 12 in all.
        savedBytes.resize(static_cast<std::size_t>(stream.Size()));
        EXPECT_EQ(savedBytes, BytesOf(stream));
    }
    // After 2147483647 the next ID is 1, not a negative number or 0. Handing out an ID changes the
    // stored counter, so the configuration counts as modified again.
    EXPECT_EQ(config.NextObjectID(), 1);
    EXPECT_TRUE(config.Modified());
}

}  // namespace
}  // namespace halvo
