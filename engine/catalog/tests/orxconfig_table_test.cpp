// Base tables: defaults and storage setters, validation texts, row size,
// the structure checksum against independently computed values, lock
// ranges, default grants, publishing, the hidden primary key, storage
// comparison for ALTER, and the stream forms with their version gates.
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "catalog_base_table_fixture.h"
#include "orxconfig_alter.h"
#include "orxconfig_stream.h"
#include "orxconfig_systables.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TBaseTableFixture;

// Gives the full text expected from Validate for a table in the schema Default, so the storage
// cases below need to list only the reason in the brackets.
std::string MetadataText(const std::string& table, const std::string& text) {
    return "There is an error in the metadata for the table " + table +
           " in the schema Default (" + text + ")";
}

TEST(BaseTables, NewTablesHaveTheDefaultStorageAndVersion) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    EXPECT_EQ(t.Version(), 10000);
    EXPECT_EQ(t.IndexPageSize(), 4096);
    EXPECT_EQ(t.BlobBlockSize(), 512);
    EXPECT_EQ(t.PublishBlockSize(), 512);
    EXPECT_EQ(t.MaxRowBufferSize(), 32768);
    EXPECT_EQ(t.MaxIndexBufferSize(), 65536);
    EXPECT_EQ(t.MaxBlobBufferSize(), 32768);
    EXPECT_EQ(t.MaxPublishBufferSize(), 32768);
    EXPECT_EQ(t.PublishCompression(), 0);
    EXPECT_FALSE(t.Encrypted());
    EXPECT_FALSE(t.Published());
    EXPECT_EQ(t.PublishedOn(), 0);
    EXPECT_EQ(t.PublishID(), "");
    EXPECT_EQ(t.GetTypeName(), "table");
    // The comparison holds only if the counter still stands at the table's own ID after the add,
    // so nothing created along with the table may draw a later ID from it.
    EXPECT_EQ(t.ID(), f.catalog->NextID());
    EXPECT_EQ(f.Schema().TablesAndViews().Count(), 1);
}

// Setters never refuse a value: they round or raise it where they can and store the rest as given,
// and Validate reports what is still out of range. Each case therefore checks the stored value
// first and the validation text second.
TEST(BaseTables, SettersRoundAndRaiseAndValidationRefusesWhatIsOutOfRange) {
    using Setter = std::function<void(TORXBaseTable&)>;
    using Getter = std::function<std::int32_t(const TORXBaseTable&)>;
    const Getter pageSize = [](const TORXBaseTable& t) { return t.IndexPageSize(); };
    const Getter blockSize = [](const TORXBaseTable& t) { return t.BlobBlockSize(); };
    const Getter publishBlock = [](const TORXBaseTable& t) { return t.PublishBlockSize(); };
    const Getter rowBuffer = [](const TORXBaseTable& t) { return t.MaxRowBufferSize(); };
    const Getter indexBuffer = [](const TORXBaseTable& t) { return t.MaxIndexBufferSize(); };
    const Getter blobBuffer = [](const TORXBaseTable& t) { return t.MaxBlobBufferSize(); };
    const Getter publishBuffer = [](const TORXBaseTable& t) { return t.MaxPublishBufferSize(); };
    const Getter compression = [](const TORXBaseTable& t) { return t.PublishCompression(); };
    // A case applies one setter, reads the field back through the matching getter and expects the
    // value in stored, which differs from the argument where the setter adjusts it. The message
    // holds only the bracketed reason.
    struct Case {
        Setter set;
        Getter get;
        std::int32_t stored;
        std::string message;  // empty: valid
    } cases[] = {
        {[](TORXBaseTable& t) { t.SetIndexPageSize(4100); }, pageSize, 4104, ""},
        {[](TORXBaseTable& t) { t.SetIndexPageSize(1000); }, pageSize, 1000,
         "The index page size is below the minimum of 1024"},
        {[](TORXBaseTable& t) { t.SetIndexPageSize(INT_MAX); }, pageSize, INT_MAX,
         "The index page size must be a multiple of 8"},
        {[](TORXBaseTable& t) { t.SetIndexPageSize(INT_MAX - 3); }, pageSize, INT_MAX - 3,
         "The index page size must be a multiple of 8"},
        {[](TORXBaseTable& t) { t.SetBlobBlockSize(60); }, blockSize, 64, ""},
        {[](TORXBaseTable& t) { t.SetBlobBlockSize(50); }, blockSize, 56,
         "The BLOB block size is below the minimum of 64"},
        {[](TORXBaseTable& t) { t.SetBlobBlockSize(INT_MAX - 1); }, blockSize, INT_MAX - 1,
         "The BLOB block size must be a multiple of 8"},
        {[](TORXBaseTable& t) { t.SetPublishBlockSize(8); }, publishBlock, 8,
         "The published updates log block size is below the minimum of 64"},
        {[](TORXBaseTable& t) { t.SetPublishBlockSize(INT_MAX); }, publishBlock, INT_MAX,
         "The published updates log block size must be a multiple of 8"},
        {[](TORXBaseTable& t) { t.SetMaxRowBufferSize(100); }, rowBuffer, 4096, ""},
        {[](TORXBaseTable& t) { t.SetMaxIndexBufferSize(5000); }, indexBuffer, 8192, ""},
        {[](TORXBaseTable& t) { t.SetMaxBlobBufferSize(-1); }, blobBuffer, 4096, ""},
        {[](TORXBaseTable& t) { t.SetMaxPublishBufferSize(4097); }, publishBuffer, 4097, ""},
        {[](TORXBaseTable& t) { t.SetPublishCompression(9); }, compression, 9, ""},
        {[](TORXBaseTable& t) { t.SetPublishCompression(10); }, compression, 10,
         "The compression 10 is invalid"},
        {[](TORXBaseTable& t) { t.SetPublishCompression(-1); }, compression, -1,
         "The compression -1 is invalid"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TBaseTableFixture f;
        TORXBaseTable& t = f.AddTable("T");
        // The flag is cleared after the table has been added, so a set flag further down can come
        // only from the setter, including one whose value is later refused.
        f.catalog->SetModified(false);
        cases[i].set(t);
        EXPECT_EQ(cases[i].get(t), cases[i].stored) << i;
        EXPECT_TRUE(f.catalog->Modified()) << i;
        // ErrorOf turns a raised error into its code and message, and gives 0 and an empty text
        // when nothing is raised. Metadata errors carry code 100.
        auto [code, message] = ErrorOf([&] { t.Validate(); });
        EXPECT_EQ(code, cases[i].message.empty() ? 0 : 100) << i;
        EXPECT_EQ(message, cases[i].message.empty() ? "" : MetadataText("T", cases[i].message))
            << i;
    }
}

TEST(BaseTables, RowSizeRoundsTheColumnListUpToEightBytes) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    // A table from AddTable is not empty: it already has a built-in column at position 0, so the
    // row size starts at 24. Adding ten characters brings it to 40, a growth of 16, because the
    // total is kept at a multiple of 8.
    EXPECT_EQ(t.RowSize(), 24);
    TBaseTableFixture::AddColumn(t, "Name", dtChar, 10);
    t.Validate();
    EXPECT_EQ(t.RowSize(), 40);
}

