// The remote cursor: the client's counterpart of a cursor that lives on the
// server (a table opened by request 123, or the result of a statement,
// procedure or script). It offers the whole cursor interface, sends every
// operation that moves the position or changes rows as a cursor request
// (180-243), and keeps the rows of the last row block, so that further steps
// in the same direction and repeated reads of the current row need no
// request.
//
//   TORXRemoteCursor     the cursor; its row cache holds the entries of the
//                        last row block, positioned just after the row
//                        number of the current entry
//   TORXRemoteCursorRow  a row whose stream forms append the BLOB section
//                        (the BLOB data the client changed travels with the
//                        row); rows from the server carry none
//   TORXRemoteFilter     a client-side filter holding the server's handle
//
// Position. Requests that carry the client's position send the bookmark of
// the row at the cache position, built again from the cache when the
// request is written, so that steps taken in the cache are never lost. When
// First finds a cursor of one row (a fetch by key), a step past either side
// of that row, and the return onto it by bookmark, are answered from the
// cache without a request. A
// cursor without an active index has no key: its bookmark is an empty key
// whose row ID is the current row number.
//
// Replies are outside input: a row block that contradicts itself (see
// orxwire_cursor.h) closes the connection with 1101.
//
// Ownership: the cursor belongs to its remote database's cursor table, which
// frees it; it owns its row cache, filters, position holders and current
// row. Freeing it sends 184 with every failure swallowed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxcommon_handles.h"
#include "orxcursor.h"

namespace halvo {

class TORXCommsMemoryStream;
class TORXRemoteDatabaseManager;
class TORXRemoteSessionManager;
struct TORXCursorState;

class TORXRemoteCursorRow : public TORXCursorRow {
public:
    using TORXCursorRow::TORXCursorRow;

    // The base form, then the BLOB section: Int32 count of the BLOB values
    // the client changed, then per value Int32 column number and its data
    // as the cursor's WriteBlob writes it (Int32 size, the bytes).
    void SaveToStream(TORXMemoryStream& stream) const override;
    void SaveToStreamFlagged(TORXMemoryStream& stream, bool withFlags) const override;

private:
    void SaveBlobSection(TORXMemoryStream& stream) const;
};

class TORXRemoteFilter : public TORXFilter {
public:
    explicit TORXRemoteFilter(std::int32_t serverHandle) : serverHandle_(serverHandle) {}
    std::int32_t ServerHandle() const { return serverHandle_; }

private:
    std::int32_t serverHandle_;
};

// Capacity of a remote cursor's filter table.
constexpr std::int32_t MaxRemoteCursorFilters = 256;

class TORXRemoteCursor : public TORXCursor {
public:
    // Not yet in its database's table: the database adds it.
    TORXRemoteCursor(TORXRemoteDatabaseManager& database, std::int32_t serverHandle, const std::string& name,
                     bool readOnly, bool exclusive);
    // Frees the server's cursor (184), failures swallowed.
    ~TORXRemoteCursor() override;

    TORXRemoteDatabaseManager& Database() const { return database_; }
    TORXRemoteSessionManager& Session() const;
    std::int32_t ServerHandle() const { return serverHandle_; }
    TORXHandleObjects& Filters() { return filters_; }
    // The entries of the last row block.
    TORXMemoryStream& RowCache() { return rowCache_; }

    // ---- reading replies ---------------------------------------------------------------------
    // A state block: the cached state; a new active index (always the first
    // time) rebuilds the current row and the position holders.
    void ReadCursorState(TORXMemoryStream& in);
    // A row block: BOF, EOF, the cache, the current row number and row.
    void ReadRowBlock(TORXMemoryStream& in);
    // Loads the row at the cache position into the row and takes its
    // bookmark as the current one; the cache position stays.
    void LoadCachedRow(TORXCursorRow& row);
    // Steps inside the cache; whether it moved. BOF and EOF become False.
    bool NextCachedRow();
    bool PriorCachedRow();

