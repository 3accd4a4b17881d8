// The list window: set-up from its options, the query and its sort, search,
// commands, export and closing.
#include "sblist.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "dbfw_errors.h"
#include "dbfw_fields.h"
#include "gridcustview.h"
#include "orxstring_collate.h"
#include "qttext.h"
#include "sbarchiveoptions.h"
#include "sbdbgrid.h"
#include "sbdatasource.h"
#include "sbdialogs.h"
#include "sbformstate.h"
#include "sbgriddefaults.h"
#include "sblistsql.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsystem.h"

namespace halvo {

namespace {

// The row a list sits in inside its panel's grid layout: below the panel's
// own top row (the main window's search panel).
constexpr int kListRowInPanel = 1;

bool ContainsNoCase(const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&name](const std::string& item) { return SameTextNoCase(item, name); });
}

// The OLE date of a calendar date and time.
double OleDate(const QDateTime& dateTime) {
    // Day zero is 30 December 1899 and the time of day becomes a fraction of 86,400,000
    // milliseconds, so 1 January 1900 at 18:00 gives 2 + 0.75 = 2.75, and a date at midnight gives
    // a whole number.
    const qint64 days = QDate(1899, 12, 30).daysTo(dateTime.date());
    const double fraction = dateTime.time().msecsSinceStartOfDay() / 86400000.0;
    return static_cast<double>(days) + fraction;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QAction* MakeAction(QObject* parent, const char* name, const char* text) {
    auto* action = new QAction(QString::fromLatin1(text), parent);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

}  // namespace

// One value shared by all lists of the process, so it outlives the list that wrote it. ShowList
// clears it before a list runs, acSelectExecute fills it, and ShowList copies it into the options
// once a modal list has ended.
std::string& TFormsbList::SelectedValue() {
    static std::string value;
    return value;
}

// Builds the widgets, actions and connections only; nothing is read from the database or the
// registry here. The list is usable after SetUpList has run, which needs the window title to be
// final.
TFormsbList::TFormsbList(QWidget* owner)
    : TformSBBase(owner),
      tblQuery(std::make_unique<tSBquery>()),
      dsData(std::make_unique<tsbdatasource>()),
      qryCheckEmpty(std::make_unique<tSBquery>()),
      qryAllFields(std::make_unique<tSBquery>()),
      qrySearch(std::make_unique<tSBquery>()),
      dsExtra(std::make_unique<tsbdatasource>()) {
    setObjectName(QStringLiteral("FormsbList"));
    // A live result, so that a row can be deleted through the list.
    tblQuery->SetRequestSensitive(true);
    setWindowTitle(QStringLiteral("Staff List"));
    setMinimumWidth(559);
    setAutoFillBackground(true);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedHeight(27);
    auto* searchRow = new QHBoxLayout(Panel3);
    searchRow->setContentsMargins(4, 2, 4, 2);
    Label1 = new QLabel(QStringLiteral("Search:"), Panel3);
    Label1->setObjectName(QStringLiteral("Label1"));
    edSearchFor = new QLineEdit(Panel3);
    edSearchFor->setObjectName(QStringLiteral("edSearchFor"));
    edSearchFor->setFixedHeight(22);
    btnFindNext = MakeButton(Panel3, "btnFindNext", "Find Next");
    Label2 = new QLabel(QStringLiteral("Sort By:"), Panel3);
    Label2->setObjectName(QStringLiteral("Label2"));
    cbFields = new QComboBox(Panel3);
    cbFields->setObjectName(QStringLiteral("cbFields"));
    searchRow->addWidget(Label1);
    searchRow->addWidget(edSearchFor);
    searchRow->addSpacing(5);
    searchRow->addWidget(btnFindNext);
    searchRow->addWidget(Label2);
    searchRow->addWidget(cbFields);
    searchRow->addStretch();
    layout->addWidget(Panel3);

    gridList = new tsbdbgrid(this);
    gridList->setObjectName(QStringLiteral("gridList"));
    gridList->SetRowSelect(true);
    gridList->SetReadOnly(true);
    gridList->setAlternatingRowColors(true);
    gridList->horizontalHeader()->setSectionsClickable(true);
    gridList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    gridList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The order matters: OnCalcTitleImage below answers 0 for ascending and 1 for descending,
    // which are the positions of the up and down arrows in this list.
    gridList->TitleImages = {style()->standardIcon(QStyle::SP_ArrowUp), style()->standardIcon(QStyle::SP_ArrowDown)};
    gridList->OnCalcTitleAttributes = [this](const std::string& field) {
        return !currentSortField_.empty() && field == currentSortField_;
    };
    gridList->OnCalcTitleImage = [this](const std::string& field) {
        if (currentSortField_.empty() || field != currentSortField_) return -1;
        return ascending_ ? 0 : 1;
    };
    layout->addWidget(gridList, 1);

    pnlBottomButtons = new QWidget(this);
    pnlBottomButtons->setObjectName(QStringLiteral("pnlBottomButtons"));
    pnlBottomButtons->setFixedHeight(36);
    auto* buttonRow = new QHBoxLayout(pnlBottomButtons);
    btnNew = MakeButton(pnlBottomButtons, "btnNew", "Ne&w");
    btnEdit = MakeButton(pnlBottomButtons, "btnEdit", "E&dit");
    btnDelete = MakeButton(pnlBottomButtons, "btnDelete", "Delete");
    btnCustomize = MakeButton(pnlBottomButtons, "btnCustomize", "Customize &view");
    btnPrint = MakeButton(pnlBottomButtons, "btnPrint", "Export");
    btnSelect = MakeButton(pnlBottomButtons, "btnSelect", "&Select");
    btnClose = MakeButton(pnlBottomButtons, "btnClose", "&Cancel");
    btnSelect->setDefault(true);
    btnDelete->hide();
    btnPrint->hide();
    for (QPushButton* b : {btnNew, btnEdit, btnDelete, btnCustomize, btnPrint}) buttonRow->addWidget(b);
    buttonRow->addStretch();
    buttonRow->addWidget(btnSelect);
    buttonRow->addWidget(btnClose);
    layout->addWidget(pnlBottomButtons);

    acNew = MakeAction(this, "acNew", "New");
    acNew->setShortcut(Qt::Key_F8);
    acEdit = MakeAction(this, "acEdit", "Edit");
    acEdit->setShortcut(Qt::Key_F9);
    acEditAll = MakeAction(this, "acEditAll", "Edit All");
    acDelete = MakeAction(this, "acDelete", "Delete");
    acDelete->setVisible(false);
    acPrint = MakeAction(this, "acPrint", "Export");
    acPrint->setEnabled(false);
    acPrint->setVisible(false);
    acCustomizeView = MakeAction(this, "acCustomizeView", "Customize view");
    acExport = MakeAction(this, "acExport", "Export");
    acExport->setEnabled(false);
    acExport->setVisible(false);
    acCancel = MakeAction(this, "acCancel", "Cancel");
    acSelect = MakeAction(this, "acSelect", "Select");
    ACExportDocuments = MakeAction(this, "ACExportDocuments", "Export Documents");
    ACShowCount = MakeAction(this, "ACShowCount", "Show Count");
    // F8 and F9 work only while the focus is in this list or one of its children, so several lists
    // embedded in one window do not compete for the same keys. The actions must also be added to
    // the list itself, as below, for that context to apply.
    for (QAction* a : {acNew, acEdit}) a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(acNew);
    addAction(acEdit);

    pmList = new QMenu(this);
    pmList->setObjectName(QStringLiteral("pmList"));
    pmList->addAction(acNew);
    pmList->addAction(acEdit);
    pmList->addAction(acDelete);
    pmList->addAction(acPrint);
    pmList->addSeparator();
    pmList->addAction(acCustomizeView);
    pmList->addAction(ACExportDocuments);
    pmList->addAction(ACShowCount);

    TimerFixFields = new QTimer(this);
    TimerFixFields->setObjectName(QStringLiteral("TimerFixFields"));
    TimerFixFields->setInterval(100);
    // Single shot: SetUpList starts it once after the load, and it fires about 100 ms later to set
    // the document column titles again.
    TimerFixFields->setSingleShot(true);

    // Every handler that reaches the engine runs guarded: its error is shown
    // and goes no further.
    auto guarded = [](auto handler) { return [handler] { RunGuarded(handler); }; };
    connect(acNew, &QAction::triggered, this, guarded([this] { acNewExecute(); }));
    connect(acEdit, &QAction::triggered, this, guarded([this] { acEditExecute(); }));
    connect(acEditAll, &QAction::triggered, this, guarded([this] { acEditAllExecute(); }));
    connect(acDelete, &QAction::triggered, this, guarded([this] { acDeleteExecute(); }));
    connect(acPrint, &QAction::triggered, this, guarded([this] { acPrintExecute(); }));
    connect(acExport, &QAction::triggered, this, guarded([this] { acPrintExecute(); }));
    connect(ACExportDocuments, &QAction::triggered, this, guarded([this] { ACExportDocumentsExecute(); }));
    connect(ACShowCount, &QAction::triggered, this, guarded([this] { ACShowCountExecute(); }));
    connect(acCustomizeView, &QAction::triggered, this, guarded([this] { acCustomizeViewExecute(); }));
    connect(acCancel, &QAction::triggered, this, [this] { acCancelExecute(); });
    connect(acSelect, &QAction::triggered, this, guarded([this] { acSelectExecute(); }));
    connect(btnNew, &QPushButton::clicked, acNew, &QAction::trigger);
    connect(btnEdit, &QPushButton::clicked, acEdit, &QAction::trigger);
    connect(btnDelete, &QPushButton::clicked, acDelete, &QAction::trigger);
    connect(btnCustomize, &QPushButton::clicked, acCustomizeView, &QAction::trigger);
    connect(btnPrint, &QPushButton::clicked, acPrint, &QAction::trigger);
    connect(btnSelect, &QPushButton::clicked, acSelect, &QAction::trigger);
    connect(btnClose, &QPushButton::clicked, acCancel, &QAction::trigger);
    connect(btnFindNext, &QPushButton::clicked, this, guarded([this] { btnFindNextClick(); }));
    connect(edSearchFor, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The search box takes capitals only.
        const QString upper = text.toUpper();
        if (upper != text) {
            const int position = edSearchFor->cursorPosition();
            // Setting the capitals emits textChanged again, and that nested call runs the search;
            // the return below keeps this outer call from searching a second time. Typing "s" thus
            // gives one search for "S". setText moves the cursor to the end, hence the saved
            // position, which keeps typing in the middle of a text possible.
            edSearchFor->setText(upper);
            edSearchFor->setCursorPosition(position);
            return;
        }
        RunGuarded([this] { edSearchForChange(); });
    });
    connect(cbFields, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        // While sorting_ is set the combo box is being changed by the code, not by the user.
        // Without this test, filling the box or selecting the current sort field would run the
        // query again.
        if (sorting_ || text.isEmpty()) return;
        RunGuarded([this, text] { SetSortField(QStringToStoredText(text), false, true, false); });
    });
    connect(gridList->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        const std::string field = gridList->ColumnFieldName(section);
        RunGuarded([this, field] { gridListTitleButtonClick(field); });
    });
    connect(gridList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmList->popup(gridList->viewport()->mapToGlobal(at)); });
    connect(TimerFixFields, &QTimer::timeout, this, [this] { RunGuarded([this] { TimerFixFieldsTimer(); }); });
    gridList->OnDblClick = [this](tsbdbgrid&) {
        RunGuarded([this] {
            if (selectOnDoubleClick_)
                acSelectExecute();
            else
                acEditExecute();
        });
    };
    // The filter sees keys before the grid and the search box do; eventFilter uses that for Enter,
    // Delete and the apostrophe.
    gridList->installEventFilter(this);
    edSearchFor->installEventFilter(this);
}

