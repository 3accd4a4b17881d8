// Table, index, trigger and view definitions from SQL: the catalog objects
// the appliers make (hidden key, constraint names, error clauses, trigger
// columns), the alteration flags ALTER TABLE records on the working copy,
// the LIKE clause's other database, and the bracket of every handler when
// an applier fails (cancelled once, logged once with its request code).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "orxconfig_constraint.h"
#include "orxconfig_index.h"
#include "orxconfig_trigger.h"
#include "orxconfig_view.h"
#include "orxcursor.h"
#include "orxexpr.h"
#include "orxlocal_stmtmgr.h"
#include "orxlocaleval.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// ---- an evaluator that fails in one chosen applier --------------------------------------------

class TFailingEvaluator : public TORXLocalSessionEvaluator {
public:
    using TORXLocalSessionEvaluator::TORXLocalSessionEvaluator;

    // The method name of the applier that is to raise; empty means none. It is compared with the
    // text each override passes to Hit(), so renaming an override means changing its text and the
    // case table too.
    std::string failIn;
    // Counts the raised failures, not the calls: Hit() returns before the increment for an applier
    // that is not named. A value of 1 after a statement means the named applier was reached once
    // and not tried again after it failed.
    std::int32_t entered = 0;

    // Runs before the base applier in each override, so the named applier fails without having
    // done its own work. What appliers before it had already put on the object is then left for
    // the cancel to remove.
    void Hit(const char* applier) {
        if (failIn != applier) return;
        ++entered;
        throw EORXException(999, std::string("injected into ") + applier);
    }

    void ApplyTableDefinition(TORXBaseTable& t, TORXExprToken& s) override {
        Hit("ApplyTableDefinition");
        TORXLocalSessionEvaluator::ApplyTableDefinition(t, s);
    }
    // Gets the table and its working copy as separate objects. The alterations are recorded on the
    // copy, which is where Alter() reads the flags and columns from.
    void ApplyTableAlteration(TORXBaseTable& t, TORXBaseTable& w, TORXExprToken& s) override {
        Hit("ApplyTableAlteration");
        TORXLocalSessionEvaluator::ApplyTableAlteration(t, w, s);
    }
    void ApplyColumnDefinition(TORXColumn& c, TORXExprToken& n) override {
        Hit("ApplyColumnDefinition");
        TORXLocalSessionEvaluator::ApplyColumnDefinition(c, n);
    }
    // Returns the column made by the base method; when this applier is the one named, the caller
    // gets an exception and no column at all.
    TORXColumn& AddColumn(TORXBaseTable& t, TORXExprToken& n, bool a) override {
        Hit("AddColumn");
        return TORXLocalSessionEvaluator::AddColumn(t, n, a);
    }
    void RedefineColumn(TORXBaseTable& t, TORXColumn& c, TORXExprToken& n) override {
        Hit("RedefineColumn");
        TORXLocalSessionEvaluator::RedefineColumn(t, c, n);
    }
    void AddColumnConstraints(TORXBaseTable& t, TORXColumn& c, TORXExprToken& n, bool a) override {
        Hit("AddColumnConstraints");
        TORXLocalSessionEvaluator::AddColumnConstraints(t, c, n, a);
    }
    void RenameColumn(TORXBaseTable& t, TORXColumn& c, TORXExprToken& n) override {
        Hit("RenameColumn");
        TORXLocalSessionEvaluator::RenameColumn(t, c, n);
    }
    void DropColumn(TORXBaseTable& t, TORXColumn& c) override {
        Hit("DropColumn");
        TORXLocalSessionEvaluator::DropColumn(t, c);
    }
    void ApplyConstraintDefinition(TORXBaseTable& t, TORXConstraint& c, TORXExprToken& n) override {
        Hit("ApplyConstraintDefinition");
        TORXLocalSessionEvaluator::ApplyConstraintDefinition(t, c, n);
    }
    // A step of its own among the constraint appliers, so a failure can be placed at the building
    // of the index as well as at the constraint's definition.
    void BuildEnforcingIndex(TORXBaseTable& t, TORXConstraint& c, TORXExprToken& n, TORXIndex& i) override {
        Hit("BuildEnforcingIndex");
        TORXLocalSessionEvaluator::BuildEnforcingIndex(t, c, n, i);
    }
    void LinkForeignKey(TORXBaseTable& t, TORXConstraint& c, TORXExprToken& n) override {
        Hit("LinkForeignKey");
        TORXLocalSessionEvaluator::LinkForeignKey(t, c, n);
    }
    TORXConstraint& AddConstraint(TORXBaseTable& t, TORXExprToken& n, bool a) override {
        Hit("AddConstraint");
        return TORXLocalSessionEvaluator::AddConstraint(t, n, a);
    }
    void RedefineConstraint(TORXBaseTable& t, TORXConstraint& c, TORXExprToken& n) override {
        Hit("RedefineConstraint");
        TORXLocalSessionEvaluator::RedefineConstraint(t, c, n);
    }
    void RenameConstraint(TORXBaseTable& t, TORXConstraint& c, TORXExprToken& n) override {
        Hit("RenameConstraint");
        TORXLocalSessionEvaluator::RenameConstraint(t, c, n);
    }
    void DropConstraint(TORXBaseTable& t, TORXConstraint& c) override {
        Hit("DropConstraint");
        TORXLocalSessionEvaluator::DropConstraint(t, c);
    }
    void CopyColumnsLike(TORXBaseTable& t, TORXExprToken& n) override {
        Hit("CopyColumnsLike");
        TORXLocalSessionEvaluator::CopyColumnsLike(t, n);
    }
    void ApplyTriggerDefinition(TORXVirtualTable& t, TORXTrigger& r, TORXExprToken& n) override {
        Hit("ApplyTriggerDefinition");
        TORXLocalSessionEvaluator::ApplyTriggerDefinition(t, r, n);
    }
    void AddIndexColumn(TORXVirtualTable& t, TORXIndex& i, TORXExprToken& n) override {
        Hit("AddIndexColumn");
        TORXLocalSessionEvaluator::AddIndexColumn(t, i, n);
    }
    void ApplyIndexDefinition(TORXVirtualTable& t, TORXIndex& i, TORXExprToken& n) override {
        Hit("ApplyIndexDefinition");
        TORXLocalSessionEvaluator::ApplyIndexDefinition(t, i, n);
    }
    void ApplyTextIndexDefinition(TORXVirtualTable& t, TORXIndex& i, TORXExprToken& n) override {
        Hit("ApplyTextIndexDefinition");
        TORXLocalSessionEvaluator::ApplyTextIndexDefinition(t, i, n);
    }
    void ApplyViewDefinition(TORXView& v, TORXExprToken& n) override {
        Hit("ApplyViewDefinition");
        TORXLocalSessionEvaluator::ApplyViewDefinition(v, n);
    }
};

