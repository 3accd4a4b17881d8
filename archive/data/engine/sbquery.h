// `tSBquery`, the archive's query: a TORXQuery with the additions of
// `TsbAuditedDataSet` (sbdataaudit.h): it fills the audit columns on post,
// gives new rows zero defaults and, while `AutoGetSessionandDB` is set,
// opens on the session and database of the data set that is open (the
// query class's current names, set when a data set is connected). Errors
// are the inherited ones.
#pragma once

#include <cstdint>
#include <string>

#include "orxcomps_query.h"
#include "sbdataaudit.h"

namespace halvo {

class tSBquery : public TsbAuditedDataSet<TORXQuery> {
public:
    using TsbAuditedDataSet::TsbAuditedDataSet;
};

// When the dataset is open, closes and opens it again; then refreshes it.
void ReopenAndRefresh(dbfw::DataSet& dataSet);

// For its lifetime, an engine dataset's cursor fetches `rows` rows per
// request from the server (a walk over many rows then takes few round
// trips); the cursor's own count comes back at the end. Other datasets are
// left alone. The dataset must stay open for the scope.
class TsbReadAheadScope {
public:
    TsbReadAheadScope(dbfw::DataSet& dataSet, std::int32_t rows);
    ~TsbReadAheadScope();
    TsbReadAheadScope(const TsbReadAheadScope&) = delete;
    TsbReadAheadScope& operator=(const TsbReadAheadScope&) = delete;

private:
    TORXCursor* cursor_ = nullptr;
    std::int32_t saved_ = 0;
};

// Rows per request of a walk over a whole list (export, Find Next).
inline constexpr std::int32_t kWalkReadAhead = 1000;

}  // namespace halvo