TFormsbList::~TFormsbList() {
    // The grid stores its layout when it goes.
    if (!layoutStored_) {
        // A destructor must not let an exception out, so an error while storing is dropped.
        // layoutStored_ is already set when CloseList has stored the layout, or when ShowList
        // throws away a list whose set-up failed.
        try {
            StoreLayout();
        } catch (...) {
        }
    }
    // The data source and the query are members and are destroyed before the base class deletes
    // the child widgets. The grid must let go of them here, or it would still point at destroyed
    // objects.
    gridList->SetDataSource(nullptr);
    dsData->SetDataSet(nullptr);
}

bool TFormsbList::HasRows() const { return tblQuery->Active() && !tblQuery->IsEmpty(); }

// Takes over the options and loads the list for the first time; ShowList calls it once, for a new
// list. The steps depend on each other: the title gives the layout key, the layout key gives the
// columns, and the columns give the statement. If the load fails twice, the error reaches the
// caller with the cursor and the controls restored.
void TFormsbList::SetUpList(const ListOptions& options) {
    apostrophesAllowed_ = altDown_ = ctrlDown_ = layoutReset_ = false;
    for (tSBquery* query : {tblQuery.get(), qryCheckEmpty.get(), qryAllFields.get(), qrySearch.get()})
        query->SetDatabaseName(options.DatabaseName);
    ascending_ = true;
    currencyField_ = options.CurrencyField;
    allowColumnChanges_ = options.AllowColumnChanges;
    registryKey_ = options.RegistryKey;
    // The key is built from the title as well as the registry key, so the title must be set before
    // this point and must not change afterwards: the sort settings are later looked up by the
    // title then in force.
    layoutKey_ = GridLayoutKey(registryKey_, QStringToStoredText(windowTitle()));
    if (!options.SelectMode) {
        acSelect->setEnabled(false);
        acCancel->setEnabled(false);
        btnSelect->hide();
        btnClose->hide();
    }
    if (SameTextNoCase(options.TableName, "Document")) AdjustDocumentLayout(layoutKey_, DocArchiveOptions());
    // The combo box is hidden but still in use: it holds the sortable fields, and SaveSortSettings
    // stores its current text as the sort to open with next time.
    Label2->hide();
    cbFields->hide();
    // The option lists are optional pointers. They are copied, so the list does not depend on the
    // caller's vectors after this call; a null pointer counts as an empty list.
    noSortFields_ = options.NoSortFields ? *options.NoSortFields : std::vector<std::string>{};
    customSql_ = options.CustomSql ? *options.CustomSql : std::vector<std::string>{};
    defaultValues_ = options.DefaultValues ? *options.DefaultValues : std::vector<std::string>{};
    defaultValue_ = options.DefaultValue;
    entryForm_ = options.EntryForm;
    keyField_ = options.KeyField;
    returnField_ = options.ReturnField;
    tableName_ = options.TableName;
    defaultSortField_ = options.DefaultSortField;
    forceDefaultSort_ = options.ForceDefaultSort;
    protectedColumns_ = options.ProtectedColumns;
    orderByPrefix_.clear();
    // LoadListQuery takes the query's columns from the value names under this key, so a list
    // opened for the first time needs the default layout written before the load.
    if (!RegistryKeyExists(layoutKey_)) WriteDefaultGridLayout(layoutKey_, tableName_, DocArchiveOptions());

    tblQuery->DisableControls();
    currentSortField_.clear();
    SetScreenCursor(Qt::WaitCursor);
    try {
        try {
            LoadListQuery(options.WhereCondition, tableName_, currencyField_);
        } catch (const dbfw::Abort&) {
            // An Abort is passed on at once. Any other error may come from a stored layout that no
            // longer suits the table, so the default layout is written and the load tried once
            // more.
            throw;
        } catch (...) {
            WriteDefaultGridLayout(layoutKey_, tableName_, DocArchiveOptions());
            // The failed attempt may have set the prefix from the custom statement; the second
            // attempt starts without it and sets it again if needed.
            orderByPrefix_.clear();
            LoadListQuery(options.WhereCondition, tableName_, currencyField_);
        }
    } catch (...) {
        // Balances the DisableControls above; without it the controls would stay disabled after a
        // failed load.
        tblQuery->EnableControls();
        SetScreenCursor(Qt::ArrowCursor);
        throw;
    }
    // The grid is connected only after a successful load and while the controls are still
    // disabled, so it does not follow the closing, opening and sorting done in between.
    dsData->SetDataSet(tblQuery.get());
    gridList->SetDataSource(dsData.get());
    SetScreenCursor(Qt::ArrowCursor);
    tblQuery->EnableControls();
    TimerFixFields->start();
}