// A session with the failing evaluator that records its log events.
class TRecordingSession : public TORXLocalSessionManager {
public:
    using TORXLocalSessionManager::TORXLocalSessionManager;

    // The two codes of a log call. The category and the message are not kept, since the tests
    // count events by request code.
    struct TEvent {
        std::int32_t requestCode;
        std::int32_t errorCode;
    };
    std::vector<TEvent> events;

    // Records the call and then passes it on unchanged, so the event still goes the way it would
    // in an ordinary session. Recording comes first, which keeps the entry even if the base method
    // raises.
    void WriteLogEvent(std::int32_t category, std::int32_t requestCode, const std::string& message,
                       std::int32_t errorCode) override {
        events.push_back({requestCode, errorCode});
        TORXLocalSessionManager::WriteLogEvent(category, requestCode, message, errorCode);
    }
    // Counts the events since the list was last cleared, whatever their error code. A test that
    // expects exactly 1 has to clear events right before its statement, or earlier statements
    // could add to the count.
    std::int32_t EventsWith(std::int32_t requestCode) const {
        std::int32_t n = 0;
        for (const TEvent& e : events) n += e.requestCode == requestCode ? 1 : 0;
        return n;
    }
    // The unchecked cast is valid because CreateEvaluator() below returns a TFailingEvaluator; the
    // two have to change together.
    TFailingEvaluator& Failing() { return static_cast<TFailingEvaluator&>(Evaluator()); }

protected:
    std::unique_ptr<TORXLocalExprEvaluator> CreateEvaluator() override {
        return std::make_unique<TFailingEvaluator>(*this, SessionSettings().StandardNullBehavior());
    }
};

class TableDefinitions : public ::testing::Test {
protected:
    // s is a reference taken from f while the members are being initialised, so f has to stay
    // declared before s. The database can only be opened after the login and is therefore set in
    // the body.
    TableDefinitions() : s(f.NewSession<TRecordingSession>("Main")) {
        s.Login("Ann", "pw");
        db = &f.Open(s);
    }

