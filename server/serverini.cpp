// The server's INI file; see serverini.h.
#include "serverini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "cp1252.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// The result is a view into the caller's text, so it must not outlive that text; text made only of
// blanks gives an empty view. LF is not a blank here, since Parse cuts lines at it first.
std::string_view TrimBlanks(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// One line of the file as 1252 text: UTF-8 through the codec, else the
// bytes themselves.
std::string DecodeLine(std::string_view bytes) {
    // Falling back line by line keeps one line that is not UTF-8 from changing how its neighbours
    // are decoded.
    if (std::optional<std::string> text = platform::Utf8ToCp1252(bytes)) return *std::move(text);
    return std::string(bytes);
}

// A "[name]" line: the name between the brackets, without blanks.
bool SectionHeader(std::string_view line, std::string& name) {
    const std::string_view trimmed = TrimBlanks(line);
    // The size test also guards front() against an empty line. With "[" in first place the "]" is
    // at index 1 or later, so close - 1 below cannot wrap: "[ Link ]" gives "Link", and "[]" an
    // empty name.
    if (trimmed.size() < 2 || trimmed.front() != '[') return false;
    const std::size_t close = trimmed.find(']');
    if (close == std::string_view::npos) return false;
    name = std::string(TrimBlanks(trimmed.substr(1, close - 1)));
    return true;
}

// Surrounding blanks are refused because Parse trims names: a key written as " Port" would come
// back as "Port" and no longer match the name it was stored under.
bool BadName(std::string_view name) {
    return name.find_first_of("=[]\r\n") != std::string_view::npos || TrimBlanks(name) != name;
}

int WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // One write may take only part of the bytes, so the loop goes on from where it ended; a call
    // interrupted by a signal is repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Creates the folder and its missing parents, each 0700.
int MakeFolders(const std::string& folder) {
    if (folder.empty()) return 0;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::size_t slash = folder.find_last_of('/');
    // Parents are made first: for "/a/b/c" the recursion goes through "/a/b" to "/a" and stops
    // there, as the slash at 0 has only the root before it.
    if (slash != std::string::npos && slash > 0) {
        if (int rc = MakeFolders(folder.substr(0, slash)); rc != 0) return rc;
    }
    // EEXIST counts as success, since another process may make the folder between the stat above
    // and this call.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

std::string EncodeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            out += "<#CR#>";
        else if (c == '\n')
            out += "<#LF#>";
        else
            out += c;
    }
    return out;
}

std::string DecodeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Near the end of the text compare takes only the characters left, so a cut-off mark such
        // as "<#CR" is unequal and is copied as it stands.
        if (text.compare(i, 6, "<#CR#>") == 0) {
            out += '\r';
            i += 6;
        } else if (text.compare(i, 6, "<#LF#>") == 0) {
            out += '\n';
            i += 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

TServerIniFile::TServerIniFile(const std::string& fileName) : fileName_(fileName) {
    FILE* file = std::fopen(fileName.c_str(), "rbe");
    if (file == nullptr) return;
    std::string bytes;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    // After a read error the bytes so far are dropped and Loaded() stays false, so a part of the
    // file never passes for the whole.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return;
    sections_ = Parse(bytes);
    loaded_ = true;
}

std::vector<TServerIniFile::Section> TServerIniFile::Parse(std::string_view bytes) {
    std::vector<Section> sections;
    // Left in place, a UTF-8 byte order mark would come before the "[" of a first header, which
    // would then not be recognised. Format writes none back.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        // A last line without LF still counts. After a final LF the loop ends, so "a=1\n" gives
        // one line and no blank one after it.
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view raw = bytes.substr(at, end - at);
        at = end + 1;
        while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string line = DecodeLine(raw);
        std::string name;
        if (SectionHeader(line, name)) {
            sections.push_back(Section{name, true, {}});
            continue;
        }
        if (sections.empty()) sections.push_back(Section{"", false, {}});
        Line entry;
        const std::size_t equals = line.find('=');
        const std::string_view key = equals == std::string::npos ? std::string_view() : TrimBlanks(std::string_view(line).substr(0, equals));
        // A key needs a name; "=value" and comment lines stay as they are.
        const char first = TrimBlanks(line).empty() ? '\0' : TrimBlanks(line).front();
        // "Name=a=b" becomes key "Name" with value "a=b", while "; Name=a" stays a raw line,
        // although it has text before its "=".
        if (equals != std::string::npos && !key.empty() && first != ';' && first != '#') {
            entry.IsValue = true;
            entry.Key = std::string(key);
            entry.Value = std::string(TrimBlanks(std::string_view(line).substr(equals + 1)));
        } else {
            entry.Raw = line;
        }
        sections.back().Lines.push_back(std::move(entry));
    }
    return sections;
}

