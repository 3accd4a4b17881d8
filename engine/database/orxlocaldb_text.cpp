// IMPORT TABLE and EXPORT TABLE on the local database: a table's rows to
// and from a text file of a store. The store opens the file (its names
// never leave the store's folder, 600) and the table's cursor reads or
// writes it (orxlocal_cursor_text.cpp); this unit keeps the checks, the
// order of steps and the status reports around them.
//
// A local store hands its open file to the cursor; any other store (one on
// another server, reached through the store manager's file requests) is read
// and written through TStoreFileStream, in pieces of at most 64 KB.
//
// An export writes under the store's temporary name, so a failed or
// stopped export leaves no file (and the previous file of that name as it
// was). Every path frees the cursor and closes the store.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orxcommon_stream.h"
#include "orxconfig_table.h"
#include "orxcursor.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocal_cursor.h"
#include "orxlocal_store.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxstoremgr.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

// The file a store manager is reading or writing, as a stream over its
// ReadFile and WriteFile. Reading fetches the file's pieces in order and
// keeps the last one, so a reader may step back within it (the import looks
// at the first two bytes for a byte-order mark and starts again); a position
// before the piece reads nothing. A write hands its bytes to the store at
// once and answers the count the store took.
class TStoreFileStream final : public TORXStream {
public:
    TStoreFileStream(TORXStoreManager& store, std::int64_t size) : store_(store), size_(size) {}

    std::int64_t GetCurrentPosition() const override { return position_; }
    void SetCurrentPosition(std::int64_t position) override {
        position_ = std::clamp<std::int64_t>(position, 0, size_);
    }
    std::int64_t GetSize() const override { return size_; }
    void SetSize(std::int64_t size) override { size_ = std::max<std::int64_t>(size, 0); }
    std::int64_t Seek(std::int32_t origin, std::int64_t offset) override {
        const std::int64_t base = origin == soFromCurrent ? position_ : origin == soFromEnd ? size_ : 0;
        SetCurrentPosition(base + offset);
        return position_;
    }
    std::int32_t ReadIntoBytes(TORXBytes& bytes, std::int32_t offset, std::int32_t count) override {
        const std::int64_t room = static_cast<std::int64_t>(bytes.size()) - offset;
        if (offset < 0 || room <= 0 || count <= 0) return 0;
        return ReadIntoBuffer(bytes.data() + offset, static_cast<std::int32_t>(std::min<std::int64_t>(count, room)));
    }
    std::int32_t ReadIntoBuffer(void* buffer, std::int32_t count) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::int32_t total = 0;
        while (total < count && position_ < size_) {
            const std::int64_t pieceEnd = pieceStart_ + piece_.GetSize();
            if (position_ >= pieceStart_ && position_ < pieceEnd) {
                const std::int32_t n =
                    static_cast<std::int32_t>(std::min<std::int64_t>(count - total, pieceEnd - position_));
                std::memcpy(out + total, piece_.Memory() + (position_ - pieceStart_), static_cast<std::size_t>(n));
                total += n;
                position_ += n;
                continue;
            }
            // Only the piece after the last one can be fetched.
            if (position_ != fetched_) break;
            piece_.Rewind();
            const std::int32_t want =
                static_cast<std::int32_t>(std::min<std::int64_t>(StoreCopyPieceSize, size_ - fetched_));
            const std::int32_t got = store_.ReadFile(piece_, want);
            if (got <= 0) break;
            piece_.SetSize(got);
            pieceStart_ = fetched_;
            fetched_ += got;
        }
        return total;
    }
    std::int32_t WriteFromBytes(const TORXBytes& bytes, std::int32_t offset, std::int32_t count) override {
        const std::int64_t room = static_cast<std::int64_t>(bytes.size()) - offset;
        if (offset < 0 || room <= 0 || count <= 0) return 0;
        return WriteFromBuffer(bytes.data() + offset, static_cast<std::int32_t>(std::min<std::int64_t>(count, room)));
    }
    std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) override {
        const auto* in = static_cast<const std::uint8_t*>(buffer);
        std::int32_t total = 0;
        while (total < count) {
            const std::int32_t n = std::min(count - total, StoreCopyPieceSize);
            piece_.Rewind();
            piece_.WriteFromBuffer(in + total, n);
            piece_.SetCurrentPosition(0);
            const std::int32_t written = std::clamp(store_.WriteFile(piece_, n), 0, n);
            total += written;
            if (written != n) break;
        }
        position_ += total;
        size_ = std::max(size_, position_);
        return total;
    }

