// Bulk loading of an empty index: keys given in the index's order fill the
// leaves from the left, each leaf as full as its block allows, and every
// level above is filled the same way from the first keys of the pages
// below; each page is allocated and written once, when it is full.
//
// The tree obeys the rules of one built by inserts (README "Index pages", page
// P1 to P5 and tree B1 to B3): the leaves chained in key order, an internal
// entry holding the first key and row ID of its child, one entry of one key
// whose rows span several children with a reference per child, the counters of
// the index record. It differs only in how full its pages are.
//
// Ownership: the loader borrows the index manager; it pins at most the leaf
// written last (its next pointer waits for the following leaf) and gives it
// back on Finish, on an error and in its destructor.
#pragma once

#include <cstdint>
#include <vector>

#include "orxindexkey.h"
#include "orxindexmgr.h"

namespace halvo {

class TORXIndexBulkLoad {
public:
    // Whether pages of the size take at least two entries with a reference
    // each on every level (else a load would never narrow to one root).
    static bool Fits(const TORXIndexDefinition& definition, std::int32_t blockSize);
    // The index must be empty (no root).
    TORXIndexBulkLoad(TORXIndexManager& manager, std::int32_t index);
    ~TORXIndexBulkLoad();
    TORXIndexBulkLoad(const TORXIndexBulkLoad&) = delete;
    TORXIndexBulkLoad& operator=(const TORXIndexBulkLoad&) = delete;

    // The next key in page form (the definition's KeyLength bytes) with its
    // row ID and row number; keys come in the index's order, equal keys by
    // row ID. False when a text index meets the same word of the same row
    // again (ignored as an insert ignores it). Raises 601 "The index %s
    // contains duplicate keys" for a second equal key of a primary key, or
    // the same key and row ID elsewhere.
    bool Add(const std::uint8_t* key, std::int32_t rowId, std::int32_t rowNumber);
    // The key in page form (KeyLength bytes, as Encode writes them) with
    // its row ID (0 for a primary key), for the row, when it sorts after
    // every key added so far (a new key, or for an index that is no primary
    // key the last key again with a higher row ID); False, adding nothing,
    // when it does not. Not for text indexes.
    bool AddNext(const std::uint8_t* key, std::int32_t rowId, std::int32_t rowNumber);
    // The key's values in page form, the first KeyLength bytes at target.
    void Encode(const TORXValues& key, std::uint8_t* target) { order_.Encode(key, target); }
    // Whether the index's key is one Integer column, whose page form
    // EncodeInteger writes from an Integer value without the key values.
    static bool IsSingleInteger(const TORXIndexDefinition& definition);
    // The bytes Encode writes for a key of the value (NULL or not) in an
    // index IsSingleInteger admits, when the value is an Integer; False,
    // writing nothing, for a value of another type.
    static bool EncodeInteger(const TORXIndexDefinition& definition, const TORXValue& value, std::uint8_t* target);
    // Writes the pages still held and makes the top one the root.
    void Finish();

private:
    // The page being filled on one level, with the key of its last entry.
    // Its entries and references are written into buffers of a block's size
    // each; the counts tell how much of them is used.
    struct Level {
        std::vector<std::uint8_t> entries;
        std::vector<std::uint8_t> references;
        std::int32_t entryCount = 0;
        std::int32_t referenceCount = 0;
        std::vector<std::uint8_t> lastKey;
        std::int32_t lastRowId = 0;
        bool hasLast = false;
        bool written = false;  // a page of this level is in the file
    };

    Level& NewLevel();
    void AddToLevel(std::size_t depth, const std::uint8_t* key, std::int32_t rowId, std::int32_t pointer,
                    bool sameEntry);
    void WritePage(std::size_t depth, bool root);
    std::int32_t UsedBytes(const Level& level, std::size_t depth) const;

    TORXIndexManager& manager_;
    std::int32_t index_;
    const TORXIndexDefinition& definition_;
    TORXIndexKeyBytes order_;
    bool primary_;
    std::vector<Level> levels_;
    TORXIndexPageHandle lastLeaf_;
    bool finished_ = false;
};

}  // namespace halvo
