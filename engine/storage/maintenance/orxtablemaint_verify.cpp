// VERIFY and REPAIR of a table: the files' own checks, then the logical
// check of every row against its BLOB chains and its index keys, then the
// rebuild of the indexes found damaged.
//
// Without repair the pass only reads. With repair every present file is in
// one update from the first check to the end, so the corrections, the
// rebuilt indexes and the headers reach the disk in one table flush (one
// journal scope); an error cancels the update and leaves the files as they
// were.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "orxblobfile.h"
#include "orxconfig_column.h"
#include "orxdatetime.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxrowsetfile.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablefile.h"
#include "orxtablemaint.h"
#include "orxtablemaint_internal.h"
#include "orxtypefunc.h"

namespace halvo::tablemaint {

namespace {

using namespace detail;

constexpr std::int32_t kWarning = 1;
// The request codes of VERIFY and REPAIR TABLE in the engine log.
constexpr std::int32_t kVerifyRequest = 119;
constexpr std::int32_t kRepairRequest = 124;

void LogLine(TORXMaintainedTable& table, const char* templ, bool repair) {
    LogPassLine(table, templ, repair ? kRepairRequest : kVerifyRequest);
}

// The logical check of the rows.
class RowCheck {
public:
    RowCheck(TORXMaintainedTable& table, bool repair, bool& errorsFound)
        : table_(table), rows_(table.RowFile()), index_(table.IndexFile()), blobs_(table.BlobFile()),
          repair_(repair), errorsFound_(errorsFound), values_(rows_, rows_.Columns()) {
        TORXColumns& columns = rows_.Columns();
        for (std::int32_t c = 0; c < columns.Count(); ++c)
            if (columns.Column(c)->DataType() == dtLOB) blobColumns_.push_back(c);
        const std::int32_t count = index_.IndexCount();
        keyCounts_.assign(static_cast<size_t>(count), 0);
        for (std::int32_t i = 0; i < count; ++i)
            navigators_.push_back(std::make_unique<TORXIndexNavigator>(index_, i));
    }

    bool Run() {
        auto& owner = table_.FilesOwner();
        table_.SetStatus("Verifying table contents (logical)");
        const std::int32_t count = rows_.GetBlockCount();
        for (std::int32_t block = 1; block <= count; ++block) {
            CheckRow(block);
            if (!owner.UpdateProgress(PercentOf(block, count))) return false;
        }
        CheckKeyCounts();
        return true;
    }

private:
    void Report(const std::string& detail, const TORXColumn* column) {
        ReportVerificationError(table_, detail, column, repair_);
        errorsFound_ = true;
    }

    const std::string& KeyText() {
        if (!keyTextSet_) {
            keyText_ = table_.RowKeyText(values_);
            keyTextSet_ = true;
        }
        return keyText_;
    }

    void CheckRow(std::int32_t block) {
        TORXBlockHandle handle(rows_.GetBlock(block, true));
        auto* row = static_cast<TORXRowsetRow*>(handle.Get());
        values_.BindRow(row);
        keyTextSet_ = false;
        const bool inUse = row->Status() == rowfile::kStatusInUse;
        bool rowChanged = false;
        for (std::int32_t c : blobColumns_) rowChanged = CheckBlob(*row, c, inUse) || rowChanged;
        if (rowChanged && repair_) row->MarkDirty();
        if (inUse) CheckKeys(block);
        values_.BindRow(nullptr);
    }

