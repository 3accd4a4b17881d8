// The data-aware grid: a table model over a snapshot of the dataset's
// records and the data link that keeps it and the current row in step.
#include "sbdbgrid.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "dbfw_dataset.h"
#include "qttext.h"
#include "sbsystem.h"

namespace halvo {

using namespace dbfw;

// The grid's data link: a change of the data reloads, a move selects.
class tsbdbgrid::Link : public DataLink {
public:
    // The link keeps a reference to the grid and reaches the model through it, so the grid must
    // outlive the link.
    explicit Link(tsbdbgrid& grid) : grid_(grid) {}

protected:
    void ActiveChanged() override { Reload(); }
    void DataSetChanged() override { Reload(); }
    void LayoutChanged() override { Reload(); }
    void DataSetScrolled(std::int32_t) override;
    // Ignored on purpose of the snapshot: cell values change only in the model's Reload and, for
    // one row, in Write.
    void RecordChanged(Field*) override {}

private:
    void Reload();
    tsbdbgrid& grid_;
};

// The records as the grid shows them: per row the bookmark and per column
// the display text or the Boolean.
class tsbdbgrid::Model : public QAbstractTableModel {
public:
    explicit Model(tsbdbgrid& grid) : grid_(grid) {}

    // For a Boolean column text stays empty and flag is false for NULL too, so isNull is what
    // tells NULL from False.
    struct Cell {
        QString text;
        bool isNull = true;
        bool flag = false;
    };
    struct Row {
        Bookmark bookmark;
        std::vector<Cell> cells;
    };
    struct Column {
        // Points into the dataset and is not owned; it is looked up afresh on each Reload.
        Field* field = nullptr;
        QString title;
        // In characters, not pixels; 0 lets ApplyColumnWidths take the field's own display width.
        std::int32_t width = 0;
        bool readOnly = false;
    };

    // A valid parent is a cell, and cells of a flat table have no children, hence 0.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }

    // Boolean columns answer only the check-state role, so no "True" or "False" text appears
    // beside the box. A NULL Boolean is drawn unchecked, the same as False.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const Cell& cell = rows_[static_cast<std::size_t>(index.row())].cells[static_cast<std::size_t>(index.column())];
        const bool boolean = IsBoolean(index.column());
        if (boolean) {
            if (role == Qt::CheckStateRole) return cell.flag ? Qt::Checked : Qt::Unchecked;
            return {};
        }
        if (role == Qt::DisplayRole || role == Qt::EditRole) return cell.text;
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && section >= 0 && section < static_cast<int>(columns_.size())) {
            if (role == Qt::DisplayRole) return columns_[static_cast<std::size_t>(section)].title;
            if (role == Qt::FontRole && grid_.TitleBold(section)) {
                QFont font = grid_.font();
                font.setBold(true);
                return font;
            }
            if (role == Qt::DecorationRole) {
                // TitleImage gives -1 when there is no image; that and an index past the end of
                // TitleImages fall through to the base class.
                const int image = grid_.TitleImage(section);
                if (image >= 0 && image < grid_.TitleImages.size()) return grid_.TitleImages[image];
            }
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    // The cell's text as shown (empty for NULL and Booleans as "True" or
    // "False").
    QString CellText(int row, int column) const {
        // Neither index is checked here; the caller must pass a row and column inside the
        // snapshot.
        const Cell& cell = rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
        if (IsBoolean(column)) return cell.isNull ? QString() : (cell.flag ? QStringLiteral("True") : QStringLiteral("False"));
        return cell.text;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!Editable(index.column())) return flags;
        return flags | (IsBoolean(index.column()) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
    }

    // Each column kind accepts one role: check state for Booleans, edit for text. The value goes
    // to the dataset through Write, which edits and posts at once, so a true result means the
    // record was posted and not just changed in memory.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || !Editable(index.column())) return false;
        Field* field = columns_[static_cast<std::size_t>(index.column())].field;
        DataSet* dataSet = field->GetDataSet();
        try {
            if (IsBoolean(index.column())) {
                if (role != Qt::CheckStateRole) return false;
                // Only a full check counts as true; unchecked and partially checked both give
                // false.
                const bool flag = value.toInt() == Qt::Checked;
                Write(*dataSet, index.row(), [&] { field->SetAsBoolean(flag); });
            } else {
                if (role != Qt::EditRole) return false;
                const std::string text = QStringToStoredText(value.toString());
                Write(*dataSet, index.row(), [&] { field->SetAsString(text); });
            }
        } catch (...) {
            // The edit is dropped so the dataset does not stay in edit mode. A failure of Cancel
            // is swallowed by its own handler, after which the first exception is the current one
            // again when the error is handled.
            try {
                dataSet->Cancel();
            } catch (...) {
            }
            HandleApplicationException();
            Reload();
            return false;
        }
        return true;
    }