// Starts from the columns the grid has now, lets LoadGridLayout change them from the stored
// layout, and hands the result back to the grid. The query should be open by then, since the test
// for missing columns is made only on an active query.
void TFormsbList::ApplyGridColumns() {
    std::vector<TLayoutColumn> layout;
    for (const TsbGridColumn& c : gridList->Columns())
        layout.push_back({c.FieldName, c.Width, c.Title, c.ReadOnly ? "T" : "F"});
    if (!LoadGridLayout(layoutKey_, layout)) ShowMessageBox(this, kKeyDelimiterNotFoundText);
    std::vector<TsbGridColumn> columns;
    for (const TLayoutColumn& c : layout) {
        // A column the query lacks cannot be shown (a layout whose key holds
        // a value without the delimiter keeps the columns it had).
        if (tblQuery->Active() && tblQuery->FindField(c.Name) == nullptr) continue;
        columns.push_back({c.Name, c.Width, c.Title, c.ReadOnlyFlag == "T"});
    }
    gridList->SetColumns(std::move(columns));
    // A stored layout may hold older titles: the user-defined fields show
    // their names at every opening and in every export.
    ApplyDocumentColumnTitles();
}

// Builds the statement, puts the sort order into it, opens it and then brings the combo box,
// formats, columns and titles in line with the result. The order is fixed: fields exist only once
// the query is open, and the sort column can be selected only once the combo box is filled.
void TFormsbList::LoadListQuery(const std::string& condition, const std::string& table,
                                const std::string& currencyField) {
    currencyField_ = currencyField;
    tblQuery->Close();
    if (customSql_.empty()) {
        std::vector<std::string> names;
        ReadRegistryValueNames(names, layoutKey_);
        tblQuery->SetSQL(ListQueryLines(names, table, condition));
        // Kept so that acCustomizeViewExecute and ReopenList can build the statement again with
        // the same condition.
        whereCondition_ = condition;
    } else {
        // The first custom line is not part of the statement but the prefix SetSortField hands to
        // SetOrderByLine. With three entries, entry 0 is the prefix and entries 1 and 2 become the
        // statement.
        orderByPrefix_ = customSql_.front();
        dbfw::Strings lines;
        for (std::size_t i = 1; i < customSql_.size(); ++i) lines.Add(customSql_[i]);
        tblQuery->SetSQL(lines);
    }
    // Set only by the error path below, which calls this method again. That inner call has now
    // rebuilt the statement from the default layout; it clears the flag and returns, and the outer
    // call sets the order and opens the query.
    if (layoutReset_) {
        layoutReset_ = false;
        return;
    }
    std::string stored;
    ReadRegistryString(SortSettingsKey(registryKey_, QStringToStoredText(windowTitle())), "Default Sort",
                       HKEY_CURRENT_USER, stored);
    // The list always opens ascending, whatever "Ascending" says.
    std::string sortColumn = forceDefaultSort_ || stored.empty() ? defaultSortField_ : stored;
    // The query is closed here, so this only writes the order into the statement and does not open
    // it. The combo box is left alone because it is not yet filled for this result.
    SetSortField(sortColumn, false, true, false);
    try {
        tblQuery->Open();
    } catch (const dbfw::Abort&) {
        throw;
    } catch (...) {
        // The stored layout or sort column may name something the table lacks. Both are replaced
        // by the defaults, and the query is opened once more; an error from that second open goes
        // to the caller, as no further retry follows here.
        WriteDefaultGridLayout(layoutKey_, tableName_, DocArchiveOptions());
        layoutReset_ = true;
        LoadListQuery(condition, table, currencyField);
        sortColumn = defaultSortField_;
        SetSortField(sortColumn, false, true, false);
        tblQuery->Open();
    }
    sorting_ = true;
    // ApplyFieldFormats only appends names, so the box has to be emptied first or every reload
    // would list the fields again.
    cbFields->clear();
    sorting_ = false;
    ApplyFieldFormats(true);
    ApplyGridColumns();
    sorting_ = true;
    // The data is already in this order, so noRequery is true: only the combo box, the remembered
    // sort state, the grid's group field and the titles are updated.
    SetSortField(sortColumn, true, true, true);
    sorting_ = false;
}

