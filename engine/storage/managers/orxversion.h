// Version information of a program file: its name and the eight strings of
// its version block. On this system a program's block is compiled into it:
// CMake generates, per program, a header with the eight strings and a source
// that defines HalvoProgramVersionBlock from them (cmake/Halvo.cmake,
// halvo_program_version). Only the running program's own file (as the
// kernel names it through /proc/self/exe) has a block; any other file, and a
// program built without one, gives eight empty strings.
#pragma once

#include <string>

namespace halvo {

// The eight strings of a version block, in the block's order.
struct TORXVersionBlock {
    const char* FileDescription;
    const char* FileVersion;
    const char* OriginalFileName;
    const char* CompanyName;
    const char* ProductName;
    const char* ProductVersion;
    const char* InternalName;
    const char* LegalCopyright;
};

class TORXVersionInfo {
public:
    // Reads the version block of the named file.
    explicit TORXVersionInfo(const std::string& fileName);

    std::string FileName;
    std::string FileDescription;
    std::string FileVersion;
    std::string OriginalFileName;
    std::string CompanyName;
    std::string ProductName;
    std::string ProductVersion;
    std::string InternalName;
    std::string LegalCopyright;
};

// The full path of the running program (at most 260 characters); empty when
// the system cannot tell.
std::string RunningProgramFileName();

// The process-wide version information of the running program, made on
// first use.
const TORXVersionInfo& ProgramVersionInfo();

}  // namespace halvo

// Defined by the source CMake generates for a program with a version block;
// null in every other program.
extern "C" const halvo::TORXVersionBlock* const HalvoProgramVersionBlock;
