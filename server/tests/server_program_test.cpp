// hlvsrvr as a child process in this test program's own host: service and
// application runs, the single instance, names from the INI file, the
// service unit, a busy port and the link settings. Every child has its own
// XDG_RUNTIME_DIR, --config and --data; clients are sessions set up as the
// archive sets up its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "namespacelab.h"
#include "orxlocalsession.h"
#include "orxlogmgr.h"
#include "server_child.h"
#include "serverdiscovery.h"
#include "orxserver.h"
#include "serverprogram.h"
#include "serverstartup.h"

namespace halvo::testing {
namespace {

// The service status repeats this text after "STATUS=", so one constant serves both the output and
// the notify socket. The port in it is the one PortAccepts() tries.
const char kRunning[] = "Running on all addresses and port 12565";
// Printed after an orderly stop and also after a start that failed, so a test can wait for it to
// learn that an application has given up listening while its process runs on.
const char kStopped[] = "Stopped on all addresses and port 12565";
// The warnings of an installation that still has a built-in secret.
const char kAdministratorWarning[] = "Warning: the built-in default value is still in use for the administrator password";
// In the output the three warnings follow kRunning in the order administrator, signature,
// encryption. The tests that compare whole lists of lines depend on that order.
const char kSignatureWarning[] = "Warning: the built-in default value is still in use for the link signature";
const char kEncryptionWarning[] =
    "Warning: the built-in default value is still in use for the link encryption password";

// Holds the paths from which the command lines are built. Start() reads ini_, data_ and program_
// at the moment of the call, so a test changes these members between two starts to give the next
// child another INI file, data folder or program; a child already running keeps the arguments it
// got.
class ServerProgramTest : public ::testing::Test {
protected:
    // The temporary folder comes first because the other paths are built on root_, which Runtime()
    // reads too. The INI file and the data folder are only named here, not made: several tests run
    // without an INI file, and others check that the server makes the data folder or that
    // installing does not.
    void SetUp() override {
        folder_ = std::make_unique<TTempFolder>("halvo-server");
        root_ = folder_->Path();
        Runtime();
        ini_ = root_ + "/hlvsrvr.ini";
        data_ = root_ + "/data";
        units_ = root_ + "/units";
        std::filesystem::create_directory(units_);
    }
    // The installable copy lies outside root_, so it is removed here on its own. Tests that never
    // asked for a copy leave copyFolder_ empty and nothing is deleted.
    void TearDown() override {
        if (!copyFolder_.empty()) std::filesystem::remove_all(copyFolder_);
    }
    // Copies hlvsrvr into a folder of its own inside the namespace lab's
    // root-only folder, where --install accepts it wherever the build folder
    // lies, and runs that copy from then on; its path, empty when there is
    // no root-only folder.
    std::string InstallableCopy() {
        // An empty result makes HALVO_REQUIRE_INSTALLABLE_COPY skip the test instead of failing
        // it.
        if (TNamespaceLab::RootOnlyFolder().empty()) return {};
        std::string folder = TNamespaceLab::RootOnlyFolder() + "/halvo-XXXXXX";
        // mkdtemp replaces the X characters in the string itself, so the name in folder is the
        // real one only after this call. copyFolder_ is set after it succeeded, which keeps
        // TearDown() from removing a path that was never made.
        if (::mkdtemp(folder.data()) == nullptr) return {};
        copyFolder_ = folder;
        // From here on Start() prefers this path to ServerProgram(), so the installs and servers
        // of the same test run the same file.
        program_ = folder + "/hlvsrvr";
        std::filesystem::copy_file(ServerProgram(), program_);
        ::chmod(program_.c_str(), 0755);
        return program_;
    }
    // A runtime folder of its own (made when missing).
    std::string Runtime(const std::string& name = "run") const {
        // An existing folder is left as it is, so calls with the same name share one runtime
        // folder. Tests that need a child to be unaware of a running server pass another name,
        // such as "run2".
        std::filesystem::create_directories(root_ + "/" + name);
        return root_ + "/" + name;
    }
    // hlvsrvr with its own runtime folder, --config and --data before the
    // arguments given.
    std::unique_ptr<TServerChild> Start(std::vector<std::string> arguments, const std::string& notify = "",
                                        const std::string& runtime = "", const std::string& program = "") {
        // The two paths go before the test's own arguments: Start({"--service"}) runs the program
        // with --config, the INI path, --data, the data path and then --service.
        std::vector<std::string> all{"--config", ini_, "--data", data_};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // A program named in the call wins, then the installable copy if the test made one, then
        // the built program.
        const std::string run = !program.empty() ? program : !program_.empty() ? program_ : ServerProgram();
        return std::make_unique<TServerChild>(run, all,
                                              ChildEnvironment(runtime.empty() ? Runtime() : runtime, notify));
    }
    // Runs hlvsrvr to its end (install, uninstall); its exit status.
    int RunToEnd(std::vector<std::string> arguments, std::string* output = nullptr, std::string* error = nullptr,
                 const std::string& runtime = "") {
        // The child is waited for before its output is read, so the texts are complete. Both
        // strings are assigned, not appended to, and a caller can reuse them for the next run.
        auto child = Start(std::move(arguments), "", runtime);
        const int status = child->Wait();
        if (output != nullptr) *output = child->Output();
        if (error != nullptr) *error = child->Error();
        return status;
    }
    static std::vector<std::string> Lines(TServerChild& child) { return child.OutputLines(); }

