// Fuzz target of the storage layer's decoders of outside bytes: the store
// file list (the reply of "List Store Files"), the headers of backup and
// update files read for a listing, single log records, and whole log files
// read from the oldest record to the newest. The first byte chooses the
// decoder; the rest is the input. A list that loads must save and load again
// to the same bytes; a record read once and written must read back the same
// every time after; nothing may read outside its input or its slot.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxlogmgr.h"
#include "orxmemfilemgr.h"
#include "orxstoremgr.h"

using namespace halvo;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;

namespace {

void Fill(TORXMemoryStream& stream, const std::string& bytes) {
    stream.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.SetCurrentPosition(0);
}

std::string Bytes(const TORXMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

void StoreList(const std::string& bytes) {
    TORXMemoryStream in;
    Fill(in, bytes);
    TORXStoreFilesList list;
    try {
        list.LoadFromStream(in);
    } catch (const EORXException&) {
        return;
    }
    TORXMemoryStream first, second;
    list.SaveToStream(first);
    first.SetCurrentPosition(0);
    TORXStoreFilesList again;
    again.LoadFromStream(first);
    again.SaveToStream(second);
    Require(Bytes(first) == Bytes(second), "store list round trip", Bytes(first), Bytes(second));
}

void Header(std::int32_t kind, const std::string& bytes) {
    TORXDigest signature;
    signature.DigestText(DefaultEngineSignature);
    TORXMemoryStream header;
    // Most inputs would stop at the signature: put it in front.
    signature.WriteToStream(header);
    header.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    header.SetCurrentPosition(0);
    TORXStoreFile entry;
    if (!DecodeStoreFileHeader(kind, header, signature, entry)) {
        Require(entry.Kind == sfPlain, "a refused header changed the entry");
        return;
    }
    TORXMemoryStream saved;
    entry.SaveToStream(saved);
    saved.SetCurrentPosition(0);
    TORXStoreFile back;
    back.LoadFromStream(saved);
    entry.Description.clear();
    Require(back == entry, "decoded entry round trip");
}

void LogRecord(const std::string& bytes) {
    std::uint8_t slot[LogSlotSize] = {};
    std::memcpy(slot, bytes.data(), std::min<std::size_t>(bytes.size(), LogSlotSize));
    TORXLogEvent first;
    first.LoadFromSlot(slot);
    first.SaveToSlot(slot);
    TORXLogEvent second, third;
    second.LoadFromSlot(slot);
    second.SaveToSlot(slot);
    third.LoadFromSlot(slot);
    Require(second == third, "log record round trip");
}

class LogObject : public TORXLockableConfigObject {
public:
    LogObject() : TORXLockableConfigObject(nullptr) { StoreName("Log"); }
    std::int64_t GetLockOffset(std::uint8_t type) const override {
        return GetLockRangeOffset(TORXLockObject::Log, type, 1);
    }
    std::int64_t GetLockLength(std::uint8_t type) const override {
        return GetLockRangeLength(TORXLockObject::Log, type);
    }
};

void LogFile(std::uint8_t sizeChoice, const std::string& bytes) {
    TORXMemoryFileManager files(nullptr);
    {
        auto file = files.CreateManagedFile("mem/cfg.log", false, false, false);
        file->WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    TORXConfig owner;
    LogObject object;
    TORXLockManager locks(files, "mem/cfg.lck", &owner);
    locks.Open();
    TORXLogManager log(object, files, locks, "mem/cfg.log");
    // Small maxima make short inputs wrap.
    log.SetMaxFileSize(4 + 512 * (1 + sizeChoice % 8));
    log.Open();
    log.BeginRead();
    TORXLogEvent event;
    std::int32_t records = 0;
    for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) ++records;
    log.EndRead();
    Require(records <= log.SlotCount(), "more records read than the log has slots");
    TORXLogEvent appended;
    appended.Description = "after";
    log.WriteEvent(appended);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::uint8_t choice = input.Byte();
    const std::uint8_t extra = input.Byte();
    const std::string bytes = input.Rest();
    try {
        switch (choice % 5) {
            case 0: StoreList(bytes); break;
            case 1: Header(sfBackup, bytes); break;
            case 2: Header(sfUpdate, bytes); break;
            case 3: LogRecord(bytes); break;
            case 4: LogFile(extra, bytes); break;
        }
    } catch (const EORXException&) {
        // Refusing bad bytes with an engine error is the expected outcome.
    }
    return 0;
}
