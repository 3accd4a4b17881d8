// String builder, strings list and text routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orxerror.h"

namespace halvo {

// A growable character buffer with cheap appends, inserts and deletes.
// Positions are 0-based. The buffer only grows: capacity steps are at least
// 32 characters and about 3 % of the text, so long runs of appends do not
// reallocate each time.
class TORXStringBuilder {
public:
    TORXStringBuilder() = default;
    explicit TORXStringBuilder(std::string_view text);

    void SetCapacity(std::int32_t n);
    void SetTextLength(std::int32_t n);
    std::int32_t Capacity() const { return capacity_; }
    std::int32_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }

    // i must lie within the text (std::out_of_range otherwise).
    char GetChar(std::int32_t i) const;
    void SetChar(std::int32_t i, char c);

    void AppendText(std::string_view text);
    void AppendChar(char c);
    // i may be 0..Length().
    void InsertText(std::int32_t i, std::string_view text);
    void InsertChar(std::int32_t i, char c);
    // Nothing when count <= 0; i and i + count must lie within the text.
    void DeleteText(std::int32_t i, std::int32_t count);

    std::string GetText() const { return std::string(View()); }
    std::string_view View() const {
        return std::string_view(buffer_.data(), static_cast<std::size_t>(length_));
    }

private:
    void Reserve(std::int64_t n);
    bool IsOwnText(std::string_view text) const;

    std::vector<char> buffer_;  // size() is the capacity
    std::int32_t capacity_ = 0;
    bool shrinkAllowed_ = false;  // never set: the buffer only grows
    std::int32_t length_ = 0;
};

// The engine's plain list of strings, with its comma-separated quoted text
// and its stream form (Int32 count, then per string an Int32 length and the
// characters, little-endian).
class TORXStringsList {
public:
    TORXStringsList() = default;
    TORXStringsList(const TORXStringsList&) = default;
    TORXStringsList& operator=(const TORXStringsList&) = default;
    virtual ~TORXStringsList() { ClearItems(); }

    virtual std::int32_t GetGrowth() const { return 16; }
    virtual bool SameName(std::string_view a, std::string_view b) const;
    virtual std::string QuoteItem(std::string_view item) const;
    virtual std::string NameOf(std::string_view item) const;
    virtual std::string ValueOf(std::string_view item) const;
    virtual void Changed() {}

    std::int32_t Count() const { return count_; }
    std::int32_t Capacity() const { return static_cast<std::int32_t>(strings_.size()); }
    // i must lie in 0..Count()-1 (std::out_of_range otherwise).
    const std::string& Get(std::int32_t i) const;
    const std::string& operator[](std::int32_t i) const { return Get(i); }
    std::vector<std::string> Items() const;

    void EnsureCapacity(std::int32_t n);
    void Append(std::string_view text);
    void ClearItems();
    void Clear();
    std::int32_t IndexOf(std::string_view text) const;

    // Replaces the contents by the items of a comma-separated text whose
    // items may be enclosed in double quotes (a doubled quote stands for one).
    void ParseQuotedList(std::string_view text);
    // The items written with QuoteItem, separated by commas.
    std::string QuotedListText() const;

    void AssignFromStringList(const std::vector<std::string>& other);

    // Appends the stream form to out.
    void SaveToStream(TORXBytes& out) const;
    // Reads the stream form at the start of data, replacing the contents, and
    // returns the number of bytes it took. A count or length larger than what
    // remains raises error 601 and leaves the list empty.
    std::size_t LoadFromStream(std::span<const std::uint8_t> data);

private:
    std::vector<std::string> strings_;  // size() is the capacity
    std::int32_t count_ = 0;
};

// Text routines. Positions are 1-based; 0 means "not found".
std::int32_t TextLength(std::string_view text);
std::int32_t TextMemorySize(std::string_view text);
std::int32_t TrimmedTextLength(std::string_view text);
std::int32_t TrimmedBufferLength(const char* address, std::int32_t length);
std::int32_t FindTextPosition(std::string_view part, std::string_view text);
std::int32_t FindLastTextPosition(std::string_view part, std::string_view text);
std::int32_t CountOccurrences(std::string_view part, std::string_view text);
std::string SplitFirstPart(std::string& text, std::string_view separator);
std::string ReplaceAllText(std::string_view text, std::string_view oldPart,
                           std::string_view newPart, bool ignoreCase);
std::string ReplaceTextAt(std::string_view text, std::string_view oldPart, std::int32_t position,
                          std::string_view newPart);
std::string QuoteText(std::string_view text, char quote);
std::string DoubleChar(char quote, std::string_view text);
std::string UndoubleChar(char quote, std::string_view text);
std::string TrimLeadingChar(std::string_view text, char c);
std::string TrimTrailingChar(std::string_view text, char c);
std::string TrimChar(std::string_view text, char c);
std::string TrimBlanks(std::string_view text);
std::string StripLeadingZeros(std::string_view text);
std::string PadLeftWithZeros(std::string_view text, std::int32_t width);
std::string PadLeftOrCut(std::string_view text, std::int32_t width, char c);
std::string RightText(std::string_view text, std::int32_t n);
std::string RepeatText(std::string_view text, std::int32_t n);
std::string ChooseText(bool flag, std::string_view a, std::string_view b);
void AppendWithSeparator(std::string_view part, TORXStringBuilder& builder,
                         std::string_view separator);
std::string JoinLines(const std::vector<std::string>& strings, std::int32_t n);
std::string NewGuidText();
bool HasUtf16ByteOrderMark(std::span<const std::uint8_t> bytes);
bool LooksLikeUtf16(std::span<const std::uint8_t> bytes);
// The names the text import uses for the two tests above: the first two
// bytes are FF FE; either of the first two bytes is 0 (false for fewer than
// two bytes).
inline bool HasUnicodeMark(std::span<const std::uint8_t> bytes) { return HasUtf16ByteOrderMark(bytes); }
inline bool HasZeroByte(std::span<const std::uint8_t> bytes) { return LooksLikeUtf16(bytes); }

// Dotted object names.
std::string JoinQualifiedName(std::string_view database, std::string_view schema,
                              std::string_view object, std::string_view defaultSchema,
                              std::string_view subObject);
struct TORXQualifiedName {
    std::string database;
    std::string schema;
    std::string name;
    std::string parent;
};
TORXQualifiedName SplitQualifiedName(std::string_view text);

// Inserts line breaks into a long text at break characters so that no line
// runs past maxColumn where a break character allows it.
std::string WrapText(std::string_view text, std::string_view lineBreak,
                     std::string_view breakChars, bool force, std::int32_t maxColumn);

}  // namespace halvo