bool TFormsbList::IsNoSortField(const std::string& column) const { return ContainsNoCase(noSortFields_, column); }

// Makes a column the sort order of the list. updateList also selects it in the combo box;
// noRequery leaves the statement and the data untouched. A field from the no-sort list gives a
// message and changes nothing, so the previous order stays in force.
void TFormsbList::SetSortField(const std::string& column, bool updateList, bool ascending, bool noRequery) {
    if (IsNoSortField(column)) {
        ShowMessageBox(this, kNoSortFieldText);
        return;
    }
    bool wasOpen = false;
    if (!noRequery) {
        // Noted before the statement is replaced, because the query is opened again below only if
        // it was open. LoadListQuery relies on this to set the order of a closed query without
        // running it.
        wasOpen = tblQuery->Active();
        dbfw::Strings lines = tblQuery->SQL();
        SetOrderByLine(lines, orderByPrefix_, column, ascending);
        tblQuery->SetSQL(lines);
    }
    if (updateList) {
        // Callers such as gridListTitleButtonClick have sorting_ set already, so the old value is
        // put back rather than false; otherwise their protection would end here.
        const bool was = sorting_;
        sorting_ = true;
        SelectComboItemByText(*cbFields, column);
        sorting_ = was;
    }
    // Must be set before the titles are refreshed: the grid's title callbacks compare each column
    // with these two values to choose the marked column and its arrow.
    currentSortField_ = column;
    ascending_ = ascending;
    if (!noRequery && wasOpen) tblQuery->Open();
    gridList->SetGroupFieldName(column);
    gridList->RefreshTitles();
}

// Sets the currency format and, with refill, adds the sortable fields to the combo box. Callers
// run it again after a refresh or an edit without refill, so that the format is set anew while the
// box keeps its entries.
void TFormsbList::ApplyFieldFormats(bool refill) {
    if (!tblQuery->Active()) return;
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < tblQuery->FieldCount(); ++i) {
        dbfw::Field& field = tblQuery->Fields(i);
        if (!currencyField_.empty() && SameTextNoCase(field.FieldName(), currencyField_))
            field.SetDisplayFormat(kCurrencyDisplayFormat);
        if (refill && !IsNoSortField(field.FieldName())) names.push_back(field.FieldName());
    }
    if (!refill) return;
    // The order is by character code, so capitals come before small letters: "Zip" stands before
    // "age".
    std::sort(names.begin(), names.end());
    const bool was = sorting_;
    // Adding the first item to an empty combo box makes it current and emits currentTextChanged;
    // without the flag that would sort the list by the alphabetically first field.
    sorting_ = true;
    for (const std::string& name : names) cbFields->addItem(TextToQString(name));
    sorting_ = was;
}

// The key value of the row the list stands on, or nothing when there is no key field, the query is
// closed or empty, the result lacks the key column, or the value is null.
std::optional<TORXVariant> TFormsbList::CurrentRowKey() const {
    dbfw::Field* key = keyField_.empty() || !tblQuery->Active() || tblQuery->IsEmpty()
                           ? nullptr
                           : tblQuery->FindField(keyField_);
    return key != nullptr && !key->IsNull() ? std::optional<TORXVariant>(key->Value()) : std::nullopt;
}

// To be called while the query is still open; ReopenList falls back on this value when the query
// has been closed in the meantime.
void TFormsbList::KeepCurrentRow() { keptRow_ = CurrentRowKey(); }

void TFormsbList::ReopenList() {
    // A new login closes the session's datasets before the list is read
    // again: the row noted while it was open is the one to return to.
    std::optional<TORXVariant> current = CurrentRowKey();
    // The row of a query that is still open is more recent than the noted one and wins. The noted
    // row serves one reopening only, so that a later call does not jump back to it.
    if (!current) current = keptRow_;
    keptRow_.reset();
    if (tableName_.empty()) return;
    // The statement the list shows now (the search panel's condition and
    // the chosen order included) is read again as it is, on the row it
    // was on; only a list that has none yet is built from its condition.
    if (tblQuery->SQL().Lines().empty()) {
        LoadListQuery(whereCondition_, tableName_, currencyField_);
        return;
    }
    tblQuery->Close();
    tblQuery->Open();
    // A value here implies a key field, since CurrentRowKey gives none without one. If the row no
    // longer exists, the result of Locate is ignored and no message appears.
    if (current) tblQuery->Locate(keyField_, *current);
}

