// The path and text prompts and the date edit's future-date check, answered
// from timers as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCalendarWidget>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "modal_script.h"
#include "orxdatetime.h"
#include "pathentry.h"
#include "refusal_checks.h"
#include "sbdatetimeedit.h"
#include "sbedit.h"
#include "sbprogramhooks.h"

namespace halvo::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A folder of the test's own whose name passes the path filter.
class PathEntryTest : public ::testing::Test {
protected:
    // The process id in the name keeps two runs of the tests out of each other's folder. The
    // folder is emptied before it is made, since a run that ended early may have left files under
    // a process id that has come round again.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("halvoprompts" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Root() const { return root_.string(); }

    fs::path root_;
};

// ShowPathEntryForm does not return until its dialog closes, so the answers have to be queued
// before the call. The path comes back just as typed, with no separator added. Done() then proves
// that the queued step really ran.
TEST_F(PathEntryTest, AnExistingFolderClosesAtOnce) {
    TModalScript script;
    script.Then("halvo::TformPathEntry", [&](QWidget& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Update Directory"));
        EXPECT_EQ(Child<QLabel>(form, "lblInstruct")->text(), QStringLiteral("Where?"));
        SetEdit(form, "edPath", Root());
        Click(form, "btnOK");
    });
    EXPECT_EQ(ShowPathEntryForm(nullptr, "Update Directory", "Where?", "", "", ""), Root());
    EXPECT_TRUE(script.Done());
}

TEST_F(PathEntryTest, ANewNestedFolderIsCreatedOnlyAfterYes) {
    // Three levels are missing at once, so after Yes the parents "a" and "a/b" have to be created
    // along with "c".
    const std::string folder = Root() + "/a/b/c";
    Lines texts;
    TModalScript script;
    script.Then("halvo::TformPathEntry",
                [&](QWidget& form) {
                    SetEdit(form, "edPath", folder);
                    Click(form, "btnOK");
                })
        .Then("QMessageBox", Note(texts, QMessageBox::No))
        .Then("halvo::TformPathEntry",
              [&](QWidget& form) {
                  // No keeps the dialog open and creates nothing.
                  EXPECT_FALSE(fs::exists(Root() + "/a"));
                  // OK is clicked without typing again: the form must have kept the path through
                  // the No, or the second question and the returned folder would not match.
                  Click(form, "btnOK");
              })
        .Then("QMessageBox", Note(texts, QMessageBox::Yes));
    EXPECT_EQ(ShowPathEntryForm(nullptr, "Path", "Path:", "", "", ""), folder);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{kCreateDirectoryQuestion, kCreateDirectoryQuestion}));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(PathEntryTest, AFolderThatCannotBeCreatedShowsTheErrorAndStays) {
    // A plain file stands where a parent folder would go.
    std::ofstream(Root() + "/file").put('x');
    Lines texts;
    TModalScript script;
    script.Then("halvo::TformPathEntry",
                [&](QWidget& form) {
                    // The parent of "sub" is a plain file, so creating the folder fails whatever
                    // rights the test runs with. Two message boxes follow one click: the question,
                    // answered Yes, and then the error. The form must still be open after them for
                    // Cancel to be clicked.
                    SetEdit(form, "edPath", Root() + "/file/sub");
                    Click(form, "btnOK");
                })
        .Then("QMessageBox", Note(texts, QMessageBox::Yes))
        .Then("QMessageBox", Note(texts))
        .Then("halvo::TformPathEntry", [](QWidget& form) { Click(form, "btnCancel"); });
    EXPECT_EQ(ShowPathEntryForm(nullptr, "Path", "Path:", "", "", ""), "");
    EXPECT_TRUE(script.Done());
    // This one is an ASSERT because the next line indexes the second text; going on with fewer
    // texts would read past the end.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find("file/sub"), std::string::npos) << texts[1];
}

