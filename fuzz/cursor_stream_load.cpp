// Fuzz target of the cursor stream reader: each input is loaded into a
// cursor on a small table of every value kind. Only the stream's own error
// 1003, a failing insert's 1004 and the not-found error 401 of a column name
// may come out; the table is emptied after each input.
//
// With HALVO_FUZZ_WRITE_SEEDS set to a folder the target writes its seeds
// there (the table's rows saved by the cursor stream, with and without
// their length, an empty table, and damaged copies) and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "database_fixture.h"
#include "fuzz_support.h"
#include "orxcommon_stream.h"
#include "orxlocal_cursor.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

struct TTarget {
    TTarget() : session(fixture.NewSession("Fuzz")) {
        session.Login("Ann", "pw");
        db = &fixture.Open(session);
        RunStatement(*db,
                     "CREATE TABLE f (a INTEGER PRIMARY KEY, b VARCHAR(10) DEFAULT 'x', c BOOLEAN, d FLOAT, "
                     "e DECIMAL(8,2), g DATE, h TIME, i TIMESTAMP, j BLOB, k CHAR(4), l CLOB)");
    }
    using TCursor = std::unique_ptr<TORXCursor, std::function<void(TORXCursor*)>>;
    TCursor Cursor() {
        return TCursor(db->OpenTable("", "f", false, false), [this](TORXCursor* c) { db->FreeCursor(c); });
    }
    TEngineFixture fixture;
    TORXLocalSessionManager& session;
    TORXLocalDatabaseManager* db = nullptr;
};

TTarget& Target() {
    static TTarget target;
    return target;
}

void WriteSeed(const std::filesystem::path& folder, const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Saved(bool withLength) {
    TORXMemoryStream out;
    Target().Cursor()->SaveToStream(out, withLength);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size()));
}

void WriteSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    TTarget& t = Target();
    WriteSeed(folder, "empty_table", Saved(false));
    RunStatement(*t.db,
                 "INSERT INTO f VALUES (1, 'Ann', TRUE, 1.5, 12.34, DATE '2024-03-15', TIME '10:11:12', "
                 "TIMESTAMP '2024-03-15 10:11:12', NULL, 'abcd', 'some text'), "
                 "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
                 "(3, 'x', FALSE, -2.25, -0.01, DATE '1999-12-31', TIME '23:59:59', "
                 "TIMESTAMP '1999-12-31 23:59:59', NULL, 'wxyz', '')");
    {
        // A BLOB in the first row.
        auto cursor = t.Cursor();
        cursor->First();
        auto row = cursor->NewRow();
        cursor->GetCurrentRow(*row, true);
        TORXRowValue& blob = row->RowValues().RowValue(9);
        blob.SetAsBytes(TORXBytes{0xCA, 0xFE, 0x00, 0x01});
        blob.SetModified(true);
        cursor->UpdateRow(*row);
    }
    const std::string rows = Saved(false);
    WriteSeed(folder, "three_rows", rows);
    // The loader takes the stream without its leading length; this one
    // shows a reader that mistakes the length for a chunk.
    WriteSeed(folder, "three_rows_with_length", Saved(true));
    WriteSeed(folder, "row_chunk_cut", rows.substr(0, rows.size() - 7));
    WriteSeed(folder, "header_cut", rows.substr(0, 20));
    std::string huge = rows;
    huge.replace(60, 4, std::string("\xff\xff\xff\x7f", 4));
    WriteSeed(folder, "chunk_length_huge", huge);
    RunStatement(*t.db, "EMPTY TABLE f");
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
    TTarget& target = Target();
    TORXMemoryStream in;
    if (size > 0) in.WriteFromBuffer(data, static_cast<std::int32_t>(size));
    in.SetCurrentPosition(0);
    try {
        target.Cursor()->LoadFromStream(in, 0);
    } catch (const EORXException& error) {
        const std::int32_t code = error.ErrorCode();
        fuzz::Require(code == 1003 || code == 1004 || code == 401, error.ErrorMessage().c_str());
    }
    RunStatement(*target.db, "EMPTY TABLE f");
    return 0;
}
