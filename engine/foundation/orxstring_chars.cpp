// Name rules, word lists and the index-word splitter.
#include "orxstring_chars.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "orxcommon_handles.h"
#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxtype.h"

namespace halvo {

namespace {

// Word comparison under a collation, exact: case is ignored only when the
// collation itself says so. Locale collations order the words by the locale.
int CompareWords(std::int32_t collation, std::string_view a, std::string_view b,
                 std::int32_t partialLength) {
    return CompareTextByCollation(collation, a, b, partialLength, false);
}

constexpr std::int32_t kMinIndexWordLength = 3;
constexpr std::int32_t kMaxIndexWordLength = 30;

}  // namespace

bool IsValidName(std::string_view text) {
    if (text.empty() || !NameStartChars.Contains(text.front())) return false;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!NameChars.Contains(text[i])) return false;
    return true;
}

// Replaces characters one for one, so the length stays the same and different inputs can end up as
// the same name. An empty text stays empty, which IsValidName rejects.
std::string MakeValidName(std::string_view text) {
    std::string result(text);
    if (result.empty()) return result;
    if (!NameStartChars.Contains(result.front())) result.front() = '_';
    for (std::size_t i = 1; i < result.size(); ++i)
        if (!NameChars.Contains(result[i])) result[i] = '_';
    return result;
}

void TORXWord::SetText(std::string_view text) {
    text_.assign(text);
    // The flag is worked out once with the text, so that HasWildcardWord need not search the words
    // again.
    hasWildcard_ = text_.find('*') != std::string::npos;
}

void TORXWordList::Clear() {
    words_.clear();
}

bool TORXWordList::HasWildcardWord() const {
    return std::any_of(words_.begin(), words_.end(),
                       [](const TORXWord& w) { return w.HasWildcard(); });
}

void TORXWordList::EnsureCapacity(std::int32_t n) {
    if (n <= capacity_) return;
    // Reserving in steps of 64 spares a reallocation on each single insert.
    capacity_ = RoundUpToMultiple(n, 64);
    words_.reserve(static_cast<std::size_t>(capacity_));
}

// Inserts where it is told and does not check the order. Find is a binary search, so the caller
// has to pass a position that keeps the words sorted under the list's collation.
void TORXWordList::InsertWord(std::int32_t index, TORXWord word) {
    if (index < 0 || index > Count())
        throw EORXRuntimeError("Word list index out of bounds (" + std::to_string(index) + ")");
    if (Count() >= capacity_) EnsureCapacity(Count() + 1);
    words_.insert(words_.begin() + index, std::move(word));
}

// Returns 0 and the position of a match, or else a nonzero result and the position where the text
// belongs. With a partial length several neighbouring words may match, and the one given is
// whichever the search meets, not necessarily the first.
std::int32_t TORXWordList::Find(std::string_view text, std::int32_t partialLength,
                                std::int32_t& position) const {
    std::int32_t lo = 0;
    std::int32_t hi = Count() - 1;
    std::int32_t mid = 0;
    // For an empty list the loop does not run, and this start value gives position 0 and "not
    // found".
    std::int32_t r = 1;
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        r = CompareWords(collation_, words_[static_cast<std::size_t>(mid)].Text(), text,
                         partialLength);
        if (r < 0) {
            lo = mid + 1;
        } else if (r > 0) {
            hi = mid - 1;
        } else {
            position = mid;
            return 0;
        }
    }
    // The last word compared is a direct neighbour of the gap. Adding "DOG" to "CAT", "FOX"
    // compares "CAT" (smaller), then "FOX" (greater) at index 1, so the position is 1.
    position = r < 0 ? mid + 1 : mid;
    return r;
}

void TORXWordList::Add(std::string_view text) {
    std::int32_t position = 0;
    // A word already present under the collation is not added again, so the list holds no
    // duplicates through this path.
    if (Find(text, 0, position) != 0) InsertWord(position, TORXWord(text));
}

bool TORXWordList::Contains(std::string_view text, std::int32_t partialLength) const {
    std::int32_t position = 0;
    return Find(text, partialLength, position) == 0;
}

TORXWordList TORXWordList::Subtract(const TORXWordList& other) const {
    TORXWordList result(collation_);
    // Words are taken in list order and appended, which keeps the result sorted without a search.
    // Whether a word counts as present is decided by the other list's collation, while the result
    // carries this one's.
    for (const TORXWord& w : words_)
        if (!other.Contains(w.Text(), 0)) result.InsertWord(result.Count(), w);
    return result;
}

// The order matters: both searches in IsStopWord are binary, so a new word must go in at its
// sorted place. It must also be upper case and keep to the length limits tested there.
const std::vector<std::string_view>& StopWords() {
    static const std::vector<std::string_view> words = {
    "ABOUT", "ABOVE", "AFAIK", "ALL", "ALONG", "ALSO", "ALTHOUGH", "AND", "ARE", "ARENT",
    "BECAUSE", "BEEN", "BTW", "BUT", "CAN", "CANNOT", "CANT", "COULD", "COULDNT", "DID",
    "DIDNT", "DOES", "DOESNT", "DUH", "EITHER", "ETC", "EVEN", "EVER", "FOR", "FROM",
    "FURTHERMORE", "FYI", "GET", "GETS", "GOT", "GOTTEN", "HAD", "HADNT", "HARDLY", "HAS",
    "HASNT", "HAVING", "HENCE", "HER", "HERE", "HEREBY", "HEREIN", "HEREOF", "HEREON",
    "HERETO", "HEREWITH", "HERS", "HIM", "HIS", "HOW", "HOWEVER", "IMHO", "IMO", "INTO",
    "ISNT", "ITS", "LOL", "MINE", "NOR", "NOT", "ONTO", "OTHER", "OTOH", "OUR", "OURS", "OUT",
    "OVER", "REALLY", "ROTFL", "SAID", "SAME", "SHE", "SHOULD", "SHOULDNT", "SINCE",
    "SOMEWHAT", "SUCH", "THAN", "THAT", "THATLL", "THATS", "THE", "THEIR", "THEIRS", "THEM",
    "THEN", "THERE", "THEREBY", "THEREFORE", "THEREFROM", "THEREIN", "THEREOF", "THEREON",
    "THERETO", "THEREWITH", "THESE", "THEY", "THEYLL", "THEYRE", "THIS", "THOSE", "THROUGH",
    "THROUGHOUT", "THUS", "TIA", "TOO", "UNDER", "UNTIL", "UNTO", "UPON", "VERY", "WAS",
    "WASNT", "WERE", "WERENT", "WHAT", "WHEN", "WHERE", "WHEREBY", "WHEREIN", "WHETHER",
    "WHICH", "WHILE", "WHO", "WHOM", "WHOS", "WHOSE", "WHY", "WITH", "WITHIN", "WITHOUT",
    "WONT", "WOULD", "WOULDNT", "YOU", "YOULL", "YOUR", "YOURE", "YOURS",
    };
    return words;
}

