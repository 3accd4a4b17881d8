/*
 * Stores a set of row numbers, each optionally carrying an object pointer, as a tree of 256-way
 * nodes whose leaves hold one bit per number. Public numbers start at 1; inside the tree they
 * become offsets from 0, and each inner level picks a child by one byte of the offset. A present
 * bit on an inner node stands for a child with members, so searches and counts pass over absent
 * subtrees. The set remembers the last leaf it reached to shorten nearby lookups, and must forget
 * it before an operation that may free that leaf.
 */
#include "orxcommon_sparse.h"

#include <algorithm>
#include <bit>
#include <string>

#include "orxcommon_handles.h"
#include "orxerror.h"

namespace halvo {

namespace {

constexpr std::int32_t ArrayStep = 32;

std::size_t RoundUpSlots(std::int32_t n) {
    return static_cast<std::size_t>(RoundUpToMultiple(n, ArrayStep));
}

// Bit searches over the 256 bits of a node (bit i is bit i % 32 of word i / 32).

std::int32_t FirstSetFrom(const std::uint32_t* words, std::int32_t start) {
    std::int32_t w = start >> 5;
    // Drops the bits before start in its word: start 40 is word 1, with the mask shifted by 8.
    // start has to stay within 0..255, which is why the loops below stop at 255 rather than pass
    // 256.
    std::uint32_t bits = words[w] & (~0u << (start & 31));
    for (;;) {
        if (bits != 0) return (w << 5) + std::countr_zero(bits);
        if (++w == 8) return -1;
        bits = words[w];
    }
}

std::int32_t FirstClearFrom(const std::uint32_t* words, std::int32_t start) {
    std::int32_t w = start >> 5;
    std::uint32_t bits = ~words[w] & (~0u << (start & 31));
    for (;;) {
        if (bits != 0) return (w << 5) + std::countr_zero(bits);
        if (++w == 8) return -1;
        bits = ~words[w];
    }
}

std::uint32_t LowBitsThrough(std::int32_t bit) {  // bits 0..bit of a word
    return bit >= 31 ? ~0u : (2u << bit) - 1;
}

std::int32_t LastSetUpTo(const std::uint32_t* words, std::int32_t end) {
    std::int32_t w = end >> 5;
    std::uint32_t bits = words[w] & LowBitsThrough(end & 31);
    for (;;) {
        if (bits != 0) return (w << 5) + 31 - std::countl_zero(bits);
        if (--w < 0) return -1;
        bits = words[w];
    }
}

std::int32_t LastClearUpTo(const std::uint32_t* words, std::int32_t end) {
    std::int32_t w = end >> 5;
    std::uint32_t bits = ~words[w] & LowBitsThrough(end & 31);
    for (;;) {
        if (bits != 0) return (w << 5) + 31 - std::countl_zero(bits);
        if (--w < 0) return -1;
        bits = ~words[w];
    }
}

}  // namespace

// ---------------------------------------------------------------- nodes

TORXSparseBitmapNode::TORXSparseBitmapNode(std::int32_t level, TORXSparseBitmapNode* parent,
                                           bool freeEmptiedChildren, bool ownsObjects)
    : level_(level), parent_(parent), freeEmptiedChildren_(freeEmptiedChildren),
      ownsObjects_(ownsObjects) {}

TORXSparseBitmapNode::~TORXSparseBitmapNode() {
    if (ownsObjects_) {
        for (Object*& object : objects_) {
            Object* doomed = object;
            object = nullptr;
            delete doomed;
        }
    }
}

// Looks only at this node's bits. That is enough on an inner node because a child that loses its
// last member also loses its present bit.
bool TORXSparseBitmapNode::IsEmpty() const {
    for (std::uint32_t w : present_)
        if (w != 0) return false;
    return true;
}

// Creates the child, or reuses an emptied one that was kept, without marking it present; that is
// left to the caller. Slots grow in steps of 32, so index 40 makes room for 64.
TORXSparseBitmapNode* TORXSparseBitmapNode::EnsureChild(std::int32_t index) {
    if (static_cast<std::size_t>(index) >= children_.size()) children_.resize(RoundUpSlots(index + 1));
    auto& slot = children_[static_cast<std::size_t>(index)];
    if (!slot)
        slot = std::make_unique<TORXSparseBitmapNode>(level_ + 1, this, freeEmptiedChildren_,
                                                      ownsObjects_);
    return slot.get();
}

TORXSparseObject* TORXSparseBitmapNode::ObjectAt(std::int32_t index) const {
    return static_cast<std::size_t>(index) < objects_.size()
               ? objects_[static_cast<std::size_t>(index)]
               : nullptr;
}

// Overwrites without freeing, so an old object has to go through DropObject first. Storing null
// past the end returns early, as a missing slot already reads as null in ObjectAt.
void TORXSparseBitmapNode::SetObject(std::int32_t index, Object* object) {
    if (static_cast<std::size_t>(index) >= objects_.size()) {
        if (object == nullptr) return;
        objects_.resize(RoundUpSlots(index + 1), nullptr);
    }
    objects_[static_cast<std::size_t>(index)] = object;
}

void TORXSparseBitmapNode::DropObject(std::int32_t index, bool free) {
    if (static_cast<std::size_t>(index) >= objects_.size()) return;
    Object* object = objects_[static_cast<std::size_t>(index)];
    objects_[static_cast<std::size_t>(index)] = nullptr;
    if (free && ownsObjects_) delete object;
}

// Clears the child's members even when the node itself is kept, so it is empty when EnsureChild
// hands it out again. Otherwise the child is destroyed here, and a caller must not use pointers to
// it afterwards.
void TORXSparseBitmapNode::RemoveChild(std::int32_t index) {
    ClearPresent(index);
    TORXSparseBitmapNode* child = Child(index);
    if (child == nullptr) return;
    child->ClearAll();
    if (freeEmptiedChildren_) children_[static_cast<std::size_t>(index)].reset();
}

void TORXSparseBitmapNode::ClearAll() {
    if (IsLeaf()) {
        for (std::int32_t i = FirstSetFrom(present_, 0); i >= 0;
             i = i == 255 ? -1 : FirstSetFrom(present_, i + 1))
            DropObject(i, true);
    } else {
        for (std::int32_t i = FirstSetFrom(present_, 0); i >= 0;
             i = i == 255 ? -1 : FirstSetFrom(present_, i + 1))
            RemoveChild(i);
    }
    std::fill(std::begin(present_), std::end(present_), 0u);
}

std::int64_t TORXSparseBitmapNode::CountMembers() const {
    std::int64_t count = 0;
    if (IsLeaf()) {
        for (std::uint32_t w : present_) count += std::popcount(w);
        return count;
    }
    for (std::int32_t i = FirstSetFrom(present_, 0); i >= 0;
         i = i == 255 ? -1 : FirstSetFrom(present_, i + 1))
        count += Child(i)->CountMembers();
    return count;
}

// start and the result are relative to this node. The child containing start is searched from the
// remainder, later children from 0. With a shift of 8, start 600 looks in child 2 from 88; if the
// next member is bit 7 of child 5, the result is 5 * 256 + 7 = 1287.
std::int64_t TORXSparseBitmapNode::NextSet(std::int64_t start) const {
    if (IsLeaf()) return FirstSetFrom(present_, static_cast<std::int32_t>(start));
    const std::int32_t shift = ChildShift();
    const std::int64_t span = std::int64_t{1} << shift;
    const auto first = static_cast<std::int32_t>(start >> shift);
    if (IsPresent(first)) {
        const std::int64_t r = Child(first)->NextSet(start & (span - 1));
        if (r >= 0) return (std::int64_t{first} << shift) + r;
    }
    for (std::int32_t i = first == 255 ? -1 : FirstSetFrom(present_, first + 1); i >= 0;
         i = i == 255 ? -1 : FirstSetFrom(present_, i + 1)) {
        const std::int64_t r = Child(i)->NextSet(0);
        if (r >= 0) return (std::int64_t{i} << shift) + r;
    }
    return -1;
}

// Mirrors NextSet with end inclusive: the child holding end is searched down from the remainder,
// and lower children from their last offset, span - 1.
std::int64_t TORXSparseBitmapNode::PriorSet(std::int64_t end) const {
    if (IsLeaf()) return LastSetUpTo(present_, static_cast<std::int32_t>(end));
    const std::int32_t shift = ChildShift();
    const std::int64_t span = std::int64_t{1} << shift;
    const auto last = static_cast<std::int32_t>(end >> shift);
    if (IsPresent(last)) {
        const std::int64_t r = Child(last)->PriorSet(end & (span - 1));
        if (r >= 0) return (std::int64_t{last} << shift) + r;
    }
    for (std::int32_t i = last == 0 ? -1 : LastSetUpTo(present_, last - 1); i >= 0;
         i = i == 0 ? -1 : LastSetUpTo(present_, i - 1)) {
        const std::int64_t r = Child(i)->PriorSet(span - 1);
        if (r >= 0) return (std::int64_t{i} << shift) + r;
    }
    return -1;
}

// An absent child has no members, so its whole span is clear and the answer is start itself or
// that child's first offset. The result is -1 when each offset from start to the end of the node
// is set.
std::int64_t TORXSparseBitmapNode::NextClear(std::int64_t start) const {
    if (IsLeaf()) return FirstClearFrom(present_, static_cast<std::int32_t>(start));
    const std::int32_t shift = ChildShift();
    const std::int64_t span = std::int64_t{1} << shift;
    const auto first = static_cast<std::int32_t>(start >> shift);
    if (!IsPresent(first)) return start;
    const std::int64_t r = Child(first)->NextClear(start & (span - 1));
    if (r >= 0) return (std::int64_t{first} << shift) + r;
    for (std::int32_t i = first + 1; i < 256; ++i) {
        if (!IsPresent(i)) return std::int64_t{i} << shift;
        const std::int64_t c = Child(i)->NextClear(0);
        if (c >= 0) return (std::int64_t{i} << shift) + c;
    }
    return -1;
}

// Applies op to this node in place and clears offsets at or above limit, which is counted from the
// node's own start. A null other stands for an empty set. Members that drop out lose their
// objects, freed when this set owns them; objects of the other set are not taken over.
void TORXSparseBitmapNode::Combine(Op op, const TORXSparseBitmapNode* other, std::int64_t limit) {
    if (IsLeaf()) {
        for (std::int32_t w = 0; w < 8; ++w) {
            const std::int64_t base = w * 32;
            // With limit 40, word 0 is kept whole, word 1 gets (1 << 8) - 1 = 0xFF and the
            // remaining words get 0.
            const std::uint32_t inside = base >= limit        ? 0u
                                         : base + 32 <= limit ? ~0u
                                                              : (1u << (limit - base)) - 1;
            const std::uint32_t own = present_[w];
            const std::uint32_t theirs = other != nullptr ? other->present_[w] : 0u;
            std::uint32_t result = 0;
            switch (op) {
                case Op::And: result = own & theirs; break;
                case Op::Or: result = own | theirs; break;
                case Op::Not: result = ~own; break;
                case Op::All: result = ~0u; break;
            }
            result &= inside;
            for (std::uint32_t removed = own & ~result; removed != 0; removed &= removed - 1)
                DropObject(static_cast<std::int32_t>(base) + std::countr_zero(removed), true);
            present_[w] = result;
        }
        return;
    }
    const std::int64_t span = ChildSpan();
    for (std::int32_t i = 0; i < 256; ++i) {
        const std::int64_t base = i * span;
        const bool own = IsPresent(i);
        if (base >= limit) {
            if (own) RemoveChild(i);
            continue;
        }
        const TORXSparseBitmapNode* theirs =
            other != nullptr && other->IsPresent(i) ? other->Child(i) : nullptr;
        // And needs both sides, Or at least one. Not and All need each child below limit, since an
        // absent child turns into a full one, so their cost grows with limit and not with the
        // number of members.
        bool needed = true;
        if (op == Op::And)
            needed = own && theirs != nullptr;
        else if (op == Op::Or)
            needed = own || theirs != nullptr;
        if (!needed) {
            if (own) RemoveChild(i);
            continue;
        }
        TORXSparseBitmapNode* child = EnsureChild(i);
        child->Combine(op, theirs, std::min(span, limit - base));
        // Keeps the present bit tied to a child with members: And can leave nothing where both
        // children had members but none in common.
        if (child->IsEmpty())
            RemoveChild(i);
        else
            SetPresent(i);
    }
}

// Expects an emptied node at the same level, since old bits and objects are overwritten without
// cleanup. Objects are copied as pointers, so both sets then refer to the same ones.
void TORXSparseBitmapNode::CopyFrom(const TORXSparseBitmapNode& other, bool copyObjects) {
    std::copy(std::begin(other.present_), std::end(other.present_), std::begin(present_));
    if (IsLeaf()) {
        if (copyObjects) {
            for (std::int32_t i = FirstSetFrom(present_, 0); i >= 0;
                 i = i == 255 ? -1 : FirstSetFrom(present_, i + 1))
                SetObject(i, other.ObjectAt(i));
        }
        return;
    }
    for (std::int32_t i = FirstSetFrom(present_, 0); i >= 0;
         i = i == 255 ? -1 : FirstSetFrom(present_, i + 1))
        EnsureChild(i)->CopyFrom(*other.Child(i), copyObjects);
}

// ---------------------------------------------------------------- the set

TORXSparseBitmap::TORXSparseBitmap(bool freeEmptiedChildren, std::int32_t startLevel,
                                   bool ownsObjects)
    : root_(std::make_unique<TORXSparseBitmapNode>(
          std::clamp(startLevel, 0, TORXSparseBitmapNode::LeafLevel), nullptr,
          freeEmptiedChildren, ownsObjects)) {}

TORXSparseBitmap::~TORXSparseBitmap() = default;

std::int32_t TORXSparseBitmap::Limit() const {
    return static_cast<std::int32_t>(std::min<std::int64_t>(root_->Coverage(), MaxNumber));
}

void TORXSparseBitmap::CheckNumber(std::int32_t n) const {
    if (n < 1 || n > Limit())
        throw EORXRuntimeError("Row number " + std::to_string(n) +
                               " is outside the range of the row set (1 to " +
                               std::to_string(Limit()) + ")");
}

// Returns null when a node on the path is absent, and remembers only a leaf it reached. Const
// lookups write this memory too, so even readers sharing one set have to be serialised.
TORXSparseBitmapNode* TORXSparseBitmap::LeafFor(std::int64_t offset) const {
    if (lastLeaf_ != nullptr && (offset >> 8) == lastLeafBlock_) return lastLeaf_;
    // Below a node's coverage the child index is the offset's byte at the
    // node's shift (the spans are powers of 256).
    TORXSparseBitmapNode* node = root_.get();
    while (!node->IsLeaf()) {
        const auto i = static_cast<std::int32_t>((offset >> node->ChildShift()) & 255);
        if (!node->IsPresent(i)) return nullptr;
        node = node->Child(i);
    }
    lastLeaf_ = node;
    lastLeafBlock_ = offset >> 8;
    return node;
}

bool TORXSparseBitmap::IsSet(std::int32_t n) const {
    if (n < 1 || n > Limit()) return false;
    const TORXSparseBitmapNode* leaf = LeafFor(n - 1);
    return leaf != nullptr && leaf->IsPresent((n - 1) & 255);
}

bool TORXSparseBitmap::GetObject(std::int32_t n, TORXSparseObject*& object) const {
    object = nullptr;
    if (!IsSet(n)) return false;
    object = LeafFor(n - 1)->ObjectAt((n - 1) & 255);
    return true;
}

// Marks the path present before the leaf has a member, so the caller must set a bit right after,
// or an empty leaf would count as present. offset is rewritten to the position within the leaf:
// 599 is in block 2 and becomes 87.
TORXSparseBitmapNode* TORXSparseBitmap::EnsureLeafFor(std::int64_t& offset) {
    // A remembered leaf holding members has every node above it marked
    // present already; an emptied one is reached again from the root.
    if (lastLeaf_ != nullptr && (offset >> 8) == lastLeafBlock_ && !lastLeaf_->IsEmpty()) {
        offset &= 255;
        return lastLeaf_;
    }
    const std::int64_t block = offset >> 8;
    TORXSparseBitmapNode* node = root_.get();
    while (!node->IsLeaf()) {
        const auto i = static_cast<std::int32_t>((offset >> node->ChildShift()) & 255);
        TORXSparseBitmapNode* child = node->EnsureChild(i);
        node->SetPresent(i);
        node = child;
    }
    offset &= 255;
    lastLeaf_ = node;
    lastLeafBlock_ = block;
    return node;
}

void TORXSparseBitmap::Include(std::int32_t n) {
    CheckNumber(n);
    std::int64_t offset = n - 1;
    // Since C++17 the call that yields the leaf is evaluated before the argument, so SetPresent
    // gets the rewritten offset. IncludeWord relies on the same order for its subscript.
    EnsureLeafFor(offset)->SetPresent(static_cast<std::int32_t>(offset));
}

void TORXSparseBitmap::IncludeWord(std::int32_t first, std::uint32_t bits) {
    if (bits == 0) return;
    if ((first - 1) % 32 != 0) throw EORXRuntimeError("Row number " + std::to_string(first) + " does not start a word");
    // Bit k stands for number first + k, so first 33 with bits 0x5 adds 33 and 35, and top is 33 +
    // 31 - 29 = 35. Checking top rather than first + 31 lets a word reach past the limit as long
    // as the bits there are 0.
    const std::int32_t top = first + 31 - std::countl_zero(bits);
    CheckNumber(first);
    CheckNumber(top);
    std::int64_t offset = first - 1;
    EnsureLeafFor(offset)->present_[offset >> 5] |= bits;
}

// Include goes first so that the leaf exists and is remembered; LeafFor then returns it at once.
// With freeOld false the old object is only unhooked, not freed.
void TORXSparseBitmap::IncludeWithObject(std::int32_t n, TORXSparseObject* object, bool freeOld) {
    Include(n);
    TORXSparseBitmapNode* leaf = LeafFor(n - 1);
    const std::int32_t index = (n - 1) & 255;
    TORXSparseObject* old = leaf->ObjectAt(index);
    if (old == object) return;  // attaching the same object again must not free it
    leaf->DropObject(index, freeOld);
    leaf->SetObject(index, object);
}

// Returns whether the set is empty afterwards, not whether n was a member.
bool TORXSparseBitmap::Exclude(std::int32_t n, bool freeObject) {
    if (!IsSet(n)) return IsEmpty();
    std::int64_t offset = n - 1;
    const auto bit = static_cast<std::int32_t>(offset & 255);
    TORXSparseBitmapNode* leaf = LeafFor(offset);
    leaf->DropObject(bit, freeObject);
    leaf->ClearPresent(bit);
    // A leaf that keeps members keeps its place in the tree.
    if (!leaf->IsEmpty()) return false;
    TORXSparseBitmapNode* path[TORXSparseBitmapNode::LeafLevel + 1];
    std::int32_t indexes[TORXSparseBitmapNode::LeafLevel + 1];
    std::int32_t depth = 0;
    TORXSparseBitmapNode* node = root_.get();
    while (!node->IsLeaf()) {
        const auto i = static_cast<std::int32_t>((offset >> node->ChildShift()) & 255);
        path[depth] = node;
        indexes[depth] = i;
        ++depth;
        node = node->Child(i);
    }
    // Empty nodes leave their parents' present bits, bottom up.
    if (depth > 0) ForgetLeaf();
    // A root that is itself a leaf has depth 0 and stays. Otherwise the climb stops at the first
    // ancestor that still has members; node moves to the parent right after RemoveChild, which may
    // have freed it.
    while (depth > 0 && node->IsEmpty()) {
        --depth;
        path[depth]->RemoveChild(indexes[depth]);
        node = path[depth];
    }
    return IsEmpty();
}

std::int64_t TORXSparseBitmap::Count() const { return root_->CountMembers(); }

// Looks strictly above n, so 0 starts a walk. Number n + 1 has offset n, which is why start needs
// no adjustment. n stays unchanged when the result is false.
bool TORXSparseBitmap::FindNext(std::int32_t& n) const {
    if (n >= size_) return false;
    const std::int64_t start = std::max(n, 0);
    if (start >= Limit()) return false;
    // A walk in order finds most members in the leaf of the previous one.
    if (lastLeaf_ != nullptr && (start >> 8) == lastLeafBlock_) {
        const std::int32_t bit = FirstSetFrom(lastLeaf_->present_, static_cast<std::int32_t>(start & 255));
        if (bit >= 0) {
            n = static_cast<std::int32_t>((lastLeafBlock_ << 8) + bit + 1);
            return true;
        }
    }
    const std::int64_t r = root_->NextSet(start);
    if (r < 0) return false;
    n = static_cast<std::int32_t>(r + 1);
    // Called only to remember the leaf, so the next step of the walk can take the short path
    // above.
    LeafFor(r);
    return true;
}

bool TORXSparseBitmap::FindNextWithObject(std::int32_t& n, TORXSparseObject*& object) const {
    object = nullptr;
    if (!FindNext(n)) return false;
    object = LeafFor(n - 1)->ObjectAt((n - 1) & 255);
    return true;
}

bool TORXSparseBitmap::FindPrior(std::int32_t& n) const {
    if (n <= 1) return false;
    const std::int64_t end = std::min<std::int64_t>(n - 2, Limit() - 1);
    const std::int64_t r = root_->PriorSet(end);
    if (r < 0) return false;
    n = static_cast<std::int32_t>(r + 1);
    return true;
}

bool TORXSparseBitmap::FindNextClear(std::int32_t& n) const {
    if (n >= size_) return false;
    const std::int64_t start = std::max(n, 0);
    if (start >= Limit()) return false;
    const std::int64_t r = root_->NextClear(start);
    // The tree may cover more offsets than Limit() allows, and those read as clear, so they are
    // rejected here.
    if (r < 0 || r >= Limit()) return false;
    n = static_cast<std::int32_t>(r + 1);
    return true;
}

// Measures the run of members starting at n + 1, leaf by leaf, capped at maximum but at least 1,
// even when n + 1 is not a member. With size 300, members 1 to 300, n = 200 and a maximum of 500,
// the first leaf gives 256 - 200 = 56 and the next 44, together 100.
std::int32_t TORXSparseBitmap::CountRunAfter(std::int32_t n, std::int32_t maximum) const {
    if (n >= size_ || n < 0 || !IsSet(n + 1)) return 1;
    std::int64_t count = 0;
    std::int64_t offset = n;  // the offset of n + 1
    while (count < maximum && offset < Limit()) {
        const TORXSparseBitmapNode* leaf = LeafFor(offset);
        if (leaf == nullptr) break;
        const auto bit = static_cast<std::int32_t>(offset & 255);
        const std::int32_t clear = FirstClearFrom(leaf->present_, bit);
        const std::int32_t run = (clear < 0 ? 256 : clear) - bit;
        count += run;
        if (clear >= 0) break;
        offset += run;
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(count, maximum)));
}

