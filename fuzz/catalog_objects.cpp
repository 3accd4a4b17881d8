// Fuzz target of the trigger, view, routine and schema record loaders: a
// trigger collection merged into the trigger list of a table that already has
// one trigger, a view's record and a procedure's record read into new objects
// of the Default schema's lists, and a schema record merged into the Default
// schema of a catalog that holds a table. The first byte chooses the loader,
// the second the catalog format version the records are read in; the rest is
// the stream. Whatever loads is saved in the engine's version; the save must
// load again into a fresh object to the same bytes. A load may fail only with
// an engine error and must never read outside the stream or leak what it
// replaces.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "catalog_base_table_fixture.h"
#include "fuzz_stream.h"
#include "fuzz_support.h"
#include "orxconfig_routine.h"
#include "orxconfig_stream.h"
#include "orxconfig_trigger.h"
#include "orxconfig_view.h"
#include "orxerror.h"

using namespace halvo;
using halvo::fuzz::Fill;
using halvo::fuzz::BytesOf;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;
using halvo::testing::TBaseTableFixture;

namespace {

enum class TLoader : std::uint8_t { Triggers, View, Procedure, Schema };

std::int64_t VersionOf(std::uint8_t choice) {
    static constexpr std::int64_t kVersions[] = {FormatVersion(2, 5), FormatVersion(2, 4),
                                                 FormatVersion(2, 3), FormatVersion(2, 0),
                                                 FormatVersion(1, 4), FormatVersion(1, 2)};
    return kVersions[choice % 6];
}

// A catalog with table "T" (Code, and an AFTER UPDATE trigger "U" OF Code)
// and the object the chosen loader reads into.
struct Fixture : TBaseTableFixture {
    Fixture(TLoader loader, std::int64_t version) {
        auto item = NewTable("T");
        TORXColumn& code = AddColumn(*item, "Code", dtInteger);
        table = &Add(std::move(item));
        auto trigger = table->Triggers().NewItem();
        auto* u = static_cast<TORXTrigger*>(trigger.get());
        u->SetName("U");
        u->SetActionTime(taAfter);
        u->SetActionType(ttUpdate);
        u->Body().SetText("TRIGGER \"U\"\r\nBEGIN END");
        auto column = u->Columns().NewItem();
        static_cast<TORXTriggerColumn*>(column.get())->SetColumn(code);
        u->Columns().Add(std::move(column));
        table->Triggers().Add(std::move(trigger));
        switch (loader) {
        case TLoader::Triggers: target = &table->Triggers(); break;
        case TLoader::View:
            owned = Schema().Views().NewItem();
            target = owned.get();
            break;
        case TLoader::Procedure:
            owned = Schema().Procedures().NewItem();
            target = owned.get();
            break;
        case TLoader::Schema: target = &Schema(); break;
        }
        catalog->SetVersion(version);
    }
    TORXBaseTable* table = nullptr;
    std::unique_ptr<TORXConfigObject> owned;
    TORXConfigObject* target = nullptr;
};

void Reload(TFuzzInput& input, TLoader loader) {
    Fixture first(loader, VersionOf(input.Byte()));
    TORXMemoryStream in;
    Fill(in, input.Rest());
    first.target->LoadFromStream(in);

    first.catalog->SetVersion(kEngineFormatVersion);
    TORXMemoryStream out;
    first.target->SaveToStream(out, false);
    const std::string saved = BytesOf(out);

    Fixture second(loader, kEngineFormatVersion);
    TORXMemoryStream back;
    Fill(back, saved);
    second.target->LoadFromStream(back);
    Require(back.GetRemaining() == 0, "a reload leaves bytes of the save unread");
    TORXMemoryStream out2;
    second.target->SaveToStream(out2, false);
    Require(BytesOf(out2) == saved, "what was saved does not load again to the same thing", saved,
            BytesOf(out2));

    // What was loaded is checked as a statement would.
    try {
        first.target->Validate();
    } catch (const EORXException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::uint8_t choice = input.Byte();
    try {
        Reload(input, static_cast<TLoader>(choice % 4));
    } catch (const EORXException&) {
    }
    return 0;
}
