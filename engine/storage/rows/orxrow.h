// Row values: one typed value per column of a row held in a shared row
// buffer, read and written in place; large values kept in a stream of their
// own and moved through the row's owner; computed columns evaluated lazily;
// row comparison and the row's stream form. Also the set of rows a cursor or
// a table has locked.
//
// Row buffer layout (the row file's): bytes 0..16 are the row header, which
// row values never touch. Each stored column then owns the stretch
// [RowOffset, RowOffset + RowBytes): byte 0 is the not-NULL flag (1 value,
// 0 NULL), the data follows:
//
//   Char, GUID (type 1, subtype 130/140)   declared length bytes, blank padded
//   VarChar (type 1, subtype 0)            UInt16 length, then the bytes
//   Byte, GUID (type 2, subtype 130/140)   declared length bytes, zero padded
//   VarByte (type 2, subtype 0)            UInt16 length, then the bytes
//   BLOB, CLOB (type 3)                    Int32 first block (+1), Int32 length (+5)
//   Boolean                                1 byte
//   SmallInt                               Int16
//   Integer, Date, Time, year-month        Int32
//   BigInt, Timestamp, day-time            Int64
//   Decimal                                Int64, value times 10,000
//   Float                                  8-byte double
//
// Little-endian throughout. A NULL column keeps its data bytes; readers look
// at the flag first. Reads past the end of a short buffer give zeros.
//
// Ownership: TORXRowValues owns its values but neither the row buffer nor the
// column list, which must outlive it. A static value owns its large-value
// stream; a computed value owns its expression (which shares the column's
// token tree) and its last result. TORXRowLocks owns the TORXRowLock entries
// attached to its rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orxcommon_handles.h"
#include "orxcommon_sparse.h"
#include "orxcommon_stream.h"
#include "orxexpr.h"
#include "orxvalue.h"

namespace halvo {

class TORXColumn;
class TORXColumns;
class TORXRowValues;

// Offsets inside a column's stretch of the row buffer.
constexpr std::int32_t kRowNullFlagOffset = 0;
constexpr std::int32_t kRowDataOffset = 1;
constexpr std::int32_t kRowBlobBlockOffset = 1;
constexpr std::int32_t kRowBlobLengthOffset = 5;

// ---------------------------------------------------------------------------
// TORXRowValue: one column's value inside a row buffer.

class TORXRowValue : public TORXValue {
public:
    TORXRowValue(TORXRowValues& rowValues, TORXColumn& column);

    TORXRowValues& RowValues() const { return rowValues_; }
    TORXColumn& Column() const { return column_; }
    bool Modified() const { return modified_; }
    bool PreviousModified() const { return previousModified_; }

    // The generic flag raises the plain value form naming "value" and the
    // text; otherwise the error names the column.
    [[noreturn]] void RaiseTruncationError(const std::string& text, bool generic) const override;
    [[noreturn]] void RaiseOutOfRangeError(const std::string& text, bool generic) const override;
    [[noreturn]] void RaiseConversionError(const std::string& text, bool generic) const override;

