// The archive's registry: the Windows registry's keys and values kept in one
// settings file per root, as a small INI file of the system's own.
//
//   HKEY_CURRENT_USER    QSettings' user-scope INI file of organisation
//                        "Halvo", application "HalvoDocArchive"
//                        (~/.config/Halvo/HalvoDocArchive.conf)
//   HKEY_LOCAL_MACHINE   the system-scope file (/etc/xdg/Halvo/...)
//
// QSettings only names the files (tests move them with QSettings::setPath);
// the file is read and written here, because the archive relies on what
// QSettings does not keep: keys that exist without values, value names in
// the order first written, names compared ignoring case with the first
// spelling kept, and "/" or "\" inside a value name. Key paths are written
// as the registry writes them ("Software\Halvo\...\"); "\" and "/" both
// separate keys and empty parts are ignored.
//
// File format (UTF-8, text through the 1252 codec):
//   [Software/Halvo/Halvo Doc Archive/3/FormValues/TformsbLogin]
//   "Last User"="Anne"
//   "Top"=dword:150
//   "Zoom"=double:3ff0000000000000      the 8 bytes of the double, in order
// In quoted texts (names, values and key paths in brackets) "\" escapes
// itself, the double quote, "]" and "\xHH" control bytes. Also read, as an
// administrator may write them: a section whose parts are separated by "\"
// ("[Software\Halvo\Halvo Doc Archive\3\]", when it does not read in the
// escaped form), a value name without quotes (Link Signature="...": the
// name up to the first "=", holding no quote) and blanks around "=".
// Lines that do not read are skipped, so a damaged file loses only what is
// damaged; each is reported once per reading of the file ("<file>:<line>:
// <cause>; <the form to write>") on standard error and in the system log,
// and its value (or every value of a section that does not read) is not
// used.
//
// Every write reads the file again when another writer changed it, then
// writes the whole file to a new file (0600, in a folder made 0700) and
// renames it over the old one, so a reader sees either state.
// Failures raise ERegistryError: "Cannot write registry value '%s'" (the
// value's name), "Cannot create registry key '%s'" (the key path).
// Threads: one lock guards every file of the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orxerror.h"

namespace halvo {

// The archive's own key, with its trailing backslash; callers pass it as the
// key prefix of the form routines.
inline constexpr char kArchiveRegistryKey[] = "Software\\Halvo\\Halvo Doc Archive\\3\\";

enum TsbRegistryRoot : std::int32_t { HKEY_CURRENT_USER = 0, HKEY_LOCAL_MACHINE = 1 };

class ERegistryError : public EORXRuntimeError {
public:
    explicit ERegistryError(const std::string& message) : EORXRuntimeError(message) {}
};

// Every line of a settings file this process did not read, as reported
// ("<file>:<line>: <cause>; <the form to write>"), oldest first.
std::vector<std::string> RegistryProblems();

// The settings file of the root. Asked of QSettings once per process and
// root (a QSettings object costs more than a registry read); a test that
// moves the files with QSettings::setPath calls ResetRegistryFileNames
// afterwards.
std::string RegistryFileName(TsbRegistryRoot root);
void ResetRegistryFileNames();

// Key created when missing; true.
bool WriteRegistryString(const std::string& key, const std::string& name, const std::string& value,
                         TsbRegistryRoot root = HKEY_CURRENT_USER);
// Key created when missing (a failure to create it is ignored); empty when
// the value is missing or not a string.
void ReadRegistryString(const std::string& key, const std::string& name, TsbRegistryRoot root,
                        std::string& value);
void WriteRegistryInteger(const std::string& key, const std::string& name, std::int32_t value,
                          TsbRegistryRoot root = HKEY_CURRENT_USER);
// Key created when missing; a missing value (or one that is no integer)
// raises ERegistryError "Registry value '%s' not found".
std::int32_t ReadRegistryInteger(const std::string& key, const std::string& name,
                                 TsbRegistryRoot root = HKEY_CURRENT_USER);
void WriteRegistryFloat(const std::string& key, const std::string& name, double value,
                        TsbRegistryRoot root = HKEY_CURRENT_USER);
// 0 on any error.
double ReadRegistryFloat(const std::string& key, const std::string& name, TsbRegistryRoot root = HKEY_CURRENT_USER);
// As an integer, 1 or 0.
void WriteRegistryBool(const std::string& key, const std::string& name, bool value,
                       TsbRegistryRoot root = HKEY_CURRENT_USER);
// False on any error, a missing value included.
bool ReadRegistryBool(const std::string& key, const std::string& name, TsbRegistryRoot root = HKEY_CURRENT_USER);
// The key with its values and subkeys; true.
bool DeleteRegistryKey(const std::string& key, TsbRegistryRoot root = HKEY_CURRENT_USER);
// Key not created; true.
bool DeleteRegistryValue(const std::string& key, const std::string& name, TsbRegistryRoot root = HKEY_CURRENT_USER);
bool RegistryKeyExists(const std::string& key, TsbRegistryRoot root = HKEY_CURRENT_USER);
// True only when the key exists and holds the value.
bool RegistryValueExists(const std::string& key, const std::string& name, TsbRegistryRoot root = HKEY_CURRENT_USER);
// The key's value names in the order first written; nothing (list left
// empty) when the key does not exist.
void ReadRegistryValueNames(std::vector<std::string>& list, const std::string& key,
                            TsbRegistryRoot root = HKEY_CURRENT_USER);

// Reads and writes one settings file (what the routines above use).
class TsbRegistry {
public:
    enum class Kind { String, Integer, Float };
    struct Value {
        std::string Name;
        Kind Type = Kind::String;
        std::string Text;
        std::int32_t Integer = 0;
        double Float = 0;
    };
    struct Key {
        std::string Path;  // parts joined with "/"
        std::vector<Value> Values;
    };

    // A line that was not read: its number (from 1) and the cause with
    // the form to write.
    struct Problem {
        std::size_t Line = 0;
        std::string Text;
    };

    // The file's keys in order (parsing never fails: bad lines are
    // skipped, and listed in `problems` when given).
    static std::vector<Key> Parse(const std::string& fileText, std::vector<Problem>* problems = nullptr);
    static std::string Format(const std::vector<Key>& keys);
    // "A\B\" and "/A//B" give "A/B".
    static std::string NormalizeKey(const std::string& key);
};

}  // namespace halvo
