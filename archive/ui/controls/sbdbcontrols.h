// Data-aware controls of the archive's entry forms besides the edits
// (sbedit.h): a check box, a memo, a drop-down list and a date edit, each
// bound to a dataset field through TsbFieldDataLink. Each shows its field
// whenever the record changes; a change by the user puts the dataset in
// edit mode and goes into the field at once (the memo's text also before a
// post). Without a field the control is disabled for input. The data
// source belongs to the form and must outlive the control or be cleared
// first.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>

#include "sbdatetimeedit.h"
#include "sbedit.h"

namespace halvo {

// A check box on a Boolean (or "True"/"False" text) field.
class TsbDBCheckBox : public QCheckBox, private TsbFieldDataLink::Client {
    Q_OBJECT

public:
    explicit TsbDBCheckBox(const QString& caption, QWidget* parent = nullptr);
    ~TsbDBCheckBox() override;
    void SetDataSource(dbfw::DataSource* source);
    void SetDataField(const std::string& name) { link_.SetFieldName(name); }

private:
    void FieldRecordChanged() override;
    void FieldUpdateData() override {}
    void UserToggled(bool checked);

    TsbFieldDataLink link_{*this};
    bool showing_ = false;
};

// A memo on a text or memo field.
class TsbDBMemo : public QPlainTextEdit, private TsbFieldDataLink::Client {
    Q_OBJECT

public:
    explicit TsbDBMemo(QWidget* parent = nullptr);
    ~TsbDBMemo() override;
    void SetDataSource(dbfw::DataSource* source);
    void SetDataField(const std::string& name) { link_.SetFieldName(name); }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void FieldRecordChanged() override;
    void FieldUpdateData() override;
    void UserChanged();

    TsbFieldDataLink link_{*this};
    bool showing_ = false;
    bool modified_ = false;
};

// A drop-down list of fixed entries whose text is the field's value.
class TsbDBComboBox : public QComboBox, private TsbFieldDataLink::Client {
    Q_OBJECT

public:
    explicit TsbDBComboBox(QWidget* parent = nullptr);
    ~TsbDBComboBox() override;
    void SetDataSource(dbfw::DataSource* source);
    void SetDataField(const std::string& name) { link_.SetFieldName(name); }
    // Read-only: the entry cannot be changed.
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool ReadOnly() const { return readOnly_; }
    // Selects the entry of the text (none when absent) and writes it.
    void SetValueText(const std::string& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showPopup() override;

private:
    void FieldRecordChanged() override;
    void FieldUpdateData() override {}
    void UserChose(int index);

    TsbFieldDataLink link_{*this};
    bool showing_ = false;
    bool readOnly_ = false;
};

// The date edit with the future-date check on a date field.
class TsbDBDateEdit : public tsbdateTimeEdit, private TsbFieldDataLink::Client {
    Q_OBJECT

public:
    explicit TsbDBDateEdit(QWidget* parent = nullptr);
    ~TsbDBDateEdit() override;
    void SetDataSource(dbfw::DataSource* source);
    void SetDataField(const std::string& name) { link_.SetFieldName(name); }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void FieldRecordChanged() override;
    void FieldUpdateData() override;
    void UserEdited();

    TsbFieldDataLink link_{*this};
    bool showing_ = false;
    bool modified_ = false;
};

}  // namespace halvo
