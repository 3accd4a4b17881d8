// Where the forms open: laid out, at least the size they were given where
// the screen has room, and wholly on the screen they open on, on the small
// test screen (800 x 600) and on a large one (1280 x 1024).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QScreen>

#include "optentryarchive.h"
#include "sbentryforms.h"
#include "sbedit.h"
#include "sbformstate.h"
#include "sbregistry.h"
#include "sbsecurityforms.h"
#include "systemforms_fixture.h"

namespace halvo::testing {
namespace {

class FormPlacementTest : public SystemFormsFixture {
protected:
    // Every shown button of the form lies inside the screen's available
    // area; the form itself too.
    static void ExpectOnScreen(QWidget& form, QScreen& screen, const char* name) {
        const QRect area = screen.availableGeometry();
        // Wholly inside unless even its layout's least size is larger.
        if (form.minimumSizeHint().width() <= area.width() && form.minimumSizeHint().height() <= area.height()) {
            EXPECT_TRUE(area.contains(QRect(form.pos(), form.size()))) << name << " on " << area.width();
        }
        int buttons = 0;
        for (QPushButton* button : form.findChildren<QPushButton*>()) {
            if (!button->isVisibleTo(&form)) continue;
            ++buttons;
            const QRect placed(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(area.contains(placed))
                << name << " " << button->objectName().toStdString() << " at " << placed.x() << "," << placed.y()
                << " on " << area.width();
        }
        EXPECT_GT(buttons, 0) << name;
    }
    TsbSecurityContext Context() {
        return TsbSecurityContext{kArchiveRegistryKey, DataSetName(), Module().hlvSessionMain->SessionName()};
    }
};

TEST_F(FormPlacementTest, FormsOpenLaidOutAndWhollyOnTheirScreen) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[0]->geometry().size(), QSize(800, 600));
    EXPECT_EQ(screens[1]->geometry().size(), QSize(1280, 1024));
    for (QScreen* screen : screens) {
        // The place each form stored when it closed on the other screen is
        // forgotten: the form opens on this one.
        DeleteRegistryKey(std::string(kArchiveRegistryKey) + "Window Positions");
        {
            TformOptEntryArchive form(nullptr, kArchiveRegistryKey);
            form.move(screen->geometry().topLeft());
            StoreFormPosition(form, kArchiveRegistryKey, false);
            form.LoadValues();
            form.show();
            ExpectOnScreen(form, *screen, "System Settings");
            // Its layout fits the small screen: the whole form, title
            // edge included, lies on it, its fields scrolled where needed.
            const QRect area = screen->availableGeometry();
            EXPECT_LE(form.minimumSizeHint().height(), area.height());
            EXPECT_LE(form.minimumSizeHint().width(), area.width());
            EXPECT_TRUE(area.contains(form.frameGeometry()))
                << form.frameGeometry().x() << "," << form.frameGeometry().y() << " " << form.frameGeometry().width()
                << " x " << form.frameGeometry().height() << " on " << area.width();
            // Where the screen has room, the fields show unscrolled.
            if (form.sizeHint().height() <= area.height() - 40) {
                for (QWidget* field : {static_cast<QWidget*>(form.edstr[0]), static_cast<QWidget*>(form.ckLog[2])})
                    EXPECT_FALSE(field->visibleRegion().isEmpty()) << field->objectName().toStdString();
            }
            form.close();
        }
        {
            TformStr1ExtendedEntry form;
            form.move(screen->geometry().topLeft());
            form.Prepare("", kArchiveRegistryKey);
            form.show();
            ExpectOnScreen(form, *screen, "Customer Entry");
            form.close();
        }
        {
            TformGroupPermissions form(nullptr, Context());
            form.move(screen->geometry().topLeft());
            form.Load();
            form.show();
            ExpectOnScreen(form, *screen, "Group Permissions");
            // Its given size where the screen has room for it.
            EXPECT_GE(form.width(), std::min(760, screen->availableGeometry().width() - 40));
            EXPECT_GE(form.height(), std::min(480, screen->availableGeometry().height() - 40));
            form.close();
        }
        {
            TformUserManager form(nullptr, Context());
            form.move(screen->geometry().topLeft());
            form.LoadUserList();
            form.show();
            ExpectOnScreen(form, *screen, "User Manager");
            EXPECT_GE(form.width(), 720);
            EXPECT_GE(form.height(), 360);
            form.close();
        }
    }
}

TEST_F(FormPlacementTest, AStoredPlaceOffEveryScreenIsMovedOntoOne) {
    const std::string key = std::string(kArchiveRegistryKey) + "Window Positions\\TformOptEntryArchive";
    WriteRegistryInteger(key, "Top", 3000);
    WriteRegistryInteger(key, "Left", 5000);
    WriteRegistryInteger(key, "Height", 300);
    WriteRegistryInteger(key, "Width", 400);
    TformOptEntryArchive form(nullptr, kArchiveRegistryKey);
    StoreFormPosition(form, kArchiveRegistryKey, false);
    form.show();
    QScreen* primary = QGuiApplication::primaryScreen();
    ExpectOnScreen(form, *primary, "System Settings");
    // Never below what its layout needs.
    EXPECT_GE(form.width(), std::min(form.minimumSizeHint().width(), primary->availableGeometry().width() - 40));
    form.close();
}

}  // namespace
}  // namespace halvo::testing
