// The differential check against SQLite in its short, seeded form: random
// queries, views, set operations, rolled-back changes and transactions
// over the same rows on the local engine and on SQLite must give the same
// row multisets;
// the engine must agree with itself over indexed and unindexed tables,
// without join optimisation, with the FROM order permuted and when a
// query's rows are split by a predicate p into p, NOT p and p IS NULL.
// scripts/differential runs the same check for longer with new seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "sql_differential.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Forms this run leaves out (held); the longer run (scripts/differential)
// writes every form unless told otherwise.
const std::set<THeldForm> kHeld = {};

// Each run: the seed of the tables' contents, the seed of the statements,
// how many cases.
struct TRun {
    std::uint64_t contents;
    std::uint64_t queries;
    std::uint64_t cases;
};

const TRun kRuns[] = {{1, 1001, 100}, {2, 2002, 100}, {3, 3003, 100}, {4, 4004, 100}};

void PrintTo(const TRun& run, std::ostream* out) {
    *out << "contents seed " << run.contents << ", query seed " << run.queries << ", " << run.cases << " cases";
}

// Reports at most this many mismatches of a run: each is shrunk, and the
// first few say enough.
constexpr int kMostReported = 3;

// Each run is a test of its own, so that CTest runs them side by side.
class SqliteDifferentialRun : public ::testing::TestWithParam<TRun> {};

TEST_P(SqliteDifferentialRun, GeneratedStatementsAgree) {
    const TRun& run = GetParam();
    TEngineSide engine;
    TSqliteSide sqlite;
    TDifferential check(engine, sqlite, run.contents, kHeld);
    check.Load();
    int reported = 0;
    for (std::uint64_t n = 0; n < run.cases && reported < kMostReported; ++n) {
        if (std::optional<TMismatch> m = check.RunCase(run.queries, n)) {
            ADD_FAILURE() << TDifferential::Describe(*m);
            ++reported;
        }
    }
    if (reported > 0) return;
    // Every case compared answers of both sides, and the answers were not
    // mostly empty: a case that compares nothing, or only empty answers,
    // checks nothing. The engine's own checks ran too.
    const TDifferential::TStats& stats = check.Stats();
    EXPECT_EQ(stats.cases, run.cases);
    EXPECT_EQ(stats.compared, stats.cases);
    EXPECT_GE(stats.withRows * 4, stats.cases);
    EXPECT_GE(stats.engineStatements, 2 * stats.cases);
    EXPECT_GE(stats.sqliteStatements * 2, stats.cases);
    if (kHeld.count(THeldForm::NoJoinOptimizeCheck) == 0) {
        EXPECT_GE(stats.noJoinOptimize * 4, stats.cases);
    }
    if (kHeld.count(THeldForm::PermutedFromCheck) == 0) {
        EXPECT_GE(stats.permuted * 4, stats.cases);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeded, SqliteDifferentialRun, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<TRun>& info) {
                             return "contents" + std::to_string(info.param.contents);
                         });

// 3000 generated cases.
std::vector<TDiffCase> Generated(const std::set<THeldForm>& held) {
    TSqliteSide unused;
    TDifferential check(unused, unused, 1, held);
    std::vector<TDiffCase> cases;
    for (std::uint64_t n = 0; n < 3000; ++n) cases.push_back(check.Generate(7, n));
    return cases;
}

// The statements of 3000 generated cases, as the engine runs them or as
// SQLite does: per case, one statement a line.
std::vector<std::vector<std::string>> GeneratedCases(const std::set<THeldForm>& held, bool sqlite) {
    std::vector<std::vector<std::string>> cases;
    for (const TDiffCase& c : Generated(held)) {
        std::vector<std::string> lines;
        for (const std::string& s : c.setup) lines.push_back(TDifferential::Text(s, sqlite));
        for (const std::string& s : c.body) lines.push_back(TDifferential::Text(s, sqlite));
        lines.push_back(TDifferential::Text(c.statement, sqlite));
        if (!c.predicate.empty()) lines.push_back(TDifferential::Text(c.predicate, sqlite));
        cases.push_back(lines);
    }
    return cases;
}

