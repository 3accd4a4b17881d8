// The registry stand-in: parsing and writing the settings file, and the
// registry routines on a process-wide cache of each file.
#include "sbregistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "cp1252.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// ------------------------------------------------------------ text forms

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\' || c == '"' || c == ']'; }

std::string Escape(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!NeedsEscape(c)) {
            out += ch;
        } else if (c == '\\' || c == '"' || c == ']') {
            out += '\\';
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads escaped text from `at` up to the unescaped terminator; `at` ends
// just past it. nullopt for a bad escape or a missing terminator, with the
// cause in `why` when given.
std::optional<std::string> ReadEscaped(std::string_view line, std::size_t& at, char terminator,
                                       std::string* why = nullptr) {
    std::string out;
    while (at < line.size()) {
        const char c = line[at++];
        if (c == terminator) return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at >= line.size()) break;
        const char e = line[at++];
        if (e == '\\' || e == '"' || e == ']') {
            out += e;
        } else if (e == 'x' && at + 2 <= line.size() && HexDigit(line[at]) >= 0 && HexDigit(line[at + 1]) >= 0) {
            out += static_cast<char>(HexDigit(line[at]) * 16 + HexDigit(line[at + 1]));
            at += 2;
        } else {
            // The cause alone: the character after the backslash may be
            // one of a secret's, and the report goes to the system log.
            if (why != nullptr) *why = "the escape after a backslash is unknown (a backslash is written \"\\\\\")";
            return std::nullopt;
        }
    }
    if (why != nullptr) *why = std::string("the closing ") + terminator + " is missing";
    return std::nullopt;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    if (text.empty() || text.size() > 11) return std::nullopt;
    std::int64_t value = 0;
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative) ++i;
    if (i == text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<double> ParseDoubleBytes(std::string_view hex) {
    if (hex.size() != 16) return std::nullopt;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
        const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    double value = 0;
    std::memcpy(&value, bytes, 8);
    return value;
}

std::string DoubleBytes(double value) {
    static const char kHex[] = "0123456789abcdef";
    unsigned char bytes[8];
    std::memcpy(bytes, &value, 8);
    std::string out;
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

TsbRegistry::Key* FindKey(std::vector<TsbRegistry::Key>& keys, const std::string& path) {
    for (TsbRegistry::Key& key : keys)
        if (SameTextNoCase(key.Path, path)) return &key;
    return nullptr;
}

TsbRegistry::Value* FindValue(TsbRegistry::Key& key, const std::string& name) {
    for (TsbRegistry::Value& value : key.Values)
        if (SameTextNoCase(value.Name, name)) return &value;
    return nullptr;
}

// Whether `path` is `parent` or lies below it.
bool IsAtOrBelow(const std::string& path, const std::string& parent) {
    if (parent.empty()) return true;
    if (path.size() < parent.size()) return false;
    if (!SameTextNoCase(std::string_view(path).substr(0, parent.size()), parent)) return false;
    return path.size() == parent.size() || path[parent.size()] == '/';
}

// No key yet: values before the first section belong nowhere.
constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
// A section that was not read: its values are not used either.
constexpr std::size_t kLostKey = static_cast<std::size_t>(-2);

constexpr char kSectionForm[] = "write a section as [Software/Halvo/Halvo Doc Archive/3]";
constexpr char kValueForm[] = "write a value as \"Name\"=\"text\"";

void SkipBlanks(std::string_view line, std::size_t& at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
}

// The path of a section line from just past its "[": the escaped form the
// archive writes; failing that, a path written with "\" between its parts
// ("[Software\Halvo\Halvo Doc Archive\3\]") taken as it stands, each "\" a
// separator. nullopt with the cause in `why`.
std::optional<std::string> ReadSectionPath(std::string_view line, std::size_t at, std::string& why) {
    std::size_t escapedEnd = at;
    std::optional<std::string> path = ReadEscaped(line, escapedEnd, ']', &why);
    if (path && escapedEnd != line.size()) {
        path.reset();
        why = "text follows the closing ]";
    }
    if (!path && line.back() == ']') {
        const std::string_view literal = line.substr(at, line.size() - 1 - at);
        if (literal.find('\\') != std::string_view::npos && literal.find(']') == std::string_view::npos)
            path = std::string(literal);
    }
    if (path && TsbRegistry::NormalizeKey(*path).empty()) {
        path.reset();
        why = "the section names no key";
    }
    return path;
}

// One line of the file, 1252 text, into the keys; `current` is the index
// of the key the values that follow belong to (kNoKey before the first
// section, kLostKey after one that was not read). A line that is not read
// gives the cause and the form to write instead; an empty text when it
// was read (or is blank or a comment).
std::string ParseLine(std::string_view line, std::vector<TsbRegistry::Key>& keys, std::size_t& current) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::size_t at = 0;
    SkipBlanks(line, at);
    if (at >= line.size() || line[at] == ';') return {};
    std::string why;
    if (line[at] == '[') {
        const std::optional<std::string> path = ReadSectionPath(line, at + 1, why);
        if (!path) {
            current = kLostKey;
            return "the section cannot be read (" + why + "), so its values are not used; " + kSectionForm;
        }
        const std::string normal = TsbRegistry::NormalizeKey(*path);
        // A repeated section continues the first one.
        TsbRegistry::Key* key = FindKey(keys, normal);
        if (key == nullptr) {
            keys.push_back({normal, {}});
            key = &keys.back();
        }
        current = static_cast<std::size_t>(key - keys.data());
        return {};
    }
    if (current == kNoKey) return std::string("the value stands before any section; ") + kSectionForm + " first";
    if (current == kLostKey) return "the value's section was not read";
    // The name: in double quotes as the archive writes it, or without
    // quotes up to the first "=" when it holds no quote.
    std::optional<std::string> name;
    if (line[at] == '"') {
        ++at;
        name = ReadEscaped(line, at, '"', &why);
        if (!name) return "the name cannot be read (" + why + "); " + kValueForm;
    } else {
        const std::size_t equals = line.find('=', at);
        std::string_view bare = line.substr(at, equals == std::string_view::npos ? line.size() - at : equals - at);
        while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.remove_suffix(1);
        if (equals == std::string_view::npos || bare.empty() || bare.find('"') != std::string_view::npos)
            return std::string("the line is no value; ") + kValueForm;
        name = std::string(bare);
        at = equals;
    }
    SkipBlanks(line, at);
    if (at >= line.size() || line[at] != '=') return std::string("the \"=\" after the name is missing; ") + kValueForm;
    ++at;
    SkipBlanks(line, at);
    std::string_view rest = line.substr(at);
    TsbRegistry::Value value;
    value.Name = *name;
    if (!rest.empty() && rest[0] == '"') {
        std::size_t inner = 1;
        const std::optional<std::string> text = ReadEscaped(rest, inner, '"', &why);
        if (text && inner != rest.size()) why = "text follows the closing quote";
        if (!text || inner != rest.size()) return "the value cannot be read (" + why + "); " + kValueForm;
        value.Type = TsbRegistry::Kind::String;
        value.Text = *text;
    } else if (rest.substr(0, 6) == "dword:") {
        const std::optional<std::int32_t> number = ParseInt32(rest.substr(6));
        if (!number) return "the number cannot be read; write a number as \"Name\"=dword:123";
        value.Type = TsbRegistry::Kind::Integer;
        value.Integer = *number;
    } else if (rest.substr(0, 7) == "double:") {
        const std::optional<double> number = ParseDoubleBytes(rest.substr(7));
        if (!number) return "the number cannot be read; write it as \"Name\"=double: and 16 hexadecimal digits";
        value.Type = TsbRegistry::Kind::Float;
        value.Float = *number;
    } else {
        return std::string("the value is not in double quotes; ") + kValueForm;
    }
    TsbRegistry::Key& key = keys[current];
    if (FindValue(key, value.Name) == nullptr) key.Values.push_back(std::move(value));
    return {};
}

// --------------------------------------------------------------- the files

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t mtimeNs = -1;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct CachedFile {
    std::vector<TsbRegistry::Key> keys;
    std::optional<FileIdentity> identity;
    bool loaded = false;
};

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& ReportedProblems() {
    static std::vector<std::string> reported;
    return reported;
}

// A line of a settings file that was not read: on standard error and in
// the system log under the program's name (the archive's log), and kept
// for RegistryProblems. Called under the registry's lock.
void ReportRegistryProblem(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    ::syslog(LOG_WARNING, "%s", text.c_str());
    ReportedProblems().push_back(text);
}

std::map<std::string, CachedFile>& Cache() {
    static std::map<std::string, CachedFile> cache;
    return cache;
}

// The file's keys, read again when another writer changed the file.
CachedFile& Load(const std::string& fileName) {
    CachedFile& file = Cache()[fileName];
    const std::optional<FileIdentity> identity = IdentityOf(fileName);
    if (file.loaded && identity == file.identity) return file;
    file.keys.clear();
    file.identity = identity;
    file.loaded = true;
    if (!identity) return file;
    std::FILE* in = std::fopen(fileName.c_str(), "rb");
    if (in == nullptr) return file;
    std::string text;
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, got);
    std::fclose(in);
    std::vector<TsbRegistry::Problem> problems;
    file.keys = TsbRegistry::Parse(text, &problems);
    for (const TsbRegistry::Problem& problem : problems)
        ReportRegistryProblem(fileName + ":" + std::to_string(problem.Line) + ": " + problem.Text);
    return file;
}

