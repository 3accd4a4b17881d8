// The permission grid of the security forms without a window: the memory
// table with one row per task and action the data set offers and one
// Boolean column per group, loaded from and saved to the "Permission"
// table.
//
// The table's fields are "Task" (55 characters, display width 40),
// "Action" (45, width 20) and then one Boolean per group, named after the
// group (display width 11). The group columns are always addressed by
// position (the third field on), so a group named "Task" or "Action" keeps
// its own column.
//
// Saving reads the saved rows once and writes, inside one transaction on
// "Permission", each cell whose stored value differs: an UPDATE of its
// rows or, when it has none, an INSERT. Task, action, group and value are
// statement parameters. Engine errors rise as the data-access error; cells
// written before the error stay saved.
#pragma once

#include <string>
#include <vector>

namespace halvo {

class TsbMemTable;

inline constexpr int kPermissionTaskSize = 55;
inline constexpr int kPermissionActionSize = 45;
inline constexpr int kPermissionFirstGroupColumn = 2;

// Redefines and fills the grid table for the data set's groups, in the
// order ListGroups gives them, and the document categories (rows of
// "Category" whose "Category Type" is 'Document'): a saved "Permission" row
// gives its "Allow Action", a missing one DefaultPermission (sbsecurity.h).
// The rows are sorted by Task, then Action, ignoring letter case, and the
// table is on its first row.
// Every post of a row whose "Action" is "Security Setup" sets the
// "Administrators" column to True first.
void LoadPermissionGrid(TsbMemTable& grid, const std::string& databaseName, const std::string& sessionName);

// Stores every cell of every group column: the rows of the task, action
// and group are updated when the data set holds them, else one is inserted
// ("False" for an empty cell). A cell whose rows already hold its value is
// not written. Runs in a transaction of its own unless the database is in
// one.
void SavePermissionGrid(TsbMemTable& grid, const std::string& databaseName, const std::string& sessionName);

// The document categories' names in the order the "Category" table gives
// them.
std::vector<std::string> DocumentCategoryNames(const std::string& databaseName, const std::string& sessionName);

}  // namespace halvo