    // The large-value stream (loaded first); none for other types.
    virtual TORXMemoryStream* GetBlobStream() = 0;
    // Stores the flag (the old one becomes the previous flag); a True flag
    // also marks every column that depends on this one and the row.
    virtual void SetModified(bool flag);
    // What SetModified(true) twice in a row leaves (the previous flag then
    // True), for a write that the general way marks more than once.
    void SetModifiedRepeatedly();
    // The BLOB reference of a type 3 column; 0 and nothing for others. The
    // setters do not mark the value modified.
    virtual std::int32_t GetBlobBlock() const { return 0; }
    virtual void SetBlobBlock(std::int32_t) {}
    virtual std::int32_t GetBlobLength() const { return 0; }
    virtual void SetBlobLength(std::int32_t) {}
    // Modified := False, then ReleaseBlob.
    virtual void Reset();
    // SetModified(false) and Reset as the row values' loops call them: a
    // stored value's are taken in place, without the virtual calls.
    void ClearModified();
    void ResetInPlace();
    virtual void LoadBlob() {}
    virtual void StoreBlob(std::int32_t) {}
    virtual void ReleaseBlob() {}
    // Takes the bytes as the loaded large value (a value that travels with
    // its row): nothing is read, the value is not marked modified, and the
    // stream is left at its start. False for a value without a stream.
    virtual bool LoadBlobFrom(const std::uint8_t*, std::int32_t) { return false; }

protected:
    // The column's position in the row buffer, cached at creation.
    std::int32_t offset_;
    std::int32_t declaredLength_;
    // Set by a stored value, whose SetModified and Reset are the base's.
    bool stored_ = false;

private:
    TORXRowValues& rowValues_;
    TORXColumn& column_;
    bool modified_ = false;
    bool previousModified_ = false;
    bool inSetModified_ = false;
};

class TORXStaticRowValue;

// The large-value stream of a static value: a write through it marks the
// owning value modified and not NULL, unless the value itself is filling it.
class TORXStaticRowValueBlobMemoryStream : public TORXMemoryStream {
public:
    explicit TORXStaticRowValueBlobMemoryStream(TORXStaticRowValue& owner) : owner_(owner) {}

    bool Quiet() const { return quiet_; }
    void SetQuiet(bool quiet) { quiet_ = quiet; }

    void SetSize(std::int64_t size) override;
    std::int32_t WriteFromBytes(const TORXBytes& bytes, std::int32_t offset,
                                std::int32_t count) override;
    std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) override;

private:
    void Touched();

    TORXStaticRowValue& owner_;
    bool quiet_ = false;
};

// The value of a stored column.
class TORXStaticRowValue final : public TORXRowValue {
public:
    TORXStaticRowValue(TORXRowValues& rowValues, TORXColumn& column);
    ~TORXStaticRowValue() override;

    bool Loaded() const { return loaded_; }

    // TORXValue
    bool GetNullFlag() const override;
    void SetNullFlag(bool flag) override;
    std::int64_t GetDataSize() const override;
    void SetDataSize(std::int64_t) override {}
    std::int32_t GetDataLength() const override;
    void SetDataLength(std::int32_t) override {}
    TORXMemoryStream* GetDataStream() const override;
    // GetRawStringBuffer and GetRawBytesBuffer point into the row buffer
    // (types 1 and 2) or into the loaded large-value stream (type 3). They
    // are valid only until the row buffer is rebound (SetRowBuffer) or
    // resized, or the stream released: never keep them across either.
    HALVO_VALUE_RAW_ACCESSORS(, override);
    // A NULL column keeps its data bytes.
    void ClearData() override {}
    void Assign(const TORXValue& source) override;

    // TORXRowValue
    TORXMemoryStream* GetBlobStream() override;
    std::int32_t GetBlobBlock() const override;
    void SetBlobBlock(std::int32_t block) override;
    std::int32_t GetBlobLength() const override;
    void SetBlobLength(std::int32_t length) override;
    // Fills the stream from the row (types 1, 2) or through the row values'
    // ReadBlob (type 3); nothing when loaded.
    void LoadBlob() override;
    // A loaded, modified type 3 value is written through WriteBlob and its
    // new reference recorded in the row; the row is unchanged on failure.
    void StoreBlob(std::int32_t rowVersion) override;
    void ReleaseBlob() override;
    bool LoadBlobFrom(const std::uint8_t* data, std::int32_t length) override;

private:
    friend class TORXStaticRowValueBlobMemoryStream;
    // The fixed-width data; a NULL value reads as zero, its bytes untouched.
    template <class T>
    T DataAt() const;
    // The characters or bytes of a type 1 or 2 value inside the row buffer,
    // clamped to the declared length and to the buffer; empty when NULL.
    std::span<const std::uint8_t> RowBytes() const;
    void WriteCounted(const std::uint8_t* data, std::int32_t count);
    void WriteFixed(const std::uint8_t* data, std::int32_t count, std::uint8_t pad);
    void WriteLarge(const std::uint8_t* data, std::int32_t count);
    // Assign from a value of the same storage, without conversions; False
    // (nothing done) when the general assignment must run.
    bool AssignStored(const TORXStaticRowValue& source);

