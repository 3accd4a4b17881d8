// The archive's edit controls and their character filters.
//
// The archive writes many SQL statements as text with single-quoted values,
// so its edits turn a typed apostrophe into a back-quote, and some accept
// only the characters of names or paths:
//
//   TsbEdit         a plain edit: AlhpaNumOnly, AlhpaDirOnly,
//                   AutoChangeApostrophe
//   tsbdbedit       bound to a dataset field: the same and
//                   AlhpaNumWithSpaceOnly
//   tsbPlaindbedit  bound to a dataset field: AutoChangeApostrophe only
//
// The properties are Qt properties spelt as the forms store them ("Alhpa"),
// defaults False, False, False and True.
//
// Typing: while Ctrl is held (and a filter property is on) nothing is
// filtered, so copy and paste work; otherwise a typed character passes every
// filter that is on, in the order AlhpaNumOnly, AlhpaDirOnly,
// AlhpaNumWithSpaceOnly, then an apostrophe becomes a back-quote; a dropped
// character is not inserted. Control keys (Backspace, Enter, Tab, arrows)
// are never filtered. Leaving the control cleans what a paste brought in:
// the characters the control's filter drops are deleted and apostrophes
// become back-quotes; a data-aware edit then writes its text into the field.
// Every typed character the control refuses (dropped by a filter, or one too
// many for the maximum length), a paste that the length cuts or the filter
// will clean, a text put in (PutText) that the length cuts, and every
// cleaning that deletes characters is signalled (Refused), so that a form
// can say what the control takes (TsbRefusalNote).
#pragma once

#include <QLineEdit>
#include <QMenu>

#include <cstdint>
#include <string>

#include "dbfw_datalink.h"

namespace halvo {

namespace dbfw {
class DataSource;
class Field;
}  // namespace dbfw

// Each returns the character, or 0 to drop it. Letters and digits are the
// ASCII ones; Backspace (8) passes every filter.
char FilterAlphaNumKey(char key);
// And the blank.
char FilterAlphaNumSpaceKey(char key);
// And ":", "\" and "/" (this system's folder separator).
char FilterPathKey(char key);

// The rules an edit applies.
struct TsbEditRules {
    bool AlphaNumOnly = false;
    bool AlphaNumWithSpaceOnly = false;
    bool DirOnly = false;
    bool AutoChangeApostrophe = true;

    bool AnyFilter() const { return AlphaNumOnly || AlphaNumWithSpaceOnly || DirOnly; }
    // The typed character after the filters and the apostrophe rule (a null
    // QChar when dropped).
    QChar FilterTyped(QChar key) const;
    // The text cleaned as on leaving the control.
    QString Clean(const QString& text) const;
};

// The edit behaviour shared by the three controls.
class TsbRuleEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TsbRuleEdit(QWidget* parent = nullptr);

    const TsbEditRules& Rules() const { return rules_; }
    // The control's context menu: the standard one, whose Paste tells of
    // what it could not take as Ctrl+V does.
    QMenu* CreateContextMenu();
    // Whether an action of the standard context menu is its Paste.
    static bool IsPasteAction(const QAction& action);
    // Sets the text as setText does; a text the maximum length cuts is
    // signalled (Refused), as a paste is.
    void PutText(const QString& text);

signals:
    // A typed character was not inserted (its filter dropped it, or the
    // text is at its maximum length), a paste or a put text was cut or a
    // paste holds characters the filter drops, or leaving the control
    // deleted such characters.
    void Refused();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Puts the cleaned text back (the data-aware edits through their field).
    virtual void PutCleanedText(const QString& text);

    TsbEditRules rules_;

private:
    // Pastes through `paste` and emits Refused when the length cut the
    // clipboard's text or the filter will drop some of it.
    template <class Paste>
    void PasteAndTell(Paste paste);

protected:
    // Ctrl was held at the last key press and a filter property is on.
    bool ctrlDown_ = false;
};

class TsbEdit : public TsbRuleEdit {
    Q_OBJECT
    Q_PROPERTY(bool AlhpaNumOnly READ AlhpaNumOnly WRITE SetAlhpaNumOnly)
    Q_PROPERTY(bool AlhpaDirOnly READ AlhpaDirOnly WRITE SetAlhpaDirOnly)
    Q_PROPERTY(bool AutoChangeApostrophe READ AutoChangeApostrophe WRITE SetAutoChangeApostrophe)

public:
    explicit TsbEdit(QWidget* parent = nullptr);

    bool AlhpaNumOnly() const { return rules_.AlphaNumOnly; }
    void SetAlhpaNumOnly(bool value) { rules_.AlphaNumOnly = value; }
    bool AlhpaDirOnly() const { return rules_.DirOnly; }
    void SetAlhpaDirOnly(bool value) { rules_.DirOnly = value; }
    bool AutoChangeApostrophe() const { return rules_.AutoChangeApostrophe; }
    void SetAutoChangeApostrophe(bool value) { rules_.AutoChangeApostrophe = value; }
};

class TsbDataAwareEdit;

