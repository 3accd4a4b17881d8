// INSERT, UPDATE and DELETE through their executors: counts and footers,
// frozen sources and targets, remaining conditions, progress aborts, row
// locks and failures in the middle of a bulk statement.
#include "orxdmlmgr.h"

#include <gtest/gtest.h>

#include <functional>

#include "orxconsts.h"
#include "orxcursor.h"
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "query_test_database.h"

namespace halvo::testing {
namespace {

// One compiled statement and its executor.
struct TDml {
    // Holds the tree whose statement node the manager is built on, so it has to outlive the
    // manager.
    std::unique_ptr<TCompiledQuery> compiled;
    std::unique_ptr<TORXDataManager> manager;
    TQueryDatabase* db = nullptr;

    // The manager goes first because it was built on a node of the compiled tree. The tree's
    // values are then released with the context installed, as during execution. compiled is still
    // null when Compile throws inside Prepare, hence the check.
    ~TDml() {
        manager.reset();
        if (compiled && db != nullptr) {
            TORXContextGuard guard(db->evaluator, &db->context);
            db->evaluator.ReleaseTree(compiled->statement.Root());
        }
    }
    // The guard receives a pointer to the database's context, so a progress callback set or
    // removed after Prepare still takes effect here. The result is false when a callback stopped
    // the statement; errors leave as exceptions.
    bool Execute() {
        TORXContextGuard guard(db->evaluator, &db->context);
        return manager->Execute();
    }
};

// The result keeps a pointer to db and uses it in its destructor, so db must live longer. Tests
// that read the plan text leave plan at true.
std::unique_ptr<TDml> Prepare(TQueryDatabase& db, const std::string& sql, bool plan = true) {
    auto dml = std::make_unique<TDml>();
    dml->db = &db;
    dml->compiled = db.Compile(sql);
    // The manager is chosen by the code of the query's parent node. Whatever is neither an insert
    // nor an update gets the delete manager.
    TORXExprToken* statement = dml->compiled->query->Parent();
    TORXContextGuard guard(db.evaluator, &db.context);
    switch (statement->Code) {
        case stInsert: dml->manager = std::make_unique<TORXInsertManager>(db.evaluator, statement); break;
        case stUpdate: dml->manager = std::make_unique<TORXUpdateManager>(db.evaluator, statement); break;
        default: dml->manager = std::make_unique<TORXDeleteManager>(db.evaluator, statement); break;
    }
    dml->manager->PlanRequested = plan;
    dml->manager->Prepare();
    return dml;
}

// Drops the result of Execute, so an aborted statement would still return the rows it counted. An
// exception passes through before Rows is read.
std::int32_t RunDml(TQueryDatabase& db, const std::string& sql) {
    auto dml = Prepare(db, sql, false);
    dml->Execute();
    return dml->manager->Rows();
}

// Returns the empty string when f throws nothing. An engine error starts with its code and a
// space, which is why callers compare the first five characters, as in "1011 ". The "runtime "
// prefix keeps other exceptions from matching such a code.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
    } catch (const std::exception& e) {
        return std::string("runtime ") + e.what();
    }
    return {};
}

class DmlTable : public ::testing::Test {
protected:
    void SetUp() override {
        db.CreateTable("t", {{"a", dtInteger}, {"b", dtInteger}}, {}, {{"a"}});
    }
    TQueryDatabase db;
};

TEST_F(DmlTable, InsertValuesCountsItsRowsAndWritesTheFooter) {
    auto dml = Prepare(db, "INSERT INTO t (a) VALUES (1), (2)");
    EXPECT_TRUE(dml->Execute());
    EXPECT_EQ(dml->manager->Rows(), 2);
    const std::string plan = dml->manager->GetPlanText();
    EXPECT_EQ(plan.find(std::string(80, '=') + "\r\nSQL Insert (Executed by HalvoDB 2.05 Build 7)\r\n"), 0u) << plan;
    // The plan is read after the insert, yet the target shows 0 rows: the figure is the size
    // before the statement wrote anything.
    EXPECT_NE(plan.find("Target Table\r\n------------\r\n\r\nt: 0 rows\r\n"), std::string::npos) << plan;
    EXPECT_NE(plan.find("\r\n2 row(s) inserted in "), std::string::npos) << plan;
    EXPECT_EQ(db.Rows("SELECT a, b FROM t ORDER BY a"), (TRows{"1|NULL", "2|NULL"}));
    // A second execution counts again from 0.
    EXPECT_TRUE(dml->Execute());
    EXPECT_EQ(dml->manager->Rows(), 2);
    EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM t"), (TRows{"4"}));
}

