// The archive's edits on real widgets: typed and pasted text through the
// filters and the apostrophe rule, the properties as the forms name them,
// and a data-aware edit writing its cleaned text into a row of a real
// server.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QTest>

#include <memory>

#include "archive_peer.h"
#include "orxcomps_query.h"
#include "refusal_checks.h"
#include "sbdatasource.h"
#include "sbdbfunct.h"
#include "sbedit.h"
#include "sbquery.h"

namespace halvo::testing {
namespace {

// Text goes in as key presses or through the clipboard, and is checked right after input, after
// the focus leaves and, for data-aware edits, in the query's field or the server's row. Typed
// characters are filtered one by one, while text pasted with Ctrl+V stands as it came until the
// edit is left. The fixture gives each of its tests a database of its own with one row, an open
// query on it and a window with a second edit. A test binds its edit, calls Show, sends the input
// and then calls Leave or posts directly.
TEST(KeyFilterTest, EachFilterPassesItsCharacters) {
    struct Case {
        char key;
        bool alphaNum, alphaNumSpace, path;
    };
    // Backspace reaches a filter as the character '\b', so it has to pass or deleting would stop
    // working. '\xE9' stands for letters beyond ASCII, which all three refuse.
    const Case cases[] = {
        {'a', true, true, true},   {'Z', true, true, true},    {'7', true, true, true},
        {'\b', true, true, true},  {' ', false, true, true},   {':', false, false, true},
        {'\\', false, false, true}, {'/', false, false, true}, {'-', false, false, false},
        {'\'', false, false, false}, {'.', false, false, false}, {'\xE9', false, false, false},
    };
    for (const Case& c : cases) {
        // A filter returns the key itself or 0 for a dropped one. The key is printed as a number
        // because '\b' would be unreadable in a failure message.
        EXPECT_EQ(FilterAlphaNumKey(c.key), c.alphaNum ? c.key : 0) << int(c.key);
        EXPECT_EQ(FilterAlphaNumSpaceKey(c.key), c.alphaNumSpace ? c.key : 0) << int(c.key);
        EXPECT_EQ(FilterPathKey(c.key), c.path ? c.key : 0) << int(c.key);
    }
}

// The context menu's Paste tells of what it could not take, as Ctrl+V
// does, so a password field's note shows before the text is used.
TEST(EditPasteTest, TheContextMenusPasteTellsWhatItCouldNotTake) {
    const struct {
        const char* clipboard;
        bool refused;
        const char* text;
    } cases[] = {
        {"Office-Admin1", true, "Office-Adm"},  // a dash the filter drops, and cut at 10
        {"Abcdefghijk", true, "Abcdefghij"},    // cut at 10
        {"a-b", true, "a-b"},                   // kept until the control is left
        {"Plain Pass", false, "Plain Pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clipboard);
        // As the password prompt's fields are.
        TsbEdit edit;
        // This filter lets the blank through, so "Plain Pass", exactly 10 characters, is taken
        // whole and raises no signal.
        edit.SetAlhpaDirOnly(true);
        // The echo mode only changes what is drawn; text() still returns the real characters for
        // the comparison.
        edit.setEchoMode(QLineEdit::Password);
        edit.setMaxLength(10);
        QGuiApplication::clipboard()->setText(QString::fromLatin1(c.clipboard));
        // Counting shows that the signal comes once per paste, even for the first case, where both
        // a dropped dash and the length limit apply.
        int refused = 0;
        QObject::connect(&edit, &TsbEdit::Refused, [&refused] { ++refused; });
        ASSERT_TRUE(TriggerContextMenuPaste(edit));
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.text));
        EXPECT_EQ(refused, c.refused ? 1 : 0);
    }
}

TEST(EditPropertiesTest, ThePropertiesKeepTheirSpellingAndDefaults) {
    TsbEdit edit;
    tsbdbedit dbEdit;
    tsbPlaindbedit plain;
    // Reading by name goes through Qt's property system, so a changed spelling would give an
    // invalid QVariant and fail against false or true.
    for (QWidget* w : std::initializer_list<QWidget*>{&edit, &dbEdit}) {
        EXPECT_EQ(w->property("AlhpaNumOnly"), QVariant(false));
        EXPECT_EQ(w->property("AlhpaDirOnly"), QVariant(false));
        EXPECT_EQ(w->property("AutoChangeApostrophe"), QVariant(true));
    }
    EXPECT_EQ(dbEdit.property("AlhpaNumWithSpaceOnly"), QVariant(false));
    // An invalid QVariant means that the class does not declare the property at all.
    EXPECT_FALSE(edit.property("AlhpaNumWithSpaceOnly").isValid());
    EXPECT_EQ(plain.property("AutoChangeApostrophe"), QVariant(true));
    EXPECT_FALSE(plain.property("AlhpaNumOnly").isValid());
    // setProperty returns true only for a declared property. For an unknown name it adds a dynamic
    // one and returns false, which is why the tests below assert its result.
    EXPECT_TRUE(edit.setProperty("AlhpaDirOnly", true));
    EXPECT_TRUE(edit.AlhpaDirOnly());
}

// A window with the edit under test and a second edit to move the focus to.
// Data-aware edits are bound to the "Name" of a row of a real server's
// table ("Doc": ID 1, Name "start").
class EditTest : public ArchiveServerTest {
protected:
    // A failed assertion here skips the test body but not TearDown, which therefore has to cope
    // with a query or window that was not created.
    void SetUp() override {
        ASSERT_GT(Peer().Port(), 0);
        session = &NewSession("Edits");
        ConfigurationDatabase(*session);
        // The counter is static and outlives the fixture object, so each test in the process gets
        // a new name (Edits1, Edits2) and finds its row untouched.
        name = "Edits" + std::to_string(++count_);
        CreateDatabase(*session, name, Folder() + "/" + name);
        TORXDatabase& data = DatabaseOf(*session, name);
        Execute(data, "CREATE TABLE \"Doc\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" VARCHAR(40))");
        Execute(data, "INSERT INTO \"Doc\" VALUES (1, 'start')");
        query = std::make_unique<tSBquery>();
        query->SetAutoGetSessionandDB(false);
        // The edits change the row through this query and post it, so the result set has to be an
        // updatable one.
        query->SetRequestSensitive(true);
        query->SetSessionName("Edits");
        query->SetDatabaseName(name);
        query->SetSQL("SELECT * FROM \"Doc\"");
        source.SetDataSet(query.get());
        query->Open();
        window = std::make_unique<QWidget>();
        window->resize(300, 100);
        other = new QLineEdit(window.get());
        other->move(0, 50);
    }
    void TearDown() override {
        window.reset();
        // The source is a member and outlives the query, so it is detached before the query is
        // destroyed.
        source.SetDataSet(nullptr);
        query.reset();
        ArchiveServerTest::TearDown();
    }
    // Shows the window with the edit focused.
    void Show(QLineEdit& edit) {
        // setParent hides the widget, hence the show after it. The caller still owns the edit and
        // has to destroy it before the window, which would otherwise delete it as its child.
        edit.setParent(window.get());
        edit.show();
        window->show();
        window->activateWindow();
        // A widget gets the keyboard focus only in an active window. These assertions end this
        // helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit.setFocus();
        ASSERT_TRUE(edit.hasFocus());
    }
    // Moving the focus away is what starts the final cleaning of the text and, in a data-aware
    // edit, its writing into the field.
    void Leave() {
        other->setFocus();
        ASSERT_TRUE(other->hasFocus());
    }
    // Reads through a second query, so the answer is the stored row and not the edited record that
    // the first query holds.
    std::string ServerName() {
        TORXQuery read;
        read.SetSessionName("Edits");
        read.SetDatabaseName(name);
        read.SetSQL("SELECT \"Name\" FROM \"Doc\" WHERE \"ID\" = 1");
        read.Open();
        return read.Fields(0).AsString();
    }

