// The index file: header records per index, page allocation with the page
// and key counters, freeing whole trees, and verification of the header and
// of every tree. Keeps README invariants tree B1 to B8.
#include "orxindexmgr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "orxconfig_settings.h"
#include "orxsessionservices.h"
#include "orxstring.h"

namespace halvo {

using namespace indexfile;
using namespace indexpage;

namespace {
// The log category and request code of verification findings, as the
// other table files log them.
constexpr std::int32_t kVerifyTableRequest = 119;
// Passed as the category by ReportIndexError, whichever kind of finding it logs.
constexpr std::int32_t kWarningCategory = 1;
}  // namespace

// The page held so far is released first, then the pin moves over and the other handle is emptied,
// so one pin is given back once. Without the self check, assigning a handle to itself would
// release the page and lose it.
TORXIndexPageHandle& TORXIndexPageHandle::operator=(TORXIndexPageHandle&& other) noexcept {
    if (this != &other) {
        Release();
        page_ = other.page_;
        other.page_ = nullptr;
    }
    return *this;
}

// Clearing the pointer makes a second call harmless: the same pin cannot be given back twice
// through one handle.
void TORXIndexPageHandle::Release() {
    if (page_ != nullptr) page_->Manager().ReleaseBuffer(page_);
    page_ = nullptr;
}

// ---------------------------------------------------------------------------
// Construction and header

TORXIndexManager::TORXIndexManager(TORXTableFilesOwner& owner, std::int32_t pageSize, std::int32_t maxBufferSize)
    : TORXTableFileManager(owner), pageSize_(pageSize), maxBufferSize_(maxBufferSize) {}

TORXIndexManager::~TORXIndexManager() {
    try {
        Close();
    } catch (const EORXException&) {
        // The journal or the write-in-progress flag tells what a failed
        // write left; a destructor cannot report it.
    }
}

// All definitions are checked before any member changes, so a definition that does not fit raises
// with the old list still in place. Record i in the header belongs to definition i, so the order
// given here must be the order in the file.
void TORXIndexManager::SetIndexes(std::vector<TORXIndexDefinition> indexes) {
    for (const auto& d : indexes) {
        // Counts on a page are UInt16: a page (over-full by one) must never
        // hold more references or entries than that.
        const std::int32_t unit = d.IsPrimaryKey() ? d.EntrySize() : d.ReferenceSize();
        // The added 1 is the entry by which a page may be over-full. With 4000 bytes after the
        // header and a unit of 4 bytes, the count to fit is 1000 + 1 = 1001. The unit is tested
        // first because the division needs it above zero.
        if (unit <= 0 || (pageSize_ - kInternalHeaderSize) / unit + 1 > kMaxCount)
            RaiseCorrupt(FormatEngineMessage("The index %s cannot use pages of %s bytes",
                                             {d.Name, std::to_string(pageSize_)}));
    }
    indexes_.clear();
    // Each definition gets its own allocation, so its address survives when the vector grows or
    // loses another element. ReadPageReadingAhead relies on this when it compares definitions by
    // address.
    for (auto& d : indexes) indexes_.push_back(std::make_unique<TORXIndexDefinition>(std::move(d)));
    // Records already loaded keep their positions and new ones are added blank at the end.
    // AddIndex later moves the blank one to its place.
    records_.resize(indexes_.size());
    needsRebuild_.assign(indexes_.size(), false);
    if (currentIndex_ >= IndexCount()) currentIndex_ = 0;
}

std::string TORXIndexManager::GetFileExtension() const { return Owner().Settings().TableIndexExtension(); }

std::int32_t TORXIndexManager::GetDataOffset() const {
    return tablefile::DataOffsetOf(tablefile::tfkIndex, Owner().IsSystem());
}

std::unique_ptr<TORXTableFileBuffer> TORXIndexManager::CreateBuffer() {
    return std::make_unique<TORXIndexPage>(*this);
}

// The size limit in bytes becomes a number of pages, rounded down: 1048576 bytes with pages of
// 4096 give 256. The minimum takes over when the limit is small or zero.
std::int32_t TORXIndexManager::GetCacheCapacity() const {
    return std::max(kMinCacheCapacity, maxBufferSize_ / pageSize_);
}

void TORXIndexManager::InitHeader() {
    TORXTableFileManager::InitHeader();
    std::fill(records_.begin(), records_.end(), TORXIndexRecord{});
}

// The number of records read is the size of records_, not a value from the file, so SetIndexes
// must have run before. The five fields must be read in the order in which BuildHeader writes
// them.
void TORXIndexManager::ParseHeader() {
    TORXTableFileManager::ParseHeader();
    auto& h = HeaderBuffer();
    h.Seek(0, tablefile::kCommonHeaderSize);
    for (auto& r : records_) {
        r.Root = h.ReadInt32();
        r.InternalPages = h.ReadInt32();
        r.InternalKeys = h.ReadInt32();
        r.LeafPages = h.ReadInt32();
        r.LeafKeys = h.ReadInt32();
    }
}

// The mirror of ParseHeader: same start after the common header, same five fields in the same
// order. A change to one must be made in the other, or counters would be read as roots.
void TORXIndexManager::BuildHeader(bool bump, bool writeInProgress) {
    TORXTableFileManager::BuildHeader(bump, writeInProgress);
    auto& h = HeaderBuffer();
    h.Seek(0, tablefile::kCommonHeaderSize);
    for (const auto& r : records_) {
        h.WriteInt32(r.Root);
        h.WriteInt32(r.InternalPages);
        h.WriteInt32(r.InternalKeys);
        h.WriteInt32(r.LeafPages);
        h.WriteInt32(r.LeafKeys);
    }
}

// ---------------------------------------------------------------------------
// The current index and its record

void TORXIndexManager::SelectIndex(std::int32_t index) {
    if (index < 0 || index >= IndexCount())
        RaiseCorrupt(FormatEngineMessage("Invalid index number (%s)", {std::to_string(index)}));
    currentIndex_ = index;
}

void TORXIndexManager::SetRoot(std::int32_t page) {
    // An unchanged root leaves the header as it is, so no header write is caused for nothing.
    if (Record().Root == page) return;
    Record().Root = page;
    SetHeaderDirty();
}

// The delta may be negative: FreePage passes -1. Like the other counter methods, it works on the
// record of the current index, so the right index must be selected first.
void TORXIndexManager::AddInternalPages(std::int32_t delta) {
    Record().InternalPages = AddToCounter(Record().InternalPages, delta);
    SetHeaderDirty();
}

void TORXIndexManager::AddInternalKeys(std::int32_t delta) {
    Record().InternalKeys = AddToCounter(Record().InternalKeys, delta);
    SetHeaderDirty();
}

void TORXIndexManager::AddLeafPages(std::int32_t delta) {
    Record().LeafPages = AddToCounter(Record().LeafPages, delta);
    SetHeaderDirty();
}

void TORXIndexManager::AddLeafKeys(std::int32_t delta) {
    Record().LeafKeys = AddToCounter(Record().LeafKeys, delta);
    SetHeaderDirty();
}

void TORXIndexManager::CheckHeaderCounters() const {
    // Pages of an index are pages of the file; each page holds at most
    // kMaxCount keys, and the root page is counted in neither kind.
    const std::int64_t pages = GetBlockCount();
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const TORXIndexRecord& r = records_[i];
        const std::string& index = indexes_[i]->Name;
        // Zero is accepted for every field, since an index without pages has root 0 and empty
        // counters.
        auto check = [&](std::int64_t value, std::int64_t most, const char* what) {
            if (value >= 0 && value <= most) return;
            RaiseCorrupt(FormatEngineMessage("Invalid %s of the index %s (%s) in the file %s",
                                             {what, index, std::to_string(value), FullPath()}));
        };
        check(r.Root, pages, "root page");
        check(r.InternalPages, pages, "internal page count");
        check(r.LeafPages, pages, "leaf page count");
        // Each count can pass alone while the two together cannot: in a file of 10 pages, 6
        // internal and 7 leaf pages make 13 and are refused. The sum is taken in 64 bits so that
        // it cannot overflow.
        check(r.InternalPages + static_cast<std::int64_t>(r.LeafPages), pages, "page count");
        // The page counts were checked above, so the limits here are built from values within the
        // file. With 3 internal pages the most allowed is 4 times kMaxCount, the extra page being
        // the root.
        check(r.InternalKeys, (r.InternalPages + 1) * static_cast<std::int64_t>(kMaxCount), "internal key count");
        check(r.LeafKeys, (r.LeafPages + 1) * static_cast<std::int64_t>(kMaxCount), "leaf key count");
    }
}

