// Fuzz target of index pages read from an index file: the page decoder's
// checks of the numbers it reads, descents, key-order walks, searches,
// inserts and deletes over damaged trees, and verification with and without
// repair. The first byte chooses the index's key columns, the next 20 bytes
// are the index's header record, the rest are the file's pages; with bit 2
// of the first byte set, the row file holds 1 + (first byte >> 3) rows
// (else the owner gives no bound to the leaves' row pointers). Nothing may
// raise anything but the engine's own error, read outside a page, or leave a
// page of the cache pinned.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "index_test_support.h"

using namespace halvo;
using namespace halvo::testing;
using halvo::fuzz::Require;

namespace {

constexpr std::int32_t kPageSize = 128;

TORXIndexDefinition Definition(std::uint8_t choice) {
    TORXIndexDefinition d;
    d.Name = "Fuzzed";
    switch (choice % 4) {
        case 0:
            d.IndexType = indexkey::kPrimaryKeyIndex;
            d.AddColumn(dtInteger, 0, 0, 0);
            break;
        case 1:
            d.AddColumn(dtChar, stVarChar, 6, kCollationCaseInsensitive);
            break;
        case 2:
            d.AddColumn(dtInteger, 0, 0, 0);
            d.AddColumn(dtFloat, 0, 0, 0, true);
            break;
        default:
            d = TORXIndexDefinition::TextIndex("Words", 8, 0);
            break;
    }
    return d;
}

template <typename F>
void Engine(F&& f) {
    try {
        f();
    } catch (const EORXException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 21) return 0;
    const TORXIndexDefinition d = Definition(data[0]);
    IndexFixture f({d}, kPageSize);
    f.owner->rowBlocks = (data[0] & 0x04) != 0 ? 1 + (data[0] >> 3) : -1;
    TORXIndexManager& m = *f.manager;
    // The pages, written as they would lie on disk.
    const std::size_t pages = std::min<std::size_t>((size - 21) / kPageSize, 64);
    if (pages > 0) {
        TORXFileStream& s = *m.Stream();
        s.Seek(0, tablefile::kIndexDataOffset);
        s.WriteFromBuffer(data + 21, static_cast<std::int32_t>(pages * kPageSize));
    }
    m.SetBlockCounter(static_cast<std::int32_t>(pages) + 1);
    auto& record = m.Record();
    std::memcpy(&record.Root, data + 1, 4);
    std::memcpy(&record.InternalPages, data + 5, 4);
    std::memcpy(&record.InternalKeys, data + 9, 4);
    std::memcpy(&record.LeafPages, data + 13, 4);
    std::memcpy(&record.LeafKeys, data + 17, 4);
    if (record.Root < 0 || record.Root > static_cast<std::int32_t>(pages)) record.Root = pages > 0 ? 1 : 0;

    for (std::int32_t n = 1; n <= static_cast<std::int32_t>(pages); ++n)
        Engine([&] { TORXIndexPageHandle p(m.GetPage(n)); });
    Require(PinnedPages(m) == 0, "a page stays pinned after a read");

    TORXIndexNavigator nav(m, 0);
    bool stop = false;
    Engine([&] {
        // A damaged leaf chain may loop: the walk is bounded.
        if (nav.MoveFirst(stop))
            for (int i = 0; i < 256 && nav.MoveNext(stop); ++i) nav.GetCurrentRowNumber();
    });
    Engine([&] {
        if (nav.MoveLast(stop))
            for (int i = 0; i < 256 && nav.MovePrior(stop); ++i) nav.GetCurrentRowNumber();
    });
    auto key = std::make_shared<TORXContainedIndexKeyValues>(d);
    key->GetValue(0)->SetAsString(std::to_string(data[0]));
    key->SetKeyRowId(data[1]);
    Engine([&] { nav.FindKey(*key, 1, stop, true); });
    Engine([&] { nav.FindLowerKeyPosition(*key, 0, stop, false); });
    Engine([&] { nav.SetToSequenceNumber(data[2] % 8 + 1, stop); });
    Require(PinnedPages(m) == 0, "a page stays pinned after a search");
    Engine([&] { nav.InsertKey(*key, 3); });
    Engine([&] { nav.DeleteKey(*key); });
    Require(PinnedPages(m) == 0, "a page stays pinned after a write");
    bool changed = false;
    Engine([&] {
        m.VerifyHeader(false, changed);
        m.VerifyBlocks(false, changed);
    });
    Engine([&] {
        m.VerifyHeader(true, changed);
        m.VerifyBlocks(true, changed);
    });
    Require(PinnedPages(m) == 0, "a page stays pinned after verification");
    // The fixture's file is dropped without writing the damaged pages.
    m.DropBuffers(false);
    return 0;
}
