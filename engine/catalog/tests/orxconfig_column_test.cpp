// Columns: row layout, the type setters, validation messages, the ALTER
// TABLE change analysis, the stream gates by format version, and the
// dependents found through the Default schema.
#include "orxconfig_column.h"

#include <gtest/gtest.h>

#include "catalog_table_fixture.h"
#include "orxconfig_stream.h"
#include "orxtype.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TTableFixture;

TEST(ColumnLayout, ComputedColumnsTakeNoRoomInTheRow) {
    TTableFixture f;
    f.Add("__RowID", dtInteger);
    f.Add("Name", dtChar, 10);
    TORXColumn& computed = f.Add("Total", dtInteger);
    computed.SetComputed(true);
    f.Add("Notes", dtLOB, 0, stCLOB);
    f.table.columns.RebuildLayout();
    const TORXColumns& columns = f.table.columns;
    // The first column starts at 17. An Integer takes 5 bytes, so Name starts at 22; Name takes 13
    // (10 characters, a 2-byte length and 1 more byte), so the next offset is 35. The computed
    // Total adds nothing, and the LOB adds 9, giving a row size of 44.
    EXPECT_EQ(columns.Column(0)->RowOffset(), 17);
    EXPECT_EQ(columns.Column(1)->RowOffset(), 22);
    EXPECT_EQ(columns.Column(2)->RowOffset(), 35);
    EXPECT_EQ(columns.Column(3)->RowOffset(), 35);  // shares the computed column's offset
    EXPECT_EQ(columns.RowSize(), 35 + 9);
    EXPECT_EQ(columns.ComputedColumns().Count(), 1);
    EXPECT_EQ(columns.BlobColumns().Count(), 1);
    EXPECT_EQ(columns.BlobColumns().Column(0)->Name(), "Notes");
}

TEST(ColumnLayout, RowIdVarCharAndComputedIntegerGiveRowSize35) {
    TTableFixture f;
    f.Add("__RowID", dtInteger);
    f.Add("Name", dtChar, 10);
    f.Add("Total", dtInteger).SetComputed(true);
    // Validate works out the layout itself, so no call of RebuildLayout is needed before the
    // offsets and the row size are read.
    f.table.columns.Validate();
    EXPECT_EQ(f.table.columns.RowSize(), 35);
    EXPECT_EQ(f.table.columns.Column(2)->RowOffset(), 35);
}

TEST(ColumnSetters, KeepTheDescriptorsConsistent) {
    TTableFixture f;
    auto guid = f.NewColumn();
    guid->SetDataType(dtChar);
    guid->SetSubtype(stGUID);
    // The subtype setter fixes the length at 38, although no length was set.
    EXPECT_EQ(guid->Length(), 38);

    auto decimal = f.NewColumn();
    decimal->SetDataType(dtDecimal);
    const std::int32_t scale = decimal->Scale();
    // A scale above 4 is ignored without an error, and the former value stays. The next call shows
    // that a scale within the range is taken.
    decimal->SetScale(5);
    EXPECT_EQ(decimal->Scale(), scale);
    decimal->SetScale(2);
    EXPECT_EQ(decimal->Scale(), 2);

    auto integer = f.NewColumn();
    integer->SetDataType(dtInteger);
    // An Integer has no collation, so the setter leaves it at 0 instead of keeping a value that
    // would mean nothing.
    integer->SetCollation(kCollationCaseInsensitive | 1031);
    EXPECT_EQ(integer->Collation(), 0);

    TORXColumn& text = f.Add("V", dtChar, 10);
    // The sizes build on each other: 10 characters and a 2-byte length make 12, and one more byte
    // makes 13 both in the row and in an index key.
    EXPECT_EQ(text.DataSize(), 12);  // short length prefix
    EXPECT_EQ(text.RowBytes(), 13);
    EXPECT_EQ(text.IndexKeySize(), 13);
}

