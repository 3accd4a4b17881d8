// The check of a TIFF file offered for import: the whole chain of image
// directories must lie inside the file and end (a chain that loops or runs
// past the end is refused), and every page must decode through the TIFF
// layer. The reason of a refusal is a short text for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace halvo {

// Empty when the bytes are a whole TIFF file of at least one page; else why
// not ("it is not a TIFF file", "it is cut short", "its pages refer to each
// other in a loop", or the TIFF layer's reason).
//
// The file is read once, page after page, within the limits: more pages
// than MaxPages, or pages that decode to more than MaxDecodedBytes in all,
// are refused naming the limit. `proceed` is asked before each page (its
// index and the file's page count); when it says no, the check ends with
// kImportCheckAborted.
struct TsbImportLimits {
    int MaxPages = 2000;
    std::uint64_t MaxDecodedBytes = std::uint64_t{2} * 1024 * 1024 * 1024;
};
inline constexpr char kImportCheckAborted[] = "the check was aborted";
std::string ImportFileProblem(std::string_view bytes, const TsbImportLimits& limits = {},
                              const std::function<bool(int, int)>& proceed = {});

}  // namespace halvo
