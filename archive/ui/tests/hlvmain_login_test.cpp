// The main window when its user is removed, or loses every group, at
// another desk while logged in: two sessions on the suite's server, the
// archive's and the other desk's; the user's next action goes through the
// window system.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <functional>
#include <string>

#include "hlvmain.h"
#include "list_fixture.h"
#include "sbdatabase.h"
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

}  // namespace
}  // namespace halvo::testing