TEST(ColumnSetters, GeneratedAndComputedMakeTheColumnReadOnly) {
    TTableFixture f;
    TORXColumn& column = f.Add("C", dtInteger);
    column.SetGenerated(true);
    EXPECT_TRUE(column.ReadOnly());
    EXPECT_NE(column.GenerateExpr(), nullptr);
    // Computed and generated exclude each other: setting one clears the other and drops its
    // expression, so a pointer from GenerateExpr must not be kept across this call.
    column.SetComputed(true);
    EXPECT_FALSE(column.Generated());
    EXPECT_EQ(column.GenerateExpr(), nullptr);
    EXPECT_TRUE(column.Computed());
    EXPECT_TRUE(column.ReadOnly());
    // Clearing the computed flag does not undo the read-only state it brought, so a caller that
    // wants a writable column has to reset that as well.
    column.SetComputed(false);
    EXPECT_TRUE(column.ReadOnly());
    EXPECT_EQ(column.ReferencedColumns(), nullptr);
}

TEST(ColumnSetters, MarkTheCatalogOnlyForChanges) {
    TTableFixture f;
    TORXColumn& column = f.Add("C", dtChar, 10);
    f.catalog->SetModified(false);
    // The column already has length 10 and allows nulls, so both calls set the value that is there
    // and must not mark the catalog. Length 11 is a real change.
    column.SetLength(10);
    column.SetNotNull(false);
    EXPECT_FALSE(f.catalog->Modified());
    column.SetLength(11);
    EXPECT_TRUE(f.catalog->Modified());
    // Setting the case-insensitive flag marks every time.
    column.SetCaseInsensitive(true);
    f.catalog->SetModified(false);
    column.SetCaseInsensitive(true);
    EXPECT_TRUE(f.catalog->Modified());
}

TEST(ColumnSetters, RestartIsOnlyForIdentityColumns) {
    TTableFixture f;
    TORXColumn& column = f.Add("C", dtInteger);
    f.catalog->SetModified(false);
    // The refused call must leave the flag unset, which is checked after the message.
    EXPECT_EQ(ErrorOf([&] { column.SetRestartIdentity(true); }),
              std::make_pair(100, std::string("There is an error in the metadata for the column C "
                                              "in the table T (Only identity columns can have "
                                              "their sequence restarted)")));
    EXPECT_FALSE(column.RestartIdentity());
    column.SetIdentity(true);
    // The flag is cleared once the column is an identity column, so the last check concerns the
    // restart alone: it is accepted without marking the catalog.
    f.catalog->SetModified(false);
    column.SetRestartIdentity(true);
    EXPECT_TRUE(column.RestartIdentity());
    EXPECT_FALSE(f.catalog->Modified());
}

TEST(ColumnSetters, RowIdIsASystemColumn) {
    TTableFixture f;
    // The name __RowID is what makes this a system column; the column below differs only in its
    // name and passes the same check.
    TORXColumn& rowId = f.Add("__RowID", dtInteger);
    EXPECT_EQ(ErrorOf([&] { rowId.CheckNotSystem(); }),
              std::make_pair(200, std::string("This operation cannot be performed on the system "
                                              "column __RowID in the table T or any privileges "
                                              "granted to it")));
    TORXColumn& other = f.Add("Name", dtInteger);
    EXPECT_EQ(ErrorOf([&] { other.CheckNotSystem(); }).first, 0);
}

struct ValidationCase {
    const char* label;
    std::int32_t type;
    std::int32_t subType;
    std::int32_t length;
    std::int32_t scale;
    std::int32_t compression;
    bool identity;
    bool generated;
    bool hasDefault;
    const char* message;  // empty: valid
};

