// The index text of a stored document page ("All Index"): the texts of the
// page's index fields in one line, which the document search's "All
// Indexes" entry searches.
#pragma once

#include <array>
#include <string>

namespace halvo {

// The values of one page, as the entry controls hold them.
struct TsbIndexValues {
    std::array<std::string, 10> Strings;  // "String 1" .. "String 10"
    std::array<std::string, 3> Integers;  // "Integer 1" .. "Integer 3"
    std::array<std::string, 3> Dates;     // "Date 1" .. "Date 3"
    std::string Category;
    std::string Notes;
};

// One blank and the value for each of: the ten strings (empty ones
// included), the integers and dates that are not empty, the category and
// the notes, in that order. The text therefore starts with a blank.
std::string BuildIndexText(const TsbIndexValues& values);

}  // namespace halvo