std::int32_t TORXSparseBitmap::CountRunBefore(std::int32_t n, std::int32_t maximum) const {
    if (n <= 1 || !IsSet(n - 1)) return 1;
    std::int64_t count = 0;
    std::int64_t offset = n - 2;  // the offset of n - 1
    while (count < maximum && offset >= 0) {
        const TORXSparseBitmapNode* leaf = LeafFor(offset);
        if (leaf == nullptr) break;
        const auto bit = static_cast<std::int32_t>(offset & 255);
        const std::int32_t clear = LastClearUpTo(leaf->present_, bit);
        // With no clear bit at or below bit, clear is -1 and the run is bit + 1, which moves
        // offset to the last bit of the previous leaf: offset 298 has bit 42, a run of 43, and
        // continues at 255.
        const std::int32_t run = bit - clear;
        count += run;
        if (clear >= 0) break;
        offset -= run;
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(count, maximum)));
}

bool TORXSparseBitmap::Intersect(const TORXSparseBitmap& other) {
    ForgetLeaf();
    if (other.root_->Level() == root_->Level()) {
        root_->Combine(TORXSparseBitmapNode::Op::And, other.root_.get(), std::min(size_, Limit()));
    } else {
        // Combine pairs children by index, so both trees must start at the same level; a temporary
        // copy is built at this one. It does not own objects, so destroying it leaves those of the
        // other set alone.
        TORXSparseBitmap copy(true, root_->Level(), false);
        copy.Assign(other);
        root_->Combine(TORXSparseBitmapNode::Op::And, copy.root_.get(), std::min(size_, Limit()));
    }
    return !IsEmpty();
}