// Integer division drops the remainder: 10 keys on 3 pages give 3. An index without internal pages
// gives 0 instead of a division by zero.
std::int32_t TORXIndexManager::AverageInternalKeys() const {
    const auto& r = RecordOf(currentIndex_);
    return r.InternalPages > 0 ? r.InternalKeys / r.InternalPages : 0;
}

std::int32_t TORXIndexManager::AverageLeafKeys() const {
    const auto& r = RecordOf(currentIndex_);
    return r.LeafPages > 0 ? r.LeafKeys / r.LeafPages : 0;
}

// ---------------------------------------------------------------------------
// Pages

std::unique_ptr<TORXIndexPage> TORXIndexManager::NewPage() {
    auto page = std::make_unique<TORXIndexPage>(*this);
    page->Reset();
    return page;
}

TORXIndexPage* TORXIndexManager::ReadPage(std::int32_t page, bool& restart) {
    return ReadPageReadingAhead(page, restart, false);
}

TORXIndexPage* TORXIndexManager::ReadPageAhead(std::int32_t page, bool& restart) {
    return ReadPageReadingAhead(page, restart, true);
}

// Returns a page parsed for the current index. The caller owns the pin and must release it,
// usually through a TORXIndexPageHandle. The result can be null, and restart is passed on from
// GetBuffer, so callers must look at both before using the page.
TORXIndexPage* TORXIndexManager::ReadPageReadingAhead(std::int32_t page, bool& restart, bool readAhead) {
    restart = false;
    // Page numbers come from the file: one outside it is a corrupt pointer.
    if (page < 1 || page > GetBlockCount())
        RaiseCorrupt(FormatEngineMessage("Invalid %s pointer (%s)", {GetBlockKindName(), std::to_string(page)}));
    TORXTableFileBuffer* buffer = readAhead ? GetBuffer(page, true, restart, GetReadAheadCount(), kReadForward)
                                            : GetBuffer(page, false, restart, 0, kReadNone);
    if (buffer == nullptr) return nullptr;
    auto* p = static_cast<TORXIndexPage*>(buffer);
    // The addresses are compared, not the contents: a page belongs to the current index only if it
    // points to that very definition object.
    if (&p->Definition() != &Current()) {
        // Parsed while another index was selected: a page shared by two
        // trees, or a buffer parsed before its index was known.
        if (p->Dirty()) {
            // A changed page is not parsed again from its bytes, as that could lose changes held
            // in its fields. The pin goes back before raising, because the caller gets no page to
            // release.
            ReleaseBuffer(p);
            RaiseCorrupt(FormatEngineMessage("Invalid %s pointer (%s)", {GetBlockKindName(), std::to_string(page)}));
        }
        try {
            // The page is parsed again from its first byte, this time with the key layout of the
            // current index.
            p->Bytes().Seek(0, 0);
            p->ReadFields();
        } catch (...) {
            // The caller never sees this page when parsing fails, so the pin must be given back
            // here or the buffer would stay held.
            ReleaseBuffer(p);
            throw;
        }
    }
    return p;
}

