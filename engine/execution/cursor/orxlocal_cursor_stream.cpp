// The cursor stream: a cursor's column names and visible rows as a chunked
// stream of bytes, and the reverse, inserting every row of such a stream.
//
//   [Int32 total]        only when asked for: the bytes that follow it
//   Int32 L, L bytes     one chunk, repeated
//
// Chunk 1 (24 bytes): the engine's signature digest (16 bytes), then the
// format version 2.05 as a Currency (Int64 20500). Chunk 2: Int32 n (the
// columns less the leading row ID), then n names as Int32 length and
// characters. Then row chunks: whole rows of the n values in their stream
// form, each chunk written once it grew beyond 65,536 bytes after a row (at
// most 65,536 bytes plus one row), none empty.
//
// The reader treats the stream as outside input. A chunk must fit what is
// left of the size and of the stream; the header and column chunks must be
// whole (1003 "The stream data is truncated or invalid"), a row chunk cut
// short ends the rows quietly after the complete chunks. Every count and
// length inside a chunk is checked against the chunk before anything is
// read or allocated: a row that runs past its chunk is not inserted and
// ends the load with the same 1003. Large rows (a scanned page in a BLOB)
// make chunks of any size, which the reader takes as long as they fit.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"
#include "orxconfig_settings.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxlocal_cursor_transfer.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

constexpr std::int32_t kRequestLoadFromStream = 240;
constexpr std::int32_t kRequestSaveToStream = 241;

constexpr std::int32_t kWorkBufferSize = 65536;
constexpr std::int64_t kStreamVersion = 20500;  // 2.05 as Currency
constexpr std::int32_t kDigestSize = 16;
constexpr std::uint8_t kRowDeleted = 1;

constexpr const char* kWriteFailed = "The stream data could not be written";
constexpr const char* kTruncated = "The stream data is truncated or invalid";
constexpr const char* kBadSignature = "The stream signature is invalid";
constexpr const char* kBadColumnCount = "The stream column count is invalid";

// Writes the chunks of one save and keeps their running total.
class TChunkWriter {
public:
    TChunkWriter(TORXLocalCursor& cursor, TORXMemoryStream& out) : cursor_(cursor), out_(out) {
        work_.SetCapacity(kWorkBufferSize);
    }

    TORXMemoryStream& Work() { return work_; }
    std::int64_t Total() const { return total_; }

    void WriteInt32(TORXMemoryStream& stream, std::int32_t value) {
        if (stream.WriteInt32Checked(value) < 4) cursor_.RaiseStreamError(kWriteFailed);
    }

    void Flush() {
        const std::int32_t size = work_.Size();
        WriteInt32(out_, size);
        if (size > 0 && out_.WriteFromBuffer(work_.Memory(), size) < size) cursor_.RaiseStreamError(kWriteFailed);
        work_.SetSize(0);
        work_.SetCurrentPosition(0);
        total_ += 4 + static_cast<std::int64_t>(size);
    }

private:
    TORXLocalCursor& cursor_;
    TORXMemoryStream& out_;
    TORXMemoryStream work_;
    std::int64_t total_ = 0;
};

// Reads the chunks of one load: each into the work buffer, positioned at
// its start.
class TChunkReader {
public:
    TChunkReader(TORXLocalCursor& cursor, TORXMemoryStream& in, std::int64_t size)
        : cursor_(cursor), in_(in), size_(size) {}

    TORXMemoryStream& Work() { return work_; }

    // False when no chunk follows (the size is used up) or, in lenient
    // mode, when the chunk is cut short; strict mode raises for the latter.
    bool Next(bool strict) {
        work_.SetSize(0);
        work_.SetCurrentPosition(0);
        if (consumed_ >= size_) return false;
        const std::int64_t left = size_ - consumed_;
        std::int32_t length = 0;
        if (left < 4 || in_.ReadInt32Checked(length) < 4 || length < 0 || length > left - 4 ||
            length > in_.GetSize() - in_.GetCurrentPosition())
            return Fail(strict);
        work_.SetSize(length);
        work_.SetCurrentPosition(0);
        if (length > 0 && in_.ReadIntoBuffer(work_.Memory(), length) < length) return Fail(strict);
        consumed_ += 4 + static_cast<std::int64_t>(length);
        return true;
    }

private:
    bool Fail(bool strict) {
        if (strict) cursor_.RaiseStreamError(kTruncated);
        consumed_ = size_;  // nothing more is read after a broken chunk
        work_.SetSize(0);
        return false;
    }

    TORXLocalCursor& cursor_;
    TORXMemoryStream& in_;
    TORXMemoryStream work_;
    std::int64_t size_;
    std::int64_t consumed_ = 0;
};

// The position among the cursor's columns of each named column, looked up
// by name with the raising lookup (a name the table lacks fails there).
std::vector<std::int32_t> MapNamedColumns(TORXLocalCursor& cursor, TORXMemoryStream& chunk) {
    const std::int32_t n = chunk.GetRemaining() >= 4 ? chunk.ReadInt32() : 0;
    if (n < 1) cursor.RaiseStreamError(kBadColumnCount);
    // Each name takes at least its Int32 length.
    if (n > chunk.GetRemaining() / 4) cursor.RaiseStreamError(kTruncated);
    // The lookup only builds the list's name index.
    auto& columns = const_cast<TORXColumns&>(cursor.ReadColumns());
    std::vector<std::int32_t> mapped;
    mapped.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        if (chunk.GetRemaining() < 4) cursor.RaiseStreamError(kTruncated);
        const std::int32_t length = chunk.ReadInt32();
        if (length < 0 || length > chunk.GetRemaining()) cursor.RaiseStreamError(kTruncated);
        const std::string name = chunk.ReadFixedText(length);
        TORXConfigObject* found = columns.FindByName(name, true);
        std::int32_t position = -1;
        for (std::int32_t c = 0; c < columns.Count() && position < 0; ++c)
            if (columns.Column(c) == found) position = c;
        if (position < 0) cursor.RaiseStreamError(kTruncated);
        mapped.push_back(position);
    }
    return mapped;
}

