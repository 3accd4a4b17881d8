// A cursor over an in-memory list of rows with an accept mask, for the
// cursor-base tests. Rows are numbered from 1; row i has __RowID i, Name
// names[i-1] and Code 10 * i. Moves set BOF and EOF like a table cursor: a
// move past either end sets that end's flag and stays on the row.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orxcursor.h"

namespace halvo::testing {

// Gives the base cursor's row-skipping and filter code something to run on without a table. The
// whole position is pos, bof and eof; MoveNext and MovePrior keep the three in step, and
// ReadRowAtPosition turns pos into a row's values. The mask sets the row count from the start but
// hides nothing until FilterByMask installs the filter. Operations these tests have no use for
// throw through Unused, so a test that strays into one fails instead of going on with an invented
// answer.
class TTestCursor : public TORXCursor {
public:
    // Mask characters: '1' visible, anything else hidden; 'r' also calls the
    // skip again from inside the filter.
    TTestCursor(TORXConfig* configuration, std::string mask, bool withColumns = true,
                bool readOnly = false)
        : TORXCursor(configuration, "People", readOnly, false), mask_(std::move(mask)) {
        // Without columns the members keep their initial values: pos 0, both flags set, no names.
        // GetRowCount still answers the mask's length, so moves work, and ReadRowAtPosition stops
        // before it would index names.
        if (!withColumns) return;
        AddColumn("__RowID", dtInteger, 0, 1).SetHidden(true);
        AddColumn("Name", dtChar, 10, 2);
        AddColumn("Code", dtInteger, 0, 3);
        Columns().RebuildLayout();
        BuildCursorColumns();
        for (std::size_t i = 0; i < mask_.size(); ++i) names.push_back("n" + std::to_string(i + 1));
        pos = mask_.empty() ? 0 : 1;
        // A mask of "1r1" starts on row 1 with both flags clear; an empty mask starts at 0 with
        // both set, as no row exists to stand on.
        bof = eof = mask_.empty();
    }

    // The pointer is taken before the item moves into the collection, because item can't be used
    // afterwards. A length of 0 skips SetLength and leaves the column's length as it was.
    TORXColumn& AddColumn(const std::string& name, std::int32_t type, std::int32_t length,
                          std::int32_t id) {
        auto item = Columns().NewItem();
        auto* column = static_cast<TORXColumn*>(item.get());
        column->SetName(name);
        column->SetDataType(type);
        if (length != 0) column->SetLength(length);
        Columns().Add(std::move(item));
        column->SetID(id);
        return *column;
    }

    // Installs the filter that shows the rows the mask marks '1'.
    void FilterByMask() {
        // The lambda holds this, so the cursor must stay at its address while the filter is
        // installed.
        SetRowFilter([this](TORXCursor&, bool& accept) {
            const std::int32_t row = CurrentRow()->RowNumber();
            const char c = mask_[static_cast<std::size_t>(row - 1)];
            // The count goes up before the nested skip, so nested entries are counted too. Since c
            // was read beforehand, an 'r' row ends up hidden even if the skip moves the cursor.
            if (c == 'r') {
                ++reentries;
                SkipToVisibleRow(1);
            }
            accept = c == '1';
        });
    }

