// The configuration's lock manager of one local session, and the rule by
// which a session names the files of its configuration (lock file, log file,
// configuration file): next to the configuration in its folder, or, for a
// configuration kept in memory, under a name private to the process (and to
// the session when each session has its own).
#pragma once

#include <cstdint>
#include <string>

#include "orxconfig_lockmgr.h"

namespace halvo {

class TORXEngineSessionManager;
class TORXFileManager;

// The full name of a configuration file of the session, from the session's
// settings:
//   ConfigMemory off: ConfigPath with a trailing separator, then the name;
//   ConfigMemory and SessionConfigMemory: process identification, session
//     ID and session name, each followed by "\", then the name;
//   ConfigMemory only: process identification, "\" and the name.
std::string SessionConfigFileName(TORXEngineSessionManager& session, const std::string& name);

// Session slots are this lock manager's own: the slot survives a close, so
// the session locks the same slot again when it reopens.
class TORXConfigLockManager : public TORXLockManager {
public:
    // The file is named with ConfigName and LockExtension by default.
    TORXConfigLockManager(TORXLockableConfigObject* configuration, TORXEngineSessionManager& session,
                          TORXFileManager& fileManager);

    TORXEngineSessionManager& Session() const { return session_; }
    std::string GetLockFileName() override;

private:
    TORXEngineSessionManager& session_;
};

}  // namespace halvo
