// The table manager: opening a stored table, row writes with their index
// keys, key lookups, computed values, large values through zlib, and the
// faults of a missing file.
#include <gtest/gtest.h>

#include <filesystem>

#include "orxblobfile.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxrowsetnav.h"
#include "table_manager_fixture.h"

namespace halvo {
namespace {

using testing::TTableDatabase;
using testing::TTableDefinition;
using testing::TTableRow;

using testing::ErrorOf;

// The ID key and the Name index are looked up by name through IndexNumber in the code below, so
// the names PK and ByName must stay as declared here.
TORXBaseTable& Orders(TTableDatabase& db) {
    return db.CreateTable("Orders", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Name", dtChar, 40);
        d.PrimaryKey("PK", {"ID"});
        d.Index("ByName", {"Name"});
    });
}

// The row number of the row with the key, or 0.
std::int32_t FindById(TORXTableManager& m, std::int32_t id) {
    // The probe is never inserted. It only carries the key column's value for the search, so its
    // other columns may stay unset.
    TTableRow probe(m);
    probe.Set("ID", id);
    const std::int32_t pk = testing::IndexNumber(m.BaseTable(), "PK");
    // A successful search leaves the index navigator on the key it found, which is why the row
    // number is read from the navigator straight afterwards. A failed search returns before that
    // read, so no earlier position can be taken for the answer.
    if (!m.FindRowByKey(nullptr, probe.Values(), false, pk)) return 0;
    return m.IndexNavigator(pk).GetCurrentRowNumber();
}

// The parameter goes to the TTableDatabase constructor: false keeps the files on disk, true keeps
// them in memory. Only the disk case can go on to the reopening half of the test.
class TableManagerRows : public ::testing::TestWithParam<bool> {};

TEST_P(TableManagerRows, RowsWrittenAreFoundByKeyAndSurviveReopening) {
    TTableDatabase db(GetParam());
    TORXBaseTable& t = Orders(db);
    {
        TORXTableManager& m = db.Open(t);
        for (int i = 1; i <= 50; ++i) {
            TTableRow row(m);
            row.Set("ID", i).Set("Name", "N" + std::to_string(i));
            row.Insert();
        }
        EXPECT_EQ(m.GetRowCount(), 50);
        const std::int32_t r7 = FindById(m, 7);
        ASSERT_GT(r7, 0);
        TTableRow row(m);
        // Loading first gives the buffer the stored values and the row's versions, so that the
        // update changes the row as it now stands.
        row.Load(r7);
        EXPECT_EQ(row["Name"].GetAsString(), "N7");
        row.Set("Name", "Seven");
        row.Update();
        TTableRow gone(m);
        gone.Load(FindById(m, 8));
        gone.Delete();
        EXPECT_EQ(m.GetRowCount(), 49);
        if (!GetParam()) db.Close(m);
    }
    if (GetParam()) return;  // in-memory files go with their manager
    TORXTableManager& m = db.Open(t);
    EXPECT_EQ(m.GetRowCount(), 49);
    // 0 is how FindById reports a key that is not there, so this shows that the delete also took
    // the key out of the primary index on disk.
    EXPECT_EQ(FindById(m, 8), 0);
    TTableRow row(m);
    row.Load(FindById(m, 7));
    EXPECT_EQ(row["Name"].GetAsString(), "Seven");
    // The name index holds the new name and not the old one.
    TTableRow probe(m);
    // Only Name is set, because the search uses the columns of the ByName index alone.
    probe.Set("Name", "Seven");
    EXPECT_TRUE(m.FindRowByKey(nullptr, probe.Values(), false, testing::IndexNumber(t, "ByName")));
    probe.Set("Name", "N7");
    EXPECT_FALSE(m.FindRowByKey(nullptr, probe.Values(), false, testing::IndexNumber(t, "ByName")));
    db.Close(m);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableManagerRows, ::testing::Values(false, true));

// TEST derives from the plain gtest base and not from the parameterised class of the same name.
// The parameterised cases run under the DiskAndMemory prefix, so the two groups keep separate
// suite names.
TEST(TableManagerRows, IdentityDefaultAndGeneratedValuesAreFilled) {
    TTableDatabase db;
    TORXColumn *always = nullptr, *byDefault = nullptr, *withDefault = nullptr, *generated = nullptr;
    TORXBaseTable& t = db.CreateTable("Filled", [&](TTableDefinition& d) {
        always = &d.Column("Always", dtInteger);
        always->SetIdentity(true);
        byDefault = &d.Column("ByDefault", dtInteger);
        byDefault->SetIdentity(true);
        byDefault->SetIdentityByDefault(true);
        withDefault = &d.Column("WithDefault", dtInteger);
        withDefault->SetHasDefault(true);
        withDefault->DefaultExpr()->SetText("42");
        generated = &d.Column("Twice", dtInteger);
        generated->SetGenerated(true);
        generated->GenerateExpr()->SetText("ByDefault * 2");
    });
    // The functions are keyed by the expression object, not by its text, so each lambda has to
    // compute what the text set above says.
    db.evaluator.functions[withDefault->DefaultExpr()] = [](TORXRowValues*, TORXContainedValue& v) {
        v.SetAsInteger(42);
    };
    db.evaluator.functions[generated->GenerateExpr()] = [](TORXRowValues* row, TORXContainedValue& v) {
        // Value 0 of a row is its row ID, so index 2 is ByDefault, the second declared column. The
        // given 700 therefore yields 1400 in Twice.
        const TORXValue& source = *row->GetValue(2);
        // Returning early leaves the target value untouched, so a NULL source does not turn into a
        // number.
        if (source.IsNull()) return;
        v.SetAsInteger(source.GetAsInteger() * 2);
    };
    TORXTableManager& m = db.Open(t);
    TTableRow given(m);
    given.Set("Always", 500).Set("ByDefault", 700);
    given.Insert();
    // The second row leaves both identities unset and gives WithDefault a value, the reverse of
    // the first row, so the two inserts together cover both branches of each rule.
    TTableRow none(m);
    none.Set("WithDefault", 5);
    none.Insert();

    TTableRow first(m);
    // The rows are read back by number so that the checks see what was stored, not what the insert
    // left in its own buffer.
    first.Load(given.rowNumber);
    EXPECT_NE(first["Always"].GetAsInteger(), 500) << "GENERATED ALWAYS overwrites the given value";
    EXPECT_EQ(first["ByDefault"].GetAsInteger(), 700) << "BY DEFAULT keeps a non-NULL value";
    EXPECT_EQ(first["WithDefault"].GetAsInteger(), 42);
    EXPECT_EQ(first["Twice"].GetAsInteger(), 1400);
    TTableRow second(m);
    second.Load(none.rowNumber);
    EXPECT_EQ(second["Always"].GetAsInteger(), first["Always"].GetAsInteger() + 1);
    EXPECT_FALSE(second["ByDefault"].IsNull()) << "a NULL BY DEFAULT identity gets the next value";
    EXPECT_EQ(second["WithDefault"].GetAsInteger(), 5) << "a given value is not replaced by the default";
    EXPECT_EQ(second["Twice"].GetAsInteger(), 2 * second["ByDefault"].GetAsInteger())
        << "generated values see the identities assigned before them";
    db.Close(m);
}

// A manager that records the published changes it is asked to log.
class TRecordingManager : public TORXTableManager {
public:
    using TORXTableManager::TORXTableManager;
    // The base method is not called, so an operation leaves its trace only in this vector, in the
    // order the writes asked for it.
    void LogPublishedUpdate(std::int32_t, TORXRowValues&, std::int32_t operation) override { logged.push_back(operation); }
    std::vector<std::int32_t> logged;
};

TEST(TableManagerRows, KeepRowIDKeepsTheIDRaisesTheLastOneAndLogsNothing) {
    TTableDatabase db;
    TORXBaseTable& t = db.CreateTable("Published", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.PrimaryKey("PK", {"ID"});
    });
    t.SetPublished(true);
    // This manager is built directly and not through the database's Open, so the test itself takes
    // the Shared lock before opening and gives it back after closing.
    TRecordingManager m(db, t);
    m.Lock(ltShared);
    m.Open(false);
    TTableRow kept(m);
    // 900 is far above what the table's own counter would give to a first row, so a later 901 can
    // only come from the counter having been raised.
    kept.Set("ID", 1).Set("__RowID", 900);
    kept.Insert(true);
    TTableRow plain(m);
    plain.Set("ID", 2);
    plain.Insert();
    TTableRow row(m);
    row.Load(kept.rowNumber);
    EXPECT_EQ(row["__RowID"].GetAsInteger(), 900);
    row.Load(plain.rowNumber);
    EXPECT_EQ(row["__RowID"].GetAsInteger(), 901) << "the last row ID was raised to the kept one";
    EXPECT_EQ(m.logged, (std::vector<std::int32_t>{kCheckInsert})) << "only the plain insert is published";
    // The buffer still holds the plain row loaded just before, so the update and the delete act on
    // that one. The delete follows without another load, which needs the update to leave the
    // buffer's versions current.
    row.Set("ID", 3);
    row.Update();
    row.Delete();
    EXPECT_EQ(m.logged, (std::vector<std::int32_t>{kCheckInsert, kCheckUpdate, kCheckDelete}));
    m.Close(false, true);
    m.Unlock(ltShared);
}

