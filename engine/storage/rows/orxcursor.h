// The cursor base: the interface through which everything above the engine
// works with an open table, view or result set. The local cursor (on the
// table files) and the remote cursor (on a server's answers) implement its
// abstract operations; the base keeps what both share: the column,
// cursor-column, bookmark-column and index lists, the rows the cursor has
// locked, the cached BOF and EOF, the owner's row-filter callback with the
// skip that honours it, and the key and index helpers. The same unit holds
// the cursor row (a row buffer with its values, bookmark and key values, and
// its stream form), the column and key-value classes around it and the
// filter base.
//
// Stream form of a cursor row (little-endian):
//   row number Int32, status Byte, row version Int32, update counter Int32,
//   reserved Int32, then the row buffer from byte 17 to its end; the flagged
//   form adds one Boolean per column (its modified flag) when asked.
// Rows arrive from the network: a form shorter than the row, or flags beyond
// the bytes that remain, raise the stream length error before anything is
// read.
//
// Ownership: a cursor owns its cursor-column and bookmark lists, its row-lock
// set and its current row. Its column and index definitions are either its
// table's, shared read-only with the table's other cursors
// (TORXCursorDefinitions), or its own copy, made when it first asks for them
// to change them (Columns, Indexes); the shared ones stay alive while it
// lives. A cursor row owns its buffer, row values, bookmark and key values
// (the last two refer to the row values). Mapped column lists refer to
// columns the cursor reads and must not outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxcommon_handles.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxrow.h"

namespace halvo {

class TORXCursor;
class TORXCursorRow;
class TORXMappedCursorColumns;

// Row-header fields a cursor row carries before its row data.
constexpr std::int32_t kCursorRowHeaderSize = 17;
// The value a cursor stores in its row locks.
constexpr std::int32_t kCursorRowLockValue = 1;

// ---------------------------------------------------------------------------
// Row values, key values and bookmarks of a cursor row.

class TORXCursorRowValues : public TORXRowValues {
public:
    // The values only read the columns (they may be the table's shared ones).
    TORXCursorRowValues(TORXCursorRow& row, const TORXColumns& columns);

    void ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) override;
    void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                   std::int32_t compressionLevel, TORXMemoryStream& source) override;
    void EvaluateComputed(TORXExprToken& token) override;

private:
    TORXCursorRow& row_;
};

// Key values of a cursor row: references to its row values, compared under
// the key columns of the cursor's active index.
class TORXCursorKeyValues : public TORXKeyValues {
public:
    explicit TORXCursorKeyValues(TORXCursorRow& row) : row_(row) {}

    std::int32_t GetKeyCollation(std::int32_t index) const override;
    bool IsKeyDescending(std::int32_t index) const override;
    // The row-ID column's value under a plain, foreign-key or unique index;
    // 0 under a primary key or a text index.
    std::int32_t GetKeyRowId() const override;
    void SetKeyRowId(std::int32_t) override {}

private:
    TORXCursorRow& row_;
};

// The bookmark of a cursor row.
using TORXBookmarkValues = TORXCursorKeyValues;

// Free-standing key values for the cursor's active index (one owned value
// per key column) with a stored row ID.
class TORXContainedCursorKeyValues : public TORXKeyValues {
public:
    // Needs an active index.
    explicit TORXContainedCursorKeyValues(TORXCursor& cursor);
    ~TORXContainedCursorKeyValues() override;

    bool OwnsValues() const override { return true; }
    std::int32_t GetKeyCollation(std::int32_t index) const override;
    bool IsKeyDescending(std::int32_t index) const override;
    std::int32_t GetKeyRowId() const override { return rowId_; }
    void SetKeyRowId(std::int32_t rowId) override { rowId_ = rowId; }

private:
    TORXCursor& cursor_;
    std::int32_t rowId_ = 0;
};

using TORXContainedBookmarkValues = TORXContainedCursorKeyValues;

// Free-standing values typed like the table columns of mapped cursor columns.
class TORXContainedCursorColumnValues : public TORXValues {
public:
    explicit TORXContainedCursorColumnValues(TORXMappedCursorColumns& columns);
};

// ---------------------------------------------------------------------------
// One row of a cursor.

class TORXCursorRow {
public:
    explicit TORXCursorRow(TORXCursor& cursor);
    virtual ~TORXCursorRow();
    TORXCursorRow(const TORXCursorRow&) = delete;
    TORXCursorRow& operator=(const TORXCursorRow&) = delete;

