// Index builds and the table manager's index operations: creating,
// emptying, building, restoring and dropping one index of the index file.
#include "orxtablemaint_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "orxcommon_stream.h"
#include "orxconfig_catalog.h"
#include "orxconfig_index.h"
#include "orxconfig_lockable.h"
#include "orxconfig_settings.h"
#include "orxconfig_table.h"
#include "orxindexbulk.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxrowsetnav.h"
#include "orxtablejournal.h"
#include "orxtablemgr.h"

namespace halvo {

// Maps done onto the phase's range from_..to_ and calls report_ only when the whole percent
// changes, so it is cheap to call for each record. With a phase of 50 to 100 and a total of 200,
// done = 50 gives 50 + 50 * 50 / 200 = 62. A done past the total counts as the total, and a total
// of 0 gives to_ at once. False comes only from report_ and asks the caller to stop.
bool TORXProgressSteps::Step(std::int64_t done) {
    const std::int32_t span = to_ - from_;
    const std::int32_t percent =
        from_ + (total_ <= 0 ? span : static_cast<std::int32_t>(std::min<std::int64_t>(done, total_) * span / total_));
    if (percent == last_) return true;
    last_ = percent;
    return report_(percent);
}

// ---------------------------------------------------------------------------
// The runs' temporary file: unnamed (O_TMPFILE, else named and unlinked at
// once), so that nothing of it outlives the process, killed or not. Each
// record takes a slot of whole cipher blocks; the keys of an encrypted table
// are written encrypted under a random key that only this process holds.

class TORXIndexKeyBuild::SpillFile {
public:
    SpillFile(std::string folder, bool seal) : folder_(std::move(folder)), seal_(seal) {
        if (seal_) {
            std::random_device random;
            key_.resize(16);
            for (std::uint8_t& b : key_) b = static_cast<std::uint8_t>(random());
        }
        // An empty folder is replaced before the open, so the error text in Fail names the folder
        // really tried.
        if (folder_.empty()) folder_ = std::filesystem::temp_directory_path().string();
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Not each file system supports O_TMPFILE. mkostemp writes the name it chose back into
        // path, which is why unlink can use the same string; the open descriptor keeps the data
        // reachable after the name is gone.
        if (fd_ < 0) {
            std::string path = folder_ + "/halvo-keys-XXXXXX";
            fd_ = ::mkostemp(path.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(path.c_str());
        }
        if (fd_ < 0) Fail("Cannot create a temporary file in %s");
    }
    ~SpillFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The descriptor has one owner; a copy would close it a second time.
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Also the offset of the next append, so WriteRun reads it before writing to learn where its
    // run starts.
    std::int64_t Size() const { return size_; }
    // Slots of the stream's memory, sealed for the file or opened from it.
    void Seal(TORXMemoryStream& slots, std::size_t count, std::int32_t slot) { Apply(slots, count, slot, true); }
    void Open(TORXMemoryStream& slots, std::size_t count, std::int32_t slot) { Apply(slots, count, slot, false); }
    // pwrite may take only a part of the data, so the loop goes on from where it stopped, with
    // size_ moving along. A result of 0 counts as a failure, since retrying it could loop forever.
    void Append(const std::uint8_t* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::pwrite(fd_, data, length, size_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail("Error writing to a temporary file in %s");
            data += n;
            length -= static_cast<std::size_t>(n);
            size_ += n;
        }
    }
    // Fills the whole length or throws. Reaching the end of the file gives n = 0 and thus an
    // error, never a partly filled buffer.
    void Read(std::int64_t offset, std::uint8_t* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::pread(fd_, data, length, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail("Error reading from a temporary file in %s");
            data += n;
            length -= static_cast<std::size_t>(n);
            offset += n;
        }
    }

private:
    // Each slot is processed on its own, not the block as a whole. The merge can therefore open a
    // window starting at a different slot than the written block did. Without sealing this does
    // nothing and the slots stay plain.
    void Apply(TORXMemoryStream& slots, std::size_t count, std::int32_t slot, bool seal) {
        if (!seal_) return;
        slots.SetEncryptionKey(key_);
        for (std::size_t i = 0; i < count; ++i) {
            slots.Seek(0, static_cast<std::int64_t>(i) * slot);
            if (seal) slots.Encrypt(slot);
            else slots.Decrypt(slot);
        }
    }
    [[noreturn]] void Fail(const char* text) const {
        throw EORXException(errc::FileManager, FormatEngineMessage(text, {folder_}));
    }

    std::string folder_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    bool seal_;
    TORXBytes key_;
};

namespace {

// The 4 is one uint32 position in sorted_; the 16 is one Item of SortBuffer, 8 bytes of prefix and
// 4 of position padded to 16. Keep it in step with those types, as Add bases the memory limit on
// it.
constexpr std::int64_t kSortBytesPerRecord = 4 + 16;

// A record is the encoded key, then the row id at keyLength, then the row number 4 bytes later.
// Since keyLength need not be a multiple of 4, the value is copied out instead of read through a
// cast pointer.
std::int32_t RecordRowId(const std::uint8_t* record, std::int32_t keyLength) {
    std::int32_t v;
    std::memcpy(&v, record + keyLength, sizeof v);
    return v;
}

std::int32_t RecordRowNumber(const std::uint8_t* record, std::int32_t keyLength) {
    std::int32_t v;
    std::memcpy(&v, record + keyLength + 4, sizeof v);
    return v;
}

}  // namespace

// The limit is raised to at least 1. With so small a limit Add still takes one record at a time
// and spills it before the next.
TORXIndexKeyBuild::TORXIndexKeyBuild(const TORXIndexDefinition& definition, std::string spillFolder,
                                     std::int64_t memoryLimit, bool sealRuns)
    : definition_(definition),
      order_(definition),
      spillFolder_(std::move(spillFolder)),
      memoryLimit_(std::max<std::int64_t>(memoryLimit, 1)),
      sealRuns_(sealRuns) {}

TORXIndexKeyBuild::~TORXIndexKeyBuild() = default;

void TORXIndexKeyBuild::Add(const TORXKeyValues& key, std::int32_t rowNumber) {
    const std::size_t size = static_cast<std::size_t>(RecordSize());
    // Each record costs its bytes and its place in the sort (a position, and
    // a prefix with the position while sorting).
    const std::int64_t perRecord = RecordSize() + kSortBytesPerRecord;
    // The buffer is spilled before the record that would pass the limit. With records of 44 bytes,
    // perRecord is 64 and a limit of 1000 holds 15 records (960); the 16th would need 1024 and
    // starts a new buffer. The test for buffered_ > 0 lets a record larger than the limit in on
    // its own, and avoids empty runs.
    if (buffered_ > 0 && (buffered_ + 1) * perRecord > memoryLimit_) WriteRun();
    if (records_.size() + size > records_.capacity()) {
        // Grows by doubling, but never past the limit.
        const std::int64_t most = std::max<std::int64_t>(memoryLimit_ / perRecord, 1) * RecordSize();
        // At least 64 records are reserved at first, unless the limit allows fewer.
        records_.reserve(static_cast<std::size_t>(
            std::min<std::int64_t>(most, std::max<std::int64_t>(2 * static_cast<std::int64_t>(records_.capacity()),
                                                                 64 * static_cast<std::int64_t>(size)))));
        if (records_.size() + size > records_.capacity()) records_.reserve(records_.size() + size);
    }
    const std::size_t at = records_.size();
    records_.resize(at + size);
    std::uint8_t* record = records_.data() + at;
    order_.Encode(key, record);
    // The row id and row number travel behind the key bytes, because order_.Compare is followed by
    // a separate row id comparison and the loaders need both values back.
    const std::int32_t rowId = key.GetKeyRowId();
    std::memcpy(record + definition_.KeyLength, &rowId, sizeof rowId);
    std::memcpy(record + definition_.KeyLength + 4, &rowNumber, sizeof rowNumber);
    ++buffered_;
    ++count_;
}

// Fills sorted_ with record positions in key order; the records themselves stay where they are.
// WriteRun and VisitInOrder both read records_ through it, so it must be redone after further
// calls of Add.
void TORXIndexKeyBuild::SortBuffer() {
    const std::uint8_t* base = records_.data();
    const std::size_t size = static_cast<std::size_t>(RecordSize());
    const std::int32_t keyLength = definition_.KeyLength;
    const bool primary = definition_.IsPrimaryKey();
    // Sorted as (prefix, position) pairs: most comparisons end on the
    // prefix, held beside the position, without reading the records.
    struct Item {
        std::uint64_t Prefix;
        std::uint32_t Position;
    };
    std::vector<Item> items(static_cast<std::size_t>(buffered_));
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i] = {order_.OrderPrefix(base + i * size), static_cast<std::uint32_t>(i)};
    // A differing prefix decides alone, so OrderPrefix has to agree with the order of Compare.
    // std::sort is not stable, which is why equal primary keys need the explicit position
    // comparison; other indexes order equal keys by row id. The merge in VisitInOrder must use the
    // same rules.
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
        const std::uint8_t* x = base + a.Position * size;
        const std::uint8_t* y = base + b.Position * size;
        const int c = order_.Compare(x, y);
        if (c != 0) return c < 0;
        // Equal keys of a primary key keep the order they came in.
        return primary ? a.Position < b.Position : RecordRowId(x, keyLength) < RecordRowId(y, keyLength);
    });
    sorted_.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) sorted_[i] = items[i].Position;
}

