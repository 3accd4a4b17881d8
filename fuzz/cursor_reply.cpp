// Fuzz target of the client's readers of cursor replies: the cursor
// description (head, definition lists and state block), the state block
// alone, and the row block over a fixed column list. The first byte chooses
// the reader; the rest is the reply body.
//
// A row block that reads must be whole entries of the cursor's size with
// the current offset on one of them; each entry must load as a row of the
// cursor, and the block must write back to the bytes it was read from. A
// description that reads must write its definitions back to a form that
// reads again as the same lists. The configuration has the SQL tools lent
// as a remote database lends its session's, so the computed columns'
// expressions are compiled too; one that does not compile is the reader's
// own error (a corrupt reply), like any other bad description.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cursor_test_cursor.h"
#include "fuzz_support.h"
#include "orxconfig_root.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_validater.h"
#include "orxwire_cursor.h"

using namespace halvo;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;

namespace {

void Fill(TORXMemoryStream& stream, const std::string& bytes) {
    stream.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.SetCurrentPosition(0);
}

std::string Bytes(const TORXMemoryStream& stream, std::int32_t from = 0, std::int32_t to = -1) {
    const std::int32_t end = to < 0 ? stream.Size() : to;
    return std::string(reinterpret_cast<const char*>(stream.Memory()) + from, static_cast<std::size_t>(end - from));
}

void RowBlock(TORXConfig& configuration, const std::string& bytes) {
    testing::TTestCursor cursor(&configuration, "111");
    const std::int32_t entrySize = RowEntrySize(cursor);
    TORXMemoryStream in;
    Fill(in, bytes);
    TORXMemoryStream entries;
    TORXRowBlock block;
    try {
        block = ReadRowBlock(in, entrySize, entries);
    } catch (const EORXCorruptReply&) {
        Require(entries.Size() == 0, "a refused block changed the cache");
        return;
    }
    Require(block.Size == entries.Size() && block.Size % entrySize == 0, "block of partial entries");
    Require(block.Size == 0 || (block.Offset % entrySize == 0 && block.Offset <= block.Size - entrySize),
            "current offset outside the entries");
    auto row = cursor.NewRow();
    while (entries.GetRemaining() > 0) {
        entries.ReadInt32();
        try {
            row->LoadFromStream(entries);
        } catch (const EORXException&) {
            fuzz::Finding("an entry of a whole block does not load");
        }
    }
    TORXMemoryStream out;
    WriteRowBlock(out, block.AtBOF, block.AtEOF, entries, block.Offset);
    // Booleans read any non-zero byte as True, and an empty block has no
    // current entry: the rest must be the same.
    const std::int32_t compared = block.Size == 0 ? 6 : in.Position();
    const std::string read = Bytes(in, 2, compared);
    Require(Bytes(out, 2, compared) == read, "row block round trip", read, Bytes(out));
}

void StateBlock(const std::string& bytes) {
    TORXMemoryStream in;
    Fill(in, bytes);
    const TORXCursorState state = ReadCursorStateBlock(in);
    TORXMemoryStream out;
    WriteCursorStateBlock(out, state);
    out.SetCurrentPosition(0);
    const TORXCursorState again = ReadCursorStateBlock(out);
    Require(again.ActiveIndex == state.ActiveIndex && again.RowCount == state.RowCount &&
                again.TotalRowCount == state.TotalRowCount && again.Filtered == state.Filtered,
            "state block round trip");
}

void Description(TORXConfig& configuration, const std::string& bytes) {
    TORXMemoryStream in;
    Fill(in, bytes);
    const TORXCursorHead head = ReadCursorHead(in);
    if (head.Handle == 0) return;
    testing::TTestCursor cursor(&configuration, "", false);
    try {
        ReadCursorDefinitions(in, cursor, 20500, true);
        ReadCursorStateBlock(in);
    } catch (const EORXException&) {
        return;
    }
    TORXMemoryStream first;
    WriteCursorDefinitions(first, cursor, 20500, true);
    first.SetCurrentPosition(0);
    testing::TTestCursor again(&configuration, "", false);
    try {
        ReadCursorDefinitions(first, again, 20500, true);
    } catch (const EORXException&) {
        fuzz::Finding("written definitions do not read again");
    }
    TORXMemoryStream second;
    WriteCursorDefinitions(second, again, 20500, true);
    Require(Bytes(first) == Bytes(second), "definitions round trip", Bytes(first), Bytes(second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::uint8_t selector = input.Byte();
    const std::string rest = input.Rest();
    static TORXExprParser parser;
    static TORXExprValidater validater(true);
    static TORXExprBuilder builder;
    static TORXConfig configuration;
    static const bool lent = (configuration.SetSqlTools(&parser, &validater, &builder), true);
    (void)lent;
    switch (selector % 3) {
        case 0: RowBlock(configuration, rest); break;
        case 1: StateBlock(rest); break;
        default: Description(configuration, rest); break;
    }
    return 0;
}