    // The tests of one BLOB reference; true when the repair changed the row.
    bool CheckBlob(TORXRowsetRow& row, std::int32_t column, bool inUse) {
        TORXRowValue& value = values_.RowValue(column);
        const TORXColumn* col = &value.Column();
        const std::int32_t first = value.GetBlobBlock();
        const std::int32_t length = value.GetBlobLength();
        if (first == 0) return false;
        auto clearReference = [&] {
            if (!repair_) return false;
            value.SetBlobBlock(0);
            value.SetBlobLength(0);
            return true;
        };
        const std::int32_t blobBlocks = blobs_ != nullptr ? blobs_->GetBlockCount() : 0;
        if (first < 0 || first > blobBlocks) {
            Report(FormatEngineMessage("Invalid BLOB block number in the row %s (%s)", {KeyText(), Num(first)}), col);
            return clearReference();
        }
        TORXBlockHandle handle(blobs_->GetBlock(first, false));
        auto* block = static_cast<TORXBlobBlock*>(handle.Get());
        if (block->BlockType() != blobfile::kTypeFirst) {
            // A continuation block has no total or version to compare.
            Report(FormatEngineMessage("Invalid BLOB block number in the row %s (%s)",
                                       {KeyText(), Num(block->BlockType())}),
                   col);
            return clearReference();
        }
        // A NULL or empty value keeps the first block of the row that used
        // the block before (the chain is taken over on the next store), so
        // only a stored value is held to the chain's total and version.
        if (!inUse || value.GetNullFlag() || length <= 0) return false;
        bool changed = false;
        std::int32_t expected = length;
        if (block->TotalLength() != length) {
            Report(FormatEngineMessage("Invalid BLOB size in the row %s (%s)", {KeyText(), Num(block->TotalLength())}),
                   col);
            expected = block->TotalLength();
            if (repair_) {
                value.SetBlobLength(expected);
                changed = true;
            }
        }
        if (block->RowVersion() != row.RowVersion()) {
            Report(FormatEngineMessage("Invalid BLOB row version in the row %s (%s)",
                                       {KeyText(), Num(block->RowVersion())}),
                   col);
            if (repair_) block->SetRowVersion(row.RowVersion());
        }
        const std::int32_t found = ChainBytes(*block, expected);
        if (found < expected) {
            Report(FormatEngineMessage("Invalid BLOB size in the row %s (%s)", {KeyText(), Num(found)}), col);
            if (repair_) {
                block->SetTotalLength(found);
                value.SetBlobLength(found);
                changed = true;
            }
        }
        return changed;
    }

    // The bytes the chain from the first block really holds, up to total:
    // its blocks' used bytes along the links, at most the file's block count
    // of steps.
    std::int32_t ChainBytes(TORXBlobBlock& first, std::int32_t total) {
        const std::int32_t limit = blobs_->GetBlockCount();
        std::int64_t found = std::clamp(first.UsedBytes(), 0, first.DataRoom());
        std::int32_t next = first.NextBlock();
        for (std::int32_t steps = 1; found < total && next > 0 && next <= limit && steps < limit; ++steps) {
            TORXBlockHandle handle(blobs_->GetBlock(next, true));
            auto* block = static_cast<TORXBlobBlock*>(handle.Get());
            if (block->BlockType() != blobfile::kTypeNext) break;
            found += std::clamp(block->UsedBytes(), 0, block->DataRoom());
            next = block->NextBlock();
        }
        return static_cast<std::int32_t>(std::min<std::int64_t>(found, total));
    }

    void CheckKeys(std::int32_t block) {
        for (std::int32_t i = 0; i < index_.IndexCount(); ++i) {
            if (table_.IndexMarkedForRebuild(i)) continue;
            keys_.clear();
            table_.RowIndexKeys(i, values_, keys_);
            keyCounts_[static_cast<size_t>(i)] += static_cast<std::int64_t>(keys_.size());
            for (const auto& key : keys_) {
                bool present = false;
                try {
                    present = navigators_[static_cast<size_t>(i)]->KeyExistsForRow(*key, block);
                } catch (const EORXException& e) {
                    if (e.ErrorCode() != 601) throw;
                    Report(e.ErrorMessage(), nullptr);
                    table_.MarkIndexForRebuild(i, true);
                    break;
                }
                if (!present) {
                    Report(FormatEngineMessage("The index %s is missing a required key for the row %s",
                                               {index_.IndexDefinition(i).Name, KeyText()}),
                           nullptr);
                    table_.MarkIndexForRebuild(i, true);
                    break;
                }
            }
        }
    }

    // Keys left behind by rows no longer in use: the index holds more keys
    // than the rows in use give it.
    void CheckKeyCounts() {
        for (std::int32_t i = 0; i < index_.IndexCount(); ++i) {
            if (table_.IndexMarkedForRebuild(i)) continue;
            const std::int64_t held = index_.RecordOf(i).LeafKeys;
            const std::int64_t wanted = keyCounts_[static_cast<size_t>(i)];
            if (held == wanted) continue;
            Report(FormatEngineMessage("The index %s holds %s keys for %s keys of the rows in use",
                                       {index_.IndexDefinition(i).Name, Num(held), Num(wanted)}),
                   nullptr);
            table_.MarkIndexForRebuild(i, true);
        }
    }

