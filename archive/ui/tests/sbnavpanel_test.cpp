// The navigation panel, the lookup search button and the list forms' base
// on real widgets.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "sblookupsearchbutton.h"
#include "sbnavpanel.h"

namespace halvo::testing {
namespace {

// Checks button placement, naming and hover looks on a navigation panel, then the lookup search
// button and a base form. The fixture builds a fresh panel for each test, and its helpers make
// tagged actions and find buttons by their numbered object names. Tests load actions into the
// panel, then read geometry, fonts, colours and the attached action back from the buttons. The
// fixture's action list grows over repeated calls within a test, so its indexes count actions
// made, not buttons shown.
class NavpanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel = std::make_unique<tsbNavpanel>();
        // Set before any load because button widths follow the panel: 160 gives buttons of 155.
        panel->resize(160, 400);
    }
    // Actions with the tags ("Tag" unset for -1), all visible.
    QList<QAction*> Actions(std::initializer_list<int> tags) {
        QList<QAction*> list;
        for (int tag : tags) {
            auto* action = new QAction(QStringLiteral("Action %1").arg(actions.size() + 1), &owner);
            // With -1 the property stays unset, which the panel places like tag 0.
            if (tag >= 0) action->setProperty("Tag", tag);
            actions.push_back(action);
            list.push_back(action);
        }
        return list;
    }
    // Gives null when no child bears that name, which is how tests show that a button was never
    // made or has been freed.
    tsblbSpeedButton* Button(int number) const {
        return panel->findChild<tsblbSpeedButton*>(QStringLiteral("tsblbSpeedButton%1").arg(number));
    }

    // Members are destroyed in reverse order, so the panel and its buttons go before this owner
    // deletes the actions they refer to.
    QObject owner;
    QList<QAction*> actions;
    std::unique_ptr<tsbNavpanel> panel;
};

TEST_F(NavpanelTest, TagsPlaceTheButtons) {
    panel->LoadActions(Actions({5, -1, 0, 5, 0}), true);
    // Rows are 19 apart starting from 2, and tag 5 adds 9 above itself: 2+9=11, 30, 49, then
    // 49+19+9=77, 96.
    const int tops[] = {11, 30, 49, 77, 96};
    for (int i = 0; i < 5; ++i) {
        tsblbSpeedButton* button = Button(i + 1);
        ASSERT_NE(button, nullptr) << i;
        EXPECT_EQ(button->y(), tops[i]) << i;
        EXPECT_EQ(button->x(), 3);
        EXPECT_EQ(button->width(), panel->width() - 5);
        EXPECT_EQ(button->text(), actions[i]->text());
        EXPECT_EQ(button->Action(), actions[i]);
        EXPECT_EQ(button->font().pointSize(), 8);
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(Qt::white));
    }
    EXPECT_EQ(Button(6), nullptr);
    // Another tag is an ordinary link with space above it.
    tsblbSpeedButton* spaced = panel->AddButton(Actions({2})[0]);
    EXPECT_EQ(spaced->y(), 96 + 28);
    EXPECT_FALSE(spaced->font().bold());
    EXPECT_EQ(spaced->objectName(), "tsblbSpeedButton6");
}

TEST_F(NavpanelTest, InvisibleActionsGetNoButton) {
    QList<QAction*> list = Actions({0, 0, 0});
    list[1]->setVisible(false);
    panel->LoadActions(list, true);
    ASSERT_NE(Button(2), nullptr);
    // Names and rows skip the hidden action: the third action becomes button 2 at 2+19=21, leaving
    // no gap.
    EXPECT_EQ(Button(2)->Action(), list[2]);
    EXPECT_EQ(Button(1)->y(), 2);
    EXPECT_EQ(Button(2)->y(), 21);
    EXPECT_EQ(Button(3), nullptr);
}