void TFormsbList::ApplyDocumentColumnTitles() {
    if (!SameTextNoCase(tableName_, "Document")) return;
    std::vector<TsbGridColumn> columns = gridList->Columns();
    bool changed = false;
    for (TsbGridColumn& column : columns) {
        // A negative index marks a column that is not a user-defined field; its title stays as the
        // layout has it.
        const std::int32_t field = UserFieldIndex(column.FieldName);
        if (field < 0) continue;
        const std::string& name = UserFieldName(DocArchiveOptions(), field);
        if (column.Title != name) {
            column.Title = name;
            changed = true;
        }
    }
    // The columns are edited in a copy, and the grid is given a new set only when a title really
    // differs, so repeated calls cost it nothing.
    if (changed) gridList->SetColumns(std::move(columns));
}

void TFormsbList::TimerFixFieldsTimer() {
    TimerFixFields->stop();
    QApplication::processEvents();
    ApplyDocumentColumnTitles();
}

// Uses the same key as LoadListQuery, which reads the field back at the next load. An empty combo
// box stores an empty text, which is treated there as no stored sort.
void TFormsbList::SaveSortSettings() {
    const std::string key = SortSettingsKey(registryKey_, QStringToStoredText(windowTitle()));
    WriteRegistryString(key, "Default Sort", QStringToStoredText(cbFields->currentText()));
    WriteRegistryBool(key, "Ascending", ascending_);
}

void TFormsbList::StoreLayout() {
    // Without a key SetUpList has not got as far as choosing a layout, and there is nowhere to
    // store one.
    if (layoutKey_.empty()) return;
    std::vector<TLayoutColumn> columns;
    for (const TsbGridColumn& c : gridList->Columns())
        columns.push_back({c.FieldName, c.Width, c.Title, c.ReadOnly ? "T" : "F"});
    StoreGridLayout(layoutKey_, columns);
}

// Runs the current statement in a query of its own, so the list's own query keeps its position and
// stays as it is. The price is one more execution on the server.
bool TFormsbList::ListQueryIsEmpty() {
    qryCheckEmpty->SetDatabaseName(tblQuery->DatabaseName());
    qryCheckEmpty->SetSQL(tblQuery->SQL());
    qryCheckEmpty->Open();
    const bool empty = qryCheckEmpty->IsEmpty();
    qryCheckEmpty->Close();
    return empty;
}

// Fills FieldNames and FieldValues from the current row as a pair with matching positions. Names
// that are unknown or have an empty value are left out of both: for A, B, C with B empty, both
// lists get two entries and C is at position 1. Without rows both stay empty.
bool TFormsbList::GatherFieldValues(const std::vector<std::string>& names) {
    FieldNames.clear();
    FieldValues.clear();
    QApplication::processEvents();
    if (!HasRows()) return true;
    for (const std::string& name : names) {
        dbfw::Field* field = tblQuery->FindField(name);
        if (field == nullptr) continue;
        const std::string value = field->AsString();
        if (value.empty()) continue;
        FieldNames.push_back(name);
        FieldValues.push_back(value);
    }
    return true;
}

bool TFormsbList::SortColumnIsDate() const {
    dbfw::Field* field = tblQuery->Active() ? tblQuery->FindField(currentSortField_) : nullptr;
    if (field == nullptr) return false;
    const dbfw::FieldType type = field->DataType();
    return type == dbfw::ftDate || type == dbfw::ftTime || type == dbfw::ftDateTime;
}

// Moves the list to the row that matches the text in the sorted column, on each change of the
// text. It does nothing while there is no row, no text or no sort column.
void TFormsbList::edSearchForChange() {
    if (!HasRows() || edSearchFor->text().isEmpty() || currentSortField_.empty()) return;
    const QString text = edSearchFor->text();
    if (SortColumnIsDate()) {
        // The locale's short date, optionally with its short time; anything
        // else is ignored.
        const QLocale locale;
        QDateTime when = locale.toDateTime(text, QLocale::ShortFormat);
        if (!when.isValid()) {
            const QDate date = locale.toDate(text, QLocale::ShortFormat);
            if (!date.isValid()) return;
            // A date without a time is looked up as midnight of that day. The search uses no
            // partial option, unlike the text search below, so a half-typed date does not move the
            // list.
            when = QDateTime(date, QTime(0, 0));
        }
        tblQuery->Locate(currentSortField_, TORXVariant(TORXVariantDateTime{OleDate(when)}));
        return;
    }
    tblQuery->Locate(currentSortField_, TORXVariant(QStringToStoredText(text)),
                     dbfw::loCaseInsensitive | dbfw::loPartialKey);
}