TEST(TableManagerRows, AnUpdateWithoutAChangedKeyColumnTouchesNoIndex) {
    TTableDatabase db;
    TORXBaseTable& t = db.CreateTable("Keys", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Name", dtChar, 20);
        d.Column("Note", dtChar, 20);
        d.PrimaryKey("PK", {"ID"});
        d.Index("ByName", {"Name"});
    });
    TORXTableManager& m = db.Open(t);
    TTableRow row(m);
    row.Set("ID", 1).Set("Name", "a").Set("Note", "x");
    row.Insert();
    // Both counters are taken after the insert, whose own writes would otherwise count as changes
    // made by the update.
    const std::int32_t indexCounter = m.GetIndexManager()->ChangeCounter();
    const std::int32_t rowCounter = m.GetRowsetManager()->ChangeCounter();
    row.Load(row.rowNumber);
    row.Set("Note", "y");
    row.Update();
    EXPECT_EQ(m.GetIndexManager()->ChangeCounter(), indexCounter) << "the index file was not written";
    EXPECT_NE(m.GetRowsetManager()->ChangeCounter(), rowCounter);
    // A key column set to the same value (compared under its collation) is
    // no change either.
    row.Load(row.rowNumber);
    row.Set("Name", "a");
    row.Update();
    EXPECT_EQ(m.GetIndexManager()->ChangeCounter(), indexCounter);
    row.Load(row.rowNumber);
    row.Set("Name", "b");
    row.Update();
    EXPECT_NE(m.GetIndexManager()->ChangeCounter(), indexCounter);
    // The cast makes the addition 64 bits wide, so the sum of two 32-bit counters cannot overflow.
    EXPECT_EQ(m.GetChangeCounter(),
              static_cast<std::int64_t>(m.GetRowsetManager()->ChangeCounter()) + m.GetIndexManager()->ChangeCounter());
    db.Close(m);
}