TEST(BaseTables, AnIndexKeyLargerThanThePageFailsValidation) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    TORXColumn& wide = TBaseTableFixture::AddColumn(t, "Wide", dtChar, 1024);
    // The key on 1024 characters needs a page of 4160 bytes, 64 more than the default of 4096, and
    // the error is raised while the index is being added.
    auto [code, message] = ErrorOf([&] { TBaseTableFixture::AddIndex(t, "ByWide", wide); });
    EXPECT_EQ(code, 100);
    // Only the bracketed reason is searched for, so the rest of the message is not pinned here.
    EXPECT_NE(message.find("(The index page size is below the required of 4160)"),
              std::string::npos)
        << message;
    // The retry uses the same index name and column, so the page size is the only thing that
    // separates the refused call from the accepted one.
    t.SetIndexPageSize(8192);
    EXPECT_EQ(ErrorOf([&] { TBaseTableFixture::AddIndex(t, "ByWide", wide); }).first, 0);
}

TEST(BaseTables, EnsureIndexPageSizeGrowsInWholePagesWithoutOverflow) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    t.SetIndexPageSize(1024);
    TORXColumn& wide = TBaseTableFixture::AddColumn(t, "Wide", dtChar, 1024);
    // The index is built by hand and never added to the table. Adding it would run into the page
    // size check first, since the key needs 4160 bytes and the page has 1024.
    auto item = t.Indexes().NewItem();
    auto* index = static_cast<TORXIndex*>(item.get());
    auto column = index->Columns().NewItem();
    static_cast<TORXIndexColumn*>(column.get())->SetColumn(wide);
    index->Columns().Add(std::move(column));
    // The page grows to 8192, the next multiple of 4096 above the required 4160, and not to 4160
    // itself. The second call finds the page large enough and must leave it alone, so repeated
    // calls do not keep growing it.
    t.EnsureIndexPageSize(*index);
    EXPECT_EQ(t.IndexPageSize(), 8192);
    t.EnsureIndexPageSize(*index);
    EXPECT_EQ(t.IndexPageSize(), 8192);
}

