// The column dialog and the field picker.
#include "gridcustview.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "dbfw_fields.h"
#include "qttext.h"
#include "sbarchivestate.h"
#include "sbdbfunct.h"
#include "sbdbgrid.h"
#include "sbdialogs.h"
#include "sbgriddefaults.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsystem.h"

namespace halvo {

namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Goes through QString so that letters outside ASCII are changed too, which a byte-by-byte
// conversion would miss.
std::string Upper(const std::string& text) { return QStringToStoredText(TextToQString(text).toUpper()); }

}  // namespace

// The table is the dialog's only record of the layout: the buttons change its rows and Rows()
// reads them back. OK only accepts; storing the layout and changing the grid are left to
// ShowGridCustomize.
TformGridCustView::TformGridCustView(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("formGridCustView"));
    setWindowTitle(QStringLiteral("Customize view"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(8);
    setFont(arial);

    grFields = new QTableWidget(0, 3, this);
    grFields->setObjectName(QStringLiteral("grFields"));
    grFields->setHorizontalHeaderLabels({QStringLiteral("Field Name"), QStringLiteral("Display Name"),
                                         QStringLiteral("Size")});
    grFields->setSelectionBehavior(QAbstractItemView::SelectRows);
    grFields->setSelectionMode(QAbstractItemView::SingleSelection);
    // Measured after the font is set, so the widths fit the 8-point Arial and not the
    // application's font.
    const int charWidth = fontMetrics().averageCharWidth();
    grFields->setColumnWidth(0, 21 * charWidth);
    grFields->setColumnWidth(1, 22 * charWidth);
    grFields->setColumnWidth(2, 4 * charWidth + 8);

    btnSave = MakeButton(this, "btnSave", QStringLiteral("OK"));
    btnSave->setDefault(true);
    btnCancel = MakeButton(this, "btnCancel", QStringLiteral("Cancel"));
    btnAddField = MakeButton(this, "btnAddField", QStringLiteral("Add Field"));
    btnRemoveField = MakeButton(this, "btnRemoveField", QStringLiteral("Remove Field"));
    btnMoveUp = MakeButton(this, "btnMoveUp", QString(QChar(0x25B2)));
    btnMovedown = MakeButton(this, "btnMovedown", QString(QChar(0x25BC)));
    btnRestoredefaults = MakeButton(this, "btnRestoredefaults", QStringLiteral("Restore"));

    auto* side = new QVBoxLayout;
    side->addWidget(btnMoveUp);
    side->addWidget(btnMovedown);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(grFields, 1);
    top->addLayout(side);
    auto* bottom = new QHBoxLayout;
    for (QPushButton* b : {btnAddField, btnRemoveField, btnRestoredefaults}) bottom->addWidget(b);
    bottom->addStretch();
    bottom->addWidget(btnSave);
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);

    connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Adding fields and restoring defaults reach the database or the stored layout, so they run
    // guarded; removing and moving work on the table's rows alone.
    connect(btnAddField, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnAddFieldClick(); }); });
    connect(btnRemoveField, &QPushButton::clicked, this, [this] { btnRemoveFieldClick(); });
    connect(btnMoveUp, &QPushButton::clicked, this, [this] { btnMoveUpClick(); });
    connect(btnMovedown, &QPushButton::clicked, this, [this] { btnMovedownClick(); });
    connect(btnRestoredefaults, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { btnRestoredefaultsClick(); }); });
}

// Reads the table as the user has edited it. A missing cell gives an empty text; a size that is
// missing or not a number becomes 10, so "25" gives 25 and "abc" gives 10.
std::vector<TformGridCustView::Row> TformGridCustView::Rows() const {
    std::vector<Row> rows;
    for (int r = 0; r < grFields->rowCount(); ++r) {
        auto text = [this, r](int c) {
            const QTableWidgetItem* item = grFields->item(r, c);
            return item != nullptr ? QStringToStoredText(item->text()) : std::string();
        };
        bool ok = false;
        const int size = grFields->item(r, 2) != nullptr ? grFields->item(r, 2)->text().toInt(&ok) : 0;
        rows.push_back({text(0), text(1), ok ? size : 10});
    }
    return rows;
}