TEST_F(DmlTable, InsertSelectFromItselfCopiesEachRowOnce) {
    for (int i = 1; i <= 5; ++i) db.Insert("t", {i, 10 * i});
    // The b values 10 to 50 add up to 150, so one copy of each row gives 10 rows and 300. A scan
    // that met its own inserts would go past both.
    EXPECT_EQ(RunDml(db, "INSERT INTO t SELECT * FROM t"), 5);
    EXPECT_EQ(db.Rows("SELECT COUNT(*), SUM(b) FROM t"), (TRows{"10|300"}));
    // Two rows have a = 5 by now, the original and its copy. Each adds a row with b = 5 and, as a
    // is not listed, a NULL there.
    EXPECT_EQ(RunDml(db, "INSERT INTO t (b) SELECT a FROM t WHERE a > 4"), 2);
    EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM t WHERE a IS NULL AND b = 5"), (TRows{"2"}));
}

TEST_F(DmlTable, UpdateOverAnIndexedColumnChangesEachRowOnce) {
    for (int i = 1; i <= 50; ++i) db.Insert("t", {i, i});
    // Raising a moves a row ahead of a walk in ascending order, which could meet it again. b keeps
    // the old value as a witness: (1, 1) must become (2, 1), while a second change would give (3,
    // 1) and fail a = b + 1.
    auto dml = Prepare(db, "UPDATE t SET a = a + 1");
    EXPECT_TRUE(dml->Execute());
    EXPECT_EQ(dml->manager->Rows(), 50);
    EXPECT_NE(dml->manager->GetPlanText().find("50 row(s) updated in "), std::string::npos);
    EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM t WHERE a = b + 1"), (TRows{"50"}));
}

TEST_F(DmlTable, UpdateAndDeleteChangeOnlyRowsMeetingBothConditions) {
    db.Insert("t", {1, 2});
    db.Insert("t", {1, 3});
    db.Insert("t", {2, 2});
    db.Insert("t", {1, 2});
    // Adding 0 turns the columns into expressions, so the conditions are not plain column
    // comparisons. (1, 3) fails only the second and (2, 2) only the first, so dropping either
    // condition would change the count from 2 to 3.
    EXPECT_EQ(RunDml(db, "UPDATE t SET b = 9 WHERE a + 0 = 1 AND b + 0 = 2"), 2);
    EXPECT_EQ(db.Rows("SELECT a, b FROM t ORDER BY a, b"), (TRows{"1|3", "1|9", "1|9", "2|2"}));
    EXPECT_EQ(RunDml(db, "DELETE FROM t WHERE a + 0 = 1 AND b + 0 = 9"), 2);
    EXPECT_EQ(db.Rows("SELECT a, b FROM t ORDER BY a, b"), (TRows{"1|3", "2|2"}));
    EXPECT_EQ(RunDml(db, "DELETE FROM t WHERE a = 2"), 1);
    EXPECT_EQ(RunDml(db, "DELETE FROM t"), 1);
    // An empty target: no percentage to report and nothing to change.
    db.context.OnProgress = [](std::int32_t percent, bool&) { EXPECT_LE(percent, 100); };
    EXPECT_EQ(RunDml(db, "UPDATE t SET b = 1"), 0);
    EXPECT_EQ(RunDml(db, "INSERT INTO t SELECT * FROM t"), 0);
}

TEST_F(DmlTable, AProgressAbortEndsTheWriteAfterTheCurrentRow) {
    for (int i = 1; i <= 10; ++i) db.Insert("t", {i, 0});
    std::int32_t calls = 0;
    // Proceed is true for calls 1 and 2 and false for the third. Three rows are counted, so the
    // row being reported when the stop arrives is still written.
    db.context.OnProgress = [&](std::int32_t, bool& proceed) { proceed = ++calls < 3; };
    auto dml = Prepare(db, "UPDATE t SET b = 1");
    EXPECT_FALSE(dml->Execute());
    EXPECT_EQ(dml->manager->Rows(), 3);
    const std::string plan = dml->manager->GetPlanText();
    EXPECT_NE(plan.find("The execution was aborted, 3 row(s) updated in "), std::string::npos) << plan;
    // Removed so that the checking query cannot be stopped by it.
    db.context.OnProgress = nullptr;
    EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM t WHERE b = 1"), (TRows{"3"}));
    calls = 0;
    // The second call stops the copy. Its two rows stay, giving 10 + 2 = 12: an abort keeps what
    // was written, unlike the conversion error tested below.
    db.context.OnProgress = [&](std::int32_t, bool& proceed) { proceed = ++calls < 2; };
    auto copy = Prepare(db, "INSERT INTO t SELECT * FROM t");
    EXPECT_FALSE(copy->Execute());
    EXPECT_EQ(copy->manager->Rows(), 2);
    db.context.OnProgress = nullptr;
    EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM t"), (TRows{"12"}));
}

