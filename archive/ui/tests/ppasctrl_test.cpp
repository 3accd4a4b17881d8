// The report search panels and their dialog: layout, editors, value checks,
// tabs and the lookup field test. No server: the panels only read and
// write their fields.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>

#include "orxcomps_database.h"
#include "ppasctrl.h"
#include "sbdatetimeedit.h"
#include "sbdblookupcombo.h"
#include "sbquery.h"

namespace halvo {
namespace {

// The first x past the widget, in its parent's coordinates. This is one more than QRect::right()
// gives: x 325 and width 273 make 598 here, 597 there.
int Right(const QWidget* w) { return w->x() + w->width(); }

// The name also serves as the alias, so it is the text expected in the labels. The expression is
// what the panel's editors start with.
TppAutoSearchField Field(const char* name, TppDataType type, TppSearchOperatorType op, const char* expression = "",
                         bool mandatory = false) {
    TppAutoSearchField field;
    field.FieldName = name;
    field.FieldAlias = name;
    field.DataType = type;
    field.SearchOperator = op;
    field.SearchExpression = expression;
    field.Mandatory = mandatory;
    return field;
}

// Fixture that builds a notebook of search panels on a bare host widget. CreatePanels stores a
// pointer to the panel in its field and ApplyAll writes the checked values back to the fields, so
// the tests reach both through groups_. notebook_ is declared last and is therefore destroyed
// before the groups and the host it was built on.
class SearchPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QLocale() is a copy of the current default, kept so that TearDown can put it back for
        // later tests.
        saved_ = QLocale();
        // The texts checked below depend on the locale: month before day, AM and PM, and the comma
        // as group separator.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(saved_); }
    // One group of the fields, built.
    TppAutoSearchNotebook& Build(std::vector<TppAutoSearchField> fields) {
        // The group is added before the notebook is built on groups_, as a later push_back could
        // move the groups in memory. Panel() looks in group 0, so a test calls Build once and on
        // an empty list.
        groups_.push_back({"Search", 0, std::move(fields)});
        notebook_ = std::make_unique<TppAutoSearchNotebook>(&host_, groups_);
        notebook_->CreatePanels();
        return *notebook_;
    }
    template <typename T>
    T& Panel(std::size_t i) {
        // T has to be the class that belongs to the field's operator, because the cast's result is
        // used directly: soBetween gives TppBetweenSearchPanel, soInList gives
        // TppInListSearchPanel, soEqual and soBlank give TppSimpleSearchPanel.
        return *dynamic_cast<T*>(groups_[0].Fields.at(i).Panel);
    }

