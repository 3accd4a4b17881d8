// The server's INI file: a small INI reader and writer of its own, free of
// Qt (QSettings would write "Server%20Name" and split values at commas).
//
// Format: lines end in LF (CRs before it are dropped); "[name]" opens a
// section; "key=value" is a value, the key being the text before the first
// "=" and the value the text after it, both without surrounding blanks, tabs
// and CRs; any other line (comments, blank lines) is kept as it stands and
// written back in its place. Lines before the first section belong to a
// nameless section that has no header line. Sections and keys keep their
// file order and are matched ignoring case (the engine's 1252 case map); the
// first of two equal keys is the one read and written.
//
// Text: the file is UTF-8 on disk and 1252 in memory (the platform codec). A
// line that is not valid UTF-8, or holds a character 1252 cannot store, is
// taken byte for byte as 1252, so nothing read is lost and a save writes it
// back as valid UTF-8.
//
// Values hold no line break on disk: WriteString stores CR as "<#CR#>" and LF
// as "<#LF#>"; DecodeLineBreaks turns them back (the display name does).
//
// Saving writes the whole file to a temporary file in the same folder (mode
// 0600), syncs it and renames it over the old one, so a reader sees the old
// file or the new one, never a part; the folder is created 0700 when
// missing and synced after the rename.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvo {

class TServerIniFile {
public:
    struct Line {
        // Empty Key with Raw set: a line kept as it stands.
        std::string Key;
        std::string Value;
        std::string Raw;
        bool IsValue = false;
    };
    struct Section {
        std::string Name;
        bool HasHeader = true;  // false only for the lines before the first section
        std::vector<Line> Lines;
    };

    TServerIniFile() = default;
    // Reads the file; a missing or unreadable file reads as empty.
    explicit TServerIniFile(const std::string& fileName);

    const std::string& FileName() const { return fileName_; }
    // Whether the file existed and was read.
    bool Loaded() const { return loaded_; }

    bool ValueExists(std::string_view section, std::string_view key) const;
    // The value, or `defaultValue` when the section or key is missing.
    std::string ReadString(std::string_view section, std::string_view key, const std::string& defaultValue) const;
    // Replaces the first equal key's value, or adds the key at the end of
    // its section (the section at the end of the file when missing). A key
    // or section name holding "=", "[", "]" or a line break is refused with
    // std::invalid_argument.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Removes every value of the key from the section (nothing when none).
    void RemoveValue(std::string_view section, std::string_view key);
    // Writes the whole file; false with errno-style `error` set when it
    // could not be written (the old file is then unchanged).
    bool Save(int& error) const;

    const std::vector<Section>& Sections() const { return sections_; }

    // Decoding of file bytes and encoding of sections to file bytes.
    static std::vector<Section> Parse(std::string_view bytes);
    static std::string Format(const std::vector<Section>& sections);

private:
    const Line* Find(std::string_view section, std::string_view key) const;

    std::string fileName_;
    bool loaded_ = false;
    std::vector<Section> sections_;
};

// CR as "<#CR#>" and LF as "<#LF#>".
std::string EncodeLineBreaks(std::string_view text);
// "<#CR#>" as CR and "<#LF#>" as LF, matched as written (upper case).
std::string DecodeLineBreaks(std::string_view text);

}  // namespace halvo
