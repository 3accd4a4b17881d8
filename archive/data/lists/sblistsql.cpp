// The list query's lines and the list export.
#include "sblistsql.h"

#include <QFile>
#include <QSaveFile>

#include "dbfw_dataset.h"
#include "dbfw_errors.h"
#include "dbfw_fields.h"
#include "qttext.h"
#include "sbdbfunct.h"
#include "sbquery.h"

namespace halvo {

// Column names are quoted here, while the table goes in as given, so a name that needs quotes must
// arrive with them. The condition comes without the word "Where".
dbfw::Strings ListQueryLines(const std::vector<std::string>& columns, const std::string& table,
                             const std::string& condition) {
    dbfw::Strings lines;
    lines.Add("Select ");
    for (std::size_t i = 0; i < columns.size(); ++i)
        lines.Add(QuoteSQLName(columns[i]) + (i + 1 < columns.size() ? "," : ""));
    lines.Add("From " + table);
    if (!condition.empty()) lines.Add("Where " + condition);
    return lines;
}

void SetOrderByLine(dbfw::Strings& lines, const std::string& prefix, const std::string& column, bool ascending) {
    std::vector<std::string> kept = lines.Lines();
    // Only the last line is examined, and "Order By" must match in case, so the ordering has to
    // stay the last line for a new sort to replace the old one. The prefix goes in unquoted before
    // the quoted column.
    if (!kept.empty() && kept.back().find("Order By") != std::string::npos) kept.pop_back();
    kept.push_back("Order By " + prefix + QuoteSQLName(column) + " " + (ascending ? "" : "DESC"));
    dbfw::Strings result;
    for (std::string& line : kept) result.Add(std::move(line));
    lines.Assign(result);
}

// An empty value leaves nothing between its commas: a, empty and b"c give "a",,"b""c" and a line
// end.
std::string CsvLine(const std::vector<std::string>& values) {
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line += ',';
        if (values[i].empty()) continue;
        line += '"';
        for (char c : values[i]) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    line += "\r\n";
    return line;
}

void ExportCsvFile(dbfw::DataSet& dataSet, const std::vector<TExportColumn>& columns, const std::string& fileName) {
    std::vector<std::string> titles;
    for (const TExportColumn& column : columns) {
        std::string title = column.Title;
        for (char& c : title)
            if (c == '~') c = ' ';
        titles.push_back(std::move(title));
    }
    std::string text = CsvLine(titles);
    // A closed or empty data set still produces a file, with the title line alone.
    if (dataSet.Active() && !dataSet.IsEmpty()) {
        std::vector<dbfw::Field*> fields;
        for (const TExportColumn& column : columns) fields.push_back(&dataSet.FieldByName(column.FieldName));
        // Taken before First moves the cursor, so the user's row can be found again after the
        // walk.
        const dbfw::Bookmark saved = dataSet.GetBookmark();
        dataSet.DisableControls();
        try {
            const TsbReadAheadScope readAhead(dataSet, kWalkReadAhead);
            std::vector<std::string> values(fields.size());
            for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
                for (std::size_t i = 0; i < fields.size(); ++i)
                    values[i] = fields[i]->IsNull() ? std::string() : fields[i]->DisplayText();
                text += CsvLine(values);
            }
            // Goes back while the controls are still disabled, so they do not follow the jump.
            dataSet.GotoBookmark(saved);
        } catch (...) {
            // Enabling must happen on this path too, or a failed export would leave the controls
            // disabled.
            dataSet.EnableControls();
            throw;
        }
        dataSet.EnableControls();
    }
    // QSaveFile replaces the target only in commit, so a failed open or write leaves an existing
    // file as it was. The whole text is built in memory before this point.
    QSaveFile file(TextToQString(fileName));
    const QByteArray bytes = TextToQString(text).toUtf8();
    // The order matters: commit runs only after every byte was written.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw dbfw::DatabaseError("Cannot write the file " + fileName + ": " + file.errorString().toStdString());
}

}  // namespace halvo
