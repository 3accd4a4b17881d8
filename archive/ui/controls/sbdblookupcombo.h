// The archive's lookup combos.
//
// `TsbLookupCombo` is the plain lookup combo: an editable drop-down whose
// list shows columns of a lookup dataset (with lines and titles) and whose
// text is a key of the lookup field. The list reads the dataset windowed
// (`TsbLookupRows`): the rows on screen around the combo's key plus a
// read-ahead block, more as it scrolls past either end. Typing matches
// incrementally: the typed text is located as the start of a key (letter
// case aside) and completed with the rest of that key, selected; with
// AutoDropDown the list opens on the first typed key and follows the
// match. Choosing a row puts its key into the combo and, through the field
// link, into the bound field. The open drop-down leaves the control the user
// goes to next in view: the next one in the tab order and the nearest one
// straight below the combo (shorter, or above the combo). A click on
// another control of the form while the drop-down is open closes it and
// reaches that control as well, and so does Tab. With AllowClearKey,
// Delete in a combo that allows only listed values empties it and its
// field.
//
// `tsbdblookupCombo` adds the archive's lookup maintenance: F6 opens the
// lookup table's search list (SearchLookup), F8 creates and F9 edits a
// lookup row through the entry dispatcher (LookupNew, LookupEdit), and
// DataChanged tells whether leaving the combo changed its text.
//
// The lookup dataset, the data source and the label belong to the form and
// must outlive the combo or be cleared first. User-interface thread only.
#pragma once

#include <QAbstractTableModel>
#include <QComboBox>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbfw_dataset.h"
#include "sbdbgrid.h"
#include "sbedit.h"
#include "sblisttypes.h"
#include "sblookupsearchbutton.h"

class QLabel;
class QMouseEvent;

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

// The drop-down's rows: a window of consecutive records of a dataset, each
// with its bookmark and the texts of the shown columns. The window grows by
// a read-ahead block when the list reaches its end (fetchMore) or its start
// (FetchBefore). Reading leaves the dataset on the record it was on, with
// its controls disabled meanwhile. Engine errors rise.
class TsbLookupRows : public QAbstractTableModel {
    Q_OBJECT

public:
    // Records read at once beyond those on screen.
    static constexpr int kReadAhead = 50;

