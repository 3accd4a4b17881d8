// The entry forms of the user-defined lookup tables.
#include "sbentryforms.h"

#include <functional>
#include <iterator>

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "dbfw_fields.h"
#include "dmsbmain.h"
#include "orxtypefunc.h"
#include "qttext.h"
#include "sbarchiveoptions.h"
#include "sbdatasource.h"
#include "sbdbcontrols.h"
#include "sbdialogs.h"
#include "sbedit.h"
#include "sbentrysql.h"
#include "sbformstate.h"
#include "sbmainhooks.h"
#include "sbpicturevalidator.h"
#include "sbquery.h"
#include "sbsystem.h"

namespace halvo {

namespace {

// The existence test's kind of a key field's type.
std::int32_t ExistenceKind(const dbfw::Field& field) {
    // Only the two integer types get a code of their own; every other type falls to 1, the value
    // the extended form passes straight to RecordExists for its string key. A new integer type for
    // a key column needs its own case here.
    switch (field.DataType()) {
        case dbfw::ftSmallint: return 2;
        case dbfw::ftInteger: return 3;
        default: return 1;
    }
}

// A new row's key that is already taken: says so and puts the focus on the
// key's edit. The look-up runs only for a new row.
bool NewKeyTaken(QWidget& form, QWidget& keyEdit, const std::string& label, const std::string& key, bool newRow,
                 const std::function<bool()>& exists) {
    // The order matters: exists() reaches the database and is skipped for a stored row, which
    // would otherwise find itself and be refused.
    if (!newRow || !exists()) return false;
    ShowMessageBox(&form, label + " \"" + key + "\" already exists.");
    keyEdit.setFocus();
    return true;
}

// Builds the button row shared by both forms and hands the two buttons back through the reference
// parameters. Cancel is wired here and ends in done() through reject; Save is left unconnected,
// because each form has its own handler.
QPushButton* AddDialogButtons(QDialog& form, QGridLayout& grid, int row, QPushButton*& save, QPushButton*& cancel) {
    save = new QPushButton(QStringLiteral("Save"), &form);
    save->setObjectName(QStringLiteral("btnSave"));
    save->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), &form);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    QObject::connect(cancel, &QPushButton::clicked, &form, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    // The row spans the columns the grid has at this moment, so call this after the fields are
    // placed: two columns in the generic form, four in the extended one.
    grid.addLayout(buttons, row, 0, 1, grid.columnCount() > 0 ? grid.columnCount() : 2);
    return save;
}

QLabel* AddLabel(QWidget& form, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), &form);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Names a widget and returns it with its own type, so that creating, naming and assigning fit in
// one expression.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// --- the base ---

TsbEntryForm::TsbEntryForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      query_(std::make_unique<tSBquery>()),
      source_(std::make_unique<tsbdatasource>()) {
    // Child controls inherit the dialog's font, so the derived forms need not set one.
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    setFont(font);
    // A live result: the form edits and appends its row.
    query_->SetRequestSensitive(true);
    // The source holds a plain pointer to the query, which the form owns. The query may be closed
    // and reopened with other SQL while the controls stay bound to the source.
    source_->SetDataSet(query_.get());
}

// The child controls are deleted later still, by the QWidget base, when both the query and the
// source are gone. Resetting the source here takes it down while the controls and the query are
// alive.
TsbEntryForm::~TsbEntryForm() {
    // The controls let go of the source before it goes.
    source_.reset();
}

