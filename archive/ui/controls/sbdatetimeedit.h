// The archive's date edits. `TsbDateEdit` is a text edit holding a date in
// the locale's short date format, with a drop-down calendar (its button,
// Alt+Down or F4); an empty text holds no date. `tsbdateTimeEdit` adds the
// future-date check: with FutureDateCheck on, leaving the edit with a date
// later than now (the injectable wall clock, local time) asks the user to
// confirm it, and No empties the edit and keeps the focus in it.
#pragma once

#include <QDate>
#include <QLineEdit>

class QCalendarWidget;

namespace halvo {

inline constexpr char kFutureDateQuestion[] =
    "You have entered a future date.  Do you want to continue with the future date?";

class TsbDateEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TsbDateEdit(QWidget* parent = nullptr);

    // The date of the text; invalid when the text is empty or no date.
    // A two-digit year lies within 80 years before and 20 after the
    // current year.
    QDate Date() const;
    // Shows the date (an invalid date empties the text).
    void SetDate(const QDate& date);
    // The drop-down calendar, open while it is visible.
    QCalendarWidget* Calendar() const { return calendar_; }
    void DropDown();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCalendarWidget* calendar_ = nullptr;
};

class tsbdateTimeEdit : public TsbDateEdit {
    Q_OBJECT
    Q_PROPERTY(bool FutureDateCheck READ FutureDateCheck WRITE SetFutureDateCheck)

public:
    explicit tsbdateTimeEdit(QWidget* parent = nullptr);

    bool FutureDateCheck() const { return futureDateCheck_; }
    void SetFutureDateCheck(bool value) { futureDateCheck_ = value; }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool futureDateCheck_ = false;
    bool asking_ = false;
};

}  // namespace halvo
