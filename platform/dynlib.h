// Shared libraries loaded by path and their exports bound by name: the layer
// under the engine's external modules.
//
// A library is loaded only from a file that lies inside one allowed folder
// (its real path, links resolved), is a regular file reached without a
// symbolic link in its last component, belongs to the superuser or to the
// user the process runs as, and cannot be written by its group or by others.
// The file checked is the file loaded: it is opened once and loaded through
// that descriptor (/proc/self/fd/N), so a file swapped in between cannot slip
// through. The operating system loads one copy per process however often a
// library is opened; each successful open is paired with one close.
//
// Nothing here raises: failures come back as false with a reason text.
#pragma once

#include <string>

namespace halvo::platform {

// An opened library; null when none.
using LibraryHandle = void*;

// Opens the library at osPath after the checks above against osAllowedFolder
// (both operating-system paths). True and the handle on success; otherwise
// false and, in errorText, why the file was refused or the loader's text.
bool OpenLibraryChecked(const std::string& osPath, const std::string& osAllowedFolder,
                        LibraryHandle& handle, std::string& errorText);

// The address of an exported symbol, or null with the loader's text.
void* FindLibrarySymbol(LibraryHandle handle, const char* name, std::string& errorText);

// Releases one open of the library; false with the loader's text when it
// refuses.
bool CloseLibrary(LibraryHandle handle, std::string& errorText);

}  // namespace halvo::platform
