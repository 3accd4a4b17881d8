/*
 * Builds the search controls above the document list and turns what the user enters into a
 * condition in that list's SQL. One panel object exists per host widget; it creates its controls
 * once, and each build hides them, then places and shows those whose fields the archive options
 * enable, in a grid three columns wide. "Apply" collects the values, combines them with the
 * options and the window's denied categories, and reopens the list's query with the new statement.
 * The build refreshes the category lookup and, through the window, possibly the denied list, so it
 * has to come before a filter is applied.
 */
#include "sbdocsearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "dbfw_errors.h"
#include "hlvmain.h"
#include "orxstring_collate.h"
#include "qttext.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdatetimeedit.h"
#include "sbdialogs.h"
#include "sbdblookupcombo.h"
#include "sbedit.h"
#include "sblist.h"
#include "sblookupsearchbutton.h"
#include "sbmainhooks.h"
#include "sbprompts.h"
#include "sbquery.h"

namespace halvo {

namespace {

// Left edges by grid column. A control starts 105 right of its label, and control plus button take
// 135: in the first column 111 + 135 = 246, just short of the next label at 251. Widening either
// constant makes the columns overlap.
constexpr int kLabelLefts[3] = {6, 251, 494};
constexpr int kControlLefts[3] = {111, 356, 599};
constexpr int kControlWidth = 115;
constexpr int kButtonSize = 20;
constexpr int kFieldHeight = 20;

// The host becomes the Qt parent and so owns the control. The controls have to be direct children
// of the host, because the build finds them that way when it hides them.
template <class W>
W* Make(QWidget& host, const QString& name) {
    auto* w = new W(&host);
    w->setObjectName(name);
    return w;
}

QLabel* MakeLabel(QWidget& host, const QString& name, const QString& text = {}) {
    QLabel* label = Make<QLabel>(host, name);
    label->setText(text);
    label->adjustSize();
    return label;
}

// With listOnly false the combo also takes text that is not in its list, as the String 1 to 5
// fields do; the integer fields and the category pass true.
tsbdblookupCombo* MakeCombo(QWidget& host, const QString& name, bool listOnly) {
    auto* combo = Make<tsbdblookupCombo>(host, name);
    combo->setEditable(true);
    combo->SetListOnly(listOnly);
    combo->SetAutoDropDown(true);
    combo->SetAllowClearKey(true);
    combo->SetAutoChangeApostrophe(true);
    combo->resize(kControlWidth, kFieldHeight);
    return combo;
}

tsbLookupSearchButton* MakeButton(QWidget& host, const QString& name, tsbdblookupCombo* combo) {
    auto* button = Make<tsbLookupSearchButton>(host, name);
    button->SetLookup(combo);
    button->setToolTip(QStringLiteral("F6 Search"));
    button->resize(kButtonSize, kFieldHeight);
    return button;
}

TsbEdit* MakeEdit(QWidget& host, const QString& name) {
    auto* edit = Make<TsbEdit>(host, name);
    edit->SetAutoChangeApostrophe(true);
    edit->resize(kControlWidth, kFieldHeight);
    return edit;
}

tsbdateTimeEdit* MakeDate(QWidget& host, const QString& name) {
    auto* edit = Make<tsbdateTimeEdit>(host, name);
    edit->resize(kControlWidth, kFieldHeight);
    return edit;
}

// Keeps the typed text beside the parsed date, so the filter code receives both and can tell an
// empty entry from other text.
TDocumentSearchDate DateValue(const tsbdateTimeEdit& edit) { return {edit.text().trimmed(), edit.Date()}; }

void BuildPanelHook(QWidget* mainWindow, QWidget* host, TFormsbList*) {
    auto* window = qobject_cast<TformHlvMain*>(mainWindow);
    if (window == nullptr || host == nullptr) return;
    TsbDocumentSearchPanel::Of(*window, *host).BuildSearchPanel();
}

}  // namespace

// Slots count from 1, left to right and then down. Slot 5 gives column 4 % 3 = 1 and row 4 / 3 =
// 1, so label 251, control 356, top 4 + 21 = 25. Slot 1 is not computed here; the build starts
// from a default TSearchSlot for it. A number outside 2 to 24 repeats the previous place.
TSearchSlot NextSearchSlot(int slot, const TSearchSlot& previous) {
    if (slot < 2 || slot > 24) return previous;
    const int column = (slot - 1) % 3;
    const int row = (slot - 1) / 3;
    return {kLabelLefts[column], kControlLefts[column], 4 + 21 * row};
}

// Being a child of the host, the panel is deleted with it. The window is held by reference only
// and must live as long as the panel is used.
TsbDocumentSearchPanel::TsbDocumentSearchPanel(TformHlvMain& window, QWidget& host)
    : QObject(&host), window_(window), host_(host) {
    setObjectName(QStringLiteral("DocumentSearchPanel"));
    for (int i = 0; i < 10; ++i) lblStr[i] = MakeLabel(host, QStringLiteral("lblStr%1").arg(i + 1));
    for (int i = 0; i < 5; ++i) {
        lucString[i] = MakeCombo(host, QStringLiteral("lucString%1").arg(i + 1), false);
        sbStr[i] = MakeButton(host, QStringLiteral("sbStr%1").arg(i + 1), lucString[i]);
    }
    // Array index and name differ: edStr[0] is named "edStr6", because the plain edits serve
    // String 6 to 10 and the combos String 1 to 5.
    for (int i = 0; i < 5; ++i) edStr[i] = MakeEdit(host, QStringLiteral("edStr%1").arg(i + 6));
    for (int i = 0; i < 3; ++i) {
        lblInt[i] = MakeLabel(host, QStringLiteral("lblInt%1").arg(i + 1));
        lucInt[i] = MakeCombo(host, QStringLiteral("lucInt%1").arg(i + 1), true);
        sbInt[i] = MakeButton(host, QStringLiteral("sbInt%1").arg(i + 1), lucInt[i]);
    }
    for (int i = 0; i < 3; ++i) {
        lblDate[i] = MakeLabel(host, QStringLiteral("lblDate%1").arg(i + 1));
        edDate[i] = MakeDate(host, QStringLiteral("edDate%1").arg(i + 1));
    }
    for (int i = 0; i < 3; ++i) ck[i] = Make<QCheckBox>(host, QStringLiteral("ck%1").arg(i + 1));
    lblCat = MakeLabel(host, QStringLiteral("lblCat"), QStringLiteral("Category:"));
    lucCategory = MakeCombo(host, QStringLiteral("lucCategory"), true);
    sbCat = MakeButton(host, QStringLiteral("sbCat"), lucCategory);
    btnSearch = Make<QPushButton>(host, QStringLiteral("btnSearch"));
    btnSearch->setText(QStringLiteral("Apply"));
    btnSearch->resize(75, 20);
    btnCancel = Make<QPushButton>(host, QStringLiteral("btnCancel"));
    btnCancel->setText(QStringLiteral("Cancel"));
    btnCancel->resize(75, 20);
    btnCancel->hide();
    lblNotes = MakeLabel(host, QStringLiteral("lblNotes"), QStringLiteral("Notes"));
    edNotes = MakeEdit(host, QStringLiteral("edNotes"));
    lblDateScanned = MakeLabel(host, QStringLiteral("lblDateScanned"), QStringLiteral("Date Scanned"));
    edDateScanned = MakeDate(host, QStringLiteral("edDateScanned"));
    lblSearchAll = MakeLabel(host, QStringLiteral("lblSearchAll"), QStringLiteral("All Indexes"));
    edSearchAll = MakeEdit(host, QStringLiteral("edSearchAll"));

    // The tab order: the string fields, numbers, dates, check boxes, the
    // category, "Apply", then notes, scan date and all indexes.
    std::vector<QWidget*> order;
    for (auto* w : lucString) order.push_back(w);
    for (auto* w : edStr) order.push_back(w);
    for (auto* w : lucInt) order.push_back(w);
    for (auto* w : edDate) order.push_back(w);
    for (auto* w : ck) order.push_back(w);
    order.insert(order.end(), {lucCategory, btnSearch, edNotes, edDateScanned, edSearchAll});
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

    connect(btnSearch, &QPushButton::clicked, this, [this] { ApplyDocumentFilter(); });
}

// The panel is found again among the host's direct children, so a repeated build reuses the
// controls and what was typed in them. The window passed in matters only on the first call for a
// host.
TsbDocumentSearchPanel& TsbDocumentSearchPanel::Of(TformHlvMain& window, QWidget& host) {
    if (auto* panel = host.findChild<TsbDocumentSearchPanel*>(QString(), Qt::FindDirectChildrenOnly)) return *panel;
    return *new TsbDocumentSearchPanel(window, host);
}

// May run again at any time, for instance after the options changed: it starts by hiding
// everything and then assigns the slots anew, so a disabled field leaves no gap.
void TsbDocumentSearchPanel::BuildSearchPanel() {
    const TDocArchiveOptions& options = DocArchiveOptions();
    // Every control hidden but the category's label, the fields 20 high.
    for (auto* c : lucString) c->setFixedHeight(kFieldHeight);
    for (auto* c : lucInt) c->setFixedHeight(kFieldHeight);
    for (auto* e : edDate) e->setFixedHeight(kFieldHeight);
    for (auto* e : {edStr[0], edStr[1], edStr[2], edStr[3], edStr[4], edNotes, edSearchAll}) e->setFixedHeight(kFieldHeight);
    edDateScanned->setFixedHeight(kFieldHeight);
    for (QLabel* label : host_.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        label->setVisible(label == lblCat);
    for (tsbdblookupCombo* c : host_.findChildren<tsbdblookupCombo*>(QString(), Qt::FindDirectChildrenOnly))
        c->setVisible(c == lucCategory);
    for (QWidget* w : host_.findChildren<TsbDateEdit*>(QString(), Qt::FindDirectChildrenOnly)) w->hide();
    for (QWidget* w : host_.findChildren<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly)) w->hide();
    for (QWidget* w : host_.findChildren<TsbEdit*>(QString(), Qt::FindDirectChildrenOnly)) w->hide();
    for (QWidget* w : host_.findChildren<tsbLookupSearchButton*>(QString(), Qt::FindDirectChildrenOnly)) w->hide();
    // The panel shown, without a title.
    host_.show();
    host_.setWindowTitle(QString());
    int slot = 1;
    TSearchSlot place;
    // Hands out the current place and moves on to the next, so slot is already one ahead of the
    // field being placed. With every field enabled there are 20 optional entries and three fixed
    // ones, and "Apply" takes slot 24, the last one NextSearchSlot computes.
    const auto nextPlace = [&] {
        const TSearchSlot here = place;
        place = NextSearchSlot(++slot, place);
        return here;
    };
    const auto placeField = [&](QLabel* label, QWidget* control, const std::string& caption) {
        const TSearchSlot here = nextPlace();
        label->setText(TextToQString(caption));
        label->adjustSize();
        label->move(here.LabelLeft, here.Top + 4);
        control->move(here.ControlLeft, here.Top);
        label->show();
        control->show();
        return here;
    };
    // Reads the combo's position, so it has to follow the placeField call for the same combo. In
    // the first column the button lands at 111 + 115 = 226.
    const auto placeButton = [](tsbLookupSearchButton* button, QWidget* combo) {
        button->move(combo->x() + combo->width(), combo->y());
        button->show();
    };
    // The enabled fields, each in the next slot; String 1 keeps its own
    // label position.
    for (int i = 0; i < 5; ++i) {
        if (options.StringDisabled[i]) continue;
        placeField(lblStr[i], lucString[i], options.StringName[i]);
        if (i == 0 && slot == 2) lblStr[0]->move(8, 8);
        placeButton(sbStr[i], lucString[i]);
    }
    for (int i = 0; i < 5; ++i)
        if (!options.StringDisabled[i + 5]) placeField(lblStr[i + 5], edStr[i], options.StringName[i + 5]);
    for (int i = 0; i < 3; ++i) {
        if (options.IntegerDisabled[i]) continue;
        placeField(lblInt[i], lucInt[i], options.IntegerName[i]);
        placeButton(sbInt[i], lucInt[i]);
    }
    for (int i = 0; i < 3; ++i)
        if (!options.DateDisabled[i]) placeField(lblDate[i], edDate[i], options.DateName[i]);
    for (int i = 0; i < 3; ++i) {
        // A check box carries its own caption, so it takes a slot without a label and sits in the
        // control column.
        if (options.LogicalDisabled[i]) continue;
        const TSearchSlot here = nextPlace();
        ck[i]->setText(TextToQString(options.LogicalName[i]));
        ck[i]->adjustSize();
        ck[i]->move(here.ControlLeft, here.Top + 4);
        ck[i]->show();
    }
    if (!options.NotesDisabled) placeField(lblNotes, edNotes, "Notes");
    // The lookups of the placed fields.
    for (int i = 0; i < 5; ++i)
        if (!options.StringDisabled[i])
            SetupLookupCombo(*lucString[i], *window_.lookupQueries[i], "String " + std::to_string(i + 1),
                             i == 0 && options.String1Extended, true, options.StringName[i],
                             "String" + std::to_string(i + 1));
    // The window's lookupQueries hold the five string queries first, so Integer 1 to 3 use indexes
    // 5 to 7.
    for (int i = 0; i < 3; ++i)
        if (!options.IntegerDisabled[i])
            SetupLookupCombo(*lucInt[i], *window_.lookupQueries[5 + i], "Integer " + std::to_string(i + 1), false,
                             false, options.IntegerName[i], "Integer" + std::to_string(i + 1));
    // The fixed entries.
    placeField(lblCat, lucCategory, "Category:");
    placeButton(sbCat, lucCategory);
    placeField(lblDateScanned, edDateScanned, "Date Scanned");
    placeField(lblSearchAll, edSearchAll, "All Indexes");
    // "Apply" in the next slot, "Cancel" (hidden) beside it.
    const TSearchSlot apply = nextPlace();
    btnSearch->move(apply.ControlLeft, apply.Top + 2);
    btnSearch->show();
    btnCancel->move(btnSearch->x() + btnSearch->width() + 4, btnSearch->y());
    // The category lookup lists the document categories (no add mode).
    window_.SetupCategoryLookup(*lucCategory, *window_.qryDocCategory, false);
    // The panel ends below "Apply".
    host_.setFixedHeight(apply.Top + 24);
}

// The strings must keep the order of the option arrays: combos fill 0 to 4, edits 5 to 9. Hidden
// controls are read as well; which fields are disabled is known to the filter code only from the
// options it gets beside these values.
TDocumentSearchValues TsbDocumentSearchPanel::Values() const {
    TDocumentSearchValues values;
    for (int i = 0; i < 5; ++i) values.Strings[i] = lucString[i]->currentText();
    for (int i = 0; i < 5; ++i) values.Strings[i + 5] = edStr[i]->text();
    for (int i = 0; i < 3; ++i) values.Integers[i] = lucInt[i]->currentText();
    for (int i = 0; i < 3; ++i) values.Dates[i] = DateValue(*edDate[i]);
    for (int i = 0; i < 3; ++i) values.Logicals[i] = ck[i]->isChecked();
    values.Category = lucCategory->currentText();
    values.Notes = edNotes->text();
    values.DateScanned = DateValue(*edDateScanned);
    values.SearchAll = edSearchAll->text();
    return values;
}

// The halvo:: prefix is needed because this method hides the free function of the same name. The
// window has no denied list until a view mode lookup stored one; an empty list is passed then.
std::string TsbDocumentSearchPanel::BuildDocumentFilter() const {
    const std::vector<std::string>* denied = window_.DeniedCategories();
    return halvo::BuildDocumentFilter(DocArchiveOptions(), Values(),
                                      denied != nullptr ? *denied : std::vector<std::string>{});
}

// Each check comes before the list is touched: a wrong list, a refused category, an entry that
// makes no valid condition, or a statement PutDocumentFilter cannot work on all end here with the
// shown rows unchanged.
void TsbDocumentSearchPanel::ApplyDocumentFilter() {
    TFormsbList* list = window_.CurrentList();
    if (list == nullptr || !SameTextNoCase(list->TableName(), "Document")) return;
    // Only a listed category is searched: one typed but not offered (as a
    // category the user may not view) is refused.
    bool refused = false;
    RunGuarded([&] { refused = lucCategory->RefuseUnlisted(); });
    if (refused) return;
    std::string condition;
    try {
        condition = BuildDocumentFilter();
    } catch (const dbfw::DatabaseError& e) {
        sbShowMessage(e.what());
        return;
    }
    // Works on a copy of the statement, which goes back to the query only once the condition is
    // in.
    std::vector<std::string> lines = list->tblQuery->SQL().Lines();
    if (!PutDocumentFilter(condition, lines)) return;
    dbfw::Strings sql;
    for (std::string& line : lines) sql.Add(std::move(line));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors stack in Qt, so each one set needs exactly one restore; the destructor does
    // it on every way out.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    try {
        list->tblQuery->SetSQL(sql);
        list->tblQuery->Open();
    } catch (const std::exception& e) {
        sbShowMessage(e.what());
    }
}

// BuildPanelHook is local to this code, so the search panel is reached only through this hook and
// is not built until this has run.
void InstallDocumentSearch() { MainHooks().BuildSearchPanel = &BuildPanelHook; }

}  // namespace halvo
