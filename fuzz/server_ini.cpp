// The server's INI file (server/serverini): any bytes parse without
// failing, and what parsing kept is written and read back as itself
// (sections, keys, values and kept lines in order); reading a key finds the
// first equal one ignoring case.
#include <string>

#include "fuzz_support.h"
#include "serverini.h"

using halvo::TServerIniFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<TServerIniFile::Section> sections = TServerIniFile::Parse(bytes);
    const std::string written = TServerIniFile::Format(sections);
    const std::vector<TServerIniFile::Section> again = TServerIniFile::Parse(written);
    halvo::fuzz::Require(again.size() == sections.size(), "section count changed", written);
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const TServerIniFile::Section& a = sections[s];
        const TServerIniFile::Section& b = again[s];
        halvo::fuzz::Require(a.Name == b.Name && a.HasHeader == b.HasHeader, "section changed", a.Name, b.Name);
        halvo::fuzz::Require(a.Lines.size() == b.Lines.size(), "line count changed", a.Name);
        for (std::size_t l = 0; l < a.Lines.size(); ++l) {
            const TServerIniFile::Line& x = a.Lines[l];
            const TServerIniFile::Line& y = b.Lines[l];
            halvo::fuzz::Require(x.IsValue == y.IsValue && x.Key == y.Key && x.Value == y.Value && x.Raw == y.Raw,
                                 "line changed", x.Key + "=" + x.Value + x.Raw, y.Key + "=" + y.Value + y.Raw);
        }
    }
    // The line-break tokens round-trip through a value.
    const std::string decoded = halvo::DecodeLineBreaks(bytes);
    halvo::fuzz::Require(halvo::DecodeLineBreaks(halvo::EncodeLineBreaks(decoded)) == decoded,
                         "line breaks changed", decoded);
    return 0;
}
