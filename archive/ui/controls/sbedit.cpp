// The archive's edit controls and their character filters.
#include "sbedit.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>

#include "dbfw_dataset.h"
#include "dbfw_fields.h"
#include "qttext.h"
#include "sbsystem.h"

namespace halvo {

using namespace dbfw;

namespace {

// Decides what a line edit accepts and, for the bound edits, moves text between the edit and a
// dataset field. A typed character is filtered before QLineEdit sees it, while a paste goes in
// unfiltered and is cleaned when the focus leaves. In a bound edit a user's change first starts
// dataset editing and marks the text modified; focus loss or the link's UpdateData then writes it,
// and record changes show the field again. Flags held during these steps keep the notifications
// they cause from overwriting the user's text.
constexpr char kBackspace = 8;

bool IsAsciiLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A filter on a Qt character: only ASCII reaches the byte filter, any other
// character is dropped (the filters pass ASCII only).
QChar ApplyFilter(char (*filter)(char), QChar key) {
    // The range test must come before the cast to char: U+0141 cut to one byte would be 0x41, the
    // letter 'A', and would pass.
    if (key.unicode() > 0x7F) return QChar();
    const char passed = filter(static_cast<char>(key.unicode()));
    return passed == 0 ? QChar() : QChar(passed);
}

// What a key press inserts: one printable character (Backspace, Enter, Tab
// and the other control keys are left to the edit unfiltered).
bool IsTypedCharacter(const QKeyEvent& event) {
    // Arrow and function keys give an empty text, Enter and Tab a control character below 0x20, so
    // neither counts as typed.
    const QString text = event.text();
    return text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F;
}

}  // namespace

char FilterAlphaNumKey(char key) { return IsAsciiLetterOrDigit(key) || key == kBackspace ? key : 0; }

char FilterAlphaNumSpaceKey(char key) { return key == ' ' ? key : FilterAlphaNumKey(key); }

char FilterPathKey(char key) { return key == ':' || key == '\\' || key == '/' ? key : FilterAlphaNumSpaceKey(key); }

// A character must pass each filter that is on, one after the other. All three filters drop the
// apostrophe, so the back-quote replacement takes effect only when no filter is on.
QChar TsbEditRules::FilterTyped(QChar key) const {
    if (AlphaNumOnly) key = ApplyFilter(FilterAlphaNumKey, key);
    if (!key.isNull() && DirOnly) key = ApplyFilter(FilterPathKey, key);
    if (!key.isNull() && AlphaNumWithSpaceOnly) key = ApplyFilter(FilterAlphaNumSpaceKey, key);
    if (AutoChangeApostrophe && key == QLatin1Char('\'')) key = QLatin1Char('`');
    return key;
}

QString TsbEditRules::Clean(const QString& text) const {
    QString cleaned = text;
    if (AnyFilter()) {
        // One filter decides: the path filter first, then letters and
        // digits, then letters, digits and blanks.
        char (*filter)(char) = DirOnly ? FilterPathKey : AlphaNumOnly ? FilterAlphaNumKey : FilterAlphaNumSpaceKey;
        cleaned.clear();
        for (QChar c : text)
            if (!ApplyFilter(filter, c).isNull()) cleaned.append(c);
    }
    // This swaps one character for one, so a result shorter than the input means that a filter
    // deleted something; PasteAndTell and focusOutEvent rely on that.
    if (AutoChangeApostrophe) cleaned.replace(QLatin1Char('\''), QLatin1Char('`'));
    return cleaned;
}

TsbRuleEdit::TsbRuleEdit(QWidget* parent) : QLineEdit(parent) {}

void TsbRuleEdit::keyPressEvent(QKeyEvent* event) {
    ctrlDown_ = rules_.AnyFilter() && (event->modifiers() & Qt::ControlModifier) != 0;
    // Paste is tested before the Ctrl branch, which would otherwise take Ctrl+V straight to
    // QLineEdit and signal nothing.
    if (event->matches(QKeySequence::Paste)) {
        PasteAndTell([this, event] { QLineEdit::keyPressEvent(event); });
        return;
    }
    if (ctrlDown_ || !IsTypedCharacter(*event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QChar typed = event->text()[0];
    const QChar filtered = rules_.FilterTyped(typed);
    if (filtered.isNull()) {
        event->accept();
        emit Refused();
        return;
    }
    // A full text takes a typed character only in place of a selection.
    if (!isReadOnly() && text().size() - selectedText().size() >= maxLength()) emit Refused();
    // Even a full text sends the event on, because QLineEdit enforces the limit itself. With
    // maxLength 10 and ten characters, three of them selected, 10 - 3 = 7 leaves room and nothing
    // is signalled.
    if (filtered == typed) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent changed(event->type(), event->key(), event->modifiers(), QString(filtered), event->isAutoRepeat(),
                      static_cast<quint16>(event->count()));
    QLineEdit::keyPressEvent(&changed);
    // QLineEdit judged the copy, so its verdict is carried back to the event that Qt will look at
    // when deciding whether the parent gets the key.
    event->setAccepted(changed.isAccepted());
}

template <class Paste>
void TsbRuleEdit::PasteAndTell(Paste paste) {
    // The paste is kept as it comes (leaving the control cleans it); what
    // the length cuts off or the filter will drop is said now.
    const qsizetype room = maxLength() - (text().size() - selectedText().size());
    // Room and clipboard size are measured before pasting, since the paste changes both text and
    // selection. With maxLength 10 and eight characters, three selected, room is 10 - 5 = 5, so a
    // clipboard of six signals Refused.
    const qsizetype pasted = QGuiApplication::clipboard()->text().size();
    paste();
    if (!isReadOnly() && (pasted > room || rules_.Clean(text()).size() < text().size())) emit Refused();
}

bool TsbRuleEdit::IsPasteAction(const QAction& action) {
    // The standard menu names its Paste by the line edit's own translated
    // text, followed by its shortcut.
    const QString paste = QLineEdit::tr("&Paste");
    return action.text() == paste || action.text().startsWith(paste + QLatin1Char('\t'));
}

void TsbRuleEdit::PutText(const QString& text) {
    setText(text);
    // The argument is measured, not text(), which setText has already cut to the maximum length.
    if (text.size() > maxLength()) emit Refused();
}

QMenu* TsbRuleEdit::CreateContextMenu() {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        if (!IsPasteAction(*action)) continue;
        // The standard Paste is already connected to this edit; without the disconnect one click
        // would paste twice.
        action->disconnect(this);
        connect(action, &QAction::triggered, this, [this] { PasteAndTell([this] { paste(); }); });
    }
    return menu;
}

void TsbRuleEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreateContextMenu();
    // popup returns at once, so the menu must outlive this handler and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TsbRuleEdit::focusOutEvent(QFocusEvent* event) {
    if (rules_.AnyFilter() || rules_.AutoChangeApostrophe) {
        const QString cleaned = rules_.Clean(text());
        // The lengths are compared before PutCleanedText replaces the text. A mere apostrophe
        // replacement keeps the length and is not signalled.
        const bool dropped = cleaned.size() < text().size();
        if (cleaned != text()) PutCleanedText(cleaned);
        if (dropped) emit Refused();
    }
    // The base handler comes last because it emits editingFinished, whose receivers then read the
    // cleaned text.
    QLineEdit::focusOutEvent(event);
}

void TsbRuleEdit::PutCleanedText(const QString& text) { setText(text); }

TsbEdit::TsbEdit(QWidget* parent) : TsbRuleEdit(parent) {}

// --- the field link ---

void TsbFieldDataLink::SetFieldName(const std::string& name) {
    fieldName_ = name;
    FindField();
    client_.FieldRecordChanged();
}

void TsbFieldDataLink::FindField() {
    // Cleared first, so that a closed dataset or an empty name leaves null and not a pointer to an
    // earlier field.
    field_ = nullptr;
    DataSet* dataSet = GetDataSet();
    if (Active() && dataSet != nullptr && !fieldName_.empty()) field_ = dataSet->FindField(fieldName_);
}

bool TsbFieldDataLink::Edit() {
    DataSet* dataSet = GetDataSet();
    if (field_ == nullptr || dataSet == nullptr || field_->ReadOnly() || field_->Calculated() || !dataSet->CanModify())
        return false;
    if (dataSet->State() == dsBrowse) dataSet->Edit();
    // The state is read again after Edit(), so true means that the dataset really is editing or
    // inserting.
    return dataSet->State() == dsEdit || dataSet->State() == dsInsert;
}

void TsbFieldDataLink::WriteText(const std::string& text) {
    if (!Edit()) return;
    // While this is set RecordChanged ignores the notifications of the control's own write. It
    // must be reset on an error too, or later record changes would no longer reach the control.
    writing_ = true;
    try {
        field_->SetAsString(text);
    } catch (...) {
        writing_ = false;
        throw;
    }
    writing_ = false;
}

std::int32_t TsbFieldDataLink::MaxTextLength() const {
    if (field_ == nullptr) return 0;
    const FieldType type = field_->DataType();
    return type == ftString || type == ftFixedChar ? field_->Size() : 0;
}

void TsbFieldDataLink::ActiveChanged() {
    FindField();
    client_.FieldRecordChanged();
}

void TsbFieldDataLink::LayoutChanged() {
    FindField();
    client_.FieldRecordChanged();
}

void TsbFieldDataLink::RecordChanged(Field* field) {
    if (writing_) return;
    // A null field is taken as a change that may concern this field too, so the control is
    // refreshed.
    if (field == nullptr || field == field_) client_.FieldRecordChanged();
}

void TsbFieldDataLink::UpdateData() { client_.FieldUpdateData(); }

void TsbFieldDataLink::EditingChanged() {
    // Only the end of editing refreshes, so the control shows what the field holds after a post or
    // a cancel; the start leaves the text alone.
    if (!Editing()) client_.FieldRecordChanged();
}

// --- the data-aware edit ---

TsbDataAwareEdit::TsbDataAwareEdit(QWidget* parent) : TsbRuleEdit(parent) {
    // textEdited reports the user's changes but not setText, so showing a record does not start
    // dataset editing.
    connect(this, &QLineEdit::textEdited, this, [this] { UserEdited(); });
}

// Detached while the edit is still whole, so that a notification caused by detaching finds a live
// client.
TsbDataAwareEdit::~TsbDataAwareEdit() { link_.SetDataSource(nullptr); }

void TsbDataAwareEdit::SetDataSource(dbfw::DataSource* source) {
    link_.SetDataSource(source);
    FieldRecordChanged();
}

void TsbDataAwareEdit::SetDataField(const std::string& name) { link_.SetFieldName(name); }

void TsbDataAwareEdit::FieldRecordChanged() {
    // Putting the dataset in edit mode for the user's change refreshes the
    // record; the text the user just changed stays.
    if (startingEdit_) return;
    const dbfw::Field* field = link_.GetField();
    showing_ = true;
    setText(field == nullptr ? QString() : TextToQString(field->AsString()));
    showing_ = false;
    setReadOnly(field == nullptr || field->ReadOnly() || field->Calculated());
    ApplyFieldLength();
    // The text now comes from the field, so nothing is pending.
    modified_ = false;
}

void TsbDataAwareEdit::ApplyFieldLength() {
    // A maxLength that differs from the one applied last was set from outside and becomes the
    // edit's own limit. Own 50 with a column of 20 applies 20; if a form then sets 10, own becomes
    // 10 and stays in force. A column length of 0 brings back the own limit.
    if (ownMaxLength_ < 0 || maxLength() != appliedMaxLength_) ownMaxLength_ = maxLength();
    const std::int32_t columnLength = link_.MaxTextLength();
    appliedMaxLength_ = columnLength > 0 && columnLength < ownMaxLength_ ? columnLength : ownMaxLength_;
    if (maxLength() != appliedMaxLength_) setMaxLength(appliedMaxLength_);
}

void TsbDataAwareEdit::FieldUpdateData() {
    // Only a changed text is written, so merely passing through the control does not put the
    // dataset in edit mode.
    if (modified_) {
        modified_ = false;
        link_.WriteText(QStringToStoredText(text()));
    }
}

void TsbDataAwareEdit::UserEdited() {
    if (showing_) return;
    bool editing = false;
    startingEdit_ = true;
    try {
        editing = link_.Edit();
    } catch (...) {
        // The flag must fall before FieldRecordChanged, which returns early while it is set and
        // would leave the rejected text on display.
        startingEdit_ = false;
        FieldRecordChanged();
        HandleApplicationException();
        return;
    }
    startingEdit_ = false;
    if (editing)
        modified_ = true;
    else
        FieldRecordChanged();
}

void TsbDataAwareEdit::PutCleanedText(const QString& text) {
    setText(text);
    // setText emits no textEdited, so the change is marked here; otherwise the cleaned text might
    // never reach the field.
    if (link_.GetField() != nullptr) modified_ = true;
}

void TsbDataAwareEdit::WriteToField() {
    try {
        FieldUpdateData();
    } catch (...) {
        HandleApplicationException();
    }
}

void TsbDataAwareEdit::focusOutEvent(QFocusEvent* event) {
    // The base handler cleans the text first, so what WriteToField stores is already filtered.
    TsbRuleEdit::focusOutEvent(event);
    WriteToField();
}

tsbdbedit::tsbdbedit(QWidget* parent) : TsbDataAwareEdit(parent) {}

tsbPlaindbedit::tsbPlaindbedit(QWidget* parent) : TsbDataAwareEdit(parent) {}

}  // namespace halvo
