// The server's systemd service unit; see serverunit.h.
#include "serverunit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cp1252.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Turns the service's settings into a systemd unit file, checks the paths that the unit will use,
// and writes or removes the file. Names and values are escaped byte by byte before they are joined
// into the text, so they cannot break its lines or words. The path checks return an empty string
// when they find nothing to report, and the file functions return errno values. No state is kept
// between calls.
const char kHex[] = "0123456789abcdef";

// Two lower-case digits, high half first: byte 0x2D becomes "\x2d".
void AppendHexEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

// Shared by the unit name and the shell quoting, so a character added here changes both.
bool PlainUnitChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '.';
}

// The display name on one line: CR LF, CR or LF (and any other control
// character) as one blank, "%" doubled.
std::string OneLineDescription(const std::string& text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Taken as a pair; otherwise CR LF would give two blanks.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            line += ' ';
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            line += ' ';
        } else if (c == '%') {
            line += "%%";
        } else {
            line += static_cast<char>(c);
        }
    }
    // Converted last, so the loop above sees one byte for each character.
    return platform::Cp1252ToUtf8(line);
}

}  // namespace

std::string ServiceUnitName(const std::string& serviceName) {
    // The escaping below works on the UTF-8 bytes, so a 1252 "é" ends up as "\xc3\xa9".
    const std::string name = platform::Cp1252ToUtf8(LowerCaseAnsi(serviceName));
    // Without this return, an empty name would give ".service".
    if (name.empty()) return {};
    std::string escaped;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A "-" in the name is not a plain character and is escaped, so "a/b" gives "a-b" while
        // "a-b" gives "a\x2db".
        if (c == '/')
            escaped += '-';
        else if (!PlainUnitChar(c) || (i == 0 && c == '.'))
            AppendHexEscape(escaped, c);
        else
            escaped += static_cast<char>(c);
    }
    escaped += ".service";
    // Measured after the escaping, where one byte can take four.
    return escaped.size() > 255 ? std::string() : escaped;
}

namespace {

// In double quotes, "\" and '"' after a "\", control bytes as "\xNN", "%"
// doubled, and "$" doubled when the setting expands variables.
std::string QuoteUnitWord(const std::string& argument, bool variables) {
    std::string quoted = "\"";
    for (char ch : argument) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += ch;
        } else if (c < 0x20 || c == 0x7F) {
            AppendHexEscape(quoted, c);
        } else if (c == '%') {
            quoted += "%%";
        } else if (c == '$' && variables) {
            quoted += "$$";
        } else {
            quoted += ch;
        }
    }
    return quoted + "\"";
}

}  // namespace

std::string QuoteUnitArgument(const std::string& argument) { return QuoteUnitWord(argument, true); }

