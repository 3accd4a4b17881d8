// The non-visual shared helpers.
#include "sbsystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "dbfw_errors.h"
#include "orxdatetime.h"
#include "orxstring_collate.h"
#include "qttext.h"

namespace halvo {

namespace {

std::string TwoDigits(std::int32_t n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string IsoDate(const TORXTimestampFields& f) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", f.Year, f.Month, f.Day);
    return text;
}

TORXTimestampFields FieldsOf(double oleDate) { return SplitTimestamp(OleDateToTimestamp(oleDate)); }

}  // namespace

bool HasCommandLineSwitch(const std::string& word, const std::vector<std::string>& arguments) {
    // Starts at 1 because the first argument is the program's own name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // An empty argument ends the search, so a switch after it isn't found: {"app", "", "x"}
        // gives false for "x".
        if (arguments[i].empty()) break;
        if (SameTextNoCase(arguments[i], word)) return true;
    }
    return false;
}

bool HasCommandLineSwitch(const std::string& word) {
    if (QCoreApplication::instance() == nullptr) return false;
    // An argument that cannot be converted becomes "\x01" and not "", since an empty entry would
    // end the search early and hide the switches behind it.
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments()) {
        // An argument 1252 cannot hold matches no switch.
        arguments.push_back(QStringToText(argument).value_or(std::string("\x01")));
    }
    return HasCommandLineSwitch(word, arguments);
}

std::string LocalComputerName() {
    // Zero-filled, with one byte held back from the call, so the name is terminated even when it
    // is cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    std::string text(name);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    return std::string(first, text.end());
}

// Appends to the list without clearing it. Empty parts are kept: "a;;b" split at ";" adds "a", "",
// "b", and "a;" adds "a", "". Empty text adds nothing.
void SplitToList(const std::string& text, const std::string& separator, std::vector<std::string>& list) {
    if (text.empty()) return;
    if (separator.empty()) {
        list.push_back(text);
        return;
    }
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        list.push_back(text.substr(start, at - start));
    list.push_back(text.substr(start));
}

void JoinWithSemicolons(const std::vector<std::string>* list, std::string& text) {
    text.clear();
    if (list == nullptr) return;
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i > 0) text += ';';
        text += (*list)[i];
    }
}

// Removes one character at most and ignores case, so 'X' also takes off a final 'x'.
void RemoveTrailingChar(std::string& text, char c) {
    if (!text.empty() && SameTextNoCase(std::string_view(&text.back(), 1), std::string_view(&c, 1))) text.pop_back();
}

// Compares exactly, case included. The result is cleared before the text is read, so the two must
// not be the same string.
void RemoveAllOccurrences(char c, const std::string& text, std::string& result) {
    result.clear();
    for (const char ch : text)
        if (ch != c) result += ch;
}

// Keeps the first of equal strings, in list order; case counts. The set takes its own copy before
// the item is moved out.
void RemoveDuplicateStrings(std::vector<std::string>& list) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    for (std::string& item : list)
        if (seen.insert(item).second) kept.push_back(std::move(item));
    list = std::move(kept);
}

std::string FormatIsoDate(double date) { return IsoDate(FieldsOf(date)); }

std::string FormatIsoDateTime(double dateTime) {
    const TORXTimestampFields f = FieldsOf(dateTime);
    // Hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 01 PM.
    const std::int32_t hour12 = f.Hour % 12 == 0 ? 12 : f.Hour % 12;
    return IsoDate(f) + " " + TwoDigits(hour12) + ":" + TwoDigits(f.Minute) + ":" + TwoDigits(f.Second) +
           (f.Hour < 12 ? " AM" : " PM");
}

std::string BoolToDigit(bool flag) { return flag ? "1" : "0"; }

// Tries base0.ext, base1.ext and so on, and returns the first name that is unused or whose old
// file could be deleted. With base0.ext locked elsewhere and base1.ext left over unlocked,
// base1.ext is deleted and its name returned. The file itself is not created.
void FreeNumberedFileName(const std::string& base, const std::string& extension, std::string& name) {
    for (std::int64_t n = 0;; ++n) {
        name = base + std::to_string(n) + "." + extension;
        struct stat st {};
        // lstat looks at a link itself, so a dangling link still counts as a taken name.
        if (::lstat(name.c_str(), &st) != 0) return;  // does not exist
        // Deletable only when no other open holds it: take its lock first
        // and delete it while holding the lock.
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        // A file that cannot be opened, symbolic links included (O_NOFOLLOW), is left alone and
        // the next number tried.
        if (fd < 0) continue;
        bool deleted = false;
        // LOCK_NB makes a held lock fail at once, so the loop moves on without waiting.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) deleted = ::unlink(name.c_str()) == 0;
        ::close(fd);
        if (deleted) return;
    }
}

// Raises a database error instead of storing altered text; the message names the code point in at
// least four hex digits, such as U+0416.
std::string QStringToStoredText(const QString& text) {
    if (std::optional<std::string> stored = QStringToText(text)) return *std::move(stored);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(FirstUnstorableCodePoint(text)));
    dbfw::RaiseDatabaseError(FormatEngineMessage("Text contains a character that cannot be stored (U+%s)", {hex}));
}

}  // namespace halvo
