// The current-user, privilege and record-lock part of a session for the
// storage tests: a stack of users that records every push and pop, a set of
// refused (object, kind) pairs, and the record-lock settings as fields. A
// benchmark turns the recording off (recordCalls): a statement over many rows
// asks for its right at every row, and the growing record would be measured
// instead of the engine.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orxconfig_users.h"
#include "orxsessionmgr.h"
#include "orxsessionservices.h"

namespace halvo::testing {

class TSessionUserFake : public TORXSessionServices {
public:
    void PushCurrentUser(TORXUser* user) override {
        users.push_back(user);
        if (recordCalls) calls.push_back("push " + (user != nullptr ? user->Name() : std::string("none")));
    }
    void PopCurrentUser() override {
        if (!users.empty()) users.pop_back();
        if (recordCalls) calls.push_back("pop");
    }
    bool HasPrivilege(TORXPrivilegedConfigObject& object, std::int32_t kind) override {
        if (recordCalls) {
            privilegeAsked.push_back(kind);
            askedBy.push_back({&object, CurrentUser()});
        }
        return refused.count({&object, kind}) == 0;
    }
    std::uint8_t RecordLockProtocol() override { return protocol; }
    std::string CurrentUserName() override { return CurrentUser() != nullptr ? CurrentUser()->Name() : std::string(); }
    bool RecordChangeDetection() override { return changeDetection; }

    // The user whose rights decide now; none when nobody was pushed.
    TORXUser* CurrentUser() const { return users.empty() ? nullptr : users.back(); }

    std::vector<TORXUser*> users;
    std::vector<std::string> calls;
    std::vector<std::int32_t> privilegeAsked;
    // Each question's object and the current user it was asked for.
    std::vector<std::pair<const TORXPrivilegedConfigObject*, TORXUser*>> askedBy;
    std::set<std::pair<const TORXPrivilegedConfigObject*, std::int32_t>> refused;
    std::uint8_t protocol = lpPessimistic;
    bool changeDetection = true;
    // Whether pushes, pops and privilege questions are recorded.
    bool recordCalls = true;
};

}  // namespace halvo::testing