// Whether text holds pattern, in which "*" stands for any characters and
// "#" for one or more digits (never followed by a digit in a pattern).
bool Holds(const std::string& text, const std::string& pattern) {
    const std::string p = "*" + pattern + "*";
    std::size_t si = 0, pi = 0, starP = std::string::npos, starS = 0;
    auto digit = [&](std::size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    while (si < text.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starS = si;
        } else if (pi < p.size() && p[pi] == '#' && digit(si)) {
            while (digit(si)) ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] != '#' && p[pi] == text[si]) {
            ++si;
            ++pi;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// Whether some line of some case holds one of the patterns.
bool AnyHolds(const std::vector<std::vector<std::string>>& cases, const std::vector<std::string>& patterns) {
    for (const std::vector<std::string>& lines : cases)
        for (const std::string& line : lines)
            for (const std::string& pattern : patterns)
                if (Holds(line, pattern)) return true;
    return false;
}

// Whether a case creates a grouped view and then a view that reads it.
bool ViewOverGroupedView(const std::vector<std::vector<std::string>>& cases) {
    for (const std::vector<std::string>& lines : cases) {
        std::vector<std::string> grouped;
        for (const std::string& line : lines) {
            if (line.rfind("CREATE VIEW ", 0) != 0) continue;
            for (const std::string& view : grouped)
                if (line.find(" FROM " + view + " AS q") != std::string::npos) return true;
            if (line.find(" GROUP BY ") != std::string::npos)
                grouped.push_back(line.substr(12, line.find(' ', 12) - 12));
        }
    }
    return false;
}

// Whether a line holds HAVING with no GROUP BY before it.
bool HavingWithoutGroupBy(const std::vector<std::vector<std::string>>& cases) {
    for (const std::vector<std::string>& lines : cases)
        for (const std::string& line : lines)
            for (std::size_t at = line.find(" HAVING "); at != std::string::npos; at = line.find(" HAVING ", at + 1))
                if (line.rfind("GROUP BY", at) == std::string::npos) return true;
    return false;
}

// Where the parenthesis closing before at opens; npos when none does.
std::size_t OpeningOf(const std::string& line, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i-- > 0;) {
        if (line[i] == ')') ++depth;
        if (line[i] == '(' && depth-- == 0) return i;
    }
    return std::string::npos;
}

// Where the parenthesis opening at at closes; npos when none does.
std::size_t ClosingOf(const std::string& line, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i < line.size(); ++i) {
        if (line[i] == '(') ++depth;
        if (line[i] == ')' && --depth == 0) return i;
    }
    return std::string::npos;
}

// Whether a condition's text is NOT, AND or OR over conditions: "NOT (...)"
// whole, or "(... AND ...)" / "(... OR ...)" with the word outside the
// inner parentheses (BETWEEN's AND is not a connective).
bool IsConnective(const std::string& cond) {
    if (cond.rfind("NOT (", 0) == 0) return ClosingOf(cond, 4) == cond.size() - 1;
    if (cond.empty() || cond[0] != '(' || ClosingOf(cond, 0) != cond.size() - 1) return false;
    int depth = 0;
    bool between = false;
    for (std::size_t i = 1; i + 1 < cond.size(); ++i) {
        depth += cond[i] == '(' ? 1 : cond[i] == ')' ? -1 : 0;
        if (depth != 0) continue;
        if (cond.compare(i, 9, " BETWEEN ") == 0) between = true;
        if (cond.compare(i, 4, " OR ") == 0) return true;
        if (cond.compare(i, 5, " AND ") == 0) {
            if (!between) return true;
            between = false;
        }
    }
    return false;
}

// Whether some line holds "(c) IS NULL" where c is a connective.
bool ConnectiveInIsNull(const std::vector<std::vector<std::string>>& cases) {
    for (const auto& lines : cases)
        for (const std::string& line : lines)
            for (std::size_t at = line.find(") IS NULL"); at != std::string::npos; at = line.find(") IS NULL", at + 1)) {
                const std::size_t open = OpeningOf(line, at);
                if (open != std::string::npos && IsConnective(line.substr(open + 1, at - open - 1))) return true;
            }
    return false;
}

