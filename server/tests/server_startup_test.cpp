// The server program's pieces without a process: switches, paths, the
// single-instance lock, the service unit's name and text, and the INI file.
// Expected unit names come from systemd-escape, the lock name's digest from
// Python's hashlib.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "archive_peer.h"
#include "server_child.h"
#include "serverini.h"
#include "serverprogram.h"
#include "serverstartup.h"
#include "serverunit.h"

namespace halvo::testing {
namespace {

// A switch counts only behind "-", "/" or "--": the bare words install and SERVICE, the longer
// --installx and the three dashes of ---install leave all four flags false. Such arguments are
// passed over without an error, since Error is expected empty in each row.
TEST(ServerCommandLine, SwitchesIgnoreCaseAndTakeEveryPrefix) {
    struct Case {
        std::vector<std::string> arguments;
        bool install, uninstall, nointeract, service;
    };
    // Each row holds the arguments, then the expected Install, Uninstall, NoInteract and Service
    // flags in that order.
    const Case cases[] = {
        {{"-INSTALL"}, true, false, false, false},
        {{"/Install"}, true, false, false, false},
        {{"--install"}, true, false, false, false},
        {{"install"}, false, false, false, false},
        {{"--installx"}, false, false, false, false},
        {{"---install"}, false, false, false, false},
        {{"/uninstall", "-NoInteract"}, false, true, true, false},
        {{"--service"}, false, false, false, true},
        {{"SERVICE"}, false, false, false, false},
        {{}, false, false, false, false},
    };
    for (const Case& c : cases) {
        const TServerCommandLine line = ParseServerCommandLine(c.arguments);
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(line.Install, c.install) << what;
        EXPECT_EQ(line.Uninstall, c.uninstall) << what;
        EXPECT_EQ(line.NoInteract, c.nointeract) << what;
        EXPECT_EQ(line.Service, c.service) << what;
        // ServiceMode() covers more than --service: installing and uninstalling count as service
        // mode too.
        EXPECT_EQ(line.ServiceMode(), c.install || c.uninstall || c.service) << what;
        EXPECT_TRUE(line.Error.empty()) << what;
    }
    // An option takes the argument after it unchanged. The blank in "a b.ini" does not split it,
    // the relative "u" is not made absolute, and "/srv/x" is taken as the value of /DATA although
    // it starts with a switch prefix.
    const TServerCommandLine values =
        ParseServerCommandLine({"--config", "a b.ini", "/DATA", "/srv/x", "-unit-dir", "u", "--service"});
    EXPECT_EQ(values.ConfigFile, "a b.ini");
    EXPECT_EQ(values.DataFolder, "/srv/x");
    EXPECT_EQ(values.UnitFolder, "u");
    EXPECT_TRUE(values.Service);
    // An option at the end of the line with no value after it is an error, and so is an empty
    // value.
    EXPECT_FALSE(ParseServerCommandLine({"--data"}).Error.empty());
    EXPECT_FALSE(ParseServerCommandLine({"--config", ""}).Error.empty());
}

TEST(ServerPaths, IniAndDataFolderFollowTheModeAndTheXdgFolders) {
    ::setenv("XDG_CONFIG_HOME", "/home/u/cfg", 1);
    ::setenv("XDG_DATA_HOME", "/home/u/data", 1);
    // Neither Service nor an explicit path is set, so the user's folders apply: XDG_CONFIG_HOME
    // plus "/halvo/hlvsrvr.ini", and XDG_DATA_HOME plus "/halvo/hlvsrvr".
    TServerCommandLine line;
    EXPECT_EQ(ServerIniPath(line, "hlvsrvr"), "/home/u/cfg/halvo/hlvsrvr.ini");
    EXPECT_EQ(ServerDataFolder(line, "hlvsrvr"), "/home/u/data/halvo/hlvsrvr");
    ::setenv("HOME", "/home/v", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    // One variable is unset and the other is relative, and both fall back to the XDG defaults
    // below HOME, .config and .local/share.
    EXPECT_EQ(ServerIniPath(line, "hlvsrvr"), "/home/v/.config/halvo/hlvsrvr.ini");
    EXPECT_EQ(ServerDataFolder(line, "hlvsrvr"), "/home/v/.local/share/halvo/hlvsrvr");
    // HOME is still set here, yet a service takes the system folders below /etc and /var/lib
    // instead of a user's.
    line.Service = true;
    EXPECT_EQ(ServerIniPath(line, "hlvsrvr"), "/etc/halvo/hlvsrvr.ini");
    EXPECT_EQ(ServerDataFolder(line, "hlvsrvr"), "/var/lib/halvo/hlvsrvr");
    // Paths given on the command line win over the mode: Service is still true, but /etc and
    // /var/lib no longer appear.
    line.ConfigFile = "/x/c.ini";
    line.DataFolder = "/x/d";
    EXPECT_EQ(ServerIniPath(line, "hlvsrvr"), "/x/c.ini");
    EXPECT_EQ(ServerDataFolder(line, "hlvsrvr"), "/x/d");
    EXPECT_EQ(ProgramFileName("/usr/bin/hlvsrvr"), "hlvsrvr");
    EXPECT_EQ(AbsolutePath("/a/b"), "/a/b");
    // The result for a relative path depends on the folder the tests run in, so only the leading
    // slash is checked.
    EXPECT_EQ(AbsolutePath("b").front(), '/');
}

// Each slash becomes an underscore, the leading one too, and letter case is kept, so two paths
// that differ only in case get different locks. A file name may have 255 bytes at most, which is
// why long paths need the shorter form checked below.
TEST(ServerSingleInstance, TheLockNameIsThePathWithUnderscoresOrItsDigestWhenLong) {
    EXPECT_EQ(SingleInstanceLockName("/usr/bin/hlvsrvr"), "_usr_bin_hlvsrvr.lock");
    EXPECT_EQ(SingleInstanceLockName("/Opt/Halvo/HLVSRVR"), "_Opt_Halvo_HLVSRVR.lock");
    // 250 bytes of name and ".lock" make exactly 255: kept.
    const std::string fits = "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/hlvsrvr";
    std::string fitsName = fits;
    for (char& c : fitsName)
        if (c == '/') c = '_';
    EXPECT_EQ(SingleInstanceLockName(fits), fitsName + ".lock");
    // One byte more: the digest and the last 200 bytes.
    const std::string longer = "/" + std::string(120, 'd') + "/" + std::string(121, 'e') + "/hlvsrvr";
    std::string longerName = longer;
    for (char& c : longerName)
        if (c == '/') c = '_';
    // The path has 1 + 120 + 1 + 121 + 8 = 251 bytes, and with ".lock" the plain name would have
    // 256. The short form has 32 digits, 200 bytes of the path and 5 of the suffix, 237 in all.
    const std::string name = SingleInstanceLockName(longer);
    EXPECT_EQ(name, "cc4aa387c7c90137f2c3584c40233d77" + longerName.substr(longerName.size() - 200) + ".lock");
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.find('/'), std::string::npos);

    ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(SingleInstanceLockFolder(), "/run/user/7");
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    // An empty variable counts as unset, so the system's lock folder is used.
    EXPECT_EQ(SingleInstanceLockFolder(), "/run/lock");
    // A service takes its private runtime folder.
    ::setenv("RUNTIME_DIRECTORY", "/run/hlvsrvr", 1);
    EXPECT_EQ(SingleInstanceLockFolder(true), "/run/hlvsrvr");
    // Without the service argument RUNTIME_DIRECTORY is ignored even though it is set.
    EXPECT_EQ(SingleInstanceLockFolder(false), "/run/lock");
    ::setenv("RUNTIME_DIRECTORY", "", 1);
    EXPECT_EQ(SingleInstanceLockFolder(true), "/run/lock");
}

// The check climbs from the program file through the folders above it. The folder holding the
// temporary folder fails in each row, yet the first three rows expect the file or its bin folder
// to be named, so the problem nearest to the file has to be reported first.
TEST(ServerUnit, AProgramFileAnyoneButRootCouldReplaceIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (to own the files as the service's installer does)";
    TTempFolder temp("halvo-unit");
    const std::string folder = temp.Path() + "/bin";
    std::filesystem::create_directory(folder);
    const std::string program = folder + "/hlvsrvr";
    WriteFile(program, "x");
    // An empty expected text means that the file and bin have nothing to report, so the climb goes
    // on to the temporary folder's parent. The row with mode 0775 and group 0 is such a case:
    // writing by the group root is accepted, by group 65534 it is not.
    struct TCase {
        mode_t folderMode;
        gid_t folderGroup;
        mode_t fileMode;
        std::string expected;
    };
    const std::string tempParent = std::filesystem::path(temp.Path()).parent_path().string();
    const TCase cases[] = {
        {0755, 0, 0757, program + " can be written by every user"},
        {0777, 0, 0755, folder + " can be written by every user"},
        {0775, 65534, 0755, folder + " can be written by a group other than root"},
        {0775, 0, 0775, ""},
        // Only root writes the folder and the file: the sticky, world-writable
        // temporary folder above them is refused.
        {0755, 0, 0755, tempParent + " can be written by every user"},
    };
    // The temporary folder itself must pass the check, or it would be named before its parent.
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    for (const TCase& c : cases) {
        // chmod sets the bits exactly as given, while a mode passed when creating a file would be
        // reduced by the umask.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, c.folderGroup), 0);
        ASSERT_EQ(::chmod(program.c_str(), c.fileMode), 0);
        if (c.expected.empty())
            EXPECT_EQ(ProgramFileProblem(program), tempParent + " can be written by every user");
        else
            EXPECT_EQ(ProgramFileProblem(program), c.expected);
    }
    // Only the start of the message is compared, since rfind with position 0 matches at the
    // beginning or not at all. What follows "cannot be found" is left open.
    EXPECT_EQ(ProgramFileProblem(folder + "/missing").rfind(folder + "/missing cannot be found", 0), 0u);
}

TEST(ServerSingleInstance, OneHolderAtATimeAndTheLockGoesWithIt) {
    TTempFolder folder("halvo-server");
    const std::string path = folder.Path() + "/x.lock";
    // Held by pointer so that the first holder can be destroyed in the middle of the test, which
    // has to release the lock.
    auto first = std::make_unique<TSingleInstance>();
    EXPECT_EQ(first->Acquire(path), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TSingleInstance second;
    // Both objects live in one process and still exclude each other, so the lock belongs to the
    // object that took it and not to the process. Acquire reports the errno value, 0 meaning that
    // the lock is held.
    EXPECT_EQ(second.Acquire(path), EWOULDBLOCK);
    first.reset();
    // An object whose first attempt was refused can try again.
    EXPECT_EQ(second.Acquire(path), 0);
    EXPECT_NE(TSingleInstance().Acquire(folder.Path() + "/missing/x.lock"), 0);
}

// As an example, "../x y" becomes \x2e for the leading dot, a plain second dot, "-" for the slash,
// x, \x20 for the blank and y. A dash in the name is written \x2d so that it cannot be mistaken
// for a slash. An empty name and one of 300 letters, too long for a unit, give an empty result.
TEST(ServerUnit, TheUnitNameIsTheLowerCaseServiceNameEscapedAsSystemdDoes) {
    const std::pair<std::string, std::string> cases[] = {
        {"HLVSRVR", "hlvsrvr.service"},
        {"Office1", "office1.service"},
        {"../x y", "\\x2e.-x\\x20y.service"},
        {"a-b", "a\\x2db.service"},
        {".hidden", "\\x2ehidden.service"},
        {"a\\b", "a\\x5cb.service"},
        {"B\xDCro", "b\\xc3\\xbcro.service"},  // 1252 Ü, lower-cased, as UTF-8
        {"x:Y_z.w", "x:y_z.w.service"},
        {"a/b/c", "a-b-c.service"},
        {"%$", "\\x25\\x24.service"},
        {"", ""},
        {std::string(300, 'a'), ""},
    };
    for (const auto& [service, unit] : cases) EXPECT_EQ(ServiceUnitName(service), unit) << service;
}

TEST(ServerUnit, TheUnitTextQuotesEveryArgumentAndKeepsTheDescriptionOnOneLine) {
    const std::string text = ServiceUnitText("Main\r\nOffice 100%", "/opt/halvo/hlvsrvr",
                                             "/etc/my \"cfg\"\\a.ini", "/srv/data 50%/$HOME");
    // A percent sign starts a specifier in unit files and is doubled throughout. A dollar sign is
    // doubled only in ExecStart, where variables are expanded, so the same folder reads $$HOME
    // there and $HOME in ReadWritePaths. That line is needed because ProtectSystem=strict makes
    // the file system read-only for the service.
    EXPECT_EQ(text,
              "[Unit]\n"
              "Description=Main Office 100%%\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=\"/opt/halvo/hlvsrvr\" \"--service\" \"--config\" \"/etc/my \\\"cfg\\\"\\\\a.ini\" "
              "\"--data\" \"/srv/data 50%%/$$HOME\"\n"
              "User=halvo\n"
              "Group=halvo\n"
              "StateDirectory=halvo\n"
              "RuntimeDirectory=hlvsrvr\n"
              "RuntimeDirectoryMode=0700\n"
              "LimitNOFILE=65536\n"
              "NoNewPrivileges=yes\n"
              "ProtectSystem=strict\n"
              "ProtectHome=yes\n"
              "PrivateTmp=yes\n"
              "ReadWritePaths=\"/srv/data 50%%/$HOME\"\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    // Without --config and --data only the service switch follows; 1252
    // text is written as UTF-8, a lone line break as a blank.
    EXPECT_NE(ServiceUnitText("B\xFCro\nA", "/usr/bin/hlvsrvr", "", "")
                  .find("Description=B\xC3\xBCro A\n\n[Service]\nType=notify\nExecStart=\"/usr/bin/hlvsrvr\" "
                        "\"--service\"\n"),
              std::string::npos);
    // The default data folder lies in the state folder: no ReadWritePaths.
    EXPECT_EQ(ServiceUnitText("A", "/usr/bin/hlvsrvr", "", "/var/lib/halvo/hlvsrvr").find("ReadWritePaths"),
              std::string::npos);
    // A raw line feed would end the unit file's line inside the quotes, so it is written as an
    // escape.
    EXPECT_EQ(QuoteUnitArgument("a\nb"), "\"a\\x0ab\"");
    EXPECT_EQ(ShellWord("office1.service"), "office1.service");
    // The shell would strip the backslashes of an escaped unit name, so such a word goes into
    // single quotes, while a plain one stays as it is.
    EXPECT_EQ(ShellWord("\\x2e.-x\\x20y.service"), "'\\x2e.-x\\x20y.service'");
}

TEST(ServerUnit, WritingReplacesAndRemovingTwiceReportsTheMissingFile) {
    TTempFolder folder("halvo-server");
    const std::string path = folder.Path() + "/a.service";
    EXPECT_EQ(WriteServiceUnit(path, "one"), 0);
    EXPECT_EQ(WriteServiceUnit(path, "two"), 0);
    EXPECT_EQ(ReadFile(path), "two");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // One entry means that the two writes left no temporary file beside the unit.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
    EXPECT_EQ(RemoveServiceUnit(path), 0);
    EXPECT_EQ(RemoveServiceUnit(path), ENOENT);
    // The folder is not created for the unit, unlike the INI file's folders, which Save makes.
    EXPECT_EQ(WriteServiceUnit(folder.Path() + "/missing/a.service", "x"), ENOENT);
}

TEST(ServerIni, KeysKeepFileOrderMatchIgnoringCaseAndValuesAreTheTextAfterTheFirstEquals) {
    // The text mixes what a reader can meet: a byte order mark, CRLF and bare LF line ends, a
    // comment before the first header, a repeated key, blanks inside a header, a line without an
    // equals sign and bytes that are not UTF-8.
    const std::string bytes =
        "\xEF\xBB\xBF; leading comment\r\n"
        "[Server]\r\n"
        "Server Name=Office1\r\n"
        "server description = Main<#CR#><#LF#>Office, \xC3\xBC=1\r\n"
        "Empty=\n"
        "server name=Second\n"
        "\n"
        "[ Link ]\n"
        "Signature=a=b,c\n"
        "not a value\n"
        "[Bad\xFF]\n"
        "K=\xFF\xFE\n";
    const std::vector<TServerIniFile::Section> sections = TServerIniFile::Parse(bytes);
    // The comment ahead of [Server] gets a section of its own without a header, which makes four
    // with Server, Link and the last one.
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_FALSE(sections[0].HasHeader);
    EXPECT_EQ(sections[0].Lines[0].Raw, "; leading comment");
    EXPECT_EQ(sections[1].Name, "Server");
    // The five lines are the four keys, the repeated one included, and the blank line before the
    // next header, so nothing of the file is dropped.
    ASSERT_EQ(sections[1].Lines.size(), 5u);
    EXPECT_EQ(sections[1].Lines[1].Key, "server description");
    // The UTF-8 letter arrives as the single 1252 byte FC, although other lines of the same file
    // are not UTF-8: the encoding is not decided for the file as a whole. The line break markers
    // stay in the value until DecodeLineBreaks is called.
    EXPECT_EQ(sections[1].Lines[1].Value, "Main<#CR#><#LF#>Office, \xFC=1");
    EXPECT_EQ(sections[2].Name, "Link");
    EXPECT_EQ(sections[2].Lines[0].Value, "a=b,c");
    // Bytes that are not UTF-8 are kept as 1252.
    EXPECT_EQ(sections[3].Name, "Bad\xFF");
    EXPECT_EQ(sections[3].Lines[0].Value, "\xFF\xFE");
    EXPECT_EQ(DecodeLineBreaks(sections[1].Lines[1].Value), "Main\r\nOffice, \xFC=1");
    EXPECT_EQ(EncodeLineBreaks("a\r\nb\rc\n"), "a<#CR#><#LF#>b<#CR#>c<#LF#>");
    // The text written reads back as the same sections.
    const std::string written = TServerIniFile::Format(sections);
    // 17 bytes of comment, a line feed and 8 bytes of header make the 26 compared; the byte order
    // mark and the carriage returns are not written back.
    EXPECT_EQ(written.substr(0, 26), "; leading comment\n[Server]");
    const auto again = TServerIniFile::Parse(written);
    ASSERT_EQ(again.size(), sections.size());
    EXPECT_EQ(again[3].Lines[0].Value, "\xFF\xFE");
}

TEST(ServerIni, ReadsWritesAndSavesTheWholeFileAtomicallyWithPrivateModes) {
    TTempFolder folder("halvo-server");
    const std::string path = folder.Path() + "/sub/dir/hlvsrvr.ini";
    TServerIniFile ini(path);
    // Neither the file nor its folders exist yet. That is no error: reads give the default, and
    // Save creates the folders.
    EXPECT_FALSE(ini.Loaded());
    EXPECT_EQ(ini.ReadString("Server", "Server Name", "HLVSRVR"), "HLVSRVR");
    ini.WriteString("Server", "Server Name", "Office1");
    ini.WriteString("Server", "Server Description", "Main\r\nOffice");
    ini.WriteString("layout", "Width", "798");
    ini.WriteString("SERVER", "SERVER NAME", "Office2");  // replaces, keeps the key's spelling
    // A line is split at its first equals sign, so this key would read back as "a" with the value
    // "b=x".
    EXPECT_THROW(ini.WriteString("Server", "a=b", "x"), std::invalid_argument);
    int error = -1;
    ASSERT_TRUE(ini.Save(error)) << error;
    EXPECT_EQ(ReadFile(path),
              "[Server]\nServer Name=Office2\nServer Description=Main<#CR#><#LF#>Office\n[layout]\nWidth=798\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder.Path() + "/sub/dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path() + "/sub/dir"), {}), 1);

    const TServerIniFile read(path);
    EXPECT_TRUE(read.Loaded());
    EXPECT_EQ(read.ReadString("server", "server name", ""), "Office2");
    // The value was written with real line breaks, the file holds markers, and decoding gives the
    // first text back.
    EXPECT_EQ(DecodeLineBreaks(read.ReadString("Server", "Server Description", "")), "Main\r\nOffice");
}

TEST(ServerIni, LinkSettingsComeFromSectionLinkWithTheDefaultsForMissingOrEmptyValues) {
    TServerIniFile ini;
    EXPECT_EQ(ReadServerLinkSettings(ini).Signature, kDefaultLinkSignature);
    ini.WriteString("Link", "Signature", "sig-1");
    // An empty password counts as a missing one, so the default is expected although the key
    // exists.
    ini.WriteString("Link", "Encryption Password", "");
    const TsbLinkSettings link = ReadServerLinkSettings(ini);
    EXPECT_EQ(link.Signature, "sig-1");
    EXPECT_EQ(link.EncryptionPassword, kDefaultLinkEncryptionPassword);
}

}  // namespace
}  // namespace halvo::testing
