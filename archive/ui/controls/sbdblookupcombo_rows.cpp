// The lookup combo's windowed drop-down rows.
#include <algorithm>

#include "dbfw_fields.h"
#include "orxcomps_dataset.h"
#include "qttext.h"
#include "sbdblookupcombo.h"

namespace halvo {

// Keeps a window of consecutive dataset records in memory as a table model, so that a long list
// can be shown without reading it whole. SetSource fixes the dataset and columns and empties the
// window, Load fills it around a bookmark, and fetchMore and FetchBefore lengthen it at its two
// ends. They read through Reading, which guards the dataset's position and controls, and
// ReadBlock, which steps away from a bookmark. Rows are collected first and enter the model only
// afterwards, so an engine error leaves the rows already shown untouched.
void TsbLookupRows::SetSource(TORXDataSet* dataSet, std::vector<TsbGridColumn> columns) {
    beginResetModel();
    dataSet_ = dataSet;
    columns_.clear();
    titles_.clear();
    rows_.clear();
    atStart_ = atEnd_ = true;
    recordsRead_ = 0;
    if (dataSet_ != nullptr) {
        for (TsbGridColumn& column : columns) {
            dbfw::Field* field = dataSet_->FindField(column.FieldName);
            // Skipping an unknown field here keeps columns_, titles_ and each row's cells aligned
            // under one index. The title is read before the column is moved from.
            if (field == nullptr) continue;
            titles_.push_back(TextToQString(column.Title.empty() ? field->DisplayLabel() : column.Title));
            columns_.push_back(std::move(column));
        }
    }
    endResetModel();
}

void TsbLookupRows::Clear() {
    beginResetModel();
    rows_.clear();
    atStart_ = atEnd_ = true;
    endResetModel();
}

TsbLookupRows::Row TsbLookupRows::ReadRow() {
    Row row;
    row.bookmark = dataSet_->GetBookmark();
    for (const TsbGridColumn& column : columns_)
        row.cells.push_back(TextToQString(dataSet_->FieldByName(column.FieldName).AsString()));
    ++recordsRead_;
    return row;
}

void TsbLookupRows::Reading(const std::function<void()>& read) {
    const dbfw::Bookmark mark = dataSet_->GetBookmark();
    dataSet_->DisableControls();
    try {
        read();
        // Going back before the controls are enabled again hides the intermediate moves from them.
        // The controls are enabled on the error path too, to balance DisableControls.
        if (!mark.empty()) dataSet_->GotoBookmark(mark);
    } catch (...) {
        dataSet_->EnableControls();
        throw;
    }
    dataSet_->EnableControls();
}

std::vector<TsbLookupRows::Row> TsbLookupRows::ReadBlock(const dbfw::Bookmark& from, int step, int count,
                                                          bool& reachedEnd) {
    std::vector<Row> rows;
    reachedEnd = false;
    if (count <= 0) return rows;
    dataSet_->GotoBookmark(from);
    for (int i = 0; i < count; ++i) {
        // The move comes before the read, so the record of `from` is not in the block: from record
        // 10, step 1 and count 50 give records 11 to 60. A block ending exactly on the last record
        // leaves reachedEnd false; the next read then finds nothing and sets it.
        dataSet_->MoveBy(step);
        if (step > 0 ? dataSet_->Eof() : dataSet_->Bof()) {
            reachedEnd = true;
            break;
        }
        rows.push_back(ReadRow());
    }
    // Stepping back reads records 9, 8, 7; the window needs them as 7, 8, 9.
    if (step < 0) std::reverse(rows.begin(), rows.end());
    return rows;
}

int TsbLookupRows::Load(const dbfw::Bookmark& anchor, int before, int after) {
    std::vector<Row> rows;
    bool atStart = true;
    bool atEnd = true;
    int anchorRow = -1;
    if (dataSet_ != nullptr && dataSet_->Active() && !dataSet_->IsEmpty() && !columns_.empty()) {
        Reading([&] {
            if (anchor.empty()) {
                dataSet_->First();
            } else {
                dataSet_->GotoBookmark(anchor);
            }
            Row first = ReadRow();
            const dbfw::Bookmark from = first.bookmark;
            // An empty anchor starts at the first record, so nothing is read before it and atStart
            // stays true.
            if (!anchor.empty()) rows = ReadBlock(from, -1, before, atStart);
            anchorRow = static_cast<int>(rows.size());
            rows.push_back(std::move(first));
            // The anchor's own row counts towards `after`. With the anchor on the 11th record,
            // before 50 and after 60, there are 10 rows in front, the anchor is row 10 and up to
            // 59 follow.
            std::vector<Row> later = ReadBlock(from, 1, after - 1, atEnd);
            std::move(later.begin(), later.end(), std::back_inserter(rows));
        });
    }
    beginResetModel();
    rows_ = std::move(rows);
    atStart_ = atStart;
    atEnd_ = atEnd;
    endResetModel();
    return anchorRow;
}

bool TsbLookupRows::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !atEnd_ && !rows_.empty();
}

void TsbLookupRows::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    std::vector<Row> rows;
    // ReadBlock updates atEnd_ even when it returns no rows, which stops the view from asking
    // again.
    Reading([&] { rows = ReadBlock(rows_.back().bookmark, 1, kReadAhead, atEnd_); });
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    endInsertRows();
}

// Existing rows move down by the returned count, so a caller holding row numbers must add it to
// them.
int TsbLookupRows::FetchBefore() {
    if (atStart_ || rows_.empty()) return 0;
    std::vector<Row> rows;
    Reading([&] { rows = ReadBlock(rows_.front().bookmark, -1, kReadAhead, atStart_); });
    if (rows.empty()) return 0;
    const int count = static_cast<int>(rows.size());
    beginInsertRows({}, 0, count - 1);
    rows_.insert(rows_.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    return count;
}

QString TsbLookupRows::Cell(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= static_cast<int>(columns_.size()))
        return {};
    return rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
}

int TsbLookupRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TsbLookupRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TsbLookupRows::data(const QModelIndex& index, int role) const {
    // An editable combo box takes its item text in the edit role, so both roles give the same
    // text.
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    return Cell(index.row(), index.column());
}

QVariant TsbLookupRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(titles_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    return titles_[static_cast<std::size_t>(section)];
}

}  // namespace halvo