TEST_F(PathEntryTest, BrowsingFillsTheFolderOfTheChosenFileWithItsSeparator) {
    fs::create_directories(Root() + "/update");
    // The file has to exist for the dialog to select it. Its name has no extension and serves
    // whole as the filter: "Program|HalvoDocArchive" passed below reaches Qt as "Program
    // (HalvoDocArchive)".
    const std::string file = Root() + "/update/HalvoDocArchive";
    std::ofstream(file).put('x');
    TModalScript script;
    script.Then("halvo::TformPathEntry", [](QWidget& form) { Click(form, "Button3"); })
        .Then("QFileDialog",
              [&](QWidget& dialog) {
                  auto& files = static_cast<QFileDialog&>(dialog);
                  EXPECT_EQ(files.nameFilters(), QStringList{QStringLiteral("Program (HalvoDocArchive)")});
                  files.selectFile(QString::fromStdString(file));
                  // accept() is protected in QFileDialog, so it is called by name through the
                  // meta-object, where the access rule does not apply.
                  QMetaObject::invokeMethod(&files, "accept");
              })
        .Then("halvo::TformPathEntry", [&](QWidget& form) {
            // The file name is cut off but the separator before it stays, and OK hands the path
            // back in that form. A typed folder, by contrast, is returned without a separator.
            EXPECT_EQ(Child<QLineEdit>(form, "edPath")->text().toStdString(), Root() + "/update/");
            Click(form, "btnOK");
        });
    EXPECT_EQ(ShowPathEntryForm(nullptr, "Path", "Path:", "HalvoDocArchive", Root(), "Program|HalvoDocArchive"),
              Root() + "/update/");
    EXPECT_TRUE(script.Done());
}

TEST(PathEditTest, TakesOnlyPathCharactersUpTo65) {
    TformPathEntry form(nullptr);
    EXPECT_EQ(form.edPath->maxLength(), kPromptEditLength);
    // Characters are judged one by one as they are typed: "*", "?" and "|" drop out and the
    // letters after them still go in, which turns b*c?d|e into bcde. Further down, 70 typed
    // letters leave as many as the edit's length allows.
    QTest::keyClicks(form.edPath, QStringLiteral("C:\\a/b*c?d|e"));
    EXPECT_EQ(form.edPath->text(), QStringLiteral("C:\\a/bcde"));
    form.edPath->clear();
    QTest::keyClicks(form.edPath, QString(70, QLatin1Char('x')));
    EXPECT_EQ(form.edPath->text().size(), kPromptEditLength);
    // FolderOfFile cuts after the last separator of either kind. In "/srv/a\\b/c" that is the
    // final "/", so the backslash further left stays in the folder. A name without a separator has
    // no folder and gives an empty text.
    EXPECT_EQ(FolderOfFile("C:\\data\\x.add"), "C:\\data\\");
    EXPECT_EQ(FolderOfFile("/srv/a\\b/c"), "/srv/a\\b/");
    EXPECT_EQ(FolderOfFile("plain"), "");
}

TEST_F(PathEntryTest, TheProgramAsksThroughTheRegisteredPrompt) {
    InstallPathEntry();
    TModalScript script;
    script.Then("halvo::TformPathEntry", [&](QWidget& form) {
        SetEdit(form, "edPath", Root());
        Click(form, "btnOK");
    });
    EXPECT_EQ(ShowPathEntry(nullptr, "Update Directory", "Please Enter Your Update Directory:", "", "", ""), Root());
    EXPECT_TRUE(script.Done());
    // The registered prompt would outlive this test, so it is taken out again for the tests that
    // run after it in the same process. The checks above are EXPECTs, so a failing one does not
    // skip this line.
    RegisterShowPathEntry(nullptr);
}

TEST(AskForStringTest, AnEmptyTextIsRefusedAndCancelGivesNothing) {
    Lines texts;
    TModalScript script;
    script.Then("halvo::TformAskforString",
                [&](QWidget& form) {
                    // The fourth argument of ShowAskForString is the text the edit starts with. It
                    // is checked before SetEdit empties the edit to provoke the refusal.
                    EXPECT_EQ(Child<QLineEdit>(form, "edPath")->text(), QStringLiteral("Monthly"));
                    EXPECT_EQ(form.windowTitle(), QStringLiteral("Rename Report"));
                    SetEdit(form, "edPath", "");
                    Click(form, "btnOK");
                })
        .Then("QMessageBox", Note(texts))
        .Then("halvo::TformAskforString", [](QWidget& form) {
            SetEdit(form, "edPath", "Quarterly");
            Click(form, "btnOK");
        });
    EXPECT_EQ(ShowAskForString(nullptr, "Rename Report", "Please enter the new report name:", "Monthly"),
              "Quarterly");
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, Lines{kEnterNameText});

    // Cancel needs a run of its own, as the first form was closed by OK. The result is the empty
    // text and not the starting "Monthly", so a caller can tell a cancelled prompt from an
    // unchanged name.
    TModalScript cancel;
    cancel.Then("halvo::TformAskforString", [](QWidget& form) { Click(form, "btnCancel"); });
    EXPECT_EQ(ShowAskForString(nullptr, "Rename Report", "Name:", "Monthly"), "");
    EXPECT_TRUE(cancel.Done());
}

