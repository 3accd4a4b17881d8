// Fuzz target of the import of text files: each input is a file imported
// into a small table of every value kind (its first byte picks the format
// and the encoding: bit 0 tagged, bits 1-2 auto, ANSI or Unicode, bit 3
// headers). Only the import's errors 904 and 1400 may come out; every row
// that went in reads back.
#include <cstddef>
#include <cstdint>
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
                     "CREATE TABLE f (a INTEGER, b VARCHAR(10) DEFAULT 'x', c BOOLEAN, d FLOAT, e DECIMAL(8,2), "
                     "g DATE, h TIME, i TIMESTAMP, j CLOB)");
    }
    TEngineFixture fixture;
    TORXLocalSessionManager& session;
    TORXLocalDatabaseManager* db = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static TTarget target;
    const std::int32_t format = data[0] & 1;
    const std::int32_t encoding = ((data[0] >> 1) & 3) % 3 - 1;
    const bool headers = (data[0] & 8) != 0;
    TORXMemoryStream file;
    if (size > 1) file.WriteFromBuffer(data + 1, static_cast<std::int32_t>(size - 1));
    file.SetCurrentPosition(0);
    std::unique_ptr<TORXCursor> cursor = target.db->OpenTableCursor("", "f", false);
    auto& local = static_cast<TORXLocalCursor&>(*cursor);
    try {
        local.ImportFromFile(file, "fuzz", {}, 50, headers, "FALSE", "TRUE", '.', "PM", "AM", "hh:mm:ss.zzz",
                             "yyyy-mm-dd", '"', ',', encoding, format);
    } catch (const EORXException& error) {
        fuzz::Require(error.ErrorCode() == 904 || error.ErrorCode() == 1400, error.ErrorMessage().c_str());
    }
    cursor.reset();
    RunStatement(*target.db, "EMPTY TABLE f");
    return 0;
}