    void Run(const std::string& sql) {
        TORXStatementManager* statement = db->PrepareStatementAt(sql, 0, 0);
        // Frees the statement on both ways out, including when Execute() raises, which many tests
        // here provoke. It is declared before the cursor, and since locals are destroyed in
        // reverse order, the cursor goes first and the statement after it.
        struct TFree {
            TORXLocalDatabaseManager* db;
            TORXStatementManager*& statement;
            ~TFree() { db->FreeStatement(statement); }
        } free{db, statement};
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
    }
    std::int32_t Count(const std::string& table) {
        TORXStatementManager* statement = db->PrepareStatementAt("SELECT COUNT(*) FROM " + table, 0, 0);
        // Set before Execute() so that it applies to the cursor made there.
        statement->SetRequestSensitive(false);
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
        auto row = cursor->NewRow();
        cursor->First();
        cursor->GetCurrentRow(*row, false);
        const std::int32_t n = row->RowValues().GetValue(1)->GetAsInteger();
        // The cursor is released by hand because the statement it came from is freed in the next
        // line; left alone, it would live until the end of the method and outlast its statement.
        cursor.reset();
        db->FreeStatement(statement);
        return n;
    }
    // Gives null for an unknown table. Tests call it again after a statement that changes the
    // table instead of keeping an old pointer, because the catalog may then hold another object.
    TORXBaseTable* Find(const std::string& name) {
        return static_cast<TORXBaseTable*>(db->Catalog().DefaultSchema()->BaseTables().FindByName(name));
    }
    // Names in their stored order, with "__RowID" included, so one comparison covers presence,
    // order and the hidden column together.
    static std::vector<std::string> ColumnNames(TORXBaseTable& table) {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < table.Columns().Count(); ++i) names.push_back(table.Columns().Column(i)->Name());
        return names;
    }
    static TORXConstraint* Constraint(TORXBaseTable& table, const std::string& name) {
        return static_cast<TORXConstraint*>(table.Constraints().FindByName(name));
    }

    // The alteration applied to the working copy as ALTER TABLE does, then
    // abandoned: what the copy records.
    struct TAltered {
        std::int32_t flags = 0;
        std::vector<std::string> columns;
    };
    // Prepares the statement for its syntax tree, applies it to a working copy and cancels. The
    // table itself stays as it was, so one test can try many alterations on the same table, in any
    // order. Errors from preparing or applying reach the caller after the clean-up.
    TAltered Alter(const std::string& sql) {
        TORXDatabaseStatement statement(db->Catalog());
        statement.SetText(sql);
        // Preparing runs under a catalog read that ends on both paths, by the catch block on
        // failure and by the call after it on success. The references are released while the read
        // still holds, and the read is over before BeginAlterTable starts.
        db->StartCatalogRead();
        try {
            statement.Prepare();
            statement.ReleaseReferences();
        } catch (...) {
            db->FinishCatalogRead();
            throw;
        }
        db->FinishCatalogRead();
        TORXExprToken& root = *statement.Root();
        TORXBaseTable* table = db->BeginAlterTable(root.Item(0)->Name);
        // Declared outside the try block so that the catch block can pass it on. If
        // CreateWorkingCopy raises, it is still null, and the cancel is called with the table
        // alone.
        TORXBaseTable* copy = nullptr;
        TAltered altered;
        try {
            copy = db->CreateWorkingCopy(*table);
            // Calls the applier directly, without the handler around it, so the copy shows what
            // the applier recorded and no commit takes part.
            s.Failing().ApplyTableAlteration(*table, *copy, root);
            // Flags and names are copied out here, before the cancel gives up the working copy
            // they are read from.
            altered.flags = copy->AlterActions();
            altered.columns = ColumnNames(*copy);
        } catch (...) {
            db->CancelAlterTable(table, copy);
            throw;
        }
        db->CancelAlterTable(table, copy);
        return altered;
    }

    TEngineFixture f;
    TRecordingSession& s;
    TORXLocalDatabaseManager* db = nullptr;
};

// ---- CREATE TABLE -------------------------------------------------------------------------------

TEST_F(TableDefinitions, ATableWithoutKeyGetsTheHiddenPrimaryKeyOnTheRowIdWithItsIndex) {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    TORXBaseTable& t = *Find("t");
    // The hidden column comes first, in front of the declared ones. That is why declared columns
    // count from 1 in the position tests below.
    EXPECT_EQ(ColumnNames(t), (std::vector<std::string>{"__RowID", "a", "b"}));
    TORXConstraint* key = Constraint(t, "__PrimaryKey");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->ConstraintType(), ctPrimaryKey);
    EXPECT_EQ(key->KeyColumns()->ConstraintColumn(0)->GetColumn()->Name(), "__RowID");
    ASSERT_TRUE(key->HasEnforcingIndex());
    EXPECT_EQ(key->GetEnforcingIndex()->IndexType(), itPrimaryKey);
}

TEST_F(TableDefinitions, AddingAPrimaryKeyRemovesTheHiddenOneAndDroppingItBringsItBackWithoutIndex) {
    Run("CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10))");
    // Only looks at the flags and gives the change up; the same statement is then run for real.
    // The bit 0x8000 is also part of the 0x9009 expected for dropping a unique constraint below,
    // but not of the 0x3009 for adding one.
    const TAltered added = Alter("ALTER TABLE t ADD PRIMARY KEY (a)");
    EXPECT_EQ(added.flags & 0x8000, 0x8000);

    Run("ALTER TABLE t ADD PRIMARY KEY (a)");
    TORXBaseTable& t = *Find("t");
    EXPECT_EQ(Constraint(t, "__PrimaryKey"), nullptr);
    TORXConstraint* key = Constraint(t, "PrimaryKey");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->HasEnforcingIndex());
    EXPECT_EQ(key->GetEnforcingIndex()->Name(), "PrimaryKey");

    Run("ALTER TABLE t DROP CONSTRAINT PrimaryKey");
    // Fetched again after the second ALTER instead of using t, so the checks are made on the table
    // now in the catalog.
    TORXBaseTable& after = *Find("t");
    TORXConstraint* hidden = Constraint(after, "__PrimaryKey");
    ASSERT_NE(hidden, nullptr);
    // Differs from a newly created table without a key, whose hidden key does have an enforcing
    // index: the one that comes back after the drop has none.
    EXPECT_FALSE(hidden->HasEnforcingIndex());
    EXPECT_EQ(after.Indexes().FindByName("PrimaryKey"), nullptr);
}