    std::unique_ptr<TTempFolder> folder_;
    // Set in SetUp(); tests replace ini_ and data_ to steer later starts, while root_ and units_
    // stay the same for the whole test.
    std::string root_, ini_, data_, units_;
    // The program run (ServerProgram() when empty) and the copy's folder.
    std::string program_, copyFolder_;
};

// Runs the test on a copy of the program that --install accepts, or skips
// it with the reason there is none.
#define HALVO_REQUIRE_INSTALLABLE_COPY()                                   \
    do {                                                                    \
        if (InstallableCopy().empty())                                      \
            GTEST_SKIP() << TNamespaceLab::RootOnlyFolderProblem();         \
    } while (false)

// Every event of the engine log in the data folder, read through a local
// session of this process's engine on the folder (the server has ended),
// under the link settings and logged in as "HalvoAdmin" with the password
// given (empty: the engine's built-in one).
std::vector<TORXLogEvent> EngineLog(const std::string& dataFolder, const std::string& password = "",
                                    const TsbLinkSettings& link = {}) {
    // The default engine is shared by the whole process, so it is stopped before its folder and
    // link settings are changed and stopped again after the read. Successive calls on different
    // folders therefore do not meet an engine still open on the earlier one.
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetActive(false);
    ConfigureEngine(engine, dataFolder + "/hlvsrvr", link);
    std::vector<TORXLogEvent> events;
    {
        // The session lives in a block of its own so that it is gone before the engine is stopped
        // below.
        TORXSession session;
        session.SetName("LogReader");
        // The password has to be the one now in force in that data folder. A test that changed it
        // through the INI file must pass the new one, or the login to read the log fails.
        ConfigureSession(session, false, false, "", "HalvoAdmin",
                         password.empty() ? engine.AdministratorPassword() : password, "LogReader");
        session.SetConnected(true);
        // The cast holds because this session is set up as a local one; a remote session would
        // have another manager type.
        TORXLogManager& log = static_cast<TORXLocalSessionManager&>(session.SessionManager()).LogManager();
        log.BeginRead();
        TORXLogEvent event;
        // The first read fetches the oldest position of the loop and the next reads go on from
        // there; an empty log gives false at once and so an empty list.
        for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) events.push_back(event);
        log.EndRead();
    }
    engine.SetActive(false);
    return events;
}

// The "Start Server" and "Stop Server" events of the engine log in the
// data folder (requests 305 and 306).
std::vector<std::string> StartStopLog(const std::string& dataFolder) {
    // EngineLog() is called with its defaults here, so this works for data folders whose
    // administrator password and link settings are still the built-in ones. Other tests go through
    // WarningLog() or EventLog(), which take both.
    std::vector<std::string> functions;
    for (const TORXLogEvent& event : EngineLog(dataFolder)) {
        if (event.Function == 305) functions.push_back("Start Server");
        if (event.Function == 306) functions.push_back("Stop Server");
    }
    return functions;
}

// The descriptions of the server's own Warning events (the failed logins
// left out) of the engine log in the data folder.
std::vector<std::string> WarningLog(const std::string& dataFolder, const std::string& password,
                                    const TsbLinkSettings& link) {
    // rfind with position 0 matches only at the start of the text, so a description that merely
    // contains "Warning: " further on is not taken.
    std::vector<std::string> warnings;
    for (const TORXLogEvent& event : EngineLog(dataFolder, password, link))
        if (event.Category == lgWarning && event.Description.rfind("Warning: ", 0) == 0)
            warnings.push_back(event.Description);
    return warnings;
}

// An office's own link keys, as the INI file's lines and as a client's
// settings.
const std::string kOfficeLinkLines = "[Link]\nSignature=office-signature\nEncryption Password=office secret\n";
// These values must stay equal to those in kOfficeLinkLines: a client with this link is expected
// to be admitted by a server that read those lines.
TsbLinkSettings OfficeLink() {
    TsbLinkSettings link;
    link.Signature = "office-signature";
    link.EncryptionPassword = "office secret";
    return link;
}

// A client with the link settings given, logged in as "HalvoAdmin" with the
// password; the error text of its connect, empty when it connected.
std::string ConnectAsAdministrator(const TsbLinkSettings& link, const std::string& password) {
    // The password is replaced before the connect, since that is when the login happens. The
    // session ends with the function, so what is left to the caller is the result alone and no
    // open connection.
    auto client = NewClient("Administrator", link);
    client->SetLoginPassword(password);
    return ConnectClient(*client);
}

// Whether a TCP connection to 127.0.0.1:12565 is accepted now.
bool PortAccepts() {
    // On the loopback address a port without a listener refuses at once, so the call answers
    // quickly both ways and can be used in a polling loop. No login is sent; it tells about the
    // listener, not about the passwords.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(12565);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// Follows a service through its whole life without an INI file, so the names, the link settings
// and the password are the defaults throughout.
TEST_F(ServerProgramTest, AServiceReportsReadyServesLogsAndStopsInOrderOnSigterm) {
    HALVO_REQUIRE_OWN_HOST();
    TNotifySocket notify(root_ + "/notify");
    auto server = Start({"--service"}, notify.Path());
    // Readiness is the signal that clients may connect, so the test waits for it and stops here if
    // it does not come; the connect below would otherwise race with the start.
    ASSERT_TRUE(notify.WaitFor("READY=1")) << server->Error();
    EXPECT_TRUE(notify.WaitFor(std::string("STATUS=") + kRunning));
    {
        auto client = NewClient("Client");
        ASSERT_EQ(ConnectClient(*client), "");
        // With no INI file the engine's name and description are the built-in ones.
        EXPECT_EQ(ServerNameOf(*client), "hlvsrvr");
        EXPECT_EQ(ServerDescriptionOf(*client), "Halvo Database Server");
    }
    struct stat st;
    ASSERT_EQ(::stat(data_.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. Nothing made this folder
    // beforehand, so its mode is the one the server gave it: open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(data_ + "/HLVDBSRVConfig.HLVCfg"));
    EXPECT_TRUE(std::filesystem::exists(data_ + "/HLVDBSRVConfig.HLVLog"));

    server->Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
    EXPECT_EQ(server->Wait(), 0) << server->Error();
    // The whole output is compared, so an extra line fails the test as well as a missing one. All
    // three warnings appear because no INI file replaced any of the secrets.
    EXPECT_EQ(Lines(*server), (std::vector<std::string>{"Mode: Service", "Starting", kRunning, kAdministratorWarning,
                                                        kSignatureWarning, kEncryptionWarning, "Stopping",
                                                        kStopped}));
    EXPECT_EQ(server->Error(), "");

    // The log is read after Wait(), when the server no longer has the data folder open.
    EXPECT_EQ(StartStopLog(data_), (std::vector<std::string>{"Start Server", "Stop Server"}));
}

// Both runs use the same program file and the same runtime folder, which is what makes the second
// one meet the first.
TEST_F(ServerProgramTest, ASecondCopyOfTheSameProgramEndsAtOnceSilently) {
    HALVO_REQUIRE_OWN_HOST();
    auto first = Start({});
    // Waiting for the first copy to be up decides the order: without it the second start could win
    // and the first would be the one that ends.
    ASSERT_TRUE(first->WaitForOutput(kRunning)) << first->Error();
    // The strings start as "x" so that the empty texts expected below can only come from the
    // child's own output.
    std::string output = "x", error = "x";
    EXPECT_EQ(RunToEnd({}, &output, &error), 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(error, "");
    // Installing is refused the same way while the copy runs.
    EXPECT_EQ(RunToEnd({"--install", "--unit-dir", units_}, &output, &error), 1);
    // Joining the two strings checks both at once: the sum is empty only if neither holds a
    // character.
    EXPECT_EQ(output + error, "");
    // The refused runs must not disturb the copy that was there first, which still runs and still
    // admits a client.
    EXPECT_TRUE(first->Running());
    auto client = NewClient("Client");
    EXPECT_EQ(ConnectClient(*client), "");
}

// The single instance goes by the program's place, not by its name or runtime folder: both
// programs here are called hlvsrvr and share one runtime folder.
TEST_F(ServerProgramTest, ACopyInAnotherFolderRunsBesideTheFirst) {
    HALVO_REQUIRE_OWN_HOST();
    const std::string copy = root_ + "/other/hlvsrvr";
    std::filesystem::create_directory(root_ + "/other");
    std::filesystem::copy_file(ServerProgram(), copy);
    // Owner permissions include execution, without which the copy could not be started.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    TNotifySocket notify(root_ + "/notify");
    auto first = Start({"--service"}, notify.Path());
    ASSERT_TRUE(first->WaitForOutput(kRunning)) << first->Error();
    // The second server gets a data folder of its own, so the port is the only thing the two
    // engines compete for. The first keeps the path it was started with.
    data_ = root_ + "/data2";
    auto second = Start({}, "", "", copy);
    // Its engine finds the port in use; the program runs on.
    ASSERT_TRUE(second->WaitForOutput(kStopped)) << second->Error();
    EXPECT_TRUE(second->WaitForError("505"));
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(second->Running());
    // The second program is up without a listener, so it still takes the signal and ends with 0.
    second->Signal(SIGINT);
    EXPECT_EQ(second->Wait(), 0);
}

TEST_F(ServerProgramTest, TheIniNamesTheUnitAndItsDescriptionButNotTheEngine) {
    HALVO_REQUIRE_OWN_HOST();
    HALVO_REQUIRE_INSTALLABLE_COPY();
    // The line ends are CR LF on purpose, and the description holds the markers for a line break.
    // The unit expected below has "Main Office": the break has become a single space, as a
    // Description= must stay on one line.
    WriteFile(ini_, "[Server]\r\nServer Name=Office1\r\nServer Description=Main<#CR#><#LF#>Office\r\n");
    auto server = Start({});
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
    std::string output;
    // The server from Start() is still running under the default runtime folder, and installing
    // beside it would be refused. With "run2" as runtime folder the install does not meet it.
    EXPECT_EQ(RunToEnd({"--install", "--unit-dir", units_}, &output, nullptr, Runtime("run2")), 0);
    // The unit's file name is the server name in lower case: Office1 gives office1.service.
    const std::string unit = units_ + "/office1.service";
    EXPECT_NE(output.find(unit), std::string::npos) << output;
    EXPECT_NE(output.find("systemctl daemon-reload"), std::string::npos) << output;
    EXPECT_NE(output.find("systemctl enable --now office1.service"), std::string::npos) << output;
    const std::string text = ReadFile(unit);
    EXPECT_NE(text.find("\nDescription=Main Office\n"), std::string::npos) << text;
    auto client = NewClient("Client");
    ASSERT_EQ(ConnectClient(*client), "");
    // The running server read the same INI file, yet its engine keeps the built-in name; the INI's
    // name is used for the unit.
    EXPECT_EQ(ServerNameOf(*client), "hlvsrvr");

    // A name that would leave the folder if it were used as a path. The first dot becomes \x2e,
    // the second stays, the slash becomes a hyphen and the space \x20, which gives
    // \x2e.-x\x20y.service inside the unit folder.
    WriteFile(ini_, "[Server]\nServer Name=../x y\n");
    EXPECT_EQ(RunToEnd({"--install", "--unit-dir", units_}, nullptr, nullptr, Runtime("run2")), 0);
    EXPECT_TRUE(std::filesystem::exists(units_ + "/\\x2e.-x\\x20y.service"));
    // Counts the entries of the folder: office1.service and the escaped name, with no stray file
    // beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(units_), {}), 2);
}

TEST_F(ServerProgramTest, TheUnitRunsTheProgramAsAServiceWithItsAbsoluteFolders) {
    HALVO_REQUIRE_INSTALLABLE_COPY();
    // A space, a percent sign and a dollar sign in one path, to show how each is written in a
    // unit. The space makes the quotes necessary, and the other two are special characters to
    // systemd.
    data_ = root_ + "/data 100% $x";
    // A relative path, which the unit must hold in absolute form because systemd does not start
    // the service in the installer's current folder.
    ini_ = "relative.ini";
    const std::filesystem::path before = std::filesystem::current_path();
    // The child inherits the current folder, so relative.ini is resolved against root_.
    std::filesystem::current_path(root_);
    std::string output;
    ASSERT_EQ(RunToEnd({"--install", "--unit-dir", units_}, &output), 0) << output;
    // The full text is compared, so a changed or reordered line of the unit fails here. A percent
    // sign is doubled in both places where the path stands, but the dollar sign is doubled in
    // ExecStart= alone, where systemd replaces variables: "100% $x" becomes "100%% $$x" there and
    // "100%% $x" in ReadWritePaths=.
    EXPECT_EQ(ReadFile(units_ + "/hlvsrvr.service"),
              "[Unit]\n"
              "Description=Halvo Database Server\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=\"" + program_ + "\" \"--service\" \"--config\" \"" + root_ +
                  "/relative.ini\" \"--data\" \"" + root_ + "/data 100%% $$x\"\n"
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
              "ReadWritePaths=\"" + root_ + "/data 100%% $x\"\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    // The administrator is told to create the service's user; nothing is run.
    EXPECT_NE(output.find("  useradd --system --no-create-home --shell /usr/sbin/nologin halvo\n"), std::string::npos)
        << output;
    // The INI file may hold the administrator password and the link keys, so the advice takes
    // reading it away from other users.
    EXPECT_NE(output.find("  chmod 0640 " + root_ + "/relative.ini\n"), std::string::npos) << output;
    // Installing starts no engine and makes no data folder.
    EXPECT_FALSE(std::filesystem::exists(data_));
    // The current folder belongs to the whole test process, so later tests would otherwise start
    // from this test's folder.
    std::filesystem::current_path(before);
}

// An INI file or data folder where the unit's ProtectHome= hides them from
// the service is warned of, as written or through a link; the unit is
// written all the same. Folders elsewhere are not warned of.
TEST_F(ServerProgramTest, InstallWarnsOfAnIniFileOrDataFolderThatProtectHomeHides) {
    HALVO_REQUIRE_INSTALLABLE_COPY();
    // The path itself does not begin with /home; only following the link shows where it leads. The
    // warning names the path as it was given and the hidden folder it ends in.
    const std::string link = root_ + "/to-home";
    std::filesystem::create_directory_symlink("/home", link);
    const std::string tail = ", which the service cannot reach (its unit has ProtectHome=yes); keep it outside "
                             "/home, /root and /run/user\n";
    // The error column is the complete error output, so an empty text means that no warning at all
    // may appear. /root itself counts as lying in /root, while /homework shares just its first
    // letters with /home and is not warned of. Two warnings come with the INI file first.
    const struct {
        std::string ini, data, error;
    } rows[] = {
        {ini_, "/home/clerk/halvo", "Warning: the data folder /home/clerk/halvo lies in /home" + tail},
        {ini_, "/run/user/1000/halvo", "Warning: the data folder /run/user/1000/halvo lies in /run/user" + tail},
        {ini_, link + "/halvo", "Warning: the data folder " + link + "/halvo lies in /home" + tail},
        {"/root/hlvsrvr.ini", "/root", "Warning: the INI file /root/hlvsrvr.ini lies in /root" + tail +
                                           "Warning: the data folder /root lies in /root" + tail},
        {ini_, "/homework/halvo", ""},
        {ini_, data_, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ini + " " + row.data);
        // Start() takes the paths from these members, so they are replaced for each row. The rows
        // share one unit folder, and a later install writes over the unit of the earlier one and
        // still ends with 0.
        ini_ = row.ini;
        data_ = row.data;
        std::string output, error;
        EXPECT_EQ(RunToEnd({"--install", "--unit-dir", units_}, &output, &error), 0) << error;
        EXPECT_EQ(error, row.error);
        EXPECT_NE(output.find("Installed the service unit"), std::string::npos) << output;
    }
}

TEST_F(ServerProgramTest, UninstallingTwiceRemovesTheUnitThenReportsItMissing) {
    HALVO_REQUIRE_INSTALLABLE_COPY();
    // Without a unit in place the first uninstall below would already be the failing case.
    ASSERT_EQ(RunToEnd({"--install", "--unit-dir", units_}), 0);
    ASSERT_TRUE(std::filesystem::exists(units_ + "/hlvsrvr.service"));
    std::string output, error;
    EXPECT_EQ(RunToEnd({"--uninstall", "--unit-dir", units_}, &output, &error), 0);
    EXPECT_FALSE(std::filesystem::exists(units_ + "/hlvsrvr.service"));
    // As with installing, the program does not call systemctl itself but prints the command for
    // the administrator.
    EXPECT_NE(output.find("systemctl disable --now hlvsrvr.service"), std::string::npos) << output;
    // The exit status tells the two cases apart: 0 when a unit was removed, 1 when there was none,
    // and then the error names the unit that was looked for.
    EXPECT_EQ(RunToEnd({"--uninstall", "--unit-dir", units_}, &output, &error), 1);
    EXPECT_NE(error.find("hlvsrvr.service"), std::string::npos) << error;
    EXPECT_NE(error.find("not installed"), std::string::npos) << error;
}

TEST_F(ServerProgramTest, InstallSwitchesTakeAnyPrefixAndCaseAndOthersRunTheApplication) {
    HALVO_REQUIRE_INSTALLABLE_COPY();
    for (const std::string install : {"-INSTALL", "/Install", "--install"}) {
        EXPECT_EQ(RunToEnd({install, "--unit-dir", units_}), 0) << install;
        // remove() returns true only when the file was there, so this both proves the install and
        // clears the folder for the next spelling.
        EXPECT_TRUE(std::filesystem::remove(units_ + "/hlvsrvr.service")) << install;
    }
    // A plain return and not a skip, since the spellings above have been tested by now and need
    // neither root nor the port.
    if (!TNamespaceLab::Root() || !TNamespaceLab::OwnHostProblem().empty()) return;  // the rest needs port 12565
    // One lacks a prefix and the other has a letter too many. Neither is taken as the install
    // switch, so the program starts as an application and writes no unit.
    for (const std::string other : {"install", "--installx"}) {
        auto server = Start({other, "--unit-dir", units_});
        EXPECT_TRUE(server->WaitForOutput("Mode: Application\n")) << other << server->Error();
        ASSERT_TRUE(server->WaitForOutput(kRunning)) << other;
        server->Signal(SIGINT);
        EXPECT_EQ(server->Wait(), 0) << other;
        EXPECT_FALSE(std::filesystem::exists(units_ + "/hlvsrvr.service")) << other;
    }
}

TEST_F(ServerProgramTest, WithoutASwitchOrADisplayItRunsTheApplicationUntilSigint) {
    HALVO_REQUIRE_OWN_HOST();
    TNotifySocket notify(root_ + "/notify");
    // The notify socket is handed over although no --service is given; the test needs it in the
    // environment to show that an application leaves it unused.
    auto server = Start({}, notify.Path());
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0);
    // The same sequence as for a service, apart from the mode in the first line.
    EXPECT_EQ(Lines(*server),
              (std::vector<std::string>{"Mode: Application", "Starting", kRunning, kAdministratorWarning,
                                        kSignatureWarning, kEncryptionWarning, "Stopping", kStopped}));
    // Only a service talks to the service manager.
    EXPECT_TRUE(notify.Messages().empty());
}

TEST_F(ServerProgramTest, AStartRemovesTheTemporaryFoldersItsKilledRunsLeft) {
    HALVO_REQUIRE_OWN_HOST();
    // The resolved path, since this text is written into the owner file and has to equal the one
    // the server knows itself by.
    const std::string program = std::filesystem::canonical(ServerProgram()).string();
    // The ID of a process that has ended.
    const pid_t ended = ::fork();
    // _exit ends the child at once, without running the exit handlers or writing out the buffers
    // it copied from the test process. The waitpid below then reaps it, so the ID no longer names
    // a process.
    if (ended == 0) ::_exit(0);
    int status = 0;
    ::waitpid(ended, &status, 0);
    // Makes a folder as a killed run would leave it: an owner file with the process ID in its
    // first line and the program's path in its third, and a table file beside it, so the removal
    // has to clear a folder that is not empty. Returns an empty string when the folder cannot be
    // made.
    auto leftOver = [&](const std::string& owner) {
        std::string folder = "/tmp/halvo-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) return std::string();
        WriteFile(folder + "/.owner", std::to_string(ended) + "\n1\n" + owner + "\n");
        WriteFile(folder + "/result.ORXTbl", "rows");
        return folder;
    };
    const std::string killed = leftOver(program);
    // Differs from the first in the owner's path alone. The process has ended in both cases, so it
    // is the path that must save this folder.
    const std::string others = leftOver("/usr/bin/another-program");
    ASSERT_FALSE(killed.empty());
    TNotifySocket notify(root_ + "/notify");
    auto server = Start({"--service"}, notify.Path());
    // The clearing belongs to the start, so it must be done by the time the service reports ready.
    ASSERT_TRUE(notify.WaitFor("READY=1")) << server->Error();
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::exists(others));
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Error();
    // The server rightly left this folder alone, so the test removes it itself.
    std::filesystem::remove_all(others);
}

// The messages of a notify socket once the service has ended: none is
// READY=1, and the last STATUS= holds the error text given.
void ExpectFailedServiceStart(TNotifySocket& notify, const std::string& error) {
    // Called after the service's Wait(), so no further message can arrive and the list is final.
    const std::vector<std::string> messages = notify.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "READY=1"), 0);
    // Stays empty if no status was sent, and then the search below fails as it should. Each later
    // status replaces the earlier one, which leaves the last.
    std::string status;
    for (const std::string& message : messages)
        if (message.rfind("STATUS=", 0) == 0) status = message;
    EXPECT_NE(status.find(error), std::string::npos) << status;
}

TEST_F(ServerProgramTest, AServiceThatCannotListenEndsFailedWithoutReadyAndAnApplicationAnswersOn) {
    HALVO_REQUIRE_OWN_HOST();
    // The test itself occupies the port before the server starts. The address is left at zero,
    // which means all addresses, the same ones the server wants to listen on.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(12565);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    {
        TNotifySocket notify(root_ + "/notify");
        auto service = Start({"--service"}, notify.Path());
        // A service ends by itself with status 1, so the service manager sees a failed start. No
        // signal is sent here, unlike in the tests of a good start.
        EXPECT_EQ(service->Wait(), 1) << service->Error();
        EXPECT_NE(service->Error().find("HalvoDB Error #505"), std::string::npos) << service->Error();
        // kRunning is missing, and with it the warnings, which are printed after it.
        EXPECT_EQ(Lines(*service), (std::vector<std::string>{"Mode: Service", "Starting", "Stopping", kStopped}));
        ExpectFailedServiceStart(notify, "HalvoDB Error #505");
    }
    // An application stays, stopped, and its discovery responder answers.
    auto server = Start({});
    EXPECT_TRUE(server->WaitForOutput(kStopped));
    EXPECT_TRUE(server->WaitForError("HalvoDB Error #505"));

    // The question and the answer use two ports: the broadcast leaves from the first socket and
    // the reply arrives at the second. Both are open before the question is sent, so the reply
    // finds its receiver.
    const int client = OpenUdp(kDiscoveryClientPort), answers = OpenUdp(kDiscoveryAnswerPort);
    ASSERT_TRUE(Broadcast(client, "HLVCLIENT", kDiscoveryListenPort));
    std::string answer;
    std::uint16_t port = 0;
    EXPECT_TRUE(ReceiveUdp(answers, answer, port));
    EXPECT_EQ(answer, "halvo-test");
    // The port filled in is the sender's, which is a fixed one for discovery answers.
    EXPECT_EQ(port, kDiscoveryAnswerFromPort);
    ::close(client);
    ::close(answers);
    ::close(holder);
    server->Signal(SIGTERM);
    // An application that never got to listen still ends with 0 when asked to stop, where the
    // service above ended with 1.
    EXPECT_EQ(server->Wait(), 0);
}

TEST_F(ServerProgramTest, AServiceWhoseAdministratorPasswordCannotBeAppliedEndsFailedWithoutReady) {
    HALVO_REQUIRE_OWN_HOST();
    const std::string linkLines = kOfficeLinkLines;
    // This first start makes a configuration with the built-in password. The second start then has
    // an existing administrator whose password it must change, which is where the length limit is
    // met.
    WriteFile(ini_, linkLines);
    {
        TNotifySocket notify(root_ + "/notify1");
        auto server = Start({"--service"}, notify.Path());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << server->Error();
        server->Signal(SIGTERM);
        ASSERT_EQ(server->Wait(), 0);
    }
    // 41 characters: more than a user password may have.
    WriteFile(ini_, linkLines + "Administrator Password=" + std::string(41, 'k') + "\n");
    // A socket of its own, because the first run's READY=1 would otherwise be among the messages
    // counted below.
    TNotifySocket notify(root_ + "/notify2");
    auto server = Start({"--service"}, notify.Path());
    EXPECT_EQ(server->Wait(), 1) << server->Error();
    EXPECT_NE(server->Error().find("cannot be longer than 40 characters"), std::string::npos) << server->Error();
    ExpectFailedServiceStart(notify, "cannot be longer than 40 characters");
    // The process has ended, and no listener is left behind by the failed start.
    EXPECT_FALSE(PortAccepts());
    // The password is no secret of the log or the status.
    EXPECT_EQ(server->Output().find(std::string(41, 'k')), std::string::npos);
}

TEST_F(ServerProgramTest, TheIniLinkSettingsAdmitTheirClientsAndRefuseTheDefaults) {
    HALVO_REQUIRE_OWN_HOST();
    WriteFile(ini_, kOfficeLinkLines);
    auto server = Start({});
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
    const TsbLinkSettings link = OfficeLink();
    auto matching = NewClient("Matching", link);
    EXPECT_EQ(ConnectClient(*matching), "");
    EXPECT_EQ(ServerNameOf(*matching), "hlvsrvr");
    // This client has the default link settings, which no longer match those of the server; any
    // error text counts as the refusal.
    auto defaults = NewClient("Defaults");
    EXPECT_NE(ConnectClient(*defaults), "");
    // The keys are never shown.
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0);
    // Signature and encryption password both contain "office", so one search covers the two keys
    // in the output and the error text together.
    EXPECT_EQ((server->Output() + server->Error()).find("office"), std::string::npos);
}