    // Reads the columns and every record again, keeping the dataset on its
    // record.
    void Reload() {
        // The reset signals must pair up even when loading throws, otherwise attached views would
        // stay in the middle of a reset; the catch below therefore ends the reset before it
        // rethrows.
        beginResetModel();
        rows_.clear();
        columns_.clear();
        DataSet* dataSet = grid_.link_ ? grid_.link_->GetDataSet() : nullptr;
        if (dataSet != nullptr && dataSet->Active()) {
            // Walking the records can send notices back to the link. While this is set, Busy makes
            // the link drop them, so a load does not start another load or move the selection.
            loading_ = true;
            try {
                LoadColumns(*dataSet);
                LoadRows(*dataSet);
            } catch (...) {
                loading_ = false;
                endResetModel();
                throw;
            }
            loading_ = false;
        }
        endResetModel();
        // Widths and selection come after the reset ends: the header has its new sections only
        // then, and a reset clears the view's current index.
        grid_.ApplyColumnWidths();
        SelectCurrent();
    }

    // Selects the row of the dataset's current record.
    void SelectCurrent() {
        const int row = CurrentRow();
        // Setting the current index calls currentChanged and so MoveDataSetTo; the flag makes that
        // call return at once, since the dataset is already on this record.
        following_ = true;
        // After a reset the view has no current index and its column is -1, so max picks column 0;
        // otherwise the user's column is kept. With no matching row the selection is left as it
        // is.
        if (row >= 0)
            grid_.setCurrentIndex(index(row, std::max(0, grid_.currentIndex().column())));
        following_ = false;
    }

    // Finds the row by comparing bookmarks one by one, so the cost grows with the number of rows.
    // Gives -1 for a closed or empty dataset and for a record that is not in the snapshot.
    int CurrentRow() const {
        DataSet* dataSet = grid_.link_ ? grid_.link_->GetDataSet() : nullptr;
        if (dataSet == nullptr || !dataSet->Active() || dataSet->IsEmpty()) return -1;
        const Bookmark current = dataSet->GetBookmark();
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (dataSet->CompareBookmarks(rows_[i].bookmark, current) == 0) return static_cast<int>(i);
        return -1;
    }

    // The grid's current row changed by the user: the dataset follows.
    void MoveDataSetTo(int row) {
        if (following_ || loading_ || row < 0 || row >= static_cast<int>(rows_.size())) return;
        DataSet* dataSet = grid_.link_ ? grid_.link_->GetDataSet() : nullptr;
        if (dataSet == nullptr || !dataSet->Active()) return;
        // Already on that record: returning here avoids a needless move and the notices it would
        // cause.
        if (dataSet->CompareBookmarks(dataSet->GetBookmark(), rows_[static_cast<std::size_t>(row)].bookmark) == 0)
            return;
        // The scroll notice raised by this move must not select a row in turn, so Busy holds until
        // the move is over.
        following_ = true;
        try {
            dataSet->GotoBookmark(rows_[static_cast<std::size_t>(row)].bookmark);
        } catch (...) {
            following_ = false;
            HandleApplicationException();
            return;
        }
        following_ = false;
    }

    bool Busy() const { return loading_ || following_; }
    const std::vector<Column>& Columns() const { return columns_; }

private:
    bool IsBoolean(int column) const {
        return columns_[static_cast<std::size_t>(column)].field->DataType() == ftBoolean;
    }
    // A column can be edited only if the grid, the column and the field all allow it, the field is
    // not calculated and the dataset can be modified. Only text and Boolean types qualify; numbers
    // and dates are shown but not edited.
    bool Editable(int column) const {
        const Column& c = columns_[static_cast<std::size_t>(column)];
        if (grid_.readOnly_ || c.readOnly || c.field->ReadOnly() || c.field->Calculated()) return false;
        const FieldType type = c.field->DataType();
        const bool text = type == ftString || type == ftFixedChar || type == ftMemo;
        return (text || type == ftBoolean) && c.field->GetDataSet()->CanModify();
    }

