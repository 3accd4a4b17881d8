// Conditions with NOT over every kind of Boolean operand (constants,
// parameters, casts, columns, predicates) and with unary minus, run on the
// local engine and on SQLite over the same rows: the rows a SELECT finds,
// its COUNT, the rows an UPDATE changes and a DELETE removes, the rows a
// HAVING keeps, an outer join's ON matches, a CHECK lets in, and what CASE
// WHEN answers must be the same on both.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sqlite_sides.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The rows both sides start from. Row 3 holds NULL in every column but the
// key, so each condition meets an unknown operand.
constexpr const char* kCreate =
    "CREATE TABLE T (ID INTEGER PRIMARY KEY, Flag BOOLEAN, N INTEGER, S VARCHAR(20), Mark INTEGER)";
constexpr const char* kCreateChecked =
    "CREATE TABLE K (ID INTEGER PRIMARY KEY, Flag BOOLEAN, N INTEGER, S VARCHAR(20), Mark INTEGER, "
    "CHECK (";
const std::vector<std::string> kRowValues = {
    "(1, TRUE, 5, 'apple', 0)",
    "(2, FALSE, -3, 'banana', 0)",
    "(3, NULL, NULL, NULL, 0)",
    "(4, TRUE, 0, 'berry', 0)",
};

// Puts the rows both sides start from back into T.
void Reset(TSide& side) {
    side.Run("DELETE FROM T");
    for (const std::string& values : kRowValues) side.Run("INSERT INTO T VALUES " + values);
}

// A condition and what its parameters are set to in turn (none: it has
// none). A condition that a CHECK cannot hold (a parameter) is not run
// there.
struct TCase {
    const char* condition;
    std::vector<TArg> args;
};

const std::vector<TArg> kBooleans = {TArg::True, TArg::False, TArg::Null};

const TCase kCases[] = {
    // Boolean constants, alone and beside other conditions.
    {"TRUE", {}},
    {"FALSE", {}},
    {"NOT TRUE", {}},
    {"NOT FALSE", {}},
    {"NOT (NOT TRUE)", {}},
    {"NOT (NOT (NOT FALSE))", {}},
    {"NOT (TRUE)", {}},
    {"ID = 1 AND NOT TRUE", {}},
    {"ID = 1 OR NOT FALSE", {}},
    {"ID = 1 OR NOT TRUE", {}},
    {"NOT (ID = 1 AND TRUE)", {}},
    {"NOT (ID = 1 OR FALSE)", {}},
    {"NOT (NOT TRUE OR ID > 2)", {}},
    {"NOT (1 = 1)", {}},
    {"NOT (1 = 2)", {}},
    // Casts, the unknown among them.
    {"CAST(NULL AS BOOLEAN)", {}},
    {"NOT CAST(NULL AS BOOLEAN)", {}},
    {"ID > 1 OR NOT CAST(NULL AS BOOLEAN)", {}},
    {"NOT (ID > 1 AND CAST(NULL AS BOOLEAN))", {}},
    {"NOT CAST(TRUE AS BOOLEAN)", {}},
    {"NOT CAST(Flag AS BOOLEAN)", {}},
    // Columns.
    {"Flag", {}},
    {"NOT Flag", {}},
    {"NOT (NOT Flag)", {}},
    {"NOT (Flag AND N > 0)", {}},
    {"NOT (Flag OR N > 0)", {}},
    {"NOT (Flag = FALSE)", {}},
    // Predicates under NOT.
    {"NOT (N IS NULL)", {}},
    {"NOT (N IS NOT NULL)", {}},
    {"NOT (Flag IS NULL) AND NOT TRUE", {}},
    {"NOT (S LIKE 'b%')", {}},
    {"NOT (S NOT LIKE 'b%')", {}},
    {"NOT (N IN (5, 0))", {}},
    {"NOT (N NOT IN (5, 0))", {}},
    {"NOT (N BETWEEN 0 AND 5)", {}},
    {"NOT (N NOT BETWEEN 0 AND 5)", {}},
    {"NOT (N BETWEEN -3 AND CAST(NULL AS INTEGER))", {}},
    // Unary minus on constants and columns.
    {"N > -1", {}},
    {"NOT (N > -1)", {}},
    {"NOT (-N < 0)", {}},
    {"NOT (-(-3) = -N)", {}},
    {"-N IN (-5, 3)", {}},
    {"NOT (-N IN (-5, 3))", {}},
    // Parameters.
    {"NOT ?", kBooleans},
    {"NOT (NOT ?)", kBooleans},
    {"ID = 1 AND NOT ?", kBooleans},
    {"ID = 1 OR NOT ?", kBooleans},
    {"NOT (ID = 1 AND ?)", kBooleans},
    {"NOT (Flag = ?)", kBooleans},
};

std::string Describe(const std::string& sql, TArg arg) {
    return arg == TArg::None ? sql : sql + "  [? = " + ArgText(arg) + "]";
}

class ConditionsAgainstSqlite : public ::testing::Test {
protected:
    ConditionsAgainstSqlite() {
        for (TSide* side : Sides()) {
            side->Run(kCreate, TArg::None);
            side->Run("CREATE TABLE U (UID INTEGER PRIMARY KEY)", TArg::None);
            for (int id = 1; id <= 4; ++id)
                side->Run("INSERT INTO U VALUES (" + std::to_string(id) + ")", TArg::None);
            Reset(*side);
        }
    }
    std::vector<TSide*> Sides() { return {&engine, &sqlite}; }

