// The list of texts: changes, the bracket and the joined text.
#include "dbfw_strings.h"

namespace halvo::dbfw {

// Holds lines of text and converts them to and from one joined string. Each change ends in
// Changed, which raises OnChange at once or, inside a bracket, leaves a flag for the closing
// EndUpdate to raise it once.
void Strings::Changed() {
    if (updateCount_ > 0) {
        changedInBracket_ = true;
        return;
    }
    if (OnChange) OnChange(*this);
}

void Strings::EndUpdate() {
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && changedInBracket_) {
        changedInBracket_ = false;
        Changed();
    }
}

void Strings::Add(std::string line) {
    lines_.push_back(std::move(line));
    Changed();
}

void Strings::Clear() {
    if (lines_.empty()) return;
    lines_.clear();
    Changed();
}

void Strings::Assign(const Strings& other) {
    if (&other == this) return;
    lines_ = other.lines_;
    Changed();
}

std::string Strings::Text() const {
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines_[i];
    }
    return text;
}

void Strings::SetText(std::string_view text) {
    // Built aside because the view may point into one of the current lines.
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // "a\r\nb\n" gives "a" and "b", with no empty line after the last break. A '\r' ending the
        // text without '\n' is kept.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    lines_ = std::move(lines);
    Changed();
}

}  // namespace halvo::dbfw
