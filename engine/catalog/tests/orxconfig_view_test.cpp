// Views: the record and its version gate, kind words, the query-only
// definition, the tables and functions a prepared view uses, and what renames
// and drops of those objects do to it.
#include "orxconfig_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "catalog_base_table_fixture.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TBaseTableFixture;

// The base part is built first, so the catalog already exists when the table member is initialised
// through AddTable.
struct TViewFixture : TBaseTableFixture {
    TViewFixture() : table(AddTable("Orders")) { AddColumn(table, "Code", dtInteger); }

    // The record is filled while the item is still owned here and reaches the schema complete. Add
    // takes over ownership, so the returned reference lasts only as long as the schema keeps the
    // view.
    TORXView& AddView(const std::string& name, const std::string& query) {
        auto item = Schema().Views().NewItem();
        auto* view = static_cast<TORXView*>(item.get());
        view->SetName(name);
        view->AddRowIDColumn();
        view->Definition().SetText(query);
        return *static_cast<TORXView*>(Schema().Views().Add(std::move(item)));
    }

    TORXBaseTable& table;
};

TEST(Views, RecordRoundTripsWithItsDefinitionAndFlags) {
    TViewFixture f;
    TORXView& view = f.AddView("Open", "SELECT Code FROM Orders");
    view.SetWithCheck(true);
    view.SetLockNumber(4);
    TORXMemoryStream stream;
    view.SaveToStream(stream, false);

    // A second fixture gives the copy a catalog of its own. Saving left the stream at its end,
    // hence the seek before loading.
    TViewFixture g;
    auto copy = g.Schema().Views().NewItem();
    stream.Seek(soFromBeginning, 0);
    copy->LoadFromStream(stream);
    auto& read = static_cast<TORXView&>(*copy);
    // Ending exactly at the size shows that loading consumed what saving wrote; a field known to
    // one side only would leave the two apart.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(read.Definition().GetSourceText(), "SELECT Code FROM Orders");
    EXPECT_TRUE(read.WithCheck());
    EXPECT_FALSE(read.Updateable());
    EXPECT_EQ(read.LockNumber(), 4);
    EXPECT_TRUE(read.IsEqual(view));
    read.SetUpdateable(true);
    EXPECT_FALSE(read.IsEqual(view));
}

TEST(Views, FlagSettersMarkTheCatalogOnlyOnChange) {
    TViewFixture f;
    TORXView& view = f.AddView("Open", "SELECT Code FROM Orders");
    // AddView has already changed the schema, so the mark is cleared to measure the setters alone.
    // Both flags still hold false here, and storing false again is no change.
    f.catalog->SetModified(false);
    view.SetWithCheck(false);
    view.SetUpdateable(false);
    EXPECT_FALSE(f.catalog->Modified());
    view.SetWithCheck(true);
    EXPECT_TRUE(f.catalog->Modified());
}

TEST(Views, KindWordsAndTemporaryViewsNeverMarkTheCatalog) {
    TViewFixture f;
    TORXView& view = f.AddView("Open", "SELECT Code FROM Orders");
    EXPECT_EQ(view.GetTypeName(), "view");
    EXPECT_EQ(view.Definition().GetObjectTypeName(), "view");
    auto item = f.Schema().TemporaryViews().NewItem();
    item->SetName("D1");
    item->SetTemporary(true);
    auto* derived = static_cast<TORXView*>(f.Schema().TemporaryViews().Add(std::move(item)));
    EXPECT_EQ(derived->GetTypeName(), "derived table");
    f.catalog->SetModified(false);
    f.Schema().TemporaryViews().Delete(0);
    EXPECT_FALSE(f.catalog->Modified());
}

TEST(Views, ADefinitionMustBeAQuery) {
    TViewFixture f;
    TORXView& view = f.AddView("Open", "DELETE FROM Orders");
    // Parsing is where the wrong kind of statement surfaces; SetText took the DELETE without an
    // error. ErrorOf yields code 0 when nothing is thrown, which the last expectation of this test
    // relies on.
    auto [code, message] = ErrorOf([&] { TORXTokenTree tree(view.Definition().Parse()); });
    EXPECT_EQ(code, 700);
    EXPECT_NE(message.find("An error was found in the view"), std::string::npos) << message;
    view.Definition().SetText("SELECT Code FROM Orders");
    EXPECT_EQ(ErrorOf([&] { TORXTokenTree tree(view.Definition().Parse()); }).first, 0);
}

