// The server and data-set entry dialogs on real widgets, answered from the
// event loop they run; the data-set name is checked against a real server.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "archive_fixture.h"
#include "modal_script.h"
#include "refusal_checks.h"
#include "sbedit.h"
#include "sblogin.h"
#include "sbserverdialogs.h"
#include "sbsystem.h"

namespace halvo::testing {
namespace {

using Texts = std::vector<std::string>;

// Shared by the server and first-data-set dialog tests. A Show call returns only when its dialog
// has closed, so each test first queues its steps with Then, one per window expected and in order
// of appearance, then makes the call. Boxes answered through Note leave their text in messages,
// which is compared afterwards, and Done is checked to see that the queue was used up.
class ServerDialogsTest : public ::testing::Test {
protected:
    TModalScript script;
    Texts messages;
};

// One ShowServerSelect call runs through three rounds: OK with no row chosen and a double click
// with no current row each bring the message and then the dialog again, and a double click on a
// current row ends it. A second call covers the empty texts and Cancel.
TEST_F(ServerDialogsTest, ServerSelectOffersTheSortedListAndWantsAChoice) {
    script.Then("halvo::TformServerSelect", [](QWidget& w) {
        auto& dialog = static_cast<TformServerSelect&>(w);
        EXPECT_EQ(dialog.windowTitle(), "Archive Server Selection");
        EXPECT_EQ(dialog.lblInstruct->text(), "Please the database server:");
        ASSERT_EQ(dialog.lbServers->count(), 3);
        EXPECT_EQ(dialog.lbServers->item(0)->text(), "alpha");
        EXPECT_EQ(dialog.lbServers->item(1)->text(), "beta");
        EXPECT_EQ(dialog.lbServers->item(2)->text(), "gamma");
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformServerSelect", [](QWidget& w) {
        auto& dialog = static_cast<TformServerSelect&>(w);
        // Emitting the signal by hand does not make the item current, as a real double click
        // would. The dialog goes by the current row, not by the item the signal carries, so this
        // is refused like the plain OK.
        emit dialog.lbServers->itemDoubleClicked(dialog.lbServers->item(0));
    });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformServerSelect", [](QWidget& w) {
        auto& dialog = static_cast<TformServerSelect&>(w);
        // Row 1 is "beta" in the sorted list but "alpha" in the order passed in, so the result
        // also shows that the choice is read from the sorted list.
        dialog.lbServers->setCurrentRow(1);
        emit dialog.lbServers->itemDoubleClicked(dialog.lbServers->item(1));
    });
    EXPECT_EQ(ShowServerSelect(nullptr, "Archive Server Selection", "Please the database server:",
                               {"gamma", "alpha", "beta"}),
              "beta");
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{"You must select a server.", "You must select a server."}));

    script.Then("halvo::TformServerSelect", [](QWidget& w) {
        EXPECT_EQ(static_cast<TformServerSelect&>(w).lblInstruct->text(), "Please Select Server:");
        Click(w, "btnCancel");
    });
    // An empty instruction falls back to the dialog's own text, checked in the step above. Cancel
    // returns an empty string even when there is just one server to choose.
    EXPECT_EQ(ShowServerSelect(nullptr, "", "", {"one"}), "");
    EXPECT_TRUE(script.Done());
}

