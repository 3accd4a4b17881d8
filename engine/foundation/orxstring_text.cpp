/*
 * Grows, edits, searches and splits byte strings, and keeps a list of strings with a quoted-text
 * form and a binary form. Lengths are 32-bit, so sizes are summed in 64 bits and pass through one
 * check that throws before a value is narrowed. The builder and the list both keep spare room
 * behind a separate count, so only the part below that count is content. The list parses and
 * writes its text with the quoting routines further down and uses the builder for output. Dotted
 * names are split by repeatedly cutting off the first part.
 */
#include "orxstring_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "orxstring_chars.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Rounding a capacity up can pass this limit even when the length itself fits, so both growth
// routines also cap the rounded value with it.
constexpr std::int32_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// Takes 64 bits so that the sum of two 32-bit lengths cannot wrap before it is compared. Only the
// upper limit is tested, so n must not be negative.
std::int32_t CheckedLength(std::int64_t n) {
    if (n > kMaxLength) throw std::length_error("text longer than 2,147,483,647 characters");
    return static_cast<std::int32_t>(n);
}

std::int32_t Len32(std::string_view text) {
    return CheckedLength(static_cast<std::int64_t>(text.size()));
}


}  // namespace

// ---------------------------------------------------------------------------
// TORXStringBuilder

TORXStringBuilder::TORXStringBuilder(std::string_view text) {
    if (!text.empty()) AppendText(text);
}

// Rounds n up to a multiple of the step, which is 32 until the text passes 1,055 characters. With
// an empty builder n = 33 gives (33 + 31) / 32 * 32 = 64; with 3,200 characters the step is 100
// and n = 3,201 gives 3,300. A positive n never shrinks the buffer, but n <= 0 drops the text as
// well as the capacity.
void TORXStringBuilder::SetCapacity(std::int32_t n) {
    std::int64_t step = std::max<std::int32_t>(32, length_ / 32);
    std::int64_t rounded = n <= 0 ? n : (static_cast<std::int64_t>(n) + step - 1) / step * step;
    if (rounded <= 0) {
        buffer_ = {};
        capacity_ = 0;
        length_ = 0;
        return;
    }
    if (rounded > capacity_) Reserve(std::min<std::int64_t>(rounded, kMaxLength));
}

// n must be above the present capacity, as SetCapacity ensures; a smaller value would cut off the
// end of the buffer.
void TORXStringBuilder::Reserve(std::int64_t n) {
    // std::vector grows its storage geometrically, so the capacity steps above
    // do not each cost a reallocation; new space is zero-filled.
    buffer_.resize(static_cast<std::size_t>(n), '\0');
    capacity_ = static_cast<std::int32_t>(n);
}

// Shortening to a positive length only moves the end mark, and the characters beyond it stay in
// the buffer. Lengthening therefore exposes whatever is there: zeros in space not used before, or
// old text after an earlier cut.
void TORXStringBuilder::SetTextLength(std::int32_t n) {
    if (n < 0) n = 0;
    if (n == length_) return;
    // Must come before the length is stored: for n = 0 it resets everything, and for a larger n it
    // makes room while the step is still based on the old length.
    SetCapacity(n);
    length_ = n;
}

char TORXStringBuilder::GetChar(std::int32_t i) const {
    if (i < 0 || i >= length_) throw std::out_of_range("string builder position");
    return buffer_[static_cast<std::size_t>(i)];
}

void TORXStringBuilder::SetChar(std::int32_t i, char c) {
    if (i < 0 || i >= length_) throw std::out_of_range("string builder position");
    buffer_[static_cast<std::size_t>(i)] = c;
}

// Whether a text lies inside the builder's own buffer (a view of the builder
// appended or inserted into itself): growing the buffer would free it first.
// Moving the rest of the text up for an insert would also move it.
bool TORXStringBuilder::IsOwnText(std::string_view text) const {
    if (buffer_.empty()) return false;
    // Compared as integers because ordering pointers into unrelated objects has no specified
    // result. Testing the start is enough, as a text that begins outside the buffer cannot run
    // into it.
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer_.data());
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    return at >= begin && at < begin + buffer_.size();
}

void TORXStringBuilder::AppendText(std::string_view text) {
    if (text.empty()) return;
    if (IsOwnText(text)) {
        // The copy lies outside the buffer, so the nested call takes the normal path and the
        // recursion is one level deep.
        const std::string copy(text);
        AppendText(copy);
        return;
    }
    std::int32_t newLength = CheckedLength(static_cast<std::int64_t>(length_) + text.size());
    SetCapacity(newLength);
    // Writes at the old length, so length_ may change only after the copy.
    std::memcpy(buffer_.data() + length_, text.data(), text.size());
    length_ = newLength;
}

