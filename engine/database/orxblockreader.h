// A reader over a block of outside bytes (file headers) that answers false
// instead of reading past the block's end; counts and lengths are checked
// against what remains before they are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace halvo {

class TORXBlockReader {
public:
    TORXBlockReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Left() const { return size_ - at_; }
    bool Bytes(void* target, std::size_t count) {
        if (count > Left()) return false;
        if (count != 0) std::memcpy(target, data_ + at_, count);
        at_ += count;
        return true;
    }
    template <typename T>
    bool Fixed(T& value) {
        std::uint8_t raw[sizeof(T)];
        if (!Bytes(raw, sizeof(T))) return false;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::uint64_t>(raw[i]) << (8 * i);
        value = static_cast<T>(bits);
        return true;
    }
    // A length or count that the bytes left can hold at `unit` bytes each.
    bool Count(std::int32_t& value, std::size_t unit) {
        if (!Fixed(value) || value < 0) return false;
        return static_cast<std::size_t>(value) <= Left() / unit;
    }
    bool Text(std::string& text) {
        std::int32_t length = 0;
        if (!Count(length, 1)) return false;
        text.assign(reinterpret_cast<const char*>(data_ + at_), static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace halvo