TEST_F(ServerProgramTest, ANewConfigurationsAdministratorTakesTheIniPassword) {
    HALVO_REQUIRE_OWN_HOST();
    // The password line lands in the [Link] section, because kOfficeLinkLines opens that section
    // and does not close it with another.
    WriteFile(ini_, kOfficeLinkLines + "Administrator Password=office admin 7\n");
    auto server = Start({});
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
    const TsbLinkSettings link = OfficeLink();
    EXPECT_EQ(ConnectAsAdministrator(link, "office admin 7"), "");
    // The INI password replaces the built-in one; it is not accepted beside it.
    EXPECT_NE(ConnectAsAdministrator(link, DefaultAdministratorPassword), "");
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0);
    // Nothing is at its default: no warning, and no secret shown.
    EXPECT_EQ(Lines(*server), (std::vector<std::string>{"Mode: Application", "Starting", kRunning, "Stopping",
                                                        kStopped}));
    EXPECT_EQ((server->Output() + server->Error()).find("office"), std::string::npos);
    // The log is opened with the new password and link, as the defaults no longer fit this data
    // folder.
    EXPECT_EQ(WarningLog(data_, "office admin 7", link), std::vector<std::string>{});
}

TEST_F(ServerProgramTest, AnExistingConfigurationLeavesTheBuiltInPasswordAtTheNextStart) {
    HALVO_REQUIRE_OWN_HOST();
    const std::string linkLines = kOfficeLinkLines;
    const TsbLinkSettings link = OfficeLink();
    WriteFile(ini_, linkLines);
    {
        auto server = Start({});
        // The warning is printed after kRunning, so waiting for it covers both and shows that the
        // configuration was made with the built-in password.
        ASSERT_TRUE(server->WaitForOutput(kAdministratorWarning)) << server->Output() << server->Error();
        EXPECT_EQ(ConnectAsAdministrator(link, DefaultAdministratorPassword), "");
        server->Signal(SIGINT);
        EXPECT_EQ(server->Wait(), 0);
    }
    // The data folder is kept, so the second start finds the administrator of the first, still
    // with the built-in password, and changes it.
    WriteFile(ini_, linkLines + "Administrator Password=office admin 8\n");
    {
        auto server = Start({});
        ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
        EXPECT_EQ(ConnectAsAdministrator(link, "office admin 8"), "");
        EXPECT_NE(ConnectAsAdministrator(link, DefaultAdministratorPassword), "");
        server->Signal(SIGINT);
        EXPECT_EQ(server->Wait(), 0);
        EXPECT_EQ(server->Output().find("Warning"), std::string::npos) << server->Output();
    }
    // The first start logged its warning, the second none.
    EXPECT_EQ(WarningLog(data_, "office admin 8", link), std::vector<std::string>{kAdministratorWarning});
}

