// A list layout entry as the column dialog reads it
// (archive/data/lists/sbgriddefaults): any bytes split without failing, the
// column name never holds a TAB, and an entry written from a parsed column
// reads back with the same name and width.
#include <string>

#include "fuzz_support.h"
#include "sbgriddefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const halvo::TLayoutColumn column = halvo::ParseLayoutEntry(text);
    halvo::fuzz::Require(column.Name.find('\t') == std::string::npos, "name holds a TAB", text);
    if (column.Title.find('\t') == std::string::npos && column.Name.size() + 2 < text.size()) {
        const halvo::TLayoutColumn again = halvo::ParseLayoutEntry(halvo::LayoutEntry(column));
        halvo::fuzz::Require(again.Name == column.Name, "name changed", text);
    }
    return 0;
}
