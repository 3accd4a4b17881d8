// `tSBquery`, the archive's query: a TORXQuery that fills the audit columns
// on post, gives new rows zero defaults and, while `AutoGetSessionandDB` is
// set, opens on the session and database of the data set that is open (the
// query class's current names, set when a data set is connected).
//
// The current names are process-wide and start empty; an empty name leaves
// the query's own name alone. Errors are the inherited ones.
#pragma once

#include <cstdint>
#include <string>

#include "orxcomps_query.h"

namespace halvo {

class tSBquery : public TORXQuery {
public:
    explicit tSBquery(dbfw::Component* owner = nullptr);

    bool MarkModifiedCreatedTimestamp() const { return markModifiedCreatedTimestamp_; }
    void SetMarkModifiedCreatedTimestamp(bool value) { markModifiedCreatedTimestamp_ = value; }
    bool AutoGetSessionandDB() const { return autoGetSessionandDB_; }
    void SetAutoGetSessionandDB(bool value) { autoGetSessionandDB_ = value; }

    // The names every query with AutoGetSessionandDB takes when it opens.
    static const std::string& CurrentSessionName();
    static void SetCurrentSessionName(const std::string& name);
    static const std::string& CurrentDatabaseName();
    static void SetCurrentDatabaseName(const std::string& name);

    // Opening: the current names first (when set and AutoGetSessionandDB).
    void SetActive(bool active) override;
    // The audit stamps (in edit or insert state, with
    // MarkModifiedCreatedTimestamp), then the inherited post.
    void Post() override;

protected:
    // The zero defaults, then the inherited operation (the new-record
    // event).
    void DoOnNewRecord() override;

private:
    bool markModifiedCreatedTimestamp_ = true;
    bool autoGetSessionandDB_ = true;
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
