// The engines' private temporary folders and the removal of those that
// killed runs of the same program left behind.
#include "orxtempfolders.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orxenv.h"

namespace halvo {

namespace {

constexpr char kTempFolderPrefix[] = "halvo-";

// The start time of the process (field 22 of /proc/<pid>/stat, clock ticks
// since boot); empty when the process does not exist.
std::string ProcessStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    // The command name in parentheses may hold blanks: count after it.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && (fields >> field); ++n)
        if (n == 22) return field;
    return {};
}

std::string OwnExecutable() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.string();
}

}  // namespace

std::string MakePrivateTempFolder() {
    std::string templ = TORXEnvironment::GetTempDirectory() + kTempFolderPrefix + "XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return {};
    std::ofstream owner(templ + "/" + kTempFolderOwnerFile, std::ios::trunc);
    owner << ::getpid() << "\n" << ProcessStartTime(::getpid()) << "\n" << OwnExecutable() << "\n";
    return templ + "/";
}

void RemovePrivateTempFolder(const std::string& folder) {
    if (folder.empty()) return;
    unlink((folder + kTempFolderOwnerFile).c_str());
    rmdir(folder.c_str());  // only when empty
}

int RemoveStaleTempFolders() {
    const std::string exe = OwnExecutable();
    if (exe.empty()) return 0;
    std::string directory = TORXEnvironment::GetTempDirectory();
    directory.pop_back();
    std::error_code error;
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != std::char_traits<char>::length(kTempFolderPrefix) + 6 ||
            name.rfind(kTempFolderPrefix, 0) != 0)
            continue;
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
        std::ifstream in(entry.path() / kTempFolderOwnerFile);
        std::string pid, started, owner;
        if (!std::getline(in, pid) || !std::getline(in, started) || !std::getline(in, owner)) continue;
        if (owner != exe || pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid.size() > 9)
            continue;
        const std::string now = ProcessStartTime(static_cast<pid_t>(std::stol(pid)));
        if (!now.empty() && now == started) continue;  // still running
        stale.push_back(entry.path());
    }
    int removed = 0;
    for (const std::filesystem::path& folder : stale) {
        // remove_all does not follow links inside the folder.
        std::filesystem::remove_all(folder, error);
        if (!error) ++removed;
    }
    return removed;
}

}  // namespace halvo