// Adds the row at the end and makes it current, so a caller that wants another row selected must
// set it afterwards. The table owns the new items.
void TformGridCustView::AppendRow(const Row& row) {
    const int r = grFields->rowCount();
    grFields->insertRow(r);
    auto* name = new QTableWidgetItem(TextToQString(row.FieldName));
    // The field name identifies the column in the query and the layout, so it must not be typed
    // over; the display name and the size stay editable.
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    grFields->setItem(r, 0, name);
    grFields->setItem(r, 1, new QTableWidgetItem(TextToQString(row.DisplayName)));
    grFields->setItem(r, 2, new QTableWidgetItem(QString::number(row.Size)));
    grFields->setCurrentCell(r, 0);
}

// Drops the rows with their items but keeps the three headings.
void TformGridCustView::ClearRows() { grFields->setRowCount(0); }

// Offers the fields of the whole table that the list query does not have and appends the chosen
// ones. Without both queries it does nothing.
void TformGridCustView::btnAddFieldClick() {
    if (AllFieldsQuery == nullptr || ListQuery == nullptr) return;
    AllFieldsQuery->Close();
    AllFieldsQuery->SetSQL("Select * from " + QuoteSQLName(TableName));
    AllFieldsQuery->Open();
    std::vector<std::string> candidates;
    for (std::int32_t i = 0; i < AllFieldsQuery->FieldCount(); ++i) {
        const std::string& name = AllFieldsQuery->Fields(i).FieldName();
        if (ListQuery->FindField(name) == nullptr) candidates.push_back(name);
    }
    // The vector goes in as the offer and comes back as the choice; Cancel leaves the rows as they
    // are.
    if (!PickFields(this, LayoutKey, candidates)) return;
    for (const std::string& name : candidates) {
        // The query must still be open here: the field supplies the first display name and size,
        // which the user can then edit.
        dbfw::Field& field = AllFieldsQuery->FieldByName(name);
        AppendRow({name, field.DisplayLabel(), field.DisplayWidth()});
    }
}

void TformGridCustView::btnRemoveFieldClick() {
    const int row = grFields->currentRow();
    // No current row is reported as -1, for instance when the table is empty.
    if (row < 0) return;
    const std::string name = QStringToStoredText(grFields->item(row, 0)->text());
    // One string holds the protected names, and a field is kept when its name occurs in it,
    // whatever the case: with "ID,Name" the column "name" cannot be removed. The message shows the
    // whole string.
    if (Upper(ProtectedColumns).find(Upper(name)) != std::string::npos) {
        ShowMessageBox(this, "Field \"" + ProtectedColumns + "\"" + kCannotRemoveFieldText);
        return;
    }
    grFields->removeRow(row);
}

// Rebuilds the table from a reordered copy of its rows. Both indexes must be valid, which the two
// callers check. The target counts after the removal: moving A from 0 to 1 in A, B, C leaves B, C
// and inserts at 1, giving B, A, C.
void TformGridCustView::MoveRow(int from, int to) {
    std::vector<Row> rows = Rows();
    // A copy, since erase would leave a reference pointing at the next row.
    const Row moved = rows[static_cast<std::size_t>(from)];
    rows.erase(rows.begin() + from);
    rows.insert(rows.begin() + to, moved);
    ClearRows();
    for (const Row& row : rows) AppendRow(row);
    // AppendRow left the last row current. Selecting the moved row again lets repeated clicks
    // carry it further.
    grFields->setCurrentCell(to, grFields->currentColumn() < 0 ? 0 : grFields->currentColumn());
}

void TformGridCustView::btnMoveUpClick() {
    const int row = grFields->currentRow();
    // Covers both the top row and -1, no selection.
    if (row <= 0) return;
    MoveRow(row, row - 1);
}

void TformGridCustView::btnMovedownClick() {
    const int row = grFields->currentRow();
    // With three rows, row 2 stops here because 2 + 1 reaches the row count.
    if (row < 0 || row + 1 >= grFields->rowCount()) return;
    MoveRow(row, row + 1);
}

