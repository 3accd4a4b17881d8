// Constraint checks of the table manager: NOT NULL, primary and unique keys,
// foreign keys in both directions (also across tables and within one), CHECK
// constraints, and the related tables that opening a table opens with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "orxerror.h"
#include "table_manager_fixture.h"

namespace halvo {
namespace {

using testing::TTableDatabase;
using testing::TTableDefinition;
using testing::TTableRow;

using testing::ErrorOf;

// Parent (ID primary key, Code and Kind unique together, Name NOT NULL, a
// CHECK) and Child (a foreign key on ParentID to Parent's ID), and Node
// whose Up refers to its own ID.
struct TKeys {
    // Parent has to come first, as the foreign key of Child takes a reference to it. name, check
    // and foreignKey are kept so that tests can change or inspect them after the tables exist.
    TKeys() {
        parent = &db.CreateTable("Parent", [&](TTableDefinition& d) {
            d.Column("ID", dtInteger);
            d.Column("Code", dtInteger);
            d.Column("Kind", dtInteger);
            name = &d.Column("Name", dtChar, 20);
            name->SetNotNull(true);
            d.PrimaryKey("ParentKey", {"ID"});
            d.Unique("CodeKind", {"Code", "Kind"});
            check = &d.Check("Positive");
        });
        child = &db.CreateTable("Child", [&](TTableDefinition& d) {
            d.Column("ID", dtInteger);
            d.Column("ParentID", dtInteger);
            d.PrimaryKey("ChildKey", {"ID"});
            foreignKey = &d.ForeignKey("ToParent", {"ParentID"}, *parent, {"ID"});
        });
        node = &db.CreateTable("Node", [&](TTableDefinition& d) {
            d.Column("ID", dtInteger);
            d.Column("Up", dtInteger);
            d.PrimaryKey("NodeKey", {"ID"});
        });
        // The self reference needs the table's ID: added once it is listed.
        TTableDefinition self(*node);
        // Not possible inside the CreateTable call above, because node gets its value when that
        // call returns.
        self.ForeignKey("ToUp", {"Up"}, *node, {"ID"});
        self.LinkSources();
        // The foreign key was added after the table had been created, so the checksum of its
        // structure has to be brought up to date.
        node->UpdateStructureChecksum();
        // CHECK: ID < 1000; a NULL Code makes it NULL.
        db.evaluator.functions[check->CheckExpr()] = [](TORXRowValues* row, TORXContainedValue& v) {
            // Value 1 is ID and 2 is Code. Returning without touching v leaves the result NULL,
            // which a CHECK lets pass.
            if (row->GetValue(2)->IsNull()) return;
            v.SetDataType(dtBoolean);
            // The limit itself is refused: 999 gives True, 1000 gives False.
            v.SetAsBoolean(row->GetValue(1)->GetAsInteger() < 1000);
        };
    }
    // Kind is the same for each row added here, so whether the unique key Code, Kind collides
    // depends on code alone. A null name leaves the column unset, which the NOT NULL case needs.
    // Returns the number of the new row.
    std::int32_t AddParent(TORXTableManager& m, std::int32_t id, std::int32_t code, const char* name = "p") {
        TTableRow row(m);
        row.Set("ID", id).Set("Code", code).Set("Kind", 1);
        if (name != nullptr) row.Set("Name", name);
        return row.Insert();
    }
    TTableDatabase db;
    TORXBaseTable *parent, *child, *node;
    TORXColumn* name;
    TORXConstraint *check, *foreignKey;
};

TEST(TableManagerConstraints, RowsAgainstKeysNotNullAndChecks) {
    TKeys k;
    TORXTableManager& p = k.db.Open(*k.parent);
    ASSERT_EQ(k.AddParent(p, 1, 10) > 0, true);
    struct Case {
        const char* what;
        std::function<void()> write;
        std::int32_t code;
        std::string message;
    };
    // Each case breaks one rule and keeps to the others, so that its message does not depend on
    // the order of the checks: the duplicate ID 1 comes with the unused Code 40, the duplicate
    // Code 10 with the unused ID 5, and ID 1001 with the unused Code 50.
    const std::vector<Case> cases = {
        {"NOT NULL", [&] { k.AddParent(p, 2, 20, nullptr); }, 1004,
         "The column Name in the table Parent cannot be NULL"},
        {"NULL in the primary key",
         [&] {
             TTableRow row(p);
             row.SetNull("ID").Set("Code", 30).Set("Kind", 1).Set("Name", "x");
             row.Insert();
         },
         1004,
         "The primary key constraint ParentKey for the table Parent has been violated (NULL values are not "
         "allowed in a primary key)"},
        {"duplicate primary key", [&] { k.AddParent(p, 1, 40); }, 1004,
         "The primary key constraint ParentKey for the table Parent has been violated (Duplicate key 1 found)"},
        {"duplicate unique key", [&] { k.AddParent(p, 5, 10); }, 1004,
         "The unique constraint CodeKind for the table Parent has been violated (Duplicate key 10,1 found)"},
        {"CHECK False", [&] { k.AddParent(p, 1001, 50); }, 1004,
         "The check constraint Positive for the table Parent has been violated (Check expression evaluated to "
         "False)"},
    };
    for (const Case& c : cases) {
        auto [code, message] = ErrorOf(c.write);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
    // The row from the start of the test is the one that counts; each case above was refused.
    EXPECT_EQ(p.GetRowCount(), 1) << "no refused row was written";

    // A unique key whose values are all NULL never collides; one NULL among
    // values still takes part.
    for (int id : {6, 7, 8}) {
        TTableRow row(p);
        // Three rows with the key NULL, NULL, of which none may collide with another.
        row.Set("ID", id).SetNull("Code").SetNull("Kind").Set("Name", "n");
        EXPECT_NO_THROW(row.Insert()) << "a CHECK that is NULL passes too";
    }
    {
        TTableRow row(p);
        row.Set("ID", 9).SetNull("Code").Set("Kind", 1).Set("Name", "n");
        // The first row with the key NULL,1 goes in. The second, with another ID, has the same key
        // and is refused.
        row.Insert();
        TTableRow again(p);
        again.Set("ID", 10).SetNull("Code").Set("Kind", 1).Set("Name", "n");
        EXPECT_EQ(ErrorOf([&] { again.Insert(); }).second,
                  "The unique constraint CodeKind for the table Parent has been violated (Duplicate key NULL,1 "
                  "found)");
    }

    // Own messages and codes replace 1004.
    k.name->SetErrorMessage("A name is required");
    // Set while the manager is open, so the check has to take the message and the code from the
    // column at the time of the error.
    k.name->SetErrorCode(9100);
    auto [code, message] = ErrorOf([&] { k.AddParent(p, 11, 60, nullptr); });
    EXPECT_EQ(code, 9100);
    EXPECT_EQ(message, "A name is required");
    k.check->SetErrorMessage("Too large");
    k.check->SetErrorCode(9200);
    std::tie(code, message) = ErrorOf([&] { k.AddParent(p, 2000, 70); });
    EXPECT_EQ(code, 9200);
    EXPECT_EQ(message, "Too large");
    k.db.Close(p);
}

// The keys a row's constraint check builds are the keys its insert writes:
// rows accepted and refused (by a key, or by a check after both keys were
// built) in turn, outside and inside a write bracket, leave both indexes
// walking the accepted rows in key order, and a deleted row's keys (the
// unique key's entry carries the row's ID) are found and removed.
class TableManagerCheckedKeys : public ::testing::TestWithParam<bool> {};

TEST_P(TableManagerCheckedKeys, TheKeysTheCheckBuiltAreWritten) {
    TKeys k;
    const bool bracket = GetParam();
    // The write bracket is opened under an Exclusive lock, while single writes do with a Shared
    // one.
    TORXTableManager& p = k.db.Open(*k.parent, bracket ? ltExclusive : ltShared);
    if (bracket) p.BeginWrite();
    struct Case {
        std::int32_t id;
        std::int32_t code;
        const char* refusal;  // nullptr: accepted
    };
    // The refused rows are chosen so that a key left behind would show. 1001 and 1002 bring the
    // codes 5 and 1, which would come first in CodeKind; 5, 80 fails on ParentKey and must leave
    // no code 80; 9, 70 fails on CodeKind and must leave no ID 9.
    const std::vector<Case> cases = {
        {5, 50, nullptr},
        {1001, 5, "Check expression evaluated to False"},
        {7, 70, nullptr},
        {5, 80, "Duplicate key 5 found"},
        {2, 20, nullptr},
        {9, 70, "Duplicate key 70,1 found"},
        {1002, 1, "Check expression evaluated to False"},
        {8, 90, nullptr},
        {3, 10, nullptr},
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> byCode;
    for (const Case& c : cases) {
        // ErrorOf gives an empty message when nothing is thrown, so accepted and refused rows take
        // the same path.
        const std::string message = ErrorOf([&] { k.AddParent(p, c.id, c.code); }).second;
        if (c.refusal == nullptr) {
            EXPECT_EQ(message, "") << c.id;
            // The code goes first in the pair, so that sorting gives the order of CodeKind.
            byCode.emplace_back(c.code, c.id);
        } else {
            EXPECT_NE(message.find(c.refusal), std::string::npos) << c.id << ": " << message;
        }
    }
    // Compares both indexes with the accepted rows. After the inserts ParentKey must give 2, 3, 5,
    // 7, 8 and CodeKind, by the codes 10, 20, 50, 70, 90, must give 3, 2, 5, 7, 8.
    auto expect = [&](const char* what) {
        std::sort(byCode.begin(), byCode.end());
        std::vector<std::int32_t> ids, codeOrder;
        for (const auto& [code, id] : byCode) {
            ids.push_back(id);
            codeOrder.push_back(id);
        }
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(testing::IdsByIndex(p, "ParentKey"), ids) << what;
        EXPECT_EQ(testing::IdsByIndex(p, "CodeKind"), codeOrder) << what;
    };
    expect("after the inserts");
    TTableRow row(p);
    // The ID is enough to find the row through ParentKey; Load then fetches the remaining values,
    // which the delete needs to build the key of CodeKind.
    row.Set("ID", 7);
    ASSERT_TRUE(p.FindRowByKey(nullptr, row.Values(), false, testing::IndexNumber(*k.parent, "ParentKey")));
    row.Load(p.IndexNavigator(testing::IndexNumber(*k.parent, "ParentKey")).GetCurrentRowNumber());
    EXPECT_NO_THROW(row.Delete());
    byCode.erase(std::find(byCode.begin(), byCode.end(), std::pair<std::int32_t, std::int32_t>{70, 7}));
    expect("after a delete");
    if (bracket) {
        // The bracket is ended before the table is closed, and the Exclusive lock taken for it is
        // given back last.
        p.EndWrite();
        k.db.Close(p);
        p.Unlock(ltExclusive);
    } else {
        k.db.Close(p);
    }
}

INSTANTIATE_TEST_SUITE_P(InAndOutsideABracket, TableManagerCheckedKeys, ::testing::Bool());

TEST(TableManagerConstraints, ForeignKeysAcrossTables) {
    TKeys k;
    TORXTableManager& p = k.db.Open(*k.parent);
    TORXTableManager& c = k.db.Open(*k.child);
    k.AddParent(p, 1, 10);
    k.AddParent(p, 2, 20);
    // No Parent row has the ID 9.
    TTableRow orphan(c);
    orphan.Set("ID", 1).Set("ParentID", 9);
    EXPECT_EQ(ErrorOf([&] { orphan.Insert(); }).second,
              "The foreign key constraint ToParent for the table Child has been violated (The foreign key 9 does "
              "not match any existing primary or unique key in the table Parent)");
    TTableRow nullRef(c);
    nullRef.Set("ID", 2).SetNull("ParentID");
    EXPECT_NO_THROW(nullRef.Insert()) << "a NULL foreign key is not looked up";
    TTableRow ok(c);
    ok.Set("ID", 3).Set("ParentID", 1);
    ok.Insert();
    // The row that was matched is locked while the new row is written, so that it cannot go in
    // between. The lock must not outlast the insert.
    EXPECT_EQ(p.KeyCheckLocks().Count(), 0) << "the matched row's lock ends with the write";

    // The constraint belongs to Child, so the message names Child although the refused change is
    // made to Parent.
    const std::string referred =
        "The foreign key constraint ToParent for the table Child has been violated (Foreign keys exist which "
        "refer to the primary or unique key 1 in the table Parent)";
    TTableRow one(p);
    one.Load(1);
    EXPECT_EQ(ErrorOf([&] { one.Delete(); }).second, referred);
    // Loaded again, so that the update starts from the row as stored and not from what the refused
    // delete left in the object.
    one.Load(1);
    // Changing the ID from 1 to 100 would leave the Child row 3 without its parent, so it counts
    // like a delete.
    one.Set("ID", 100);
    EXPECT_EQ(ErrorOf([&] { one.Update(); }).second, referred);
    one.Load(1);
    one.Set("Code", 11);
    EXPECT_NO_THROW(one.Update()) << "a change outside the key is no change of the key";
    TTableRow two(p);
    // The Child rows refer to 1 or hold NULL, so nothing stands in the way of deleting 2.
    two.Load(2);
    EXPECT_NO_THROW(two.Delete()) << "a key nobody refers to";
    k.db.Close(c);
    k.db.Close(p);
}

TEST(TableManagerConstraints, AMatchedKeyRowLockedElsewhereCannotBeReferred) {
    TKeys k;
    // No further attempts at a lock, so that the expected failure comes at once.
    k.db.session.retryCount = 0;
    TORXTableManager& p = k.db.Open(*k.parent);
    TORXTableManager& c = k.db.Open(*k.child);
    const std::int32_t row = k.AddParent(p, 1, 10);
    TTableDatabase other(k.db);
    // Describes Parent again for a second session, with the same columns and constraints as in
    // TKeys, so that both sessions work on the same table.
    TORXBaseTable& theirs = other.CreateTable("Parent", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Code", dtInteger);
        d.Column("Kind", dtInteger);
        d.Column("Name", dtChar, 20).SetNotNull(true);
        d.PrimaryKey("ParentKey", {"ID"});
        d.Unique("CodeKind", {"Code", "Kind"});
        d.Check("Positive");
    });
    // Lets this session open Parent alone, without its related tables, as no Child is defined
    // here.
    theirs.SetInBackupOrRestore(true);
    TORXTableManager& o = other.Open(theirs);
    TTableRow held(o);
    held.Load(row);
    ASSERT_TRUE(o.LockRow(&o, row, held.rowVersion, held.updateCounter, false, false, false));
    TTableRow ref(c);
    ref.Set("ID", 1).Set("ParentID", 1);
    // The key 1 exists, so the refusal comes from the lock and has a message of its own, different
    // from the one for a missing key.
    EXPECT_EQ(ErrorOf([&] { ref.Insert(); }).second,
              "The foreign key constraint ToParent for the table Child has been violated (Cannot lock the matching "
              "primary or unique key 1 in the table Parent)");
    o.UnlockRow(row);
    // The same row object goes in once the lock is gone, which shows that nothing else was in the
    // way.
    EXPECT_NO_THROW(ref.Insert());
    other.Close(o);
    k.db.Close(c);
    k.db.Close(p);
}

TEST(TableManagerConstraints, TheOtherTableMustBeOpenForTheCheck) {
    TKeys k;
    k.parent->SetInBackupOrRestore(true);  // opened alone: Child stays closed
    TORXTableManager& p = k.db.Open(*k.parent);
    k.AddParent(p, 1, 10);
    TTableRow one(p);
    one.Load(1);
    // Child has no rows at all, yet the delete must not go through: with Child closed nobody can
    // tell whether a row refers to the key.
    auto [code, message] = ErrorOf([&] { one.Delete(); });
    EXPECT_EQ(code, 402);
    EXPECT_EQ(message, "The table Child must be open in order to perform this operation (CHECK CONSTRAINT)");
    k.db.Close(p);
}

TEST(TableManagerConstraints, ASelfReferenceIsAcceptedOnInsertAndRefusedOnDelete) {
    TKeys k;
    TORXTableManager& n = k.db.Open(*k.node);
    TTableRow self(n);
    // The row refers to the key it is about to add, so a lookup among the rows already stored
    // would not find it. The check must accept the row's own key as a match.
    self.Set("ID", 1).Set("Up", 1);
    EXPECT_NO_THROW(self.Insert());
    TTableRow under(n);
    under.Set("ID", 2).Set("Up", 1);
    EXPECT_NO_THROW(under.Insert());
    TTableRow dangling(n);
    // Neither a stored row nor the new one has the ID 7, so the leniency towards the row's own key
    // does not help here.
    dangling.Set("ID", 3).Set("Up", 7);
    EXPECT_EQ(ErrorOf([&] { dangling.Insert(); }).second,
              "The foreign key constraint ToUp for the table Node has been violated (The foreign key 7 does not "
              "match any existing primary or unique key in the table Node)");
    TTableRow leaf(n);
    // With the leaf gone, the root's own Up is the last reference to the key 1. The delete below
    // must still be refused because of it.
    leaf.Load(under.rowNumber);
    EXPECT_NO_THROW(leaf.Delete());
    TTableRow root(n);
    root.Load(self.rowNumber);
    EXPECT_EQ(ErrorOf([&] { root.Delete(); }).second,
              "The foreign key constraint ToUp for the table Node has been violated (Foreign keys exist which "
              "refer to the primary or unique key 1 in the table Node)");
    k.db.Close(n);
}

TEST(TableManagerConstraints, OpeningATableOpensItsRelatedTablesAsSystem) {
    TKeys k;
    TORXTableManager& c = k.db.Open(*k.child);
    // Fetched from the manager list and not opened by the test, so its state shows what opening
    // Child has done.
    auto& parentManager = static_cast<TORXTableManager&>(k.db.managers.GetManager(*k.parent));
    EXPECT_TRUE(parentManager.Opened());
    EXPECT_TRUE(k.parent->HoldsLock(ltShared));
    // A Shared lock is enough for looking up keys, so other sessions can keep the related table
    // open.
    EXPECT_FALSE(k.parent->HoldsLock(ltExclusive));
    ASSERT_GE(k.db.session.calls.size(), 2u);
    EXPECT_EQ(k.db.session.calls.front().rfind("push ", 0), 0u);
    k.db.Close(c);
    EXPECT_FALSE(parentManager.Opened()) << "closing the table closes what it opened";

    // A target that lost a referencing key is opened Exclusive.
    k.child->DroppedForeignKeyTarget = true;
    TORXTableManager& p = k.db.Open(*k.parent);
    auto& childManager = static_cast<TORXTableManager&>(k.db.managers.GetManager(*k.child));
    EXPECT_TRUE(childManager.Opened());
    // Opened from the other side this time: Parent is the one the test opens, and Child comes with
    // it.
    EXPECT_TRUE(k.child->HoldsLock(ltExclusive));
    k.db.Close(p);
}

TEST(TableManagerConstraints, AFailingRelatedTableClosesThoseOpenedBefore) {
    TKeys k;
    // Two tables refer to Parent; the later one (higher ID) cannot open.
    TORXBaseTable& second = k.db.CreateTable("Second", [&](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("ParentID", dtInteger);
        d.ForeignKey("AlsoToParent", {"ParentID"}, *k.parent, {"ID"});
    });
    {
        // Second opens without trouble as long as its file is there, so the failure below comes
        // from the removal.
        TORXTableManager& s = k.db.Open(second);
        k.db.Close(s);
    }
    // Takes away the row file alone; the definition stays, so Parent still counts Second among the
    // tables that refer to it.
    std::filesystem::remove(k.db.folder->File("Second" + k.db.EngineSettings().TableExtension()));
    auto& childManager = static_cast<TORXTableManager&>(k.db.managers.GetManager(*k.child));
    auto [code, message] = ErrorOf([&] { k.db.Open(*k.parent); });
    EXPECT_EQ(code, 601);
    EXPECT_NE(message.find("Second"), std::string::npos) << message;
    EXPECT_FALSE(childManager.Opened()) << "the table opened before the failure was closed again";
    EXPECT_FALSE(k.child->HoldsLock(ltShared));
    EXPECT_FALSE(second.HoldsLock(ltShared)) << "the failing table gave back its lock";
    // Parent itself must not stay open either: a failed opening leaves no table open and no lock
    // behind.
    EXPECT_FALSE(static_cast<TORXTableManager&>(k.db.managers.GetManager(*k.parent)).Opened());
}

}  // namespace
}  // namespace halvo
