// What the report search panels decide without a display.
#include "sbsearchvalue.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdio>

#include "orxstring_collate.h"

namespace halvo {

namespace {

// Tries the locale's short and long formats first and the short format with a four-digit year
// last. The whole text has to match one of them, so a valid date followed by other characters
// fails.
bool IsDate(const QString& text) {
    const QLocale locale;
    if (locale.toDate(text, QLocale::ShortFormat).isValid() || locale.toDate(text, QLocale::LongFormat).isValid())
        return true;
    // The short format with a four-digit year.
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // The test for "yyyy" comes first because replacing "yy" in a format that already has four
    // would double it to eight letters. A short format of "M/d/yy" becomes "M/d/yyyy", which
    // accepts 3/14/2024.
    if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return locale.toDate(text, format).isValid();
}

bool IsTime(const QString& text) {
    const QLocale locale;
    return locale.toTime(text, QLocale::ShortFormat).isValid() || locale.toTime(text, QLocale::LongFormat).isValid();
}

bool IsDateTime(const QString& text) {
    const QLocale locale;
    if (locale.toDateTime(text, QLocale::ShortFormat).isValid() ||
        locale.toDateTime(text, QLocale::LongFormat).isValid())
        return true;
    // A date without a time also passes as a date-time, in any of the forms IsDate takes.
    return IsDate(text);
}

QString WithoutGroupSeparators(const QString& text) {
    QString plain = text;
    plain.remove(QLocale().groupSeparator());
    return plain;
}

}  // namespace

const char* SearchOperatorLabel(TppSearchOperatorType op) {
    // Indexed by the operator's value, so the order must match TppSearchOperatorType: soBetween is
    // 8 and finds "is between". A new operator needs its label at the same position.
    static constexpr const char* kLabels[] = {
        "is equal to",     "is not equal to", "is less than",     "is less than or equal to",
        "is greater than", "is greater than or equal to",        "is like",        "is not like",
        "is between",      "is not between",  "is in list",       "is not in list", "is blank", "is not blank"};
    // The cast to an unsigned type turns a negative value into a very large one, so the single
    // upper bound check below covers both ends and gives "".
    const auto index = static_cast<std::size_t>(op);
    return index < std::size(kLabels) ? kLabels[index] : "";
}

TSearchPanelKind SearchPanelKind(TppSearchOperatorType op) {
    if (op == soBetween || op == soNotBetween) return TSearchPanelKind::Between;
    if (op == soInList || op == soNotInList) return TSearchPanelKind::InList;
    return TSearchPanelKind::Simple;
}

std::string TabOrderKey(std::int32_t tabOrder) {
    char text[32];
    // Padding on the left makes text order follow number order for tab orders from zero up: 9
    // becomes seven blanks and "9", which sorts before six blanks and "10". Unpadded, "10" would
    // come first.
    std::snprintf(text, sizeof text, "%8d", static_cast<int>(tabOrder));
    return text;
}

bool IsReportLookupFieldName(const std::string& fieldName) { return SameTextNoCase(fieldName, "Service Code"); }

std::string CheckSearchValue(TppDataType type, bool mandatory, const QString& text) {
    if (text.isEmpty()) return mandatory ? kSearchValueRequired : "";
    const std::string shown = text.toStdString();
    bool ok = true;
    switch (type) {
        case TppDataType::dtBoolean:
            // Only the first character counts, in either case, so "Yes", "f" and "1" all pass. The
            // empty text has already returned, so at(0) is in range.
            if (!QStringLiteral("01FNTY").contains(text.at(0).toUpper())) return "Value must be either True or False.";
            return "";
        case TppDataType::dtDate:
            return IsDate(text) ? "" : shown + " is not a valid date.";
        case TppDataType::dtTime:
            return IsTime(text) ? "" : shown + " is not a valid time.";
        case TppDataType::dtDateTime:
            return IsDateTime(text) ? "" : shown + " is not a valid datetime.";
        case TppDataType::dtInteger:
        case TppDataType::dtLongint:
            // The separators are removed first because the C locale is used for the digits: with a
            // comma as separator "1,234" is read as 1234, while "12.5" is refused as not whole.
            QLocale::c().toLongLong(WithoutGroupSeparators(text), &ok);
            break;
        case TppDataType::dtSingle:
        case TppDataType::dtDouble:
        case TppDataType::dtExtended:
        case TppDataType::dtCurrency:
            // The user's locale is used here, unlike for whole numbers, because the decimal sign
            // depends on it.
            QLocale().toDouble(WithoutGroupSeparators(text), &ok);
            break;
        default:
            return "";
    }
    return ok ? "" : shown + " is not a valid number.";
}

}  // namespace halvo