namespace {

// The condition a server-side search of `field` for `wanted` uses, or empty
// when the server cannot find the same rows the client compare finds. The
// compare is "contains, ignoring case" on the display text; for a text
// column whose display text is its value and a search text of printable
// ASCII without LIKE wildcards, UPPER on both sides under LIKE finds every
// such row (ASCII letters have no other case partner in the archive's
// character set). Rows it finds are still checked on the client.
std::string QuotedColumnName(const dbfw::Field& field) {
    // A quote inside the name is doubled, so the column a"b becomes "a""b" and still reads as one
    // name in the statement.
    std::string column = "\"";
    for (const char c : field.FieldName()) {
        if (c == '"') column += '"';
        column += c;
    }
    return column + '"';
}

std::string QuotedText(const std::string& text) {
    // Single quotes are doubled so the text stays one literal: O'Brien becomes 'O''Brien'.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + '\'';
}

// Searches through the server before the rest is walked on the client.
constexpr int kServerSearchTries = 3;

std::string ServerSearchCondition(const dbfw::Field& field, const QString& wanted) {
    const dbfw::FieldType type = field.DataType();
    // Only stored text columns qualify. Calculated fields do not exist on the server, and numbers
    // or dates may be displayed differently from how they are stored. An empty result tells
    // btnFindNextClick to walk the rows instead.
    if ((type != dbfw::ftString && type != dbfw::ftFixedChar) || field.GetFieldKind() != dbfw::fkData ||
        wanted.isEmpty())
        return {};
    std::string pattern = "'%";
    for (const QChar c : wanted) {
        const char16_t u = c.unicode();
        // Control characters, non-ASCII characters and the two LIKE wildcards make the whole
        // search fall back to the client, where they are compared literally.
        if (u < 0x20 || u > 0x7E || u == '%' || u == '_') return {};
        if (u == '\'') pattern += '\'';
        // The text is raised to capitals here to match UPPER on the column. Searching Name for o'b
        // gives UPPER("Name") LIKE '%O''B%'.
        pattern += static_cast<char>(u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u);
    }
    pattern += "%'";
    return "UPPER(" + QuotedColumnName(field) + ") LIKE " + pattern;
}

}  // namespace

// Has three outcomes: true with the query on the match; false with walk unchanged when no further
// row passes; false with walk set when the tries are used up and the caller must go on by itself.
bool TFormsbList::FindNextOnServer(dbfw::Field& field, const QString& wanted, const std::string& condition,
                                   bool& walk) {
    // The dataset's filter serves the search alone: the server evaluates it
    // over the whole result and steps to the next row in list order that
    // passes, so no row travels that does not match. The search starts
    // from the current row, so the filter lets it pass too (with its ties
    // of the sort column); rows that pass without matching are skipped
    // with a few more searches, then by walking on from there.
    const std::string column = QuotedColumnName(field);
    // A null value needs IS NULL, because a comparison with = is never true for null and the
    // current row would then not pass the filter.
    const std::string current =
        field.IsNull() ? column + " IS NULL" : column + " = " + QuotedText(field.AsString());
    const std::string savedText = tblQuery->Filter();
    const dbfw::FilterOptions savedOptions = tblQuery->GetFilterOptions();
    // Puts the previous filter back on every way out, errors included. It holds the text by
    // reference, so savedText must be declared before it and thus be destroyed after it.
    struct RestoreFilter {
        tSBquery& query;
        const std::string& text;
        dbfw::FilterOptions options;
        ~RestoreFilter() {
            query.SetFilterText(text);
            query.SetFilterOptions(options);
        }
    } restore{*tblQuery, savedText, savedOptions};
    tblQuery->SetFilterOptions(0);
    tblQuery->SetFilterText("(" + condition + ") OR (" + current + ")");
    // Rows that share the current row's value pass the filter without matching. If the list is on
    // "Adams", SMI is wanted and three more "Adams" follow, all three searches end on those rows
    // and the walk takes over.
    for (int search = 0; search < kServerSearchTries; ++search) {
        if (!tblQuery->FindNext()) return false;
        if (TextToQString(field.DisplayText()).contains(wanted, Qt::CaseInsensitive)) return true;
    }
    // The query now rests on a row just checked and rejected. The caller's walk begins with Next,
    // so no row is skipped or checked twice.
    walk = true;
    return false;
}

// Searches from the row after the current one to the end, without wrapping around. The server is
// asked first where ServerSearchCondition allows it; otherwise the rows are walked. If nothing is
// found, the list returns to where it started.
void TFormsbList::btnFindNextClick() {
    if (!HasRows() || currentSortField_.empty()) return;
    const QString wanted = edSearchFor->text();
    dbfw::Field& field = tblQuery->FieldByName(currentSortField_);
    const dbfw::Bookmark start = tblQuery->GetBookmark();
    // A list that already has an active filter is walked on the client, because the server search
    // would replace the filter text.
    const std::string condition = tblQuery->Filtered() ? std::string() : ServerSearchCondition(field, wanted);
    bool found = false;
    tblQuery->DisableControls();
    try {
        bool walk = condition.empty();
        if (!walk) {
            try {
                found = FindNextOnServer(field, wanted, condition, walk);
            } catch (const dbfw::DatabaseError&) {
                // A result whose column the server's condition cannot name
                // is searched on the client from the same row.
                tblQuery->GotoBookmark(start);
                walk = true;
            }
        }
        if (walk) {
            const TsbReadAheadScope readAhead(*tblQuery, kWalkReadAhead);
            // The current row is passed over first, so pressing the button repeatedly goes from
            // match to match. An empty search text is contained in each display text and therefore
            // just moves on by one row.
            tblQuery->Next();
            while (!tblQuery->Eof()) {
                if (TextToQString(field.DisplayText()).contains(wanted, Qt::CaseInsensitive)) {
                    found = true;
                    break;
                }
                tblQuery->Next();
            }
        }
        if (!found) tblQuery->GotoBookmark(start);
    } catch (...) {
        tblQuery->EnableControls();
        throw;
    }
    // Enabled before the message, so the grid shows the restored row while the message box is
    // open.
    tblQuery->EnableControls();
    if (!found) ShowMessageBox(this, kNoMoreMatchesText);
}

void TFormsbList::gridListTitleButtonClick(const std::string& fieldName) {
    if (sorting_ || fieldName.empty()) return;
    sorting_ = true;
    SetScreenCursor(Qt::WaitCursor);
    // Resets the flag and the cursor also when the query fails; a flag left set would block all
    // later sorting by title or combo box.
    struct Restore {
        TFormsbList& list;
        ~Restore() {
            list.sorting_ = false;
            SetScreenCursor(Qt::ArrowCursor);
        }
    } restore{*this};
    // A click on the column already sorted by turns the order round; any other column starts
    // ascending. Clicking Name, Name, Code gives Name ascending, Name descending, Code ascending
    // when Name was not the sort column before.
    const bool ascending = fieldName == currentSortField_ ? !ascending_ : true;
    SetSortField(fieldName, true, ascending, false);
}

