// Index writes: inserting and deleting keys, with the splits, merges, root
// changes and separator repairs that keep the tree balanced (README
// invariants tree B1 to B8). A failure part-way leaves dirty pages in the cache;
// the table manager cancels the update (CancelUpdate drops them).
//
// Checked by HALVO_ASSERT: tree B1 for a split leaf and page P3 (no page left
// over-full once an insert or a delete is done). Not asserted: tree B2 and B5 (a
// separator equals its child's first key) and page P1 (key order), because the
// pages a write starts from come from the file, whose order only
// verification checks.
#include <algorithm>
#include <utility>

#include "orxassert.h"
#include "orxindexmgr.h"
#include "orxstring.h"

namespace halvo {

using namespace indexpage;

namespace {

class PathRelease {
public:
    explicit PathRelease(std::vector<std::unique_ptr<TORXIndexLevel>>& path) : path_(path) {}
    ~PathRelease() {
        for (auto& level : path_) level->Release();
    }

private:
    std::vector<std::unique_ptr<TORXIndexLevel>>& path_;
};

bool AtFirstKey(const TORXIndexKey& key) { return key.Entry() == 0 && key.Reference() == 0; }

}  // namespace

TORXIndexPageHandle TORXIndexNavigator::AppendLeafFor(const TORXIndexKeyValues& keyValues, bool checked) {
    // A comparison made for the check holds for the next call only.
    const std::int32_t comparedLeaf = std::exchange(comparedLeaf_, 0);
    if (appendLeaf_ < 0) return {};
    SelectIndex();
    const TORXIndexDefinition& definition = manager_.Current();
    if (definition.IsTextIndex() || manager_.GetRoot() == 0) return {};
    TORXIndexPageHandle page;
    if (appendLeaf_ == 0) {
        // The last leaf found along the last entries; its page is kept.
        bool stop = false;
        PathRelease guard(path_);
        if (!DescendEdge(true, stop)) return {};
        page = std::move(Level(depth_).page);
        appendLeaf_ = page->BlockNumber();
    } else if (appendLeaf_ > manager_.GetBlockCount()) {
        appendLeaf_ = 0;
        return {};
    } else {
        page = TORXIndexPageHandle(manager_.GetPage(appendLeaf_));
    }
    // Still this index's last leaf: a leaf read for this index, the root when
    // it is a root, nothing chained after it.
    if (&page->Definition() != &definition || !page->IsLeaf() || page->NextBlock() != 0 ||
        page->EntryCount() == 0 || page->IsRoot() != (appendLeaf_ == manager_.GetRoot())) {
        appendLeaf_ = 0;
        return {};
    }
    // Nothing was inserted into the leaf since the check compared these
    // values with its last key (only this navigator writes the index inside
    // a table write, and each of its writes goes through here or forgets it).
    if (checked && comparedLeaf == page->BlockNumber() && comparedEntries_ == page->EntryCount()) return page;
    TORXIndexKey& last = *scratchKey_;
    last.SetPage(page.Get());
    last.Last();
    const int order = last.CompareValues(keyValues, 0, false);
    last.SetPage(nullptr);
    if (order >= 0) {
        appendLeaf_ = -1;
        return {};
    }
    return page;
}

bool TORXIndexNavigator::SortsAfterLastKey(const TORXIndexKeyValues& keyValues) {
    const TORXIndexPageHandle page = AppendLeafFor(keyValues);
    if (!page) return false;
    comparedLeaf_ = page->BlockNumber();
    comparedEntries_ = page->EntryCount();
    return true;
}

bool TORXIndexNavigator::AppendKey(const TORXIndexKeyValues& keyValues, std::int32_t rowNumber, bool checked) {
    TORXIndexPageHandle page = AppendLeafFor(keyValues, checked);
    if (!page) return false;
    // A new entry (the values differ from the last key's) and, outside a
    // primary key, its one reference: when they do not fit, the descent
    // splits the leaf and the next key looks for the new last leaf.
    const std::int32_t needed = page->EntrySize() + (manager_.Current().IsPrimaryKey() ? 0 : page->ReferenceSize());
    if (page->FreeBytes() < needed) {
        appendLeaf_ = 0;
        return false;
    }
    // The key sorts after the leaf's last: its place is the end, no search.
    TORXIndexKey& at = *scratchKey_;
    at.SetPage(page.Get());
    at.SetEntry(page->EntryCount());
    page->InsertEntryAt(keyValues, rowNumber, at, -1);
    // Not the leaf's first key, so no separator above changes.
    HALVO_ASSERT(!page->IsOverFull() && at.Entry() > 0, "page P3 an appended key fits the last leaf after its first key");
    at.SetPage(nullptr);
    return true;
}

void TORXIndexNavigator::InsertKey(const TORXIndexKeyValues& keyValues, std::int32_t rowNumber) {
    SelectIndex();
    if (appendLeaf_ > 0) appendLeaf_ = 0;
    comparedLeaf_ = 0;
    PathRelease guard(path_);
    if (manager_.GetRoot() == 0) {
        // The first key makes a leaf root; a key too long for one page
        // meets the split's check like any other overflow.
        TORXIndexLevel& root = Level(0);
        root.SetPage(manager_.AllocatePage(kLeafRoot));
        manager_.SetRoot(root.page->BlockNumber());
        depth_ = 0;
        root.page->InsertEntry(keyValues, rowNumber, root.key);
        RebalanceAfterInsert(0, true);
        HALVO_ASSERT(PathFits(), "page P3 only inside one insert may a page be over-full");
        return;
    }
    // The descent searches the interior pages; the leaf is searched once,
    // by the insert itself.
    ReleasePath();
    bool stop = false;
    // The key's values are read once for every page of the descent.
    const TORXPreparedSearch prepared(Level(0).key.Definition(), keyValues, 0, false);
    for (std::int32_t depth = 0, pageNumber = manager_.GetRoot();; ++depth) {
        TORXIndexPage* page = EnterLevel(pageNumber, depth, stop);
        if (page == nullptr)
            manager_.RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache",
                                                      {manager_.GetBlockKindName()}));
        if (page->IsLeaf()) {
            if (page->EntryCount() == 0) page->RaisePageCorrupt("key count (0)");
            depth_ = depth;
            break;
        }
        TORXIndexLevel& level = Level(depth);
        page->FindChild(TORXIndexSearch::Exact, keyValues, 0, false, level.key, &prepared);
        pageNumber = level.key.GetPointer();
    }
    TORXIndexLevel& leaf = Level(depth_);
    if (!leaf.page->InsertEntry(keyValues, rowNumber, leaf.key, &prepared)) return;
    RebalanceAfterInsert(depth_, AtFirstKey(leaf.key));
    HALVO_ASSERT(PathFits(), "page P3 only inside one insert may a page be over-full");
}

