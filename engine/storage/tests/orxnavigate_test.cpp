// One table of cases drives both skips: the navigator's SkipToAcceptableRow
// and the cursor's SkipToVisibleRow over the same rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "cursor_test_cursor.h"
#include "orxnavigate.h"

namespace halvo::testing {
namespace {

// Rows 1..n with a mask: '1' acceptable; '0' not; 'f' not, and stops the
// search when tested forward; 'm' not, and a move onto it stops the skip;
// 'r' not, and its test calls the skip again.
class TTestNavigator : public TORXNavigator {
public:
    // Starts on the given row without any move. Both end flags are set only for an empty mask, as
    // in a set without rows.
    TTestNavigator(std::string mask, std::int32_t start) : mask_(std::move(mask)), pos(start) {
        SetBOF(mask_.empty());
        SetEOF(mask_.empty());
    }
    std::int32_t GetRowCount() override { return static_cast<std::int32_t>(mask_.size()); }
    // Row 0 stands for no current row, which is what the table expects when nothing is acceptable.
    void ClearCurrentRow() override { pos = 0; }
    // Rows count from 1, so the mask is read at row - 1. The 'r' case calls the running skip again
    // from inside its own test; the inner call must return at once, or the two would call each
    // other without end.
    bool IsRowAcceptable(std::int32_t row, std::int32_t direction, bool& stop) override {
        const char c = mask_[static_cast<std::size_t>(row - 1)];
        if (c == 'r') {
            ++reentries;
            bool inner = false;
            SkipToAcceptableRow(direction, inner);
        }
        // Set on each call, so no stop is left over from an earlier row. Backward, an 'f' row is
        // merely not acceptable.
        stop = c == 'f' && direction == kNavigateForward;
        return c == '1';
    }
    std::int32_t GetCurrentRowNumber() override { return pos; }
    bool SetToRowValues(const TORXKeyValues&, std::int32_t, bool&, bool) override { return false; }
    bool SetToRowNumber(std::int32_t row, bool&) override {
        pos = row;
        return true;
    }
    bool SetToSequenceNumber(std::int32_t, bool&) override { return false; }
    // At the last row it sets EOF and stays where it is, leaving stop alone. A move onto an 'm'
    // row succeeds and asks to stop at the same time, so the skip has to look at both answers.
    bool MoveNext(bool& stop) override {
        if (pos >= GetRowCount()) {
            SetEOF(true);
            return false;
        }
        ++pos;
        SetBOF(false);
        stop = mask_[static_cast<std::size_t>(pos - 1)] == 'm';
        return true;
    }
    // The mirror of MoveNext: BOF is set at row 1, and a real step back clears EOF.
    bool MovePrior(bool& stop) override {
        if (pos <= 1) {
            SetBOF(true);
            return false;
        }
        --pos;
        SetEOF(false);
        stop = mask_[static_cast<std::size_t>(pos - 1)] == 'm';
        return true;
    }

