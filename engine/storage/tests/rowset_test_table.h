// A test table with a row file and a BLOB and a published-updates file on
// disk, for the row, BLOB and published-updates tests and the fuzz target:
// the test owner of the table files keeps the three managers, their journal,
// and a storage evaluator that computes with a function.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "orxblobfile.h"
#include "orxpublishfile.h"
#include "orxrowsetfile.h"
#include "table_test_support.h"

namespace halvo::testing {

class FunctionEvaluator : public TORXStorageEvaluator {
public:
    void EvaluateWithRow(TORXExprToken& token, TORXRowValues& row) override {
        TORXRowValues* previous = currentRow;
        currentRow = &row;
        struct Restore {
            TORXRowValues*& slot;
            TORXRowValues* value;
            ~Restore() { slot = value; }
        } restore{currentRow, previous};
        compute(token, row);
    }
    // The row-file tests evaluate computed columns only.
    TORXEvaluatorContext* InstallContext(TORXEvaluatorContext&) override { Unused(); }
    void RestoreContext(TORXEvaluatorContext*) override { Unused(); }
    void PrepareExpression(TORXCompiledExpr&) override { Unused(); }
    void ReleaseExpression(TORXCompiledExpr&) override { Unused(); }
    const TORXValue& Evaluate(TORXCompiledExpr&, TORXRowValues*) override { Unused(); }
    void BindTriggerRows(TORXTrigger&, TORXRowValues*, TORXRowValues*) override { Unused(); }
    void UnbindTriggerRows(TORXTrigger&) override { Unused(); }
    void RunTriggerBody(TORXTrigger&) override { Unused(); }

    std::function<void(TORXExprToken&, TORXRowValues&)> compute;
    TORXRowValues* currentRow = nullptr;

private:
    [[noreturn]] static void Unused() { throw std::logic_error("not used by the row-file tests"); }
};

class RowsetOwner : public TestTableOwner {
public:
    using TestTableOwner::TestTableOwner;
    ~RowsetOwner() override {
        // Close every file while all are alive: an exclusive close flushes
        // through the journal, which reaches every attached file.
        for (TORXTableFileManager* f : {static_cast<TORXTableFileManager*>(rows.get()),
                                        static_cast<TORXTableFileManager*>(blobs.get()),
                                        static_cast<TORXTableFileManager*>(publish.get())}) {
            try {
                if (f) f->Close();
            } catch (...) {
            }
        }
        rows.reset();
        blobs.reset();
        publish.reset();
        journal.reset();
    }
    // The managers of the table (columns laid out) and their journal.
    void Make(TORXColumns& columns, std::int32_t blobBlockSize = 512, std::int32_t publishBlockSize = 512,
              std::int32_t rowBuffer = 32'768) {
        rows = std::make_unique<TORXRowsetManager>(*this, columns, rowBuffer);
        blobs = std::make_unique<TORXBlobManager>(*this, blobBlockSize);
        publish = std::make_unique<TORXPublishedUpdatesManager>(*this, publishBlockSize);
        if (!FileManager().IsInMemory() || journalInMemory) {
            journal = std::make_unique<TORXTableJournal>(*this, FilesFolder() + TableName() + Settings().TableExtension());
            journal->Attach(*rows);
            journal->Attach(*blobs);
            journal->Attach(*publish);
        }
    }
    void OpenAll() {
        rows->OpenOrCreate();
        blobs->OpenOrCreate();
        publish->OpenOrCreate();
    }
    void BeginAll() {
        rows->BeginUpdate();
        blobs->BeginUpdate();
        publish->BeginUpdate();
    }
    void EndAll() {
        rows->EndUpdate(false, false);
        blobs->EndUpdate(false, false);
        publish->EndUpdate(false, false);
    }
    bool CheckFilesChanged() override {
        bool changed = false;
        for (TORXTableFileManager* f : {static_cast<TORXTableFileManager*>(rows.get()),
                                        static_cast<TORXTableFileManager*>(blobs.get()),
                                        static_cast<TORXTableFileManager*>(publish.get())})
            if (f && f->IsOpen() && f->UpdateMode() != tablefile::kModeUpdating && !f->NeedsFlush())
                changed = f->CheckHeaderChanged() || changed;
        return changed || forceRestart;
    }
    TORXBlobManager* BlobFile() override { return blobs.get(); }
    TORXStorageEvaluator* StorageEvaluator() override { return &evaluator; }
    void RaiseLastTimestamp(std::int64_t timestamp) override { raisedTimestamps.push_back(timestamp); }

    std::unique_ptr<TORXRowsetManager> rows;
    std::unique_ptr<TORXBlobManager> blobs;
    std::unique_ptr<TORXPublishedUpdatesManager> publish;
    FunctionEvaluator evaluator;
    std::vector<std::int64_t> raisedTimestamps;
    bool forceRestart = false;
};

// A fresh folder, removed with its files.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string templ = std::filesystem::temp_directory_path() / "halvo-rowset-XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace halvo::testing