void TORXIndexNavigator::DeleteKey(const TORXIndexKeyValues& keyValues) {
    SelectIndex();
    appendLeaf_ = 0;
    comparedLeaf_ = 0;
    PathRelease guard(path_);
    const auto& d = manager_.Current();
    auto missing = [&] {
        if (d.IsTextIndex()) return;
        manager_.RaiseCorrupt(FormatEngineMessage("The index %s is missing a required key", {d.Name}));
    };
    if (manager_.GetRoot() == 0) return missing();
    bool stop = false;
    TORXKeyComparison result;
    if (!Descend(TORXIndexSearch::Exact, keyValues, 0, false, stop, result))
        manager_.RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache",
                                                  {manager_.GetBlockKindName()}));
    TORXIndexLevel& leaf = Level(depth_);
    if (result.Order != 0 || (!d.IsPrimaryKey() && leaf.key.GetKeyRowId() != keyValues.GetKeyRowId()))
        return missing();
    leaf.page->DeleteEntry(leaf.key);
    RebalanceAfterDelete(depth_);
    HALVO_ASSERT(PathFits(), "page P3 only inside one insert may a page be over-full");
}

// The parent's entry for the page at depth takes the page's first key again;
// the parent's cursor stays on that entry.
void TORXIndexNavigator::ReplaceParentEntry(std::int32_t depth) {
    TORXIndexLevel& parent = Level(depth - 1);
    TORXIndexPage& child = *Level(depth).page;
    scratchKey_->SetPage(&child);
    scratchKey_->First();
    SearchValues().AssignValues(*scratchKey_);
    parent.page->DeleteEntry(parent.key);
    parent.page->InsertEntry(SearchValues(), child.BlockNumber(), parent.key);
}

void TORXIndexNavigator::InsertParentEntry(std::int32_t depth, TORXIndexPage& child) {
    TORXIndexLevel& parent = Level(depth - 1);
    scratchKey_->SetPage(&child);
    scratchKey_->First();
    SearchValues().AssignValues(*scratchKey_);
    TORXIndexKey at(manager_.Current());
    parent.page->InsertEntry(SearchValues(), child.BlockNumber(), at);
}

void TORXIndexNavigator::SplitRoot(TORXIndexPage& oldRoot, TORXIndexPage& sibling) {
    if (oldRoot.PageType() == kLeafRoot) {
        oldRoot.SetPageType(kLeaf);
    } else {
        oldRoot.SetPageType(kInternal);
        manager_.AddInternalPages(1);
        manager_.AddInternalKeys(oldRoot.TotalReferences() + sibling.TotalReferences());
    }
    TORXIndexPageHandle root(manager_.AllocatePage(kInternalRoot));
    manager_.SetRoot(root->BlockNumber());
    TORXIndexKey at(manager_.Current());
    for (TORXIndexPage* child : {&oldRoot, &sibling}) {
        scratchKey_->SetPage(child);
        scratchKey_->First();
        SearchValues().AssignValues(*scratchKey_);
        root->InsertEntry(SearchValues(), child->BlockNumber(), at);
    }
}

