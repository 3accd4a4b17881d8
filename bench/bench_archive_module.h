// The archive benchmarks' data module on the bench server: its one session
// opened on loopback as the engine's administrator (over the server's link,
// encrypted when the server has a password), and a data set bound,
// created when missing and opened, with the helper queries and the
// archive queries' current session and database set to it.
#pragma once

#include <string>

#include "bench_components_server.h"
#include "dmsbmain.h"
#include "hlvcreatedata.h"
#include "orxcomps_session.h"
#include "sbdatabase.h"
#include "sbdbfunct.h"
#include "sbquery.h"

namespace halvo::bench {

// The data set lives in folder + "/" + name; true when it was created.
inline bool OpenBenchDataSet(TformdmSbMain& module, TBenchServer& server, const std::string& name,
                             const std::string& folder) {
    // The session follows the bench server's link: encrypted with its
    // password when it has one, else plain.
    module.hlvSessionMain->BeforeConnect = nullptr;
    ConfigureSession(*module.hlvSessionMain, false, true, "127.0.0.1", "HalvoAdmin", server.AdministratorPassword(),
                     kMainSessionName);
    // A plain link keeps the engine's default password, which still keys
    // the login's own frames.
    if (!server.EncryptionPassword().empty()) {
        module.hlvSessionMain->SetRemoteEncryption(true);
        module.hlvSessionMain->SetRemoteEncryptionPassword(server.EncryptionPassword());
    }
    module.hlvSessionMain->SetRemotePort(server.Port());
    module.hlvSessionMain->SetRemotePing(false);
    module.hlvSessionMain->Open();
    BindDatabase(*module.hlvMainDatabase, name, kMainSessionName);
    module.BindHelperQueries();
    tSBquery::SetCurrentSessionName(kMainSessionName);
    tSBquery::SetCurrentDatabaseName(name);
    const bool created = CreateDataSet(*module.hlvMainDatabase, *module.hlvSessionMain, name, folder + "/" + name);
    if (!module.hlvMainDatabase->Connected()) module.hlvMainDatabase->Open();
    return created;
}

}  // namespace halvo::bench
