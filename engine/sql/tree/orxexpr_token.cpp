// Syntax-tree nodes: building, type attributes, copying, comparing, freeing
// and rewriting conditions.
#include <algorithm>
#include <utility>

#include "orxexpr.h"
#include "orxstring.h"
#include "orxtype.h"
#include "orxvalue.h"

namespace halvo {

TORXExprToken::TORXExprToken() = default;

TORXExprToken::TORXExprToken(std::uint8_t kind, std::uint8_t code) : Kind(kind), Code(code) {}

TORXExprToken::~TORXExprToken() = default;

TORXExprToken* TORXExprToken::CreateToken() const { return new TORXExprToken(); }

// ---- links and items ---------------------------------------------------------

void TORXExprToken::SetLeft(TORXExprToken* node) {
    // The child replaced here is neither freed nor told that it has lost its parent, and a node
    // moved from elsewhere also stays linked in its old place. The caller has to clear or free
    // those links itself, because FreeTree follows every link it finds.
    left_ = node;
    if (node != nullptr) node->parent_ = this;
}

void TORXExprToken::SetRight(TORXExprToken* node) {
    right_ = node;
    if (node != nullptr) node->parent_ = this;
}

void TORXExprToken::EnsureCapacity(std::int32_t n) {
    if (n <= 0) return;
    // Rounds up to a multiple of eight slots: n = 8 gives 8, n = 9 gives 16. Only the slot vector
    // grows here; count_ stays as it is, and the added slots are null.
    const std::int32_t rounded = ((n + 7) / 8) * 8;
    if (Capacity() < rounded) items_.resize(static_cast<std::size_t>(rounded), nullptr);
}

void TORXExprToken::AddItem(TORXExprToken* node) {
    EnsureCapacity(count_ + 1);
    items_[static_cast<std::size_t>(count_)] = node;
    ++count_;
    if (node != nullptr) node->parent_ = this;
}

// index may run from 0 to the current count, where the count itself appends. The shift goes from
// the end downwards so that no item is overwritten before it has moved: with three items and index
// 1, slot 2 moves to 3, then slot 1 to 2, and slot 1 is free for node.
void TORXExprToken::InsertItem(std::int32_t index, TORXExprToken* node) {
    EnsureCapacity(count_ + 1);
    for (std::int32_t i = count_; i > index; --i)
        items_[static_cast<std::size_t>(i)] = items_[static_cast<std::size_t>(i - 1)];
    items_[static_cast<std::size_t>(index)] = node;
    ++count_;
    if (node != nullptr) node->parent_ = this;
}

// Takes the item out of the list without freeing it or changing its Parent, so the caller becomes
// responsible for the node. index must name an existing item; on an empty list the code would
// write to slot -1.
void TORXExprToken::RemoveItem(std::int32_t index) {
    for (std::int32_t i = index; i < count_ - 1; ++i)
        items_[static_cast<std::size_t>(i)] = items_[static_cast<std::size_t>(i + 1)];
    items_[static_cast<std::size_t>(count_ - 1)] = nullptr;
    --count_;
}

// Replaces the slot without growing the list, so index must lie within the capacity already
// reserved. The previous node is not freed.
void TORXExprToken::SetItem(std::int32_t index, TORXExprToken* node) {
    items_[static_cast<std::size_t>(index)] = node;
    if (node != nullptr) node->parent_ = this;
}

void TORXExprToken::SetCount(std::int32_t n) {
    if (n == count_ || n < 0) return;
    EnsureCapacity(n);
    // Slots given up are emptied, so that raising the count again later shows
    // empty slots rather than nodes that now belong elsewhere.
    for (std::int32_t i = n; i < count_; ++i) items_[static_cast<std::size_t>(i)] = nullptr;
    count_ = n;
}

// ---- type attributes ---------------------------------------------------------

void TORXExprToken::SetDataType(std::int32_t type) {
    // Setting the type the node already has leaves subtype, length, scale and collation alone,
    // while a real change hands them all to ApplyDataType. The local dataSize only fills a
    // parameter and is not read afterwards; the same holds in the setters below.
    if (type == DataType) return;
    std::int32_t dataSize = 0;
    ApplyDataType(type, DataType, SubType, Collation, Scale, dataSize, Length);
}

void TORXExprToken::SetSubType(std::int32_t subType) {
    if (subType == SubType) return;
    std::int32_t dataSize = 0;
    ApplySubType(DataType, subType, SubType, Collation, dataSize, Length);
}

void TORXExprToken::SetLength(std::int32_t length) {
    if (length == Length) return;
    std::int32_t dataSize = 0;
    ApplyLength(DataType, SubType, length, false, dataSize, Length);
}

void TORXExprToken::SetScale(std::int32_t scale) {
    if (scale == Scale) return;
    ApplyScale(DataType, scale, Scale);
}

bool TORXExprToken::IsCaseInsensitive() const {
    return (Collation & kCollationCaseInsensitive) != 0;
}

namespace {

void SetCollationBit(std::int32_t& collation, std::int32_t bit, bool on) {
    if (on)
        collation |= bit;
    else
        collation &= ~bit;
}

}  // namespace

void TORXExprToken::SetCaseInsensitive(bool on) {
    SetCollationBit(Collation, kCollationCaseInsensitive, on);
}
void TORXExprToken::SetAccentInsensitive(bool on) {
    SetCollationBit(Collation, kCollationAccentInsensitive, on);
}
void TORXExprToken::SetKanaInsensitive(bool on) {
    SetCollationBit(Collation, kCollationKanaInsensitive, on);
}
void TORXExprToken::SetWidthInsensitive(bool on) {
    SetCollationBit(Collation, kCollationWidthInsensitive, on);
}

// Copies the five attributes as one set, past the setters, so that none of them is derived again
// from another on the way.
void TORXExprToken::AssignDataType(const TORXExprToken& other) {
    DataType = other.DataType;
    SubType = other.SubType;
    Length = other.Length;
    Scale = other.Scale;
    Collation = other.Collation;
    // A parameter that takes its type from another operand must not take over that operand's
    // length for character or byte data of subtype 0; it gets 0 instead. Other subtypes keep the
    // copied length.
    if (Kind == tkDynamicParameter && (DataType == dtChar || DataType == dtBytes) && SubType == 0)
        Length = 0;
}

void TORXExprToken::MakeVarying() {
    // Writes SubType directly instead of calling SetSubType, so Length and Collation stay as they
    // were.
    if (DataType == dtChar && SubType != 0) SubType = 0;
}

void TORXExprToken::CopyPosition(const TORXExprToken& other) {
    Line = other.Line;
    Column = other.Column;
    Position = other.Position;
}

bool TORXExprToken::IsNullConstant() const {
    // The type test separates the keyword from a constant that merely has the same text: a
    // character constant 'NULL' carries a data type and is not matched.
    return Kind == tkConstant && DataType == dtNone && SameTextNoCase(Text, "NULL");
}

// ---- copying and comparing -------------------------------------------------------

void TORXExprToken::CopyFields(const TORXExprToken& other) {
    // Copies attributes only: links, items, Parent, Origin and Value are left alone, so a new
    // field has to be added here to survive a copy. Binding and Target are copied as plain
    // pointers and still refer to nodes of the source tree until RebindCopies or ReplaceBinding
    // redirects them.
    Text = other.Text;
    Kind = other.Kind;
    Code = other.Code;
    Option = other.Option;
    DataType = other.DataType;
    SubType = other.SubType;
    Length = other.Length;
    Scale = other.Scale;
    Collation = other.Collation;
    PartialMatchLength = other.PartialMatchLength;
    AccessMethod = other.AccessMethod;
    EstimatedCount = other.EstimatedCount;
    EstimatedCost = other.EstimatedCost;
    ScanName = other.ScanName;
    HintColumn = other.HintColumn;
    NavigatorIndex = other.NavigatorIndex;
    ConditionOrder = other.ConditionOrder;
    Parenthesized = other.Parenthesized;
    Line = other.Line;
    Column = other.Column;
    Position = other.Position;
    Breakpoint = other.Breakpoint;
    DatabaseName = other.DatabaseName;
    DatabaseReferenced = other.DatabaseReferenced;
    SchemaName = other.SchemaName;
    Binding = other.Binding;
    Target = other.Target;
    Name = other.Name;
    Alias = other.Alias;
    Ordinal = other.Ordinal;
    Hidden = other.Hidden;
    SourceState = other.SourceState;
}

// A shallow takeover: the children are shared with other, not copied, and their Parent becomes
// this node. The children this node had before are dropped without being freed. Afterwards other
// must not go through FreeTree while it still holds its links, since that would free the children
// now in use here.
void TORXExprToken::Assign(const TORXExprToken& other) {
    if (&other == this) return;
    CopyFields(other);
    // The node keeps its own Parent: it stays where it is in the tree and
    // takes over other's contents (the validater replaces a node by one of
    // its children this way, and that child's Parent is this very node).
    SetLeft(other.left_);
    SetRight(other.right_);
    const std::int32_t n = other.count_;
    SetCount(0);
    EnsureCapacity(n);
    for (std::int32_t i = 0; i < n; ++i) AddItem(other.items_[static_cast<std::size_t>(i)]);
    Origin = const_cast<TORXExprToken*>(&other);
}

// Compares this node alone; SubtreesEqual handles the children. Text counts only for constants,
// and names are compared without regard to case. Positions, bindings and plan estimates are
// ignored, so the same expression parsed at two places can compare equal.
bool TORXExprToken::SameAs(const TORXExprToken& other, bool compareConstantText) const {
    if (Kind != other.Kind || Code != other.Code || Option != other.Option ||
        DataType != other.DataType || SubType != other.SubType || Length != other.Length ||
        Scale != other.Scale || Collation != other.Collation ||
        PartialMatchLength != other.PartialMatchLength)
        return false;
    if (!SameTextNoCase(DatabaseName, other.DatabaseName) ||
        !SameTextNoCase(SchemaName, other.SchemaName) || !SameTextNoCase(Alias, other.Alias) ||
        !SameTextNoCase(Name, other.Name))
        return false;
    // A constant's text is its value: 'abc' and 'ABC' differ.
    if (Kind == tkConstant && compareConstantText && Text != other.Text) return false;
    return true;
}

std::int32_t TORXExprToken::GetMemorySize() const {
    // The sum is kept in 64 bits and clamped only at the end. Each child returns a value already
    // clamped to INT32_MAX, and adding several of those would overflow a 32-bit total.
    std::int64_t size = static_cast<std::int64_t>(sizeof(TORXExprToken));
    size += static_cast<std::int64_t>(Text.size() + ScanName.size() + HintColumn.size() +
                                      DatabaseName.size() + SchemaName.size() + Name.size() +
                                      Alias.size());
    if (left_ != nullptr) size += left_->GetMemorySize();
    if (right_ != nullptr) size += right_->GetMemorySize();
    size += 4 * static_cast<std::int64_t>(Capacity());
    for (std::int32_t i = 0; i < count_; ++i) {
        const TORXExprToken* item = items_[static_cast<std::size_t>(i)];
        if (item != nullptr) size += item->GetMemorySize();
    }
    // The cast gives null both for a node without a value and for a value of another class, so one
    // test covers both cases.
    if (const auto* contained = dynamic_cast<const TORXContainedValue*>(Value.get()))
        size += contained->MemorySize();
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

TORXExprToken* CopyNodes(const TORXExprToken* node) {
    if (node == nullptr) return nullptr;
    TORXTokenTree copy(node->CreateToken());
    copy->CopyFields(*node);
    // The reference a catalog expression took for the source node is given
    // back through that node; the copy has taken none.
    copy->DatabaseReferenced = false;
    // Origin is the link from copy to source that RebindWalk needs later to find which bindings
    // meant this node.
    copy->Origin = const_cast<TORXExprToken*>(node);
    copy->SetLeft(CopyNodes(node->left_));
    copy->SetRight(CopyNodes(node->right_));
    copy->EnsureCapacity(node->count_);
    for (std::int32_t i = 0; i < node->count_; ++i)
        copy->AddItem(CopyNodes(node->items_[static_cast<std::size_t>(i)]));
    // For an inner node this is overwritten as soon as the caller links it with SetLeft, SetRight
    // or AddItem. Only the topmost copy keeps it, and so points up into the source tree, although
    // that parent does not link back to the copy.
    copy->parent_ = node->parent_;
    return copy.release();
}

namespace {

// Every Binding and Target in the subtree equal to oldNode becomes newNode.
void Redirect(TORXExprToken* node, const TORXExprToken* oldNode, TORXExprToken* newNode) {
    if (node == nullptr) return;
    // Nodes are matched by address, not by name, so two sources with the same name stay apart. A
    // null newNode clears the matching links.
    if (node->Binding == oldNode) node->Binding = newNode;
    if (node->Target == oldNode) node->Target = newNode;
    Redirect(node->Left(), oldNode, newNode);
    Redirect(node->Right(), oldNode, newNode);
    for (std::int32_t i = 0; i < node->Count(); ++i) Redirect(node->Item(i), oldNode, newNode);
}

// The scope whose bindings a copied select item or table reference takes
// over: its enclosing query inside the copy, or the copy's root when the copy
// holds no such query (a copied statement or source). The walk never leaves
// the copy, so the source tree is never touched.
TORXExprToken* RebindScope(TORXExprToken* node, TORXExprToken* root) {
    // The root is tested before its Parent is read, because the Parent of a copied root leads into
    // the source tree.
    for (TORXExprToken* p = node; p != root;) {
        p = p->Parent();
        if (p == nullptr) break;
        if (p->Kind == tkQuery) return p;
    }
    return root;
}

void RebindWalk(TORXExprToken* node, TORXExprToken* root) {
    if (node == nullptr) return;
    // If a column reference in the source is bound to table reference T, its copy still points to
    // T after CopyNodes. When the walk reaches T's copy, whose Origin is T, the bindings to T
    // within that scope are turned to the copy. A binding to a node outside the copied part, such
    // as a source of an outer query, finds no copy with that Origin and stays unchanged.
    if ((node->Kind == tkSelectItem || node->Kind == tkTableReference) && node->Origin != nullptr)
        Redirect(RebindScope(node, root), node->Origin, node);
    RebindWalk(node->Left(), root);
    RebindWalk(node->Right(), root);
    for (std::int32_t i = 0; i < node->Count(); ++i) RebindWalk(node->Item(i), root);
}

}  // namespace

void RebindCopies(TORXExprToken* node) { RebindWalk(node, node); }

void ReplaceBinding(TORXExprToken* node, const TORXExprToken* oldNode, TORXExprToken* newNode) {
    // Two nulls are a separate request: rebind a whole copy by its Origin links instead of
    // redirecting one given node.
    if (oldNode == nullptr && newNode == nullptr) {
        RebindCopies(node);
        return;
    }
    Redirect(node, oldNode, newNode);
}

TORXExprToken* CopyTree(const TORXExprToken* node) {
    if (node == nullptr) return nullptr;
    // Rebinding waits until all nodes are copied, since a reference may be copied before the node
    // it is bound to. Until then the copy still points into the source tree.
    TORXExprToken* copy = CopyNodes(node);
    RebindCopies(copy);
    return copy;
}

bool TreesEqual(const TORXExprToken* a, const TORXExprToken* b) {
    if (a == nullptr && b == nullptr) return true;
    if (a == nullptr || b == nullptr) return false;
    return SubtreesEqual(a, b);
}

// Both nodes must be non-null; TreesEqual handles null on either side. Children are compared by
// position, so a AND b is not equal to b AND a.
bool SubtreesEqual(const TORXExprToken* a, const TORXExprToken* b) {
    if (!TreesEqual(a->Left(), b->Left())) return false;
    if (!TreesEqual(a->Right(), b->Right())) return false;
    if (a->Count() != b->Count()) return false;
    for (std::int32_t i = 0; i < a->Count(); ++i)
        if (!TreesEqual(a->Item(i), b->Item(i))) return false;
    return a->SameAs(*b, true);
}

// Frees children before the node and clears the pointer it was given. Because that pointer is a
// reference, passing a link field also empties the link, whereas passing a local variable leaves
// the parent's link pointing to freed memory. A node reachable by two links would be freed twice.
void FreeTree(TORXExprToken*& node) {
    if (node == nullptr) return;
    FreeTree(node->left_);
    FreeTree(node->right_);
    for (std::int32_t i = 0; i < node->count_; ++i) FreeTree(node->items_[static_cast<std::size_t>(i)]);
    delete node;
    node = nullptr;
}

// ---- codes and rewriting ------------------------------------------------------------

bool IsComparisonCode(std::int32_t code) {
    switch (code) {
        case opEqual:
        case opGreaterOrEqual:
        case opGreater:
        case opLessOrEqual:
        case opLess:
        case opNotEqual:
            return true;
        default:
            return false;
    }
}

// The code that keeps the meaning when the operands change sides: a < b becomes b > a. Equality
// and inequality read the same both ways and fall to the default.
std::int32_t MirrorComparisonCode(std::int32_t code) {
    switch (code) {
        case opGreaterOrEqual: return opLessOrEqual;
        case opGreater: return opLess;
        case opLessOrEqual: return opGreaterOrEqual;
        case opLess: return opGreater;
        default: return code;
    }
}

// The code for the opposite result with the operands left in place: < becomes >=, where mirroring
// would give >. For AND and OR this is only half of De Morgan's rule; the caller must negate the
// operands as well, as EliminateNot does.
std::int32_t NegateOperatorCode(std::int32_t code) {
    switch (code) {
        case opAnd: return opOr;
        case opOr: return opAnd;
        case opEqual: return opNotEqual;
        case opNotEqual: return opEqual;
        case opGreaterOrEqual: return opLess;
        case opLess: return opGreaterOrEqual;
        case opGreater: return opLessOrEqual;
        case opLessOrEqual: return opGreater;
        default: return code;
    }
}

// A predicate without a negated form comes back unchanged, and TakesNegation relies on that to
// recognise it.
std::int32_t NegatePredicateCode(std::int32_t code) {
    switch (code) {
        case prBetween: return prNotBetween;
        case prNotBetween: return prBetween;
        case prContains: return prDoesNotContain;
        case prDoesNotContain: return prContains;
        case prIn: return prNotIn;
        case prNotIn: return prIn;
        case prIsNotNull: return prIsNull;
        case prIsNull: return prIsNotNull;
        case prLike: return prNotLike;
        case prNotLike: return prLike;
        default: return code;
    }
}

void TORXExprToken::MirrorComparison() { Code = static_cast<std::uint8_t>(MirrorComparisonCode(Code)); }

// Both operands have this node as Parent, so exchanging the links needs no parent update.
void TORXExprToken::SwapOperands() { std::swap(left_, right_); }

void TORXExprToken::SwapComparison() {
    MirrorComparison();
    SwapOperands();
}

void TORXExprToken::NegateOperator() { Code = static_cast<std::uint8_t>(NegateOperatorCode(Code)); }

void TORXExprToken::NegatePredicate() { Code = static_cast<std::uint8_t>(NegatePredicateCode(Code)); }

// Turns a < 5 AND b = 3 into 5 > a AND 3 = b. The walk goes down through other binary operators
// and unary ones but stops at each comparison, so nothing inside its operands is swapped, and
// predicates and other kinds of node are left as they are.
void SwapAllComparisons(TORXExprToken* node) {
    if (node == nullptr) return;
    if (node->Kind == tkBinaryOperator) {
        if (IsComparisonCode(node->Code)) {
            node->SwapComparison();
        } else {
            SwapAllComparisons(node->Left());
            SwapAllComparisons(node->Right());
        }
    } else if (node->Kind == tkUnaryOperator) {
        SwapAllComparisons(node->Left());
    }
}

// Exchanges two nodes held as Left or Right of their parents; positions in an item list are not
// searched. Neither node may contain the other: if a were the parent of b, a would end up linked
// as its own child.
void ExchangeNodes(TORXExprToken* a, TORXExprToken* b) {
    if (a == nullptr || b == nullptr || a == b) return;
    TORXExprToken* pa = a->parent_;
    TORXExprToken* pb = b->parent_;
    TORXExprToken** slotA = nullptr;
    TORXExprToken** slotB = nullptr;
    // Both slots are found before either is written. If a and b are Left and Right of the same
    // parent, storing b in the left slot first would make the search for b stop there instead of
    // at its own slot.
    if (pa != nullptr) slotA = pa->left_ == a ? &pa->left_ : pa->right_ == a ? &pa->right_ : nullptr;
    if (pb != nullptr) slotB = pb->left_ == b ? &pb->left_ : pb->right_ == b ? &pb->right_ : nullptr;
    if (slotA != nullptr) *slotA = b;
    if (slotB != nullptr) *slotB = a;
    b->parent_ = pa;
    a->parent_ = pb;
}

namespace {

// An IN or NOT IN over a list of values (not a subquery). The list skips its
// NULL items, and over NULL items alone both forms are FALSE: NOT IN is then
// not the negation of IN.
bool IsInList(const TORXExprToken* node) {
    if (node->Kind != tkPredicate || (node->Code != prIn && node->Code != prNotIn)) return false;
    // The list or the subquery starts at item 1. An IN without that item is treated as a list.
    const TORXExprToken* first = node->Count() > 1 ? node->Item(1) : nullptr;
    return first == nullptr || first->Kind != tkQuery;
}

// Whether a NOT in front of node can be written into node itself: AND and OR
// (De Morgan), a comparison (its opposite) and a predicate that has a negated
// form with the opposite result for every row, or a NOT (two cancel). Each of
// these keeps the three-valued result: an unknown operand stays unknown.
bool TakesNegation(const TORXExprToken* node) {
    switch (node->Kind) {
        case tkUnaryOperator: return node->Code == opNot;
        case tkBinaryOperator:
            return node->Code == opAnd || node->Code == opOr || IsComparisonCode(node->Code);
        case tkPredicate:
            return NegatePredicateCode(node->Code) != node->Code && !IsInList(node);
        default: return false;
    }
}

// A new NOT node over node, in node's place: a Boolean constant, a parameter,
// a CAST and any other operand that has no negated form keep their NOT.
TORXExprToken* NotOver(TORXExprToken* node) {
    // Must be read before SetLeft, which makes the new NOT the Parent of node. The parent's own
    // link is not changed here; the caller stores the returned node in it.
    TORXExprToken* parent = node->Parent();
    auto* notNode = new TORXExprToken(tkUnaryOperator, opNot);
    notNode->CopyPosition(*node);
    notNode->SetDataType(dtBoolean);
    notNode->SetLeft(node);
    notNode->SetParent(parent);
    return notNode;
}

}  // namespace

// Pushes NOT down towards the leaves and returns the node that now stands in node's place, which
// the caller must store because the old one may have been freed. negate says that a NOT from above
// is still pending. NOT (a = 1 AND b < 2) reaches the AND with negate set and becomes a <> 1 OR b
// >= 2.
TORXExprToken* EliminateNot(TORXExprToken* node, bool negate) {
    if (node == nullptr) return nullptr;
    if (node->Kind == tkUnaryOperator && node->Code == opNot) {
        TORXExprToken* operand = node->Left();
        // A NOT whose operand cannot take it stays where it is.
        if (!negate && operand != nullptr && !TakesNegation(operand)) return node;
        TORXExprToken* parent = node->Parent();
        // This NOT flips the pending one, so two in a row cancel: for NOT NOT p the inner call
        // gets negate true and passes false on to p, which comes back as it was.
        TORXExprToken* result = EliminateNot(operand, !negate);
        if (result != nullptr) result->SetParent(parent);
        // The operand must be detached first, or FreeTree would free the result together with the
        // NOT.
        node->SetLeft(nullptr);
        TORXExprToken* notNode = node;
        FreeTree(notNode);
        return result;
    }
    if (!TakesNegation(node)) return negate ? NotOver(node) : node;
    if (node->Kind == tkBinaryOperator) {
        if (node->Code == opAnd || node->Code == opOr) {
            // Operands are visited even when nothing is pending, since a NOT may sit deeper in the
            // condition. With negate set, an operand that has no negated form, such as a
            // parameter, comes back wrapped in a new NOT.
            node->SetLeft(EliminateNot(node->Left(), negate));
            node->SetRight(EliminateNot(node->Right(), negate));
        }
        if (negate) node->NegateOperator();
        return node;
    }
    if (negate) node->NegatePredicate();
    return node;
}

// ---- access methods -------------------------------------------------------------------

std::int32_t CombineAccessMethods(std::int32_t a, std::int32_t b) { return a == b ? a : 1; }

// Equal methods are returned without looking at the usable flags. When they differ, a usable 2 on
// either side gives 1 and anything else gives 0: 2 (usable) with 0 gives 1, while 2 (not usable)
// with 1 gives 0.
std::int32_t CombineOrAccessMethods(std::int32_t a, bool usableA, std::int32_t b, bool usableB) {
    if (a == b) return a;
    if ((a == 2 && usableA) || (b == 2 && usableB)) return 1;
    return 0;
}

// ---- TORXExpr -------------------------------------------------------------------------------

TORXExpr::~TORXExpr() {
    // A borrowed tree belongs to someone else and is only forgotten. The tree is freed directly,
    // because a virtual call from this destructor would no longer reach a subclass's override.
    if (rootOwned_) FreeTree(root_);
    root_ = nullptr;
}

std::string TORXExpr::GetObjectTypeName() const { return "expression"; }

bool TORXExpr::OwnsTokens() const { return true; }

// Does nothing here, so control returns to the caller; the override in TORXCompiledExpr is
// declared never to return.
void TORXExpr::RaiseCompileError(const std::string&, std::int32_t, std::int32_t) {}

// Does not free the root it replaces, so ClearTokens has to run first, as in AssignTokens.
// Ownership is recorded at this moment and decides later whether this tree is freed.
void TORXExpr::SetRoot(TORXExprToken* node) {
    root_ = node;
    rootOwned_ = node != nullptr && OwnsTokens();
}

void TORXExpr::AssignTokens(const TORXExprToken* node) {
    // Clears before copying, so node must not lie inside the tree held here when that tree is
    // owned; it would be gone before CopyTree reads it.
    ClearTokens();
    if (OwnsTokens())
        SetRoot(CopyTree(node));
    else
        SetRoot(const_cast<TORXExprToken*>(node));
}

std::int32_t TORXExpr::GetMemorySize() const {
    std::int64_t size = static_cast<std::int64_t>(sizeof(*this));
    // A borrowed tree is not counted, as its owner accounts for it.
    if (rootOwned_ && root_ != nullptr) size += root_->GetMemorySize();
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

void TORXExpr::ClearTokens() {
    // FreeTree sets root_ to null itself through its reference parameter; the other branch has to
    // do so explicitly.
    if (rootOwned_)
        FreeTree(root_);
    else
        root_ = nullptr;
    rootOwned_ = false;
}

void TORXExpr::Assign(const TORXExpr& other) {
    // Assigning an expression to itself would free the tree it copies from.
    if (&other == this) return;
    AssignTokens(other.Root());
}

bool TORXExpr::SameExpr(const TORXExpr& other) const { return TreesEqual(root_, other.root_); }

void TORXExpr::WriteToStream(TORXMemoryStream&) {}

void TORXExpr::ReadFromStream(TORXMemoryStream&) {}

}  // namespace halvo
