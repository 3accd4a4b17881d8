// The options dialog through "Edit Server Options": its ordered checks,
// apply, the INI file it writes (keys, order, line breaks, mode), what a
// restart reads back, the window layout, and a port the socket layer
// cannot hold refused at "Start Server".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <filesystem>

#include "orxconfig_settings.h"
#include "sbdbfunct.h"
#include "orxutilcomps.h"
#include "serverdlg.h"
#include "serverini.h"
#include "server_child.h"
#include "server_ui_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

using Strings = std::vector<std::string>;

// Each test gets its own window, box answerer and temporary folder, and begins with the server
// stopped after one successful start. A failed ASSERT in SetUp keeps the test body from running,
// so the tests can rely on that state.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_OWN_HOST();
        window.Start();
        ASSERT_TRUE(window.form->Engine().Active());
        // The server is stopped through its link because the tests need "Edit Server Options",
        // which stands beside "Start Server" in the links of a stopped server.
        ASSERT_TRUE(ClickLink(*window.form, "Stop Server"));
        ASSERT_FALSE(window.form->Engine().Active());
        // The folder is really created because the dialog's checks refuse a temporary tables
        // folder that does not exist. Tests put this path into the dialog when the folder is not
        // what they are testing.
        tempFolder = window.folder.Path() + "/temp";
        std::filesystem::create_directories(tempFolder);
    }
    TMainForm& Form() { return *window.form; }

    // Opens the options through the link and runs the script on the dialog.
    void EditOptions(std::function<void(TServerDialog&)> script) {
        // The handler is registered before the click, since the click is what opens the dialog.
        // The cast is unchecked, so EditOptions may only be used where the next dialog to open is
        // a TServerDialog. The script is moved into the handler, which then owns it, but whatever
        // the script captured by reference must outlive the dialog.
        boxes.OnDialog([script = std::move(script)](QWidget& dialog) { script(static_cast<TServerDialog&>(dialog)); });
        // A failed ASSERT here leaves only this helper, not the test that called it, so callers
        // check the results they depend on themselves.
        ASSERT_TRUE(ClickLink(Form(), "Edit Server Options"));
    }

    // Members are destroyed in reverse order, so the box answerer goes before the window.
    TWindowFixture window;
    TBoxAnswerer boxes;
    std::string tempFolder;
};

// One row of the table: the object name of a line edit, the text put into it, the exact message
// expected and the caption of the tab that must be in front afterwards. The message also selects
// the branch: an empty one means that CheckOptions must return true, and the page is then not
// looked at.
struct TCheckCase {
    const char* control;
    const char* value;
    const char* message;  // empty: accepted
    const char* page;
};

