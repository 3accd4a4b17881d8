// Sparse sets of row numbers (1 to 2,147,483,647) that may attach one object
// to each member. The set is a tree of 256-way nodes (levels 0 to 3, level 3
// the leaves holding 256 numbers each), so its memory follows the members
// present, not the highest row number.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace halvo {

// Base of the objects a set can attach to its members (row locks, for
// example). Ownership: a set created with owns-objects frees the attached
// object when its member is removed by Clear, by the whole-set operations, by
// destruction, by Exclude with free-object, or when IncludeWithObject replaces
// it with free-old; Exclude without free-object and IncludeWithObject without
// free-old hand the old object back to the caller. An object must be attached
// to one member of one owning set at most.
class TORXSparseObject {
public:
    virtual ~TORXSparseObject() = default;
};

// One node of the tree. In an inner node bit c of the present bits is set
// exactly when child c exists and holds a member; in a leaf bit k is set when
// number k of the leaf's block is a member.
class TORXSparseBitmapNode {
public:
    static constexpr std::int32_t LeafLevel = 3;

    TORXSparseBitmapNode(std::int32_t level, TORXSparseBitmapNode* parent,
                         bool freeEmptiedChildren, bool ownsObjects);
    ~TORXSparseBitmapNode();
    TORXSparseBitmapNode(const TORXSparseBitmapNode&) = delete;
    TORXSparseBitmapNode& operator=(const TORXSparseBitmapNode&) = delete;

    std::int32_t Level() const { return level_; }
    TORXSparseBitmapNode* Parent() const { return parent_; }
    bool IsLeaf() const { return level_ == LeafLevel; }
    // The span of one child (inner) or 1 (leaf), and the numbers the node covers.
    std::int64_t ChildSpan() const { return level_ >= LeafLevel ? 1 : std::int64_t{1} << ChildShift(); }
    // log2 of ChildSpan: a number's child index is (offset >> shift) & 255.
    std::int32_t ChildShift() const { return level_ >= LeafLevel ? 0 : 8 * (LeafLevel - level_); }
    std::int64_t Coverage() const { return ChildSpan() * 256; }
    // Child (inner) or number (leaf) indexes are 0-based here: 0 to 255.
    bool IsPresent(std::int32_t index) const {
        return (present_[index >> 5] >> (index & 31)) & 1u;
    }
    bool IsEmpty() const;
    // The child at an index (0-based), whether present or kept empty.
    TORXSparseBitmapNode* Child(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < children_.size()
                   ? children_[static_cast<std::size_t>(index)].get()
                   : nullptr;
    }

private:
    friend class TORXSparseBitmap;
    using Object = TORXSparseObject;

    void SetPresent(std::int32_t index) { present_[index >> 5] |= 1u << (index & 31); }
    void ClearPresent(std::int32_t index) { present_[index >> 5] &= ~(1u << (index & 31)); }
    TORXSparseBitmapNode* EnsureChild(std::int32_t index);
    Object* ObjectAt(std::int32_t index) const;
    void SetObject(std::int32_t index, Object* object);
    // Removes the member's object, freeing it when asked and owned.
    void DropObject(std::int32_t index, bool free);
    // Removes a child from the present bits; frees it or keeps it emptied.
    void RemoveChild(std::int32_t index);
    // Removes every member below this node (owned objects freed).
    void ClearAll();
    std::int64_t CountMembers() const;

    // Searches on 0-based offsets within the node; -1 when none.
    std::int64_t NextSet(std::int64_t start) const;
    std::int64_t PriorSet(std::int64_t end) const;
    std::int64_t NextClear(std::int64_t start) const;

    enum class Op { And, Or, Not, All };
    // Applies op child by child to the offsets below limit and removes every
    // member at or above it.
    void Combine(Op op, const TORXSparseBitmapNode* other, std::int64_t limit);
    void CopyFrom(const TORXSparseBitmapNode& other, bool copyObjects);

