/*
 * Encodes and decodes the cursor parts of the messages between client and server: state, row
 * blocks, definitions, positions and counted lists. The fields carry no tags, so a reader must
 * take them in exactly the order its writer put them, and both sides must use the same version and
 * the same entry size. A description is a head, then the definitions with cursor columns, then the
 * state block; ReadCursorHead stops after the head, and the caller reads on from there. Sizes and
 * counts that arrive are checked against the bytes left before memory is reserved or copied for
 * them.
 */
#include "orxwire_cursor.h"

#include <algorithm>

#include "orxconfig_column.h"
#include "orxconfig_expr.h"
#include "orxcursor.h"
#include "orxvalue.h"

namespace halvo {

namespace {

constexpr const char* StreamSizeInvalid = "The stream size received is invalid";

// Lists outside a catalog are written and read in their own version; the
// cursor's lists keep theirs once the exchange is over.
class TListVersionScope {
public:
    TListVersionScope(TORXCatalogObjects& list, std::int64_t version) : list_(list), saved_(list.OwnVersion()) {
        list_.SetOwnVersion(version);
    }
    // Runs also when saving or loading throws, so a failed exchange does not leave a shared list
    // in the wire version.
    ~TListVersionScope() { list_.SetOwnVersion(saved_); }
    TListVersionScope(const TListVersionScope&) = delete;
    TListVersionScope& operator=(const TListVersionScope&) = delete;

private:
    TORXCatalogObjects& list_;
    std::int64_t saved_;
};

void SaveList(TORXMemoryStream& out, TORXCatalogObjects& list, std::int64_t version) {
    TListVersionScope scope(list, version);
    list.SaveToStream(out, false);
}

void LoadList(TORXMemoryStream& in, TORXCatalogObjects& list, std::int64_t version) {
    TListVersionScope scope(list, version);
    list.LoadFromStream(in);
}

}  // namespace

// Carries the ConnectionLost code, so callers that handle a lost connection treat a malformed
// reply the same way.
EORXCorruptReply::EORXCorruptReply() : EORXException(errc::ConnectionLost, StreamSizeInvalid) {}

// ---------------------------------------------------------------- state block

TORXCursorState CursorStateOf(TORXCursor& cursor) {
    TORXCursorState state;
    state.ActiveIndex = cursor.GetActiveIndex();
    state.Filtered = cursor.IsFiltered();
    state.FilterTime = cursor.GetExecutionTime();
    state.RangeActive = cursor.HasRange();
    state.RowCount = cursor.GetRowCount();
    state.TotalRowCount = cursor.GetTableRowCount();
    return state;
}

void WriteCursorStateBlock(TORXMemoryStream& out, const TORXCursorState& state) {
    out.WriteInt32(state.ActiveIndex);
    out.WriteBoolean(state.Filtered);
    out.WriteDouble(state.FilterTime);
    out.WriteBoolean(state.RangeActive);
    out.WriteInt32(state.RowCount);
    out.WriteInt32(state.TotalRowCount);
}

// Nothing marks the fields, so swapping two reads here would give wrong values rather than an
// error. Change it together with WriteCursorStateBlock.
TORXCursorState ReadCursorStateBlock(TORXMemoryStream& in) {
    TORXCursorState state;
    state.ActiveIndex = in.ReadInt32();
    state.Filtered = in.ReadBoolean();
    state.FilterTime = in.ReadDouble();
    state.RangeActive = in.ReadBoolean();
    state.RowCount = in.ReadInt32();
    state.TotalRowCount = in.ReadInt32();
    return state;
}

// ---------------------------------------------------------------- row block

std::int32_t RowStreamSize(const TORXCursor& cursor) {
    // The row's own header is replaced by the cursor row header. A row size at or below
    // kRowHeaderSize adds nothing, never a negative amount.
    return kCursorRowHeaderSize + std::max(cursor.ReadColumns().RowSize() - kRowHeaderSize, 0);
}

std::int32_t RowEntrySize(const TORXCursor& cursor) { return 4 + RowStreamSize(cursor); }

std::int32_t ClampReadAhead(std::int32_t requested, std::int32_t entrySize, std::int32_t maxBlockBytes) {
    // With 1000 bytes and entries of 300 the limit is 3, so a request for 10 gives 3 and one for 0
    // gives 1. An entry of 5000 bytes still gets a limit of 1, so a single row may exceed
    // maxBlockBytes. The outer max also keeps clamp's bounds in order.
    const std::int32_t limit = std::max<std::int32_t>(1, maxBlockBytes / std::max<std::int32_t>(entrySize, 1));
    return std::clamp(requested, 1, limit);
}

void WriteRowBlock(TORXMemoryStream& out, bool bof, bool eof, const TORXMemoryStream& entries,
                   std::int32_t offset) {
    out.WriteBoolean(bof);
    out.WriteBoolean(eof);
    out.WriteInt32(entries.Size());
    if (entries.Size() > 0) out.WriteFromBuffer(entries.Memory(), entries.Size());
    out.WriteInt32(offset);
}

TORXRowBlock ReadRowBlock(TORXMemoryStream& in, std::int32_t entrySize, TORXMemoryStream& entries) {
    TORXRowBlock block;
    block.AtBOF = in.ReadBoolean();
    block.AtEOF = in.ReadBoolean();
    const std::int32_t n = in.ReadInt32();
    // The offset follows the entries: n must leave room for it.
    if (n < 0 || entrySize <= 0 || static_cast<std::int64_t>(n) + 4 > in.GetRemaining() || n % entrySize != 0)
        throw EORXCorruptReply();
    // Skips over the entries to read the offset first, so that the whole block is checked before
    // anything is copied.
    const std::int32_t start = in.Position();
    in.SetCurrentPosition(start + static_cast<std::int64_t>(n));
    const std::int32_t offset = in.ReadInt32();
    // The offset is in bytes and must name the start of an entry: with entries of 20 bytes and n
    // of 60, 0, 20 and 40 pass, while 30 and 60 are refused. For an empty block it is ignored and
    // becomes 0.
    if (n > 0 && (offset < 0 || offset % entrySize != 0 || offset > n - entrySize)) throw EORXCorruptReply();
    block.Size = n;
    block.Offset = n > 0 ? offset : 0;
    // Resized after the last check, so a corrupt reply leaves the caller's entries as they were.
    entries.SetSize(n);
    if (n > 0) std::copy_n(in.Memory() + start, n, entries.Memory());
    entries.SetCurrentPosition(0);
    return block;
}

// ---------------------------------------------------------------- description

void WriteCursorDefinitions(TORXMemoryStream& out, TORXCursor& cursor, std::int64_t version,
                            bool withCursorColumns) {
    // Saving sets the lists' stream version for the call only and puts it
    // back: the cursor's columns and indexes may be its table's shared ones.
    SaveList(out, const_cast<TORXColumns&>(cursor.ReadColumns()), version);
    if (withCursorColumns) SaveList(out, cursor.CursorColumns(), version);
    SaveList(out, const_cast<TORXIndexes&>(cursor.ReadIndexes()), version);
}

void ReadCursorDefinitions(TORXMemoryStream& in, TORXCursor& cursor, std::int64_t version,
                           bool withCursorColumns) {
    LoadList(in, cursor.Columns(), version);
    // LoadList has put the former version back; this makes the exchanged one stay with the list.
    cursor.Columns().SetOwnVersion(version);
    if (withCursorColumns) {
        LoadList(in, cursor.CursorColumns(), version);
    } else {
        // The writer left these columns out, so nothing is read for them: the next bytes are
        // already the index list.
        cursor.BuildCursorColumns();
    }
    cursor.CursorColumns().SetOwnVersion(version);
    LoadList(in, cursor.Indexes(), version);
    cursor.Indexes().SetOwnVersion(version);
    TORXColumns& columns = cursor.Columns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        TORXColumn* column = columns.Column(i);
        if (!column->Computed() || column->ComputeExpr() == nullptr) continue;
        // The server compiled the expression: one that does not compile here
        // is a reply the client cannot use.
        try {
            column->ComputeExpr()->Prepare();
        } catch (const EORXException&) {
            throw EORXCorruptReply();
        }
    }
}

