// The archive's lookup combos.
//
// `TsbLookupCombo` is the plain lookup combo: an editable drop-down whose
// list shows columns of a lookup dataset (with lines and titles) and whose
// text is a key of the lookup field. Typing completes from the listed keys;
// choosing a row puts its key into the combo and, through the field link,
// into the bound field. With AllowClearKey, Delete in a combo that allows
// only listed values empties it and its field.
//
// `tsbdblookupCombo` adds the archive's lookup maintenance: F6 opens the
// lookup table's search list (SearchLookup), F8 creates and F9 edits a
// lookup row through the entry dispatcher (LookupNew, LookupEdit), and
// DataChanged tells whether leaving the combo changed its text.
//
// The lookup dataset, the data source and the label belong to the form and
// must outlive the combo or be cleared first. User-interface thread only.
#pragma once

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

#include "sbdbgrid.h"
#include "sbedit.h"
#include "sblisttypes.h"
#include "sblookupsearchbutton.h"

class QLabel;
class QStandardItemModel;

namespace halvo {

class TORXDataSet;
class tSBquery;
namespace dbfw {
class Field;
}

inline constexpr char kLookupNewEditHint[] = "  F8 NEW   F9 EDIT";
inline constexpr char kNoLookupTableSearch[] = "No lookup table specified!";
inline constexpr char kLookupTableNotActive[] = "Lookup table is not active!";
inline constexpr char kNoLookupTable[] = "No lookup table specified.";
inline constexpr char kNoLookupTableName[] = "No lookup tablename specified.";

class TsbLookupCombo : public QComboBox, private TsbFieldDataLink::Client {
    Q_OBJECT

public:
    explicit TsbLookupCombo(QWidget* parent = nullptr);
    ~TsbLookupCombo() override;

    TORXDataSet* LookupTable() const { return lookupTable_; }
    void SetLookupTable(TORXDataSet* table);
    const std::string& LookupField() const { return lookupField_; }
    void SetLookupField(const std::string& field) { lookupField_ = field; }
    // The drop-down's columns (field, width in characters, title,
    // read-only); empty: the lookup field alone.
    const std::vector<TsbGridColumn>& Selected() const { return selected_; }
    void SetSelected(std::vector<TsbGridColumn> columns) { selected_ = std::move(columns); }
    int DropDownWidth() const { return dropDownWidth_; }
    void SetDropDownWidth(int pixels) { dropDownWidth_ = pixels; }
    bool ShowLines() const { return showLines_; }
    void SetShowLines(bool value) { showLines_ = value; }
    bool ShowTitles() const { return showTitles_; }
    void SetShowTitles(bool value) { showTitles_ = value; }
    bool AllowClearKey() const { return allowClearKey_; }
    void SetAllowClearKey(bool value) { allowClearKey_ = value; }
    bool AutoDropDown() const { return autoDropDown_; }
    void SetAutoDropDown(bool value) { autoDropDown_ = value; }
    // Only listed values: typed text must match a key.
    bool ListOnly() const { return listOnly_; }
    void SetListOnly(bool value) { listOnly_ = value; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);

    dbfw::DataSource* DataSource() const { return link_.GetDataSource(); }
    void SetDataSource(dbfw::DataSource* source);
    const std::string& DataField() const { return link_.FieldName(); }
    void SetDataField(const std::string& name);

    std::string Text() const;
    void SetText(const std::string& text);
    // Moves the lookup dataset to the row of the text's key (exact match);
    // false when there is none.
    bool PerformLookup();
    // Writes the text into the bound field when its dataset is in edit or
    // insert state.
    void WriteTextToField();

    // The rows the drop-down lists: read from the lookup dataset when it
    // drops down or the user types.
    void LoadRows();
    QStandardItemModel* Rows() const { return rows_; }
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void FieldRecordChanged() override;
    void FieldUpdateData() override;
    void Chosen(int row);