// For callers that cannot start their descent again, such as FreeSubtree and VerifyTree: a restart
// request becomes an exception.
TORXIndexPage* TORXIndexManager::GetPage(std::int32_t page) {
    bool restart = false;
    TORXIndexPage* p = ReadPage(page, restart);
    if (restart)
        RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
    return p;
}

// The new page is tied to the current index at once, so a later ReadPage under the same index
// finds the matching definition and does not parse it again.
TORXIndexPage* TORXIndexManager::AllocatePage(std::uint8_t type) {
    auto* page = static_cast<TORXIndexPage*>(AllocateBlock());
    page->SetDefinition(Current());
    page->SetPageType(type);
    // A page of any other type raises neither counter. FreePage and VerifyTree sort pages in the
    // same way, and the three must agree or verification would report wrong counts.
    if (type == kInternal) AddInternalPages(1);
    else if (IsLeafType(type)) AddLeafPages(1);
    return page;
}

// The type must be read before Reset, which turns the page into an empty leaf root. Only page
// counters change here; the key counters are left to the caller, and EmptyIndex clears them with
// the whole record.
void TORXIndexManager::FreePage(TORXIndexPage& page) {
    if (page.IsLeaf()) AddLeafPages(-1);
    else if (page.PageType() == kInternal) AddInternalPages(-1);
    // A free page reads as an empty leaf root whose next field links the
    // free list.
    page.Reset();
    FreeBlock(page);
}

