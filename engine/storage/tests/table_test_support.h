// Test support for the table files: a small test kind of table file, a test
// owner standing for the table manager (locks on a lock file, so that they
// hold between processes), and a disk file manager that counts writes,
// truncations and syncs per file and fails, or kills the process, at a
// chosen call.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orxcommon_compress.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_settings.h"
#include "orxosfilemgr.h"
#include "orxsessionservices.h"
#include "session_user_fake.h"
#include "orxtablefile.h"
#include "orxtablejournal.h"

namespace halvo::testing {

// --- the failing file manager ---------------------------------------------

enum class FaultKind { None, ShortWrite, Eio, Kill };

struct FaultCounts {
    int Writes = 0;
    int Truncations = 0;
    int Syncs = 0;
};

struct FaultPlan {
    bool Counting = false;   // only counted calls can fail
    int Calls = 0;           // counted calls so far (writes, truncations, syncs)
    int FailAt = 0;          // the counted call that fails (1-based; 0 none)
    FaultKind Kind = FaultKind::None;
    std::string Ops = "wts";  // the kinds of call counted: write, truncation, sync
    std::map<std::string, FaultCounts> PerFile;

    // The fault of this call, if it is the chosen one.
    FaultKind Next(const std::string& name, char op) {
        auto& c = PerFile[name];
        if (op == 'w') ++c.Writes;
        if (op == 't') ++c.Truncations;
        if (op == 's') ++c.Syncs;
        if (!Counting || Ops.find(op) == std::string::npos) return FaultKind::None;
        ++Calls;
        if (FailAt == 0 || Calls != FailAt) return FaultKind::None;
        if (Kind == FaultKind::Kill) ::kill(::getpid(), SIGKILL);
        return Kind;
    }
};

class FaultOSFile : public TORXOSFile {
public:
    FaultOSFile(TORXFileManager& manager, FaultPlan& plan) : TORXOSFile(manager), plan_(plan) {}
    std::int64_t WriteFromBuffer(TORXFileStream& stream, const void* source, std::int64_t count) override {
        switch (plan_.Next(Name(), 'w')) {
            case FaultKind::Eio: return -1;
            case FaultKind::ShortWrite: return TORXOSFile::WriteFromBuffer(stream, source, count / 2);
            default: return TORXOSFile::WriteFromBuffer(stream, source, count);
        }
    }
    void SetSize(std::int64_t size) override {
        if (plan_.Next(Name(), 't') != FaultKind::None) throw EORXException(600, "File manager error (I/O error)");
        TORXOSFile::SetSize(size);
    }
    void Flush() override {
        if (plan_.Next(Name(), 's') != FaultKind::None) throw EORXException(600, "File manager error (I/O error)");
        TORXOSFile::Flush();
    }
    // Renames count as op 'r' (not among the default ops).
    void RenameTo(const std::string& newName) override {
        if (plan_.Next(Name(), 'r') != FaultKind::None) throw EORXException(600, "File manager error (I/O error)");
        TORXOSFile::RenameTo(newName);
    }

private:
    FaultPlan& plan_;
};

class FaultFileManager : public TORXOSFileManager {
public:
    FaultFileManager() : TORXOSFileManager(nullptr) {}
    std::unique_ptr<TORXFile> CreateFileObject() override { return std::make_unique<FaultOSFile>(*this, plan); }
    FaultPlan plan;
};

// --- session services -----------------------------------------------------

class RecordingServices : public TSessionUserFake {
public:
    void WriteLogEvent(std::int32_t category, std::int32_t, const std::string& message, std::int32_t) override {
        logged.push_back(std::to_string(category) + " " + message);
    }
    void LogException(const std::exception& error, std::int32_t) override { logged.push_back(error.what()); }
    std::string RepairResultText(bool fixed) override { return fixed ? "Fixed" : "Not Fixed"; }
    void ReportVerifyStatus(std::int32_t, const TORXConfigObject&, const std::string&) override {}
    TORXLockManager& ConfigLockManager() override { throw std::logic_error("no configuration lock manager"); }
    std::vector<std::string> DatabaseFolders() override { return {}; }

