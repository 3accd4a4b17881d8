// `TFormsbList`, the archive's one list window: the rows of a table (or of
// the caller's query) in a grid whose columns come from the list's stored
// layout (sbgriddefaults.h), searched by typing, sorted by title clicks,
// edited through the caller's handlers, customised, exported, and, as a
// picker, handing back a row's value.
//
// `ShowList` makes or reuses a list: embedded in a panel (shown without
// waiting, valid until closed) or modal (its selected value in
// options.Result; the list frees itself once the event loop runs).
//
// The list's query: "Select" with the layout's columns, "From" the table,
// "Where" the condition, and "Order By" the sort column (sblistsql.h).
// A query that does not open costs the stored layout: the default one is
// written and the query built and opened once more; a second failure rises
// to the caller.
//
// Ownership: the list owns its query, data source and handlers' copies;
// closing frees it. User-interface thread only.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orxvalue.h"
#include "sblisttypes.h"
#include "sblookupsearchbutton.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QComboBox;
class QMenu;
class QAction;
class QTimer;
class QFileDialog;
class QWidget;

namespace halvo {

namespace dbfw {
class Field;
}
class tSBquery;
class tsbdbgrid;
class tsbdatasource;

inline constexpr char kNoSortFieldText[] = "This field can not be used for sorting.";
inline constexpr char kDeleteRecordQuestion[] = "Are you sure you want to delete this record?";
inline constexpr char kExportCompleteText[] = "Export Complete";
inline constexpr char kNoMoreMatchesText[] = "No more matches found.";
inline constexpr char kCurrencyDisplayFormat[] = "$###,###0.00";

// The options of a list, in their order; texts may be empty and lists
// null.
struct ListOptions {
    std::string DefaultSortField;
    std::string TableName;
    std::string ReturnField;
    std::string EntryForm;
    std::string SearchText;
    std::string RegistryKey;
    std::string ProtectedColumns;
    std::string WhereCondition;
    std::string KeyField;
    std::string CurrencyField;
    bool ForceDefaultSort = false;
    const std::vector<std::string>* CustomSql = nullptr;
    const std::vector<std::string>* NoSortFields = nullptr;
    std::string DatabaseName;
    TNewEditExecuteEvent OnNew;
    TNewEditExecuteEvent OnEdit;
    TDeleteRecordEvent OnDelete;
    TListCloseEvent OnListClose;
    std::string Result;  // out: the selected value of a modal list
    bool AllowColumnChanges = false;
    bool SelectMode = false;
    bool ShowButtons = false;
    const std::vector<std::string>* DefaultValues = nullptr;
    std::string DefaultValue;
    bool ShowSelectButton = false;
    std::string CancelCaption;
};

class TFormsbList : public TformSBBase {
    Q_OBJECT

public:
    explicit TFormsbList(QWidget* owner = nullptr);
    ~TFormsbList() override;

    // --- components ---
    QWidget* Panel3 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edSearchFor = nullptr;
    QPushButton* btnFindNext = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* cbFields = nullptr;
    tsbdbgrid* gridList = nullptr;
    QWidget* pnlBottomButtons = nullptr;
    QPushButton* btnNew = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnCustomize = nullptr;
    QPushButton* btnSelect = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnPrint = nullptr;
    QMenu* pmList = nullptr;
    QAction* acNew = nullptr;
    QAction* acEdit = nullptr;
    QAction* acEditAll = nullptr;
    QAction* acDelete = nullptr;
    QAction* acPrint = nullptr;
    QAction* acCustomizeView = nullptr;
    QAction* acExport = nullptr;
    QAction* acCancel = nullptr;
    QAction* acSelect = nullptr;
    QAction* ACExportDocuments = nullptr;
    QAction* ACShowCount = nullptr;
    std::unique_ptr<tSBquery> tblQuery;
    std::unique_ptr<tsbdatasource> dsData;
    std::unique_ptr<tSBquery> qryCheckEmpty;
    std::unique_ptr<tSBquery> qryAllFields;
    std::unique_ptr<tSBquery> qrySearch;
    std::unique_ptr<tsbdatasource> dsExtra;
    QTimer* TimerFixFields = nullptr;

    // --- state read by other forms ---
    const std::string& TableName() const { return tableName_; }
    const std::string& CurrentSortField() const { return currentSortField_; }
    bool Ascending() const { return ascending_; }
    const std::string& WhereCondition() const { return whereCondition_; }
    const std::string& LayoutKey() const { return layoutKey_; }
    // Empties FieldNames and FieldValues; with rows, appends every given name
    // that is a column of the query and whose value in the current row is
    // not empty, with its value. True.
    bool GatherFieldValues(const std::vector<std::string>& names) override;
    // The list's table name.
    void GetResultText(std::string& text) override { text = tableName_; }

