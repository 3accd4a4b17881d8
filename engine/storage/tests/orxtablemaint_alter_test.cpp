// The row passes of ALTER TABLE: a table of value -> new type -> stored
// result through the full copy and through the in-place rewrite (both give
// the same rows), a value that cannot convert becomes NULL with one log line
// per row, a NOT NULL that a row breaks fails and leaves the source's files
// as they were, and the rewrite keeps deleted blocks and the free list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "orxconfig_alter.h"
#include "orxconfig_index.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxrowsetnav.h"
#include "orxtablejournal.h"
#include "maint_kill_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Runs the passes that carry rows, indexes and constraints from an open source table into a
// changed definition, and checks values, log lines, statuses and files afterwards. A test creates
// the target definition, has the source's manager run the pass, then reads rows back as text or
// walks an index; the passes over Orders start from the same three flushed rows. Messages gather
// in db.session across passes, so a test either counts them cumulatively or clears them before the
// next check. The kill runs at the end go further: rows, file swap, catalog commit and maintenance
// commit in a session that may die, after which the committed checksum decides which definition
// and rows must be found.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row for the source table, with fields in the source's column order. The id also serves as
// the row number in the tests, because rows 1 to 3 are inserted in that order into an empty table.
struct SourceRow {
    std::int32_t id;
    std::int32_t a;
    const char* s;
    std::int32_t day;  // 0: NULL
    const char* l;
    const char* blob;  // nullptr: NULL
};

