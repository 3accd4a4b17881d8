// The entry forms against a real data set: the generic lookup form through
// the lookup combo and directly, the extended String 1 form with its edit
// pictures, and the category form with its permission rows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "dbfw_fields.h"
#include "entry_fixture.h"
#include "sbcategoryentry.h"
#include "sbdbcontrols.h"
#include "sbdblookupcombo.h"
#include "sbedit.h"
#include "sbentryforms.h"
#include "sbpicturevalidator.h"

namespace halvo::testing {
namespace {

// Drives the entry forms by steps queued in a TModalScript before the call that opens a form: that
// call returns only once the form has closed, so whatever happens inside has to be lined up first.
// Each step names the class of the window it expects, and Done() then shows that the steps have
// run. The outcome is checked in the return value, in ResultKey() and in the stored rows.
class EntryFormTest : public EntryFixture {
protected:
    // Builds a step and runs nothing yet. The edits are typed in the given order, each replacing
    // the edit's text, so an empty string clears the edit. The names are kept as bare pointers and
    // must outlive the step, as string literals do.
    static TModalScript::Action Save(std::vector<std::pair<const char*, std::string>> edits) {
        return TypeAndSave(std::move(edits));
    }
    static TModalScript::Action CancelForm() {
        return [](QWidget& form) { Click(form, "btnCancel"); };
    }
};

// The combo's text decides what the keys work on: F8 opens a new row, F9 the row of the key in the
// combo. One query and one combo serve all three rounds, so each round starts from the state the
// one before left.
TEST_F(EntryFormTest, TheLookupComboAddsAndEditsThroughTheGenericForm) {
    ExecuteOnDataSet("INSERT INTO \"String2\" (\"String 2\", \"Description\") VALUES ('Retail', 'shops')");
    tSBquery lookup;
    tsbdblookupCombo combo;
    SetupLookupCombo(combo, lookup, "String 2", false, true, "Customer Type", "String2");
    combo.SetDoLookupNewEdit(true);
    int after = 0;
    // Counts the rounds that ended in a save: 1 after the new row, still 1 after the cancel, 2
    // after the edit.
    combo.OnAfterLookupEditNew = [&](tsbdblookupCombo&) { ++after; };
    combo.show();

    // F8 on the empty combo: a new row, its key in the combo.
    std::string caption;
    TModalScript script;
    script.Then("halvo::TformsbGenericNameanddescwithNotesEntry", [&](QWidget& form) {
        caption = form.windowTitle().toStdString();
        auto* key = Child<tsbdbedit>(form, "edCon");
        EXPECT_FALSE(key->isReadOnly());
        EXPECT_EQ(key->maxLength(), 20);
        EXPECT_EQ(Child<QLabel>(form, "lblCon")->text(), QStringLiteral("Customer Type"));
        Save({{"edCon", "Wholesale"}, {"edDescript", "big buyers"}})(form);
    });
    QTest::keyClick(&combo, Qt::Key_F8);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(caption, "Customer Type Entry");
    EXPECT_EQ(combo.Text(), "Wholesale");
    EXPECT_EQ(after, 1);
    EXPECT_EQ(Rows("Select \"String 2\", \"Description\" From \"String2\" Order By \"String 2\""),
              (Lines{"Retail|shops", "Wholesale|big buyers"}));
    EXPECT_EQ(lookup.FieldByName("String 2").AsString(), "Wholesale");

    // Cancel changes nothing.
    script.Then("halvo::TformsbGenericNameanddescwithNotesEntry", CancelForm());
    // The combo still holds Wholesale from the first round; emptied, it gives F8 the same start as
    // before.
    combo.SetText("");
    QTest::keyClick(&combo, Qt::Key_F8);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(after, 1);
    EXPECT_EQ(Rows("Select COUNT(*) From \"String2\""), Lines{"2"});

    // F9 on a stored key: the row for editing, the key read-only and the
    // focus on the description.
    combo.SetText("Retail");
    bool readOnly = false;
    std::string focused;
    script.Then("halvo::TformsbGenericNameanddescwithNotesEntry", [&](QWidget& form) {
        readOnly = Child<tsbdbedit>(form, "edCon")->isReadOnly();
        QApplication::setActiveWindow(&form);
        // Asks for the focus on the read-only key; the form is expected to pass it on, which is
        // why the name read back is edDescript.
        Child<tsbdbedit>(form, "edCon")->setFocus();
        focused = form.focusWidget() != nullptr ? form.focusWidget()->objectName().toStdString() : "";
        Save({{"edDescript", "small shops"}})(form);
    });
    QTest::keyClick(&combo, Qt::Key_F9);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(focused, "edDescript");
    EXPECT_EQ(after, 2);
    EXPECT_EQ(Rows("Select \"Description\" From \"String2\" Where \"String 2\"='Retail'"), Lines{"small shops"});
    lookup.Close();
}

// The first call to ShowLookupEntry() covers five steps. A refused save shows a message and leaves
// the same form open, so its class name comes up again for the next try, and only the cancel ends
// the call, with false.
TEST_F(EntryFormTest, TheGenericFormChecksItsKey) {
    ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\") VALUES ('ABC')");
    Lines messages;
    std::string focused;
    TModalScript script;
    script.Then("halvo::TformsbGenericNameanddescwithNotesEntry", Save({{"edCon", ""}}))
        .Then("QMessageBox", Note(messages))
        .Then("halvo::TformsbGenericNameanddescwithNotesEntry", Save({{"edCon", "ABC"}}))
        .Then("QMessageBox", Note(messages))
        .Then("halvo::TformsbGenericNameanddescwithNotesEntry", [&](QWidget& form) {
            focused = form.focusWidget() != nullptr ? form.focusWidget()->objectName().toStdString() : "";
            Click(form, "btnCancel");
        });
    EXPECT_FALSE(ShowLookupEntry(nullptr, "", kArchiveRegistryKey, "String 1"));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Lines{"You must enter a Customer.", "Customer \"ABC\" already exists."}));
    EXPECT_EQ(focused, "edCon");
    EXPECT_EQ(Rows("Select COUNT(*) From \"String1\""), Lines{"1"});

    // Integer keys: "0" is refused, "00" is the number 0.
    messages.clear();
    script.Then("halvo::TformsbGenericNameanddescwithNotesEntry", Save({{"edCon", "0"}}))
        .Then("QMessageBox", Note(messages))
        .Then("halvo::TformsbGenericNameanddescwithNotesEntry", Save({{"edCon", "00"}}));
    EXPECT_TRUE(ShowLookupEntry(nullptr, "", kArchiveRegistryKey, "Integer 2"));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, Lines{"You may not enter a 0 in Invoice Number."});
    EXPECT_EQ(TformsbGenericNameanddescwithNotesEntry::ResultKey(), "0");
    EXPECT_EQ(Rows("Select \"Integer 2\" From \"Integer2\""), Lines{"0"});

    // A new integer entry opens on the probe that matches no row.
    std::string sql;
    script.Then("halvo::TformsbGenericNameanddescwithNotesEntry", [&](QWidget& form) {
        // The cast relies on the script handing this step a window of the named class. The SQL is
        // read before the save, while the form is still on its opening query.
        sql = static_cast<TformsbGenericNameanddescwithNotesEntry&>(form).qryCon()->SQL().Text();
        Save({{"edCon", "17"}})(form);
    });
    EXPECT_TRUE(ShowLookupEntry(nullptr, "", kArchiveRegistryKey, "Integer 2"));
    EXPECT_EQ(sql, "Select * From Integer2 Where \"Integer 2\"=-12345956837");
    EXPECT_EQ(Rows("Select \"Integer 2\" From \"Integer2\" Order By \"Integer 2\""), (Lines{"0", "17"}));
    // String 9 leads to no form: the call returns false by itself, with no step queued to close
    // one.
    EXPECT_FALSE(ShowLookupEntry(nullptr, "", kArchiveRegistryKey, "String 9"));
}