// ---------------------------------------------------------------------------
// Whole indexes

bool TORXIndexManager::FreeSubtree(std::int32_t pageNumber, std::int32_t depth, std::int64_t& progress) {
    if (depth >= kMaxDepth)
        RaiseCorrupt(FormatEngineMessage("Invalid %s depth (%s)", {GetBlockKindName(), std::to_string(depth)}));
    // The handle's own pin counts as one, so a count above 1 means another holder. It also keeps
    // the page in memory while the child pointers are read from it.
    TORXIndexPageHandle page(GetPage(pageNumber));
    // A page that someone else holds is left alone.
    if (page->PinCount() > 1) return true;
    if (page->IsLeaf()) {
        // The count is taken before FreePage, which empties the page.
        progress += page->TotalReferences();
        FreePage(*page);
        return true;
    }
    TORXIndexKey key(Current());
    key.SetPage(page.Get());
    // The minimum of 1 avoids a division by zero when the counter says 0. With 1000 leaf keys and
    // 250 freed so far, the progress below is 25 percent.
    const std::int32_t leafKeys = std::max(Record().LeafKeys, 1);
    for (std::int32_t i = 0; i < page->TotalReferences(); ++i) {
        key.SetPosition(i);
        if (!FreeSubtree(key.GetPointer(), depth + 1, progress)) return false;
        const auto percent = static_cast<std::int32_t>(std::lround(static_cast<double>(progress) / leafKeys * 100.0));
        if (!Owner().UpdateProgress(percent)) return false;
    }
    // The page goes last, because the loop above still reads child pointers from it.
    FreePage(*page);
    return true;
}

// Root 0 means an empty index and counts as success. The root and key counters still hold their
// old values afterwards, so EmptyIndex blanks the record and DropIndex removes it.
bool TORXIndexManager::FreeIndexPages() {
    std::int64_t progress = 0;
    if (GetRoot() == 0) return true;
    return FreeSubtree(GetRoot(), 0, progress);
}

// The new definition must already stand at this position through SetIndexes, which also added a
// blank record at the end. With records A, B, blank and index 1, the insert gives A, blank, B,
// blank, and the resize cuts the last one: A, blank, B, matching the definitions again.
bool TORXIndexManager::AddIndex(std::int32_t index, bool endScope) {
    records_.insert(records_.begin() + index, TORXIndexRecord{});
    records_.resize(indexes_.size());
    needsRebuild_.assign(indexes_.size(), false);
    SelectIndex(index);
    SetHeaderDirty();
    // Through the table's flush: one journal scope with the other files.
    WriteHeader(true, endScope);
    return true;
}