    QLocale saved_;
    QWidget host_;
    std::vector<TppAutoSearchGroup> groups_;
    std::unique_ptr<TppAutoSearchNotebook> notebook_;
};

TEST_F(SearchPanelTest, PanelsLayTheirControlsOut) {
    Build({Field("Name", TppDataType::dtString, soEqual), Field("Amount", TppDataType::dtInteger, soBetween),
           Field("Code", TppDataType::dtString, soInList, "a,b"), Field("Notes", TppDataType::dtString, soBlank)});
    // A single group needs no tabs: the panels lie in a scroll box and there is no page control.
    EXPECT_EQ(notebook_->PageControl(), nullptr);
    ASSERT_NE(notebook_->ScrollBox(), nullptr);
    auto& simple = Panel<TppSimpleSearchPanel>(0);
    EXPECT_EQ(simple.FirstLabel->text(), QStringLiteral("Show all data where the"));
    EXPECT_EQ(simple.PanelHeight(), 73);
    EXPECT_EQ(simple.Editor->width(), 273);
    // The labels are placed from right to left: the operator ends at 320, the field name ends 5
    // before the operator and the first label 5 before the name. The editor starts 5 after the
    // operator, at 325, which lines the editors up whatever the length of the names.
    EXPECT_EQ(Right(simple.OperatorLabel), 320);
    EXPECT_EQ(Right(simple.FieldLabel), simple.OperatorLabel->x() - 5);
    EXPECT_EQ(Right(simple.FirstLabel), simple.FieldLabel->x() - 5);
    EXPECT_EQ(simple.Editor->x(), 325);
    EXPECT_EQ(simple.Editor->y(), 26);
    // Editor start, editor width and a margin of 20: 325 + 273 + 20 = 618. The test with tabs
    // relies on the same width.
    EXPECT_EQ(simple.PanelWidth(), 325 + 273 + 20);
    EXPECT_EQ(simple.ShowAllValues->text(), QStringLiteral("Show all values of the Name field."));
    EXPECT_TRUE(simple.ShowAllValues->isVisibleTo(&simple));

    auto& between = Panel<TppBetweenSearchPanel>(1);
    // The first panel opens the sentence with "Show all data where the"; a panel below it
    // continues with "and the".
    EXPECT_EQ(between.FirstLabel->text(), QStringLiteral("and the"));
    EXPECT_EQ(between.OperatorLabel->text(), QStringLiteral("is between"));
    EXPECT_EQ(between.Editor->width(), 150);
    EXPECT_EQ(between.Editor2->width(), 150);
    // Both editors are 150 wide and the word between them keeps a gap of 10 on either side.
    EXPECT_EQ(between.AndLabel->x(), Right(between.Editor) + 10);
    EXPECT_EQ(between.Editor2->x(), Right(between.AndLabel) + 10);
    EXPECT_EQ(between.PanelHeight(), 73);
    EXPECT_EQ(Right(between.OperatorLabel), 320);

    auto& list = Panel<TppInListSearchPanel>(2);
    EXPECT_EQ(list.PanelHeight(), 183);
    EXPECT_EQ(list.ValueList->size(), QSize(200, 131));
    EXPECT_EQ(list.Editor->geometry(), QRect(8, 53, 200, list.Editor->height()));
    EXPECT_EQ(list.FirstLabel->x(), 8);
    EXPECT_EQ(list.OperatorLabel->text(), QStringLiteral("is in list:"));
    EXPECT_EQ(list.AddButton->geometry(), QRect(223, 53, 95, 25));
    EXPECT_EQ(list.RemoveButton->geometry(), QRect(223, 85, 95, 25));
    // The expression "a,b" is split at the comma into two entries of the list.
    EXPECT_EQ(list.ValueList->count(), 2);

    auto& blank = Panel<TppSimpleSearchPanel>(3);
    // soBlank takes no value, so the editor is hidden and the width ends 20 after the operator
    // label, at 340.
    EXPECT_FALSE(blank.Editor->isVisibleTo(&blank));
    EXPECT_EQ(blank.OperatorLabel->text(), QStringLiteral("is blank."));
    EXPECT_EQ(blank.PanelWidth(), 320 + 20);

    // The panels lie one below the other, the box as wide as the widest.
    EXPECT_EQ(between.y(), 73);
    // The tops add up from the heights above: 73 for the second panel, 73 + 73 = 146 for the
    // third. The whole box is 73 + 73 + 183 + 73 = 402 high.
    EXPECT_EQ(list.y(), 146);
    EXPECT_EQ(notebook_->Height(), 73 + 73 + 183 + 73);
    EXPECT_EQ(notebook_->Width(), std::max({simple.PanelWidth(), between.PanelWidth(), list.PanelWidth(), blank.PanelWidth()}));
    EXPECT_EQ(list.PanelWidth(), Right(list.ValueList) + 20);
}

TEST_F(SearchPanelTest, ExpressionsFillTheEditorsAndComeBack) {
    // Formatted with the locale set in SetUp, so the text is in the form a user of that locale
    // would type and can be compared unchanged after ApplyAll.
    const std::string date = QLocale().toString(QDate(2010, 12, 31), QLocale::ShortFormat).toStdString();
    Build({Field("Date", TppDataType::dtDate, soEqual, date.c_str()), Field("Range", TppDataType::dtString, soBetween, "a,b"),
           Field("Pair", TppDataType::dtString, soEqual, "a,b")});
    // The editor's class follows the data type: a date field gets a TsbDateEdit, where the string
    // fields get a QLineEdit.
    auto* dateEdit = qobject_cast<TsbDateEdit*>(Panel<TppSimpleSearchPanel>(0).Editor);
    ASSERT_NE(dateEdit, nullptr);
    EXPECT_EQ(dateEdit->Date(), QDate(2010, 12, 31));
    auto& between = Panel<TppBetweenSearchPanel>(1);
    EXPECT_EQ(TppAutoSearchPanel::EditorText(between.Editor), QStringLiteral("a"));
    EXPECT_EQ(TppAutoSearchPanel::EditorText(between.Editor2), QStringLiteral("b"));
    // A single editor shows no expression holding a comma.
    EXPECT_EQ(TppAutoSearchPanel::EditorText(Panel<TppSimpleSearchPanel>(2).Editor), QString());

    // With one end of the range empty the whole expression becomes empty, and ApplyAll still
    // succeeds because the field is not mandatory. The second editor keeps its "b", so filling the
    // first with "c" gives "c,b".
    qobject_cast<QLineEdit*>(between.Editor)->clear();
    EXPECT_TRUE(notebook_->ApplyAll());
    EXPECT_EQ(groups_[0].Fields[1].SearchExpression, "");
    EXPECT_EQ(groups_[0].Fields[0].SearchExpression, date);
    qobject_cast<QLineEdit*>(between.Editor)->setText("c");
    EXPECT_TRUE(notebook_->ApplyAll());
    EXPECT_EQ(groups_[0].Fields[1].SearchExpression, "c,b");
}

TEST_F(SearchPanelTest, ValuesAreCheckedByType) {
    // An empty message stands for an accepted value; otherwise it is the exact text expected for
    // the error label.
    struct Case {
        TppDataType type;
        const char* text;
        const char* message;
    };
    // Some cases turn on one detail: 31/12/2010 fails because 31 is read as the month, "1,234"
    // passes because the comma separates groups, "1.2.3" fails on its second point, and an empty
    // integer passes since the value is not mandatory.
    const Case cases[] = {
        {TppDataType::dtBoolean, "yes", ""},
        {TppDataType::dtBoolean, "0", ""},
        {TppDataType::dtBoolean, "maybe", "Value must be either True or False."},
        {TppDataType::dtDate, "12/31/2010", ""},
        {TppDataType::dtDate, "31/12/2010", "31/12/2010 is not a valid date."},
        {TppDataType::dtTime, "10:30 AM", ""},
        {TppDataType::dtTime, "25:99", "25:99 is not a valid time."},
        {TppDataType::dtDateTime, "noon", "noon is not a valid datetime."},
        {TppDataType::dtInteger, "1,234", ""},
        {TppDataType::dtLongint, "12a", "12a is not a valid number."},
        {TppDataType::dtDouble, "1,234.5", ""},
        {TppDataType::dtCurrency, "1.2.3", "1.2.3 is not a valid number."},
        {TppDataType::dtString, "anything", ""},
        {TppDataType::dtInteger, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckSearchValue(c.type, false, QString::fromLatin1(c.text)), c.message) << c.text;
    // The mandatory check applies even to a string, a type for which the table above accepts free
    // text.
    EXPECT_EQ(CheckSearchValue(TppDataType::dtString, true, QString()), "Search value must be entered.");

    Build({Field("Count", TppDataType::dtInteger, soEqual, "", true), Field("Codes", TppDataType::dtInteger, soInList)});
    auto& simple = Panel<TppSimpleSearchPanel>(0);
    // A mandatory field can't be left out of the search, so it shows the circle in place of the
    // box for all values.
    EXPECT_FALSE(simple.ShowAllValues->isVisibleTo(&simple));
    EXPECT_TRUE(simple.MandatoryCircle->isVisibleTo(&simple));
    EXPECT_FALSE(notebook_->ApplyAll());
    EXPECT_EQ(simple.ErrorLabel->text(), QStringLiteral("Search value must be entered."));
    EXPECT_TRUE(simple.ErrorCircle->isVisibleTo(&simple));
    EXPECT_EQ(simple.ErrorCircle->x(), Right(simple.Editor) + 3);
    // A new failure replaces the old message, and the error circle goes away once ApplyAll accepts
    // the value.
    qobject_cast<QLineEdit*>(simple.Editor)->setText("x1");
    EXPECT_FALSE(notebook_->ApplyAll());
    EXPECT_EQ(simple.ErrorLabel->text(), QStringLiteral("x1 is not a valid number."));
    qobject_cast<QLineEdit*>(simple.Editor)->setText("7");
    EXPECT_TRUE(notebook_->ApplyAll());
    EXPECT_FALSE(simple.ErrorCircle->isVisibleTo(&simple));

    // The list keeps one of a duplicate; "1,234" is an integer.
    auto& list = Panel<TppInListSearchPanel>(1);
    auto* editor = qobject_cast<QLineEdit*>(list.Editor);
    // Traced: "1,234" and "5" are added, the second "1,234" is dropped as a duplicate and "zz" is
    // refused with a message, which leaves two entries.
    for (const char* value : {"1,234", "5", "1,234", "zz"}) {
        editor->setText(value);
        list.AddButton->click();
    }
    EXPECT_EQ(list.ValueList->count(), 2);
    EXPECT_EQ(list.ErrorLabel->text(), QStringLiteral("zz is not a valid number."));
    // Removing row 0 leaves "5" as the current entry, and ApplyAll then writes just that value.
    list.ValueList->setCurrentRow(0);
    list.RemoveButton->click();
    EXPECT_EQ(list.ValueList->currentItem()->text(), QStringLiteral("5"));
    EXPECT_TRUE(notebook_->ApplyAll());
    EXPECT_EQ(groups_[0].Fields[1].SearchExpression, "5");
}

TEST_F(SearchPanelTest, TabsFollowTheirOrderShowFailuresAndMove) {
    // The orders 10, 9 and 11 differ from the order in groups_, so groups_[1] becomes the first
    // tab and groups_[0] the second. Below, groups_ is indexed by insertion and the tabs by
    // position.
    groups_.push_back({"Later", 10, {Field("Count", TppDataType::dtInteger, soEqual, "abc")}});
    groups_.push_back({"First", 9, {Field("Name", TppDataType::dtString, soEqual, "x")}});
    groups_.push_back({"Last", 11, {Field("Other", TppDataType::dtInteger, soEqual, "zz")}});
    // Built here and not through Build, because the three groups must be in place first and
    // AllowMoveTabs is set before CreatePanels.
    TppAutoSearchNotebook notebook(&host_, groups_);
    notebook.AllowMoveTabs = true;
    notebook.CreatePanels();
    QTabWidget* tabs = notebook.PageControl();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("First"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Later"));
    // CreatePanels replaces the given orders with positions counted from 0: 9 becomes 0 and 10
    // becomes 1.
    EXPECT_EQ(groups_[1].TabOrder, 0);
    EXPECT_EQ(groups_[0].TabOrder, 1);
    // A panel is 618 by 73. The tabs add 20 to the width and 28 + 20 to the height, giving 638 by
    // 121.
    EXPECT_EQ(notebook.Width(), 618 + 20);
    EXPECT_EQ(notebook.Height(), 73 + 28 + 20);

    // The first failing panel's tab is shown; failing tabs get the bullet.
    EXPECT_FALSE(notebook.ApplyAll());
    // "abc" on tab 1 and "zz" on tab 2 both fail. Both tabs are marked, so the check goes on after
    // the first failure, but the tab shown is the first one that failed.
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(tabs->tabIcon(0).isNull());
    EXPECT_FALSE(tabs->tabIcon(1).isNull());
    EXPECT_FALSE(tabs->tabIcon(2).isNull());
    qobject_cast<QLineEdit*>(dynamic_cast<TppSimpleSearchPanel*>(groups_[0].Fields[0].Panel)->Editor)->setText("4");
    // Clearing the text is enough here, as an empty value passes in a field that is not mandatory.
    qobject_cast<QLineEdit*>(dynamic_cast<TppSimpleSearchPanel*>(groups_[2].Fields[0].Panel)->Editor)->setText("");
    EXPECT_TRUE(notebook.ApplyAll());
    EXPECT_TRUE(tabs->tabIcon(1).isNull());

    // Moving: the menu follows the active tab; a move stores both orders.
    tabs->setCurrentIndex(0);
    // Called directly because the popup is not opened in the test. Action 0 moves left and action
    // 1 right, so the first tab can only go right.
    notebook.UpdateMenu();
    EXPECT_FALSE(notebook.PopupMenu()->actions()[0]->isEnabled());
    EXPECT_TRUE(notebook.PopupMenu()->actions()[1]->isEnabled());
    EXPECT_EQ(notebook.PopupMenu()->actions()[0]->text(), QStringLiteral("Move Tab &Left"));
    // Moves the active tab one place to the right. "First" and "Later" change places, and so do
    // their stored orders, 1 and 0.
    notebook.MoveTab(1);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("First"));
    EXPECT_EQ(groups_[1].TabOrder, 1);
    EXPECT_EQ(groups_[0].TabOrder, 0);
    tabs->setCurrentIndex(2);
    notebook.UpdateMenu();
    EXPECT_TRUE(notebook.PopupMenu()->actions()[0]->isEnabled());
    EXPECT_FALSE(notebook.PopupMenu()->actions()[1]->isEnabled());
}

TEST_F(SearchPanelTest, TheDialogClosesOnlyWithValidValues) {
    groups_.push_back({"Search", 0, {Field("Count", TppDataType::dtInteger, soEqual, "abc")}});
    TppAutoSearchDialog dialog(groups_, false);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    auto& panel = *dynamic_cast<TppSimpleSearchPanel*>(groups_[0].Fields[0].Panel);
    // Activating a window and giving focus take turns of the event loop, so the test waits up to
    // 20 seconds for the editor to have it.
    QTRY_VERIFY_WITH_TIMEOUT(panel.Editor->hasFocus(), 20000);
    // "abc" is no integer, so OK leaves the dialog open. With "12" the same button closes it as
    // accepted and the value is written to the field.
    dialog.OKButton->click();
    EXPECT_TRUE(dialog.isVisible());
    qobject_cast<QLineEdit*>(panel.Editor)->setText("12");
    dialog.OKButton->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(groups_[0].Fields[0].SearchExpression, "12");
}

TEST_F(SearchPanelTest, ServiceCodeIsTheLookupField) {
    // The name is compared without regard to case and has to match in full. The test on the name
    // alone works without a combo, window or database.
    EXPECT_TRUE(IsReportLookupField(nullptr, nullptr, nullptr, "", "service code"));
    EXPECT_FALSE(IsReportLookupField(nullptr, nullptr, nullptr, "", "Service"));
    TppReportWindow window;
    TORXDatabase database;
    database.SetName("dbReport");
    tsbdblookupCombo combo;
    // With the three objects given, the call does more than answer: it adds a query to the
    // window's components and gives it the database's name.
    EXPECT_TRUE(IsReportLookupField(&combo, &window, &database, "Services", "Service Code"));
    // An assertion that ends the test, as the next line reads component 0.
    ASSERT_EQ(window.Components.ComponentCount(), 1);
    auto* query = dynamic_cast<tSBquery*>(window.Components.Components(0));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->DatabaseName(), "dbReport");
    EXPECT_EQ(combo.LookupTable(), nullptr);
    // Without a report window the panel takes the plain edit.
    Build({Field("Service Code", TppDataType::dtString, soEqual, "X1")});
    auto* edit = qobject_cast<QLineEdit*>(Panel<TppSimpleSearchPanel>(0).Editor);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("X1"));
}

}  // namespace
}  // namespace halvo