    TORXCursor& Cursor() const { return cursor_; }
    TORXMemoryStream& RowBuffer() const { return *rowBuffer_; }
    std::int32_t RowNumber() const { return rowNumber_; }
    void SetRowNumber(std::int32_t number) { rowNumber_ = number; }
    std::uint8_t Status() const { return status_; }
    void SetStatus(std::uint8_t status) { status_ = status; }
    std::int32_t RowVersion() const { return rowVersion_; }
    void SetRowVersion(std::int32_t version) { rowVersion_ = version; }
    std::int32_t UpdateCounter() const { return updateCounter_; }
    void SetUpdateCounter(std::int32_t counter) { updateCounter_ = counter; }
    std::int32_t Reserved() const { return reserved_; }
    void SetReserved(std::int32_t reserved) { reserved_ = reserved; }
    TORXCursorRowValues& RowValues() const { return *rowValues_; }
    TORXBookmarkValues& BookmarkValues() const { return *bookmarkValues_; }
    TORXCursorKeyValues& KeyValues() const { return *keyValues_; }

    // Copies the header fields, then the row values.
    virtual void Assign(const TORXCursorRow& other);
    virtual void SaveToStream(TORXMemoryStream& stream) const;
    // The row is unchanged when the stream is too short for it.
    virtual void LoadFromStream(TORXMemoryStream& stream);
    virtual void SaveToStreamFlagged(TORXMemoryStream& stream, bool withFlags) const;
    virtual void LoadFromStreamFlagged(TORXMemoryStream& stream, bool withFlags);

    // The bookmark: the row value at each bookmark column's position.
    void BuildBookmark();
    void ClearValues();

private:
    void SaveHeader(TORXMemoryStream& stream) const;
    // Checks that the header, the row data and (withFlags) the flags remain.
    void LoadChecked(TORXMemoryStream& stream, bool withFlags);

    TORXCursor& cursor_;
    std::unique_ptr<TORXMemoryStream> rowBuffer_;
    std::int32_t rowNumber_ = 0;
    std::uint8_t status_ = 0;
    std::int32_t rowVersion_ = 0;
    std::int32_t updateCounter_ = 0;
    std::int32_t reserved_ = 0;
    std::unique_ptr<TORXCursorRowValues> rowValues_;
    std::unique_ptr<TORXBookmarkValues> bookmarkValues_;
    std::unique_ptr<TORXCursorKeyValues> keyValues_;
};

// ---------------------------------------------------------------------------
// Column lists of a cursor.

// A visible column: the table column's ID and the column, cached.
class TORXCursorColumn : public TORXCatalogObject {
public:
    TORXCursorColumn(TORXConfig* configuration, TORXCursor* cursor);

    std::int32_t ColumnID() const { return columnID_; }
    TORXCursor* Cursor() const { return cursor_; }
    void SetSourceColumn(TORXColumn& column);
    // The cursor's column with the ID, cached; the column list's not-found
    // error when it has none.
    TORXColumn& GetSourceColumn();

    std::string GetTypeName() const override;
    void ClearDependents() override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    TORXCursor* cursor_;
    std::int32_t columnID_ = 0;
    TORXColumn* column_ = nullptr;
};

class TORXCursorColumns : public TORXCatalogObjects {
public:
    TORXCursorColumns(TORXConfig* configuration, TORXCursor* cursor);

    TORXCursor* Cursor() const { return cursor_; }
    TORXCursorColumn* GetColumn(std::int32_t index) const {
        return static_cast<TORXCursorColumn*>(Item(index));
    }

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;

protected:
    TORXCursorColumns(TORXConfig* configuration, TORXCursor* cursor, bool ownsItems);

private:
    TORXCursor* cursor_;
};

// A selection of a cursor's columns, held by reference. Stream form: Int32
// count, then each column's Int32 position among the cursor columns.
class TORXMappedCursorColumns : public TORXCursorColumns {
public:
    TORXMappedCursorColumns(TORXConfig* configuration, TORXCursor* cursor);

    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    // The count must fit the bytes that remain and every position must name
    // a cursor column; on an error the list is left empty.
    void LoadFromStream(TORXMemoryStream& stream) override;
};

