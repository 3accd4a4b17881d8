// ALTER TABLE through the local database: begin, the working copy changed
// through the catalog's setters with its alteration flags, commit or
// cancel, on real files. Table-driven from the flags to what happens to the
// files: untouched, headers rewritten in place, or replaced with the
// previous files kept as ".Old"; and what a stopped pass, a row that breaks
// a new rule or a failed catalog commit leaves.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog_ops_fixture.h"
#include "orxconfig_alter.h"
#include "orxconfig_constraint.h"
#include "orxconfig_root.h"
#include "orxrowsetnav.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The lookup result is dereferenced without a null check, so the name must be a column that the
// table still has. Tests that expect a column to be gone call FindByName themselves and compare
// with nullptr.
TORXColumn& ColumnOf(TORXBaseTable& table, const std::string& name) {
    return *static_cast<TORXColumn*>(table.Columns().FindByName(name, true));
}

// What a case does to the working copy; it answers the flags.
using TChange = std::function<std::int32_t(TORXBaseTable& table, TORXBaseTable& working)>;

// What happens to the table's files.
enum class TFiles { Untouched, InPlace, Replaced };

// One row of the table-driven tests: label names the case in a failure trace, change edits the
// working copy and returns its alteration flags, and files picks the file checks where a test
// makes them.
struct TAlterCase {
    const char* label;
    TChange change;
    TFiles files;
};

// The rows' IDs and names, read back through a fresh manager.
std::vector<std::string> Rows(TORXLocalDatabaseManager& db, TORXBaseTable& table) {
    // Goes through the table manager instead of a SELECT, so the result shows what the table's
    // files hold under the current definition.
    auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(table, ltShared));
    m.RefreshIfChanged(true);
    m.Unlock(ltRead);
    std::vector<std::string> rows;
    // Row blocks count from 1 up to and including the row block count. A block that GoToRow cannot
    // land on is skipped, so the result can be shorter than that count.
    for (std::int32_t block = 1; block <= m.GetRowBlockCount(); ++block) {
        if (!m.GoToRow(block)) continue;
        TORXRowValues& row = m.RowNavigator()->CurrentValues();
        std::string text;
        // Value 0 is left out, so each text starts with the ID. NULL is spelled out to keep it
        // apart from an empty string: an ID of 1, the name "row 1" and two NULLs give "1,row
        // 1,NULL,NULL".
        for (std::int32_t c = 1; c < row.GetCount(); ++c)
            text += (c > 1 ? "," : "") + (row.GetValue(c)->IsNull() ? std::string("NULL") : row.GetValue(c)->GetAsString());
        rows.push_back(text);
    }
    m.Close(false, true);
    return rows;
}

// A catalog fixture with a filled table Orders and a snapshot of its files, for tests that compare
// the files before and after an alteration. Tests that need no snapshot use TCatalogOps directly.
class TAlter : public TCatalogOps {
public:
    TAlter() : orders(CreateOrders("Orders", true)) {
        Insert(orders, 3);
        // The snapshot is taken after the insert, so it includes the three rows. Taken earlier, it
        // would make the insert itself look like a change made by the alteration.
        for (const std::string& f : Files()) before[f] = {Stamp(f), ReadFile(Folder() + f)};
    }
    // Runs one ALTER TABLE of the case through its two steps.
    void Alter(const TChange& change) {
        // Begin, working copy, flags, commit is the required order: the flags must be set on the
        // working copy before the commit reads them.
        TORXBaseTable* table = db->BeginAlterTable("Orders");
        TORXBaseTable* working = db->CreateWorkingCopy(*table);
        // The change runs under its own handler because an error here comes before any commit.
        // Cancelling gives up the working copy, and the rethrow lets the test see the error.
        try {
            working->SetAlterActions(change(*table, *working));
        } catch (...) {
            db->CancelAlterTable(table, working);
            throw;
        }
        // A failed commit does not end the alteration by itself; the caller still has to cancel
        // it. A commit that returns normally is not cancelled, even when progress stopped it.
        try {
            db->CommitAlterTable(table, working);
        } catch (...) {
            db->CancelAlterTable(table, working);
            throw;
        }
    }
    bool FilesAsBefore() {
        std::set<std::string> now = Files();
        // With equal counts and every earlier name matched below, no additional file can be
        // present, such as an ".Old" copy or one under the working name.
        if (now.size() != before.size()) return false;
        // Stamp and content must both match, so a file replaced by an identical copy still counts
        // as changed.
        for (const auto& [name, state] : before)
            if (Stamp(name) != state.first || ReadFile(Folder() + name) != state.second) return false;
        return true;
    }