TEST(Views, AViewReadFrom203HasVersion100) {
    TViewFixture f;
    TORXMemoryStream old;
    // A record built by hand, field by field in the order the loader reads them. Nothing in it
    // names a field, so a swapped or missing write shifts what follows.
    old.WriteInt32(60);
    old.WriteString("Old");
    old.WriteString("");
    old.WriteBoolean(false);
    old.WriteBoolean(false);
    old.WriteString("System");
    old.WriteInt32(0);  // privileges
    old.WriteInt32(0);  // columns
    old.WriteInt32(0);  // indexes
    old.WriteInt32(0);  // triggers
    old.WriteInt32(2);  // lock number
    old.WriteString("SELECT Code FROM Orders");
    old.WriteBoolean(false);
    old.WriteBoolean(true);
    f.catalog->SetVersion(kFormatVersion203);
    auto item = f.Schema().Views().NewItem();
    auto& view = static_cast<TORXView&>(*item);
    // Set before the load and still 30000 after it: this record brings no version of its own. The
    // untouched item further down ends with 10000 from the same bytes.
    view.SetVersion(30000);
    old.Seek(soFromBeginning, 0);
    view.LoadFromStream(old);
    EXPECT_EQ(old.Position(), old.Size());
    EXPECT_EQ(view.Version(), 30000);
    EXPECT_TRUE(view.Updateable());
    EXPECT_EQ(view.LockNumber(), 2);
    TViewFixture g;
    g.catalog->SetVersion(kFormatVersion203);
    auto fresh = g.Schema().Views().NewItem();
    old.Seek(soFromBeginning, 0);
    fresh->LoadFromStream(old);
    EXPECT_EQ(static_cast<TORXView&>(*fresh).Version(), 10000);
}

TEST(Views, APreparedViewListsTheTablesItUsesAndHoldsThemAgainstDrops) {
    TViewFixture f;
    TORXView& view = f.AddView("Open", "SELECT Code FROM Orders WHERE Code > 1");
    view.Prepare();
    ASSERT_EQ(view.UsedTables().Count(), 1);
    EXPECT_EQ(view.UsedTables().Item(0), &f.table);
    auto [code, message] = ErrorOf([&] { f.table.CheckNoDependents(kActionDropped); });
    EXPECT_EQ(code, 201) << message;

    f.catalog->SetModified(false);
    // The rename reaches into the stored query text: Orders becomes Sales, the rest of the
    // statement stays as it was, and the catalog counts as modified.
    f.table.PropagateRename("Sales");
    EXPECT_EQ(view.Definition().GetSourceText(), "SELECT Code FROM Sales WHERE Code > 1");
    EXPECT_TRUE(f.catalog->Modified());
    view.Unprepare();
    EXPECT_EQ(view.UsedTables().Count(), 0);
}

TEST(ViewColumns, PreparingDefinesTheColumnsFromTheQuery) {
    // The first query takes its columns straight from one table and is updateable. The second
    // groups rows, so a result row no longer stands for a single table row.
    struct Case {
        const char* query;
        bool updateable;
        std::vector<std::string> columns;
    } cases[] = {
        {"SELECT Code, Name FROM Orders", true, {"__RowID", "Code", "Name"}},
        {"SELECT Name, COUNT(*) AS N FROM Orders GROUP BY Name", false, {"__RowID", "Name", "N"}},
    };
    for (const Case& c : cases) {
        TViewFixture f;
        TBaseTableFixture::AddColumn(f.table, "Name", dtChar, 20);
        TORXView& view = f.AddView("V", c.query);
        f.catalog->SetModified(false);
        view.Prepare();
        EXPECT_FALSE(f.catalog->Modified()) << c.query;
        EXPECT_EQ(view.Updateable(), c.updateable) << c.query;
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < view.Columns().Count(); ++i)
            names.push_back(view.Columns().Column(i)->Name());
        EXPECT_EQ(names, c.columns) << c.query;
        ASSERT_GE(view.Columns().Count(), 2);
        EXPECT_TRUE(view.Columns().Column(0)->Hidden());
        if (c.updateable) {
            EXPECT_FALSE(view.Columns().Column(1)->Origin().empty()) << c.query;
        }
    }
}

TEST(ViewColumns, ASelectStarViewFollowsANewColumnWithoutMarkingTheCatalog) {
    TViewFixture f;
    TORXView& view = f.AddView("All", "SELECT * FROM Orders");
    view.Prepare();
    // Kept as a baseline instead of a fixed number, so the test does not depend on how many
    // columns Orders begins with.
    const std::int32_t before = view.Columns().Count();
    view.Unprepare();
    // The column arrives while the view is unprepared, so the next Prepare has to expand the star
    // again. Clearing the mark afterwards leaves only that Prepare to be measured.
    TBaseTableFixture::AddColumn(f.table, "Added", dtInteger);
    f.catalog->SetModified(false);
    view.Prepare();
    EXPECT_EQ(view.Columns().Count(), before + 1);
    EXPECT_EQ(view.Columns().Column(view.Columns().Count() - 1)->Name(), "Added");
    EXPECT_FALSE(f.catalog->Modified());
}

}  // namespace
}  // namespace halvo