private:
    TORXStoreManager& store_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    // The piece last fetched, the file position it starts at, and the
    // position the next fetch starts at.
    TORXMemoryStream piece_;
    std::int64_t pieceStart_ = 0;
    std::int64_t fetched_ = 0;
};

}  // namespace

bool TORXLocalDatabaseManager::TransferTable(bool import, const TORXTextTransfer& transfer) {
    TORXStoreManager* store = nullptr;
    bool transferring = false;
    std::unique_ptr<TORXCursor> cursor;
    std::unique_ptr<TStoreFileStream> pieces;
    const TORXConfigObject* reported = nullptr;
    auto report = [&](std::int32_t phase) {
        if (reported == nullptr) return;
        if (import)
            session_.ReportImportStatus(phase, *reported);
        else
            session_.ReportExportStatus(phase, *reported);
    };
    auto cleanup = [&](TORXFirstError& errors) {
        cursor.reset();
        if (store != nullptr) errors.Run([&] { session_.CloseStore(store); });
    };
    bool completed = false;
    try {
        store = session_.OpenStore(transfer.StoreName, ltShared, false);
        std::int64_t size = 0;
        if (import)
            size = store->BeginReadFile(transfer.FileName);
        else
            store->BeginWriteFile(transfer.FileName);
        transferring = true;
        // A store on another server keeps the local manager's bookkeeping
        // but holds no open file of its own.
        auto* localStore = dynamic_cast<TORXLocalStoreManager*>(store);
        TORXStream* localFile = localStore != nullptr ? localStore->Stream() : nullptr;
        if (localFile == nullptr) pieces = std::make_unique<TStoreFileStream>(*store, size);
        TORXStream& file = localFile != nullptr ? *localFile : static_cast<TORXStream&>(*pieces);

        cursor = OpenTableCursor(transfer.SchemaName, transfer.TableName, !import);
        auto* local = dynamic_cast<TORXLocalCursor*>(cursor.get());
        if (local == nullptr)
            RaiseEngineError(errc::Cursor, FormatEngineMessage("The table %s cannot be transferred to or from a file",
                                                               {transfer.TableName}));
        TORXVirtualTableManager& manager = local->TableManager();
        if (import) {
            manager.CheckNotReadOnly(FormatEngineMessage("IMPORT TABLE %s", {manager.Table().Name()}));
            CheckNotSystemObject(manager.Table());
        }
        reported = &manager.Table();
        report(kStatusStarted);
        if (import)
            completed = local->ImportFromFile(file, transfer.FileName, transfer.Columns, transfer.MaxRows,
                                              transfer.Headers, transfer.FalseText, transfer.TrueText,
                                              transfer.DecimalChar, transfer.PmText, transfer.AmText,
                                              transfer.TimeFormat, transfer.DateFormat, transfer.QuoteChar,
                                              transfer.Delimiter, transfer.Encoding, transfer.Format);
        else
            completed = local->ExportToFile(file, transfer.FileName, transfer.Columns, transfer.MaxRows,
                                            transfer.Headers, transfer.FalseText, transfer.TrueText,
                                            transfer.DecimalChar, transfer.PmText, transfer.AmText,
                                            transfer.TimeFormat, transfer.DateFormat, transfer.QuoteChar,
                                            transfer.Delimiter, transfer.Encoding, transfer.Format);
        transferring = false;
        if (completed) {
            if (import)
                store->EndReadFile();
            else
                store->EndWriteFile();
            report(kStatusDone);
        } else {
            if (import)
                store->CancelReadFile();
            else
                store->CancelWriteFile();
            report(kStatusFailed);
        }
    } catch (...) {
        TORXFirstError errors;
        Quietly([&] { report(kStatusFailed); });
        if (transferring) {
            if (import)
                Quietly([&] { store->CancelReadFile(); });
            else
                Quietly([&] { store->CancelWriteFile(); });
        }
        cleanup(errors);
        throw;
    }
    TORXFirstError errors;
    cleanup(errors);
    errors.Rethrow();
    return completed;
}

bool TORXLocalDatabaseManager::ImportTable(const TORXTextTransfer& transfer) { return TransferTable(true, transfer); }

bool TORXLocalDatabaseManager::ExportTable(const TORXTextTransfer& transfer) { return TransferTable(false, transfer); }

}  // namespace halvo
