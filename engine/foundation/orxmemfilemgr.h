// Files kept in memory, in pages of 16 KiB, and their manager. The manager
// keeps its files after their last stream closes, so their contents live as
// long as the manager; names it does not list are not found.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "orxfilemgr.h"

namespace halvo {

// A part of a gathered write: bytes that follow the part before it.
struct TORXWriteSpan {
    const void* Data = nullptr;
    std::int64_t Size = 0;
};

class TORXMemoryFile : public TORXFile {
public:
    static constexpr std::int32_t PageSize = 16384;

    explicit TORXMemoryFile(TORXFileManager& manager);

    void SetSize(std::int64_t size) override;
    std::unique_ptr<TORXFileStream> CreateAndOpen() override;
    std::int64_t ReadIntoBuffer(TORXFileStream& stream, std::int64_t count, void* dest) override;
    std::int64_t WriteFromBuffer(TORXFileStream& stream, const void* source,
                                 std::int64_t count) override;
    // The parts, one after the other, written at the offset as one write of
    // their bytes would (a seek, then the write): the bytes written. The
    // writer of a run of blocks need not copy them together first.
    std::int64_t WriteGathered(TORXFileStream& stream, std::int64_t offset,
                               std::span<const TORXWriteSpan> parts);

    // Grows the pages to hold n bytes (rounded up to whole pages); 0 or less
    // frees them all. The capacity never shrinks otherwise.
    void SetPageCapacity(std::int64_t n);
    std::int64_t Capacity() const { return capacity_; }
    // Pages the list of pages has room for without moving (at least the
    // pages held); it grows geometrically.
    std::size_t PageSlots() const { return pages_.capacity(); }

private:
    void CopyOut(std::int64_t from, std::int64_t count, void* dest) const;
    void CopyIn(std::int64_t to, std::int64_t count, const void* source);
    void ZeroRange(std::int64_t from, std::int64_t to);
    // Grows the pages to hold the bytes up to to, about to be written from
    // from on: only the gap before from is zeroed, the write fills the
    // bytes after it and those past to stay unzeroed.
    void GrowForWrite(std::int64_t from, std::int64_t to);
    // Zeroes the bytes not yet known zero up to end.
    void ZeroUpTo(std::int64_t end);
    // Grows the file for a write of count bytes at the stream's position and
    // moves the position past them; the count written (the bytes are left to
    // the caller to copy in, at the position less the count).
    std::int64_t PrepareWrite(TORXFileStream& stream, std::int64_t count);
    void CheckGrowth(std::int64_t n);
    void AddPages(std::int64_t wanted, bool zeroed);

    std::vector<std::unique_ptr<std::uint8_t[]>> pages_;
    std::int64_t capacity_ = 0;  // bytes the pages hold, a multiple of PageSize
    // Where the bytes that may hold old heap contents begin: every byte
    // from the logical size up to here is zero (a read never sees past the
    // size, and the file growing over these bytes zeroes them first).
    std::int64_t unzeroed_ = 0;
};

class TORXMemoryFileManager : public TORXFileManager {
public:
    explicit TORXMemoryFileManager(TORXEnvironment* environment)
        : TORXFileManager(environment) {}

    std::unique_ptr<TORXFile> CreateFileObject() override;
};

}  // namespace halvo