// The two prompts' edits say what they refuse, the fixed-size form
// growing to show the note whole; a default or browsed text the length cuts
// shows it from the start.
TEST(PromptRefusalTest, BothPromptsSayWhatTheirEditRefused) {
    // The start has 15 characters and 54 more follow, 69 in all and 4 over the limit of 65. Each
    // character is one the edit takes, so the length alone causes the refusals.
    const QString longFolder = QStringLiteral("/srv/HalvoData/") + QString(54, QLatin1Char('f'));
    const std::string folderNote =
        "A character was not taken: a folder holds only letters, digits, blanks, \":\", \"\\\" and \"/\", at most 65 "
        "characters.";
    TModalScript script;
    script.Then("halvo::TformPathEntry", [&](QWidget& w) {
        auto& form = static_cast<TformPathEntry&>(w);
        ExpectRefusalsNoted(w, *form.edPath, *form.lblRefused, folderNote, longFolder);
        // ExpectRefusalsNoted leaves the edit empty, so the form is closed by Cancel, which
        // accounts for the empty result below.
        Click(w, "btnCancel");
    });
    EXPECT_EQ(ShowPathEntryForm(nullptr, "Path", "Path:", "", "", "*"), "");
    EXPECT_TRUE(script.Done());

    const QString longName = QString(69, QLatin1Char('n'));
    TModalScript ask;
    ask.Then("halvo::TformAskforString", [&](QWidget& w) {
        auto& form = static_cast<TformAskforString&>(w);
        // The starting name has 69 characters and is cut to 65 before the user does anything. This
        // state has to be checked first, because ExpectRefusalsNoted begins by clearing the edit,
        // which hides the note.
        EXPECT_EQ(form.edPath->text(), longName.left(65));
        EXPECT_TRUE(form.lblRefused->isVisible());
        ExpectLabelsWhole(w);
        ExpectRefusalsNoted(w, *form.edPath, *form.lblRefused,
                            "A character was not taken: a name holds at most 65 characters.", longName);
        Click(w, "btnCancel");
    });
    EXPECT_EQ(ShowAskForString(nullptr, "Rename Report", "Name:", longName.toStdString()), "");
    EXPECT_TRUE(ask.Done());
}

// The date edit with the clock at 23:59:59 on 14 March 2025, in a window
// with a second control to move the focus to.
class DateEditTest : public ::testing::Test {
protected:
    // The American locale fixes the order month/day/year that the texts in these tests rely on,
    // and the set clock fixes what counts as today. The window must be active before a test
    // starts, as a widget in an inactive window does not get the keyboard focus.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetWallClock([](bool) { return TORXTimestampFields{2025, 3, 14, 23, 59, 59, 0}; });
        window_ = std::make_unique<QWidget>();
        edit_ = new tsbdateTimeEdit(window_.get());
        other_ = new QLineEdit(window_.get());
        other_->move(0, 40);
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    void TearDown() override {
        // The window goes first and takes both edits with it, while clock and locale are still the
        // test's. Both settings are process-wide, so they are put back for later tests.
        window_.reset();
        SetWallClock({});
        QLocale::setDefault(QLocale::system());
    }
    // Types the text into the edit and moves the focus away.
    void TypeAndLeave(const QString& text) {
        Activate();
        edit_->setFocus();
        ASSERT_TRUE(edit_->hasFocus());
        edit_->clear();
        QTest::keyClicks(edit_, text);
        // Leaving the edit is what starts the future-date check, and its question is answered
        // before setFocus returns. A test that expects the question must therefore have its script
        // in place before it calls TypeAndLeave.
        other_->setFocus();
    }