// A single ShowServerEntry call takes all the steps: seven refused folders, a good folder answered
// No, then the same folder answered Yes. Each refusal or No leads back to the entry dialog, so
// entry steps and box steps must alternate in the queue.
TEST_F(ServerDialogsTest, ServerEntryAcceptsOnlyAnAbsoluteFolderOfTheServer) {
    const std::string formMessage =
        "You must enter a local path relative to the server, in the form of \"/Path\".  Example:  "
        "/srv/HalvoData/DocumentArchiveData\"";
    const std::string unc = "You must enter a local path relative to the server, UNC is not accepted.";
    struct Case {
        const char* folder;
        std::string message;
    };
    // A doubled slash counts as UNC wherever it stands, as in "/srv//archive". The UNC test has to
    // come before the form test: "\\server\share" does not start with "/" either, yet it must get
    // the UNC message. "D:", "data" and "d:\archive" have no doubled separator and fail on the
    // missing leading "/".
    const Case cases[] = {
        {"", "You must enter a path."}, {"\\\\server\\share", unc}, {"//server/share", unc},
        {"/srv//archive", unc},         {"D:", formMessage},        {"data", formMessage},
        {"d:\\archive", formMessage},
    };
    for (const Case& c : cases) {
        // The step runs later, inside ShowServerEntry. Capturing c by reference still works then,
        // because it refers to the element of cases, which outlives the loop, and not to a copy
        // made for one pass.
        script.Then("halvo::TformServerEntry", [&c](QWidget& w) {
            SetEdit(w, "edPath", c.folder);
            Click(w, "btnOK");
        });
        script.Then("QMessageBox", Note(messages));
    }
    script.Then("halvo::TformServerEntry", [](QWidget& w) {
        SetEdit(w, "edPath", "/srv/archive");
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", Note(messages, QMessageBox::No));
    script.Then("halvo::TformServerEntry", [](QWidget& w) {
        auto& dialog = static_cast<TformServerEntry&>(w);
        EXPECT_EQ(dialog.windowTitle(), "Halvo Data Path Entry");
        // The folder typed before the No is still in the field, so OK without retyping asks the
        // same question a second time.
        EXPECT_EQ(dialog.edPath->text(), "/srv/archive");
        EXPECT_EQ(dialog.edPath->maxLength(), 65);
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    EXPECT_EQ(ShowServerEntry(nullptr, "fileserver", "/srv/start"), "/srv/archive");
    EXPECT_TRUE(script.Done());
    Texts expected;
    for (const Case& c : cases) expected.push_back(c.message);
    const std::string question = "This will create a new Data Repository on server \"fileserver\" in folder "
                                 "\"/srv/archive\".\nDo you want to continue?";
    expected.push_back(question);
    expected.push_back(question);
    EXPECT_EQ(messages, expected);
}

// 69 characters of a folder, and of a data-set name; the fields take 65.
const QString kLongFolder = QStringLiteral("/srv/HalvoData/") + QString(54, QLatin1Char('f'));
// 15 characters plus 54 make 69, four more than the field takes, so left(65) keeps 50 of the
// fillers. All are letters, which the name filter lets through, so only the length can cause a
// refusal.
const QString kLongName = QStringLiteral("DocumentArchive") + QString(54, QLatin1Char('N'));
constexpr char kFolderNote[] = "A character was not taken: a folder holds at most 65 characters.";
constexpr char kNameNote[] =
    "A character was not taken: a data-set name holds only letters, digits, blanks, \":\", \"\\\" and \"/\", at "
    "most 65 characters.";

// The question names the folder the field kept, and the note that says it
// was cut shows beside it.
TEST_F(ServerDialogsTest, ServerEntrySaysWhatItsFolderRefusedBeforeTheQuestionNamesIt) {
    // A QPointer turns null if the dialog is destroyed, so the box step can test it before use; a
    // dialog gone by then would leave noteBesideQuestion false and not crash the test.
    QPointer<TformServerEntry> shown;
    bool noteBesideQuestion = false;
    script.Then("halvo::TformServerEntry", [&](QWidget& w) {
        auto& dialog = static_cast<TformServerEntry&>(w);
        shown = &dialog;
        EXPECT_EQ(dialog.edPath->maxLength(), 65);
        ExpectRefusalsNoted(w, *dialog.edPath, *dialog.lblRefused, kFolderNote, kLongFolder);
        // The folder goes in by Ctrl+V, the way a user would paste it. The field must keep its
        // first 65 characters, since the question expected at the end names exactly those.
        QGuiApplication::clipboard()->setText(kLongFolder);
        QTest::keyClick(dialog.edPath, Qt::Key_V, Qt::ControlModifier);
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", [&](QWidget& box) {
        // Read while the question is open. isVisible is true only if the parent windows are shown
        // as well, so this also proves that the entry dialog stays on screen behind the box.
        noteBesideQuestion = shown != nullptr && shown->lblRefused->isVisible();
        // Note returns a handler, called here directly so that one step can make its own check
        // first and then record the text and answer No.
        Note(messages, QMessageBox::No)(box);
    });
    script.Then("halvo::TformServerEntry", [](QWidget& w) { Click(w, "btnCancel"); });
    EXPECT_EQ(ShowServerEntry(nullptr, "fileserver", ""), "");
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(noteBesideQuestion);
    EXPECT_EQ(messages, Texts{"This will create a new Data Repository on server \"fileserver\" in folder \"" +
                              kLongFolder.left(65).toStdString() + "\".\nDo you want to continue?"});
}

// A stored folder longer than the field is cut with the note shown from
// the start, whole.
TEST_F(ServerDialogsTest, ServerEntryShowsTheNoteForALongerStoredFolder) {
    // Nothing is typed in this step, so the note can only come from filling the field with the
    // 69-character folder passed to ShowServerEntry.
    script.Then("halvo::TformServerEntry", [](QWidget& w) {
        auto& dialog = static_cast<TformServerEntry&>(w);
        EXPECT_EQ(dialog.edPath->text(), kLongFolder.left(65));
        EXPECT_TRUE(dialog.lblRefused->isVisible());
        EXPECT_EQ(dialog.lblRefused->text().toStdString(), kFolderNote);
        ExpectLabelsWhole(w);
        Click(w, "btnCancel");
    });
    EXPECT_EQ(ShowServerEntry(nullptr, "fileserver", kLongFolder.toStdString()), "");
    EXPECT_TRUE(script.Done());
}

TEST_F(ServerDialogsTest, TheFirstDataSetsNameSaysWhatItRefused) {
    script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) {
        auto& dialog = static_cast<TformDatasetNameEntry&>(w);
        // Must come before the refusals below, which make the note appear.
        EXPECT_FALSE(dialog.lblRefused->isVisible());
        ExpectRefusalsNoted(w, *dialog.edPath, *dialog.lblRefused, kNameNote, kLongName);
        // A key the name's filter drops shows it too.
        QTest::keyClicks(dialog.edPath, QStringLiteral("Main-2"));
        // Of the six keys only "-" is outside the allowed set, so "Main2" remains. The exact match
        // also needs the field to be empty when the typing starts.
        EXPECT_EQ(dialog.edPath->text(), QStringLiteral("Main2"));
        EXPECT_TRUE(dialog.lblRefused->isVisible());
        Click(w, "btnOK");
    });
    EXPECT_EQ(ShowDatasetNameEntry(nullptr), "Main2");
    EXPECT_TRUE(script.Done());
}

TEST_F(ServerDialogsTest, ServerEntryShowsItsDefaultAndBrowsesOnlyOnTheServer) {
    // A suffix on the local name gives a server name that differs from this computer's on any
    // machine, which is what makes Browse answer with a message and open no file dialog.
    const std::string otherServer = LocalComputerName() + "-elsewhere";
    script.Then("halvo::TformServerEntry", [](QWidget& w) {
        auto& dialog = static_cast<TformServerEntry&>(w);
        EXPECT_EQ(dialog.edPath->text(), "/srv/HalvoData/DocumentArchiveData");
        EXPECT_EQ(dialog.Label3->text(),
                  "This must be a local path relative to the server.  This can not be a mapped network drive, or a "
                  "UNC path.\nExample:  /srv/HalvoData/DocumentArchiveData");
        Click(w, "btnBrowseRootPath");
    });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformServerEntry", [](QWidget& w) { Click(w, "btnCancel"); });
    EXPECT_EQ(ShowServerEntry(nullptr, otherServer, ""), "");
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, Texts{"Browsing for the data repository is available from the server only."});
}

// With the local computer as the server, Browse opens a file dialog. The user picks a file, but
// the field receives only its folder with the trailing slash: "<folder>/data.hlv" becomes
// "<folder>/".
TEST_F(ServerDialogsTest, ServerEntryBrowsesForAFolderOnTheServer) {
    TTempFolder folder;
    script.Then("halvo::TformServerEntry", [](QWidget& w) { Click(w, "btnBrowseRootPath"); });
    script.Then("QFileDialog", [&folder](QWidget& w) {
        auto& dialog = static_cast<QFileDialog&>(w);
        dialog.selectFile(QString::fromStdString(folder.Path() + "/data.hlv"));
        // QFileDialog declares accept protected, so it is called by name as a slot; virtual
        // dispatch still reaches the file dialog's own version.
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    script.Then("halvo::TformServerEntry", [&folder](QWidget& w) {
        EXPECT_EQ(static_cast<TformServerEntry&>(w).edPath->text().toStdString(), folder.Path() + "/");
        Click(w, "btnCancel");
    });
    EXPECT_EQ(ShowServerEntry(nullptr, LocalComputerName(), ""), "");
    EXPECT_TRUE(script.Done());
}

TEST_F(ServerDialogsTest, TheFirstDataSetIsOfferedItsName) {
    script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) {
        auto& dialog = static_cast<TformDatasetNameEntry&>(w);
        EXPECT_EQ(dialog.windowTitle(), "Create New Dataset");
        EXPECT_EQ(dialog.edPath->text(), "DocumentArchiveMain");
        EXPECT_TRUE(dialog.edPath->AlhpaDirOnly());
        Click(w, "btnOK");
    });
    EXPECT_EQ(ShowDatasetNameEntry(nullptr), "DocumentArchiveMain");
    script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) {
        // An emptied name is taken by OK without any message and returns an empty string, the same
        // result as Cancel, so a caller cannot tell the two apart.
        SetEdit(w, "edPath", "");
        Click(w, "btnOK");
    });
    EXPECT_EQ(ShowDatasetNameEntry(nullptr), "");
    script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) { Click(w, "btnCancel"); });
    EXPECT_EQ(ShowDatasetNameEntry(nullptr), "");
    EXPECT_TRUE(script.Done());
}

