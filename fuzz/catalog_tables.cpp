// Fuzz target of the base-table and constraint record loaders: a table's
// full record read into a new table of the Default schema or merged into one
// that already has columns, an index and constraints, and a constraint list
// read into that table. The first byte chooses the loader, the second the
// catalog format version the records are read in; the rest is the stream.
// Whatever loads is saved in the engine's version; the save must load again
// into a fresh table to the same bytes. A load may fail only with an engine
// error and must never read outside the stream or leak what it replaces.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "catalog_base_table_fixture.h"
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
using halvo::testing::TBaseTableFixture;

namespace {

std::int64_t VersionOf(std::uint8_t choice) {
    static constexpr std::int64_t kVersions[] = {
        FormatVersion(2, 5), FormatVersion(2, 4), FormatVersion(2, 3), FormatVersion(2, 0),
        FormatVersion(1, 5), FormatVersion(1, 4), FormatVersion(1, 2)};
    return kVersions[choice % 7];
}

// A catalog with table "T": Code, Name, the hidden primary key, a unique
// constraint on Name, or only "__RowID".
struct Fixture : TBaseTableFixture {
    Fixture(std::int64_t version, bool populated) {
        auto item = NewTable("T");
        if (populated) {
            TORXColumn& code = AddColumn(*item, "Code", dtInteger);
            TORXColumn& name = AddColumn(*item, "Name", dtChar, 20);
            item->EnsurePrimaryKey();
            AddConstraint(*item, NewConstraint(*item, "U", ctUnique, {&name}));
            (void)code;
        }
        table = &Add(std::move(item));
        catalog->SetVersion(version);
    }
    TORXBaseTable* table;
};

void Reload(TFuzzInput& input, bool constraintsOnly, bool populated) {
    const std::int64_t version = VersionOf(input.Byte());
    Fixture first(version, populated);
    TORXConfigObject& target = constraintsOnly
                                   ? static_cast<TORXConfigObject&>(first.table->Constraints())
                                   : static_cast<TORXConfigObject&>(*first.table);
    TORXMemoryStream in;
    Fill(in, input.Rest());
    target.LoadFromStream(in);

    first.catalog->SetVersion(kEngineFormatVersion);
    TORXMemoryStream out;
    target.SaveToStream(out, false);
    const std::string saved = BytesOf(out);

    Fixture second(kEngineFormatVersion, populated);
    TORXConfigObject& again = constraintsOnly
                                  ? static_cast<TORXConfigObject&>(second.table->Constraints())
                                  : static_cast<TORXConfigObject&>(*second.table);
    TORXMemoryStream back;
    Fill(back, saved);
    again.LoadFromStream(back);
    Require(back.GetRemaining() == 0, "a reload leaves bytes of the save unread");
    TORXMemoryStream out2;
    again.SaveToStream(out2, false);
    Require(BytesOf(out2) == saved, "what was saved does not load again to the same thing", saved,
            BytesOf(out2));

    // What was loaded is checked and measured as a statement would.
    try {
        target.Validate();
        first.table->UpdateStructureChecksum();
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
