// Filter conditions: compilation and analysis, index walks against row
// scans over an unindexed copy of the column, seeding, and the bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "filter_test_table.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Both ends are included; a last number below the first gives an empty list.
std::vector<std::int32_t> Range(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> rows;
    for (std::int32_t n = first; n <= last; ++n) rows.push_back(n);
    return rows;
}

// k = 1..1000 in rows 1..1000.
class Thousand : public ::testing::Test {
protected:
    // Row numbers follow the order of insertion, so row n holds k = n. The tests rely on this when
    // they use values of k as expected row numbers.
    void SetUp() override {
        t.Begin();
        // The third value, v, repeats 0 to 6 and has no index, which makes it the column for
        // conditions that need a scan.
        for (std::int32_t k = 1; k <= 1000; ++k) t.Insert({k, "n" + std::to_string(k), k % 7});
        t.End();
    }
    FilterTestTable t;
};

TEST_F(Thousand, AnIndexedComparisonIsWalkedAndMatchesTheScan) {
    auto expr = t.Compile("k < 100");
    // The access method tells how a condition is served: 2 by walking an index alone, 1 by an
    // index walk whose rows are then checked against the rest of the condition, and 0 by a row
    // scan.
    EXPECT_EQ(expr->Root()->AccessMethod, 2);
    EXPECT_EQ(expr->FilterKind(), 2);
    EXPECT_EQ(expr->Root()->NavigatorIndex, 0);
    EXPECT_EQ(expr->Root()->ScanName, "T.ByK");
    // The estimate comes without running the walk, so it only has to be near the true 99.
    EXPECT_NEAR(expr->Root()->EstimatedCount, 99, 15);
    EXPECT_EQ(t.Rows(*expr), Range(1, 99));
    t.Release(*expr);

    // k2 holds the same values without an index, so the scan gives an independent answer to the
    // same question.
    auto scan = t.Compile("k2 < 100");
    EXPECT_EQ(scan->Root()->AccessMethod, 0);
    EXPECT_EQ(t.Rows(*scan), Range(1, 99));
    t.Release(*scan);
}

TEST_F(Thousand, AndWalksTheIndexAndScansOnlyTheRowsFound) {
    // The unindexed condition is written first on purpose, so that finding the index walk on the
    // left proves that the operands were swapped.
    auto expr = t.Compile("v = 3 AND k BETWEEN 10 AND 30");
    // The index-served condition is moved to the front.
    EXPECT_EQ(expr->Root()->Left()->AccessMethod, 2);
    EXPECT_EQ(expr->Root()->AccessMethod, 1);
    // Of the rows 10 to 30 the ones with k % 7 = 3 remain: 10, 17 and 24.
    std::vector<std::int32_t> expected;
    for (std::int32_t k = 10; k <= 30; ++k)
        if (k % 7 == 3) expected.push_back(k);
    EXPECT_EQ(t.Rows(*expr), expected);
    t.Release(*expr);
}

TEST_F(Thousand, OrOfAnIndexedAndAScannedConditionIsOneScan) {
    // The index on k cannot narrow this condition, because a row that fails k = 5 may still pass v
    // = 6. Every row has to be read anyway, so one scan checks both sides.
    auto expr = t.Compile("k = 5 OR v = 6");
    EXPECT_EQ(expr->Root()->AccessMethod, 0);
    std::vector<std::int32_t> expected;
    for (std::int32_t k = 1; k <= 1000; ++k)
        if (k == 5 || k % 7 == 6) expected.push_back(k);
    EXPECT_EQ(t.Rows(*expr), expected);
    t.Release(*expr);
}

