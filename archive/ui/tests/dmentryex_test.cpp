// The entry dispatcher module against a real data set: its registration
// with the main window, which form each entry-form name opens, the
// permission checks, and deleting rows with their pages.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "dbfw_fields.h"
#include "entry_fixture.h"
#include "hlvmain.h"
#include "sbcategoryentry.h"
#include "sbdbcontrols.h"
#include "sbdblookupcombo.h"
#include "sbentryforms.h"

namespace halvo::testing {
namespace {

// The registered document entry form of the tests: records its calls.
struct DocumentEntryCalls {
    // Static, because ShowDocumentEntry is assigned the plain address of Show, which can capture
    // nothing. The list outlives a test, so a test clears it before it counts calls.
    static inline Lines calls;
    static inline std::string saved;
    // The hook's answer follows saved: with "5" it hands back the key "5" and true, as after a
    // save; with an empty saved it hands back an empty key and false, as after a cancel.
    static bool Show(QWidget*, const std::string& number, const std::string& key, std::string& savedKey) {
        calls.push_back(number + "|" + key);
        savedKey = saved;
        return !saved.empty();
    }
};

class DispatcherTest : public EntryFixture {
protected:
    // Both registrations are global to the program. They are taken back before the base fixture
    // goes down, so a later test meets neither this hook nor this factory.
    void TearDown() override {
        MainHooks().ShowDocumentEntry = nullptr;
        RegisterEntryDispatcherFactory(nullptr);
        EntryFixture::TearDown();
    }
    // Records the active form's class and caption and cancels it.
    TModalScript::Action Cancel(std::string& seen) {
        // The action holds seen by reference, so the string must be declared before the script and
        // outlive it. The class name comes with its namespace, as in
        // "halvo::TformCategoryEntry|Category Entry", and is read before the click closes the
        // form.
        return [&seen](QWidget& form) {
            seen = std::string(form.metaObject()->className()) + "|" + form.windowTitle().toStdString();
            Click(form, "btnCancel");
        };
    }
};

TEST_F(DispatcherTest, TheMainWindowMakesBindsAndFreesTheModule) {
    InstallEntryDispatcher();
    // Empties the place of the current dispatcher, so the module found after SetUpWindow is one
    // made with the window and not one left from before.
    SetEntryDispatcher(nullptr);
    AddCategory("Invoices", "Document");
    auto window = std::make_unique<TformHlvMain>();
    window->SetUpWindow(DataSetName());
    window->show();
    auto* module = dynamic_cast<TformdmEntryEx*>(EntryDispatcher());
    ASSERT_NE(module, nullptr);
    // The module reaches its tables through the main window's database, and its delete query must
    // name that same database.
    EXPECT_EQ(module->DatabaseName(), "formDmSbMain." + Module().hlvMainDatabase->Name());
    EXPECT_EQ(module->qryDelete->DatabaseName(), module->DatabaseName());

    // "Add new category..." of the categories centre opens the category form.
    window->acCentersExecute(window->acDocManCategories);
    // The centre may still be loading when acCentersExecute returns, so the list is asked for only
    // once the window is idle, after 20 seconds at the latest.
    QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), 20000);
    ASSERT_NE(window->CurrentList(), nullptr);
    std::string seen;
    TModalScript script;
    // Queued before the trigger, because the form is modal: trigger() comes back only when the
    // script has cancelled it.
    script.Then("halvo::TformCategoryEntry", Cancel(seen));
    window->amCategories->Actions[1]->trigger();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(seen, "halvo::TformCategoryEntry|Category Entry");
    // The module goes with the window, so the pointer module dangles from here on; only
    // EntryDispatcher() may still be asked.
    window.reset();
    EXPECT_EQ(EntryDispatcher(), nullptr);
}

