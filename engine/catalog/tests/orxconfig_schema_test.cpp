// Schemas and the catalog root: the two schemas of a new catalog, IDs, the
// catalog record and its version check, lock ranges, free lock numbers, the
// combined lists, the shared name space of tables and views, the limit of
// 4,095 tables and views, and what a save leaves out.
#include "orxconfig_schema.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "catalog_base_table_fixture.h"
#include "orxconfig_catalog.h"
#include "orxconfig_lockable.h"
#include "orxconfig_routine.h"
#include "orxconfig_stream.h"
#include "orxconfig_view.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TBaseTableFixture;

// The New methods leave the object with the caller, so a test can still change it or have its
// addition refused; AddView puts it into the schema at once and returns the stored view.
struct TSchemaFixture : TBaseTableFixture {
    TORXView& AddView(const std::string& name, std::int32_t lockNumber = 0) {
        return *static_cast<TORXView*>(Schema().Views().Add(NewView(name, lockNumber)));
    }
    std::unique_ptr<TORXView> NewView(const std::string& name, std::int32_t lockNumber = 0) {
        auto item = Schema().Views().NewItem();
        std::unique_ptr<TORXView> view(static_cast<TORXView*>(item.release()));
        view->SetName(name);
        view->AddRowIDColumn();
        view->SetLockNumber(lockNumber);
        return view;
    }
    std::unique_ptr<TORXView> NewTemporaryView(const std::string& name) {
        auto item = Schema().TemporaryViews().NewItem();
        std::unique_ptr<TORXView> view(static_cast<TORXView*>(item.release()));
        view->SetName(name);
        view->SetTemporary(true);
        view->AddRowIDColumn();
        return view;
    }
    std::unique_ptr<TORXBaseTable> NewTemporaryTable(const std::string& name) {
        auto table = NewTable(name);
        // Tables are marked through the session-temporary flag, whereas temporary views above use
        // SetTemporary, the flag that marking a whole catalog also sets.
        table->SetSessionTemporary(true);
        return table;
    }
};

std::vector<std::string> Names(const TORXConfigObjects& list) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Item(i)->Name());
    return names;
}

TEST(Catalog, ANewCatalogHoldsInformationAndDefault) {
    TBaseTableFixture f;
    TORXCatalog& c = *f.catalog;
    ASSERT_EQ(c.Schemas().Count(), 2);
    EXPECT_EQ(c.ID(), 1);
    // NextID holds the last ID given out, not the one to come: Default took 4, and the first table
    // added below gets 5.
    EXPECT_EQ(c.NextID(), 4);
    EXPECT_EQ(c.InformationSchema()->Name(), "Information");
    EXPECT_EQ(c.InformationSchema()->ID(), 3);
    EXPECT_TRUE(c.InformationSchema()->System());
    EXPECT_EQ(c.DefaultSchema()->Name(), "Default");
    EXPECT_EQ(c.DefaultSchema()->ID(), 4);
    EXPECT_FALSE(c.DefaultSchema()->System());
    EXPECT_EQ(c.Schemas().Item(0), c.InformationSchema());
    auto first = f.Tables().NewItem();
    first->SetName("First");
    EXPECT_EQ(f.Tables().Add(std::move(first))->ID(), 5);
    EXPECT_EQ(c.GetTypeName(), "catalog");
}

TEST(Catalog, NextObjectIDWrapsToOne) {
    TBaseTableFixture f;
    TORXMemoryStream stream;
    // Writes the head of a catalog record by hand, version and then counter, only to bring the
    // counter to its limit. The schemas that have to follow come from the catalog itself.
    stream.WriteCurrency(kEngineFormatVersion);
    stream.WriteInt32(INT_MAX);
    f.catalog->Schemas().SaveToStream(stream, false);
    stream.Seek(soFromBeginning, 0);
    f.catalog->LoadFromStream(stream);
    // One more than INT_MAX does not fit a signed 32-bit integer, so the count starts again at 1
    // and never yields zero or a negative ID.
    EXPECT_EQ(f.catalog->NextObjectID(), 1);
    // A load leaves the catalog unmodified, as the next test shows, so the flag comes from handing
    // out the ID: the counter is part of the record and has to be saved.
    EXPECT_TRUE(f.catalog->Modified());
}

