// The archive's registry file (archive/data/helpers/sbregistry): any bytes
// parse without failing, and what parsing kept is written and read back as
// itself (paths, names, types, texts and doubles bit for bit).
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "sbregistry.h"

using halvo::TsbRegistry;

namespace {

bool SameValue(const TsbRegistry::Value& a, const TsbRegistry::Value& b) {
    return a.Name == b.Name && a.Type == b.Type && a.Text == b.Text && a.Integer == b.Integer &&
           std::memcmp(&a.Float, &b.Float, sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<TsbRegistry::Key> keys = TsbRegistry::Parse(text);
    const std::string written = TsbRegistry::Format(keys);
    const std::vector<TsbRegistry::Key> again = TsbRegistry::Parse(written);
    halvo::fuzz::Require(again.size() == keys.size(), "key count changed", written);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        halvo::fuzz::Require(keys[k].Path == again[k].Path, "key path changed", keys[k].Path, again[k].Path);
        halvo::fuzz::Require(keys[k].Values.size() == again[k].Values.size(), "value count changed", keys[k].Path);
        for (std::size_t v = 0; v < keys[k].Values.size(); ++v)
            halvo::fuzz::Require(SameValue(keys[k].Values[v], again[k].Values[v]), "value changed",
                                 keys[k].Values[v].Name, again[k].Values[v].Name);
    }
    return 0;
}
