#include "orxdatetime_format.h"

#include <cstddef>
#include <span>

#include "orxdatetime.h"
#include "orxerror.h"
#include "orxstring_chars.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// ---- Compiling ----------------------------------------------------------------

[[noreturn]] void RaiseFormatError(std::string_view format, std::string_view reason) {
    throw EORXException(errc::FormatString,
                        FormatEngineMessage("Error in the format string %s (%s)",
                                            {format, reason}));
}

// Splits a format into runs of one repeated letter of the given set (case
// counts), filling the components with the upper-cased runs and building the
// template. More runs than components raise tooManyText.
std::string CompileFormat(std::string_view format, const TORXCharSet& letters,
                          std::span<std::string> components, std::string_view tooManyText) {
    std::string templ;
    std::size_t count = 0;
    std::string run;  // the open run as written
    auto closeRun = [&] {
        if (run.empty()) return;
        if (count >= components.size()) RaiseFormatError(format, tooManyText);
        std::string& component = components[count++];
        component.clear();
        for (char c : run) component += UpperCaseChar(c);
        templ += '%';
        templ += component[0];
        run.clear();
    };
    for (char c : format) {
        if (letters.Contains(c)) {
            if (!run.empty() && c != run.back()) closeRun();
            run += c;
        } else {
            closeRun();
            templ += c;
        }
    }
    closeRun();
    return templ;
}

struct TORXRunRule {
    char Letter;
    std::size_t Lengths[2];  // the permitted run lengths
    std::string_view Reason;
};

// Checks one present component against the rule for its letter.
void CheckComponent(std::string_view format, const std::string& component,
                    std::span<const TORXRunRule> rules) {
    for (const TORXRunRule& rule : rules) {
        if (component[0] != rule.Letter) continue;
        if (component.size() != rule.Lengths[0] && component.size() != rule.Lengths[1])
            RaiseFormatError(format, rule.Reason);
        return;
    }
}

constexpr TORXRunRule kDateRules[] = {
    {'D', {1, 2}, "Invalid day (d) component"},
    {'M', {1, 2}, "Invalid month (m) component"},
    // YYY has no meaning of its own and is refused.
    {'Y', {2, 4}, "Invalid year (y) component"},
};

constexpr TORXRunRule kTimeRules[] = {
    {'H', {1, 2}, "Invalid hour (h) component"},
    {'M', {1, 2}, "Invalid minute (m) component"},
    {'S', {1, 2}, "Invalid second (s) component"},
    {'Z', {1, 3}, "Invalid millisecond (z) component"},
    {'N', {1, 1}, "Invalid 12-hour (a) component"},
};

// ---- Writing ------------------------------------------------------------------

// Expands a template: "%" followed by the letter of a component is replaced by
// that component's text (the first component with that letter); every other
// character, a lone "%" included, is copied. The expansion is one pass, so
// inserted texts are never scanned again.
template <std::size_t N, typename TextOf>
std::string ExpandTemplate(const std::string& templ, const std::array<std::string, N>& components,
                           TextOf textOf) {
    std::string out;
    out.reserve(templ.size() + 8);
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '%' && i + 1 < templ.size()) {
            const std::string* match = nullptr;
            for (const std::string& component : components) {
                if (!component.empty() && component[0] == templ[i + 1]) {
                    match = &component;
                    break;
                }
            }
            if (match != nullptr) {
                out += textOf(*match);
                ++i;
                continue;
            }
        }
        out += templ[i];
    }
    return out;
}

std::string TwoDigits(std::int32_t value) { return PadLeftOrCut(IntegerToText(value), 2, '0'); }

// ---- Reading ------------------------------------------------------------------

// The number of a digit run; runs too long for any field fail.
bool RunToNumber(std::string_view run, std::int32_t& value) {
    const std::string digits = StripLeadingZeros(run);
    if (digits.size() > 9) return false;
    value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return true;
}

// The year of a two-digit year in the hundred years that start 50 years
// before the current year.
std::int32_t WindowYear(std::int32_t twoDigits) {
    const std::int32_t pivot = CurrentYear() - 50;
    std::int32_t year = pivot / 100 * 100 + twoDigits;
    if (year < pivot) year += 100;
    return year;
}

// The widest digit run a component takes when the next field follows it
// without a separator ("yyyymmdd", "hhmmss").
std::size_t FieldWidth(const std::string& component) {
    switch (component[0]) {
        case 'Y': return component.size();
        case 'Z': return 3;
        default: return 2;
    }
}

