// The archive options and the current login.
#include "sbarchivestate.h"

#include <algorithm>

#include "orxstring_collate.h"
#include "sbsystem.h"

namespace halvo {

namespace {
// A function-local static, built on the first call, so code running during static initialisation
// can already use it. CurrentLogin hands out this same object read-only; a reference kept from it
// shows later changes.
TCurrentLogin& Login() {
    static TCurrentLogin login;
    return login;
}
}  // namespace

TDocArchiveOptions& DocArchiveOptions() {
    static TDocArchiveOptions options;
    return options;
}

const TCurrentLogin& CurrentLogin() { return Login(); }

void SetCurrentLogin(const std::string& userName, const std::string& password) {
    // The cut counts bytes, not characters; 15 or fewer pass whole. Groups stay as they were, so a
    // change of user also needs SetCurrentLoginGroups or ClearCurrentLoginGroups.
    Login().UserName = userName.substr(0, kLoginTextLength);
    Login().Password = password.substr(0, kLoginTextLength);
}

void SetCurrentLoginGroups(const std::string& groupText) {
    std::vector<std::string>& groups = Login().Groups;
    groups.clear();
    SplitToList(groupText, ";", groups);
    // The order SortedListContains searches in: letter case ignored.
    std::sort(groups.begin(), groups.end(),
              [](const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) < 0; });
}

void ClearCurrentLoginGroups() { Login().Groups.clear(); }

}  // namespace halvo
