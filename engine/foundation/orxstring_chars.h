// Character sets of Windows-1252 text, name rules and index words.
//
// The character sets are process-wide constants built at compile time, so
// they are ready before any code runs and may be read from every thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

// A set of 8-bit characters: one bit per code 0..255.
class TORXCharSet {
public:
    constexpr TORXCharSet() = default;

    // Adds character c.
    constexpr void Include(std::uint8_t c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
    // Adds every character from first to last; nothing when last < first.
    constexpr void IncludeRange(int first, int last) {
        if (first < 0) first = 0;
        if (last > 255) last = 255;
        for (int c = first; c <= last; ++c) Include(static_cast<std::uint8_t>(c));
    }
    constexpr bool Contains(std::uint8_t c) const {
        return (bits_[c >> 6] >> (c & 63)) & 1u;
    }
    constexpr bool Contains(char c) const { return Contains(static_cast<std::uint8_t>(c)); }

private:
    std::array<std::uint64_t, 4> bits_{};
};

namespace charset_detail {
// One member of a set definition: a single code or an inclusive range.
struct Members {
    int first;
    int last;
    constexpr Members(int c) : first(c), last(c) {}  // NOLINT: implicit on purpose
    constexpr Members(int f, int l) : first(f), last(l) {}
};
constexpr TORXCharSet MakeCharSet(std::initializer_list<Members> members) {
    TORXCharSet set;
    for (const Members& m : members) set.IncludeRange(m.first, m.last);
    return set;
}
}  // namespace charset_detail

// The process-wide character sets (codes are Windows-1252).
inline constexpr TORXCharSet DateFormatLetters =
    charset_detail::MakeCharSet({'d', 'D', 'm', 'M', 'y', 'Y'});
inline constexpr TORXCharSet TimeFormatLetters =
    charset_detail::MakeCharSet({'h', 'H', 'm', 'M', 's', 'S', 'z', 'Z', 'n', 'N'});
inline constexpr TORXCharSet AmPmLetters =
    charset_detail::MakeCharSet({'a', 'A', 'm', 'M', 'p', 'P'});
inline constexpr TORXCharSet BlankChars = charset_detail::MakeCharSet({{0, 32}});
inline constexpr TORXCharSet NameChars = charset_detail::MakeCharSet(
    {' ', '_', '-', {'A', 'Z'}, {'a', 'z'}, {'0', '9'}, 131, 138, 140, 142, 154, 156,
     {158, 159}, {192, 214}, {216, 246}, {248, 255}});
inline constexpr TORXCharSet NameStartChars = charset_detail::MakeCharSet(
    {'_', {'A', 'Z'}, {'a', 'z'}, 131, 138, 140, 142, 154, 156, {158, 159}, {192, 214},
     {216, 246}, {248, 255}});
inline constexpr TORXCharSet LowerCaseLetters =
    charset_detail::MakeCharSet({{'a', 'z'}, {224, 246}, {248, 254}});
inline constexpr TORXCharSet UpperCaseLetters =
    charset_detail::MakeCharSet({{'A', 'Z'}, {192, 214}, {216, 222}});
inline constexpr TORXCharSet AsciiLettersAndDigits =
    charset_detail::MakeCharSet({{'A', 'Z'}, {'a', 'z'}, {'0', '9'}});
inline constexpr TORXCharSet Digits = charset_detail::MakeCharSet({{'0', '9'}});
inline constexpr TORXCharSet WordLetters = charset_detail::MakeCharSet(
    {{'A', 'Z'}, {'a', 'z'}, 131, 138, 140, 142, 154, 156, {158, 159}, {192, 214}, {216, 246},
     {248, 255}});
inline constexpr TORXCharSet WordSeparators = charset_detail::MakeCharSet(
    {{0, 47}, {58, 64}, {91, 96}, {123, 130}, {132, 137}, 139, 141, {143, 153}, 155, 157,
     {160, 191}, 215, 247});
inline constexpr TORXCharSet LineBreakChars = charset_detail::MakeCharSet({10, 13});
inline constexpr TORXCharSet ExponentLetters = charset_detail::MakeCharSet({'E', 'e'});
inline constexpr TORXCharSet SignChars = charset_detail::MakeCharSet({'+', '-'});
inline constexpr TORXCharSet PlaceholderLetters = charset_detail::MakeCharSet({'s', 'S'});
inline constexpr TORXCharSet ListQuoteTriggers = charset_detail::MakeCharSet({{0, 32}, ','});
inline constexpr TORXCharSet AngleBrackets = charset_detail::MakeCharSet({'<', '>'});

// Character tests.
inline bool IsNameStartChar(char c) { return NameStartChars.Contains(c); }
inline bool IsDigitChar(char c) { return Digits.Contains(c); }
inline bool IsNameStartOrDigitChar(char c) {
    return NameStartChars.Contains(c) || Digits.Contains(c);
}
inline bool IsBlankChar(char c) { return BlankChars.Contains(c); }
inline bool IsLineBreakChar(char c) { return LineBreakChars.Contains(c); }
inline bool IsSignChar(char c) { return SignChars.Contains(c); }
inline bool IsExponentChar(char c) { return ExponentLetters.Contains(c); }

// Names of configuration and catalog objects: a first character of
// NameStartChars followed by characters of NameChars; empty is not valid.
bool IsValidName(std::string_view text);
// A copy with every character that breaks the name rule replaced by "_".
std::string MakeValidName(std::string_view text);

// One word of a word list; has-wildcard is true when the text holds "*".
class TORXWord {
public:
    TORXWord() = default;
    explicit TORXWord(std::string_view text) { SetText(text); }

