// Fuzz target of the request row of a local cursor: a cursor row in one of
// its forms followed by the large values that travel with it, which the row
// takes without reading the BLOB file (engine/execution/cursor/orxlocal_cursor_row).
// The cursor's columns are __RowID Integer, Name VarChar(20), Code
// Integer, Doc CLOB and Pic BLOB. The first byte chooses the form (plain,
// flagged with flags, flagged without); the rest is the stream.
//
// With HALVO_FUZZ_WRITE_SEEDS set to a folder the target writes its seeds
// there (rows written by the cursor row, sound and damaged tails) and exits.
//
// The row is read by a reference reading of its own: the cursor row's form
// as the cursor base reads it, then the count and the entries, each a
// position of a large column and a length within the bytes left. The local
// row must accept exactly what the reference accepts, hold each large value
// the last entry of its position gave (unmodified, rewound), hold no other
// large value (the row was used for another request before), stop where
// the reference stops, and save and load again to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cursor_test_cursor.h"
#include "fuzz_stream.h"
#include "fuzz_support.h"
#include "orxconfig_root.h"
#include "orxlocal_cursor_row.h"
#include "orxrow.h"

using namespace halvo;
using halvo::fuzz::BytesOf;
using halvo::fuzz::Fill;
using halvo::fuzz::Require;