void TORXIndexKeyBuild::WriteRun() {
    SortBuffer();
    // The file is made with the first run, so a build that fits in memory never touches the disk
    // here.
    if (!spill_) spill_ = std::make_unique<SpillFile>(spillFolder_, sealRuns_);
    const std::size_t size = static_cast<std::size_t>(RecordSize());
    const std::int32_t slot = SlotSize();
    // The start offset and record count are taken before the writes below move the file's size.
    Run run{spill_->Size(), buffered_};
    // Written in blocks of about 1 MB of slots.
    const std::size_t perBlock = std::max<std::size_t>(1, (std::size_t{1} << 20) / static_cast<std::size_t>(slot));
    TORXMemoryStream block;
    std::size_t held = 0;
    // Seals the held slots in place and appends them. The block's memory is then reused, so its
    // contents count as overwritten after this. Only held slots go out, which lets the last block
    // be shorter.
    auto write = [&] {
        spill_->Seal(block, held, slot);
        spill_->Append(block.Memory(), held * static_cast<std::size_t>(slot));
        held = 0;
    };
    block.SetStreamSize(static_cast<std::int64_t>(perBlock) * slot);
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
        std::uint8_t* at = block.Memory() + held * static_cast<std::size_t>(slot);
        std::memcpy(at, records_.data() + sorted_[i] * size, size);
        // The block is reused, so the rest of the slot would otherwise carry bytes of an earlier
        // block into the file.
        std::memset(at + size, 0, static_cast<std::size_t>(slot) - size);
        if (++held == perBlock) write();
    }
    if (held > 0) write();
    // A run is listed only once all its slots are written; then the buffer starts again empty.
    runs_.push_back(run);
    records_.clear();
    sorted_.clear();
    buffered_ = 0;
}

