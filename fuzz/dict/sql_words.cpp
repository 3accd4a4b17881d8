// Prints a fuzzer dictionary of the SQL dialect: every word of the word
// tables (statement words, procedural words, function names, reserved words,
// type words, literal words) and the dialect's punctuation, one quoted entry
// a line. scripts/fuzz hands it to the fuzzer of the SQL text target.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "orxconsts.h"

namespace {

void Entry(std::string_view word, std::set<std::string>& seen) {
    std::string entry = "\"";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            entry += '\\';
            entry += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            entry += hex;
        } else {
            entry += c;
        }
    }
    entry += '"';
    if (seen.insert(entry).second) std::printf("%s\n", entry.c_str());
}

}  // namespace

int main() {
    using namespace halvo;
    std::set<std::string> seen;
    for (const auto& table : {StatementWords(), ProceduralWords(), FunctionNames(),
                              ReservedWords(), TypeWords(), LiteralWords(), StatementNames()})
        for (std::string_view word : table) Entry(word, seen);
    static constexpr std::string_view kPunctuation[] = {
        "(", ")", ",", ";", ".", "*", "?", ":", "=", "<>", "<=", ">=", "||", "'", "\"",
        "X'", "--", "/*", "*/", "DATE '", "TIME '", "TIMESTAMP '", "INTERVAL '",
    };
    for (std::string_view text : kPunctuation) Entry(text, seen);
    return 0;
}