    // Moves to the row's record, edits it and posts, without reloading
    // inside the view's own call; the row shows the posted record at once
    // and the whole grid is read again once control is back in the event
    // loop (a post may reorder rows).
    void Write(DataSet& dataSet, int row, const std::function<void()>& change) {
        // This must come before the flag is set, because MoveDataSetTo does nothing while
        // following_ is true.
        MoveDataSetTo(row);
        following_ = true;
        // Clears the flag on every way out, including an exception from Edit, the change or Post;
        // a flag left set would make the grid ignore the dataset from then on.
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{following_};
        dataSet.Edit();
        change();
        dataSet.Post();
        Row& shown = rows_[static_cast<std::size_t>(row)];
        // The bookmark is taken again after the post, as the old one need not match the posted
        // record; CurrentRow relies on it to find the row.
        shown.bookmark = dataSet.GetBookmark();
        shown.cells = ReadCells();
        // The whole row is announced, not just the edited cell, since a post can change other
        // fields, such as calculated ones.
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        // The grid is the context object, so Qt discards the queued call if the grid is destroyed
        // first. The lambda handles its own exceptions because they must not pass through Qt's
        // event loop.
        QMetaObject::invokeMethod(
            &grid_,
            [this] {
                try {
                    Reload();
                } catch (...) {
                    HandleApplicationException();
                }
            },
            Qt::QueuedConnection);
    }

    // The cells of the dataset's current record.
    std::vector<Cell> ReadCells() const {
        // Reads whichever record the dataset is on, so the caller positions it first. The cells
        // follow the order of columns_, which must therefore be loaded before the rows.
        std::vector<Cell> cells;
        for (const Column& column : columns_) {
            Cell cell;
            cell.isNull = column.field->IsNull();
            if (column.field->DataType() == ftBoolean)
                cell.flag = !cell.isNull && column.field->AsBoolean();
            else if (!cell.isNull)
                cell.text = TextToQString(column.field->DisplayText());
            cells.push_back(std::move(cell));
        }
        return cells;
    }

    void LoadColumns(DataSet& dataSet) {
        // With no layout set, every field of the dataset becomes a column, in dataset order, with
        // its own label and default width.
        if (grid_.columns_.empty()) {
            for (std::int32_t i = 0; i < dataSet.FieldCount(); ++i) {
                Field& field = dataSet.Fields(i);
                columns_.push_back({&field, TextToQString(field.DisplayLabel()), 0, false});
            }
            return;
        }
        // A column the dataset lacks is not shown (a layout can name a
        // column before the query that selects it is rebuilt).
        for (const TsbGridColumn& gridColumn : grid_.columns_) {
            Field* field = dataSet.FindField(gridColumn.FieldName);
            if (field == nullptr) continue;
            // An empty title in the layout falls back to the field's display label.
            const std::string& title = gridColumn.Title.empty() ? field->DisplayLabel() : gridColumn.Title;
            columns_.push_back({field, TextToQString(title), gridColumn.Width, gridColumn.ReadOnly});
        }
    }

    // Walks the dataset from first to last and copies every record into memory. Controls are
    // disabled for the walk so that attached controls do not follow each step, and both the normal
    // and the failing path enable them again. The starting record is restored before that, so the
    // controls wake up on the record they left.
    void LoadRows(DataSet& dataSet) {
        if (dataSet.IsEmpty()) return;
        const Bookmark saved = dataSet.GetBookmark();
        dataSet.DisableControls();
        try {
            for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
                rows_.push_back({dataSet.GetBookmark(), ReadCells()});
            }
            if (!saved.empty()) dataSet.GotoBookmark(saved);
        } catch (...) {
            dataSet.EnableControls();
            throw;
        }
        dataSet.EnableControls();
    }

    tsbdbgrid& grid_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    bool loading_ = false;
    bool following_ = false;
};

// Draws the group line under a row whose group value differs from the
// next row's.
class TsbGroupLineDelegate : public QStyledItemDelegate {
public:
    // The grid is passed as parent so that Qt deletes the delegate; a view does not take ownership
    // of its delegate.
    TsbGroupLineDelegate(tsbdbgrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        // Each cell draws its own piece of the line after its normal painting, so the background
        // cannot cover it; the pieces side by side form the line across the row.
        if (grid_.GroupLineBelow(index.row())) {
            painter->save();
            painter->setPen(Qt::black);
            painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
            painter->restore();
        }
    }

private:
    tsbdbgrid& grid_;
};

void tsbdbgrid::Link::DataSetScrolled(std::int32_t) {
    // Skipped while the model itself moves the dataset, as the view is then already on the right
    // row.
    if (!grid_.model_->Busy()) grid_.model_->SelectCurrent();
}

void tsbdbgrid::Link::Reload() {
    // Notices caused by the model's own loading, moving or posting are dropped here; after a post,
    // the reload queued by Write catches up.
    if (grid_.model_->Busy()) return;
    try {
        grid_.model_->Reload();
    } catch (...) {
        HandleApplicationException();
    }
}

