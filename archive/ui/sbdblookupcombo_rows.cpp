// The lookup combo's windowed drop-down rows.
#include <algorithm>

#include "dbfw_fields.h"
#include "orxcomps_dataset.h"
#include "qttext.h"
#include "sbdblookupcombo.h"

namespace halvo {

// Binds the model to a data set and keeps the columns whose field exists there, so that titles_
// and columns_ stay parallel. No rows are read: the list stays empty until Load runs, and with
// both end flags set neither fetchMore nor FetchBefore touches the data set.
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
            if (field == nullptr) continue;
            // The title is taken before the column is moved into columns_, since the move may
            // leave column.Title empty.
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

// Reads the record the caller has positioned the data set on. The cells follow the order of
// columns_, which Cell relies on, and the bookmark lets fetchMore and FetchBefore return to this
// row later.
TsbLookupRows::Row TsbLookupRows::ReadRow() {
    Row row;
    row.bookmark = dataSet_->GetBookmark();
    for (const TsbGridColumn& column : columns_)
        row.cells.push_back(TextToQString(dataSet_->FieldByName(column.FieldName).AsString()));
    ++recordsRead_;
    return row;
}

// Runs read with the data set's controls disabled, then goes back to the record that was current,
// so filling the list does not move the caller's position. Controls are enabled again on both ways
// out, also when read throws.
void TsbLookupRows::Reading(const std::function<void()>& read) {
    const dbfw::Bookmark mark = dataSet_->GetBookmark();
    dataSet_->DisableControls();
    try {
        read();
        if (!mark.empty()) dataSet_->GotoBookmark(mark);
    } catch (...) {
        dataSet_->EnableControls();
        throw;
    }
    dataSet_->EnableControls();
}

// Replaces the loaded window with up to before records ahead of the anchor, the anchor, and up to
// after - 1 records behind it. Returns the anchor's row, or -1 when nothing could be read. With
// before 3 and two records ahead, the third Prior reports Bof, so the anchor gets row 2 and
// atStart_ becomes true. An empty anchor starts at the first record.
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
                // The records before the anchor, nearest last.
                for (int i = 0; i < before; ++i) {
                    dataSet_->Prior();
                    if (dataSet_->Bof()) break;
                    rows.push_back(ReadRow());
                }
                std::reverse(rows.begin(), rows.end());
                // Asked while the cursor still stands where the backward walk ended, before the
                // jump back to the anchor.
                atStart = dataSet_->Bof();
                dataSet_->GotoBookmark(anchor);
            }
            anchorRow = static_cast<int>(rows.size());
            rows.push_back(ReadRow());
            atEnd = false;
            for (int i = 1; i < after; ++i) {
                dataSet_->Next();
                if (dataSet_->Eof()) {
                    atEnd = true;
                    break;
                }
                rows.push_back(ReadRow());
            }
        });
    }
    // Reading is finished before the reset begins, so a read that throws leaves the shown rows and
    // flags as they were.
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
    bool atEnd = false;
    Reading([&] {
        dataSet_->GotoBookmark(rows_.back().bookmark);
        for (int i = 0; i < kReadAhead; ++i) {
            dataSet_->Next();
            if (dataSet_->Eof()) {
                atEnd = true;
                break;
            }
            rows.push_back(ReadRow());
        }
    });
    // Set before the check for no rows: when the previous call stopped exactly at the last record,
    // this one adds nothing but still has to record the end, or the view would keep asking.
    atEnd_ = atEnd;
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    endInsertRows();
}

// Returns how many rows were put in front; rows loaded earlier move down by that count.
int TsbLookupRows::FetchBefore() {
    if (atStart_ || rows_.empty()) return 0;
    std::vector<Row> rows;
    bool atStart = false;
    Reading([&] {
        dataSet_->GotoBookmark(rows_.front().bookmark);
        for (int i = 0; i < kReadAhead; ++i) {
            dataSet_->Prior();
            if (dataSet_->Bof()) {
                atStart = true;
                break;
            }
            rows.push_back(ReadRow());
        }
    });
    atStart_ = atStart;
    if (rows.empty()) return 0;
    // The backward walk collected the nearest record first, so the order is turned round before
    // inserting.
    std::reverse(rows.begin(), rows.end());
    const int count = static_cast<int>(rows.size());
    beginInsertRows({}, 0, count - 1);
    rows_.insert(rows_.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    return count;
}

// Outside the loaded rows and columns the result is an empty string, so data can pass on an
// invalid index, whose row and column are -1.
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