TEST_F(Thousand, SeededEvaluationKeepsOnlySeedRows) {
    // The seed is in ascending order, and so is the expected list built from it.
    const std::vector<std::int32_t> seed = {3, 50, 120, 700};
    // The texts cover a walk, a scan, two walks joined by OR, and a walk combined with a checked
    // condition.
    for (const char* text : {"k < 100", "v = 3", "k < 100 OR k > 600", "k > 2 AND v <> 0"}) {
        auto expr = t.Compile(text);
        // The result without a seed is the reference. It must be in ascending order for the binary
        // search below.
        auto all = t.Rows(*expr);
        std::vector<std::int32_t> expected;
        for (std::int32_t n : seed)
            if (std::binary_search(all.begin(), all.end(), n)) expected.push_back(n);
        // The same compiled condition is run a second time, now limited to the seed. For k < 100
        // the rows 3 and 50 stay.
        EXPECT_EQ(t.Rows(*expr, &seed), expected) << text;
        t.Release(*expr);
    }
}

TEST_F(Thousand, ConstantConditionsGiveAllLiveRowsOrNone) {
    // Row 10 is deleted so that the tests below can tell live rows from all rows ever inserted.
    t.Begin();
    t.Delete(10);
    t.End();
    // The condition names no column, yet it must give the live rows and not simply every row
    // number.
    auto all = t.Rows("1 = 1");
    EXPECT_EQ(all.size(), 999u);
    EXPECT_FALSE(std::binary_search(all.begin(), all.end(), 10));
    EXPECT_TRUE(t.Rows("1 = 0").empty());
    // Deleted rows never pass a scan or a walk.
    auto scan = t.Rows("v >= 0");
    EXPECT_EQ(scan.size(), 999u);
    // The walk crosses the key of the deleted row and must leave it out.
    EXPECT_EQ(t.Rows("k BETWEEN 9 AND 11"), (std::vector<std::int32_t>{9, 11}));
}

TEST_F(Thousand, BadConditionsAreCompileErrorsWithLineAndColumn) {
    // The failing column name is the first word, so its position is known exactly.
    const auto unknown = ErrorOf([&] { t.Compile("nosuch < 3"); });
    EXPECT_EQ(unknown.first, 700);
    EXPECT_NE(unknown.second.find("line 1 and column 1"), std::string::npos) << unknown.second;
    EXPECT_NE(unknown.second.find("filter expression"), std::string::npos) << unknown.second;
    const auto syntax = ErrorOf([&] { t.Compile("k <"); });
    EXPECT_EQ(syntax.first, 700);
    EXPECT_NE(syntax.second.find("line 1"), std::string::npos) << syntax.second;
    // The text compiles as an expression but yields a text and not a truth value, so it cannot
    // serve as a filter.
    const auto mistyped = ErrorOf([&] { t.Compile("name || 'x'"); });
    EXPECT_EQ(mistyped.first, 700) << mistyped.second;
    // A failed compilation must not leave the table's read lock behind.
    EXPECT_FALSE(t.owner.HoldsReadLock());
}

}  // namespace

namespace {

// Random conditions over a column pair: %K and %N stand for the indexed
// columns k and name, or for their unindexed copies k2 and name2.
class ConditionMaker {
public:
    // A fixed seed lets a failing condition be produced again.
    explicit ConditionMaker(std::uint32_t seed) : random_(seed) {}

