// The SQL lines of an archive list's query and the list's comma-separated
// export.
//
// List query lines: "Select ", one line per column (the name in double
// quotes, a comma after every one but the last), "From " + table, and
// "Where " + condition when there is one; the sort adds a last line
// "Order By " + prefix + "\"column\" " + ("" or "DESC").
//
// Export file: the title line, then one line per row; every non-empty value
// in double quotes with its inner double quotes doubled (so a value holding
// a quote or a line break reads back whole), an empty value as nothing,
// values separated by ",", each line ended by CR LF. Text is written as
// UTF-8.
#pragma once

#include <string>
#include <vector>

#include "dbfw_strings.h"

namespace halvo {

namespace dbfw {
class DataSet;
}

// The query lines of a list over the columns (empty condition: no Where
// line).
dbfw::Strings ListQueryLines(const std::vector<std::string>& columns, const std::string& table,
                             const std::string& condition);
// Replaces a last line that contains "Order By" by the sort line of the
// column, or appends it.
void SetOrderByLine(dbfw::Strings& lines, const std::string& prefix, const std::string& column, bool ascending);

// One export line of the values (1252 text), CR LF included.
std::string CsvLine(const std::vector<std::string>& values);

// A column of an export: the dataset's field and the title written for it
// ("~" becomes a blank).
struct TExportColumn {
    std::string FieldName;
    std::string Title;
};

// Writes the titles and every record of the dataset, from the first, to the
// file as UTF-8; the dataset returns to the record it was on. Values are the
// fields' display texts. Raises dbfw::DatabaseError when the file cannot be
// written (nothing is left half-written under the name: the text goes to
// the file in one write).
void ExportCsvFile(dbfw::DataSet& dataSet, const std::vector<TExportColumn>& columns, const std::string& fileName);

}  // namespace halvo