    explicit TsbLookupRows(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // The dataset and its shown columns (fields it has); clears the rows.
    void SetSource(TORXDataSet* dataSet, std::vector<TsbGridColumn> columns);
    const std::vector<TsbGridColumn>& Columns() const { return columns_; }
    // Reads the window: up to `after` records from the anchor's record on
    // (the first record for an empty anchor) and up to `before` records
    // before it. The anchor's row, or -1 when the dataset has no records.
    int Load(const dbfw::Bookmark& anchor, int before, int after);
    void Clear();
    // Whether records lie beyond the window's start or end (unknown counts
    // as yes until a read reaches the end).
    bool CanFetchBefore() const { return !atStart_; }
    // Puts the block of records before the window's start in front; the
    // number of rows added.
    int FetchBefore();
    // The text of a cell; empty out of range.
    QString Cell(int row, int column) const;
    // Records read since the source was set (how much the window costs).
    std::int64_t RecordsRead() const { return recordsRead_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct Row {
        dbfw::Bookmark bookmark;
        std::vector<QString> cells;
    };
    Row ReadRow();
    // Up to count records after (step 1) or before (step -1) the record of
    // `from`, in the dataset's order; reachedEnd: the dataset ended first.
    std::vector<Row> ReadBlock(const dbfw::Bookmark& from, int step, int count, bool& reachedEnd);
    // Runs the reads with the dataset's controls off and its record kept.
    void Reading(const std::function<void()>& read);

    TORXDataSet* dataSet_ = nullptr;
    std::vector<TsbGridColumn> columns_;
    std::vector<QString> titles_;
    std::vector<Row> rows_;
    bool atStart_ = true;
    bool atEnd_ = true;
    std::int64_t recordsRead_ = 0;
};

class TsbLookupCombo : public QComboBox, private TsbFieldDataLink::Client {
    Q_OBJECT

public:
    explicit TsbLookupCombo(QWidget* parent = nullptr);
    ~TsbLookupCombo() override;

    TORXDataSet* LookupTable() const { return lookupTable_; }
    void SetLookupTable(TORXDataSet* table);
    // Opens the lookup dataset on its first use (the drop-down, typed
    // matching, a lookup, the search list, F9) instead of when the form is
    // laid out; the shown text comes from the bound field and needs no
    // lookup rows. Run at most once per call of SetLookupOpener; engine
    // errors rise at the use.
    void SetLookupOpener(std::function<void()> open) { opener_ = std::move(open); }
    // Runs the opener when one is pending.
    void OpenLookup();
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
    // A list-only combo's text that is no key of its lookup table (letter
    // case aside) is refused: the "Code ... not found." message, and the
    // text goes. True when it was refused. A matching text takes the key's
    // spelling; an empty text, a combo that is not list-only or one without
    // a lookup table is never refused.
    bool RefuseUnlisted();

    // Reads the drop-down's window around the record of the text's key
    // (found as its start, letter case aside; the first record when none):
    // the rows on screen and a read-ahead block on each side.
    void LoadRows();
    TsbLookupRows* Rows() const { return rows_; }
    // The drop-down's column of the key.
    int KeyColumn() const;
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Focus changes that do not leave the combo for another control of
    // its form: its own drop-down, and a dialog or another window taking
    // the focus for a while.
    bool Staying(const QFocusEvent& event) const;
    // A press outside the open drop-down on another control of the combo's
    // window closes the drop-down and goes on to that control, focus
    // included, so that one click on a button both closes the list and
    // presses it. False (nothing done) for a press inside the drop-down,
    // on the combo itself or on another window.
    bool PassPressOn(const QMouseEvent& press);
    // The open drop-down leaves the controls the user goes to next in view
    // (NextControls): it is shortened to end above them, or put above the
    // combo when fewer than kFewestListRows rows fit below; where neither
    // has room it stays as placed.
    void KeepNextControlsClear();
    // The screen rectangles of the next control in the tab order and of the
    // nearest control straight below the combo within the list's columns.
    std::vector<QRect> NextControls(const QRect& list) const;
    static constexpr int kFewestListRows = 3;

private:
    void FieldRecordChanged() override;
    void FieldUpdateData() override;
    void Chosen(int row);
    // Completes typed text with the key it starts and follows it in the
    // open drop-down.
    void MatchTyped();
    // The bookmark of the key the text starts (empty: none); moves the
    // lookup dataset there.
    dbfw::Bookmark LocateStart(const std::string& text);
    void ShowWindowAt(const dbfw::Bookmark& anchor);
    // Selects the key's row in the drop-down and scrolls it to the top.
    void ShowAnchor();
    void ScrolledTo(int value);
    // The line's text, selection and cursor.
    struct TLine {
        QString text;
        int selectionStart = -1;
        int selectionLength = 0;
        int cursor = 0;
    };
    TLine SaveLine() const;
    void RestoreLine(const TLine& line);

    TORXDataSet* lookupTable_ = nullptr;
    std::function<void()> opener_;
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
    TsbLookupRows* rows_ = nullptr;
    // The window's row of the key the text starts (-1: none).
    int anchorRow_ = -1;
    TLine savedLine_;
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
    // The condition of the search list's rows (F6); empty: every row.
    std::string LookupListCondition;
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
    // The text on entering the combo, while it has not been left.
    std::string enterText_;
    bool entered_ = false;
};

// The modal search list of a lookup table (the panel null) or one embedded
// in the panel; the key of the selected row, empty when cancelled. A
// condition limits the rows listed.
std::string ShowLookupList(QWidget* owner, QWidget* panel, const std::string& tableName,
                           const std::string& databaseName, bool showSelect, const std::string& cancelCaption,
                           const std::string& condition = {});

// When the set-ups open the combo's query: at once, or on the combo's first
// use (the query then holds its lines, closed; a combo with a description
// label opens at once, as the label's field needs the query's fields).
enum class TLookupOpen { Now, OnFirstUse };

// Gives the combo the category lookup of a type (the query opened).
void SetupCategoryCombo(tsbdblookupCombo& combo, tSBquery& query, const std::string& categoryType,
                        TLookupOpen open = TLookupOpen::Now);
// Gives the combo the lookup table's query (opened) and its columns; the
// string flag changes nothing.
void SetupLookupCombo(tsbdblookupCombo& combo, tSBquery& query, const std::string& keyField, bool extended,
                      bool isString, const std::string& displayName, const std::string& tableName,
                      TLookupOpen open = TLookupOpen::Now);

}  // namespace halvo