// Whether some line holds "CASE WHEN c THEN" where c is a connective.
bool ConnectiveInCaseWhen(const std::vector<std::vector<std::string>>& cases) {
    for (const auto& lines : cases)
        for (const std::string& line : lines)
            for (std::size_t at = line.find("CASE WHEN "); at != std::string::npos; at = line.find("CASE WHEN ", at + 1)) {
                const std::size_t then = line.find(" THEN ", at);
                if (then != std::string::npos && IsConnective(line.substr(at + 10, then - at - 10))) return true;
            }
    return false;
}

// Whether some subquery's WHERE holds a connective (OR, or NOT over a
// condition in parentheses; its parts are joined by AND anyway).
bool ConnectiveInSubqueryWhere(const std::vector<std::vector<std::string>>& cases) {
    for (const auto& lines : cases)
        for (const std::string& line : lines)
            for (std::size_t at = line.find("(SELECT "); at != std::string::npos; at = line.find("(SELECT ", at + 1)) {
                const std::string subquery = line.substr(at, ClosingOf(line, at) - at);
                const std::size_t where = subquery.find(" WHERE ");
                if (subquery.find("(SELECT ", 1) != std::string::npos || where == std::string::npos) continue;
                if (subquery.find(" OR ", where) != std::string::npos ||
                    subquery.find("NOT (", where) != std::string::npos)
                    return true;
            }
    return false;
}

// Whether a grouped query's HAVING holds a subquery that reads one of the
// query's group keys (a source's column, "s#." or "q#.", named in GROUP
// BY), or an aggregate of the outer query ("MAX(s#." and the like after the
// subquery's WHERE).
bool HavingSubqueryReads(const std::vector<std::vector<std::string>>& cases, bool aggregate) {
    for (const auto& lines : cases)
        for (const std::string& line : lines)
            for (std::size_t having = line.find(" HAVING "); having != std::string::npos;
                 having = line.find(" HAVING ", having + 1)) {
                const std::size_t group = line.rfind(" GROUP BY ", having);
                if (group == std::string::npos) continue;
                std::vector<std::string> keys;
                std::stringstream list(line.substr(group + 10, having - group - 10));
                for (std::string key; std::getline(list, key, ',');) keys.push_back(key.substr(key.find_first_not_of(' ')));
                for (std::size_t at = line.find("(SELECT ", having); at != std::string::npos;
                     at = line.find("(SELECT ", at + 1)) {
                    const std::size_t close = ClosingOf(line, at);
                    const std::size_t where = line.find(" WHERE ", at);
                    if (close == std::string::npos || where == std::string::npos || where > close) continue;
                    const std::string inside = line.substr(where, close - where);
                    if (aggregate) {
                        for (const char* pattern : {"MAX(s#.", "MIN(s#.", "SUM(s#.", "COUNT(s#."})
                            if (Holds(inside, pattern)) return true;
                    } else {
                        for (const std::string& key : keys)
                            if (inside.find(" " + key) != std::string::npos) return true;
                    }
                }
            }
    return false;
}

// An inner join nested under an outer-joined source, in SQLite's text.
const std::vector<std::string> kInnerJoinNested = {"LEFT OUTER JOIN (t# AS s# INNER JOIN ",
                                                   "LEFT OUTER JOIN (v# AS s# INNER JOIN "};

