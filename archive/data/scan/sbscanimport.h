// The check of a TIFF file offered for import: the whole chain of image
// directories must lie inside the file and end (a chain that loops or runs
// past the end is refused), and every page must decode through the TIFF
// layer. The reason of a refusal is a short text for the user.
#pragma once

#include <string>
#include <string_view>

namespace halvo {

// Empty when the bytes are a whole TIFF file of at least one page; else why
// not ("it is not a TIFF file", "it is cut short", "its pages refer to each
// other in a loop", or the TIFF layer's reason).
std::string ImportFileProblem(std::string_view bytes);

}  // namespace halvo