    // Joins two smaller conditions in about one of three cases while depth is left, and otherwise
    // returns a single one. The depth falls with each level, so the recursion ends; depth 3 gives
    // at most eight single conditions. The parentheses keep the grouping as it was drawn.
    std::string Make(int depth) {
        if (depth > 0 && Pick(3) == 0) {
            const char* op = Pick(2) == 0 ? " AND " : " OR ";
            return "(" + Make(depth - 1) + op + Make(depth - 1) + ")";
        }
        return Atom();
    }

private:
    // Gives 0 to n - 1; n must be above 0.
    int Pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
    // The numbers run from -2 to 42 while the test's column holds 0 to 40, so some fall outside
    // the keys at both ends. About one in twelve is NULL.
    std::string Number() { return Pick(12) == 0 ? "CAST(NULL AS INTEGER)" : std::to_string(Pick(45) - 2); }
    // One to four items. NULL can come from here or from Number, so lists made only of NULLs occur
    // too.
    std::string List() {
        std::string list;
        const int n = 1 + Pick(4);
        for (int i = 0; i < n; ++i) list += (i ? ", " : "") + (Pick(8) == 0 ? std::string("CAST(NULL AS INTEGER)") : Number());
        return "(" + list + ")";
    }
    std::string Atom() {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        // These differ in case, and some are the start of a stored name or the empty text, which
        // probes the edges of key ranges.
        static const char* names[] = {"'Ed'", "'ann'", "'Ann'", "'ab'", "'b'", "''", "'Zed'"};
        // The patterns mix literal prefixes, which an index can use as a range, with leading
        // wildcards, an escaped percent sign and a prefix that ends in a space. None may contain
        // %K or %N, because Columns would replace it.
        static const char* patterns[] = {"'a%'", "'A%'", "'Ed%'", "'%b%'", "'_n%'", "'%'", "'ab%'", "'b\\%%' ESCAPE '\\'", "'%d'", "'Ed %'"};
        // The number given to each Pick must match the length of the list it indexes, 6, 7 or 10.
        // Cases 0 and 1 share a branch, which makes plain comparisons twice as likely.
        switch (Pick(11)) {
            case 0:
            case 1: return std::string("%K ") + ops[Pick(6)] + " " + Number();
            case 2: return "%K BETWEEN " + Number() + " AND " + Number();
            case 3: return "%K NOT BETWEEN " + Number() + " AND " + Number();
            case 4: return "%K IN " + List();
            case 5: return "%K NOT IN " + List();
            case 6: return std::string("%N LIKE ") + patterns[Pick(10)];
            case 7: return std::string("%N NOT LIKE ") + patterns[Pick(10)];
            case 8: return Pick(2) == 0 ? "%K IS NULL" : "%N IS NOT NULL";
            case 9: return std::string("%N ") + ops[Pick(6)] + " " + names[Pick(7)];
            default: return Pick(2) == 0 ? "%N IS NULL" : "%K IS NOT NULL";
        }
    }
    std::mt19937 random_;
};

std::string Columns(std::string text, bool indexed) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"%K", indexed ? "k" : "k2"},
                            {"%N", indexed ? "name" : "name2"}}) {
        // Both placeholders are two characters long. The search may go on at the place of the
        // replacement, since the column names contain no placeholder.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, 2, to);
    }
    return text;
}

// The NULL setting, and whether the indexes' column is descending.
class WalksAgainstScans : public ::testing::TestWithParam<std::pair<bool, bool>> {};

