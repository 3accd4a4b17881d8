// The document search condition: the "Where" line the search panel above
// the document list puts into the list's query, and the exchange of that
// line in the query's SQL lines.
//
// Every typed value goes into the condition through one literal writer:
// apostrophes doubled, line breaks as blanks, and text Windows-1252 cannot
// hold refused. Integers must read as whole numbers and dates as dates, so
// no typed text can change what the statement does; a refused value raises
// dbfw::DatabaseError before anything changes.
#pragma once

#include <QDate>
#include <QString>

#include <array>
#include <string>
#include <vector>

#include "sbarchivestate.h"

namespace halvo {

// A date field's text and the date it reads as (invalid when it reads as
// none); the search panel's date edits parse with the locale's short date
// format.
struct TDocumentSearchDate {
    QString Text;
    QDate Date;
};

// What the search fields hold. Disabled fields are ignored whatever they
// hold.
struct TDocumentSearchValues {
    std::array<QString, 10> Strings;  // String 1 .. String 10
    std::array<QString, 3> Integers;  // Integer 1 .. Integer 3
    std::array<TDocumentSearchDate, 3> Dates;
    std::array<bool, 3> Logicals{};
    QString Category;
    QString Notes;
    TDocumentSearchDate DateScanned;
    QString SearchAll;
};

// The text as a quoted SQL literal: apostrophes doubled, carriage returns
// and line feeds as blanks; a character 1252 cannot store raises
// "Text contains a character that cannot be stored (U+<hex>)".
std::string SqlTextLiteral(const QString& text);
// The LIKE pattern of a search text between quotes: "%", the text with every
// blank as "%", "%". The text's own "%", "_" and "\" are escaped with "\"
// and " ESCAPE '\'" follows, only when the text holds one of them.
std::string SqlContainsPattern(const QString& text);

// The condition of the filled fields ("Where " and the conditions joined
// with " and "), empty when no field adds one. Each denied category adds
// "Document Category"<>'name', also when a category is given. Raises
// "'<text>' is not a valid integer value" and "'<text>' is not a valid
// date" for such fields.
std::string BuildDocumentFilter(const TDocArchiveOptions& options, const TDocumentSearchValues& values,
                                const std::vector<std::string>& deniedCategories);

// Puts the condition into a list query's SQL lines: the first line starting
// with "Order" (any case) is found; when the line above starts with "Where"
// it is the old condition, replaced by a non-empty new one or deleted for an
// empty one; otherwise a non-empty condition goes in before the "Order"
// line. True when the lines changed (the old condition differs from the new
// one); false and unchanged without an "Order" line.
bool PutDocumentFilter(const std::string& condition, std::vector<std::string>& lines);

}  // namespace halvo