// Expected values come from Python: struct.pack of the structure-only form
// and zlib.crc32(form) ^ 0xFFFFFFFF.
TEST(BaseTables, StructureChecksumMatchesTheIndependentlyComputedForm) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    TORXMemoryStream form;
    // With true as the second argument SaveToStream writes the structure-only form, the bytes the
    // checksum is taken over. Its length is pinned first, so a field added to the form shows up as
    // a size change and not just as a different checksum.
    t.SaveToStream(form, true);
    EXPECT_EQ(form.Size(), 127);
    t.UpdateStructureChecksum();
    // The XOR in the note above undoes the inversion zlib applies at the end, so the stored value
    // is the CRC without that last step. A plain zlib result will not match it.
    EXPECT_EQ(t.StructureChecksum(), 0xB00AB135u);
    TBaseTableFixture::AddColumn(t, "Name", dtChar, 10);
    t.Validate();
    // The checksum is a stored value, so it is computed again after the column is added and before
    // it is read.
    t.UpdateStructureChecksum();
    EXPECT_EQ(t.StructureChecksum(), 0x4F7F7C72u);
}

TEST(BaseTables, AnAlterCopyWritesNoIndexCountAndOnlyIndexesWithTheirConstraint) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    // Sets up the state of a table during an ALTER: a working copy in the temporary list, assigned
    // from the original and stored under another name, while the original is marked as having one.
    auto item = f.Schema().TemporaryTableList().NewItemForOwner(nullptr);
    auto* copy = static_cast<TORXBaseTable*>(item.get());
    copy->SetIsAlterCopy(true);
    copy->SetSessionTemporary(true);
    copy->Assign(t);
    copy->SetStoredName("T_alter");
    f.Schema().TemporaryTableList().Add(std::move(item));
    t.SetHasAlterCopy(true);
    // The copy is session temporary, yet it reports itself as a plain table. Without the alter
    // copy mark the type name would be "temporary table", as the last test shows.
    EXPECT_EQ(copy->GetTypeName(), "table");
    // The copy took over the original's ID through Assign, so both answer to it. While the
    // original is marked as having an alter copy, the lookup must return the copy.
    EXPECT_EQ(LookupBaseTable(&f.Schema(), t.ID()), copy);
    auto formSize = [](TORXBaseTable& table) {
        TORXMemoryStream form;
        table.SaveToStream(form, true);
        return form.Size();
    };
    EXPECT_EQ(formSize(t), 127);
    // The original writes 127 bytes and the copy 123. The difference of 4 is the 32-bit index
    // count, which the copy leaves out.
    EXPECT_EQ(formSize(*copy), 123) << "no index count";
    // Passing true drops the hidden constraint but keeps its index, hence the count of 1 below.
    // That index now lacks its constraint, so the copy's form skips its 41 bytes and shrinks from
    // 123 to 82.
    ASSERT_TRUE(copy->RemoveRowIDPrimaryKey(true));
    EXPECT_EQ(copy->Indexes().Count(), 1);
    EXPECT_EQ(formSize(*copy), 123 - 41) << "the key index without its constraint is left out";
}

// The cases split changes into those that leave the checksum alone (description, constraints, lock
// number) and those that must alter it (version, attributes, columns, index columns). Moving a
// field from one group to the other changes the checksums of existing tables.
TEST(BaseTables, StructureChecksumFollowsTheStructureOnly) {
    using Change = std::function<void(TBaseTableFixture&, TORXBaseTable&)>;
    struct Case {
        const char* what;
        Change change;
        bool changes;
    } cases[] = {
        {"description", [](TBaseTableFixture&, TORXBaseTable& t) { t.SetDescription("x"); }, false},
        {"constraint",
         [](TBaseTableFixture&, TORXBaseTable& t) {
             TBaseTableFixture::AddConstraint(
                 t, TBaseTableFixture::NewConstraint(t, "U", ctUnique, {t.Columns().Column(1)}));
         },
         false},
        {"lock number", [](TBaseTableFixture&, TORXBaseTable& t) { t.SetLockNumber(7); }, false},
        {"version", [](TBaseTableFixture&, TORXBaseTable& t) { t.SetVersion(20000); }, true},
        {"attributes", [](TBaseTableFixture&, TORXBaseTable& t) { t.SetAttributes("a=1"); }, true},
        {"column length",
         [](TBaseTableFixture&, TORXBaseTable& t) { t.Columns().Column(1)->SetLength(11); }, true},
        {"index columns",
         [](TBaseTableFixture&, TORXBaseTable& t) {
             // Index 0 belongs to the hidden primary key, so 1 is ByName. In the same way column 0
             // is the built-in one and column 1 is Name.
             TORXIndex* index = t.Indexes().Index(1);
             auto column = index->Columns().NewItem();
             static_cast<TORXIndexColumn*>(column.get())->SetColumn(*t.Columns().Column(0));
             index->Columns().Add(std::move(column));
         },
         true},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh table, so a change from one case cannot leak into the baseline of
        // the next.
        TBaseTableFixture f;
        TORXBaseTable& t = f.AddTable("T");
        TORXColumn& name = TBaseTableFixture::AddColumn(t, "Name", dtChar, 10);
        TBaseTableFixture::AddIndex(t, "ByName", name);
        t.UpdateStructureChecksum();
        const std::uint32_t before = t.StructureChecksum();
        c.change(f, t);
        // The stored checksum has to be recomputed before it is compared, or a structural change
        // could go unnoticed.
        t.UpdateStructureChecksum();
        EXPECT_EQ(t.StructureChecksum() != before, c.changes) << c.what;
    }
}