// Makes every missing folder of the path 0700; false when one cannot be
// made (or a plain file stands in the way).
bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the keys to a new file beside the old one and renames it over the
// old one, so that a reader (or a crash) finds either the old or the new
// file, never a part. The data is not flushed to the disk for every value:
// settings are written many at a time (a grid layout is 30 values) and a
// disk flush each would cost more than the whole layout may; ext4 and the
// other journalling file systems order the data of a file replaced by
// rename before the rename itself. False on any failure; the old file is
// then as it was.
bool Save(const std::string& fileName, CachedFile& file) {
    const std::size_t slash = fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash);
    bool saved = false;
    if (MakeFolders(folder)) {
        std::string temp = fileName + ".XXXXXX";
        const int fd = ::mkstemp(temp.data());  // 0600
        if (fd >= 0) {
            const bool written = WriteAll(fd, TsbRegistry::Format(file.keys));
            const bool closed = ::close(fd) == 0;
            saved = written && closed && ::rename(temp.c_str(), fileName.c_str()) == 0;
            if (!saved) ::unlink(temp.c_str());
        }
    }
    // After a failure the cache no longer matches the file: read it again.
    file.identity = saved ? IdentityOf(fileName) : std::nullopt;
    file.loaded = saved;
    return saved;
}

std::string MessageFor(const char* format, const std::string& subject) {
    return FormatEngineMessage(format, std::vector<std::string>{subject});
}

