// Form positions and form values in the registry, and the combo box
// helper, on real widgets of the offscreen platform (800 x 600).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include "sbformstate.h"
#include "sbregistry.h"
#include "settings_folder.h"

namespace halvo::testing {

// Places and values are stored and loaded by the same functions, whose bool argument chooses the
// direction: true stores, false loads. The tests store from one state, load into another and look
// at the registry in between. The probe's bare class name forms part of the key, so a second
// instance of the class finds what the first one left. Further tests check choosing a combo box
// item by its text and setting the screen cursor.
class TformStateProbe : public QDialog {
    Q_OBJECT

public:
    // The fixed size makes the centred place computable: (800 - 400) / 2 = 200 and (600 - 300) / 2
    // = 150.
    TformStateProbe() { resize(400, 300); }
};

namespace {

const std::string kPrefix = kArchiveRegistryKey;
// The parts are joined without a separator, so the prefix has to end with its own.
const std::string kPositions = kPrefix + "Window Positions\\TformStateProbe";

class FormStateTest : public ::testing::Test {
protected:
    TSettingsFolder folder;
};

TEST_F(FormStateTest, TheClassNameIsBare) {
    TformStateProbe form;
    // Qt's class name would carry the namespaces, "halvo::testing::TformStateProbe"; they have to
    // go before the name is used in a key.
    EXPECT_EQ(FormClassName(form), "TformStateProbe");
}

TEST_F(FormStateTest, WithoutAStoredPlaceTheFormIsCentred) {
    // The expected place depends on this screen size, so the test stops if it differs.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
    TformStateProbe form;
    StoreFormPosition(form, kPrefix, false);
    EXPECT_EQ(form.pos(), QPoint(200, 150));  // Left 200, Top 150
    EXPECT_FALSE(RegistryValueExists(kPositions, "Top"));
    // An empty prefix does nothing.
    form.move(5, 6);
    StoreFormPosition(form, "", false);
    StoreFormPosition(form, "", true);
    EXPECT_EQ(form.pos(), QPoint(5, 6));
    EXPECT_FALSE(RegistryKeyExists(kPositions));
}

TEST_F(FormStateTest, ClosedMaximisedReopensMaximisedWithItsLastNormalPlace) {
    {
        TformStateProbe form;
        form.move(10, 20);
        form.resize(500, 400);
        // The first store records the normal place. The second, made while maximised, sets the
        // flag and has to leave these four numbers alone.
        StoreFormPosition(form, kPrefix, true);
        form.setWindowState(Qt::WindowMaximized);
        StoreFormPosition(form, kPrefix, true);
    }
    EXPECT_TRUE(ReadRegistryBool(kPositions, "Maximized"));
    EXPECT_EQ(ReadRegistryInteger(kPositions, "Top"), 20);
    EXPECT_EQ(ReadRegistryInteger(kPositions, "Left"), 10);
    EXPECT_EQ(ReadRegistryInteger(kPositions, "Height"), 400);
    EXPECT_EQ(ReadRegistryInteger(kPositions, "Width"), 500);
    TformStateProbe again;
    StoreFormPosition(again, kPrefix, false);
    EXPECT_TRUE(again.isMaximized());
    EXPECT_EQ(again.pos(), QPoint(10, 20));
    EXPECT_EQ(again.size(), QSize(500, 400));
}

TEST_F(FormStateTest, FormValuesAndWindowValues) {
    TformStateProbe form;
    // A leftover text shows that loading a missing value empties the variable.
    std::string text = "stale";
    StoreFormValue(form, kPrefix, "Last User", text, false, "");
    EXPECT_EQ(text, "");
    EXPECT_FALSE(RegistryValueExists(kPrefix + "FormValues\\TformStateProbe", "Last User"));
    // Storing takes the last argument and leaves the variable as it is.
    StoreFormValue(form, kPrefix, "Last User", text, true, "anne");
    EXPECT_EQ(text, "");
    // Value names match in any case.
    StoreFormValue(form, kPrefix, "last user", text, false, "");
    EXPECT_EQ(text, "anne");
    text = "stale";
    StoreFormValue(form, "", "Last User", text, false, "");
    EXPECT_EQ(text, "");

    StoreWindowPositionValue(form, kPrefix, "Splitter", text, true, "120");
    // Cleared so that "120" can only come from the registry.
    text.clear();
    StoreWindowPositionValue(form, kPrefix, "Splitter", text, false, "");
    EXPECT_EQ(text, "120");
}

TEST(ComboHelper, SelectsTheFirstEqualItemOrKeepsTheSelection) {
    QComboBox combo;
    // "A4" stands at 0 and 3, and the first one wins. "letter" must pass over "Letter", so the
    // comparison minds case, and an unknown text leaves the selection at 2.
    combo.addItems({"A4", "Letter", "letter", "A4"});
    combo.setCurrentIndex(1);
    SelectComboItemByText(combo, "A4");
    EXPECT_EQ(combo.currentIndex(), 0);
    SelectComboItemByText(combo, "letter");
    EXPECT_EQ(combo.currentIndex(), 2);
    SelectComboItemByText(combo, "Legal");
    EXPECT_EQ(combo.currentIndex(), 2);
}

TEST(ScreenCursor, SetAndRestored) {
    SetScreenCursor(Qt::WaitCursor);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The arrow removes the override cursor and does not put an arrow cursor on top.
    SetScreenCursor(Qt::ArrowCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace halvo::testing

#include "sbformstate_test.moc"
