// The task pane's components through real widgets: geometry, mouse
// handling, measuring and their edge cases.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTest>

#include "orxerror.h"
#include "orxutilcomps.h"

using namespace halvo;

namespace {

// Drives the task pane's widgets with synthetic mouse events and compares their rectangles,
// heights, hot and pressed states and handler calls with worked values. The three helpers deliver
// a move, a press or a release through sendEvent, which returns after the widget has handled it,
// so the next line can check the effect. Tests that click move the pointer there first, as a real
// mouse would. The widgets get their size from resize() and are not shown. Expected heights of
// text come from QFontMetrics with the panel's own font, so they hold with whichever font the
// machine supplies.
void Move(QWidget* w, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent event(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The left button is given both as the cause and in the held buttons, because Qt counts a button
// as held during its own press event.
void Press(QWidget* w, QPoint at) {
    QMouseEvent event(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The held buttons are empty here: Qt leaves the button just released out of that state.
void Release(QWidget* w, QPoint at) {
    QMouseEvent event(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

TEST(TaskHeader, TitleAndButtonRectanglesFollowTheSize) {
    TORXTaskHeaderPanel header;
    header.resize(185, 25);
    // The title is 185 - 46 = 139 wide and ends at x = 149, which leaves 10 before the button at
    // 159.
    EXPECT_EQ(header.TitleRect(), QRect(10, 0, 185 - 46, 25));
    // Top (0 + 25 - 20) / 2 = 2, from 26 to 6 inside the right edge.
    EXPECT_EQ(header.ButtonRect(), QRect(159, 2, 20, 20));
    header.resize(200, 30);
    // The left edge follows the width, 200 - 26 = 174, and the top centres the button again: (30 -
    // 20) / 2 = 5.
    EXPECT_EQ(header.ButtonRect(), QRect(174, 5, 20, 20));
}

TEST(TaskHeader, PressAndReleaseInsideTheButtonTogglesAndOutsideDoesNot) {
    TORXTaskHeaderPanel header;
    header.resize(185, 25);
    header.SetShowButton(true);
    std::vector<std::string> events;
    header.OnCollapse = [&](TORXTaskHeaderPanel&) { events.push_back("collapse"); };
    header.OnExpand = [&](TORXTaskHeaderPanel&) { events.push_back("expand"); };
    const QPoint inside = header.ButtonRect().center();
    Move(&header, inside);
    EXPECT_TRUE(header.Hot());
    Press(&header, inside);
    EXPECT_TRUE(header.Pressed());
    Release(&header, inside);
    EXPECT_TRUE(header.Collapsed());
    EXPECT_FALSE(header.Pressed());
    // Pressed inside, released after moving out: nothing.
    Move(&header, inside);
    Press(&header, inside);
    // The left button stays held during this move, as in a drag, so the release arrives while the
    // header is pressed but no longer hot.
    Move(&header, QPoint(5, 5), Qt::LeftButton);
    EXPECT_FALSE(header.Hot());
    Release(&header, QPoint(5, 5));
    EXPECT_TRUE(header.Collapsed());
    // Inside again: expands.
    Move(&header, inside);
    Press(&header, inside);
    Release(&header, inside);
    EXPECT_FALSE(header.Collapsed());
    EXPECT_EQ(events, (std::vector<std::string>{"collapse", "expand"}));
    // Setting the value it has runs nothing; a new one runs its event.
    header.SetCollapsed(false);
    header.SetCollapsed(true);
    // Two events came from the clicks. The header is already expanded, so SetCollapsed(false) adds
    // none, and SetCollapsed(true) adds the third.
    EXPECT_EQ(events.size(), 3u);
    // Leaving clears hot and pressed.
    Move(&header, inside);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&header, &leave);
    EXPECT_FALSE(header.Hot());
}

TEST(TaskHeader, WithoutTheButtonTheMouseDoesNothing) {
    TORXTaskHeaderPanel header;
    header.resize(185, 25);
    // ButtonRect() gives a rectangle even without the button, so the mouse goes exactly where the
    // button would be.
    const QPoint inside = header.ButtonRect().center();
    Move(&header, inside);
    Press(&header, inside);
    Release(&header, inside);
    EXPECT_FALSE(header.Hot());
    EXPECT_FALSE(header.Collapsed());
}

TEST(TaskLinks, HeightsFollowTheItemsAndTheImageSize) {
    TORXTaskLinksTaskPanel panel;
    panel.resize(185, 10);
    panel.AdjustHeight(false);
    // Without items only the 8 above and the 8 below the rows remain.
    EXPECT_EQ(panel.height(), 16);
    for (int i = 0; i < 3; ++i) panel.Items().Add().SetCaption(QString("Link %1").arg(i));
    // No AdjustHeight() call follows the additions: the panel resizes itself as items arrive, here
    // to 76.
    EXPECT_EQ(panel.height(), 8 + 3 * 20 + 8);
    TORXImageList images(24, 24);
    panel.SetImages(&images);
    // A row is the image height plus 4. Images of 24 give rows of 28, so the panel grows to 8 + 84
    // + 8 = 100.
    EXPECT_EQ(panel.height(), 8 + 3 * 28 + 8);
    EXPECT_EQ(panel.RowRect(2), QRect(10, 8 + 2 * 28, 185 - 20, 28));
    // A freed image list is forgotten.
    {
        TORXImageList gone(16, 16);
        panel.SetImages(&gone);
    }
    // The list was destroyed at the end of the inner block while the panel still used it. The
    // panel must drop its pointer then, and the image height falls back to 16.
    EXPECT_EQ(panel.Images(), nullptr);
    EXPECT_EQ(panel.ImageHeight(), 16);
}

TEST(TaskLinks, RowsAndTextRectanglesWithAnImageList) {
    TORXTaskLinksTaskPanel panel;
    panel.resize(200, 10);
    TORXImageList images(16, 16);
    panel.SetImages(&images);
    for (int i = 0; i < 4; ++i) panel.Items().Add().SetCaption("Link");
    // The text is centred in the row of 20. A font 14 high, for example, starts (20 - 14) / 2 = 3
    // below the row's top.
    const int lower = (20 - QFontMetrics(panel.font()).height()) / 2;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(panel.RowRect(i), QRect(10, 8 + i * 20, 180, 20));
        // The text starts 20 right of the row's left edge, which leaves room for the image of 16.
        EXPECT_EQ(panel.TextRect(i).topLeft(), QPoint(10 + 20, 8 + i * 20 + lower));
    }
}

TEST(TaskLinks, TheHotItemGetsTheHandAndASeparatorNeverDoes) {
    TORXTaskLinksTaskPanel panel;
    panel.resize(185, 10);
    panel.Items().Add().SetCaption("First");
    // A caption of "-" makes the item a separator. It still has an index and a row of its own, so
    // the third item stays at RowRect(2).
    panel.Items().Add().SetCaption("-");
    panel.Items().Add().SetCaption("Third");
    int clicks = 0;
    // The separator gets a handler too; otherwise a count of zero after clicking it would prove
    // nothing.
    for (int i = 0; i < 3; ++i) panel.Items()[i].OnClick = [&](TORXTaskLinkItem&) { ++clicks; };
    Move(&panel, panel.RowRect(0).center());
    EXPECT_TRUE(panel.Items()[0].Hot());
    EXPECT_EQ(panel.cursor().shape(), Qt::PointingHandCursor);
    Move(&panel, panel.RowRect(1).center());
    EXPECT_FALSE(panel.Items()[0].Hot());
    EXPECT_FALSE(panel.Items()[1].Hot());
    EXPECT_EQ(panel.cursor().shape(), Qt::ArrowCursor);
    Press(&panel, panel.RowRect(1).center());
    Release(&panel, panel.RowRect(1).center());
    EXPECT_EQ(clicks, 0);
    Move(&panel, panel.RowRect(2).center());
    Press(&panel, panel.RowRect(2).center());
    Release(&panel, panel.RowRect(2).center());
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(panel.Pressed());
    // Leaving clears the highlight.
    Move(&panel, panel.RowRect(0).center());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&panel, &leave);
    EXPECT_FALSE(panel.Items()[0].Hot());
}

TEST(TaskLinks, AHandlerThatRebuildsTheItemsLeavesNothingHotAndSeesTheLinksOff) {
    TORXTaskLinksTaskPanel panel;
    panel.resize(185, 10);
    bool enabledDuringClick = true;
    // A std::function rather than auto, because the lambda has to refer to itself by name in the
    // click handlers it installs.
    std::function<void()> rebuild = [&] {
        // During a click this removes the very item whose handler is running, so the panel may not
        // count on that item once the handler returns.
        panel.Items().Clear();
        for (int i = 0; i < 3; ++i) {
            TORXTaskLinkItem& item = panel.Items().Add();
            item.SetCaption(QString("Rebuilt %1").arg(i));
            item.OnClick = [&](TORXTaskLinkItem&) {
                // Stored here and checked after the release, when the links are on again.
                enabledDuringClick = panel.Enabled();
                // Moving over the links while the handler runs lights nothing.
                Move(&panel, panel.RowRect(1).center());
                rebuild();
            };
        }
    };
    // The first call fills the panel directly; the second comes from the click below.
    rebuild();
    Move(&panel, panel.RowRect(0).center());
    Press(&panel, panel.RowRect(0).center());
    Release(&panel, panel.RowRect(0).center());
    EXPECT_FALSE(enabledDuringClick);
    EXPECT_TRUE(panel.Enabled());
    EXPECT_EQ(panel.Items().Count(), 3);
    EXPECT_EQ(panel.Items()[0].Caption(), "Rebuilt 0");
    // Only an item under the pointer may be hot afterwards.
    const QPoint pointer = panel.mapFromGlobal(QCursor::pos());
    for (int i = 0; i < 3; ++i) {
        if (panel.Items()[i].Hot()) {
            EXPECT_TRUE(panel.RowRect(i).contains(pointer)) << i;
        }
    }
}

// The release handler called directly: an exception may not pass Qt's
// event delivery.
struct TOpenLinksPanel : TORXTaskLinksTaskPanel {
    using TORXTaskLinksTaskPanel::mouseReleaseEvent;
};

TEST(TaskLinks, AHandlerThatRaisesStillTurnsTheLinksBackOn) {
    TOpenLinksPanel panel;
    panel.resize(185, 10);
    TORXTaskLinkItem& item = panel.Items().Add();
    item.SetCaption("Fails");
    item.OnClick = [](TORXTaskLinkItem&) { throw EORXRuntimeError("failed"); };
    const QPoint at = panel.RowRect(0).center();
    Move(&panel, at);
    Press(&panel, at);
    QMouseEvent release(QEvent::MouseButtonRelease, at, panel.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    EXPECT_THROW(panel.mouseReleaseEvent(&release), EORXRuntimeError);
    // The exception left through the release handler, yet the panel is enabled and no longer
    // pressed, so both states are restored on the failing path as well.
    EXPECT_TRUE(panel.Enabled());
    EXPECT_FALSE(panel.Pressed());
}

TEST(TaskLinks, ADuplicateNameIsRefusedAndTheOldOneKept) {
    TORXTaskLinksTaskPanel panel;
    TORXTaskLinkItem& a = panel.Items().Add();
    TORXTaskLinkItem& b = panel.Items().Add();
    a.SetName("Start");
    b.SetName("Stop");
    try {
        // "START" and "Start" differ in case alone, so names are compared without regard to case.
        b.SetName("START");
        FAIL();
    } catch (const EORXRuntimeError& e) {
        EXPECT_STREQ(e.what(), "Duplicate task link item");
    }
    EXPECT_EQ(b.Name(), "Stop");
    // Only the case of its own name changes: allowed.
    a.SetName("START");
    EXPECT_EQ(a.Name(), "START");
}

TEST(TaskLinks, AssigningCopiesTheItems) {
    TORXTaskLinksTaskPanel from, to;
    TORXTaskLinkItem& item = from.Items().Add();
    item.SetName("Edit");
    item.SetCaption("Edit Server Options");
    item.SetImageIndex(2);
    item.Tag = 7;
    to.Items().Assign(from.Items());
    ASSERT_EQ(to.Items().Count(), 1);
    EXPECT_EQ(to.Items()[0].Caption(), "Edit Server Options");
    EXPECT_EQ(to.Items()[0].ImageIndex(), 2);
    EXPECT_EQ(to.Items()[0].Tag, 7);
    // The target panel measures itself after the assignment: one row of 20 between the two margins
    // gives 36.
    EXPECT_EQ(to.height(), 8 + 20 + 8);
}

TEST(TaskDetails, HeightsAreTheMeasuredBlocks) {
    TORXDetailsTaskPanel panel;
    panel.resize(205, 10);
    // A margin of 10 on each side leaves 185 for the text.
    const int width = 205 - 20;
    // Measures a wrapped text block. The huge rectangle height (1 << 20) leaves the width as the
    // one limit, so long text wraps instead of being cut off.
    const auto height = [&](const QFont& font, const QString& text) {
        return QFontMetrics(font)
            .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text)
            .height();
    };
    panel.SetTitle("hlvsrvr");
    const int title = height(panel.TitleFont(), "hlvsrvr");
    EXPECT_EQ(panel.height(), title + 16);
    panel.SetDescription("Halvo Database Server");
    const int description = height(panel.font(), "Halvo Database Server");
    EXPECT_EQ(panel.height(), title + 16 + description);
    panel.SetInformation({"Mode: Application", "Port: 12565"});
    // The information lines are measured as one block joined by line breaks, not one by one.
    const int information = height(panel.font(), "Mode: Application\nPort: 12565");
    // The fixed parts add up to 8 + 12 + 12 - 4 = 28 around the three text blocks.
    EXPECT_EQ(panel.height(), 8 + title + description + 12 + information + 12 - 4);
    // Held updates measure once at the end.
    panel.BeginUpdate();
    panel.SetInformation({});
    // Still the old height, although the information is already empty: measuring waits for
    // EndUpdate().
    EXPECT_EQ(panel.height(), 8 + title + description + 12 + information + 12 - 4);
    panel.EndUpdate();
    EXPECT_EQ(panel.height(), title + 16 + description);
    panel.EndUpdate();  // never below zero
    // If the extra EndUpdate() had upset the update count, this title might not be measured at
    // once.
    panel.SetTitle("x");
    EXPECT_EQ(panel.height(), height(panel.TitleFont(), "x") + 16 + description);
}

TEST(TaskDetails, AWidePictureIsScaledAndANarrowOneKeepsItsSize) {
    TORXDetailsTaskPanel panel;
    panel.resize(120, 10);
    panel.SetTitle("T");
    const int title = QFontMetrics(panel.TitleFont())
                          .boundingRect(QRect(0, 0, 100, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, "T")
                          .height();
    QPixmap wide(300, 90);
    wide.fill(Qt::red);
    panel.SetPicture(wide);
    // 100 wide: 90 x 100 / 300 = 30 high.
    EXPECT_EQ(panel.PictureSize(), QSize(100, 30));
    // The picture adds its scaled height and a gap of 12, so the total is title + 58.
    EXPECT_EQ(panel.height(), 8 + title + 12 + 30 + 8);
    QPixmap narrow(40, 20);
    narrow.fill(Qt::blue);
    panel.SetPicture(narrow);
    // 40 is less than the 100 available, so the picture is not enlarged.
    EXPECT_EQ(panel.PictureSize(), QSize(40, 20));
    EXPECT_EQ(panel.height(), 8 + title + 12 + 20 + 8);
}

TEST(TaskPane, ThePaneDrawsInThePaletteAndRedrawsOnAChange) {
    TORXTaskPaneScrollBox box;
    EXPECT_EQ(box.width(), 185);
    EXPECT_EQ(box.height(), 41);
    // Declared after the box that holds its parent, so it is destroyed first and detaches itself.
    // In the other order the box would delete an object on the stack.
    TORXTaskHeaderPanel header(box.Content());
    header.resize(185, 25);
    header.SetSpecial(true);
    EXPECT_EQ(header.BackgroundColor(), header.palette().color(QPalette::Highlight));
    EXPECT_EQ(header.FontColor(), header.palette().color(QPalette::HighlightedText));
    header.SetSpecial(false);
    EXPECT_EQ(header.BackgroundColor(), header.palette().color(QPalette::Button));
    EXPECT_EQ(header.FontColor(), header.palette().color(QPalette::Text));
    QPalette palette = header.palette();
    palette.setColor(QPalette::Button, QColor(1, 2, 3));
    header.setPalette(palette);
    const QImage picture = header.grab().toImage();
    // The point (2, 2) lies left of the title, which starts at x = 10, so it shows plain
    // background.
    EXPECT_EQ(picture.pixelColor(2, 2), QColor(1, 2, 3));
}

}  // namespace