// Writes the defaults to the stored layout and reads them back, so the table shows what was
// stored. This happens on the click, not on OK; the grid itself changes only after OK.
void TformGridCustView::btnRestoredefaultsClick() {
    WriteDefaultGridLayout(LayoutKey, TableName, DocArchiveOptions());
    std::vector<TLayoutColumn> columns;
    if (!LoadGridLayout(LayoutKey, columns)) ShowMessageBox(this, kKeyDelimiterNotFoundText);
    ClearRows();
    for (const TLayoutColumn& column : columns) AppendRow({column.Name, column.Title, column.Width});
}

// A plain chooser: it holds no result of its own, and PickFields fills the list before the dialog
// runs and reads the selection afterwards.
TformsbFieldList::TformsbFieldList(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("formsbFieldList"));
    setWindowTitle(QStringLiteral("Add Fields"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    lbFields = new QListWidget(this);
    lbFields->setObjectName(QStringLiteral("lbFields"));
    // Switched on before any name is added, so the names sort as they come in and the choice is
    // returned in alphabetical order, not in the table's.
    lbFields->setSortingEnabled(true);
    // In this mode a click toggles one entry, so several can be picked without holding a key.
    lbFields->setSelectionMode(QAbstractItemView::MultiSelection);
    btnOK = MakeButton(this, "btnOK", QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnCancel = MakeButton(this, "btnCancel", QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbFields);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// On Cancel the names stay untouched; on OK they are replaced by the selected ones, possibly none,
// in which case the caller adds no rows. The second parameter is not used.
bool PickFields(QWidget* owner, const std::string&, std::vector<std::string>& names) {
    TformsbFieldList dialog(owner);
    for (const std::string& name : names) dialog.lbFields->addItem(TextToQString(name));
    if (dialog.exec() != QDialog::Accepted) return false;
    names.clear();
    for (int i = 0; i < dialog.lbFields->count(); ++i)
        if (dialog.lbFields->item(i)->isSelected()) names.push_back(QStringToStoredText(dialog.lbFields->item(i)->text()));
    return true;
}

// Fills the dialog from the grid's present columns, runs it and, on OK, applies the result to both
// the stored layout and the grid. On Cancel it returns false and leaves the grid alone.
bool ShowGridCustomize(QWidget* owner, const std::string& layoutKey, const std::string& tableName,
                       bool allowAddRemove, tsbdbgrid& grid, tSBquery& allFieldsQuery, tSBquery& listQuery,
                       const std::string& protectedColumns) {
    TformGridCustView dialog(owner);
    // Without adding and removing, the user can still reorder, rename and resize the columns.
    if (!allowAddRemove) {
        dialog.btnAddField->setEnabled(false);
        dialog.btnAddField->hide();
        dialog.btnRemoveField->setEnabled(false);
        dialog.btnRemoveField->hide();
    }
    dialog.LayoutKey = layoutKey;
    dialog.TableName = tableName;
    dialog.ProtectedColumns = protectedColumns;
    // Plain pointers to the caller's queries; the dialog is gone before this function returns, so
    // they cannot outlive them.
    dialog.AllFieldsQuery = &allFieldsQuery;
    dialog.ListQuery = &listQuery;
    for (const TsbGridColumn& column : grid.Columns()) {
        // Each column goes through the layout's entry form and back, so the dialog starts from the
        // values that form can carry.
        const TLayoutColumn parsed = ParseLayoutEntry(
            LayoutEntry({column.FieldName, column.Width, column.Title, column.ReadOnly ? "T" : "F"}));
        dialog.AppendRow({parsed.Name, parsed.Title, parsed.Width});
    }
    // Filling the table left its last row current; the dialog opens on the first.
    if (dialog.grFields->rowCount() > 0) dialog.grFields->setCurrentCell(0, 0);
    if (dialog.exec() != QDialog::Accepted) return false;
    std::vector<TsbGridColumn> columns;
    std::vector<TLayoutColumn> layout;
    for (const TformGridCustView::Row& row : dialog.Rows()) {
        // The same row goes into both lists; false and "F" are the same setting in the two forms,
        // as in the T/F choice above, so the grid and the stored layout agree.
        columns.push_back({row.FieldName, row.Size, row.DisplayName, false});
        layout.push_back({row.FieldName, row.Size, row.DisplayName, "F"});
    }
    // The layout is stored first: if that raises, the grid keeps its old columns.
    StoreGridLayout(layoutKey, layout);
    grid.SetColumns(std::move(columns));
    return true;
}

}  // namespace halvo