    TORXMaintainedTable& table_;
    TORXRowsetManager& rows_;
    TORXIndexManager& index_;
    TORXBlobManager* blobs_;
    bool repair_;
    bool& errorsFound_;
    TORXRowsetRowValues values_;
    std::vector<std::int32_t> blobColumns_;
    std::vector<std::unique_ptr<TORXIndexNavigator>> navigators_;
    std::vector<std::int64_t> keyCounts_;
    std::vector<std::unique_ptr<TORXContainedIndexKeyValues>> keys_;
    std::string keyText_;
    bool keyTextSet_ = false;
};

}  // namespace

std::vector<TORXTableFileManager*> PresentFiles(TORXMaintainedTable& table) {
    std::vector<TORXTableFileManager*> files{&table.RowFile(), &table.IndexFile()};
    if (TORXBlobManager* blobs = table.BlobFile()) files.push_back(blobs);
    if (TORXPublishedUpdatesManager* publish = table.PublishFile()) files.push_back(publish);
    return files;
}

void ReportVerificationError(TORXMaintainedTable& table, const std::string& detail, const TORXColumn* column,
                             bool repair) {
    auto& owner = table.FilesOwner();
    auto& services = owner.SessionServices();
    const std::string word = services.RepairResultText(repair);
    const std::string message =
        column != nullptr
            ? FormatEngineMessage("Verification error for the %s %s in the %s %s (%s) - %s",
                                  {column->GetTypeName(), column->GetName(), owner.TableName(),
                                   owner.TableTypeName(), detail, word})
            : FormatEngineMessage("Verification error for the %s %s (%s) - %s",
                                  {owner.TableName(), owner.TableTypeName(), detail, word});
    services.WriteLogEvent(kWarning, repair ? kRepairRequest : kVerifyRequest, message, 0);
}

bool VerifyFiles(TORXMaintainedTable& table, bool& errorsFound, bool repair) {
    for (TORXTableFileManager* file : PresentFiles(table)) {
        bool found = false;
        const bool go = file->Verify(repair, found);
        errorsFound = errorsFound || found;
        if (!go) return false;
    }
    TORXIndexManager& index = table.IndexFile();
    for (std::int32_t i = 0; i < index.IndexCount(); ++i)
        if (index.NeedsRebuild(i)) table.MarkIndexForRebuild(i, true);
    return true;
}

bool VerifyTable(TORXMaintainedTable& table, bool repair, bool structureOnly) {
    LogLine(table, "Verification of the %s %s started at %s", repair);
    bool went = false;
    // The whole pass reads blocks as they stand: it reports what a normal
    // read refuses.
    struct Verifying {
        TORXMaintainedTable& table;
        explicit Verifying(TORXMaintainedTable& t) : table(t) {
            for (TORXTableFileManager* f : PresentFiles(table)) f->SetVerifying(true);
        }
        ~Verifying() {
            for (TORXTableFileManager* f : PresentFiles(table)) f->SetVerifying(false);
        }
    } verifying(table);
    try {
        FilesUpdate update(PresentFiles(table), repair);
        bool errorsFound = false;
        went = VerifyFiles(table, errorsFound, repair);
        if (went && !structureOnly) went = RowCheck(table, repair, errorsFound).Run();
        if (went && repair) {
            TORXIndexManager& index = table.IndexFile();
            for (std::int32_t i = 0; i < index.IndexCount() && went; ++i) {
                if (!table.IndexMarkedForRebuild(i)) continue;
                table.SetStatus(FormatEngineMessage("Rebuilding index %s", {index.IndexDefinition(i).Name}));
                went = table.RebuildIndex(i);
                if (went) table.MarkIndexForRebuild(i, false);
            }
        }
        if (repair && errorsFound) update.MarkHeadersDirty();
        update.Commit();
    } catch (...) {
        LogLine(table, "Verification of the %s %s ended at %s", repair);
        throw;
    }
    LogLine(table, "Verification of the %s %s ended at %s", repair);
    return went;
}

}  // namespace halvo::tablemaint