TEST_F(EntryFormTest, TheExtendedFormHoldsThePersonAndItsPictures) {
    DocArchiveOptions().String1Extended = true;
    Lines messages;
    std::string sql;
    Lines sexes;
    TModalScript script;
    // The first round fills the form but leaves the social security number unfinished, so its save
    // is refused and the second step finds the same form open.
    script.Then("halvo::TformStr1ExtendedEntry", [&](QWidget& widget) {
        auto& form = static_cast<TformStr1ExtendedEntry&>(widget);
        sql = form.qryString1()->SQL().Text();
        for (int i = 0; i < form.DBComboBox1->count(); ++i) sexes.push_back(form.DBComboBox1->itemText(i).toStdString());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Customer Entry"));
        EXPECT_EQ(form.focusWidget(), form.edString1);
        QTest::keyClicks(form.edString1, "ab12");
        // Keys no phone number can continue are refused; the column's
        // length limits the edit.
        QTest::keyClicks(form.edPhone, "(555) 123-4567x");
        // The whole number has 14 characters and the edit takes 13: the final 7 is dropped for
        // length, and the x after it is refused as well.
        EXPECT_EQ(form.edPhone->text(), QStringLiteral("(555) 123-456"));
        form.edPhone->clear();
        QTest::keyClicks(form.edPhone, "555-123-4567");
        QTest::keyClicks(form.edext, "12a3");
        EXPECT_EQ(form.edext->text(), QStringLiteral("123"));
        // 123-4 is the start of a valid number, so the picture lets it be typed; only the save
        // asks for a complete match.
        QTest::keyClicks(form.wwDBEdit11, "123-4");
        form.DBComboBox1->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a user's choice, so
        // the signal is sent by hand. Entry 1 is Female, the value the stored row is checked for.
        emit form.DBComboBox1->activated(1);
        Click(form, "btnSave");
    });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformStr1ExtendedEntry", [&](QWidget& widget) {
        auto& form = static_cast<TformStr1ExtendedEntry&>(widget);
        EXPECT_EQ(form.focusWidget(), form.wwDBEdit11);
        // The edit kept its 123-4, so these keys complete it to 123-45-6789.
        QTest::keyClicks(form.wwDBEdit11, "5-6789");
        Click(form, "btnSave");
    });
    EXPECT_TRUE(ShowString1Entry(nullptr, "", kArchiveRegistryKey, "String 1"));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(sql, "Select * From \"String1\" Where (\"String 1\")=('9xdf')");
    EXPECT_EQ(sexes, (Lines{"Male", "Female", "Unknown", "Other"}));
    EXPECT_EQ(messages, Lines{"Social Security # does not match its format."});
    EXPECT_EQ(TformStr1ExtendedEntry::ResultKey(), "AB12");
    EXPECT_EQ(Rows("Select \"String 1\", \"Phone Home\", \"Phone Work Extension\", \"Social Security Number\", \"Sex\" "
                   "From \"String1\""),
              Lines{"AB12|555-123-4567|123|123-45-6789|Female"});

    // Editing: the key is read-only and the focus goes to the last name.
    std::string focused;
    script.Then("halvo::TformStr1ExtendedEntry", [&](QWidget& widget) {
        auto& form = static_cast<TformStr1ExtendedEntry&>(widget);
        EXPECT_TRUE(form.edString1->isReadOnly());
        focused = form.focusWidget() != nullptr ? form.focusWidget()->objectName().toStdString() : "";
        Type(form, "edLastName", "Brown");
        Click(form, "btnSave");
    });
    EXPECT_TRUE(ShowString1Entry(nullptr, "AB12", kArchiveRegistryKey, "String 1"));
    EXPECT_EQ(focused, "edLastName");
    EXPECT_EQ(Rows("Select \"Last Name\" From \"String1\""), Lines{"Brown"});
}

