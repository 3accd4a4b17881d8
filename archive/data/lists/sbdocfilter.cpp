/*
 * Turns the values of the search fields into one "Where" line and exchanges that line in a list
 * query. BuildDocumentFilter collects a condition for each filled field, with typed text passing
 * through SqlTextLiteral or SqlContainsPattern, and joins them; PutDocumentFilter then works on
 * the finished text alone. The two share no state, and an empty condition is a normal result: it
 * takes an old "Where" line out.
 */
#include "sbdocfilter.h"

#include "dbfw_errors.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"
#include "orxtypefunc.h"
#include "sbarchiveoptions.h"
#include "sbsystem.h"

namespace halvo {

namespace {

// The text as engine text with line breaks as blanks.
std::string StoredText(const QString& text) {
    std::string stored = QStringToStoredText(text);
    for (char& c : stored)
        if (c == '\r' || c == '\n') c = ' ';
    return stored;
}

// Expects text already converted to engine text, which is why patterns and denied category names
// come here directly. O'Neil becomes 'O''Neil'.
std::string Quoted(const std::string& stored) {
    std::string literal = "'";
    for (char c : stored) {
        if (c == '\'') literal += '\'';
        literal += c;
    }
    return literal + "'";
}

// Whole days only, as a QDate has no time: 1900-01-01 gives 2.
double OleDate(const QDate& date) { return static_cast<double>(QDate(1899, 12, 30).daysTo(date)); }

std::string DateCondition(const std::string& column, const TDocumentSearchDate& date) {
    if (!date.Date.isValid())
        dbfw::RaiseDatabaseError("'" + StoredText(date.Text) + "' is not a valid date");
    return "\"" + column + "\"=Date '" + FormatIsoDate(OleDate(date.Date)) + "'";
}

}  // namespace

std::string SqlTextLiteral(const QString& text) { return Quoted(StoredText(text)); }

std::string SqlContainsPattern(const QString& text) {
    std::string pattern = "%";
    bool escaped = false;
    // Line breaks are already blanks here, so they turn into "%" as well. "50% off" becomes
    // '%50\%%off%' ESCAPE '\': the typed "%" is escaped, the blank is a wildcard.
    for (char c : StoredText(text)) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
            escaped = true;
        }
        pattern += c == ' ' ? '%' : c;
    }
    pattern += '%';
    // Quoting comes last so that apostrophes inside the pattern are doubled too.
    return Quoted(pattern) + (escaped ? " ESCAPE '\\'" : "");
}

std::string BuildDocumentFilter(const TDocArchiveOptions& options, const TDocumentSearchValues& values,
                                const std::vector<std::string>& deniedCategories) {
    std::vector<std::string> conditions;
    for (std::size_t i = 0; i < values.Strings.size(); ++i)
        if (!options.StringDisabled[i] && !values.Strings[i].isEmpty())
            conditions.push_back("\"String " + std::to_string(i + 1) + "\"=" + SqlTextLiteral(values.Strings[i]));
    for (std::size_t i = 0; i < values.Integers.size(); ++i) {
        if (options.IntegerDisabled[i] || values.Integers[i].isEmpty()) continue;
        const std::string text = StoredText(values.Integers[i]);
        const std::string number = TrimChar(text, ' ');
        // The number goes into the statement without quotes, so this test is what keeps other text
        // out of it. The message shows the text before trimming.
        if (!IsIntegerText(number, true)) dbfw::RaiseDatabaseError("'" + text + "' is not a valid integer value");
        conditions.push_back("\"Integer " + std::to_string(i + 1) + "\"=" + number);
    }
    // The text decides whether the field counts as filled, not the date: text that reads as no
    // date must reach DateCondition and raise instead of being ignored.
    for (std::size_t i = 0; i < values.Dates.size(); ++i)
        if (!options.DateDisabled[i] && !values.Dates[i].Text.isEmpty())
            conditions.push_back(DateCondition("Date " + std::to_string(i + 1), values.Dates[i]));
    // A false logical adds nothing; it does not ask for rows where the field is False.
    for (std::size_t i = 0; i < values.Logicals.size(); ++i)
        if (!options.LogicalDisabled[i] && values.Logicals[i])
            conditions.push_back("\"Logical " + std::to_string(i + 1) + "\"=True");
    if (!values.Category.isEmpty())
        conditions.push_back("\"Document Category\"=" + SqlTextLiteral(values.Category));
    // A chosen category never opens a denied one.
    for (const std::string& name : deniedCategories) conditions.push_back("\"Document Category\"<>" + Quoted(name));
    if (!options.NotesDisabled && !values.Notes.isEmpty())
        conditions.push_back("\"Notes\" LIKE " + SqlContainsPattern(values.Notes));
    if (!values.DateScanned.Text.isEmpty()) conditions.push_back(DateCondition("Date Scanned", values.DateScanned));
    if (!values.SearchAll.isEmpty()) conditions.push_back("\"All Index\" LIKE " + SqlContainsPattern(values.SearchAll));
    if (conditions.empty()) return {};
    std::string where = "Where ";
    for (std::size_t i = 0; i < conditions.size(); ++i) where += (i == 0 ? "" : " and ") + conditions[i];
    return where;
}

bool PutDocumentFilter(const std::string& condition, std::vector<std::string>& lines) {
    // The length test makes lines shorter than five characters fail; both words compared here have
    // exactly five.
    const auto startsWith = [](const std::string& line, const char* word) {
        return line.size() >= 5 && SameTextNoCase(line.substr(0, 5), word);
    };
    std::size_t order = 0;
    while (order < lines.size() && !startsWith(lines[order], "Order")) ++order;
    if (order == lines.size()) return false;
    // The test of order comes first because lines[order - 1] does not exist when "Order" is the
    // first line.
    if (order > 0 && startsWith(lines[order - 1], "Where")) {
        if (lines[order - 1] == condition) return false;
        if (condition.empty())
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(order - 1));
        else
            lines[order - 1] = condition;
        return true;
    }
    if (condition.empty()) return false;
    // The "Order" line is moved out before its slot is overwritten and then goes to the end:
    // Select, From, Order becomes Select, From, Where, Order.
    std::string orderLine = std::move(lines[order]);
    lines[order] = condition;
    lines.push_back(std::move(orderLine));
    return true;
}

}  // namespace halvo