std::string ServiceUnitText(const std::string& displayName, const std::string& programPath,
                            const std::string& configFile, const std::string& dataFolder) {
    // "--service" puts the started program in service mode, so any path not passed below falls
    // back to the system folders.
    std::string exec = QuoteUnitArgument(programPath) + " " + QuoteUnitArgument("--service");
    if (!configFile.empty()) exec += " " + QuoteUnitArgument("--config") + " " + QuoteUnitArgument(configFile);
    if (!dataFolder.empty()) exec += " " + QuoteUnitArgument("--data") + " " + QuoteUnitArgument(dataFolder);
    // The service runs as its own system user with the system read-only
    // and home folders hidden: it writes only its state folder (the default
    // data folder /var/lib/halvo/hlvsrvr lies in it), a data folder named
    // elsewhere, and its private runtime folder (the single-instance lock).
    std::string writable;
    // The added "/" keeps "/var/lib/halvo2" from passing as a folder inside "/var/lib/halvo".
    if (!dataFolder.empty() && dataFolder.rfind(std::string(kServiceStateFolder) + "/", 0) != 0)
        writable = "ReadWritePaths=" + QuoteUnitWord(dataFolder, false) + "\n";
    return "[Unit]\n"
           "Description=" + OneLineDescription(displayName) + "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + exec + "\n"
           "User=" + kServiceUser + "\n"
           "Group=" + kServiceUser + "\n"
           "StateDirectory=halvo\n"
           "RuntimeDirectory=hlvsrvr\n"
           "RuntimeDirectoryMode=0700\n"
           "LimitNOFILE=" + std::to_string(kServiceDescriptorLimit) + "\n"
           "NoNewPrivileges=yes\n"
           "ProtectSystem=strict\n"
           "ProtectHome=yes\n"
           "PrivateTmp=yes\n" +
           writable +
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string ProgramFileProblem(const std::string& programPath) {
    // Resolved first, so that the walk below climbs through the folders that really hold the file
    // and not through links.
    char* resolved = ::realpath(programPath.c_str(), nullptr);
    if (resolved == nullptr) return programPath + " cannot be found: " + std::strerror(errno);
    std::string path = resolved;
    std::free(resolved);
    // The file, then each folder up to "/".
    for (std::string at = path;;) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return at + " cannot be read: " + std::strerror(errno);
        // A write bit counts only when its holder is not root: mode 0775 passes with group 0 but
        // is reported with another group.
        const bool byOwner = st.st_uid != 0 && (st.st_mode & S_IWUSR) != 0;
        const bool byGroup = st.st_gid != 0 && (st.st_mode & S_IWGRP) != 0;
        const bool byOthers = (st.st_mode & S_IWOTH) != 0;
        if (byOwner || byGroup || byOthers)
            return at + " can be written by " +
                   (byOthers ? std::string("every user") : byOwner ? "a user other than root" : "a group other than root");
        if (at == "/") break;
        // "/usr/bin/x" leads to "/usr/bin", "/usr" and then "/", which is checked too before the
        // loop ends.
        const std::size_t slash = at.find_last_of('/');
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    return {};
}

std::string FolderHiddenByProtectHome(const std::string& path) {
    if (path.empty()) return {};
    const auto hiddenFolder = [](const std::filesystem::path& p) -> std::string {
        // Removes ".." and doubled slashes by text alone: "/srv/../home/x" becomes "/home/x".
        const std::string normal = p.lexically_normal().string();
        for (const char* folder : {"/home", "/root", "/run/user"}) {
            const std::size_t length = std::strlen(folder);
            // The character after the match must be "/" or the end, so "/homework" is not taken
            // for "/home".
            if (normal.compare(0, length, folder) == 0 && (normal.size() == length || normal[length] == '/'))
                return folder;
        }
        return {};
    };
    // The written path counts by itself: a link inside "/home" is out of the service's reach even
    // when its target lies elsewhere.
    if (std::string folder = hiddenFolder(path); !folder.empty()) return folder;
    std::error_code error;
    // Accepts a path whose last parts do not exist yet. An error here gives the empty result.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? std::string() : hiddenFolder(resolved);
}

int WriteServiceUnit(const std::string& unitPath, const std::string& text) {
    // Made in the unit's own folder, because rename works only within one file system.
    std::string temp = unitPath + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    std::size_t done = 0;
    while (error == 0 && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // After EINTR done is unchanged and the same bytes are tried again; after a short write
        // the loop goes on from where it stopped.
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // mkostemp makes the file with mode 0600, and fchmod is not subject to the umask.
    if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
    // Flushed before the rename, so that a crash does not leave the unit's name on a file without
    // its text.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Runs after a failure too, but keeps the first error.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), unitPath.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

int RemoveServiceUnit(const std::string& unitPath) { return ::unlink(unitPath.c_str()) == 0 ? 0 : errno; }

std::string ShellWord(const std::string& word) {
    // An empty word has to be quoted as well, or it would vanish from the command.
    bool safe = !word.empty();
    for (char c : word)
        if (!PlainUnitChar(static_cast<unsigned char>(c)) && c != '-' && c != '/') safe = false;
    if (safe) return word;
    std::string quoted = "'";
    // Single quotes cannot hold a single quote, so it closes them, adds an escaped one and opens
    // them again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace halvo
