/*
 * Joins a page's index values into one line; with only String 1 "A" and Category "B" filled, ten
 * blanks stand between them and one follows for the empty notes.
 */
#include "sbdocindex.h"

namespace halvo {

std::string BuildIndexText(const TsbIndexValues& values) {
    std::string text;
    auto add = [&](const std::string& value) {
        text += ' ';
        text += value;
    };
    for (const std::string& value : values.Strings) add(value);
    for (const std::string& value : values.Integers)
        if (!value.empty()) add(value);
    for (const std::string& value : values.Dates)
        if (!value.empty()) add(value);
    add(values.Category);
    add(values.Notes);
    return text;
}

}  // namespace halvo
