// The main window against a real data set: set-up, menu, centres, lists,
// the system commands, the status bar and the modal run.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QLineEdit>
#include <QTest>

#include <fstream>

#include "hlvmain.h"
#include "list_fixture.h"
#include "sbformstate.h"
#include "sbgriddefaults.h"
#include "sbnavpanel.h"
#include "sbprogram.h"
#include "sbprogramhooks.h"

namespace halvo::testing {
namespace {

// Drives the main window through its actions, mouse clicks and keys, and compares what it then
// shows with the fixture's data set. A test gets its window in one of two ways: Open() sets one up
// and shows it without a modal loop, so the test body drives it directly, while ShowMainWindow()
// blocks until the window ends, so its steps are queued in a TModalScript beforehand. Opening a
// centre starts a short guard during which a second one does not open, so tests wait for Busy() to
// clear between commands. Login, permissions and prompts live in the shared Module() and
// Prompts(), which outlast a single window.
Lines VisibleTexts(const QList<QAction*>& actions) {
    Lines texts;
    for (QAction* a : actions)
        if (a->isVisible() && !a->isSeparator()) texts.push_back(a->text().toStdString());
    return texts;
}

// The search is recursive and takes hidden children too, so a list that another one has covered
// still counts until it is deleted.
int ListsIn(QWidget& container) { return static_cast<int>(container.findChildren<TFormsbList*>().size()); }

class MainWindowTest : public ListFixture {
protected:
    // The caller owns the window. Settings and options a test wants to see in it must be stored
    // before this call, because SetUpWindow() runs here.
    std::unique_ptr<TformHlvMain> Open() {
        auto window = std::make_unique<TformHlvMain>();
        window->SetUpWindow(DataSetName());
        window->show();
        return window;
    }
    // Waits until the 200 ms guard is over.
    static void WaitIdle(TformHlvMain& window) { QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), 20000); }
};

TEST_F(MainWindowTest, SetsItselfUpFromTheDataSet) {
    auto window = Open();
    EXPECT_EQ(window->windowTitle().toStdString(), "Halvo Document Archive - " + DataSetName());
    EXPECT_EQ(window->pnlUser->text(), QStringLiteral("   admin"));
    EXPECT_EQ(VisibleTexts(window->ActionMainMenuBarDocMan->actions()),
              (Lines{"&Documents", "&Categories", "&Lists", "S&ystem", "E&xit"}));
    // The expected accelerators follow one pattern: each caption takes its first letter that no
    // earlier entry uses, regardless of case. "Customer Number" finds c, u and s taken by the
    // entries before it and so gets t.
    EXPECT_EQ(VisibleTexts(window->mnuLists->actions()),
              (Lines{"&Customer", "C&ustomer Type", "&Staff ID", "&Vendor ID", "C&ompany Name", "Cus&tomer Number",
                     "&Invoice Number"}));
    EXPECT_EQ(VisibleTexts(window->mnuSystem->actions()),
              (Lines{"&Open Data Set", "&Company Information", "S&ettings", "&Security Setup", "&About"}));
    EXPECT_EQ(window->amFields[0]->Actions[1]->text(), QStringLiteral("Add new Customer..."));
    window->close();

    // These go into the data set's table, not into the open window, so a new window has to be set
    // up to show them. Enabling Integer 3 raises the seven list entries to eight.
    Setting("Integer 3 Disabled", "False");
    Setting("String 2 Name", "Client Type");
    // The new window is built completely before the assignment destroys the old one, so for a
    // moment both exist.
    window = Open();
    EXPECT_EQ(VisibleTexts(window->mnuLists->actions()).size(), 8u);
    EXPECT_EQ(window->amFields[1]->Actions[1]->text(), QStringLiteral("Add new Client Type..."));
    EXPECT_EQ(window->amFields[1]->Actions[2]->text(), QStringLiteral("Edit this Client Type..."));

    // The default names give the accelerators of the design-time captions.
    DocArchiveOptions() = DefaultArchiveOptions();
    // Gives each field its own column name as its display name. Only the options in memory change
    // here, and ApplyFieldCaptions() brings them into the menu without another set-up.
    for (std::int32_t i = 0; i < kUserFieldCount; ++i) UserFieldName(DocArchiveOptions(), i) = UserFieldColumn(i);
    // The index counts from zero, so this is Integer 3.
    DocArchiveOptions().IntegerDisabled[2] = false;
    window->ApplyFieldCaptions();
    // With names this alike the letters run out: for "Integer 3" the letters i, n, t, e, g and r
    // are all in use, so the accelerator falls on the digit.
    EXPECT_EQ(VisibleTexts(window->mnuLists->actions()),
              (Lines{"&String 1", "S&tring 2", "St&ring 3", "Str&ing 4", "Stri&ng 5", "Int&eger 1", "Inte&ger 2",
                     "Integer &3"}));
    window->close();
    EXPECT_TRUE(RegistryKeyExists(std::string(kArchiveRegistryKey) + "Window Positions\\TformHlvMain"));
}