// A column list that refers to columns owned elsewhere; it never lays the
// columns out again nor prepares or releases them.
class TORXMappedColumns : public TORXColumns {
public:
    TORXMappedColumns(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXMappedColumns() override;

    // From mapped cursor columns: their table columns in order; other
    // sources as the base assigns them.
    void Assign(const TORXConfigObject& source) override;
    void Prepare() override {}
    void Unprepare() override {}
};

// A key column of the active index, resolved against the cursor's columns.
class TORXBookmarkColumn : public TORXIndexColumn {
public:
    TORXBookmarkColumn(TORXConfig* configuration, TORXCatalog* catalog, TORXCursor* cursor);

    TORXColumn* GetColumn() override;
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void Assign(const TORXConfigObject& source) override;

private:
    TORXCursor* cursor_;
    TORXColumn* column_ = nullptr;
};

class TORXBookmarkColumns : public TORXIndexColumns {
public:
    TORXBookmarkColumns(TORXConfig* configuration, TORXCursor* cursor);

    TORXBookmarkColumn* BookmarkColumn(std::int32_t index) const {
        return static_cast<TORXBookmarkColumn*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;

private:
    TORXCursor* cursor_;
};

// The cursor's own indexes; their key columns resolve against its columns.
class TORXCursorIndexes : public TORXIndexes {
public:
    TORXCursorIndexes(TORXConfig* configuration, TORXCursor& cursor);
    TORXColumns* GetTableColumns() const override;

private:
    TORXCursor& cursor_;
};

// The column and index definitions of a table as its cursors start with
// them: made once from the table's and shared read-only by every cursor on
// it until one asks to change its own (it then copies them). The index key
// columns resolve against these columns. Nothing changes them once made
// but the name lookups' own caches (one session, one thread at a time).
class TORXCursorDefinitions {
public:
    TORXCursorDefinitions(TORXConfig* configuration, const TORXColumns& columns, const TORXIndexes* indexes);
    ~TORXCursorDefinitions();
    TORXCursorDefinitions(const TORXCursorDefinitions&) = delete;
    TORXCursorDefinitions& operator=(const TORXCursorDefinitions&) = delete;

    const TORXColumns& Columns() const { return *columns_; }
    const TORXIndexes& Indexes() const { return *indexes_; }

private:
    class TIndexes;
    std::unique_ptr<TORXColumns> columns_;
    std::unique_ptr<TORXIndexes> indexes_;
};

// The handle-carrying base of a cursor's row filters.
class TORXFilter : public TORXHandleObject {};

class TORXCursor;
// The cache of a cursor under cached updates: a cursor on a private copy of
// its rows, whose edits are recorded until they are applied or cancelled.
using TORXCachedUpdates = TORXCursor;

// The owner's row filter: called with the current row read, it tells whether
// the row is visible.
using TORXRowFilterEvent = std::function<void(TORXCursor& cursor, bool& accept)>;

// ---------------------------------------------------------------------------
// TORXCursor

class TORXCursor : public TORXHandleObject {
public:
    TORXCursor(TORXConfig* configuration, const std::string& name, bool readOnly, bool exclusive);
    ~TORXCursor() override;
    TORXCursor(const TORXCursor&) = delete;
    TORXCursor& operator=(const TORXCursor&) = delete;