TEST(ColumnValidate, ReportsEachRuleWithItsText) {
    // Each invalid row is meant to reach one rule, and the rows on the limits show where it
    // starts: length 1024 passes and 1025 fails, LOB compression 9 passes and 10 fails. A scale of
    // 5 has no row here, because the setter would ignore it.
    const ValidationCase cases[] = {
        {"no type", dtNone, 0, 0, 0, 0, false, false, false, "The data type Unknown is invalid"},
        {"VarChar(0)", dtChar, 0, 0, 0, 0, false, false, false,
         "The size is below the minimum of 1"},
        {"VarChar(1024)", dtChar, 0, 1024, 0, 0, false, false, false, ""},
        {"VarChar(1025)", dtChar, 0, 1025, 0, 0, false, false, false,
         "The size is above the maximum of 1024"},
        {"VarByte(0)", dtBytes, 0, 0, 0, 0, false, false, false,
         "The size is below the minimum of 1"},
        {"Decimal scale 4", dtDecimal, 0, 0, 4, 0, false, false, false, ""},
        {"Integer compressed", dtInteger, 0, 0, 0, 1, false, false, false,
         "The compression 1 is invalid"},
        {"CLOB level 9", dtLOB, stCLOB, 0, 0, 9, false, false, false, ""},
        {"BLOB level 10", dtLOB, 0, 0, 0, 10, false, false, false,
         "The compression 10 is invalid"},
        {"BigInt identity", dtBigInt, 0, 0, 0, 0, true, false, false,
         "The data type BigInt is invalid for an identity column"},
        {"identity with default", dtInteger, 0, 0, 0, 0, true, false, true,
         "Default expressions cannot be specified for identity columns"},
        {"generated identity", dtInteger, 0, 0, 0, 0, true, true, false,
         "Identity columns cannot be also generated columns"},
        {"generated with default", dtInteger, 0, 0, 0, 0, false, true, true,
         "Default expressions cannot be specified for generated columns"},
    };
    for (const ValidationCase& c : cases) {
        TTableFixture f;
        TORXColumn& column = f.Add("C", dtInteger);
        // The type is set before the subtype, length, scale and compression, because those setters
        // depend on it: a scale, for instance, is checked against what a Decimal can hold, and a
        // subtype can change the length.
        column.SetDataType(c.type);
        if (c.subType != 0) column.SetSubtype(c.subType);
        column.SetLength(c.length);
        column.SetScale(c.scale);
        column.SetBlobCompression(c.compression);
        column.SetIdentity(c.identity);
        column.SetGenerated(c.generated);
        column.SetHasDefault(c.hasDefault);
        const auto error = ErrorOf([&] { column.Validate(); });
        // An empty message stands for a valid column; code 0 means that Validate raised no error.
        if (*c.message == '\0') {
            EXPECT_EQ(error.first, 0) << c.label << ": " << error.second;
        } else {
            EXPECT_EQ(error, std::make_pair(100, "There is an error in the metadata for the "
                                                 "column C in the table T (" +
                                                     std::string(c.message) + ")"))
                << c.label;
        }
    }
}

TEST(ColumnValidate, DecimalScaleAboveFourIsRefusedWhenStored) {
    // The setter keeps scales a Decimal can hold; a stored scale of 5 is
    // outside input and still refused.
    TTableFixture f;
    TORXColumn& column = f.Add("C", dtDecimal);
    TORXMemoryStream stream;
    column.SaveToStream(stream, false);
    // The base record of "C" (15 bytes), then type, subtype, length, size.
    stream.Seek(soFromBeginning, 15 + 4 * 4);
    // The scale is the fifth Int32 after the base record, at offset 15 + 16 = 31. Overwriting it
    // in the stream is the way past the setter, which would drop the 5.
    stream.WriteInt32(5);
    stream.Seek(soFromBeginning, 0);
    TTableFixture g;
    TORXColumn& loaded = g.Add("C", dtDecimal);
    // Loading keeps the stored scale as it is, so Validate has to be called after a load to find a
    // value out of range.
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Scale(), 5);
    EXPECT_EQ(ErrorOf([&] { loaded.Validate(); }).second,
              "There is an error in the metadata for the column C in the table T (The scale is "
              "above the maximum of 4)");
}

struct AlterCase {
    const char* label;
    std::int32_t expected;
};

