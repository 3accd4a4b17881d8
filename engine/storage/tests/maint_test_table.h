// A maintained test table: T (__RowID, a INTEGER, b BLOB) with its row,
// index, BLOB and published-updates files on disk and one journal, two
// indexes on a (the primary key "PK_T" and a plain index "ByA"), and the
// answers the maintenance passes ask of a table.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "orxindexmgr.h"
#include "orxrowsetnav.h"
#include "orxtablemaint.h"
#include "orxtablemaint_index.h"
#include "rowset_test_table.h"

namespace halvo::testing {

class MaintOwner : public RowsetOwner, public TORXMaintainedTable {
public:
    using RowsetOwner::RowsetOwner;
    ~MaintOwner() override {
        writeValues.reset();
        writeRow.reset();
        writer.reset();
        try {
            if (index) index->Close();
        } catch (...) {
        }
        index.reset();
    }

    // The index manager, attached to the journal before any file opens (a
    // dead writer's journal may name the index file).
    void MakeIndex() {
        index = std::make_unique<TORXIndexManager>(*this, 256, 65'536);
        TORXIndexDefinition pk;
        pk.Name = "PK_T";
        pk.IndexType = indexkey::kPrimaryKeyIndex;
        pk.AddColumn(dtInteger, 0, 0, 0);
        TORXIndexDefinition plain;
        plain.Name = "ByA";
        plain.AddColumn(dtInteger, 0, 0, 0);
        index->SetIndexes({pk, plain});
        if (journal) journal->Attach(*index);
        marks.assign(2, false);
    }

    // TORXTableFilesOwner
    bool CheckFilesChanged() override {
        bool changed = RowsetOwner::CheckFilesChanged();
        if (index && index->IsOpen() && index->UpdateMode() != tablefile::kModeUpdating && !index->NeedsFlush())
            changed = index->CheckHeaderChanged() || changed;
        return changed;
    }
    std::int32_t RowFileBlockCount() override { return rows ? rows->GetBlockCount() : -1; }
    TORXBlobManager* BlobFile() override { return blobs.get(); }

    // TORXMaintainedTable
    TORXTableFilesOwner& FilesOwner() override { return *this; }
    TORXRowsetManager& RowFile() override { return *rows; }
    TORXIndexManager& IndexFile() override { return *index; }
    TORXPublishedUpdatesManager* PublishFile() override { return published ? publish.get() : nullptr; }
    TORXPublishedUpdatesManager* PublishManager() override { return publish.get(); }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    std::string RowKeyText(TORXRowValues& row) override { return row[1].GetAsString(); }
    void RowIndexKeys(std::int32_t i, TORXRowValues& row,
                      std::vector<std::unique_ptr<TORXContainedIndexKeyValues>>& keys) override {
        keys.push_back(KeyOf(i, row));
    }
    bool IndexMarkedForRebuild(std::int32_t i) override { return marks[static_cast<size_t>(i)]; }
    void MarkIndexForRebuild(std::int32_t i, bool marked) override { marks[static_cast<size_t>(i)] = marked; }
    // Emptied inside the open update, then built from the rows' keys sorted.
    bool RebuildIndex(std::int32_t i) override {
        rebuilt.push_back(i);
        if (!index->EmptyIndex(i, false)) return false;
        TORXRowsetRowValues values(*rows, rows->Columns());
        TORXIndexNavigator nav(*index, i);
        TORXProgressSteps progress(0, [this](std::int32_t percent) { return UpdateProgress(percent); });
        return BuildIndexFromRows(
            nav, rows->GetBlockCount(),
            [&](std::int32_t block, TORXIndexKeyBuild& build) {
                TORXBlockHandle handle(rows->GetBlock(block, true));
                auto* row = static_cast<TORXRowsetRow*>(handle.Get());
                if (row->Status() != rowfile::kStatusInUse) return;
                values.BindRow(row);
                build.Add(*KeyOf(i, values), block);
                values.BindRow(nullptr);
            },
            progress);
    }
    // The catalog side: the flag and a structure checksum of its own for
    // each state, which CommitCatalog makes the owner's.
    std::uint32_t SetPublished(bool value, std::int32_t mode) override {
        published = value;
        publishMode = mode;
        pendingChecksum = value ? 0x9B11C0DEu : 0x0B5E55EDu;
        return pendingChecksum;
    }
    // The stand-in catalog commit, then the files'.
    void CommitCatalog() {
        checksum = pendingChecksum;
        if (journal) journal->CommitMaintenance();
        for (TORXTableFileManager* f : tablemaint::PresentFiles(*this)) f->ClearTargetChecksum();
    }
    void CheckRow(TORXRowValues& row, std::int32_t, std::int32_t kind) override {
        checkedKinds.push_back(kind);
        if (refused.count(row[1].GetAsInteger()) != 0)
            throw EORXException(1004, "The row is referenced by the table Orders");
    }
    // Copies a, the row ID and the BLOB's bytes into a new row and its keys.
    void InsertRowKeepingId(TORXRowValues& source) override {
        if (!writer) {
            writer = std::make_unique<TORXRowsetNavigator>(*rows);
            writeRow.reset(rows->NewRow());
            writeValues = std::make_unique<TORXRowsetRowValues>(*rows, rows->Columns());
            writeValues->BindRow(writeRow.get());
        }
        auto& v = *writeValues;
        v.SetAllNull();
        v[0].SetAsInteger(source[0].GetAsInteger());
        v[1].SetAsInteger(source[1].GetAsInteger());
        if (!source[2].IsNull()) {
            TORXMemoryStream* from = source.RowValue(2).GetBlobStream();
            TORXMemoryStream* to = v.RowValue(2).GetBlobStream();
            to->SetStreamSize(from->Size());
            if (from->Size() > 0) std::memcpy(to->Memory(), from->Memory(), static_cast<size_t>(from->Size()));
            to->Seek(0, 0);
        }
        if (bracketInserts)
            for (TORXTableFileManager* f : tablemaint::PresentFiles(*this)) f->BeginUpdate();
        std::int32_t counter = 0, row = 0;
        writer->InsertRow(rows->NextVersion(), v, counter, row);
        for (std::int32_t i = 0; i < index->IndexCount(); ++i) TORXIndexNavigator(*index, i).InsertKey(*KeyOf(i, v), row);
        if (bracketInserts)
            for (TORXTableFileManager* f : tablemaint::PresentFiles(*this)) f->EndUpdate(false, false);
    }

    std::unique_ptr<TORXContainedIndexKeyValues> KeyOf(std::int32_t i, TORXRowValues& row) {
        auto key = std::make_unique<TORXContainedIndexKeyValues>(index->IndexDefinition(i));
        key->GetValue(0)->SetAsInteger(row[1].GetAsInteger());
        key->SetKeyRowId(row[0].GetAsInteger());
        return key;
    }

    std::unique_ptr<TORXIndexManager> index;
    bool published = true;
    std::int32_t publishMode = -1;
    // Each copied row flushes by itself; off, the caller holds one update
    // open (an Exclusive table's copy).
    bool bracketInserts = true;
    std::uint32_t pendingChecksum = 0;
    std::vector<bool> marks;
    std::vector<std::string> statuses;
    std::vector<std::int32_t> rebuilt;
    std::set<std::int32_t> refused;  // values of a whose rows CheckRow refuses
    std::vector<std::int32_t> checkedKinds;
    std::unique_ptr<TORXRowsetNavigator> writer;
    std::unique_ptr<TORXRowsetRow> writeRow;
    std::unique_ptr<TORXRowsetRowValues> writeValues;
};

// The table with rows written through the row navigator and the indexes.
class MaintTable {
public:
    static constexpr std::uint32_t kChecksum = 0x5EED1234u;