// For lock number n the listed values follow three formulas: shared and exclusive start at 8193 +
// 4096 * n, read and write at 16789505 + 4096 * n, and the transaction lock is the single byte
// 16789504 + n. For n = 2 that gives 16385, 16797697 and 16789506. Kinds that share a range
// exclude each other through lock mode, not position. A kind the object does not support yields
// offset 0 and length 0, as shared does for the log.
TEST(BaseTables, LockRangesOfTablesAndTheLog) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    TORXLog log(&f.config);
    struct Case {
        std::int32_t lockNumber;  // 0: the log
        std::uint8_t type;
        std::int64_t offset, length;
    } cases[] = {
        {1, ltShared, 12289, 4096},          {1, ltExclusive, 12289, 4096},
        {1, ltRead, 16793601, 4096},         {1, ltWrite, 16793601, 4096},
        {1, ltTransaction, 16789505, 1},     {1, ltNone, 0, 0},
        {2, ltShared, 16385, 4096},          {2, ltExclusive, 16385, 4096},
        {2, ltRead, 16797697, 4096},         {2, ltWrite, 16797697, 4096},
        {2, ltTransaction, 16789506, 1},     {0, ltRead, 8194, 4096},
        {0, ltWrite, 8194, 4096},            {0, ltTransaction, 8193, 1},
        {0, ltShared, 0, 0},                 {0, ltExclusive, 0, 0},
    };
    for (const auto& c : cases) {
        const TORXLockableConfigObject* object = &log;
        if (c.lockNumber != 0) {
            t.SetLockNumber(c.lockNumber);
            object = &t;
        }
        // The type is an 8-bit integer, which a stream would print as a character, so it is cast
        // for the failure text.
        EXPECT_EQ(object->GetLockOffset(c.type), c.offset) << c.lockNumber << " " << int(c.type);
        EXPECT_EQ(object->GetLockLength(c.type), c.length) << c.lockNumber << " " << int(c.type);
    }
}

TEST(BaseTables, DefaultGrantsGiveTableKindsToSystemAdministratorsAndTheOwner) {
    TBaseTableFixture f;
    auto userItem = f.config.Users().NewItem();
    userItem->SetName("U");
    static_cast<TORXUser*>(userItem.get())->SetPassword("secret");
    auto* user = static_cast<TORXUser*>(f.config.Users().Add(std::move(userItem)));
    auto table = f.NewTable("T", user);
    // The grants are made while the table still stands alone, with U already set as its owner, and
    // are expected to survive the move into the schema.
    table->GrantDefaultPrivileges();
    TORXBaseTable& t = f.Add(std::move(table));
    // There is one entry per grantee and kind: three grantees with all 7 kinds make 21, and Public
    // with 4 kinds brings the total to 25.
    ASSERT_EQ(t.Privileges().Count(), 25);
    std::map<std::string, TORXPrivilegeSet> grants;
    for (std::int32_t i = 0; i < t.Privileges().Count(); ++i) {
        TORXPrivilege* p = t.Privileges().Privilege(i);
        // The single-kind entries are folded into one bit set per grantee. A duplicate entry would
        // vanish in the OR, which is why the count is asserted separately above.
        grants[p->GranteeName()] |= PrivilegeBit(p->PrivilegeKind());
        EXPECT_EQ(p->GrantorName(), "System");
    }
    const TORXPrivilegeSet all = 0x7F, publicKinds = 0xF;
    EXPECT_EQ(grants, (std::map<std::string, TORXPrivilegeSet>{
                          {"System", all}, {"Administrators", all}, {"U", all}, {"Public", publicKinds}}));
}