// Every form the check is meant to cover is written: as patterns of the
// engine's text, and of SQLite's own text where the two differ.
TEST(SqliteDifferential, GeneratorWritesEveryForm) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> forms = {
        {"", {"INNER JOIN"}}, {"", {"LEFT OUTER JOIN"}}, {"", {"RIGHT OUTER JOIN"}}, {"", {", t"}},
        {"", {"CREATE VIEW"}}, {"", {"FROM (SELECT"}}, {"", {"DISTINCT"}}, {"", {"GROUP BY"}}, {"", {"HAVING"}},
        {"", {"UNION"}}, {"", {"UNION ALL"}}, {"", {"INTERSECT"}}, {"", {"EXCEPT"}}, {"", {"EXISTS (SELECT"}},
        {"", {"IN (SELECT"}}, {"", {"UPDATE"}}, {"", {"DELETE"}}, {"", {" IS NULL"}}, {"", {" BETWEEN "}},
        {"", {" LIKE "}}, {"", {"(SELECT MAX("}}, {"", {"CASE WHEN"}}, {"", {"COALESCE("}},
        {"", {"CAST(NULL AS INTEGER)"}},
        {"a derived table two deep", {"FROM (SELECT * FROM (SELECT "}},
        {"three deep", {"FROM (SELECT * FROM (SELECT * FROM (SELECT "}},
        {"a view over a view", {"CREATE VIEW v# AS SELECT * FROM v# AS q"}},
        {"a derived table in a view", {"CREATE VIEW v# AS SELECT * FROM (SELECT "}},
        {"a constant first item", {"(SELECT # AS c0, ", "(SELECT -# AS c0, ", "AS SELECT # AS c0, ",
                                   "AS SELECT -# AS c0, ", "SELECT DISTINCT # AS c0, "}},
        {"a NULL item", {"SELECT CAST(NULL AS INTEGER) AS c0, ", ", CAST(NULL AS INTEGER) AS c# FROM"}},
        {"a constant last item", {", # AS c# FROM", ", -# AS c# FROM"}},
        {"a computed item over a derived table", {"q#.c# * # AS c#", "q#.c# + # AS c#", "q#.c# - q#.c# AS c#"}},
        {"an aggregate of a constant", {"MIN(#) AS c#", "MAX(#) AS c#"}},
        {"RANGE with its end", {" ORDER BY * RANGE # TO #"}},
        {"RANGE over a WHERE by the key", {" WHERE * ORDER BY q#.k# RANGE "}},
        {"RANGE over all rows", {" RANGE 1) AS ", " RANGE 1 TO 99"}},
        {"a constant ON part",
         {" ON *(3 IN (1, 2))", " ON *('ba' LIKE 'x%')", " ON *(NOT TRUE)", " ON *(1 > 2)"}}};
    const std::vector<std::pair<std::string, std::vector<std::string>>> sqliteForms = {
        {"a join nested after an outer join", {"LEFT OUTER JOIN (* JOIN * ON * ON "}},
        {"an inner join nested after an outer join", kInnerJoinNested},
        {"RANGE as LIMIT", {" LIMIT # OFFSET #"}},
        {"a constant ON part that reads a source before a RIGHT OUTER JOIN",
         {" OR s#.* IS NULL AND s#.* IS NOT NULL)* RIGHT OUTER JOIN "}}};
    const auto all = GeneratedCases({}, false);
    for (const auto& [what, patterns] : forms) EXPECT_TRUE(AnyHolds(all, patterns)) << what << " " << patterns[0];
    EXPECT_TRUE(ViewOverGroupedView(all));
    EXPECT_TRUE(ConnectiveInIsNull(all));
    EXPECT_TRUE(ConnectiveInCaseWhen(all));
    EXPECT_TRUE(ConnectiveInSubqueryWhere(all));
    EXPECT_TRUE(HavingSubqueryReads(all, false));
    EXPECT_TRUE(HavingSubqueryReads(all, true));
    const auto sqlite = GeneratedCases({}, true);
    for (const auto& [what, patterns] : sqliteForms) EXPECT_TRUE(AnyHolds(sqlite, patterns)) << what;
    EXPECT_FALSE(AnyHolds(sqlite, {" RANGE "}));
}

// The rows a transaction case inserts: before its transaction (committed)
// and inside it, counted from its lists of VALUES; and whether it inserts
// through INSERT ... SELECT inside, updates and deletes inside.
struct TTransactionShape {
    int committed = 0, inserted = 0;
    bool wide = false, insertSelect = false, update = false, remove = false;
};