void TORXStringBuilder::AppendChar(char c) {
    std::int32_t newLength = CheckedLength(static_cast<std::int64_t>(length_) + 1);
    // Checks for room first, so that most single-character appends skip the rounding arithmetic.
    if (newLength > capacity_) SetCapacity(newLength);
    buffer_[static_cast<std::size_t>(length_)] = c;
    length_ = newLength;
}

// Opens a gap of n characters at i and fills it. Inserting "cd" at 2 into "abef" moves "ef" from 2
// to 4, then writes "cd" at 2. An empty text returns before the position is checked.
void TORXStringBuilder::InsertText(std::int32_t i, std::string_view text) {
    if (text.empty()) return;
    if (IsOwnText(text)) {
        const std::string copy(text);
        InsertText(i, copy);
        return;
    }
    if (i < 0 || i > length_) throw std::out_of_range("string builder position");
    std::int32_t n = Len32(text);
    std::int32_t newLength = CheckedLength(static_cast<std::int64_t>(length_) + n);
    SetCapacity(newLength);
    char* p = buffer_.data();
    // The ranges overlap whenever the tail is longer than the inserted text, hence memmove. The
    // tail must move before the new text is written over its old place.
    std::memmove(p + i + n, p + i, static_cast<std::size_t>(length_ - i));
    std::memcpy(p + i, text.data(), text.size());
    length_ = newLength;
}

// The view covers the parameter c, which lives until InsertText returns.
void TORXStringBuilder::InsertChar(std::int32_t i, char c) { InsertText(i, std::string_view(&c, 1)); }

void TORXStringBuilder::DeleteText(std::int32_t i, std::int32_t count) {
    if (count <= 0) return;
    // Comparing count with length_ - i avoids the overflow that i + count could cause.
    if (i < 0 || i > length_ || count > length_ - i)
        throw std::out_of_range("string builder range");
    char* p = buffer_.data();
    // Closes the gap: deleting 2 at 1 from "abcdef" moves the 3 characters "def" down to 1 and
    // leaves "adef". The capacity is unchanged.
    std::memmove(p + i, p + i + count, static_cast<std::size_t>(length_ - i - count));
    length_ -= count;
}

// ---------------------------------------------------------------------------
// TORXStringsList

bool TORXStringsList::SameName(std::string_view a, std::string_view b) const {
    return SameTextNoCase(a, b);
}

// The double quote is tested separately from the trigger set because an item containing one must
// be enclosed and have it doubled for ParseQuotedList to restore it.
std::string TORXStringsList::QuoteItem(std::string_view item) const {
    bool quote = std::any_of(item.begin(), item.end(),
                             [](char c) { return c == '"' || ListQuoteTriggers.Contains(c); });
    if (!quote) return std::string(item);
    return QuoteText(item, '"');
}

// Splits at the first "=", as ValueOf does: "a=b=c" has the name "a" and the value "b=c". Without
// "=" both are empty.
std::string TORXStringsList::NameOf(std::string_view item) const {
    auto p = item.find('=');
    return p == std::string_view::npos ? std::string() : std::string(item.substr(0, p));
}

std::string TORXStringsList::ValueOf(std::string_view item) const {
    auto p = item.find('=');
    return p == std::string_view::npos ? std::string() : std::string(item.substr(p + 1));
}

const std::string& TORXStringsList::Get(std::int32_t i) const {
    if (i < 0 || i >= count_) throw std::out_of_range("strings list index");
    return strings_[static_cast<std::size_t>(i)];
}

// Copies only the first count_ entries; the slots behind them are spare capacity.
std::vector<std::string> TORXStringsList::Items() const {
    return std::vector<std::string>(strings_.begin(), strings_.begin() + count_);
}

// Adds empty slots without changing count_. With the default growth of 16, n = 17 gives 32 slots.
// Growing may move the strings, so references obtained from Get do not survive it.
void TORXStringsList::EnsureCapacity(std::int32_t n) {
    if (n <= Capacity()) return;
    // At least 1, so an override of GetGrowth that returns 0 or less cannot cause a division by
    // zero.
    std::int64_t growth = std::max<std::int32_t>(1, GetGrowth());
    std::int64_t rounded = (static_cast<std::int64_t>(n) + growth - 1) / growth * growth;
    strings_.resize(static_cast<std::size_t>(std::min<std::int64_t>(rounded, kMaxLength)));
}