TEST_F(ServerProgramTest, DefaultLinkSecretsAreWarnedOfAtEveryStart) {
    HALVO_REQUIRE_OWN_HOST();
    // The signature and the administrator password are set and the encryption password is left
    // out, so exactly one of the three warnings is due.
    WriteFile(ini_, "[Link]\nAdministrator Password=office admin 9\nSignature=office-signature\n");
    for (int start = 0; start < 2; ++start) {
        TNotifySocket notify(root_ + "/notify" + std::to_string(start));
        auto server = Start({"--service"}, notify.Path());
        // The warning reaches the service manager as a status too, after the one that reports the
        // server running.
        EXPECT_TRUE(notify.WaitFor(std::string("STATUS=") + kEncryptionWarning)) << server->Error();
        server->Signal(SIGTERM);
        EXPECT_EQ(server->Wait(), 0);
    }
    // Only the signature is set, as in the INI file; the encryption password keeps its default on
    // both sides.
    TsbLinkSettings link;
    link.Signature = "office-signature";
    // One entry for each of the two starts: the warning is repeated as long as the default is in
    // use.
    EXPECT_EQ(WarningLog(data_, "office admin 9", link),
              (std::vector<std::string>{kEncryptionWarning, kEncryptionWarning}));
}

TEST_F(ServerProgramTest, InstallRefusesAProgramThatAnyoneButRootCouldReplace) {
    // The copy lies below the world-writable temporary folder.
    const std::string copy = root_ + "/bin/hlvsrvr";
    std::filesystem::create_directory(root_ + "/bin");
    std::filesystem::copy_file(ServerProgram(), copy);
    // The modes add up to 0755, so nobody but the owner may write the file or its folder entry
    // through the file's own mode. The refusal therefore comes from the folders above it, not from
    // the program file.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    auto child = std::make_unique<TServerChild>(
        copy, std::vector<std::string>{"--install", "--unit-dir", units_, "--config", ini_, "--data", data_},
        ChildEnvironment(Runtime()));
    EXPECT_EQ(child->Wait(), 1);
    const std::string error = child->Error();
    EXPECT_NE(error.find("The program cannot be installed as a service from here: "), std::string::npos) << error;
    EXPECT_NE(error.find("can be written by"), std::string::npos) << error;
    // The error names a way out with the actual path filled in, so the command can be copied as it
    // stands.
    EXPECT_NE(error.find("  install -m 755 " + copy + " /usr/local/bin/\n"), std::string::npos) << error;
    // The refusal comes before anything is written, so the unit folder is still empty.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(units_), {}), 0);
}

