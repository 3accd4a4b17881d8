// The walk over equal keys: an equality on the leading column of an index
// that is no unique key is answered, when its filter is the cursor's only
// active one, by one descent and a walk over the equal keys into the
// filter's rows, which become the visible rows. Each case runs beside the
// same condition on the general path (a cursor with a second filter active
// first, so that the condition is evaluated seeded into bitmaps) and
// against rows listed here: duplicates, case variants, accented letters of
// Windows-1252, NULL, the empty text, a case-sensitive index compared
// case-insensitively (the general walk), a composite index and a unique key
// (the one-row probe). Another session's changes are seen at the next
// activation. A cursor that drops a filter and creates the next one makes
// it from the dropped one's parts, and it shows nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "filter_path_fixture.h"
#include "orxconfig_index.h"
#include "orxcursor.h"

namespace halvo::testing {
namespace {

// E (id Integer, ci VarChar(20) case-insensitive, cs VarChar(20), n
// Integer): a primary key on id, plain indexes on ci (its case-insensitive
// collation), cs (case-sensitive), n, and (n, id).
struct TEqualKeysTable : TIdTable {
    TEqualKeysTable() : TIdTable(false, true, "E") {
        f.AddColumn("id", dtInteger);
        f.AddColumn("ci", dtChar, 20, kCollationCaseInsensitive);
        f.AddColumn("cs", dtChar, 20);
        f.AddColumn("n", dtInteger);
        f.AddIndex("ById", {"id"}, itPrimaryKey);
        f.AddIndex("ByCi", {"ci"}, itPlain);
        f.AddIndex("ByCs", {"cs"}, itPlain);
        f.AddIndex("ByN", {"n"}, itPlain);
        f.AddIndex("ByNId", {"n", "id"}, itPlain);
        f.Create();
        const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> values = {
            {"Apple", 1},          // 1
            {"apple", 2},          // 2
            {"APPLE", 3},          // 3
            {"Apple", 3},          // 4
            {"Banana", 3},         // 5
            {"caf\xE9", 4},        // 6  (e acute)
            {"CAF\xC9", 4},        // 7  (E acute)
            {"cafe", 4},           // 8
            {"", 5},               // 9
            {"", std::nullopt},    // 10
            {std::nullopt, 5},     // 11
            {std::nullopt, 6},     // 12
            {"Apples", 7},         // 13
            {"appl", 7},           // 14
            {"\xC6ther", 8},       // 15 (AE ligature)
            {"\xE6THER", 8},       // 16 (ae ligature)
        };
        std::int64_t id = 0;
        for (const auto& [text, n] : values) {
            ++id;
            const TCell cell = text ? TCell{*text} : TCell{};
            rows[id] = f.Insert({id, cell, cell, n ? TCell{*n} : TCell{}});
        }
    }