// Works on line edits and on TsbDBComboBox; another kind of widget would get only the focus policy
// and the colour. Read-only leaves click focus on, so a click can still land in the key, and the
// forms' event filters then pass the focus on.
void TsbEntryForm::SetKeyReadOnly(QWidget& edit, bool readOnly) {
    edit.setFocusPolicy(readOnly ? Qt::ClickFocus : Qt::StrongFocus);
    if (auto* line = qobject_cast<QLineEdit*>(&edit)) line->setReadOnly(readOnly);
    if (auto* combo = qobject_cast<TsbDBComboBox*>(&edit)) combo->SetReadOnly(readOnly);
    QPalette palette = edit.palette();
    // The editable colour comes from the style's standard palette, not from the widget's own,
    // which may already hold the read-only colour. That way the state can be switched back and
    // forth.
    palette.setColor(QPalette::Base, readOnly ? QColor(QString::fromLatin1(kEntryKeyColumnReadOnlyColor))
                                              : edit.style()->standardPalette().color(QPalette::Base));
    // Some styles paint a combo box with the Button role instead of Base, so both get the same
    // colour.
    palette.setColor(QPalette::Button, palette.color(QPalette::Base));
    edit.setPalette(palette);
}

// Takes a pointer to a base member, so the forms cast their own handlers to that type. The cast
// holds only because each form passes a handler of its own class and it is called on that same
// form.
void TsbEntryForm::Guarded(void (TsbEntryForm::*handler)()) { RunGuarded([this, handler] { (this->*handler)(); }); }

// Accept, reject and closing the dialog all come through here, which makes it the one place where
// the row is settled. The base call comes last, so exec() returns to the show routine only after
// the query is closed.
void TsbEntryForm::done(int result) {
    if (!closed_) {
        // Set before the work starts, so a second call to done() does not cancel the row or store
        // the position again.
        closed_ = true;
        // FormClose: an unsaved row is cancelled; the query closes.
        RunGuarded([this] {
            if (!saved_ && query_->Active()) query_->Cancel();
            query_->Close();
        });
        // The key is empty until Prepare has run; a form closed before that has no place to store
        // its position.
        if (!programKey_.empty()) StoreFormPosition(*this, programKey_, true);
    }
    QDialog::done(result);
}

// --- the generic form ---

std::string& TformsbGenericNameanddescwithNotesEntry::ResultKey() {
    // The key lives outside the form because the show routines keep the form on their stack: the
    // caller reads it after the form is gone.
    static std::string key;
    return key;
}

TformsbGenericNameanddescwithNotesEntry::TformsbGenericNameanddescwithNotesEntry(QWidget* owner)
    : TsbEntryForm(owner) {
    setObjectName(QStringLiteral("formsbGenericNameanddescwithNotesEntry"));
    // This title, the key's label and its length limit only stand in until Prepare puts in those
    // of the table. The key edit and the description are not bound here either; Prepare binds them
    // once the query is open, as the key's column depends on the kind.
    setWindowTitle(QStringLiteral("Category Entry"));
    query_->SetName("qryCon");
    auto* grid = new QGridLayout(this);
    lblCon = AddLabel(*this, "lblCon", "Category Name:");
    edCon = Named(new tsbdbedit(this), "edCon");
    edCon->setMaxLength(45);
    Label1 = AddLabel(*this, "Label1", "Description:");
    edDescript = Named(new tsbdbedit(this), "edDescript");
    edDescript->setMaxLength(40);
    edDescript->SetAlhpaNumWithSpaceOnly(true);
    DBCheckBox1 = Named(new TsbDBCheckBox(QStringLiteral("Inactive"), this), "DBCheckBox1");
    Label8 = AddLabel(*this, "Label8", "Notes:");
    DBMemo1 = Named(new TsbDBMemo(this), "DBMemo1");
    grid->addWidget(lblCon, 0, 0);
    grid->addWidget(edCon, 0, 1);
    grid->addWidget(Label1, 1, 0);
    grid->addWidget(edDescript, 1, 1);
    grid->addWidget(DBCheckBox1, 2, 1);
    grid->addWidget(Label8, 3, 0, Qt::AlignTop);
    grid->addWidget(DBMemo1, 3, 1);
    AddDialogButtons(*this, *grid, 4, btnSave, btnCancel);
    connect(btnSave, &QPushButton::clicked, this,
            [this] { Guarded(static_cast<void (TsbEntryForm::*)()>(
                         &TformsbGenericNameanddescwithNotesEntry::btnSaveClick)); });
    // The filter can only send the focus away from a read-only key, so it does nothing for a new
    // row.
    edCon->installEventFilter(this);
    edDescript->installEventFilter(this);
    DBCheckBox1->SetDataSource(source_.get());
    DBCheckBox1->SetDataField("Inactive");
    DBMemo1->SetDataSource(source_.get());
    DBMemo1->SetDataField("Notes");
    // Takes the result key from the row just before it is written, not from the edit. For an
    // integer table that is the number btnSaveClick put into the field. The kind is null until
    // Prepare has run.
    query_->BeforePost = [this](dbfw::DataSet& dataSet) {
        if (kind_ != nullptr) ResultKey() = dataSet.FieldByName(kind_->KeyColumn).AsString();
    };
}

