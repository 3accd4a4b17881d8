// The navigator base: every object that walks the rows of one table (row-file
// and index navigators, the filter and cursor navigators above them) keeps
// its beginning- and end-of-set flags here and shares one skip: after a move,
// go on in the move's direction to the next acceptable row, turn round when
// that direction runs out, and settle the two flags.
//
// Directions: 1 forward, 2 backward; above 1 counts as backward, 0 as forward.
// The out flag `stop` of the moves says that navigation cannot go on (a row
// that cannot be read, for instance) and is handed back to the caller; the
// stop flag of IsRowAcceptable only ends the search in one direction.
#pragma once

#include <cstdint>

namespace halvo {

class TORXKeyValues;

constexpr std::int32_t kNavigateForward = 1;
constexpr std::int32_t kNavigateBackward = 2;

class TORXNavigator {
public:
    TORXNavigator() = default;
    TORXNavigator(const TORXNavigator&) = delete;
    TORXNavigator& operator=(const TORXNavigator&) = delete;
    virtual ~TORXNavigator() = default;

    // BOF: no acceptable row lies before the current position; EOF: none
    // after it.
    bool GetBOF() const { return bof_; }
    bool GetEOF() const { return eof_; }
    void SetBOF(bool flag) { bof_ = flag; }
    void SetEOF(bool flag) { eof_ = flag; }

    virtual std::int32_t GetRowCount() = 0;
    // Empties the current row and sets its values NULL.
    virtual void ClearCurrentRow() = 0;
    // Whether the row may be shown; a set stop ends the search in that
    // direction. Every row is acceptable here.
    virtual bool IsRowAcceptable(std::int32_t rowNumber, std::int32_t direction, bool& stop);
    virtual std::int32_t GetCurrentRowNumber() = 0;
    virtual std::int32_t ReadAheadCount(std::int32_t direction, std::int32_t count);
    virtual bool SetToRowValues(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                                bool caseInsensitive) = 0;
    virtual bool SetToRowNumber(std::int32_t rowNumber, bool& stop) = 0;
    virtual bool SetToSequenceNumber(std::int32_t sequenceNumber, bool& stop) = 0;
    // The moves answer True when they end on a row and the flag of their
    // direction is not set.
    virtual bool MoveFirst(bool& stop);
    virtual bool MoveNext(bool& stop) = 0;
    virtual bool MovePrior(bool& stop) = 0;
    virtual bool MoveLast(bool& stop);
    // Goes on from the current row in the direction to the nearest acceptable
    // row, turning round when that direction runs out; with none at all the
    // current row is cleared and both flags are set. A call made while a skip
    // runs (from IsRowAcceptable, say) returns at once.
    virtual void SkipToAcceptableRow(std::int32_t direction, bool& stop);

private:
    bool bof_ = false;
    bool eof_ = false;
    bool skipping_ = false;
};

}  // namespace halvo