TEST_F(TableDefinitions, UnnamedConstraintsAreNamedAfterTheirKindAndColumn) {
    Run("CREATE TABLE p (k INTEGER PRIMARY KEY, u INTEGER UNIQUE, c INTEGER CHECK (c > 0))");
    // p has to exist already, because f refers to its key. The two CHECKs belong to the table and
    // not to a column, so their names end after the underscore: the first is "Check_", and the
    // second becomes "Check_1" because that name is taken.
    Run("CREATE TABLE q (f INTEGER REFERENCES p (k), g INTEGER, CHECK (g > 1), CHECK (g < 9))");
    TORXBaseTable& p = *Find("p");
    TORXBaseTable& q = *Find("q");
    struct Case {
        TORXBaseTable* table;
        const char* name;
        std::int32_t type;
    };
    for (const Case& c : {Case{&p, "PrimaryKey", ctPrimaryKey}, Case{&p, "UniqueKey_u", ctUnique},
                          Case{&p, "Check_c", ctCheck}, Case{&q, "ForeignKey_f", ctForeignKey},
                          Case{&q, "Check_", ctCheck}, Case{&q, "Check_1", ctCheck}}) {
        TORXConstraint* constraint = Constraint(*c.table, c.name);
        ASSERT_NE(constraint, nullptr) << c.name;
        EXPECT_EQ(constraint->ConstraintType(), c.type) << c.name;
    }
    // The key constraints have their enforcing indexes under their names;
    // the foreign key is entered in the referenced key's list.
    EXPECT_EQ(Constraint(p, "UniqueKey_u")->GetEnforcingIndex()->IndexType(), itUnique);
    EXPECT_EQ(Constraint(q, "ForeignKey_f")->GetEnforcingIndex()->IndexType(), itForeignKey);
    // The single entry is q's foreign key on f. The list belongs to the key of p, so creating q
    // also changed an object of another table.
    EXPECT_EQ(Constraint(p, "PrimaryKey")->SourceConstraints()->Count(), 1);
}

TEST_F(TableDefinitions, AColumnConstraintKeepsItsErrorCodeAndMessage) {
    // SQL takes user error codes from 10,000 on; the row check raises them.
    Run("CREATE TABLE t (a INTEGER CHECK (a > 0) ERROR CODE 12340 MESSAGE 'm')");
    TORXConstraint* check = Constraint(*Find("t"), "Check_a");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->ErrorCode(), 12340);
    EXPECT_EQ(check->ErrorMessage(), "m");
    // The row breaks a > 0, and the error carries the clause's own code and text. A check without
    // an ERROR CODE clause raises 1004 instead, as the constraint pos shows further down.
    const auto [code, message] = ErrorOf([&] { Run("INSERT INTO t VALUES (-1)"); });
    EXPECT_EQ(code, 12340);
    EXPECT_EQ(message, "m");
}

TEST_F(TableDefinitions, TheApplierStoresAnyErrorCodeOfTheClause) {
    // The parsed column alone, without the validater's range rule.
    TORXDatabaseStatement source(db->Catalog());
    source.SetText("CREATE TABLE t (a INTEGER CHECK (a > 0) ERROR CODE 1234 MESSAGE 'm')");
    // Only the parser runs here. Prepare() is not called, so the code 1234, which lies below
    // 10,000, gets as far as the applier.
    TORXExprParser parser;
    parser.SetSource(&source);
    TORXTokenTree root(parser.ParseStatement(pfSessionStatement));
    // Walks from the statement to the token of its first column. The path depends on the shape of
    // the parsed CREATE TABLE, so a change in the parser's tree has to be followed here.
    TORXExprToken& column = *root->Item(2)->Item(0)->Item(0);
    // Filled in by hand, since nothing else in this test sets the column's type after parsing.
    column.SetDataType(dtInteger);
    // Makes a table that is not added to the schema's list. It belongs to item and disappears with
    // it, so the catalog is not changed and needs no cancel.
    auto item = db->Catalog().DefaultSchema()->BaseTables().NewItemForOwner(nullptr);
    auto& table = static_cast<TORXBaseTable&>(*item);
    table.AddRowIDColumn();
    s.Failing().AddColumn(table, column, false);
    TORXConstraint* check = Constraint(table, "Check_a");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->ErrorCode(), 1234);
    EXPECT_EQ(check->ErrorMessage(), "m");
}

TEST_F(TableDefinitions, ColumnClausesReachTheColumn) {
    // One column for each group of clauses: identity with seed and step, collation with default
    // and NOT NULL, compression, and a computed value. The ERROR CODE here follows NOT NULL and
    // ends up on the column itself, while the one after a CHECK is kept by the constraint.
    Run("CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 5, INCREMENT BY 2), "
        "b VARCHAR(10) COLLATE ANSI_CI DEFAULT 'x' NOT NULL ERROR CODE 15000 MESSAGE 'b is needed' "
        "DESCRIPTION 'the b', c BLOB COMPRESSION 6, d INTEGER COMPUTED ALWAYS AS (a * 2))");
    TORXBaseTable& t = *Find("t");
    TORXColumn& a = *t.Columns().FindColumn("a");
    EXPECT_TRUE(a.Identity());
    EXPECT_FALSE(a.IdentityByDefault());
    EXPECT_TRUE(a.ReadOnly());
    EXPECT_EQ(a.IdentitySeed(), 5);
    EXPECT_EQ(a.IdentityIncrement(), 2);
    TORXColumn& b = *t.Columns().FindColumn("b");
    EXPECT_EQ(b.Length(), 10);
    // Tests one bit instead of comparing the whole value, because the collation number also
    // carries the collation itself.
    EXPECT_NE(b.Collation() & kCollationCaseInsensitive, 0);
    ASSERT_TRUE(b.HasDefault());
    // The default is kept as source text, so the quotes of the literal are part of what is
    // expected.
    EXPECT_EQ(b.DefaultExpr()->GetSourceText(), "'x'");
    EXPECT_TRUE(b.NotNull());
    EXPECT_EQ(b.ErrorCode(), 15000);
    EXPECT_EQ(b.ErrorMessage(), "b is needed");
    EXPECT_EQ(b.Description(), "the b");
    EXPECT_EQ(t.Columns().FindColumn("c")->BlobCompression(), 6);
    TORXColumn& d = *t.Columns().FindColumn("d");
    EXPECT_TRUE(d.Computed());
    EXPECT_TRUE(d.ReadOnly());
}