TEST_F(ServerProgramTest, TheServiceRunsWithoutRootOnAFolderItsUserOwns) {
    HALVO_REQUIRE_OWN_HOST();
    // uid and gid 65534 own the INI file's folder, the data folder and the
    // runtime folder; the program runs with no capability and no groups.
    const std::string own = root_ + "/nobody";
    // The parent stands first in the list, so it exists before its two subfolders are made. Each
    // is handed to the user and closed to others, which the server must cope with as that user.
    for (const std::string& folder : {own, own + "/run", own + "/data"}) {
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    // The user 65534 has to pass through root_ to reach its own folder; with 0755 it can do so but
    // cannot write there.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    // setpriv gives up its rights and then becomes the given program, so the process ID stays the
    // same and the signal and exit status below are those of the server. The environment is
    // spelled out here to point both runtime variables at the folder this user owns.
    auto server = std::make_unique<TServerChild>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                                 ServerProgram(), "--service", "--config", own + "/hlvsrvr.ini", "--data",
                                 own + "/data"},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + own + "/run", "RUNTIME_DIRECTORY=" + own + "/run"});
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Output() << server->Error();
    auto client = NewClient("Client");
    EXPECT_EQ(ConnectClient(*client), "");
    EXPECT_EQ(ServerNameOf(*client), "hlvsrvr");
    // The client is closed before the server is told to stop.
    client.reset();
    struct stat st {};
    ASSERT_EQ(::stat((own + "/data/HLVDBSRVConfig.HLVCfg").c_str(), &st), 0);
    // The owner of the new file shows that the server really wrote it as the reduced user.
    EXPECT_EQ(st.st_uid, 65534u);
    // The service-mode lock is in its runtime folder.
    EXPECT_FALSE(std::filesystem::is_empty(own + "/run"));
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Error();
}

