// Fuzz target of the cursor rows and mapped cursor columns that arrive from
// the network: a cursor row in its plain or flagged form, and a list of
// cursor-column positions. The first byte chooses the decoder; the rest is
// the input. A row that loads is read value by value (its lengths inside the
// row are damaged too) and must save and load again to the same bytes; a
// column list that loads must name cursor columns only and round-trip.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cursor_test_cursor.h"
#include "fuzz_support.h"
#include "orxconfig_root.h"

using namespace halvo;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;

namespace {

void Fill(TORXMemoryStream& stream, const std::string& bytes) {
    stream.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.SetCurrentPosition(0);
}

std::string Bytes(const TORXMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

void Row(testing::TTestCursor& cursor, bool flagged, bool withFlags, const std::string& bytes) {
    TORXMemoryStream in;
    Fill(in, bytes);
    auto row = cursor.NewRow();
    try {
        if (flagged) row->LoadFromStreamFlagged(in, withFlags);
        else row->LoadFromStream(in);
    } catch (const EORXException&) {
        return;
    }
    TORXCursorRowValues& values = row->RowValues();
    for (std::int32_t i = 0; i < values.GetCount(); ++i) {
        const std::string text = values[i].IsNull() ? std::string() : values[i].GetAsString();
        Require(text.size() <= 16, "value read past its column", text);
    }
    TORXMemoryStream first, second;
    row->SaveToStreamFlagged(first, withFlags);
    first.SetCurrentPosition(0);
    auto again = cursor.NewRow();
    again->LoadFromStreamFlagged(first, withFlags);
    again->SaveToStreamFlagged(second, withFlags);
    Require(Bytes(first) == Bytes(second), "cursor row round trip", Bytes(first), Bytes(second));
}

void Columns(testing::TTestCursor& cursor, const std::string& bytes) {
    TORXMemoryStream in;
    Fill(in, bytes);
    TORXMappedCursorColumns list(cursor.Configuration(), &cursor);
    try {
        list.LoadFromStream(in);
    } catch (const EORXException&) {
        Require(list.Count() == 0, "a failed column list keeps columns");
        return;
    }
    for (std::int32_t i = 0; i < list.Count(); ++i)
        Require(list.GetColumn(i)->Cursor() == &cursor, "column of another cursor");
    TORXMemoryStream first, second;
    list.SaveToStream(first, false);
    first.SetCurrentPosition(0);
    TORXMappedCursorColumns again(cursor.Configuration(), &cursor);
    again.LoadFromStream(first);
    again.SaveToStream(second, false);
    Require(Bytes(first) == Bytes(second), "column list round trip", Bytes(first), Bytes(second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::uint8_t selector = input.Byte();
    const std::string rest = input.Rest();
    static TORXConfig configuration;
    testing::TTestCursor cursor(&configuration, "111");
    switch (selector % 4) {
        case 0: Row(cursor, false, false, rest); break;
        case 1: Row(cursor, true, true, rest); break;
        case 2: Row(cursor, true, false, rest); break;
        default: Columns(cursor, rest); break;
    }
    return 0;
}