    // --- fields ---
    TORXConfig* Configuration() const { return configuration_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool Exclusive() const { return exclusive_; }
    std::int32_t ReadAheadRowCount() const { return readAheadRowCount_; }
    void SetReadAheadRowCount(std::int32_t count) { readAheadRowCount_ = count; }
    const std::string& ActiveIndexName() const { return activeIndexName_; }
    // The columns and indexes to read: the table's shared ones, or the
    // cursor's own copy once it has one. Never changed through these.
    const TORXColumns& ReadColumns() const {
        return columns_ ? *columns_ : shared_ ? shared_->Columns() : OwnColumns();
    }
    const TORXIndexes& ReadIndexes() const {
        return indexes_ ? *indexes_ : shared_ ? shared_->Indexes() : OwnIndexes();
    }
    // The columns and indexes to change: while they are shared, the cursor
    // first copies both (no other cursor sees its changes).
    TORXColumns& Columns() const { return columns_ ? *columns_ : OwnColumns(); }
    TORXCursorIndexes& Indexes() const { return indexes_ ? *indexes_ : OwnIndexes(); }
    // Reads its table's definitions from the shared ones (before any row,
    // cursor column or index of the cursor was made from them).
    void ShareDefinitions(std::shared_ptr<const TORXCursorDefinitions> definitions);
    // True while the cursor reads the shared definitions (no copy of its own).
    bool SharesDefinitions() const { return shared_ != nullptr && !columns_; }
    const TORXCursorDefinitions* SharedDefinitions() const { return shared_.get(); }
    TORXCursorColumns& CursorColumns() const { return *cursorColumns_; }
    TORXBookmarkColumns& BookmarkColumns() const { return *bookmarkColumns_; }
    bool BookmarkCarriesRowId() const { return bookmarkCarriesRowId_; }
    TORXRowLocks& RowLocks() const { return *rowLocks_; }
    TORXRowFilterEvent& RowFilter() { return rowFilter_; }
    void SetRowFilter(TORXRowFilterEvent filter) { rowFilter_ = std::move(filter); }
    TORXCursorRow* CurrentRow() const { return currentRow_.get(); }
    void SetCurrentRow(std::unique_ptr<TORXCursorRow> row) { currentRow_ = std::move(row); }
    // The active index, none when GetActiveIndex is outside the list.
    TORXIndex* ActiveIndex();
    const TORXIndex* ActiveIndex() const;

    // --- virtual operations ---
    virtual std::int32_t GetActiveIndex() const { return -1; }
    // Nothing at the current position or outside 0..count-1; otherwise the
    // bookmark columns, the row-ID flag and the index name follow the index
    // and the current row's bookmark is built again.
    virtual void SetActiveIndex(std::int32_t position);
    virtual bool HasRange() = 0;
    virtual TORXKeyValues* GetRangeStartKey() = 0;
    virtual TORXKeyValues* GetRangeEndKey() = 0;
    [[noreturn]] virtual void RaiseReadOnlyError();
    virtual bool IsBOF() { return bof_; }
    virtual bool IsEOF() { return eof_; }
    [[noreturn]] virtual void RaiseFilterError(const std::string& detail);
    virtual bool IsFiltered() = 0;
    virtual double GetExecutionTime() = 0;
    virtual std::int32_t GetCurrentRowNumber() = 0;
    virtual void SetToRowNumber(std::int32_t rowNumber) = 0;
    virtual bool IsCurrentRowLocked();
    virtual std::int32_t GetRowCount() = 0;
    virtual std::int32_t GetTableRowCount() = 0;
    virtual void ReadRowAtPosition(TORXCursorRow& row) = 0;
    virtual void MoveNext() = 0;
    virtual void MovePrior() = 0;
    virtual void ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, bool compressed,
                          TORXMemoryStream& target) = 0;
    virtual void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                           std::int32_t compressionLevel, TORXMemoryStream& source) = 0;
    virtual void EvaluateExpression(TORXExprToken& token, TORXRowValues& rowValues) = 0;
    virtual bool First() = 0;
    virtual bool Next() = 0;
    virtual bool Prior() = 0;
    virtual bool Last() = 0;
    virtual bool Refresh() = 0;
    // Records the row with this cursor as owner; an existing entry is kept.
    // The two options (-1: not given) belong to the implementing cursors.
    virtual void LockRow(TORXCursorRow& row, std::int32_t option1, std::int32_t option2);
    virtual void UnlockRow(TORXCursorRow& row);
    virtual void UnlockAllRows();
    virtual std::unique_ptr<TORXCursorRow> NewRow();
    virtual void InitializeRow(TORXCursorRow& row);
    virtual void GetCurrentRow(TORXCursorRow& row, bool reRead) = 0;
    // The current row as a new row to insert: row number, update counter
    // and row ID 0, large values loaded, every value modified.
    virtual bool InitializeRowFromCurrent(TORXCursorRow& row);
    virtual bool InsertRow(TORXCursorRow& row) = 0;
    virtual bool UpdateRow(TORXCursorRow& row) = 0;
    virtual bool DeleteRow(TORXCursorRow& row) = 0;
    virtual void CancelRow(TORXCursorRow& row) = 0;
    virtual void Flush() = 0;
    virtual bool SetToBookmark(TORXKeyValues& bookmark) = 0;
    virtual void SetToSequenceNumber(std::int32_t sequenceNumber) = 0;
    virtual void SetToRowValues(TORXValues& rowValues) = 0;
    virtual bool LocateRow(TORXMappedCursorColumns& columns, TORXValues& keyValues,
                           bool caseInsensitive, std::int32_t partialLength) = 0;
    // The row's key values: the first `count` key columns of the active
    // index (-1: all); empty without an active index.
    virtual void ExtractKeyValues(TORXCursorRow& row, std::int32_t count);
    virtual bool FindKey(TORXKeyValues& keyValues, bool partial, bool caseInsensitive) = 0;
    virtual void SetRange(TORXKeyValues& startKey, TORXKeyValues& endKey) = 0;
    virtual void CancelRange() = 0;
    virtual void SetSequenceRange(std::int32_t first, std::int32_t last) = 0;
    virtual void CancelSequenceRange() = 0;
    virtual std::int32_t CreateFilter(const std::string& expression, std::int32_t options) = 0;
    virtual void DropFilter(std::int32_t filter) = 0;
    virtual void ActivateFilter(std::int32_t filter) = 0;
    virtual void DeactivateFilter(std::int32_t filter) = 0;
    // The cursor stream: SaveToStream writes the column names and every
    // visible row (a leading Int32 byte count when withLength is set);
    // LoadFromStream inserts the rows of `size` bytes of such a stream (0:
    // everything from the position to the end).
    virtual void LoadFromStream(TORXMemoryStream& stream, std::int32_t size = 0) = 0;
    virtual void SaveToStream(TORXMemoryStream& stream, bool withLength = false) = 0;
    virtual void CheckVisibleRow() = 0;
    virtual void Empty(bool option) = 0;
    virtual TORXCachedUpdates* StartCachedUpdates() = 0;
    virtual void ApplyCachedUpdates(bool option) = 0;
    virtual void CancelCachedUpdates() = 0;
    // The session stopped its cached updates and freed this cursor's cache.
    virtual void DetachCache() {}
    // The cursor has just copied the shared definitions into its own: what
    // refers to the shared columns or indexes follows the copy.
    virtual void DefinitionsCopied() {}