// The engine log's events of the data folder: the start of listening as
// "Start Server", every other event as its text.
std::vector<std::string> EventLog(const std::string& dataFolder, const std::string& password,
                                  const TsbLinkSettings& link) {
    // Function 305 gets a fixed text so that callers can count the starts without knowing its
    // description; the order of the log is kept, as it is what the caller compares.
    std::vector<std::string> events;
    for (const TORXLogEvent& event : EngineLog(dataFolder, password, link))
        events.push_back(event.Function == 305 ? std::string("Start Server") : event.Description);
    return events;
}

TEST_F(ServerProgramTest, TheIniPasswordIsInForceBeforeTheFirstConnectionIsAccepted) {
    HALVO_REQUIRE_OWN_HOST();
    const std::string linkLines = kOfficeLinkLines;
    const TsbLinkSettings link = OfficeLink();
    // A configuration whose administrator has the built-in password.
    WriteFile(ini_, linkLines);
    {
        auto server = Start({});
        ASSERT_TRUE(server->WaitForOutput(kAdministratorWarning)) << server->Output() << server->Error();
        server->Signal(SIGINT);
        ASSERT_EQ(server->Wait(), 0);
    }
    WriteFile(ini_, linkLines + "Administrator Password=office admin 10\n");
    auto server = Start({});
    // The first moment the port accepts, the built-in password is refused.
    // A start that fails ends the wait: the program stops, or the patience
    // runs out.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    // Waiting for kRunning would be too late, because that line may come after the port has opened
    // and the moment in between is what is tested. The port is therefore tried every 5
    // milliseconds.
    while (!PortAccepts()) {
        ASSERT_TRUE(server->Running()) << server->Error();
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << server->Output() << server->Error();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(ConnectAsAdministrator(link, DefaultAdministratorPassword), "");
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
    EXPECT_EQ(ConnectAsAdministrator(link, "office admin 10"), "");
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0);
    // The change is logged before the listener opened.
    std::vector<std::string> events = EventLog(data_, "office admin 10", link);
    // The iterator splits the log of both starts in two: what came before the password was
    // applied, and the rest.
    const auto applied = std::find(events.begin(), events.end(), kAdministratorPasswordApplied);
    // Must hold before the counts below: with no such event the first range would be the whole log
    // and the second empty.
    ASSERT_NE(applied, events.end());
    // The first start's listener opened before it, the second's after it.
    EXPECT_EQ(std::count(events.begin(), applied, "Start Server"), 1);
    EXPECT_EQ(std::count(applied, events.end(), "Start Server"), 1);
}

