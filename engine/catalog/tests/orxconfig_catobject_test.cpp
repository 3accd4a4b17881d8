// Catalog objects: IDs, version and modified flag from the catalog, the
// schemas of a new catalog, and the version a list outside a catalog reads
// its records in.
#include "orxconfig_catobject.h"

#include <gtest/gtest.h>

#include "catalog_table_fixture.h"
#include "orxconfig_stream.h"
#include "orxtype.h"

namespace halvo {
namespace {

using testing::TSqlConfig;
using testing::TTableFixture;

TEST(CatalogObjects, ANewCatalogHoldsItsTwoSchemas) {
    TORXConfig config;
    TORXCatalog catalog(&config);
    ASSERT_EQ(catalog.Schemas().Count(), 2);
    EXPECT_EQ(catalog.InformationSchema()->Name(), "Information");
    EXPECT_TRUE(catalog.InformationSchema()->System());
    EXPECT_EQ(catalog.InformationSchema()->ID(), 3);
    EXPECT_EQ(catalog.DefaultSchema()->Name(), "Default");
    EXPECT_FALSE(catalog.DefaultSchema()->System());
    EXPECT_EQ(catalog.DefaultSchema()->ID(), 4);
    EXPECT_EQ(catalog.DefaultSchema()->Description(), "Default Schema");
    // NextID gives the last ID handed out, not the next free one: 4 already belongs to the Default
    // schema, and the next object gets 5.
    EXPECT_EQ(catalog.NextID(), 4);
    EXPECT_EQ(catalog.DefaultSchema()->GetVersion(), kEngineFormatVersion);
}

TEST(CatalogObjects, IdsComeFromTheCatalogAndTemporaryOnesFromTheList) {
    TTableFixture f;
    TORXColumn& first = f.Add("A", dtInteger);
    EXPECT_EQ(first.ID(), 5);
    EXPECT_EQ(f.catalog->NextID(), 5);
    auto temporary = f.table.columns.NewItem();
    temporary->SetName("Scratch");
    // The column is marked temporary before it is added, so Add takes its ID from the list,
    // starting at 1, and the catalog's counter stays at 5.
    temporary->SetTemporary(true);
    static_cast<TORXColumn*>(temporary.get())->SetDataType(dtInteger);
    TORXConfigObject* added = f.table.columns.Add(std::move(temporary));
    EXPECT_EQ(added->ID(), 1);
    EXPECT_EQ(f.catalog->NextID(), 5);
}

TEST(CatalogObjects, ListsOutsideACatalogAnswerTheirOwnVersion) {
    TSqlConfig tools;
    TORXColumns loose(&tools.config, nullptr);
    // With no owner there is no catalog to ask, so the version is 0 until SetOwnVersion supplies
    // one. A list in a catalog answers the catalog's version.
    EXPECT_EQ(loose.GetListVersion(), 0);
    loose.SetOwnVersion(FormatVersion(1, 7));
    EXPECT_EQ(loose.GetListVersion(), FormatVersion(1, 7));
    TTableFixture f;
    f.catalog->SetVersion(FormatVersion(2, 4));
    EXPECT_EQ(f.table.columns.GetListVersion(), FormatVersion(2, 4));
    EXPECT_EQ(f.Add("A", dtInteger).GetVersion(), FormatVersion(2, 4));
}

TEST(CatalogObjects, OnlyObjectsInAListMarkTheCatalog) {
    TTableFixture f;
    auto loose = f.NewColumn();
    f.catalog->SetModified(false);
    f.config.SetModified(false);
    loose->SetName("Loose");
    loose->SetDataType(dtInteger);
    EXPECT_FALSE(f.catalog->Modified());
    EXPECT_FALSE(f.config.Modified());
    TORXColumn& listed = f.Add("Listed", dtInteger);
    // Both flags are cleared after the column is added, so that the checks see the effect of the
    // description alone. It marks the catalog but not the configuration.
    f.catalog->SetModified(false);
    f.config.SetModified(false);
    listed.SetDescription("now");
    EXPECT_TRUE(f.catalog->Modified());
    EXPECT_FALSE(f.config.Modified());
    f.catalog->SetModified(false);
    // Once a column is a system column, changes to it no longer mark the catalog; the call that
    // makes it one does not either.
    listed.SetSystem(true);
    listed.SetDescription("again");
    EXPECT_FALSE(f.catalog->Modified());
}

TEST(CatalogObjects, PrivilegedObjectsFollowTheirCatalog) {
    TORXConfig config;
    TORXCatalog catalog(&config);
    catalog.SetVersion(FormatVersion(2, 3));
    // The schema is never added to the list, yet it takes the catalog's version and its next ID,
    // and a change to it marks the catalog. The loose column in the test above does not do that.
    auto schema = catalog.Schemas().NewItemForOwner(nullptr);
    EXPECT_EQ(schema->GetVersion(), FormatVersion(2, 3));
    schema->AssignID();
    EXPECT_EQ(schema->ID(), 5);
    EXPECT_EQ(schema->GetTypeName(), "schema");
    catalog.SetModified(false);
    schema->SetDescription("made by the list");
    EXPECT_TRUE(catalog.Modified());
}

}  // namespace
}  // namespace halvo