TTransactionShape ShapeOf(const TDiffCase& c) {
    TTransactionShape shape;
    shape.wide = c.setup.at(0).find("VARCHAR(100)") != std::string::npos;
    for (std::size_t i = 0; i < c.body.size(); ++i) {
        const std::string text = TDifferential::Text(c.body[i]);
        const bool inside = i >= c.begin;
        if (text.rfind("INSERT INTO n1 VALUES ", 0) == 0) {
            int rows = 1;
            for (std::size_t at = text.find("), ("); at != std::string::npos; at = text.find("), (", at + 1)) ++rows;
            (inside ? shape.inserted : shape.committed) += rows;
        }
        shape.insertSelect = shape.insertSelect || (inside && text.rfind("INSERT INTO n1 SELECT ", 0) == 0);
        shape.update = shape.update || (inside && text.rfind("UPDATE n1 SET ", 0) == 0);
        shape.remove = shape.remove || (inside && text.rfind("DELETE FROM n1", 0) == 0);
    }
    return shape;
}

// Transaction cases insert past a block's worth of narrow rows (over 819
// of them) and of wide ones (over 300) into a table with committed rows,
// or an empty one, through INSERT ... SELECT too, update and delete inside
// the transaction and end with COMMIT and with ROLLBACK.
TEST(SqliteDifferential, GeneratorWritesTransactions) {
    bool narrowPast = false, widePast = false, empty = false, insertSelect = false, changes = false;
    bool commit = false, rollback = false;
    for (const TDiffCase& c : Generated({})) {
        if (c.kind != TDiffCase::TKind::Transaction) continue;
        const TTransactionShape shape = ShapeOf(c);
        narrowPast = narrowPast || (!shape.wide && shape.committed > 0 && shape.inserted > 819);
        widePast = widePast || (shape.wide && shape.committed > 0 && shape.inserted > 300);
        empty = empty || (shape.committed == 0 && shape.inserted > 300);
        insertSelect = insertSelect || shape.insertSelect;
        changes = changes || (shape.update && shape.remove);
        (c.commit ? commit : rollback) = true;
    }
    EXPECT_TRUE(narrowPast);
    EXPECT_TRUE(widePast);
    EXPECT_TRUE(empty);
    EXPECT_TRUE(insertSelect);
    EXPECT_TRUE(changes);
    EXPECT_TRUE(commit);
    EXPECT_TRUE(rollback);
}

// A side that, as if it read a transaction's rows from the committed file
// only, refuses every read inside a transaction once the transaction has
// inserted more than 819 rows.
class TBoundarySide : public TSqliteSide {
public:
    TRows Run(const std::string& sql, TArg arg = TArg::None, std::int64_t* affected = nullptr) override {
        std::int64_t count = 0;
        TRows rows = TSqliteSide::Run(sql, arg, &count);
        if (affected != nullptr) *affected = count;
        if (open_ && sql.rfind("INSERT", 0) == 0) inserted_ += count;
        if (open_ && inserted_ > 819 && sql.rfind("SELECT", 0) == 0) return {"error 601 The table n1 is corrupt"};
        return rows;
    }
    std::string Begin() override {
        open_ = true;
        inserted_ = 0;
        return TSqliteSide::Begin();
    }
    std::string Commit() override {
        open_ = false;
        return TSqliteSide::Commit();
    }
    std::string Rollback() override {
        open_ = false;
        return TSqliteSide::Rollback();
    }

private:
    bool open_ = false;
    std::int64_t inserted_ = 0;
};

// Such a side is found by a transaction case that inserts past the
// boundary, and the report shrinks the case to the statements it needs.
TEST(SqliteDifferential, TransactionCaseFindsReadsPastABoundary) {
    TBoundarySide boundary;
    TSqliteSide sqlite;
    TDifferential check(boundary, sqlite, 5, {THeldForm::NoJoinOptimizeCheck, THeldForm::PermutedFromCheck});
    check.Load();
    std::uint64_t n = 0;
    for (; n < 3000; ++n) {
        const TDiffCase c = check.Generate(11, n);
        if (c.kind == TDiffCase::TKind::Transaction && ShapeOf(c).inserted > 900) break;
    }
    ASSERT_LT(n, 3000U);
    const std::optional<TMismatch> found = check.RunCase(11, n);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->what, "answers inside the transaction differ");
    EXPECT_LT(found->reduced.body.size(), found->original.body.size());
    EXPECT_GT(ShapeOf(found->reduced).inserted, 819);
    const std::string text = TDifferential::Describe(*found);
    EXPECT_NE(text.find("START TRANSACTION;"), std::string::npos) << text;
    EXPECT_NE(text.find("error 601"), std::string::npos) << text;
}

