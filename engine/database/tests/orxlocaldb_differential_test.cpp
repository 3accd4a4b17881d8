// The differential check against SQLite in its short, seeded form: random
// queries, views, set operations and rolled-back changes over the same
// rows on the local engine and on SQLite must give the same row multisets;
// the engine must agree with itself over indexed and unindexed tables and
// when a query's rows are split by a predicate p into p, NOT p and
// p IS NULL. scripts/differential runs the same check for longer with new
// seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "sql_differential.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Forms whose faults in the engine await their mending: the generator
// leaves them out of this run. Empty this list once they are mended; the
// longer run (scripts/differential) writes them all unless told otherwise.
const std::set<THeldForm> kAwaitingFixes = {};

// Each run: the seed of the tables' contents, the seed of the statements,
// how many cases.
struct TRun {
    std::uint64_t contents;
    std::uint64_t queries;
    std::uint64_t cases;
};

const TRun kRuns[] = {{1, 1001, 100}, {2, 2002, 100}, {3, 3003, 100}, {4, 4004, 100}};

// Reports at most this many mismatches of a run: each is shrunk, and the
// first few say enough.
constexpr int kMostReported = 3;

TEST(SqliteDifferential, GeneratedStatementsAgree) {
    std::uint64_t statements = 0;
    for (const TRun& run : kRuns) {
        TEngineSide engine;
        TSqliteSide sqlite;
        TDifferential check(engine, sqlite, run.contents, kAwaitingFixes);
        check.Load();
        int reported = 0;
        for (std::uint64_t n = 0; n < run.cases && reported < kMostReported; ++n) {
            if (std::optional<TMismatch> m = check.RunCase(run.queries, n)) {
                ADD_FAILURE() << TDifferential::Describe(*m);
                ++reported;
            }
        }
        statements += check.StatementsRun();
    }
    // The cases ran their statements on both sides, not only generated them.
    EXPECT_GE(statements, 1000U);
}

// Every form the check is meant to cover is written, held ones only when
// not held.
TEST(SqliteDifferential, GeneratorWritesEveryForm) {
    const std::vector<std::string> forms = {
        "INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN", ", t", "CREATE VIEW", "FROM (SELECT", "DISTINCT",
        "GROUP BY", "HAVING", "UNION", "UNION ALL", "INTERSECT", "EXCEPT", "EXISTS (SELECT", "IN (SELECT",
        "UPDATE", "DELETE", " IS NULL", " BETWEEN ", " LIKE ", "(SELECT MAX(", "CASE WHEN", "COALESCE(",
        "CAST(NULL AS INTEGER)"};
    TSqliteSide unused;
    for (bool held : {false, true}) {
        std::set<THeldForm> holds;
        if (held) holds = kAwaitingFixes;
        TDifferential check(unused, unused, 1, holds);
        std::string all;
        for (std::uint64_t n = 0; n < 3000; ++n) {
            TDiffCase c = check.Generate(7, n);
            for (const std::string& s : c.setup) all += TDifferential::Text(s) + "\n";
            all += TDifferential::Text(c.statement) + "\n" + TDifferential::Text(c.predicate) + "\n";
        }
        for (const std::string& form : forms)
            EXPECT_NE(all.find(form), std::string::npos) << form << (held ? " (forms held)" : "");
        if (held && holds.count(THeldForm::HavingWithoutGroupBy) != 0) {
            // no HAVING without a GROUP BY before it in the same statement
            for (std::size_t at = all.find(" HAVING "); at != std::string::npos; at = all.find(" HAVING ", at + 1)) {
                const std::size_t line = all.rfind('\n', at);
                const std::string head = all.substr(line == std::string::npos ? 0 : line, at - line);
                EXPECT_NE(head.find("GROUP BY"), std::string::npos) << head;
            }
        }
    }
}

// A derived table lives on as a temporary view after its statement is
// freed; a later derived table and the database's close (which drops the
// temporary views) must not touch the freed statement's tree.
TEST(SqliteDifferential, DerivedTablesOutliveTheirStatements) {
    TEngineSide engine;
    engine.Run("CREATE TABLE t (a INTEGER)");
    engine.Run("INSERT INTO t VALUES (1), (2)");
    TRows rows = engine.Run("SELECT d.c0 FROM (SELECT t.a AS c0 FROM t) AS d");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (TRows{"1", "2"}));
    EXPECT_EQ(engine.Run("SELECT d.c0 FROM (SELECT t.a AS c0 FROM t WHERE t.a > 1) AS d"), TRows{"2"});
}

// A side that loses a row of each answer with at least two: a mismatch it
// makes is reported with the contents seed, the smallest statement and
// both answers.
class TLosingSide : public TSqliteSide {
public:
    TRows Run(const std::string& sql, TArg arg = TArg::None, std::int64_t* affected = nullptr) override {
        TRows rows = TSqliteSide::Run(sql, arg, affected);
        if (sql.rfind("SELECT", 0) == 0 && rows.size() >= 2 && !IsErrorAnswer(rows)) rows.pop_back();
        return rows;
    }
};

TEST(SqliteDifferential, MismatchIsShrunkAndReported) {
    TLosingSide losing;
    TSqliteSide sqlite;
    TDifferential check(losing, sqlite, 5, {});
    check.Load();
    std::optional<TMismatch> found;
    for (std::uint64_t n = 0; n < 200 && !found; ++n) {
        found = check.RunCase(11, n);
        if (found && found->what.find("rows differ") == std::string::npos) found.reset();
    }
    ASSERT_TRUE(found.has_value());
    const std::string text = TDifferential::Describe(*found);
    EXPECT_NE(text.find("contents seed 5"), std::string::npos) << text;
    EXPECT_NE(text.find(found->reduced.statement.substr(0, 6)), std::string::npos) << text;
    EXPECT_EQ(found->left.size() + 1, found->right.size()) << text;
    EXPECT_NE(text.find(found->right[0]), std::string::npos) << text;
    // The smallest case is no longer than the generated one, and needs at
    // most two rows of a table to lose one.
    EXPECT_LE(found->reduced.statement.size(), found->original.statement.size()) << text;
    EXPECT_EQ(found->right.size(), 2U) << text;
}

}  // namespace
