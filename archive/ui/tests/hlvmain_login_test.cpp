// The main window when its user is removed, or loses every group, at
// another desk while logged in: two sessions on the suite's server, the
// archive's and the other desk's; the user's next action goes through the
// window system.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <signal.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "docviewer_support.h"
#include "hlvmain.h"
#include "list_fixture.h"
#include "sane_test_backend.h"
#include "sbProgressMeter.h"
#include "sbdatabase.h"
#include "sbregistry.h"
#include "sbsane.h"
#include "sbscanandsearch.h"
#include "sbscanningdefaults.h"
#include "scanform_support.h"
#include "window_input.h"

namespace halvo::testing {
namespace {

// Clicks the menu bar's entry of the action through the window, once the
// window takes input (on the offscreen platform the window is activated,
// as a window manager would on a click).
void ClickMenuEntry(QWidget& window, QMenuBar& bar, QAction* action) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&window] {
            if (!TakesInput(window)) window.activateWindow();
            return TakesInput(window);
        },
        120000));
    const QPoint at = bar.mapTo(&window, bar.actionGeometry(action).center());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

class UserGoneTest : public ListFixture {};

TEST_F(UserGoneTest, ARemovedOrDisabledUserIsToldAtTheNextActionAndReturnedToTheLogin) {
    struct Case {
        const char* name;
        const char* otherDesk;  // what the other desk does to the user "admin"
    };
    const Case cases[] = {
        {"removed", "DELETE FROM \"User\" WHERE \"User Code\"='ADMIN'"},
        {"disabled", "UPDATE \"User\" SET \"Group\"='' WHERE \"User Code\"='ADMIN'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prompts().log.clear();
        Module().NoAutoOpen = false;
        bool listShown = true;
        TModalScript script;
        script.Then("halvo::TformHlvMain", [&](QWidget& w) {
            auto& window = static_cast<TformHlvMain&>(w);
            ExecuteOnDataSet(c.otherDesk);
            ClickMenuEntry(window, *window.ActionMainMenuBarDocMan, window.acDocMandocuments);
            listShown = window.CurrentList() != nullptr;
            // The window goes back to the login by itself; one that stays is
            // a failure, and is closed so that the test ends.
            QPointer<TformHlvMain> stays(&window);
            if (QTest::qWaitFor([stays] { return stays.isNull() || !stays->isVisible(); }, kWindowPatience)) return;
            ADD_FAILURE() << "the main window stayed open";
            stays->close();
        });
        // The window ends as "Open Data Set" ends it: the start-up loop's
        // next pass asks for the data set and the login.
        EXPECT_TRUE(ShowMainWindow(nullptr, DataSetName()));
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(listShown);
        EXPECT_EQ(Prompts().log, Lines{std::string("message User admin ") + kUserGoneText});
        EXPECT_TRUE(Module().NoAutoOpen);
        EXPECT_FALSE(Module().Quit);
        EXPECT_FALSE(Module().hlvMainDatabase->Connected());
        EXPECT_FALSE(Module().UserGone);

        // The next login: the user is back.
        Module().hlvMainDatabase->Open();
        Module().BindHelperQueries();
        ExecuteOnDataSet("DELETE FROM \"User\" WHERE \"User Code\"='ADMIN'");
        ExecuteOnDataSet("INSERT INTO \"User\" (\"User Code\", \"Group\") VALUES ('ADMIN', 'Administrators')");
    }
}

// The same with the scan form open over the main window and its scan
// running: a feeder batch of ten pages, each 200 ms after its start.
class UserGoneDuringAJobTest : public DocumentsFixture {
protected:
    void SetUp() override {
        DocumentsFixture::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
        Allow("Document", "Scan", "Administrators", true);
        WriteFeederProfile();
        ConfigureSaneTestBackend(true, "test-picture \"Grid\"\npage-delay 200\n");
        RegisterProgress(&TFormsbProgressMeter::Progress());
    }
    void TearDown() override {
        RegisterProgress(nullptr);
        ::unsetenv("XDG_CACHE_HOME");
        DocumentsFixture::TearDown();
    }
};

TEST_F(UserGoneDuringAJobTest, TheReturnToTheLoginAbortsTheFormsJobAndClosesTheForm) {
    // Once the first page came, the user is removed at another desk and an
    // action checks the user's rights: the scan ends as its Abort ends
    // it, nothing of it is stored, the form closes and the main window
    // returns to the login.
    const TScanSettingsScope unwatch;
    std::set<pid_t> helpers;
    std::int32_t delivered = 0;
    bool removed = false, forced = false;
    QPointer<TformSbScanAndSearch> form;
    SetScanWatch([&](pid_t helper, std::int32_t pages, bool) {
        helpers.insert(helper);
        delivered = pages;
    });
    // A window still open a generous while after the return is a failure,
    // and is closed (its job aborted) so that the test ends.
    QDeadlineTimer deadline;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!removed && delivered >= 1 && !form.isNull() && form->Busy()) {
            removed = true;
            deadline = QDeadlineTimer(kWindowPatience);
            ExecuteOnDataSet("DELETE FROM \"User\" WHERE \"User Code\"='ADMIN'");
            Module().CheckPermission("Document", "Scan", true);
        }
        if (!removed || !deadline.hasExpired()) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        if (!forced) ADD_FAILURE() << "still open: " << modal->metaObject()->className();
        forced = true;
        if (auto* meter = qobject_cast<TFormsbProgressMeter*>(modal))
            meter->btnAbortClick();
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    watch.start();
    Module().NoAutoOpen = false;
    TModalScript script;
    script.Then("halvo::TformHlvMain", [](QWidget& w) {
        // The scan form over the main window, as Scan Document... opens it.
        ShowScanAndSearch(&w, kArchiveRegistryKey, kScanProfile, "Document", false);
    });
    script.Then("halvo::TformSbScanAndSearch", [&](QWidget& w) {
        form = static_cast<TformSbScanAndSearch*>(&w);
        ASSERT_TRUE(QTest::qWaitFor([&w] {
            if (!TakesInput(w)) w.activateWindow();
            return TakesInput(w);
        }, kWindowPatience));
        ClickThroughWindow(*form->btnScan);
    });
    EXPECT_TRUE(ShowMainWindow(nullptr, DataSetName()));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(removed);
    EXPECT_FALSE(forced);
    EXPECT_TRUE(form.isNull() || !form->isVisible());
    EXPECT_EQ(Prompts().log, Lines{std::string("message User admin ") + kUserGoneText});
    EXPECT_TRUE(Module().NoAutoOpen);
    EXPECT_FALSE(Module().hlvMainDatabase->Connected());
    // The form's device list and its scan: both ended.
    EXPECT_FALSE(helpers.empty());
    for (pid_t helper : helpers) EXPECT_NE(::kill(helper, 0), 0) << helper;
    EXPECT_LT(delivered, 10);
    EXPECT_EQ(Rows(DataSetName(), "SELECT \"Document ID\" FROM \"Document\"").size(), 0u);
}

}  // namespace
}  // namespace halvo::testing