// Every row builds a new dialog from the engine's settings and spoils a single field, so a refusal
// can only come from that field and no row inherits the text of the one before.
TEST_F(OptionsTest, TheChecksRefuseEachBadValueOnItsPageWithItsControlFocused) {
    // The numeric rows sit right beside their limits: 4097 against 4096, 59 against 60, 262143
    // against 262144. "x1" covers text that is no number, and 4294967296 is 2 to the power 32, one
    // more than an unsigned 32-bit value holds. The last row shows that the upper port limit is
    // inclusive: 65536 passes where 65537 is refused.
    const TCheckCase cases[] = {
        {"ThreadCacheSizeEdit", "4097", "You must provide a valid thread cache size value between 1 and 4096",
         "Connections"},
        {"ThreadCacheSizeEdit", "x1", "You must provide a valid thread cache size value between 1 and 4096",
         "Connections"},
        {"PortEdit", "0", "You must provide a valid port value between 1 and 65536", "Connections"},
        {"PortEdit", "65537", "You must provide a valid port value between 1 and 65536", "Connections"},
        {"PortEdit", "4294967296", "You must provide a valid port value between 1 and 65536", "Connections"},
        {"TimeoutEdit", "59", "You must provide a valid session timeout value greater than or equal to 60",
         "Sessions"},
        {"DeadSessionIntervalEdit", "29",
         "You must provide a valid dead session interval value greater than or equal to 30", "Sessions"},
        {"DeadSessionExpirationEdit", "9",
         "You must provide a valid dead session expiration value greater than or equal to 10", "Sessions"},
        {"MaxDeadSessionsEdit", "0",
         "You must provide a valid maximum dead sessions value greater than or equal to 1", "Sessions"},
        {"ConfigPathEdit", "", "You must provide a configuration file folder", "Configuration"},
        {"ConfigPathEdit", "/no/such/folder", "You must enter a valid configuration file folder", "Configuration"},
        {"MaxLogFileSizeEdit", "262143",
         "You must provide a valid maximum log file size greater than or equal to 262144", "Configuration"},
        {"ConfigNameEdit", "", "You must provide a configuration name", "Customizations"},
        {"PublishExtensionsEdit", "", "You must provide a publish file extension", "Customizations"},
        {"SignatureEdit", "", "You must provide a signature", "Customizations"},
        {"EncryptionPasswordEdit", "", "You must provide an encryption password", "Customizations"},
        {"AdministratorPasswordEdit", "", "You must provide an administrator password", "Customizations"},
        {"TempTablesPathEdit", "", "You must provide a temporary tables folder", "Database"},
        {"TempTablesPathEdit", "/no/such/temp", "You must enter a valid temporary tables folder", "Database"},
        {"PortEdit", "65536", "", ""},
    };
    for (const TCheckCase& c : cases) {
        TServerDialog dialog(&Form());
        dialog.Fill(Form().Engine());
        // This must come before the row's own value is set: the TempTablesPathEdit rows then
        // overwrite it, while in all other rows an existing folder keeps this check from deciding
        // the result.
        dialog.TempTablesPathEdit->setText(QString::fromStdString(tempFolder));
        dialog.show();
        // The lookup goes by object name and type, so renaming a control in the dialog yields null
        // here and the test stops with the name that was not found.
        auto* control = dialog.findChild<QLineEdit*>(c.control);
        ASSERT_NE(control, nullptr) << c.control;
        control->setText(QString::fromUtf8(c.value));
        // The answer is queued before CheckOptions runs, because the message box appears inside
        // that call. Accepted rows queue nothing, so a box shown for them has no answer waiting.
        if (*c.message != '\0') boxes.Answer(QMessageBox::Ok);
        const bool passed = dialog.CheckOptions();
        EXPECT_EQ(passed, *c.message == '\0') << c.control << " " << c.value;
        if (*c.message != '\0') {
            // Comparing with a list of one text also proves that the checks stop at the first
            // failure, since a second message would make the list longer. Taking the texts empties
            // the list for the next row.
            EXPECT_EQ(boxes.TakeTexts(), Strings{c.message}) << c.control;
            // The page is compared by its caption, so the order of the tabs may change without
            // touching the table.
            EXPECT_EQ(Utf8(dialog.OptionsPageControl->tabText(dialog.OptionsPageControl->currentIndex())), c.page);
            EXPECT_EQ(dialog.focusWidget(), control) << c.control;
        }
    }
    EXPECT_EQ(boxes.Unexpected(), 0);
}

TEST_F(OptionsTest, AnEmptyNameDisablesOKAndInMemorySkipsTheFolder) {
    // Before Fill the name is empty, which is why OK starts disabled. The title here is the
    // dialog's own; opened through the link it reads "Edit Server Options".
    TServerDialog dialog(&Form());
    EXPECT_FALSE(dialog.OKButton->isEnabled());
    EXPECT_EQ(Utf8(dialog.windowTitle()), "Edit Options");
    dialog.Fill(Form().Engine());
    EXPECT_TRUE(dialog.OKButton->isEnabled());
    EXPECT_EQ(dialog.OptionsPageControl->currentIndex(), 0);
    dialog.NameEdit->clear();
    EXPECT_FALSE(dialog.OKButton->isEnabled());
    dialog.NameEdit->setText("x");
    EXPECT_TRUE(dialog.OKButton->isEnabled());
    // Characters 1252 cannot store are refused as typed.
    dialog.NameEdit->clear();
    // Key code 0 leaves the typed text as the only content of each event. The "b" after the
    // refused character shows that a refusal drops just that character and does not block later
    // typing: "a", refused, "b" gives "ab".
    for (const QString& typed : {QString("a"), QString::fromUtf8("\u4e2d"), QString("b")}) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, typed);
        QApplication::sendEvent(dialog.NameEdit, &key);
    }
    EXPECT_EQ(Utf8(dialog.NameEdit->text()), "ab");
    // Choosing the in-memory configuration empties the folder and disables both the edit and its
    // button.
    dialog.InMemoryRadioButton->setChecked(true);
    EXPECT_TRUE(dialog.ConfigPathEdit->text().isEmpty());
    EXPECT_FALSE(dialog.ConfigPathEdit->isEnabled());
    EXPECT_FALSE(dialog.SelectPathButton->isEnabled());
    dialog.TempTablesPathEdit->setText(QString::fromStdString(tempFolder));
    // The check passes with an empty configuration folder, the same value that is refused while
    // the configuration is on disk.
    EXPECT_TRUE(dialog.CheckOptions());
    dialog.OnDiskRadioButton->setChecked(true);
    EXPECT_TRUE(dialog.ConfigPathEdit->isEnabled());
}

