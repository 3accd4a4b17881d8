// The fixed engine configuration both programs apply: the names and
// extensions of the engine's files, the server's name, description and
// port, and the link keys (signature and encryption password) that key the
// server's traffic and the engine's own files. The server applies it to its
// engine before the start; the archive applies the matching remote settings
// to its sessions.
//
// The link keys are settings (`TsbLinkSettings`) whose defaults are the
// system's fixed values; a server and its archives must be given the same
// ones, and they are set before the server's first start. They are never
// logged, traced or shown.
#pragma once

#include <cstdint>
#include <string>

namespace halvo {

class TORXEngine;
class TORXSession;

// The built-in link keys: the defaults of TsbLinkSettings.
inline constexpr char kDefaultLinkSignature[] = "4f2d91c0-6e7a-4c85-9d08-e3a5c7f1b264";
inline constexpr char kDefaultLinkEncryptionPassword[] = "9b6e3a27-d4f1-4c08-b5e2-71f0a8d3c59e";
// The server's port of the fixed configuration.
inline constexpr std::int32_t kFixedServerPort = 12565;

// The keys of the link between the archive and the server.
struct TsbLinkSettings {
    std::string Signature = kDefaultLinkSignature;
    std::string EncryptionPassword = kDefaultLinkEncryptionPassword;
};

// The folder of a path with its separator ("/srv/halvo/hlvsrvr" gives
// "/srv/halvo/"); empty without a separator.
std::string FolderOf(const std::string& path);

// Applies the fixed configuration to a stopped engine: names and extensions
// of the engine's files, the link keys, the server's name, description and
// port. ConfigPath is the folder of programPath with its separator
// ("/srv/halvo/hlvsrvr" gives "/srv/halvo/"); TempTablesPath is the engine
// manager's private temporary folder. Raises the engine component's
// DatabaseError when the engine is running and a value differs.
void ConfigureEngine(TORXEngine& engine, const std::string& programPath, const TsbLinkSettings& link = {});

// The remote settings that match a server configured by ConfigureEngine
// with the same link settings: encryption on, the link keys, port 12565.
// The session must be disconnected.
void ConfigureRemoteSession(TORXSession& session, const TsbLinkSettings& link = {});

// Disconnects the session, then sets its address (by host name: RemoteHost
// = host and no address; else RemoteAddress = host and no host name), the
// session type (stRemote or stLocal), the login and the session name.
void ConfigureSession(TORXSession& session, bool byHostName, bool remote, const std::string& host,
                      const std::string& loginUser, const std::string& loginPassword,
                      const std::string& sessionName);

}  // namespace halvo