namespace {

enum TForm { fmPlain, fmFlagged, fmFlaggedWithoutFlags, fmCount };

constexpr std::int32_t kNameLength = 20;

// A cursor whose large values can only come with the request: reading the
// BLOB file is a finding.
class TRequestCursor : public testing::TTestCursor {
public:
    explicit TRequestCursor(TORXConfig* configuration) : TTestCursor(configuration, "1", false) {
        Add("__RowID", dtInteger, 0, 0).SetHidden(true);
        Add("Name", dtChar, stVarChar, kNameLength);
        Add("Code", dtInteger, 0, 0);
        Add("Doc", dtLOB, stCLOB, 0);
        Add("Pic", dtLOB, stBLOB, 0);
        Columns().RebuildLayout();
        BuildCursorColumns();
    }

private:
    TORXColumn& Add(const std::string& name, std::int32_t type, std::int32_t subType, std::int32_t length) {
        auto item = Columns().NewItem();
        auto* column = static_cast<TORXColumn*>(item.get());
        column->SetName(name);
        column->SetDataType(type);
        column->SetSubtype(subType);
        if (length != 0) column->SetLength(length);
        Columns().Add(std::move(item));
        column->SetID(Columns().Count());
        return *column;
    }
};

using TLargeValues = std::map<std::int32_t, std::string>;

void Load(TORXCursorRow& row, TForm form, TORXMemoryStream& stream) {
    if (form == fmPlain)
        row.LoadFromStream(stream);
    else
        row.LoadFromStreamFlagged(stream, form == fmFlagged);
}

void Save(const TORXCursorRow& row, TForm form, TORXMemoryStream& stream) {
    if (form == fmPlain)
        row.SaveToStream(stream);
    else
        row.SaveToStreamFlagged(stream, form == fmFlagged);
}

void WriteLargeValues(TORXMemoryStream& stream, const TLargeValues& values) {
    stream.WriteInt32(static_cast<std::int32_t>(values.size()));
    for (const auto& [position, bytes] : values) {
        stream.WriteInt32(position);
        stream.WriteInt32(static_cast<std::int32_t>(bytes.size()));
        if (!bytes.empty()) stream.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
}

std::int32_t Int32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// The reference reading of the large values from the offset on: each large
// column's last value and the offset after the last entry; nothing when the
// tail is refused.
std::optional<std::pair<TLargeValues, std::size_t>> ReadLargeValues(const std::string& bytes, std::size_t at,
                                                                    TORXCursor& cursor) {
    auto left = [&] { return bytes.size() - at; };
    if (left() < 4) return std::nullopt;
    const std::int32_t count = Int32At(bytes, at);
    at += 4;
    const std::int32_t columns = cursor.Columns().Count();
    if (count < 0 || count > columns) return std::nullopt;
    TLargeValues values;
    for (std::int32_t i = 0; i < count; ++i) {
        if (left() < 8) return std::nullopt;
        const std::int32_t position = Int32At(bytes, at);
        const std::int32_t length = Int32At(bytes, at + 4);
        at += 8;
        if (position < 0 || position >= columns || cursor.Columns().Column(position)->DataType() != dtLOB)
            return std::nullopt;
        if (length < 0 || static_cast<std::size_t>(length) > left()) return std::nullopt;
        values[position] = bytes.substr(at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
    }
    return std::make_pair(values, at);
}

TORXStaticRowValue& StaticValue(TORXCursorRow& row, std::int32_t position) {
    return static_cast<TORXStaticRowValue&>(row.RowValues().RowValue(position));
}

// What the row holds: its saved form and the large values it took.
std::string Contents(TORXCursorRow& row, TForm form) {
    TORXMemoryStream saved;
    Save(row, form, saved);
    std::string text = BytesOf(saved);
    for (std::int32_t i = 0; i < row.RowValues().GetCount(); ++i) {
        if (!StaticValue(row, i).Loaded()) continue;
        text += "|" + std::to_string(i) + ":" + BytesOf(*row.RowValues().RowValue(i).GetBlobStream());
    }
    return text;
}

// A request that loads both large values, so that the next load must drop
// them when it carries none of its own.
void Prime(TORXCursorRow& row, TForm form, TORXCursor& cursor) {
    TORXCursorRow source(cursor);
    source.RowValues().RowValue(3).SetNullFlag(false);
    source.RowValues().RowValue(4).SetNullFlag(false);
    TORXMemoryStream stream;
    Save(source, form, stream);
    WriteLargeValues(stream, {{3, "earlier document"}, {4, "earlier picture"}});
    stream.Seek(soFromBeginning, 0);
    Load(row, form, stream);
}

// ---- seeds ------------------------------------------------------------------------------

void PutInt32(std::string& bytes, std::int32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

// The form's byte, a row of the cursor as the cursor row writes it (row 3,
// Name "Ann", Code 42, both large values stored), then the tail.
std::string Request(TForm form, const std::string& tail, const std::string& name = "Ann") {
    static TORXConfig configuration;
    TRequestCursor cursor(&configuration);
    TORXLocalCursorRow row(cursor);
    row.SetRowNumber(3);
    TORXCursorRowValues& values = row.RowValues();
    values[0].SetAsInteger(3);
    values[1].SetAsString(name);
    values[2].SetAsInteger(42);
    for (std::int32_t large : {3, 4}) {
        values.RowValue(large).SetNullFlag(false);
        values.RowValue(large).SetBlobBlock(large * 2 + 1);
    }
    if (form == fmFlagged) values.RowValue(2).SetModified(true);
    TORXMemoryStream stream;
    Save(row, form, stream);
    return std::string(1, static_cast<char>(form)) + BytesOf(stream) + tail;
}

std::string Tail(std::initializer_list<std::int32_t> numbers, const std::string& bytes = "") {
    std::string tail;
    for (std::int32_t n : numbers) PutInt32(tail, n);
    return tail + bytes;
}

void WriteSeeds(const std::string& folder) {
    std::filesystem::create_directories(folder);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
    TORXMemoryStream two;
    WriteLargeValues(two, {{3, "document text"}, {4, std::string(300, 'p')}});
    write("plain_two_large_values", Request(fmPlain, BytesOf(two)));
    write("flagged_one_large_value", Request(fmFlagged, Tail({1, 4, 5}, "image")));
    write("flagged_without_flags_no_large_values", Request(fmFlaggedWithoutFlags, Tail({0})));
    write("same_position_twice", Request(fmPlain, Tail({2, 3, 1}, "a") + Tail({3, 2}, "bc")));
    write("bytes_after_the_entries", Request(fmPlain, Tail({1, 3, 0, 77, 78})));
    write("count_missing", Request(fmPlain, ""));
    write("count_negative", Request(fmPlain, Tail({-1})));
    write("count_beyond_the_columns", Request(fmPlain, Tail({6})));
    write("count_past_the_bytes", Request(fmPlain, Tail({3, 3, 0})));
    write("position_of_a_varchar", Request(fmPlain, Tail({1, 1, 2}, "xy")));
    write("position_negative", Request(fmPlain, Tail({1, -1, 0})));
    write("position_past_the_row", Request(fmFlagged, Tail({1, 5, 0})));
    write("length_past_the_bytes", Request(fmPlain, Tail({1, 3, 100}, "short")));
    write("length_negative", Request(fmPlain, Tail({1, 4, -4})));
    write("second_entry_cut_short", Request(fmPlain, Tail({2, 3, 0, 4})));
    write("row_cut_short", Request(fmPlain, "").substr(0, 20));
    write("flags_missing", Request(fmFlagged, "").substr(0, Request(fmFlagged, "").size() - 2));
    std::string longName = Request(fmPlain, Tail({0}));
    // The Name column's UInt16 length, just after the 17-byte cursor row
    // header and the row ID's 5 bytes and the Name's presence byte.
    longName[1 + 17 + 5 + 1] = static_cast<char>(0xC8);
    write("varchar_length_past_column", longName);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* folder = std::getenv("HALVO_FUZZ_WRITE_SEEDS")) {
        WriteSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto form = static_cast<TForm>(data[0] % fmCount);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    static TORXConfig configuration;
    TRequestCursor cursor(&configuration);

    // The reference: the cursor row's own form, then the large values.
    std::optional<std::pair<TLargeValues, std::size_t>> expected;
    {
        TORXCursorRow plain(cursor);
        TORXMemoryStream stream;
        Fill(stream, bytes);
        bool loaded = true;
        try {
            Load(plain, form, stream);
        } catch (const EORXException&) {
            loaded = false;
        }
        if (loaded) expected = ReadLargeValues(bytes, static_cast<std::size_t>(stream.Position()), cursor);
    }

    TORXLocalCursorRow row(cursor);
    Prime(row, form, cursor);
    TORXMemoryStream stream;
    Fill(stream, bytes);
    try {
        Load(row, form, stream);
    } catch (const EORXException&) {
        Require(!expected, "a sound request row was refused");
        return 0;
    }
    Require(expected.has_value(), "a broken request row was taken");
    const TLargeValues& large = expected->first;
    Require(static_cast<std::size_t>(stream.Position()) == expected->second, "the request row stopped elsewhere",
            std::to_string(stream.Position()), std::to_string(expected->second));
    TORXCursorRowValues& values = row.RowValues();
    for (std::int32_t i = 0; i < values.GetCount(); ++i) {
        TORXStaticRowValue& value = StaticValue(row, i);
        const auto found = large.find(i);
        if (found == large.end()) {
            Require(!value.Loaded(), "a large value stayed from an earlier request", std::to_string(i));
            if (cursor.Columns().Column(i)->DataType() != dtLOB && !value.IsNull())
                Require(value.GetAsString().size() <= static_cast<std::size_t>(kNameLength),
                        "value read past its column", value.GetAsString());
            continue;
        }
        Require(value.Loaded(), "a large value of the request was not taken", std::to_string(i));
        TORXMemoryStream* taken = value.GetBlobStream();
        Require(BytesOf(*taken) == found->second, "a large value differs from the request's", BytesOf(*taken),
                found->second);
        Require(taken->Position() == 0, "a large value was not rewound");
        if (form != fmFlagged) Require(!value.Modified(), "taking a large value changed it");
    }

    // Saved with its large values, the row loads again as itself.
    TORXMemoryStream again;
    Save(row, form, again);
    WriteLargeValues(again, large);
    again.Seek(soFromBeginning, 0);
    TORXLocalCursorRow copy(cursor);
    Load(copy, form, again);
    Require(Contents(copy, form) == Contents(row, form), "request row round trip", Contents(row, form),
            Contents(copy, form));
    return 0;
}
