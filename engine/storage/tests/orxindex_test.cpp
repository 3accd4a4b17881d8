// Index keys, pages and B+trees: key bytes, tree shapes, errors, a property
// test against an ordered oracle, restarts and pins, corrupt page numbers and
// the verification of trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "index_test_support.h"
#include "orxindexbulk.h"
#include "orxcommon_sparse.h"
#include "orxstring.h"

using namespace halvo;
using namespace halvo::testing;
using namespace halvo::indexpage;
using namespace halvo::indexkey;

namespace {

// Writes two lowercase digits per byte, the high half first, so that expected page bytes can be
// compared as text: the bytes 20 4e give "204e". The unsigned element type keeps p[i] >> 4 within
// 0 to 15; a negative signed byte would index digits below its start. An n of 0 gives an empty
// string.
std::string Hex(const std::uint8_t* p, std::int32_t n) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::int32_t i = 0; i < n; ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}

// Builds an index over one ascending Integer column, whose key takes 5 bytes: a presence byte and
// four value bytes. The type decides what follows the key in a leaf entry, and with it the page
// sums the tests rely on: a two-byte reference count in a plain index (7 bytes in all), a
// four-byte row pointer in a primary key (9 bytes).
TORXIndexDefinition IntIndex(std::int32_t type = kPlainIndex, const std::string& name = "ByNumber") {
    TORXIndexDefinition d;
    d.Name = name;
    d.IndexType = type;
    d.AddColumn(dtInteger, 0, 0, 0);
    return d;
}

// Turns a raised EORXException into one string, the code, a space and the message, so that a test
// can compare both at once. An empty result means that f ran to its end. An exception of another
// type is not caught here and fails the test through gtest.
std::string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
    }
    return "";
}

// Row numbers of a whole walk.
std::vector<std::int32_t> Walk(TORXIndexNavigator& nav, bool backward) {
    // The stop flag is local and not handed back: a walk cut short by a stop looks like a shorter
    // walk, so callers find out by comparing the rows or their number. An empty tree gives an
    // empty vector, and an error raised by a move leaves this function as an exception.
    std::vector<std::int32_t> rows;
    bool stop = false;
    if (!(backward ? nav.MoveLast(stop) : nav.MoveFirst(stop))) return rows;
    rows.push_back(nav.GetCurrentRowNumber());
    while (backward ? nav.MovePrior(stop) : nav.MoveNext(stop)) rows.push_back(nav.GetCurrentRowNumber());
    return rows;
}

std::int32_t RootType(TORXIndexManager& m) {
    // Reads the root of the index currently selected in m, so the tree must have a root when this
    // is called. The handle holds the page only until the return; the page type is copied out
    // before it lets go, and a later count of pinned pages is not affected.
    TORXIndexPageHandle root(m.GetPage(m.GetRoot()));
    return root->PageType();
}

}  // namespace

// --- key layout ---------------------------------------------------------------

