// The lookup combo on a data set of the archive's test server: its set-up,
// the search list (F6), new and edit through a dispatcher module of the
// test's own (F8, F9), and its focus bookkeeping.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include "dbfw_datalink.h"
#include "list_fixture.h"
#include "sbdatasource.h"
#include "sbtable.h"
#include "sbdblookupcombo.h"
#include "sbquery.h"
#include "setuplookups.h"

namespace halvo::testing {
namespace {

TEST(LookupComboTest, TheHintMarkerIsAddedOnceAndRemovedWhole) {
    tsbdblookupCombo combo;
    EXPECT_FALSE(combo.DoLookupNewEdit());
    EXPECT_TRUE(combo.AutoChangeApostrophe());
    EXPECT_TRUE(combo.AllowClearKey());
    EXPECT_TRUE(combo.ShowLines() && combo.ShowTitles() && combo.AutoDropDown());
    combo.setToolTip("Customer");
    combo.SetDoLookupNewEdit(true);
    combo.SetDoLookupNewEdit(true);
    EXPECT_EQ(combo.toolTip().toStdString(), std::string("Customer") + kLookupNewEditHint);
    combo.SetDoLookupNewEdit(false);
    EXPECT_EQ(combo.toolTip(), QStringLiteral("Customer"));
    combo.setToolTip(QString::fromLatin1(kLookupNewEditHint));
    combo.SetDoLookupNewEdit(true);
    EXPECT_EQ(combo.toolTip(), QString::fromLatin1(kLookupNewEditHint));
}

// Records each call and, for a new row, inserts it by SQL.
class RecordingDispatcher : public TsbEntryDispatcher {
public:
    std::function<void(const std::string&)> insert;
    std::vector<std::string> calls;
    QObject* sender = nullptr;
    std::string answer;

    std::string EditOrNewRecord(QObject* s, dbfw::DataSet* theTable, bool boNew, bool boAll,
                                const std::string& sTheTableName, const std::string& sField,
                                const std::string& sEntryForm, const std::string& sTheKey, const std::string& sDefault,
                                const std::vector<std::string>& theDefList) override {
        sender = s;
        calls.push_back(std::string(theTable == nullptr ? "null" : "table") + "|" + (boNew ? "new" : "edit") + "|" +
                        (boAll ? "all" : "one") + "|" + sTheTableName + "|" + sField + "|" + sEntryForm + "|" +
                        sTheKey + "|" + sDefault + "|" + std::to_string(theDefList.size()));
        if (boNew && !answer.empty()) insert(answer);
        return answer;
    }
    void DeleteRecord(QObject*, dbfw::DataSet*, const std::string&, const std::string&, std::string&) override {}
    void SetEntryDatabase(const std::string&) override {}
};

class LookupComboServerTest : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        if (HasFatalFailure()) return;
        LoadArchiveOptions(Module(), DocArchiveOptions());
        for (const char* key : {"Smith", "Adams", "Jones"})
            ExecuteOnDataSet(std::string("INSERT INTO \"String1\" (\"String 1\", \"Description\") VALUES ('") + key +
                             "', 'about " + key + "')");
        lookup_.SetDatabaseName(DataSetName());
    }
    void TearDown() override {
        SetEntryDispatcher(nullptr);
        lookup_.Close();
        ListFixture::TearDown();
    }
    void Setup(tsbdblookupCombo& combo) {
        SetupLookupCombo(combo, lookup_, "String 1", false, true, "Customer", "String1");
        combo.LookupTabledatabaseName = DataSetName();
    }

    tSBquery lookup_;
};

