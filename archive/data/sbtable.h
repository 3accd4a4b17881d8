// `tsbtable`, the archive's table: a TORXTable with the same additions as
// `tSBquery` (sbquery.h): audit stamps on post, zero defaults for new rows
// and automatic binding through the table class's own current names, which
// are independent of the query class's.
#pragma once

#include <string>

#include "orxcomps_table.h"

namespace halvo {

class tsbtable : public TORXTable {
public:
    explicit tsbtable(dbfw::Component* owner = nullptr);

    bool MarkModifiedCreatedTimestamp() const { return markModifiedCreatedTimestamp_; }
    void SetMarkModifiedCreatedTimestamp(bool value) { markModifiedCreatedTimestamp_ = value; }
    bool AutoGetSessionandDB() const { return autoGetSessionandDB_; }
    void SetAutoGetSessionandDB(bool value) { autoGetSessionandDB_ = value; }

    static const std::string& CurrentSessionName();
    static void SetCurrentSessionName(const std::string& name);
    static const std::string& CurrentDatabaseName();
    static void SetCurrentDatabaseName(const std::string& name);

    void SetActive(bool active) override;
    // In edit or insert state the audit stamps first; the set-key state
    // posts its key as the table does.
    void Post() override;

protected:
    void DoOnNewRecord() override;

private:
    bool markModifiedCreatedTimestamp_ = true;
    bool autoGetSessionandDB_ = true;
};

}  // namespace halvo