// Hands over the records in index order, straight from the buffer or merged with the runs. It
// stops with false as soon as visit returns false. The pointer passed to visit holds only during
// that call, since moving on may refill the window behind it.
bool TORXIndexKeyBuild::VisitInOrder(const std::function<bool(const std::uint8_t*)>& visit) {
    SortBuffer();
    const std::size_t size = static_cast<std::size_t>(RecordSize());
    if (runs_.empty()) {
        for (std::uint32_t i : sorted_)
            if (!visit(records_.data() + i * size)) return false;
        return true;
    }
    // A merge of the runs and the buffer: each run read through a window of
    // its records; the buffer is the last source (it came last).
    struct Source {
        std::int64_t next = 0;   // next record of the run to read
        std::int64_t count = 0;  // records of the run
        std::int64_t offset = 0;
        TORXMemoryStream window;
        std::size_t at = 0;      // record within the window
        std::size_t held = 0;    // records in the window
        bool memory = false;
    };
    const std::int32_t slot = SlotSize();
    std::vector<Source> sources(runs_.size() + 1);
    // The windows share at most 1 MB, but each gets at least 16 records. With slots of 64 bytes,
    // three runs and the buffer, that is 1048576 / 64 / 4 = 4096 records each. The buffer counts
    // as a source though it needs no window.
    const std::size_t windowRecords =
        std::max<std::size_t>(16, static_cast<std::size_t>(std::min<std::int64_t>(memoryLimit_, 1 << 20)) /
                                      static_cast<std::size_t>(slot) / sources.size());
    for (std::size_t k = 0; k < runs_.size(); ++k) {
        sources[k].count = runs_[k].Count;
        sources[k].offset = runs_[k].Offset;
    }
    sources.back().count = buffered_;
    sources.back().memory = true;
    // Valid only after advance has returned true: next already points one past the current record,
    // hence the - 1 for the buffer.
    auto current = [&](Source& s) -> const std::uint8_t* {
        if (s.memory) return records_.data() + sorted_[static_cast<std::size_t>(s.next - 1)] * size;
        return s.window.Memory() + s.at * static_cast<std::size_t>(slot);
    };
    // Moves the source to its next record; False at its end.
    auto advance = [&](Source& s) {
        if (s.next >= s.count) return false;
        if (!s.memory) {
            if (s.at + 1 < s.held && s.next > 0) {
                ++s.at;
            } else {
                // Refills from the first unread record. A run of 5000 records with windows of 4096
                // is read as 4096 and then 904. Reads go by slot, not record size, as the file
                // holds padded slots.
                s.held = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(windowRecords), s.count - s.next));
                s.window.SetStreamSize(static_cast<std::int64_t>(s.held) * slot);
                spill_->Read(s.offset + s.next * static_cast<std::int64_t>(slot), s.window.Memory(),
                             s.held * static_cast<std::size_t>(slot));
                spill_->Open(s.window, s.held, slot);
                s.at = 0;
            }
        }
        ++s.next;
        return true;
    };
    const std::int32_t keyLength = definition_.KeyLength;
    const bool primary = definition_.IsPrimaryKey();
    // Ties between sources go to the earlier one (rows came in run order).
    auto after = [&](std::size_t a, std::size_t b) {
        const std::uint8_t* x = current(sources[a]);
        const std::uint8_t* y = current(sources[b]);
        const int c = order_.Compare(x, y);
        if (c != 0) return c > 0;
        if (!primary) {
            const std::int32_t rx = RecordRowId(x, keyLength), ry = RecordRowId(y, keyLength);
            if (rx != ry) return rx > ry;
        }
        return a > b;
    };
    std::vector<std::size_t> heap;
    for (std::size_t k = 0; k < sources.size(); ++k)
        if (advance(sources[k])) heap.push_back(k);
    std::make_heap(heap.begin(), heap.end(), after);
    while (!heap.empty()) {
        // The source is taken out of the heap before it advances, because changing its current
        // record while it is still inside would break the heap order. It goes back in with its
        // next record, or is dropped at its end.
        std::pop_heap(heap.begin(), heap.end(), after);
        const std::size_t k = heap.back();
        if (!visit(current(sources[k]))) return false;
        if (advance(sources[k])) std::push_heap(heap.begin(), heap.end(), after);
        else heap.pop_back();
    }
    return true;
}

