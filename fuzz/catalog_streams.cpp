// Fuzz target of the configuration object stream loaders: the configuration
// and catalog root records, a collection read into an empty list, a
// collection merged into a list that already holds engine-made and stored
// items, and a collection merged by name. The first byte chooses the loader,
// the second (for lists) the format version the root answers; the rest is
// the stream. Whatever loads must save, and what was saved must load again
// into a fresh list to the same bytes. A load may fail only with an engine
// error, and must never read outside the stream, allocate for records the
// stream cannot hold, or leak what the merge frees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>

#include "catalog_test_objects.h"
#include "fuzz_stream.h"
#include "fuzz_support.h"
#include "orxconfig_catalog.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_stream.h"
#include "orxerror.h"

using namespace halvo;
using halvo::fuzz::Fill;
using halvo::fuzz::BytesOf;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;
using halvo::testing::ConfigWithUsers;
using halvo::testing::MakeUser;
using halvo::testing::TTestUser;
using halvo::testing::TTestUsers;

namespace {

// Users keyed by name, as lists whose items all keep ID 0 merge.
class TNamedUsers : public TTestUsers {
public:
    using TTestUsers::TTestUsers;
    std::string MergeKey(const TORXConfigObject& item) const override {
        return FoldObjectName(item.Name());
    }
    std::string PeekMergeKey(TORXMemoryStream& stream) const override {
        const std::int64_t position = stream.GetCurrentPosition();
        stream.ReadInt32();
        const std::string name = stream.ReadString();
        stream.Seek(soFromBeginning, position);
        return FoldObjectName(name);
    }
};

// A configuration whose list already holds a System user and three stored ones.
struct TPopulated {
    TPopulated(std::int64_t version, bool byName) {
        config.SetVersion(version);
        users = byName ? std::make_unique<TNamedUsers>(&config, 64)
                       : std::make_unique<TTestUsers>(&config, 64);
        users->SetParent(&config);
        for (const char* name : {"Sys", "A", "B", "C"}) users->Add(MakeUser(*users, name));
        users->Item(0)->SetSystem(true);
        config.SetOnObjectRemoved([](TORXConfigObject& object) {
            Require(!object.System() && !object.Loaded(), "an object still stored was removed");
        });
    }
    TORXConfig config;
    std::unique_ptr<TTestUsers> users;
};

std::int64_t VersionOf(std::uint8_t choice) {
    static constexpr std::int64_t kVersions[] = {FormatVersion(2, 5), FormatVersion(2, 4),
                                                 FormatVersion(2, 3), FormatVersion(1, 2)};
    return kVersions[choice % 4];
}

void CheckListOrder(const TTestUsers& users) {
    bool stored = false;
    for (std::int32_t i = 0; i < users.Count(); ++i) {
        Require(users.Item(i)->ListIndex() == i, "a list position and its index differ");
        Require(users.Item(i)->Parent() == &users, "a loaded item has another parent");
        if (!users.Item(i)->System()) stored = true;
        Require(!(stored && users.Item(i)->System()), "an engine-made item follows a stored one");
    }
}

// Loads the stream into a list (empty or populated), saves it, loads the save
// into a fresh list of the same kind and saves again.
void ListReload(TFuzzInput& input, bool populated, bool byName) {
    const std::int64_t version = VersionOf(input.Byte());
    auto make = [&](std::int64_t rootVersion) {
        return std::make_unique<TPopulated>(rootVersion, byName);
    };
    auto first = make(version);
    if (!populated) first->users->FreeItems();
    TORXMemoryStream in;
    Fill(in, input.Rest());
    first->users->LoadFromStream(in);
    CheckListOrder(*first->users);
    TORXMemoryStream out;
    first->users->SaveToStream(out, false);
    const std::string saved = BytesOf(out);

    // A save always writes the current layout, which the engine then reads.
    auto second = make(kEngineFormatVersion);
    if (!populated) second->users->FreeItems();
    TORXMemoryStream again;
    Fill(again, saved);
    second->users->LoadFromStream(again);
    Require(again.GetRemaining() == 0, "a reload leaves bytes of the save unread");
    CheckListOrder(*second->users);
    TORXMemoryStream out2;
    second->users->SaveToStream(out2, false);
    Require(BytesOf(out2) == saved, "what was saved does not load again to the same thing", saved,
            BytesOf(out2));
}

template <class Root, class Make>
void RootReload(TFuzzInput& input, Make make) {
    auto first = make();
    TORXMemoryStream in;
    Fill(in, input.Rest());
    first->LoadFromStream(in);
    if constexpr (std::is_same_v<Root, TORXCatalog>) {
        // The catalog's own schemas outlive a load: the lock numbers are
        // looked up through the Default schema it holds.
        first->FreeTableLockNumber();
        first->FreeRoutineLockNumber();
    }
    Require(first->GetVersion() <= kEngineFormatVersion, "a newer version was accepted");
    Require(!first->GetModified(), "a loaded root is modified");
    // Owners save in the running engine's version: the configuration's lists
    // are written in the current layout whatever version was read.
    first->SetVersion(kEngineFormatVersion);
    TORXMemoryStream out;
    first->SaveToStream(out, false);
    auto second = make();
    TORXMemoryStream again;
    Fill(again, BytesOf(out));
    second->LoadFromStream(again);
    TORXMemoryStream out2;
    second->SaveToStream(out2, false);
    Require(BytesOf(out2) == BytesOf(out), "a root does not load again to the same thing");
}

// With HALVO_FUZZ_WRITE_SEEDS set to a folder the target writes the catalog
// seeds whose streams are hard to write by hand: a sound catalog with three
// tables, and the same with the Default schema's stored ID damaged (its high
// byte flipped, as one flipped byte of a catalog file does).
void WriteSeeds(const std::string& folder) {
    std::filesystem::create_directories(folder);
    TORXConfig configuration;
    TORXCatalog catalog(&configuration);
    TORXSchema& schema = *catalog.DefaultSchema();
    for (const char* name : {"Orders", "Letters", "Invoices"}) {
        auto item = schema.BaseTables().NewItemForOwner(nullptr);
        auto* table = static_cast<TORXBaseTable*>(item.get());
        table->SetName(name);
        table->AddRowIDColumn();
        table->SetLockNumber(catalog.FreeTableLockNumber());
        schema.BaseTables().Add(std::move(item));
    }
    TORXMemoryStream out;
    catalog.SaveToStream(out, false);
    const std::string stream = BytesOf(out);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
    write("catalog_three_tables", std::string(1, '\x01') + stream);
    // After the version (8 bytes), the next ID and the schema count comes
    // the Default schema's ID.
    std::string flipped = stream;
    flipped[16 + 3] = static_cast<char>(flipped[16 + 3] ^ 0xFF);
    write("catalog_default_schema_id_flipped", std::string(1, '\x01') + flipped);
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
    TFuzzInput input(data, size);
    const std::uint8_t choice = input.Byte();
    TORXConfig configuration;
    try {
        switch (choice % 5) {
        case 0:
            RootReload<TORXConfig>(input, [] { return std::make_unique<TORXConfig>(); });
            break;
        case 1:
            RootReload<TORXCatalog>(
                input, [&] { return std::make_unique<TORXCatalog>(&configuration); });
            break;
        case 2:
            ListReload(input, false, false);
            break;
        case 3:
            ListReload(input, true, false);
            break;
        default:
            ListReload(input, true, true);
            break;
        }
    } catch (const EORXException&) {
    }
    return 0;
}
