// Cursor values of FROM sources: the closed-cursor error with the source's
// position, opening through the context's database (and giving it back),
// refreshing and restarting when opened again, and the nested-loop joined
// rows of INNER and LEFT OUTER joins over in-memory cursors whose join
// filter keeps the rows matching the outer source's current row.
#include "orxcursor_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "cursor_test_cursor.h"
#include "local_test_support.h"
#include "orxdbservices.h"
#include "orxexpr_test_support.h"

namespace halvo::testing {
namespace {

using halvo::test::TNodes;

// An in-memory cursor: row i (from 1) has code codes[i-1] and is deleted
// when deleted[i-1] is set. The visible rows are those the filter keeps (all
// without one), deleted ones included, as in a frozen row set.
class TJoinCursor : public TTestCursor {
public:
    TJoinCursor(TORXConfig* config, std::vector<std::int32_t> codes, std::vector<bool> deleted = {})
        : TTestCursor(config, std::string(codes.size(), '1')), codes_(std::move(codes)), deleted_(std::move(deleted)) {
        deleted_.resize(codes_.size(), false);
        Show([](std::int32_t) { return true; });
    }

    // Keeps the rows whose code the predicate accepts.
    void Show(const std::function<bool(std::int32_t code)>& keep) {
        visible_.clear();
        for (std::size_t i = 0; i < codes_.size(); ++i)
            if (keep(codes_[i])) visible_.push_back(static_cast<std::int32_t>(i + 1));
    }

    bool First() override {
        at_ = 0;
        pos = visible_.empty() ? 0 : visible_[0];
        bof = true;
        eof = visible_.empty();
        return true;
    }
    bool Next() override {
        if (at_ + 1 >= visible_.size()) {
            eof = true;
            return false;
        }
        pos = visible_[++at_];
        bof = eof = false;
        return true;
    }
    bool Refresh() override {
        ++refreshes;
        return true;
    }
    void ReadRowAtPosition(TORXCursorRow& row) override {
        row.SetRowNumber(pos);
        TORXCursorRowValues& values = row.RowValues();
        if (pos < 1) {
            row.ClearValues();
            row.SetStatus(0);
            return;
        }
        row.SetStatus(deleted_[static_cast<std::size_t>(pos - 1)] ? 1 : 0);
        values[0].SetAsInteger(pos);
        values[1].SetAsString("n" + std::to_string(pos));
        values[2].SetAsInteger(codes_[static_cast<std::size_t>(pos - 1)]);
    }
    void GetCurrentRow(TORXCursorRow& row, bool) override { ReadRowAtPosition(row); }

    std::int32_t refreshes = 0;

private:
    std::vector<std::int32_t> codes_;
    std::vector<bool> deleted_;
    std::vector<std::int32_t> visible_;
    std::size_t at_ = 0;
};

// A database whose only use here is to be opened and given back.
class TUseCountingDatabase : public TORXDatabaseServices {
public:
    TORXCatalog& Catalog() override { Unused(); }
    TORXLockManager& LockManager() override { Unused(); }
    TORXSchemaObjectManagers& TableManagers() override { Unused(); }
    TORXSchemaObjectManagers& ViewManagers() override { Unused(); }
    TORXSchemaObjectManagers& RoutineManagers() override { Unused(); }
    TORXFileManager& SchemaFileManager(TORXSchema&) override { Unused(); }
    std::string SchemaFolder(TORXSchema&) override { Unused(); }
    bool InTransaction() override { return false; }
    TORXSessionServices& Session() override { Unused(); }
    TORXStorageEvaluator& Evaluator() override { Unused(); }
    TORXExecutionFactory& ExecutionFactory() override { Unused(); }
    void Open() override { ++uses; }
    void Close(bool force) override {
        --uses;
        closes.push_back(force);
    }

    std::int32_t uses = 1;
    std::vector<bool> closes;

private:
    [[noreturn]] static void Unused() { throw std::logic_error("not used by the cursor value tests"); }
};

// A cursor value whose cursor is made by a function and whose join filter
// is applied by another.
class TTestCursorValue : public TORXCursorValue {
public:
    using TORXCursorValue::TORXCursorValue;