    // ---- the cursor interface ----------------------------------------------------------------
    std::int32_t GetActiveIndex() const override { return activeIndex_; }
    void SetActiveIndex(std::int32_t position) override;
    bool HasRange() override { return rangeActive_; }
    TORXKeyValues* GetRangeStartKey() override { return rangeStart_.get(); }
    TORXKeyValues* GetRangeEndKey() override { return rangeEnd_.get(); }
    bool IsBOF() override { return bof_; }
    bool IsEOF() override { return eof_; }
    bool IsFiltered() override { return filtered_; }
    double GetExecutionTime() override { return filterTime_; }
    std::int32_t GetCurrentRowNumber() override { return currentRowNumber_; }
    void SetToRowNumber(std::int32_t rowNumber) override;
    std::int32_t GetRowCount() override { return rowCount_; }
    std::int32_t GetTableRowCount() override { return totalRowCount_; }
    void ReadRowAtPosition(TORXCursorRow& row) override { LoadCachedRow(row); }
    void MoveNext() override;
    void MovePrior() override;
    void ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, bool compressed,
                  TORXMemoryStream& target) override;
    // Writes Int32 size and the bytes into the request being built.
    void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                   std::int32_t compressionLevel, TORXMemoryStream& source) override;
    void EvaluateExpression(TORXExprToken& token, TORXRowValues& rowValues) override;
    bool First() override;
    bool Next() override;
    bool Prior() override;
    bool Last() override;
    bool Refresh() override;
    void LockRow(TORXCursorRow& row, std::int32_t option1, std::int32_t option2) override;
    void UnlockRow(TORXCursorRow& row) override;
    void UnlockAllRows() override;
    std::unique_ptr<TORXCursorRow> NewRow() override;
    void InitializeRow(TORXCursorRow& row) override;
    void GetCurrentRow(TORXCursorRow& row, bool lock) override;
    bool InsertRow(TORXCursorRow& row) override;
    bool UpdateRow(TORXCursorRow& row) override;
    bool DeleteRow(TORXCursorRow& row) override;
    void CancelRow(TORXCursorRow& row) override;
    void Flush() override;
    bool SetToBookmark(TORXKeyValues& bookmark) override;
    void SetToSequenceNumber(std::int32_t sequenceNumber) override;
    void SetToRowValues(TORXValues& rowValues) override;
    bool LocateRow(TORXMappedCursorColumns& columns, TORXValues& keyValues, bool caseInsensitive,
                   std::int32_t partialLength) override;
    bool FindKey(TORXKeyValues& keyValues, bool partial, bool caseInsensitive) override;
    void SetRange(TORXKeyValues& startKey, TORXKeyValues& endKey) override;
    void CancelRange() override;
    // The server has no handler for these: its 1103 is raised.
    void SetSequenceRange(std::int32_t first, std::int32_t last) override;
    void CancelSequenceRange() override;
    // Options: bit 0 case-insensitive, bit 1 no partial compare, bit 2
    // cost optimisation. Gives the client-side handle.
    std::int32_t CreateFilter(const std::string& expression, std::int32_t options) override;
    // An unknown handle raises 1001 "A filter error occurred (Filter not found)".
    void DropFilter(std::int32_t filter) override;
    void ActivateFilter(std::int32_t filter) override;
    void DeactivateFilter(std::int32_t filter) override;
    // The bytes from the source's position to its end travel as the cursor
    // stream (240); 241 copies the server's into the target.
    void LoadFromStream(TORXMemoryStream& source, std::int32_t size = 0) override;
    void SaveToStream(TORXMemoryStream& target, bool withLength = false) override;
    void CheckVisibleRow() override { SkipToVisibleRow(0); }
    void Empty(bool option) override;
    // Client-side cached updates: the cache is a local table of the
    // session's cached-updates manager, made on the first start and filled
    // by one 241 on every start; its edits cost no request. The apply sends
    // the recorded changes with 243 and empties them only when the server
    // took them; the cancel empties them without a request.
    TORXCachedUpdates* StartCachedUpdates() override;
    void ApplyCachedUpdates(bool ignoreMissingRows) override;
    void CancelCachedUpdates() override;
    void DetachCache() override { cache_ = nullptr; }

private:
    TORXCursor* cache_ = nullptr;
    // The read-ahead count the requests carry.
    std::int32_t ReadAhead() const { return ReadAheadRowCount(); }
    void WritePosition(TORXMemoryStream& out);
    void WritePositionAndReadAhead(TORXMemoryStream& out);
    // One request whose reply is State and Rows (then `after` reads the
    // rest): the cache takes the reply.
    void StateRequest(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write,
                      const std::function<void(TORXCommsMemoryStream&)>& after = {});
    // StateRequest with Position and ReadAhead after `write`.
    void PositionedRequest(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write = {},
                           const std::function<void(TORXCommsMemoryStream&)>& after = {});
    // The request of a filter operation on a known client handle.
    void FilterRequest(std::int32_t code, std::int32_t filter, bool drop);
    void RebuildHolders();
    void ClearRowCache();
    // The cache holds a one-row cursor's row and it has the bookmark.
    bool SingleRowHasBookmark(TORXKeyValues& bookmark);

    TORXRemoteDatabaseManager& database_;
    std::int32_t serverHandle_;
    std::int32_t activeIndex_ = -1;
    bool filtered_ = false;
    double filterTime_ = 0;
    bool rangeActive_ = false;
    std::int32_t rowCount_ = 0;
    std::int32_t totalRowCount_ = 0;
    bool bof_ = false;
    bool eof_ = false;
    std::int32_t currentRowNumber_ = 0;
    TORXMemoryStream rowCache_;
    // First found the cursor to hold one row and the cache holds it: steps
    // past it are answered without a request.
    bool singleRow_ = false;
    TORXHandleObjects filters_;
    std::unique_ptr<TORXContainedBookmarkValues> bookmark_;
    std::unique_ptr<TORXContainedCursorKeyValues> rangeStart_;
    std::unique_ptr<TORXContainedCursorKeyValues> rangeEnd_;
};

}  // namespace halvo