void WriteCursorDescription(TORXMemoryStream& out, TORXCursor* cursor, std::int32_t handle,
                            std::int64_t version) {
    // A lone 0 stands for no cursor, and ReadCursorHead stops on it. A cursor whose handle is 0 is
    // sent the same way.
    if (cursor == nullptr || handle == 0) {
        out.WriteInt32(0);
        return;
    }
    out.WriteInt32(handle);
    out.WriteString(cursor->Name());
    out.WriteBoolean(cursor->ReadOnly());
    out.WriteBoolean(cursor->Exclusive());
    WriteCursorDefinitions(out, *cursor, version, true);
    WriteCursorStateBlock(out, CursorStateOf(*cursor));
}

TORXCursorHead ReadCursorHead(TORXMemoryStream& in) {
    TORXCursorHead head;
    head.Handle = in.ReadInt32();
    if (head.Handle == 0) return head;
    head.Name = in.ReadString();
    head.ReadOnly = in.ReadBoolean();
    head.Exclusive = in.ReadBoolean();
    return head;
}

// ---------------------------------------------------------------- position

void WriteClientPosition(TORXMemoryStream& out, const TORXKeyValues& bookmark, bool bof, bool eof) {
    bookmark.SaveToStream(out);
    out.WriteBoolean(bof);
    out.WriteBoolean(eof);
}