// Goes through a table of entry-form names, cancelling each form that opens, and compares class
// and caption. The category rows also check how the sender decides whether the type can be
// changed.
TEST_F(DispatcherTest, EachEntryFormNameOpensItsForm) {
    tsbdblookupCombo documentCombo;
    // The sender's CustString is the category type the form is expected to show, locked.
    documentCombo.CustString = "Document";
    struct Case {
        const char* entryForm;
        QObject* sender;
        bool extended;
        const char* form;  // class|caption, empty: nothing opens
    };
    // String1 opens one of two forms, depending on the String1Extended option. The last two rows
    // must open nothing: "Patients" is no entry form here, and "string2" shows that the names are
    // matched with their case.
    const Case cases[] = {
        {"Category", &documentCombo, false, "halvo::TformCategoryEntry|Category Entry"},
        {"Category", nullptr, false, "halvo::TformCategoryEntry|Category Entry"},
        {"String1", nullptr, true, "halvo::TformStr1ExtendedEntry|Customer Entry"},
        {"String1", nullptr, false, "halvo::TformsbGenericNameanddescwithNotesEntry|Customer Entry"},
        {"String2", nullptr, false, "halvo::TformsbGenericNameanddescwithNotesEntry|Customer Type Entry"},
        {"String5", nullptr, false, "halvo::TformsbGenericNameanddescwithNotesEntry|Company Name Entry"},
        {"Integer2", nullptr, false, "halvo::TformsbGenericNameanddescwithNotesEntry|Invoice Number Entry"},
        {"Patients", nullptr, false, ""},
        {"string2", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        // Set anew for each row, since the option is global and a value from the row before would
        // choose the wrong String1 form.
        DocArchiveOptions().String1Extended = c.extended;
        std::string seen;
        bool typeLocked = false;
        std::string type;
        TModalScript script;
        // The script wants the class alone, the part before the bar:
        // "halvo::TformStr1ExtendedEntry" out of "halvo::TformStr1ExtendedEntry|Customer Entry".
        // For a row without a form nothing is queued, so seen stays empty and equals the row's
        // empty form.
        if (*c.form != '\0')
            script.Then(std::string(c.form).substr(0, std::string(c.form).find('|')).c_str(), [&](QWidget& form) {
                // The cast gives null for the other forms, which have no cbType to read.
                if (auto* category = qobject_cast<TformCategoryEntry*>(&form)) {
                    typeLocked = category->cbType->ReadOnly();
                    type = category->cbType->currentText().toStdString();
                }
                seen = std::string(form.metaObject()->className()) + "|" + form.windowTitle().toStdString();
                Click(form, "btnCancel");
            });
        EXPECT_EQ(Dispatch(c.sender, nullptr, true, c.entryForm), "") << c.entryForm;
        EXPECT_TRUE(script.Done()) << c.entryForm;
        EXPECT_EQ(seen, c.form) << c.entryForm;
        if (std::string(c.entryForm) == "Category") {
            // Both category rows show "Document", but only the one with a combo as sender has the
            // type locked.
            EXPECT_EQ(typeLocked, c.sender != nullptr);
            EXPECT_EQ(type, "Document");
        }
    }
    // Names that open nothing are passed over in silence: no message and no refusal is logged.
    EXPECT_TRUE(Prompts().log.empty());
}

// Walks one document through a refused right, a missing hook, a save and a cancelled new entry.
// The order matters, as the checks on the call list build on what the earlier steps left in it.
TEST_F(DispatcherTest, ADocumentNeedsBothRightsAndComesFromTheRegisteredForm) {
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\", \"Document Table Number\") "
                     "VALUES (5, 'Tax', 1)");
    // One right is refused and the other given, so the refusal below shows that "Add" alone does
    // not open an existing document.
    Allow("Document Tax", "Edit", "Administrators", false);
    Allow("Document Tax", "Add", "Administrators", true);
    tSBquery documents;
    documents.SetSQL("Select * From Document");
    documents.Open();
    DocumentEntryCalls::calls.clear();
    DocumentEntryCalls::saved = "5";
    MainHooks().ShowDocumentEntry = &DocumentEntryCalls::Show;
    EXPECT_EQ(Dispatch(nullptr, &documents, false, "Document", "Document ID"), "");
    EXPECT_TRUE(DocumentEntryCalls::calls.empty());
    ASSERT_EQ(Prompts().log.size(), 1u);
    // rfind with position 0 tests for a prefix, so only the start of the logged text is fixed, not
    // its wording.
    EXPECT_EQ(Prompts().log[0].rfind("denied ", 0), 0u);

    // Turns on both rows of the task at once; the next calls must see the change without a new
    // set-up.
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=TRUE WHERE \"Task\"='Document Tax'");
    // Nothing registered: nothing opens.
    MainHooks().ShowDocumentEntry = nullptr;
    EXPECT_EQ(Dispatch(nullptr, &documents, false, "Document", "Document ID"), "");
    MainHooks().ShowDocumentEntry = &DocumentEntryCalls::Show;
    EXPECT_EQ(Dispatch(nullptr, &documents, false, "Document", "Document ID"), "5");
    // Exactly one call, so neither the refused attempt nor the one without a hook reached the
    // form. The number is taken from the query's current row.
    EXPECT_EQ(DocumentEntryCalls::calls, Lines{"5|" + std::string(kArchiveRegistryKey)});
    EXPECT_EQ(documents.FieldByName("Document ID").AsString(), "5");
    // A new document: the key is empty; cancelled, nothing comes back.
    DocumentEntryCalls::saved.clear();
    // With saved empty Show returns false, and Dispatch must then return an empty key. The call is
    // recorded as "|" and the registry key, since a new document has no number yet.
    EXPECT_EQ(Dispatch(nullptr, &documents, true, "Document", "Document ID"), "");
    EXPECT_EQ(DocumentEntryCalls::calls.back(), "|" + std::string(kArchiveRegistryKey));
    documents.Close();
}

