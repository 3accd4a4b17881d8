// Data-aware controls of the archive's entry forms.
#include "sbdbcontrols.h"

#include <QKeyEvent>

#include "dbfw_dataset.h"
#include "dbfw_fields.h"
#include "qttext.h"
#include "sbsystem.h"

namespace halvo {

using namespace dbfw;

namespace {

// The day of a date field's value (days since 1899-12-30).
const QDate kDayZero(1899, 12, 30);

// Runs a write into the field; errors go to the application's handler.
template <typename Write>
void Guarded(Write write) {
    // Writes start in Qt signal and event handlers, and an exception must not pass through Qt's
    // event loop.
    try {
        write();
    } catch (...) {
        HandleApplicationException();
    }
}

// A change typed into a control puts the data set into edit mode; true when
// it is (the control then has a pending value to write).
bool StartEditing(TsbFieldDataLink& link) {
    // Stays false when Edit() throws, so the caller does not mark a value as pending.
    bool editing = false;
    Guarded([&] { editing = link.Edit(); });
    return editing;
}

}  // namespace

// --- check box ---

TsbDBCheckBox::TsbDBCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
    // The toggled signal also comes from setChecked() in code; UserToggled() tells the two apart
    // by showing_.
    connect(this, &QCheckBox::toggled, this, [this](bool checked) { UserToggled(checked); });
}

// The link calls back into this control, so it is detached while the control's members still
// exist.
TsbDBCheckBox::~TsbDBCheckBox() { link_.SetDataSource(nullptr); }

void TsbDBCheckBox::SetDataSource(DataSource* source) {
    link_.SetDataSource(source);
    FieldRecordChanged();
}

void TsbDBCheckBox::FieldRecordChanged() {
    const Field* field = link_.GetField();
    showing_ = true;
    // No field and NULL both show as unchecked. In a text field the match is exact: "True" checks
    // the box, "true" does not.
    setChecked(field != nullptr && !field->IsNull() &&
               (field->DataType() == ftBoolean ? field->AsBoolean() : field->AsString() == "True"));
    showing_ = false;
}

void TsbDBCheckBox::UserToggled(bool checked) {
    if (showing_) return;
    Guarded([&] {
        if (!link_.Edit()) return;
        Field* field = link_.GetField();
        if (field->DataType() == ftBoolean)
            field->SetAsBoolean(checked);
        else
            field->SetAsString(checked ? "True" : "False");
    });
}

// --- memo ---

TsbDBMemo::TsbDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Tab moves to the next control instead of entering a tab character.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { UserChanged(); });
}

TsbDBMemo::~TsbDBMemo() { link_.SetDataSource(nullptr); }

void TsbDBMemo::SetDataSource(DataSource* source) {
    link_.SetDataSource(source);
    FieldRecordChanged();
}

void TsbDBMemo::FieldRecordChanged() {
    const Field* field = link_.GetField();
    showing_ = true;
    // Replacing the text emits textChanged before this call returns; showing_ keeps that from
    // counting as typing.
    setPlainText(field == nullptr ? QString() : TextToQString(field->AsString()));
    showing_ = false;
    modified_ = false;
}

void TsbDBMemo::UserChanged() {
    // Typing opens the edit, but the text itself waits for FieldUpdateData().
    if (!showing_) modified_ = StartEditing(link_);
}

void TsbDBMemo::FieldUpdateData() {
    if (!modified_) return;
    // Reset before the write, so a nested call finds nothing pending. After a failed write the
    // text is not pending again until the next change.
    modified_ = false;
    link_.WriteText(QStringToStoredText(toPlainText()));
}

void TsbDBMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // FieldUpdateData() lets errors through to its caller; here the caller is an event handler, so
    // they are caught.
    Guarded([this] { FieldUpdateData(); });
}

// --- drop-down list ---