TEST(BaseTables, PublishingKeepsTheFirstIDAndUnpublishingClearsIt) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    t.SetPublished(true);
    const std::string id = t.PublishID();
    // 38 characters are 32 hexadecimal digits, 4 hyphens and 2 braces. With the brace at index 0,
    // the groups of 8, 4, 4 and 4 digits put the hyphens at 9, 14, 19 and 24, and index 15 is the
    // version digit, which is 4 for a random GUID.
    ASSERT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), '{');
    EXPECT_EQ(id.back(), '}');
    for (std::size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(id[i], '-');
    for (char ch : id) EXPECT_EQ(ch, UpperCaseChar(ch));
    EXPECT_EQ(id[15], '4') << "a random GUID";
    EXPECT_GT(t.PublishedOn(), 0);
    const std::int64_t on = t.PublishedOn();
    // Publishing a table that is already published must be a no-op: both the ID and the time stay.
    // Only RenewPublishID replaces the ID.
    t.SetPublished(true);
    EXPECT_EQ(t.PublishID(), id);
    EXPECT_EQ(t.PublishedOn(), on);
    t.RenewPublishID();
    EXPECT_NE(t.PublishID(), id);
    t.SetPublished(false);
    EXPECT_EQ(t.PublishID(), "");
    EXPECT_EQ(t.PublishedOn(), 0);
    t.RenewPublishID();
    EXPECT_EQ(t.PublishID(), "") << "only a published table gets an ID";
}

TEST(BaseTables, TheHiddenPrimaryKeyGoesOnlyWhenItIsTheRowIDOne) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    ASSERT_EQ(t.Constraints().Count(), 1);
    TORXConstraint* key = t.Constraints().Constraint(0);
    EXPECT_TRUE(key->Hidden());
    EXPECT_EQ(key->Name(), "__PrimaryKey");
    EXPECT_EQ(key->GetEnforcingIndex(), t.Indexes().Index(0));
    EXPECT_EQ(t.Indexes().Index(0)->IndexType(), itPrimaryKey);
    // Passing false removes the hidden constraint together with its enforcing index, unlike the
    // call with true in the alter copy test, which keeps the index.
    EXPECT_TRUE(t.RemoveRowIDPrimaryKey(false));
    EXPECT_EQ(t.Constraints().Count(), 0);
    EXPECT_EQ(t.Indexes().Count(), 0);

    auto own = f.NewTable("U");
    TORXColumn& code = TBaseTableFixture::AddColumn(*own, "Code", dtInteger);
    // The table's own key is in place before EnsurePrimaryKey runs, so no hidden key is added.
    // Removal then finds nothing of its kind, returns false and leaves PK untouched.
    TBaseTableFixture::AddConstraint(*own,
                                     TBaseTableFixture::NewConstraint(*own, "PK", ctPrimaryKey, {&code}));
    own->EnsurePrimaryKey();
    TORXBaseTable& u = f.Add(std::move(own));
    EXPECT_FALSE(u.RemoveRowIDPrimaryKey(false));
    EXPECT_EQ(u.Constraints().Count(), 1);
    EXPECT_EQ(u.Constraints().Constraint(0)->Name(), "PK");
}

// The result is a bit mask. Bit 1 accompanies every difference listed, and the others name the
// cause: 2 for encryption, 4 for the BLOB block size, 0x10 for the index page size and 0x20 for
// the publish block size or compression. The last case combines them as 1 + 4 + 0x10 + 0x20 =
// 0x35. A change of encryption yields 3 even when the index page size changes too, so it replaces
// the page size bit.
TEST(BaseTables, CompareStorageNamesWhatTheAlterMustRebuild) {
    using Change = std::function<void(TORXBaseTable&)>;
    struct Case {
        Change change;
        std::int32_t actions;
    } cases[] = {
        {[](TORXBaseTable&) {}, 0},
        {[](TORXBaseTable& t) { t.SetEncrypted(true); }, 3},
        {[](TORXBaseTable& t) {
             t.SetEncrypted(true);
             t.SetIndexPageSize(8192);
         },
         3},
        {[](TORXBaseTable& t) { t.SetIndexPageSize(8192); }, 0x11},
        {[](TORXBaseTable& t) { t.SetBlobBlockSize(1024); }, 5},
        {[](TORXBaseTable& t) { t.SetPublishBlockSize(1024); }, 0x21},
        {[](TORXBaseTable& t) { t.SetPublishCompression(6); }, 0x21},
        {[](TORXBaseTable& t) {
             t.SetIndexPageSize(8192);
             t.SetBlobBlockSize(1024);
             t.SetPublishCompression(6);
         },
         0x35},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TBaseTableFixture f;
        TORXBaseTable& old = f.AddTable("T");
        TORXBaseTable copy(&f.config, f.catalog.get());
        copy.Assign(old);
        cases[i].change(copy);
        EXPECT_EQ(copy.CompareStorage(old), cases[i].actions) << i;
    }
}

