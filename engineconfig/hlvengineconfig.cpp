// The fixed engine configuration; see hlvengineconfig.h.
#include "hlvengineconfig.h"

#include <cstddef>

#include "orxcomps_engine.h"
#include "orxcomps_session.h"
#include "orxconfig_settings.h"
#include "orxenginemgr.h"

namespace halvo {

std::string FolderOf(const std::string& path) {
    // Both separators are searched at once, so the last one of either kind ends the folder. In
    // "/srv/halvo/hlvsrvr" it is at index 10, and the first 11 characters, "/srv/halvo/", are
    // kept.
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

void ConfigureEngine(TORXEngine& engine, const std::string& programPath, const TsbLinkSettings& link) {
    engine.SetServerAddress("");
    engine.SetTempTablesPath(engine.EngineManager().PrivateTempFolder());
    // A bare program name such as "hlvsrvr" has no folder, so the config path is then empty.
    engine.SetConfigPath(FolderOf(programPath));
    engine.SetConfigName("HLVDBSRVConfig");
    engine.SetLargeFileSupport(true);
    TORXLogCategories categories;
    categories.Include(lcInformation);
    categories.Include(lcWarning);
    categories.Include(lcError);
    engine.SetLogCategories(categories);
    engine.SetCatalogName("HLVDatabase");
    engine.SetConfigExtension(".HLVCfg");
    engine.SetLockExtension(".HLVLc");
    engine.SetLogExtension(".HLVLog");
    engine.SetBackupExtension(".HLVbkp");
    engine.SetCatalogExtension(".HLVCat");
    engine.SetTableExtension(".HLVTbl");
    engine.SetTableIndexExtension(".HLVIdx");
    engine.SetTableBlobExtension(".HLVBlb");
    engine.SetServerEncryptedOnly(true);
    // The keys and the port must stay equal to those ConfigureRemoteSession gives a session;
    // change both functions together.
    engine.SetEncryptionPassword(link.EncryptionPassword);
    engine.SetSignature(link.Signature);
    engine.SetServerName("hlvsrvr");
    engine.SetServerPort(kFixedServerPort);
    engine.SetServerDescription("Halvo Database Server");
    engine.SetUpdateExtension(".HLVUpd");
    engine.SetTablePublishExtension(".HLVPbl");
}

void ConfigureRemoteSession(TORXSession& session, const TsbLinkSettings& link) {
    session.SetRemoteEncryption(true);
    session.SetRemoteEncryptionPassword(link.EncryptionPassword);
    session.SetRemoteSignature(link.Signature);
    session.SetRemotePort(kFixedServerPort);
}

void ConfigureSession(TORXSession& session, bool byHostName, bool remote, const std::string& host,
                      const std::string& loginUser, const std::string& loginPassword,
                      const std::string& sessionName) {
    // The session is still disconnected on return, so ConfigureRemoteSession can follow before the
    // caller connects.
    session.SetConnected(false);
    // Exactly one of address and host name receives the host. The other is cleared, so a session
    // that is configured again keeps no target from an earlier call. This happens for a local
    // session too.
    if (byHostName) {
        session.SetRemoteAddress("");
        session.SetRemoteHost(host);
    } else {
        session.SetRemoteAddress(host);
        session.SetRemoteHost("");
    }
    session.SetSessionType(remote ? stRemote : stLocal);
    session.SetLoginPassword(loginPassword);
    session.SetLoginUser(loginUser);
    session.SetSessionName(sessionName);
}

}  // namespace halvo
