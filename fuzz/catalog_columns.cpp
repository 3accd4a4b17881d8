// Fuzz target of the column and index record loaders: a table's column list
// read into an empty list, a column list merged into a table that already
// has columns, and an index list (with its index columns) merged into a
// table with columns and an index. The first byte chooses the loader, the
// second the catalog format version the records are read in; the rest is
// the stream. Whatever loads is laid out and saved in the engine's version;
// the save must load again into a fresh table to the same bytes. A load may
// fail only with an engine error and must never read outside the stream,
// overflow a size, or leak what the merge frees.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "catalog_table_fixture.h"
#include "fuzz_stream.h"
#include "fuzz_support.h"
#include "orxconfig_stream.h"
#include "orxerror.h"
#include "orxtype.h"

using namespace halvo;
using halvo::fuzz::Fill;
using halvo::fuzz::BytesOf;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;
using halvo::testing::TTableFixture;

namespace {

std::int64_t VersionOf(std::uint8_t choice) {
    static constexpr std::int64_t kVersions[] = {
        FormatVersion(2, 5), FormatVersion(2, 4), FormatVersion(2, 3), FormatVersion(2, 2),
        FormatVersion(1, 7), FormatVersion(1, 6), FormatVersion(1, 0)};
    return kVersions[choice % 7];
}

// A table "T" with the columns Id, Name and Notes and an index on Name, or
// with nothing in it.
std::unique_ptr<TTableFixture> MakeTable(std::int64_t version, bool populated) {
    auto f = std::make_unique<TTableFixture>();
    f->catalog->SetVersion(version);
    if (!populated) return f;
    f->Add("Id", dtInteger);
    TORXColumn& name = f->Add("Name", dtChar, 40);
    f->Add("Notes", dtLOB, 0, stCLOB);
    auto item = f->table.indexes.NewItem();
    auto* index = static_cast<TORXIndex*>(item.get());
    index->SetName("ByName");
    auto column = index->Columns().NewItem();
    static_cast<TORXIndexColumn*>(column.get())->SetColumn(name);
    index->Columns().Add(std::move(column));
    f->table.indexes.Add(std::move(item));
    return f;
}

void CheckLayout(const TORXColumns& columns) {
    std::int32_t previous = kRowHeaderSize;
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        Require(columns.Column(i)->ListIndex() == i, "a column's position and index differ");
        Require(columns.Column(i)->RowOffset() >= previous, "row offsets go backwards");
        previous = columns.Column(i)->RowOffset();
    }
    Require(columns.RowSize() >= previous, "the row ends before its last column");
}

// Loads the stream into the list chosen, saves it in the engine's version,
// loads the save into a fresh table of the same kind and saves again.
void Reload(TFuzzInput& input, bool indexes, bool populated) {
    const std::int64_t version = VersionOf(input.Byte());
    auto first = MakeTable(version, populated);
    TORXCatalogObjects& list =
        indexes ? static_cast<TORXCatalogObjects&>(first->table.indexes) : first->table.columns;
    TORXMemoryStream in;
    Fill(in, input.Rest());
    list.LoadFromStream(in);
    if (!indexes) CheckLayout(first->table.columns);
    for (std::int32_t i = 0; i < first->table.indexes.Count(); ++i) {
        const TORXIndexColumns& keys = first->table.indexes.Index(i)->Columns();
        Require(keys.KeyLength() >= 0 && keys.MinIndexPageSize() >= 0, "a negative key size");
    }

    first->catalog->SetVersion(kEngineFormatVersion);
    TORXMemoryStream out;
    list.SaveToStream(out, false);
    const std::string saved = BytesOf(out);

    auto second = MakeTable(kEngineFormatVersion, populated);
    TORXCatalogObjects& again =
        indexes ? static_cast<TORXCatalogObjects&>(second->table.indexes) : second->table.columns;
    TORXMemoryStream back;
    Fill(back, saved);
    again.LoadFromStream(back);
    Require(back.GetRemaining() == 0, "a reload leaves bytes of the save unread");
    TORXMemoryStream out2;
    again.SaveToStream(out2, false);
    Require(BytesOf(out2) == saved, "what was saved does not load again to the same thing", saved,
            BytesOf(out2));

    // What was loaded is checked as a statement would check it.
    try {
        list.Validate();
    } catch (const EORXException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::uint8_t choice = input.Byte();
    try {
        switch (choice % 3) {
        case 0:
            Reload(input, false, false);
            break;
        case 1:
            Reload(input, false, true);
            break;
        default:
            Reload(input, true, true);
            break;
        }
    } catch (const EORXException&) {
    }
    return 0;
}
