// The row-file navigator: walks a table's row file in block order and is the
// only code that stores, changes and deletes row blocks. The current row is
// a private copy of its block outside the cache, so it survives cache
// recycling and can be compared with the cached block later.
//
// Ownership: the navigator owns its current row and its row-value lists;
// the row manager is the table's. Blocks read during an operation are
// pinned only inside it and released on every path.
#pragma once

#include <cstdint>
#include <memory>

#include "orxnavigate.h"
#include "orxrowsetfile.h"

namespace halvo {

class TORXRowsetNavigator : public TORXNavigator {
public:
    explicit TORXRowsetNavigator(TORXRowsetManager& manager);
    ~TORXRowsetNavigator() override;

    std::int32_t GetRowCount() override { return manager_.RowCount(); }
    void ClearCurrentRow() override;
    std::int32_t GetCurrentRowNumber() override { return current_->BlockNumber(); }
    // A full scan for a block not deleted, accepted, whose values equal the
    // key values (compared as CompareValues does with partialLength). True
    // when found; else the last block is current with EOF set.
    bool SetToRowValues(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                        bool caseInsensitive) override;
    bool SetToRowNumber(std::int32_t rowNumber, bool& stop) override;
    bool SetToSequenceNumber(std::int32_t, bool&) override { return false; }
    bool MoveFirst(bool& stop) override;
    bool MoveNext(bool& stop) override;
    bool MovePrior(bool& stop) override;
    bool MoveLast(bool& stop) override;

    // Stores a new row of that version: a free block (taking over the BLOB
    // chains of the deleted row it held) or a new one at the end. On failure
    // the block is released and the caller cancels the update.
    virtual void InsertRow(std::int32_t version, TORXRowValues& values, std::int32_t& updateCounter,
                           std::int32_t& rowNumber);
    // Stores new values in a row; its version stays.
    virtual void UpdateRow(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter);
    // Marks the row deleted and frees its block; its bytes stay.
    virtual void DeleteRow(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter);

    // Copies the block as the current row, unless the current row already is
    // that block with the same version and update counter; null clears it.
    void SetCurrentRow(TORXRowsetRow* block);

    TORXRowsetManager& Manager() const { return manager_; }
    TORXRowsetRow& CurrentRow() const { return *current_; }
    TORXRowsetRowValues& CurrentValues() const { return *currentValues_; }

protected:
    // Reads a block for a move; null with stop set on a restart.
    TORXRowsetRow* ReadForMove(std::int32_t block, bool readAhead, std::int32_t direction, bool& stop);
    // No blocks: the current row is cleared and both flags set.
    bool NoBlocks();

private:
    // The value lists for a scan by values and for writing a block are made
    // on first use: most cursors only read their current row.
    TORXRowsetRowValues& ScanValues();
    TORXRowsetRowValues& WriteValues();
    bool MoveTo(std::int32_t block, std::int32_t direction, bool bof, bool eof, bool& stop);

    TORXRowsetManager& manager_;
    std::unique_ptr<TORXRowsetRow> current_;
    std::unique_ptr<TORXRowsetRowValues> currentValues_;
    std::unique_ptr<TORXRowsetRowValues> scanValues_;
    std::unique_ptr<TORXRowsetRowValues> writeValues_;
};

}  // namespace halvo