// The forms this run holds are left out, every other one still written.
TEST(SqliteDifferential, HeldFormsAreLeftOut) {
    if (kHeld.empty()) GTEST_SKIP() << "this run holds no form";
    const auto all = GeneratedCases(kHeld, false);
    const auto sqlite = GeneratedCases(kHeld, true);
    for (const char* word : {"INNER JOIN", "LEFT OUTER JOIN", "CREATE VIEW", "FROM (SELECT", "GROUP BY"})
        EXPECT_TRUE(AnyHolds(all, {word})) << word;
    // Each held form's marks in the text: found in no line.
    const std::vector<std::pair<THeldForm, std::vector<std::string>>> marks = {
        {THeldForm::RangeInView, {" RANGE "}},
        {THeldForm::NestedView, {"FROM (SELECT * FROM (SELECT ", "FROM v# AS q"}},
        {THeldForm::ConstantItemInView, {"MIN(#) AS c", "MAX(#) AS c", "CAST(NULL AS INTEGER) AS c"}},
        {THeldForm::JoinNestedAfterOuterJoin, kInnerJoinNested},
        {THeldForm::ConstantPartBeforeRightJoin, {" OR s#.* IS NULL AND s#.* IS NOT NULL)"}},
        {THeldForm::Transaction, {"CREATE TABLE n#", "START TRANSACTION"}}};
    for (const auto& [form, patterns] : marks) {
        if (kHeld.count(form) == 0) continue;
        const bool sqliteText =
            form == THeldForm::ConstantPartBeforeRightJoin || form == THeldForm::JoinNestedAfterOuterJoin;
        EXPECT_FALSE(AnyHolds(sqliteText ? sqlite : all, patterns))
            << HeldFormName(form);
    }
    if (kHeld.count(THeldForm::HavingWithoutGroupBy) != 0) {
        EXPECT_FALSE(HavingWithoutGroupBy(all));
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
    // The losing side is SQLite too: it runs no form only the dialect reads.
    TDifferential check(losing, sqlite, 5,
                        {THeldForm::RangeInView, THeldForm::JoinNestedAfterOuterJoin, THeldForm::NoJoinOptimizeCheck,
                         THeldForm::PermutedFromCheck});
    check.Load();
    std::optional<TMismatch> found;
    for (std::uint64_t n = 0; n < 200 && !found; ++n) {
        found = check.RunCase(11, n);
        if (found && found->what.find("rows differ") == std::string::npos) found.reset();
    }
    ASSERT_TRUE(found.has_value());
    const std::string text = TDifferential::Describe(*found);
    EXPECT_NE(text.find("contents seed 5"), std::string::npos) << text;
    // The report's smallest case is the reduced statement, whole, and that
    // is smaller than the generated one.
    const std::size_t smallest = text.find("  smallest case:\n");
    const std::size_t rows = text.find("  over the rows:\n");
    ASSERT_NE(smallest, std::string::npos) << text;
    ASSERT_NE(rows, std::string::npos) << text;
    EXPECT_NE(text.substr(smallest, rows - smallest).find("    " + TDifferential::Text(found->reduced.statement) + ";\n"),
              std::string::npos)
        << text;
    EXPECT_LT(found->reduced.statement.size(), found->original.statement.size()) << text;
    EXPECT_EQ(found->left.size() + 1, found->right.size()) << text;
    EXPECT_NE(text.find(found->right[0]), std::string::npos) << text;
    // The smallest case needs at most two rows of a table to lose one.
    EXPECT_EQ(found->right.size(), 2U) << text;
}

}  // namespace
