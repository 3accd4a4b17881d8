// The data-aware grid: a table model over a snapshot of the dataset's
// records (or a window over a large one) and the data link that keeps it
// and the current row in step.
#include "sbdbgrid.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <deque>
#include <map>

#include "dbfw_dataset.h"
#include "orxcomps_dataset.h"
#include "qttext.h"
#include "sbquery.h"
#include "sbsystem.h"

namespace halvo {

using namespace dbfw;

// The grid's data link: a change of the data reloads, a move selects.
class tsbdbgrid::Link : public DataLink {
public:
    explicit Link(tsbdbgrid& grid) : grid_(grid) {}

protected:
    void ActiveChanged() override { Reload(); }
    void DataSetChanged() override { Reload(); }
    void LayoutChanged() override { Reload(); }
    void DataSetScrolled(std::int32_t) override;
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
        Field* field = nullptr;
        QString title;
        std::int32_t width = 0;
        bool readOnly = false;
    };

    int rowCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid()) return 0;
        return windowed_ ? count_ : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const Row* row = RowAt(index.row());
        if (row == nullptr || static_cast<std::size_t>(index.column()) >= row->cells.size()) return {};
        const Cell& cell = row->cells[static_cast<std::size_t>(index.column())];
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
                const int image = grid_.TitleImage(section);
                if (image >= 0 && image < grid_.TitleImages.size()) return grid_.TitleImages[image];
            }
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    // The cell's text as shown (empty for NULL and Booleans as "True" or
    // "False").
    QString CellText(int rowNumber, int column) const {
        const Row* row = RowAt(rowNumber);
        if (row == nullptr || static_cast<std::size_t>(column) >= row->cells.size()) return {};
        const Cell& cell = row->cells[static_cast<std::size_t>(column)];
        if (IsBoolean(column)) return cell.isNull ? QString() : (cell.flag ? QStringLiteral("True") : QStringLiteral("False"));
        return cell.text;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!Editable(index.column())) return flags;
        return flags | (IsBoolean(index.column()) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || !Editable(index.column())) return false;
        Field* field = columns_[static_cast<std::size_t>(index.column())].field;
        DataSet* dataSet = field->GetDataSet();
        try {
            if (IsBoolean(index.column())) {
                if (role != Qt::CheckStateRole) return false;
                const bool flag = value.toInt() == Qt::Checked;
                Write(*dataSet, index.row(), [&] { field->SetAsBoolean(flag); });
            } else {
                if (role != Qt::EditRole) return false;
                const std::string text = QStringToStoredText(value.toString());
                Write(*dataSet, index.row(), [&] { field->SetAsString(text); });
            }
        } catch (...) {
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
        beginResetModel();
        rows_.clear();
        columns_.clear();
        blocks_.clear();
        blockOrder_.clear();
        probes_.clear();
        windowed_ = false;
        count_ = 0;
        DataSet* dataSet = grid_.link_ ? grid_.link_->GetDataSet() : nullptr;
        if (dataSet != nullptr && dataSet->Active()) {
            loading_ = true;
            try {
                LoadColumns(*dataSet);
                count_ = dataSet->IsEmpty() ? 0 : dataSet->RecordCount();
                windowed_ = count_ > grid_.windowThreshold_ && dynamic_cast<TORXDataSet*>(dataSet) != nullptr;
                if (!windowed_) LoadRows(*dataSet);
            } catch (...) {
                loading_ = false;
                endResetModel();
                throw;
            }
            loading_ = false;
        }
        endResetModel();
        grid_.ApplyColumnWidths();
        SelectCurrent();
    }

    // Selects the row of the dataset's current record.
    void SelectCurrent() {
        const int row = CurrentRow();
        following_ = true;
        if (row >= 0)
            grid_.setCurrentIndex(index(row, std::max(0, grid_.currentIndex().column())));
        following_ = false;
    }

    int CurrentRow() const {
        DataSet* dataSet = grid_.link_ ? grid_.link_->GetDataSet() : nullptr;
        if (dataSet == nullptr || !dataSet->Active() || dataSet->IsEmpty()) return -1;
        const Bookmark current = dataSet->GetBookmark();
        if (windowed_) return WindowedRowOf(*dataSet, current);
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (dataSet->CompareBookmarks(rows_[i].bookmark, current) == 0) return static_cast<int>(i);
        return -1;
    }

    // The grid's current row changed by the user: the dataset follows.
    void MoveDataSetTo(int row) {
        if (following_ || loading_ || row < 0 || row >= rowCount()) return;
        DataSet* dataSet = grid_.link_ ? grid_.link_->GetDataSet() : nullptr;
        if (dataSet == nullptr || !dataSet->Active()) return;
        const Row* shown = RowAt(row);
        if (shown == nullptr) return;
        if (dataSet->CompareBookmarks(dataSet->GetBookmark(), shown->bookmark) == 0) return;
        following_ = true;
        try {
            dataSet->GotoBookmark(shown->bookmark);
        } catch (...) {
            following_ = false;
            HandleApplicationException();
            return;
        }
        following_ = false;
    }

    bool Busy() const { return loading_ || following_; }
    bool IsWindowed() const { return windowed_; }
    // Blocks of the window read so far.
    std::size_t WindowBlocks() const { return blocks_.size(); }
    const std::vector<Column>& Columns() const { return columns_; }