std::string TServerIniFile::Format(const std::vector<Section>& sections) {
    std::string text;
    for (const Section& section : sections) {
        if (section.HasHeader) text += "[" + section.Name + "]\n";
        for (const Line& line : section.Lines) {
            if (line.IsValue)
                text += line.Key + "=" + line.Value + "\n";
            else
                text += line.Raw + "\n";
        }
    }
    return platform::Cp1252ToUtf8(text);
}

// Sections of the same name are searched one after another, so a key missing from the first may be
// found in a later one. The pointer leads into sections_ and holds only until the next change to
// them.
const TServerIniFile::Line* TServerIniFile::Find(std::string_view section, std::string_view key) const {
    for (const Section& s : sections_) {
        if (!s.HasHeader || !SameTextNoCase(s.Name, section)) continue;
        for (const Line& line : s.Lines)
            if (line.IsValue && SameTextNoCase(line.Key, key)) return &line;
    }
    return nullptr;
}

bool TServerIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return Find(section, key) != nullptr;
}

// A key present with nothing after its "=" gives the empty string, not the default. Line break
// marks come back undecoded.
std::string TServerIniFile::ReadString(std::string_view section, std::string_view key,
                                       const std::string& defaultValue) const {
    const Line* line = Find(section, key);
    return line != nullptr ? line->Value : defaultValue;
}

void TServerIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (BadName(section) || BadName(key) || key.empty())
        throw std::invalid_argument("An INI section or key name cannot hold \"=\", brackets or line breaks");
    // Blanks around a value would be lost on reading: they are kept out.
    const std::string stored(TrimBlanks(EncodeLineBreaks(value)));
    Section* target = nullptr;
    for (Section& s : sections_) {
        if (!s.HasHeader || !SameTextNoCase(s.Name, section)) continue;
        // The first section of this name is remembered for a new key, but the search goes on: a
        // later section of the same name may already hold the key, and its value is then replaced
        // there.
        if (target == nullptr) target = &s;
        for (Line& line : s.Lines) {
            if (line.IsValue && SameTextNoCase(line.Key, key)) {
                line.Value = stored;
                return;
            }
        }
    }
    if (target == nullptr) {
        sections_.push_back(Section{std::string(section), true, {}});
        // Taken after push_back, which may move the sections in memory.
        target = &sections_.back();
    }
    // After the section's last value, before its trailing blank lines.
    std::size_t at = target->Lines.size();
    while (at > 0 && !target->Lines[at - 1].IsValue && TrimBlanks(target->Lines[at - 1].Raw).empty()) --at;
    Line line;
    line.IsValue = true;
    line.Key = std::string(key);
    line.Value = stored;
    // With the lines "a=1", "" and "" the walk above goes from 3 back to 1, so the new key lands
    // directly below "a=1". A comment line stops the walk too, as its text is not blank.
    target->Lines.insert(target->Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void TServerIniFile::RemoveValue(std::string_view section, std::string_view key) {
    for (Section& s : sections_) {
        if (!s.HasHeader || !SameTextNoCase(s.Name, section)) continue;
        // Duplicates go as well; were only the first removed, Find would return the next one as
        // the value.
        std::erase_if(s.Lines, [&](const Line& line) { return line.IsValue && SameTextNoCase(line.Key, key); });
    }
}

bool TServerIniFile::Save(int& error) const {
    error = 0;
    const std::size_t slash = fileName_.find_last_of('/');
    // The temporary file must share the target's folder, because rename cannot cross file systems.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : fileName_.substr(0, slash));
    if ((error = MakeFolders(folder)) != 0) return false;
    std::string temp = fileName_ + ".XXXXXX";
    // mkostemp replaces the X's inside temp itself, so temp holds the real name for the rename and
    // unlink below.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        error = errno;
        return false;
    }
    error = WriteAll(fd, Format(sections_));
    // The data is synced before the rename; otherwise a crash could leave the file's name on
    // incomplete content.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed even after a failure, and the first error is the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    // The renamed file brings its own mode, so the INI file ends up 0600 whatever the old one had.
    if (error == 0 && ::rename(temp.c_str(), fileName_.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. The new file is already in place by now,
    // so a failure here does not change the result.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace halvo