    std::int32_t reentries = 0;

private:
    std::string mask_;

public:
    std::int32_t pos;
};

struct SkipCase {
    const char* name;
    const char* mask;
    std::int32_t start;
    // 1 searches forward first and 2 backward first.
    std::int32_t direction;
    // The navigator's outcome.
    std::int32_t navRow;
    bool navBof;
    bool navEof;
    bool navStop;
    // The cursor's outcome.
    std::int32_t curRow;
    bool curBof;
    bool curEof;
    // What SkipToVisibleRow returns: true when the cursor can stay where it is, which includes the
    // empty set.
    bool visibleWithoutMove;
};

// In "forward turns round" the search from row 3 passes 4 and 5, meets the end, turns and finds
// row 2; EOF stays reported. With "000" the navigator clears its row to 0, while the cursor keeps
// the last row it visited: 1 after a forward start, 3 after a backward one. The 'f' and 'm' stops
// concern the navigator alone, so in those two cases the cursor runs on to row 4.
const std::vector<SkipCase> kSkipCases = {
    {"empty set", "", 0, 1, 0, true, true, false, 0, true, true, true},
    {"standing on an acceptable row", "100", 1, 1, 1, false, false, false, 1, false, false, true},
    {"backward on an acceptable row", "010", 2, 2, 2, false, false, false, 2, false, false, true},
    {"forward to the next acceptable row", "00101", 1, 1, 3, false, false, false, 3, false, false, false},
    {"forward turns round", "01000", 3, 1, 2, false, true, false, 2, false, true, false},
    {"backward turns round", "00010", 3, 2, 4, true, false, false, 4, true, false, false},
    {"nothing acceptable forward", "000", 2, 1, 0, true, true, false, 1, true, true, false},
    {"nothing acceptable backward", "000", 2, 2, 0, true, true, false, 3, true, true, false},
    {"row test stops one direction", "10f10", 2, 1, 1, false, true, false, 4, false, false, false},
    {"move stops the whole skip", "00m10", 1, 1, 3, false, false, true, 4, false, false, false},
    {"re-entrant call returns at once", "r01", 1, 1, 3, false, false, false, 3, false, false, false},
};

TEST(SkipAlgorithms, NavigatorSkipToAcceptableRow) {
    for (const SkipCase& c : kSkipCases) {
        SCOPED_TRACE(c.name);
        TTestNavigator navigator(c.mask, c.start);
        bool stop = false;
        navigator.SkipToAcceptableRow(c.direction, stop);
        EXPECT_EQ(navigator.pos, c.navRow);
        EXPECT_EQ(navigator.GetBOF(), c.navBof);
        EXPECT_EQ(navigator.GetEOF(), c.navEof);
        EXPECT_EQ(stop, c.navStop);
        // Exactly one test of the 'r' row shows that the inner call did not test rows itself.
        EXPECT_EQ(navigator.reentries, std::string(c.mask).find('r') != std::string::npos ? 1 : 0);
    }
}

TEST(SkipAlgorithms, CursorSkipToVisibleRow) {
    for (const SkipCase& c : kSkipCases) {
        SCOPED_TRACE(c.name);
        TSqlConfig sql;
        TTestCursor cursor(&sql.config, c.mask);
        cursor.pos = c.start;
        // Without a filter the cursor treats each row as visible and would not move.
        cursor.FilterByMask();
        EXPECT_EQ(cursor.SkipToVisibleRow(c.direction), c.visibleWithoutMove);
        EXPECT_EQ(cursor.pos, c.curRow);
        // The qualified call goes past any override in the test cursor and reads the state of
        // TORXCursor itself.
        EXPECT_EQ(cursor.TORXCursor::IsBOF(), c.curBof);
        EXPECT_EQ(cursor.TORXCursor::IsEOF(), c.curEof);
        EXPECT_EQ(cursor.reentries, std::string(c.mask).find('r') != std::string::npos ? 1 : 0);
    }
}

TEST(SkipAlgorithms, WithoutAFilterTheCursorDoesNotMove) {
    TSqlConfig sql;
    TTestCursor cursor(&sql.config, "000");
    cursor.pos = 2;
    EXPECT_TRUE(cursor.SkipToVisibleRow(1));
    EXPECT_EQ(cursor.pos, 2);
}

// The qualified names call the base versions and not the overrides above, so the mask of zeros has
// no say. Starting stop at true proves that the base row test clears it.
TEST(SkipAlgorithms, BaseNavigatorAcceptsEveryRow) {
    TTestNavigator navigator("000", 1);
    bool stop = true;
    EXPECT_TRUE(navigator.TORXNavigator::IsRowAcceptable(1, 1, stop));
    EXPECT_FALSE(stop);
    // Asked for up to 50 rows, the base class still answers 1.
    EXPECT_EQ(navigator.ReadAheadCount(1, 50), 1);
    EXPECT_TRUE(navigator.TORXNavigator::MoveFirst(stop));
    EXPECT_TRUE(navigator.TORXNavigator::MoveLast(stop));
}

}  // namespace
}  // namespace halvo::testing