// Reads one row's values from the chunk into the row: each value's stored
// form must lie wholly within the chunk.
void ReadRowValues(TORXLocalCursor& cursor, TORXMemoryStream& chunk, const std::vector<std::int32_t>& mapped,
                   TORXCursorRow& row) {
    TORXRowValues& values = row.RowValues();
    values.SetAllNull();
    for (const std::int32_t position : mapped) {
        TORXRowValue& value = values.RowValue(position);
        if (value.StoredStreamLength(chunk) < 0) cursor.RaiseStreamError(kTruncated);
        try {
            value.LoadFromStream(chunk);
        } catch (const std::exception&) {
            // Bytes that the column's type cannot take (a fixed length
            // beyond the chunk, a text beyond the column) are invalid data.
            cursor.RaiseStreamError(kTruncated);
        }
        value.SetModified(true);
    }
}

}  // namespace

void TORXLocalCursor::RaiseStreamError(const std::string& text) {
    throw EORXException(errc::CursorStream, FormatEngineMessage("An error occurred in the cursor stream (%s)", {text}));
}

void TORXLocalCursor::SaveToStream(TORXMemoryStream& stream, bool withLength) {
    try {
        TTransferScope scope(*this, StoredTableManager());
        TChunkWriter writer(*this, stream);
        const std::int64_t start = stream.GetCurrentPosition();
        if (withLength) writer.WriteInt32(stream, 0);

        TORXMemoryStream& work = writer.Work();
        const TORXBytes& digest = TableManager().Database().EngineSettings().SignatureDigest().Digest();
        work.WriteFixedBytes(digest, kDigestSize);
        work.WriteCurrency(kStreamVersion);
        writer.Flush();

        const TORXColumns& columns = ReadColumns();
        const std::int32_t n = columns.Count() - 1;
        work.WriteInt32(n);
        for (std::int32_t i = 1; i <= n; ++i) work.WriteString(columns.Column(i)->Name());
        writer.Flush();

        HoldTableReadLock();
        auto row = NewRow();
        for (bool more = First(); more && !IsEOF(); more = Next()) {
            GetCurrentRow(*row, false);
            // Natural order without filters shows deleted blocks too.
            if (row->Status() == kRowDeleted) continue;
            for (std::int32_t i = 1; i <= n; ++i) row->RowValues().GetValue(i)->SaveToStream(work);
            row->RowValues().ReleaseLargeValues();
            if (work.Size() > kWorkBufferSize) writer.Flush();
        }
        if (work.Size() > 0) writer.Flush();

        if (withLength) {
            const std::int64_t end = stream.GetCurrentPosition();
            stream.SetCurrentPosition(start);
            writer.WriteInt32(stream, static_cast<std::int32_t>(std::min<std::int64_t>(writer.Total(), std::numeric_limits<std::int32_t>::max())));
            stream.SetCurrentPosition(end);
        }
    } catch (const std::exception& error) {
        LogFailure(error, kRequestSaveToStream);
        throw;
    }
    SkipToVisibleRow(0);
}

void TORXLocalCursor::LoadFromStream(TORXMemoryStream& stream, std::int32_t size) {
    try {
        const std::int64_t available = std::max<std::int64_t>(stream.GetSize() - stream.GetCurrentPosition(), 0);
        const std::int64_t total = size == 0 ? available : std::max<std::int32_t>(size, 0);
        TTransferScope scope(*this, StoredTableManager());
        CheckNotReadOnly();
        BeginTableWrite();
        try {
            TChunkReader reader(*this, stream, total);
            TORXMemoryStream& chunk = reader.Work();

            reader.Next(true);
            TORXDigest digest;
            digest.ReadFromStream(chunk);
            if (!TableManager().Database().EngineSettings().IsKnownSignatureDigest(digest))
                RaiseStreamError(kBadSignature);
            chunk.ReadCurrency();  // the version: every version so far reads alike

            reader.Next(true);
            const std::vector<std::int32_t> mapped = MapNamedColumns(*this, chunk);

            auto row = NewRow();
            const std::int32_t flushEvery = std::max<std::int32_t>(1, TableManager().GetRowBufferCount());
            std::int64_t inserted = 0;
            while (reader.Next(false)) {
                while (chunk.GetRemaining() > 0) {
                    ReadRowValues(*this, chunk, mapped, *row);
                    InsertRow(*row);
                    row->RowValues().ReleaseLargeValues();
                    if (++inserted % flushEvery == 0) FlushTableWrite();
                }
            }
            Resync();
            EndTableWrite();
        } catch (...) {
            try {
                CancelTableWrite();
            } catch (...) {
                // The load's own error is the one to report.
            }
            throw;
        }
    } catch (const std::exception& error) {
        LogFailure(error, kRequestLoadFromStream);
        throw;
    }
    SkipToVisibleRow(0);
}

}  // namespace halvo