void TORXStringsList::Append(std::string_view text) {
    std::int32_t n = CheckedLength(static_cast<std::int64_t>(count_) + 1);
    EnsureCapacity(n);
    strings_[static_cast<std::size_t>(count_)] = std::string(text);
    count_ = n;
    // Called once the item and the count are in place, so an override sees the finished list.
    Changed();
}

// Swapping with an empty temporary releases each string's storage, while the slots remain and
// Capacity() is unchanged. Changed is not called here, which lets the destructor use this method
// without a notification.
void TORXStringsList::ClearItems() {
    for (auto& s : strings_) std::string().swap(s);
    count_ = 0;
}

void TORXStringsList::Clear() {
    ClearItems();
    Changed();
}

std::int32_t TORXStringsList::IndexOf(std::string_view text) const {
    for (std::int32_t i = 0; i < count_; ++i)
        if (SameName(strings_[static_cast<std::size_t>(i)], text)) return i;
    return -1;
}

// Appends item by item, so Changed runs once for the clearing and once per item. Empty text gives
// no items, and a trailing comma adds none: "a,b," gives two. The text must not view this list's
// own strings, because Clear empties them before parsing starts.
void TORXStringsList::ParseQuotedList(std::string_view text) {
    Clear();
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        std::string_view item;
        if (text[pos] == '"') {
            std::size_t j = pos + 1;
            while (j < n) {
                if (text[j] == '"') {
                    // A doubled quote belongs to the item, so both characters are skipped. For an
                    // item written as four quotes, j goes from 1 to 3 and stops at the closing
                    // quote; the two in between become one in UndoubleChar.
                    if (j + 1 < n && text[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            item = text.substr(pos + 1, j - (pos + 1));
            pos = j + 1;  // past the closing quote (or the end of an unclosed item)
            if (pos < n && text[pos] == ',') ++pos;
        } else {
            std::size_t comma = text.find(',', pos);
            // With no further comma the item runs to the end, and pos becomes n + 1, which ends
            // the loop.
            if (comma == std::string_view::npos) comma = n;
            item = text.substr(pos, comma - pos);
            pos = comma + 1;
        }
        Append(UndoubleChar('"', item));
    }
}

std::string TORXStringsList::QuotedListText() const {
    TORXStringBuilder b;
    for (std::int32_t i = 0; i < count_; ++i) {
        if (i > 0) b.AppendChar(',');
        b.AppendText(QuoteItem(strings_[static_cast<std::size_t>(i)]));
    }
    return b.GetText();
}

void TORXStringsList::AssignFromStringList(const std::vector<std::string>& other) {
    Clear();
    // Reserves all slots at once, so the appends below do not resize the list.
    EnsureCapacity(CheckedLength(static_cast<std::int64_t>(other.size())));
    for (const auto& s : other) Append(s);
    Changed();
}

namespace {
// Shifting an unsigned value fixes the byte order whatever the host uses: 258 is written as 02 01
// 00 00.
void PutInt32(TORXBytes& out, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// The caller must have checked that 4 bytes are there. Each byte is widened before the shift so
// that the top one does not shift into a sign bit.
std::int32_t GetInt32(const std::uint8_t* p) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

// LoadFromStream uses the values it has just checked without a further branch, so this must not
// return.
[[noreturn]] void RaiseCorruptList(const char* reason) {
    RaiseEngineError(errc::Corrupt,
                     FormatEngineMessage("The %s %s is corrupt (%s)", {"strings list", "stream", reason}));
}
}  // namespace

// A list holding just "ab" becomes 01 00 00 00, 02 00 00 00, 61 62. Spare slots are not written.
void TORXStringsList::SaveToStream(TORXBytes& out) const {
    PutInt32(out, count_);
    for (std::int32_t i = 0; i < count_; ++i) {
        const auto& s = strings_[static_cast<std::size_t>(i)];
        PutInt32(out, Len32(s));
        out.insert(out.end(), s.begin(), s.end());
    }
}

// Fills the slots directly instead of calling Append, so a successful load calls Changed twice:
// after the clearing and at the end. Bytes after the last string are left for the caller, who can
// continue at the returned offset.
std::size_t TORXStringsList::LoadFromStream(std::span<const std::uint8_t> data) {
    Clear();
    std::size_t pos = 0;
    auto remaining = [&] { return data.size() - pos; };
    if (remaining() < 4) RaiseCorruptList("the count is missing");
    std::int32_t count = GetInt32(data.data());
    pos += 4;
    // Every string takes at least its 4-byte length.
    if (count < 0 || static_cast<std::uint64_t>(count) * 4 > remaining())
        RaiseCorruptList("the count exceeds the data");
    // Runs only after the count was checked against the data, so a corrupt count cannot request a
    // huge allocation. With 6 bytes left, a count of 2 would need 8 and is refused above.
    EnsureCapacity(count);
    for (std::int32_t i = 0; i < count; ++i) {
        if (remaining() < 4) {
            Clear();
            RaiseCorruptList("a length is missing");
        }
        std::int32_t len = GetInt32(data.data() + pos);
        pos += 4;
        if (len < 0 || static_cast<std::size_t>(len) > remaining()) {
            Clear();
            RaiseCorruptList("a length exceeds the data");
        }
        strings_[static_cast<std::size_t>(i)].assign(
            reinterpret_cast<const char*>(data.data() + pos), static_cast<std::size_t>(len));
        pos += static_cast<std::size_t>(len);
        // Counts a string only once it is complete.
        count_ = i + 1;
    }
    Changed();
    return pos;
}

// ---------------------------------------------------------------------------
// Text routines

std::int32_t TextLength(std::string_view text) { return Len32(text); }
// One byte per character, with no terminator counted.
std::int32_t TextMemorySize(std::string_view text) { return Len32(text); }

// Strips only spaces, not tabs or other blanks. The address is not read when length <= 0, so it
// may then be null.
std::int32_t TrimmedBufferLength(const char* address, std::int32_t length) {
    while (length > 0 && address[length - 1] == ' ') --length;
    return length < 0 ? 0 : length;
}

std::int32_t TrimmedTextLength(std::string_view text) {
    return TrimmedBufferLength(text.data(), Len32(text));
}

std::int32_t FindTextPosition(std::string_view part, std::string_view text) {
    if (part.empty()) return 0;
    auto p = text.find(part);
    return p == std::string_view::npos ? 0 : static_cast<std::int32_t>(p) + 1;
}

// Finds the last match but still counts from the start: "bc" in "abcabc" gives 5, where
// FindTextPosition gives 2.
std::int32_t FindLastTextPosition(std::string_view part, std::string_view text) {
    if (part.empty()) return 0;
    auto p = text.rfind(part);
    return p == std::string_view::npos ? 0 : static_cast<std::int32_t>(p) + 1;
}

std::int32_t CountOccurrences(std::string_view part, std::string_view text) {
    // An empty part matches everywhere and would never move the search forward.
    if (part.empty()) return 0;
    std::int32_t count = 0;
    // Resumes behind each match, so overlapping ones are not counted: "aa" occurs once in "aaa".
    for (auto p = text.find(part); p != std::string_view::npos; p = text.find(part, p + part.size()))
        ++count;
    return count;
}

// Cuts the first part and its separator off text: "a.b.c" returns "a" and leaves "b.c". If the
// separator is empty or absent, the whole text is returned and text is left empty, which lets
// callers loop until it is empty.
std::string SplitFirstPart(std::string& text, std::string_view separator) {
    auto p = separator.empty() ? std::string::npos : text.find(separator);
    if (p == std::string::npos) {
        std::string all = std::move(text);
        text.clear();
        return all;
    }
    std::string first = text.substr(0, p);
    text.erase(0, p + separator.size());
    return first;
}

std::string ReplaceAllText(std::string_view text, std::string_view oldPart,
                           std::string_view newPart, bool ignoreCase) {
    if (oldPart.empty()) return std::string(text);
    std::string upperText, upperOld;
    std::string_view hay = text, needle = oldPart;
    // The search runs on upper-case copies while the output is cut from the original text, so
    // UpperCaseAnsi must keep every character at its position.
    if (ignoreCase) {
        upperText = UpperCaseAnsi(text);
        upperOld = UpperCaseAnsi(oldPart);
        hay = upperText;
        needle = upperOld;
    }
    TORXStringBuilder b;
    std::size_t from = 0;
    for (auto p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, from)) {
        b.AppendText(text.substr(from, p - from));
        b.AppendText(newPart);
        // Continues behind the match in the source, so inserted text is not searched again and
        // replacing "a" by "aa" ends.
        from = p + needle.size();
    }
    b.AppendText(text.substr(from));
    return b.GetText();
}

// Uses only the length of oldPart and does not compare it with the text. Position size + 1
// appends, and a part reaching past the end is cut there: "abc" with a 2-character part at 3 and
// "Z" gives "abZ".
std::string ReplaceTextAt(std::string_view text, std::string_view oldPart, std::int32_t position,
                          std::string_view newPart) {
    std::string result(text);
    if (position < 1 || static_cast<std::size_t>(position) > result.size() + 1) return result;
    result.replace(static_cast<std::size_t>(position - 1), oldPart.size(), newPart);
    return result;
}

std::string DoubleChar(char quote, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        out.push_back(c);
        if (c == quote) out.push_back(c);
    }
    return out;
}

std::string QuoteText(std::string_view text, char quote) {
    std::string out(1, quote);
    out += DoubleChar(quote, text);
    out.push_back(quote);
    return out;
}

std::string UndoubleChar(char quote, std::string_view text) {
    std::string out(text);
    std::size_t i = out.size();
    // Works from the end so that erasing does not shift the characters still to be examined.
    // Stepping over both halves of a pair collapses each pair once: four quotes become two, not
    // one.
    while (i >= 2) {
        if (out[i - 1] == quote && out[i - 2] == quote) {
            out.erase(i - 1, 1);
            i -= 2;
        } else {
            --i;
        }
    }
    return out;
}

std::string TrimLeadingChar(std::string_view text, char c) {
    auto p = text.find_first_not_of(c);
    return p == std::string_view::npos ? std::string() : std::string(text.substr(p));
}

std::string TrimTrailingChar(std::string_view text, char c) {
    auto p = text.find_last_not_of(c);
    return p == std::string_view::npos ? std::string() : std::string(text.substr(0, p + 1));
}

std::string TrimChar(std::string_view text, char c) {
    return TrimTrailingChar(TrimLeadingChar(text, c), c);
}

std::string TrimBlanks(std::string_view text) {
    // The cast keeps characters from 128 up from being negative, and so counted as blank, where
    // char is signed.
    auto blank = [](char ch) { return static_cast<unsigned char>(ch) <= 32; };
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string StripLeadingZeros(std::string_view text) {
    // Stops before the last character, so "000" gives "0" and not an empty text.
    std::size_t i = 0;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    return std::string(text.substr(i));
}

std::string PadLeftWithZeros(std::string_view text, std::int32_t width) {
    if (width <= 0 || text.size() >= static_cast<std::size_t>(width)) return std::string(text);
    return std::string(static_cast<std::size_t>(width) - text.size(), '0') + std::string(text);
}

// Unlike PadLeftWithZeros this also shortens, keeping the left end: "12345" at width 3 gives
// "123".
std::string PadLeftOrCut(std::string_view text, std::int32_t width, char c) {
    if (width <= 0) return std::string();
    auto w = static_cast<std::size_t>(width);
    if (text.size() >= w) return std::string(text.substr(0, w));
    return std::string(w - text.size(), c) + std::string(text);
}

std::string RightText(std::string_view text, std::int32_t n) {
    if (n <= 0) return std::string();
    auto k = std::min(text.size(), static_cast<std::size_t>(n));
    return std::string(text.substr(text.size() - k));
}

std::string RepeatText(std::string_view text, std::int32_t n) {
    std::string out;
    if (n <= 0 || text.empty()) return out;
    // Called only for its exception, before any memory is reserved.
    CheckedLength(static_cast<std::int64_t>(text.size()) * n);
    out.reserve(text.size() * static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) out.append(text);
    return out;
}

std::string ChooseText(bool flag, std::string_view a, std::string_view b) {
    return std::string(flag ? a : b);
}

void AppendWithSeparator(std::string_view part, TORXStringBuilder& builder,
                         std::string_view separator) {
    // Depends on the builder's content, not on the number of calls: empty parts added at the start
    // leave it empty, so no separator follows them.
    if (!builder.IsEmpty()) builder.AppendText(separator);
    builder.AppendText(part);
}

std::string JoinLines(const std::vector<std::string>& strings, std::int32_t n) {
    TORXStringBuilder b;
    std::size_t k = n <= 0 ? 0 : std::min(strings.size(), static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < k; ++i) {
        // Goes by index, so empty strings keep their line and no line break follows the last one.
        if (i > 0) b.AppendText("\r\n");
        b.AppendText(strings[i]);
    }
    return b.GetText();
}

std::string NewGuidText() {
    // A random (version 4) GUID. One engine generator per thread, seeded from
    // the operating system's random source.
    thread_local std::mt19937_64 generator{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t r = generator();
        for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // Sets the upper half of byte 6 to 4, the version, and the next line sets the top two bits of
    // byte 8 to 10, the variant, so that digit is 8, 9, A or B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
    out.push_back('}');
    return out;
}

bool HasUtf16ByteOrderMark(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
}

// Judges by the first two bytes alone: "A" is 41 00 or 00 41 in UTF-16, depending on byte order. A
// byte order mark contains no zero, so it needs the separate test above.
bool LooksLikeUtf16(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && (bytes[0] == 0 || bytes[1] == 0);
}

// ---------------------------------------------------------------------------
// Dotted names

std::string JoinQualifiedName(std::string_view database, std::string_view schema,
                              std::string_view object, std::string_view defaultSchema,
                              std::string_view subObject) {
    // Every part after the first is preceded by ".", even an empty one, so
    // the separator is written by position rather than by builder emptiness.
    std::string out;
    bool first = true;
    auto add = [&](std::string_view part) {
        if (!first) out.push_back('.');
        out.append(part);
        first = false;
    };
    if (!database.empty()) {
        add(database);
        // A database must be followed by a schema, so an empty one is filled in: "db", no schema,
        // "T", default "dbo" and "c" give "db.dbo.T.c". Without a database, a schema equal to the
        // default is left out.
        add(schema.empty() ? defaultSchema : schema);
    } else if (!schema.empty() && !SameTextNoCase(schema, defaultSchema)) {
        add(schema);
    }
    add(object);
    add(subObject);
    return out;
}

// Assigns parts from the right: the last is the name and the one before it the parent, so "T.c"
// has parent "T" and name "c". Parts after the fourth are ignored, a trailing dot adds no part,
// and quotes have no special meaning.
TORXQualifiedName SplitQualifiedName(std::string_view text) {
    std::string rest(text);
    std::vector<std::string> parts;
    while (!rest.empty() && parts.size() < 4) parts.push_back(SplitFirstPart(rest, "."));
    TORXQualifiedName r;
    switch (parts.size()) {
        case 1: r.name = parts[0]; break;
        case 2: r.parent = parts[0]; r.name = parts[1]; break;
        case 3: r.schema = parts[0]; r.parent = parts[1]; r.name = parts[2]; break;
        case 4:
            r.database = parts[0]; r.schema = parts[1]; r.parent = parts[2]; r.name = parts[3];
            break;
        default: break;
    }
    return r;
}

// ---------------------------------------------------------------------------
// WrapText

std::string WrapText(std::string_view text, std::string_view lineBreak,
                     std::string_view breakChars, bool force, std::int32_t maxColumn) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    const auto none = std::string::npos;
    std::size_t lastBreak = none;  // place in out of the line's last break character
    std::int64_t column = 0;       // characters on the current line so far
    auto isBreak = [&](char c) { return breakChars.find(c) != std::string_view::npos; };

    for (char c : text) {
        if (IsLineBreakChar(c)) {
            out.push_back(c);
            column = 0;
            // Forgotten at each line end, since a later replacement there would split a line that
            // is already finished.
            lastBreak = none;
            continue;
        }
        if (maxColumn > 0 && column >= maxColumn) {
            if (lastBreak != none) {
                out.push_back(c);
                out.replace(lastBreak, 1, lineBreak);
                std::size_t lineStart = lastBreak + lineBreak.size();
                // The characters after the replaced one, including c, now form the new line: in
                // the example above "bb" and a blank, so column is 3.
                column = static_cast<std::int64_t>(out.size() - lineStart);
                lastBreak = isBreak(c) ? out.size() - 1 : none;
                continue;
            }
            // The full line has no earlier break character, so it ends at this one, which is kept
            // only with force.
            if (isBreak(c)) {
                if (force) out.push_back(c);
                out.append(lineBreak);
                column = 0;
                continue;
            }
            out.push_back(c);
            if (force) {
                out.append(lineBreak);
                column = 0;
            } else {
                // Without force the line grows until a break character comes: "abcdef gh" at
                // column 3 gives "abcdef" and "gh".
                ++column;
            }
            continue;
        }
        out.push_back(c);
        ++column;
        if (isBreak(c)) lastBreak = out.size() - 1;
    }
    return out;
}

}  // namespace halvo