TEST_F(DispatcherTest, ASavedNewRowBecomesTheListsCurrentRow) {
    // "Mike" sorts between these two, so it ends up neither first nor last. A list merely reopened
    // would stand on "Alpha" and fail the check.
    for (const char* key : {"Alpha", "Zulu"})
        ExecuteOnDataSet(std::string("INSERT INTO \"String2\" (\"String 2\") VALUES ('") + key + "')");
    tSBquery list;
    list.SetSQL("Select * From String2 Order By \"String 2\"");
    list.Open();
    TModalScript script;
    script.Then("halvo::TformsbGenericNameanddescwithNotesEntry", TypeAndSave({{"edCon", "Mike"}}));
    EXPECT_EQ(Dispatch(nullptr, &list, true, "String2", "String 2"), "Mike");
    EXPECT_TRUE(script.Done());
    // The list was opened before the row existed, so it must have been read again and then moved
    // to the saved key.
    EXPECT_EQ(list.FieldByName("String 2").AsString(), "Mike");
    list.Close();
}

TEST_F(DispatcherTest, LookupTablesCheckTheirTasksRight) {
    // A lookup table's New needs "Add" on its task.
    ExecuteOnDataSet("INSERT INTO \"Group\" (\"Group\") VALUES ('Staff')");
    // The refusal is given to the group Staff, so the user has to belong to it before the right is
    // checked.
    ExecuteOnDataSet("UPDATE \"User\" SET \"Group\"='Staff' WHERE \"User Code\"='ADMIN'");
    Allow("Customer", "Add", "Staff", false);
    tSBquery lookup;
    tsbdblookupCombo combo;
    // The task "Customer" and the table "String1" differ in name; the refused right is the one of
    // the task.
    SetupLookupCombo(combo, lookup, "String 1", false, true, "Customer", "String1");
    combo.SetDoLookupNewEdit(true);
    combo.show();
    // A form that opens all the same is closed and noted.
    bool opened = false;
    QTimer guard;
    guard.setInterval(50);
    // A modal form would run its own event loop inside keyClick and hold the test there. The timer
    // fires in that loop, notes the form and closes it, so a wrong opening ends as a failed check
    // instead of a hang.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            modal->close();
        }
    });
    guard.start();
    QTest::keyClick(&combo, Qt::Key_F8);
    guard.stop();
    EXPECT_FALSE(opened);
    ASSERT_EQ(Prompts().log.size(), 1u);
    EXPECT_EQ(Prompts().log[0].rfind("denied ", 0), 0u);
    EXPECT_EQ(combo.Text(), "");
    lookup.Close();
}

// --- deleting ---

class DeleteTest : public EntryFixture {
protected:
    // Deletes the current row of the query, answering the question.
    void Delete(tSBquery& table, const std::string& tableName, const std::string& key,
                QMessageBox::StandardButton answer, Lines* questions = nullptr) {
        // Takes the question when the caller does not want it. It is declared before the script,
        // whose step keeps a reference to it.
        Lines asked;
        TModalScript script;
        script.Then("QMessageBox", Note(questions != nullptr ? *questions : asked, answer));
        std::string error;
        DeleteRecordHandler()(nullptr, &table, tableName, key, error);
        // Fails when no question came up, so this helper fits only deletions that get as far as
        // asking.
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(error, "");
    }
};