TEST(DmlFailures, AConversionErrorInABulkInsertCancelsThePendingRows) {
    TQueryDatabase db;
    db.CreateTable("src", {{"v", dtBigInt}});
    db.CreateTable("dst", {{"s", dtSmallInt}});
    db.Insert("src", {1});
    db.Insert("src", {2});
    // 100000 fits the BigInt source but not a SmallInt, whose largest value is 32767. It comes
    // last so that two good rows are already pending when it fails.
    db.Insert("src", {100000});
    auto dml = Prepare(db, "INSERT INTO dst SELECT v FROM src");
    const std::string error = ErrorOf([&] { dml->Execute(); });
    EXPECT_EQ(error.substr(0, 5), "1011 ") << error;
    EXPECT_EQ(dml->manager->Rows(), 0);
    EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM dst"), (TRows{"0"}));
    // INSERT ... VALUES writes each row on its own: the rows before the
    // failing one stay.
    EXPECT_EQ(ErrorOf([&] { RunDml(db, "INSERT INTO dst VALUES (1), (2), (100000)"); }).substr(0, 5), "1011 ");
    EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM dst"), (TRows{"2"}));
}

TEST(DmlFailures, ABulkInsertFailingInsideATableTransactionKeepsTheRowsWrittenBeforeIt) {
    TQueryDatabase db;
    db.CreateTable("src", {{"v", dtBigInt}});
    db.CreateTable("dst", {{"s", dtSmallInt}});
    db.Insert("src", {1});
    db.Insert("src", {2});
    db.Insert("src", {100000});
    TORXTableManager& dst = db.Manager("dst");
    // The test sets this flag by hand alongside the table's own transaction and clears it once
    // that has ended.
    db.inTransaction = true;
    dst.StartTransaction(false);
    auto dml = Prepare(db, "INSERT INTO dst SELECT v FROM src");
    EXPECT_EQ(ErrorOf([&] { dml->Execute(); }).substr(0, 5), "1011 ");
    // The failed statement leaves the caller's transaction open, so the caller still decides
    // between commit and rollback.
    EXPECT_TRUE(dst.InTableTransaction());
    dst.CommitTransaction(false);
    db.inTransaction = false;
    EXPECT_EQ(db.Rows("SELECT s FROM dst"), (TRows{"1", "2"}));
    // A rollback discards them.
    db.inTransaction = true;
    dst.StartTransaction(false);
    EXPECT_EQ(ErrorOf([&] { RunDml(db, "INSERT INTO dst SELECT v FROM src"); }).substr(0, 5), "1011 ");
    dst.RollbackTransaction();
    db.inTransaction = false;
    // The two rows are those committed earlier; without the rollback the second attempt would have
    // left four.
    EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM dst"), (TRows{"2"}));
}

TEST(DmlLocks, APessimisticUpdateMeetingAnotherSessionsLockFails) {
    TQueryDatabase db;
    db.CreateTable("t", {{"a", dtInteger}, {"b", dtInteger}});
    db.Insert("t", {1, 0});
    db.Insert("t", {2, 0});
    TQueryDatabase other(db);
    other.session.protocol = lpPessimistic;
    std::unique_ptr<TORXCursor> cursor = other.Manager("t").OpenCursor("t", false, false, false);
    // First and Next put the cursor on its second row, so only that one gets locked and the other
    // stays free for the update.
    cursor->First();
    cursor->Next();
    std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
    cursor->GetCurrentRow(*row, false);
    cursor->LockRow(*row, -1, -1);
    db.session.protocol = lpPessimistic;
    auto dml = Prepare(db, "UPDATE t SET b = 1");
    const std::string error = ErrorOf([&] { dml->Execute(); });
    EXPECT_EQ(error.substr(0, 5), "1005 ") << error;
    cursor->UnlockRow(*row);
    cursor.reset();
    // Nothing of the first session stays locked: the update now succeeds.
    EXPECT_TRUE(dml->Execute());
    EXPECT_EQ(dml->manager->Rows(), 2);
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

TEST(DmlParameters, AnOutputParameterUsedAsAValueReceivesTheStoredValue) {
    TQueryDatabase db;
    db.CreateTable("t", {{"a", dtInteger}, {"s", dtChar, 3}});
    auto dml = Prepare(db, "INSERT INTO t (s, a) VALUES ('x', ?)");
    TORXExprToken* parameters = dml->manager->NodeItem(dmlitem::kParameters);
    ASSERT_NE(parameters, nullptr);
    ASSERT_EQ(parameters->Count(), 1);
    // A reference into the parameter node's value, so it is usable only while dml lives.
    TORXValue& parameter = *parameters->Item(0)->Value;
    parameter.SetAsString("42");
    EXPECT_TRUE(dml->Execute());
    // The statement lists s before a, the reverse of the table, so values must follow the column
    // list. The text "42" arrives in the Integer column as a number.
    EXPECT_EQ(db.Rows("SELECT a, s FROM t"), (TRows{"42|x"}));
    EXPECT_EQ(parameter.GetAsString(), "42");
}

}  // namespace
}  // namespace halvo::testing