    // The process-wide selected value of the last Select.
    static std::string& SelectedValue();

    // --- operations ---
    void SetUpList(const ListOptions& options);
    void LoadListQuery(const std::string& condition, const std::string& table, const std::string& currencyField);
    void SetSortField(const std::string& column, bool updateList, bool ascending, bool noRequery);
    void ApplyFieldFormats(bool refill);
    void ApplyDocumentColumnTitles();
    // Notes the key of the row the list is on while its dataset is still
    // open, for ReopenList after a new login has closed it.
    void KeepCurrentRow();
    // Reads the list again after a new login: the statement it shows (a
    // search included) on the row it was on (the open dataset's current
    // row, else the one KeepCurrentRow noted).
    void ReopenList();
    void SaveSortSettings();
    // Stores the grid's columns under the layout key.
    void StoreLayout();
    // Whether the list's current SQL returns no rows.
    bool ListQueryIsEmpty();
    bool HasRows() const;
    // The export to the file (what Export writes after its dialog).
    void ExportToFile(const std::string& fileName);

    // --- handlers ---
    void acNewExecute();
    void acEditExecute();
    void acEditAllExecute();
    void acDeleteExecute();
    void acPrintExecute();
    void ACExportDocumentsExecute();
    void ACShowCountExecute();
    void acCustomizeViewExecute();
    void acCancelExecute();
    void acSelectExecute();
    void alListUpdate();
    void gridListTitleButtonClick(const std::string& fieldName);
    void edSearchForChange();
    void btnFindNextClick();
    void TimerFixFieldsTimer();

    // Closes the list: the close handler, the sort settings and the layout
    // are stored, then the list frees itself (a modal one ends its loop
    // first).
    void CloseList(int result);

    // Whether Alt and Ctrl were held at the last key press in the search box
    // and whether apostrophes are allowed.
    bool ApostrophesAllowed() const { return apostrophesAllowed_; }
    // Whether the list is being closed (it frees itself afterwards).
    bool Closing() const { return closing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;
    // Esc closes a list of its own window; an embedded list passes it on to
    // the window it lies in.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend TFormsbList* ShowList(QWidget*, QWidget*, const std::string&, ListOptions&);

    void EditRecord(bool all, bool cursorChanges);
    void OpenAndSort();
    bool IsNoSortField(const std::string& column) const;
    void ApplyGridColumns();
    bool SortColumnIsDate() const;
    void Locate(const std::string& text);
    // Find Next through a filter the server evaluates (see sblist.cpp);
    // whether a row after the current one matches, which is then current.
    // `walk`: not settled; the client compare goes on from the current row.
    bool FindNextOnServer(dbfw::Field& field, const QString& wanted, const std::string& condition, bool& walk);
    void EnableActions();
    bool Embedded() const { return embedded_; }
    // The key of the open dataset's current row, if any.
    std::optional<TORXVariant> CurrentRowKey() const;

    std::string tableName_;
    std::string registryKey_;
    std::string layoutKey_;
    std::string keyField_;
    // The key KeepCurrentRow noted, until ReopenList uses it.
    std::optional<TORXVariant> keptRow_;
    std::string entryForm_;
    std::string returnField_;
    std::string defaultSortField_;
    bool forceDefaultSort_ = false;
    std::string protectedColumns_;
    std::string currencyField_;
    std::string whereCondition_;
    std::string orderByPrefix_;
    std::vector<std::string> noSortFields_;
    std::vector<std::string> customSql_;
    std::vector<std::string> defaultValues_;
    std::string defaultValue_;
    bool allowColumnChanges_ = false;
    std::string currentSortField_;
    bool ascending_ = true;
    bool sorting_ = false;
    bool layoutReset_ = false;
    bool apostrophesAllowed_ = false;
    bool altDown_ = false;
    bool ctrlDown_ = false;
    bool selectOnDoubleClick_ = false;
    bool embedded_ = false;
    bool closing_ = false;
    bool layoutStored_ = false;
    TNewEditExecuteEvent onNew_;
    TNewEditExecuteEvent onEdit_;
    TDeleteRecordEvent onDelete_;
    TListCloseEvent onListClose_;
};

// Makes or reuses the list (see the unit's header). Owner null: the
// application; panel null: modal.
TFormsbList* ShowList(QWidget* owner, QWidget* panel, const std::string& caption, ListOptions& options);

}  // namespace halvo