    bool loaded_ = false;
    std::unique_ptr<TORXStaticRowValueBlobMemoryStream> blob_;
};

// The private expression of a computed value: it shares the column's token
// tree and never frees it.
class TORXComputedRowValueExpr : public TORXExpr {
public:
    explicit TORXComputedRowValueExpr(TORXColumn& column);
    ~TORXComputedRowValueExpr() override;
    std::string GetObjectTypeName() const override;
    bool OwnsTokens() const override { return false; }
    // Follows the column's expression when it was prepared again.
    void Refresh();

private:
    TORXColumn& column_;
};

// The last result of a computed value; it keeps the column's declared length.
class TORXContainedRowExprValue : public TORXContainedValue {
public:
    bool ChecksDeclaredLength() const override { return true; }
};

// The value of a computed column: evaluated through the row values'
// EvaluateComputed on the first read after a change.
class TORXComputedRowValue : public TORXRowValue {
public:
    TORXComputedRowValue(TORXRowValues& rowValues, TORXColumn& column);
    ~TORXComputedRowValue() override;

    bool Computed() const { return computed_; }
    // True evaluates when the result is stale; False makes it stale.
    void SetComputed(bool state);
    TORXContainedRowExprValue& Result() const { return *result_; }

    bool GetNullFlag() const override;
    void SetNullFlag(bool) override {}
    std::int64_t GetDataSize() const override;
    void SetDataSize(std::int64_t) override {}
    std::int32_t GetDataLength() const override;
    void SetDataLength(std::int32_t) override {}
    TORXMemoryStream* GetDataStream() const override;
    void GetRawString(std::string& text) const override;
    std::string_view GetRawStringBuffer() const override;
    void GetRawBytes(TORXBytes& bytes) const override;
    std::span<const std::uint8_t> GetRawBytesBuffer() const override;
    bool GetRawBoolean() const override;
    std::int16_t GetRawSmallInt() const override;
    std::int32_t GetRawInteger() const override;
    std::int64_t GetRawBigInt() const override;
    std::int64_t GetRawDecimal() const override;
    double GetRawFloat() const override;
    void SetRawString(std::string_view) override {}
    void SetRawBytes(std::span<const std::uint8_t>) override {}
    void SetRawFromStream(TORXMemoryStream*, std::int64_t) override {}
    void SetRawBoolean(bool) override {}
    void SetRawSmallInt(std::int16_t) override {}
    void SetRawInteger(std::int32_t) override {}
    void SetRawBigInt(std::int64_t) override {}
    void SetRawDecimal(std::int64_t) override {}
    void SetRawFloat(double) override {}
    void ClearData() override {}
    void Assign(const TORXValue&) override {}
    void SaveToStream(TORXMemoryStream&) const override {}
    void LoadFromStream(TORXMemoryStream&) override {}

    TORXMemoryStream* GetBlobStream() override;
    void SetModified(bool flag) override;
    void Reset() override;

private:
    // SetComputed (True) for the const readers.
    const TORXContainedRowExprValue& Current() const;
    TORXMemoryStream* RewoundStream() const;

    bool inSetComputed_ = false;
    bool computed_ = false;
    bool streamRewound_ = false;
    std::unique_ptr<TORXComputedRowValueExpr> expr_;
    std::unique_ptr<TORXContainedRowExprValue> result_;
};

// ---------------------------------------------------------------------------
// TORXRowValues: the values of one row over a row buffer it does not own.

