// The archive's schema written down for the tests, table by table, as the
// archive's design gives it, independently of the code that creates it:
//   name|description|audit|column:type;column:type;...
// audit: "A" the audit columns with "Inactive", "S" without it, "-" none
// (counter tables). Types: V<n> VARCHAR(n), I INTEGER, B BOOLEAN, D DATE,
// F FLOAT, BLOB, CLOB (the audit columns add TS, TIMESTAMP).
#pragma once

#include <string>
#include <vector>

namespace halvo::testing {

struct TSchemaColumn {
    std::string name;
    std::string type;  // V<n>, I, B, D, TS, F, BLOB, CLOB
};

struct TSchemaTable {
    std::string name;
    std::string description;
    std::vector<TSchemaColumn> columns;  // the audit columns included
    bool counter = false;
};

// The root database's tables, in creation order.
const std::vector<TSchemaTable>& RootSchema();
// A data set's 25 tables, in creation order.
const std::vector<TSchemaTable>& DataSetSchema();
// The table of the list by name (exact), or null.
const TSchemaTable* SchemaTable(const std::vector<TSchemaTable>& tables, const std::string& name);

}  // namespace halvo::testing