bool TORXIndexManager::EmptyIndex(std::int32_t index, bool endScope) {
    SelectIndex(index);
    if (!FreeIndexPages()) return false;
    // Clears the root and all four counters at once. The old root names a page that now belongs to
    // the free list and must not be followed.
    Record() = TORXIndexRecord{};
    SetHeaderDirty();
    WriteHeader(true, endScope);
    return true;
}

bool TORXIndexManager::DropIndex(std::int32_t index, bool endScope) {
    SelectIndex(index);
    if (!FreeIndexPages()) {
        // Pages freed before the stop are only pending changes; dropping them keeps the index as
        // it was.
        DiscardChanges();
        return false;
    }
    // The three vectors run in parallel, so the same position must leave each of them. Erasing
    // from one alone would pair the later indexes with the wrong records.
    records_.erase(records_.begin() + index);
    indexes_.erase(indexes_.begin() + index);
    needsRebuild_.erase(needsRebuild_.begin() + index);
    // The old number now names the following index, or none at all if the last one was dropped.
    currentIndex_ = 0;
    SetHeaderDirty();
    WriteHeader(true, endScope);
    return true;
}

// ---------------------------------------------------------------------------
// Verification

void TORXIndexManager::ReportIndexError(const std::string& message, bool repair, bool markRebuild) {
    // The finding is charged to the current index, so callers must select the index first. The
    // bare message is kept in findings_, while the log gets it with the table, file and repair
    // result.
    const auto& d = Current();
    findings_.push_back(message);
    auto& services = Owner().SessionServices();
    services.WriteLogEvent(kWarningCategory, kVerifyTableRequest,
                           FormatEngineMessage("Verification error for the %s %s in the %s %s file %s (%s) - %s",
                                               {d.TypeName, d.Name, Owner().TableName(), Owner().TableTypeName(),
                                                FullPath(), message, services.RepairResultText(repair)}),
                           0);
    // Counter mismatches pass false here, since they can be corrected in place without building
    // the tree again.
    if (markRebuild) needsRebuild_[static_cast<size_t>(currentIndex_)] = true;
}

bool TORXIndexManager::VerifyHeader(bool repair, bool& changed) {
    if (!TORXTableFileManager::VerifyHeader(repair, changed)) return false;
    findings_.clear();
    const std::string name = GetBlockKindName();
    for (std::int32_t i = 0; i < IndexCount(); ++i) {
        currentIndex_ = i;
        const std::int32_t root = Record().Root;
        // Root 0 passes, as it stands for an empty index. Page numbers start at 1 and the block
        // count itself is still a valid page.
        if (root < 0 || root > GetBlockCount()) {
            ReportIndexError(FormatEngineMessage("Invalid root %s pointer (%s)", {name, std::to_string(root)}), repair);
            changed = true;
            // With root 0 VerifyBlocks does not walk from the bad page; counters that are not zero
            // then make it report the index there.
            if (repair) SetRoot(0);
        }
    }
    currentIndex_ = 0;
    return true;
}

// State shared by all levels of the recursion over one tree. VerifyBlocks starts a fresh one per
// index, so page sets and counts of different trees do not mix.
struct TORXIndexManager::VerifyWalk {
    std::set<std::int32_t> visited;
    TORXIndexRecord counted;
    // A negative value means the number of rows is not known, and the range check of row pointers
    // is skipped.
    std::int32_t rowBlocks = -1;
    bool found = false;
    bool stopped = false;
    // Starts at 1 for the root and grows by the children of each page reached, so it is a running
    // estimate and the percentage may fall during the walk.
    std::int32_t expectedPages = 1;
    std::int32_t pagesSeen = 0;
    // The leaf before in key order and its next pointer: the chain must
    // link the leaves in the order the tree holds them.
    std::int32_t lastLeaf = 0;
    std::int32_t lastLeafNext = 0;
};