TEST(IndexKey, BytesPerTypeArePresenceByteThenRawForm) {
    // Numbers are little-endian after the presence byte: the Date 738000 is 0x0B42D0 and becomes
    // d0420b00, the Decimal 20000 is 0x4E20 and fills eight bytes. A fixed Char is padded with
    // spaces (20), while a VarChar puts a two-byte length first and pads with zeros, the length
    // being that of the text after it was cut to the column. A NULL has presence 0 and zeros in
    // place of its value.
    struct Case {
        const char* name;
        std::int32_t type, subtype, length;
        ColumnSetter value;
        std::string hex;
    } cases[] = {
        {"Integer", dtInteger, 0, 0, Int(5), "0105000000"},
        {"SmallInt", dtSmallInt, 0, 0, [](TORXValue& v) { v.SetAsSmallInt(-2); }, "01feff"},
        {"BigInt", dtBigInt, 0, 0, [](TORXValue& v) { v.SetAsBigInt(1); }, "010100000000000000"},
        {"Boolean", dtBoolean, 0, 0, [](TORXValue& v) { v.SetAsBoolean(true); }, "0101"},
        {"Float", dtFloat, 0, 0, [](TORXValue& v) { v.SetAsFloat(1.5); }, "01000000000000f83f"},
        {"Decimal", dtDecimal, 0, 0, [](TORXValue& v) { v.SetAsDecimal(20'000); }, "01204e000000000000"},
        {"Date", dtDate, 0, 0, [](TORXValue& v) { v.SetAsDate(738'000); }, "01d0420b00"},
        {"Char padded", dtChar, stFixed, 4, Text("ab"), "0161622020"},
        {"VarChar", dtChar, stVarChar, 4, Text("ab"), "01020061620000"},
        {"VarChar cut", dtChar, stVarChar, 4, Text("abcdef"), "01040061626364"},
        {"NULL Integer", dtInteger, 0, 0, nullptr, "0000000000"},
        {"NULL Char", dtChar, stFixed, 3, nullptr, "00000000"},
        {"NULL VarChar", dtChar, stVarChar, 2, nullptr, "0000000000"},
    };
    for (const auto& c : cases) {
        TORXIndexDefinition d;
        d.Name = "K";
        d.IndexType = kPrimaryKeyIndex;
        d.AddColumn(c.type, c.subtype, c.length, 0);
        // A fresh index per case puts the key at entry 0 of a leaf root. The primary-key type is
        // chosen so that a row pointer directly follows the key bytes, which shows that KeyLength
        // ends exactly where the pointer starts.
        IndexFixture f({d}, 128);
        TORXIndexNavigator nav(*f.manager, 0);
        nav.InsertKey(*MakeKey(d, {c.value}), 7);
        TORXIndexPageHandle page(f.manager->GetPage(f.manager->GetRoot()));
        EXPECT_EQ(Hex(page->Data() + page->EntryOffset(0), d.KeyLength), c.hex) << c.name;
        // A primary-key entry ends with its pointer.
        std::int32_t pointer;
        // The pointer is copied out rather than read through a cast because its place need not be
        // aligned: a Boolean key of 2 bytes after a leaf header of 11 puts it at offset 13 of the
        // page.
        std::memcpy(&pointer, page->Data() + page->EntryOffset(0) + d.KeyLength, 4);
        EXPECT_EQ(pointer, 7) << c.name;
    }
}

// A bulk load writes a key of one Integer column straight from an Integer
// value: the bytes Encode writes from key values, for every kind of value.
TEST(IndexKey, AnIntegerKeyWrittenFromItsValueHasTheEncodedBytes) {
    // The descending column is here because both writers must agree on its bytes as well, whatever
    // form they give them. The two-column and the SmallInt definitions are the near misses: one
    // has the right type but too many columns, the other a single column of the wrong integer
    // type, and IsSingleInteger must turn both down before a bulk load takes the short way.
    TORXIndexDefinition descending;
    descending.Name = "ByNumberDesc";
    descending.AddColumn(dtInteger, 0, 0, 0, true);
    TORXIndexDefinition twoColumns = IntIndex();
    twoColumns.AddColumn(dtInteger, 0, 0, 0);
    TORXIndexDefinition small;
    small.Name = "BySmall";
    small.AddColumn(dtSmallInt, 0, 0, 0);
    EXPECT_FALSE(TORXIndexBulkLoad::IsSingleInteger(twoColumns));
    EXPECT_FALSE(TORXIndexBulkLoad::IsSingleInteger(small));
    const ColumnSetter values[] = {nullptr, Int(INT32_MIN), Int(-1), Int(0), Int(1), Int(255), Int(-256),
                                   Int(INT32_MAX)};
    for (const TORXIndexDefinition& d : {IntIndex(), IntIndex(kPrimaryKeyIndex), descending}) {
        ASSERT_TRUE(TORXIndexBulkLoad::IsSingleInteger(d)) << d.Name;
        TORXIndexKeyBytes encoder(d);
        for (const ColumnSetter& value : values) {
            const auto key = MakeKey(d, {value}, 9);
            // The two buffers start with different fillings so that a byte one of the writers
            // leaves alone shows up as a difference instead of matching by luck. This matters
            // above all for the NULL value, whose four value bytes have to be written as zeros and
            // not merely skipped.
            std::vector<std::uint8_t> encoded(static_cast<size_t>(d.KeyLength), 0xAA);
            std::vector<std::uint8_t> direct(static_cast<size_t>(d.KeyLength), 0x55);
            encoder.Encode(*key, encoded.data());
            ASSERT_TRUE(TORXIndexBulkLoad::EncodeInteger(d, *key->GetValue(0), direct.data()));
            EXPECT_EQ(Hex(direct.data(), d.KeyLength), Hex(encoded.data(), d.KeyLength))
                << d.Name << " " << key->GetValue(0)->GetAsString();
        }
    }
    // A value of another type is left to the key values' conversion.
    const auto other = MakeKey(small, {[](TORXValue& v) { v.SetAsSmallInt(3); }});
    // Five bytes are the key length of IntIndex, the most that EncodeInteger could write here. A
    // refusal must leave the buffer as it was, since the caller then encodes the key by the other
    // way into the same place; the sevens show that not even the presence byte was set.
    std::uint8_t untouched[5] = {7, 7, 7, 7, 7};
    EXPECT_FALSE(TORXIndexBulkLoad::EncodeInteger(IntIndex(), *other->GetValue(0), untouched));
    EXPECT_EQ(Hex(untouched, 5), "0707070707");
}

TEST(IndexKey, TextIndexWordIsVarCharOfTheWordLength) {
    auto d = TORXIndexDefinition::TextIndex("Words", 30, 0);
    // 33 is the presence byte, the two length bytes and the 30 bytes of the word.
    EXPECT_EQ(d.KeyLength, 33);
    IndexFixture f({d}, 512);
    TORXIndexNavigator nav(*f.manager, 0);
    nav.InsertKey(*MakeKey(d, {Text("word")}, 3), 9);
    TORXIndexPageHandle page(f.manager->GetPage(f.manager->GetRoot()));
    // The presence byte, the length 4 as 0400 and the letters of "word" take 7 bytes; the other 26
    // of the 33 are zeros, which is where the 52 zero digits come from. A shorter word therefore
    // leaves no bytes of earlier content in its entry.
    EXPECT_EQ(Hex(page->Data() + page->EntryOffset(0), d.KeyLength), "010400776f7264" + std::string(52, '0'));
    // Entry: key + reference count 1; then the reference (row ID 3, row 9).
    EXPECT_EQ(Hex(page->Data() + page->EntryOffset(0) + d.KeyLength, 2), "0100");
    EXPECT_EQ(Hex(page->Data() + page->ReferenceAreaOffset(), 8), "0300000009000000");
}

// Order is that of the entry against the search, so "Apple" before "Apples" gives -1, and "Apple"
// against "APPLE" gives 1 because 'p' (0x70) lies above 'P' (0x50). A partial length of 3 compares
// three characters only, and Prefix is then reported even if the case differs as well. In rows
// whose order is not 0 the match column is a filler that the loop does not look at.
TEST(IndexKey, MatchKindTellsExactPrefixAndCaseMatches) {
    TORXIndexDefinition d;
    d.Name = "T";
    d.AddColumn(dtChar, stVarChar, 20, 0);
    struct Case {
        const char* entry;
        const char* search;
        std::int32_t partial;
        bool ci;
        int order;
        TORXKeyMatch match;
    } cases[] = {
        {"Apple", "Apple", 0, false, 0, TORXKeyMatch::Exact},
        {"Apple", "App", 3, false, 0, TORXKeyMatch::Prefix},
        {"Apple", "APPLE", 0, true, 0, TORXKeyMatch::IgnoringCase},
        {"Apple", "APP", 3, true, 0, TORXKeyMatch::Prefix},
        {"Apple", "Apples", 0, false, -1, TORXKeyMatch::Exact},
        {"Apple", "APPLE", 0, false, 1, TORXKeyMatch::Exact},
    };
    for (const auto& c : cases) {
        auto entry = MakeKey(d, {Text(c.entry)});
        auto search = MakeKey(d, {Text(c.search)});
        const auto r = entry->CompareValuesMatch(*search, c.partial, c.ci);
        EXPECT_EQ(r.Order, c.order) << c.entry << " " << c.search;
        if (r.Order == 0) {
            EXPECT_EQ(r.Match, c.match) << c.entry << " " << c.search;
        }
    }
}

// --- tree shapes --------------------------------------------------------------

TEST(IndexTree, FirstKeyMakesALeafRoot) {
    // A tree of one page has a type of its own, the leaf root. That page counts as a leaf in the
    // record, whereas an internal root is left out of the internal counters, as the next test
    // shows.
    IndexFixture f({IntIndex()}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    nav.InsertKey(*MakeKey(f.manager->Current(), {Int(1)}, 1), 1);
    const auto& r = f.manager->RecordOf(0);
    EXPECT_EQ(RootType(*f.manager), kLeafRoot);
    EXPECT_EQ(r.LeafPages, 1);
    EXPECT_EQ(r.LeafKeys, 1);
    EXPECT_EQ(r.InternalPages, 0);
}

TEST(IndexTree, OverflowingTheLeafRootGivesTwoLeavesUnderAnInternalRoot) {
    // Entry 7 bytes, reference 8, leaf header 11: seven keys fill 128 bytes.
    IndexFixture f({IntIndex()}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    // Each distinct key costs an entry and a reference, 15 bytes. Seven of them take 11 + 7 * 15 =
    // 116 bytes of the 128; the eighth would need 131, so it is the insert of key 8 that splits
    // the leaf root.
    for (int i = 1; i <= 8; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(i)}, i), i);
    const auto& r = f.manager->RecordOf(0);
    TORXIndexPageHandle root(f.manager->GetPage(r.Root));
    EXPECT_EQ(root->PageType(), kInternalRoot);
    EXPECT_EQ(root->EntryCount(), 2);
    // The internal root is not part of InternalPages, nor are its two separators part of
    // InternalKeys. Both stay 0 until a level appears between the root and the leaves, which is
    // why other tests use InternalPages > 0 as the sign of a tree with three levels.
    EXPECT_EQ(r.InternalPages, 0);
    EXPECT_EQ(r.InternalKeys, 0);
    EXPECT_EQ(r.LeafPages, 2);
    EXPECT_EQ(r.LeafKeys, 8);
    // On an internal page GetPointer gives the block number of the child. SetPage leaves the
    // cursor on the first reference, hence the left leaf without a SetPosition; position 1 is the
    // second reference. The cursor works on the page held by root, so root has to outlive its use.
    TORXIndexKey key(f.manager->Current());
    key.SetPage(root.Get());
    TORXIndexPageHandle left(f.manager->GetPage(key.GetPointer()));
    key.SetPosition(1);
    TORXIndexPageHandle right(f.manager->GetPage(key.GetPointer()));
    EXPECT_EQ(left->PageType(), kLeaf);
    EXPECT_EQ(right->PageType(), kLeaf);
    EXPECT_EQ(left->NextBlock(), right->BlockNumber());
    EXPECT_EQ(right->PriorPage(), left->BlockNumber());
    EXPECT_EQ(left->TotalReferences() + right->TotalReferences(), 8);
}

TEST(IndexTree, DeletingEveryKeyLeavesRootZeroAndEveryPageFree) {
    IndexFixture f({IntIndex()}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    // The 200 rows share 37 key values, five or six rows each, and the row ID tells them apart.
    // The deletions therefore go through both kinds of removal, one reference out of an entry that
    // stays and the last reference together with its entry, and through the merging of leaves and
    // of the levels above them.
    for (int i = 1; i <= 200; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(i % 37)}, i), i);
    EXPECT_GT(f.manager->RecordOf(0).InternalPages, 0);
    for (int i = 1; i <= 200; ++i) nav.DeleteKey(*MakeKey(f.manager->Current(), {Int(i % 37)}, i));
    const auto& r = f.manager->RecordOf(0);
    EXPECT_EQ(r.Root, 0);
    EXPECT_EQ(r.InternalPages + r.InternalKeys + r.LeafPages + r.LeafKeys, 0);
    std::set<std::int32_t> free;
    // Follows the free list from its head through the next-block links. Both 0 and the block
    // counter end it, so the walk must test for the two. The set catches a list that returns to a
    // page it already gave, which would otherwise loop for ever, and its size shows in the end
    // that no block of the file was lost.
    for (std::int32_t n = f.manager->FreeListHead(); n != 0 && n != f.manager->BlockCounter();) {
        ASSERT_TRUE(free.insert(n).second);
        TORXIndexPageHandle p(f.manager->GetPage(n));
        n = p->NextBlock();
    }
    EXPECT_EQ(static_cast<std::int32_t>(free.size()), f.manager->GetBlockCount());
}

TEST(IndexTree, PrimaryKeyPageSplitsIntoCeilAndFloorHalves) {
    // Entry 5 + 4 = 9 bytes: (128 - 11) / 9 = 13 entries fill a leaf.
    for (int n : {14}) {
        IndexFixture f({IntIndex(kPrimaryKeyIndex, "Pk")}, 128);
        TORXIndexNavigator nav(*f.manager, 0);
        for (int i = 1; i <= n; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(i)}), i);
        TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
        ASSERT_EQ(root->PageType(), kInternalRoot);
        TORXIndexKey key(f.manager->Current());
        key.SetPage(root.Get());
        TORXIndexPageHandle left(f.manager->GetPage(key.GetPointer()));
        key.SetPosition(1);
        TORXIndexPageHandle right(f.manager->GetPage(key.GetPointer()));
        EXPECT_EQ(left->EntryCount(), (n + 1) / 2);
        EXPECT_EQ(right->EntryCount(), n / 2);
    }
}

// A descent's child search on an interior page ends on the child Find ends
// on, for every kind of search, over keys below, between, on and above the
// page's (equal keys spanning children by row ID included), in a primary key
// and in an index with duplicate keys.
TEST(IndexTree, ChildSearchEndsOnTheChildOfFind) {
    // In the primary key the values are 2, 4, up to 1200, so the odd ones fall between keys and -1
    // and 1202 beyond both ends. In the plain index (i * 7) % 41 * 2 gives the 41 even values 0 to
    // 80, about 15 rows each; that is enough for one value to spread over several 128-byte leaves,
    // so that its separators differ only by row ID.
    for (const std::int32_t type : {kPrimaryKeyIndex, kPlainIndex}) {
        IndexFixture f({IntIndex(type, "Keys")}, 128);
        TORXIndexNavigator nav(*f.manager, 0);
        const bool primary = type == kPrimaryKeyIndex;
        for (int i = 1; i <= 600; ++i)
            nav.InsertKey(*MakeKey(f.manager->Current(), {Int(primary ? i * 2 : (i * 7) % 41 * 2)}, i), i);
        std::int32_t interior = 0;
        // Goes over the blocks by number, 1 being the first, instead of descending, so that no
        // internal page is left out. Leaves and empty pages are passed over, because a child
        // search has a result only where there are separators.
        for (std::int32_t n = 1; n <= f.manager->GetBlockCount(); ++n) {
            TORXIndexPageHandle page(f.manager->GetPage(n));
            if ((page->PageType() != kInternal && page->PageType() != kInternalRoot) || page->EntryCount() == 0)
                continue;
            ++interior;
            for (const TORXIndexSearch search : {TORXIndexSearch::Lower, TORXIndexSearch::Exact, TORXIndexSearch::Upper})
                for (int value = -1; value <= (primary ? 1202 : 84); ++value)
                    for (const std::int32_t rowId : {0, 1, 300, 601}) {
                        const auto key = MakeKey(f.manager->Current(), {Int(value)}, rowId);
                        // Two cursors keep the answers apart. Entry, reference and pointer are
                        // compared on their own, since equal separators can share one entry and
                        // lead to different children by their references.
                        TORXIndexKey found(f.manager->Current()), child(f.manager->Current());
                        page->Find(search, *key, 0, false, found);
                        page->FindChild(search, *key, 0, false, child);
                        ASSERT_EQ(child.Entry(), found.Entry()) << n << " " << value << " " << rowId;
                        ASSERT_EQ(child.Reference(), found.Reference()) << n << " " << value << " " << rowId;
                        ASSERT_EQ(child.GetPointer(), found.GetPointer()) << n << " " << value << " " << rowId;
                    }
        }
        EXPECT_GT(interior, 2) << "the tree has interior levels below its root";
    }
}

// On an interior page the child a descent takes follows the references
// that sort before the values (Lower: keys below them; Upper: keys not
// above them; Exact: keys below them and, for equal keys, separators of a
// row ID not above the values' in an index with duplicate keys, every
// equal separator in a primary key): counted one by one, in a primary key
// and in indexes of duplicate Integer and case-insensitive text keys.
TEST(IndexTree, AChildSearchEndsOnTheLastReferenceBeforeTheValues) {
    TORXIndexDefinition names;
    names.Name = "Names";
    // The case-insensitive column makes "ab1" and "AB1" one key, so equal separators can be
    // spelled differently. The third spelling ends in a space, which stands before the digit in
    // the finished value and therefore is not a trailing space there.
    names.AddColumn(dtChar, stVarChar, 6, kCollationCaseInsensitive);
    const std::string spellings[] = {"ab", "AB", "aB ", "b", "B", "ba", "c", "", "zz"};
    struct Case {
        TORXIndexDefinition definition;
        std::function<ColumnSetter(int)> value;  // the i-th value of the keys
        int values;
    } cases[] = {
        {IntIndex(kPrimaryKeyIndex, "Keys"), [](int i) { return Int(i); }, 1200},
        {IntIndex(kPlainIndex, "Keys"), [](int i) { return Int(i % 41); }, 43},
        {names, [&](int i) { return Text(spellings[(i + 90) % 9] + std::to_string((i + 90) % 5)); }, 45},
    };
    for (const auto& c : cases) {
        IndexFixture f({c.definition}, 128);
        const bool primary = c.definition.IsPrimaryKey();
        TORXIndexNavigator nav(*f.manager, 0);
        for (int i = 1; i <= 600; ++i) {
            // For the indexes with duplicates (i * 7) % 600 runs through 0 to 599 once in a
            // scattered order, because 7 and 600 share no factor. The inserts thus split pages all
            // over the tree and not just at its right edge.
            const int v = primary ? i * 2 : (i * 7) % 600;
            nav.InsertKey(*MakeKey(f.manager->Current(), {c.value(v)}, i), i);
        }
        std::int32_t interior = 0;
        for (std::int32_t n = 1; n <= f.manager->GetBlockCount(); ++n) {
            TORXIndexPageHandle page(f.manager->GetPage(n));
            if (page->IsLeaf() || page->EntryCount() == 0) continue;
            ++interior;
            for (const TORXIndexSearch search : {TORXIndexSearch::Lower, TORXIndexSearch::Exact, TORXIndexSearch::Upper})
                for (int v = -1; v <= c.values + 1; ++v)
                    for (const std::int32_t rowId : {0, 1, 300, 601}) {
                        const auto key = MakeKey(f.manager->Current(), {c.value(v)}, rowId);
                        TORXIndexKey separator(f.manager->Current());
                        separator.SetPage(page.Get());
                        // The expected child is found without any search: go over the references
                        // in order and count those that come before the values. CompareValues
                        // leaves the row ID out, so a tie is settled by equalBefore. Take
                        // separators for row IDs 10 and 20 of one key and an Exact search for row
                        // ID 15: only the first counts, and the descent has to take its child.
                        std::int32_t before = 0;
                        for (std::int32_t r = 0; r < page->TotalReferences(); ++r) {
                            separator.SetPosition(r);
                            const int order = separator.CompareValues(*key, 0, false);
                            const bool equalBefore = search == TORXIndexSearch::Upper ||
                                                     (search == TORXIndexSearch::Exact &&
                                                      (primary || separator.GetKeyRowId() <= rowId));
                            if (order < 0 || (order == 0 && equalBefore)) ++before;
                        }
                        // The child to take is the last reference counted, hence before - 1. If
                        // none was counted the result would be -1; the clamp makes it the first
                        // child, which is where a descent goes for a key below the whole page.
                        separator.SetPosition(std::clamp(before - 1, 0, page->TotalReferences() - 1));
                        TORXIndexKey child(f.manager->Current());
                        page->FindChild(search, *key, 0, false, child);
                        ASSERT_EQ(child.Entry(), separator.Entry()) << c.definition.Name << " " << n << " " << v;
                        ASSERT_EQ(child.Reference(), separator.Reference()) << c.definition.Name << " " << n << " " << v;
                    }
        }
        EXPECT_GT(interior, 2) << c.definition.Name;
    }
}

// A search in a leaf told the entry it likely ends on (any entry, or one
// past the last, or none) ends where the search without it ends, with the
// same comparison, for every search, value and row ID, in a primary key
// and in an index with duplicate keys.
TEST(IndexTree, ALeafSearchNearAnEntryEndsWhereTheWholeSearchEnds) {
    for (const std::int32_t type : {kPrimaryKeyIndex, kPlainIndex}) {
        IndexFixture f({IntIndex(type, "Keys")}, 128);
        TORXIndexNavigator nav(*f.manager, 0);
        const bool primary = type == kPrimaryKeyIndex;
        for (int i = 1; i <= 200; ++i)
            nav.InsertKey(*MakeKey(f.manager->Current(), {Int(primary ? i * 2 : (i * 7) % 41 * 2)}, i), i);
        std::int32_t leaves = 0;
        for (std::int32_t n = 1; n <= f.manager->GetBlockCount(); ++n) {
            // Freed pages are passed over by the entry count, for a leaf in use holds at least one
            // entry. The tree is smaller than in the tests above because the loops below run every
            // hint for every probe on a page.
            TORXIndexPageHandle page(f.manager->GetPage(n));
            if (!page->IsLeaf() || page->EntryCount() == 0) continue;
            ++leaves;
            for (const TORXIndexSearch search : {TORXIndexSearch::Lower, TORXIndexSearch::Exact, TORXIndexSearch::Upper})
                for (int value = -1; value <= (primary ? 402 : 84); ++value)
                    for (const std::int32_t rowId : {0, 1, 100, 201}) {
                        const auto key = MakeKey(f.manager->Current(), {Int(value)}, rowId);
                        TORXIndexKey whole(f.manager->Current()), near(f.manager->Current());
                        const TORXKeyComparison want = page->Find(search, *key, 0, false, whole);
                        // The hint runs from -1, which gives no entry, over the real entries to
                        // two places past the last one. It may only shorten the search: a wrong
                        // hint costs comparisons but must not move the result. The same cursor,
                        // near, is used for each hint, so it also enters each search still
                        // standing where the search before it ended.
                        for (std::int32_t entry = -1; entry <= page->EntryCount() + 1; ++entry) {
                            const TORXKeyComparison got = page->Find(search, *key, 0, false, near, nullptr, entry);
                            ASSERT_EQ(got.Order, want.Order) << n << " " << value << " " << rowId << " " << entry;
                            ASSERT_EQ(near.Entry(), whole.Entry()) << n << " " << value << " " << rowId << " " << entry;
                            ASSERT_EQ(near.Reference(), whole.Reference()) << n << " " << value << " " << entry;
                        }
                    }
        }
        EXPECT_GT(leaves, 2);
    }
}

TEST(IndexTree, ThousandRowsOfOneKeyAreOneEntryAndASplitCopiesTheKey) {
    IndexFixture f({IntIndex()}, 16'384);
    TORXIndexNavigator nav(*f.manager, 0);
    for (int i = 1; i <= 1'000; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(42)}, i), i);
    {
        TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
        EXPECT_EQ(root->PageType(), kLeafRoot);
        EXPECT_EQ(root->EntryCount(), 1);
        EXPECT_EQ(root->TotalReferences(), 1'000);
    }
    // (16384 - 11 - 7) / 8 = 2045 references fit: one more splits the page.
    for (int i = 1'001; i <= 2'046; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(42)}, i), i);
    TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
    ASSERT_EQ(root->PageType(), kInternalRoot);
    EXPECT_EQ(root->EntryCount(), 1);  // one key, two references (row IDs)
    EXPECT_EQ(root->TotalReferences(), 2);
    TORXIndexKey key(f.manager->Current());
    key.SetPage(root.Get());
    TORXIndexPageHandle left(f.manager->GetPage(key.GetPointer()));
    key.SetPosition(1);
    TORXIndexPageHandle right(f.manager->GetPage(key.GetPointer()));
    EXPECT_EQ(left->EntryCount(), 1);
    EXPECT_EQ(right->EntryCount(), 1);
    EXPECT_EQ(left->TotalReferences() + right->TotalReferences(), 2'046);
    // The tree is checked without repair, so a true result with changed still false means that
    // nothing was found. The check covers what the lines above do not count, such as the links
    // between the leaves and the separators against the children.
    bool changed = false;
    EXPECT_TRUE(f.manager->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed) << f.manager->Findings().size();
}

// The references before each entry follow every insert and delete on the
// page itself: they equal a count over the page's bytes, and those of the
// same bytes read again, in leaves that hold several references per key.
TEST(IndexTree, ReferenceOffsetsFollowInsertsAndDeletesAsTheBytesCountThem) {
    IndexFixture f({IntIndex()}, 16'384);
    const auto& d = f.manager->Current();
    TORXIndexNavigator nav(*f.manager, 0);
    std::mt19937 rng(77);
    // A plain list of what the index should hold. The step number serves as row ID, so two
    // insertions of one key value remain different rows and a deletion picks out exactly one
    // reference.
    std::vector<std::pair<std::int32_t, std::int32_t>> present;  // key, row ID
    // The 600 steps stay on one page: even without deletions 600 references and 40 entries need 11
    // + 600 * 8 + 40 * 7 = 5091 bytes of 16384. That is why the root must remain a leaf root here,
    // and why the offsets come from inserts and deletes alone and not from a split that builds
    // them anew.
    auto checkRoot = [&] {
        TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
        ASSERT_EQ(root->PageType(), kLeafRoot);
        ASSERT_TRUE(root->OffsetsMatchCounts());
        ASSERT_EQ(root->TotalReferences(), static_cast<std::int32_t>(present.size()));
        // The page's fields go into its bytes, which are parsed again.
        TORXIndexPage copy(*f.manager);
        // The copy is parsed from bytes, so its offsets are counted afresh and owe nothing to
        // those kept up to date on the root. WriteFields has to come first, as the current fields
        // may not be in the bytes yet, and the Seek goes back to the start, where ReadFields
        // begins.
        copy.AssignPage(*root);
        copy.WriteFields();
        copy.Bytes().Seek(0, 0);
        copy.ReadFields();
        ASSERT_EQ(copy.EntryCount(), root->EntryCount());
        // The loop includes the number one past the last entry, where the references before it are
        // all those of the page. A wrong count in the last entry would show nowhere else.
        for (std::int32_t e = 0; e <= root->EntryCount(); ++e) ASSERT_EQ(root->ReferencesBefore(e), copy.ReferencesBefore(e)) << e;
    };
    for (std::int32_t step = 1; step <= 600; ++step) {
        if (present.empty() || rng() % 3 != 0) {
            const std::int32_t key = static_cast<std::int32_t>(rng() % 40);
            nav.InsertKey(*MakeKey(d, {Int(key)}, step), step);
            present.emplace_back(key, step);
        } else {
            const auto at = present.begin() + static_cast<std::ptrdiff_t>(rng() % present.size());
            nav.DeleteKey(*MakeKey(d, {Int(at->first)}, at->second));
            present.erase(at);
        }
        // Once the last key is deleted the index has no root page, so there is nothing to check in
        // such a step.
        if (present.empty()) continue;
        checkRoot();
        // An ASSERT inside a lambda leaves only the lambda. Without this test the steps would go
        // on after the first failure and bury it under others.
        if (HasFatalFailure()) return;
    }
}

TEST(IndexTree, MergeContinuesTheSharedEntry) {
    // Plain Integer index on 128-byte pages: 7 references fit a leaf.
    IndexFixture f({IntIndex()}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    // Key 1 and key 5 for rows 2 to 13 overflow the leaf root: the split
    // divides key 5's references, rows 8 to 13 going right.
    nav.InsertKey(*MakeKey(f.manager->Current(), {Int(1)}, 1), 1);
    // With two entries the page has 11 + 2 * 7 = 25 bytes in use before any reference, so 12
    // references fit. Row 13 would need 25 + 13 * 8 = 129 bytes, one too many for 128, and splits
    // the leaf.
    for (int i = 2; i <= 13; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(5)}, i), i);
    ASSERT_EQ(RootType(*f.manager), kInternalRoot);
    // Two references left make the right leaf under-full: it merges into the
    // left one, whose last entry (key 5) takes its references over.
    for (int i = 13; i >= 10; --i) nav.DeleteKey(*MakeKey(f.manager->Current(), {Int(5)}, i));
    bool changed = false;
    EXPECT_TRUE(f.manager->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(RootType(*f.manager), kLeafRoot);
    TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
    EXPECT_EQ(root->EntryCount(), 2);
    // Rows 2 to 9 of key 5 are left. The eight references belong to a single entry: the right
    // leaf's copy of key 5 must be dropped while merging, or the page would hold the same key
    // twice and three entries in all.
    EXPECT_EQ(root->ReferenceCountOf(1), 8);
    EXPECT_EQ(f.manager->RecordOf(0).LeafPages, 1);
}

TEST(IndexTree, AKeyBelowALeafsFirstKeyUpdatesTheSeparatorsAbove) {
    IndexFixture f({IntIndex(kPrimaryKeyIndex, "Pk")}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    // The keys begin at 1000 so that 5 sorts below them all and goes to the leftmost leaf as its
    // first entry. Its separator then has to change on each level up to the root, not just in the
    // parent.
    for (int i = 0; i < 400; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(1'000 + i * 2)}), i + 1);
    ASSERT_GT(f.manager->RecordOf(0).InternalPages, 0);  // three levels
    nav.InsertKey(*MakeKey(f.manager->Current(), {Int(5)}), 999);
    bool changed = false;
    EXPECT_TRUE(f.manager->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);
    // Every first entry down the left edge is the new key.
    std::int32_t page = f.manager->GetRoot();
    // Goes down by the first entry of each page and reads the key before the leaf test, so that
    // the leaf is looked at too. The loop must end at the leaf: the pointer there is a row number
    // and not a page.
    for (;;) {
        TORXIndexPageHandle p(f.manager->GetPage(page));
        TORXIndexKey key(f.manager->Current());
        key.SetPage(p.Get());
        EXPECT_EQ(key.GetValue(0)->GetAsInteger(), 5);
        if (p->IsLeaf()) break;
        page = key.GetPointer();
    }
}

TEST(IndexTree, AKeyLongerThanAPageFindsNoSplitPointAndRaises) {
    TORXIndexDefinition d;
    d.Name = "Wide";
    // The key takes 121 bytes with its presence byte and the entry 123. With the header of 11 and
    // a reference of 8 that makes 142 bytes, so not even one key fits a page of 128. The insert
    // must raise rather than divide a page that cannot be divided into two that fit.
    d.AddColumn(dtChar, stFixed, 120, 0);
    IndexFixture f({d}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    EXPECT_EQ(ErrorText([&] { nav.InsertKey(*MakeKey(d, {Text("x")}, 1), 1); }),
              "601 The table Orders is corrupt (Invalid index page 1 split point (1) in the file /mem/db/Orders.ORXIdx)");
}

TEST(IndexTree, PagesThatCouldHoldMoreThanUInt16ReferencesAreRefused) {
    IndexFixture f({IntIndex()}, 128);
    // The count of references in an entry has two bytes and so ends at 65535, while a page of
    // 1048576 bytes has room for about 131000 references of 8 bytes. The definition is refused as
    // soon as it is set, before a page could be filled beyond what its counts can say.
    TORXIndexManager big(*f.owner, 1 << 20, 1 << 20);
    EXPECT_EQ(ErrorText([&] { big.SetIndexes({IntIndex()}); }),
              "601 The table Orders is corrupt (The index ByNumber cannot use pages of 1048576 bytes)");
}

// --- errors -------------------------------------------------------------------

TEST(IndexErrors, DuplicatesAndMissingKeys) {
    // In a plain index a key may repeat but a row may not, so a duplicate means equal values and
    // an equal row ID. A text index takes both cases without an error: a word that occurs twice in
    // a row is stored once, and deleting a word that is not there does nothing. An empty expected
    // text stands for that.
    struct Case {
        const char* name;
        TORXIndexDefinition definition;
        bool deleteMissing;
        std::string expected;
    } cases[] = {
        {"primary key duplicate", IntIndex(kPrimaryKeyIndex, "Pk"), false,
         "601 The table Orders is corrupt (The index Pk contains duplicate keys)"},
        {"same row twice", IntIndex(kPlainIndex, "Plain"), false,
         "601 The table Orders is corrupt (The index Plain contains duplicate keys)"},
        {"text word twice", TORXIndexDefinition::TextIndex("Words", 30, 0), false, ""},
        {"missing key", IntIndex(kPlainIndex, "Plain"), true,
         "601 The table Orders is corrupt (The index Plain is missing a required key)"},
        {"missing word", TORXIndexDefinition::TextIndex("Words", 30, 0), true, ""},
    };
    for (auto& c : cases) {
        IndexFixture f({c.definition}, 256);
        TORXIndexNavigator nav(*f.manager, 0);
        const auto& d = f.manager->Current();
        auto value = d.IsTextIndex() ? Text("word") : Int(3);
        nav.InsertKey(*MakeKey(d, {value}, 1), 1);
        if (c.deleteMissing) {
            // The value is present but only for row 1. Row ID 2 therefore shows that a deletion
            // looks for the exact row and does not take some other reference of the same key.
            EXPECT_EQ(ErrorText([&] { nav.DeleteKey(*MakeKey(d, {value}, 2)); }), c.expected) << c.name;
        } else {
            EXPECT_EQ(ErrorText([&] { nav.InsertKey(*MakeKey(d, {value}, 1), 1); }), c.expected) << c.name;
            // The count proves that the second insert left no trace, whether it was refused with
            // an error or passed over in silence.
            EXPECT_EQ(f.manager->RecordOf(0).LeafKeys, 1) << c.name;
        }
        // A raise partway through a descent must still let go of the pages on its path; a page
        // left pinned could not be given up by the cache later.
        EXPECT_EQ(PinnedPages(*f.manager), 0) << c.name;
    }
}

// --- corrupt page numbers -------------------------------------------------------

using IndexPatch = std::pair<std::int32_t, std::vector<std::uint8_t>>;

// Writes the first keys of values (row n for the n-th, pointing at row n of a
// row file of 3 rows) into a leaf root on disk, patches the page's bytes
// and reads it back: the read raises 601 with the expected page text, twice
// (the page never stays parsed), or reads the page when none is expected.
void ExpectLeafRefused(const TORXIndexDefinition& d, const std::vector<ColumnSetter>& values,
                       std::int32_t keys, const std::vector<IndexPatch>& patches, const std::string& expected,
                       const char* name) {
    // The last argument puts the index into a real file, as the bytes are patched behind the
    // manager's back with stdio. One page holds the keys of these tests, and being the first page
    // made it is block 1, which the reads below ask for.
    IndexFixture f({d}, 256, true);
    f.owner->rowBlocks = 3;
    TORXIndexNavigator nav(*f.manager, 0);
    f.manager->BeginUpdate();
    for (std::int32_t k = 0; k < keys; ++k) nav.InsertKey(*MakeKey(d, {values[static_cast<size_t>(k)]}, k + 1), k + 1);
    // The order matters: ending the update writes the page to disk, and dropping the buffers makes
    // the next GetPage read from the file. With the page still cached the patch would go unseen.
    f.manager->EndUpdate(true, false);
    const std::string path = f.manager->FullPath();
    f.manager->DropBuffers(false);
    {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        for (const auto& [offset, bytes] : patches) {
            // Offsets in the patches count from the start of page 1, which lies directly at the
            // index file's data offset. A test can thus use the page layout constants as they are,
            // without knowing the file header.
            std::fseek(file, tablefile::kIndexDataOffset + offset, SEEK_SET);
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        }
        std::fclose(file);
    }
    const std::string text = expected.empty() ? "" : "601 The table Orders is corrupt (" + expected + " in the file " + path + ")";
    // The second read has to give the same error as the first. It would not if the refused page
    // had stayed in the cache as a parsed one, and the pin count shows that the failed handle
    // holds nothing.
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(ErrorText([&] { TORXIndexPageHandle p(f.manager->GetPage(1)); }), text) << name;
        EXPECT_EQ(PinnedPages(*f.manager), 0) << name;
    }
}

TEST(IndexPages, NumbersReadFromAPageAreCheckedBeforeUse) {
    // A leaf of one key "abc" (row 1) or of two, "abc" and "abd" (row 2):
    // entries of 23 key bytes and a UInt16 count from the header on, then
    // the references (row ID, row pointer within the row file's 3 rows).
    constexpr std::int32_t kEntry = 25;
    // With one key the references begin here, at header + 25, so the row pointer after the four
    // bytes of the row ID is at header + 29. With two keys they begin one entry later, and the
    // second reference's pointer is another 8 + 4 bytes on.
    constexpr std::int32_t kSecond = kLeafHeaderSize + kEntry;
    struct Case {
        const char* name;
        std::int32_t keys;
        std::vector<IndexPatch> patches;
        std::string expected;
    } cases[] = {
        {"page type", 1, {{kPageTypeOffset, {9}}}, "Invalid index page 1 type (9)"},
        {"entry count", 1, {{kLeafCountOffset, {0xff, 0xff}}}, "Invalid index page 1 key count (65535)"},
        {"reference count 0", 1, {{kLeafHeaderSize + 23, {0, 0}}}, "Invalid index page 1 reference count (0)"},
        {"references past the block", 1, {{kLeafHeaderSize + 23, {0xff, 0x00}}},
         "Invalid index page 1 reference count (255)"},
        {"VarChar length", 1, {{kLeafHeaderSize + 1, {21, 0}}}, "Invalid index page 1 key value (length 21)"},
        {"presence flag", 1, {{kLeafHeaderSize, {2}}}, "Invalid index page 1 key value (presence 2)"},
        {"row pointer zeroed", 1, {{kLeafHeaderSize + 29, {0, 0, 0, 0}}}, "Invalid index page 1 key row pointer (0)"},
        {"row pointer past the rows", 1, {{kLeafHeaderSize + 29, {4, 0, 0, 0}}},
         "Invalid index page 1 key row pointer (4)"},
        // Every entry is looked at, and the counts before the values.
        {"second entry's presence flag", 2, {{kSecond, {2}}}, "Invalid index page 1 key value (presence 2)"},
        {"second entry's VarChar length", 2, {{kSecond + 1, {21, 0}}}, "Invalid index page 1 key value (length 21)"},
        {"a bad length before a bad count", 2, {{kLeafHeaderSize + 1, {21, 0}}, {kSecond + 23, {0, 0}}},
         "Invalid index page 1 reference count (0)"},
        {"the first bad value of the page", 2, {{kLeafHeaderSize + 1, {21, 0}}, {kSecond, {3}}},
         "Invalid index page 1 key value (length 21)"},
        {"second entry's row pointer", 2, {{kSecond + kEntry + 8 + 4, {9, 0, 0, 0}}},
         "Invalid index page 1 key row pointer (9)"},
    };
    TORXIndexDefinition d;
    d.Name = "Names";
    d.AddColumn(dtChar, stVarChar, 20, 0);
    // Cases with two patches fix the order of the checks. The counts of all entries are gone
    // through before any value, so a zero count in the second entry is named ahead of a bad length
    // in the first. Among the values, the first one in page order is named.
    for (const auto& c : cases) {
        ExpectLeafRefused(d, {Text("abc"), Text("abd")}, c.keys, c.patches, c.expected, c.name);
    }
}

TEST(IndexPages, PrimaryKeyRowPointersAreCheckedOnRead) {
    // A primary-key leaf of the keys 1, 2, 3 pointing at rows 1, 2, 3 of a
    // row file of 3 rows: each entry is its key bytes, then the pointer.
    const TORXIndexDefinition d = IntIndex(kPrimaryKeyIndex, "ById");
    const std::int32_t entry = d.EntrySize();
    // Entry k starts at header + k * 9 and its pointer follows the 5 key bytes: with a header of
    // 11 the pointer of entry 1 is at 11 + 9 + 5 = 25. A primary key has no separate area for
    // references, so this one formula reaches each row pointer.
    auto pointerOf = [&](std::int32_t k) { return kLeafHeaderSize + k * entry + d.KeyLength; };
    struct Case {
        const char* name;
        std::vector<IndexPatch> patches;
        std::string expected;
    } cases[] = {
        {"first pointer zeroed", {{pointerOf(0), {0, 0, 0, 0}}}, "Invalid index page 1 key row pointer (0)"},
        {"last pointer past the rows", {{pointerOf(2), {4, 0, 0, 0}}}, "Invalid index page 1 key row pointer (4)"},
        {"a negative pointer", {{pointerOf(1), {0xff, 0xff, 0xff, 0xff}}},
         "Invalid index page 1 key row pointer (-1)"},
        {"the lowest pointer", {{pointerOf(1), {0, 0, 0, 0x80}}},
         "Invalid index page 1 key row pointer (-2147483648)"},
        {"the first bad pointer of the page", {{pointerOf(1), {7, 0, 0, 0}}, {pointerOf(2), {0, 0, 0, 0}}},
         "Invalid index page 1 key row pointer (7)"},
        {"a bad value before a bad pointer", {{pointerOf(2), {9, 0, 0, 0}}, {kLeafHeaderSize + 2 * entry, {5}}},
         "Invalid index page 1 key value (presence 5)"},
        // The highest row is a row like any other.
        {"pointers at the first and the highest row", {{pointerOf(0), {3, 0, 0, 0}}, {pointerOf(2), {1, 0, 0, 0}}},
         ""},
    };
    // The last case turns the pointers 1, 2, 3 into 3, 2, 1 and reads without an error: the read
    // tests each pointer against the range 1 to 3, not whether it fits its key. Where a value and
    // a pointer of the same entry are both bad, the value is named.
    for (const auto& c : cases) ExpectLeafRefused(d, {Int(1), Int(2), Int(3)}, 3, c.patches, c.expected, c.name);
}

TEST(IndexPages, ChildPointersOutsideTheFileAndDeepDescentsRaise) {
    IndexFixture f({IntIndex(kPrimaryKeyIndex, "Pk")}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    for (int i = 1; i <= 20; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(i)}), i);
    {
        TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
        TORXIndexKey key(f.manager->Current());
        key.SetPage(root.Get());
        // Changes the first child pointer in the cached root. Twenty keys are more than the 13
        // that fit a leaf, so the root is internal and MoveFirst has to follow this pointer. No
        // block has the number 500, so the pointer itself is refused. The block around these lines
        // frees the root, since the pin count below must come out as 0.
        key.SetPointer(500);
    }
    bool stop = false;
    EXPECT_EQ(ErrorText([&] { nav.MoveFirst(stop); }),
              "601 The table Orders is corrupt (Invalid index page pointer (500))");
    EXPECT_EQ(PinnedPages(*f.manager), 0);
    {
        TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
        TORXIndexKey key(f.manager->Current());
        key.SetPage(root.Get());
        // Block numbers inside the file pass the range test, so this pointer gets as far as
        // reading a page. It is then the page type that stops the descent at the second step, long
        // before the limit on the depth.
        key.SetPointer(root->BlockNumber());
    }
    // A root that names itself: a root page below the top is refused.
    EXPECT_EQ(ErrorText([&] { nav.MoveFirst(stop); }),
              "601 The table Orders is corrupt (Invalid index page " + std::to_string(f.manager->GetRoot()) +
                  " type (0) in the file /mem/db/Orders.ORXIdx)");
    EXPECT_EQ(PinnedPages(*f.manager), 0);
    // Freeing the pages leaves a page that is already held (on the walk)
    // alone, so a loop of child pointers ends.
    EXPECT_TRUE(f.manager->EmptyIndex(0));
    EXPECT_EQ(PinnedPages(*f.manager), 0);
}

// --- property test against the oracle -----------------------------------------

namespace {

// A navigator over a closed range of keys.
class RangeNavigator : public TORXIndexNavigator {
public:
    // Keeps the two bounds as bare pointers: the keys must outlive the navigator, and start must
    // not sort after end. The property test takes them from the oracle, which holds its keys while
    // the navigator is in use.
    RangeNavigator(TORXIndexManager& m, std::int32_t index, const TORXKeyValues* start, const TORXKeyValues* end)
        : TORXIndexNavigator(m, index), start_(start), end_(end) {}
    bool HasRange() const override { return true; }
    const TORXKeyValues* GetRangeStartKey() const override { return start_; }
    const TORXKeyValues* GetRangeEndKey() const override { return end_; }
    // Tells on which side of the range a key lies: -1 before it, 1 after it, 0 within, both ends
    // included. Only values are compared, with no row ID, so every row of a key equal to a bound
    // belongs to the range. The oracle side of the test picks its rows by the same two
    // comparisons.
    int CompareWithRange(const TORXKeyValues& key) const override {
        if (key.CompareValues(*start_, 0, false) < 0) return -1;
        if (key.CompareValues(*end_, 0, false) > 0) return 1;
        return 0;
    }

private:
    const TORXKeyValues* start_;
    const TORXKeyValues* end_;
};

struct PropertyCase {
    const char* name;
    TORXIndexDefinition definition;
    std::int32_t pageSize;
    // Random values of one column.
    std::function<ColumnSetter(std::mt19937&, std::int32_t column)> value;
};

std::string RandomWord(std::mt19937& rng, std::int32_t maxLength) {
    static const char letters[] = "aAbBeEoOuU\xE4\xC4\xF6";  // with a- and o-umlauts
    // The array ends with a terminator, so its last letter is at sizeof letters - 2: with 13
    // letters sizeof is 14 and the indices drawn are 0 to 12. One less in the subtraction would
    // now and then put a zero byte into a word.
    std::uniform_int_distribution<int> length(1, maxLength), letter(0, sizeof letters - 2);
    std::string w;
    for (int i = length(rng); i > 0; --i) w += letters[letter(rng)];
    return w;
}

std::vector<PropertyCase> PropertyCases() {
    std::vector<PropertyCase> cases;
    {
        TORXIndexDefinition d;
        d.Name = "Mixed";
        d.AddColumn(dtInteger, 0, 0, 0);
        d.AddColumn(dtChar, stVarChar, 8, kCollationCaseInsensitive);  // ANSI_CI
        d.AddColumn(dtFloat, 0, 0, 0, true);                            // descending
        cases.push_back({"Integer, VarChar ANSI_CI, Float descending", d, 256, [](std::mt19937& rng, std::int32_t c) -> ColumnSetter {
                             // The ranges are kept narrow on purpose: eight integers, words of up
                             // to three letters and seven floats from -1.5 to 1.5. Equal leading
                             // columns are thus common, and the order is often decided by the
                             // later columns, the descending one included.
                             if (rng() % 10 == 0) return nullptr;
                             if (c == 0) return Int(static_cast<std::int32_t>(rng() % 8));
                             if (c == 1) return Text(RandomWord(rng, 3));
                             const double v = static_cast<double>(static_cast<int>(rng() % 7) - 3) / 2;
                             return [v](TORXValue& x) { x.SetAsFloat(v); };
                         }});
    }
    {
        TORXIndexDefinition d;
        d.Name = "Pk";
        d.IndexType = kPrimaryKeyIndex;
        d.AddColumn(dtBigInt, 0, 0, 0);
        d.AddColumn(dtDate, 0, 0, 0);
        cases.push_back({"BigInt, Date primary key", d, 128, [](std::mt19937& rng, std::int32_t c) -> ColumnSetter {
                             if (c == 0) {
                                 // Multiples of 1000000007 soon pass the range of 32 bits, so a
                                 // comparison that cut the value to an Integer would order the
                                 // keys wrongly. The subtraction of 30 gives one negative value,
                                 // -30, for a draw of 0.
                                 const std::int64_t v = static_cast<std::int64_t>(rng() % 60) * 1'000'000'007LL - 30;
                                 return [v](TORXValue& x) { x.SetAsBigInt(v); };
                             }
                             if (rng() % 10 == 0) return nullptr;
                             const std::int32_t day = 730'000 + static_cast<std::int32_t>(rng() % 40);
                             return [day](TORXValue& x) { x.SetAsDate(day); };
                         }});
    }
    {
        TORXIndexDefinition d;
        d.Name = "Names";
        d.AddColumn(dtChar, stVarChar, 6, 66567 | kCollationCaseInsensitive);  // German phone book, CI
        cases.push_back({"VarChar under a locale collation", d, 256, [](std::mt19937& rng, std::int32_t) -> ColumnSetter {
                             // A single text column makes this the case in which the searches
                             // below use a prefix of the key. NULLs are mixed in, as they sort
                             // before the texts and have no prefix to take.
                             if (rng() % 12 == 0) return nullptr;
                             return Text(RandomWord(rng, 4));
                         }});
    }
    return cases;
}

// Oracle entries in order, as row numbers.
std::vector<std::int32_t> OracleRows(const Oracle& o) {
    std::vector<std::int32_t> rows;
    for (const auto& [e, row] : o) rows.push_back(row);
    return rows;
}

}  // namespace

TEST(IndexProperty, RandomInsertsAndDeletesMatchTheOracle) {
    for (auto& c : PropertyCases()) {
        SCOPED_TRACE(c.name);
        IndexFixture f({c.definition}, c.pageSize);
        const auto& d = f.manager->Current();
        TORXIndexNavigator nav(*f.manager, 0);
        // The oracle is an ordered container of keys with their row numbers. Its order is told
        // whether the index is a primary key, because there a key is found by its values alone,
        // while in the other indexes equal values are ordered by row ID. The seed is fixed, so a
        // failure comes back in the next run.
        Oracle oracle(OracleLess{d.IsPrimaryKey()});
        std::mt19937 rng(1234);
        std::int32_t nextRowId = 1;
        auto randomKey = [&](std::int32_t rowId) {
            std::vector<ColumnSetter> columns;
            for (std::int32_t i = 0; i < d.ColumnCount(); ++i) columns.push_back(c.value(rng, i));
            return MakeKey(d, columns, rowId);
        };
        for (int batch = 0; batch < 12; ++batch) {
            // Eight batches only insert, which builds the tree up; the last four delete about one
            // operation in three. An empty oracle also leads to an insert, as there is nothing to
            // delete then.
            const bool growing = batch < 8;
            for (int op = 0; op < 60; ++op) {
                if (growing || oracle.empty() || rng() % 3 != 0) {
                    const std::int32_t rowId = nextRowId++;
                    auto key = randomKey(rowId);
                    OracleEntry e{key, rowId};
                    if (d.IsPrimaryKey() && oracle.count(e) != 0) {
                        // A primary key refuses values that are already there. The oracle stays as
                        // it is, so the walks after the batch also show that the refused insert
                        // changed nothing in the tree. Row numbers are the row ID plus 10000,
                        // which makes it visible if one is returned in place of the other.
                        EXPECT_NE(ErrorText([&] { nav.InsertKey(*key, rowId + 10'000); }), "");
                        continue;
                    }
                    nav.InsertKey(*key, rowId + 10'000);
                    oracle.emplace(e, rowId + 10'000);
                } else {
                    auto it = oracle.begin();
                    std::advance(it, rng() % oracle.size());
                    nav.DeleteKey(*it->first.Key);
                    oracle.erase(it);
                }
                ASSERT_EQ(PinnedPages(*f.manager), 0);
            }
            bool changed = false;
            ASSERT_TRUE(f.manager->VerifyBlocks(false, changed));
            ASSERT_FALSE(changed) << (f.manager->Findings().empty() ? "" : f.manager->Findings()[0]);
            ASSERT_EQ(nav.GetRowCount(), static_cast<std::int32_t>(oracle.size()));
            const auto expected = OracleRows(oracle);
            // Rows are compared in sequence and not as a set, so the order of equal keys by row ID
            // is checked as well. The walk backward uses the links to the prior leaves, which a
            // walk forward would not test.
            ASSERT_EQ(Walk(nav, false), expected) << "batch " << batch;
            auto reversed = expected;
            std::reverse(reversed.begin(), reversed.end());
            ASSERT_EQ(Walk(nav, true), reversed) << "batch " << batch;
            if (oracle.empty()) continue;
            // Ranges between two keys of the oracle, both ways.
            for (int r = 0; r < 4; ++r) {
                auto a = oracle.begin(), b = oracle.begin();
                std::advance(a, rng() % oracle.size());
                std::advance(b, rng() % oracle.size());
                // Two random entries come in either order; a range needs the lower one first. Both
                // iterators may name the same entry, which makes a range of one key value.
                if (OracleLess{d.IsPrimaryKey()}(b->first, a->first)) std::swap(a, b);
                RangeNavigator ranged(*f.manager, 0, a->first.Key.get(), b->first.Key.get());
                std::vector<std::int32_t> inRange;
                for (const auto& [e, row] : oracle) {
                    if (e.Key->CompareValues(*a->first.Key, 0, false) >= 0 &&
                        e.Key->CompareValues(*b->first.Key, 0, false) <= 0)
                        inRange.push_back(row);
                }
                // The ranged navigator starts with no position of its own, so MoveFirst and
                // MoveLast must find the ends of the range by the bounds. MoveNext and MovePrior
                // must then stop at the bound instead of at the end of the tree.
                ASSERT_EQ(Walk(ranged, false), inRange);
                std::reverse(inRange.begin(), inRange.end());
                ASSERT_EQ(Walk(ranged, true), inRange);
            }
            // Sequence numbers.
            for (std::int32_t n : {1, static_cast<std::int32_t>(oracle.size()) / 3, static_cast<std::int32_t>(oracle.size())}) {
                if (n < 1) continue;
                bool stop = false;
                nav.SetToSequenceNumber(n, stop);
                ASSERT_EQ(nav.GetCurrentRowNumber(), expected[static_cast<size_t>(n - 1)]) << n;
            }
            // Position estimates: exact ranks while the tree has one level.
            const bool oneLevel = f.manager->RecordOf(0).InternalPages == 0 &&
                                  [&] { return RootType(*f.manager) == kLeafRoot; }();
            if (oneLevel) {
                for (const auto& [e, row] : oracle) {
                    bool stop = false;
                    // For the values 1, 2, 2, 3 the key 2 has one key below it and three not above
                    // it, so the lower position is 1 and the upper 3. Their difference is the
                    // number of rows of that key.
                    std::int32_t below = 0, notAbove = 0;
                    for (const auto& [o, r2] : oracle) {
                        below += o.Key->CompareValues(*e.Key, 0, false) < 0;
                        notAbove += o.Key->CompareValues(*e.Key, 0, false) <= 0;
                    }
                    ASSERT_EQ(nav.FindLowerKeyPosition(*e.Key, 0, stop, false), below);
                    ASSERT_EQ(nav.FindUpperKeyPosition(*e.Key, 0, stop, false), notAbove);
                }
            }
            // Searches by key values land on the oracle's first match.
            for (int s = 0; s < 10; ++s) {
                auto probe = randomKey(0);
                const std::int32_t partial = d.Columns.back().DataType == dtChar ? 1 + static_cast<std::int32_t>(rng() % 2) : 0;
                // Whole keys for mixed indexes; a prefix of the last text column otherwise.
                const std::int32_t usedPartial = d.ColumnCount() == 1 ? partial : 0;
                // The oracle: from the first key not below the probe (under
                // a locale, not below its prefix) the first whose prefix does
                // not compare below.
                auto from = probe;
                const bool localePrefix = usedPartial > 0 && (d.Columns[0].Collation & kCollationLocaleMask) != 0;
                // Under a locale the order of whole texts need not follow the order of their
                // prefixes, so the search begins at the shortened text itself, compared as a
                // whole. A NULL probe has no text to shorten and is used as it is.
                if (localePrefix && !probe->GetValue(0)->IsNull())
                    from = MakeKey(d, {Text(probe->GetValue(0)->GetAsString().substr(0, static_cast<size_t>(usedPartial)))});
                std::int32_t expectedRow = 0;
                bool reached = false;
                for (const auto& [e, row] : oracle) {
                    // Once a key is not below the starting point the flag stays set, even if a
                    // later key would compare differently. The first key from there on whose
                    // prefix is not below the probe is the expected one. Row 0 can mean "none", as
                    // the real row numbers begin above 10000.
                    reached = reached || e.Key->CompareValues(*from, localePrefix ? 0 : usedPartial, false) >= 0;
                    if (reached && e.Key->CompareValues(*probe, usedPartial, false) >= 0) {
                        expectedRow = row;
                        break;
                    }
                }
                bool stop = false;
                const auto result = nav.FindKey(*probe, usedPartial, stop, false);
                if (expectedRow == 0) {
                    // With no key at or above the probe the search reports -1. In the other branch
                    // only the row is compared: the search stops on the next higher key if no
                    // equal one exists, so its order need not be 0.
                    ASSERT_EQ(result.Order, -1);
                } else {
                    ASSERT_EQ(nav.GetCurrentRowNumber(), expectedRow) << "partial " << usedPartial;
                }
                ASSERT_EQ(PinnedPages(*f.manager), 0);
            }
        }
    }
}

// --- restarts -------------------------------------------------------------------

TEST(IndexRestart, AForeignChangeDuringADescentStopsAndForgetsThePath) {
    IndexFixture writer({IntIndex(kPrimaryKeyIndex, "Pk")}, 128, true);
    TORXIndexNavigator w(*writer.manager, 0);
    writer.manager->BeginUpdate();
    for (int i = 1; i <= 50; ++i) w.InsertKey(*MakeKey(writer.manager->Current(), {Int(i)}), i);
    writer.manager->EndUpdate(true, false);

    // A second manager with its own buffers opens the same files, as another session would. Its
    // owner is tied to it through the index member before Open. The first walk loads the reader's
    // pages, so what follows is a change to a tree the reader already knows.
    IndexOwner readerOwner(writer.disk, writer.settings, writer.folder.Path());
    TORXIndexManager reader(readerOwner, 128, 65'536);
    reader.SetIndexes({IntIndex(kPrimaryKeyIndex, "Pk")});
    readerOwner.index = &reader;
    reader.Open();
    TORXIndexNavigator r(reader, 0);
    EXPECT_EQ(Walk(r, false).size(), 50u);

    writer.manager->BeginUpdate();
    w.InsertKey(*MakeKey(writer.manager->Current(), {Int(0)}), 99);
    writer.manager->EndUpdate(true, false);
    reader.DropBuffers(false);  // the reader's next page read misses

    bool stop = false;
    // The move fails with stop set instead of raising, for a change by someone else is no error.
    // The path must be empty afterwards: page numbers remembered from the old tree may mean
    // something else in the new one. A caller is expected to start the move again, as the lines
    // below do.
    EXPECT_FALSE(r.MoveFirst(stop));
    EXPECT_TRUE(stop);
    EXPECT_EQ(r.PathLength(), 0);
    EXPECT_EQ(PinnedPages(reader), 0);
    // Starting over sees the writer's key.
    EXPECT_TRUE(r.MoveFirst(stop));
    // The writer gave key 0 the row number 99, so this row comes first only if the new key was
    // read from the file and not from an old buffer.
    EXPECT_EQ(r.GetCurrentRowNumber(), 99);
    EXPECT_EQ(Walk(r, false).size(), 51u);
}

// --- verification -----------------------------------------------------------------

namespace {

// Holds two indexes in one file, so that a finding has to name the right one. The plain index
// loses keys 1 to 30 after the inserts, which empties leaves and puts pages on the free list; the
// free list test needs that list not to be empty. Keys 31 to 60 stay in it, while the primary key
// keeps all 60.
struct VerifyFixture {
    VerifyFixture() : f({IntIndex(kPlainIndex, "Plain"), IntIndex(kPrimaryKeyIndex, "Pk")}, 128) {
        TORXIndexNavigator plain(*f.manager, 0), pk(*f.manager, 1);
        f.manager->BeginUpdate();
        for (int i = 1; i <= 60; ++i) {
            plain.InsertKey(*MakeKey(f.manager->IndexDefinition(0), {Int(i)}, i), i);
            pk.InsertKey(*MakeKey(f.manager->IndexDefinition(1), {Int(i)}), i);
        }
        for (int i = 1; i <= 30; ++i) plain.DeleteKey(*MakeKey(f.manager->IndexDefinition(0), {Int(i)}, i));
        f.manager->EndUpdate(true, false);
        // Record() and Current() speak of the selected index. The navigators worked on both
        // indexes, so the plain one is selected again for the damage functions, which change its
        // record and pages through these calls.
        f.manager->SelectIndex(0);
    }
    // The root page of the plain index and the first child it names.
    std::int32_t Root() { return f.manager->RecordOf(0).Root; }
    std::int32_t FirstChild() {
        f.manager->SelectIndex(0);
        TORXIndexPageHandle root(f.manager->GetPage(Root()));
        TORXIndexKey key(f.manager->Current());
        key.SetPage(root.Get());
        return key.GetPointer();
    }
    // The leftmost leaf of the plain index.
    std::int32_t FirstLeaf() {
        std::int32_t page = Root();
        // Goes down by the first child of each page until a leaf is reached. Each handle is let go
        // before the next page is taken, so the caller starts without a pinned page.
        for (;;) {
            TORXIndexPageHandle p(f.manager->GetPage(page));
            if (p->IsLeaf()) return page;
            TORXIndexKey key(f.manager->Current());
            key.SetPage(p.Get());
            page = key.GetPointer();
        }
    }
    // Runs both parts of the check, header first, and returns what they logged as one text. The
    // log is cleared before, so a second call on the same fixture shows only its own findings. The
    // changed flag is dropped, as the tests read the outcome from the log and the manager.
    std::string Verify(bool repair) {
        bool changed = false;
        f.owner->services.logged.clear();
        f.manager->VerifyHeader(repair, changed);
        f.manager->VerifyBlocks(repair, changed);
        std::string all;
        for (const auto& line : f.owner->services.logged) all += line + "\n";
        return all;
    }
    IndexFixture f;
};

}  // namespace

TEST(IndexVerify, ACleanFileReportsNothing) {
    VerifyFixture v;
    EXPECT_EQ(v.Verify(false), "");
    EXPECT_FALSE(v.f.manager->NeedsRebuild(0));
}

TEST(IndexVerify, FindingsNameTheIndexAndTheText) {
    struct Case {
        const char* name;
        std::function<void(VerifyFixture&)> damage;
        std::string expected;
    } cases[] = {
        {"root outside the file", [](VerifyFixture& v) { v.f.manager->Record().Root = 900; },
         "Invalid root index page pointer (900)"},
        {"bad next pointer",
         [](VerifyFixture& v) {
             TORXIndexPageHandle p(v.f.manager->GetPage(v.FirstChild()));
             p->SetNextBlock(777);
         },
         "pointer (777)"},
        {"bad prior pointer",
         [](VerifyFixture& v) {
             TORXIndexPageHandle p(v.f.manager->GetPage(v.FirstLeaf()));
             p->SetPriorPage(-4);
         },
         "pointer (-4)"},
        {"child visited twice",
         [](VerifyFixture& v) {
             const std::int32_t first = v.FirstChild();
             TORXIndexPageHandle root(v.f.manager->GetPage(v.Root()));
             TORXIndexKey key(v.f.manager->Current());
             key.SetPage(root.Get());
             key.SetPosition(1);
             key.SetPointer(first);
         },
         "key page pointer ("},
        {"key differs from the parent's entry",
         [](VerifyFixture& v) {
             TORXIndexPageHandle p(v.f.manager->GetPage(v.FirstChild()));
             TORXIndexKey key(v.f.manager->Current());
             key.SetPage(p.Get());
             key.GetValue(0)->SetAsInteger(-5);
         },
         "key value (-5)"},
        {"row pointer past the row file", [](VerifyFixture& v) { v.f.owner->rowBlocks = 40; },
         "key row pointer (41)"},
        {"leaf chain loops forward",
         [](VerifyFixture& v) {
             std::int32_t last = v.FirstLeaf();
             // Follows the next links to the end of the leaf chain. The bound of 100 only keeps a
             // chain that is already wrong from hanging the test; 30 keys need far fewer leaves.
             for (int i = 0; i < 100; ++i) {
                 TORXIndexPageHandle p(v.f.manager->GetPage(last));
                 if (p->NextBlock() == 0) break;
                 last = p->NextBlock();
             }
             TORXIndexPageHandle p(v.f.manager->GetPage(last));
             p->SetNextBlock(v.FirstLeaf());
         },
         "Invalid next index page"},
        {"leaf chain loops backward",
         [](VerifyFixture& v) {
             TORXIndexPageHandle first(v.f.manager->GetPage(v.FirstLeaf()));
             first->SetPriorPage(first->NextBlock());
         },
         "Invalid prior index page"},
    };
    for (const auto& c : cases) {
        VerifyFixture v;
        v.f.manager->SelectIndex(0);
        // The damage is done to the cached pages and the record, through handles that are gone
        // when the function returns. Each case has a fixture of its own, so its finding cannot
        // come from an earlier one. For the row file of 40 blocks the expected row is 41, the
        // lowest one left in the index beyond that size.
        c.damage(v);
        const std::string log = v.Verify(false);
        EXPECT_NE(log.find("Verification error for the index Plain in the Orders table file"), std::string::npos)
            << c.name << "\n" << log;
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.name << "\n" << log;
        // Without repair each finding must be marked as left alone, and a damaged tree must not
        // keep pages pinned after the check gave up on it.
        EXPECT_NE(log.find("- Not Fixed"), std::string::npos) << c.name;
        EXPECT_EQ(PinnedPages(*v.f.manager), 0) << c.name;
    }
}

TEST(IndexVerify, ACutFreeListMarksEveryIndexForRebuildAndSkipsTheTrees) {
    VerifyFixture v;
    ASSERT_NE(v.f.manager->FreeListHead(), 0);
    {
        TORXIndexPageHandle p(v.f.manager->GetPage(v.f.manager->FreeListHead()));
        // The pointer leads outside the file, so the pages that followed it on the free list can
        // no longer be told from pages in use.
        p->SetNextBlock(5'000);
    }
    v.f.manager->Record().LeafKeys = 3;  // a finding the skipped walk would report
    const std::string log = v.Verify(true);
    EXPECT_NE(log.find("Invalid next free index page pointer (5000)"), std::string::npos) << log;
    EXPECT_EQ(log.find("key count"), std::string::npos) << log;
    EXPECT_TRUE(v.f.manager->NeedsRebuild(0));
    // The primary key was not touched, but the free list belongs to the whole file, so it is
    // marked too. The wrong LeafKeys set above must not appear in the log: with the list cut, the
    // walk of the trees is left out.
    EXPECT_TRUE(v.f.manager->NeedsRebuild(1));
    TORXIndexPageHandle p(v.f.manager->GetPage(v.f.manager->FreeListHead()));
    // The repair ends the list at its last good page, here the head, instead of leaving the
    // pointer to block 5000 for the next page that is taken from the list.
    EXPECT_EQ(p->NextBlock(), 0);
}

TEST(IndexVerify, CountersAreRepairedFromTheCountedValues) {
    VerifyFixture v;
    // A copy and not a reference, since the record is damaged and repaired in place below and the
    // old values are needed for the comparison.
    const TORXIndexRecord good = v.f.manager->RecordOf(0);
    v.f.manager->SelectIndex(0);
    v.f.manager->Record().LeafKeys = 3;
    v.f.manager->Record().InternalPages = 9;
    const std::string log = v.Verify(true);
    EXPECT_NE(log.find("Invalid external index page key count (3)) - Fixed"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid internal index page count (9)) - Fixed"), std::string::npos) << log;
    EXPECT_EQ(v.f.manager->RecordOf(0).LeafKeys, good.LeafKeys);
    EXPECT_EQ(v.f.manager->RecordOf(0).InternalPages, good.InternalPages);
    // Wrong counters alone are put right from the walk, which counts pages and keys anyway. They
    // do not make the tree suspect, so no rebuild is asked for, and the check that follows finds
    // nothing more.
    EXPECT_FALSE(v.f.manager->NeedsRebuild(0));
    EXPECT_EQ(v.Verify(false), "");
}

// --- whole indexes and lookups -------------------------------------------------------

TEST(IndexFile, AddEmptyAndDropKeepTheOtherIndexesRecords) {
    IndexFixture f({IntIndex(kPlainIndex, "A"), IntIndex(kPlainIndex, "C")}, 128, true);
    {
        TORXIndexNavigator a(*f.manager, 0), c(*f.manager, 1);
        for (int i = 1; i <= 40; ++i) {
            a.InsertKey(*MakeKey(f.manager->IndexDefinition(0), {Int(i)}, i), i);
            c.InsertKey(*MakeKey(f.manager->IndexDefinition(1), {Int(-i)}, i), i);
        }
    }
    // Copied before the change because the record moves from place 1 to place 2 when the new index
    // comes in between. Its root must be the same page afterwards; a record mixed up with its
    // neighbour would show as a wrong root.
    const TORXIndexRecord c = f.manager->RecordOf(1);
    // A new index between them: the catalog's list first, then its record.
    f.manager->SetIndexes({IntIndex(kPlainIndex, "A"), IntIndex(kPlainIndex, "B"), IntIndex(kPlainIndex, "C")});
    ASSERT_TRUE(f.manager->AddIndex(1));
    EXPECT_EQ(f.manager->RecordOf(1).Root, 0);
    EXPECT_EQ(f.manager->RecordOf(2).Root, c.Root);
    EXPECT_EQ(f.manager->GetHeaderSize(), tablefile::IndexHeaderSize(3));
    // Taken while both trees still hold their pages. Emptying A and dropping C must put exactly
    // this number on the free list, as B never had a page and freed blocks stay in the file.
    const std::int32_t blocks = f.manager->GetBlockCount();
    ASSERT_TRUE(f.manager->EmptyIndex(0));
    EXPECT_EQ(f.manager->RecordOf(0).Root, 0);
    EXPECT_EQ(f.manager->RecordOf(0).LeafKeys, 0);
    ASSERT_TRUE(f.manager->DropIndex(2));
    EXPECT_EQ(f.manager->IndexCount(), 2);
    // Every page of the two trees is free again; the file keeps its blocks.
    std::int32_t freePages = 0;
    for (std::int32_t n = f.manager->FreeListHead(); n != 0 && n != f.manager->BlockCounter(); ++freePages) {
        TORXIndexPageHandle p(f.manager->GetPage(n));
        n = p->NextBlock();
    }
    EXPECT_EQ(freePages, blocks);
    EXPECT_EQ(PinnedPages(*f.manager), 0);
    // The header on disk holds two records.
    f.manager->Close();
    f.manager->Open();
    EXPECT_EQ(f.manager->RecordOf(0).Root, 0);
    EXPECT_EQ(f.manager->RecordOf(1).Root, 0);
}

TEST(IndexFile, AStoppedDropDiscardsItsChanges) {
    IndexFixture f({IntIndex(kPlainIndex, "A")}, 128, true);
    {
        TORXIndexNavigator a(*f.manager, 0);
        f.manager->BeginUpdate();
        for (int i = 1; i <= 60; ++i) a.InsertKey(*MakeKey(f.manager->Current(), {Int(i)}, i), i);
        f.manager->EndUpdate(true, false);
    }
    const TORXIndexRecord before = f.manager->RecordOf(0);
    // Makes the owner ask for a stop at the first report of progress, while the drop is under way.
    // The drop must then answer false and put the record back as it was, although it may already
    // have freed pages of the tree.
    f.owner->stopAtProgress = 0;
    EXPECT_FALSE(f.manager->DropIndex(0));
    EXPECT_EQ(f.manager->IndexCount(), 1);
    EXPECT_EQ(f.manager->RecordOf(0).Root, before.Root);
    EXPECT_EQ(f.manager->RecordOf(0).LeafKeys, before.LeafKeys);
}

TEST(IndexLookup, KeyExistsNearestKeyAndRefreshFlags) {
    IndexFixture f({IntIndex()}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    const auto& d = f.manager->Current();
    // Three numbers per key are kept apart: key 200 has row ID 20 and row number 120.
    // KeyExistsForRow must look at all of them, so a change in either the row number (121) or the
    // row ID (21) makes the answer false.
    for (int i = 1; i <= 50; ++i) nav.InsertKey(*MakeKey(d, {Int(i * 10)}, i), 100 + i);
    EXPECT_TRUE(nav.KeyExistsForRow(*MakeKey(d, {Int(200)}, 20), 120));
    EXPECT_FALSE(nav.KeyExistsForRow(*MakeKey(d, {Int(200)}, 20), 121));
    EXPECT_FALSE(nav.KeyExistsForRow(*MakeKey(d, {Int(200)}, 21), 120));
    bool stop = false;
    // The result tells how the key found lies to the one asked for: 1 for 205, as the navigator
    // moves on to 210; 0 for an exact hit; -1 when no key is at or above it.
    EXPECT_EQ(nav.FindNearestKey(*MakeKey(d, {Int(205)}, 0), stop), 1);
    EXPECT_EQ(nav.GetCurrentRowNumber(), 121);
    EXPECT_EQ(nav.FindNearestKey(*MakeKey(d, {Int(210)}, 21), stop), 0);
    EXPECT_EQ(nav.GetCurrentRowNumber(), 121);
    // Past the last key the navigator stays on the last one.
    EXPECT_EQ(nav.FindNearestKey(*MakeKey(d, {Int(9'999)}, 0), stop), -1);
    EXPECT_EQ(nav.GetCurrentRowNumber(), 150);
    // Flags from the position: a key in the middle has keys on both sides.
    nav.FindKey(*MakeKey(d, {Int(250)}), 0, stop, false);
    // Both flags are set wrong on purpose, so the refresh has to work them out from the tree and
    // cannot pass by leaving them alone. The second round does the same with EOF cleared on the
    // last key.
    nav.SetBOF(true);
    nav.SetEOF(true);
    nav.RefreshFlags(false, false, stop);
    EXPECT_FALSE(nav.GetBOF());
    EXPECT_FALSE(nav.GetEOF());
    nav.MoveLast(stop);
    nav.SetEOF(false);
    nav.RefreshFlags(true, true, stop);
    EXPECT_FALSE(nav.GetBOF());
    EXPECT_TRUE(nav.GetEOF());
    EXPECT_EQ(nav.GetCurrentRowNumber(), 150);
    // Read-ahead follows consecutive row numbers.
    nav.MoveFirst(stop);
    // Rows 101 to 104 follow one another at the start of the index, so the full count asked for is
    // given. Without the forward flag there is nothing to follow and the answer is the one row
    // itself.
    EXPECT_EQ(nav.ReadAheadCount(kNavigateForward, 4), 4);
    EXPECT_EQ(nav.ReadAheadCount(0, 4), 1);
    EXPECT_EQ(PinnedPages(*f.manager), 0);
}

TEST(IndexPages, ALoopOfInternalPagesStopsAtSixtyFourLevels) {
    IndexFixture f({IntIndex(kPrimaryKeyIndex, "Pk")}, 128);
    TORXIndexNavigator nav(*f.manager, 0);
    // Four hundred keys need three levels, so the root's first child is an internal page and not a
    // leaf.
    for (int i = 0; i < 400; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(i)}), i + 1);
    std::int32_t internal = 0;
    {
        TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
        TORXIndexKey key(f.manager->Current());
        key.SetPage(root.Get());
        internal = key.GetPointer();
        TORXIndexPageHandle child(f.manager->GetPage(internal));
        ASSERT_EQ(child->PageType(), kInternal);
        TORXIndexKey childKey(f.manager->Current());
        childKey.SetPage(child.Get());
        // The page names itself as its own first child. Its number lies within the file and its
        // type is right for a page below the root, so neither of those tests ends the descent;
        // only the limit on the depth does. A root that names itself is caught earlier, by its
        // type.
        childKey.SetPointer(internal);
    }
    bool stop = false;
    EXPECT_EQ(ErrorText([&] { nav.MoveFirst(stop); }),
              "601 The table Orders is corrupt (Invalid index page depth (64))");
    EXPECT_EQ(PinnedPages(*f.manager), 0);
}

TEST(IndexPages, ALoopOfLeavesEndsAKeyOrderWalk) {
    // Distinct keys leave key order at the loop; one key shared by every row
    // loops in order and is stopped by the step bound.
    struct Case {
        const char* name;
        std::int32_t type;
        bool sharedKey;
        bool backward;
    } cases[] = {
        {"distinct keys forward", kPrimaryKeyIndex, false, false},
        {"distinct keys backward", kPrimaryKeyIndex, false, true},
        {"one shared key forward", kPlainIndex, true, false},
        {"one shared key backward", kPlainIndex, true, true},
    };
    for (const auto& c : cases) {
        IndexFixture f({IntIndex(c.type, "Loop")}, 128);
        TORXIndexNavigator nav(*f.manager, 0);
        for (int i = 1; i <= 40; ++i)
            nav.InsertKey(*MakeKey(f.manager->Current(), {Int(c.sharedKey ? 7 : i)}, i), i);
        std::vector<std::int32_t> leaves;
        {
            std::int32_t page = f.manager->GetRoot();
            for (;;) {
                TORXIndexPageHandle p(f.manager->GetPage(page));
                if (p->IsLeaf()) break;
                TORXIndexKey key(f.manager->Current());
                key.SetPage(p.Get());
                page = key.GetPointer();
            }
            // Collects the leaves from left to right by their next links. Three or more are needed
            // below, so that the first and the last are not already neighbours.
            while (page != 0 && leaves.size() < 100) {
                leaves.push_back(page);
                TORXIndexPageHandle p(f.manager->GetPage(page));
                page = p->NextBlock();
            }
        }
        ASSERT_GE(leaves.size(), 3u) << c.name;
        // The last leaf leads back to the first (or the first back to the last).
        const std::int32_t target = c.backward ? leaves.back() : leaves.front();
        {
            TORXIndexPageHandle p(f.manager->GetPage(c.backward ? leaves.front() : leaves.back()));
            // Only one direction of the link is changed, so the page it leads to still says that
            // it stands at the end of the chain. The prior link of the first leaf is 0, and so is
            // the next link of the last; that is the 0 in the expected message.
            if (c.backward) p->SetPriorPage(target);
            else p->SetNextBlock(target);
        }
        bool stop = false;
        int steps = 0;
        const std::string error = ErrorText([&] {
            if (!(c.backward ? nav.MoveLast(stop) : nav.MoveFirst(stop))) return;
            // The step count is a second limit, which keeps the test itself from running on if the
            // loop of leaves were not noticed. The moves inside one leaf and over unchanged links
            // must still succeed, and the error comes from the move that takes the changed link.
            while ((c.backward ? nav.MovePrior(stop) : nav.MoveNext(stop)) && ++steps < 10000) {
            }
        });
        EXPECT_LT(steps, 10000) << c.name;
        // The page entered does not link back to the page left: it is named
        // with the link it holds (an end of the chain), whatever the keys.
        EXPECT_EQ(error, "601 The table Orders is corrupt (Invalid index page " + std::to_string(target) +
                             " leaf link (0) in the file /mem/db/Orders.ORXIdx)")
            << c.name;
        EXPECT_EQ(PinnedPages(*f.manager), 0) << c.name;
    }
}

TEST(IndexKey, RowsOfAnEntryJoinABitmapUpToItsSize) {
    IndexFixture f({IntIndex()}, 512);
    TORXIndexNavigator nav(*f.manager, 0);
    for (int i = 1; i <= 6; ++i) nav.InsertKey(*MakeKey(f.manager->Current(), {Int(7)}, i), i * 10);
    TORXIndexPageHandle page(f.manager->GetPage(f.manager->GetRoot()));
    TORXIndexKey key(f.manager->Current());
    key.SetPage(page.Get());
    // Reference 2 is row 30, so the forward call covers rows 30 to 60. It ends on reference 5 even
    // though row 60 is above the bitmap's size of 50: the row is left out but its reference counts
    // as handled, and a walk goes on with the next entry.
    key.SetReference(2);
    TORXSparseBitmap forward;
    forward.SetSize(50);
    key.AddRowsToBitmap(forward);
    EXPECT_EQ(key.Reference(), 5);
    EXPECT_EQ(forward.Count(), 3);  // rows 30, 40 and 50; 60 is above the size
    EXPECT_TRUE(forward.IsSet(50));
    TORXSparseBitmap backward;
    backward.SetSize(100);
    // The forward call moved the cursor to the last reference, so it has to be set again. Backward
    // the starting reference is included as well, which gives rows 30, 20 and 10.
    key.SetReference(2);
    key.AddRowsToBitmapBackward(backward);
    EXPECT_EQ(key.Reference(), 0);
    EXPECT_EQ(backward.Count(), 3);  // rows 30, 20 and 10
}

TEST(IndexKey, ComparingInPlaceOrdersAndMatchesAsTheValuesDo) {
    TORXIndexDefinition d;
    d.Name = "Mixed";
    d.AddColumn(dtInteger, 0, 0, 0);
    d.AddColumn(dtChar, stVarChar, 8, kCollationCaseInsensitive);
    d.AddColumn(dtChar, stFixed, 3, 0, true);
    d.AddColumn(dtSmallInt, 0, 0, 0);
    IndexFixture f({d}, 1024);
    std::mt19937 random(11);
    // The literal is in two parts because a hexadecimal escape takes all the hex digits after it:
    // written in one piece, \xc9 followed by 0 would be read as a single escape and not as two
    // characters.
    const std::string letters = "aAbBzZ \xe9\xc9" "0";
    auto text = [&] {
        // Up to ten characters are made for columns of 8 and 3, so part of the texts is cut when
        // the key is stored. The search values go through the same column definitions.
        std::string s(random() % 11, ' ');
        for (char& c : s) c = letters[random() % letters.size()];
        return s;
    };
    auto randomKey = [&](std::int32_t rowId) {
        std::vector<ColumnSetter> columns;
        columns.push_back(random() % 8 == 0 ? ColumnSetter{} : Int(static_cast<std::int32_t>(random() % 5) - 2));
        columns.push_back(random() % 8 == 0 ? ColumnSetter{} : Text(text()));
        columns.push_back(random() % 8 == 0 ? ColumnSetter{} : Text(text()));
        columns.push_back(random() % 8 == 0 ? ColumnSetter{} : Int(static_cast<std::int32_t>(random() % 3)));
        return MakeKey(f.manager->Current(), columns, rowId);
    };
    TORXIndexNavigator nav(*f.manager, 0);
    for (std::int32_t row = 1; row <= 300; ++row) nav.InsertKey(*randomKey(row), row);
    std::vector<std::shared_ptr<TORXContainedIndexKeyValues>> searches;
    for (int i = 0; i < 200; ++i) {
        searches.push_back(randomKey(0));
        // With fewer values than columns only the leading ones take part, so an entry equal in
        // those compares as 0 whatever follows. The counts used are 1 to 3.
        if (i % 4 == 0) searches.back()->SetCount(1 + i % 3);  // a leading part of the key
    }
    bool stop = false;
    int compared = 0;
    for (bool more = nav.MoveFirst(stop); more; more = nav.MoveNext(stop)) {
        const TORXIndexKey& key = nav.CurrentKey();
        for (const auto& search : searches)
            for (const std::int32_t partial : {0, 1, 3})
                for (const bool ci : {false, true}) {
                    const int fast = key.CompareValues(*search, partial, ci);
                    // The qualified name calls the general comparison of the base class and passes
                    // by the override, so the same key and search are compared once on the page's
                    // bytes and once value by value. Only the sign convention and the result
                    // matter, which is why they must be equal and not just agree on zero.
                    const int generic = key.TORXKeyValues::CompareValues(*search, partial, ci);
                    ASSERT_EQ(fast, generic) << key.KeyText() << " / partial " << partial << " ci " << ci;
                    ++compared;
                }
    }
    EXPECT_GT(compared, 300 * 200);
}

TEST(IndexKey, APreparedSearchOrdersEveryEntryAsTheKeyCursorDoes) {
    // Integer, case-insensitive VarChar, descending fixed Char and a VarChar
    // longer than a folded search text is kept for.
    TORXIndexDefinition d;
    d.Name = "Prepared";
    d.AddColumn(dtInteger, 0, 0, 0);
    d.AddColumn(dtChar, stVarChar, 8, kCollationCaseInsensitive);
    d.AddColumn(dtChar, stFixed, 3, 0, true);
    d.AddColumn(dtChar, stVarChar, 80, 0);
    IndexFixture f({d}, 2048);
    std::mt19937 random(17);
    const std::string letters = "aAbBzZ \xe9\xc9" "0";
    auto text = [&](std::size_t most) {
        // The length is below most, so with 11, 5 and 90 texts reach 10, 4 and 89 characters. Each
        // limit lies above the length of its column (8, 3 and 80), so texts that are cut occur in
        // all three.
        std::string s(random() % most, ' ');
        for (char& c : s) c = letters[random() % letters.size()];
        return s;
    };
    auto randomKey = [&](std::int32_t rowId) {
        std::vector<ColumnSetter> columns;
        columns.push_back(random() % 8 == 0 ? ColumnSetter{} : Int(static_cast<std::int32_t>(random() % 5) - 2));
        columns.push_back(random() % 8 == 0 ? ColumnSetter{} : Text(text(11)));
        columns.push_back(random() % 8 == 0 ? ColumnSetter{} : Text(text(5)));
        columns.push_back(random() % 8 == 0 ? ColumnSetter{} : Text(text(90)));
        return MakeKey(f.manager->Current(), columns, rowId);
    };
    TORXIndexNavigator nav(*f.manager, 0);
    for (std::int32_t row = 1; row <= 200; ++row) nav.InsertKey(*randomKey(row), row);
    std::vector<std::shared_ptr<TORXContainedIndexKeyValues>> searches;
    for (int i = 0; i < 150; ++i) {
        searches.push_back(randomKey(0));
        if (i % 4 == 0) searches.back()->SetCount(1 + i % 4);  // a leading part of the key
        // A search of no values at all is a case of its own: it has nothing to compare, and must
        // give what the key cursor gives for it. This comes after the other SetCount and wins over
        // it where both apply.
        if (i % 10 == 0) searches.back()->SetCount(0);
    }
    bool stop = false;
    int prepared = 0, unprepared = 0;
    for (bool more = nav.MoveFirst(stop); more; more = nav.MoveNext(stop)) {
        const TORXIndexKey& key = nav.CurrentKey();
        for (const auto& search : searches)
            for (const std::int32_t partial : {0, 1, 3})
                for (const bool ci : {false, true}) {
                    const TORXPreparedSearch search2(d, *search, partial, ci);
                    // A search may decline to be prepared, and the caller then compares through
                    // the cursor. Such cases are counted and not just passed over, because the two
                    // counts at the end show that the test met both kinds and did not pass by
                    // comparing nothing.
                    if (!search2.Prepared()) {
                        ++unprepared;
                        continue;
                    }
                    ASSERT_EQ(search2.Compare(key.KeyBytes()), key.CompareValues(*search, partial, ci))
                        << key.KeyText() << " / partial " << partial << " ci " << ci;
                    ++prepared;
                }
    }
    // Long case-insensitive texts are compared through the cursor.
    EXPECT_GT(prepared, 200 * 100);
    EXPECT_GT(unprepared, 0);
    // Another type is never prepared.
    TORXIndexDefinition small;
    // Even a value set as an Integer does not help: it is the SmallInt column that keeps the
    // search from being prepared.
    small.AddColumn(dtSmallInt, 0, 0, 0);
    TORXContainedIndexKeyValues value(small);
    value.GetValue(0)->SetAsInteger(3);
    EXPECT_FALSE(TORXPreparedSearch(small, value, 0, false).Prepared());
}

namespace {

// Every key of the index against every search value: a prepared search
// orders each as the key cursor's own comparison does. The comparisons
// made (a failure stops them and fails the test).
std::int32_t ComparePreparedWithKeyCursor(TORXIndexNavigator& nav, const TORXIndexDefinition& d,
                                          const std::vector<std::shared_ptr<TORXContainedIndexKeyValues>>& searches,
                                          const std::string& label) {
    bool stop = false;
    // Callers compare the returned number with a minimum, so an early end or an empty index fails
    // there too. For that reason d must be the definition the navigator's index was made with.
    std::int32_t compared = 0;
    for (bool more = nav.MoveFirst(stop); more; more = nav.MoveNext(stop)) {
        const TORXIndexKey& key = nav.CurrentKey();
        for (const auto& search : searches) {
            const TORXPreparedSearch prepared(d, *search, 0, false);
            EXPECT_TRUE(prepared.Prepared()) << label;
            const int order = prepared.Compare(key.KeyBytes());
            EXPECT_EQ(order, key.CompareValues(*search, 0, false))
                << key.KeyText() << " / " << search->GetValue(0)->GetAsString() << " " << label;
            // Ends at the first difference. The expectations above do not stop the loop, and with
            // tens of thousands of pairs one mistake would otherwise fill the output.
            if (!prepared.Prepared() || order != key.CompareValues(*search, 0, false)) return compared;
            ++compared;
        }
    }
    return compared;
}

}  // namespace

// Texts compared byte by byte: long shared beginnings that part at any
// byte (before, at and after each eight-byte step), bytes above 127, one
// text the other's beginning, trailing spaces, in a VarChar and a fixed Char
// column of the exact collation.
TEST(IndexKey, APreparedSearchOrdersTextsPartingAtAnyByteAsTheKeyCursorDoes) {
    for (const std::int32_t subType : {stVarChar, stFixed}) {
        TORXIndexDefinition d;
        d.Name = "Texts";
        d.AddColumn(dtChar, subType, 40, 0);
        IndexFixture f({d}, 4096);
        std::mt19937 random(23);
        const std::string letters = "aAz \x7f\x80\xe9\xff";
        const std::string stem = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
        auto text = [&] {
            // A text is 0 to 33 characters of the shared stem and up to 5 others, 38 at the most,
            // so nothing is cut at the column's 40. Two texts thus part at the end of the shorter
            // stem, at any offset around 8, 16, 24 and 32. Letters above 127 come out wrong if
            // bytes are compared as signed.
            std::string s = stem.substr(0, random() % 34);
            for (auto n = random() % 6; n > 0; --n) s += letters[random() % letters.size()];
            return s;
        };
        TORXIndexNavigator nav(*f.manager, 0);
        for (std::int32_t row = 1; row <= 300; ++row) nav.InsertKey(*MakeKey(f.manager->Current(), {Text(text())}, row), row);
        std::vector<std::shared_ptr<TORXContainedIndexKeyValues>> searches;
        for (int i = 0; i < 200; ++i) searches.push_back(MakeKey(f.manager->Current(), {Text(text())}));
        EXPECT_GT(ComparePreparedWithKeyCursor(nav, d, searches, "subtype " + std::to_string(subType)), 300 * 100);
    }
}

TEST(IndexKey, APreparedSearchRepointedAtOtherValuesOrdersAsAFreshOne) {
    // Two Integer columns, the second descending: one search prepared once
    // and repointed at value after value (NULLs, a leading part of the key)
    // orders every entry as the key cursor does; values of another type or
    // count are refused, and the caller prepares them afresh.
    TORXIndexDefinition d;
    d.Name = "Repointed";
    d.AddColumn(dtInteger, 0, 0, 0);
    d.AddColumn(dtInteger, 0, 0, 0, true);
    IndexFixture f({d}, 512);
    std::mt19937 random(23);
    auto randomKey = [&](std::int32_t rowId) {
        std::vector<ColumnSetter> columns;
        for (int i = 0; i < 2; ++i)
            columns.push_back(random() % 6 == 0 ? ColumnSetter{} : Int(static_cast<std::int32_t>(random() % 7) - 3));
        return MakeKey(f.manager->Current(), columns, rowId);
    };
    TORXIndexNavigator nav(*f.manager, 0);
    for (std::int32_t row = 1; row <= 40; ++row) nav.InsertKey(*randomKey(row), row);
    std::vector<std::shared_ptr<TORXContainedIndexKeyValues>> searches;
    for (int i = 0; i < 60; ++i) searches.push_back(randomKey(0));
    std::optional<TORXPreparedSearch> repointed;
    // Prepared on the first search and then repointed at that same one as the loop begins, so even
    // values equal to the current ones must be accepted. Had a repoint left something of the
    // values before it, such as an old NULL, the orders below would differ.
    repointed.emplace(d, *searches.front(), 0, false);
    bool stop = false;
    std::int32_t compared = 0;
    for (const auto& search : searches) {
        ASSERT_TRUE(repointed->Repoint(*search));
        for (bool more = nav.MoveFirst(stop); more; more = nav.MoveNext(stop), ++compared)
            ASSERT_EQ(repointed->Compare(nav.CurrentKey().KeyBytes()), nav.CurrentKey().CompareValues(*search, 0, false))
                << nav.CurrentKey().KeyText() << " / " << search->GetValue(0)->GetAsString() << ","
                << search->GetValue(1)->GetAsString();
    }
    EXPECT_GT(compared, 60 * 30);
    // A leading part of the key: another count of values.
    auto part = randomKey(0);
    part->SetCount(1);
    // The shape of a prepared search, its number and types of values, is settled when it is made.
    // A refused repoint leaves it unprepared, so that it cannot go on comparing with the old
    // values; it has to be made anew before further use, as the emplace calls do.
    EXPECT_FALSE(repointed->Repoint(*part));
    EXPECT_FALSE(repointed->Prepared());
    repointed.emplace(d, *part, 0, false);
    // The same in the other direction: a search made for one value does not take two.
    EXPECT_FALSE(repointed->Repoint(*searches[1]));
    // A text value in the Integer column's place.
    TORXIndexDefinition texts;
    texts.AddColumn(dtChar, stVarChar, 8, 0);
    texts.AddColumn(dtInteger, 0, 0, 0);
    repointed.emplace(d, *searches[2], 0, false);
    EXPECT_FALSE(repointed->Repoint(*MakeKey(texts, {Text("3"), Int(1)}, 0)));
    EXPECT_FALSE(repointed->Prepared());
}

TEST(IndexKey, APreparedSearchOrdersEveryWindows1252CharacterAsTheKeyCursorDoes) {
    // Every character (each alone, after a shared letter, before a space
    // and a letter) in a case-insensitive and a case-sensitive VarChar index
    // and a descending case-insensitive one, searched for with every one of
    // them.
    std::vector<std::string> texts;
    for (int ch = 1; ch < 256; ++ch) {
        const std::string c(1, static_cast<char>(ch));
        // Seven texts for each of 255 characters make 1785. Character 0 is left out. The forms put
        // the character first, last, doubled and before a space, where the handling of trailing
        // spaces and of case could treat it differently.
        for (const std::string& t : {c, "a" + c, "A" + c, c + " ", c + "z", c + "Z", c + c})
            texts.push_back(t);
    }
    const std::pair<std::int32_t, bool> columns[] = {
        {kCollationCaseInsensitive, false}, {0, false}, {kCollationCaseInsensitive, true}};
    for (const auto& [collation, descending] : columns) {
        TORXIndexDefinition d;
        d.Name = "Chars";
        d.AddColumn(dtChar, stVarChar, 4, collation, descending);
        IndexFixture f({d}, 4096);
        TORXIndexNavigator nav(*f.manager, 0);
        // Every third text is stored and every second one searched for, which gives 595 keys and
        // 893 searches, about 531000 comparisons against the 400000 asked for. As neither 2 nor 3
        // divides 7, both selections still pass through all seven forms.
        for (std::size_t i = 0; i < texts.size(); i += 3)
            nav.InsertKey(*MakeKey(d, {Text(texts[i])}, static_cast<std::int32_t>(i + 1)),
                          static_cast<std::int32_t>(i + 1));
        std::vector<std::shared_ptr<TORXContainedIndexKeyValues>> searches;
        for (std::size_t i = 0; i < texts.size(); i += 2) searches.push_back(MakeKey(d, {Text(texts[i])}, 0));
        EXPECT_GT(ComparePreparedWithKeyCursor(nav, d, searches,
                                               "collation " + std::to_string(collation) +
                                                   (descending ? " descending" : "")),
                  500 * 800);
    }
}

// Keys inserted one by one in any order (new entries, more references of
// an equal key, case variants and NULLs) leave the page bytes that the
// sorted entries loaded at once give: the entry gaps and reference gaps an
// insert opens, in a primary key and in an index with duplicate keys.
TEST(IndexPages, InsertedKeysLeaveTheBytesOfTheSortedEntriesLoadedAtOnce) {
    TORXIndexDefinition mixed;
    mixed.Name = "Mixed";
    mixed.AddColumn(dtChar, stVarChar, 8, kCollationCaseInsensitive);
    mixed.AddColumn(dtInteger, 0, 0, 0);
    const std::string spellings[] = {"ab", "AB", "aB ", "b", "", "zz", "Zz"};
    for (const TORXIndexDefinition& d : {mixed, IntIndex(kPrimaryKeyIndex, "Keys")}) {
        IndexFixture f({d}, 16'384);
        const bool primary = d.IsPrimaryKey();
        TORXIndexNavigator nav(*f.manager, 0);
        std::mt19937 random(5);
        std::vector<std::shared_ptr<TORXContainedIndexKeyValues>> keys;  // by row ID - 1
        for (std::int32_t row = 1; row <= 300; ++row) {
            std::vector<ColumnSetter> columns;
            if (primary) {
                // 7919 and 1000 share no factor, so the 300 keys are distinct, as a primary key
                // needs, and arrive in a scattered order. The inserts open gaps throughout the
                // page instead of adding at its end.
                columns.push_back(Int(static_cast<std::int32_t>((row * 7919) % 1000)));
            } else {
                columns.push_back(random() % 9 == 0 ? ColumnSetter{} : Text(spellings[random() % 7]));
                columns.push_back(random() % 9 == 0 ? ColumnSetter{} : Int(static_cast<std::int32_t>(random() % 4)));
            }
            keys.push_back(MakeKey(f.manager->Current(), columns, row));
            nav.InsertKey(*keys.back(), row);
        }
        // The comparison is made for one page, so nothing may have been split; the large page size
        // makes sure of it.
        ASSERT_EQ(RootType(*f.manager), kLeafRoot) << d.Name;
        // The entries sorted; an equal key's entry holds the bytes of its
        // first row, the rows in row ID order.
        std::vector<std::int32_t> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i + 1);
        // The numbers start out ascending and the sort is stable, so rows with equal keys stay in
        // the order of their row IDs. That also puts the row inserted first at the front of its
        // group, and its spelling is the one the entry keeps when "AB" and "ab" are equal.
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            return keys[static_cast<size_t>(a - 1)]->CompareValues(*keys[static_cast<size_t>(b - 1)], 0, false) < 0;
        });
        TORXIndexKeyBytes encoder(f.manager->Current());
        std::vector<std::uint8_t> entries, references;
        std::int32_t count = 0;
        auto put = [](std::vector<std::uint8_t>& to, std::int32_t at, std::int32_t v, size_t bytes) {
            std::memcpy(to.data() + at, &v, bytes);
        };
        for (size_t i = 0; i < order.size(); ++i) {
            const std::int32_t row = order[i];
            const bool same = i > 0 && keys[static_cast<size_t>(order[i - 1] - 1)]->CompareValues(
                                           *keys[static_cast<size_t>(row - 1)], 0, false) == 0;
            if (!same) {
                // The new bytes are zero, so the reference count of a new entry starts at 0 and
                // the code below can add 1 for each row, the first included. The entry pointer is
                // taken after the resize, as growing the vector may move its contents.
                entries.resize(entries.size() + static_cast<size_t>(d.EntrySize()));
                std::uint8_t* entry = entries.data() + entries.size() - static_cast<size_t>(d.EntrySize());
                encoder.Encode(*keys[static_cast<size_t>(row - 1)], entry);
                ++count;
                if (primary) put(entries, (count - 1) * d.EntrySize() + d.KeyLength, row, 4);
            }
            // A primary key keeps the row pointer inside the entry and has no references, so the
            // rest applies to the other index only.
            if (primary) continue;
            const std::int32_t countAt = (count - 1) * d.EntrySize() + d.KeyLength;
            std::uint16_t refs = 0;
            std::memcpy(&refs, entries.data() + countAt, sizeof refs);
            put(entries, countAt, refs + 1, 2);
            references.resize(references.size() + kReferenceSize);
            put(references, static_cast<std::int32_t>(references.size()) - kReferenceSize + kReferenceRowIdOffset, row, 4);
            put(references, static_cast<std::int32_t>(references.size()) - kReferenceSize + kReferencePointerOffset, row, 4);
        }
        // This page is not part of the tree: it serves as the expected image and needs the same
        // definition and page type as the root, as these decide the layout and the header size.
        std::unique_ptr<TORXIndexPage> loaded = f.manager->NewPage();
        loaded->SetDefinition(f.manager->Current());
        loaded->SetPageType(kLeafRoot);
        loaded->LoadEntries(entries.data(), count, references.data(),
                            static_cast<std::int32_t>(references.size() / kReferenceSize));
        TORXIndexPageHandle root(f.manager->GetPage(f.manager->GetRoot()));
        ASSERT_EQ(root->EntryCount(), loaded->EntryCount()) << d.Name;
        ASSERT_EQ(root->UsedBytes(), loaded->UsedBytes()) << d.Name;
        auto image = [](const TORXIndexPage& page) {
            // The page's stream can be shorter than the block, so the image is filled up with
            // zeros to the full block size and compared from the header on. Bytes left behind in a
            // gap or after the used part would thus count as a difference, while header fields do
            // not take part.
            std::vector<std::uint8_t> bytes(static_cast<size_t>(page.BlockSize()), 0);
            const auto size = std::min<std::int64_t>(page.Bytes().Size(), page.BlockSize());
            std::memcpy(bytes.data(), page.Data(), static_cast<size_t>(size));
            return Hex(bytes.data() + page.HeaderSize(), page.BlockSize() - page.HeaderSize());
        };
        EXPECT_EQ(image(*root), image(*loaded)) << d.Name;
    }
}

// The check's answer that a key sorts after the last key is taken by the
// append of the same values only while nothing was written to the last
// leaf since: a write by the same navigator, an append of another key, or
// a write by another navigator of the index in between makes the append
// compare again and refuse the key, which then takes its place by a
// descent.
TEST(IndexTree, AnAppendTakesTheChecksAnswerOnlyForAnUnchangedLastLeaf) {
    enum class Between { Nothing, InsertKey, AppendKey, OtherNavigator };
    for (const Between between : {Between::Nothing, Between::InsertKey, Between::AppendKey, Between::OtherNavigator}) {
        IndexFixture f({IntIndex(kPrimaryKeyIndex, "Keys")}, 512);
        TORXIndexNavigator nav(*f.manager, 0), other(*f.manager, 0);
        const auto& d = f.manager->Current();
        std::vector<std::int32_t> present;
        for (std::int32_t k = 1; k <= 100; ++k) {
            // On an empty index there is no last key to sort after, so the answer for the first
            // key is left open. From the second key on the check must say yes, and its answer is
            // handed to AppendKey through the third argument. If the append declines, the key goes
            // in by an ordinary insert.
            ASSERT_TRUE(nav.SortsAfterLastKey(*MakeKey(d, {Int(k)})) || k == 1);
            if (!nav.AppendKey(*MakeKey(d, {Int(k)}), k, k > 1)) nav.InsertKey(*MakeKey(d, {Int(k)}), k);
            present.push_back(k);
        }
        const auto checked = MakeKey(d, {Int(105)});
        ASSERT_TRUE(nav.SortsAfterLastKey(*checked));
        const auto later = MakeKey(d, {Int(110)});
        // Key 110 sorts after 105, so once it is in the tree the earlier answer for 105 is out of
        // date. An append that still relied on it would put 105 behind 110 and break the order of
        // the leaf. The third way is the hardest to notice, as the navigator asked did not do the
        // writing itself.
        switch (between) {
            case Between::Nothing: break;
            case Between::InsertKey: nav.InsertKey(*later, 110); break;
            case Between::AppendKey: ASSERT_TRUE(nav.AppendKey(*later, 110)); break;
            case Between::OtherNavigator:
                if (!other.AppendKey(*later, 110)) other.InsertKey(*later, 110);
                break;
        }
        if (between != Between::Nothing) present.push_back(110);
        const bool appended = nav.AppendKey(*checked, 105, true);
        EXPECT_EQ(appended, between == Between::Nothing) << static_cast<int>(between);
        if (!appended) nav.InsertKey(*checked, 105);
        present.push_back(105);
        // Row numbers equal the key values here, so the sorted numbers are also the rows in key
        // order and can be compared with the walk directly.
        std::sort(present.begin(), present.end());
        EXPECT_EQ(Walk(nav, false), present) << static_cast<int>(between);
    }
}

TEST(IndexTree, KeysInsertedInAnyOrderAreFoundByEveryDescent) {
    // Inserts search the leaf once (the insert's own search) and appends in
    // key order go to the last leaf without a search: the tree is the one
    // a search would build, in either order.
    TORXIndexDefinition d;
    d.Name = "Names";
    d.AddColumn(dtChar, stVarChar, 12, kCollationCaseInsensitive);
    for (const bool ordered : {false, true}) {
        IndexFixture f({d}, 512);
        TORXIndexNavigator nav(*f.manager, 0);
        std::vector<std::string> names;
        for (int i = 0; i < 600; ++i) {
            char text[16];
            // The five digits are padded with zeros, so the names sort like the numbers. As 7919
            // and 600 share no factor, the scattered order still holds each of the 600 names once,
            // and both runs store the same keys.
            std::snprintf(text, sizeof text, "n%05d", ordered ? i : (i * 7919) % 600);
            names.emplace_back(text);
        }
        for (std::int32_t row = 1; row <= 600; ++row) {
            auto key = MakeKey(f.manager->Current(), {Text(names[static_cast<size_t>(row - 1)])}, row);
            // The append takes the key only if it belongs after the last one. In the ordered run
            // that is the usual case; in the scattered run most keys fall back to the insert.
            // Either way a key must be stored exactly once.
            if (!nav.AppendKey(*key, row)) nav.InsertKey(*key, row);
        }
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        bool stop = false;
        size_t at = 0;
        for (bool more = nav.MoveFirst(stop); more; more = nav.MoveNext(stop), ++at) {
            ASSERT_LT(at, sorted.size());
            EXPECT_EQ(nav.CurrentKey().GetValue(0)->GetAsString(), sorted[at]);
        }
        EXPECT_EQ(at, sorted.size());
        for (std::int32_t row = 1; row <= 600; row += 37) {
            auto key = MakeKey(f.manager->Current(), {Text(names[static_cast<size_t>(row - 1)])}, row);
            EXPECT_EQ(nav.FindKey(*key, 0, stop, false).Order, 0) << names[static_cast<size_t>(row - 1)];
            EXPECT_EQ(nav.GetCurrentRowNumber(), row);
        }
    }
}

namespace {

// Lookups through a navigator that reuses its last leaf against lookups
// that descend, over keys of the given index (text: the number written out).
void ExpectLookupsInTheLastLeafAsDescents(const TORXIndexDefinition& keyIndex, bool text) {
    // The second index has the same column and lives in the same file, so pages freed by one tree
    // can be taken by the other. Leaves are small, about seven keys, which makes splits and merges
    // frequent.
    TORXIndexDefinition otherIndex = keyIndex;
    otherIndex.Name = "B";
    IndexFixture f({keyIndex, otherIndex}, 128);
    // A text key is probed in another case and with trailing spaces now and
    // then (equal under the index's collation).
    // kNullKey stands for a NULL key value (they sort first).
    constexpr std::int32_t kNullKey = -1'000;
    auto keyOf = [&](std::int32_t value, bool variant) {
        if (value == kNullKey) return ColumnSetter{};
        if (!text) return Int(value);
        char chars[16];
        // The variant writes an upper-case K and adds a space, both of which the collation
        // ignores, so it must find the same key as the plain form. Values are padded to five
        // characters to sort like numbers. Integer keys have no second form and skip this.
        std::snprintf(chars, sizeof chars, variant ? "K%05d " : "k%05d", value);
        return Text(chars);
    };
    const TORXIndexDefinition& a = f.manager->IndexDefinition(0);
    const TORXIndexDefinition& b = f.manager->IndexDefinition(1);
    TORXIndexNavigator writeA(*f.manager, 0), writeB(*f.manager, 1);
    // Two readers on the same index: near remembers its last leaf, descent goes down from the root
    // each time and gives the expected answer. The writers are separate navigators, so near is not
    // told of a change by its own calls and must notice it from the leaf.
    TORXIndexNavigator near(*f.manager, 0), descent(*f.manager, 0);
    near.SetReuseLeaf(true);
    std::mt19937 rng(77);
    struct TKey {
        std::int32_t value, rowId;
    };
    std::vector<TKey> keysA, keysB;
    std::int32_t nextRowId = 1;
    std::int32_t oneRead = 0;
    for (int round = 0; round < 60; ++round) {
        // Growing rounds, then rounds that empty whole stretches of A (its
        // leaves merge and are freed) while B grows into the freed pages.
        const bool shrinkA = round % 3 == 2;
        for (int op = 0; op < 40; ++op) {
            const bool onA = rng() % 2 == 0;
            std::vector<TKey>& keys = onA ? keysA : keysB;
            const TORXIndexDefinition& d = onA ? a : b;
            TORXIndexNavigator& writer = onA ? writeA : writeB;
            // In every third round A only loses keys. In the other rounds, and for B in all of
            // them, a tree above 300 keys has half of its operations turned into deletions, which
            // keeps both near that size while their pages keep changing.
            if ((onA && shrinkA) || (keys.size() > 300 && rng() % 2 == 0)) {
                if (keys.empty()) continue;
                const std::size_t at = rng() % keys.size();
                writer.DeleteKey(*MakeKey(d, {keyOf(keys[at].value, false)}, keys[at].rowId));
                keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                const std::int32_t value = rng() % 25 == 0 ? kNullKey : static_cast<std::int32_t>(rng() % 3'000);
                const TKey key{value, nextRowId++};
                // Row IDs come from one counter for both trees, so a row number found in the wrong
                // tree's leaf cannot match by chance.
                writer.InsertKey(*MakeKey(d, {keyOf(key.value, false)}, key.rowId), key.rowId + 10'000);
                keys.push_back(key);
            }
        }
        // Runs of values in order both ways, values anywhere and NULL; every
        // tenth round sweeps all values up and down (each leaf left for the
        // one next to it both ways).
        std::int32_t value = static_cast<std::int32_t>(rng() % 3'000);
        const bool sweep = round % 10 == 9;
        const std::int32_t step = sweep ? 3
                                  : rng() % 2 == 0 ? 1 + static_cast<std::int32_t>(rng() % 4)
                                                   : -1 - static_cast<std::int32_t>(rng() % 4);
        // A sweep goes up from just below the lowest value in 1005 steps of 3, which ends at 3011,
        // above the highest value of 2999, and then comes back down. Both ends of the tree are
        // thus passed, where there is no next leaf to go to.
        if (sweep) value = -4;
        const int probes = sweep ? 2'010 : 80;
        for (int probe = 0; probe < probes; ++probe) {
            if (sweep) value += probe < probes / 2 ? step : -step;
            else if (probe % 40 == 39) value = kNullKey;
            else if (probe % 20 == 19) value = static_cast<std::int32_t>(rng() % 3'200) - 100;
            else value = (value == kNullKey ? 0 : value) + step;
            const auto key = MakeKey(a, {keyOf(value, probe % 3 == 1)});
            bool stop = false;
            // The statistics are copied around the first lookup alone, so the pages read by the
            // descent that follows do not count. Hits and misses are added up because both are
            // page requests.
            const TORXCacheStatistics before = f.manager->Statistics();
            const TORXKeyComparison got = near.FindKey(*key, 0, stop, false);
            const TORXCacheStatistics after = f.manager->Statistics();
            ASSERT_FALSE(stop);
            const TORXKeyComparison want = descent.FindKey(*key, 0, stop, false);
            ASSERT_EQ(got.Order, want.Order) << "round " << round << " value " << value;
            if (want.Order == 0) {
                // The kind of match means something only when an equal key was found; the row is
                // compared in any case, as both navigators must stop on the same neighbour if
                // there is none.
                ASSERT_TRUE(got.Match == want.Match) << "round " << round << " value " << value;
            }
            ASSERT_EQ(near.GetCurrentRowNumber(), descent.GetCurrentRowNumber())
                << "round " << round << " value " << value;
            // With more than one leaf a descent reads at least two pages.
            if (f.manager->RecordOf(0).LeafPages > 1 && after.Hits + after.Misses - before.Hits - before.Misses == 1)
                ++oneRead;
        }
        ASSERT_EQ(PinnedPages(*f.manager), 0);
    }
    // Right answers alone would also come from a navigator that went down from the root each time.
    // This count shows that the remembered leaf was really used.
    EXPECT_GT(oneRead, 1'000);
}

}  // namespace

// A navigator that looks values up in the leaf of its last lookup
// (SetReuseLeaf) answers as one that descends from the root, while keys of
// its tree and of another tree in the same file come and go between the
// lookups (leaves split, merge, are freed and taken over by the other
// tree); a lookup that lands inside that leaf reads that one page. Integer
// keys, and case-insensitive text keys looked up in other cases and with
// trailing spaces (the leaf's bounds compared through the prepared search);
// NULL keys and lookups of NULL; sweeps over all values up and down, which
// leave each leaf for the one linked next to it.
TEST(IndexLookup, ALookupInTheLastLeafFindsWhatADescentFinds) {
    TORXIndexDefinition names;
    names.Name = "A";
    names.IndexType = kPlainIndex;
    names.AddColumn(dtChar, stVarChar, 12, kCollationCaseInsensitive);
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text keys" : "integer keys");
        // The index is named "A" in both runs, as the helper calls its second index "B". The text
        // flag must fit the column of the definition: it decides whether the probes are numbers or
        // texts.
        ExpectLookupsInTheLastLeafAsDescents(text ? names : IntIndex(kPlainIndex, "A"), text);
    }
}
