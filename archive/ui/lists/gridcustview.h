// The "Customize view" dialog of a list (`TformGridCustView`) and its field
// picker (`TformsbFieldList`): which columns the list shows, in which
// order, how wide and with which titles.
//
// The dialog's rows are the list grid's columns (Field Name, Display Name,
// Size); OK puts them back into the grid in row order and stores the
// layout. "Restore" writes the table's default layout into the layout key
// at once and shows it; Cancel then leaves the grid as it was (it stores
// its own layout again when the list closes).
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;
class QTableWidget;

namespace halvo {

class tSBquery;
class tsbdbgrid;

inline constexpr char kCannotRemoveFieldText[] = " can not be removed from the grid.";

class TformGridCustView : public QDialog {
    Q_OBJECT

public:
    explicit TformGridCustView(QWidget* owner = nullptr);

    QTableWidget* grFields = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnAddField = nullptr;
    QPushButton* btnRemoveField = nullptr;
    QPushButton* btnMoveUp = nullptr;
    QPushButton* btnMovedown = nullptr;
    QPushButton* btnRestoredefaults = nullptr;

    // One row per layout column.
    struct Row {
        std::string FieldName;
        std::string DisplayName;
        std::int32_t Size = 10;
    };
    std::vector<Row> Rows() const;
    void AppendRow(const Row& row);
    void ClearRows();

    // The dialog's state (ShowGridCustomize sets it).
    std::string LayoutKey;
    std::string TableName;
    std::string ProtectedColumns;
    tSBquery* AllFieldsQuery = nullptr;
    tSBquery* ListQuery = nullptr;

    void btnAddFieldClick();
    void btnRemoveFieldClick();
    void btnMoveUpClick();
    void btnMovedownClick();
    void btnRestoredefaultsClick();

private:
    void MoveRow(int from, int to);
};

class TformsbFieldList : public QDialog {
    Q_OBJECT

public:
    explicit TformsbFieldList(QWidget* owner = nullptr);

    QListWidget* lbFields = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
};

// Runs the dialog for the list's grid (see the unit's header); true when
// confirmed. Without add/remove, "Add Field" and "Remove Field" are hidden.
bool ShowGridCustomize(QWidget* owner, const std::string& layoutKey, const std::string& tableName,
                       bool allowAddRemove, tsbdbgrid& grid, tSBquery& allFieldsQuery, tSBquery& listQuery,
                       const std::string& protectedColumns);

// Offers the names (sorted); on OK replaces them by the chosen ones, in the
// list box's order, and returns true.
bool PickFields(QWidget* owner, const std::string& key, std::vector<std::string>& names);

}  // namespace halvo