TEST(ColumnAlter, ActionsWithoutDependents) {
    // Builds a copy of an existing column and changes the one property named by the text. The new
    // column is not added to the list, and it is returned as a raw pointer that the caller has to
    // own. Compression needs the CLOB column as its source; the other changes use the VarChar.
    auto make = [](TTableFixture& f, const char* change) -> std::pair<TORXColumn*, TORXColumn*> {
        TORXColumn& old = f.Add("Old", dtChar, 10);
        TORXColumn& clob = f.Add("OldClob", dtLOB, 0, stCLOB);
        TORXColumn* fresh = static_cast<TORXColumn*>(f.table.columns.CreateItem().release());
        const std::string what = change;
        TORXColumn& source = what == "compression" ? clob : old;
        fresh->Assign(source);
        if (what == "description") fresh->SetDescription("new text");
        if (what == "length") fresh->SetLength(20);
        if (what == "compression") fresh->SetBlobCompression(6);
        if (what == "not null") fresh->SetNotNull(true);
        if (what == "collation") fresh->SetCollation(kCollationCaseInsensitive);
        return {fresh, &source};
    };
    // All results contain 0x280, which is also all that a new description or collation gives.
    // Length and compression add 0x5, and NOT NULL adds 0x21000 instead.
    const AlterCase cases[] = {
        {"description", 0x280}, {"length", 0x285},   {"compression", 0x285},
        {"not null", 0x21280},  {"collation", 0x280},
    };
    for (const AlterCase& c : cases) {
        TTableFixture f(false);
        auto [fresh, old] = make(f, c.label);
        // Takes ownership of the column that the lambda released, so it is freed at the end of
        // each round.
        std::unique_ptr<TORXColumn> owned(fresh);
        EXPECT_EQ(fresh->ComputeAlterActions(*old), c.expected) << c.label;
    }
}

TEST(ColumnAlter, ALiteralChangedOnlyInCaseRewritesTheStoredValues) {
    TTableFixture f(false);
    TORXColumn& old = f.Add("G", dtChar, 10);
    old.SetGenerated(true);
    old.GenerateExpr()->SetText("'a'");
    auto fresh = std::unique_ptr<TORXColumn>(
        static_cast<TORXColumn*>(f.table.columns.CreateItem().release()));
    fresh->Assign(old);
    // The two texts differ only in the case of a letter inside quotes. That changes the generated
    // value, so the result has the extra 0x5 that a new length gives too; the function name in
    // another case below does not add it.
    fresh->GenerateExpr()->SetText("'A'");
    EXPECT_EQ(fresh->ComputeAlterActions(old), 0x285);
    // Letter case outside literals is no change.
    old.GenerateExpr()->SetText("upper('a')");
    fresh->GenerateExpr()->SetText("UPPER('a')");
    EXPECT_EQ(fresh->ComputeAlterActions(old), 0x280);
}

TEST(ColumnAlter, ATypeChangeMarksDependentIndexesForRebuild) {
    TTableFixture f;
    TORXColumn& name = f.Add("Name", dtChar, 10);
    // The index has to be in the table's list before the comparison, since that is where the
    // dependents of Name are found.
    auto item = f.table.indexes.NewItem();
    auto* index = static_cast<TORXIndex*>(item.get());
    index->SetName("ByName");
    auto indexColumn = index->Columns().NewItem();
    static_cast<TORXIndexColumn*>(indexColumn.get())->SetColumn(name);
    index->Columns().Add(std::move(indexColumn));
    f.table.indexes.Add(std::move(item));

    auto fresh = std::unique_ptr<TORXColumn>(
        static_cast<TORXColumn*>(f.table.columns.CreateItem().release()));
    fresh->Assign(name);
    fresh->SetDataType(dtInteger);
    // ComputeAlterActions does more than return flags: it also marks the index for a rebuild and
    // resets the collation of its column, as the next two checks show. The flags share bit 0, so
    // together they are 0xA8D.
    EXPECT_EQ(fresh->ComputeAlterActions(name), 0x285 | 0x809);
    EXPECT_TRUE(index->NeedsRebuild());
    EXPECT_EQ(index->Columns().IndexColumn(0)->Collation(), 0);
}

