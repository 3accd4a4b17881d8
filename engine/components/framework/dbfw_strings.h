// A list of texts as components publish them (address lists, SQL lines):
// the lines, a change event, and an update bracket that holds the event back
// until the outermost bracket ends, then raises it once when anything
// changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::dbfw {

class Strings {
public:
    Strings() = default;
    Strings(std::initializer_list<std::string> lines) : lines_(lines) {}
    // A copy takes the lines only, never the change event.
    Strings(const Strings& other) : lines_(other.lines_) {}
    Strings& operator=(const Strings& other) {
        Assign(other);
        return *this;
    }

    std::int32_t Count() const { return static_cast<std::int32_t>(lines_.size()); }
    // The line at the index (0 .. Count() - 1).
    const std::string& operator[](std::int32_t index) const { return lines_.at(index); }
    const std::vector<std::string>& Lines() const { return lines_; }
    bool operator==(const Strings& other) const { return lines_ == other.lines_; }

    void Add(std::string line);
    void Clear();
    // Replaces the lines by the other list's.
    void Assign(const Strings& other);

    // The lines joined with "\n".
    std::string Text() const;
    // Splits at "\n"; a "\r" before it goes with the break. An empty text
    // gives no lines.
    void SetText(std::string_view text);

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    std::int32_t UpdateCount() const { return updateCount_; }

    std::function<void(Strings& sender)> OnChange;

private:
    void Changed();

    std::vector<std::string> lines_;
    std::int32_t updateCount_ = 0;
    bool changedInBracket_ = false;
};

}  // namespace halvo::dbfw
