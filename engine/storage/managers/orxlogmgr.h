// The engine log: one circular file of fixed 512-byte records per
// configuration, shared by every session and process that uses the
// configuration. Writers append under the log object's Transaction lock of
// the configuration lock file and write the slot and the header under its
// Write lock; readers hold its Read lock and read from the oldest record to
// the newest.
//
// File layout (little-endian):
//   offset 0                  Int32 next slot (1 in a new or empty log)
//   4 + (n - 1) * 512         slot n, one record
// The file never grows past the maximum size: when slot n would end beyond
// it, the file is cut to 4 + (n - 1) * 512 bytes and writing starts again at
// slot 1; after that slot n - 1 holds the newest record and slot n the
// oldest.
//
// A record: category, function (the request code), error code (Int32 each),
// description, timestamp (Int64), version (8-byte scaled decimal), build
// (Int32), product type, user, process, thread ID, session ID (Int32 each),
// session name, session description, IP address, encrypted (1 byte); strings
// are an Int32 length and the characters. Each string is cut to its stored
// maximum, and a record that would still pass 512 bytes is shortened from
// its last strings (IP address, session description, session name, process,
// user, product type), the description last. The rest of a slot is zeros.
// Reading never looks past a slot, so a damaged record cannot spill into the
// next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxcommon_stream.h"

namespace halvo {

class TORXEngineSessionManager;
class TORXFileManager;
class TORXFileStream;
class TORXLockManager;
class TORXLockableConfigObject;

constexpr std::int32_t LogSlotSize = 512;
constexpr std::int32_t LogHeaderSize = 4;
constexpr std::int32_t LogReadSlots = 63;

// Log categories.
constexpr std::int32_t lgInformation = 0;
constexpr std::int32_t lgWarning = 1;
constexpr std::int32_t lgError = 2;

// Stored maxima of the record's strings.
constexpr std::int32_t LogMaxDescription = 300;
constexpr std::int32_t LogMaxProductType = 10;
constexpr std::int32_t LogMaxUser = 30;
constexpr std::int32_t LogMaxProcess = 30;
constexpr std::int32_t LogMaxSessionName = 30;
constexpr std::int32_t LogMaxSessionDescription = 60;
constexpr std::int32_t LogMaxIPAddress = 16;
// A Warning longer than LogMaxDescription goes on in the records after its
// first, each of them beginning so; the pieces without it make the whole.
inline constexpr char LogContinued[] = "(continued) ";

class TORXLogEvent {
public:
    std::int32_t Category = lgInformation;
    std::int32_t Function = 0;
    std::int32_t ErrorCode = 0;
    std::string Description;
    std::int64_t LogTimeStamp = 0;
    std::int64_t Version = 0;  // scaled by 10,000
    std::int32_t Build = 0;
    std::string ProductType;
    std::string User;
    std::string Process;
    std::int32_t ThreadID = 0;
    std::int32_t SessionID = 0;
    std::string SessionName;
    std::string SessionDescription;
    std::string IPAddress;
    bool Encrypted = false;

    bool operator==(const TORXLogEvent&) const = default;

    // "Information", "Warning", "Error", or empty for another category.
    std::string GetCategoryName() const;
    // The request name of the function code (empty when it has none).
    std::string GetFunctionName() const;

    // Writes the record into a slot of exactly LogSlotSize bytes (zeroed
    // first), shortened as the unit describes.
    void SaveToSlot(std::uint8_t* slot) const;
    // Reads a record from a slot of LogSlotSize bytes; nothing beyond it.
    void LoadFromSlot(const std::uint8_t* slot);
};

using TORXLogChangeEvent = std::function<void(TORXLockableConfigObject& log)>;

class TORXLogManager {
public:
    // The manager neither owns the log object nor the lock and file managers.
    TORXLogManager(TORXLockableConfigObject& log, TORXFileManager& fileManager, TORXLockManager& lockManager,
                   const std::string& logFileName);
    virtual ~TORXLogManager();
    TORXLogManager(const TORXLogManager&) = delete;
    TORXLogManager& operator=(const TORXLogManager&) = delete;

    TORXLockableConfigObject& Log() const { return log_; }
    bool Opened() const { return stream_ != nullptr; }
    std::int32_t MaxFileSize() const { return maxFileSize_; }
    void SetMaxFileSize(std::int32_t bytes) { maxFileSize_ = bytes; }
    // Slots the file can hold: (maximum size - 4) / 512.
    std::int32_t SlotCount() const;
    std::int32_t NextSlot() const { return nextSlot_; }
    void SetOnChange(TORXLogChangeEvent handler) { onChange_ = std::move(handler); }
    const std::string& LogFileNameAsSet() const { return logFileName_; }

    virtual std::string GetLogFileName();
    [[noreturn]] virtual void RaiseReadOnlyError();

    void Open();
    void Close();
    // Closes and deletes the file.
    void DeleteLogFile();

    // Appends one record (a Warning longer than LogMaxDescription: one
    // record per piece of its text, under one lock, so none is lost); error
    // 101 when the log is read-only, 300 when its locks cannot be had. On an
    // error nothing was appended, or the records are complete and only the
    // header was not advanced.
    void WriteEvent(const TORXLogEvent& event);

    // Nested read access: the outermost BeginRead takes the Read lock and
    // refreshes the header; the matching EndRead releases it.
    void BeginRead();
    void EndRead();
    // The oldest record, then each newer one; false after the newest.
    bool ReadFirstEvent(TORXLogEvent& event);
    bool ReadNextEvent(TORXLogEvent& event);
    // Reads the header again; when another writer moved the next slot, calls
    // the change hook and answers true.
    bool RefreshHeader();

protected:
    virtual void OpenLogFile();
    virtual void CloseLogFile();

private:
    void BeginWrite();
    void EndWrite(const std::vector<TORXLogEvent>& events);
    void CancelWrite();
    // The header's next slot, or 1 when it lies outside 1 to SlotCount() + 1.
    std::int32_t ReadHeader();
    void WriteSlot();
    void WriteHeader();
    bool FillReadBuffer();
    void CheckOpen();

    TORXLockableConfigObject& log_;
    TORXLockManager& lockManager_;
    TORXFileManager& fileManager_;
    std::string logFileName_;
    std::unique_ptr<TORXFileStream> stream_;
    std::int32_t maxFileSize_;
    std::int32_t nextSlot_ = 1;
    std::int32_t readSlot_ = 1;
    bool wrapped_ = false;
    TORXMemoryStream readBuffer_;
    std::uint8_t record_[LogSlotSize] = {};
    bool writeLocked_ = false;
    std::int32_t readCount_ = 0;
    TORXLogChangeEvent onChange_;
};

// The log manager of a local session: the file is named by the session's
// settings (ConfigName and LogExtension, next to the configuration or private
// to the process or session) and sized by its MaxLogFileSize.
class TORXLocalLogManager : public TORXLogManager {
public:
    TORXLocalLogManager(TORXLockableConfigObject& log, TORXEngineSessionManager& session,
                        TORXFileManager& fileManager, TORXLockManager& lockManager);
    TORXEngineSessionManager& Session() const { return session_; }
    std::string GetLogFileName() override;

private:
    TORXEngineSessionManager& session_;
};

}  // namespace halvo