TEST_F(LookupComboServerTest, SetUpAndSearchPutTheChosenKeyIntoTheField) {
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\") VALUES (1)");
    tsbtable documents;
    documents.SetDatabaseName(DataSetName());
    documents.SetTableName("Document");
    documents.Open();
    tsbdatasource source;
    source.SetDataSet(&documents);

    tsbdblookupCombo combo;
    combo.SetDataSource(&source);
    combo.SetDataField("String 1");
    Setup(combo);
    EXPECT_EQ(lookup_.SQL().Lines(), LookupComboSql("String1", "String 1"));
    EXPECT_EQ(combo.DropDownWidth(), 350);
    EXPECT_EQ(combo.Selected().size(), 2u);
    EXPECT_EQ(combo.LocateFieldDefault, "String 1");
    EXPECT_EQ(combo.LocateReturnField, "String 1");
    EXPECT_TRUE(combo.DoLookupNewEdit());

    tsbdblookupCombo extended;
    tSBquery other;
    other.SetDatabaseName(DataSetName());
    SetupLookupCombo(extended, other, "Integer 1", true, false, "Shelf", "Integer1");
    EXPECT_EQ(other.SQL().Lines(), LookupComboSql("Integer1", "Integer 1"));
    EXPECT_EQ(extended.DropDownWidth(), 550);
    EXPECT_EQ(extended.Selected().size(), 5u);
    tSBquery categories;
    categories.SetDatabaseName(DataSetName());
    SetupCategoryCombo(extended, categories, kDocumentCategoryType);
    EXPECT_EQ(categories.SQL().Lines(), CategoryLookupSql("Document"));
    EXPECT_EQ(extended.CustString, "Document");
    EXPECT_EQ(extended.LookupTableName, "Category");
    EXPECT_EQ(extended.DropDownWidth(), 350);

    // The drop-down lists the active keys in order, with their titles.
    combo.LoadRows();
    EXPECT_EQ(combo.Rows()->rowCount(), 3);
    EXPECT_EQ(combo.Rows()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Customer"));
    EXPECT_EQ(combo.Rows()->item(0, 0)->text(), QStringLiteral("Adams"));

    documents.Edit();
    int closed = 0;
    combo.OnCloseLocateDialog = [&](tsbdblookupCombo&) { ++closed; };
    TModalScript script;
    script.Then("halvo::TFormsbList", [&](QWidget& w) {
        auto& list = static_cast<TFormsbList&>(w);
        EXPECT_EQ(list.windowTitle(), QStringLiteral("Customer List"));
        EXPECT_EQ(GridColumn(*list.gridList, 0).front(), "Adams");
        list.gridList->setCurrentIndex(list.gridList->model()->index(2, 0));
        Click(w, "btnSelect");
    });
    QTest::keyClick(&combo, Qt::Key_F6);
    EXPECT_TRUE(script.Done());
    FlushDeletes();
    EXPECT_EQ(combo.Text(), "Smith");
    EXPECT_EQ(closed, 1);
    documents.Post();
    EXPECT_EQ(Rows(DataSetName(), "Select \"String 1\" from Document"), Lines{"Smith"});

    // Cancel hands back nothing; a read-only combo does not search.
    TModalScript cancel;
    cancel.Then("halvo::TFormsbList", [](QWidget& w) { Click(w, "btnClose"); });
    EXPECT_EQ(ShowLookupList(nullptr, nullptr, "String1", DataSetName(), true, ""), "");
    EXPECT_TRUE(cancel.Done());
    FlushDeletes();
    combo.SetReadOnly(true);
    combo.SearchLookup(true, "");
    EXPECT_EQ(closed, 1);
    combo.SetReadOnly(false);

    // Missing or closed lookup tables.
    std::vector<std::string> texts;
    TModalScript missing;
    missing.Then("QMessageBox", Note(texts)).Then("QMessageBox", Note(texts));
    lookup_.Close();
    combo.SearchLookup(true, "");
    combo.SetLookupTable(nullptr);
    combo.SearchLookup(true, "");
    EXPECT_TRUE(missing.Done());
    EXPECT_EQ(texts, (Lines{kLookupTableNotActive, kNoLookupTableSearch}));
    combo.SetDataSource(nullptr);
}

TEST_F(LookupComboServerTest, NewAndEditGoThroughTheDispatcher) {
    RecordingDispatcher dispatcher;
    dispatcher.insert = [&](const std::string& key) {
        ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\") VALUES ('" + key + "')");
    };
    SetEntryDispatcher(&dispatcher);
    tsbdblookupCombo combo;
    Setup(combo);
    int after = 0;
    combo.OnAfterLookupEditNew = [&](tsbdblookupCombo&) { ++after; };

    // F8 on an empty combo: the new key is in the reopened query and shown.
    dispatcher.answer = "Brown";
    QTest::keyClick(&combo, Qt::Key_F8);
    EXPECT_EQ(dispatcher.calls, Lines{"null|new|one|String1|String 1|String1|||0"});
    EXPECT_EQ(dispatcher.sender, &combo);
    EXPECT_EQ(combo.Text(), "Brown");
    EXPECT_EQ(lookup_.FieldByName("String 1").AsString(), "Brown");
    EXPECT_EQ(after, 1);

    // A cancelled entry form changes nothing.
    dispatcher.answer.clear();
    QTest::keyClick(&combo, Qt::Key_F8);
    EXPECT_EQ(combo.Text(), "Brown");
    EXPECT_EQ(after, 1);

    // F9: the found key (exact letter case) is edited.
    dispatcher.calls.clear();
    combo.SetText("Jones");
    dispatcher.answer = "Jones";
    QTest::keyClick(&combo, Qt::Key_F9);
    EXPECT_EQ(dispatcher.calls, Lines{"null|edit|one|String1|String 1|String1|Jones||0"});
    EXPECT_EQ(after, 2);
    dispatcher.calls.clear();
    combo.SetText("");
    QTest::keyClick(&combo, Qt::Key_F9);
    EXPECT_TRUE(dispatcher.calls.empty());

    std::vector<std::string> texts;
    TModalScript script;
    for (int i = 0; i < 4; ++i) script.Then("QMessageBox", Note(texts));
    combo.SetText("ZZ");
    QTest::keyClick(&combo, Qt::Key_F9);
    combo.SetText("jones");
    QTest::keyClick(&combo, Qt::Key_F9);
    combo.OnNewEditExecuteEvent = nullptr;
    QTest::keyClick(&combo, Qt::Key_F8);
    combo.LookupTableName.clear();
    QTest::keyClick(&combo, Qt::Key_F8);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{"Code ZZ not found.", "Code jones not found.", kNoLookupTable, kNoLookupTableName}));
    EXPECT_TRUE(dispatcher.calls.empty());

    // Archive's stand-in opens nothing and leaves the combo as it was.
    TsbEntryDispatcherStandIn standIn;
    SetEntryDispatcher(&standIn);
    tsbdblookupCombo plain;
    Setup(plain);
    plain.SetText("Adams");
    QTest::keyClick(&plain, Qt::Key_F8);
    QTest::keyClick(&plain, Qt::Key_F9);
    EXPECT_EQ(plain.Text(), "Adams");

    // Without a module no dispatcher is bound.
    SetEntryDispatcher(nullptr);
    tsbdblookupCombo unbound;
    Setup(unbound);
    TModalScript none;
    std::vector<std::string> noneTexts;
    none.Then("QMessageBox", Note(noneTexts));
    QTest::keyClick(&unbound, Qt::Key_F8);
    EXPECT_TRUE(none.Done());
    EXPECT_EQ(noneTexts, Lines{kNoLookupTable});
}

}  // namespace
}  // namespace halvo::testing