// Only an index without a root whose definition fits the block size is bulk loaded; otherwise the
// keys are inserted one by one. False means progress asked to stop, and the index may then be
// partly filled, so the caller has to restore it.
bool TORXIndexKeyBuild::LoadAll(TORXIndexNavigator& navigator, TORXProgressSteps& progress,
                                std::int64_t doneBefore) {
    navigator.SelectIndex();
    TORXIndexManager& manager = navigator.Manager();
    if (manager.GetRoot() != 0 || !TORXIndexBulkLoad::Fits(definition_, manager.GetBlockSize()))
        return InsertAll(navigator, progress, doneBefore);
    TORXIndexBulkLoad load(manager, navigator.Index());
    const std::int32_t keyLength = definition_.KeyLength;
    std::int64_t done = doneBefore;
    const bool whole = VisitInOrder([&](const std::uint8_t* record) {
        if (!progress.Step(done)) return false;
        load.Add(record, RecordRowId(record, keyLength), RecordRowNumber(record, keyLength));
        ++done;
        return true;
    });
    if (!whole) return false;
    // Finish runs only after all records were added. The last Step brings the phase to its end and
    // can still return false, although the load is complete.
    load.Finish();
    return progress.Step(done);
}

// The slower way, also usable on an index that already holds keys. view is pointed at the record's
// bytes, and its values are assigned to key, which then gets the row id stored behind them.
bool TORXIndexKeyBuild::InsertAll(TORXIndexNavigator& navigator, TORXProgressSteps& progress,
                                  std::int64_t doneBefore) {
    TORXContainedIndexKeyValues key(definition_);
    TORXIndexKey view(definition_);
    const std::int32_t keyLength = definition_.KeyLength;
    std::int64_t done = doneBefore;
    if (!VisitInOrder([&](const std::uint8_t* record) {
            if (!progress.Step(done)) return false;
            view.SetDetachedBytes(const_cast<std::uint8_t*>(record));
            key.AssignValues(view);
            key.SetKeyRowId(RecordRowId(record, keyLength));
            navigator.InsertKey(key, RecordRowNumber(record, keyLength));
            ++done;
            return true;
        }))
        return false;
    return progress.Step(done);
}