    TORXBaseTable& orders;
    // File name to its stamp and content. The stamp's first half survives a rewrite in place and
    // changes when another file takes over the name, which is how the tests tell the two apart.
    std::map<std::string, std::pair<std::pair<std::uint64_t, std::int64_t>, std::string>> before;
};

}  // namespace

TEST(AlterTable, FlagsDecideWhichFilesChange) {
    const TAlterCase cases[] = {
        {"a column's description only (no flag)",
         [](TORXBaseTable&, TORXBaseTable& w) {
             ColumnOf(w, "Name").SetDescription("The customer's name");
             return 0;
         },
         TFiles::Untouched},
        {"a column renamed (0x280)",
         [](TORXBaseTable&, TORXBaseTable& w) {
             ColumnOf(w, "Name").SetName("Title");
             return aaColumnAltered | aaColumnChanged;
         },
         TFiles::InPlace},
        {"encryption (0x03)",
         [](TORXBaseTable& t, TORXBaseTable& w) {
             // The flags here come from comparing the working copy's storage settings with the
             // original's, so this case also exercises CompareStorage. The number in the label is
             // not checked.
             w.SetEncrypted(true);
             return w.CompareStorage(t);
         },
         TFiles::Replaced},
        {"a column added (0x185)",
         [](TORXBaseTable&, TORXBaseTable& w) {
             // Source position -1 marks a column with no counterpart in the old table, so the row
             // copy has nothing to read for it and existing rows get NULL.
             TBaseTableFixture::AddColumn(w, "Qty", dtInteger).SetAlterSourcePosition(-1);
             return 0x185;
         },
         TFiles::Replaced},
        {"a column dropped (0x485)",
         [](TORXBaseTable&, TORXBaseTable& w) {
             // Delete takes the list position and hands the column back to the caller; reset
             // destroys it at once. The flags share 0x085 with the added column's and differ in
             // 0x400 against 0x100.
             w.Columns().Delete(ColumnOf(w, "Notes").ListIndex()).reset();
             return 0x485;
         },
         TFiles::Replaced},
        {"index page size (0x11)",
         [](TORXBaseTable& t, TORXBaseTable& w) {
             w.SetIndexPageSize(8192);
             return w.CompareStorage(t);
         },
         TFiles::Replaced},
    };
    for (const TAlterCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh fixture, so no case sees files, ".Old" copies or definitions left
        // by the one before.
        TAlter t;
        const std::vector<std::string> rows = Rows(*t.db, t.orders);
        t.Alter(c.change);
        EXPECT_TRUE(t.Said("The table Orders was altered successfully"));
        const auto lines = t.LogLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Alteration of the table Orders started at ", 0) == 0;
        }));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Alteration of the table Orders ended at ", 0) == 0;
        }));
        for (const auto& [name, state] : t.before) {
            SCOPED_TRACE(name);
            switch (c.files) {
                case TFiles::Untouched:
                    // Without a flag the commit must not even rewrite the same bytes, hence the
                    // check of the whole stamp as well as the content.
                    EXPECT_EQ(t.Stamp(name), state.first);
                    EXPECT_TRUE(ReadFile(t.Folder() + name) == state.second);
                    break;
                case TFiles::InPlace:
                    // Only the first half of the stamp is compared, since the file stays the same
                    // one while its content must differ.
                    EXPECT_EQ(t.Stamp(name).first, state.first.first);
                    EXPECT_TRUE(ReadFile(t.Folder() + name) != state.second);
                    EXPECT_FALSE(t.Exists(name + ".Old"));
                    break;
                case TFiles::Replaced:
                    // A new file now has the name, and the previous one must be kept byte for byte
                    // under ".Old".
                    EXPECT_NE(t.Stamp(name).first, state.first.first);
                    EXPECT_TRUE(ReadFile(t.Folder() + name + ".Old") == state.second);
                    break;
            }
        }
        // Nothing is left under the working copy's name, and the table
        // opens under its new definition with its rows, here and in
        // another session.
        for (const std::string& f : t.Files()) EXPECT_EQ(f.rfind("Orders.", 0), 0u) << f;
        EXPECT_EQ(t.db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 0);
        EXPECT_FALSE(t.orders.HasAlterCopy());
        // Only the number of rows is compared, because adding or dropping a column changes each
        // row's text.
        EXPECT_EQ(Rows(*t.db, t.orders).size(), rows.size());
        EXPECT_TRUE(t.OtherSessionSees("Orders"));
        // A second session opens the database for itself, so its column count below comes from the
        // committed catalog and not from objects this session holds in memory.
        auto& other = t.f.NewSession("Reader");
        other.Login("Ann", "pw");
        TORXLocalDatabaseManager& second = t.f.Open(other);
        auto* seen = static_cast<TORXBaseTable*>(second.Catalog().DefaultSchema()->BaseTables().FindByName("Orders"));
        EXPECT_EQ(Rows(second, *seen).size(), rows.size());
        EXPECT_EQ(seen->Columns().Count(), t.orders.Columns().Count());
        second.Close(true);
    }
}

