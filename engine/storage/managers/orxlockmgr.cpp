// File names of a session's configuration files and its configuration lock
// manager.
#include "orxlockmgr.h"

#include "orxenginemgr.h"
#include "orxfilemgr.h"

namespace halvo {

// Builds the full names of a session's configuration files, and has the configuration lock manager
// use them for its lock file. The name depends only on the session's settings at the time of the
// call.
std::string SessionConfigFileName(TORXEngineSessionManager& session, const std::string& name) {
    TORXEngineManagerSettings& settings = session.SessionSettings();
    if (!settings.ConfigMemory()) {
        const std::string& folder = settings.ConfigPath();
        // With an empty ConfigPath the name stays bare, without a leading separator.
        return folder.empty() ? name : EnsureTrailingBackslash(folder) + name;
    }
    if (settings.SessionConfigMemory())
        return session.ProcessIdentification() + "\\" + std::to_string(session.SessionID()) + "\\" +
               session.SessionName() + "\\" + name;
    return session.ProcessIdentification() + "\\" + name;
}

TORXConfigLockManager::TORXConfigLockManager(TORXLockableConfigObject* configuration,
                                             TORXEngineSessionManager& session,
                                             TORXFileManager& fileManager)
    : TORXLockManager(fileManager,
                      session.SessionSettings().ConfigName() + session.SessionSettings().LockExtension(),
                      configuration),
      session_(session) {}

// The base class is given just ConfigName plus LockExtension; folder or process prefix is added
// here at each call.
std::string TORXConfigLockManager::GetLockFileName() {
    return SessionConfigFileName(session_, LockFileName());
}

}  // namespace halvo