    std::vector<std::string> logged;
};

// --- the test kind of file ------------------------------------------------

class TestTableOwner;

// A table file of one of the four kinds with chosen sizes; its header adds a
// generation (Int32) after the common header.
class TestTableFile : public TORXTableFileManager {
public:
    struct Shape {
        tablefile::TORXTableFileKind Kind = tablefile::tfkRows;
        std::int32_t HeaderSize = tablefile::RowHeaderSize(2);
        std::int32_t BlockSize = 64;
        std::int32_t Capacity = 16;
        bool System = false;
    };
    TestTableFile(TORXTableFilesOwner& owner, const Shape& shape) : TORXTableFileManager(owner), shape_(shape) {}
    ~TestTableFile() override {
        try {
            Close();
        } catch (const EORXException&) {
            // The journal or the WIP flag describes what the failed write left.
        }
    }

    tablefile::TORXTableFileKind Kind() const override { return shape_.Kind; }
    std::string GetFileExtension() const override {
        const auto& s = Owner().Settings();
        switch (shape_.Kind) {
            case tablefile::tfkRows: return s.TableExtension();
            case tablefile::tfkIndex: return s.TableIndexExtension();
            case tablefile::tfkBlob: return s.TableBlobExtension();
            case tablefile::tfkPublish: return s.TablePublishExtension();
        }
        return s.TableExtension();
    }
    std::int32_t GetDataOffset() const override { return tablefile::DataOffsetOf(shape_.Kind, shape_.System); }
    std::int32_t GetHeaderSize() const override { return shape_.HeaderSize; }
    std::string GetBlockKindName() const override {
        static const char* names[] = {"row", "index page", "BLOB block", "published updates log block"};
        return names[shape_.Kind];
    }
    std::int32_t GetCacheCapacity() const override { return shape_.Capacity; }
    std::int32_t GetBlockSize() const override { return shape_.BlockSize; }

    void BuildHeader(bool bump, bool writeInProgress) override {
        TORXTableFileManager::BuildHeader(bump, writeInProgress);
        if (GetHeaderSize() >= tablefile::kCommonHeaderSize + 4) HeaderBuffer().WriteInt32(generation);
    }
    void ParseHeader() override {
        ++parses;
        TORXTableFileManager::ParseHeader();
        if (GetHeaderSize() >= tablefile::kCommonHeaderSize + 4) generation = HeaderBuffer().ReadInt32();
    }

    std::int32_t generation = 0;
    // How often a header was parsed.
    std::int32_t parses = 0;

private:
    Shape shape_;
};

// --- the test owner ---------------------------------------------------------

// Stands for the table manager: flags, paths, locks on "<name>.TLck" in the
// table's folder (Read a byte per owner, Write the range over them,
// Transaction a byte of its own), and up to four files with their journal.
class TestTableOwner : public TORXTableFilesOwner {
public:
    TestTableOwner(TORXFileManager& files, TORXEngineManagerSettings& settings, const std::string& folder,
                   const std::string& name = "Orders")
        : files_(files), settings_(settings), folder_(EnsureTrailingBackslash(folder)), name_(name) {
        static int nextSlot = 0;
        slot_ = (::getpid() * 7 + nextSlot++) % 200;
    }
    ~TestTableOwner() override {
        for (auto& f : tableFiles) f.reset();
        journal.reset();
    }

    // Adds a file of the shape (and the journal with the first one, unless
    // the table is temporary or the file manager in memory).
    TestTableFile& AddFile(const TestTableFile::Shape& shape) {
        auto& slot = tableFiles[static_cast<size_t>(shape.Kind)];
        slot = std::make_unique<TestTableFile>(*this, shape);
        if (!journal && !temporary && !sessionTemporary && (journalInMemory || !files_.IsInMemory())) {
            journal = std::make_unique<TORXTableJournal>(*this, folder_ + name_ + settings_.TableExtension());
            for (auto& f : tableFiles)
                if (f) journal->Attach(*f);
        } else if (journal) {
            journal->Attach(*slot);
        }
        return *slot;
    }
    TestTableFile& File(std::int32_t kind) { return *tableFiles[static_cast<size_t>(kind)]; }

