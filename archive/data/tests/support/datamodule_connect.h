// Connects a data module to the test server as the archive's start-up does:
// the session remote to 127.0.0.1 under the engine's administrator login,
// the data set (and, when named, the root database) bound and open, the
// helpers bound. Used by the data-module fixture and by archive_peer's
// counter clients.
#pragma once

#include <cstdint>
#include <string>

#include "dmsbmain.h"
#include "orxcomps_engine.h"
#include "orxcomps_session.h"
#include "sbdatabase.h"
#include "sbdbfunct.h"

namespace halvo::testing {

inline void ConnectDataModule(TformdmSbMain& module, std::int32_t port, const std::string& sessionName,
                              const std::string& dataSet, const std::string& rootDatabase) {
    ConfigureSession(*module.hlvSessionMain, false, true, "127.0.0.1", "HalvoAdmin",
                     TORXEngine::DefaultEngine()->AdministratorPassword(), sessionName);
    module.RemotePort = port;
    module.hlvSessionMain->Open();
    if (!rootDatabase.empty()) {
        BindDatabase(*module.hlvMainRootDatabase, rootDatabase, sessionName);
        module.hlvMainRootDatabase->Open();
    }
    BindDatabase(*module.hlvMainDatabase, dataSet, sessionName);
    module.hlvMainDatabase->Open();
    module.BindHelperQueries();
}

}  // namespace halvo::testing