    // --- non-virtual operations ---
    void CheckNotReadOnly();
    void UpdateBOFEOF();
    bool CallRowFilter();
    // Direction 0 or 1 forward, 2 backward. True when the row the cursor
    // stood on was already visible (or nothing filters); False after a move,
    // even when a visible row was found. A call from inside the row filter
    // returns True at once.
    bool SkipToVisibleRow(std::int32_t direction);
    bool CurrentRowMatchesKey(TORXMappedCursorColumns& columns, TORXValues& keyValues,
                              bool caseInsensitive, std::int32_t partialLength);
    std::int32_t PartialKeyLength(const TORXValues& keyValues);
    void BuildCursorColumns();
    std::string GetActiveIndexName() const;
    // "a;b; c": the named cursor columns in order (the caller owns the list).
    std::unique_ptr<TORXMappedCursorColumns> ParseColumnList(const std::string& text);
    std::unique_ptr<TORXMappedCursorColumns> GetIndexKeyColumns();
    // The first index (never a text index) whose leading key columns are the
    // given columns, character columns with the asked case sensitivity.
    TORXIndex* FindIndexForColumns(TORXMappedCursorColumns& columns, bool caseInsensitive);

private:
    // Copies the shared definitions (or makes empty ones) and returns them.
    TORXColumns& OwnColumns() const;
    TORXCursorIndexes& OwnIndexes() const;
    void CopyDefinitions() const;

    TORXConfig* configuration_;
    std::string name_;
    bool readOnly_;
    bool exclusive_;
    bool bof_ = false;
    bool eof_ = false;
    std::int32_t readAheadRowCount_ = 1;
    std::string activeIndexName_;
    std::shared_ptr<const TORXCursorDefinitions> shared_;
    // The cursor's own copies (both or neither), made on demand.
    mutable std::unique_ptr<TORXColumns> columns_;
    mutable std::unique_ptr<TORXCursorIndexes> indexes_;
    std::unique_ptr<TORXCursorColumns> cursorColumns_;
    std::unique_ptr<TORXBookmarkColumns> bookmarkColumns_;
    bool bookmarkCarriesRowId_ = false;
    std::unique_ptr<TORXRowLocks> rowLocks_;
    TORXRowFilterEvent rowFilter_;
    std::unique_ptr<TORXCursorRow> currentRow_;
    bool skipping_ = false;
};

}  // namespace halvo