TEST(ColumnStream, FieldsFollowTheFormatVersion) {
    struct Case {
        std::int64_t version;
        std::int32_t size;  // bytes of the record
    };
    // Base record of "C" 15 bytes; six Int32 and NotNull 25; ErrorCode and
    // "Missing C" 17; Generated 1; identity 10; Computed and HasDefault 2;
    // compression and an empty origin 8; the two key flags 2.
    const Case cases[] = {
        {FormatVersion(1, 0), 15 + 25 + 10 + 2 + 8},
        {FormatVersion(1, 6), 15 + 25 + 1 + 10 + 2 + 8},
        {FormatVersion(1, 7), 15 + 25 + 1 + 10 + 2 + 8 + 2},
        {FormatVersion(2, 4), 15 + 25 + 17 + 1 + 10 + 2 + 8 + 2},
    };
    for (const Case& c : cases) {
        TTableFixture f;
        // Saving and loading both follow the catalog's version, so it is set before either;
        // otherwise they would disagree on which fields the record has.
        f.catalog->SetVersion(c.version);
        TORXColumn& column = f.Add("C", dtInteger);
        column.SetErrorCode(77);
        column.SetErrorMessage("Missing C");
        column.SetNotNull(true);
        TORXMemoryStream stream;
        column.SaveToStream(stream, false);
        const std::int32_t expectedSize = c.size;
        EXPECT_EQ(stream.Size(), expectedSize) << c.version;
        stream.Seek(soFromBeginning, 0);
        // The target starts as a VarChar that allows nulls, so an Integer with NOT NULL can only
        // have come from the stream.
        TORXColumn& loaded = f.Add("D", dtChar, 5);
        loaded.LoadFromStream(stream);
        EXPECT_EQ(loaded.DataType(), dtInteger);
        EXPECT_TRUE(loaded.NotNull());
        EXPECT_FALSE(loaded.Generated());
        // Before version 2.4 the error code is not written, so the loaded column has 0 and the 77
        // is lost.
        EXPECT_EQ(loaded.ErrorCode(), c.version >= FormatVersion(2, 4) ? 77 : 0) << c.version;
        // Loading has to use up the whole record and no more, or the next column in a list would
        // be read from the wrong place.
        EXPECT_EQ(stream.Position(), expectedSize);
    }
}

TEST(ColumnStream, ExpressionsAndKeyFlagsRoundTrip) {
    TTableFixture f;
    TORXColumn& column = f.Add("C", dtInteger);
    // Setting the flag creates the expression object, so it has to come before the text is set
    // through GenerateExpr.
    column.SetGenerated(true);
    column.GenerateExpr()->SetText("1 + 2");
    column.SetHasDefault(false);
    column.SetOrigin("Default.T.C");
    TORXMemoryStream stream;
    column.SaveToStream(stream, false);
    stream.Seek(soFromBeginning, 0);
    TORXColumn& loaded = f.Add("D", dtChar, 5);
    loaded.LoadFromStream(stream);
    ASSERT_TRUE(loaded.Generated());
    EXPECT_EQ(loaded.GenerateExpr()->GetSourceText(), "1 + 2");
    EXPECT_TRUE(loaded.ReadOnly());
    EXPECT_EQ(loaded.Origin(), "Default.T.C");
    EXPECT_TRUE(loaded.IsEqual(column));
}

TEST(ColumnStream, StructureFormLeavesOutIdsAndDescriptions) {
    TTableFixture f;
    TORXColumn& column = f.Add("C", dtChar, 10);
    // The checksum is taken before the changes. A description or an error message leaves it alone,
    // while a new length, which is part of the structure, changes it.
    const std::uint32_t checksum = column.GetStructureChecksum();
    column.SetDescription("changed");
    column.SetErrorMessage("changed");
    EXPECT_EQ(column.GetStructureChecksum(), checksum);
    column.SetLength(11);
    EXPECT_NE(column.GetStructureChecksum(), checksum);
}