TEST_P(WalksAgainstScans, RandomConditionsGiveTheSameRows) {
    const bool standardNulls = GetParam().first;
    // The last argument makes the index columns descending, which must not change any result.
    FilterTestTable t(standardNulls, false, nullptr, 512, false, GetParam().second);
    std::mt19937 random(standardNulls ? 7 : 11);
    // The names include pairs that differ only in case or trailing spaces, real % and _ characters
    // and the empty text, which is not the same as NULL.
    const char* names[] = {"Ann", "ann", "Abe", "a", "ab", "abc", "Ed", "Ed  ", "b%c", "b_c", "Zed", "", "anna"};
    t.Begin();
    std::vector<std::int32_t> rows;
    for (int i = 0; i < 400; ++i) {
        TFilterRow row;
        // About one in seven rows leaves k NULL. The others share 41 values, so most keys occur
        // several times.
        if (random() % 7 != 0) row.k = static_cast<std::int32_t>(random() % 41);
        if (random() % 8 != 0) row.name = names[random() % 13];
        rows.push_back(t.Insert(row));
    }
    // Eleven rows spread over the table are deleted, so walks and scans both meet entries they
    // must leave out.
    for (int i = 0; i < 400; i += 37) t.Delete(rows[static_cast<size_t>(i)]);
    t.End();

    ConditionMaker maker(standardNulls ? 1234 : 4321);
    int walked = 0;
    int compiled = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string text = maker.Make(3);
        // Declared anew in each round, so a condition that fails leaves its rows empty and its
        // error set.
        std::vector<std::int32_t> byIndex, byScan;
        std::string indexError, scanError;
        try {
            auto expr = t.Compile(Columns(text, true));
            // Counts the conditions for which an index was used at all, alone or with a check of
            // the rows found.
            if (expr->Root()->AccessMethod > 0) ++walked;
            ++compiled;
            byIndex = t.Rows(*expr);
            t.Release(*expr);
        } catch (const EORXException& e) {
            indexError = e.ErrorMessage();
        }
        try {
            auto expr = t.Compile(Columns(text, false));
            // A condition on the copies must never find an index, or the comparison would test the
            // walk against itself.
            EXPECT_EQ(expr->Root()->AccessMethod, 0) << text;
            byScan = t.Rows(*expr);
            t.Release(*expr);
        } catch (const EORXException& e) {
            scanError = e.ErrorMessage();
        }
        // Both forms must fail or succeed together. Only the presence of an error is compared,
        // because the two texts name different columns.
        EXPECT_EQ(indexError.empty(), scanError.empty()) << text << ": " << indexError << " / " << scanError;
        EXPECT_EQ(byIndex, byScan) << text;
        EXPECT_FALSE(t.owner.HoldsReadLock());
    }
    // These bounds keep the test meaningful: without them it would also pass if nearly every
    // condition failed to compile or none used an index.
    EXPECT_GT(compiled, 300);
    EXPECT_GT(walked, 100);
}

INSTANTIATE_TEST_SUITE_P(NullSettings, WalksAgainstScans,
                         ::testing::Values(std::pair{true, false}, std::pair{false, false}, std::pair{true, true},
                                           std::pair{false, true}),
                         [](const auto& info) {
                             // The name is built from both flags, so each of the four combinations
                             // gets its own; {false, true} becomes NullsRankFirstDescending.
                             return std::string(info.param.first ? "Standard" : "NullsRankFirst") +
                                    (info.param.second ? "Descending" : "");
                         });

}  // namespace