TEST(TableManagerBlobs, ALevelSixBlobIsOneZlibStreamInItsChain) {
    TTableDatabase db;
    TORXColumn* blob = nullptr;
    TORXBaseTable& t = db.CreateTable("Docs", [&](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        blob = &d.Column("Body", dtLOB);
        blob->SetBlobCompression(6);
    });
    TORXTableManager& m = db.Open(t);
    ASSERT_NE(m.GetBlobManager(), nullptr);
    const std::string text = "halvo halvo halvo halvo halvo halvo halvo halvo";
    TORXMemoryStream source;
    source.WriteFromBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    std::int32_t first = 0, length = 0;
    // The number 7 passed here is passed again by both reads below. The call fills in the start of
    // the chain and the stored length, which for this text is 17 bytes instead of 47.
    m.WriteBlob(7, first, length, 6, source);
    // Python: zlib.compress(b"halvo " * 7 + b"halvo", 6)
    const std::vector<std::uint8_t> expected = {0x78, 0x9c, 0xcb, 0x48, 0xcc, 0x29, 0xcb, 0x57, 0xc8, 0x20,
                                                0x96, 0x04, 0x00, 0xa7, 0xa6, 0x11, 0xb1};
    TORXMemoryStream raw;
    // Reading through the BLOB manager returns the bytes of the chain as stored, while ReadBlob
    // with its last argument true inflates them.
    m.GetBlobManager()->ReadValue(7, first, raw);
    EXPECT_EQ(length, raw.Size());
    EXPECT_EQ(std::vector<std::uint8_t>(raw.Memory(), raw.Memory() + raw.Size()), expected);
    TORXMemoryStream back;
    m.ReadBlob(7, first, back, true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), back.Size()), text);
    // Uncompressed values are stored as they are.
    std::int32_t plainFirst = 0;
    m.WriteBlob(8, plainFirst, length, 0, source);
    EXPECT_EQ(length, static_cast<std::int32_t>(text.size()));
    // The stream still holds the previous result, so the comparison also shows that a read
    // replaces the target's content and does not append to it.
    m.ReadBlob(8, plainFirst, back, false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), back.Size()), text);
    db.Close(m);
}

TEST(TableManagerRows, ATextIndexKeepsOneKeyPerWordThroughUpdatesAndDeletes) {
    TTableDatabase db;
    TORXBaseTable& t = db.CreateTable("Notes", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Body", dtChar, 100);
        d.Index("Words", {"Body"}, itText).SetIndexedWordLength(20);
    });
    TORXTableManager& m = db.Open(t);
    const std::int32_t words = testing::IndexNumber(t, "Words");
    // Row ID and row number are both 0, which no stored row has, so a key held by the row under
    // test counts as existing elsewhere.
    auto has = [&](const std::string& word) {
        TORXIndexKeyValues& key = m.GetKeyBuffer(words);
        key.GetValue(0)->SetAsString(word);
        key.SetKeyRowId(0);
        return m.KeyExistsElsewhere(key, words, 0);
    };
    TTableRow row(m);
    row.Set("ID", 1).Set("Body", "red green");
    row.Insert();
    EXPECT_TRUE(has("red"));
    EXPECT_TRUE(has("green"));
    row.Load(row.rowNumber);
    row.Set("Body", "green blue");
    row.Update();
    EXPECT_FALSE(has("red")) << "a word only in the old text goes";
    EXPECT_TRUE(has("green"));
    EXPECT_TRUE(has("blue"));
    // The words come back sorted and not in text order: "green blue" gives blue, then green.
    EXPECT_EQ(m.TextIndexWords(row.Values(), words), (std::vector<std::string>{"blue", "green"}));
    row.Load(row.rowNumber);
    row.Delete();
    EXPECT_FALSE(has("green"));
    EXPECT_FALSE(has("blue"));
    db.Close(m);
}

}  // namespace
}  // namespace halvo