// Must run once before the form is shown: it chooses the table, opens the row and puts it in
// append or edit state, which the save handler relies on.
void TformsbGenericNameanddescwithNotesEntry::Prepare(const std::string& key, const std::string& programKey,
                                                      const TLookupEntryKind& kind) {
    // Only the address is kept, so the kind must outlive the form.
    kind_ = &kind;
    programKey_ = programKey;
    const std::string& displayName = UserFieldName(DocArchiveOptions(), UserFieldIndex(kind.Kind));
    // The user's own name for the field appears in the title, the label and, through the label, in
    // the messages. A field named Doctor gives the title "Doctor Entry".
    setWindowTitle(TextToQString(displayName + " Entry"));
    lblCon->setText(TextToQString(displayName));
    edCon->setMaxLength(kind.MaxKeyLength);
    StoreFormPosition(*this, programKey_, false);
    query_->Close();
    query_->SetSQL(LookupEntrySql(kind, key));
    query_->Open();
    // An empty key is the sole sign of a new row. It decides between Append and Edit, whether the
    // key may be typed, and whether Save looks for a duplicate.
    newRow_ = key.empty();
    if (newRow_)
        query_->Append();
    else
        query_->Edit();
    edCon->SetDataSource(source_.get());
    edCon->SetDataField(kind.KeyColumn);
    edDescript->SetDataSource(source_.get());
    edDescript->SetDataField("Description");
    SetKeyReadOnly(*edCon, !newRow_);
    (newRow_ ? static_cast<QWidget*>(edCon) : edDescript)->setFocus();
}

// The condition comes down to the key edit gaining focus while it is read-only: the focus then
// moves to the description. The event still goes on to the base, so the edit sees its focus change
// as usual.
bool TformsbGenericNameanddescwithNotesEntry::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == edCon || watched == edDescript) && edCon->isReadOnly() &&
        watched != edDescript)
        edDescript->setFocus();
    return TsbEntryForm::eventFilter(watched, event);
}

// Checks from the cheapest to the strictest, each leaving the form open on failure, and touches
// the row only when all have passed. Runs inside Guarded, so an error raised by the engine is
// shown there.
void TformsbGenericNameanddescwithNotesEntry::btnSaveClick() {
    const std::string label = QStringToStoredText(lblCon->text());
    const std::string key = QStringToStoredText(edCon->text());
    if (key.empty()) {
        ShowMessageBox(this, "You must enter a " + label + ".");
        return;
    }
    // The same field gives the type for the existence test and later receives the number, so it is
    // fetched once, before the checks.
    dbfw::Field& keyField = query_->FieldByName(kind_->KeyColumn);
    if (NewKeyTaken(*this, *edCon, label, key, newRow_, [&] {
            return OpenMainDataModule().RecordExists(kind_->Table, kind_->KeyColumn, ExistenceKind(keyField), key);
        }))
        return;
    if (kind_->Integer && key == "0") {
        ShowMessageBox(this, "You may not enter a 0 in " + label + ".");
        return;
    }
    if (!CheckEditPictures(*this)) return;
    std::int64_t number = 0;
    if (kind_->Integer) {
        // The number is parsed before anything is written, so a text such as "12a" stops here with
        // the row untouched.
        if (!TextToInt64Checked(key, number)) {
            ShowMessageBox(this, key + " is not a valid integer value.");
            edCon->setFocus();
            return;
        }
        // The key goes in as a number, not as the edit's text.
        edCon->SetDataSource(nullptr);
    }
    // The edits' pending texts go into the row.
    query_->UpdateRecord();
    // Comes after UpdateRecord, and with the key edit already detached, so no pending text can
    // overwrite the number.
    if (kind_->Integer) keyField.SetAsLargeInt(number);
    saved_ = true;
    // Post runs the BeforePost hook from the constructor, which fills ResultKey. If it raises,
    // accept is not reached and the form stays open.
    query_->Post();
    accept();
}