TEST(ColumnDependents, ComputedColumnsDependOnTheColumnsTheyUse) {
    TTableFixture f;
    TORXColumn& price = f.Add("Price", dtInteger);
    f.Add("Quantity", dtInteger);
    TORXColumn& total = f.Add("Total", dtInteger);
    total.SetComputed(true);
    total.ComputeExpr()->SetText("Price * Quantity");
    // Prepare binds the expression and fills the list of referenced columns.
    // RebuildDependentColumns then turns those references round, so that Price knows Total; run
    // before Prepare, it would find no references.
    total.Prepare();
    ASSERT_NE(total.ReferencedColumns(), nullptr);
    EXPECT_EQ(total.ReferencedColumns()->Count(), 2);
    f.table.columns.RebuildDependentColumns();
    ASSERT_EQ(price.DependentColumns().Count(), 1);
    EXPECT_EQ(price.DependentColumns().Column(0), &total);

    // A copy of the list (as a cursor makes of its table's) makes no list of
    // dependents for a column that has none.
    TORXColumns copy(f.table.columns.Root(), nullptr);
    // Total has no dependents in the copy. DependentColumnsIfAny shows this by returning null and
    // does not create an empty list just by asking.
    copy.Assign(f.table.columns);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.Column(2)->DependentColumnsIfAny(), nullptr);

    // GetDependents reads what this call collects, so it has to come first.
    price.BuildDependents();
    ASSERT_TRUE(price.HasDependents());
    EXPECT_EQ(price.GetDependents().Item(0), &total);

    // Renaming the column rewrites the expression and marks the table's
    // catalog modified.
    f.catalog->SetModified(false);
    price.PropagateRename("Cost");
    EXPECT_EQ(total.ComputeExpr()->GetSourceText(), "Cost * Quantity");
    EXPECT_TRUE(f.catalog->Modified());

    // Unpreparing clears the link at both ends: Total refers to no columns any more, and Price no
    // longer lists Total.
    total.Unprepare();
    EXPECT_EQ(total.ReferencedColumns()->Count(), 0);
    EXPECT_EQ(price.DependentColumns().Count(), 0);
}

TEST(ColumnOrigin, WalksThroughUpdateableViewsToTheBaseTable) {
    TTableFixture f;
    f.table.primaryKeyColumn = "Id";
    f.table.uniqueColumn = "Code";
    f.Add("Id", dtInteger);
    f.Add("Code", dtChar, 10);
    // Makes a view and enters it in the Default schema's list by reference only. The caller keeps
    // ownership through the returned pointer and has to hold it as long as the view is looked up.
    auto view = [&](const std::string& name, bool updateable) {
        auto v = std::make_unique<testing::TTestTable>(&f.config, f.catalog.get());
        v->SetName(name);
        v->baseTable = false;
        v->updateable = updateable;
        v->SetParent(&f.catalog->DefaultSchema()->TablesAndViews());
        f.catalog->DefaultSchema()->TablesAndViews().AddReference(v.get());
        return v;
    };
    auto open = view("OpenView", true);
    auto fixed = view("FixedView", false);
    for (testing::TTestTable* v : {open.get(), fixed.get()}) {
        auto item = v->columns.NewItem();
        auto* column = static_cast<TORXColumn*>(item.get());
        column->SetName("Key");
        column->SetDataType(dtInteger);
        column->SetOrigin("Default.T.Id");
        v->columns.Add(std::move(item));
    }
    auto result = f.NewColumn();
    result->SetName("R");
    // The origin is followed in two steps: OpenView.Key leads to that view's column, whose own
    // origin Default.T.Id leads to the base table. A name without a schema is looked up in
    // Default.
    result->SetOrigin("OpenView.Key");
    result->ResolveOriginKeyFlags();
    EXPECT_TRUE(result->InPrimaryKey());
    EXPECT_FALSE(result->InUniqueKey());
    EXPECT_EQ(result->ResolveOriginColumn(), f.table.columns.FindColumn("Id"));

    result->SetOrigin("FixedView.Key");
    // The walk stops at a view that cannot be updated and gives that view's own column, not T.Id.
    EXPECT_EQ(result->ResolveOriginColumn(), fixed->columns.FindColumn("Key"));
    result->ResolveOriginKeyFlags();  // key flags follow any view
    EXPECT_TRUE(result->InPrimaryKey());

    result->SetOrigin("T.Code");
    // Both flags are worked out afresh: the primary key flag left true by the previous call has to
    // become false for Code.
    result->ResolveOriginKeyFlags();
    EXPECT_FALSE(result->InPrimaryKey());
    EXPECT_TRUE(result->InUniqueKey());

    result->SetOrigin("Nowhere.Id");
    EXPECT_EQ(ErrorOf([&] { result->ResolveOriginKeyFlags(); }),
              std::make_pair(401, std::string("The table or view Nowhere does not exist in the "
                                              "schema Default")));
    auto plain = f.NewColumn();
    // A column without an origin resolves to itself, so the caller gets a column and not null.
    EXPECT_EQ(plain->ResolveOriginColumn(), plain.get());
}