    std::string TableName() const override { return name_; }
    std::string TableTypeName() const override { return "table"; }
    bool IsTemporary() const override { return temporary; }
    bool IsSessionTemporary() const override { return sessionTemporary; }
    bool IsSystem() const override { return false; }
    bool IsEncrypted() const override { return encrypted; }
    bool IsReadOnly() const override { return readOnly; }
    void SetReadOnly(bool value) override { readOnly = value; }
    std::uint32_t StructureChecksum() const override { return checksum; }
    std::int32_t WorkingFlags() const override { return workingFlags; }
    std::int32_t OpenModeFlags() const override { return openMode; }
    std::string FilesFolder() const override { return folder_; }
    TORXFileManager& FileManager() override { return files_; }
    const TORXEngineManagerSettings& Settings() const override { return settings_; }
    TORXSessionServices& SessionServices() override { return services; }
    TORXCompressionManager& Compressor() override { return compressor; }
    bool UpdateProgress(std::int32_t percent) override {
        progress.push_back(percent);
        return stopAtProgress < 0 || percent < stopAtProgress;
    }
    bool CheckFilesChanged() override {
        ++filesChangedChecks;
        bool changed = false;
        // A file holding unwritten changes is not re-read (the table's
        // Transaction lock keeps other writers out meanwhile).
        for (auto& f : tableFiles)
            if (f && f->IsOpen() && f->UpdateMode() != tablefile::kModeUpdating && !f->NeedsFlush())
                changed = f->CheckHeaderChanged() || changed;
        return changed;
    }
    TORXTableJournal* Journal() override { return journal.get(); }

    bool HoldsReadLock() const override { return readHeld_; }
    void AcquireReadLock() override {
        if (!readHeld_) Take(kReadBase + slot_, 1);
        readHeld_ = true;
    }
    void ReleaseReadLock() override {
        if (readHeld_) Give(kReadBase + slot_, 1);
        readHeld_ = false;
    }
    bool AcquireTransactionLock() override {
        if (transactionHeld_) return false;
        Take(kTransaction, 1);
        return transactionHeld_ = true;
    }
    void ReleaseTransactionLock() override {
        if (transactionHeld_) Give(kTransaction, 1);
        transactionHeld_ = false;
    }
    bool AcquireWriteLock() override {
        if (writeHeld_) return false;
        Take(kReadBase, kReadSlots);
        ++writeLocks;
        return writeHeld_ = true;
    }
    void ReleaseWriteLock() override {
        if (writeHeld_) Give(kReadBase, kReadSlots);
        writeHeld_ = false;
    }

    bool journalInMemory = false;  // the fuzz target journals memory files
    bool temporary = false;
    bool sessionTemporary = false;
    bool encrypted = false;
    bool readOnly = false;
    std::uint32_t checksum = 0x5EED1234u;
    std::int32_t workingFlags = 0;
    std::int32_t openMode = 0;
    std::int32_t stopAtProgress = -1;
    std::vector<std::int32_t> progress;
    int filesChangedChecks = 0;
    int writeLocks = 0;
    RecordingServices services;
    TORXCompressionManager compressor;
    std::unique_ptr<TORXTableJournal> journal;
    std::array<std::unique_ptr<TestTableFile>, tablefile::kFileKindCount> tableFiles;

private:
    static constexpr std::int64_t kTransaction = 1;
    static constexpr std::int64_t kReadBase = 16;
    static constexpr std::int64_t kReadSlots = 256;

    TORXFileStream& LockStream() {
        if (!lockStream_) {
            const std::string path = folder_ + name_ + ".TLck";
            lockStream_ = files_.ManagedFileExists(path) ? files_.OpenManagedFile(path, false, false, false)
                                                         : files_.CreateManagedFile(path, false, false, false);
        }
        return *lockStream_;
    }
    void Take(std::int64_t offset, std::int64_t length) {
        for (int i = 0; i < 20'000; ++i) {
            if (LockStream().SetRangeLock(true, offset, length)) return;
            ::usleep(500);
        }
        throw EORXException(300, "Cannot lock the table " + name_);
    }
    void Give(std::int64_t offset, std::int64_t length) { LockStream().SetRangeLock(false, offset, length); }

    TORXFileManager& files_;
    TORXEngineManagerSettings& settings_;
    std::string folder_;
    std::string name_;
    int slot_ = 0;
    bool readHeld_ = false;
    bool transactionHeld_ = false;
    bool writeHeld_ = false;
    std::unique_ptr<TORXFileStream> lockStream_;
};

// The four kinds with small blocks: rows of 64, index pages of 128, BLOB and
// published-updates blocks of 32 bytes.
inline std::array<TestTableFile::Shape, 4> FourShapes(std::int32_t capacity = 16) {
    using namespace tablefile;
    return {{{tfkRows, RowHeaderSize(2), 64, capacity, false},
             {tfkIndex, IndexHeaderSize(1), 128, capacity, false},
             {tfkBlob, kBlobHeaderSize + 8, 32, capacity, false},
             {tfkPublish, kPublishHeaderSize + 8, 32, capacity, false}}};
}

}  // namespace halvo::testing