bool TORXSparseBitmap::Union(const TORXSparseBitmap& other) {
    ForgetLeaf();
    if (other.root_->Level() == root_->Level()) {
        root_->Combine(TORXSparseBitmapNode::Op::Or, other.root_.get(), std::min(size_, Limit()));
    } else {
        TORXSparseBitmap copy(true, root_->Level(), false);
        copy.Assign(other);
        root_->Combine(TORXSparseBitmapNode::Op::Or, copy.root_.get(), std::min(size_, Limit()));
    }
    return !IsEmpty();
}

void TORXSparseBitmap::Complement() {
    ForgetLeaf();
    root_->Combine(TORXSparseBitmapNode::Op::Not, nullptr, std::min(size_, Limit()));
}

void TORXSparseBitmap::Clear() {
    ForgetLeaf();
    root_->ClearAll();
}

// Existing members up to the limit keep their objects, as only numbers that leave the set lose
// theirs.
void TORXSparseBitmap::IncludeAll() {
    ForgetLeaf();
    root_->Combine(TORXSparseBitmapNode::Op::All, nullptr, std::min(size_, Limit()));
}

void TORXSparseBitmap::Assign(const TORXSparseBitmap& other) {
    if (&other == this) return;
    Clear();
    size_ = other.size_;
    // An owning set takes the numbers without the objects; otherwise two sets could free the same
    // object.
    const bool copyObjects = !root_->ownsObjects_;
    if (other.root_->Level() == root_->Level()) {
        root_->CopyFrom(*other.root_, copyObjects);
        return;
    }
    // Sets of different start levels cover different first spans of the
    // numbers, both starting at 1: the smaller tree is the chain of first
    // children of the larger one, so the nodes are copied whole.
    if (other.root_->Level() > root_->Level()) {
        // Building the chain for an empty source would mark nodes present with no members below
        // them.
        if (other.root_->IsEmpty()) return;
        TORXSparseBitmapNode* node = root_.get();
        while (node->Level() < other.root_->Level()) {
            node->SetPresent(0);
            node = node->EnsureChild(0);
        }
        node->CopyFrom(*other.root_, copyObjects);
        return;
    }
    // Within this set's range: the other's first child chain down to this level.
    const TORXSparseBitmapNode* source = other.root_.get();
    // An absent first child means that the other set has no members in this set's range, and this
    // set stays empty.
    while (source != nullptr && source->Level() < root_->Level())
        source = source->IsPresent(0) ? source->Child(0) : nullptr;
    if (source != nullptr) root_->CopyFrom(*source, copyObjects);
}

}  // namespace halvo