TEST(Catalog, SaveAndLoadGiveBackVersionNextIDAndSchemas) {
    TSchemaFixture f;
    f.AddTable("Orders").SetLockNumber(1);
    f.AddView("Open", 2);
    auto procedure = f.Schema().Procedures().NewItem();
    procedure->SetName("Close");
    f.Schema().Procedures().Add(std::move(procedure));
    // Makes the check after the save meaningful; without it, a catalog that never noticed its
    // changes would pass as well.
    ASSERT_TRUE(f.catalog->Modified());
    TORXMemoryStream stream;
    f.catalog->SaveToStream(stream, false);
    EXPECT_FALSE(f.catalog->Modified());

    TORXCatalog copy(&f.config);
    // Set so that the check after the load shows the flag being cleared, not just left at its
    // initial value.
    copy.SetModified(true);
    stream.Seek(soFromBeginning, 0);
    copy.LoadFromStream(stream);
    EXPECT_FALSE(copy.Modified());
    EXPECT_EQ(copy.Version(), f.catalog->Version());
    EXPECT_EQ(copy.NextID(), f.catalog->NextID());
    EXPECT_TRUE(copy.IsEqual(*f.catalog));
    // The combined lists are not a matter of the stream alone: the loaded tables, views and
    // routines have to show up in them just as added ones do.
    EXPECT_EQ(Names(copy.DefaultSchema()->TablesAndViews()),
              (std::vector<std::string>{"Orders", "Open"}));
    EXPECT_EQ(Names(copy.DefaultSchema()->Routines()), std::vector<std::string>{"Close"});
    EXPECT_EQ(copy.Schemas().Count(), 2);
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(Catalog, ANewerStreamIsRefusedAndOlderOnesLoad) {
    // Code 0 stands for a load without error. The engine's own version is the newest accepted, so
    // 2.6 and 3.0 are refused while 2.4 loads.
    struct Case {
        std::int64_t version;
        std::int32_t code;
    } cases[] = {{FormatVersion(2, 6), 100},
                 {FormatVersion(3, 0), 100},
                 {kEngineFormatVersion, 0},
                 {FormatVersion(2, 4), 0}};
    for (const Case& c : cases) {
        TBaseTableFixture f;
        // The name appears in the error text, which the refused cases compare in full.
        f.catalog->SetCatalogName("Archive");
        TORXMemoryStream stream;
        f.catalog->SaveToStream(stream, false);
        stream.Seek(soFromBeginning, 0);
        // Overwrites just the version at the start of the record; everything behind it stays as
        // the engine wrote it, so the version alone decides the outcome.
        stream.WriteCurrency(c.version);
        stream.Seek(soFromBeginning, 0);
        auto [code, message] = ErrorOf([&] { f.catalog->LoadFromStream(stream); });
        EXPECT_EQ(code, c.code) << c.version;
        if (c.code != 0) {
            EXPECT_EQ(message,
                      "There is an error in the metadata for the catalog Archive (The object has "
                      "been updated by a newer version of the engine)");
        } else {
            EXPECT_EQ(f.catalog->Schemas().Count(), 2);
        }
    }
}

TEST(Catalog, LockedOnlyForReadWriteAndTransaction) {
    TBaseTableFixture f;
    struct Case {
        // The transaction lock takes the single byte 8192, and the read and write range starts
        // right behind it at 8193 and runs to 12288, so the two do not overlap. Shared and
        // exclusive have length 0, which means no lock, the opposite of what routines do.
        std::uint8_t type;
        std::int64_t offset, length;
    } cases[] = {{ltShared, 0, 0},    {ltExclusive, 0, 0},         {ltRead, 8193, 4096},
                 {ltWrite, 8193, 4096}, {ltTransaction, 8192, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(f.catalog->GetLockOffset(c.type), c.offset) << int(c.type);
        EXPECT_EQ(f.catalog->GetLockLength(c.type), c.length) << int(c.type);
    }
}

TEST(Catalog, FreeLockNumbersFillTheFirstGap) {
    TSchemaFixture f;
    EXPECT_EQ(f.catalog->FreeTableLockNumber(), 1);
    EXPECT_EQ(f.catalog->FreeRoutineLockNumber(), 1);
    f.AddTable("A").SetLockNumber(1);
    f.AddTable("B").SetLockNumber(2);
    f.AddTable("C").SetLockNumber(4);
    // 1, 2 and 4 are taken, so the gap at 3 is filled before 5 is used.
    EXPECT_EQ(f.catalog->FreeTableLockNumber(), 3);
    // Tables and views draw on the same numbers: with the view on 3, the run from 1 to 4 is full
    // and 5 is next.
    f.AddView("V", 3);
    EXPECT_EQ(f.catalog->FreeTableLockNumber(), 5);
    // Goes in with the higher number first, so the search may not depend on list order. The answer
    // of 3 also shows that routines count separately, since tables and views already hold 3 and 4.
    for (std::int32_t number : {2, 1}) {
        auto function = f.Schema().Functions().NewItem();
        function->SetName("F" + std::to_string(number));
        static_cast<TORXRoutine*>(function.get())->SetLockNumber(number);
        f.Schema().Functions().Add(std::move(function));
    }
    EXPECT_EQ(f.catalog->FreeRoutineLockNumber(), 3);
}

TEST(Schemas, CombinedListsKeepTheirOrderWhateverTheOrderOfCreation) {
    TSchemaFixture f;
    f.AddView("V1");
    f.AddTable("T1");
    f.AddView("V2");
    f.AddTable("T2");
    // Tables come before views, each kind in its order of creation, although a view was added
    // first.
    EXPECT_EQ(Names(f.Schema().TablesAndViews()),
              (std::vector<std::string>{"T1", "T2", "V1", "V2"}));
    f.Schema().Views().Delete(0);
    EXPECT_EQ(Names(f.Schema().TablesAndViews()), (std::vector<std::string>{"T1", "T2", "V2"}));
}

TEST(Schemas, TablesAndViewsShareOneNameSpace) {
    TSchemaFixture f;
    f.AddView("Report");
    f.Schema().TemporaryTableList().Add(f.NewTemporaryTable("Scratch"));
    auto derived = f.NewTemporaryView("Derived");
    // A temporary view can carry a stored name beside its name. The clash is found by "Derived",
    // but the message speaks of "__D1".
    derived->SetStoredName("__D1");
    f.Schema().TemporaryViews().Add(std::move(derived));
    // Code 0 means that the addition must succeed, and an empty message is not compared. The cases
    // share one schema and run in order: a view may be named like a temporary table, so that case
    // leaves a view "Scratch" behind for those after it.
    struct Case {
        const char* label;
        std::function<void()> add;
        std::int32_t code;
        std::string message;
    } cases[] = {
        {"table like a view", [&] { f.Add(f.NewTable("REPORT")); }, 400,
         "The view Report already exists in the schema Default"},
        {"table like a temporary table", [&] { f.Add(f.NewTable("scratch")); }, 400, ""},
        {"table like a temporary view", [&] { f.Add(f.NewTable("Derived")); }, 400, ""},
        {"view like a temporary table", [&] { f.AddView("Scratch"); }, 0, ""},
        {"temporary view like a view",
         [&] { f.Schema().TemporaryViews().Add(f.NewTemporaryView("Report")); }, 400,
         "The view Report already exists"},
        {"temporary view like a temporary view",
         [&] { f.Schema().TemporaryViews().Add(f.NewTemporaryView("Derived")); }, 400,
         "The derived table __D1 already exists"},
    };
    for (const Case& c : cases) {
        auto [code, message] = ErrorOf(c.add);
        EXPECT_EQ(code, c.code) << c.label << ": " << message;
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.label;
        }
    }
}

TEST(Schemas, TemporaryObjectsAreNotWritten) {
    TSchemaFixture f;
    f.AddTable("Kept");
    f.AddView("KeptView");
    f.Schema().TemporaryTableList().Add(f.NewTemporaryTable("Scratch"));
    f.Schema().TemporaryViews().Add(f.NewTemporaryView("Derived"));
    TORXMemoryStream stream;
    f.catalog->SaveToStream(stream, false);
    TORXCatalog copy(&f.config);
    stream.Seek(soFromBeginning, 0);
    copy.LoadFromStream(stream);
    EXPECT_EQ(Names(copy.DefaultSchema()->TablesAndViews()),
              (std::vector<std::string>{"Kept", "KeptView"}));
    // The load must also not turn the temporary objects into stored ones; the names above show
    // that neither went into the lasting lists.
    EXPECT_EQ(copy.DefaultSchema()->TemporaryTableList().Count(), 0);
    EXPECT_EQ(copy.DefaultSchema()->TemporaryViews().Count(), 0);
    // The original still holds its temporary table and view while the copy has none, so equality
    // of schemas has to leave them out too.
    EXPECT_TRUE(copy.DefaultSchema()->IsEqual(*f.catalog->DefaultSchema()));
}

TEST(Schemas, TemporaryMarksTheStoredListsOnly) {
    TSchemaFixture f;
    TORXBaseTable& table = f.AddTable("T");
    TORXView& view = f.AddView("V");
    // Made without the session-temporary flag on purpose, so that a set flag further down could
    // only have come from the catalog.
    f.Schema().TemporaryTableList().Add(f.NewTable("Scratch"));
    // Passes from the catalog through the Default schema to its stored tables and views. The list
    // of temporary tables and the Information schema are left as they were.
    f.catalog->SetTemporary(true);
    EXPECT_TRUE(table.Temporary());
    EXPECT_TRUE(view.Temporary());
    EXPECT_FALSE(f.Schema().TemporaryTableList().Item(0)->Temporary());
    EXPECT_FALSE(f.catalog->InformationSchema()->Temporary());
}

// The 4,096th table or view is refused before a list takes it: the caller
// still owns it and the schema is unchanged.
TEST(Schemas, AtMost4095TablesAndViews) {
    TSchemaFixture f;
    // 4093 tables and the two views below make 4095 entries, the most a schema takes. The limit
    // counts both kinds together, so it can be reached with few views.
    for (std::int32_t i = 0; i < 4093; ++i) {
        auto table = f.Tables().NewItem();
        table->SetName("T" + std::to_string(i));
        f.Tables().Add(std::move(table));
    }
    f.AddView("V0");
    f.AddView("V1");
    ASSERT_EQ(f.Schema().TablesAndViews().Count(), 4095);
    // Both objects are made before the flag is reset, so that preparing them cannot be mistaken
    // for a change made by the refused additions.
    auto view = f.NewView("V2");
    auto table = f.NewTable("T9999");
    f.catalog->SetModified(false);
    // The number in the text is 4096, the first count refused, not the 4095 that fit.
    const std::string text =
        "The maximum number of table or views in the schema Default has been reached (4096)";
    auto [viewCode, viewMessage] = ErrorOf([&] { f.Schema().Views().Add(std::move(view)); });
    EXPECT_EQ(viewCode, 405);
    EXPECT_EQ(viewMessage, text);
    auto [tableCode, tableMessage] = ErrorOf([&] { f.Add(std::move(table)); });
    EXPECT_EQ(tableCode, 405);
    EXPECT_EQ(tableMessage, text);
    EXPECT_EQ(f.Schema().Views().Count(), 2);
    EXPECT_EQ(f.Schema().BaseTables().Count(), 4093);
    EXPECT_EQ(f.Schema().TablesAndViews().Count(), 4095);
    EXPECT_FALSE(f.catalog->Modified());
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

using testing::TBaseTableFixture;

// "Parent" with the primary key "K" on the character column "ID" and a plain
// index on "Name"; "Child" with a foreign key on "ParentID" to it.
struct TForeignKeySchema : TBaseTableFixture {
    // Parent has to be complete and in the schema before Child's foreign key can name it and its
    // column "ID". The raw pointers stay valid when a table is moved into the schema, because only
    // ownership passes on and the objects keep their addresses.
    TForeignKeySchema() {
        auto p = NewTable("Parent");
        id = &AddColumn(*p, "ID", dtChar, 10);
        name = &AddColumn(*p, "Name", dtChar, 20);
        TORXConstraint& key = AddConstraint(*p, NewConstraint(*p, "K", ctPrimaryKey, {id}));
        // This index is tied to the primary key constraint, while "ByName" stands alone; the tests
        // below use the two columns to tell these situations apart.
        AddIndex(*p, "ByID", *id, itPrimaryKey, &key);
        nameIndex = &AddIndex(*p, "ByName", *name);
        parent = &Add(std::move(p));
        auto c = NewTable("Child");
        TORXColumn& parentID = AddColumn(*c, "ParentID", dtChar, 10);
        c->EnsurePrimaryKey();
        auto fk = NewConstraint(*c, "ToParent", ctForeignKey, {&parentID});
        fk->SetTargetTable(*parent);
        // Pairs the foreign key's own column "ParentID" with "ID" in the target table; both are
        // character columns of length 10.
        auto target = fk->TargetColumns()->NewItem();
        static_cast<TORXConstraintColumn*>(target.get())->SetColumn(*id);
        fk->TargetColumns()->Add(std::move(target));
        AddConstraint(*c, std::move(fk));
        child = &Add(std::move(c));
    }
    // A copy of a column of Parent as ALTER TABLE makes it, changed by edit.
    std::int32_t AlterActions(TORXColumn& column, const std::function<void(TORXColumn&)>& edit) {
        // The copy is never added to the table. It takes over everything from the column before
        // the edit, so the actions computed against the original come from that edit alone.
        std::unique_ptr<TORXColumn> fresh(
            static_cast<TORXColumn*>(parent->Columns().NewItem().release()));
        fresh->Assign(column);
        edit(*fresh);
        return fresh->ComputeAlterActions(column);
    }
    TORXBaseTable* parent = nullptr;
    TORXBaseTable* child = nullptr;
    TORXColumn* id = nullptr;
    TORXColumn* name = nullptr;
    TORXIndex* nameIndex = nullptr;
};

TEST(SchemaForeignKeys, ATableAForeignKeyReferencesCannotBeDropped) {
    TForeignKeySchema f;
    auto [code, message] = ErrorOf([&] { f.parent->CheckNoDependents(kActionDropped); });
    EXPECT_EQ(code, 201) << message;
    // No foreign key points to Child, so dropping it is not refused.
    EXPECT_EQ(ErrorOf([&] { f.child->CheckNoDependents(kActionDropped); }).first, 0);
}

TEST(SchemaForeignKeys, AlterActionsReachTheKeysAndIndexesOfTheColumn) {
    TForeignKeySchema f;
    const std::int32_t collation =
        f.AlterActions(*f.id, [](TORXColumn& c) { c.SetCollation(kCollationCaseInsensitive); });
    EXPECT_EQ(collation, 0x5289);
    // Without the bits of 0x5009, the mask 0x809 comes down to 0x800, and 0x5289 does not contain
    // that bit.
    EXPECT_EQ(collation & 0x809 & ~0x5009, 0);
    // Computing the actions also marks the indexes concerned. The collation of "ID" does not touch
    // the index on "Name", and this has to be checked before the next call, which does mark it.
    EXPECT_FALSE(f.nameIndex->NeedsRebuild());
    const std::int32_t length = f.AlterActions(*f.name, [](TORXColumn& c) { c.SetLength(30); });
    // Going from length 20 to 30 sets all three bits of 0x809, including the 0x800 that the change
    // of collation left clear.
    EXPECT_EQ(length & 0x809, 0x809);
    EXPECT_TRUE(f.nameIndex->NeedsRebuild());
}

}  // namespace
}  // namespace halvo