// Reads all rows into a key build, then loads the keys in order. Stopping while reading leaves the
// index untouched, as nothing is loaded until the last block is read.
bool BuildIndexFromRows(TORXIndexNavigator& navigator, std::int32_t rowBlocks, const TORXRowKeySource& rowKeys,
                        TORXProgressSteps& progress, std::int64_t memoryLimit) {
    TORXIndexManager& manager = navigator.Manager();
    TORXIndexKeyBuild build(manager.IndexDefinition(navigator.Index()), manager.Owner().Settings().TempTablesPath(),
                            memoryLimit, manager.Owner().IsEncrypted());
    // Reading the rows is the first half, loading the keys the second.
    progress.SetPhase(0, 50, rowBlocks);
    // Blocks are numbered from 1, so block - 1 is the number finished. With 200 blocks, the step
    // before block 101 reports 25 percent.
    for (std::int32_t block = 1; block <= rowBlocks; ++block) {
        if (!progress.Step(block - 1)) return false;
        rowKeys(block, build);
    }
    // The key count is known only now; it can differ from the row count, since a row may give no
    // key or several.
    progress.SetPhase(50, 100, build.Count());
    return build.LoadAll(navigator, progress, 0);
}

// Returns the index file to the given definitions in one of two ways. With an open journal scope
// the journal rolls back and a copy is merely deleted; otherwise the buffers are dropped, the copy
// put back and the header read again. The buffers go first so that cached blocks of the failed
// operation do not stand in for the restored file.
void RollbackIndexFile(TORXIndexManager& manager, std::vector<TORXIndexDefinition> definitions, bool fromOldCopy) {
    manager.SetIndexes(std::move(definitions));
    TORXTableJournal* journal = manager.Owner().Journal();
    if (journal && journal->ScopeOpen()) {
        journal->RollbackScope();
        if (fromOldCopy) manager.DeleteOldCopy();
        return;
    }
    manager.DropBuffers(false);
    if (fromOldCopy) {
        manager.RestoreOldCopy(false);
        manager.DeleteOldCopy();
    }
    if (manager.IsOpen()) manager.ReadHeader(false);
}

// ---------------------------------------------------------------------------
// The table manager's index operations

void TORXTableManager::SaveIndexState() {
    // Resetting the whole state also clears OldCopy, which is set again below only after the copy
    // was made, so a restore does not look for a copy that failed.
    indexState_ = {};
    for (std::int32_t i = 0; i < index_->IndexCount(); ++i) indexState_.Definitions.push_back(index_->IndexDefinition(i));
    indexState_.CatalogIndexes = catalogIndexes_;
    indexState_.KeyColumns = keyColumns_;
    // A table without a journal restores from an ".Old" copy.
    if (!journal_ && index_->IsOpen()) {
        index_->SaveOldCopy(false);
        indexState_.OldCopy = true;
    }
}

// CreateIndex returns without calling this, so its saved state and copy remain in place after
// success.
void TORXTableManager::EndIndexOperation() {
    if (indexState_.OldCopy) index_->DeleteOldCopy();
    indexState_.OldCopy = false;
}

// Navigators and key buffers are tied to an index number and its definition. Both change when an
// index is inserted or removed, so the lists are rebuilt whole and stay parallel to the index
// file's list.
void TORXTableManager::RebuildIndexNavigators() {
    indexNavigators_.clear();
    keyBuffers_.clear();
    for (std::int32_t i = 0; i < index_->IndexCount(); ++i) {
        indexNavigators_.push_back(std::make_unique<TORXIndexNavigator>(*index_, i));
        keyBuffers_.push_back(std::make_unique<TORXContainedIndexKeyValues>(index_->IndexDefinition(i)));
    }
}

