// A differential check of the local engine against SQLite: random queries
// over three small tables with NULLs, duplicates and indexes, some of them
// empty or mostly NULL (joins of every kind and order, joins nested after a
// LEFT OUTER JOIN, constant parts in an inner join's ON, conditions over one
// and several sources, views and derived tables nested up to three deep
// that are distinct, grouped, aggregated, joined, hold constant and
// computed items, correlated subqueries or a RANGE, HAVING, set
// operations, UPDATE and DELETE inside a rolled-back transaction) run on
// both, and their row multisets compared. Conditions hold AND, OR and NOT
// at every depth (inside IS NULL, CASE WHEN and subqueries' WHEREs too);
// grouped queries hold correlated subqueries in HAVING that read the
// group's keys and aggregates of the outer query. A transaction case
// commits a few rows to a table of its own, then inside a transaction
// inserts up to about a thousand more (narrow or wide rows, past the
// table's last committed block), reads, updates and deletes them and ends
// with COMMIT or ROLLBACK, every answer compared with SQLite's. Where the dialect and SQLite
// write a query differently (a join nested after an outer join, RANGE,
// a constant ON part SQLite 3.40 runs wrongly), each side runs its own
// text. Beside SQLite the engine is checked against itself: the same query
// over indexed and unindexed copies of the tables, without join
// optimisation (NOJOINOPTIMIZE) and with its FROM order permuted, and a
// query's rows against the union of its rows where p, where NOT p and
// where p IS NULL.
//
// A mismatch is shrunk before it is reported: tokens of its statements and
// rows of the tables are taken away while the mismatch stays.
//
//   TEngineSide engine;
//   TSqliteSide sqlite;
//   TDifferential check(engine, sqlite, contentsSeed, {THeldForm::RangeInView});
//   for (std::uint64_t n = 0; n < 500; ++n)
//       if (auto m = check.RunCase(querySeed, n)) std::cout << check.Describe(*m);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sqlite_sides.h"

namespace halvo::testing {

// Forms and checks the generator can be told to leave out (sql_differential
// --hold FORM); every other form is generated and every other check made.
enum class THeldForm {
    // A WHERE or ON condition that reads several sources other than through
    // a comparison of two bare columns at the head of its conjunction.
    MixedSourceCondition,
    // A RIGHT OUTER JOIN after an INNER JOIN of the same group.
    RightJoinAfterInnerJoin,
    // An INNER JOIN whose ON compares no column of its source with a column
    // of an earlier one.
    InnerJoinWithoutCrossComparison,
    // A comma after a group holding a RIGHT OUTER JOIN.
    CommaAfterRightJoin,
    // A correlated subquery in a view or derived table.
    CorrelatedSubqueryInView,
    // A WHERE or ON condition reading a view or derived table that is
    // DISTINCT, grouped, aggregated or joined.
    ConditionOnBuiltView,
    // HAVING in a query without GROUP BY.
    HavingWithoutGroupBy,
    // INTERSECT of columns whose types or sizes differ.
    IntersectOfDifferentTypes,
    // A view's or derived table's expression column in an ON condition.
    ViewExpressionInJoinCondition,
    // NOT over an IN list holding a NULL item (engine-only partition check).
    NotOverInListWithNull,
    // A subquery in an ON condition, correlated with the joined source or
    // not.
    CorrelatedSubqueryInJoinCondition,
    // An outer join that may leave a view or derived table with an
    // expression column NULL.
    OuterJoinToViewWithExpression,
    // A view or derived table over another one (two and three deep).
    NestedView,
    // Constant and computed items of a view or derived table in any
    // position, an aggregate of a constant.
    ConstantItemInView,
    // RANGE at the end of a view's or derived table's query.
    RangeInView,
    // A join after a LEFT OUTER JOIN other than the chained LEFT OUTER JOIN
    // of the outer-joined source: an inner join nested under it, a join of
    // a source an outer join cannot leave NULL, a nested group's own outer
    // join.
    JoinNestedAfterOuterJoin,
    // A part that reads no source in an inner join's ON (before a RIGHT
    // OUTER JOIN or not).
    ConstantPartBeforeRightJoin,
    // The engine against itself: the query with NOJOINOPTIMIZE.
    NoJoinOptimizeCheck,
    // The engine against itself: the query with its FROM order permuted.
    PermutedFromCheck,
    // Statements inside a transaction over a table of the case's own.
    Transaction,
    // A subquery in HAVING (reading the group's keys or not).
    SubqueryInHaving,
    // An aggregate of the outer query inside a subquery.
    OuterAggregateInSubquery,
};

std::string HeldFormName(THeldForm form);
std::optional<THeldForm> HeldFormByName(const std::string& name);
std::vector<THeldForm> AllHeldForms();

// One generated case: statements that set it up (views, a table), the
// statement compared, and the statements that undo the set-up, each
// set-up statement paired with the teardown statement at the mirrored
// place. Table names are written {t1}, {t2}, {t3}, view names {v0}, {v1},
// the transaction case's own table {n1}: each side fills in the names of
// its own copy.
struct TDiffCase {
    enum class TKind { Query, Change, Partition, Transaction };
    TKind kind = TKind::Query;
    std::vector<std::string> setup;
    std::string statement;
    std::vector<std::string> teardown;
    // Partition: the query, ending in its own WHERE, and the predicate p.
    std::string predicate;
    // Transaction: the statements after the set-up, those from begin on
    // inside a transaction that ends with COMMIT (commit) or ROLLBACK.
    std::vector<std::string> body;
    std::size_t begin = 0;
    bool commit = false;
};

struct TMismatch {
    std::string what;          // which comparison failed
    TDiffCase original;
    TDiffCase reduced;
    std::vector<std::string> rows;  // INSERTs of the rows the reduced case needs
    std::string leftName, rightName;
    TRows left, right;              // the answers of the reduced case
    TRows originalLeft, originalRight;
    std::uint64_t contentsSeed = 0;
    std::uint64_t querySeed = 0;
    std::uint64_t caseNumber = 0;
};

class TDifferential {
public:
    TDifferential(TSide& engine, TSide& sqlite, std::uint64_t contentsSeed, std::set<THeldForm> held);