// The three states steer typing: Acceptable is a full match, Intermediate a start that further
// keys can complete, such as (55, and Invalid a text that no keys can complete, which a line edit
// refuses. 5551234567 is Invalid because the phone picture does not let a fourth digit follow the
// first three directly.
TEST(PictureTest, PicturesRefuseKeysNoMatchCanContinue) {
    struct Case {
        const char* picture;
        const char* text;
        QValidator::State state;
    };
    const Case cases[] = {
        {kPhonePicture, "", QValidator::Acceptable},
        {kPhonePicture, "(555) 123-4567", QValidator::Acceptable},
        {kPhonePicture, "555-123-4567", QValidator::Acceptable},
        {kPhonePicture, " 123-4567", QValidator::Acceptable},
        {kPhonePicture, "(55", QValidator::Intermediate},
        {kPhonePicture, "5551234567", QValidator::Invalid},
        {kPhonePicture, "a", QValidator::Invalid},
        {kSocialSecurityPicture, "999-99-9999", QValidator::Acceptable},
        {kSocialSecurityPicture, "999-9", QValidator::Intermediate},
        {kSocialSecurityPicture, "9999", QValidator::Invalid},
        {kExtensionPicture, "1234567", QValidator::Acceptable},
        {kExtensionPicture, "12345678", QValidator::Invalid},
    };
    for (const Case& c : cases) {
        TsbPictureValidator validator(QString::fromLatin1(c.picture), QStringLiteral("Home:"));
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos), c.state) << c.picture << " " << c.text;
    }
    // The message is built from the label's text with its colon left off: Home: becomes Home.
    EXPECT_EQ(TsbPictureValidator(kPhonePicture, QStringLiteral("Home:")).MismatchText(),
              "Home does not match its format.");
}

// --- categories ---

class CategoryEntryTest : public EntryFormTest {};