TEST_F(DeleteTest, ADocumentGoesWithItsPages) {
    for (int id : {5, 6})
        ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\", \"Document Table Number\") "
                         "VALUES (" + std::to_string(id) + ", 'Tax', 1)");
    // Document 5 has two pages and document 6 one, so the check can tell deleting every page of 5
    // from deleting just one, and from clearing the table.
    for (int id : {5, 5, 6})
        ExecuteOnDataSet("INSERT INTO \"DocumentImage1\" (\"Document ID\") VALUES (" + std::to_string(id) + ")");
    Allow("Document Tax", "Delete", "Administrators", true);
    tSBquery documents;
    documents.SetSQL("Select * From Document Where \"Document ID\"=5");
    documents.Open();
    Lines asked;
    Delete(documents, "Document", "Document ID", QMessageBox::Yes, &asked);
    EXPECT_EQ(asked, Lines{"Are you sure you want to delete this record?"});
    EXPECT_EQ(Rows("Select \"Document ID\" From \"DocumentImage1\""), Lines{"6"});
    EXPECT_EQ(Rows("Select \"Document ID\" From \"Document\""), Lines{"6"});
    // The delete query keeps its last statement, which shows how the row was picked: a number key
    // stands there without quotes.
    EXPECT_EQ(dispatcher_->qryDelete->SQL().Text(), "Select * From \"Document\"\nWhere \"Document ID\"=5");
    documents.Close();
}

TEST_F(DeleteTest, NoOrARefusedRightDeletesNothing) {
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\", \"Document Table Number\") "
                     "VALUES (5, 'Tax', 1)");
    ExecuteOnDataSet("INSERT INTO \"DocumentImage1\" (\"Document ID\") VALUES (5)");
    Allow("Document Tax", "Delete", "Administrators", true);
    tSBquery documents;
    documents.SetSQL("Select * From Document");
    documents.Open();
    // The right is given here, so the answer No alone must keep the row and its page.
    Delete(documents, "Document", "Document ID", QMessageBox::No);
    // The category's task refuses: no question is asked.
    ExecuteOnDataSet("UPDATE \"Permission\" SET \"Allow Action\"=FALSE WHERE \"Task\"='Document Tax'");
    // Calls the handler directly, because Delete expects a question and would fail when the
    // refusal comes first.
    std::string error;
    DeleteRecordHandler()(nullptr, &documents, "Document", "Document ID", error);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // One entry for two attempts: the answer No logs nothing, the refused right logs the denial.
    ASSERT_EQ(Prompts().log.size(), 1u);
    EXPECT_EQ(Prompts().log[0].rfind("denied ", 0), 0u);
    EXPECT_EQ(Rows("Select COUNT(*) From \"Document\""), Lines{"1"});
    EXPECT_EQ(Rows("Select COUNT(*) From \"DocumentImage1\""), Lines{"1"});
    documents.Close();
}

TEST_F(DeleteTest, KeysAreWrittenAsTheirColumnsTakeThem) {
    ExecuteOnDataSet("INSERT INTO \"Integer1\" (\"Integer 1\") VALUES (5)");
    ExecuteOnDataSet("INSERT INTO \"Integer1\" (\"Integer 1\") VALUES (6)");
    tSBquery integers;
    integers.SetSQL("Select * From Integer1 Where \"Integer 1\"=5");
    integers.Open();
    Delete(integers, "Integer1", "Integer 1", QMessageBox::Yes);
    EXPECT_EQ(dispatcher_->qryDelete->SQL().Text(), "Select * From \"Integer1\"\nWhere \"Integer 1\"=5");
    EXPECT_EQ(Rows("Select \"Integer 1\" From \"Integer1\""), Lines{"6"});
    integers.Close();

    // A stored key with apostrophes selects its own row only: its
    // apostrophes are doubled inside the statement's quotes.
    for (const char* key : {"ABC", "O''Brien", "x'' or ''a''=''a", "Other"})
        ExecuteOnDataSet(std::string("INSERT INTO \"String1\" (\"String 1\") VALUES ('") + key + "')");
    // The same keys as they are stored: the doubled apostrophes of the INSERT text are single ones
    // in the table. "Other" is left out, as the row that must survive.
    for (const char* key : {"ABC", "O'Brien", "x' or 'a'='a"}) {
        tSBquery strings;
        strings.SetSQL("Select * From \"String1\" Where \"String 1\"=:Key");
        // Bound as a parameter, so the test finds its row without depending on the quoting it is
        // about to check.
        strings.ParamByName("Key").SetValue(TORXVariant{std::string(key)});
        strings.Open();
        ASSERT_FALSE(strings.IsEmpty()) << key;
        Delete(strings, "String1", "String 1", QMessageBox::Yes);
        strings.Close();
    }
    // Left from the last round of the loop. The key x' or 'a'='a has four apostrophes; each is
    // doubled and the whole is quoted. Undoubled, the condition would hold for every row and reach
    // "Other" too.
    EXPECT_EQ(dispatcher_->qryDelete->SQL().Text(), "Select * From \"String1\"\nWhere \"String 1\"='x'' or ''a''=''a'");
    EXPECT_EQ(Rows("Select \"String 1\" From \"String1\""), Lines{"Other"});
}

}  // namespace
}  // namespace halvo::testing