void TORXTableManager::RestoreIndexFile() {
    // The navigators and key buffers go before the definitions they were built from are replaced.
    indexNavigators_.clear();
    keyBuffers_.clear();
    catalogIndexes_ = indexState_.CatalogIndexes;
    keyColumns_ = indexState_.KeyColumns;
    RollbackIndexFile(*index_, indexState_.Definitions, indexState_.OldCopy);
    // The copy is used up by now; clearing the flag keeps a second restore from asking for it
    // again.
    indexState_.OldCopy = false;
    RebuildIndexNavigators();
    // The other files' caches may hold pages of the rolled-back scope.
    for (TORXTableFileManager* f : PresentFiles()) {
        if (f == index_.get() || !f->IsOpen()) continue;
        f->DropBuffers(false);
        f->ReadHeader(false);
    }
}

namespace {

// Runs an index operation; any error restores the index file first.
template <typename F>
auto Restoring(TORXTableManager& manager, F&& operation) {
    try {
        // Only exceptions are handled here. An operation that ends early by returning false has to
        // call RestoreIndexFile itself.
        return operation();
    } catch (...) {
        try {
            manager.RestoreIndexFile();
        } catch (...) {
            // The journal keeps the scope for the next open.
        }
        // Rethrows the operation's own error, even when the restore failed as well.
        throw;
    }
}

}  // namespace

bool TORXTableManager::BuildIndexKeys(std::int32_t index, bool stoppable, TORXTableManager* rowSource) {
    TORXIndexNavigator& navigator = *indexNavigators_.at(static_cast<size_t>(index));
    TORXIndexKeyValues& key = *keyBuffers_.at(static_cast<size_t>(index));
    const bool text = index_->IndexDefinition(index).IsTextIndex();
    // UpdateProgress is called in either case, but for a build that is not stoppable its answer is
    // overruled and the build runs to the end.
    TORXProgressSteps progress(0, [&](std::int32_t percent) { return UpdateProgress(percent) || !stoppable; });
    const auto addKeys = [&](TORXRowValues& values, std::int32_t block, TORXIndexKeyBuild& build) {
        if (!text) {
            BuildKey(values, index, true);
            build.Add(key, block);
            return;
        }
        // A text index gets one key per word returned, all with the row id taken from the row's
        // first value. A row without words adds nothing.
        const std::int32_t rowId = values.GetValue(0)->GetAsInteger();
        for (const std::string& word : TextIndexWords(values, index)) {
            key.SetCount(1);
            key.GetValue(0)->SetAsString(word);
            key.SetKeyRowId(rowId);
            build.Add(key, block);
        }
    };
    if (rowSource == nullptr || rowSource == this) {
        const TORXRowKeySource keys = [&](std::int32_t block, TORXIndexKeyBuild& build) {
            // The rows are read in file order: a block missing from the
            // cache comes with the blocks after it in one read, which the
            // navigator's positioning (one block at a time) then finds.
            TORXBlockHandle(rows_->GetBlock(block, true)).Release();
            // A block that GoToRow does not accept adds no key.
            if (GoToRow(block)) addKeys(rowNavigator_->CurrentValues(), block, build);
        };
        return BuildIndexFromRows(navigator, rows_->GetBlockCount(), keys, progress);
    }
    // Another table's rows of the same stored form (an ALTER that kept the
    // rows as they are).
    TORXRowsetManager& rows = *rowSource->rows_;
    TORXRowsetRowValues values(rows, rowSource->baseTable_.Columns());
    const TORXRowKeySource keys = [&](std::int32_t block, TORXIndexKeyBuild& build) {
        TORXBlockHandle handle(rows.GetBlock(block, true));
        auto* row = static_cast<TORXRowsetRow*>(handle.Get());
        // Blocks not holding a row in use are passed over, so the index gets no key for them.
        if (row->Status() != rowfile::kStatusInUse) return;
        values.BindRow(row);
        try {
            addKeys(values, block, build);
        } catch (...) {
            // values outlives the block handle, so it is unbound on both ways out before the
            // handle goes; otherwise it would still point at a row no longer held.
            values.BindRow(nullptr);
            throw;
        }
        values.BindRow(nullptr);
    };
    return BuildIndexFromRows(navigator, rows.GetBlockCount(), keys, progress);
}

