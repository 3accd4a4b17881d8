// What the report search panels decide without a display: the data types
// and search operators of a report's search fields, the operators' labels,
// which panel an operator takes, the order of the search tabs and the check
// of a typed search value.
//
// Values are checked in the locale's formats: dates, times and date-times
// in its short or long format (a two-digit year as the date edit reads it
// is not accepted here: the check is the text as a whole), numbers after
// its thousand separators are removed.
#pragma once

#include <cstdint>
#include <string>

class QString;

namespace halvo {

// Scoped: the engine's own column types use the same short names.
enum class TppDataType : std::int32_t {
    dtBoolean,
    dtDate,
    dtTime,
    dtDateTime,
    dtInteger,
    dtSingle,
    dtDouble,
    dtExtended,
    dtCurrency,
    dtChar,
    dtString,
    dtVariant,
    dtLongint,
    dtBLOB,
    dtMemo,
    dtGraphic,
    dtNotKnown,
};

enum TppSearchOperatorType : std::int32_t {
    soEqual,
    soNotEqual,
    soLessThan,
    soLessThanOrEqualTo,
    soGreaterThan,
    soGreaterThanOrEqualTo,
    soLike,
    soNotLike,
    soBetween,
    soNotBetween,
    soInList,
    soNotInList,
    soBlank,
    soNotBlank,
};

// "is equal to" .. "is not blank".
const char* SearchOperatorLabel(TppSearchOperatorType op);

enum class TSearchPanelKind { Simple, Between, InList };
TSearchPanelKind SearchPanelKind(TppSearchOperatorType op);

// The tab order as the tabs are sorted: the number right-aligned in eight
// characters.
std::string TabOrderKey(std::int32_t tabOrder);

// Whether the field takes the archive's lookup editor ("Service Code",
// letter case aside).
bool IsReportLookupFieldName(const std::string& fieldName);

inline constexpr char kSearchValueRequired[] = "Search value must be entered.";

// The check of one editor's text: empty when it passes, else the message.
std::string CheckSearchValue(TppDataType type, bool mandatory, const QString& text);

}  // namespace halvo