namespace {

// A word of at most 16 bytes as two big-endian integers: their order is the
// words' byte order (a shorter word is padded with zero bytes, which no
// letter is).
using StopWordKey = std::pair<std::uint64_t, std::uint64_t>;

StopWordKey MakeStopWordKey(std::string_view word, bool fold) {
    std::uint64_t parts[2] = {0, 0};
    for (std::size_t i = 0; i < 16; ++i) {
        const unsigned char c =
            i < word.size() ? static_cast<unsigned char>(fold ? UpperCaseChar(word[i]) : word[i])
                            : 0;
        // The first eight bytes fill one integer, the next eight the other. "AND" becomes
        // 0x414E440000000000 and 0, and "FURTHERMORE" is split into "FURTHERM" and "ORE". Bytes
        // past the sixteenth are ignored, so callers limit the length first.
        parts[i / 8] = (parts[i / 8] << 8) | c;
    }
    return {parts[0], parts[1]};
}

// Built once from StopWords without sorting; the keys are in order because the words are.
const std::vector<StopWordKey>& StopWordKeys() {
    static const std::vector<StopWordKey> keys = [] {
        std::vector<StopWordKey> k;
        for (const std::string_view w : StopWords()) k.push_back(MakeStopWordKey(w, false));
        return k;
    }();
    return keys;
}

}  // namespace

bool IsStopWord(std::int32_t collation, std::string_view word) {
    const auto& words = StopWords();
    if ((collation & kCollationLocaleMask) == 0) {
        // The binary collations compare bytes (folded upward when
        // case-insensitive) without trailing blanks. The stop words are upper
        // case and 3 to 11 letters long: a word of another length is none,
        // and the others are searched as two integers each (text indexing
        // asks this for every word it reads).
        while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
        constexpr std::size_t kLongestStopWord = 11;
        // Tested after the trailing blanks are gone, so that "THE  " is still recognized. It also
        // keeps the word within the 16 bytes a key can hold.
        if (word.size() < 3 || word.size() > kLongestStopWord) return false;
        // A case-sensitive collation gets no folding, so there "the" is not a stop word but "THE"
        // is.
        const bool fold = (collation & kCollationCaseInsensitive) != 0;
        const StopWordKey key = MakeStopWordKey(word, fold);
        const auto& keys = StopWordKeys();
        return std::binary_search(keys.begin(), keys.end(), key);
    }
    std::int32_t lo = 0;
    std::int32_t hi = static_cast<std::int32_t>(words.size()) - 1;
    while (lo <= hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        // Under a locale the collation decides which spellings are equal, which byte keys cannot
        // express, so the words themselves are compared.
        const int r = CompareWords(collation, words[static_cast<std::size_t>(mid)], word, 0);
        if (r < 0)
            lo = mid + 1;
        else if (r > 0)
            hi = mid - 1;
        else
            return true;
    }
    return false;
}

// Returns the next word worth indexing, or an empty string at the end. The position counts from 1
// and is left behind the last character read, so the caller passes it back unchanged to continue.
// In "the cat", with a case-insensitive binary collation, "the" is dropped as a stop word and
// "cat" returned with position 8; the next call finds nothing.
std::string NextIndexWord(std::int32_t collation, std::string_view text, std::int32_t& position,
                          bool wildcard) {
    std::string word;
    bool isWildcardWord = false;
    if (position < 1) position = 1;
    // A finished word is returned when it qualifies, else dropped.
    auto qualifies = [&]() {
        // A search pattern is kept whatever its length, so "a*" passes although a plain word needs
        // 3 to 30 bytes.
        if (wildcard && isWildcardWord) return true;
        const auto length = static_cast<std::int32_t>(word.size());
        return length >= kMinIndexWordLength && length <= kMaxIndexWordLength &&
               !IsStopWord(collation, word);
    };
    const auto length = static_cast<std::int64_t>(text.size());
    while (position <= length) {
        const char c = text[static_cast<std::size_t>(position - 1)];
        ++position;
        if (wildcard && c == '*') {
            word.push_back(c);
            isWildcardWord = true;
        } else if (WordSeparators.Contains(c)) {
            if (!word.empty() && qualifies()) return word;
            word.clear();
            isWildcardWord = false;
        } else if (WordLetters.Contains(c)) {
            word.push_back(c);
        }
        // Anything else (a digit) neither belongs to a word nor ends one.
    }
    // The text may end without a separator, so the last word is tested here.
    if (!word.empty() && qualifies()) return word;
    return {};
}

}  // namespace halvo