// Walks a template over a text. At each placeholder whose letter belongs to
// the format kind, takeField (component, text, position, widest run) reads the
// field and advances the position, or answers false. A field is as wide as
// its run of digits, unless another field follows it directly: then it takes
// at most its component's width. Literal characters must match.
template <std::size_t N, typename TakeField>
bool WalkTemplate(std::string_view text, const std::string& templ,
                  const std::array<std::string, N>& components, std::string_view letters,
                  TakeField takeField) {
    auto isPlaceholder = [&](std::size_t t) {
        return t + 1 < templ.size() && templ[t] == '%' &&
               letters.find(templ[t + 1]) != std::string_view::npos;
    };
    std::size_t pos = 0;
    std::size_t index = 0;
    for (std::size_t t = 0; t < templ.size() && pos < text.size();) {
        if (!isPlaceholder(t)) {
            if (templ[t] != text[pos]) return false;
            ++t;
            ++pos;
            continue;
        }
        if (index >= N || components[index].empty()) return false;
        const std::string& component = components[index];
        const std::size_t widest =
            isPlaceholder(t + 2) ? FieldWidth(component) : std::string_view::npos;
        if (!takeField(component, text, pos, widest)) return false;
        ++index;
        t += 2;
    }
    return true;
}

// The run of characters of a set at a position; advances the position.
std::string_view TakeRun(std::string_view text, std::size_t& pos, const TORXCharSet& set,
                         std::size_t widest = std::string_view::npos) {
    const std::size_t start = pos;
    while (pos < text.size() && pos - start < widest && set.Contains(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

bool TakeNumber(std::string_view text, std::size_t& pos, std::size_t widest,
                std::int32_t& value) {
    const std::string_view run = TakeRun(text, pos, Digits, widest);
    return !run.empty() && RunToNumber(run, value);
}

// The placeholder letters of the two kinds, as they stand in templates.
constexpr std::string_view kDatePlaceholders = "DMY";
constexpr std::string_view kTimePlaceholders = "HMSZN";

}  // namespace

TORXDateFormat ParseDateFormat(std::string_view format) {
    TORXDateFormat result;
    result.Template =
        CompileFormat(format, DateFormatLetters, result.Components, "Too many date components");
    for (const std::string& component : result.Components) {
        if (component.empty())
            RaiseFormatError(format, "Missing year (y), month (m), or day (d) component");
        CheckComponent(format, component, kDateRules);
    }
    return result;
}

TORXTimeFormat ParseTimeFormat(std::string_view format, std::string_view amText,
                               std::string_view pmText) {
    TORXTimeFormat result;
    result.Template =
        CompileFormat(format, TimeFormatLetters, result.Components, "Too many time components");
    for (std::size_t i = 0; i < result.Components.size(); ++i) {
        const std::string& component = result.Components[i];
        if (component.empty()) {
            if (i < 2) RaiseFormatError(format, "Missing hour (h) or minute (m) component");
            continue;
        }
        CheckComponent(format, component, kTimeRules);
    }
    result.AmText = amText;
    result.PmText = pmText;
    return result;
}

std::string FormatDateWithFormat(std::int32_t date, const TORXDateFormat& format) {
    const TORXDateFields f = SplitDate(date);
    return ExpandTemplate(format.Template, format.Components, [&](const std::string& c) {
        if (c == "YYYY") return IntegerToText(f.Year);
        if (c == "YY") return RightText(IntegerToText(f.Year), 2);
        if (c == "MM") return TwoDigits(f.Month);
        if (c == "M") return IntegerToText(f.Month);
        if (c == "DD") return TwoDigits(f.Day);
        if (c == "D") return IntegerToText(f.Day);
        return "%" + c.substr(0, 1);  // a component no compiled format holds
    });
}

std::string FormatTimeWithFormat(std::int32_t time, const TORXTimeFormat& format) {
    TORXTimeFields f = SplitTime(time);
    bool pm = false;
    bool twelveHour = false;
    for (const std::string& c : format.Components) twelveHour = twelveHour || c == "N";
    if (twelveHour) {
        pm = f.Hour >= 12;
        if (f.Hour == 0) f.Hour = 12;
        else if (f.Hour > 12) f.Hour -= 12;
    }
    return ExpandTemplate(format.Template, format.Components, [&](const std::string& c) {
        if (c == "HH") return TwoDigits(f.Hour);
        if (c == "H") return IntegerToText(f.Hour);
        if (c == "MM") return TwoDigits(f.Minute);
        if (c == "M") return IntegerToText(f.Minute);
        if (c == "SS") return TwoDigits(f.Second);
        if (c == "S") return IntegerToText(f.Second);
        if (c == "ZZZ") return PadLeftOrCut(IntegerToText(f.MSecond), 3, '0');
        if (c == "Z") return IntegerToText(f.MSecond);
        if (c == "N") return pm ? format.PmText : format.AmText;
        return "%" + c.substr(0, 1);
    });
}

std::string FormatTimestampWithFormat(std::int64_t timestamp, const TORXDateFormat& dateFormat,
                                      const TORXTimeFormat& timeFormat) {
    return FormatDateWithFormat(TimestampDatePart(timestamp), dateFormat) + ' ' +
           FormatTimeWithFormat(TimestampTimePart(timestamp), timeFormat);
}

bool ParseDateWithFormat(std::string_view text, const TORXDateFormat& format, std::int32_t& date) {
    date = 0;
    TORXDateFields f;
    const bool matched = WalkTemplate(
        text, format.Template, format.Components, kDatePlaceholders,
        [&](const std::string& c, std::string_view s, std::size_t& pos, std::size_t widest) {
            std::int32_t n = 0;
            if (!TakeNumber(s, pos, widest, n)) return false;
            switch (c[0]) {
                case 'Y': f.Year = c.size() == 2 ? WindowYear(n) : n; break;
                case 'M': f.Month = n; break;
                default: f.Day = n; break;
            }
            return true;
        });
    return matched && EncodeDate(f, false, date);
}

bool ParseTimeWithFormat(std::string_view text, const TORXTimeFormat& format, std::int32_t& time) {
    time = 0;
    TORXTimeFields f;
    enum { kNoMarker, kAm, kPm } marker = kNoMarker;
    const bool matched = WalkTemplate(
        text, format.Template, format.Components, kTimePlaceholders,
        [&](const std::string& c, std::string_view s, std::size_t& pos, std::size_t widest) {
            if (c[0] == 'N') {
                // The AM or PM text as the format gives it (any letters:
                // "vm" and "nm" as well as "AM" and "PM"), the longer one
                // tried first so that a text that starts with the other is
                // read whole.
                const std::string_view rest = s.substr(pos);
                const auto takes = [&](const std::string& marker) {
                    return !marker.empty() && rest.size() >= marker.size() &&
                           SameTextNoCase(rest.substr(0, marker.size()), marker);
                };
                const bool pmFirst = format.PmText.size() > format.AmText.size();
                if (pmFirst && takes(format.PmText)) {
                    marker = kPm;
                    pos += format.PmText.size();
                } else if (takes(format.AmText)) {
                    marker = kAm;
                    pos += format.AmText.size();
                } else if (takes(format.PmText)) {
                    marker = kPm;
                    pos += format.PmText.size();
                } else {
                    return false;
                }
                return true;
            }
            std::int32_t n = 0;
            if (!TakeNumber(s, pos, widest, n)) return false;
            switch (c[0]) {
                case 'H': f.Hour = n; break;
                case 'M': f.Minute = n; break;
                case 'S': f.Second = n; break;
                default: f.MSecond = n; break;
            }
            return true;
        });
    if (!matched) return false;
    // The marker applies to the hour wherever it stands in the format.
    if (marker == kAm && f.Hour == 12) f.Hour = 0;
    if (marker == kPm && f.Hour < 12) f.Hour += 12;
    return EncodeTime(f, time);
}

bool ParseTimestampWithFormat(std::string_view text, const TORXDateFormat& dateFormat,
                              const TORXTimeFormat& timeFormat, std::int64_t& timestamp) {
    timestamp = 0;
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    std::int32_t date = 0;
    std::int32_t time = 0;
    if (!ParseDateWithFormat(text.substr(0, space), dateFormat, date) ||
        !ParseTimeWithFormat(text.substr(space + 1), timeFormat, time))
        return false;
    timestamp = DateToTimestamp(date) + time;
    return true;
}

// ---- Numbers and Booleans -------------------------------------------------------

namespace {

std::string ReplaceChar(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

// Reads the engine's number text after putting "." in place of the decimal
// character; the strict reader's error becomes false and 0.
template <typename T>
bool ReadNumber(std::string_view text, char decimalChar, T& value, T (*read)(std::string_view)) {
    value = 0;
    try {
        value = read(ReplaceChar(std::string(text), decimalChar, '.'));
        return true;
    } catch (const EORXRuntimeError&) {
        return false;
    }
}

}  // namespace

std::string FormatFloatWithDecimalChar(char decimalChar, double value) {
    return ReplaceChar(DoubleToText(value), '.', decimalChar);
}

std::string FormatDecimalWithDecimalChar(char decimalChar, std::int64_t value) {
    return ReplaceChar(CurrencyToText(value), '.', decimalChar);
}

bool ParseFloatWithDecimalChar(std::string_view text, char decimalChar, double& value) {
    return ReadNumber(text, decimalChar, value, TextToDouble);
}

bool ParseDecimalWithDecimalChar(std::string_view text, char decimalChar, std::int64_t& value) {
    return ReadNumber(text, decimalChar, value, TextToCurrency);
}

std::string FormatBooleanWithTexts(bool value, std::string_view trueText,
                                   std::string_view falseText) {
    return std::string(value ? trueText : falseText);
}

bool ParseBooleanWithTexts(std::string_view text, std::string_view trueText,
                           std::string_view falseText, bool& value) {
    value = SameTextNoCase(text, trueText);
    return value || SameTextNoCase(text, falseText);
}

}  // namespace halvo