    // A closed message box leaves the window to be activated again.
    void Activate() {
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    // The window owns both edits as their Qt parent. The plain pointers below are not deleted by
    // hand and must not be used once the window is reset.
    std::unique_ptr<QWidget> window_;
    tsbdateTimeEdit* edit_ = nullptr;
    QLineEdit* other_ = nullptr;
};

TEST_F(DateEditTest, ShowsAndReadsTheLocalesShortDate) {
    EXPECT_FALSE(edit_->FutureDateCheck());
    edit_->SetDate(QDate(2025, 3, 14));
    EXPECT_EQ(edit_->text(), QStringLiteral("3/14/25"));
    EXPECT_EQ(edit_->Date(), QDate(2025, 3, 14));
    // A two-digit year is placed in a century by a turning point: with the clock in 2025, 40 is
    // read as 2040 but 46 as 1946, so the turn lies between the two.
    edit_->setText(QStringLiteral("7/1/40"));
    EXPECT_EQ(edit_->Date(), QDate(2040, 7, 1));
    edit_->setText(QStringLiteral("7/1/46"));
    EXPECT_EQ(edit_->Date(), QDate(1946, 7, 1));
    edit_->clear();
    EXPECT_FALSE(edit_->Date().isValid());
    edit_->setText(QStringLiteral("13/45/25"));
    EXPECT_FALSE(edit_->Date().isValid());
}

TEST_F(DateEditTest, TheCalendarSetsTheDate) {
    edit_->setFocus();
    QTest::keyClick(edit_, Qt::Key_F4);
    ASSERT_TRUE(edit_->Calendar()->isVisible());
    // The edit is still empty, so the calendar opens on today, and that is the date of the set
    // clock, not of the machine.
    EXPECT_EQ(edit_->Calendar()->selectedDate(), QDate(2025, 3, 14));
    edit_->Calendar()->setSelectedDate(QDate(2025, 2, 3));
    // Selecting a date in a QCalendarWidget by code does not emit activated, the signal a user's
    // Enter or double click sends. It is emitted by hand here, and it is what closes the calendar
    // and fills the edit.
    emit edit_->Calendar()->activated(QDate(2025, 2, 3));
    EXPECT_FALSE(edit_->Calendar()->isVisible());
    EXPECT_EQ(edit_->Date(), QDate(2025, 2, 3));
}

TEST_F(DateEditTest, OnlyAFutureDateAsksWhenTheCheckIsOn) {
    edit_->SetFutureDateCheck(true);
    // The one list collects the questions of all the blocks below, so the expected count runs on:
    // none, then two after Yes and No, still two while another window is active, and three at the
    // end.
    Lines texts;
    // Today and an empty edit pass without a question.
    TypeAndLeave(QStringLiteral("3/14/25"));
    TypeAndLeave(QString());
    EXPECT_TRUE(texts.empty());

    {
        TModalScript script;
        script.Then("QMessageBox", Note(texts, QMessageBox::Yes));
        TypeAndLeave(QStringLiteral("3/15/25"));
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(edit_->Date(), QDate(2025, 3, 15));
    }
    {
        TModalScript script;
        script.Then("QMessageBox", Note(texts, QMessageBox::No));
        TypeAndLeave(QStringLiteral("3/15/25"));
        EXPECT_TRUE(script.Done());
        // No throws the date away, whereas Yes above kept it. focusWidget() is asked first because
        // it reports the window's remembered focus even while the window is inactive, when
        // hasFocus() would be false.
        EXPECT_TRUE(edit_->text().isEmpty());
        // The focus stays in the edit once its window is active again.
        EXPECT_EQ(window_->focusWidget(), edit_);
        Activate();
        EXPECT_TRUE(edit_->hasFocus());
    }
    EXPECT_EQ(texts, (Lines{kFutureDateQuestion, kFutureDateQuestion}));

    // Another window taking the focus does not leave the edit.
    {
        Activate();
        edit_->setFocus();
        // The No above emptied the edit, so the keys give exactly 3/15/25. When the other window
        // becomes active the edit loses the keyboard, yet the date stays unasked. The question
        // comes only after the window is active again and the focus moves to the second control.
        QTest::keyClicks(edit_, QStringLiteral("3/15/25"));
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        EXPECT_EQ(texts.size(), 2u);
        EXPECT_EQ(edit_->Date(), QDate(2025, 3, 15));
    }
    Activate();
    TModalScript later;
    later.Then("QMessageBox", Note(texts, QMessageBox::Yes));
    other_->setFocus();
    EXPECT_TRUE(later.Done());
    EXPECT_EQ(texts.size(), 3u);

    // The date that has just been asked about now passes without a question, and the count of
    // three does not move.
    edit_->SetFutureDateCheck(false);
    TypeAndLeave(QStringLiteral("3/15/25"));
    EXPECT_EQ(edit_->Date(), QDate(2025, 3, 15));
    EXPECT_EQ(texts.size(), 3u);
}

}  // namespace
}  // namespace halvo::testing