void WriteRowNumberPosition(TORXMemoryStream& out, std::int32_t rowNumber, bool bof, bool eof) {
    // The 0 comes first, where WriteClientPosition puts its bookmark, and the row number follows
    // it ahead of the same two flags.
    out.WriteInt32(0);
    out.WriteInt32(rowNumber);
    out.WriteBoolean(bof);
    out.WriteBoolean(eof);
}

// ---------------------------------------------------------------- counted parts

void CheckWireCount(const TORXMemoryStream& in, std::int64_t count, std::int32_t minRecordSize) {
    const std::int64_t remaining = in.GetRemaining();
    // Five records of at least 4 bytes need 20, so with 12 left this raises. The product is
    // computed in 64 bits, so a large 32-bit count cannot wrap round and pass.
    if (count < 0 || count * std::max<std::int32_t>(minRecordSize, 1) > remaining)
        RaiseStreamLengthError(count, remaining);
}

void WriteStringList(TORXMemoryStream& out, const std::vector<std::string>& items) {
    out.WriteInt32(static_cast<std::int32_t>(items.size()));
    for (const std::string& item : items) out.WriteString(item);
}

std::vector<std::string> ReadStringList(TORXMemoryStream& in) {
    const std::int32_t count = in.ReadInt32();
    // Each string takes at least its 4-byte length, which bounds the reserve below by what really
    // arrived.
    CheckWireCount(in, count, 4);
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t length = in.ReadInt32();
        CheckWireCount(in, length, 1);
        items.push_back(in.ReadFixedText(length));
    }
    return items;
}

std::string ReadWireString(TORXMemoryStream& in) {
    // One record of 4 bytes: makes sure the length itself is there before it is read.
    CheckWireCount(in, 1, 4);
    const std::int32_t length = in.ReadInt32();
    CheckWireCount(in, length, 1);
    return in.ReadFixedText(length);
}

void WriteSizedBytes(TORXMemoryStream& out, const TORXMemoryStream& source) {
    // Sends the whole source, whatever its current position.
    out.WriteInt32(source.Size());
    if (source.Size() > 0) out.WriteFromBuffer(source.Memory(), source.Size());
}

void ReadSizedBytes(TORXMemoryStream& in, TORXMemoryStream& target) {
    const std::int32_t n = in.ReadInt32();
    CheckWireCount(in, n, 1);
    target.SetSize(n);
    if (n > 0) std::copy_n(in.Memory() + in.Position(), n, target.Memory());
    // Copying straight from memory does not move the stream, so the position is advanced by hand
    // to the next field.
    in.SetCurrentPosition(in.Position() + static_cast<std::int64_t>(n));
    target.SetCurrentPosition(0);
}

}  // namespace halvo