    TORXDataSet* lookupTable_ = nullptr;
    std::string lookupField_;
    std::vector<TsbGridColumn> selected_;
    int dropDownWidth_ = 0;
    bool showLines_ = false;
    bool showTitles_ = false;
    bool allowClearKey_ = false;
    bool autoDropDown_ = false;
    bool listOnly_ = false;
    bool readOnly_ = false;
    bool showing_ = false;
    QStandardItemModel* rows_ = nullptr;
    TsbFieldDataLink link_{*this};
};

class tsbdblookupCombo : public TsbLookupCombo, public TsbLookupSearchable {
    Q_OBJECT
    Q_PROPERTY(QString CustString READ CustStringQ WRITE SetCustStringQ)
    Q_PROPERTY(bool DataChanged READ DataChanged WRITE SetDataChanged)
    Q_PROPERTY(bool DoLookupNewEdit READ DoLookupNewEdit WRITE SetDoLookupNewEdit)
    Q_PROPERTY(bool AutoChangeApostrophe READ AutoChangeApostrophe WRITE SetAutoChangeApostrophe)

public:
    using TComboEvent = std::function<void(tsbdblookupCombo& sender)>;

    explicit tsbdblookupCombo(QWidget* parent = nullptr);

    std::string CustString;
    bool DataChanged() const { return dataChanged_; }
    void SetDataChanged(bool value) { dataChanged_ = value; }
    QLabel* DesciptionLabel = nullptr;
    dbfw::Field* DescriptionField = nullptr;
    bool DoLookupNewEdit() const { return doLookupNewEdit_; }
    // Adds the hint marker once when switched on, removes it when off.
    void SetDoLookupNewEdit(bool value);
    std::string LocateFieldDefault;
    std::string LocateFieldList;
    std::string LocateReturnField;
    std::string LookupTableName;
    std::string LookupTabledatabaseName;
    TComboEvent OnLookupNew;
    TComboEvent OnLookupEdit;
    TComboEvent OnCloseLocateDialog;
    TNewEditExecuteEvent OnNewEditExecuteEvent;
    TComboEvent OnAfterLookupEditNew;
    // Kept for the forms; the combo's behaviour does not depend on it.
    bool AutoChangeApostrophe() const { return autoChangeApostrophe_; }
    void SetAutoChangeApostrophe(bool value) { autoChangeApostrophe_ = value; }

    // F8: a new lookup row through the dispatcher; its key becomes the text.
    void LookupNew();
    // F9: the lookup row of the text through the dispatcher.
    void LookupEdit();
    void SearchLookup(bool showSelect, const std::string& cancelCaption) override;
    // Puts the key into the combo as if chosen.
    void SetLookupValue(const std::string& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString CustStringQ() const;
    void SetCustStringQ(const QString& value);
    // The dispatcher's call for F8 (empty key) and F9; true when a key came
    // back (it is then the combo's text).
    bool RunDispatcher(bool boNew, const std::string& key);
    // The message for missing parts.
    void ShowMissing();

    bool dataChanged_ = false;
    bool doLookupNewEdit_ = false;
    bool autoChangeApostrophe_ = true;
    std::string enterText_;
};

// The modal search list of a lookup table (the panel null) or one embedded
// in the panel; the key of the selected row, empty when cancelled.
std::string ShowLookupList(QWidget* owner, QWidget* panel, const std::string& tableName,
                           const std::string& databaseName, bool showSelect, const std::string& cancelCaption);

// Gives the combo the category lookup of a type (the query opened).
void SetupCategoryCombo(tsbdblookupCombo& combo, tSBquery& query, const std::string& categoryType);
// Gives the combo the lookup table's query (opened) and its columns; the
// string flag changes nothing.
void SetupLookupCombo(tsbdblookupCombo& combo, tSBquery& query, const std::string& keyField, bool extended,
                      bool isString, const std::string& displayName, const std::string& tableName);

}  // namespace halvo