namespace {

TEST(FilterText, PrefixLikeAndTrailingSpacesAgreeThroughIndexAndScan) {
    FilterTestTable t(true, true);
    t.Begin();
    for (const char* name : {"Ann", "abe", "ab", "Ed  ", "Ed", "Edda", "a%b"}) t.Insert({1, name, 0});
    t.End();
    struct Case {
        const char* condition;
        std::vector<std::int32_t> rows;
        std::int32_t level;
    };
    // The row numbers follow the list of names above. Equality ignores trailing spaces and finds
    // both "Ed  " and "Ed", while LIKE '%d' finds only "Ed" because LIKE counts the spaces. Even a
    // pattern without a literal prefix and NOT LIKE are answered from the index.
    const Case cases[] = {
        {"%N LIKE 'a%'", {2, 3, 7}, 2},
        {"%N = 'Ed'", {4, 5}, 2},
        {"%N LIKE 'Ed%'", {4, 5, 6}, 2},
        {"%N LIKE '%d'", {5}, 2},
        {"%N LIKE 'a\\%%' ESCAPE '\\'", {7}, 2},
        {"%N NOT LIKE 'a%'", {1, 4, 5, 6}, 2},
        {"%N LIKE 'A%'", {1}, 2},
    };
    for (const Case& c : cases) {
        auto walk = t.Compile(Columns(c.condition, true));
        EXPECT_EQ(walk->Root()->AccessMethod, c.level) << c.condition;
        EXPECT_EQ(walk->Root()->NavigatorIndex, 1) << c.condition;
        EXPECT_EQ(t.Rows(*walk), c.rows) << c.condition;
        t.Release(*walk);
        // The same condition on the unindexed copy must give the same rows.
        EXPECT_EQ(t.Rows(Columns(c.condition, false)), c.rows) << c.condition;
    }
    // A prefix LIKE is a key range: its length is the literal prefix.
    auto prefix = t.Compile("name LIKE 'Ed%'");
    // The literal part of 'Ed%' is "Ed", two characters.
    EXPECT_EQ(prefix->Root()->PartialMatchLength, 2);
    t.Release(*prefix);
}

TEST(FilterText, FilterOptionsMakeCaseInsensitiveAndPrefixMatches) {
    FilterTestTable t(true, true);
    t.Begin();
    for (const char* name : {"abcd", "ABC", "abx", "Abc", "xabc"}) t.Insert({1, name, 0});
    t.End();
    // Case-insensitive: the case-insensitive index serves the column.
    auto ci = t.Compile("name = 'abc'", true, true);
    EXPECT_EQ(ci->Root()->NavigatorIndex, 2);
    // "ABC" and "Abc" match whatever their case, but "abcd" does not, because the whole text is
    // compared.
    EXPECT_EQ(t.Rows(*ci), (std::vector<std::int32_t>{2, 4}));
    t.Release(*ci);
    // Without no-partial-compare a trailing "*" is a prefix match.
    auto partial = t.Compile("name = 'abc*'", false, false);
    // The length covers "abc" without the star.
    EXPECT_EQ(partial->Root()->PartialMatchLength, 3);
    // Case still counts here, so "ABC" and "Abc" are left out.
    EXPECT_EQ(t.Rows(*partial), (std::vector<std::int32_t>{1}));
    t.Release(*partial);
    auto both = t.Compile("name = 'abc*'", true, false);
    // With both options the prefix also matches in any case; "abx" and "xabc" do not begin with
    // it.
    EXPECT_EQ(t.Rows(*both), (std::vector<std::int32_t>{1, 2, 4}));
    t.Release(*both);
    auto literal = t.Compile("name = 'abc*'", false, true);
    // The star is now an ordinary character, and no name contains one.
    EXPECT_TRUE(t.Rows(*literal).empty());
    t.Release(*literal);
    // The options must act in the same way when the column has no index.
    auto scanned = t.Compile("name2 = 'abc*'", true, false);
    EXPECT_EQ(t.Rows(*scanned), (std::vector<std::int32_t>{1, 2, 4}));
    t.Release(*scanned);
}

TEST(FilterNulls, NullValuesPassNoRowsUnderStandardBehaviour) {
    FilterTestTable t(true);
    t.Begin();
    t.Insert({1, "a", 0});
    t.Insert({{}, {}, 0});
    t.Insert({5, "b", 0});
    t.End();
    // A comparison with NULL is never TRUE, not even <>, so no row passes. Each condition is run
    // through the index and through a scan, which must agree.
    for (const char* condition : {"%K = CAST(NULL AS INTEGER)", "%K <> CAST(NULL AS INTEGER)",
                                  "%K BETWEEN CAST(NULL AS INTEGER) AND 5", "%K IN (CAST(NULL AS INTEGER))",
                                  "%K NOT IN (CAST(NULL AS INTEGER), CAST(NULL AS INTEGER))",
                                  "%N LIKE CAST(NULL AS VARCHAR(4))", "%K < CAST(NULL AS INTEGER)"}) {
        EXPECT_TRUE(t.Rows(Columns(condition, true)).empty()) << condition;
        EXPECT_TRUE(t.Rows(Columns(condition, false)).empty()) << condition;
    }
    // <> with a number never includes a NULL column.
    EXPECT_EQ(t.Rows("k <> 5"), (std::vector<std::int32_t>{1}));
    // IS NULL asks about the NULL itself, so it does find the row.
    EXPECT_EQ(t.Rows("k IS NULL"), (std::vector<std::int32_t>{2}));
    EXPECT_FALSE(t.owner.HoldsReadLock());
}

TEST(FilterNulls, ConditionsANullCouldPassAreScannedWithoutStandardBehaviour) {
    FilterTestTable t(false);
    t.Begin();
    t.Insert({1, "a", 0});
    t.Insert({{}, {}, 0});
    t.Insert({5, "b", 0});
    t.End();
    struct Case {
        const char* condition;
        std::int32_t level;
        std::vector<std::int32_t> rows;
    };
    // Without standard behaviour NULL ranks below every number, so row 2 passes k < 3, k <> 5 and
    // k NOT IN (1); such conditions are scanned. A NULL cannot pass k > 3 or k IN (5, 1), so these
    // can use the index, and so can IS NULL.
    const Case cases[] = {
        {"k < 3", 0, {1, 2}},     {"k > 3", 2, {3}},           {"k <> 5", 0, {1, 2}},
        {"k = CAST(NULL AS INTEGER)", 0, {2}},     {"k IN (5, CAST(NULL AS INTEGER))", 0, {2, 3}},
        {"k IN (5, 1)", 2, {1, 3}},
        {"k NOT IN (1)", 0, {2, 3}}, {"name LIKE '%'", 0, {1, 2, 3}}, {"k IS NULL", 2, {2}},
    };
    for (const Case& c : cases) {
        auto expr = t.Compile(c.condition);
        EXPECT_EQ(expr->Root()->AccessMethod, c.level) << c.condition;
        EXPECT_EQ(t.Rows(*expr), c.rows) << c.condition;
        t.Release(*expr);
    }
}

TEST(FilterRestart, AWalkAndAScanUnderAnInterleavingWriterFinishAndReleaseTheReadLock) {
    // Two sessions work on one table: the writer creates it and the reader is opened on it, so
    // changes of the first reach the second.
    FilterTestTable writer(true);
    writer.Begin();
    // k % 30 equals 7 in ten of the 300 rows: 7, 37 and so on up to 277.
    for (std::int32_t k = 1; k <= 300; ++k) writer.Insert({k % 30, "x", k % 3});
    writer.End();
    FilterTestTable reader(true, false, &writer);
    std::size_t expected = 10;
    for (const char* condition : {"k = 7", "k2 = 7"}) {
        std::int32_t deleted = 0;
        // Each pass loses one matching row to the hook below, so 9 rows are expected first and
        // then 8.
        --expected;
        // The hook runs inside the reader's evaluation, just before it checks for changes, which
        // places the deletion at a known point without threads.
        reader.owner.beforeCheck = [&] {
            // Another session deletes a row that matches, between two reads.
            writer.Begin();
            for (std::int32_t row = 1; row <= 300; ++row) {
                bool stop = false;
                writer.nav->SetToRowNumber(row, stop);
                // Status 0 marks a live row. The second pass therefore skips the row deleted in
                // the first one and takes the next match.
                if (writer.nav->CurrentRow().Status() == 0 && writer.nav->CurrentValues()[1].GetAsInteger() == 7) {
                    deleted = row;
                    break;
                }
            }
            writer.Delete(deleted);
            writer.End();
        };
        const std::int32_t checksBefore = reader.owner.changeChecks;
        auto rows = reader.Rows(condition);
        // Proves that the reader really checked for changes, so that the hook had its chance to
        // run.
        EXPECT_GT(reader.owner.changeChecks, checksBefore) << condition;
        EXPECT_NE(deleted, 0);
        // The row matched when the evaluation began, so its absence shows that the reader took in
        // the change and did not return what it had read before.
        EXPECT_FALSE(std::binary_search(rows.begin(), rows.end(), deleted)) << condition;
        EXPECT_EQ(rows.size(), expected) << condition;
        EXPECT_FALSE(reader.owner.HoldsReadLock()) << condition;
        // The writer can take the table's Write lock at once.
        EXPECT_TRUE(writer.owner.AcquireWriteLock());
        writer.owner.ReleaseWriteLock();
    }
}

}  // namespace