// The field link of the archive's data-aware controls: a record change
// refreshes the control, and the control's text goes into the field.
class TsbFieldDataLink : public dbfw::DataLink {
public:
    // Called when the record or the field changed (the control shows the
    // field again) and when the dataset wants the control's pending value
    // (before a post).
    struct Client {
        virtual ~Client() = default;
        virtual void FieldRecordChanged() = 0;
        virtual void FieldUpdateData() = 0;
    };
    explicit TsbFieldDataLink(Client& client) : client_(client) {}

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    // The field of the linked dataset, or null (no dataset, closed, or no
    // such field).
    dbfw::Field* GetField() const { return field_; }
    // Puts the dataset in edit mode when it browses; false when the field
    // cannot be changed.
    bool Edit();
    // Writes the text into the field (the dataset put in edit mode first).
    void WriteText(const std::string& text);
    // The characters a text field holds (its column's length); 0 for other
    // fields and without a field.
    std::int32_t MaxTextLength() const;

protected:
    void ActiveChanged() override;
    void LayoutChanged() override;
    void RecordChanged(dbfw::Field* field) override;
    void UpdateData() override;
    void EditingChanged() override;

private:
    void FindField();

    Client& client_;
    std::string fieldName_;
    dbfw::Field* field_ = nullptr;
    bool writing_ = false;
};

// An edit bound to a dataset field through TsbFieldDataLink: it shows the
// field's text, puts the dataset in edit mode when the user changes the
// text, and writes the text into the field on leaving and before a post.
// Without a field (no source, a closed dataset, an unknown name) or on a
// read-only or calculated field the edit is read-only. The data source belongs to the caller and must outlive the edit or be
// cleared first.
//
// On a text field the edit takes no more characters than the column holds;
// a smaller maximum length set on the edit stays.
class TsbDataAwareEdit : public TsbRuleEdit, private TsbFieldDataLink::Client {
    Q_OBJECT

public:
    explicit TsbDataAwareEdit(QWidget* parent = nullptr);
    ~TsbDataAwareEdit() override;

    dbfw::DataSource* DataSource() const { return link_.GetDataSource(); }
    void SetDataSource(dbfw::DataSource* source);
    const std::string& DataField() const { return link_.FieldName(); }
    void SetDataField(const std::string& name);
    dbfw::Field* Field() const { return link_.GetField(); }

protected:
    void PutCleanedText(const QString& text) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void FieldRecordChanged() override;
    void FieldUpdateData() override;
    void UserEdited();
    // Writes a changed text into the field; errors go to the application's
    // handler.
    void WriteToField();
    // The smaller of the edit's own maximum length and the field's.
    void ApplyFieldLength();

    TsbFieldDataLink link_{*this};
    // The maximum length set on the edit, and the one ApplyFieldLength put
    // there (to tell a new setting from its own).
    int ownMaxLength_ = -1;
    int appliedMaxLength_ = -1;
    bool modified_ = false;
    bool showing_ = false;
    bool startingEdit_ = false;
};

class tsbdbedit : public TsbDataAwareEdit {
    Q_OBJECT
    Q_PROPERTY(bool AlhpaNumOnly READ AlhpaNumOnly WRITE SetAlhpaNumOnly)
    Q_PROPERTY(bool AlhpaNumWithSpaceOnly READ AlhpaNumWithSpaceOnly WRITE SetAlhpaNumWithSpaceOnly)
    Q_PROPERTY(bool AlhpaDirOnly READ AlhpaDirOnly WRITE SetAlhpaDirOnly)
    Q_PROPERTY(bool AutoChangeApostrophe READ AutoChangeApostrophe WRITE SetAutoChangeApostrophe)

public:
    explicit tsbdbedit(QWidget* parent = nullptr);

    bool AlhpaNumOnly() const { return rules_.AlphaNumOnly; }
    void SetAlhpaNumOnly(bool value) { rules_.AlphaNumOnly = value; }
    bool AlhpaNumWithSpaceOnly() const { return rules_.AlphaNumWithSpaceOnly; }
    void SetAlhpaNumWithSpaceOnly(bool value) { rules_.AlphaNumWithSpaceOnly = value; }
    bool AlhpaDirOnly() const { return rules_.DirOnly; }
    void SetAlhpaDirOnly(bool value) { rules_.DirOnly = value; }
    bool AutoChangeApostrophe() const { return rules_.AutoChangeApostrophe; }
    void SetAutoChangeApostrophe(bool value) { rules_.AutoChangeApostrophe = value; }
};

class tsbPlaindbedit : public TsbDataAwareEdit {
    Q_OBJECT
    Q_PROPERTY(bool AutoChangeApostrophe READ AutoChangeApostrophe WRITE SetAutoChangeApostrophe)

public:
    explicit tsbPlaindbedit(QWidget* parent = nullptr);

    bool AutoChangeApostrophe() const { return rules_.AutoChangeApostrophe; }
    void SetAutoChangeApostrophe(bool value) { rules_.AutoChangeApostrophe = value; }
};

}  // namespace halvo