// Follows one set of values from the dialog into the engine, then into the file, and finally
// across a restart. The later parts build on the earlier ones, so the order of the blocks matters.
TEST_F(OptionsTest, OKAppliesWritesTheIniAndARestartReadsBackOnlyTheNames) {
    const std::string folder = window.folder.Path() + "/config-here";
    std::filesystem::create_directories(folder);
    EditOptions([&](TServerDialog& d) {
        EXPECT_EQ(Utf8(d.windowTitle()), "Edit Server Options");
        d.NameEdit->setText("Office Server");
        d.DescriptionMemo->setPlainText("First line\nSecond line");
        d.PortEdit->setText("12999");
        d.ThreadCacheSizeEdit->setText("7");
        d.AuthorizedAddressesMemo->setPlainText("127.0.0.1\n192.168.*");
        d.ConfigPathEdit->setText(QString::fromStdString(folder));
        d.TempTablesPathEdit->setText(QString::fromStdString(tempFolder));
        d.LogWarningCheckBox->setChecked(false);
        d.RunJobsCheckBox->setChecked(false);
        // Pressing OK is the script's last step, after all fields have been set.
        ClickLater(d.OKButton);
    });
    TORXEngine& e = Form().Engine();
    // Applying the options leaves a stopped server stopped.
    EXPECT_FALSE(e.Active());
    EXPECT_EQ(e.ServerName(), "Office Server");
    // The memo's single line feed reaches the engine as a carriage return and line feed, which is
    // why the file below holds both marks.
    EXPECT_EQ(e.ServerDescription(), "First line\r\nSecond line");
    EXPECT_EQ(e.ServerPort(), 12999);
    EXPECT_EQ(e.ServerThreadCacheSize(), 7);
    EXPECT_EQ(e.ServerAuthorizedAddresses().Lines(), (Strings{"127.0.0.1", "192.168.*"}));
    // Searching backwards from position 0 can only match at the start, so this tests that the path
    // begins with the folder and allows for something after it.
    EXPECT_EQ(e.ConfigPath().rfind(folder, 0), 0u);
    // Category 1 is the one behind the warning check box cleared above.
    EXPECT_FALSE(e.LogCategories().Contains(1));
    EXPECT_FALSE(e.ServerRunJobs());
    EXPECT_EQ(Utf8(Form().ServerDetailsPanel->Title()), "Office Server");
    EXPECT_EQ(DetailsLines(*Form().ServerDetailsPanel)[2], "Port: 12999");

    // The file: section "Server" with its keys in order, 0600 in a 0700 folder.
    const TServerIniFile ini(window.IniPath());
    // Collects the keys of "Server" in file order, passing over lines that hold no value. The
    // whole list is compared, so adding, dropping or moving a key in the writer means changing the
    // expected list too.
    Strings keys;
    for (const auto& section : ini.Sections())
        if (section.Name == "Server")
            for (const auto& line : section.Lines)
                if (line.IsValue) keys.push_back(line.Key);
    const Strings expected{"Configuration In Memory", "Configuration Folder", "Configuration Name",
                           "Large File Support", "Standard NULL Behavior", "Maximum Log File Size",
                           "Log Information Events", "Log Warning Events", "Log Error Events", "Catalog Name",
                           "Configuration File Extension", "Lock Files Extension", "Log File Extension",
                           "Backup Files Extension", "Update Files Extension", "Catalog Files Extension",
                           "Table Files Extension", "Table Index Files Extension", "Table BLOB Files Extension",
                           "Table Publish Files Extension", "Temporary Tables Folder", "Server Name",
                           "Server Description", "Server Run Jobs", "Server Job Category", "Server Address",
                           "Server Port", "Server Thread Cache Size", "Server Encrypted Only",
                           "Server Session Timeout", "Server Dead Session Interval",
                           "Server Dead Session Expiration", "Server Maximum Dead Sessions",
                           "Server Authorized Addresses", "Server Blocked Addresses", "Current Folder"};
    EXPECT_EQ(keys, expected);
    const std::string text = ReadFile(window.IniPath());
    // A line feed ends an entry in the file, so line breaks within a value are written as marks to
    // keep each key on one line.
    EXPECT_NE(text.find("Server Description=First line<#CR#><#LF#>Second line\n"), std::string::npos) << text;
    // The address list ends with a break after its last entry as well: two addresses give two
    // pairs of marks, while the two-line description has only one pair between its lines.
    EXPECT_NE(text.find("Server Authorized Addresses=127.0.0.1<#CR#><#LF#>192.168.*<#CR#><#LF#>\n"),
              std::string::npos);
    EXPECT_NE(text.find("Log Warning Events=0\n"), std::string::npos);
    EXPECT_NE(text.find("Log Error Events=1\n"), std::string::npos);
    EXPECT_NE(text.find("Server Port=12999\n"), std::string::npos);
    // The secrets only where the server reads them.
    EXPECT_FALSE(ini.ValueExists("Server", "Signature"));
    EXPECT_EQ(ini.ReadString("Link", "Signature", ""), TsbLinkSettings().Signature);
    EXPECT_EQ(ini.ReadString("Link", "Encryption Password", ""), TsbLinkSettings().EncryptionPassword);
    EXPECT_EQ(ini.ReadString("Link", "Administrator Password", ""), DefaultAdministratorPassword);
    struct stat st {};
    ASSERT_EQ(::stat(window.IniPath().c_str(), &st), 0);
    // The mask strips the file type bits from the mode: a regular file with mode 0100600 leaves
    // 0600, and a folder with 040700 leaves 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((window.folder.Path() + "/config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A restart: the names and the current folder come back, the engine
    // takes the fixed configuration again; "Layout" survived the OK.
    Form().resize(700, 500);
    // The resize has to come first: the layout is in the file once the form is gone, and the new
    // form below takes 700 by 500 from it.
    window.DestroyForm();
    EXPECT_TRUE(TServerIniFile(window.IniPath()).ValueExists("Layout", "Window Width"));
    // Storing the layout must keep the "Server" section that OK wrote.
    EXPECT_TRUE(TServerIniFile(window.IniPath()).ValueExists("Server", "Server Port"));
    window.Start();
    // The name and the description come back from the file as the program's service name and
    // display name, line break included.
    EXPECT_EQ(window.program->ServiceName(), "Office Server");
    EXPECT_EQ(window.program->DisplayName(), "First line\r\nSecond line");
    // The file still holds 12999, yet the restarted engine listens on the port of its fixed
    // configuration.
    EXPECT_EQ(Form().Engine().ServerPort(), 12565);
    EXPECT_TRUE(Form().Engine().Active());
    EXPECT_EQ(Form().width(), 700);
    EXPECT_EQ(Form().height(), 500);
}