TEST(BaseTables, AFullFormRoundTripsAndIsEqual) {
    TBaseTableFixture f;
    auto table = f.NewTable("Orders");
    TORXColumn& code = TBaseTableFixture::AddColumn(*table, "Code", dtInteger);
    TBaseTableFixture::AddColumn(*table, "Note", dtChar, 20);
    TBaseTableFixture::AddConstraint(
        *table, TBaseTableFixture::NewConstraint(*table, "PK", ctPrimaryKey, {&code}));
    TORXBaseTable& t = f.Add(std::move(table));
    TBaseTableFixture::AddIndex(t, "ByCode", code, itPrimaryKey, t.Constraints().Constraint(0));
    // The values from here on differ from those of a new table, so a field lost in saving or
    // loading falls back to something the checks can tell apart.
    t.SetDescription("orders");
    t.SetAttributes("a=b");
    t.SetVersion(12345);
    t.SetLockNumber(3);
    t.SetEncrypted(true);
    t.SetIndexPageSize(8192);
    t.SetBlobBlockSize(1024);
    t.SetPublishBlockSize(256);
    t.SetMaxRowBufferSize(40000);
    t.SetMaxIndexBufferSize(70000);
    t.SetMaxBlobBufferSize(50000);
    t.SetMaxPublishBufferSize(60000);
    t.SetPublishCompression(5);
    t.SetPublished(true);
    t.SetPublishOption(2);
    t.UpdateStructureChecksum();
    t.Validate();

    TORXMemoryStream stream;
    t.SaveToStream(stream, false);
    stream.Seek(soFromBeginning, 0);
    // Loading goes into a second configuration, and the target starts with another name and no
    // columns, so what matches afterwards came from the stream.
    TBaseTableFixture g;
    TORXBaseTable& copy = g.Add(g.NewTable("Other"));
    copy.Columns().Clear();
    copy.LoadFromStream(stream);
    // The reader must end exactly at the end of the data. A field written but not read, or the
    // reverse, would leave the position elsewhere.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_TRUE(copy.IsEqual(t));
    EXPECT_EQ(copy.Name(), "Orders");
    EXPECT_EQ(copy.Attributes(), "a=b");
    EXPECT_EQ(copy.Version(), 12345);
    EXPECT_EQ(copy.LockNumber(), 3);
    EXPECT_EQ(copy.MaxPublishBufferSize(), 60000);
    EXPECT_EQ(copy.PublishCompression(), 5);
    EXPECT_EQ(copy.PublishID(), t.PublishID());
    EXPECT_EQ(copy.PublishedOn(), t.PublishedOn());
    EXPECT_EQ(copy.PublishOption(), 2);
    EXPECT_EQ(copy.Privileges().Count(), t.Privileges().Count());
    ASSERT_EQ(copy.Constraints().Count(), 1);
    // The loaded key refers to its column by ID, which must still be the ID the column had in the
    // source table.
    EXPECT_EQ(copy.Constraints().Constraint(0)->KeyColumns()->ConstraintColumn(0)->ColumnID(),
              code.ID());
}

// An older catalog's record, written field by field as that version did:
// no columns, indexes, privileges or constraints.
struct OldRecord {
    std::int64_t version;
    TORXMemoryStream stream;
    void Bool(bool v) { stream.WriteBoolean(v); }
    void I32(std::int32_t v) { stream.WriteInt32(v); }
    void Text(const std::string& v) { stream.WriteString(v); }
};