// The view does not own its model, so model_ keeps it alive and the destructor has to detach it.
tsbdbgrid::tsbdbgrid(QWidget* parent)
    : QTableView(parent), model_(std::make_unique<Model>(*this)), link_(std::make_unique<Link>(*this)) {
    setModel(model_.get());
    setItemDelegate(new TsbGroupLineDelegate(*this));
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

tsbdbgrid::~tsbdbgrid() {
    // Detached first, while the model still exists, because a notice raised by this step may reach
    // the model. The view then lets go of the model before the members are destroyed.
    link_->SetDataSource(nullptr);
    setModel(nullptr);
}

DataSource* tsbdbgrid::DataSource() const { return link_->GetDataSource(); }

void tsbdbgrid::SetDataSource(dbfw::DataSource* source) {
    link_->SetDataSource(source);
    // Reloads directly, so an exception reaches the caller here, unlike in the link's Reload. A
    // null source leaves the grid empty.
    model_->Reload();
}

// An empty list brings back all the dataset's fields.
void tsbdbgrid::SetColumns(std::vector<TsbGridColumn> columns) {
    columns_ = std::move(columns);
    model_->Reload();
}

void tsbdbgrid::SetRowSelect(bool value) {
    rowSelect_ = value;
    setSelectionBehavior(value ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void tsbdbgrid::SetReadOnly(bool value) {
    // The flag is needed besides the edit triggers: a check box toggles without opening an editor,
    // and only the item flags computed from Editable stop that.
    readOnly_ = value;
    setEditTriggers(value ? QAbstractItemView::NoEditTriggers
                          : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    model_->Reload();
}

int tsbdbgrid::CurrentRow() const { return model_->CurrentRow(); }

void tsbdbgrid::SetGroupFieldName(const std::string& name) {
    groupFieldName_ = name;
    // A repaint is enough, because the group lines are worked out while painting and are not
    // stored in the snapshot.
    viewport()->update();
}

std::string tsbdbgrid::ColumnFieldName(int column) const {
    const auto& columns = model_->Columns();
    if (column < 0 || column >= static_cast<int>(columns.size())) return {};
    return columns[static_cast<std::size_t>(column)].field->FieldName();
}

// Compares the shown text of the row and the next one, so the records must be sorted by the group
// field for the lines to mark whole groups. For values A, A, B the line falls under the second
// row; the last row has none. The group field must be among the shown columns and its name must
// match exactly, letter case included.
bool tsbdbgrid::GroupLineBelow(int row) const {
    if (groupFieldName_.empty() || row < 0 || row + 1 >= model_->rowCount()) return false;
    for (int column = 0; column < model_->columnCount(); ++column) {
        if (ColumnFieldName(column) == groupFieldName_)
            return model_->CellText(row, column) != model_->CellText(row + 1, column);
    }
    return false;
}

int tsbdbgrid::TitleImage(int column) const {
    return OnCalcTitleImage ? OnCalcTitleImage(ColumnFieldName(column)) : -1;
}

bool tsbdbgrid::TitleBold(int column) const {
    return OnCalcTitleAttributes && OnCalcTitleAttributes(ColumnFieldName(column));
}

void tsbdbgrid::RefreshTitles() {
    // Without columns the last section would be -1, which is not a valid range to announce.
    if (model_->columnCount() > 0) emit model_->headerDataChanged(Qt::Horizontal, 0, model_->columnCount() - 1);
}

void tsbdbgrid::ApplyColumnWidths() {
    const int charWidth = QFontMetrics(font()).averageCharWidth();
    const auto& columns = model_->Columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // A layout width above 0 wins over the field's display width. The count is capped at 80
        // characters and 8 pixels are added: with an average character of 7 pixels, 10 characters
        // give 78 pixels and 120 characters give 80 * 7 + 8 = 568. If both widths are 0, the
        // column keeps the width it has.
        const std::int32_t chars = columns[i].width > 0 ? columns[i].width : columns[i].field->DisplayWidth();
        if (chars > 0) setColumnWidth(static_cast<int>(i), std::min(chars, 80) * charWidth + 8);
    }
}

void tsbdbgrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && OnDblClick) {
        // The dataset is moved before the handler is called, since the handler gets only the grid
        // and would look to the dataset for the clicked record.
        model_->MoveDataSetTo(index.row());
        OnDblClick(*this);
    }
}

void tsbdbgrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Moving between cells of one row leaves the dataset alone. When there was no current cell the
    // previous row is -1, so the first selection counts as a change of row.
    if (current.isValid() && current.row() != previous.row()) model_->MoveDataSetTo(current.row());
}

}  // namespace halvo