TEST_F(MainWindowTest, CentresOpenTheirListsOnceAndReuseThem) {
    AddCategory("Invoices", "Document");
    AddCategory("Letters", "Document");
    auto window = Open();
    // The guard's timer is held back while the first centre opens, however
    // long that takes, so that the second command meets the guard.
    EXPECT_EQ(window->timerFixExecuteTwice->interval(), 200);
    // A blocked timer still runs but its timeout reaches nobody, so Busy() stays true even if
    // opening the list takes longer than the 200 ms.
    window->timerFixExecuteTwice->blockSignals(true);
    window->acDocMandocuments->trigger();
    TFormsbList* documents = window->CurrentList();
    ASSERT_NE(documents, nullptr);
    EXPECT_EQ(documents->windowTitle(), QStringLiteral("Document List"));
    EXPECT_EQ(documents->parentWidget(), window->PnlContainer);
    EXPECT_EQ(documents->gridList->model()->rowCount(), 0);
    const Lines sql = documents->tblQuery->SQL().Lines();
    // The document list opens without rows because its condition asks for one ID that no document
    // here has. The order clause is the last line of the SQL, so the condition is the one before
    // it.
    EXPECT_EQ(sql[sql.size() - 2], "Where \"Document ID\"=-778378");
    EXPECT_EQ(sql.back(), "Order By \"Document ID\" ");
    EXPECT_EQ(window->pnlLeft->height(), 363);
    EXPECT_EQ(window->lblDescription->text(), QStringLiteral("Documents"));

    // While the guard is set a second centre does not open.
    EXPECT_TRUE(window->Busy());
    // The command is dropped, not queued: the document list must still be the current one
    // afterwards.
    window->acDocManCategories->trigger();
    EXPECT_EQ(window->CurrentList(), documents);
    window->timerFixExecuteTwice->blockSignals(false);
    // A timeout that fell due while the signals were blocked is lost. Starting the timer again
    // gives one that is delivered, without which WaitIdle() could run into its limit.
    window->timerFixExecuteTwice->start();
    WaitIdle(*window);
    window->acDocManCategories->trigger();
    TFormsbList* categories = window->CurrentList();
    ASSERT_NE(categories, documents);
    EXPECT_EQ(GridColumn(*categories->gridList, 0), (Lines{"Invoices", "Letters"}));
    EXPECT_EQ(window->pnlLeft->height(), 467);

    // Reopening the document list reuses it, empty again.
    documents->LoadListQuery("\"Document ID\">0", "Document", "");
    // Loads a different condition first, so that finding the empty one again below proves that
    // reopening resets the list and does not merely leave it alone.
    WaitIdle(*window);
    window->acDocMandocuments->trigger();
    EXPECT_EQ(window->CurrentList(), documents);
    // Two lists, not three: the category list stayed in the container while hidden and no second
    // document list was made.
    EXPECT_EQ(ListsIn(*window->PnlContainer), 2);
    EXPECT_EQ(documents->WhereCondition(), "\"Document ID\"=-778378");

    // A field list from the menu, named by its display name.
    WaitIdle(*window);
    window->acFieldList[0]->trigger();
    ASSERT_NE(window->CurrentList(), nullptr);
    EXPECT_EQ(window->CurrentList()->windowTitle(), QStringLiteral("Customer List"));
    EXPECT_EQ(window->lblBigDescription->text(), QStringLiteral("Customer"));
    window->close();
    // Lists deleted later are still children of the container until their deferred deletion runs.
    // The container itself can still be asked, since the test's pointer keeps the closed window
    // alive.
    FlushDeletes();
    EXPECT_EQ(ListsIn(*window->PnlContainer), 0);
}