TEST(BaseTables, OlderStreamsAreReadByTheirVersionGates) {
    // The versions sit on both sides of the gates: 1.2 is before the 1.3 change, 1.4 and 1.5 lie
    // on either side of a strict comparison, and 2.0, 2.3 and 2.4 cover the two later steps.
    struct Case {
        std::int64_t version;
    } cases[] = {{FormatVersion(1, 2)}, {FormatVersion(1, 4)}, {FormatVersion(1, 5)},
                 {FormatVersion(2, 0)}, {FormatVersion(2, 3)}, {FormatVersion(2, 4)}};
    for (const auto& c : cases) {
        TBaseTableFixture f;
        TORXBaseTable& t = f.AddTable("Target");
        const std::int64_t v = c.version;
        TORXMemoryStream s;
        s.WriteInt32(77);
        s.WriteString("Old");
        s.WriteString("old table");
        s.WriteBoolean(false);
        s.WriteBoolean(false);
        if (v >= kFormatVersion204) s.WriteString("attr");
        // From 2.0 the owner is stored by name, before that by numeric ID. Both forms must resolve
        // to System.
        if (v >= kFormatVersion200)
            s.WriteString("System");
        else
            s.WriteInt32(f.config.SystemUser()->ID());
        s.WriteInt32(0);  // privileges
        // The table version moved: from 2.4 it stands before the columns, in older records after
        // the checksum. Exactly one of the two writes happens for any version.
        if (v >= kFormatVersion204) s.WriteCurrency(30000);
        s.WriteInt32(0);  // columns
        s.WriteInt32(0);  // indexes
        // The trigger count moved as well. From 1.3 it follows the indexes, and in 1.2 it comes
        // after the constraints.
        if (v >= kFormatVersion103) s.WriteInt32(0);  // triggers
        s.WriteInt32(9);  // lock number
        s.WriteInt32(0x12345678);
        if (v < kFormatVersion204) s.WriteCurrency(30000);
        s.WriteBoolean(true);
        // The row size is read as stored and not worked out again, since the record has no columns
        // and 48 must still come back.
        s.WriteInt32(48);
        s.WriteInt32(2048);
        s.WriteInt32(256);
        if (v >= kFormatVersion200) s.WriteInt32(128);
        s.WriteInt32(0);  // constraints
        if (v < kFormatVersion103) s.WriteInt32(0);  // triggers
        // This gate is strict, so a 1.4 record does not have the three buffer limits and 1.5 is
        // the first listed version that does.
        if (v > kFormatVersion104) {
            s.WriteInt32(5000);
            s.WriteInt32(9000);
            s.WriteInt32(6000);
        }
        if (v >= kFormatVersion200) {
            s.WriteInt32(7000);
            s.WriteInt32(4);
            s.WriteBoolean(true);
            s.WriteInt64(123456789);
            s.WriteString("{ID}");
        }
        if (v >= kFormatVersion204) s.WriteInt32(6);
        s.Seek(soFromBeginning, 0);
        // AddTable leaves a built-in column and a hidden key with its index, which the record does
        // not contain, so they are cleared before loading.
        t.Columns().Clear();
        t.Indexes().Clear();
        t.Constraints().Clear();
        // The reader takes its gates from the catalog's version, because the record carries no
        // format number itself. It has to be set before the load.
        f.catalog->SetVersion(v);
        t.LoadFromStream(s);
        EXPECT_EQ(s.Position(), s.Size()) << v;
        EXPECT_EQ(t.ID(), 77) << v;
        EXPECT_EQ(t.Description(), "old table") << v;
        EXPECT_EQ(t.Attributes(), v >= kFormatVersion204 ? "attr" : "") << v;
        EXPECT_EQ(t.OwnerName(), "System") << v;
        EXPECT_EQ(t.Version(), 30000) << v;
        EXPECT_EQ(t.LockNumber(), 9) << v;
        EXPECT_EQ(t.StructureChecksum(), 0x12345678u) << v;
        EXPECT_TRUE(t.Encrypted()) << v;
        EXPECT_EQ(t.RowSize(), 48) << v;
        EXPECT_EQ(t.IndexPageSize(), 2048) << v;
        EXPECT_EQ(t.BlobBlockSize(), 256) << v;
        // From here on, a field missing from an older record must show the default of a new table,
        // such as 512 for the publish block size before 2.0.
        EXPECT_EQ(t.PublishBlockSize(), v >= kFormatVersion200 ? 128 : 512) << v;
        EXPECT_EQ(t.MaxRowBufferSize(), v > kFormatVersion104 ? 5000 : 32768) << v;
        EXPECT_EQ(t.MaxIndexBufferSize(), v > kFormatVersion104 ? 9000 : 65536) << v;
        EXPECT_EQ(t.MaxBlobBufferSize(), v > kFormatVersion104 ? 6000 : 32768) << v;
        EXPECT_EQ(t.MaxPublishBufferSize(), v >= kFormatVersion200 ? 7000 : 32768) << v;
        EXPECT_EQ(t.PublishCompression(), v >= kFormatVersion200 ? 4 : 0) << v;
        EXPECT_EQ(t.Published(), v >= kFormatVersion200) << v;
        EXPECT_EQ(t.PublishID(), v >= kFormatVersion200 ? "{ID}" : "") << v;
        EXPECT_EQ(t.PublishOption(), v >= kFormatVersion204 ? 6 : 0) << v;
    }
}

