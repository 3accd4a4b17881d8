// Checks of what a limited edit refuses and of the note that says so, on a
// dialog a test shows: the user types past the edit's length, pastes a
// longer text with Ctrl+V and with the context menu's Paste; each time the
// edit keeps what fits, the note shows with its text, and the note and
// every text above it show whole (the dialog grew to its layout). Emptying
// the edit hides the note.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <memory>
#include <string>

#include "sbedit.h"

namespace halvo::testing {

// Lets the window system's geometry changes reach the widgets.
inline void SettleGeometry() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The Paste action of the edit's context menu, triggered; false when the
// menu has none.
[[nodiscard]] inline bool TriggerContextMenuPaste(TsbRuleEdit& edit) {
    std::unique_ptr<QMenu> menu(edit.CreateContextMenu());
    for (QAction* action : menu->actions())
        if (TsbRuleEdit::IsPasteAction(*action)) {
            action->trigger();
            return true;
        }
    return false;
}

// Every shown label of the dialog lies inside it, at a size that shows its
// whole text: a word-wrapped one at least as tall as its text needs at its
// width, another at least its size hint.
inline void ExpectLabelsWhole(QWidget& dialog) {
    SettleGeometry();
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        SCOPED_TRACE(label->objectName().toStdString());
        const QRect inDialog(label->mapTo(&dialog, QPoint(0, 0)), label->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog))
            << inDialog.x() << "," << inDialog.y() << " " << inDialog.width() << "x" << inDialog.height() << " in "
            << dialog.width() << "x" << dialog.height();
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        } else {
            EXPECT_GE(label->width(), label->sizeHint().width());
            EXPECT_GE(label->height(), label->sizeHint().height());
        }
    }
}

// The edit's refusals through the real widget, each shown by the note with
// the text expected; the long text is longer than the edit takes and made
// of characters it takes.
inline void ExpectRefusalsNoted(QWidget& dialog, TsbRuleEdit& edit, QLabel& note, const std::string& noteText,
                                const QString& longText) {
    ASSERT_GT(longText.size(), edit.maxLength());
    const QString kept = longText.left(edit.maxLength());
    const auto expectNoted = [&](const char* how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(edit.text(), kept);
        EXPECT_TRUE(note.isVisible());
        EXPECT_EQ(note.text().toStdString(), noteText);
        ExpectLabelsWhole(dialog);
        edit.clear();
        EXPECT_FALSE(note.isVisible());
    };
    edit.clear();
    EXPECT_FALSE(note.isVisible());
    ExpectLabelsWhole(dialog);

    QTest::keyClicks(&edit, longText);
    expectNoted("typed");

    QGuiApplication::clipboard()->setText(longText);
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    expectNoted("Ctrl+V");

    ASSERT_TRUE(TriggerContextMenuPaste(edit));
    expectNoted("the context menu's Paste");
}

}  // namespace halvo::testing