    // Runs the statements on both sides from the same rows and compares each
    // one's rows and rows affected.
    void Compare(const std::vector<std::string>& statements, TArg arg, bool reset) {
        std::vector<std::vector<TRows>> results(2);
        std::vector<std::vector<std::int64_t>> counts(2);
        for (std::size_t s = 0; s < 2; ++s) {
            TSide* side = Sides()[s];
            for (const std::string& sql : statements) {
                std::int64_t affected = 0;
                results[s].push_back(side->Run(sql, arg, &affected));
                counts[s].push_back(affected);
            }
            if (reset) Reset(*side);
        }
        for (std::size_t i = 0; i < statements.size(); ++i) {
            EXPECT_EQ(results[0][i], results[1][i]) << Describe(statements[i], arg);
            if (statements[i].rfind("SELECT", 0) != 0) {
                EXPECT_EQ(counts[0][i], counts[1][i]) << "rows affected: " << Describe(statements[i], arg);
            }
        }
    }

    TEngineSide engine;
    TSqliteSide sqlite;
};

std::vector<TArg> ArgsOf(const TCase& c) {
    return c.args.empty() ? std::vector<TArg>{TArg::None} : c.args;
}

TEST_F(ConditionsAgainstSqlite, SelectAndCountFindTheSameRows) {
    for (const TCase& c : kCases) {
        const std::string cond = c.condition;
        for (TArg arg : ArgsOf(c))
            Compare({"SELECT ID FROM T WHERE " + cond + " ORDER BY ID",
                     "SELECT COUNT(*) FROM T WHERE " + cond},
                    arg, false);
    }
}

TEST_F(ConditionsAgainstSqlite, UpdateChangesTheSameRows) {
    for (const TCase& c : kCases) {
        const std::string cond = c.condition;
        for (TArg arg : ArgsOf(c))
            Compare({"UPDATE T SET Mark = Mark + 1 WHERE " + cond,
                     "SELECT ID, Mark FROM T ORDER BY ID"},
                    arg, true);
    }
}

TEST_F(ConditionsAgainstSqlite, DeleteRemovesTheSameRows) {
    for (const TCase& c : kCases) {
        const std::string cond = c.condition;
        for (TArg arg : ArgsOf(c))
            Compare({"DELETE FROM T WHERE " + cond, "SELECT ID FROM T ORDER BY ID"}, arg, true);
    }
}

TEST_F(ConditionsAgainstSqlite, HavingKeepsTheSameGroups) {
    for (const TCase& c : kCases) {
        const std::string cond = c.condition;
        for (TArg arg : ArgsOf(c))
            Compare({"SELECT ID FROM T GROUP BY ID, Flag, N, S HAVING " + cond + " ORDER BY ID"}, arg,
                    false);
    }
}

TEST_F(ConditionsAgainstSqlite, OuterJoinMatchesTheSameRows) {
    for (const TCase& c : kCases) {
        const std::string cond = c.condition;
        for (TArg arg : ArgsOf(c))
            Compare({"SELECT UID, ID FROM U LEFT OUTER JOIN T ON ID = UID AND (" + cond +
                     ") ORDER BY UID"},
                    arg, false);
    }
}

TEST_F(ConditionsAgainstSqlite, CaseWhenAnswersTheSame) {
    for (const TCase& c : kCases) {
        // A select list holds no parameter.
        if (!c.args.empty()) continue;
        const std::string cond = c.condition;
        for (TArg arg : ArgsOf(c))
            Compare({"SELECT ID, CASE WHEN " + cond + " THEN 1 WHEN NOT (" + cond +
                     ") THEN 0 ELSE 2 END FROM T ORDER BY ID"},
                    arg, false);
    }
}

TEST_F(ConditionsAgainstSqlite, CheckLetsInTheSameRows) {
    for (const TCase& c : kCases) {
        // A CHECK holds no parameter; a bare Boolean column as the whole
        // CHECK is a case of its own (its insert is refused unbound).
        if (!c.args.empty() || std::string(c.condition) == "Flag") continue;
        std::vector<std::string> statements = {std::string(kCreateChecked) + c.condition + "))"};
        for (const std::string& values : kRowValues) {
            statements.push_back("INSERT INTO K VALUES " + values);
        }
        statements.push_back("SELECT ID FROM K ORDER BY ID");
        statements.push_back("DROP TABLE K");
        // The refusals differ in their texts; only which rows got in counts.
        std::vector<TRows> results(2);
        for (std::size_t s = 0; s < 2; ++s) {
            TSide* side = Sides()[s];
            for (std::size_t i = 0; i < statements.size(); ++i) {
                TRows rows = side->Run(statements[i], TArg::None);
                if (i + 2 == statements.size()) results[s] = rows;
                // A CHECK either side refuses is a difference of its own.
                if (i == 0 && !rows.empty()) {
                    results[s] = rows;
                    break;
                }
            }
        }
        EXPECT_EQ(results[0], results[1]) << "CHECK (" << c.condition << ")";
    }
}

}  // namespace