TEST(BaseTables, AStoredTriggerCollectionIsReadIntoTheTable) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    auto item = t.Triggers().NewItem();
    auto* trigger = static_cast<TORXTrigger*>(item.get());
    trigger->SetName("Audit");
    trigger->SetActionTime(taAfter);
    trigger->SetActionType(ttInsert);
    trigger->Body().SetText("TRIGGER \"Audit\"\r\nBEGIN END");
    t.Triggers().Add(std::move(item));
    TORXMemoryStream s;
    t.SaveToStream(s, false);
    TBaseTableFixture g;
    TORXBaseTable& copy = g.AddTable("T");
    s.Seek(soFromBeginning, 0);
    copy.LoadFromStream(s);
    ASSERT_EQ(copy.Triggers().Count(), 1);
    EXPECT_EQ(copy.Triggers().Trigger(0)->Name(), "Audit");
    // The trigger must be found by time and type as well as by name, so loading has to bring back
    // both settings.
    EXPECT_EQ(copy.Triggers().AfterInsertTriggers().Count(), 1);
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(BaseTables, PreparingATablePreparesItsTriggersAndUnpreparingReleasesThem) {
    TBaseTableFixture f;
    TORXBaseTable& t = f.AddTable("T");
    TORXColumn& b = f.AddColumn(t, "b", dtInteger);
    auto item = t.Triggers().NewItem();
    auto* trigger = static_cast<TORXTrigger*>(item.get());
    trigger->SetName("Audit");
    trigger->SetActionTime(taBefore);
    trigger->SetActionType(ttInsert);
    trigger->Body().SetText("TRIGGER \"Audit\"\r\nBEGIN DECLARE v INTEGER; SET v = NewRow.b; END");
    t.Triggers().Add(std::move(item));
    t.Prepare();
    EXPECT_TRUE(trigger->Body().Prepared());
    // Preparing resolves NewRow.b in the body to the table's own column object, compared here by
    // address. Only the column the body mentions is listed, not the built-in one.
    ASSERT_EQ(trigger->NewRowColumns().Count(), 1);
    EXPECT_EQ(trigger->NewRowColumns().Item(0), &b);
    t.Unprepare();
    EXPECT_FALSE(trigger->Body().Prepared());
}

TEST(BaseTables, OneNameSpaceForTablesAndTemporaryTables) {
    TBaseTableFixture f;
    f.AddTable("Orders");
    auto temporary = f.NewTable("Temp");
    temporary->SetSessionTemporary(true);
    f.Schema().TemporaryTableList().Add(std::move(temporary));
    EXPECT_EQ(f.Schema().TemporaryTables().Count(), 1);
    struct Case {
        const char* name;
        bool temporary;
        const char* message;
    } cases[] = {
        {"ORDERS", false, "The table Orders already exists in the schema Default"},
        {"temp", false, "The temporary table Temp already exists in the schema Default"},
        {"orders", true, "The table Orders already exists in the schema Default"},
        {"Other", false, ""},
    };
    for (const auto& c : cases) {
        auto table = f.NewTable(c.name);
        TORXConfigObjects& list = c.temporary
                                      ? static_cast<TORXConfigObjects&>(f.Schema().TemporaryTableList())
                                      : f.Schema().BaseTables();
        if (c.temporary) table->SetSessionTemporary(true);
        auto [code, message] = ErrorOf([&] { list.Add(std::move(table)); });
        EXPECT_EQ(code, *c.message ? 400 : 0) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    // Only Orders and Other count here: the refused tables were not kept, and the temporary table
    // Temp is not part of this list.
    EXPECT_EQ(f.Schema().TablesAndViews().Count(), 2);
}

TEST(BaseTables, TemporaryTablesNeverMarkTheCatalog) {
    TBaseTableFixture f;
    auto temporary = f.NewTable("Temp");
    // The key is created before the table becomes temporary, so the checks below show that the
    // flag is passed down to constraints, key columns, indexes and columns that already exist.
    temporary->EnsurePrimaryKey();
    temporary->SetSessionTemporary(true);
    TORXConstraint* key = temporary->Constraints().Constraint(0);
    EXPECT_TRUE(key->SessionTemporary());
    EXPECT_TRUE(key->KeyColumns()->ConstraintColumn(0)->SessionTemporary());
    EXPECT_TRUE(temporary->Indexes().Index(0)->SessionTemporary());
    EXPECT_TRUE(temporary->Columns().Column(0)->SessionTemporary());
    auto* t = static_cast<TORXBaseTable*>(f.Schema().TemporaryTableList().Add(std::move(temporary)));
    // Cleared after the add, so the check below concerns only the two setters. The same setter on
    // a base table does mark the catalog.
    f.catalog->SetModified(false);
    t->SetIndexPageSize(8192);
    t->SetDescription("working");
    EXPECT_FALSE(f.catalog->Modified());
    EXPECT_EQ(t->GetTypeName(), "temporary table");
}

}  // namespace
}  // namespace halvo
