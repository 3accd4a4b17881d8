// Process-wide state of the open data set that many forms read: the
// archive options (display names and flags of the user-defined document
// fields) and the current login (user, password and sorted group list).
// Both are empty at start and kept across passes of the session loop.
// User-interface thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace halvo {

// The archive options of the open data set, in the order of its settings:
// the display names, then the flags.
struct TDocArchiveOptions {
    std::array<std::string, 10> StringName;    // "String 1 Name" .. "String 10 Name"
    std::array<std::string, 3> IntegerName;    // "Integer 1 Name" ..
    std::array<std::string, 3> DateName;       // "Date 1 Name" ..
    std::array<std::string, 3> LogicalName;    // "Logical 1 Name" ..
    std::array<bool, 10> StringDisabled{};     // "String 1 Disabled" ..
    bool NotesDisabled = false;                // "Notes Disabled"
    std::array<bool, 3> IntegerDisabled{};     // "Integer 1 Disabled" ..
    std::array<bool, 3> DateDisabled{};        // "Date 1 Disabled" ..
    std::array<bool, 3> LogicalDisabled{};     // "Logical 1 Disabled" ..
    bool String1Extended = false;              // "String 1 Extended"
};

// The one instance of the process.
TDocArchiveOptions& DocArchiveOptions();

// The longest user name and password the current login keeps.
inline constexpr std::size_t kLoginTextLength = 15;

// The current login. The password is kept for the data set's connect only;
// it is never logged or shown.
struct TCurrentLogin {
    std::string UserName;
    std::string Password;
    // The user's groups in the open data set, sorted (SortedListContains).
    std::vector<std::string> Groups;
};

const TCurrentLogin& CurrentLogin();
// Stores an accepted login, each text cut to 15 characters.
void SetCurrentLogin(const std::string& userName, const std::string& password);
// The group list from a user's group text (groups joined with ";"),
// sorted; an empty text gives no groups.
void SetCurrentLoginGroups(const std::string& groupText);
// Clears the group list.
void ClearCurrentLoginGroups();

}  // namespace halvo
