// The archive's schema as data: per table its column lines (name in double
// quotes, a blank, the type clause; no trailing comma), whether its audit
// columns include "Inactive", whether it is a counter table (one column, no
// audit columns, no index) and its key-field list. Used by TableDefinition
// (hlvcreatedata.h); the tables of the root database and of a data set are
// both here.
#pragma once

#include <string>
#include <vector>

namespace halvo {

struct TTableSchema {
    std::string name;
    std::vector<std::string> columnLines;
    bool withInactive = true;
    bool counter = false;
    // Whether the table answers a key-field list (an empty list is still a
    // list only where hasKeyList is set; no table has an empty one).
    bool hasKeyList = false;
    std::vector<std::string> keyFields;
};

// The definition of the name, compared ignoring case; any name containing
// "DocumentImage" (ignoring case) gets the page-image definition. Null for
// an unknown name.
const TTableSchema* FindTableSchema(const std::string& tableName);

}  // namespace halvo