TEST(ColumnDependents, AReloadThatFreesAReferencedColumnLeavesNoReferenceToIt) {
    TTableFixture f;
    f.Add("A", dtInteger);
    TORXColumn& b = f.Add("B", dtInteger);
    TORXColumn& total = f.Add("Total", dtInteger);
    total.SetComputed(true);
    total.ComputeExpr()->SetText("A + B");
    total.Prepare();
    f.table.columns.RebuildDependentColumns();
    ASSERT_EQ(total.ReferencedColumns()->Count(), 2);

    // The stream another session wrote after dropping A.
    std::unique_ptr<TORXConfigObject> a = f.table.columns.Delete(0);
    TORXMemoryStream stream;
    f.table.columns.SaveToStream(stream, false);
    f.table.columns.Insert(0, std::move(a));
    stream.Seek(soFromBeginning, 0);
    f.table.columns.LoadFromStream(stream);

    // The load frees A but reuses the objects of the columns that remain, so the references to B
    // and Total are still valid.
    ASSERT_EQ(f.table.columns.Count(), 2);
    EXPECT_EQ(f.table.columns.Column(1), &total);
    // Total used the freed column, so its expression is unprepared and both lists are emptied,
    // even the link to B, which still exists. It has to be prepared again before it can be used.
    EXPECT_FALSE(total.ComputeExpr()->Prepared());
    EXPECT_EQ(total.ReferencedColumns()->Count(), 0);
    EXPECT_EQ(b.DependentColumns().Count(), 0);
    // Only B takes room: the row starts at 17 and an Integer needs 5 bytes, while Total is
    // computed and adds none.
    EXPECT_EQ(f.table.columns.RowSize(), 17 + 5);
}

TEST(ColumnLimits, ListsKnowTheirMaximum) {
    TTableFixture f;
    EXPECT_EQ(f.table.columns.GetMaxCount(), 2048);
    EXPECT_EQ(f.table.indexes.GetMaxCount(), 512);
    EXPECT_EQ(f.table.columns.GetTypeName(), "column");
}

TEST(ColumnSystemTable, DefinesTableColumns) {
    TTableFixture f;
    const TORXSystemTableDef* table = f.table.columns.GetSystemTableDef();
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->name, "TableColumns");
    // The size is asserted before entry 13 is read, since an index beyond the end of the vector
    // would be undefined behaviour.
    ASSERT_EQ(table->columns.size(), 22u);
    EXPECT_STREQ(table->columns[13].name, "GeneratedWhen");
    EXPECT_EQ(table->columns[13].length, 15);
    ASSERT_EQ(table->indexes.size(), 2u);
    EXPECT_EQ(table->indexes[1].column, 2);
}

}  // namespace
}  // namespace halvo
