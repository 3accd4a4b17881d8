/*
 * Tests view managers and routine managers on fake databases, with one test writing through views
 * into a real stored table. Opening a view makes its query, the query opens the table or view it
 * reads, and so a view on a view opens down to the table. The fakes share one string log, and its
 * order shows which steps ran, on which object, and which never happened. Tests clear that log
 * after the setup whose entries they do not want to compare. The remaining checks look at the fake
 * session and evaluator, to see whose privileges were asked for and whether users, contexts and
 * locks were given back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cursor_test_cursor.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_view.h"
#include "orxindexmgr.h"
#include "orxroutinemgr.h"
#include "orxviewmgr.h"
#include "orxtablemgr.h"
#include "schema_test_fakes.h"
#include "table_manager_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

using Strings = std::vector<std::string>;

// A stored table whose rows are byte copies in a map; its row writes are
// recorded as "<table> insert" and so on.
class TRowTable : public TORXVirtualTableManager {
public:
    TRowTable(TORXDatabaseServices& database, TORXVirtualTable& table, Strings& log)
        : TORXVirtualTableManager(database, table), log_(log) {}

    std::int32_t GetRowCount() override { return static_cast<std::int32_t>(rows.size()); }
    // This is the highest row number handed out, not the number of live rows: after three inserts
    // and one delete it is still 3, while GetRowCount gives 2.
    std::int32_t GetRowBlockCount() override { return nextRow - 1; }
    std::int32_t GetRowSize() override { return GetColumns().RowSize(); }
    std::int64_t GetChangeCounter() override { return changes; }
    std::int32_t GetRowBufferCount() override { return 24; }
    bool IsEncrypted() override { return false; }
    // Stores a copy of the caller's buffer, so the caller may change or drop its own afterwards.
    // Row numbers start at 1 and are not reused after a delete, because nextRow only grows. The
    // first row written to T gets number 1, with update counter and row version 1.
    void InsertRowData(TORXRowValues& values, std::int32_t& rowNumber, bool, std::int32_t& updateCounter,
                       std::int32_t& rowVersion) override {
        log_.push_back(Table().Name() + " insert");
        rowNumber = nextRow++;
        auto copy = NewRowBuffer();
        std::memcpy(copy->Memory(), values.RowBuffer()->Memory(), static_cast<std::size_t>(GetRowSize()));
        rows[rowNumber] = std::move(copy);
        updateCounter = 1;
        rowVersion = 1;
        ++changes;
        values.SetModified(false);
    }
    // Overwrites the stored bytes in place and leaves the update counter as passed. The row must
    // exist: rows.at throws std::out_of_range for an unknown number, by which time the log entry
    // has already been written.
    void UpdateRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t&) override {
        log_.push_back(Table().Name() + " update " + std::to_string(rowNumber));
        std::memcpy(rows.at(rowNumber)->Memory(), values.RowBuffer()->Memory(),
                    static_cast<std::size_t>(GetRowSize()));
        values.SetModified(false);
    }
    // Erasing a number that is not in the map does nothing, so the log entry alone does not prove
    // that a row went away; compare GetRowCount as well.
    void DeleteRowData(TORXRowValues&, std::int32_t rowNumber, std::int32_t&) override {
        log_.push_back(Table().Name() + " delete " + std::to_string(rowNumber));
        rows.erase(rowNumber);
    }
    bool RefreshIfChanged(bool) override { return false; }
    void CheckRowCurrent(std::int32_t, std::int32_t, std::int32_t, bool, bool) override {}
    // Grants the lock whatever was locked before and keeps no lock state. Only the log entry
    // remains, which lets a test check that a lock is followed by its unlock.
    bool LockRow(TORXHandleObject*, std::int32_t rowNumber, std::int32_t, std::int32_t, bool, bool, bool) override {
        log_.push_back(Table().Name() + " lock " + std::to_string(rowNumber));
        return true;
    }
    void CheckRowVisible(std::int32_t, std::int32_t) override {}
    void UnlockRow(std::int32_t rowNumber) override {
        log_.push_back(Table().Name() + " unlock " + std::to_string(rowNumber));
    }
    void UnlockAllRows() override {}
    // The block is sized from the column layout, so the columns must be complete and the layout
    // rebuilt before a buffer is made. InsertRowData and UpdateRowData copy GetRowSize bytes,
    // which is this same size.
    std::unique_ptr<TORXMemoryStream> NewRowBuffer() override {
        auto block = std::make_unique<TORXMemoryStream>();
        block->SetSize(GetColumns().RowSize());
        std::memset(block->Memory(), 0, static_cast<std::size_t>(block->Size()));
        return block;
    }
    // Hands out the stored block itself, not a copy. Writing to it changes the row at once, and
    // the reference dies when the row is deleted, so a caller that wants to edit a row copies the
    // bytes first. Nothing is lent out, which is why ReleaseRowBuffer has nothing to do.
    TORXMemoryStream& GetRowBuffer(std::int32_t rowNumber, bool) override { return *rows.at(rowNumber); }
    void ReleaseRowBuffer(TORXMemoryStream&) override {}
    void ReadBlob(std::int32_t, TORXMemoryStream&, bool) override {}
    void WriteBlob(std::int32_t, std::int32_t&, std::int32_t&, std::int32_t, TORXMemoryStream&) override {}

    std::map<std::int32_t, std::unique_ptr<TORXMemoryStream>> rows;
    std::int32_t nextRow = 1;
    // Advanced by inserts alone; updates and deletes leave it as it is.
    std::int64_t changes = 0;

private:
    Strings& log_;
};

// A view's query whose single source is a table or view of the catalog,
// opened Shared from its manager table when the result table is prepared.
class TSourceQuery : public TORXViewQuery {
public:
    TSourceQuery(TORXViewManager& view, TORXSchemaObjectManagers& managers, TORXPrivilegedSchemaObject& source,
                 Strings& log, TORXConfig* configuration)
        : view_(view), managers_(managers), source_(source), log_(log), configuration_(configuration) {}

    void Prepare() override { log_.push_back(view_.View().Name() + " query prepared"); }
    // Opens the next level down. If the source is itself a view, this call makes and prepares that
    // view's query before it returns, which is how opening W reaches V and then T. The cast relies
    // on the source being a table or a view, not a routine.
    void PrepareResultTable() override {
        result_ = &static_cast<TORXVirtualTableManager&>(managers_.OpenManager(source_, ltShared));
    }
    // Null until PrepareResultTable has run.
    TORXVirtualTableManager* ResultTableManager() override { return result_; }
    std::unique_ptr<TORXCursor> OpenResultCursor(const std::string& cursorName, bool readOnly, bool,
                                                 bool indexed) override {
        // Records the options in a fixed order: read-only and indexed on V gives "cursor V ro
        // indexed". Installing the view's context hands back the one that was current, so "
        // outside" appears only if the query was run without the view's context in place.
        log_.push_back("cursor " + cursorName + (readOnly ? " ro" : " rw") + (indexed ? " indexed" : "") +
                       (view_.Evaluator().InstallContext(view_.Context()) != &view_.Context() ? " outside" : ""));
        view_.Evaluator().RestoreContext(&view_.Context());
        // The cursor does not receive cursorName, so its own name differs from the one logged
        // above.
        return std::make_unique<TTestCursor>(configuration_, "1");
    }
    void PushFilterLevel(TORXCursor& cursor) override { log_.push_back("filter level on " + cursor.Name()); }

private:
    TORXViewManager& view_;
    TORXSchemaObjectManagers& managers_;
    TORXPrivilegedSchemaObject& source_;
    Strings& log_;
    TORXConfig* configuration_;
    // Borrowed from the source's managers; the query neither closes nor frees it.
    TORXVirtualTableManager* result_ = nullptr;
};

// A database with separate table, view and routine managers; each view's
// query reads the object named in sources.
struct TViewDatabase : TFakeDatabase {
    // The table factory captures this before the members below exist, so it may only be called
    // once construction is over. The log is held by reference and must outlive the database.
    explicit TViewDatabase(Strings& log)
        : TFakeDatabase([this, &log](TORXPrivilegedSchemaObject& object) {
              return std::make_unique<TRowTable>(*this, static_cast<TORXVirtualTable&>(object), log);
          }),
          views(*this),
          routines(*this) {
        factory.viewQueries = [this, &log](TORXViewManager& view, bool sensitive, bool constrained) {
            log.push_back(view.View().Name() + " query made" + (sensitive ? " sensitive" : "") +
                          (constrained ? " constrained" : ""));
            // Throws std::out_of_range for a view without an entry in sources, so a view has to be
            // registered there before it is opened.
            TORXPrivilegedSchemaObject& source = *sources.at(view.View().Name());
            // Views and tables are opened by different managers, so the kind of the source
            // decides: W reads V and goes to ViewManagers, V reads T and goes to TableManagers.
            TORXSchemaObjectManagers& table =
                dynamic_cast<TORXView*>(&source) != nullptr ? ViewManagers() : TableManagers();
            return std::make_unique<TSourceQuery>(view, table, source, log, &fixture.config);
        };
    }
    // Managers are freed in the destructor body, while the members and the overrides of
    // ViewManagers and RoutineManagers are still usable. Once the body ends, the members go first
    // and the base class after them.
    ~TViewDatabase() override {
        routines.FreeManagers();
        views.FreeManagers();
    }
    TORXSchemaObjectManagers& ViewManagers() override { return views; }
    TORXSchemaObjectManagers& RoutineManagers() override { return routines; }

    // Keyed by view name; the objects belong to the catalog. AddView of the fixture fills it.
    std::map<std::string, TORXPrivilegedSchemaObject*> sources;
    TORXViewManagers views;
    TORXRoutineManagers routines;
};

// Table "T" (Name VarChar(20), Qty Integer), view "V" on T and view "W" on V,
// each view owned by "Vera".
struct ViewFixture {
    // The order matters: the views need Vera as their owner, and each view needs its source to
    // exist, so T comes first, then V, then W.
    ViewFixture() : db(log), t(db.AddTable("T", 1)) {
        AddColumns(t);
        auto user = db.fixture.config.Users().NewItem();
        user->SetName("Vera");
        vera = static_cast<TORXUser*>(db.fixture.config.Users().Add(std::move(user)));
        v = &AddView("V", 2, t);
        w = &AddView("W", 3, *v);
    }

    static void AddColumns(TORXVirtualTable& table) {
        TBaseTableFixture::AddColumn(static_cast<TORXBaseTable&>(table), "Name", dtChar, 20);
        TBaseTableFixture::AddColumn(static_cast<TORXBaseTable&>(table), "Qty", dtInteger);
        // Rebuilt once both columns are in, since row buffers take their size from the layout.
        table.Columns().RebuildLayout();
    }
    TORXView& AddView(const std::string& name, std::int32_t lockNumber, TORXPrivilegedSchemaObject& source) {
        TORXViews& views = db.fixture.Schema().Views();
        auto item = views.NewItemForOwner(vera);
        // The plain pointer is taken before the item is moved into the list. It stays valid
        // because the move hands over ownership and leaves the object where it is.
        auto* view = static_cast<TORXView*>(item.get());
        view->SetName(name);
        view->SetLockNumber(lockNumber);
        view->AddRowIDColumn();
        views.Add(std::move(item));
        // Without this entry, opening the view would fail when its query is made.
        db.sources[name] = &source;
        return *view;
    }
    TORXTrigger& AddTrigger(TORXVirtualTable& table, const std::string& name, std::int32_t time,
                            std::int32_t type) {
        auto item = table.Triggers().NewItem();
        auto* trigger = static_cast<TORXTrigger*>(item.get());
        trigger->SetName(name);
        trigger->SetActionTime(time);
        trigger->SetActionType(type);
        // The body does nothing; tests look at the evaluator's record of runs rather than at any
        // effect of the trigger.
        trigger->Body().SetText("TRIGGER " + name + " BEGIN END");
        table.Triggers().Add(std::move(item));
        return *trigger;
    }
    TORXViewManager& OpenView(TORXView& view) {
        return static_cast<TORXViewManager&>(db.views.OpenManager(view, ltShared));
    }
    // Gives null while T has no manager. The handle is tested first so that GetManager is only
    // called when there is one to return.
    TRowTable* TableManager() {
        return static_cast<TRowTable*>(db.TableManagers().ManagerHandle(t) != 0 ? &db.TableManagers().GetManager(t)
                                                                                : nullptr);
    }
    // Inserts (name, qty) through the manager; true when written.
    bool Insert(TORXVirtualTableManager& manager, const std::string& name, std::int32_t qty) {
        // The buffer is kept by the fixture, so the bytes behind the row values outlive this call.
        // Values are numbered from 1 in the order the columns were added: 1 is Name, 2 is Qty.
        buffers.push_back(manager.NewRowBuffer());
        TORXTableRowValues row(manager, buffers.back().get());
        row[1].SetAsString(name);
        row[2].SetAsInteger(qty);
        std::int32_t n = 0, counter = 0, version = 0;
        return manager.InsertRow(row, n, false, counter, version);
    }

    // Must stay declared before db: db takes a reference to it during construction, and members
    // are destroyed in reverse order, so the log is still there while the managers are freed.
    Strings log;
    TViewDatabase db;
    TORXBaseTable& t;
    TORXUser* vera = nullptr;
    TORXView* v = nullptr;
    TORXView* w = nullptr;
    std::vector<std::unique_ptr<TORXMemoryStream>> buffers;
};

// A stored table's database whose views read the object named in sources.
struct TStoredViewDatabase : TTableDatabase {
    struct TFactory : TTableFactory {
        explicit TFactory(TStoredViewDatabase& db) : db_(db) {}
        // Ignores both flags and logs nothing itself, unlike the factory in TViewDatabase; only
        // the queries it makes write to the log.
        std::unique_ptr<TORXViewQuery> CreateViewQuery(TORXViewManager& view, bool, bool) override {
            TORXPrivilegedSchemaObject& source = *db_.sources.at(view.View().Name());
            TORXSchemaObjectManagers& table =
                dynamic_cast<TORXView*>(&source) != nullptr ? db_.ViewManagers() : db_.TableManagers();
            return std::make_unique<TSourceQuery>(view, table, source, db_.log, &db_.fixture.config);
        }
        TStoredViewDatabase& db_;
    };

    TStoredViewDatabase() : views(*this), viewFactory(*this) {}
    ~TStoredViewDatabase() override {
        // Closing may throw, and an exception that left a destructor would end the program. It is
        // swallowed here so that the managers are freed in either case.
        try {
            views.CloseKeptOpenManagers();
        } catch (...) {
        }
        views.FreeManagers();
    }
    TORXSchemaObjectManagers& ViewManagers() override { return views; }
    TORXExecutionFactory& ExecutionFactory() override { return viewFactory; }

    TORXView& AddView(const std::string& name, std::int32_t lockNumber, TORXPrivilegedSchemaObject& source) {
        TORXViews& list = fixture.Schema().Views();
        // These views have no owner, whereas those of ViewFixture belong to Vera.
        auto item = list.NewItemForOwner(nullptr);
        auto* view = static_cast<TORXView*>(item.get());
        view->SetName(name);
        view->SetLockNumber(lockNumber);
        view->AddRowIDColumn();
        list.Add(std::move(item));
        sources[name] = &source;
        return *view;
    }

    Strings log;
    std::map<std::string, TORXPrivilegedSchemaObject*> sources;
    TORXViewManagers views;
    TFactory viewFactory;
};

}  // namespace

// Rows written through a view on a view land in the stored table, singly
// and in a write bracket opened through the outer view.
TEST(ViewManager, RowsWrittenThroughViewsOnViewsLandInTheStoredTable) {
    TStoredViewDatabase db;
    TORXBaseTable& t = db.CreateTable("T", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Name", dtChar, 20);
        d.PrimaryKey("PK", {"ID"});
    });
    TORXView& v = db.AddView("V", 11, t);
    TORXView& w = db.AddView("W", 12, v);
    auto& m = static_cast<TORXViewManager&>(db.views.OpenManager(w, ltShared));
    // Asked of W, this has to pass through V to the table's manager. The cast shows that it is the
    // real stored table and not a fake.
    auto* table = dynamic_cast<TORXTableManager*>(m.BaseTableManager());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(&table->BaseTable(), &t);
    const auto insert = [&](std::int32_t id, const std::string& name) {
        auto buffer = m.NewRowBuffer();
        TORXTableRowValues row(m, buffer.get());
        row[1].SetAsInteger(id);
        row.RowValue(1).SetModified(true);
        row[2].SetAsString(name);
        row.RowValue(2).SetModified(true);
        std::int32_t n = 0, counter = 0, version = 0;
        return m.InsertRow(row, n, false, counter, version);
    };
    ASSERT_TRUE(insert(1, "Ann"));
    m.BeginWrite();
    ASSERT_TRUE(insert(2, "Bob"));
    ASSERT_TRUE(insert(3, "Cy"));
    m.EndWrite();
    // One row was written outside the bracket and two inside it, and the count is read through W.
    EXPECT_EQ(m.GetRowCount(), 3);
    // Looks the row up in the table itself, without the views. The key search places the index
    // navigator on ID 2, and loading that row number must give Bob, so both the row and its index
    // entry were written.
    TTableRow found(*table);
    found.Set("ID", 2);
    ASSERT_TRUE(table->FindRowByKey(nullptr, found.Values(), false, IndexNumber(t, "PK")));
    found.Load(table->IndexNavigator(IndexNumber(t, "PK")).GetCurrentRowNumber());
    EXPECT_EQ(found["Name"].GetAsString(), "Bob");
    m.Close(false, true);
    EXPECT_FALSE(table->Opened());
}

TEST(ViewManager, AViewOnAViewOnATableFindsTheTableManagerThroughBoth) {
    ViewFixture f;
    TORXViewManager& w = f.OpenView(*f.w);
    // W's direct source is V's manager, whereas BaseTableManager skips the levels between and
    // gives T's.
    auto* v = dynamic_cast<TORXViewManager*>(w.SourceManager());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(&v->View(), f.v);
    ASSERT_NE(f.TableManager(), nullptr);
    EXPECT_EQ(v->SourceManager(), f.TableManager());
    EXPECT_EQ(w.BaseTableManager(), f.TableManager());
    EXPECT_EQ(v->BaseTableManager(), f.TableManager());
    // W is prepared before V's query is even made, because V is opened from within W's
    // PrepareResultTable.
    EXPECT_EQ(f.log, (Strings{"W query made sensitive", "W query prepared", "V query made sensitive",
                              "V query prepared"}));
    // The row interface answers with the table's.
    EXPECT_EQ(&w.GetColumns(), &f.t.Columns());
    EXPECT_EQ(w.GetIndexes(), &f.t.Indexes());
    // 24 is the fixed answer of TRowTable, so it can only have come up through both views.
    EXPECT_EQ(w.GetRowBufferCount(), 24);
    ASSERT_TRUE(f.Insert(w, "Ann", 3));
    EXPECT_EQ(w.GetRowCount(), 1);
    EXPECT_EQ(w.GetChangeCounter(), f.TableManager()->GetChangeCounter());
    // Closing the outer view closes what its query opened beneath it.
    w.Close(false, true);
    EXPECT_FALSE(w.Opened());
    EXPECT_FALSE(v->Opened());
    EXPECT_FALSE(f.TableManager()->Opened());
    EXPECT_EQ(w.BaseTableManager(), nullptr);
    EXPECT_EQ(f.w->HeldLocks(), 0);
    EXPECT_EQ(f.t.HeldLocks(), 0);
}

TEST(ViewManager, AnInsertThroughAViewFiresTheViewsTriggersAndNotTheTables) {
    ViewFixture f;
    f.AddTrigger(*f.v, "ViewBefore", taBefore, ttInsert);
    f.AddTrigger(*f.v, "ViewAfter", taAfter, ttInsert);
    f.AddTrigger(f.t, "TableBefore", taBefore, ttInsert);
    f.AddTrigger(f.t, "TableAfter", taAfter, ttInsert);
    TORXViewManager& v = f.OpenView(*f.v);
    // Drops the entries left by opening the view, so that the log compared below holds the insert
    // alone.
    f.log.clear();
    ASSERT_TRUE(f.Insert(v, "Ann", 3));
    const std::string system = f.db.fixture.config.SystemUser()->Name();
    EXPECT_EQ(f.db.evaluator.runs, (Strings{"ViewBefore Insert " + system, "ViewAfter Insert " + system}));
    EXPECT_EQ(f.log, Strings{"T insert"});
    EXPECT_EQ(f.TableManager()->GetRowCount(), 1);
}

TEST(ViewManager, WritesAreCheckedAgainstTheViewsPrivilegesFirst) {
    ViewFixture f;
    TORXViewManager& v = f.OpenView(*f.v);
    // The refusal is on the view itself, not on T. The empty log below shows that the check comes
    // before any row is written.
    f.db.session.refused.insert({f.v, pkInsert});
    f.log.clear();
    const auto e = ErrorOf([&] { f.Insert(v, "Ann", 3); });
    EXPECT_EQ(e.first, errc::NoPrivileges);
    EXPECT_EQ(e.second, "The current user does not have the proper privileges to perform this operation (INSERT)");
    EXPECT_TRUE(f.log.empty());
}

// A user allowed to write a view must not write, through it, a table that
// the view's owner may not write: each view's owner needs the privilege on
// what lies directly beneath the view.
TEST(ViewManager, WritesThroughAViewNeedTheViewOwnersPrivilegeBeneathIt) {
    // The fixture is built anew for each case, so the table of cases cannot hold the object to
    // refuse. It holds a function that finds it later; the lambdas capture nothing, which lets the
    // unary plus turn them into plain function pointers.
    auto table = [](ViewFixture& f) -> TORXPrivilegedSchemaObject* { return &f.t; };
    auto inner = [](ViewFixture& f) -> TORXPrivilegedSchemaObject* { return f.v; };
    struct Row {
        const char* trace;
        bool outer;  // write through W (on V on T), else through V (on T)
        TORXPrivilegedSchemaObject* (*refused)(ViewFixture&);
        std::int32_t kind;
        bool written;
    };
    // The refused kind counts as much as the object: refusing update on T leaves an insert through
    // V possible. In the last case the insert passes W and V, and fails when Vera, as owner of V,
    // is checked on T.
    const Row rows[] = {
        {"V, owner may insert into T", false, nullptr, pkInsert, true},
        {"V, owner may not insert into T", false, +table, pkInsert, false},
        {"V, owner may not update T: insert allowed", false, +table, pkUpdate, true},
        {"W, owner may not insert into V", true, +inner, pkInsert, false},
        {"W, owner of V may not insert into T", true, +table, pkInsert, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.trace);
        ViewFixture f;
        TORXViewManager& m = f.OpenView(r.outer ? *f.w : *f.v);
        f.log.clear();
        // Opening may have asked for privileges too; only the questions raised by the insert are
        // of interest.
        f.db.session.askedBy.clear();
        if (r.refused != nullptr) f.db.session.refused.insert({r.refused(f), r.kind});
        // The objects beneath a view are asked for its owner, never for the
        // current user.
        const auto askedBeneath = [&] {
            Strings asked;
            // Leaves out the view being written, which is checked for the current user, and lists
            // the rest as object and user, for example "T Vera".
            for (const auto& [object, user] : f.db.session.askedBy)
                if (object != &m.View()) asked.push_back(object->Name() + " " + (user ? user->Name() : "-"));
            return asked;
        };
        if (r.written) {
            EXPECT_TRUE(f.Insert(m, "Ann", 3));
            EXPECT_EQ(f.log, Strings{"T insert"});
            EXPECT_EQ(askedBeneath(), r.outer ? (Strings{"V Vera", "T Vera"}) : Strings{"T Vera"});
        } else {
            const auto e = ErrorOf([&] { f.Insert(m, "Ann", 3); });
            EXPECT_EQ(e.first, errc::NoPrivileges);
            EXPECT_EQ(e.second,
                      "The current user does not have the proper privileges to perform this operation (INSERT)");
            EXPECT_TRUE(f.log.empty());
        }
        // Holds for the refused cases as well: the exception must not leave a user behind in the
        // session.
        EXPECT_TRUE(f.db.session.users.empty());
    }
}

TEST(ViewManager, DeletesAndUpdatesThroughAViewReachTheTableUnderTheOwnersCheck) {
    ViewFixture f;
    TORXViewManager& v = f.OpenView(*f.v);
    ASSERT_TRUE(f.Insert(v, "Ann", 3));
    f.log.clear();
    f.buffers.push_back(v.NewRowBuffer());
    // Starts from a copy of the stored row, so Name stays Ann and only Qty changes to 4. Editing
    // the block from GetRowBuffer directly would alter the table before UpdateRow was called.
    std::memcpy(f.buffers.back()->Memory(), v.GetRowBuffer(1, false).Memory(),
                static_cast<std::size_t>(v.GetRowSize()));
    TORXTableRowValues row(v, f.buffers.back().get());
    row[2].SetAsInteger(4);
    // Matches the update counter that the insert gave to row 1.
    std::int32_t counter = 1;
    EXPECT_TRUE(v.UpdateRow(nullptr, row, counter, 1, 1));
    // Added only after the update, so that the update goes through and the delete alone is
    // refused.
    f.db.session.refused.insert({&f.t, pkDelete});
    EXPECT_EQ(ErrorOf([&] { v.DeleteRow(nullptr, row, counter, 1, 1); }).first, errc::NoPrivileges);
    // The refused delete had already locked the row and must unlock it again; no "T delete 1"
    // entry appears, and the row is still counted below.
    EXPECT_EQ(f.log, (Strings{"T update 1", "T lock 1", "T unlock 1"}));
    EXPECT_EQ(f.TableManager()->GetRowCount(), 1);
}

TEST(ViewManager, OpenCursorRunsTheQueryUnderItsContextAndPushesAFilterLevel) {
    ViewFixture f;
    // Has to be set before the view is opened, since the query is made at that point and the flag
    // reaches it as "constrained".
    f.v->SetWithCheck(true);
    TORXViewManager& v = f.OpenView(*f.v);
    EXPECT_EQ(f.log.front(), "V query made sensitive constrained");
    f.log.clear();
    std::unique_ptr<TORXCursor> cursor = v.OpenCursor("V", true, false, true);
    ASSERT_NE(cursor, nullptr);
    // There is no " outside" in the entry, so the query ran under the view's own context. "People"
    // is the test cursor's own name; the name V was only logged.
    EXPECT_EQ(f.log, (Strings{"cursor V ro indexed", "filter level on People"}));
    EXPECT_EQ(f.db.evaluator.current, nullptr);
}

TEST(ViewManager, AFailingQueryLeavesTheViewClosedAndNothingOpenBeneath) {
    ViewFixture f;
    // Replaces the factory before anything is opened, so the failure strikes while the query is
    // being made. Only one view is involved; the nesting text is just the message.
    f.db.factory.viewQueries = [](TORXViewManager& view, bool, bool) -> std::unique_ptr<TORXViewQuery> {
        throw EORXException(errc::View, "An error occurred with the view " + view.View().Name() +
                                            " (Views cannot be nested more than 6 levels deep)");
    };
    EXPECT_EQ(ErrorOf([&] { f.OpenView(*f.v); }).first, errc::View);
    EXPECT_EQ(f.db.views.ManagerHandle(*f.v), 0);
    EXPECT_EQ(f.v->HeldLocks(), 0);
    EXPECT_EQ(f.db.evaluator.current, nullptr);
}

TEST(RoutineManager, ASqlRoutineIsPreparedAsTheSystemUserUnderItsContext) {
    ViewFixture f;
    TORXProcedures& procedures = f.db.fixture.Schema().Procedures();
    auto item = procedures.NewItemForOwner(f.vera);
    auto* routine = static_cast<TORXRoutine*>(item.get());
    routine->SetName("Tidy");
    routine->Body().SetText("PROCEDURE Tidy () BEGIN END");
    routine->SetLockNumber(1);
    procedures.Add(std::move(item));
    TORXSchemaObjectManager& m = f.db.routines.OpenManager(*routine, ltShared);
    ASSERT_NE(dynamic_cast<TORXRoutineManager*>(&m), nullptr);
    EXPECT_EQ(f.db.evaluator.prepared, 1);
    // The owner is Vera, yet the system user is pushed for the preparation and popped afterwards.
    EXPECT_EQ(f.db.session.calls, (Strings{"push " + f.db.fixture.config.SystemUser()->Name(), "pop"}));
    EXPECT_EQ(f.db.evaluator.current, nullptr);
    m.Close(false, true);
    // Closing has to undo the preparation, which brings the evaluator's count from 1 back to 0.
    EXPECT_EQ(f.db.evaluator.prepared, 0);
    EXPECT_FALSE(m.Opened());
    EXPECT_EQ(routine->HeldLocks(), 0);
}

TEST(RoutineManager, AModuleThatCannotBeBoundLeavesTheRoutineClosed) {
    ViewFixture f;
    TORXModules& modules = f.db.fixture.config.Modules();
    auto moduleItem = modules.NewItem();
    auto* module = static_cast<TORXModule*>(moduleItem.get());
    module->SetName("Tools");
    // No library is expected at this path, so binding the module fails while the routine is being
    // opened.
    module->SetFilePath("/nowhere/libtools.so");
    modules.Add(std::move(moduleItem));
    TORXFunctions& functions = f.db.fixture.Schema().Functions();
    auto item = functions.NewItemForOwner(f.vera);
    auto* routine = static_cast<TORXRoutine*>(item.get());
    routine->SetName("Round");
    routine->Body().SetText("FUNCTION Round (IN a INTEGER) RETURNS INTEGER EXTERNAL NAME Tools");
    routine->SetLockNumber(1);
    routine->SetImplementation(riExternal);
    routine->SetModule(module);
    functions.Add(std::move(item));
    EXPECT_EQ(ErrorOf([&] { f.db.routines.OpenManager(*routine, ltShared); }).first, errc::ExternalModule);
    // A failed open must leave no trace: no handle, no lock, no user in the session and nothing
    // prepared.
    EXPECT_EQ(f.db.routines.ManagerHandle(*routine), 0);
    EXPECT_EQ(routine->HeldLocks(), 0);
    EXPECT_TRUE(f.db.session.users.empty());
    EXPECT_EQ(f.db.evaluator.prepared, 0);
}