// Runs a change of the root's keys under the lock and saves when it
// changed something; a failed save raises the error the change names.
template <class Change>
void Modify(TsbRegistryRoot root, Change&& change) {
    const std::string fileName = RegistryFileName(root);
    std::lock_guard<std::mutex> guard(RegistryLock());
    CachedFile& file = Load(fileName);
    std::string error;
    if (!change(file.keys, error)) return;
    if (!Save(fileName, file)) throw ERegistryError(error);
}

// The key of the path, made when missing; `created` tells.
TsbRegistry::Key& OpenKey(std::vector<TsbRegistry::Key>& keys, const std::string& path, bool& created) {
    TsbRegistry::Key* key = FindKey(keys, path);
    created = key == nullptr;
    if (created) {
        keys.push_back({path, {}});
        key = &keys.back();
    }
    return *key;
}

void WriteValue(const std::string& key, const std::string& name, TsbRegistry::Value value, TsbRegistryRoot root) {
    const std::string path = TsbRegistry::NormalizeKey(key);
    Modify(root, [&](std::vector<TsbRegistry::Key>& keys, std::string& error) {
        bool created = false;
        TsbRegistry::Key& target = OpenKey(keys, path, created);
        error = created ? MessageFor("Cannot create registry key '%s'", key)
                        : MessageFor("Cannot write registry value '%s'", name);
        TsbRegistry::Value* existing = FindValue(target, name);
        if (existing == nullptr) {
            value.Name = name;
            target.Values.push_back(std::move(value));
            return true;
        }
        const bool same = existing->Type == value.Type && existing->Text == value.Text &&
                          existing->Integer == value.Integer &&
                          std::memcmp(&existing->Float, &value.Float, sizeof(double)) == 0;
        if (same && !created) return false;
        value.Name = existing->Name;  // the first spelling stays
        *existing = std::move(value);
        return true;
    });
}

// A copy of the value (null when the key or value is missing); with
// `create` the key is made when missing, a failure to do so ignored.
std::optional<TsbRegistry::Value> ReadValue(const std::string& key, const std::string& name, TsbRegistryRoot root,
                                            bool create) {
    const std::string path = TsbRegistry::NormalizeKey(key);
    const std::string fileName = RegistryFileName(root);
    std::lock_guard<std::mutex> guard(RegistryLock());
    CachedFile& file = Load(fileName);
    TsbRegistry::Key* found = FindKey(file.keys, path);
    if (found == nullptr) {
        if (create) {
            file.keys.push_back({path, {}});
            Save(fileName, file);  // a key that cannot be made reads as missing
        }
        return std::nullopt;
    }
    TsbRegistry::Value* value = FindValue(*found, name);
    if (value == nullptr) return std::nullopt;
    return *value;
}

}  // namespace