TEST_F(MainWindowTest, EscInTheSearchFieldKeepsTheWindowAndItsList) {
    auto window = Open();
    window->acDocMandocuments->trigger();
    TFormsbList* documents = window->CurrentList();
    ASSERT_NE(documents, nullptr);
    WaitIdle(*window);
    documents->edSearchFor->setFocus();
    QTest::keyClicks(documents->edSearchFor, "12");
    // Esc is sent twice, once to the search field and once to the window itself, as either could
    // handle it.
    QTest::keyClick(documents->edSearchFor, Qt::Key_Escape);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Carries out any deletion that Esc may have posted, so that a list about to go would be
    // missed by the checks below.
    FlushDeletes();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->result(), 0);
    ASSERT_EQ(window->CurrentList(), documents);
    EXPECT_TRUE(documents->isVisible());
    EXPECT_FALSE(documents->Closing());
    EXPECT_EQ(documents->edSearchFor->text(), QStringLiteral("12"));

    // Run as the program runs it: Esc leaves the window open, Exit ends it.
    InstallMainWindow();
    std::vector<std::string> steps;
    TModalScript script;
    script.Then("halvo::TformHlvMain", [&steps](QWidget& w) {
        auto& main = static_cast<TformHlvMain&>(w);
        main.acDocMandocuments->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!main.Busy(), 20000);
        if (main.CurrentList() != nullptr) QTest::keyClick(main.CurrentList()->edSearchFor, Qt::Key_Escape);
        QTest::keyClick(&w, Qt::Key_Escape);
        // Lets a close that was only queued take effect before the visibility is recorded.
        QApplication::processEvents();
        steps.push_back(w.isVisible() ? "open" : "closed");
        // Ends the modal run; without it ShowMainWindow() would not return.
        main.Action48->trigger();
    });
    EXPECT_FALSE(ShowMainWindow(nullptr, DataSetName()));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(steps, (Lines{"open"}));
    // Withdraws what InstallMainWindow() registered, so that it does not carry over into other
    // tests.
    RegisterShowMainWindow(nullptr);
}

TEST_F(MainWindowTest, TheDocumentListShowsTheFieldNamesAtEveryOpeningAndExport) {
    // A layout stored before the field had its name.
    StoreGridLayout(GridLayoutKey(kArchiveRegistryKey, "Document List"),
                    {{"Document ID", 8, "Document ID", "F"}, {"String 1", 16, "String Field 1", "F"}});
    auto window = Open();
    window->acDocMandocuments->trigger();
    TFormsbList* documents = window->CurrentList();
    ASSERT_NE(documents, nullptr);
    // Column 1 is String 1. The stored layout calls it "String Field 1", and the field's name from
    // the settings must win over that.
    EXPECT_EQ(GridTitles(*documents->gridList)[1], "Customer");
    WaitIdle(*window);
    // Another centre comes in between so that the next command really reopens the document list.
    window->acDocManCategories->trigger();
    WaitIdle(*window);
    window->acDocMandocuments->trigger();
    ASSERT_EQ(window->CurrentList(), documents);
    EXPECT_EQ(GridTitles(*documents->gridList)[1], "Customer");
    TTempFolder folder("halvo-titles");
    const std::string file = folder.Path() + "/documents.csv";
    documents->ExportToFile(file);
    std::ifstream in(file, std::ios::binary);
    std::string header;
    std::getline(in, header);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the columns after the second are left open.
    EXPECT_EQ(header.rfind("\"Document ID\",\"Customer\",", 0), 0u) << header;
}