    // An unpublished table has no published-updates file; checksum is the
    // catalog's structure checksum the headers must carry.
    explicit MaintTable(const std::string& folder, const std::string& name = "T", bool published = true,
                        std::uint32_t checksum = kChecksum, std::int32_t blobBlock = 64, bool exclusive = false)
        : owner(files, settings, folder, name) {
        owner.published = published;
        if (exclusive) owner.openMode = tablefile::kOpenExclusive;
        owner.checksum = checksum;
        fixture.Add("__RowID", dtInteger).SetHidden(true);
        fixture.Add("a", dtInteger);
        fixture.Add("b", dtLOB, 0, 0);
        fixture.table.columns.RebuildLayout();
        fixture.table.columns.RebuildDependentColumns();
        owner.Make(fixture.table.columns, blobBlock, 64);
        owner.MakeIndex();
        owner.rows->OpenOrCreate();
        owner.blobs->OpenOrCreate();
        if (published) owner.publish->OpenOrCreate();
        owner.index->OpenOrCreate();
        nav = std::make_unique<TORXRowsetNavigator>(*owner.rows);
        scratch.reset(owner.rows->NewRow());
        values = std::make_unique<TORXRowsetRowValues>(*owner.rows, fixture.table.columns);
        values->BindRow(scratch.get());
    }

