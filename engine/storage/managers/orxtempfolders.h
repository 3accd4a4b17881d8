// The engines' private temporary folders ("halvo-XXXXXX" in the temporary
// directory, mode 0700): each holds kTempFolderOwnerFile, which names the
// process that made it (its ID, its start time in clock ticks since boot and
// its executable's path, one a line), so that a later run of the same
// program can remove the folders of runs that were killed.
#pragma once

#include <string>

namespace halvo {

inline constexpr char kTempFolderOwnerFile[] = ".owner";

// Makes a private folder in the temporary directory with its owner file;
// its path with a trailing "/", empty when it cannot be made.
std::string MakePrivateTempFolder();
// Removes the owner file and the folder (only when it is then empty).
void RemovePrivateTempFolder(const std::string& folder);
// Removes, with their contents, the private folders in the temporary
// directory that processes of this same executable made and that no
// longer run: only folders of this user (not links) whose owner file names
// this executable and a process that is gone or has another start time.
// The number removed.
int RemoveStaleTempFolders();

}  // namespace halvo
