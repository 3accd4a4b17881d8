// Fuzz target of an update file's table section loaded into a small table:
// the input's first byte chooses the compression level (bit 0: 6, else 0)
// and whether missing rows are ignored (bit 1); the rest is the section,
// framed records read and applied one by one as LOAD UPDATES does, into a
// table (id Integer primary key, name Char(20), qty Integer) holding rows
// 1 to 3. Only engine errors may come out: every count, length and type
// code of a record is checked against what remains before it is used.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "table_manager_fixture.h"

using namespace halvo;
using namespace halvo::testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::int32_t level = (data[0] & 1) != 0 ? 6 : 0;
    const bool ignoreMissing = (data[0] & 2) != 0;
    TTableDatabase db(true);
    TORXBaseTable& table = db.CreateTable("t", [](TTableDefinition& d) {
        d.Column("id", dtInteger);
        d.Column("name", dtChar, 20);
        d.Column("qty", dtInteger);
        d.PrimaryKey("PK", {"id"});
    });
    TORXTableManager& manager = db.Open(table);
    for (std::int32_t id = 1; id <= 3; ++id) {
        TTableRow row(manager);
        row.Set("id", id).Set("name", "row").Set("qty", id * 10);
        row.Insert();
    }
    TORXMemoryStream section;
    if (size > 1) section.WriteFromBuffer(data + 1, static_cast<std::int32_t>(size - 1));
    section.Seek(0, 0);
    try {
        manager.RequirePrimaryKey();
        std::int64_t remaining = static_cast<std::int64_t>(size) - 1;
        std::int64_t counter = 0;
        while (remaining > 0) {
            remaining -= manager.ReadUpdateRecord(section, counter, level, remaining);
            manager.ApplyUpdateRecordChecked(ignoreMissing);
        }
    } catch (const EORXException&) {
    }
    manager.ClearUpdatesBuffer();
    db.Close(manager);
    return 0;
}
