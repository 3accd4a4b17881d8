// The entry forms of the user-defined lookup tables.
//
// `TformsbGenericNameanddescwithNotesEntry` adds and edits rows of "String1"
// to "String5" and "Integer1" to "Integer3": the key, a description, the
// inactive flag and notes. `TformStr1ExtendedEntry` adds and edits rows of
// "String1" with the person's details when the data set's "String 1
// Extended" option is on.
//
// Each form opens its table's query on the row of the given key (edit; the
// key then cannot be changed) or on a condition that matches no row and
// appends one (new). Save checks the key (present, not yet stored, for an
// integer table not "0") and the edit pictures, then posts; a failed check
// keeps the form open with its message. Closing without a save cancels the
// row. Each form keeps a process-wide result key: the key it was shown with,
// after a save the saved row's key. Positions are stored under the program
// key. Engine errors of the post go to the error dialog and keep the form
// open. User-interface thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace halvo {

class tSBquery;
class tsbdatasource;
class tsbdbedit;
class TsbDBCheckBox;
class TsbDBComboBox;
class TsbDBDateEdit;
class TsbDBMemo;
struct TLookupEntryKind;

inline constexpr char kEntryKeyColumnReadOnlyColor[] = "#bfcddb";

// The base of the archive's entry forms: a query and its data source, the
// saved flag, the program key, and the close that cancels an unsaved row,
// closes the query and stores the position.
class TsbEntryForm : public QDialog {
    Q_OBJECT

public:
    explicit TsbEntryForm(QWidget* owner);
    ~TsbEntryForm() override;

    bool Saved() const { return saved_; }

protected:
    void done(int result) override;
    // Shows the edit read-only (no tab stop, inactive-caption colour) or
    // editable (window colour).
    static void SetKeyReadOnly(QWidget& edit, bool readOnly);
    // Runs a save handler with its errors shown.
    void Guarded(void (TsbEntryForm::*handler)());

    std::unique_ptr<tSBquery> query_;
    std::unique_ptr<tsbdatasource> source_;
    std::string programKey_;
    bool saved_ = false;
    bool closed_ = false;
};

class TformsbGenericNameanddescwithNotesEntry : public TsbEntryForm {
    Q_OBJECT

public:
    explicit TformsbGenericNameanddescwithNotesEntry(QWidget* owner = nullptr);

    QLabel* lblCon = nullptr;
    tsbdbedit* edCon = nullptr;
    QLabel* Label1 = nullptr;
    tsbdbedit* edDescript = nullptr;
    TsbDBCheckBox* DBCheckBox1 = nullptr;
    QLabel* Label8 = nullptr;
    TsbDBMemo* DBMemo1 = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    tSBquery* qryCon() const { return query_.get(); }
    tsbdatasource* dsCategory() const { return source_.get(); }

    // The form's process-wide result key.
    static std::string& ResultKey();

    // Opens the query on the key's row (or a new row) of the kind's table.
    void Prepare(const std::string& key, const std::string& programKey, const TLookupEntryKind& kind);
    void btnSaveClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const TLookupEntryKind* kind_ = nullptr;
    bool newRow_ = false;
};

class TformStr1ExtendedEntry : public TsbEntryForm {
    Q_OBJECT

public:
    explicit TformStr1ExtendedEntry(QWidget* owner = nullptr);

    QLabel* lblString1 = nullptr;
    tsbdbedit* edString1 = nullptr;
    tsbdbedit* edLastName = nullptr;
    tsbdbedit* edFirstName = nullptr;
    tsbdbedit* edMiddleI = nullptr;
    TsbDBDateEdit* edDate = nullptr;
    TsbDBComboBox* DBComboBox1 = nullptr;
    tsbdbedit* edStreet1 = nullptr;
    tsbdbedit* edStreet2 = nullptr;
    tsbdbedit* edCity = nullptr;
    tsbdbedit* edState = nullptr;
    tsbdbedit* edZip = nullptr;
    tsbdbedit* edPhone = nullptr;
    tsbdbedit* wwDBEdit1 = nullptr;
    tsbdbedit* wwDBEdit3 = nullptr;
    tsbdbedit* edFax = nullptr;
    tsbdbedit* edext = nullptr;
    tsbdbedit* edEmail = nullptr;
    tsbdbedit* edChartLoc = nullptr;
    tsbdbedit* edDescript = nullptr;
    tsbdbedit* wwDBEdit15 = nullptr;
    tsbdbedit* wwDBEdit11 = nullptr;
    tsbdbedit* wwDBEdit14 = nullptr;
    tsbdbedit* wwDBEdit13 = nullptr;
    TsbDBMemo* DBMemo1 = nullptr;
    TsbDBCheckBox* ckInactive = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    tSBquery* qryString1() const { return query_.get(); }

    static std::string& ResultKey();

    void Prepare(const std::string& key, const std::string& programKey);
    void btnSaveClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool newRow_ = false;
};

// The generic form for a key (empty: a new row) of a kind ("String 1" ..
// "Integer 3"); true when saved (its ResultKey then holds the key). An
// unknown kind opens nothing.
bool ShowLookupEntry(QWidget* owner, const std::string& key, const std::string& programKey, const std::string& kind);
// The extended "String1" form; the kind is "String 1".
bool ShowString1Entry(QWidget* owner, const std::string& key, const std::string& programKey, const std::string& kind);

}  // namespace halvo