class TORXRowValues : public TORXValues {
public:
    // Creates one value per column of the list (a computed value for a
    // computed column). The buffer may be bound later with SetRowBuffer.
    explicit TORXRowValues(TORXColumns& columns, TORXMemoryStream* rowBuffer = nullptr);
    ~TORXRowValues() override;

    TORXMemoryStream* RowBuffer() const { return rowBuffer_; }
    TORXColumns& Columns() const { return columns_; }
    bool TruncationCheck() const { return truncationCheck_; }
    void SetTruncationCheck(bool on) { truncationCheck_ = on; }
    bool RowModified() const { return rowModified_; }
    void SetRowModified(bool flag) { rowModified_ = flag; }
    TORXRowValue& RowValue(std::int32_t index) const {
        return static_cast<TORXRowValue&>(*GetValue(index));
    }
    // Called when a value gains state that ResetValues must clear (modified,
    // a loaded large value, a computed result); a list without such state
    // resets in constant time.
    void MarkValuesDirty() { valuesDirty_ = true; }

    // TORXValues
    TORXValue* CreateValue(std::int32_t index) override;
    // Zeroes the whole buffer, header included, then ResetValues.
    void SetAllNull() override;
    // From row values: ResetValues and one block move of bytes 17 onwards
    // (as many as both buffers hold); from other lists value by value.
    void AssignValues(const TORXValues& other) override;
    bool IsRowBuffer() const override { return true; }
    int CompareValues(const TORXValues& other, std::int32_t partialLength,
                      bool caseInsensitive) const override;

    // Services of the row's owner.
    // Fills the stream (already sized) with the large value at firstBlock.
    virtual void ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) = 0;
    // Stores the stream as the large value of the row of that version and
    // gives the first block and length to record.
    virtual void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                           std::int32_t compressionLevel, TORXMemoryStream& source) = 0;
    // Evaluates the expression against this row; the result is left in the
    // token's Value.
    virtual void EvaluateComputed(TORXExprToken& token) = 0;

    virtual void CreateValues();
    // The i-th key column selects this row's value by its position in the
    // row's column list; hidden columns count here.
    virtual int CompareKeyColumns(const TORXValues& keyValues, std::int32_t partialLength,
                                  const TORXColumns& keyColumns, bool caseInsensitive) const;
    // Bytes 17 to the end, then one modified flag per value when asked.
    virtual void SaveToStream(TORXMemoryStream& stream, bool withFlags) const;
    // ResetValues, then as many row bytes as the buffer and the stream hold,
    // then the flags when asked.
    virtual void LoadFromStream(TORXMemoryStream& stream, bool withFlags);
    virtual void LoadBlobs();
    virtual void StoreBlobs(std::int32_t rowVersion);
    virtual void ReleaseLargeValues();
    virtual void ResetValues();

    // Binds another buffer; ResetValues when it differs.
    void SetRowBuffer(TORXMemoryStream* buffer);
    void SetModified(bool flag);
    // Sets the first value, the row ID, as SetAsInteger sets it; an Integer
    // takes the number without the conversion's dispatch.
    void SetRowId(std::int32_t id);
    void CopyBlobReferences(const TORXRowValues& other);
    void ClearBlobReferences();

    // The list's own stream forms stay reachable beside the row forms.
    using TORXValues::LoadFromStream;
    using TORXValues::SaveToStream;

private:
    TORXMemoryStream* rowBuffer_;
    TORXColumns& columns_;
    bool truncationCheck_ = true;
    bool rowModified_ = false;
    bool valuesDirty_ = false;
};

// ---------------------------------------------------------------------------
// Row locks.

