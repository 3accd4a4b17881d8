// Stores: named folders of files that the configuration defines. This unit
// holds the entry of a store listing (`TORXStoreFile`), the listing itself
// (`TORXStoreFilesList`, whose stream form is the reply of "List Store
// Files"), the decoding of backup and update file headers for a listing, and
// the abstract handle of one open store (`TORXStoreManager`) that the local
// store (orxlocal_store.h) and the remote store of the client/server layer
// implement.
//
// Stream form of a listing (little-endian; strings are an Int32 length and
// the characters):
//   Int32 entry count, then per entry: Int32 kind, string name, and
//   kind 0: Int64 created on, Int64 size, Int64 modified;
//   kind 1: string database name, string database path, Int64 created on,
//           string created by, Int32 compression level, Int64 size,
//           Int64 modified, Boolean includes catalog, 8-byte scaled catalog
//           version, Int32 table count, that many strings;
//   kind 2: as kind 1 without the Boolean and the catalog version;
//   other kinds: nothing more.
// The description is not part of the stream form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxcommon_crypto.h"
#include "orxcommon_handles.h"
#include "orxcommon_stream.h"

namespace halvo {

// Kinds of store files.
constexpr std::int32_t sfPlain = 0;
constexpr std::int32_t sfBackup = 1;
constexpr std::int32_t sfUpdate = 2;

class TORXStoreFile {
public:
    std::int32_t Kind = sfPlain;
    std::string Name;
    std::string Description;
    std::string DatabaseName;
    std::string DatabasePath;
    std::int64_t CreatedOn = 0;
    std::string CreatedBy;
    std::int32_t CompressionLevel = 0;
    std::int64_t Size = 0;
    std::int64_t Modified = 0;
    bool IncludesCatalog = false;
    std::int64_t CatalogVersion = 0;  // scaled by 10,000
    // One per table: the name, a tab and the size in bytes as decimal text.
    std::vector<std::string> Tables;

    std::int32_t TableCount() const { return static_cast<std::int32_t>(Tables.size()); }
    void SetTableCount(std::int32_t n);
    void Assign(const TORXStoreFile& other);
    bool operator==(const TORXStoreFile& other) const = default;

    void SaveToStream(TORXMemoryStream& stream) const;
    // Reads one entry. Every count and length is checked against the bytes
    // that remain first (error 1011); the entry is then partly filled.
    void LoadFromStream(TORXMemoryStream& stream);
};

class TORXStoreFilesList {
public:
    static constexpr std::int32_t CapacityStep = 64;

    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    std::int32_t Capacity() const { return capacity_; }
    TORXStoreFile& Get(std::int32_t i) { return *items_.at(static_cast<std::size_t>(i)); }
    const TORXStoreFile& Get(std::int32_t i) const { return *items_.at(static_cast<std::size_t>(i)); }

    void Clear();
    // Takes the entry.
    void Add(std::unique_ptr<TORXStoreFile> entry);
    void Assign(const TORXStoreFilesList& other);
    void SaveToStream(TORXMemoryStream& stream) const;
    // Clears the list, then reads the count and the entries. A count that the
    // remaining bytes cannot hold (each entry takes at least 8) raises 1011
    // before anything is allocated.
    void LoadFromStream(TORXMemoryStream& stream);

private:
    std::vector<std::unique_ptr<TORXStoreFile>> items_;
    std::int32_t capacity_ = 0;
};

// Fills the entry's backup (kind 1) or update (kind 2) fields from a header
// block (the bytes after the file's Int32 header length). Gives false, with
// the entry's kind left alone, when the block does not begin with the
// signature digest or when any length or count runs past the block.
bool DecodeStoreFileHeader(std::int32_t kind, TORXMemoryStream& header,
                           const TORXDigest& signature, TORXStoreFile& entry);

// The abstract handle of one open store; its handle lives in the session's
// store table.
class TORXStoreManager : public TORXHandleObject {
public:
    TORXStoreManager() = default;
    ~TORXStoreManager() override = default;

    bool Opened() const { return opened_; }
    TORXStoreFilesList& Files() { return files_; }

    // The base only sets and clears the opened flag.
    virtual void Open(std::int32_t lockType);
    virtual void Close(bool force);
    virtual void ListFiles(const std::string& mask) = 0;
    virtual std::int64_t BeginReadFile(const std::string& name) = 0;
    virtual std::int32_t ReadFile(TORXStream& stream, std::int32_t count) = 0;
    virtual void CancelReadFile() = 0;
    virtual void EndReadFile() = 0;
    virtual void BeginWriteFile(const std::string& name) = 0;
    virtual std::int32_t WriteFile(TORXStream& stream, std::int32_t count) = 0;
    virtual void CancelWriteFile() = 0;
    virtual void EndWriteFile() = 0;
    virtual void CopyFile(const std::string& fromName, const std::string& toName) = 0;
    virtual void RenameFile(const std::string& fromName, const std::string& toName) = 0;
    virtual void DeleteFile(const std::string& name) = 0;

private:
    bool opened_ = false;
    TORXStoreFilesList files_;
};

}  // namespace halvo
