#include "orxmemfilemgr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orxstring.h"

namespace halvo {

namespace {

constexpr std::int64_t kPage = TORXMemoryFile::PageSize;
// The most pages of one chunk: 64 KiB, small enough that the allocator
// serves chunks from its heap as it served single pages.
constexpr std::int64_t kMaxChunkPages = 4;

}  // namespace

TORXMemoryFile::TORXMemoryFile(TORXFileManager& manager) : TORXFile(manager) {}

void TORXMemoryFile::CheckGrowth(std::int64_t n) {
    if (n > Manager().MaxFileSize())
        Manager().RaiseTextError(FormatEngineMessage(
            "The file %s cannot grow beyond %s bytes",
            {Name(), std::to_string(Manager().MaxFileSize())}));
}

void TORXMemoryFile::TFreeChunk::operator()(std::uint8_t* p) const { std::free(p); }

void TORXMemoryFile::AddPages(std::int64_t wanted) {
    // The list of pages grows geometrically: a file written block by block
    // is not copied into a list one page longer at each new page.
    const auto pages = static_cast<size_t>(wanted / kPage);
    if (pages > pages_.capacity()) pages_.reserve(std::max(pages, pages_.capacity() * 2));
    while (capacity_ < wanted) {
        if (spare_ == 0) {
            // A chunk as large as the pages held (at least the pages
            // wanted, at most kMaxChunkPages unless more are wanted at
            // once): calloc's memory reads as zeros, often without being
            // written at all.
            const std::int64_t needed = (wanted - capacity_) / kPage;
            const std::int64_t count =
                std::max(needed, std::min(kMaxChunkPages, std::max<std::int64_t>(1, capacity_ / kPage)));
            auto* chunk =
                static_cast<std::uint8_t*>(std::calloc(static_cast<size_t>(count), static_cast<size_t>(kPage)));
            if (chunk == nullptr) throw std::bad_alloc();
            chunks_.emplace_back(chunk);
            spareAt_ = chunk;
            spare_ = count;
        }
        pages_.push_back(spareAt_);
        spareAt_ += kPage;
        --spare_;
        capacity_ += kPage;
    }
}

void TORXMemoryFile::SetPageCapacity(std::int64_t n) {
    TORXSectionGuard guard(section_);
    if (n <= 0) {
        pages_.clear();
        pages_.shrink_to_fit();
        chunks_.clear();
        chunks_.shrink_to_fit();
        spareAt_ = nullptr;
        spare_ = 0;
        capacity_ = 0;
        return;
    }
    CheckGrowth(n);
    const std::int64_t wanted = (n + kPage - 1) / kPage * kPage;
    if (capacity_ >= wanted) return;
    AddPages(wanted);
}

void TORXMemoryFile::GrowForWrite(std::int64_t to) {
    CheckGrowth(to);
    const std::int64_t wanted = (to + kPage - 1) / kPage * kPage;
    // New pages read as zeros: the gap before the write and the rest of its
    // last page need nothing more should the file grow over them.
    if (capacity_ < wanted) AddPages(wanted);
}

void TORXMemoryFile::ZeroRange(std::int64_t from, std::int64_t to) {
    to = std::min(to, capacity_);
    while (from < to) {
        const std::int64_t inPage = from % kPage;
        const std::int64_t n = std::min(kPage - inPage, to - from);
        std::memset(pages_[static_cast<size_t>(from / kPage)] + inPage, 0,
                    static_cast<size_t>(n));
        from += n;
    }
}

void TORXMemoryFile::SetSize(std::int64_t size) {
    TORXSectionGuard guard(section_);
    if (size > Manager().MaxFileSize())
        Manager().RaiseTextError(FormatEngineMessage(
            "The file %s cannot grow beyond %s bytes",
            {Name(), std::to_string(Manager().MaxFileSize())}));
    const std::int64_t old = TORXFile::GetSize();
    TORXFile::SetSize(size);
    // Bytes cut off read as zeros should the file grow again.
    if (size < old) ZeroRange(size, old);
    SetPageCapacity(size);
}

std::unique_ptr<TORXFileStream> TORXMemoryFile::CreateAndOpen() {
    TORXSectionGuard guard(section_);
    SetPageCapacity(0);
    return TORXFile::CreateAndOpen();
}

void TORXMemoryFile::CopyOut(std::int64_t from, std::int64_t count, void* dest) const {
    auto* out = static_cast<std::uint8_t*>(dest);
    while (count > 0) {
        const std::int64_t inPage = from % kPage;
        const std::int64_t n = std::min(kPage - inPage, count);
        std::memcpy(out, pages_[static_cast<size_t>(from / kPage)] + inPage,
                    static_cast<size_t>(n));
        out += n;
        from += n;
        count -= n;
    }
}

void TORXMemoryFile::CopyIn(std::int64_t to, std::int64_t count, const void* source) {
    const auto* in = static_cast<const std::uint8_t*>(source);
    while (count > 0) {
        const std::int64_t inPage = to % kPage;
        const std::int64_t n = std::min(kPage - inPage, count);
        std::memcpy(pages_[static_cast<size_t>(to / kPage)] + inPage, in,
                    static_cast<size_t>(n));
        in += n;
        to += n;
        count -= n;
    }
}

std::int64_t TORXMemoryFile::ReadIntoBuffer(TORXFileStream& stream, std::int64_t count,
                                            void* dest) {
    TORXSectionGuard guard(section_);
    if (dest == nullptr) return 0;
    const std::int64_t n = AdvanceForRead(stream, count);
    if (n > 0) CopyOut(stream.Position() - n, n, dest);
    return n;
}

std::int64_t TORXMemoryFile::PrepareWrite(TORXFileStream& stream, std::int64_t count) {
    const std::int64_t oldSize = GetSize();
    const std::int64_t from = stream.Position();
    // The pages grown for a write AdvanceForWrite then refuses stay zeroed
    // (its checks are repeated here only to grow for a write it allows).
    if (from >= 0 && count <= Manager().MaxFileSize() && from <= Manager().MaxFileSize() - count)
        GrowForWrite(from + count);
    const std::int64_t n = AdvanceForWrite(stream, count);
    const std::int64_t end = stream.Position();
    if (oldSize < end) SetPageCapacity(end);
    return n;
}

std::int64_t TORXMemoryFile::WriteFromBuffer(TORXFileStream& stream, const void* source,
                                             std::int64_t count) {
    TORXSectionGuard guard(section_);
    if (source == nullptr || count <= 0) return 0;
    const std::int64_t n = PrepareWrite(stream, count);
    CopyIn(stream.Position() - n, n, source);
    return n;
}

std::int64_t TORXMemoryFile::WriteGathered(TORXFileStream& stream, std::int64_t offset,
                                           std::span<const TORXWriteSpan> parts) {
    TORXSectionGuard guard(section_);
    std::int64_t count = 0;
    for (const TORXWriteSpan& part : parts) {
        if (part.Data == nullptr && part.Size > 0) return 0;
        count += std::max<std::int64_t>(part.Size, 0);
    }
    if (Seek(stream, 0, offset) != offset || count <= 0) return 0;
    const std::int64_t n = PrepareWrite(stream, count);
    std::int64_t to = stream.Position() - n;
    for (const TORXWriteSpan& part : parts) {
        if (part.Size <= 0) continue;
        CopyIn(to, part.Size, part.Data);
        to += part.Size;
    }
    return n;
}

std::unique_ptr<TORXFile> TORXMemoryFileManager::CreateFileObject() {
    return std::make_unique<TORXMemoryFile>(*this);
}

}  // namespace halvo
