/*
 * Keeps a date purely as text in a line edit: Date() parses the text anew on each call and
 * SetDate() replaces it. The popup calendar starts on the parsed day and hands the picked one back
 * through SetDate(), so typing and picking end in the same text. Leaving the edit compares the
 * parsed date with the clock and may open a question, which itself moves the focus; a flag
 * therefore spans the time the question is open.
 */
#include "sbdatetimeedit.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QStyle>

#include "orxdatetime.h"
#include "sbdialogs.h"

namespace halvo {

namespace {

QDateTime Now() {
    const TORXTimestampFields now = ReadWallClock(false);
    return QDateTime(QDate(now.Year, now.Month, now.Day), QTime(now.Hour, now.Minute, now.Second, now.MSecond));
}

QString ShortFormat() { return QLocale().dateFormat(QLocale::ShortFormat); }

}  // namespace

TsbDateEdit::TsbDateEdit(QWidget* parent) : QLineEdit(parent) {
    calendar_ = new QCalendarWidget(this);
    // The popup flag makes this child a window of its own, so DropDown() has to place it in global
    // coordinates.
    calendar_->setWindowFlags(Qt::Popup);
    calendar_->setObjectName(QStringLiteral("Calendar"));
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate date) {
        SetDate(date);
        calendar_->hide();
        setFocus();
    });
    // Enter on a day emits activated without a click, so the keyboard needs this second
    // connection.
    connect(calendar_, &QCalendarWidget::activated, this, [this](QDate date) {
        SetDate(date);
        calendar_->hide();
        setFocus();
    });
    QAction* button = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    button->setObjectName(QStringLiteral("DropDownButton"));
    connect(button, &QAction::triggered, this, &TsbDateEdit::DropDown);
}

QDate TsbDateEdit::Date() const {
    const QString text = this->text().trimmed();
    if (text.isEmpty()) return {};
    const QString format = ShortFormat();
    QDate date = QLocale().toDate(text, format);
    // Text that does not fit the short format gets a second chance as a long date.
    if (!date.isValid()) date = QLocale().toDate(text, QLocale::LongFormat);
    if (!date.isValid()) return {};
    // A two-digit year reads as 19xx: move it into the window around now.
    if (!format.contains(QStringLiteral("yyyy")) && format.contains(QStringLiteral("yy"))) {
        // With 2025 as the current year, "30" read as 1930 is below 1945 and becomes 2030, while
        // "60" read as 1960 stays.
        const int year = Now().date().year();
        while (date.year() < year - 80) date = date.addYears(100);
        while (date.year() > year + 20) date = date.addYears(-100);
    }
    return date;
}

void TsbDateEdit::SetDate(const QDate& date) {
    setText(date.isValid() ? QLocale().toString(date, ShortFormat()) : QString());
}

void TsbDateEdit::DropDown() {
    const QDate date = Date();
    calendar_->setSelectedDate(date.isValid() ? date : Now().date());
    calendar_->move(mapToGlobal(QPoint(0, height())));
    calendar_->show();
    calendar_->setFocus();
}

void TsbDateEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F4 || (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
        DropDown();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

tsbdateTimeEdit::tsbdateTimeEdit(QWidget* parent) : TsbDateEdit(parent) {}

void tsbdateTimeEdit::focusOutEvent(QFocusEvent* event) {
    // The drop-down calendar, a popup or another window taking the focus
    // for a while do not leave the edit for another control.
    const bool staying = Calendar()->isVisible() || event->reason() == Qt::PopupFocusReason ||
                         event->reason() == Qt::ActiveWindowFocusReason;
    if (futureDateCheck_ && !asking_ && !staying && !text().isEmpty()) {
        const QDate date = Date();
        // The date counts from its midnight, so today is not in the future but tomorrow is.
        if (date.isValid() && QDateTime(date, QTime(0, 0)) > Now()) {
            // The box takes the focus while it is open; the flag stops a further focus loss from
            // asking again.
            asking_ = true;
            const bool keep = AskYesNoBox(this, kFutureDateQuestion);
            asking_ = false;
            if (!keep) {
                clear();
                setFocus();
                clear();
            }
        }
    }
    TsbDateEdit::focusOutEvent(event);
}

}  // namespace halvo