void TORXIndexNavigator::RebalanceAfterInsert(std::int32_t depth, bool landedFirst) {
    for (;; --depth) {
        TORXIndexPage& page = *Level(depth).page;
        if (page.IsOverFull()) {
            TORXIndexPageHandle sibling(manager_.AllocatePage(page.IsLeaf() ? kLeaf : kInternal));
            if (page.IsLeaf()) {
                // The new leaf follows the old one in the chain.
                sibling->SetPriorPage(page.BlockNumber());
                sibling->SetNextBlock(page.NextBlock());
                if (page.NextBlock() != 0) {
                    TORXIndexPageHandle after(manager_.GetPage(page.NextBlock()));
                    after->SetPriorPage(sibling->BlockNumber());
                }
                page.SetNextBlock(sibling->BlockNumber());
            }
            page.SplitInto(*sibling);
            HALVO_ASSERT(!page.IsLeaf() || (page.NextBlock() == sibling->BlockNumber() &&
                                            sibling->PriorPage() == page.BlockNumber()),
                         "tree B1 a new leaf is chained after the leaf it splits");
            if (page.IsRoot()) {
                SplitRoot(page, *sibling);
                return;
            }
            bool parentFirst = false;
            if (landedFirst) {
                ReplaceParentEntry(depth);
                parentFirst = AtFirstKey(Level(depth - 1).key);
            }
            InsertParentEntry(depth, *sibling);
            landedFirst = parentFirst;
            continue;
        }
        if (page.IsRoot() || !landedFirst) return;
        ReplaceParentEntry(depth);
        landedFirst = AtFirstKey(Level(depth - 1).key);
    }
}

void TORXIndexNavigator::UnlinkLeaf(TORXIndexPage& page) {
    if (page.PriorPage() != 0) {
        TORXIndexPageHandle before(manager_.GetPage(page.PriorPage()));
        before->SetNextBlock(page.NextBlock());
    }
    if (page.NextBlock() != 0) {
        TORXIndexPageHandle after(manager_.GetPage(page.NextBlock()));
        after->SetPriorPage(page.PriorPage());
    }
}

void TORXIndexNavigator::RebalanceAfterDelete(std::int32_t depth) {
    const bool primary = manager_.Current().IsPrimaryKey();
    bool firstChanged = AtFirstKey(Level(depth).key);
    for (;;) {
        TORXIndexLevel& level = Level(depth);
        TORXIndexPage& page = *level.page;
        if (!page.IsUnderFull()) break;
        const std::uint8_t type = page.PageType();
        if (type == kLeafRoot) {
            if (page.EntryCount() == 0) {
                manager_.FreePage(page);
                manager_.SetRoot(0);
            }
            return;
        }
        if (type == kInternalRoot) {
            if (page.TotalReferences() == 0) {
                manager_.FreePage(page);
                manager_.SetRoot(0);
            } else if (page.TotalReferences() == 1) {
                // The only child becomes the root.
                level.key.First();
                TORXIndexPageHandle child(manager_.GetPage(level.key.GetPointer()));
                manager_.FreePage(page);
                if (child->IsLeaf()) {
                    child->SetPageType(kLeafRoot);
                } else {
                    child->SetPageType(kInternalRoot);
                    manager_.AddInternalPages(-1);
                    manager_.AddInternalKeys(-child->TotalReferences());
                }
                manager_.SetRoot(child->BlockNumber());
                child->SetNextBlock(0);
                child->SetPriorPage(0);
            }
            return;
        }
        if (page.EntryCount() == 0) {
            if (page.IsLeaf()) UnlinkLeaf(page);
            manager_.FreePage(page);
            level.Release();
            TORXIndexLevel& parent = Level(depth - 1);
            firstChanged = AtFirstKey(parent.key);
            parent.page->DeleteEntry(parent.key);
            --depth;
            continue;
        }
        if (!page.IsLeaf() || page.PriorPage() == 0) break;
        TORXIndexPageHandle prior(manager_.GetPage(page.PriorPage()));
        if (prior->FreeBytes() < page.UsedBytes()) break;
        // The prior leaf's last key may be this page's first (one key whose
        // references span both): its entry takes the references over.
        bool continueEntry = false;
        if (!primary && prior->EntryCount() > 0) {
            TORXIndexKey last(manager_.Current());
            last.SetPage(prior.Get());
            last.Last();
            scratchKey_->SetPage(&page);
            scratchKey_->First();
            continueEntry = last.CompareValues(*scratchKey_, 0, false) == 0;
        }
        page.MergeInto(*prior, continueEntry);
        prior->SetNextBlock(page.NextBlock());
        if (page.NextBlock() != 0) {
            TORXIndexPageHandle after(manager_.GetPage(page.NextBlock()));
            after->SetPriorPage(prior->BlockNumber());
        }
        manager_.FreePage(page);
        level.Release();
        TORXIndexLevel& parent = Level(depth - 1);
        firstChanged = AtFirstKey(parent.key);
        parent.page->DeleteEntry(parent.key);
        --depth;
    }
    // A changed first key moves the separators above; a re-keyed separator
    // may overfill its page.
    RebalanceAfterInsert(depth, firstChanged);
}

}  // namespace halvo
