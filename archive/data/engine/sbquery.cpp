// ReopenAndRefresh and the read-ahead scope.
#include "sbquery.h"

#include <algorithm>

#include "orxcursor.h"

namespace halvo {

void ReopenAndRefresh(dbfw::DataSet& dataSet) {
    if (dataSet.Active()) {
        dataSet.Close();
        dataSet.Open();
    }
    dataSet.Refresh();
}

TsbReadAheadScope::TsbReadAheadScope(dbfw::DataSet& dataSet, std::int32_t rows) {
    auto* engineDataSet = dynamic_cast<TORXDataSet*>(&dataSet);
    cursor_ = engineDataSet != nullptr ? engineDataSet->Cursor() : nullptr;
    // A null cursor_ also tells the destructor that there is no count to put back.
    if (cursor_ == nullptr) return;
    saved_ = cursor_->ReadAheadRowCount();
    // The larger count wins, so a cursor is never set lower: with rows 1000, a saved 50 becomes
    // 1000 and a saved 2000 stays.
    cursor_->SetReadAheadRowCount(std::max(rows, saved_));
}

TsbReadAheadScope::~TsbReadAheadScope() {
    if (cursor_ != nullptr) cursor_->SetReadAheadRowCount(saved_);
}

}  // namespace halvo