TEST_F(TableDefinitions, TablePropertiesAreSetWhenGiven) {
    // Each property gets a value of its own, so two mixed-up fields would show. VERSION 1.25 is
    // stored times 10000, as 12500.
    Run("CREATE TABLE t (a INTEGER) DESCRIPTION 'tab' VERSION 1.25 INDEX PAGE SIZE 8192 "
        "BLOB BLOCK SIZE 1024 MAX ROW BUFFER SIZE 65536 ATTRIBUTES 'x=1'");
    TORXBaseTable& t = *Find("t");
    EXPECT_EQ(t.Description(), "tab");
    EXPECT_EQ(t.Version(), 12500);
    EXPECT_EQ(t.IndexPageSize(), 8192);
    EXPECT_EQ(t.BlobBlockSize(), 1024);
    EXPECT_EQ(t.MaxRowBufferSize(), 65536);
    EXPECT_EQ(t.Attributes(), "x=1");
}

// ---- ALTER TABLE ----------------------------------------------------------------------------------

TEST_F(TableDefinitions, EachAlterationAddsItsFlagsToTheWorkingCopy) {
    Run("CREATE TABLE t (a INTEGER NOT NULL, b INTEGER GENERATED BY DEFAULT AS IDENTITY, c INTEGER, "
        "CONSTRAINT u UNIQUE (c), CONSTRAINT k CHECK (c > 0))");
    struct Case {
        const char* alteration;
        std::int32_t flags;
    };
    // The flags are compared for equality, so an extra bit fails as well as a missing one. The
    // sets build on each other: moving a column gives 0x85, adding one gives 0x185, which is 0x100
    // more, and dropping one gives 0x485, which is 0x400 more. A new description alone gives 0.
    const Case cases[] = {
        {"ADD d INTEGER", 0x185},
        {"ALTER COLUMN a MOVE TO 3", 0x85},
        {"ALTER COLUMN b RESTART WITH 10", 0x40},
        {"DROP COLUMN a", 0x485},
        {"RENAME COLUMN a TO z", 0x280},
        {"ADD CHECK (a < 100)", 0x11000},
        {"ADD CONSTRAINT v UNIQUE (a)", 0x3009},
        {"DROP CONSTRAINT u", 0x9009},
        {"DROP CONSTRAINT k", 0x41000},
        {"RENAME CONSTRAINT k TO kk", 0x21000},
        {"ALTER COLUMN c DESCRIPTION 'see'", 0},
    };
    // Every case starts from the same table because Alter() gives its changes up. That is why k
    // can be dropped in one case and renamed in the next.
    for (const Case& c : cases) EXPECT_EQ(Alter(std::string("ALTER TABLE t ") + c.alteration).flags, c.flags) << c.alteration;
}

TEST_F(TableDefinitions, DroppingThePrimaryKeyAddsItsOwnFlag) {
    Run("CREATE TABLE t (a INTEGER PRIMARY KEY)");
    // Dropping the unique constraint above gives 0x9009; the primary key adds 0x2000, which makes
    // 0xB009.
    EXPECT_EQ(Alter("ALTER TABLE t DROP CONSTRAINT PrimaryKey").flags, 0x9009 | 0x2000);
}

TEST_F(TableDefinitions, MoveToPutsTheColumnInFrontOfTheOneThatHeldThePosition) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
    struct Case {
        const char* move;
        std::vector<std::string> columns;
        std::int32_t flags;
    };
    // Positions refer to the order before the move, with "__RowID" at 0, a at 1, b at 2 and c at
    // 3. Moving a to 3 puts it in front of c, so it ends up at index 2. A position past the end,
    // such as 99, makes it last, and b moved to 2 stays put and records no flag.
    const Case cases[] = {
        {"a MOVE TO 3", {"__RowID", "b", "a", "c"}, 0x85},
        {"a MOVE TO 99", {"__RowID", "b", "c", "a"}, 0x85},
        {"c MOVE TO 1", {"__RowID", "c", "a", "b"}, 0x85},
        {"b MOVE TO 2", {"__RowID", "a", "b", "c"}, 0},
        // Below 1 counts as 1: "__RowID" stays first.
        {"c MOVE TO 0", {"__RowID", "c", "a", "b"}, 0x85},
    };
    for (const Case& c : cases) {
        const TAltered altered = Alter(std::string("ALTER TABLE t ALTER COLUMN ") + c.move);
        EXPECT_EQ(altered.columns, c.columns) << c.move;
        EXPECT_EQ(altered.flags, c.flags) << c.move;
    }
}