namespace {

TEST(FilterWords, ContainsWalksTheTextIndex) {
    // The last argument adds a word index on name, which the tests below find as navigator 2.
    FilterTestTable t(true, false, nullptr, 512, true);
    t.Begin();
    for (const char* name : {"red apple", "green apple", "red car"}) t.Insert({1, name, 0});
    // A row with a NULL name has no words, so it can only turn up under DOES NOT CONTAIN.
    t.Insert({1, {}, 0});
    t.Insert({1, "blue", 0});
    t.Insert({1, "apple pie", 0});
    // "apple pie" would match several of the conditions, so a deleted row that slipped through
    // would show.
    t.Delete(6);
    t.End();
    struct Case {
        const char* condition;
        std::vector<std::int32_t> rows;
    };
    // All words of the text must occur, in any case, and a star may stand within a word or at its
    // end. DOES NOT CONTAIN is the exact complement among the live rows: it keeps rows that lack
    // at least one word, and row 4 with its NULL name, even under standard NULL behaviour.
    const Case cases[] = {
        {"name CONTAINS 'apple'", {1, 2}},
        {"name CONTAINS 'red apple'", {1}},
        {"name CONTAINS 'APPLE'", {1, 2}},
        {"name CONTAINS 'ap*'", {1, 2}},
        {"name CONTAINS 'r*d ap*'", {1}},
        {"name DOES NOT CONTAIN 'apple'", {3, 4, 5}},
        {"name DOES NOT CONTAIN 'red apple'", {2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        auto expr = t.Compile(c.condition);
        EXPECT_EQ(expr->Root()->AccessMethod, 2) << c.condition;
        EXPECT_EQ(expr->Root()->NavigatorIndex, 2) << c.condition;
        EXPECT_EQ(t.Rows(*expr), c.rows) << c.condition;
        t.Release(*expr);
    }
    // With another condition the words narrow an index walk.
    EXPECT_EQ(t.Rows("k = 1 AND name CONTAINS 'red'"), (std::vector<std::int32_t>{1, 3}));
}

TEST(FilterWords, AWildcardWordEstimatesEveryKeyOfTheTextIndex) {
    FilterTestTable t(true, false, nullptr, 512, true);
    t.Begin();
    for (const char* name : {"red apple", "green apple", "red car", "blue"}) t.Insert({1, name, 0});
    t.End();
    const std::int32_t words = t.filterTable.IndexNavigator(2).KeyCount();
    // The index holds one key for each word of each row: 2 + 2 + 2 + 1 = 7, with "red" and "apple"
    // counted twice.
    ASSERT_EQ(words, 7);
    struct Case {
        const char* condition;
        std::int32_t estimate;
    };
    // A plain word is estimated by its own keys, 2 for "apple". A word with a wildcard counts as
    // all 7 keys, and it sets the estimate even beside the plain word "red".
    const Case cases[] = {
        {"name CONTAINS 'apple'", 2},
        {"name CONTAINS 'ap*'", words},
        {"name CONTAINS 'red ap*'", words},
    };
    for (const Case& c : cases) {
        auto expr = t.Compile(c.condition);
        EXPECT_EQ(expr->Root()->EstimatedCount, c.estimate) << c.condition;
        t.Release(*expr);
    }
}

TEST(FilterCosts, AFalseConstantUnderAndCostsNothing) {
    FilterTestTable t;
    t.Begin();
    for (std::int32_t k = 1; k <= 50; ++k) t.Insert({k, "n", 0});
    t.End();
    // v = 0 alone would pass all 50 rows, but the other side can never be TRUE. The AND as a whole
    // is therefore estimated at no rows and no cost.
    auto expr = t.Compile("v = 0 AND 1 = 2");
    EXPECT_EQ(expr->Root()->EstimatedCount, 0);
    EXPECT_EQ(expr->Root()->EstimatedCost, 0);
    EXPECT_TRUE(t.Rows(*expr).empty());
    t.Release(*expr);
}

}  // namespace