// The second alteration starts from the result of the first. Dropping Name from the middle turns
// "1,row 1,NULL,NULL" into "1,NULL,NULL"; if values were copied by position and not by source
// column, "row 1" would turn up under another column.
TEST(AlterTable, AddedAndDroppedColumnsKeepTheRows) {
    TAlter t;
    t.Alter([](TORXBaseTable&, TORXBaseTable& w) {
        TBaseTableFixture::AddColumn(w, "Qty", dtInteger).SetAlterSourcePosition(-1);
        return 0x185;
    });
    EXPECT_EQ(Rows(*t.db, t.orders), (std::vector<std::string>{"1,row 1,NULL,NULL", "2,row 2,NULL,NULL",
                                                                "3,row 3,NULL,NULL"}));
    t.Alter([](TORXBaseTable&, TORXBaseTable& w) {
        w.Columns().Delete(ColumnOf(w, "Name").ListIndex()).reset();
        return 0x485;
    });
    EXPECT_EQ(Rows(*t.db, t.orders), (std::vector<std::string>{"1,NULL,NULL", "2,NULL,NULL", "3,NULL,NULL"}));
}

TEST(AlterTable, ARestartedIdentityStartsAgainInPlace) {
    TCatalogOps t;
    TORXBaseTable* items = t.db->BeginCreateTable("Items");
    items->AddRowIDColumn();
    TORXColumn& id = TBaseTableFixture::AddColumn(*items, "ID", dtInteger);
    id.SetIdentity(true);
    id.SetIdentitySeed(1);
    id.SetIdentityIncrement(1);
    TBaseTableFixture::AddColumn(*items, "Name", dtChar, 20);
    items->AddRowIDPrimaryKey(false);
    t.db->CommitCreateTable(items);
    auto insert = [&](std::int32_t count) {
        auto& m = static_cast<TORXTableManager&>(t.db->TableManagers().OpenManager(*items, ltShared));
        auto buffer = m.NewRowBuffer();
        TORXTableRowValues values(m, buffer.get());
        for (std::int32_t i = 0; i < count; ++i) {
            // The values are reset for each row and only Name, at position 2, is set and marked
            // modified. The ID is left alone so that the identity supplies it.
            values.ResetValues();
            values.GetValue(2)->SetAsString("x");
            values.RowValue(2).SetModified(true);
            std::int32_t row = 0, uc = 0, version = 0;
            m.InsertRow(values, row, false, uc, version);
        }
        m.Close(false, true);
    };
    insert(3);
    // Taken after the first three rows are in, so that only the alteration lies between this and
    // the later comparison, apart from one more insert.
    const auto inode = t.Stamp("Items.HLVTbl").first;
    TORXBaseTable* table = t.db->BeginAlterTable("Items");
    TORXBaseTable* working = t.db->CreateWorkingCopy(*table);
    // The new seed takes three settings together: the seed, the column's restart mark and the
    // table's flag.
    ColumnOf(*working, "ID").SetIdentitySeed(100);
    ColumnOf(*working, "ID").SetRestartIdentity(true);
    working->SetAlterActions(aaRestartIdentity);
    t.db->CommitAlterTable(table, working);
    insert(1);
    EXPECT_EQ(t.Stamp("Items.HLVTbl").first, inode);
    // The sequence starts again as a new table's would from the seed.
    const auto rows = Rows(*t.db, *items);
    const std::int32_t first = std::stoi(rows.front());
    // The first row shows how far the first ID lies from seed 1, and the new row must lie as far
    // from 100. A first ID of 1 expects 100, and a first ID of 2 expects 101, so the test does not
    // fix which of the two the engine uses.
    EXPECT_EQ(rows.back(), std::to_string(100 + first - 1) + ",x");
}