// --- the extended String 1 form ---

std::string& TformStr1ExtendedEntry::ResultKey() {
    static std::string key;
    return key;
}

TformStr1ExtendedEntry::TformStr1ExtendedEntry(QWidget* owner) : TsbEntryForm(owner) {
    setObjectName(QStringLiteral("formStr1ExtendedEntry"));
    setWindowTitle(QStringLiteral("Patient Entry"));
    query_->SetName("qryString1");
    auto* grid = new QGridLayout(this);
    int row = 0;
    // One entry for each field, in display order; the loop below creates, binds and places the
    // controls from it. A new plain text field needs only a member and an entry here.
    struct Line {
        // The member that receives the new edit; it also serves as the field's identity in the
        // comparisons below. Null marks a control that is not a tsbdbedit, which the loop then
        // picks by name: edDate becomes the date edit, anything else the combo box.
        tsbdbedit** edit;
        const char* name;
        const char* label;
        const char* column;
        int maxLength;  // 0: the column's
        bool upper;
        bool alphaNumSpace;
        // Null leaves the edit without a picture, so its text is not held to a pattern when
        // saving.
        const char* picture;
    };
    const Line lines[] = {
        {&edString1, "edString1", "Chart Number:", "String 1", 0, true, false, nullptr},
        {&edLastName, "edLastName", "Last Name:", "Last Name", 0, false, false, nullptr},
        {&edFirstName, "edFirstName", "First Name:", "First Name", 0, false, false, nullptr},
        {&edMiddleI, "edMiddleI", "Middle Initial:", "Middle Initial", 0, false, false, nullptr},
        {nullptr, "edDate", "Date of Birth:", "Date of Birth", 0, false, false, nullptr},
        {nullptr, "DBComboBox1", "Sex:", "Sex", 0, false, false, nullptr},
        {&edStreet1, "edStreet1", "Street1:", "Street 1", 0, false, false, nullptr},
        {&edStreet2, "edStreet2", "Street 2:", "Street 2", 0, false, false, nullptr},
        {&edCity, "edCity", "City:", "City", 0, false, false, nullptr},
        {&edState, "edState", "State:", "State", 0, true, false, nullptr},
        {&edZip, "edZip", "Zip Code:", "Zip Code", 0, false, false, nullptr},
        {&edPhone, "edPhone", "Home:", "Phone Home", 0, false, false, kPhonePicture},
        {&wwDBEdit1, "wwDBEdit1", "Cell:", "Phone Cell", 0, false, false, kPhonePicture},
        {&wwDBEdit3, "wwDBEdit3", "Work:", "Phone Work", 0, false, false, kPhonePicture},
        {&edFax, "edFax", "Fax:", "Fax", 0, false, false, kPhonePicture},
        {&edext, "edext", "Work Ext:", "Phone Work Extension", 0, false, false, kExtensionPicture},
        {&edEmail, "edEmail", "Email:", "Email Address", 0, false, false, nullptr},
        {&edChartLoc, "edChartLoc", "Chart Location:", "Chart Location", 40, false, true, nullptr},
        {&edDescript, "edDescript", "Description:", "Description", 40, false, true, nullptr},
        {&wwDBEdit15, "wwDBEdit15", "Health ID:", "Health ID", 0, false, false, nullptr},
        {&wwDBEdit11, "wwDBEdit11", "Social Security #:", "Social Security Number", 0, false, false,
         kSocialSecurityPicture},
        {&wwDBEdit14, "wwDBEdit14", "Import ID 1:", "Import ID 1", 0, false, false, nullptr},
        {&wwDBEdit13, "wwDBEdit13", "Patient ID 2:", "Patient ID 2", 0, false, false, nullptr},
    };
    for (const Line& line : lines) {
        QLabel* label = new QLabel(QString::fromLatin1(line.label), this);
        QWidget* control = nullptr;
        if (line.edit != nullptr) {
            auto* edit = Named(new tsbdbedit(this), line.name);
            if (line.maxLength > 0) edit->setMaxLength(line.maxLength);
            edit->SetAlhpaNumWithSpaceOnly(line.alphaNumSpace);
            // Only the names and addresses turn apostrophes into back-quotes.
            edit->SetAutoChangeApostrophe(line.edit == &edString1 || line.edit == &edLastName ||
                                          line.edit == &edFirstName || line.edit == &edStreet1 ||
                                          line.edit == &edStreet2 || line.edit == &edCity ||
                                          line.edit == &edState || line.edit == &edZip);
            if (line.upper)
                connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
                    // setText moves the cursor to the end, so its place is saved and put back;
                    // otherwise typing in the middle of a word would jump.
                    const int cursor = edit->cursorPosition();
                    if (text != text.toUpper()) {
                        edit->setText(text.toUpper());
                        edit->setCursorPosition(cursor);
                        // setText does not emit textEdited, so it is sent by hand to let the other
                        // listeners receive the upper-case text. The handler then runs again,
                        // finds "AB" equal to its upper case and stops; without the test above it
                        // would call itself forever.
                        emit edit->textEdited(edit->text());
                    }
                });
            if (line.picture != nullptr) SetEditPicture(*edit, line.picture, label->text());
            edit->SetDataSource(source_.get());
            edit->SetDataField(line.column);
            *line.edit = edit;
            control = edit;
        } else if (std::string(line.name) == "edDate") {
            edDate = Named(new TsbDBDateEdit(this), line.name);
            edDate->SetDataSource(source_.get());
            edDate->SetDataField(line.column);
            control = edDate;
        } else {
            DBComboBox1 = Named(new TsbDBComboBox(this), line.name);
            DBComboBox1->addItems({QStringLiteral("Male"), QStringLiteral("Female"), QStringLiteral("Unknown"),
                                   QStringLiteral("Other")});
            DBComboBox1->SetDataSource(source_.get());
            DBComboBox1->SetDataField(line.column);
            control = DBComboBox1;
        }
        // Only the key's label is kept in a member: Prepare gives it the user's field name and the
        // save messages quote it.
        if (line.edit == &edString1) {
            lblString1 = label;
            label->setObjectName(QStringLiteral("lblString1"));
        }
        // Two columns of fields, so that the form fits a small screen.
        const int half = static_cast<int>((std::size(lines) + 1) / 2);
        grid->addWidget(label, row % half, (row / half) * 2);
        grid->addWidget(control, row % half, (row / half) * 2 + 1);
        ++row;
    }
    // The counter now stands at the number of entries, 23, not at a grid row. The first free row
    // under both halves is 12: the notes go there, the check box into 13 and the buttons into 14.
    row = static_cast<int>((std::size(lines) + 1) / 2);
    auto* notesLabel = new QLabel(QStringLiteral("Notes:"), this);
    DBMemo1 = Named(new TsbDBMemo(this), "DBMemo1");
    DBMemo1->SetDataSource(source_.get());
    DBMemo1->SetDataField("Notes");
    DBMemo1->setMaximumHeight(96);
    grid->addWidget(notesLabel, row, 0, Qt::AlignTop);
    grid->addWidget(DBMemo1, row++, 1, 1, 3);
    ckInactive = Named(new TsbDBCheckBox(QStringLiteral("Inactive"), this), "ckInactive");
    ckInactive->SetDataSource(source_.get());
    ckInactive->SetDataField("Inactive");
    grid->addWidget(ckInactive, row++, 1);
    AddDialogButtons(*this, *grid, row, btnSave, btnCancel);
    connect(btnSave, &QPushButton::clicked, this, [this] {
        Guarded(static_cast<void (TsbEntryForm::*)()>(&TformStr1ExtendedEntry::btnSaveClick));
    });
    edString1->installEventFilter(this);
}