// The signature and the encryption password may not change here, while a new administrator
// password is accepted. An empty signature gets a different message in the table test above, so
// the check for a missing value comes before this one.
TEST_F(OptionsTest, TheLinkSecretsAreMaskedAndFixedOnceTheConfigurationExists) {
    const char kFixed[] =
        "The signature and the encryption password cannot be changed once the server's configuration exists: its "
        "files were written under the ones in force and refuse any other";
    struct TCase {
        const char* control;
        const char* value;
        const char* message;  // empty: accepted
    };
    const TCase cases[] = {
        {"SignatureEdit", "another-signature", kFixed},
        {"EncryptionPasswordEdit", "another secret", kFixed},
        {"AdministratorPasswordEdit", "another admin", ""},
    };
    for (const TCase& c : cases) {
        TServerDialog dialog(&Form());
        dialog.Fill(Form().Engine());
        dialog.TempTablesPathEdit->setText(QString::fromStdString(tempFolder));
        dialog.show();
        // Password echo mode only changes what is drawn. The text can still be read in full, which
        // the next comparison relies on.
        for (QLineEdit* edit : {dialog.SignatureEdit, dialog.EncryptionPasswordEdit, dialog.AdministratorPasswordEdit})
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(Utf8(dialog.EncryptionPasswordEdit->text()), TsbLinkSettings().EncryptionPassword);
        auto* control = dialog.findChild<QLineEdit*>(c.control);
        ASSERT_NE(control, nullptr) << c.control;
        control->setText(QString::fromUtf8(c.value));
        if (*c.message != '\0') boxes.Answer(QMessageBox::Ok);
        EXPECT_EQ(dialog.CheckOptions(), *c.message == '\0') << c.control;
        if (*c.message != '\0') {
            EXPECT_EQ(boxes.TakeTexts(), Strings{c.message}) << c.control;
            EXPECT_EQ(dialog.focusWidget(), control) << c.control;
        }
    }
    EXPECT_EQ(boxes.Unexpected(), 0);
}