TEST(AlterTable, ACheckThatARowBreaksChangesNoFile) {
    TAlter t;
    EXPECT_NE(ErrorOf([&] {
                  t.Alter([](TORXBaseTable&, TORXBaseTable& w) {
                      auto item = w.Constraints().NewItem();
                      auto* c = static_cast<TORXConstraint*>(item.get());
                      c->SetName("Small");
                      c->SetConstraintType(ctCheck);
                      // The rows have the IDs 1, 2 and 3. The first two satisfy the condition and
                      // 3 < 3 is false, so the check fails only at the last row.
                      c->CheckExpr()->SetText("ID < 3");
                      w.Constraints().Add(std::move(item));
                      return aaCheckConditionChanged;
                  });
              }).first,
              0);
    EXPECT_TRUE(t.Said("The alteration of the table Orders did not complete"));
    EXPECT_TRUE(t.FilesAsBefore());
    EXPECT_EQ(t.orders.Constraints().FindByName("Small"), nullptr);
    // The cancel must also close the catalog update that the alteration opened.
    EXPECT_FALSE(t.db->CatalogManager().UpdateOpen());
}

TEST(AlterTable, AStoppedAlterationLeavesNothingUnderTheWorkingName) {
    TAlter t;
    // A zero interval keeps the time limit from holding back the progress event on so small a
    // table; the handler then answers that the work must not proceed.
    t.session.SetProgressTimeInterval(0);
    t.session.Events().OnProgress = [](TORXSessionManager&, std::int32_t, bool& proceed) { proceed = false; };
    t.session.BeginProgress();
    // No error is expected: Alter would rethrow one and fail the test. It also means that Alter
    // never cancels here, so the commit itself has to clean up after the stop.
    t.Alter([](TORXBaseTable&, TORXBaseTable& w) {
        TBaseTableFixture::AddColumn(w, "Qty", dtInteger).SetAlterSourcePosition(-1);
        return 0x185;
    });
    t.session.EndProgress();
    EXPECT_TRUE(t.FilesAsBefore());
    EXPECT_EQ(t.orders.Columns().FindByName("Qty"), nullptr);
    EXPECT_EQ(t.db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 0);
    const auto lines = t.LogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Alteration of the table Orders ended at ", 0) == 0;
    }));
}

