// What the tests of a filter's short paths (the key probe, the walk over
// equal keys) share: a table of the local-cursor fixture whose rows carry
// an id in their first column, the ids a cursor shows, and a case of their
// tables of conditions run on a cursor where the short path applies and on
// one that takes the general path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "local_cursor_fixture.h"

namespace halvo::testing {

// The options of CreateFilter.
constexpr std::int32_t kCaseInsensitive = 1;
constexpr std::int32_t kNoPartialCompare = 2;

// A table whose first column (after the row ID) is an integer id; the
// test's constructor defines, creates and fills it.
struct TIdTable {
    TIdTable(bool onDisk, bool standardNulls, const std::string& name) : f(onDisk, standardNulls, name) {}

    // The ids the cursor shows, First to EOF, in the cursor's order; its
    // row count must agree.
    std::vector<std::int64_t> Ids(TORXLocalCursor& cursor) {
        std::vector<std::int64_t> ids;
        auto row = cursor.NewRow();
        for (bool on = cursor.First(); on && !cursor.IsEOF(); on = cursor.Next()) {
            cursor.ReadRowAtPosition(*row);
            ids.push_back(row->RowValues()[1].GetAsInteger());
        }
        EXPECT_EQ(cursor.GetRowCount(), static_cast<std::int32_t>(ids.size()));
        return ids;
    }

    TLocalCursorFixture f;
    // The row number of each id.
    std::map<std::int64_t, std::int32_t> rows;
};

struct TPathCase {
    const char* condition;
    std::int32_t options;
    // Whether the short path answers it (else the general one).
    bool shortPath;
    std::vector<std::int64_t> ids;
};

// The case's condition as a filter on both cursors, active on both; then
// checkShortPath(shortHandle) with them active, and both cursors show the
// case's ids (as t.Ids reads them); both filters are dropped at the end.
template <class Table, class Check>
void ExpectSamePathRows(Table& t, TORXLocalCursor& shortCursor, TORXLocalCursor& general, const TPathCase& c,
                        Check checkShortPath) {
    const std::int32_t shortHandle = shortCursor.CreateFilter(c.condition, c.options);
    const std::int32_t generalHandle = general.CreateFilter(c.condition, c.options);
    shortCursor.ActivateFilter(shortHandle);
    general.ActivateFilter(generalHandle);
    checkShortPath(shortHandle);
    EXPECT_EQ(t.Ids(shortCursor), c.ids) << c.condition;
    EXPECT_EQ(t.Ids(general), c.ids) << c.condition;
    shortCursor.DropFilter(shortHandle);
    general.DropFilter(generalHandle);
}

}  // namespace halvo::testing