TEST_F(TableDefinitions, SystemColumnsAndConstraintsCannotBeAltered) {
    Run("CREATE TABLE t (a INTEGER)");
    // Dropping, renaming and moving are each refused with 200. The column list is compared after
    // the loop, so a change left by one of the three would be seen there.
    for (const char* sql : {"ALTER TABLE t DROP COLUMN __RowID", "ALTER TABLE t RENAME COLUMN __RowID TO r",
                            "ALTER TABLE t ALTER COLUMN __RowID MOVE TO 2"})
        EXPECT_EQ(ErrorOf([&] { Run(sql); }).first, 200) << sql;
    EXPECT_EQ(ColumnNames(*Find("t")), (std::vector<std::string>{"__RowID", "a"}));
}

TEST_F(TableDefinitions, AlteredColumnsAndConstraintsReachTheStoredTable) {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(5))");
    // The row is there before the ALTER, so the statement has to carry existing data over to the
    // new layout. Its value 1 also satisfies the check that is being added.
    Run("INSERT INTO t VALUES (1, 'x')");
    // Three alterations in one statement. AT 1 puts c directly behind "__RowID" and in front of a,
    // which gives the order expected below.
    Run("ALTER TABLE t ADD c INTEGER DEFAULT 7 AT 1, RENAME COLUMN b TO bb, ADD CONSTRAINT pos CHECK (a > 0)");
    TORXBaseTable& t = *Find("t");
    EXPECT_EQ(ColumnNames(t), (std::vector<std::string>{"__RowID", "c", "a", "bb"}));
    ASSERT_NE(Constraint(t, "pos"), nullptr);
    EXPECT_EQ(Count("t"), 1);
    EXPECT_EQ(ErrorOf([&] { Run("INSERT INTO t (a) VALUES (-1)"); }).first, 1004);
}

TEST_F(TableDefinitions, ARedefinedKeyKeepsTheForeignKeysThatReferenceIt) {
    Run("CREATE TABLE p (k INTEGER PRIMARY KEY, d VARCHAR(5))");
    Run("CREATE TABLE q (f INTEGER REFERENCES p (k))");
    Run("INSERT INTO p VALUES (1, 'x')");
    // Redefines the key with the same kind and column while q refers to it. The foreign key has to
    // stay entered in the new definition, or the count of 1 below would drop to 0.
    Run("ALTER TABLE p ALTER CONSTRAINT PrimaryKey AS PRIMARY KEY (k) DESCRIPTION 'the key'");
    TORXConstraint& key = *Constraint(*Find("p"), "PrimaryKey");
    EXPECT_EQ(key.Description(), "the key");
    EXPECT_EQ(key.SourceConstraints()->Count(), 1);
    // Shows that the link still works and is not merely listed: 1 exists in p and is accepted, 2
    // does not and is refused.
    Run("INSERT INTO q VALUES (1)");
    EXPECT_EQ(ErrorOf([&] { Run("INSERT INTO q VALUES (2)"); }).first, 1004);
    // A redefinition may not turn the primary key into a unique key; that is refused with 100.
    EXPECT_EQ(ErrorOf([&] { Run("ALTER TABLE p ALTER CONSTRAINT PrimaryKey AS UNIQUE (k)"); }).first, 100);
}

// ---- LIKE, triggers, indexes, views ------------------------------------------------------------------

class LikeOtherDatabase : public TableDefinitions {
protected:
    // Runs after the base fixture's constructor, so the session is logged in already. It enters a
    // second database in the configuration, creates the source table in it and closes it again, so
    // that the open count seen by the test comes from the LIKE clause alone.
    LikeOtherDatabase() {
        TORXConfigManager& m = s.ConfigManager();
        // The new entry is made between StartUpdate and CommitUpdate, with its default privileges
        // granted before the commit. OpenDatabase below looks for it by name, so it has to come
        // after the commit.
        m.StartUpdate();
        auto item = s.Config().Databases().NewItemForOwner(nullptr);
        item->SetName("Other");
        static_cast<TORXDatabaseContainer*>(item.get())->SetPath(f.folder.path + "/Other");
        // item gives up the object here, so further work on the entry has to go through the
        // pointer that Add returns.
        other = static_cast<TORXDatabaseContainer*>(s.Config().Databases().Add(std::move(item)));
        static_cast<TORXPrivilegedConfigObject*>(other)->GrantDefaultPrivileges();
        m.CommitUpdate();
        auto* o = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Other", ltShared));
        TORXStatementManager* statement = o->PrepareStatementAt(
            "CREATE TABLE src (id INTEGER GENERATED ALWAYS AS IDENTITY, name VARCHAR(10) DEFAULT 'n', "
            "twice INTEGER GENERATED ALWAYS AS (id * 2))",
            0, 0);
        // The unnamed pointer takes the cursor and destroys it at the end of this line, before the
        // statement is freed in the next one.
        std::unique_ptr<TORXCursor>(statement->Execute());
        o->FreeStatement(statement);
        TORXDatabaseManager* closing = o;
        s.CloseDatabase(closing);
    }
    // Gives access to the other database's manager while that database is closed, which is what
    // lets the test read an open count of 0.
    TORXLocalDatabaseManager& OtherManager() { return s.GetDatabaseManager(*other); }