    std::int32_t level_;
    std::uint32_t present_[8] = {};
    TORXSparseBitmapNode* parent_;
    bool freeEmptiedChildren_;
    bool ownsObjects_;
    std::vector<std::unique_ptr<TORXSparseBitmapNode>> children_;  // capacity in steps of 32
    std::vector<Object*> objects_;                                  // leaves; steps of 32
};

class TORXSparseBitmap {
public:
    static constexpr std::int32_t MaxNumber = 2147483647;

    // Every set of the engine starts at level 0 (numbers 1 to 2,147,483,647);
    // a set started at a higher level covers the first 256^(4-level) numbers.
    explicit TORXSparseBitmap(bool freeEmptiedChildren = true, std::int32_t startLevel = 0,
                              bool ownsObjects = false);
    ~TORXSparseBitmap();
    TORXSparseBitmap(const TORXSparseBitmap&) = delete;
    TORXSparseBitmap& operator=(const TORXSparseBitmap&) = delete;

    // The upper bound of the numbers that searches, run counts and the
    // whole-set operations consider; owners set it (0 at creation).
    std::int32_t Size() const { return size_; }
    void SetSize(std::int32_t size) { size_ = size < 0 ? 0 : size; }
    const TORXSparseBitmapNode& Root() const { return *root_; }
    // The highest number the set can hold.
    std::int32_t Limit() const;

    bool IsSet(std::int32_t n) const;
    bool GetObject(std::int32_t n, TORXSparseObject*& object) const;
    // Numbers outside 1..Limit() raise EORXRuntimeError.
    void Include(std::int32_t n);
    // Includes first + k for every bit k set in bits; first - 1 is a multiple
    // of 32 (the numbers of one word of a leaf).
    void IncludeWord(std::int32_t first, std::uint32_t bits);
    void IncludeWithObject(std::int32_t n, TORXSparseObject* object, bool freeOld);
    // Gives whether the whole set is empty afterwards.
    bool Exclude(std::int32_t n, bool freeObject = false);
    std::int64_t Count() const;
    bool IsEmpty() const { return root_->IsEmpty(); }

    bool FindNext(std::int32_t& n) const;
    bool FindNextWithObject(std::int32_t& n, TORXSparseObject*& object) const;
    bool FindPrior(std::int32_t& n) const;
    bool FindNextClear(std::int32_t& n) const;
    std::int32_t CountRunAfter(std::int32_t n, std::int32_t maximum) const;
    std::int32_t CountRunBefore(std::int32_t n, std::int32_t maximum) const;

    // The whole-set operations consider 1..Size(); members above it are removed.
    bool Intersect(const TORXSparseBitmap& other);
    bool Union(const TORXSparseBitmap& other);
    void Complement();
    void Clear();
    void IncludeAll();
    // Takes the other's size and members. Attached objects are copied as
    // references into a set that does not own its objects; a set that owns
    // its objects takes the members without them.
    void Assign(const TORXSparseBitmap& other);

private:
    // The leaf holding offset, or null when no member lies in its block. The
    // last leaf found is remembered: rows are mostly visited in order, and a
    // number of the same block then needs no descent. The remembered leaf
    // may be an emptied one kept in the tree; it then answers, as null
    // would, that the block holds no member.
    TORXSparseBitmapNode* LeafFor(std::int64_t offset) const;
    // The leaf holding offset, made along with every node above it and marked
    // present on the way down; offset becomes the position inside the leaf.
    TORXSparseBitmapNode* EnsureLeafFor(std::int64_t& offset);
    // Called wherever nodes may be freed.
    void ForgetLeaf() const { lastLeaf_ = nullptr; }
    void CheckNumber(std::int32_t n) const;

    std::int32_t size_ = 0;
    std::unique_ptr<TORXSparseBitmapNode> root_;
    // A set is used by one thread at a time (a session's cursors and tables).
    mutable TORXSparseBitmapNode* lastLeaf_ = nullptr;
    mutable std::int64_t lastLeafBlock_ = -1;  // offset >> 8 of its numbers
};

}  // namespace halvo