class DataPathEntryTest : public TArchiveFixture {
protected:
    // Only the caption varies between calls; the session, the "Document" argument and the folder
    // stay the same. It blocks until the dialog closes, so the steps must be queued before it is
    // called.
    std::string Show(const std::string& caption) {
        return ShowDataPathEntry(nullptr, caption, "Please enter a name for the dataset:", Session(), "Document",
                                 Folder());
    }
    TModalScript script;
    Texts messages;
};

// First a name that is not listed goes through with no question. Then the fixture's own data set,
// which the server already lists, must bring the question: No returns to the dialog, Yes accepts
// the name.
TEST_F(DataPathEntryTest, ANameTheEngineListsIsAddedOnlyAfterAsking) {
    script.Then("halvo::TformDataPathEntry", [](QWidget& w) {
        auto& dialog = static_cast<TformDataPathEntry&>(w);
        EXPECT_EQ(dialog.windowTitle(), "Data Set Name Entry");
        EXPECT_EQ(dialog.lblInstruct->text(), "Please enter a name for the dataset:");
        EXPECT_EQ(dialog.edPath->text(), "DocumentArchiveMain");
        EXPECT_TRUE(dialog.edPath->AlhpaDirOnly());
        Click(w, "btnOK");
    });
    EXPECT_EQ(Show("Data Set Name Entry"), "DocumentArchiveMain");
    EXPECT_TRUE(script.Done());

    const std::string existing = DataSetName();
    script.Then("halvo::TformDataPathEntry", [&existing](QWidget& w) {
        // Under the caption "Add" the field starts blank, where "Data Set Name Entry" offered
        // DocumentArchiveMain.
        EXPECT_EQ(static_cast<TformDataPathEntry&>(w).edPath->text(), "");
        SetEdit(w, "edPath", existing);
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", Note(messages, QMessageBox::No));
    // The name is not typed again: it survived the No, so OK alone raises the same question, and
    // the expected list holds two equal texts.
    script.Then("halvo::TformDataPathEntry", [](QWidget& w) { Click(w, "btnOK"); });
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    EXPECT_EQ(Show("Add"), existing);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, Texts(2, "This Data Set already exists.  Do you want to add it to the list?"));

    script.Then("halvo::TformDataPathEntry", [](QWidget& w) { Click(w, "btnCancel"); });
    EXPECT_EQ(Show("Data Set Name Entry"), "");
}

TEST_F(DataPathEntryTest, TheNameSaysWhatItRefused) {
    script.Then("halvo::TformDataPathEntry", [](QWidget& w) {
        auto& dialog = static_cast<TformDataPathEntry&>(w);
        EXPECT_EQ(dialog.edPath->maxLength(), 65);
        ExpectRefusalsNoted(w, *dialog.edPath, *dialog.lblRefused, kNameNote, kLongName);
        Click(w, "btnCancel");
    });
    EXPECT_EQ(Show("Data Set Name Entry"), "");
    EXPECT_TRUE(script.Done());
}

// An engine error raised in a dialog's handler is shown and goes no
// further: the dialog stays and the process goes on. (The data-set name
// check cannot fail so: the session's list of databases is empty when the
// server cannot be reached, so the name counts as new.)
class DialogErrorTest : public TArchiveFixture {};

TEST_F(DialogErrorTest, AnEngineErrorInAHandlerIsShown) {
    TModalScript script;
    Texts messages;
    script.Then("halvo::TformsbAccessDenied", [this](QWidget& w) {
        // Killed only once the dialog is up, so that the error arises in the handler behind the
        // override and login, not while the dialog is being opened.
        Peer().Kill();
        Click(w, "btnOverride");
    });
    script.Then("halvo::TformsbLogin", [](QWidget& w) {
        SetEdit(w, "edUser", "clerk");
        SetEdit(w, "edPassword", "Clerk1");
        Click(w, "OKBtn");
    });
    script.Then("QMessageBox", Note(messages));
    // This step can run only if the access dialog outlived the error. Closing it with OKBtn, with
    // no override granted, makes ShowAccessDenied return false.
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "OKBtn"); });
    EXPECT_FALSE(ShowAccessDenied(nullptr, {"Permission Denied", "", "", ""}, DataSetName(), kArchiveSessionName));
    EXPECT_TRUE(script.Done());
    // ASSERT and not EXPECT, because the lines below index messages[0].
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0], "");
    // A rejected login would also show one box. Ruling out its text shows that the message came
    // from the engine failure and not from the password check; the engine's own wording is left
    // open.
    EXPECT_NE(messages[0], "Invalid Username or Password");
}

// The archive's application shows an error an event handler raised and
// goes on.
class ThrowingReceiver : public QObject {
public:
    // Only a User event throws; others take the normal QObject path, so the object otherwise
    // behaves as usual.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw EORXException(100, "Handler failed");
        return QObject::event(event);
    }
};

TEST(ApplicationTest, AnErrorRaisedInAnEventHandlerIsShown) {
    TModalScript script;
    Texts messages;
    script.Then("QMessageBox", Note(messages));
    ThrowingReceiver receiver;
    QEvent event(QEvent::User);
    // sendEvent delivers at once, through the application's notify, so the box has been shown and
    // answered before it returns. False means the event was not handled; an exception that got
    // past the application would leave this call and fail the test. The event may live on the
    // stack because sendEvent, unlike postEvent, takes no ownership.
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, Texts{EORXException(100, "Handler failed").what()});
}

}  // namespace
}  // namespace halvo::testing
