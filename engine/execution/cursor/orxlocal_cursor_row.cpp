#include "orxlocal_cursor_row.h"

#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"
#include "orxvalue.h"

namespace halvo {

namespace {

// Bytes of an entry's position and length.
constexpr std::int64_t kLargeValueEntryHeader = 8;

[[noreturn]] void RaiseBadPosition(std::int32_t position) {
    throw EORXException(errc::Value, FormatEngineMessage("An error occurred with the %s %s (%s)",
                                                         {"value", "stream",
                                                          "The column position " + Int64ToText(position) +
                                                              " is not a large value of the row"}));
}

}  // namespace

void TORXLocalCursorRow::LoadFromStream(TORXMemoryStream& stream) {
    TORXCursorRow::LoadFromStream(stream);
    LoadLargeValues(stream);
}

void TORXLocalCursorRow::LoadFromStreamFlagged(TORXMemoryStream& stream, bool withFlags) {
    TORXCursorRow::LoadFromStreamFlagged(stream, withFlags);
    LoadLargeValues(stream);
}

void TORXLocalCursorRow::LoadLargeValues(TORXMemoryStream& stream) {
    TORXCursorRowValues& values = RowValues();
    if (stream.GetRemaining() < 4) RaiseStreamLengthError(4, stream.GetRemaining());
    const std::int32_t count = stream.ReadInt32();
    // Every entry takes at least its header, and a row has one large value
    // per column at most.
    if (count < 0 || count > values.GetCount() ||
        static_cast<std::int64_t>(count) * kLargeValueEntryHeader > stream.GetRemaining())
        RaiseStreamLengthError(count, stream.GetRemaining());
    for (std::int32_t i = 0; i < count; ++i) {
        if (stream.GetRemaining() < kLargeValueEntryHeader)
            RaiseStreamLengthError(kLargeValueEntryHeader, stream.GetRemaining());
        const std::int32_t position = stream.ReadInt32();
        const std::int32_t length = stream.ReadInt32();
        // Only a BLOB or CLOB value travels here: the stream of a text or
        // byte value mirrors its row bytes and must not be set apart from them.
        if (position < 0 || position >= values.GetCount() ||
            values.RowValue(position).Column().DataType() != dtLOB)
            RaiseBadPosition(position);
        if (length < 0 || length > stream.GetRemaining()) RaiseStreamLengthError(length, stream.GetRemaining());
        const std::uint8_t* data = stream.Memory() + stream.Position();
        if (!values.RowValue(position).LoadBlobFrom(data, length)) RaiseBadPosition(position);
        stream.Seek(soFromCurrent, length);
    }
}

}  // namespace halvo
