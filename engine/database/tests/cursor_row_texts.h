// The rows of a result cursor as texts, for tests that compare results:
// each row's visible columns, each value written by the caller's format,
// joined by " | ".
//
//   std::vector<std::string> rows;
//   ReadRowTexts(cursor, rows, [](const std::string& v, bool null) { return null ? "NULL" : v; });
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxcursor.h"
#include "orxrow.h"

namespace halvo::testing {

// Appends the cursor's rows from its first; answers the number of visible
// columns. format(value, isNull) gets an empty value for a NULL.
template <class Format>
std::int32_t ReadRowTexts(TORXCursor& cursor, std::vector<std::string>& rows, Format format) {
    TORXColumns& list = cursor.Columns();
    std::vector<std::int32_t> visible;
    for (std::int32_t i = 0; i < list.Count(); ++i)
        if (!list.Column(i)->Hidden()) visible.push_back(i);
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        std::string text;
        for (std::size_t k = 0; k < visible.size(); ++k) {
            const TORXValue* value = row->RowValues().GetValue(visible[k]);
            if (k > 0) text += " | ";
            const bool isNull = value == nullptr || value->IsNull();
            text += format(isNull ? std::string() : value->GetAsString(), isNull);
        }
        rows.push_back(text);
    }
    return static_cast<std::int32_t>(visible.size());
}

}  // namespace halvo::testing