private:
    bool IsBoolean(int column) const {
        return columns_[static_cast<std::size_t>(column)].field->DataType() == ftBoolean;
    }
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
        MoveDataSetTo(row);
        following_ = true;
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{following_};
        dataSet.Edit();
        change();
        dataSet.Post();
        if (Row* shown = const_cast<Row*>(RowAt(row))) {
            shown->bookmark = dataSet.GetBookmark();
            shown->cells = ReadCells();
        }
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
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
            const std::string& title = gridColumn.Title.empty() ? field->DisplayLabel() : gridColumn.Title;
            columns_.push_back({field, TextToQString(title), gridColumn.Width, gridColumn.ReadOnly});
        }
    }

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

    // The row's record: from the snapshot, or in a window from its block,
    // read on first use (null when it cannot be read now).
    const Row* RowAt(int row) const {
        if (row < 0) return nullptr;
        if (!windowed_) return static_cast<std::size_t>(row) < rows_.size() ? &rows_[static_cast<std::size_t>(row)] : nullptr;
        if (row >= count_) return nullptr;
        const int block = row / kBlockRows;
        auto& self = const_cast<Model&>(*this);
        auto found = self.blocks_.find(block);
        if (found == self.blocks_.end()) {
            if (loading_ || following_) return nullptr;
            found = self.FetchBlock(block);
            if (found == self.blocks_.end()) return nullptr;
        }
        const std::vector<Row>& rows = found->second;
        const std::size_t at = static_cast<std::size_t>(row - block * kBlockRows);
        return at < rows.size() ? &rows[at] : nullptr;
    }

    // Reads the block's records, positioned by sequence number, and puts
    // the dataset back on its record. The oldest block goes when the window
    // is full. A failure leaves the block unread (tried again when shown).
    std::map<int, std::vector<Row>>::iterator FetchBlock(int block) {
        DataSet* dataSet = grid_.link_ ? grid_.link_->GetDataSet() : nullptr;
        if (dataSet == nullptr || !dataSet->Active() || dataSet->State() != dsBrowse) return blocks_.end();
        std::vector<Row> rows;
        loading_ = true;
        const Bookmark saved = dataSet->GetBookmark();
        dataSet->DisableControls();
        try {
            const TsbReadAheadScope readAhead(*dataSet, kBlockRows);
            dataSet->SetRecNo(block * kBlockRows + 1);
            for (int i = 0; i < kBlockRows && !dataSet->Eof(); ++i) {
                rows.push_back({dataSet->GetBookmark(), ReadCells()});
                dataSet->Next();
            }
            if (!saved.empty()) dataSet->GotoBookmark(saved);
        } catch (...) {
            // Painting cannot show a dialog: the rows stay blank until read.
            rows.clear();
        }
        dataSet->EnableControls();
        loading_ = false;
        if (rows.empty()) return blocks_.end();
        if (blocks_.size() >= kWindowBlocks && !blockOrder_.empty()) {
            blocks_.erase(blockOrder_.front());
            blockOrder_.pop_front();
        }
        blockOrder_.push_back(block);
        return blocks_.emplace(block, std::move(rows)).first;
    }

    // The row of the record among the blocks read (-1: none holds it).
    int CachedRowOf(DataSet& dataSet, const Bookmark& current) const {
        for (const auto& [block, rows] : blocks_) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (dataSet.CompareBookmarks(rows[i].bookmark, current) == 0)
                    return block * kBlockRows + static_cast<int>(i);
        }
        return -1;
    }

    // The row of the record in a window: among the blocks read, else by a
    // binary search over sequence numbers (the bookmarks follow the list's
    // order, in either direction), else by a walk.
    int WindowedRowOf(DataSet& dataSet, const Bookmark& current) const {
        const int found = CachedRowOf(dataSet, current);
        if (found >= 0 || loading_ || following_ || current.empty()) return found;
        return const_cast<Model&>(*this).SearchRowOf(dataSet, current);
    }

    // The search probes single records: a probe positions the dataset by
    // sequence number and keeps only that record's bookmark (rows of a
    // block already read are taken from it, and probes are kept until the
    // next reload), so a search costs one small request per step rather
    // than a block. The dataset comes back to its record at the end.
    int SearchRowOf(DataSet& dataSet, const Bookmark& current) {
        if (dataSet.State() != dsBrowse || count_ <= 0) return -1;
        int result = -1;
        loading_ = true;
        dataSet.DisableControls();
        try {
            const auto bookmarkAt = [&](int row) -> Bookmark {
                const auto block = blocks_.find(row / kBlockRows);
                if (block != blocks_.end()) {
                    const std::size_t at = static_cast<std::size_t>(row - block->first * kBlockRows);
                    if (at < block->second.size()) return block->second[at].bookmark;
                }
                const auto probed = probes_.find(row);
                if (probed != probes_.end()) return probed->second;
                dataSet.SetRecNo(row + 1);
                if (probes_.size() >= kMaxProbes) probes_.clear();
                return probes_[row] = dataSet.GetBookmark();
            };
            const Bookmark first = bookmarkAt(0);
            const Bookmark last = bookmarkAt(count_ - 1);
            if (!first.empty() && dataSet.CompareBookmarks(first, current) == 0) {
                result = 0;
            } else if (!last.empty() && dataSet.CompareBookmarks(last, current) == 0) {
                result = count_ - 1;
            } else if (!first.empty() && !last.empty()) {
                const int direction = dataSet.CompareBookmarks(first, last) > 0 ? -1 : 1;
                int low = 0;
                int high = count_ - 1;
                while (low <= high && result < 0) {
                    const int middle = low + (high - low) / 2;
                    const Bookmark probe = bookmarkAt(middle);
                    if (probe.empty()) break;
                    const int order = direction * dataSet.CompareBookmarks(probe, current);
                    if (order == 0) {
                        result = middle;
                    } else if (order < 0) {
                        low = middle + 1;
                    } else {
                        high = middle - 1;
                    }
                }
                // Bookmarks out of the list's order: a walk from the start.
                if (result < 0) {
                    const TsbReadAheadScope walk(dataSet, kBlockRows);
                    dataSet.First();
                    for (int row = 0; row < count_ && !dataSet.Eof(); ++row, dataSet.Next()) {
                        if (dataSet.CompareBookmarks(dataSet.GetBookmark(), current) == 0) {
                            result = row;
                            break;
                        }
                    }
                }
            }
            dataSet.GotoBookmark(current);
        } catch (...) {
            // Painting cannot show a dialog: no row is selected.
            result = -1;
            try {
                dataSet.GotoBookmark(current);
            } catch (...) {
            }
        }
        dataSet.EnableControls();
        loading_ = false;
        return result;
    }

    // Rows per block of a window, and the blocks it keeps.
    static constexpr int kBlockRows = 100;
    static constexpr std::size_t kWindowBlocks = 32;
    // Bookmarks of single records a search has probed, by row.
    static constexpr std::size_t kMaxProbes = 4096;
    std::map<int, Bookmark> probes_;

    tsbdbgrid& grid_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    // A window over a large dataset: its record count and the blocks read.
    bool windowed_ = false;
    int count_ = 0;
    std::map<int, std::vector<Row>> blocks_;
    std::deque<int> blockOrder_;
    bool loading_ = false;
    bool following_ = false;
};