    // Row writes bracket themselves unless a batch holds the update open.
    void Begin() {
        if (batching) return;
        for (TORXTableFileManager* f : tablemaint::PresentFiles(owner)) f->BeginUpdate();
    }
    void End() {
        if (batching) return;
        for (TORXTableFileManager* f : tablemaint::PresentFiles(owner)) f->EndUpdate(false, false);
    }
    void BeginBatch() {
        Begin();
        batching = true;
    }
    void EndBatch() {
        batching = false;
        End();
    }
    bool batching = false;

    // Inserts a row with a and, unless null, the BLOB bytes; its keys go
    // into both indexes. The row number.
    std::int32_t Insert(std::int32_t a, const std::string* blob, bool keys = true) {
        Begin();
        values->SetAllNull();
        const std::int32_t id = owner.rows->NextRowId();
        (*values)[0].SetAsInteger(id);
        (*values)[1].SetAsInteger(a);
        if (blob) {
            TORXMemoryStream* s = values->RowValue(2).GetBlobStream();
            s->SetStreamSize(static_cast<std::int64_t>(blob->size()));
            if (!blob->empty()) std::memcpy(s->Memory(), blob->data(), blob->size());
            s->Seek(0, 0);
        }
        std::int32_t counter = 0, row = 0;
        nav->InsertRow(owner.rows->NextVersion(), *values, counter, row);
        if (keys)
            for (std::int32_t i = 0; i < 2; ++i) TORXIndexNavigator(*owner.index, i).InsertKey(*owner.KeyOf(i, *values), row);
        End();
        rowsByA[a] = row;
        return row;
    }
    // Deletes the row; its keys only when asked.
    void Delete(std::int32_t a, bool keys = true) {
        const std::int32_t row = rowsByA.at(a);
        Begin();
        if (keys) {
            TORXBlockHandle h(owner.rows->GetBlock(row, false));
            TORXRowsetRowValues v(*owner.rows, fixture.table.columns);
            v.BindRow(static_cast<TORXRowsetRow*>(h.Get()));
            for (std::int32_t i = 0; i < 2; ++i) TORXIndexNavigator(*owner.index, i).DeleteKey(*owner.KeyOf(i, v));
        }
        std::int32_t counter = 0;
        nav->DeleteRow(*values, row, counter);
        End();
        rowsByA.erase(a);
    }

    // Every row in use: a -> (BLOB bytes, or "<null>").
    std::map<std::int32_t, std::string> Contents() {
        std::map<std::int32_t, std::string> out;
        TORXRowsetRowValues v(*owner.rows, fixture.table.columns);
        for (std::int32_t block = 1; block <= owner.rows->GetBlockCount(); ++block) {
            TORXBlockHandle h(owner.rows->GetBlock(block, false));
            auto* row = static_cast<TORXRowsetRow*>(h.Get());
            if (row->Status() != rowfile::kStatusInUse) continue;
            v.BindRow(row);
            std::string text = "<null>";
            if (!v[2].IsNull()) {
                TORXMemoryStream* s = v.RowValue(2).GetBlobStream();
                text.assign(s->Memory(), s->Memory() + s->Size());
            }
            out[v[1].GetAsInteger()] = text;
            v.BindRow(nullptr);
        }
        return out;
    }

    TTableFixture fixture;
    TORXEngineManagerSettings settings;
    FaultFileManager files;
    MaintOwner owner;
    std::unique_ptr<TORXRowsetNavigator> nav;
    std::unique_ptr<TORXRowsetRow> scratch;
    std::unique_ptr<TORXRowsetRowValues> values;
    std::map<std::int32_t, std::int32_t> rowsByA;
};

}  // namespace halvo::testing