    // The ids the cursor shows, First to EOF, in id order.
    std::vector<std::int64_t> Ids(TORXLocalCursor& cursor) {
        std::vector<std::int64_t> ids = TIdTable::Ids(cursor);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

// The condition alone on one cursor (where the walk applies) and behind an
// always-true filter on another (the general path) show the listed rows;
// the case's shortPath says whether the walk over equal keys answers it.
void ExpectSameRows(TEqualKeysTable& t, TORXLocalCursor& walk, TORXLocalCursor& general, const TPathCase& c) {
    const std::int64_t walksBefore = walk.EqualKeyWalks();
    const std::int64_t generalBefore = general.EqualKeyWalks();
    ExpectSamePathRows(t, walk, general, c, [&](std::int32_t) {
        EXPECT_EQ(walk.EqualKeyWalks() - walksBefore, c.shortPath ? 1 : 0) << c.condition;
        EXPECT_EQ(general.EqualKeyWalks(), generalBefore) << c.condition;
    });
}

TEST(EqualKeys, TheWalkAndTheBitmapPathShowTheSameRows) {
    TEqualKeysTable t;
    const std::int32_t ci = kCaseInsensitive | kNoPartialCompare;
    const TPathCase cases[] = {
        // Duplicates and case variants under the case-insensitive index.
        {"ci = 'apple'", ci, true, {1, 2, 3, 4}},
        {"ci = 'APPLE'", kNoPartialCompare, true, {1, 2, 3, 4}},
        {"'aPPle' = ci", ci, true, {1, 2, 3, 4}},
        {"ci = 'Apples'", ci, true, {13}},
        {"ci = 'Banana'", ci, true, {5}},
        {"ci = 'none'", ci, true, {}},
        // Accented letters and a ligature of Windows-1252 and their cases.
        {"ci = 'caf\xE9'", ci, true, {6, 7}},
        {"ci = 'CAF\xC9'", ci, true, {6, 7}},
        {"ci = 'cafe'", ci, true, {8}},
        {"ci = '\xE6ther'", ci, true, {15, 16}},
        // The empty text is a value; NULL matches nothing (general path).
        {"ci = ''", ci, true, {9, 10}},
        {"ci = CAST(NULL AS VARCHAR(20))", ci, false, {}},
        // The case-sensitive index: its own case only; a comparison that
        // ignores case takes the general walk.
        {"cs = 'Apple'", kNoPartialCompare, true, {1, 4}},
        {"cs = 'apple'", kNoPartialCompare, true, {2}},
        {"cs = 'caf\xE9'", kNoPartialCompare, true, {6}},
        {"cs = 'apple'", ci, false, {1, 2, 3, 4}},
        // Integers with duplicates, through the plain index.
        {"n = 3", 0, true, {3, 4, 5}},
        {"n = 4", 0, true, {6, 7, 8}},
        {"n = 9", 0, true, {}},
        {"n = CAST(NULL AS INTEGER)", 0, false, {}},
        // Not this walk: the unique key (the probe), other comparisons and
        // more than one condition.
        {"id = 5", 0, false, {5}},
        {"n >= 7", 0, false, {13, 14, 15, 16}},
        {"n = 3 AND id > 3", 0, false, {4, 5}},
    };
    auto walk = t.f.OpenCursor(false, "Walk");
    auto general = t.f.OpenCursor(false, "General");
    // Active first on the general cursor: the cases' filters there are
    // seeded from it and never walked alone.
    const std::int32_t seed = general->CreateFilter("id > 0", 0);
    general->ActivateFilter(seed);
    for (const TPathCase& c : cases) ExpectSameRows(t, *walk, *general, c);
    // A cursor in index order takes the walk too; its range is the rows'
    // key span as the general combination makes it.
    auto ordered = t.f.OpenIndexed("ByN", "Ordered");
    const std::int32_t h = ordered->CreateFilter("ci = 'apple'", ci);
    ordered->ActivateFilter(h);
    EXPECT_EQ(ordered->EqualKeyWalks(), 1);
    EXPECT_EQ(t.Ids(*ordered), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST(EqualKeys, AnotherSessionsChangesAreSeenAtTheNextActivation) {
    TEqualKeysTable t;
    auto walk = t.f.OpenCursor(false, "Walk");
    const std::int32_t h = walk->CreateFilter("ci = 'apple'", kCaseInsensitive | kNoPartialCompare);
    auto ids = [&] {
        walk->ActivateFilter(h);
        std::vector<std::int64_t> shown = t.Ids(*walk);
        walk->DeactivateFilter(h);
        return shown;
    };
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    t.f.Delete(t.f.Second(), t.rows[2]);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 3, 4}));
    t.f.InsertAs(t.f.Second(), {std::int64_t{20}, std::string("aPPLE"), std::string("x"), std::int64_t{1}});
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 3, 4, 20}));
    t.f.Update(t.f.Second(), t.rows[4], "ci", std::string("Pear"));
    t.f.Update(t.f.Second(), t.rows[5], "ci", std::string("APPLE"));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 3, 5, 20}));
    EXPECT_EQ(walk->EqualKeyWalks(), 4);
}

TEST(EqualKeys, AFilterMadeFromTheLastDroppedOneShowsNothingOfIt) {
    TEqualKeysTable t;
    auto cursor = t.f.OpenCursor(false, "Reuse");
    const std::int32_t a = cursor->CreateFilter("ci = 'apple'", kCaseInsensitive | kNoPartialCompare);
    cursor->ActivateFilter(a);
    ASSERT_EQ(t.Ids(*cursor), (std::vector<std::int64_t>{1, 2, 3, 4}));
    const TORXLocalFilter* dropped = &cursor->TopLevel().CursorFilters->FindFilter(a);
    cursor->DropFilter(a);
    // Made from the dropped filter's parts, with a handle of its own; not
    // active, it leaves every row visible.
    const std::int32_t b = cursor->CreateFilter("id = 7", 0);
    EXPECT_NE(b, a);
    TORXLocalFilter& made = cursor->TopLevel().CursorFilters->FindFilter(b);
    EXPECT_EQ(&made, dropped);
    EXPECT_FALSE(made.Active());
    EXPECT_EQ(made.Bitmap().Count(), 0);
    EXPECT_EQ(t.Ids(*cursor).size(), 16U);
    EXPECT_THROW(cursor->ActivateFilter(a), std::exception);
    cursor->ActivateFilter(b);
    EXPECT_EQ(t.Ids(*cursor), (std::vector<std::int64_t>{7}));
    cursor->DropFilter(b);
    // A row scan next (no index serves the condition), then a walk again.
    const std::int32_t c = cursor->CreateFilter("n + 0 = 3", 0);
    cursor->ActivateFilter(c);
    EXPECT_EQ(t.Ids(*cursor), (std::vector<std::int64_t>{3, 4, 5}));
    cursor->DropFilter(c);
    const std::int32_t d = cursor->CreateFilter("cs = 'Apple'", kNoPartialCompare);
    const std::int32_t e = cursor->CreateFilter("n = 3", 0);
    cursor->ActivateFilter(d);
    cursor->ActivateFilter(e);
    EXPECT_EQ(t.Ids(*cursor), (std::vector<std::int64_t>{4}));
    cursor->DropFilter(d);
    EXPECT_EQ(t.Ids(*cursor), (std::vector<std::int64_t>{3, 4, 5}));
    cursor->DropFilter(e);
    EXPECT_EQ(t.Ids(*cursor).size(), 16U);
}

}  // namespace
}  // namespace halvo::testing