// Does the same work as the generic form's Prepare, but the table is fixed, so the constructor has
// already bound every control and only the key's label and state change here.
void TformStr1ExtendedEntry::Prepare(const std::string& key, const std::string& programKey) {
    programKey_ = programKey;
    StoreFormPosition(*this, programKey_, false);
    const std::string& displayName = UserFieldName(DocArchiveOptions(), UserFieldIndex("String 1"));
    setWindowTitle(TextToQString(displayName + " Entry"));
    lblString1->setText(TextToQString(displayName));
    query_->Close();
    query_->SetSQL(String1EntrySql(key));
    query_->Open();
    newRow_ = key.empty();
    if (newRow_)
        query_->Append();
    else
        query_->Edit();
    // The focus is left to showEvent, and this must be settled before it: the read-only state
    // decides where the focus ends up.
    SetKeyReadOnly(*edString1, !newRow_);
}

void TformStr1ExtendedEntry::showEvent(QShowEvent* event) {
    TsbEntryForm::showEvent(event);
    // For a stored row the key is read-only, and the event filter passes this focus on to the last
    // name; for a new row it stays on the key.
    edString1->setFocus();
}

bool TformStr1ExtendedEntry::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == edString1 && edString1->isReadOnly()) edLastName->setFocus();
    return TsbEntryForm::eventFilter(watched, event);
}