TEST_F(OptionsTest, AMaximisedLayoutSkipsTheFourValues) {
    // The form goes first because its layout is stored on closing and would otherwise replace the
    // values written here.
    window.DestroyForm();
    TServerIniFile ini(window.IniPath());
    ini.WriteString("Layout", "Window State", "2");
    ini.WriteString("Layout", "Window Width", "333");
    ini.WriteString("Layout", "Window Height", "222");
    int error = 0;
    ASSERT_TRUE(ini.Save(error));
    window.CreateForm();
    EXPECT_TRUE(Form().windowState() & Qt::WindowMaximized);
    // With state 2 the window opens maximised and the stored width of 333 is not applied.
    EXPECT_NE(Form().width(), 333);
    window.DestroyForm();
    // The file is read afresh, as the earlier object still holds its contents from before the
    // second form. All three values are written again so that nothing depends on what the
    // maximised window left behind.
    TServerIniFile normal(window.IniPath());
    normal.WriteString("Layout", "Window State", "0");
    normal.WriteString("Layout", "Window Width", "333");
    normal.WriteString("Layout", "Window Height", "222");
    ASSERT_TRUE(normal.Save(error));
    window.CreateForm();
    EXPECT_EQ(Form().width(), 333);
    EXPECT_EQ(Form().height(), 222);
}

// 65536 is one more than 65535, the largest value of a 16-bit port number. It passes the dialog,
// reaches the engine and the file, and is refused only when the server starts.
TEST_F(OptionsTest, APortAboveTheSocketRangeIsAcceptedThenRefusedAtStart) {
    EditOptions([&](TServerDialog& d) {
        d.PortEdit->setText("65536");
        d.TempTablesPathEdit->setText(QString::fromStdString(tempFolder));
        ClickLater(d.OKButton);
    });
    // An ASSERT, because everything after it depends on this port having been applied.
    ASSERT_EQ(Form().Engine().ServerPort(), 65536);
    EXPECT_NE(ReadFile(window.IniPath()).find("Server Port=65536\n"), std::string::npos);
    // Queued before the click, since the error box appears while the start is being handled.
    boxes.Answer(QMessageBox::Ok);
    ASSERT_TRUE(ClickLink(Form(), "Start Server"));
    EXPECT_FALSE(Form().Engine().Active());
    const Strings texts = boxes.TakeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("The HalvoDB server cannot be started (invalid port 65536)"), std::string::npos)
        << texts[0];
    // The leading space is part of the panel's text.
    EXPECT_EQ(Utf8(Form().StatusPanelText(0)), " Error starting server");
    EXPECT_EQ(Form().TrayTip(), "Stopped on all addresses and port 65536");
    // After the failed start the links are those of a stopped server, so the options can be opened
    // again.
    EXPECT_EQ(LinkCaptions(Form()), (Strings{"Start Server", "-", "Edit Server Options"}));
}

}  // namespace
