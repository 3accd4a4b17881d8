// Files offered for import (archive/data/scan/sbscanimport): any bytes give
// a verdict without failing; a file found whole has all its pages readable.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "sbscanimport.h"
#include "sbtiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (halvo::ImportFileProblem(bytes).empty())
        halvo::fuzz::Require(halvo::TiffPageCount(bytes) >= 1, "a whole file without pages");
    return 0;
}