    std::function<std::unique_ptr<TORXCursor>()> make;
    std::function<void()> activate;
    std::int32_t activations = 0;
    std::int32_t progressChecks = 0;
    std::int32_t stopAfterChecks = -1;

protected:
    std::unique_ptr<TORXCursor> OpenTableCursor(TORXDatabaseServices&) override { return make(); }
    void ActivateJoinFilter() override {
        ++activations;
        if (activate) activate();
    }
    bool CheckProgress() override { return ++progressChecks != stopAfterChecks; }
};

struct JoinFixture : TSqlConfig {
    JoinFixture() : evaluator(true) {
        context.SetDatabase(&database);
        previous = evaluator.ExchangeContext(&context);
        from = nodes.Add(tkClause);
    }
    ~JoinFixture() { evaluator.RestoreContext(previous); }

    // A FROM source with its conditions and join-list items, a cursor over
    // the codes and a value; the source is added to the FROM list.
    TTestCursorValue& AddSource(const std::string& name, std::vector<std::int32_t> codes,
                                std::vector<bool> deleted = {}) {
        TORXExprToken* node = nodes.Add(tkTableReference, 0, from);
        node->Name = name;
        nodes.Add(tkClause, 0, node);
        nodes.Add(tkClause, 0, node);
        nodes.Add(tkClause, 0, node);
        auto value = std::make_unique<TTestCursorValue>(evaluator, node);
        TTestCursorValue& result = *value;
        value->make = [this, codes, deleted]() -> std::unique_ptr<TORXCursor> {
            auto cursor = std::make_unique<TJoinCursor>(&config, codes, deleted);
            cursors.push_back(cursor.get());
            return cursor;
        };
        node->Value = std::move(value);
        return result;
    }

    // Joins inner to outer with the join type; the join filter keeps the
    // inner rows whose code equals the outer row's code.
    void Join(TTestCursorValue& outer, TTestCursorValue& inner, std::uint8_t type) {
        TORXExprToken* entry = nodes.Add(tkJoin, type, outer.SourceNode()->Item(2));
        entry->Target = inner.SourceNode();
        inner.SetJoinFilter(type == clCommaJoin ? 0 : 2);
        inner.activate = [&outer, &inner] {
            const std::int32_t code = outer.Row()->RowValues()[2].GetAsInteger();
            static_cast<TJoinCursor*>(inner.Cursor())->Show([code](std::int32_t c) { return c == code; });
        };
    }

    static std::string Code(TTestCursorValue& value) {
        const TORXValue& code = value.Row()->RowValues()[2];
        return code.IsNull() ? "NULL" : std::to_string(code.GetAsInteger());
    }

    // "outer/inner" per joined row.
    std::vector<std::string> Walk(TTestCursorValue& outer, TTestCursorValue& inner, bool progress = false) {
        std::vector<std::string> rows;
        bool cont = true;
        for (bool ok = outer.FirstJoinedRow(progress, cont); ok; ok = outer.NextJoinedRow(progress, cont))
            rows.push_back(Code(outer) + "/" + Code(inner));
        return rows;
    }