TEST(AlterTable, AFailedCatalogCommitPutsTheFilesBack) {
    const TAlterCase cases[] = {
        {"in place (0x280)",
         [](TORXBaseTable&, TORXBaseTable& w) {
             ColumnOf(w, "Name").SetName("Title");
             return aaColumnAltered | aaColumnChanged;
         },
         TFiles::InPlace},
        {"replaced (0x185)",
         [](TORXBaseTable&, TORXBaseTable& w) {
             TBaseTableFixture::AddColumn(w, "Qty", dtInteger).SetAlterSourcePosition(-1);
             return 0x185;
         },
         TFiles::Replaced},
    };
    for (const TAlterCase& c : cases) {
        SCOPED_TRACE(c.label);
        TAlter t;
        const auto rows = Rows(*t.db, t.orders);
        // Armed only after the fixture is built and the rows are read, so the commit that fails is
        // the alteration's own.
        t.FailNextCommit();
        EXPECT_EQ(ErrorOf([&] { t.Alter(c.change); }).first, 601);
        // Only the content is compared, not the stamp, because putting a file back may rewrite it
        // or move it.
        for (const auto& [name, state] : t.before) EXPECT_TRUE(ReadFile(t.Folder() + name) == state.second) << name;
        // Name must be back after the failed rename, and Qty must be absent after the failed
        // addition; both checks hold for either case.
        EXPECT_NE(t.orders.Columns().FindByName("Name"), nullptr);
        EXPECT_EQ(t.orders.Columns().FindByName("Qty"), nullptr);
        EXPECT_EQ(Rows(*t.db, t.orders), rows);
        EXPECT_EQ(t.db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 0);
    }
}

TEST(AlterTable, ASystemTableIsNeverAlteredEvenBySystem) {
    TCatalogOps t;
    TORXBaseTable& sys = t.CreateOrders("Sys");
    sys.SetSystem(true);
    t.session.SetCurrentUser(t.session.Config().SystemUser());
    // The refusal comes from the begin step, before a working copy exists. The caller has nothing
    // to cancel, so begin must leave no catalog update open itself.
    EXPECT_EQ(ErrorOf([&] { t.db->BeginAlterTable("Sys"); }).first, 200);
    EXPECT_FALSE(t.db->CatalogManager().UpdateOpen());
    EXPECT_TRUE(t.Said("The alteration of the table Sys did not complete"));
}

TEST(AlterTable, ATemporaryTableIsAlteredUnderItsStoredName) {
    TCatalogOps t;
    TORXBaseTable* scratch = t.db->BeginCreateTemporaryTable("Scratch", true);
    TCatalogOps::FillOrders(*scratch, false);
    t.db->CommitCreateTemporaryTable(scratch);
    t.Insert(*scratch, 4);
    TORXBaseTable* table = t.db->BeginAlterTable("Scratch");
    // The alteration finds the temporary table by the name it was created with and returns the
    // same object, so scratch stays valid for the checks after the commit.
    ASSERT_EQ(table, scratch);
    TORXBaseTable* working = t.db->CreateWorkingCopy(*table);
    TBaseTableFixture::AddColumn(*working, "Qty", dtInteger).SetAlterSourcePosition(-1);
    working->SetAlterActions(0x185);
    t.db->CommitAlterTable(table, working);
    EXPECT_EQ(Rows(*t.db, *scratch).size(), 4u);
    EXPECT_NE(scratch->Columns().FindByName("Qty"), nullptr);
    // The files go by the stored name, not by "Scratch", and must still do so after being
    // replaced.
    EXPECT_TRUE(t.Exists(scratch->StoredName() + ".HLVTbl"));
    // The one entry left is the table itself; a second would be a working copy left behind.
    EXPECT_EQ(t.db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 1);
}
