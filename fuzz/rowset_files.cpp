// Fuzz target of the row, BLOB and published-updates files' blocks: a valid
// header whose block counter, free-list head and (row file) counters come
// from the input, followed by the input's bytes as blocks. The BLOB chain
// reader, the record reader and the row-block decoder (navigator moves, an
// insert through the free list, verification with repair inside the update
// the engine's repair opens) may raise only engine errors, and never read or
// allocate past the file.
//
// Input: byte 0 picks the file (0 BLOB, 1 published updates, 2 rows), bytes
// 1 to 20 patch the header from offset 45 (the row counters need all 20),
// the rest are the blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "fuzz_support.h"
#include "orxmemfilemgr.h"
#include "orxrowsetnav.h"
#include "rowset_test_table.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

constexpr const char* kFolder = "fuzz\\rows\\";
constexpr std::size_t kPatchOffset = 45;
constexpr std::size_t kPatchSize = 20;

void Overwrite(TORXFileManager& files, const std::string& path, std::int64_t offset, const std::uint8_t* data,
               std::size_t size) {
    auto stream = files.OpenManagedFile(path, false, false, false);
    stream->Seek(0, offset);
    if (size > 0) stream->WriteFromBuffer(data, static_cast<std::int32_t>(size));
}

template <class F>
void Try(F&& action) {
    try {
        action();
    } catch (const EORXException&) {
    }
}

void Exercise(RowsetOwner& owner, TORXColumns& columns, int kind) {
    TORXMemoryStream out;
    if (kind == 0) {
        auto& blobs = *owner.blobs;
        for (std::int32_t first = 1; first <= std::min(blobs.GetBlockCount(), 32); ++first) {
            Try([&] {
                TORXBlockHandle b(blobs.GetBlock(first, false));
                const std::int32_t version = static_cast<TORXBlobBlock*>(b.Get())->RowVersion();
                b.Release();
                blobs.ReadValue(version, first, out);
            });
        }
        Try([&] {
            owner.blobs->BeginUpdate();
            TORXMemoryStream in;
            in.SetStreamSize(300);
            std::int32_t first = 1;
            blobs.WriteValue(1, first, in);
        });
    } else if (kind == 1) {
        Try([&] {
            std::int32_t block = 1;
            for (int i = 0; i < 64; ++i) {
                owner.publish->ReadRecord(block, out);
                if (out.Size() == 0) break;
            }
        });
    } else {
        TORXRowsetNavigator nav(*owner.rows);
        Try([&] {
            bool stop = false;
            for (bool on = nav.MoveFirst(stop); on && !stop; on = nav.MoveNext(stop))
                nav.CurrentValues().RowValue(2).LoadBlob();
        });
        Try([&] {
            owner.rows->BeginUpdate();
            std::unique_ptr<TORXRowsetRow> scratch(owner.rows->NewRow());
            TORXRowsetRowValues values(*owner.rows, columns);
            values.BindRow(scratch.get());
            values.SetAllNull();
            values[0].SetAsInteger(owner.rows->NextRowId());
            std::int32_t counter = 0, row = 0;
            nav.InsertRow(owner.rows->NextVersion(), values, counter, row);
        });
    }
    TORXTableFileManager* file = kind == 0 ? static_cast<TORXTableFileManager*>(owner.blobs.get())
                                 : kind == 1 ? static_cast<TORXTableFileManager*>(owner.publish.get())
                                             : static_cast<TORXTableFileManager*>(owner.rows.get());
    Try([&] { file->CancelUpdate(); });
    // Verification as the table's verification pass runs it (VerifyTable in
    // engine/storage/maintenance): every file reads its blocks as they stand;
    // a repair runs inside one update of every file of the table, committed
    // by one flush and cancelled when it fails, and a check outside any.
    const std::vector<TORXTableFileManager*> files{owner.rows.get(), owner.blobs.get(),
                                                   owner.publish.get()};
    for (TORXTableFileManager* f : files) f->SetVerifying(true);
    Try([&] {
        std::size_t begun = 0;
        try {
            for (TORXTableFileManager* f : files) {
                f->BeginUpdate();
                ++begun;
            }
            bool changed = false;
            file->Verify(true, changed);
            if (changed)
                for (TORXTableFileManager* f : files) f->SetHeaderDirty();
            for (TORXTableFileManager* f : files) f->EndUpdate(true, false);
        } catch (const EORXException&) {
            for (std::size_t i = 0; i < begun; ++i) Try([&] { files[i]->CancelUpdate(); });
            throw;
        }
    });
    Try([&] {
        bool changed = false;
        file->Verify(false, changed);
    });
    for (TORXTableFileManager* f : files) f->SetVerifying(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 + kPatchSize) return 0;
    const int kind = data[0] % 3;
    TTableFixture fixture;
    fixture.Add("__RowID", dtInteger).SetHidden(true);
    fixture.Add("a", dtInteger);
    fixture.Add("b", dtLOB);
    fixture.table.columns.RebuildLayout();
    fixture.table.columns.RebuildDependentColumns();
    TORXEngineManagerSettings settings;
    TORXMemoryFileManager files(nullptr);
    RowsetOwner owner(files, settings, kFolder, "T");
    owner.Make(fixture.table.columns, 64, 64);
    try {
        owner.OpenAll();
        TORXTableFileManager* file = kind == 0 ? static_cast<TORXTableFileManager*>(owner.blobs.get())
                                     : kind == 1 ? static_cast<TORXTableFileManager*>(owner.publish.get())
                                                 : static_cast<TORXTableFileManager*>(owner.rows.get());
        const std::string path = file->FullPath();
        const std::int32_t header = file->GetHeaderSize();
        file->Close();
        Overwrite(files, path, kPatchOffset, data + 1,
                  std::min<std::size_t>(kPatchSize, static_cast<std::size_t>(header) - kPatchOffset));
        // Keep the write-in-progress flag clear: that refusal is tested elsewhere.
        const std::uint8_t clear = 0;
        Overwrite(files, path, tablefile::kWriteInProgressOffset, &clear, 1);
        Overwrite(files, path, file->GetDataOffset(), data + 1 + kPatchSize, size - 1 - kPatchSize);
        file->Open();
    } catch (const EORXException&) {
        return 0;
    }
    Exercise(owner, fixture.table.columns, kind);
    return 0;
}