// Called with an empty type, the form stores the category as a Document one. The save also writes
// the rights: two groups times four actions (View, Add, Edit, Delete) give eight Permission rows,
// all allowed, under a task named Document plus the category name.
TEST_F(CategoryEntryTest, ANewDocumentCategoryGivesEveryGroupItsRights) {
    // A second group beside Administrators shows that the rights go to each group, not to one
    // alone.
    ExecuteOnDataSet("INSERT INTO \"Group\" (\"Group\") VALUES ('Staff')");
    TModalScript script;
    script.Then("halvo::TformCategoryEntry", Save({{"edCategory", "Invoices"}}));
    EXPECT_TRUE(ShowCategoryEntry(nullptr, "", kArchiveRegistryKey, "", false));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(TformCategoryEntry::ResultKey(), "Invoices");
    EXPECT_EQ(Rows("Select \"Task\", \"Action\", \"Group\", \"Allow Action\" From \"Permission\" "
                   "Where \"Task\"='Document Invoices'"),
              (Lines{"Document Invoices|View|Administrators|True", "Document Invoices|Add|Administrators|True",
                     "Document Invoices|Edit|Administrators|True", "Document Invoices|Delete|Administrators|True",
                     "Document Invoices|View|Staff|True", "Document Invoices|Add|Staff|True",
                     "Document Invoices|Edit|Staff|True", "Document Invoices|Delete|Staff|True"}));
    EXPECT_EQ(Rows("Select \"Category Name\", \"Category Type\" From \"Category\""), Lines{"Invoices|Document"});
}

TEST_F(CategoryEntryTest, NamesAreCheckedBeforeAnythingIsWritten) {
    // Stored in capitals, so that the later try with invoices shows that the comparison ignores
    // case.
    AddCategory("INVOICES", "DOCUMENT");
    Lines messages;
    std::string focused;
    TModalScript script;
    script.Then("halvo::TformCategoryEntry", Save({{"edCategory", ""}}))
        .Then("QMessageBox", Note(messages))
        .Then("halvo::TformCategoryEntry", Save({{"edCategory", "None"}}))
        .Then("QMessageBox", Note(messages))
        .Then("halvo::TformCategoryEntry", Save({{"edCategory", "none"}}))
        .Then("QMessageBox", Note(messages))
        .Then("halvo::TformCategoryEntry", Save({{"edCategory", "invoices"}}))
        .Then("QMessageBox", Note(messages))
        .Then("halvo::TformCategoryEntry", [&](QWidget& form) {
            focused = form.focusWidget() != nullptr ? form.focusWidget()->objectName().toStdString() : "";
            // Letters would be a new name; leaving by cancel must still write no category and no
            // rights.
            Type(form, "edCategory", "Letters");
            Click(form, "btnCancel");
        });
    EXPECT_FALSE(ShowCategoryEntry(nullptr, "", kArchiveRegistryKey, "Document", true));
    EXPECT_TRUE(script.Done());
    // Both spellings of None give the same fixed text, while the duplicate message repeats the
    // name as typed, not as stored.
    EXPECT_EQ(messages, (Lines{"You must enter a Category name.", "\"None\" is an invalid Category name.",
                               "\"None\" is an invalid Category name.", "\"invoices\" already exists."}));
    EXPECT_EQ(focused, "edCategory");
    EXPECT_EQ(Rows("Select COUNT(*) From \"Category\""), Lines{"1"});
    // The blank before the % matters: SetUp() gives the Administrators rights for the task
    // Document itself, and the pattern leaves those rows out.
    EXPECT_EQ(Rows("Select COUNT(*) From \"Permission\" Where \"Task\" LIKE 'Document %'"), Lines{"0"});
}

TEST_F(CategoryEntryTest, EditingKeepsTheNameAndWritesNoRights) {
    AddCategory("Letters", "Document");
    // Taken before the edit and compared after it, since the fixture already stores Permission
    // rows and a fixed number would tie the test to them.
    const Lines before = Rows("Select COUNT(*) From \"Permission\"");
    bool nameReadOnly = false;
    bool typeReadOnly = false;
    TModalScript script;
    script.Then("halvo::TformCategoryEntry", [&](QWidget& widget) {
        auto& form = static_cast<TformCategoryEntry&>(widget);
        nameReadOnly = form.edCategory->isReadOnly();
        typeReadOnly = form.cbType->ReadOnly();
        form.DBMemo1->setFocus();
        form.DBMemo1->setPlainText(QStringLiteral("old letters"));
        Click(form, "btnSave");
    });
    EXPECT_TRUE(ShowCategoryEntry(nullptr, "Letters", kArchiveRegistryKey, "Document", true));
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(nameReadOnly);
    EXPECT_TRUE(typeReadOnly);
    EXPECT_EQ(Rows("Select \"Notes\" From \"Category\""), Lines{"old letters"});
    EXPECT_EQ(Rows("Select COUNT(*) From \"Permission\""), before);
    EXPECT_EQ(TformCategoryEntry::ResultKey(), "Letters");
}

}  // namespace
}  // namespace halvo::testing
