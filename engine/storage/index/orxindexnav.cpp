// The index navigator: descents from the root, key-order moves over the
// chained leaves with range and filter hooks, positioning by key values and
// sequence numbers, position estimates, and the inserts and deletes that
// split, merge and re-key pages up the path. Keeps README invariants tree B1 to B8 and B11.
//
// Every public operation releases the pages of its path when it ends, by
// return or by exception (PathGuard); after a restart (another writer changed
// the files and the cache was emptied) the path is forgotten instead.
//
// Checked by HALVO_ASSERT: tree B7 (an operation starts with no page of the path
// held). The other tree rules are about what the file holds: a page or a
// link that breaks them raises 601 (tree B3, B4, B9) or is reported by
// verification (tree B1, B2), never an assertion.
#include <algorithm>
#include <cstring>
#include <optional>

#include "orxassert.h"
#include "orxindexmgr.h"
#include "orxstring.h"

namespace halvo {

using namespace indexpage;
using namespace indexfile;

namespace {

// Releases the navigator's path when an operation ends.
class PathGuard {
public:
    PathGuard(std::vector<std::unique_ptr<TORXIndexLevel>>& path, TORXIndexLevel& work, bool released)
        : path_(path), work_(work) {
        HALVO_ASSERT(released, "tree B7 an operation starts with no page of the path held");
        (void)released;
    }
    ~PathGuard() {
        if (!armed_) return;
        for (auto& level : path_) level->Release();
        work_.Release();
    }
    // The operation released its path itself and holds nothing more.
    void Dismiss() { armed_ = false; }

private:
    std::vector<std::unique_ptr<TORXIndexLevel>>& path_;
    TORXIndexLevel& work_;
    bool armed_ = true;
};

}  // namespace

// ---------------------------------------------------------------------------
// Levels

void TORXIndexLevel::SetPage(TORXIndexPage* p) {
    page = TORXIndexPageHandle(p);
    key.SetPage(p);
}

void TORXIndexLevel::Release() {
    page.Release();
    key.SetPage(nullptr);
}

void TORXIndexLevel::Forget() {
    page.Forget();
    key.SetPage(nullptr);
}

// ---------------------------------------------------------------------------
// Construction

TORXIndexNavigator::TORXIndexNavigator(TORXIndexManager& manager, std::int32_t index)
    : manager_(manager), index_(index) {
    manager_.SelectIndex(index_);
    const auto& d = manager_.Current();
    currentPage_ = manager_.NewPage();
    currentKey_ = std::make_unique<TORXIndexKey>(d);
    currentKey_->SetPage(currentPage_.get());
    scratchKey_ = std::make_unique<TORXIndexKey>(d);
    work_ = std::make_unique<TORXIndexLevel>(d);
    path_.push_back(std::make_unique<TORXIndexLevel>(d));
}

TORXContainedIndexKeyValues& TORXIndexNavigator::SearchValues() {
    if (!searchValues_)
        searchValues_ = std::make_unique<TORXContainedIndexKeyValues>(manager_.IndexDefinition(index_));
    return *searchValues_;
}

TORXContainedIndexKeyValues& TORXIndexNavigator::PrefixValues() {
    if (!prefixValues_)
        prefixValues_ = std::make_unique<TORXContainedIndexKeyValues>(manager_.IndexDefinition(index_));
    return *prefixValues_;
}

const TORXKeyValues& TORXIndexNavigator::CutToPrefix(const TORXKeyValues& values, std::int32_t partialLength) {
    TORXContainedIndexKeyValues& prefix = PrefixValues();
    prefix.AssignValues(values);
    const std::int32_t last = prefix.GetCount() - 1;
    if (last < 0) return prefix;
    TORXValue& v = *prefix.GetValue(last);
    if (!v.IsNull()) {
        const std::string text = v.GetAsString();
        if (static_cast<std::int32_t>(text.size()) > partialLength)
            v.SetAsString(text.substr(0, static_cast<size_t>(partialLength)));
    }
    return prefix;
}

TORXIndexNavigator::~TORXIndexNavigator() {
    for (auto& level : path_) level->Release();
    work_->Release();
}

TORXIndexLevel& TORXIndexNavigator::GrowPath(std::int32_t depth) {
    while (static_cast<std::int32_t>(path_.size()) <= depth)
        path_.push_back(std::make_unique<TORXIndexLevel>(manager_.Current()));
    return *path_[static_cast<size_t>(depth)];
}

void TORXIndexNavigator::ReleasePath(std::int32_t heldFrom) {
    const auto from = std::min(path_.size(), static_cast<std::size_t>(heldFrom));
    HALVO_ASSERT(std::none_of(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(from),
                              [](const auto& level) { return level->page.Get() != nullptr; }),
                 "tree B7 no page of the path is held above the levels released");
    for (std::size_t i = from; i < path_.size(); ++i) path_[i]->Release();
    work_->Release();
    leafSteps_ = 0;
    pathLength_ = 0;
}

void TORXIndexNavigator::ForgetPath() {
    for (auto& level : path_) level->Forget();
    work_->Forget();
    pathLength_ = 0;
}

bool TORXIndexNavigator::PathReleased() const {
    return work_->page.Get() == nullptr &&
           std::none_of(path_.begin(), path_.end(), [](const auto& level) { return level->page.Get() != nullptr; });
}

bool TORXIndexNavigator::PathFits() const {
    return std::none_of(path_.begin(), path_.end(), [](const auto& level) {
        return level->page.Get() != nullptr && level->page->IsOverFull();
    });
}

bool TORXIndexNavigator::PositionEmpty() {
    if (manager_.GetRoot() != 0) return false;
    ClearCurrentRow();
    SetBOF(true);
    SetEOF(true);
    return true;
}

TORXIndexPage* TORXIndexNavigator::ReadStepPage(std::int32_t pageNumber, bool ahead, bool& stop) {
    bool restart = false;
    TORXIndexPage* page = ahead ? manager_.ReadPageAhead(pageNumber, restart) : manager_.ReadPage(pageNumber, restart);
    if (!restart) return page;
    ForgetPath();
    stop = true;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Descents

bool TORXIndexNavigator::Descend(TORXIndexSearch search, const TORXKeyValues& values, std::int32_t partialLength,
                                 bool caseInsensitive, bool& stop, TORXKeyComparison& leafResult,
                                 std::int64_t* estimate) {
    ReleasePath();
    std::int32_t pageNumber = manager_.GetRoot();
    std::int64_t position = 0;
    // The values are read once for every page of the descent.
    std::optional<TORXPreparedSearch> prepared;
    for (std::int32_t depth = 0;; ++depth) {
        TORXIndexPage* page = EnterLevel(pageNumber, depth, stop);
        if (page == nullptr) return false;
        TORXIndexLevel& level = Level(depth);
        // Only the leaf's comparison is asked for: interior pages give the child.
        TORXKeyComparison result;
        if (!prepared) prepared.emplace(level.key.Definition(), values, partialLength, caseInsensitive);
        if (page->IsLeaf()) result = page->Find(search, values, partialLength, caseInsensitive, level.key, &*prepared);
        else page->FindChild(search, values, partialLength, caseInsensitive, level.key, &*prepared);
        if (estimate != nullptr) {
            const std::int64_t average =
                page->IsLeaf() ? manager_.AverageLeafKeys() : manager_.AverageInternalKeys();
            const std::int64_t at =
                page->IsLeaf() && result.Order < 0 ? page->TotalReferences() : page->EntryPosition(level.key);
            position = position * (average + 1) + at;
        }
        if (page->IsLeaf()) {
            depth_ = depth;
            leafResult = result;
            break;
        }
        pageNumber = level.key.GetPointer();
    }
    if (estimate != nullptr) *estimate = position;
    return true;
}

TORXIndexPage* TORXIndexNavigator::EnterLevel(std::int32_t pageNumber, std::int32_t depth, bool& stop) {
    if (depth >= kMaxDepth)
        manager_.RaiseCorrupt(
            FormatEngineMessage("Invalid %s depth (%s)", {manager_.GetBlockKindName(), std::to_string(depth)}));
    TORXIndexPage* page = ReadStepPage(pageNumber, false, stop);
    if (page == nullptr) return nullptr;
    Level(depth).SetPage(page);
    pathLength_ = depth + 1;
    CheckPathPage(*page, depth);
    return page;
}

void TORXIndexNavigator::CheckPathPage(const TORXIndexPage& page, std::int32_t depth) const {
    // The root record names a root page and only it: a page of the wrong
    // kind on a path is a corrupt pointer.
    if (page.IsRoot() != (depth == 0))
        page.RaisePageCorrupt("type (" + std::to_string(page.PageType()) + ")");
}

bool TORXIndexNavigator::DescendEdge(bool last, bool& stop) {
    ReleasePath();
    std::int32_t pageNumber = manager_.GetRoot();
    for (std::int32_t depth = 0;; ++depth) {
        TORXIndexPage* page = EnterLevel(pageNumber, depth, stop);
        if (page == nullptr) return false;
        TORXIndexLevel& level = Level(depth);
        if (page->EntryCount() == 0) page->RaisePageCorrupt("key count (0)");
        if (last) level.key.Last();
        else level.key.First();
        if (page->IsLeaf()) {
            depth_ = depth;
            return true;
        }
        pageNumber = level.key.GetPointer();
    }
}

bool TORXIndexNavigator::StepPastLeafEnd(bool& stop) {
    TORXIndexLevel& leaf = Level(depth_);
    if (leaf.key.NextReference()) return true;
    const std::int32_t next = leaf.page->NextBlock();
    if (next == 0) return false;
    TORXIndexPage* page = ReadStepPage(next, false, stop);
    if (page == nullptr) return false;
    leaf.SetPage(page);
    leaf.key.First();
    return true;
}

void TORXIndexNavigator::MakeLeafCurrent() {
    TORXIndexLevel& leaf = Level(depth_);
    currentPage_->AssignPage(*leaf.page);
    currentKey_->SetPage(currentPage_.get());
    currentKey_->CopyPosition(leaf.key);
}

// ---------------------------------------------------------------------------
// Navigator slots

std::int32_t TORXIndexNavigator::GetRowCount() {
    SelectIndex();
    return manager_.Record().LeafKeys;
}

void TORXIndexNavigator::ClearCurrentRow() {
    SelectIndex();
    currentPage_->Reset();
    currentPage_->SetDefinition(manager_.Current());
    currentKey_->SetPage(currentPage_.get());
}

std::int32_t TORXIndexNavigator::GetCurrentRowNumber() {
    if (currentPage_->EntryCount() == 0) return 0;
    return currentKey_->GetPointer();
}

int TORXIndexNavigator::CompareWithRange(const TORXKeyValues&) const { return 0; }
int TORXIndexNavigator::KeyPassesFilter(const TORXKeyValues&) const { return 0; }

bool TORXIndexNavigator::IsRowAcceptable(std::int32_t, std::int32_t direction, bool& stop) {
    stop = false;
    auto test = [&](int where) {
        if (direction < 2) {
            if (where < 0) return false;
            if (where > 0) {
                stop = true;
                return false;
            }
        } else {
            if (where < 0) {
                stop = true;
                return false;
            }
            if (where > 0) return false;
        }
        return true;
    };
    if (currentPage_->EntryCount() == 0) return true;
    if (HasRange() && !test(CompareWithRange(*currentKey_))) return false;
    if (HasKeyFilter() && !test(KeyPassesFilter(*currentKey_))) return false;
    return true;
}

std::int32_t TORXIndexNavigator::ReadAheadCount(std::int32_t direction, std::int32_t count) {
    if (currentPage_->EntryCount() == 0 || direction == 0 || count <= 1) return 1;
    // A run of consecutive row numbers after the current key in the
    // direction makes reading ahead worthwhile.
    scratchKey_->SetPage(currentPage_.get());
    scratchKey_->CopyPosition(*currentKey_);
    std::int32_t previous = scratchKey_->GetPointer();
    std::int32_t run = 1;
    while (run < count) {
        const bool moved = direction == 2 ? scratchKey_->PriorReference() : scratchKey_->NextReference();
        // A run that lasts to the page's end most likely goes on in the
        // next page (rows stored in key order): the whole read-ahead is
        // taken rather than one short read per index page.
        if (!moved) return run > 1 ? count : run;
        const std::int32_t row = scratchKey_->GetPointer();
        if (row != previous + (direction == 2 ? -1 : 1)) break;
        previous = row;
        ++run;
    }
    return run;
}

bool TORXIndexNavigator::SetToRowNumber(std::int32_t, bool& stop) {
    stop = false;
    SelectIndex();
    return false;
}

bool TORXIndexNavigator::SetToRowValues(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                                        bool caseInsensitive) {
    return FindKey(keyValues, partialLength, stop, caseInsensitive).Order == 0;
}

bool TORXIndexNavigator::PositionOutside(const TORXKeyValues& values, bool& stop, int& result) {
    if (PositionEmpty()) {
        result = 1;
        return true;
    }
    const int range = CompareWithRange(values);
    if (range < 0) MoveFirst(stop);
    else if (range > 0) MoveLast(stop);
    result = range;
    return range != 0;
}

void TORXIndexNavigator::SettleOnLeaf(bool& stop, std::int32_t heldFrom) {
    MakeLeafCurrent();
    SetBOF(false);
    SetEOF(false);
    ReleasePath(heldFrom);
    // On a key of a non-empty index every row of which is acceptable the
    // skipping would stay where it is.
    if (AcceptsEveryRow() && manager_.Record().LeafKeys > 0) return;
    SkipToAcceptableRow(0, stop);
}

TORXKeyComparison TORXIndexNavigator::FindKey(const TORXKeyValues& keyValues, std::int32_t partialLength,
                                              bool& stop, bool caseInsensitive) {
    stop = false;
    SelectIndex();
    PathGuard guard(path_, *work_, PathReleased());
    int outside = 0;
    if (PositionOutside(keyValues, stop, outside)) return {outside, TORXKeyMatch::Exact};
    // A prefix under a locale: descend to the prefix itself, then scan on
    // past keys whose prefix still compares below (prefixes under a locale
    // are not ordered like whole keys).
    const bool localePrefix = IsLocalePrefixSearch(manager_.Current(), keyValues, partialLength);
    const TORXKeyValues& target = localePrefix ? CutToPrefix(keyValues, partialLength) : keyValues;
    TORXKeyComparison result;
    const bool remembered = reuseLeaf_ && !localePrefix && partialLength == 0 && !caseInsensitive &&
                            EnterRememberedLeaf(target, stop, result);
    if (stop) return {1};
    if (!remembered &&
        !Descend(TORXIndexSearch::Lower, target, localePrefix ? 0 : partialLength, caseInsensitive, stop, result))
        return {1};
    if (result.Order < 0 && !StepPastLeafEnd(stop) && stop) return {1};
    if (localePrefix) {
        TORXIndexKey& key = Level(depth_).key;
        while (key.CompareValues(keyValues, partialLength, caseInsensitive) < 0)
            if (!StepPastLeafEnd(stop)) {
                if (stop) return {1};
                break;
            }
    }
    const TORXIndexLevel& found = Level(depth_);
    const std::int32_t foundLeaf = found.page->BlockNumber();
    const std::int32_t foundEntry = found.key.Entry();
    const std::int32_t foundReference = found.key.Reference();
    if (reuseLeaf_) {
        // Within one leaf the entries tell the direction; a lookup outside
        // the leaf set it when it left (EnterRememberedLeaf).
        if (remembered && foundLeaf == rememberedLeaf_ && foundEntry != rememberedEntry_)
            rememberedStep_ = foundEntry > rememberedEntry_ ? 1 : -1;
        rememberedLeaf_ = foundLeaf;
        rememberedEntry_ = foundEntry;
        rememberedStamp_ = manager_.LayoutStamp();
    }
    // A lookup in the remembered leaf holds that leaf only. The settling
    // releases what is held; nothing is left for the guard.
    SettleOnLeaf(stop, remembered ? depth_ : 0);
    guard.Dismiss();
    // The lookup in the remembered leaf compared the key it ended on with the
    // same values; unless the settling moved off it, that answer stands.
    if (currentPage_->EntryCount() == 0) return {1, TORXKeyMatch::Exact};
    if (remembered && result.Order >= 0 && !stop && currentPage_->BlockNumber() == foundLeaf &&
        currentKey_->Entry() == foundEntry && currentKey_->Reference() == foundReference)
        return result;
    return currentKey_->CompareValuesMatch(keyValues, partialLength, caseInsensitive);
}

bool TORXIndexNavigator::EnterRememberedLeaf(const TORXKeyValues& values, bool& stop, TORXKeyComparison& result) {
    if (rememberedLeaf_ <= 0 || rememberedStamp_ != manager_.LayoutStamp() ||
        rememberedLeaf_ > manager_.GetBlockCount())
        return false;
    TORXIndexPage* page = ReadStepPage(rememberedLeaf_, false, stop);
    if (page == nullptr) {
        rememberedLeaf_ = 0;
        return false;
    }
    TORXIndexLevel& leaf = Level(depth_);
    leaf.SetPage(page);
    // Still a leaf of this tree at the depth of the last descent (a root that
    // became a leaf, or a leaf that became the root, is descended to).
    if (!page->IsLeaf() || page->EntryCount() == 0 || page->IsRoot() != (depth_ == 0)) {
        leaf.Release();
        rememberedLeaf_ = 0;
        return false;
    }
    // The values are read once for the bounds and the search in the leaf;
    // the search prepared for the last lookup takes the new values when
    // their types are the same.
    if (!leafSearch_ || !leafSearch_->Repoint(values)) leafSearch_.emplace(leaf.key.Definition(), values, 0, false);
    const int where = LookUpInLeaf(values, rememberedEntry_ + rememberedStep_, false, result);
    if (where == 0) return true;
    // The lookups left the leaf downwards or upwards: the leaf linked that
    // way is the likely one. Under the same layout stamp the remembered
    // leaf's links name the leaves next to it in this tree; the one reached
    // must be a leaf below the root that links back.
    rememberedStep_ = where;
    const std::int32_t left = page->BlockNumber();
    const std::int32_t next = where < 0 ? page->PriorPage() : page->NextBlock();
    leaf.Release();
    if (depth_ == 0 || next <= 0 || next > manager_.GetBlockCount()) return false;
    page = ReadStepPage(next, false, stop);
    if (page == nullptr) return false;
    leaf.SetPage(page);
    if (page->PageType() != kLeaf || page->EntryCount() == 0 ||
        (where < 0 ? page->NextBlock() : page->PriorPage()) != left ||
        LookUpInLeaf(values, where < 0 ? page->EntryCount() - 1 : 0, where > 0, result) != 0) {
        leaf.Release();
        return false;
    }
    return true;
}

int TORXIndexNavigator::LookUpInLeaf(const TORXKeyValues& values, std::int32_t near, bool aboveLeavesBefore,
                                     TORXKeyComparison& result) {
    TORXIndexLevel& leaf = Level(depth_);
    const TORXIndexPage& page = *leaf.page;
    const TORXPreparedSearch& prepared = *leafSearch_;
    auto compareEntry = [&](std::int32_t entry) {
        if (prepared.Prepared()) return prepared.Compare(page.Data() + page.EntryOffset(entry));
        leaf.key.SetEntry(entry);
        return leaf.key.CompareValues(values, 0, false);
    };
    // Keys are in order along the leaves, but one key's references may go
    // on from the end of one leaf into the next: a value above this leaf's
    // first key (or above every key of the leaves before) and not above its
    // last has its lower bound here. The likely entry first: a value above
    // the entry before it and not above it ends the search there.
    const std::int32_t count = page.EntryCount();
    std::int32_t order = 1;
    std::int32_t entry = -1;
    if (near > 0 && near < count && compareEntry(near - 1) < 0) {
        order = compareEntry(near);
        if (order >= 0) entry = near;
    } else if (near == 0 && aboveLeavesBefore) {
        order = compareEntry(0);
        if (order >= 0) entry = 0;
    }
    if (entry < 0) {
        if (!aboveLeavesBefore && compareEntry(0) >= 0) return -1;
        if (compareEntry(count - 1) < 0) return 1;
        pathLength_ = depth_ + 1;
        result = page.Find(TORXIndexSearch::Lower, values, 0, false, leaf.key, &prepared, near);
        return 0;
    }
    pathLength_ = depth_ + 1;
    leaf.key.SetPosition(page.ReferencesBefore(entry));
    // A whole-value case-sensitive search: an equal key matches exactly.
    result = prepared.Prepared() ? TORXKeyComparison{order} : leaf.key.CompareValuesMatch(values, 0, false);
    return 0;
}

std::int32_t TORXIndexNavigator::FindNearestKey(const TORXIndexKeyValues& keyValues, bool& stop) {
    stop = false;
    SelectIndex();
    PathGuard guard(path_, *work_, PathReleased());
    int outside = 0;
    if (PositionOutside(keyValues, stop, outside)) return outside;
    TORXKeyComparison result;
    if (!Descend(TORXIndexSearch::Exact, keyValues, 0, false, stop, result)) return 1;
    if (result.Order < 0 && !StepPastLeafEnd(stop) && stop) return 1;
    SettleOnLeaf(stop);
    if (currentPage_->EntryCount() == 0) return 1;
    return currentKey_->CompareValues(keyValues, 0, false);
}

bool TORXIndexNavigator::KeyExistsForRow(const TORXIndexKeyValues& keyValues, std::int32_t rowNumber) {
    SelectIndex();
    PathGuard guard(path_, *work_, PathReleased());
    if (manager_.GetRoot() == 0) return false;
    bool stop = false;
    TORXKeyComparison result;
    if (!Descend(TORXIndexSearch::Exact, keyValues, 0, false, stop, result)) return false;
    const TORXIndexKey& key = Level(depth_).key;
    return result.Order == 0 && (manager_.Current().IsPrimaryKey() || key.GetKeyRowId() == keyValues.GetKeyRowId()) &&
           key.GetPointer() == rowNumber;
}

std::int32_t TORXIndexNavigator::FindLowerKeyPosition(const TORXKeyValues& keyValues, std::int32_t partialLength,
                                                      bool& stop, bool caseInsensitive) {
    return KeyPosition(TORXIndexSearch::Lower, keyValues, partialLength, stop, caseInsensitive);
}

std::int32_t TORXIndexNavigator::FindUpperKeyPosition(const TORXKeyValues& keyValues, std::int32_t partialLength,
                                                      bool& stop, bool caseInsensitive) {
    return KeyPosition(TORXIndexSearch::Upper, keyValues, partialLength, stop, caseInsensitive);
}

std::int32_t TORXIndexNavigator::KeyPosition(TORXIndexSearch search, const TORXKeyValues& keyValues,
                                             std::int32_t partialLength, bool& stop, bool caseInsensitive) {
    stop = false;
    SelectIndex();
    PathGuard guard(path_, *work_, PathReleased());
    if (manager_.GetRoot() == 0) return 0;
    TORXKeyComparison result;
    std::int64_t estimate = 0;
    const bool localePrefix = IsLocalePrefixSearch(manager_.Current(), keyValues, partialLength);
    const TORXKeyValues& target = localePrefix ? CutToPrefix(keyValues, partialLength) : keyValues;
    if (!Descend(search, target, localePrefix ? 0 : partialLength, caseInsensitive, stop, result,
                 &estimate))
        return 0;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(estimate, 0, INT32_MAX));
}

// ---------------------------------------------------------------------------
// Moves

bool TORXIndexNavigator::MoveFirst(bool& stop) {
    stop = false;
    SelectIndex();
    PathGuard guard(path_, *work_, PathReleased());
    if (PositionEmpty()) return false;
    if (HasRange() && GetRangeStartKey() != nullptr) {
        TORXKeyComparison result;
        if (!Descend(TORXIndexSearch::Lower, *GetRangeStartKey(), 0, false, stop, result)) return false;
        if (result.Order < 0) {
            StepPastLeafEnd(stop);
            if (stop) return false;
        }
    } else if (!DescendEdge(false, stop)) {
        return false;
    }
    MakeLeafCurrent();
    SetBOF(true);
    SetEOF(false);
    ReleasePath();
    SkipToAcceptableRow(kNavigateForward, stop);
    return !stop && !GetEOF();
}

bool TORXIndexNavigator::MoveLast(bool& stop) {
    stop = false;
    SelectIndex();
    PathGuard guard(path_, *work_, PathReleased());
    if (PositionEmpty()) return false;
    if (HasRange() && GetRangeEndKey() != nullptr) {
        TORXKeyComparison result;
        if (!Descend(TORXIndexSearch::Upper, *GetRangeEndKey(), 0, false, stop, result)) return false;
        // On the first key above the end: step back to the last one not above.
        if (result.Order >= 0) {
            TORXIndexLevel& leaf = Level(depth_);
            if (!leaf.key.PriorReference() && leaf.page->PriorPage() != 0) {
                TORXIndexPage* page = ReadStepPage(leaf.page->PriorPage(), false, stop);
                if (page == nullptr) return false;
                leaf.SetPage(page);
                leaf.key.Last();
            }
        }
    } else if (!DescendEdge(true, stop)) {
        return false;
    }
    MakeLeafCurrent();
    SetBOF(false);
    SetEOF(true);
    ReleasePath();
    SkipToAcceptableRow(kNavigateBackward, stop);
    return !stop && !GetBOF();
}

void TORXIndexNavigator::CheckLeafStep(const TORXIndexKey& entered, std::int32_t pageNumber, bool forward) {
    // A damaged chain of leaves may loop or leave key order. The key entered
    // must not lie behind the key left; keys shared across leaves can still
    // loop, so one walk in one direction takes no more steps than the file
    // has pages.
    if (forward != (leafSteps_ > 0)) leafSteps_ = 0;
    leafSteps_ += forward ? 1 : -1;
    bool corrupt = (forward ? leafSteps_ : -leafSteps_) > manager_.GetBlockCount();
    // The page reached by a leaf link is a leaf below the root that links
    // back to the page left: a zeroed or foreign page would otherwise end
    // the walk early without a word.
    const TORXIndexPage& reached = *entered.Page();
    const std::int32_t back = forward ? reached.PriorPage() : reached.NextBlock();
    if (reached.PageType() != kLeaf)
        manager_.RaiseBlockCorrupt(pageNumber, "type (" + std::to_string(reached.PageType()) + ") in a leaf chain");
    if (back != currentPage_->BlockNumber())
        manager_.RaiseBlockCorrupt(pageNumber, "leaf link (" + std::to_string(back) + ")");
    if (!corrupt && entered.Page()->EntryCount() > 0 && currentPage_->EntryCount() > 0) {
        const int order = entered.CompareValues(*currentKey_, 0, false);
        corrupt = forward ? order < 0 : order > 0;
    }
    if (corrupt)
        manager_.RaiseCorrupt(
            FormatEngineMessage("Invalid %s pointer (%s)", {manager_.GetBlockKindName(), std::to_string(pageNumber)}));
}

bool TORXIndexNavigator::MoveNext(bool& stop) { return MoveNextInternal(stop, true); }
bool TORXIndexNavigator::MovePrior(bool& stop) { return MovePriorInternal(stop, true); }

bool TORXIndexNavigator::MoveNextInternal(bool& stop, bool skip) {
    stop = false;
    SelectIndex();
    if (PositionEmpty()) return false;
    SetBOF(false);
    auto above = [&](const TORXKeyValues& key) {
        return (HasRange() && CompareWithRange(key) > 0) || (HasKeyFilter() && KeyPassesFilter(key) > 0);
    };
    if (currentPage_->EntryCount() > 0 && currentKey_->NextReference()) {
        if (above(*currentKey_)) {
            currentKey_->PriorReference();
            SetEOF(true);
            if (skip) SkipToAcceptableRow(kNavigateBackward, stop);
            return false;
        }
        SetEOF(false);
    } else {
        const std::int32_t next = currentPage_->NextBlock();
        if (next == 0) {
            SetEOF(true);
            return false;
        }
        // Leaves stored one after the other come in one read.
        TORXIndexPage* page = ReadStepPage(next, next == currentPage_->BlockNumber() + 1, stop);
        if (page == nullptr) return false;
        // Held for this step only; a key-order move uses no path.
        TORXIndexLevel& step = *work_;
        step.SetPage(page);
        struct Release {
            TORXIndexLevel& level;
            ~Release() { level.Release(); }
        } release{step};
        step.key.First();
        CheckLeafStep(step.key, next, true);
        if (page->EntryCount() == 0 || above(step.key)) {
            SetEOF(true);
            step.Release();
            if (skip) SkipToAcceptableRow(kNavigateBackward, stop);
            return false;
        }
        currentPage_->AssignPage(*page);
        currentKey_->SetPage(currentPage_.get());
        currentKey_->First();
        step.Release();
        SetEOF(false);
    }
    if (skip) SkipToAcceptableRow(kNavigateForward, stop);
    return !stop && !GetEOF();
}

bool TORXIndexNavigator::MovePriorInternal(bool& stop, bool skip) {
    stop = false;
    SelectIndex();
    if (PositionEmpty()) return false;
    SetEOF(false);
    auto below = [&](const TORXKeyValues& key) {
        return (HasRange() && CompareWithRange(key) < 0) || (HasKeyFilter() && KeyPassesFilter(key) < 0);
    };
    if (currentPage_->EntryCount() > 0 && currentKey_->PriorReference()) {
        if (below(*currentKey_)) {
            currentKey_->NextReference();
            SetBOF(true);
            if (skip) SkipToAcceptableRow(kNavigateForward, stop);
            return false;
        }
        SetBOF(false);
    } else {
        const std::int32_t prior = currentPage_->PriorPage();
        if (prior == 0) {
            SetBOF(true);
            return false;
        }
        TORXIndexPage* page = ReadStepPage(prior, false, stop);
        if (page == nullptr) return false;
        // Held for this step only; a key-order move uses no path.
        TORXIndexLevel& step = *work_;
        step.SetPage(page);
        struct Release {
            TORXIndexLevel& level;
            ~Release() { level.Release(); }
        } release{step};
        if (page->EntryCount() > 0) step.key.Last();
        CheckLeafStep(step.key, prior, false);
        if (page->EntryCount() == 0 || below(step.key)) {
            SetBOF(true);
            step.Release();
            if (skip) SkipToAcceptableRow(kNavigateForward, stop);
            return false;
        }
        currentPage_->AssignPage(*page);
        currentKey_->SetPage(currentPage_.get());
        currentKey_->Last();
        step.Release();
        SetBOF(false);
    }
    if (skip) SkipToAcceptableRow(kNavigateBackward, stop);
    return !stop && !GetBOF();
}

bool TORXIndexNavigator::SetToSequenceNumber(std::int32_t sequenceNumber, bool& stop) {
    for (;;) {
        stop = false;
        SelectIndex();
        if (PositionEmpty()) return false;
        const std::int32_t k = manager_.Record().LeafKeys;
        if (sequenceNumber > k) {
            MoveLast(stop);
        } else if (sequenceNumber > k / 2) {
            MoveLast(stop);
            SetEOF(false);
            for (std::int32_t i = 0; i < k - sequenceNumber && !stop && !GetBOF() && !GetEOF(); ++i) MovePrior(stop);
        } else {
            MoveFirst(stop);
            SetBOF(false);
            for (std::int32_t i = 0; i < sequenceNumber - 1 && !stop && !GetBOF() && !GetEOF(); ++i) MoveNext(stop);
        }
        // A restart voids every position: start again.
        if (!stop) return true;
    }
}

void TORXIndexNavigator::RefreshFlags(bool checkBefore, bool checkAfter, bool& stop) {
    stop = false;
    SelectIndex();
    if (manager_.GetRoot() == 0 || currentPage_->EntryCount() == 0 ||
        (HasRange() && CompareWithRange(*currentKey_) != 0)) {
        SetBOF(true);
        SetEOF(true);
        return;
    }
    if (checkBefore) {
        if (!GetBOF()) {
            const bool eof = GetEOF();
            if (MovePriorInternal(stop, false)) {
                MoveNextInternal(stop, false);
                SetBOF(false);
            }
            SetEOF(eof);
        }
    } else {
        SetBOF(false);
    }
    if (!GetBOF() && !stop) {
        if (checkAfter) {
            if (!GetEOF()) {
                const bool bof = GetBOF();
                if (MoveNextInternal(stop, false)) {
                    MovePriorInternal(stop, false);
                    SetEOF(false);
                }
                SetBOF(bof);
            }
        } else {
            SetEOF(false);
        }
    }
}

}  // namespace halvo
