/*
 * Joins a Qt combo box to two data sources: a lookup dataset, whose rows are copied into an item
 * model, and a bound field reached through link_. LoadRows fills the model when the list drops
 * down, or on a typed key while the model is empty. Choosing a row sets the text, moves the lookup
 * cursor and then writes the field. The derived combo takes keys from a search list or an entry
 * dispatcher into the same text, and leaving the combo writes text that differs from the field.
 * The set-up functions supply the query, key field and table name those steps depend on.
 */
#include "sbdblookupcombo.h"

#include <QCompleter>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>

#include "dbfw_datalink.h"
#include "dbfw_fields.h"
#include "orxcomps_dataset.h"
#include "qttext.h"
#include "sbarchivestate.h"
#include "sbdialogs.h"
#include "sblist.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "setuplookups.h"

namespace halvo {

namespace {

QString Q(const std::string& text) { return TextToQString(text); }
// Text that cannot be converted comes back as an empty string, so callers treat it like an empty
// combo.
std::string T(const QString& text) { return QStringToText(text).value_or(std::string()); }

void WarningBox(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), Q(text), QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

// ------------------------------------------------------------ TsbLookupCombo

TsbLookupCombo::TsbLookupCombo(QWidget* parent) : QComboBox(parent) {
    // Comes first because an uneditable combo has neither the line edit nor the completer used
    // further down.
    setEditable(true);
    // Without this, Enter would add typed text to rows_ as if it were a lookup row.
    setInsertPolicy(QComboBox::NoInsert);
    rows_ = new QStandardItemModel(this);
    setModel(rows_);
    auto* view = new QTableView(this);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->hide();
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setView(view);
    completer()->setCaseSensitivity(Qt::CaseInsensitive);
    completer()->setCompletionMode(QCompleter::InlineCompletion);
    // Qt emits activated for a user's choice only, so the setCurrentIndex call in LoadRows does
    // not run Chosen and write to the field.
    connect(this, qOverload<int>(&QComboBox::activated), this, &TsbLookupCombo::Chosen);
}

// Detaches the link while the combo it holds as its client is still whole; link_ itself is
// destroyed only after this body.
TsbLookupCombo::~TsbLookupCombo() { link_.SetDataSource(nullptr); }

void TsbLookupCombo::SetLookupTable(TORXDataSet* table) {
    lookupTable_ = table;
    // Rows of the former table must not stay listed. The empty model also makes keyPressEvent read
    // the new table on the next typed character.
    rows_->clear();
}

void TsbLookupCombo::SetReadOnly(bool value) {
    readOnly_ = value;
    lineEdit()->setReadOnly(value);
}

void TsbLookupCombo::SetDataSource(dbfw::DataSource* source) {
    link_.SetDataSource(source);
    // Shows the field's present value at once, or empty text while source and field name do not
    // yet give a field.
    FieldRecordChanged();
}

void TsbLookupCombo::SetDataField(const std::string& name) {
    link_.SetFieldName(name);
    FieldRecordChanged();
}

std::string TsbLookupCombo::Text() const { return T(lineEdit()->text()); }

void TsbLookupCombo::SetText(const std::string& text) {
    // Marks text set by the program; focusOutEvent writes nothing while the flag is up.
    showing_ = true;
    lineEdit()->setText(Q(text));
    showing_ = false;
}

bool TsbLookupCombo::PerformLookup() {
    // A missing or closed table, or no lookup field, counts as not found and leaves the cursor
    // alone.
    if (lookupTable_ == nullptr || !lookupTable_->Active() || lookupField_.empty()) return false;
    return lookupTable_->Locate(lookupField_, TORXVariant{Text()});
}

void TsbLookupCombo::WriteTextToField() {
    dbfw::DataSet* data = link_.GetDataSource() == nullptr ? nullptr : link_.GetDataSource()->GetDataSet();
    if (data == nullptr || link_.GetField() == nullptr) return;
    // In any other state the text stays in the combo only; this path never starts an edit itself.
    if (data->State() != dbfw::dsEdit && data->State() != dbfw::dsInsert) return;
    link_.WriteText(Text());
}

void TsbLookupCombo::LoadRows() {
    rows_->clear();
    if (lookupTable_ == nullptr || !lookupTable_->Active()) return;
    std::vector<TsbGridColumn> columns = selected_;
    // Width 0 leaves the view's own column width, and the empty title falls back to the field's
    // display label.
    if (columns.empty()) columns.push_back({lookupField_, 0, "", true});
    // Only the columns the dataset has; the key column first, so the combo
    // shows and completes keys.
    std::vector<TsbGridColumn> shown;
    // Dropping unknown fields here lets the FieldByName calls below rely on each column being
    // present.
    for (const TsbGridColumn& column : columns)
        if (lookupTable_->FindField(column.FieldName) != nullptr) shown.push_back(column);
    // clear() left the model with no columns, and setHeaderData refuses a section that does not
    // exist, so the count goes first.
    rows_->setColumnCount(static_cast<int>(shown.size()));
    for (std::size_t c = 0; c < shown.size(); ++c) {
        dbfw::Field& field = lookupTable_->FieldByName(shown[c].FieldName);
        rows_->setHeaderData(static_cast<int>(c), Qt::Horizontal,
                             Q(shown[c].Title.empty() ? field.DisplayLabel() : shown[c].Title));
    }
    // The walk below moves the lookup dataset's own cursor. The bookmark brings it back before
    // controls are enabled again, so bound controls do not follow each step. With an empty
    // bookmark the cursor stays where the loop ended.
    const dbfw::Bookmark mark = lookupTable_->GetBookmark();
    lookupTable_->DisableControls();
    QList<QList<QStandardItem*>> rows;
    for (lookupTable_->First(); !lookupTable_->Eof(); lookupTable_->Next()) {
        QList<QStandardItem*> row;
        for (const TsbGridColumn& column : shown)
            row.push_back(new QStandardItem(Q(lookupTable_->FieldByName(column.FieldName).AsString())));
        rows.push_back(row);
    }
    if (!mark.empty()) lookupTable_->GotoBookmark(mark);
    lookupTable_->EnableControls();
    // appendRow hands the items over to the model, which deletes them at the next clear().
    for (auto& row : rows) rows_->appendRow(row);
    // Column 0 serves when the lookup field is not among the shown columns. With Description and
    // Category Name shown and Category Name as lookup field, the loop gives 1.
    int keyColumn = 0;
    for (std::size_t c = 0; c < shown.size(); ++c)
        if (shown[c].FieldName == lookupField_) keyColumn = static_cast<int>(c);
    const std::string text = Text();
    // Chosen reads the picked key from this same column, so the list's choice and the completion
    // agree on what a key is.
    setModelColumn(keyColumn);
    completer()->setCompletionColumn(keyColumn);
    setCurrentIndex(-1);
    SetText(text);
    // The cast rests on the constructor having installed a QTableView; putting in another kind of
    // view means changing this too.
    auto* table = static_cast<QTableView*>(view());
    table->setShowGrid(showLines_);
    table->horizontalHeader()->setVisible(showTitles_);
    // Widths are given in characters: 45 at an average of 7 pixels makes a column of 315 pixels.
    const int charWidth = fontMetrics().averageCharWidth();
    for (std::size_t c = 0; c < shown.size(); ++c)
        if (shown[c].Width > 0) table->setColumnWidth(static_cast<int>(c), shown[c].Width * charWidth);
}

void TsbLookupCombo::showPopup() {
    if (readOnly_) return;
    // Read again at each drop-down, so changes in the lookup dataset since the last one show up.
    RunGuarded([this] { LoadRows(); });
    // This is a lower limit in pixels; 0 leaves the popup's width to Qt.
    if (dropDownWidth_ > 0) view()->setMinimumWidth(dropDownWidth_);
    QComboBox::showPopup();
}

void TsbLookupCombo::keyPressEvent(QKeyEvent* event) {
    // Swallows every key but the two that move the focus, so a read-only combo can still be left
    // by keyboard.
    if (readOnly_ && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
        event->accept();
        return;
    }
    // Both switches are needed; in a combo that takes free text, Delete keeps its normal editing
    // meaning.
    if (event->key() == Qt::Key_Delete && allowClearKey_ && listOnly_) {
        SetText("");
        RunGuarded([this] { link_.WriteText(""); });
        event->accept();
        return;
    }
    // Typing completes from the listed keys: read them on the first key.
    if (!event->text().isEmpty() && rows_->rowCount() == 0) RunGuarded([this] { LoadRows(); });
    // Runs after the rows are loaded, because the base class completes the typed character from
    // them.
    QComboBox::keyPressEvent(event);
}

void TsbLookupCombo::focusOutEvent(QFocusEvent* event) {
    // Comparing first means that merely passing through the combo does not touch the field.
    if (!showing_ && link_.GetField() != nullptr && Text() != link_.GetField()->AsString())
        RunGuarded([this] { link_.WriteText(Text()); });
    QComboBox::focusOutEvent(event);
}

void TsbLookupCombo::FieldRecordChanged() {
    dbfw::Field* field = link_.GetField();
    SetText(field == nullptr ? std::string() : field->AsString());
}

void TsbLookupCombo::FieldUpdateData() {
    // Sets the field directly, without going through link_.WriteText as the user's own changes do.
    if (link_.GetField() != nullptr) link_.GetField()->SetAsString(Text());
}

void TsbLookupCombo::Chosen(int row) {
    // Guards the item() call below, which gives null for a row outside the model.
    if (row < 0 || row >= rows_->rowCount()) return;
    SetText(T(rows_->item(row, modelColumn())->text()));
    RunGuarded([this] {
        // The lookup cursor moves before the field is written, so code reacting to the field's
        // change finds the lookup dataset on the chosen row. The result is ignored: the key is
        // written even when the row is not found.
        PerformLookup();
        link_.WriteText(Text());
    });
}

// ------------------------------------------------------------ tsbdblookupCombo

tsbdblookupCombo::tsbdblookupCombo(QWidget* parent) : TsbLookupCombo(parent) {
    SetShowLines(true);
    SetShowTitles(true);
    SetAllowClearKey(true);
    SetAutoDropDown(true);
}

QString tsbdblookupCombo::CustStringQ() const { return Q(CustString); }
void tsbdblookupCombo::SetCustStringQ(const QString& value) { CustString = T(value); }

void tsbdblookupCombo::SetDoLookupNewEdit(bool value) {
    // An unchanged value leaves the tooltip as it is, so a tooltip replaced after switching on
    // does not regain the marker through a second call with true.
    if (value == doLookupNewEdit_) return;
    doLookupNewEdit_ = value;
    std::string hint = T(toolTip());
    // The marker is searched for anywhere in the tooltip. "Type" becomes "Type  F8 NEW   F9 EDIT"
    // when switched on and "Type" again when switched off.
    const std::size_t at = hint.find(kLookupNewEditHint);
    if (value && at == std::string::npos) hint += kLookupNewEditHint;
    if (!value && at != std::string::npos) hint.erase(at, std::string(kLookupNewEditHint).size());
    setToolTip(Q(hint));
}

void tsbdblookupCombo::focusInEvent(QFocusEvent* event) {
    TsbLookupCombo::focusInEvent(event);
    // The starting point for DataChanged, taken afresh each time the focus arrives.
    enterText_ = Text();
}

void tsbdblookupCombo::focusOutEvent(QFocusEvent* event) {
    // Settled before the base class writes the field, so code run by that write already sees the
    // new value. Entering with "A" and leaving with "AB" gives true; typing back to "A" gives
    // false.
    dataChanged_ = Text() != enterText_;
    TsbLookupCombo::focusOutEvent(event);
}

void tsbdblookupCombo::keyPressEvent(QKeyEvent* event) {
    // These keys are taken before the base class's read-only filter sees them; SearchLookup tests
    // ReadOnly itself.
    switch (event->key()) {
        case Qt::Key_F6: RunGuarded([this] { SearchLookup(true, ""); }); event->accept(); return;
        case Qt::Key_F8: RunGuarded([this] { LookupNew(); }); event->accept(); return;
        case Qt::Key_F9: RunGuarded([this] { LookupEdit(); }); event->accept(); return;
        default: TsbLookupCombo::keyPressEvent(event);
    }
}

void tsbdblookupCombo::ShowMissing() {
    // The missing name is reported first. With a name present, the table message covers both a
    // null dataset and an unbound dispatcher event.
    ShowMessageBox(this, LookupTableName.empty() ? kNoLookupTableName : kNoLookupTable);
}

bool tsbdblookupCombo::RunDispatcher(bool boNew, const std::string& key) {
    // Callers must have checked that the event is set and the lookup table is not null: calling an
    // empty std::function throws, and the table is used below without a test.
    const std::string result = OnNewEditExecuteEvent(this, nullptr, boNew, false, LookupTableName, LookupField(),
                                                     LookupTableName, key, "", {});
    if (result.empty()) return false;
    // An archive query is closed, opened again and refreshed.
    if (auto* query = dynamic_cast<tSBquery*>(LookupTable())) {
        ReopenAndRefresh(*query);
    } else {
        LookupTable()->Refresh();
    }
    // Brings the new or renamed key into the list. LoadRows ends by setting the text it read
    // itself, so the result must be put in after it, and the lookup then follows that text.
    LoadRows();
    SetText(result);
    PerformLookup();
    // The bound field is not written here; focusOutEvent does that when the combo is left with a
    // text that differs.
    return true;
}

void tsbdblookupCombo::LookupNew() {
    // Fires even when DoLookupNewEdit is off, so a form can handle F8 entirely by itself.
    if (OnLookupNew) OnLookupNew(*this);
    if (!DoLookupNewEdit()) return;
    bool produced = false;
    if (OnNewEditExecuteEvent && LookupTable() != nullptr && !LookupTableName.empty())
        produced = RunDispatcher(true, "");
    else
        ShowMissing();
    if (produced && OnAfterLookupEditNew) OnAfterLookupEditNew(*this);
}

void tsbdblookupCombo::LookupEdit() {
    if (OnLookupEdit) OnLookupEdit(*this);
    // Read after the event, so a text changed by the handler is the one edited.
    const std::string text = Text();
    if (!DoLookupNewEdit() || text.empty()) return;
    bool produced = false;
    if (OnNewEditExecuteEvent && LookupTable() != nullptr && !LookupTableName.empty()) {
        // Exact match, letter case included.
        const bool found = LookupTable()->Active() && LookupTable()->Locate(LookupField(), TORXVariant{text}) &&
                           LookupTable()->FieldByName(LookupField()).AsString() == text;
        // If the dataset's search stops at "abc" for the text "ABC", the row counts as not found
        // and the dispatcher is not called.
        if (found)
            produced = RunDispatcher(false, text);
        else
            ShowMessageBox(this, "Code " + text + " not found.");
    } else {
        ShowMissing();
    }
    if (produced && OnAfterLookupEditNew) OnAfterLookupEditNew(*this);
}

void tsbdblookupCombo::SearchLookup(bool showSelect, const std::string& cancelCaption) {
    if (ReadOnly()) return;
    if (LookupTable() == nullptr) {
        WarningBox(this, kNoLookupTableSearch);
        return;
    }
    // The list is opened by table name, but the chosen key is then looked up in this dataset,
    // which must therefore be active.
    if (!LookupTable()->Active()) {
        WarningBox(this, kLookupTableNotActive);
        return;
    }
    const std::string key =
        ShowLookupList(this, nullptr, LookupTableName, LookupTabledatabaseName, showSelect, cancelCaption);
    // An empty key leaves text and field as they were; the close event and the return of focus
    // follow either way.
    if (!key.empty() && !LookupField().empty()) SetLookupValue(key);
    if (OnCloseLocateDialog) OnCloseLocateDialog(*this);
    setFocus();
}

void tsbdblookupCombo::SetLookupValue(const std::string& text) {
    SetText(text);
    PerformLookup();
    // Set a second time so that the given key is what reaches the field, whatever the cursor's
    // move did to the text.
    SetText(text);
    WriteTextToField();
}

// ------------------------------------------------------------ search list

std::string ShowLookupList(QWidget* owner, QWidget* panel, const std::string& tableName,
                           const std::string& databaseName, bool showSelect, const std::string& cancelCaption) {
    const TLookupListFields fields = LookupListFields(tableName, DocArchiveOptions());
    ListOptions options;
    // One field serves as sort order, result, record key and protected column, so the string
    // returned is a value of the table's key field.
    options.DefaultSortField = options.ReturnField = options.KeyField = options.ProtectedColumns = fields.KeyField;
    options.TableName = options.EntryForm = tableName;
    options.RegistryKey = kArchiveRegistryKey;
    options.DatabaseName = databaseName;
    options.OnNew = options.OnEdit = EditOrNewRecordHandler();
    options.OnDelete = DeleteRecordHandler();
    // Both are true for the modal list and false for one embedded in a panel.
    options.ShowButtons = options.AllowColumnChanges = panel == nullptr;
    options.SelectMode = true;
    options.ShowSelectButton = showSelect;
    options.CancelCaption = cancelCaption;
    ShowList(owner, panel, fields.Caption(), options);
    // Only the modal call has a result to hand back at this point; for an embedded list the return
    // value is empty.
    return panel == nullptr ? options.Result : std::string();
}

// ------------------------------------------------------------ set-up

namespace {

void BindDispatcher(tsbdblookupCombo& combo) {
    // Only while a module exists: without one F8 and F9 report the missing
    // lookup table.
    combo.OnNewEditExecuteEvent = EntryDispatcher() != nullptr ? EditOrNewRecordHandler() : TNewEditExecuteEvent();
}

void SetKeyField(tsbdblookupCombo& combo, tSBquery& query, const std::string& keyField) {
    combo.SetLookupTable(&query);
    combo.SetLookupField(keyField);
    combo.LocateFieldDefault = combo.LocateReturnField = keyField;
    combo.SetDoLookupNewEdit(true);
    BindDispatcher(combo);
    // The label must be assigned before set-up, or the description field stays as it was. The
    // query is opened by the callers beforehand, so its fields can be found here.
    if (combo.DesciptionLabel != nullptr) combo.DescriptionField = query.FindField(keyField);
}

}  // namespace

void SetupCategoryCombo(tsbdblookupCombo& combo, tSBquery& query, const std::string& categoryType) {
    // Opened before SetKeyField, which may look for the key field in the query.
    OpenCategoryLookup(query, categoryType);
    combo.CustString = categoryType;
    SetKeyField(combo, query, "Category Name");
    // F6, F8 and F9 work from this name; while it is empty, F8 and F9 only report it missing.
    combo.LookupTableName = "Category";
    combo.LookupTabledatabaseName = "HalvoMainRemote";
    combo.SetSelected({{"Category Name", 45, "Category Name", true}});
    combo.SetDropDownWidth(350);
}

void SetupLookupCombo(tsbdblookupCombo& combo, tSBquery& query, const std::string& keyField, bool extended,
                      bool /*isString*/, const std::string& displayName, const std::string& tableName) {
    OpenLookupComboQuery(query, tableName, keyField);
    SetKeyField(combo, query, keyField);
    // The database name is not set here, so SearchLookup passes on whatever the combo already
    // holds.
    combo.LookupTableName = tableName;
    if (extended) {
        // LoadRows leaves out those of these columns the query lacks, so one list can serve tables
        // without the person fields.
        combo.SetSelected({{keyField, 20, displayName, true},
                           {"Last Name", 20, "Last Name", true},
                           {"First Name", 18, "First Name", true},
                           {"Date of Birth", 15, "Date of Birth", true},
                           {"Description", 45, "Description", true}});
        // Pixels, not characters, and not the sum of the columns: their 118 characters at 7 pixels
        // would take 826.
        combo.SetDropDownWidth(550);
    } else {
        combo.SetSelected({{keyField, 25, displayName, true}, {"Description", 45, "Description", true}});
        combo.SetDropDownWidth(350);
    }
}

}  // namespace halvo