// ------------------------------------------------------------- TsbRegistry

std::string TsbRegistry::NormalizeKey(const std::string& key) {
    std::string out;
    std::string part;
    auto flush = [&] {
        if (part.empty()) return;
        if (!out.empty()) out += '/';
        out += part;
        part.clear();
    };
    for (const char c : key) {
        if (c == '/' || c == '\\')
            flush();
        else
            part += c;
    }
    flush();
    return out;
}

std::vector<TsbRegistry::Key> TsbRegistry::Parse(const std::string& fileText, std::vector<Problem>* problems) {
    std::vector<Key> keys;
    std::size_t current = kNoKey;
    // A UTF-8 byte-order mark before the first line is no part of it.
    std::size_t start = fileText.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (std::size_t number = 1; start < fileText.size(); ++number) {
        std::size_t end = fileText.find('\n', start);
        if (end == std::string::npos) end = fileText.size();
        const std::optional<std::string> line =
            platform::Utf8ToCp1252(std::string_view(fileText).substr(start, end - start));
        const std::string problem =
            line ? ParseLine(*line, keys, current)
                 : std::string("the line is not UTF-8 text of the Windows-1252 characters the archive keeps");
        if (!problem.empty() && problems != nullptr) problems->push_back({number, problem});
        start = end + 1;
    }
    return keys;
}

std::string TsbRegistry::Format(const std::vector<Key>& keys) {
    std::string text = "; Halvo registry file: keys in brackets, then their values in the order written\n";
    for (const Key& key : keys) {
        text += "\n[" + Escape(key.Path) + "]\n";
        for (const Value& value : key.Values) {
            text += "\"" + Escape(value.Name) + "\"=";
            switch (value.Type) {
                case Kind::String:
                    text += "\"" + Escape(value.Text) + "\"";
                    break;
                case Kind::Integer:
                    text += "dword:" + std::to_string(value.Integer);
                    break;
                case Kind::Float:
                    text += "double:" + DoubleBytes(value.Float);
                    break;
            }
            text += '\n';
        }
    }
    return platform::Cp1252ToUtf8(text);
}

// ---------------------------------------------------------------- routines

namespace {

std::mutex& NamesLock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::string>& CachedName(TsbRegistryRoot root) {
    static std::optional<std::string> names[2];
    return names[root == HKEY_LOCAL_MACHINE ? 1 : 0];
}

}  // namespace

std::string RegistryFileName(TsbRegistryRoot root) {
    std::lock_guard<std::mutex> guard(NamesLock());
    std::optional<std::string>& cached = CachedName(root);
    if (cached) return *cached;
    // QSettings names the scope's folder; asked for the organisation alone
    // it opens only "<folder>/Halvo.ini" (never the archive's own file,
    // whose format it does not read), and the archive's file lies in the
    // organisation's folder.
    const QSettings settings(QSettings::IniFormat,
                             root == HKEY_LOCAL_MACHINE ? QSettings::SystemScope : QSettings::UserScope,
                             QStringLiteral("Halvo"));
    const std::string name = QFile::encodeName(settings.fileName()).toStdString();
    const std::size_t slash = name.find_last_of('/');
    cached = (slash == std::string::npos ? std::string(".") : name.substr(0, slash)) + "/Halvo/HalvoDocArchive.conf";
    return *cached;
}

std::vector<std::string> RegistryProblems() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    return ReportedProblems();
}

void ResetRegistryFileNames() {
    std::lock_guard<std::mutex> guard(NamesLock());
    CachedName(HKEY_CURRENT_USER).reset();
    CachedName(HKEY_LOCAL_MACHINE).reset();
}

bool WriteRegistryString(const std::string& key, const std::string& name, const std::string& value,
                         TsbRegistryRoot root) {
    TsbRegistry::Value v;
    v.Type = TsbRegistry::Kind::String;
    v.Text = value;
    WriteValue(key, name, std::move(v), root);
    return true;
}

void ReadRegistryString(const std::string& key, const std::string& name, TsbRegistryRoot root, std::string& value) {
    const std::optional<TsbRegistry::Value> found = ReadValue(key, name, root, true);
    value = found && found->Type == TsbRegistry::Kind::String ? found->Text : std::string();
}