// Returns false only when the progress callback stops the walk. Damage is reported, noted in
// walk.found and answered with true, so the siblings are still checked. The root is called without
// a parent key, since no entry above it says how it must begin.
bool TORXIndexManager::VerifyTree(bool repair, VerifyWalk& walk, std::int32_t pageNumber, std::int32_t depth,
                                  const std::vector<std::uint8_t>* parentKey, std::int32_t parentRowId) {
    const std::string name = GetBlockKindName();
    const std::string number = std::to_string(pageNumber);
    auto report = [&](const std::string& message) {
        ReportIndexError(message, repair);
        walk.found = true;
    };
    if (depth >= kMaxDepth) {
        report(FormatEngineMessage("Invalid %s %s key page pointer (%s)", {name, number, std::to_string(depth)}));
        return true;
    }
    TORXIndexPageHandle page;
    // A page that cannot be read is a finding like the others and must not end the verification.
    try {
        page = TORXIndexPageHandle(GetPage(pageNumber));
    } catch (const EORXException&) {
        report(FormatEngineMessage("Error accessing %s (%s)", {name, number}));
        return true;
    }
    ++walk.pagesSeen;
    const std::int32_t blocks = GetBlockCount();
    if (page->NextBlock() < 0 || page->NextBlock() > blocks)
        report(FormatEngineMessage("Invalid next %s %s pointer (%s)", {name, number, std::to_string(page->NextBlock())}));
    if (page->IsLeaf() && (page->PriorPage() < 0 || page->PriorPage() > blocks))
        report(FormatEngineMessage("Invalid prior %s %s pointer (%s)", {name, number, std::to_string(page->PriorPage())}));
    // A page without entries has no first key for the checks below. This holds for the root too:
    // an empty index has root 0, not an empty page.
    if (page->EntryCount() == 0) {
        report(FormatEngineMessage("Invalid %s %s key count (%s)", {name, number, "0"}));
        return true;
    }
    TORXIndexKey key(Current());
    key.SetPage(page.Get());
    key.First();
    if (parentKey != nullptr) {
        const bool sameKey = std::equal(parentKey->begin(), parentKey->end(), key.KeyBytes());
        // The parent entry must equal the first entry of the child. Outside the primary key the
        // same key may occur in several rows, so the row id must match too: a parent entry with
        // key 40 and row 7 does not fit a child that begins with key 40 and row 9.
        if (!sameKey || (!Current().IsPrimaryKey() && key.GetKeyRowId() != parentRowId))
            report(FormatEngineMessage("Invalid %s %s key value (%s)", {name, number, key.KeyText()}));
    }
    if (page->IsLeaf()) {
        for (std::int32_t i = 0; i < page->TotalReferences(); ++i) {
            key.SetPosition(i);
            const std::int32_t row = key.GetPointer();
            if (walk.rowBlocks >= 0 && (row < 1 || row > walk.rowBlocks))
                report(FormatEngineMessage("Invalid %s %s key row pointer (%s)", {name, number, std::to_string(row)}));
        }
        // The first leaf must have prior 0, the start value of lastLeaf. Pointers outside the file
        // were reported above and are left out, so one bad pointer is not reported twice.
        if (page->PriorPage() != walk.lastLeaf && page->PriorPage() >= 0 && page->PriorPage() <= blocks)
            report(FormatEngineMessage("Invalid prior %s %s pointer (%s)",
                                       {name, number, std::to_string(page->PriorPage())}));
        // Checks the link from the other side: if the tree holds leaf 5 and then leaf 8, the next
        // pointer of 5 must be 8. The message names the earlier leaf, because the wrong pointer is
        // stored there.
        if (walk.lastLeaf != 0 && walk.lastLeafNext != pageNumber && walk.lastLeafNext >= 0 &&
            walk.lastLeafNext <= blocks)
            report(FormatEngineMessage("Invalid next %s %s pointer (%s)",
                                       {name, std::to_string(walk.lastLeaf), std::to_string(walk.lastLeafNext)}));
        // Each leaf leaves its number and next pointer for the following one. After the last leaf
        // VerifyBlocks looks at what remains here.
        walk.lastLeaf = pageNumber;
        walk.lastLeafNext = page->NextBlock();
        walk.counted.LeafPages += 1;
        walk.counted.LeafKeys += page->TotalReferences();
        return true;
    }
    if (page->PageType() == kInternal) {
        walk.counted.InternalPages += 1;
        walk.counted.InternalKeys += page->TotalReferences();
    }
    // A root with 4 children makes 5 expected pages; after its first child, if that is a leaf, 2
    // of 5 are seen and the progress is 40 percent.
    walk.expectedPages += page->TotalReferences();
    for (std::int32_t i = 0; i < page->TotalReferences(); ++i) {
        key.SetPosition(i);
        const std::int32_t child = key.GetPointer();
        if (child < 1 || child > blocks) {
            report(FormatEngineMessage("Invalid %s %s key page pointer (%s)", {name, number, std::to_string(child)}));
            continue;
        }
        // Not descending into a page already met keeps a loop in the pointers from being walked
        // again, and a page under two parents from being counted twice.
        if (!walk.visited.insert(child).second) {
            report(FormatEngineMessage("Invalid recursive %s %s key page pointer (%s)",
                                       {name, number, std::to_string(child)}));
            continue;
        }
        // The entry's key and row id go down together, as the child compares its first entry with
        // both.
        const std::vector<std::uint8_t> entryKey(key.KeyBytes(), key.KeyBytes() + Current().KeyLength);
        if (!VerifyTree(repair, walk, child, depth + 1, &entryKey, key.GetKeyRowId())) return false;
        const auto percent = static_cast<std::int32_t>(
            std::lround(static_cast<double>(walk.pagesSeen) / std::max(walk.expectedPages, 1) * 100.0));
        if (!Owner().UpdateProgress(percent)) {
            walk.stopped = true;
            return false;
        }
    }
    return true;
}