TsbDBComboBox::TsbDBComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // The activated signal comes from a choice by the user, not from setCurrentIndex(), and also
    // when the same entry is chosen again.
    connect(this, &QComboBox::activated, this, [this](int index) { UserChose(index); });
}

TsbDBComboBox::~TsbDBComboBox() { link_.SetDataSource(nullptr); }

void TsbDBComboBox::SetDataSource(DataSource* source) {
    link_.SetDataSource(source);
    FieldRecordChanged();
}

void TsbDBComboBox::FieldRecordChanged() {
    const Field* field = link_.GetField();
    showing_ = true;
    // A value missing from the list gives -1 and shows no entry; the field keeps its value.
    setCurrentIndex(field == nullptr ? -1 : findText(TextToQString(field->AsString())));
    showing_ = false;
}

void TsbDBComboBox::SetValueText(const std::string& text) {
    showing_ = true;
    setCurrentIndex(findText(TextToQString(text)));
    showing_ = false;
    // The text is written even when no entry matches it.
    Guarded([&] { link_.WriteText(text); });
}

void TsbDBComboBox::UserChose(int index) {
    if (showing_ || readOnly_) return;
    Guarded([&] { link_.WriteText(index < 0 ? std::string() : QStringToStoredText(itemText(index))); });
}

void TsbDBComboBox::keyPressEvent(QKeyEvent* event) {
    // Tab and Backtab still work so that the focus can leave a read-only list. Other keys are
    // ignored and thus go on to the parent widget.
    if (readOnly_ && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void TsbDBComboBox::mousePressEvent(QMouseEvent* event) {
    if (!readOnly_) QComboBox::mousePressEvent(event);
}

void TsbDBComboBox::wheelEvent(QWheelEvent* event) {
    if (!readOnly_) QComboBox::wheelEvent(event);
}

// Covers a popup opened from code as well as by key or mouse.
void TsbDBComboBox::showPopup() {
    if (!readOnly_) QComboBox::showPopup();
}

// --- date edit ---

TsbDBDateEdit::TsbDBDateEdit(QWidget* parent) : tsbdateTimeEdit(parent) {
    // Unlike textEdited, textChanged also reports setText(), so a date picked in the calendar
    // counts as an edit.
    connect(this, &QLineEdit::textChanged, this, [this] { UserEdited(); });
}

TsbDBDateEdit::~TsbDBDateEdit() { link_.SetDataSource(nullptr); }

void TsbDBDateEdit::SetDataSource(DataSource* source) {
    link_.SetDataSource(source);
    FieldRecordChanged();
}

void TsbDBDateEdit::FieldRecordChanged() {
    const Field* field = link_.GetField();
    showing_ = true;
    // The cast drops the time of day: 45292.75 becomes day 45292, shown as 2024-01-01.
    SetDate(field == nullptr || field->IsNull() ? QDate()
                                                : kDayZero.addDays(static_cast<qint64>(field->AsDateTime())));
    showing_ = false;
    modified_ = false;
}

void TsbDBDateEdit::UserEdited() {
    if (!showing_) modified_ = StartEditing(link_);
}

void TsbDBDateEdit::FieldUpdateData() {
    // When Edit() refuses, modified_ stays set and a later call tries again.
    if (!modified_ || !link_.Edit()) return;
    modified_ = false;
    Field* field = link_.GetField();
    // Text that is no date clears the field just as empty text does. A valid one is stored as
    // whole days, 2024-01-01 as 45292.0.
    const QDate date = Date();
    if (date.isValid())
        field->SetAsDateTime(static_cast<double>(kDayZero.daysTo(date)));
    else
        field->Clear();
}

void TsbDBDateEdit::focusOutEvent(QFocusEvent* event) {
    // The future-date check must run before the write: a No empties the text, which marks it
    // modified, and the field is then cleared instead of receiving the refused date.
    tsbdateTimeEdit::focusOutEvent(event);
    Guarded([this] { FieldUpdateData(); });
}

}  // namespace halvo