    TORXDatabaseContainer* other = nullptr;
};

TEST_F(LikeOtherDatabase, CopiesTheColumnsAndLeavesTheDatabaseClosedAndUnlocked) {
    // Only INCLUDING DEFAULTS is given. The default of name is therefore copied, while id arrives
    // as a plain writable column without identity and twice without its expression.
    Run("CREATE TABLE t (LIKE Other.src INCLUDING DEFAULTS)");
    TORXBaseTable& t = *Find("t");
    EXPECT_EQ(ColumnNames(t), (std::vector<std::string>{"__RowID", "id", "name", "twice"}));
    TORXColumn& id = *t.Columns().FindColumn("id");
    EXPECT_FALSE(id.Identity());
    EXPECT_FALSE(id.ReadOnly());
    EXPECT_TRUE(t.Columns().FindColumn("name")->HasDefault());
    EXPECT_FALSE(t.Columns().FindColumn("twice")->Generated());
    // The LIKE clause has to open the other database and read its catalog to get at the columns.
    // Both counts are back at 0, so nothing is left open or held.
    EXPECT_EQ(OtherManager().OpenCount(), 0);
    EXPECT_FALSE(OtherManager().CatalogManager().ReadCount() != 0);

    // The database Other exists and the table does not, so the failure comes once the other
    // database is in use. The same two counts have to return to 0 on this path too.
    EXPECT_EQ(ErrorOf([&] { Run("CREATE TABLE u (LIKE Other.missing)"); }).first, 401);
    EXPECT_EQ(Find("u"), nullptr);
    EXPECT_EQ(OtherManager().OpenCount(), 0);
    EXPECT_FALSE(OtherManager().CatalogManager().ReadCount() != 0);
}

TEST_F(TableDefinitions, TriggerKeepsItsTimingEventAndUpdateColumns) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
    // c is left out of the UPDATE OF list, so a trigger that took over all columns of the table
    // would give 3 instead of 2.
    Run("CREATE TRIGGER tr AFTER UPDATE OF a, b ON t BEGIN END");
    TORXBaseTable& t = *Find("t");
    auto* trigger = static_cast<TORXTrigger*>(t.Triggers().FindByName("tr"));
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->ActionTime(), taAfter);
    EXPECT_EQ(trigger->ActionType(), ttUpdate);
    ASSERT_EQ(trigger->Columns().Count(), 2);
    EXPECT_EQ(trigger->Columns().TriggerColumn(0)->GetColumn()->Name(), "a");
    EXPECT_EQ(trigger->Columns().TriggerColumn(1)->GetColumn()->Name(), "b");
}

TEST_F(TableDefinitions, IndexColumnsTakeTheirCollationAndDirection) {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    // The index names b before a, the reverse of the table, so the checks below also show that the
    // index keeps the order of its own list. Collation and direction belong to the index column
    // and not to the table's column.
    Run("CREATE INDEX ix ON t (b COLLATE ANSI_CI, a DESC) DESCRIPTION 'two'");
    auto* index = static_cast<TORXIndex*>(Find("t")->Indexes().FindByName("ix"));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->IndexType(), itPlain);
    EXPECT_EQ(index->Description(), "two");
    ASSERT_EQ(index->Columns().Count(), 2);
    EXPECT_NE(index->Columns().IndexColumn(0)->Collation() & kCollationCaseInsensitive, 0);
    EXPECT_TRUE(index->Columns().IndexColumn(1)->Descending());
}