// Checks the free list first and then each tree, leaving index 0 selected after the trees. It
// returns false only when a tree walk was stopped; findings are told through changed and
// needsRebuild_.
bool TORXIndexManager::VerifyBlocks(bool repair, bool& changed) {
    const std::string name = GetBlockKindName();
    needsRebuild_.assign(indexes_.size(), false);
    // The free list: every link within the file, no page twice.
    bool cut = false;
    {
        std::set<std::int32_t> visited;
        TORXIndexPageHandle previous;
        std::int32_t n = FreeListHead();
        // Ends the list after the last good page, or empties it if there is none, and changes
        // links only when repairing. In a list 4, 9, 12, an unreadable 9 leaves previous at 4, so
        // 4 gets link 0. If 9 is readable but its own link is bad, 9 has become previous and gets
        // link 0 itself.
        auto cutHere = [&](const std::string& message) {
            TORXTableFileManager::ReportVerifyError(message, repair);
            changed = true;
            cut = true;
            if (!repair) return;
            if (previous) previous->SetNextBlock(0);
            else SetFreeListHead(0);
        };
        // The list ends at 0 or at a link equal to BlockCounter(); the checks below let both
        // through, and the loop then stops without a finding.
        while (n > 0 && n < BlockCounter()) {
            visited.insert(n);
            TORXTableFileBuffer* buffer = nullptr;
            bool restart = false;
            try {
                buffer = GetBuffer(n, false, restart, 0, kReadNone);
            } catch (const EORXException&) {
                cutHere(FormatEngineMessage("Invalid next free %s pointer (%s)", {name, std::to_string(n)}));
                break;
            }
            if (buffer == nullptr) break;
            TORXIndexPageHandle page(static_cast<TORXIndexPage*>(buffer));
            const std::int32_t next = page->NextBlock();
            if (next < 0 || next > BlockCounter()) {
                // The current page is readable and stays in the list, so it must become previous
                // before the cut: its own link is the one to clear.
                previous = std::move(page);
                cutHere(FormatEngineMessage("Invalid next free %s pointer (%s)", {name, std::to_string(next)}));
                break;
            }
            if (next != BlockCounter() && visited.count(next) != 0) {
                previous = std::move(page);
                cutHere(FormatEngineMessage("Recursive next %s pointer (%s)", {name, std::to_string(next)}));
                break;
            }
            previous = std::move(page);
            n = next;
        }
    }
    if (cut) {
        // Pages of a cut list may belong to trees or be lost: rebuild all.
        needsRebuild_.assign(indexes_.size(), true);
        return true;
    }
    // Two indexes must not share a root. The first one keeps it and is walked; the later one is
    // reported and marked for a rebuild.
    std::set<std::int32_t> roots;
    for (std::int32_t i = 0; i < IndexCount(); ++i) {
        currentIndex_ = i;
        const std::int32_t root = Record().Root;
        if (root == 0) {
            // An index without a root has no pages, so each counter must be 0 as well.
            if (Record().InternalPages != 0 || Record().LeafPages != 0 || Record().InternalKeys != 0 ||
                Record().LeafKeys != 0) {
                ReportIndexError(FormatEngineMessage("Invalid external %s count (%s)",
                                                     {name, std::to_string(Record().LeafPages)}),
                                 repair);
                changed = true;
                if (repair) Record() = TORXIndexRecord{};
            }
            continue;
        }
        if (!roots.insert(root).second) {
            ReportIndexError(FormatEngineMessage("Invalid recursive root %s pointer (%s)", {name, std::to_string(root)}),
                             repair);
            changed = true;
            continue;
        }
        VerifyWalk walk;
        walk.rowBlocks = Owner().RowFileBlockCount();
        // The root is entered by hand because VerifyTree only records children; a pointer back to
        // the root is then found as recursive.
        walk.visited.insert(root);
        const bool completed = VerifyTree(repair, walk, root, 0, nullptr, 0);
        // The last leaf must have next pointer 0. This can be judged only after a complete walk,
        // as a stopped one ends at some leaf in the middle. A pointer outside the file was already
        // reported by VerifyTree.
        if (completed && walk.lastLeafNext > 0 && walk.lastLeafNext <= GetBlockCount()) {
            ReportIndexError(FormatEngineMessage("Invalid next %s %s pointer (%s)",
                                                 {name, std::to_string(walk.lastLeaf),
                                                  std::to_string(walk.lastLeafNext)}),
                             repair);
            walk.found = true;
        }
        if (walk.found) changed = true;
        if (!completed) {
            currentIndex_ = 0;
            return false;
        }
        // A walk with findings may have skipped parts of the tree, so its counts prove nothing
        // about the header. The index is already marked for a rebuild.
        if (walk.found) continue;
        auto& r = Record();
        // Here the tree itself passed, so only the header value is corrected. With 120 leaf keys
        // stored and 118 counted, the message shows 120, a repair stores 118, and the index is not
        // marked for a rebuild.
        auto check = [&](std::int32_t& stored, std::int32_t counted, const char* text) {
            if (stored == counted) return;
            ReportIndexError(FormatEngineMessage(text, {name, std::to_string(stored)}), repair, false);
            changed = true;
            if (repair) {
                stored = counted;
                SetHeaderDirty();
            }
        };
        check(r.InternalPages, walk.counted.InternalPages, "Invalid internal %s count (%s)");
        check(r.InternalKeys, walk.counted.InternalKeys, "Invalid internal %s key count (%s)");
        check(r.LeafPages, walk.counted.LeafPages, "Invalid external %s count (%s)");
        check(r.LeafKeys, walk.counted.LeafKeys, "Invalid external %s key count (%s)");
    }
    currentIndex_ = 0;
    return true;
}

}  // namespace halvo