    void SetText(std::string_view text);
    const std::string& Text() const { return text_; }
    bool HasWildcard() const { return hasWildcard_; }

private:
    std::string text_;
    bool hasWildcard_ = false;
};

// The words of one text, ascending under a collation and without duplicates.
class TORXWordList {
public:
    explicit TORXWordList(std::int32_t collation = 0) : collation_(collation) {}

    std::int32_t Collation() const { return collation_; }
    std::int32_t Count() const { return static_cast<std::int32_t>(words_.size()); }
    std::int32_t Capacity() const { return capacity_; }
    const TORXWord& Word(std::int32_t index) const { return words_.at(static_cast<std::size_t>(index)); }

    void Clear();
    bool HasWildcardWord() const;
    // Grows the room to n rounded up to a multiple of 64; never shrinks.
    void EnsureCapacity(std::int32_t n);
    // Inserts at the position (0..Count), moving the later words up.
    void InsertWord(std::int32_t index, TORXWord word);
    // Binary search: 0 with the word's position when found; otherwise the last
    // comparison's result and the position where the text belongs. With a
    // partial length above 0 a word matches when its first characters do.
    std::int32_t Find(std::string_view text, std::int32_t partialLength,
                      std::int32_t& position) const;
    // Adds the text unless it is present already.
    void Add(std::string_view text);
    bool Contains(std::string_view text, std::int32_t partialLength = 0) const;
    // The words of this list that the other one does not contain.
    TORXWordList Subtract(const TORXWordList& other) const;

private:
    std::int32_t collation_;
    std::int32_t capacity_ = 0;
    std::vector<TORXWord> words_;
};

// The 144 stop words in ascending order (upper case).
const std::vector<std::string_view>& StopWords();
// Whether the word is a stop word under the collation (exact, not ignoring
// case unless the collation does).
bool IsStopWord(std::int32_t collation, std::string_view word);
// The next index word of the text from the 1-based position, which it
// advances; empty when the text is exhausted. Words have 3 to 30 letters and
// are no stop words; with the wildcard flag "*" is part of a word, and a word
// holding it is returned whatever its length.
std::string NextIndexWord(std::int32_t collation, std::string_view text, std::int32_t& position,
                          bool wildcard);

}  // namespace halvo