TEST_F(TableDefinitions, ViewColumnsFollowItsQuery) {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    Run("CREATE VIEW v AS SELECT b, a FROM t WHERE a > 1 WITH CHECK OPTION DESCRIPTION 'big'");
    auto* view = static_cast<TORXView*>(db->Catalog().DefaultSchema()->Views().FindByName("v"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->WithCheck());
    EXPECT_EQ(view->Description(), "big");
    std::vector<std::string> visible;
    // Hidden columns are skipped, so only those the query selects are compared. They come as b, a,
    // in the order of the SELECT and not of the table.
    for (std::int32_t i = 0; i < view->Columns().Count(); ++i)
        if (!view->Columns().Column(i)->Hidden()) visible.push_back(view->Columns().Column(i)->Name());
    EXPECT_EQ(visible, (std::vector<std::string>{"b", "a"}));
}

// ---- the bracket of every handler ---------------------------------------------------------------

// A failure in any applier after begin cancels the bracket and is logged
// once under the handler's request code; the catalog is as before and the
// next definition statement runs.
TEST_F(TableDefinitions, AFailureInAnyApplierCancelsTheBracketOnceAndIsLoggedOnce) {
    // Each part serves some of the cases: k as the target of the foreign key, n and its check pos
    // for the column and constraint alterations, and the CLOB w for the text index.
    Run("CREATE TABLE p (k INTEGER PRIMARY KEY, n INTEGER CONSTRAINT pos CHECK (n > 0), w CLOB)");
    Run("CREATE TABLE keep (a INTEGER)");
    struct Case {
        const char* applier;
        const char* sql;
        std::int32_t requestCode;
    };
    // Each statement is chosen so that it reaches the named applier. The same CREATE TABLE appears
    // for several appliers, which moves the failure to different depths of the same bracket. The
    // request code goes with the statement's kind: 120 and 121 for tables, 130 for views, 140 for
    // indexes and 150 for triggers.
    const Case cases[] = {
        {"ApplyTableDefinition", "CREATE TABLE t (a INTEGER)", 120},
        {"ApplyColumnDefinition", "CREATE TABLE t (a INTEGER)", 120},
        {"AddColumn", "CREATE TABLE t (a INTEGER)", 120},
        {"AddColumnConstraints", "CREATE TABLE t (a INTEGER CHECK (a > 0))", 120},
        {"AddConstraint", "CREATE TABLE t (a INTEGER, PRIMARY KEY (a))", 120},
        {"ApplyConstraintDefinition", "CREATE TABLE t (a INTEGER, PRIMARY KEY (a))", 120},
        {"BuildEnforcingIndex", "CREATE TABLE t (a INTEGER, PRIMARY KEY (a))", 120},
        {"LinkForeignKey", "CREATE TABLE t (f INTEGER REFERENCES p (k))", 120},
        {"CopyColumnsLike", "CREATE TABLE t (LIKE p)", 120},
        {"ApplyTableAlteration", "ALTER TABLE p ADD x INTEGER", 121},
        {"RedefineColumn", "ALTER TABLE p ALTER COLUMN n AS BIGINT", 121},
        {"RenameColumn", "ALTER TABLE p RENAME COLUMN n TO m", 121},
        {"DropColumn", "ALTER TABLE p DROP COLUMN n", 121},
        {"RedefineConstraint", "ALTER TABLE p ALTER CONSTRAINT pos AS CHECK (n > 1)", 121},
        {"RenameConstraint", "ALTER TABLE p RENAME CONSTRAINT pos TO plus", 121},
        {"DropConstraint", "ALTER TABLE p DROP CONSTRAINT pos", 121},
        {"ApplyTriggerDefinition", "CREATE TRIGGER tr BEFORE INSERT ON p BEGIN END", 150},
        {"ApplyIndexDefinition", "CREATE INDEX ix ON p (n)", 140},
        {"AddIndexColumn", "CREATE INDEX ix ON p (n)", 140},
        {"ApplyTextIndexDefinition", "CREATE TEXT INDEX tx ON p (w)", 140},
        {"ApplyViewDefinition", "CREATE VIEW v AS SELECT k FROM p", 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applier);
        // Emptied so that the count of 1 below covers this statement alone.
        s.events.clear();
        s.Failing().failIn = c.applier;
        s.Failing().entered = 0;
        const auto [code, message] = ErrorOf([&] { Run(c.sql); });
        // Has to happen before the statements at the end of the loop: CREATE TABLE keep goes
        // through some of the same appliers and would fail as well.
        s.Failing().failIn.clear();
        EXPECT_EQ(code, 999);
        EXPECT_EQ(message, std::string("injected into ") + c.applier);
        EXPECT_EQ(s.Failing().entered, 1);
        EXPECT_EQ(s.EventsWith(c.requestCode), 1);
        // Nothing of the statement stayed, and the catalog takes the next one.
        EXPECT_EQ(Find("t"), nullptr);
        EXPECT_EQ(db->Catalog().DefaultSchema()->Views().FindByName("v"), nullptr);
        // p is fetched anew in each round. Its columns and the constraint pos have to be the
        // original ones whichever case ran, because the following cases alter the same names.
        TORXBaseTable& p = *Find("p");
        EXPECT_EQ(ColumnNames(p), (std::vector<std::string>{"__RowID", "k", "n", "w"}));
        EXPECT_NE(Constraint(p, "pos"), nullptr);
        EXPECT_EQ(p.Indexes().FindByName("ix"), nullptr);
        EXPECT_EQ(p.Triggers().FindByName("tr"), nullptr);
        // Drops and creates a table to show that the catalog accepts definitions again; a bracket
        // left open would get in the way here. The pair also leaves the catalog as it was for the
        // next case.
        Run("DROP TABLE keep");
        Run("CREATE TABLE keep (a INTEGER)");
    }
}

// A commit that fails (the name is taken) ends the bracket too: logged
// once, nothing left, the next definition runs.
TEST_F(TableDefinitions, AFailedCommitEndsTheBracketAndIsLoggedOnce) {
    Run("CREATE TABLE t (a INTEGER)");
    s.events.clear();
    // No applier is armed, so the definition is built completely and fails because of its name.
    // The new table has a column b where the stored one has a, so the column check below tells the
    // two apart.
    EXPECT_EQ(ErrorOf([&] { Run("CREATE TABLE t (b INTEGER)"); }).first, 400);
    EXPECT_EQ(s.EventsWith(120), 1);
    EXPECT_EQ(ColumnNames(*Find("t")), (std::vector<std::string>{"__RowID", "a"}));
    // No catalog read is left open by the failed statement.
    EXPECT_EQ(db->CatalogManager().ReadCount(), 0);
    Run("CREATE TABLE u (b INTEGER)");
    EXPECT_NE(Find("u"), nullptr);
}

}  // namespace
