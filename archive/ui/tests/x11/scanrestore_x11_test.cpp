// The import form across a server restart under a window manager (Openbox
// on a private Xvfb display), every click and key through the X server:
// a batch is imported and stored, the server stops and starts again on its
// folder and port (it knows the archive's session no more), the next Import
// meets the error, the new login's note follows it, and the batch imported
// after that from the same form is stored on the new session. The boxes
// are the program's own (the dialogs' prompts), answered by clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sbProgressMeter.h"
#include "sbdialogs.h"
#include "sbdocmanager.h"
#include "sbregistry.h"
#include "sbscanandsearch.h"
// Last: Xlib's macros.
#include "x11_documents_fixture.h"

namespace halvo::testing {
namespace {

class ScanRestoreX11Test : public X11DocumentsFixture {
protected:
    void SetUp() override {
        X11DocumentsFixture::SetUp();
        if (HasFatalFailure()) return;
        Allow("Document", "Import", "Administrators", true);
        // The program's own boxes, not the fixture's recorder.
        RegisterPrompts(&dialogs_);
        ReconnectAsTheArchiveDoes();
        // The new login comes from Import's error, not from the keep-alive.
        Module().Timer1->stop();
    }
    void TearDown() override {
        if (Created()) Module().Reconnect = nullptr;
        RegisterPrompts(&Prompts());
        X11DocumentsFixture::TearDown();
    }


    // Three marked pages in a file of their own.
    std::string Batch(const std::string& name, int mark) {
        std::string bytes;
        for (int k = 1; k <= 3; ++k) WriteTiffPage(bytes, MarkedPage(400, 300, 20 * k, mark, 90000), k > 1);
        const std::string path = Path(name);
        WriteBytes(path, bytes);
        return path;
    }
    std::vector<std::string> Documents() {
        return Rows(DataSetName(), "SELECT \"Document ID\" FROM \"Document\" ORDER BY \"Document ID\"");
    }
    // The file named in the file dialog (pasted whole with Ctrl+V: the
    // dialog completes names typed key by key), then Accept in the viewer
    // once it has loaded the batch. The name field has the keyboard when
    // the dialog opens (the second time holding the first file's name, all
    // selected); each key's effect is waited for before the next, so no
    // key meets the field in a state an earlier one has yet to change.
    void ImportSteps(TModalScript& script, const std::string& file) {
        script.Then("QFileDialog", [this, file](QWidget& w) {
            auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            ASSERT_TRUE(WaitFor([&] {
                if (!w.isActiveWindow()) w.activateWindow();
                return OnTop(*name) && name->hasFocus();
            })) << "the file name never had the keyboard";
            const QString path = QString::fromStdString(file);
            QApplication::clipboard()->setText(path);
            input_.Chord(XK_Control_L, XK_a);
            ASSERT_TRUE(WaitFor([name] { return name->selectedText() == name->text(); }));
            input_.Chord(XK_Control_L, XK_v);
            ASSERT_TRUE(WaitFor([name, path] { return name->text() == path; })) << name->text().toStdString();
            input_.Key(XK_Return);
        });
        script.Then("halvo::TformsbDocManager", [this](QWidget& w) {
            auto& viewer = static_cast<TformsbDocManager&>(w);
            EXPECT_TRUE(WaitFor([&viewer] { return viewer.Loaded(); }));
            ClickWhenOnTop(*viewer.btnAccept);
        });
    }
    // A message box: its text noted, OK clicked.
    void AnswerBox(TModalScript& script, std::vector<std::string>& texts) {
        script.Then("QMessageBox", [this, &texts](QWidget& box) {
            texts.push_back(BoxText(box));
            QAbstractButton* ok = static_cast<QMessageBox&>(box).button(QMessageBox::Ok);
            ASSERT_NE(ok, nullptr);
            ClickWhenOnTop(*ok);
            // Answered once the click came: the next box is another.
            QPointer<QWidget> shown(&box);
            EXPECT_TRUE(WaitFor([shown] { return shown.isNull() || !shown->isVisible(); })) << texts.back();
        });
    }
    // Runs the step on the form once it is idle (a step may come while
    // the accepted pages are still being stored); a form that stays busy
    // is a failure, and the step runs all the same.
    void WhenIdle(TModalScript& script, std::function<void(TformSbScanAndSearch&)> step) {
        script.Then("halvo::TformSbScanAndSearch", [this, step](QWidget& w) {
            auto& form = static_cast<TformSbScanAndSearch&>(w);
            EXPECT_TRUE(WaitFor([&form] { return !form.Busy(); })) << "the form stayed busy";
            step(form);
        });
    }

    TsbDialogPrompts dialogs_;
};

TEST_F(ScanRestoreX11Test, AfterTheServerStartsAgainTheSameImportFormStoresTheNextBatch) {
    std::vector<std::string> afterFirst, boxes;
    TModalScript script;
    WhenIdle(script, [this](TformSbScanAndSearch& form) { ClickWhenOnTop(*form.btnScan); });
    ImportSteps(script, Batch("first.tif", 10));
    WhenIdle(script, [&](TformSbScanAndSearch& form) {
        afterFirst = Documents();
        // The server stops and starts again; the test's own session logs
        // in anew to read what is stored.
        RestartPeer();
        Session().Close();
        Session().Open();
        ClickWhenOnTop(*form.btnScan);
    });
    // Import's error, then the new login's note once it is answered.
    AnswerBox(script, boxes);
    AnswerBox(script, boxes);
    WhenIdle(script, [this](TformSbScanAndSearch& form) { ClickWhenOnTop(*form.btnScan); });
    // In a folder of its own: the file dialog, back in the first one's
    // folder, completes what is pasted with the names it lists there.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("next"))));
    ImportSteps(script, Batch("next/second.tif", 40));
    WhenIdle(script, [this](TformSbScanAndSearch& form) { ClickWhenOnTop(*form.btnClose); });
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kImportProfile, "Document", true));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(afterFirst, (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("is no longer present on the server"), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[1], kConnectionRestoredText);
    EXPECT_EQ(Documents(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    for (int id = 4; id <= 6; ++id) {
        const std::string stored = StoredImage(id);
        ASSERT_FALSE(stored.empty()) << id;
        EXPECT_TRUE(ReadTiffPage(stored, 0) == MarkedPage(400, 300, 20 * (id - 3), 40, 90000)) << id;
    }
}

}  // namespace
}  // namespace halvo::testing