    TORXLocalExprEvaluator evaluator;
    TORXEvaluatorContext context;
    TORXEvaluatorContext* previous = nullptr;
    TUseCountingDatabase database;
    TNodes nodes;
    TORXExprToken* from = nullptr;
    std::vector<TJoinCursor*> cursors;
};

TEST(CursorValue, ReadBeforeOpenNamesTheSourceAndItsPosition) {
    JoinFixture f;
    TORXExprToken* node = f.nodes.Add(tkTableReference, 0, f.from);
    node->Name = "emp";
    node->Line = 1;
    node->Column = 18;
    f.evaluator.PrepareTokenValue(node);
    ASSERT_NE(dynamic_cast<TORXCursorValue*>(node->Value.get()), nullptr);
    EXPECT_EQ(halvo::test::ErrorOf([&] { static_cast<TORXCursorValue&>(*node->Value).GetReferencedValue(); }),
              "1000: An error occurred with the cursor emp at line 1 and column 18 (An attempt was made to "
              "access a closed cursor)");
}

TEST(CursorValue, TheClosedCursorErrorPointsAtTheSourceInTheStatementText) {
    test::TTestSource text{"SELECT name FROM emp"};
    TORXExprParser parser;
    parser.SetSource(&text);
    TORXTokenTree query(parser.ParseQuerySpecification(pfSessionStatement));
    constexpr std::int32_t kQueryFrom = 6;
    TORXExprToken* source = query->Item(kQueryFrom)->Item(0);
    ASSERT_EQ(source->Kind, tkTableReference);
    TORXLocalExprEvaluator evaluator(true);
    evaluator.PrepareTokenValue(source);
    EXPECT_EQ(halvo::test::ErrorOf([&] { static_cast<TORXCursorValue&>(*source->Value).GetReferencedValue(); }),
              "1000: An error occurred with the cursor emp at line 1 and column 18 (An attempt was made to "
              "access a closed cursor)");
}

TEST(CursorValue, OpensOnTheContextDatabaseAndGivesItBack) {
    JoinFixture f;
    {
        TTestCursorValue& value = f.AddSource("dept", {5, 6, 7});
        f.evaluator.OpenTableValue(value.SourceNode());
        EXPECT_EQ(f.database.uses, 2);
        EXPECT_EQ(value.OpenedDatabase(), &f.database);
        EXPECT_EQ(value.GetAsString(), "n1");  // the first cursor column of row 1
        EXPECT_EQ(JoinFixture::Code(value), "5");
        // Opened again: refreshed and back on the first row.
        f.cursors[0]->Next();
        f.evaluator.OpenTableValue(value.SourceNode());
        EXPECT_EQ(f.cursors[0]->refreshes, 1);
        EXPECT_EQ(f.cursors.size(), 1u);
        EXPECT_EQ(JoinFixture::Code(value), "5");
        value.SourceNode()->Value.reset();
    }
    EXPECT_EQ(f.database.uses, 1);
    EXPECT_EQ(f.database.closes, std::vector<bool>{false});

    // A cursor that cannot be opened gives the database back at once.
    TTestCursorValue& failing = f.AddSource("gone", {});
    failing.make = []() -> std::unique_ptr<TORXCursor> { throw EORXRuntimeError("no such table"); };
    EXPECT_EQ(halvo::test::ErrorOf([&] { failing.OpenCursorValue(); }), "runtime: no such table");
    EXPECT_EQ(f.database.uses, 1);
    EXPECT_EQ(failing.OpenedDatabase(), nullptr);
    EXPECT_EQ(failing.Cursor(), nullptr);
}

TEST(CursorValue, InnerJoinSkipsOuterRowsWithoutAMatchAndDeletedRows) {
    JoinFixture f;
    // dept 4 is deleted; the only employee of dept 2 is deleted.
    TTestCursorValue& dept = f.AddSource("dept", {1, 2, 3, 4}, {false, false, false, true});
    TTestCursorValue& emp = f.AddSource("emp", {1, 2, 1, 3, 4}, {false, true, false, false, false});
    f.Join(dept, emp, clInnerJoin);
    dept.OpenCursorValue();
    emp.OpenCursorValue();
    EXPECT_EQ(f.Walk(dept, emp), (std::vector<std::string>{"1/1", "1/1", "3/3"}));
    // The join filter was applied again for every live outer row.
    EXPECT_EQ(emp.activations, 3);
}

TEST(CursorValue, LeftOuterJoinGivesOneRowWithNullsForAnOuterRowWithoutAMatch) {
    JoinFixture f;
    TTestCursorValue& dept = f.AddSource("dept", {1, 2, 3});
    TTestCursorValue& emp = f.AddSource("emp", {3, 1, 1});
    f.Join(dept, emp, clLeftOuterJoin);
    dept.OpenCursorValue();
    emp.OpenCursorValue();
    EXPECT_EQ(f.Walk(dept, emp), (std::vector<std::string>{"1/1", "1/1", "2/NULL", "3/3"}));
    // A join without a condition of its own pairs every row with every row.
    JoinFixture g;
    TTestCursorValue& a = g.AddSource("a", {1, 2});
    TTestCursorValue& b = g.AddSource("b", {7, 8});
    g.Join(a, b, clCommaJoin);
    b.activate = nullptr;
    a.OpenCursorValue();
    b.OpenCursorValue();
    EXPECT_EQ(g.Walk(a, b), (std::vector<std::string>{"1/7", "1/8", "2/7", "2/8"}));
    EXPECT_EQ(b.activations, 0);
}

TEST(CursorValue, AStoppedProgressEndsTheIteration) {
    JoinFixture f;
    TTestCursorValue& dept = f.AddSource("dept", {9, 9, 9, 1});
    TTestCursorValue& emp = f.AddSource("emp", {1});
    f.Join(dept, emp, clInnerJoin);
    dept.OpenCursorValue();
    emp.OpenCursorValue();
    dept.stopAfterChecks = 2;
    bool cont = true;
    EXPECT_FALSE(dept.FirstJoinedRow(true, cont));
    EXPECT_FALSE(cont);
    EXPECT_EQ(dept.progressChecks, 2);
    // Without the progress flag the same walk reaches the match.
    EXPECT_EQ(f.Walk(dept, emp), (std::vector<std::string>{"1/1"}));
}

}  // namespace
}  // namespace halvo::testing
