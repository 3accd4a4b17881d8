// Fuzz target of the database, job and store record loaders. The first byte
// chooses the list, the second the format version the configuration answers;
// the rest is a collection record merged into a fresh configuration's list
// (which already holds the engine-made databases). Whatever loads must save,
// and the save must load into another fresh configuration to the same bytes.
// A load may fail only with an engine error, and must never read outside the
// stream or allocate for records the stream cannot hold.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_stream.h"
#include "fuzz_support.h"
#include "orxconfig_database.h"
#include "orxconfig_job.h"
#include "orxconfig_root.h"
#include "orxconfig_store.h"
#include "orxconfig_stream.h"
#include "orxerror.h"

using namespace halvo;
using halvo::fuzz::Fill;
using halvo::fuzz::BytesOf;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;

namespace {

std::int64_t VersionOf(std::uint8_t choice) {
    // The thresholds the three records know: above 1.06, 2.00 and 2.04.
    static constexpr std::int64_t kVersions[] = {kEngineFormatVersion, FormatVersion(2, 4),
                                                 FormatVersion(2, 3), FormatVersion(2, 0),
                                                 FormatVersion(1, 7), FormatVersion(1, 6)};
    return kVersions[choice % 6];
}

TORXConfigObjects& ListOf(TORXConfig& config, std::uint8_t choice) {
    switch (choice % 3) {
    case 0:
        return config.Databases();
    case 1:
        return config.Jobs();
    default:
        return config.Stores();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::uint8_t list = input.Byte();
    const std::int64_t version = VersionOf(input.Byte());
    try {
        TORXConfig first;
        first.SetVersion(version);
        TORXMemoryStream in;
        Fill(in, input.Rest());
        ListOf(first, list).LoadFromStream(in);
        Require(first.Databases().Item(0) == first.ConfigurationDatabase(),
                "an engine-made database lost its place");
        TORXMemoryStream out;
        ListOf(first, list).SaveToStream(out, false);
        const std::string saved = BytesOf(out);

        // A save always writes the current layout, which the engine then reads.
        TORXConfig second;
        TORXMemoryStream again;
        Fill(again, saved);
        ListOf(second, list).LoadFromStream(again);
        Require(again.GetRemaining() == 0, "a reload leaves bytes of the save unread");
        TORXMemoryStream out2;
        ListOf(second, list).SaveToStream(out2, false);
        Require(BytesOf(out2) == saved, "what was saved does not load again to the same thing",
                saved, BytesOf(out2));
    } catch (const EORXException&) {
    }
    return 0;
}