TEST_F(NavpanelTest, LoadingAgainHidesOrFreesTheFirstSet) {
    panel->LoadActions(Actions({0, 0, 0, 0, 0}), true);
    panel->LoadActions(Actions({0, 0}), false);
    // With false the earlier buttons are only moved out of sight at x -200. They keep their names,
    // so the new ones start at 6, while the rows start again at 2.
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(Button(n)->x(), -200) << n;
    EXPECT_EQ(Button(6)->x(), 3);
    EXPECT_EQ(Button(6)->y(), 2);
    // Index 5 is the sixth action made in this test, the first of the second load.
    EXPECT_EQ(Button(6)->Action(), actions[5]);
    EXPECT_EQ(Button(7)->y(), 21);
    EXPECT_EQ(Button(8), nullptr);

    // Freeing stops at the first missing name.
    delete Button(3);
    // Buttons 1 and 2 are freed, the gap at 3 ends the search, and 4 to 7 survive.
    panel->LoadActions(Actions({0}), true);
    EXPECT_EQ(Button(2), nullptr);
    EXPECT_NE(Button(4), nullptr);
    EXPECT_NE(Button(7), nullptr);
    // The new button takes the first free name.
    ASSERT_NE(Button(1), nullptr);
    EXPECT_EQ(Button(1)->Action(), actions.back());
    EXPECT_EQ(Button(1)->x(), 3);
    // Runs pending deferred deletions now, while the panel still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(NavpanelTest, HeadingsAndLinksLookAndActAsTheirTagSays) {
    panel->LoadActions(Actions({5, 0}), true);
    const QColor dark = QGuiApplication::palette().color(QPalette::Dark);
    const QColor mid = QGuiApplication::palette().color(QPalette::Mid);
    // If the palette gave both roles one colour, the hover checks below could not tell a change
    // from none.
    ASSERT_NE(dark, mid);
    tsblbSpeedButton* heading = Button(1);
    tsblbSpeedButton* link = Button(2);
    EXPECT_TRUE(heading->font().bold());
    EXPECT_EQ(heading->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(link->font().bold());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(link->LightColor(), dark);
    EXPECT_EQ(link->ShadowColor(), dark);

    // Sent straight to the buttons, so the hover checks depend neither on the real pointer nor on
    // a shown window.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->LightColor(), mid);
    EXPECT_EQ(link->ShadowColor(), mid);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_EQ(link->LightColor(), dark);
    EXPECT_EQ(link->ShadowColor(), dark);
    // A heading ignores the pointer and keeps its resting colour.
    QCoreApplication::sendEvent(heading, &enter);
    EXPECT_EQ(heading->LightColor(), dark);

    QSignalSpy triggered(actions[1], &QAction::triggered);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(triggered.count(), 1);
}

// Records what the button passes on; the starting values differ from those expected after a click,
// so an untouched field fails the test.
class SearchProbe : public TsbLookupSearchable {
public:
    void SearchLookup(bool showSelect, const std::string& cancelCaption) override {
        ++searches;
        lastShowSelect = showSelect;
        lastCaption = cancelCaption;
    }
    int searches = 0;
    bool lastShowSelect = false;
    std::string lastCaption = "unset";
};

TEST(LookupSearchButtonTest, AClickSearchesOnlyWithALookup) {
    tsbLookupSearchButton button;
    EXPECT_TRUE(button.autoRaise());
    EXPECT_EQ(button.toolTip(), "F6 Search");
    EXPECT_FALSE(button.icon().isNull());
    QSignalSpy clicked(&button, &QToolButton::clicked);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Without a lookup the click is still signalled and simply starts no search.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    SearchProbe probe;
    button.SetLookup(&probe);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(probe.searches, 1);
    EXPECT_TRUE(probe.lastShowSelect);
    EXPECT_EQ(probe.lastCaption, "");
}

TEST(BaseFormTest, TheBaseGathersNothingAndAnswersTrue) {
    TformSBBase form;
    form.FieldNames.push_back("Name");
    EXPECT_TRUE(form.GatherFieldValues({"Name", "Code"}));
    EXPECT_EQ(form.FieldNames.size(), 1u);
    EXPECT_TRUE(form.FieldValues.empty());
    // Filled beforehand so that a base that cleared or replaced the text would show.
    std::string text = "kept";
    form.GetResultText(text);
    EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace halvo::testing