// One locked row: who holds it and a value the holder chooses (cursors 1).
class TORXRowLock : public TORXSparseObject {
public:
    TORXRowLock(TORXHandleObject* owner, std::int32_t value) : owner_(owner), value_(value) {}
    ~TORXRowLock() override { owner_ = nullptr; }
    TORXHandleObject* Owner() const { return owner_; }
    std::int32_t Value() const { return value_; }

private:
    TORXHandleObject* owner_;
    std::int32_t value_;
};

// The locked row numbers, each with its entry (owned).
class TORXRowLocks {
public:
    TORXRowLocks();

    // Keeps an existing entry unchanged.
    void AddLock(TORXHandleObject* owner, std::int32_t row, std::int32_t value);
    // Puts the entry under the row; nothing is freed.
    void AttachLock(std::int32_t row, TORXRowLock* entry);
    bool IsLocked(std::int32_t row) const;
    bool FindLock(std::int32_t row, TORXRowLock*& entry) const;
    // Advances row to the next member after it (0: the first).
    bool FindNextLocked(std::int32_t& row) const;
    bool FindNextLock(std::int32_t& row, TORXRowLock*& entry) const;
    // Removes the row; the entry is handed back, not freed.
    TORXRowLock* DetachLock(std::int32_t row);
    void RemoveLock(std::int32_t row);
    void Clear();
    std::int64_t Count() const { return rows_.Count(); }

private:
    TORXSparseBitmap rows_;
};

// A run of consecutive locked rows that share their holder and flags.
// Changed: the holder changed the row, so inside a bracket or transaction
// its lock lasts to the next flush or the end. Deferred: the holder let the
// lock go, but it is kept for that reason (the row's byte stays locked).
// Ahead: locked for a statement before it reached the row; another holder
// of the same session may take the row over (a trigger's or a cascade's
// change of it).
struct TORXRowLockRun {
    std::int32_t First = 0;
    std::int32_t Last = 0;
    TORXHandleObject* Owner = nullptr;
    bool Changed = false;
    bool Deferred = false;
    bool Ahead = false;

    std::int32_t Count() const { return Last - First + 1; }
    bool SameKind(const TORXRowLockRun& other) const {
        return Owner == other.Owner && Changed == other.Changed && Deferred == other.Deferred &&
               Ahead == other.Ahead;
    }
};

// The rows a table manager has locked, as sorted runs: no entry per row, and
// a row changes state (held, deferred) in place. Neighbouring runs of the
// same kind are joined, so a statement that locks and releases rows in order
// keeps a run or two whatever its row count.
class TORXRowLockRuns {
public:
    // The run holding the row, or null. Valid until the next change.
    const TORXRowLockRun* Find(std::int32_t row) const;
    bool IsLocked(std::int32_t row) const { return Find(row) != nullptr; }
    // Puts the row under the holder with the flags, splitting its old run.
    void Set(std::int32_t row, TORXHandleObject* owner, bool changed, bool deferred, bool ahead = false);
    // Adds first..last, none of which may be in the set yet.
    void AddRun(std::int32_t first, std::int32_t last, TORXHandleObject* owner, bool changed, bool deferred,
                bool ahead = false);
    void Remove(std::int32_t row);
    // Removes the part of the set inside first..last.
    void RemoveRange(std::int32_t first, std::int32_t last);
    const std::vector<TORXRowLockRun>& Runs() const { return runs_; }
    std::int64_t Count() const { return held_ + deferred_; }
    std::int64_t HeldCount() const { return held_; }
    std::int64_t DeferredCount() const { return deferred_; }
    // Removes the deferred runs (keep held) or all of them.
    void RemoveRuns(bool keepHeld);
    void Clear();

private:
    std::size_t IndexAfter(std::int32_t row) const;
    void Count(const TORXRowLockRun& run, std::int64_t sign);
    // Joins the run at i with its neighbours when they are of its kind.
    void JoinAround(std::size_t i);

    std::vector<TORXRowLockRun> runs_;
    std::int64_t held_ = 0;
    std::int64_t deferred_ = 0;
};

}  // namespace halvo
