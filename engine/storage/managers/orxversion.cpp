// Version blocks: the running program's comes from the weak symbol that its
// generated source defines.
#include "orxversion.h"

#include <unistd.h>

#include <climits>

namespace halvo {

namespace {

// Counted in bytes, the unit of std::string::size: a path of 300 bytes is cut to its first 260.
constexpr std::size_t MaxProgramPath = 260;

const TORXVersionBlock* ProgramBlock() {
    return HalvoProgramVersionBlock;
}

}  // namespace

std::string RunningProgramFileName() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned count; -1 on
    // failure gives the empty name.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    if (path.size() > MaxProgramPath) path.resize(MaxProgramPath);
    return path;
}

TORXVersionInfo::TORXVersionInfo(const std::string& fileName) : FileName(fileName) {
    const TORXVersionBlock* block = ProgramBlock();
    // The names are compared as plain text, so a relative path to the same program gets empty
    // strings. The test for an empty name is needed because RunningProgramFileName also returns an
    // empty string on failure, and the two would match.
    if (block == nullptr || fileName.empty() || fileName != RunningProgramFileName()) return;
    // Building a std::string from a null pointer is undefined, so a null field becomes an empty
    // string.
    auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
    FileDescription = text(block->FileDescription);
    FileVersion = text(block->FileVersion);
    OriginalFileName = text(block->OriginalFileName);
    CompanyName = text(block->CompanyName);
    ProductName = text(block->ProductName);
    ProductVersion = text(block->ProductVersion);
    InternalName = text(block->InternalName);
    LegalCopyright = text(block->LegalCopyright);
}

const TORXVersionInfo& ProgramVersionInfo() {
    // A local static is initialised once, even when several threads make the first call together.
    static const TORXVersionInfo info(RunningProgramFileName());
    return info;
}

}  // namespace halvo

// A program without a generated version block links this null definition.
extern "C" __attribute__((weak)) const halvo::TORXVersionBlock* const HalvoProgramVersionBlock =
    nullptr;
