// The archive's shared helpers that need no display: the command-line
// switch test, the computer name, string and list routines, ISO date texts,
// free numbered file names, and the check of text typed into the program
// before it becomes engine text.
//
// Dates are OLE dates (days since 1899-12-30, the fraction the time of
// day), as fields give them (Field::AsDateTime).
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

// Whether one of the arguments (the program's name excluded) equals the
// word, compared through the 1252 case map; the arguments are examined from
// the first up to the first empty one.
bool HasCommandLineSwitch(const std::string& word, const std::vector<std::string>& arguments);
// The same on QCoreApplication's arguments (false without an application).
bool HasCommandLineSwitch(const std::string& word);

// The host name, with surrounding blanks trimmed (the whole name, never cut
// to 15 characters); empty when it cannot be read.
std::string LocalComputerName();

// Adds the pieces of the text between separators to the list; nothing for
// an empty text ("a;" gives "a" and "").
void SplitToList(const std::string& text, const std::string& separator, std::vector<std::string>& list);
// The items joined with ";"; empty for no list or an empty one.
void JoinWithSemicolons(const std::vector<std::string>* list, std::string& text);
// Removes the last character when it equals c ignoring case.
void RemoveTrailingChar(std::string& text, char c);
// The text without any c.
void RemoveAllOccurrences(char c, const std::string& text, std::string& result);
// Keeps the first of every group of equal entries (case-sensitive), in
// order.
void RemoveDuplicateStrings(std::vector<std::string>& list);

// "yyyy-mm-dd".
std::string FormatIsoDate(double date);
// "yyyy-mm-dd hh:mm:ss AM" on the 12-hour clock ("12:00:00 AM" is
// midnight, "12:00:00 PM" noon).
std::string FormatIsoDateTime(double dateTime);
// "1" or "0".
std::string BoolToDigit(bool flag);

// For n = 0, 1, 2, ...: base + n + "." + extension; the first name that
// does not exist, or that exists and can be deleted (it is deleted). A file
// another open holds with flock cannot be deleted here (Linux would delete
// an open file), so it is kept and the next n tried.
void FreeNumberedFileName(const std::string& base, const std::string& extension, std::string& name);

// Text typed into the program as engine text; a character 1252 cannot
// store raises dbfw::DatabaseError "Text contains a character that cannot
// be stored (U+<hex>)".
std::string QStringToStoredText(const QString& text);

}  // namespace halvo