    std::int32_t GetActiveIndex() const override { return active; }
    // A position outside the index list, such as -1, leaves the earlier active value in place.
    void SetActiveIndex(std::int32_t position) override {
        TORXCursor::SetActiveIndex(position);
        if (position >= 0 && position < Indexes().Count()) active = position;
    }
    bool IsBOF() override { return bof; }
    bool IsEOF() override { return eof; }
    std::int32_t GetCurrentRowNumber() override { return pos; }
    // Sets the position alone: there is no range check, and bof and eof keep their values.
    void SetToRowNumber(std::int32_t rowNumber) override { pos = rowNumber; }
    std::int32_t GetRowCount() override { return static_cast<std::int32_t>(mask_.size()); }
    std::int32_t GetTableRowCount() override { return GetRowCount(); }
    void ReadRowAtPosition(TORXCursorRow& row) override {
        row.SetRowNumber(pos);
        row.SetRowVersion(100 + pos);
        row.SetUpdateCounter(7);
        // The row number, version and counter are filled in even when this returns; row 3 has
        // version 103. The pos test keeps names from being indexed at -1.
        if (Columns().Count() == 0 || pos < 1) return;
        TORXCursorRowValues& values = row.RowValues();
        values[0].SetAsInteger(pos);
        values[1].SetAsString(names[static_cast<std::size_t>(pos - 1)]);
        values[2].SetAsInteger(10 * pos);
        // Comes after the setters, so nothing they marked as modified remains on a freshly read
        // row.
        values.SetModified(false);
    }
    void MoveNext() override {
        // Reaching the last row doesn't set eof. With two rows, the first call goes from 1 to 2
        // and the second sets eof and stays on 2.
        if (pos >= GetRowCount()) eof = true;
        else {
            ++pos;
            bof = false;
        }
    }
    void MovePrior() override {
        // On a one-row cursor already at eof this sets bof and leaves eof set, so both can be true
        // with a row present.
        if (pos <= 1) bof = true;
        else {
            --pos;
            eof = false;
        }
    }
    void GetCurrentRow(TORXCursorRow& row, bool) override { ReadRowAtPosition(row); }

    void ReadBlob(std::int32_t, std::int32_t, bool, TORXMemoryStream&) override { Unused(); }
    void WriteBlob(std::int32_t, std::int32_t&, std::int32_t&, std::int32_t, TORXMemoryStream&) override {
        Unused();
    }
    void EvaluateExpression(TORXExprToken&, TORXRowValues&) override { Unused(); }
    bool HasRange() override { return false; }
    TORXKeyValues* GetRangeStartKey() override { return nullptr; }
    TORXKeyValues* GetRangeEndKey() override { return nullptr; }
    bool IsFiltered() override { return static_cast<bool>(RowFilter()); }
    double GetExecutionTime() override { return 0; }
    bool First() override { Unused(); }
    bool Next() override { Unused(); }
    bool Prior() override { Unused(); }
    bool Last() override { Unused(); }
    bool Refresh() override { Unused(); }
    bool InsertRow(TORXCursorRow&) override { Unused(); }
    bool UpdateRow(TORXCursorRow&) override { Unused(); }
    bool DeleteRow(TORXCursorRow&) override { Unused(); }
    void CancelRow(TORXCursorRow&) override { Unused(); }
    void Flush() override {}
    bool SetToBookmark(TORXKeyValues&) override { Unused(); }
    void SetToSequenceNumber(std::int32_t) override { Unused(); }
    void SetToRowValues(TORXValues&) override { Unused(); }
    bool LocateRow(TORXMappedCursorColumns&, TORXValues&, bool, std::int32_t) override { Unused(); }
    bool FindKey(TORXKeyValues&, bool, bool) override { Unused(); }
    void SetRange(TORXKeyValues&, TORXKeyValues&) override { Unused(); }
    void CancelRange() override {}
    void SetSequenceRange(std::int32_t, std::int32_t) override { Unused(); }
    void CancelSequenceRange() override {}
    std::int32_t CreateFilter(const std::string&, std::int32_t) override { Unused(); }
    void DropFilter(std::int32_t) override { Unused(); }
    void ActivateFilter(std::int32_t) override { Unused(); }
    void DeactivateFilter(std::int32_t) override { Unused(); }
    void LoadFromStream(TORXMemoryStream&, std::int32_t) override { Unused(); }
    void SaveToStream(TORXMemoryStream&, bool) override { Unused(); }
    void CheckVisibleRow() override { SkipToVisibleRow(0); }
    void Empty(bool) override { Unused(); }
    TORXCachedUpdates* StartCachedUpdates() override { Unused(); }
    void ApplyCachedUpdates(bool) override { Unused(); }
    void CancelCachedUpdates() override {}

    std::vector<std::string> names;
    std::int32_t pos = 0;
    bool bof = true;
    bool eof = true;
    std::int32_t active = -1;
    std::int32_t reentries = 0;

private:
    // Being noreturn lets the overrides with a result call it without a return statement.
    [[noreturn]] static void Unused() { throw std::logic_error("not used by the cursor-base tests"); }
    std::string mask_;
};

}  // namespace halvo::testing