// Draws the group line under a row whose group value differs from the
// next row's.
class TsbGroupLineDelegate : public QStyledItemDelegate {
public:
    TsbGroupLineDelegate(tsbdbgrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (grid_.GroupLineBelow(index.row())) {
            // One pixel high along the cell's bottom edge: a filled rectangle
            // costs the raster engine less than a line.
            painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), Qt::black);
        }
    }

private:
    tsbdbgrid& grid_;
};

void tsbdbgrid::Link::DataSetScrolled(std::int32_t) {
    if (!grid_.model_->Busy()) grid_.model_->SelectCurrent();
}

void tsbdbgrid::Link::Reload() {
    if (grid_.model_->Busy()) return;
    try {
        grid_.model_->Reload();
    } catch (...) {
        HandleApplicationException();
    }
}

tsbdbgrid::tsbdbgrid(QWidget* parent)
    : QTableView(parent), model_(std::make_unique<Model>(*this)), link_(std::make_unique<Link>(*this)) {
    setModel(model_.get());
    setItemDelegate(new TsbGroupLineDelegate(*this));
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows of one height: a window over many records never measures them.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void tsbdbgrid::SetWindowThreshold(int records) {
    windowThreshold_ = std::max(0, records);
    model_->Reload();
}

bool tsbdbgrid::Windowed() const { return model_->IsWindowed(); }

int tsbdbgrid::WindowBlocks() const { return static_cast<int>(model_->WindowBlocks()); }

namespace {
int& DefaultThreshold() {
    static int records = 1000;
    return records;
}
}  // namespace

int tsbdbgrid::DefaultWindowThreshold() { return DefaultThreshold(); }

void tsbdbgrid::SetDefaultWindowThreshold(int records) { DefaultThreshold() = std::max(0, records); }

tsbdbgrid::~tsbdbgrid() {
    link_->SetDataSource(nullptr);
    setModel(nullptr);
}

DataSource* tsbdbgrid::DataSource() const { return link_->GetDataSource(); }

void tsbdbgrid::SetDataSource(dbfw::DataSource* source) {
    link_->SetDataSource(source);
    model_->Reload();
}

void tsbdbgrid::SetColumns(std::vector<TsbGridColumn> columns) {
    columns_ = std::move(columns);
    model_->Reload();
}

void tsbdbgrid::SetRowSelect(bool value) {
    rowSelect_ = value;
    setSelectionBehavior(value ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void tsbdbgrid::SetReadOnly(bool value) {
    readOnly_ = value;
    setEditTriggers(value ? QAbstractItemView::NoEditTriggers
                          : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    model_->Reload();
}

int tsbdbgrid::CurrentRow() const { return model_->CurrentRow(); }

void tsbdbgrid::SetGroupFieldName(const std::string& name) {
    groupFieldName_ = name;
    viewport()->update();
}

std::string tsbdbgrid::ColumnFieldName(int column) const {
    const auto& columns = model_->Columns();
    if (column < 0 || column >= static_cast<int>(columns.size())) return {};
    return columns[static_cast<std::size_t>(column)].field->FieldName();
}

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
    if (model_->columnCount() > 0) emit model_->headerDataChanged(Qt::Horizontal, 0, model_->columnCount() - 1);
}

void tsbdbgrid::ApplyColumnWidths() {
    const int charWidth = QFontMetrics(font()).averageCharWidth();
    const auto& columns = model_->Columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::int32_t chars = columns[i].width > 0 ? columns[i].width : columns[i].field->DisplayWidth();
        if (chars > 0) setColumnWidth(static_cast<int>(i), std::min(chars, 80) * charWidth + 8);
    }
}

void tsbdbgrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && OnDblClick) {
        model_->MoveDataSetTo(index.row());
        OnDblClick(*this);
    }
}

void tsbdbgrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (current.isValid() && current.row() != previous.row()) model_->MoveDataSetTo(current.row());
}

}  // namespace halvo