// Row 2 carries the values that do not fit: "abc" is no integer for the new S, and "twelve chars"
// has 12 characters where the new L takes 10. Row 3 holds a zero and an empty string, which must
// come through as values and not turn into NULL.
const SourceRow kRows[] = {
    {1, 42, "12", 738'000, "short", "blob one"},
    {2, -5, "abc", 0, "twelve chars", nullptr},
    {3, 0, "7", 1, "", "x"},
};

// The expected working-copy values as text ("NULL" for NULL), by column
// B, A, S, D, L.
struct Expected {
    const char* b;
    const char* a;
    const char* s;
    bool dateText;  // D holds the source date as text
    const char* l;
};
// Row 2 ends with four NULLs, but two of them (B and D) were NULL in the source. Just S and L are
// lost in conversion, so one pass over the rows adds two log lines.
const Expected kExpected[] = {
    {"blob one", "42", "12", true, "short"},
    {"NULL", "-5", "NULL", false, "NULL"},
    {"x", "0", "7", true, ""},
};

// Positions matter to the tests: ID is 1, A 2, S 3, D 4, L 5 and B 6. The source maps of the
// working copies and the check functions use these numbers, so a column added or moved here has to
// be followed there.
void DefineSource(TTableDefinition& d) {
    d.Column("ID", dtInteger);
    d.Column("A", dtInteger);
    d.Column("S", dtChar, 20);
    d.Column("D", dtDate);
    d.Column("L", dtChar, 20);
    d.Column("B", dtLOB).SetSubtype(stCLOB);
    d.PrimaryKey("PK", {"ID"});
}

// The new definition: B moved before A; A Integer -> VarChar(10), S VarChar
// -> Integer, D Date -> VarChar(20), L VarChar(20) -> VarChar(10).
void DefineWorking(TTableDefinition& d, bool sNotNull) {
    d.Column("ID", dtInteger);
    d.Column("B", dtLOB).SetSubtype(stCLOB);
    d.Column("A", dtChar, 10);
    // With NOT NULL set, the NULL that replaces row 2's "abc" is no longer accepted, so the same
    // data that gives a log line in one test gives an error in another.
    d.Column("S", dtInteger).SetNotNull(sNotNull);
    d.Column("D", dtChar, 20);
    d.Column("L", dtChar, 10);
    d.PrimaryKey("PK", {"ID"});
}

// A working copy of Orders: each column names its source column.
TORXBaseTable& CreateWorkingCopy(TTableDatabase& db, const std::string& name, bool sNotNull = false) {
    TORXBaseTable& t = db.CreateTable(name, [sNotNull](TTableDefinition& d) { DefineWorking(d, sNotNull); });
    // Indexed by position in the new definition, giving the position in the source. Slot 0 lies
    // before ID and maps to itself; B, now at 2, comes from 6, and A, now at 3, comes from 2. The
    // loop reads one entry per column, so a column added to DefineWorking needs an entry here or
    // the read runs past the array.
    const std::int32_t sources[] = {0, 1, 6, 2, 3, 4, 5};
    for (std::int32_t i = 0; i < t.Columns().Count(); ++i) t.Columns().Column(i)->SetAlterSourcePosition(sources[i]);
    return t;
}

// Stores the three rows through the given manager. The dates argument may be null when the caller
// has no need of the expected date texts.
void InsertSourceRows(TORXTableManager& m, std::vector<std::string>* dates) {
    for (const SourceRow& r : kRows) {
        TTableRow row(m);
        row.Set("ID", r.id).Set("A", r.a).Set("S", r.s).Set("L", r.l);
        if (r.day) row["D"].SetAsDate(r.day);
        else row.SetNull("D");
        if (r.blob) row.Set("B", r.blob);
        else row.SetNull("B");
        row.Insert();
        // The text is taken from the row itself, so the expected value of the converted D follows
        // the engine's own date format and no format is written into the test.
        if (dates) dates->push_back(r.day ? row["D"].GetAsString() : "NULL");
    }
}

// Columns ID, B, A, S, D, L of the row as text ("NULL" for NULL).
std::vector<std::string> RowValues(TORXTableManager& m, std::int32_t row) {
    TTableRow r(m);
    r.Load(row);
    std::vector<std::string> out;
    // The order is that of the new definition, and index 3 is S. The lists of expected values and
    // the kill runs' check of S depend on it. Reading by name lets the same function serve the old
    // and the new definition, whose column orders differ.
    const std::vector<const char*> names = {"ID", "B", "A", "S", "D", "L"};
    for (const char* c : names) out.push_back(r[c].IsNull() ? "NULL" : r[c].GetAsString());
    return out;
}

class AlterPasses : public ::testing::Test {
protected:
    // The flush at the end puts the rows on disk before a test starts. SourceFiles reads the files
    // through a separate stream, so rows still held in memory would be absent from the "before"
    // picture.
    void SetUp() override {
        source = &db.CreateTable("Orders", DefineSource);
        manager = &db.Open(*source, ltExclusive);
        InsertSourceRows(*manager, &dates);
        manager->FlushFiles(true);
    }
    TORXTableManager& WorkingCopy(const std::string& name, bool sNotNull = false) {
        TORXBaseTable& t = CreateWorkingCopy(db, name, sNotNull);
        return db.Open(t, ltExclusive);
    }
    std::vector<std::string> Values(TORXTableManager& m, std::int32_t row) { return RowValues(m, row); }
    // Counts over the whole log since the test began, not since the last pass. After the copy the
    // count is 2, and after the rewrite of the same rows it is 4.
    std::int32_t NullLines() {
        std::int32_t n = 0;
        for (const auto& line : db.session.logged)
            if (line.find("has been set to NULL for the row") != std::string::npos) ++n;
        return n;
    }
    // The prefix ends in a dot, so "Orders." takes the source's files and leaves out those of
    // "Orders_C" and "Orders_R" in the same folder. A file that appears or disappears changes the
    // result as well as a changed byte does.
    std::vector<std::vector<std::uint8_t>> SourceFiles() {
        std::vector<std::vector<std::uint8_t>> all;
        for (const auto& entry : std::filesystem::directory_iterator(db.folder->path))
            if (entry.path().filename().string().rfind("Orders.", 0) == 0) all.push_back(FileBytes(entry.path().string()));
        return all;
    }

    TTableDatabase db;
    // Both pointers refer to objects reached through db and are set in SetUp; the fixture does not
    // delete them.
    TORXBaseTable* source = nullptr;
    TORXTableManager* manager = nullptr;
    std::vector<std::string> dates;
};

TEST_F(AlterPasses, ValuesConvertThroughBothPathsAlike) {
    TORXTableManager& copied = WorkingCopy("Orders_C");
    // The full copy needs no index pass afterwards: the primary key of the copy is walked below
    // without one. The rewrite gets its keys from a separate AlterIndexes call.
    ASSERT_TRUE(manager->CopyRowsForAlter(copied));
    EXPECT_EQ(NullLines(), 2);
    // The log names the column, the row's key and the error.
    bool named = false;
    for (const auto& line : db.session.logged)
        named = named || line.find("The value for the S column has been set to NULL for the row 2 due to an error (") !=
                             std::string::npos;
    EXPECT_TRUE(named);
    copied.FlushFiles(true);

    TORXTableManager& rewritten = WorkingCopy("Orders_R");
    ASSERT_TRUE(manager->AlterRows(rewritten));
    EXPECT_EQ(NullLines(), 4);
    // The rewritten rows get their keys from the indexes built anew.
    ASSERT_TRUE(manager->AlterIndexes(rewritten, true));
    rewritten.FlushFiles(true);
    // The walk goes through the primary key and not the row file, so a row stored without its key,
    // or a key in the wrong order, shows up here although the value checks would pass.
    for (TORXTableManager* m : {&copied, &rewritten}) {
        std::vector<std::int32_t> walk;
        bool stop = false;
        TORXIndexNavigator& pk = m->IndexNavigator(0);
        for (bool ok = pk.MoveFirst(stop); ok; ok = pk.MoveNext(stop)) walk.push_back(pk.GetCurrentRowNumber());
        EXPECT_EQ(walk, (std::vector<std::int32_t>{1, 2, 3}));
    }

    for (std::int32_t i = 0; i < 3; ++i) {
        const Expected& e = kExpected[i];
        const std::vector<std::string> want = {std::to_string(kRows[i].id), e.b, e.a, e.s,
                                               e.dateText ? dates[static_cast<size_t>(i)] : "NULL", e.l};
        SCOPED_TRACE(i);
        EXPECT_EQ(Values(copied, i + 1), want);
        EXPECT_EQ(Values(rewritten, i + 1), want);
    }
    // Beside the row count, the last row id and the last version have to carry over. With three
    // rows present, equal contents alone would not show that these counters were kept.
    for (TORXTableManager* m : {&copied, &rewritten}) {
        EXPECT_EQ(m->GetRowsetManager()->RowCount(), 3);
        EXPECT_EQ(m->GetRowsetManager()->LastRowId(), manager->GetRowsetManager()->LastRowId());
        EXPECT_EQ(m->GetRowsetManager()->LastVersion(), manager->GetRowsetManager()->LastVersion());
    }
}

// Row 1 converts without trouble, so the failure comes at row 2, after the pass has begun its
// work. That makes the final comparison of the source's files meaningful.
TEST_F(AlterPasses, ARowBreakingNotNullFailsAndTheSourceStaysAsItWas) {
    const auto before = SourceFiles();
    for (const bool inPlace : {false, true}) {
        TORXTableManager& copy = WorkingCopy(inPlace ? "Orders_R" : "Orders_C", true);
        try {
            if (inPlace)
                manager->AlterRows(copy);
            else
                manager->CopyRowsForAlter(copy);
            // Reached when the pass returns without throwing, whatever its result, since the
            // returned value is not looked at here.
            ADD_FAILURE() << "no error";
        } catch (const EORXException& e) {
            EXPECT_NE(std::string(e.what()).find("S"), std::string::npos) << e.what();
        }
        bool logged = false;
        for (const auto& line : db.session.logged)
            logged = logged || line.find("The alteration could not complete due to an error with the row 2 (") !=
                                   std::string::npos;
        EXPECT_TRUE(logged) << inPlace;
        // Emptied so that the second round has to produce its own line. Otherwise the line from
        // the full copy would satisfy the search for the in-place rewrite.
        db.session.logged.clear();
    }
    EXPECT_EQ(SourceFiles(), before);
}

TEST_F(AlterPasses, TheRewriteKeepsDeletedBlocksAndTheFreeList) {
    // Rows 1 and 3 deleted (3 first: the free list runs 1 -> 3).
    for (const std::int32_t row : {3, 1}) {
        TTableRow r(*manager);
        r.Load(row);
        std::int32_t counter = 0;
        manager->RowNavigator()->DeleteRow(r.Values(), row, counter);
    }
    manager->FlushFiles(true);
    TORXRowsetManager& from = *manager->GetRowsetManager();
    ASSERT_EQ(from.FreeListHead(), 1);
    TORXTableManager& rewritten = WorkingCopy("Orders_R");
    ASSERT_TRUE(manager->AlterRows(rewritten));
    rewritten.FlushFiles(true);
    TORXRowsetManager& to = *rewritten.GetRowsetManager();
    // Three blocks for one row: the surviving row stays in block 2 and the deleted blocks 1 and 3
    // keep their places. A pass that packed the rows would give one block and change the row's
    // number.
    EXPECT_EQ(to.GetBlockCount(), 3);
    EXPECT_EQ(to.RowCount(), 1);
    EXPECT_EQ(to.FreeListHead(), 1);
    // Goes through live and deleted blocks alike. The next-block links are compared because a
    // correct head alone would not show that the list still leads from 1 to 3.
    for (std::int32_t block = 1; block <= 3; ++block) {
        TORXBlockHandle a(from.GetBlock(block, false));
        TORXBlockHandle b(to.GetBlock(block, false));
        auto* x = static_cast<TORXRowsetRow*>(a.Get());
        auto* y = static_cast<TORXRowsetRow*>(b.Get());
        EXPECT_EQ(y->Status(), x->Status()) << block;
        EXPECT_EQ(y->NextBlock(), x->NextBlock()) << block;
        EXPECT_EQ(y->RowVersion(), x->RowVersion()) << block;
        EXPECT_EQ(y->UpdateCounter(), x->UpdateCounter()) << block;
    }
    // The next rows stored take the deleted blocks, not new ones.
    for (std::int32_t id : {10, 11}) {
        TTableRow row(rewritten);
        row.Set("ID", id).Set("A", std::string("a")).SetNull("S").SetNull("D").SetNull("L").SetNull("B");
        // Insert gives the number of the row stored, so a result of at most 3 means an existing
        // block was used. Two inserts use up the two free blocks; a third would have none left to
        // take.
        EXPECT_LE(row.Insert(), 3) << id;
    }
    EXPECT_EQ(to.GetBlockCount(), 3);
}

// The column of that name as text ("NULL" for NULL).
std::string ValueOf(TORXTableManager& m, std::int32_t row, const char* column) {
    TTableRow r(m);
    r.Load(row);
    return r[column].IsNull() ? "NULL" : r[column].GetAsString();
}

// The working copy's catalog objects take the IDs of the source's objects
// of the same name, as a copy made from the source table has them.
void TakeIds(TORXBaseTable& from, TORXBaseTable& to) {
    // The pairs of constraint and enforcing index are read before any ID changes and set again at
    // the end, when the indexes have their final IDs. Keep that order, or a constraint's link
    // could rest on an ID that its index no longer has.
    std::vector<std::pair<TORXConstraint*, TORXIndex*>> enforcing;
    for (std::int32_t i = 0; i < to.Constraints().Count(); ++i) {
        auto* c = static_cast<TORXConstraint*>(to.Constraints().Item(i));
        if (TORXIndex* index = c->GetEnforcingIndex()) enforcing.emplace_back(c, index);
    }
    // Matching is by name. An index or constraint with no namesake in the source, such as UName or
    // UCode, keeps its own ID.
    for (std::int32_t i = 0; i < to.Indexes().Count(); ++i)
        for (std::int32_t j = 0; j < from.Indexes().Count(); ++j)
            if (to.Indexes().Item(i)->Name() == from.Indexes().Item(j)->Name())
                to.Indexes().Item(i)->SetID(from.Indexes().Item(j)->ID());
    for (std::int32_t i = 0; i < to.Constraints().Count(); ++i)
        for (std::int32_t j = 0; j < from.Constraints().Count(); ++j)
            if (to.Constraints().Item(i)->Name() == from.Constraints().Item(j)->Name())
                to.Constraints().Item(i)->SetID(from.Constraints().Item(j)->ID());
    for (auto& [c, index] : enforcing) c->SetEnforcingIndex(*index);
}

// Finds the text anywhere in a line, since log lines go on with an error text that the tests do
// not spell out.
bool Logged(TTableDatabase& db, const std::string& text) {
    for (const auto& line : db.session.logged)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Asks for the whole status to be equal, unlike the search in the log, so a caller must give the
// type name and object name exactly as shown.
bool StatusShown(TTableDatabase& db, const std::string& text) {
    for (const auto& status : db.session.statuses)
        if (status == text) return true;
    return false;
}

// Row numbers in the order of the index.
std::vector<std::int32_t> Walk(TORXTableManager& m, std::int32_t index) {
    std::vector<std::int32_t> rows;
    bool stop = false;
    TORXIndexNavigator& nav = m.IndexNavigator(index);
    for (bool ok = nav.MoveFirst(stop); ok; ok = nav.MoveNext(stop)) rows.push_back(nav.GetCurrentRowNumber());
    return rows;
}

TEST_F(AlterPasses, NewDefaultAndGeneratedColumnsAreFilledThroughBothPaths) {
    // N: DEFAULT 42; G: generated as ID * 2. Neither has a source column.
    auto create = [&](const std::string& name) -> TORXTableManager& {
        // Kept outside the definition function because the two expressions are needed again after
        // the table exists, to attach their results to them.
        TORXColumn *n = nullptr, *g = nullptr;
        TORXBaseTable& t = db.CreateTable(name, [&](TTableDefinition& d) {
            DefineWorking(d, false);
            n = &d.Column("N", dtInteger);
            n->SetHasDefault(true);
            n->DefaultExpr()->SetText("42");
            g = &d.Column("G", dtInteger);
            g->SetGenerated(true);
            g->GenerateExpr()->SetText("ID * 2");
        });
        // The last two entries are -1 for N and G, which stand at 7 and 8 and have no source.
        // Their values must therefore come from the default and the generating expression.
        const std::int32_t sources[] = {0, 1, 6, 2, 3, 4, 5, -1, -1};
        for (std::int32_t i = 0; i < t.Columns().Count(); ++i)
            t.Columns().Column(i)->SetAlterSourcePosition(sources[i]);
        // The test's evaluator finds a function by the expression object. The functions repeat by
        // hand what the texts "42" and "ID * 2" say, so a change to a text needs the same change
        // here.
        db.evaluator.functions[n->DefaultExpr()] = [](TORXRowValues*, TORXContainedValue& v) { v.SetAsInteger(42); };
        db.evaluator.functions[g->GenerateExpr()] = [](TORXRowValues* row, TORXContainedValue& v) {
            // Position 1 is ID in the new definition, so the value has to be in the row before G
            // is worked out. For row 3 the result is 6.
            v.SetAsInteger(row->GetValue(1)->GetAsInteger() * 2);
        };
        return db.Open(t, ltExclusive);
    };
    TORXTableManager& copied = create("Orders_C");
    ASSERT_TRUE(manager->CopyRowsForAlter(copied));
    TORXTableManager& rewritten = create("Orders_R");
    ASSERT_TRUE(manager->AlterRows(rewritten));
    EXPECT_TRUE(StatusShown(db, "Altering rows"));
    for (TORXTableManager* m : {&copied, &rewritten}) {
        for (std::int32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ValueOf(*m, i + 1, "N"), "42");
            EXPECT_EQ(ValueOf(*m, i + 1, "G"), std::to_string(kRows[i].id * 2));
            // A is read again to show that the extra columns did not shift the mapping of the ones
            // before them.
            EXPECT_EQ(ValueOf(*m, i + 1, "A"), std::to_string(kRows[i].a));
        }
    }
}

TEST_F(AlterPasses, ACheckThatARowBreaksFailsOnBothPathsAndNoFileChanges) {
    const auto before = SourceFiles();
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace);
        TORXConstraint* check = nullptr;
        TORXBaseTable& t = db.CreateTable(inPlace ? "Orders_R" : "Orders_C", [&](TTableDefinition& d) {
            DefineWorking(d, false);
            check = &d.Check("Small");
        });
        const std::int32_t sources[] = {0, 1, 6, 2, 3, 4, 5};
        for (std::int32_t i = 0; i < t.Columns().Count(); ++i)
            t.Columns().Column(i)->SetAlterSourcePosition(sources[i]);
        // ID < 3: the row 3 breaks it.
        db.evaluator.functions[check->CheckExpr()] = [](TORXRowValues* row, TORXContainedValue& v) {
            v.SetDataType(dtBoolean);
            v.SetAsBoolean(row->GetValue(1)->GetAsInteger() < 3);
        };
        TORXTableManager& copy = db.Open(t, ltExclusive);
        try {
            if (inPlace)
                manager->AlterRows(copy);
            else
                manager->CopyRowsForAlter(copy);
            ADD_FAILURE() << "no error";
        } catch (const EORXException& e) {
            EXPECT_NE(std::string(e.what()).find("Check expression evaluated to False"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(Logged(db, "The alteration could not complete due to an error with the row 3 ("));
        db.session.logged.clear();
    }
    EXPECT_EQ(SourceFiles(), before);
}

TEST_F(AlterPasses, StoredRowsAreCheckedAgainstANewNotNullAndCheck) {
    const auto before = SourceFiles();
    // The same stored form; D becomes NOT NULL (the row 2 holds NULL).
    TORXBaseTable& notNull = db.CreateTable("Orders_N", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("A", dtInteger);
        d.Column("S", dtChar, 20);
        d.Column("D", dtDate).SetNotNull(true);
        d.Column("L", dtChar, 20);
        d.Column("B", dtLOB).SetSubtype(stCLOB);
        d.PrimaryKey("PK", {"ID"});
    });
    try {
        manager->AlterCheckConstraints(notNull);
        ADD_FAILURE() << "no error";
    } catch (const EORXException& e) {
        EXPECT_NE(std::string(e.what()).find("D"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Logged(db, "The alteration could not complete due to an error with the row 2 ("));
    EXPECT_TRUE(StatusShown(db, "Altering check constraints"));

    // A > 0 breaks the row 2 too, but only when the actions ask for it.
    TORXConstraint* check = nullptr;
    TORXBaseTable& checked = db.CreateTable("Orders_K", [&](TTableDefinition& d) {
        DefineSource(d);
        check = &d.Check("Positive");
    });
    db.evaluator.functions[check->CheckExpr()] = [](TORXRowValues* row, TORXContainedValue& v) {
        v.SetDataType(dtBoolean);
        // Position 2 is A in this definition. The values 42 and 0 satisfy the condition, zero
        // included, and -5 in row 2 does not.
        v.SetAsBoolean(row->GetValue(2)->GetAsInteger() >= 0);
    };
    // Row 2 breaks the condition, yet the pass succeeds, because no alter action has been set that
    // calls for the check. The same call fails once aaCheckConditionChanged is set.
    EXPECT_TRUE(manager->AlterCheckConstraints(checked));
    checked.SetAlterActions(aaCheckConditionChanged);
    // The NOT NULL part above logged the same words for the same row 2, so without this the last
    // log check would pass on the old line.
    db.session.logged.clear();
    try {
        manager->AlterCheckConstraints(checked);
        ADD_FAILURE() << "no error";
    } catch (const EORXException& e) {
        EXPECT_NE(std::string(e.what()).find("Check expression evaluated to False"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Logged(db, "The alteration could not complete due to an error with the row 2 ("));
    EXPECT_EQ(SourceFiles(), before);
}

// Index and key-constraint passes over a table whose rows keep their stored
// form: the copied index file with the changed index built again, and new
// key constraints filled from the source's rows with every row checked.
TEST(AlterIndexPasses, ChangedIndexesAndNewKeyConstraintsAreBuiltFromTheRows) {
    TTableDatabase db;
    auto define = [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Name", dtChar, 20);
        d.Column("Code", dtInteger);
        d.PrimaryKey("PK", {"ID"});
        d.Index("ByName", {"Name"});
    };
    TORXBaseTable& source = db.CreateTable("Items", define);
    TORXTableManager& m = db.Open(source, ltExclusive);
    for (std::int32_t i = 1; i <= 50; ++i) {
        TTableRow row(m);
        // 7 and 50 have no common factor, so the 50 names are all different, and their order is
        // not that of the rows: row 1 gets "n7" and row 8 gets "n6". Code takes ten values over 50
        // rows, five rows to each.
        row.Set("ID", i).Set("Name", "n" + std::to_string((i * 7) % 50)).Set("Code", i % 10);
        row.Insert();
    }
    m.FlushFiles(true);
    const std::int32_t byName = IndexNumber(source, "ByName");
    // Taken from the source before any pass, as the reference for an index that is built again and
    // for a new one on the same column.
    const std::vector<std::int32_t> order = Walk(m, byName);

    // Same indexes: the file is copied, ByName (marked changed) built again.
    TORXBaseTable& same = db.CreateTable("Items_I", define);
    // Needed before the pass so that the copy's indexes carry the same IDs as those in the
    // source's index file.
    TakeIds(source, same);
    // Marks ByName alone. PK, at index 0, stays unmarked and so serves as the example of an index
    // taken over as it is.
    static_cast<TORXIndex*>(same.Indexes().Item(byName))->SetNeedsRebuild(true);
    TORXTableManager& indexed = db.Open(same, ltExclusive);
    ASSERT_TRUE(m.AlterIndexes(indexed, false, true));
    EXPECT_TRUE(StatusShown(db, "Altering " + same.Indexes().Item(byName)->GetTypeName() + " ByName"));
    EXPECT_EQ(Walk(indexed, byName), order);
    EXPECT_EQ(Walk(indexed, 0).size(), 50u);
    // The root block of PK must have the same number as in the source, which tells a copied index
    // file from one where just the contents agree.
    EXPECT_EQ(indexed.GetIndexManager()->RecordOf(0).Root, m.GetIndexManager()->RecordOf(0).Root);
    bool changed = false;
    EXPECT_TRUE(indexed.GetIndexManager()->VerifyBlocks(false, changed));

    // A new unique key on Name: filled from the rows.
    TORXBaseTable& keyed = db.CreateTable("Items_U", [&](TTableDefinition& d) {
        define(d);
        d.Unique("UName", {"Name"});
    });
    TakeIds(source, keyed);
    TORXTableManager& unique = db.Open(keyed, ltExclusive);
    ASSERT_TRUE(m.AlterConstraints(unique));
    EXPECT_TRUE(StatusShown(db, "Adding unique constraint UName"));
    // Covers the old indexes as well as the new one: each must hold all 50 rows after the
    // constraint pass.
    for (std::int32_t i = 0; i < unique.GetIndexManager()->IndexCount(); ++i)
        EXPECT_EQ(Walk(unique, i).size(), 50u) << i;
    // UName and ByName are both over Name and no name repeats, so they must list the rows in the
    // same order.
    EXPECT_EQ(Walk(unique, IndexNumber(keyed, "UName")), order);

    // A new unique key on Code, which ten rows share each: the first repeat
    // fails, logged with its row's key.
    TORXBaseTable& clash = db.CreateTable("Items_D", [&](TTableDefinition& d) {
        define(d);
        d.Unique("UCode", {"Code"});
    });
    TakeIds(source, clash);
    TORXTableManager& duplicate = db.Open(clash, ltExclusive);
    try {
        m.AlterConstraints(duplicate);
        ADD_FAILURE() << "no error";
    } catch (const EORXException& e) {
        EXPECT_NE(std::string(e.what()).find("Duplicate key"), std::string::npos) << e.what();
    }
    // Rows 1 to 10 have the codes 1 to 9 and 0, all different. Row 11 brings code 1 again, so it
    // is the first that can clash, and its ID stands in the log.
    EXPECT_TRUE(Logged(db, "The alteration could not complete due to an error with the row 11 ("));
}

// One alter path with the file swap and a stand-in catalog commit, run in a
// killed session; after each run the table is reopened and must hold the
// old rows under the old definition or the new rows under the new one.
class AlterKillRuns {
public:
    // The order of the members below decides this one. Setup runs while after_ is initialised:
    // later than folder_, oldTable_ and oldRows_, which it fills, and earlier than saved_, which
    // needs the folder name and the finished files. Moving a member could reset what Setup stored
    // or save the files too soon.
    explicit AlterKillRuns(bool inPlace) : inPlace_(inPlace), after_(Setup()), saved_(folder_, "Orders") {}

    bool Work(KilledSession& session, int killAt) {
        TORXTableManager& source = session.Open(session.CreateTable("Orders", DefineSource), ltExclusive);
        // Armed after the source is open, so call 1 is the first one after that, and the creation
        // of the working copy is counted too. Zero leaves the count off, for the runs that are
        // killed by time.
        if (killAt > 0) session.KillAt(killAt);
        TORXTableManager& copy = session.Open(CreateWorkingCopy(session, "Orders_W"), ltExclusive);
        if (!(inPlace_ ? source.AlterRows(copy) : source.CopyRowsForAlter(copy))) return false;
        // The rewrite keeps the row numbers, so the source's index file fits the new rows without
        // being built again.
        if (inPlace_) source.CopyIndexFile(copy);
        // The order of the next three steps must stay: files swapped, then the catalog committed,
        // then the maintenance commit. The catalog commit decides the outcome. A kill before it
        // has to lead back to the old table at the next open, and a kill after it has to lead to
        // the new one.
        source.ReplaceFiles(copy, true, true, true, false);
        CommitCatalog(folder_, copy.StructureChecksum(), session.fault.plan);
        source.CommitMaintenance();
        return true;
    }
    void Check(const std::string& what) {
        // Zero means that no catalog commit was made. The expected table is thus chosen from what
        // is on disk and not from the call at which the session was killed.
        const std::uint32_t committed = CommittedChecksum(folder_);
        try {
            if (committed == 0) {
                ++runsBefore;
                TORXTableManager& m = db.Open(*oldTable_, ltExclusive);
                for (std::int32_t row = 1; row <= 3; ++row)
                    EXPECT_EQ(RowValues(m, row), oldRows_[static_cast<size_t>(row - 1)]) << what;
                // An empty journal shows that the open has finished its recovery and left nothing
                // to be played back later.
                EXPECT_EQ(std::filesystem::file_size(m.Journal()->Path()), 0u) << what;
                db.Close(m);
            } else {
                ++runsAfter;
                // The definition takes the committed checksum before the open, so that it agrees
                // with the files of the working copy that were swapped in.
                newTable_->SetStructureChecksum(committed);
                TORXTableManager& m = after_.Open(*newTable_, ltExclusive);
                std::vector<std::vector<std::string>> rows;
                for (std::int32_t row = 1; row <= 3; ++row) rows.push_back(RowValues(m, row));
                // The first run that ends with the new table supplies the reference and later runs
                // must equal it. The fixed checks on S and the row count below keep a wrong first
                // result from passing unnoticed.
                if (newRows_.empty()) newRows_ = rows;
                EXPECT_EQ(rows, newRows_) << what;
                EXPECT_EQ(rows[0][3], "12") << what;  // S: VarChar '12' -> Integer 12
                EXPECT_EQ(m.IndexNavigator(0).GetRowCount(), 3) << what;
                EXPECT_EQ(std::filesystem::file_size(m.Journal()->Path()), 0u) << what;
                after_.Close(m);
            }
        } catch (const std::exception& e) {
            // A table that cannot be opened or read counts as a failure of this run, named by its
            // kill point, and the runs after it still go on.
            ADD_FAILURE() << what << ": " << e.what();
        }
    }
    void Restore() { saved_.Restore(); }

    TTableDatabase db;
    // Counts of runs that ended with the old and with the new table. The tests require both, since
    // a series that saw just one outcome would prove little.
    int runsBefore = 0, runsAfter = 0;

private:
    TTableDatabase& Setup() {
        folder_ = db.folder->path;
        oldTable_ = &db.CreateTable("Orders", DefineSource);
        TORXTableManager& m = db.Open(*oldTable_, ltExclusive);
        InsertSourceRows(m, nullptr);
        m.FlushFiles(true);
        for (std::int32_t row = 1; row <= 3; ++row) oldRows_.push_back(RowValues(m, row));
        // Closed because the killed session opens the same table exclusively, and so that the
        // saved files are those of a closed table.
        db.Close(m);
        return db;
    }

    bool inPlace_;
    std::string folder_;
    TORXBaseTable* oldTable_ = nullptr;
    std::vector<std::vector<std::string>> oldRows_;
    // The session that reads the table under its new definition.
    TTableDatabase after_;
    // Initialised from after_, so it has to stay below it.
    TORXBaseTable* newTable_ = &after_.CreateTable("Orders", [](TTableDefinition& d) { DefineWorking(d, false); });
    const SavedFiles saved_;
    std::vector<std::vector<std::string>> newRows_;
};

// Both alter paths killed at every file call.
TEST(AlterPassesKilled, AKillAtEveryCallLeavesTheOldOrTheNewTable) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in-place rewrite" : "full copy");
        AlterKillRuns runs(inPlace);
        // Every third call (HALVO_KILL_STRIDE=1: every call), from a
        // different first call on each path.
        const char* strideText = std::getenv("HALVO_KILL_STRIDE");
        // A text that is not a number gives 0 from atoi, and a zero or negative stride would keep
        // the loop from moving on, so the least value is 1.
        const int stride = strideText ? std::max(1, std::atoi(strideText)) : 3;
        // With the stride of 3 the full copy is killed at calls 1, 4, 7 and so on, and the rewrite
        // at 2, 5, 8. There is no upper bound: the loop ends with the first session that finishes
        // before its call k.
        for (int k = inPlace ? 2 : 1;; k += stride) {
            const bool killed =
                RunKilledSession(runs.db, k, [&](KilledSession& session) { return runs.Work(session, k); });
            // Done before the loop can end, so the last, unkilled session is checked as well. It
            // has committed the catalog and so should count among the runs that end with the new
            // table.
            runs.Check("k=" + std::to_string(k));
            runs.Restore();
            if (!killed) break;
        }
        EXPECT_GT(runs.runsBefore, 5);
        EXPECT_GT(runs.runsAfter, 0);
    }
}

// Both alter paths killed at random times (HALVO_KILL_SECONDS per path).
TEST(AlterPassesKilled, AKillAtARandomTimeLeavesTheOldOrTheNewTable) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in-place rewrite" : "full copy");
        AlterKillRuns runs(inPlace);
        // Work gets 0, so no call number is set and the moment of the kill comes from the random
        // generator. The check and the restore are handed over as functions and bring the files
        // back to the same start as in the counted runs.
        const int killed = KillAtRandomTimes(
            runs.db, [&](KilledSession& session) { return runs.Work(session, 0); },
            [&](const std::string& what) { runs.Check(what); }, [&] { runs.Restore(); },
            std::random_device{}());
        // A minimum of four kills guards against a series in which the sessions finish first and
        // nothing is put to the test.
        EXPECT_GT(killed, 3);
        EXPECT_GT(runs.runsAfter, 0);
    }
}

}  // namespace