void WriteRegistryInteger(const std::string& key, const std::string& name, std::int32_t value, TsbRegistryRoot root) {
    TsbRegistry::Value v;
    v.Type = TsbRegistry::Kind::Integer;
    v.Integer = value;
    WriteValue(key, name, std::move(v), root);
}

std::int32_t ReadRegistryInteger(const std::string& key, const std::string& name, TsbRegistryRoot root) {
    const std::optional<TsbRegistry::Value> found = ReadValue(key, name, root, true);
    if (!found || found->Type != TsbRegistry::Kind::Integer)
        throw ERegistryError(MessageFor("Registry value '%s' not found", name));
    return found->Integer;
}

void WriteRegistryFloat(const std::string& key, const std::string& name, double value, TsbRegistryRoot root) {
    TsbRegistry::Value v;
    v.Type = TsbRegistry::Kind::Float;
    v.Float = value;
    WriteValue(key, name, std::move(v), root);
}

double ReadRegistryFloat(const std::string& key, const std::string& name, TsbRegistryRoot root) {
    try {
        const std::optional<TsbRegistry::Value> found = ReadValue(key, name, root, true);
        return found && found->Type == TsbRegistry::Kind::Float ? found->Float : 0.0;
    } catch (...) {
        return 0.0;
    }
}

void WriteRegistryBool(const std::string& key, const std::string& name, bool value, TsbRegistryRoot root) {
    WriteRegistryInteger(key, name, value ? 1 : 0, root);
}

bool ReadRegistryBool(const std::string& key, const std::string& name, TsbRegistryRoot root) {
    try {
        const std::optional<TsbRegistry::Value> found = ReadValue(key, name, root, true);
        return found && found->Type == TsbRegistry::Kind::Integer && found->Integer != 0;
    } catch (...) {
        return false;
    }
}

bool DeleteRegistryKey(const std::string& key, TsbRegistryRoot root) {
    const std::string path = TsbRegistry::NormalizeKey(key);
    try {
        Modify(root, [&](std::vector<TsbRegistry::Key>& keys, std::string& error) {
            error = MessageFor("Cannot write registry value '%s'", key);
            return std::erase_if(keys, [&](const TsbRegistry::Key& k) { return IsAtOrBelow(k.Path, path); }) > 0;
        });
    } catch (const ERegistryError&) {
        return false;
    }
    return true;
}

bool DeleteRegistryValue(const std::string& key, const std::string& name, TsbRegistryRoot root) {
    const std::string path = TsbRegistry::NormalizeKey(key);
    try {
        Modify(root, [&](std::vector<TsbRegistry::Key>& keys, std::string& error) {
            error = MessageFor("Cannot write registry value '%s'", name);
            TsbRegistry::Key* found = FindKey(keys, path);
            return found != nullptr &&
                   std::erase_if(found->Values, [&](const TsbRegistry::Value& v) {
                       return SameTextNoCase(v.Name, name);
                   }) > 0;
        });
    } catch (const ERegistryError&) {
        return false;
    }
    return true;
}

bool RegistryKeyExists(const std::string& key, TsbRegistryRoot root) {
    const std::string path = TsbRegistry::NormalizeKey(key);
    std::lock_guard<std::mutex> guard(RegistryLock());
    const CachedFile& file = Load(RegistryFileName(root));
    for (const TsbRegistry::Key& k : file.keys)
        if (IsAtOrBelow(k.Path, path)) return true;
    return path.empty();
}

bool RegistryValueExists(const std::string& key, const std::string& name, TsbRegistryRoot root) {
    const std::string path = TsbRegistry::NormalizeKey(key);
    std::lock_guard<std::mutex> guard(RegistryLock());
    CachedFile& file = Load(RegistryFileName(root));
    TsbRegistry::Key* found = FindKey(file.keys, path);
    return found != nullptr && FindValue(*found, name) != nullptr;
}

void ReadRegistryValueNames(std::vector<std::string>& list, const std::string& key, TsbRegistryRoot root) {
    list.clear();
    const std::string path = TsbRegistry::NormalizeKey(key);
    std::lock_guard<std::mutex> guard(RegistryLock());
    CachedFile& file = Load(RegistryFileName(root));
    TsbRegistry::Key* found = FindKey(file.keys, path);
    if (found == nullptr) return;
    for (const TsbRegistry::Value& value : found->Values) list.push_back(value.Name);
}

}  // namespace halvo