TEST_F(ServerProgramTest, AnAdministratorPasswordThatCannotBeAppliedStopsTheStart) {
    HALVO_REQUIRE_OWN_HOST();
    const std::string linkLines = kOfficeLinkLines;
    const TsbLinkSettings link = OfficeLink();
    WriteFile(ini_, linkLines);
    {
        // Leaves a configuration with the built-in password behind, which the next start is then
        // told to change.
        auto server = Start({});
        ASSERT_TRUE(server->WaitForOutput(kAdministratorWarning)) << server->Output() << server->Error();
        server->Signal(SIGINT);
        ASSERT_EQ(server->Wait(), 0);
    }
    // 41 characters: more than a user password may have.
    WriteFile(ini_, linkLines + "Administrator Password=" + std::string(41, 'k') + "\n");
    auto server = Start({});
    ASSERT_TRUE(server->WaitForOutput(kStopped)) << server->Output() << server->Error();
    EXPECT_TRUE(server->WaitForError("cannot be longer than 40 characters")) << server->Error();
    // The program still runs at this point, so a closed port here means that the engine did not
    // open its listener with the old password in force.
    EXPECT_FALSE(PortAccepts());
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0);
    // "Stopping" and kStopped appear once: they belong to the failed start, and the later SIGINT
    // adds no second pair.
    EXPECT_EQ(Lines(*server), (std::vector<std::string>{"Mode: Application", "Starting", "Stopping", kStopped}));
}