void TFormsbList::acNewExecute() {
    SetScreenCursor(Qt::WaitCursor);
    if (onNew_) {
        onNew_(this, tblQuery.get(), true, false, tableName_, keyField_, entryForm_, std::string(), defaultValue_,
               defaultValues_);
        // The new record is written by the handler, not by this query, so the result is read again
        // to show it, and the formats are applied again afterwards.
        if (tblQuery->Active()) tblQuery->Refresh();
        ApplyFieldFormats(false);
    }
    SetScreenCursor(Qt::ArrowCursor);
}

// Passes the current row to the edit handler and does nothing without a handler or a row. The
// Enter key in the grid calls it with cursorChanges false, so the wait cursor appears only for the
// edit actions.
void TFormsbList::EditRecord(bool all, bool cursorChanges) {
    if (cursorChanges) SetScreenCursor(Qt::WaitCursor);
    if (onEdit_ && HasRows()) {
        onEdit_(this, tblQuery.get(), false, all, tableName_, keyField_, entryForm_, std::string(), defaultValue_,
                defaultValues_);
        ApplyFieldFormats(false);
    }
    if (cursorChanges) SetScreenCursor(Qt::ArrowCursor);
}

void TFormsbList::acEditExecute() { EditRecord(false, true); }
void TFormsbList::acEditAllExecute() { EditRecord(true, true); }

// A delete handler replaces the built-in way entirely, including the question to the user; a text
// it returns in error is shown as a message. Without a handler the row is deleted through the
// query, which is why the constructor asks for a live result.
void TFormsbList::acDeleteExecute() {
    if (onDelete_) {
        std::string error;
        onDelete_(this, tblQuery.get(), tableName_, keyField_, error);
        if (!error.empty()) {
            ShowMessageBox(this, error);
        } else if (tblQuery->Active()) {
            tblQuery->Refresh();
        }
    } else if (HasRows() && AskYesNoBox(this, kDeleteRecordQuestion)) {
        tblQuery->Delete();
    }
    if (tblQuery->Active()) tblQuery->Refresh();
    ApplyFieldFormats(false);
}

void TFormsbList::ExportToFile(const std::string& fileName) {
    std::vector<TExportColumn> columns;
    // The columns come from the grid's model, not from the query, so the file has the fields the
    // list shows, under the titles it shows.
    QAbstractItemModel* model = gridList->model();
    for (int c = 0; c < model->columnCount(); ++c)
        columns.push_back({gridList->ColumnFieldName(c),
                           QStringToStoredText(model->headerData(c, Qt::Horizontal).toString())});
    ExportCsvFile(*tblQuery, columns, fileName);
}

void TFormsbList::acPrintExecute() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("svDiag"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setNameFilter(QStringLiteral("Microsoft Excel (*.csv)"));
    if (ExecFileDialog(dialog, windowTitle()) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string fileName = QStringToStoredText(dialog.selectedFiles().front());
    SetScreenCursor(Qt::WaitCursor);
    try {
        ExportToFile(fileName);
    } catch (...) {
        SetScreenCursor(Qt::ArrowCursor);
        throw;
    }
    SetScreenCursor(Qt::ArrowCursor);
    ShowMessageBox(this, kExportCompleteText);
}

void TFormsbList::ACExportDocumentsExecute() {
    // Moves the list to its first row before the file dialog opens, so the position changes even
    // if the dialog is cancelled. The plain export leaves the row alone until it starts.
    if (tblQuery->Active()) tblQuery->First();
    acPrintExecute();
}

void TFormsbList::ACShowCountExecute() {
    const std::int32_t count = tblQuery->Active() ? tblQuery->RecordCount() : 0;
    ShowMessageBox(this, std::to_string(count) + " rows");
}

void TFormsbList::acCustomizeViewExecute() {
    // The dialog works on the stored layout, so widths and titles changed in the grid must be
    // stored before it opens.
    StoreLayout();
    // The reload below reads this field back, so the list keeps its sort column after customizing
    // unless the default sort is forced. The direction starts ascending again.
    SaveSortSettings();
    QApplication::processEvents();
    if (!ShowGridCustomize(this, layoutKey_, tableName_, allowColumnChanges_, *gridList, *qryAllFields, *tblQuery,
                           protectedColumns_))
        return;
    // The chosen columns may differ from those in the statement, so it is built anew from the
    // layout key instead of just being refreshed.
    tblQuery->Close();
    tblQuery->DisableControls();
    currentSortField_.clear();
    SetScreenCursor(Qt::WaitCursor);
    try {
        LoadListQuery(whereCondition_, tableName_, currencyField_);
    } catch (...) {
        SetScreenCursor(Qt::ArrowCursor);
        tblQuery->EnableControls();
        throw;
    }
    SetScreenCursor(Qt::ArrowCursor);
    tblQuery->EnableControls();
}

void TFormsbList::acSelectExecute() {
    // Without rows the value stays as ShowList cleared it, so the caller receives an empty result
    // although the dialog ends as accepted.
    if (HasRows()) SelectedValue() = tblQuery->FieldByName(returnField_).AsString();
    CloseList(QDialog::Accepted);
}

void TFormsbList::acCancelExecute() { CloseList(QDialog::Rejected); }

void TFormsbList::alListUpdate() {
    const bool rows = HasRows();
    acEdit->setEnabled(rows);
    acPrint->setEnabled(rows);
}

// The common end of the list, reached from the actions, the window's close button and Escape.
// closing_ lets it run once; it also makes ShowList ignore a list that still exists but is on its
// way out.
void TFormsbList::CloseList(int result) {
    if (closing_) return;
    closing_ = true;
    QApplication::processEvents();
    if (onListClose_) {
        std::string text;
        onListClose_(this, QStringToStoredText(windowTitle()), "TFormsbList", text);
    }
    // Guarded one by one, so an error in storing the sort does not keep the layout from being
    // stored or the list from closing.
    RunGuarded([this] { SaveSortSettings(); });
    RunGuarded([this] { StoreLayout(); });
    // Tells the destructor that the layout has been dealt with, so it is not stored a second time.
    layoutStored_ = true;
    // A modal list is run by ShowList, which reads the result and deletes it after exec returns.
    // An embedded one has nobody waiting and deletes itself, but later, because this may be
    // running inside a signal of one of its own buttons.
    if (isModal()) {
        done(result);
    } else {
        hide();
        deleteLater();
    }
}

void TFormsbList::closeEvent(QCloseEvent* event) {
    if (!closing_) CloseList(QDialog::Rejected);
    event->accept();
}

void TFormsbList::reject() {
    if (!closing_)
        CloseList(QDialog::Rejected);
    else
        TformSBBase::reject();
}

void TFormsbList::keyPressEvent(QKeyEvent* event) {
    // QDialog would answer Escape with reject, which would close a list embedded in a panel.
    // Ignoring the event passes the key to the parent instead.
    if (!isWindow() && event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    TformSBBase::keyPressEvent(event);
}

void TFormsbList::showEvent(QShowEvent* event) {
    TformSBBase::showEvent(event);
    edSearchFor->setFixedHeight(22);
}

bool TFormsbList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edSearchFor) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The state of Alt and Ctrl at the last key press in the search box is kept here,
            // since the double-click branch below depends on it.
            altDown_ = (key->modifiers() & Qt::AltModifier) != 0;
            ctrlDown_ = (key->modifiers() & Qt::ControlModifier) != 0;
            if (key->text() == QStringLiteral("'") && !apostrophesAllowed_) {
                // An apostrophe is entered as a backquote unless apostrophes are allowed;
                // returning true keeps the original key from the box. A double-click in the box
                // while both flags are set allows them, and a double-click without both forbids
                // them again.
                edSearchFor->insert(QStringLiteral("`"));
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            apostrophesAllowed_ = altDown_ && ctrlDown_;
        }
    } else if (watched == gridList && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // Enter must be consumed here; otherwise it would go on to the dialog and press
                // its default button, Select.
                RunGuarded([this] { EditRecord(false, false); });
                return true;
            case Qt::Key_Delete:
                RunGuarded([this] { acDeleteExecute(); });
                return true;
            case Qt::Key_F8:
                acNew->trigger();
                return true;
            case Qt::Key_F9:
                acEdit->trigger();
                return true;
            default:
                break;
        }
    }
    return TformSBBase::eventFilter(watched, event);
}