// Follows the generic form's save without the integer steps, since the key here is a string.
void TformStr1ExtendedEntry::btnSaveClick() {
    const std::string label = QStringToStoredText(lblString1->text());
    const std::string key = QStringToStoredText(edString1->text());
    if (key.empty()) {
        ShowMessageBox(this, "You must enter a " + label + ".");
        return;
    }
    if (NewKeyTaken(*this, *edString1, label, key, newRow_,
                    [&] { return OpenMainDataModule().RecordExists("String1", "String 1", 1, key); }))
        return;
    if (!CheckEditPictures(*this)) return;
    query_->UpdateRecord();
    saved_ = true;
    // This form has no BeforePost hook, so the result key is set here, from the text that passed
    // the checks.
    ResultKey() = key;
    query_->Post();
    SetScreenCursor(Qt::ArrowCursor);
    accept();
}

// --- the show routines ---

bool ShowLookupEntry(QWidget* owner, const std::string& key, const std::string& programKey,
                     const std::string& kind) {
    // An unknown kind returns before a form is made, leaving the result key as it was.
    const TLookupEntryKind* entry = FindLookupEntryKind(kind);
    if (entry == nullptr) return false;
    TformsbGenericNameanddescwithNotesEntry form(owner);
    // Set before the form is shown, so after Cancel the caller still finds the key it passed in.
    TformsbGenericNameanddescwithNotesEntry::ResultKey() = key;
    form.Prepare(key, programKey, *entry);
    // exec() blocks until done() has run, so the form can live on the stack.
    return form.exec() == QDialog::Accepted;
}

// The last parameter is unnamed because the table is fixed; it keeps the signature the same as
// ShowLookupEntry.
bool ShowString1Entry(QWidget* owner, const std::string& key, const std::string& programKey, const std::string&) {
    TformStr1ExtendedEntry form(owner);
    TformStr1ExtendedEntry::ResultKey() = key;
    form.Prepare(key, programKey);
    return form.exec() == QDialog::Accepted;
}

}  // namespace halvo