void TORXTableManager::RecreateIndexFile() {
    struct Unlocker {
        TORXTableManager& m;
        std::uint8_t type;
        bool held;
        // Unlocks only what Lock reported as taken. Errors are swallowed because a destructor that
        // throws while another exception is under way ends the process. The write lock, declared
        // last, is released first.
        ~Unlocker() {
            if (held) try {
                    m.Unlock(type);
                } catch (...) {
                }
        }
    };
    Unlocker transaction{*this, ltTransaction, Lock(ltTransaction)};
    Unlocker write{*this, ltWrite, Lock(ltWrite)};
    for (TORXTableFileManager* f : PresentFiles())
        if (f != index_.get()) f->Open();
    // Checked only with both locks held, so that two sessions do not each build the file.
    if (index_->FileExists()) {
        // Another session made it meanwhile.
        index_->Open();
        return;
    }
    index_->OpenOrCreate();
    try {
        // The rebuild is one scope in which the new file counts as absent:
        // until it commits, a crash leaves no half-built index file.
        if (journal_) journal_->RecordCreation(*index_);
        for (std::int32_t i = 0; i < index_->IndexCount(); ++i) BuildIndexKeys(i, false);
        FlushFiles(true);
    } catch (...) {
        try {
            if (journal_ && journal_->ScopeOpen()) journal_->RollbackScope();
        } catch (...) {
        }
        // All files are closed after a failure, so the next use opens them anew instead of going
        // on with buffers from the abandoned build.
        for (TORXTableFileManager* f : PresentFiles()) f->Close();
        throw;
    }
}

bool TORXTableManager::CreateIndex(std::int32_t index, bool skipBuild) {
    auto* catalogIndex = static_cast<TORXIndex*>(baseTable_.Indexes().Item(index));
    SaveIndexState();
    return Restoring(*this, [&] {
        std::vector<TORXIndexDefinition> definitions = indexState_.Definitions;
        // The new index takes position index and those from there on move up by one.
        // catalogIndexes_ and keyColumns_ are inserted at the same position, so that one number
        // means the same index in all three lists.
        definitions.insert(definitions.begin() + index, DefinitionOf(*catalogIndex));
        std::vector<std::int32_t> positions;
        for (std::int32_t c = 0; c < catalogIndex->Columns().Count(); ++c) {
            TORXColumn* column = static_cast<TORXIndexColumn*>(catalogIndex->Columns().Item(c))->GetColumn();
            // Turns the index's columns into positions in the table, in index order: an index on
            // the third and then the first column gives 2, 0.
            for (std::int32_t p = 0; p < baseTable_.Columns().Count(); ++p)
                if (baseTable_.Columns().Item(p) == column) positions.push_back(p);
        }
        indexNavigators_.clear();
        keyBuffers_.clear();
        index_->SetIndexes(std::move(definitions));
        catalogIndexes_.insert(catalogIndexes_.begin() + index, catalogIndex);
        keyColumns_.insert(keyColumns_.begin() + index, std::move(positions));
        RebuildIndexNavigators();
        index_->AddIndex(index, false);
        // With skipBuild the index is added without keys. A stopped build is no exception, so the
        // restore is called here.
        if (!skipBuild && !BuildIndexKeys(index, true)) {
            RestoreIndexFile();
            return false;
        }
        MarkHeadersDirty();
        return true;
    });
}

bool TORXTableManager::EmptyIndex(std::int32_t index) {
    SaveIndexState();
    return Restoring(*this, [&] {
        if (!index_->EmptyIndex(index, false)) {
            RestoreIndexFile();
            return false;
        }
        MarkHeadersDirty();
        EndIndexOperation();
        return true;
    });
}

bool TORXTableManager::BuildIndex(std::int32_t index) {
    SaveIndexState();
    return Restoring(*this, [&] {
        // Not stoppable, so the result carries nothing and only an error can end it early.
        BuildIndexKeys(index, false);
        MarkHeadersDirty();
        EndIndexOperation();
        return true;
    });
}

bool TORXTableManager::DeleteIndex(std::int32_t index, bool keepCopy) {
    // Without a journal the copy is what a failure restores from.
    SaveIndexState();
    if (!keepCopy && indexState_.OldCopy) {
        index_->DeleteOldCopy();
        indexState_.OldCopy = false;
    }
    return Restoring(*this, [&] {
        indexNavigators_.clear();
        keyBuffers_.clear();
        if (!index_->DropIndex(index, false)) {
            RestoreIndexFile();
            return false;
        }
        // Erased at the same position as in the index file, before the navigators are rebuilt with
        // the shifted numbers.
        catalogIndexes_.erase(catalogIndexes_.begin() + index);
        keyColumns_.erase(keyColumns_.begin() + index);
        RebuildIndexNavigators();
        MarkHeadersDirty();
        EndIndexOperation();
        return true;
    });
}

}  // namespace halvo
