// The local session's configuration definition operations, the steps they share
// (orxlocalsession_config_internal.h, with rules configuration G1 to G6): the
// open bracket of a two-step CREATE or ALTER, and GRANT and REVOKE of roles to
// users and of privileges on databases and stores.
#include "orxlocalsession_config_internal.h"

namespace halvo {

using namespace configops;

// ---------------------------------------------------------------------------
// The open bracket (configuration G2)

void TORXLocalSessionManager::CancelConfigBracket() {
    if (!configBracket_.open) return;
    // Closed whatever the steps below do.
    TConfigBracket ending = std::move(configBracket_);
    configBracket_ = TConfigBracket{};
    TORXFirstError errors;
    if (ending.object != nullptr) {
        TORXConfigObject& object = *ending.object;
        errors.Run([&] {
            if (ending.create)
                ReportCreateStatus(kStatusFailed, object);
            else
                ReportAlterStatus(kStatusFailed, object, "");
        });
    }
    if (ending.locked != nullptr) errors.Run([&] { lockManager_->Unlock(*ending.locked, ltExclusive); });
    // A new object never added is freed; one that was added goes with the
    // configuration read back below.
    ending.created.reset();
    errors.Run([&] { configManager_->CancelUpdate(); });
    errors.Rethrow();
}


// ---------------------------------------------------------------------------
// Grants

void TORXLocalSessionManager::GrantRoleToUser(const std::string& userName, const std::string& roleName) {
    TConfigOperations(*this).GrantRole(userName, roleName, false);
}

void TORXLocalSessionManager::RevokeRoleFromUser(const std::string& userName, const std::string& roleName) {
    TConfigOperations(*this).GrantRole(userName, roleName, true);
}

void TORXLocalSessionManager::GrantConfigPrivilege(const std::string& granteeName, const std::string& objectName,
                                                   std::int32_t kind, std::int32_t objectKind) {
    TConfigOperations(*this).GrantPrivilege(granteeName, objectName, kind, objectKind, false);
}

void TORXLocalSessionManager::RevokeConfigPrivilege(const std::string& granteeName, const std::string& objectName,
                                                    std::int32_t kind, std::int32_t objectKind) {
    TConfigOperations(*this).GrantPrivilege(granteeName, objectName, kind, objectKind, true);
}

}  // namespace halvo
