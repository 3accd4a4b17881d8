// The server's systemd service unit: its file name, its text, and writing
// and removing it. Nothing here runs systemctl; the program prints the
// commands that enable or disable the unit.
//
// The unit's name is the service name lower-cased (service names ignore
// case) and escaped as systemd-escape does ("/" becomes "-"; "-", "\", a
// leading "." and every byte but ASCII letters, digits, ":", "_" and "."
// become "\xNN"), so whatever the INI file says the file stays in the unit
// folder.
#pragma once

#include <string>

namespace halvo {

// The default folder of system units.
inline constexpr char kDefaultUnitFolder[] = "/etc/systemd/system";
// The service's own system user and group, and its state folder.
inline constexpr char kServiceUser[] = "halvo";
inline constexpr char kServiceStateFolder[] = "/var/lib/halvo";
// The service's descriptor limit (LimitNOFILE=): the engine's 4,096
// connections, their engine files and the connections not logged in, with
// room to spare.
inline constexpr int kServiceDescriptorLimit = 65536;

// The unit file's name ("hlvsrvr.service") for a service name in 1252; an
// empty name, or a name whose unit name would pass 255 bytes, gives "".
std::string ServiceUnitName(const std::string& serviceName);

// One ExecStart argument: in double quotes, "\" and '"' after a "\", control
// bytes as "\xNN", "%" doubled (specifiers) and "$" doubled (variables).
std::string QuoteUnitArgument(const std::string& argument);

// The unit's text: Type=notify, ExecStart (the program with "--service"
// and the folders given), User= and Group= "halvo", StateDirectory=halvo,
// RuntimeDirectory=hlvsrvr (mode 0700), LimitNOFILE=kServiceDescriptorLimit,
// NoNewPrivileges, ProtectSystem=strict,
// ProtectHome, PrivateTmp, and ReadWritePaths= the data folder when one is
// given outside /var/lib/halvo. displayName is 1252 (written as UTF-8 on one line: a
// line break becomes one blank, "%" is doubled); programPath and the
// absolute configFile and dataFolder (either may be empty: not passed) are
// the system's bytes.
std::string ServiceUnitText(const std::string& displayName, const std::string& programPath,
                            const std::string& configFile, const std::string& dataFolder);

// Why a service must not run the program file: empty when the file and every
// folder on its resolved path can be written only by root; else "<path> can
// be written by ..." (a world-writable folder counts, sticky or not), or why
// the path cannot be checked.
std::string ProgramFileProblem(const std::string& programPath);

// The folder that the unit's ProtectHome= hides from the service ("/home",
// "/root" or "/run/user") when the absolute path lies inside it, as written
// or with its symbolic links resolved; empty otherwise.
std::string FolderHiddenByProtectHome(const std::string& path);

// Writes the unit file (mode 0644) through a temporary file renamed over
// any old one; the folder must exist. errno-style.
int WriteServiceUnit(const std::string& unitPath, const std::string& text);
// Removes the unit file; ENOENT when there is none.
int RemoveServiceUnit(const std::string& unitPath);

// A unit name as a shell word for the printed commands: as it stands when
// it holds only safe characters, else in single quotes.
std::string ShellWord(const std::string& word);

}  // namespace halvo