TEST_F(MainWindowTest, TheProgramIsNamedOnceInItsWindowTitles) {
    // The application name is global to the process and is put back before the window opens, so
    // the title's count does not depend on it.
    const QString before = QGuiApplication::applicationName();
    SetApplicationNames();
    EXPECT_EQ(QGuiApplication::applicationName(), QStringLiteral("Halvo Document Archive"));
    // No display name of its own, which the window system would add to
    // every title: the display name follows the application's name.
    QGuiApplication::setApplicationName(QStringLiteral("Other"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Other"));
    QGuiApplication::setApplicationName(before);
    auto window = Open();
    EXPECT_EQ(window->windowTitle().count(QStringLiteral("Halvo Document Archive")), 1);
}

TEST_F(MainWindowTest, TheCurrentKeyValueComesFromTheCurrentRow) {
    for (int id : {11, 12, 13, 14})
        ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Notes\") VALUES (" + std::to_string(id) +
                         ", 'n')");
    auto window = Open();
    // With no list open there is no current row, and the answer is an empty text.
    EXPECT_EQ(window->CurrentKeyValue("Document ID"), "");
    window->acDocMandocuments->trigger();
    TFormsbList* list = window->CurrentList();
    // The list opens without rows, so the four documents have to be loaded before one can be
    // current.
    list->LoadListQuery("\"Document ID\">0", "Document", "");
    // Rows count from zero: index 2 in 11, 12, 13, 14 is document 13.
    list->gridList->setCurrentIndex(list->gridList->model()->index(2, 0));
    EXPECT_EQ(window->CurrentKeyValue("Document ID"), "13");
    // Each of the four rows holds 'n' in this column, so the empty answer shows that its value is
    // not handed out.
    EXPECT_EQ(window->CurrentKeyValue("Notes"), "");
}

TEST_F(MainWindowTest, RefusedPermissionsOpenNothing) {
    ExecuteOnDataSet("INSERT INTO \"User\" (\"User Code\", \"Group\") VALUES ('STAFF', 'Staff')");
    Allow("Customer", "View", "Staff", false);
    auto window = Open();
    // The user changes after the window was set up, so the check has to look at the login at the
    // time of the command.
    Module().hlvMainDatabase->SetUsername("staff");
    window->acFieldList[0]->trigger();
    EXPECT_EQ(window->CurrentList(), nullptr);
    ASSERT_FALSE(Prompts().log.empty());
    EXPECT_EQ(Prompts().log.back().rfind("denied Permission Denied|User:  staff|Group: Staff|Task:  View Customer", 0),
              0u)
        << Prompts().log.back();
    Module().hlvMainDatabase->SetUsername("admin");
    // A command dropped by the guard would also open nothing; waiting makes sure that the next
    // refusal comes from the permissions.
    WaitIdle(*window);

    // An empty permission table is a case of its own: even the administrator is refused, with a
    // message different from the denial above.
    ExecuteOnDataSet("DELETE FROM \"Permission\"");
    window->acDocMandocuments->trigger();
    EXPECT_EQ(window->CurrentList(), nullptr);
    EXPECT_EQ(Prompts().log.back(), std::string("message ") + kPermissionsNotSetText);
    EXPECT_EQ(ListsIn(*window->PnlContainer), 0);
}

TEST_F(MainWindowTest, TheStatusBarShowsThePathTheBannerAndResetsTheMenu) {
    Module().RootDataPath = "/srv/halvo/data";
    auto window = Open();
    QTest::mouseDClick(window->pnlPath, Qt::LeftButton);
    EXPECT_EQ(window->pnlPath->text().toStdString(), "/srv/halvo/data/" + DataSetName());
    // The separator follows the style of the root path: a backslash here, a slash for the path
    // before.
    Module().RootDataPath = "C:\\Data";
    QTest::mouseDClick(window->pnlPath, Qt::LeftButton);
    EXPECT_EQ(window->pnlPath->text().toStdString(), "C:\\Data\\" + DataSetName());

    Module().OverrideSecurity = true;
    Module().OverrideUserName = "boss";
    window->ShowOverrideBanner(true);
    EXPECT_EQ(window->pnlPath->text(),
              QStringLiteral("Security Override - User:  boss Click here to cancel override"));
    EXPECT_EQ(window->pnlPath->palette().color(QPalette::Window), QColor(Qt::red));
    // A click on the banner cancels the override: the module's flag is cleared along with the
    // text.
    QTest::mouseClick(window->pnlPath, Qt::LeftButton);
    EXPECT_FALSE(window->OverrideShown());
    EXPECT_FALSE(Module().OverrideSecurity);
    EXPECT_TRUE(window->pnlPath->text().isEmpty());

    std::vector<std::string> texts;
    TModalScript script;
    // Queued before the double click, because the message box blocks until it is answered.
    script.Then("QMessageBox", Note(texts));
    QTest::mouseDClick(window->pnlButtons, Qt::LeftButton);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{kMenuResetText}));
}

TEST_F(MainWindowTest, ShowMainWindowReturnsWhetherAnotherDataSetIsWanted) {
    InstallMainWindow();
    ASSERT_EQ(RegisteredShowMainWindow(), &ShowMainWindow);
    // The registration has been checked and is withdrawn at once; the runs below call the function
    // directly.
    RegisterShowMainWindow(nullptr);
    {
        TModalScript script;
        script.Then("halvo::TformHlvMain", [](QWidget& w) {
            auto& window = static_cast<TformHlvMain&>(w);
            // The data layer's banner call reaches the window while it is open.
            sbShowOverrideBanner(true);
            EXPECT_TRUE(window.OverrideShown());
            window.Action48->trigger();
        });
        EXPECT_FALSE(ShowMainWindow(nullptr, DataSetName()));
        EXPECT_TRUE(script.Done());
    }
    EXPECT_TRUE(Module().Quit);
    EXPECT_EQ(RegisteredPrompts(), &Prompts());

    // The first run left this set, and the second must be seen not to set it.
    Module().Quit = false;
    {
        TModalScript script;
        script.Then("halvo::TformHlvMain", [](QWidget& w) { static_cast<TformHlvMain&>(w).Action102->trigger(); });
        // True asks the caller for another data set. The run then leaves the database disconnected
        // and automatic opening off, but does not ask the program to quit.
        EXPECT_TRUE(ShowMainWindow(nullptr, DataSetName()));
        EXPECT_TRUE(script.Done());
    }
    EXPECT_FALSE(Module().Quit);
    EXPECT_TRUE(Module().NoAutoOpen);
    EXPECT_FALSE(Module().hlvMainDatabase->Connected());
}

}  // namespace
}  // namespace halvo::testing