TEST_F(ServerProgramTest, AnIniPasswordThatIsNotTheAdministratorsIsWarnedOf) {
    HALVO_REQUIRE_OWN_HOST();
    const std::string linkLines = kOfficeLinkLines;
    const TsbLinkSettings link = OfficeLink();
    // The table: the INI's password at each start, and the warnings given.
    const struct {
        const char* password;
        std::vector<std::string> lines;
    } starts[] = {
        {"office admin 11", {"Mode: Application", "Starting", kRunning, "Stopping", kStopped}},
        // Rotated in the INI file only: the old one stays in force.
        {"office admin 12",
         {"Mode: Application", "Starting", kRunning, kAdministratorPasswordNotInForce, "Stopping", kStopped}},
        {"office admin 11", {"Mode: Application", "Starting", kRunning, "Stopping", kStopped}},
    };
    // The rows share one data folder and their order matters. The first start makes the
    // configuration with "office admin 11"; an INI password replaces the built-in one but not one
    // already set, so "office admin 12" has no effect in the second, and the third matches again.
    for (const auto& start : starts) {
        WriteFile(ini_, linkLines + "Administrator Password=" + start.password + "\n");
        auto server = Start({});
        ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
        // The same two checks hold for all three starts, whatever the INI file says at the time.
        EXPECT_EQ(ConnectAsAdministrator(link, "office admin 11"), "");
        EXPECT_NE(ConnectAsAdministrator(link, "office admin 12"), "");
        server->Signal(SIGINT);
        EXPECT_EQ(server->Wait(), 0);
        EXPECT_EQ(Lines(*server), start.lines) << start.password;
    }
    // One entry for three starts: the mismatch of the second start alone was logged.
    EXPECT_EQ(WarningLog(data_, "office admin 11", link),
              std::vector<std::string>{kAdministratorPasswordNotInForce});
}

TEST_F(ServerProgramTest, ALoginLimitThatIsNotANumberOrOutsideItsRangeStopsTheStartNamingIt) {
    HALVO_REQUIRE_OWN_HOST();
    const struct {
        const char* line;
        const char* error;
    } rows[] = {
        {"Server Login Deadline=soon",
         "The value \"soon\" of \"Server Login Deadline\" in the INI file is not a whole number"},
        {"Server Login Deadline=0",
         "The value \"0\" of \"Server Login Deadline\" in the INI file lies outside its range 5 to 600"},
        {"Server Login Deadline=601",
         "The value \"601\" of \"Server Login Deadline\" in the INI file lies outside its range 5 to 600"},
        {"Server Maximum Pending Logins=1",
         "The value \"1\" of \"Server Maximum Pending Logins\" in the INI file lies outside its range 128 to "
         "2048"},
        {"Server Maximum Pending Logins=2049",
         "The value \"2049\" of \"Server Maximum Pending Logins\" in the INI file lies outside its range 128 "
         "to 2048"},
        {"Server Maximum Pending Logins=2147483647",
         "The value \"2147483647\" of \"Server Maximum Pending Logins\" in the INI file lies outside its range 128 "
         "to 2048"},
        {"Server Login Failure Quiet Time=-1",
         "The value \"-1\" of \"Server Login Failure Quiet Time\" in the INI file lies outside its range 60 to "
         "86400"},
    };
    // The values 601 and 2049 lie one past their upper limits, and 2147483647 is the largest
    // signed 32-bit number, still reported as out of range with its own digits. Each row is a
    // start with the [Server] section holding that one line.
    for (const auto& row : rows) {
        WriteFile(ini_, std::string("[Server]\n") + row.line + "\n");
        auto server = Start({});
        EXPECT_TRUE(server->WaitForError(row.error)) << row.line << ": " << server->Error();
        // The application stays after the refused start, so the port can be checked while it runs
        // and SIGINT then ends it normally.
        ASSERT_TRUE(server->WaitForOutput(kStopped)) << server->Output();
        EXPECT_FALSE(PortAccepts()) << row.line;
        server->Signal(SIGINT);
        EXPECT_EQ(server->Wait(), 0);
    }
}

// Values within the ranges are those the server engine runs with: the
// program started in this process with the INI file, its engine looked at.
// Once the program has gone, the process is as it was before: the engine
// of its other components a client one with their settings, the current
// folder and the descriptor limit the same.
TEST_F(ServerProgramTest, LoginLimitsWithinTheirRangesAreInForceInTheEngine) {
    const struct {
        std::int32_t pending;
        std::int32_t deadline;
        // The first row takes the lowest value of all three ranges. The second takes the highest
        // deadline and quiet time, with a pending count inside its range of 128 to 2048.
        std::int32_t quiet;
    } rows[] = {{128, 5, 60}, {200, 600, 86400}};
    // The folder, the descriptor limit and the engine's values are recorded before the first
    // start, so both rows are compared with the same untouched state.
    const std::filesystem::path folder = std::filesystem::current_path();
    rlimit descriptors{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    // A copy of the values, so it keeps the earlier settings while the program below changes the
    // engine.
    const TORXEngineValues found = engine.Instance().Values();
    for (const auto& row : rows) {
        WriteFile(ini_, "[Server]\nServer Maximum Pending Logins=" + std::to_string(row.pending) +
                            "\nServer Login Deadline=" + std::to_string(row.deadline) +
                            "\nServer Login Failure Quiet Time=" + std::to_string(row.quiet) + "\n");
        {
            TServerCommandLine commandLine;
            commandLine.ConfigFile = ini_;
            commandLine.DataFolder = data_;
            // The program object lives in the inner block; the checks after the block see the
            // process once its destructor has run.
            TServerProgram program(commandLine, ServerProgram());
            ASSERT_TRUE(program.StartServer(false)) << program.LastError();
            // The cast gives null if the engine did not become a server one, and the assertion
            // below stops the test before the pointer is used.
            auto* server = dynamic_cast<TORXServerEngineManager*>(&program.ServerEngine().EngineManager());
            ASSERT_NE(server, nullptr);
            EXPECT_TRUE(server->Started());
            EXPECT_EQ(server->Logins().MaxPendingLogins(), row.pending);
            EXPECT_EQ(server->ServerLoginDeadline, row.deadline);
            EXPECT_EQ(server->ServerLoginFailureQuietTime, row.quiet);
        }
        EXPECT_EQ(engine.EngineType(), etClient);
        EXPECT_EQ(engine.ServerName(), found.ServerName);
        EXPECT_EQ(engine.ConfigPath(), found.ConfigPath);
        EXPECT_EQ(engine.ServerEncryptedOnly(), found.ServerEncryptedOnly);
        // The folder for temporary tables is checked for being there and not for its former name.
        EXPECT_TRUE(std::filesystem::is_directory(engine.TempTablesPath())) << engine.TempTablesPath();
        EXPECT_EQ(std::filesystem::current_path(), folder);
        rlimit now{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
        // The soft limit is compared, which is the one in force for the process and may be raised
        // and lowered again below the hard limit.
        EXPECT_EQ(now.rlim_cur, descriptors.rlim_cur);
    }
}

}  // namespace
}  // namespace halvo::testing