    // Creates the tables and fills them from the contents seed.
    void Load();
    // Generates case caseNumber of querySeed, runs it and answers its first
    // mismatch, shrunk when shrink is set.
    std::optional<TMismatch> RunCase(std::uint64_t querySeed, std::uint64_t caseNumber, bool shrink = true);
    TDiffCase Generate(std::uint64_t querySeed, std::uint64_t caseNumber) const;
    static std::string Describe(const TMismatch& mismatch);
    // The time SQLite takes for a case's statements alone (what a case the
    // engine does not finish in its time is measured against).
    double SqliteSeconds(const TDiffCase& c);
    // A generated statement as it runs on the engine, or on SQLite.
    static std::string Text(const std::string& statement, bool sqlite = false);
    // A case's statements as a report lists them, one a line.
    static std::string Listing(const TDiffCase& c);
    // The statement with its FROM lists' order permuted (as the permuted
    // check runs it); the statement itself when nothing can move.
    static std::string Permuted(const std::string& statement);

    // What the cases run so far did: each counts once per case, where it
    // ran (a comparison's counts only while no mismatch had been found in
    // the case).
    struct TStats {
        std::uint64_t cases = 0;
        std::uint64_t compared = 0;   // cases whose answers were compared
        std::uint64_t withRows = 0;   // compared cases with a row on the reference side
        std::uint64_t noJoinOptimize = 0;
        std::uint64_t permuted = 0;
        std::uint64_t engineStatements = 0, sqliteStatements = 0;
        std::uint64_t transactions = 0;  // transaction cases compared
        double engineSeconds = 0, sqliteSeconds = 0;  // time the sides took
    };
    const TStats& Stats() const { return stats_; }

private:
    struct TOutcome {
        std::string what;
        std::string leftName, rightName;
        TRows left, right;
        bool sqliteError = false;   // SQLite refused a statement: the case is not valid
        bool engineError = false;
    };
    std::optional<TOutcome> Check(const TDiffCase& c);
    std::optional<TOutcome> CheckQuery(const TDiffCase& c);
    std::optional<TOutcome> CheckChange(const TDiffCase& c);
    std::optional<TOutcome> CheckPartition(const TDiffCase& c);
    std::optional<TOutcome> CheckTransaction(const TDiffCase& c);
    TRows Run(TSide& side, const std::string& statement, int copy, std::int64_t* affected = nullptr);
    TMismatch Shrink(const TDiffCase& c, const TOutcome& first);
    bool StillFails(const TDiffCase& c, const TOutcome& first);
    void Reload();

    TSide& engine_;
    TSide& sqlite_;
    std::uint64_t contentsSeed_;
    std::set<THeldForm> held_;
    std::vector<std::vector<std::string>> rows_;  // per table, the VALUES of each row
    std::vector<std::vector<bool>> present_;      // per table, the rows still in it while shrinking
    TStats stats_;
    bool counting_ = false;  // the first run of a case counts in stats_, not those of its shrinking
};

}  // namespace halvo::testing