    TORXSession* session = nullptr;
    std::string name;
    std::unique_ptr<tSBquery> query;
    tsbdatasource source;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child and gone once the window is reset.
    QLineEdit* other = nullptr;
    static inline int count_ = 0;
};

enum class Kind { Edit, DbEdit, Plain };
enum class Input { Type, Paste };

// apostropheOff stands apart from the property list because that rule is on by default, while the
// listed filters start off and are switched on.
struct EditCase {
    const char* title;
    Kind kind;
    std::vector<const char*> properties;  // set to true
    bool apostropheOff;
    Input input;
    const char* text;
    const char* afterTyping;  // the text before leaving (typed input only)
    const char* afterLeaving;
};

TEST_F(EditTest, TypedAndPastedTextIsCleaned) {
    // A filter beats the apostrophe rule: "a'b c-d" under letters and digits ends as "abcd", with
    // no backquote. With both filters on, the narrower one decides, so "a b c" loses its blanks.
    const EditCase cases[] = {
        {"dir, Windows path", Kind::Edit, {"AlhpaDirOnly"}, false, Input::Type, "C:\\My-Docs", "C:\\MyDocs",
         "C:\\MyDocs"},
        {"dir, Linux path", Kind::Edit, {"AlhpaDirOnly"}, false, Input::Type, "/srv/a-b", "/srv/ab", "/srv/ab"},
        {"apostrophe typed, edit", Kind::Edit, {}, false, Input::Type, "O'Brien", "O`Brien", "O`Brien"},
        {"apostrophe typed, db edit", Kind::DbEdit, {}, false, Input::Type, "O'Brien", "O`Brien", "O`Brien"},
        {"apostrophe typed, plain", Kind::Plain, {}, false, Input::Type, "O'Brien", "O`Brien", "O`Brien"},
        {"apostrophe pasted, edit", Kind::Edit, {}, false, Input::Paste, "it's", nullptr, "it`s"},
        {"apostrophe pasted, db edit", Kind::DbEdit, {}, false, Input::Paste, "it's", nullptr, "it`s"},
        {"apostrophe pasted, plain", Kind::Plain, {}, false, Input::Paste, "it's", nullptr, "it`s"},
        {"paste into letters and digits", Kind::Edit, {"AlhpaNumOnly"}, false, Input::Paste, "a'b c-d", nullptr,
         "abcd"},
        {"letters, digits and blanks", Kind::DbEdit, {"AlhpaNumWithSpaceOnly"}, false, Input::Type, "a b-c", "a bc",
         "a bc"},
        {"both filters drop blanks, typed", Kind::DbEdit, {"AlhpaNumOnly", "AlhpaNumWithSpaceOnly"}, false,
         Input::Type, "a b c", "abc", "abc"},
        {"both filters drop blanks, pasted", Kind::DbEdit, {"AlhpaNumOnly", "AlhpaNumWithSpaceOnly"}, false,
         Input::Paste, "a b c", nullptr, "abc"},
        {"every rule off", Kind::Edit, {}, true, Input::Type, "it's a-b", "it's a-b", "it's a-b"},
        {"every rule off, db edit", Kind::DbEdit, {}, true, Input::Paste, "it's a-b", nullptr, "it's a-b"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::unique_ptr<QLineEdit> edit;
        if (c.kind == Kind::Edit) {
            edit = std::make_unique<TsbEdit>();
        } else {
            // The two pointer types have no common type for the conditional operator, so both
            // branches are made pointers to the shared base.
            auto dataAware = c.kind == Kind::DbEdit ? std::unique_ptr<TsbDataAwareEdit>(new tsbdbedit)
                                                    : std::unique_ptr<TsbDataAwareEdit>(new tsbPlaindbedit);
            dataAware->SetDataSource(&source);
            dataAware->SetDataField("Name");
            EXPECT_EQ(dataAware->text(), QString("start"));
            // Emptied so that the input is the whole text and not an addition to "start".
            dataAware->setText(QString());
            edit = std::move(dataAware);
        }
        for (const char* property : c.properties) ASSERT_TRUE(edit->setProperty(property, true));
        if (c.apostropheOff) {
            ASSERT_TRUE(edit->setProperty("AutoChangeApostrophe", false));
        }
        Show(*edit);
        if (c.input == Input::Type) {
            QTest::keyClicks(edit.get(), QString::fromLatin1(c.text));
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.afterTyping));
        } else {
            QGuiApplication::clipboard()->setText(QString::fromLatin1(c.text));
            QTest::keyClick(edit.get(), Qt::Key_V, Qt::ControlModifier);
            // Ctrl+V leaves even an apostrophe or a dash in place for now; only leaving the edit
            // cleans it.
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.text));
        }
        Leave();
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.afterLeaving));
        if (c.kind != Kind::Edit) {
            EXPECT_EQ(query->FieldByName("Name").AsString(), c.afterLeaving);
            // Drops the pending change, so the next data-aware case finds "start" in the field
            // again.
            query->Cancel();
        }
    }
}

