// Helpers shared by the fuzz targets: reporting a finding, and taking typed
// pieces off the front of a fuzz input.
//
// A finding is anything the code under test must never do with any input:
// a crash, a sanitizer report, an exception other than the engine's own
// error escaping, or a broken round trip (what was saved or written does not
// load or read back as itself). Round-trip failures are reported through
// Finding, which prints what differed and aborts, so that the fuzzer keeps
// the input and the replay fails on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace halvo::fuzz {

// Prints the finding with its details and aborts.
[[noreturn]] inline void Finding(std::string_view what, std::string_view first = {},
                                 std::string_view second = {}) {
    std::fprintf(stderr, "FUZZ FINDING: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!first.empty())
        std::fprintf(stderr, "  first:  [%.*s]\n", static_cast<int>(first.size()), first.data());
    if (!second.empty())
        std::fprintf(stderr, "  second: [%.*s]\n", static_cast<int>(second.size()), second.data());
    std::abort();
}

// A finding unless condition holds.
inline void Require(bool condition, std::string_view what, std::string_view first = {},
                    std::string_view second = {}) {
    if (!condition) Finding(what, first, second);
}

// Reads the input front to back; past the end every piece is zero or empty.
class TFuzzInput {
public:
    TFuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Remaining() const { return size_ - position_; }

    std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }

    // The rest of the input as bytes in a string.
    std::string Rest() {
        std::string text(reinterpret_cast<const char*>(data_) + position_, size_ - position_);
        position_ = size_;
        return text;
    }

    // A piece of at most limit bytes, ending at the next zero byte (which is
    // skipped) or at the end.
    std::string Piece(std::size_t limit = 256) {
        std::string text;
        while (position_ < size_ && text.size() < limit) {
            const char c = static_cast<char>(data_[position_++]);
            if (c == '\0') break;
            text.push_back(c);
        }
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace halvo::fuzz
