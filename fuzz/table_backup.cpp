// Fuzz target of a backup stream restored into a table's files: the row,
// index, BLOB and published-updates files of a small table (in memory) are
// restored from the input as a backup of level 0 or 6 (first byte, low
// bit). Only engine errors may come out; a restore that succeeds leaves
// files whose headers open, and a verification of them runs to its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "maint_test_table.h"
#include "orxmemfilemgr.h"

using namespace halvo;
using namespace halvo::testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::int32_t level = (data[0] & 1) != 0 ? 6 : 0;
    TTableFixture fixture;
    fixture.Add("__RowID", dtInteger).SetHidden(true);
    fixture.Add("a", dtInteger);
    fixture.Add("b", dtLOB, 0, 0);
    fixture.table.columns.RebuildLayout();
    fixture.table.columns.RebuildDependentColumns();
    TORXEngineManagerSettings settings;
    TORXMemoryFileManager files(nullptr);
    MaintOwner owner(files, settings, "fuzz\\db\\", "T");
    owner.journalInMemory = true;
    owner.Make(fixture.table.columns, 64, 64);
    owner.MakeIndex();
    owner.OpenAll();
    owner.index->OpenOrCreate();
    TORXMemoryStream source;
    if (size > 1) source.WriteFromBuffer(data + 1, static_cast<std::int32_t>(size - 1));
    source.Seek(0, 0);
    std::int64_t done = 0;
    try {
        if (tablemaint::RestoreFiles(owner, source, done, level, static_cast<std::int64_t>(size))) {
            for (TORXTableFileManager* file : tablemaint::PresentFiles(owner)) file->ReadHeader(true);
            tablemaint::VerifyTable(owner, false, false);
        }
    } catch (const EORXException&) {
    }
    return 0;
}