TEST_F(EditTest, BackspaceWorksUnderEveryFilter) {
    for (const char* property : {"AlhpaNumOnly", "AlhpaDirOnly", "AlhpaNumWithSpaceOnly"}) {
        SCOPED_TRACE(property);
        tsbdbedit edit;
        edit.SetDataSource(&source);
        edit.SetDataField("Name");
        ASSERT_TRUE(edit.setProperty(property, true));
        Show(edit);
        // With the cursor at the end, "start" becomes "star", then "starab", then "stara".
        edit.end(false);
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QTest::keyClicks(&edit, "ab");
        QTest::keyClick(&edit, Qt::Key_Backspace);
        EXPECT_EQ(edit.text(), "stara");
        query->Cancel();
    }
}

TEST_F(EditTest, TheCleanedValueReachesTheServer) {
    tsbdbedit edit;
    // This filter drops the apostrophe and the dash but keeps blanks and the digit, so "Miller's
    // Co-op 2" becomes "Millers Coop 2".
    edit.SetAlhpaNumWithSpaceOnly(true);
    edit.SetDataSource(&source);
    edit.SetDataField("Name");
    Show(edit);
    edit.selectAll();
    QGuiApplication::clipboard()->setText("Miller's Co-op 2");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    // The paste alone puts the query into edit state, before the field has the cleaned text.
    EXPECT_EQ(query->State(), dbfw::dsEdit);
    Leave();
    EXPECT_EQ(edit.text(), "Millers Coop 2");
    query->Post();
    EXPECT_EQ(ServerName(), "Millers Coop 2");
    // A record change shows the field again.
    query->Refresh();
    EXPECT_EQ(edit.text(), "Millers Coop 2");
}

TEST_F(EditTest, AnEditPostedWithoutLeavingKeepsWhatWasTyped) {
    tsbPlaindbedit edit;
    edit.SetDataSource(&source);
    edit.SetDataField("Name");
    Show(edit);
    edit.selectAll();
    // The apostrophe is turned at the key press, so the text is already "Dunn`s" although the edit
    // is not left.
    QTest::keyClicks(&edit, "Dunn's");
    // The focus is still in the edit, so posting has to fetch its text first; otherwise the row
    // would keep "start".
    query->Post();
    EXPECT_EQ(ServerName(), "Dunn`s");
}

}  // namespace
}  // namespace halvo::testing