// Opens a list or brings back one already open under the same owner with the same title. Without a
// panel a new list runs modally and the call returns when it closes, with the chosen value in
// options.Result. With a panel it is placed there and the call returns at once.
TFormsbList* ShowList(QWidget* owner, QWidget* panel, const std::string& caption, ListOptions& options) {
    SetScreenCursor(Qt::WaitCursor);
    TFormsbList::SelectedValue().clear();
    const QString title = TextToQString(caption);
    TFormsbList* list = nullptr;
    const QList<TFormsbList*> candidates =
        owner != nullptr ? owner->findChildren<TFormsbList*>() : QList<TFormsbList*>{};
    for (TFormsbList* candidate : candidates)
        if (!candidate->closing_ && candidate->windowTitle() == title) {
            list = candidate;
            break;
        }
    const bool existing = list != nullptr;
    if (!existing) {
        list = new TFormsbList(owner);
        list->setWindowTitle(title);
        if (panel != nullptr) {
            list->embedded_ = true;
            list->setParent(panel);
            list->setWindowFlags(Qt::Widget);
            auto* grid = qobject_cast<QGridLayout*>(panel->layout());
            if (grid == nullptr) {
                // A widget can have only one layout, so a layout that is not a grid has to go
                // before the new one is set. Deleting the null pointer of a panel without a layout
                // does nothing.
                delete panel->layout();
                grid = new QGridLayout(panel);
                grid->setContentsMargins(0, 0, 0, 0);
            }
            grid->addWidget(list, kListRowInPanel, 0);
        }
    }
    // These button options apply to a list found again as well as to a new one. Double-click
    // selects instead of editing only when SelectMode is on and the buttons are shown.
    if (!options.ShowButtons) {
        list->pnlBottomButtons->hide();
        list->btnNew->hide();
        list->btnEdit->hide();
        list->btnDelete->hide();
    } else if (options.SelectMode) {
        list->selectOnDoubleClick_ = true;
    }
    if (!options.ShowSelectButton) list->btnSelect->hide();
    if (!options.CancelCaption.empty()) list->btnClose->setText(TextToQString(options.CancelCaption));

    if (!existing) {
        list->onNew_ = options.OnNew;
        list->onEdit_ = options.OnEdit;
        list->onDelete_ = options.OnDelete;
        list->onListClose_ = options.OnListClose;
        try {
            list->SetUpList(options);
        } catch (...) {
            SetScreenCursor(Qt::ArrowCursor);
            // Keeps the destructor from storing the columns of a list that never loaded over the
            // layout in the registry.
            list->layoutStored_ = true;
            delete list;
            throw;
        }
        // Changing the text starts the search, so this comes after SetUpList has opened the query
        // and set the sort column.
        list->edSearchFor->setText(TextToQString(options.SearchText));
        list->sorting_ = false;
        options.Result.clear();
        SetScreenCursor(Qt::ArrowCursor);
        if (panel == nullptr) {
            list->setModal(true);
            list->exec();
            options.Result = TFormsbList::SelectedValue();
            // Deletion is deferred, so the returned pointer is still valid on return but only
            // until the event loop deletes the list; the lasting result is options.Result.
            list->deleteLater();
            return list;
        }
        list->show();
    } else {
        list->raise();
        list->show();
        if (!list->ListQueryIsEmpty()) ReopenAndRefresh(*list->tblQuery);
        if (options.ForceDefaultSort) list->SetSortField(list->defaultSortField_, true, true, false);
        if (!options.SearchText.empty()) {
            // Setting the same text again would emit no change signal. Clearing the box first
            // makes sure the search runs.
            list->edSearchFor->clear();
            list->edSearchFor->setText(TextToQString(options.SearchText));
        }
        list->ApplyFieldFormats(false);
        // A new condition replaces the statement and reloads the list; an empty one keeps the
        // condition it has.
        if (!options.WhereCondition.empty())
            list->LoadListQuery(options.WhereCondition, list->tableName_, list->currencyField_);
        // The reload leaves the list at its beginning, so the search text is looked up once more.
        list->edSearchForChange();
    }
    SetScreenCursor(Qt::ArrowCursor);
    return list;
}

}  // namespace halvo
