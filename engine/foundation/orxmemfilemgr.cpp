#include "orxmemfilemgr.h"

#include <algorithm>
#include <cstring>

#include "orxstring.h"

namespace halvo {

namespace {

constexpr std::int64_t kPage = TORXMemoryFile::PageSize;

}  // namespace

TORXMemoryFile::TORXMemoryFile(TORXFileManager& manager) : TORXFile(manager) {}

void TORXMemoryFile::CheckGrowth(std::int64_t n) {
    if (n > Manager().MaxFileSize())
        Manager().RaiseTextError(FormatEngineMessage(
            "The file %s cannot grow beyond %s bytes",
            {Name(), std::to_string(Manager().MaxFileSize())}));
}

void TORXMemoryFile::AddPages(std::int64_t wanted, bool zeroed) {
    // The list of pages grows geometrically: a file written block by block
    // is not copied into a list one page longer at each new page.
    const auto pages = static_cast<size_t>(wanted / kPage);
    if (pages > pages_.capacity()) pages_.reserve(std::max(pages, pages_.capacity() * 2));
    // Zeroed pages after bytes all known zero extend them.
    const bool extend = zeroed && unzeroed_ == capacity_;
    while (capacity_ < wanted) {
        pages_.push_back(zeroed ? std::make_unique<std::uint8_t[]>(static_cast<size_t>(kPage))
                                : std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<size_t>(kPage)));
        capacity_ += kPage;
    }
    if (extend) unzeroed_ = capacity_;
}

void TORXMemoryFile::SetPageCapacity(std::int64_t n) {
    TORXSectionGuard guard(section_);
    if (n <= 0) {
        pages_.clear();
        pages_.shrink_to_fit();
        capacity_ = 0;
        unzeroed_ = 0;
        return;
    }
    CheckGrowth(n);
    const std::int64_t wanted = (n + kPage - 1) / kPage * kPage;
    if (capacity_ >= wanted) return;
    AddPages(wanted, true);
}

void TORXMemoryFile::GrowForWrite(std::int64_t from, std::int64_t to) {
    CheckGrowth(to);
    const std::int64_t wanted = (to + kPage - 1) / kPage * kPage;
    if (capacity_ < wanted) AddPages(wanted, false);
    // The gap before the write reads as zeros; what follows it is left
    // unzeroed (the next write at the end usually fills it) and zeroed only
    // when the file grows over it otherwise.
    if (from > unzeroed_) {
        ZeroRange(unzeroed_, from);
        unzeroed_ = from;
    }
}

void TORXMemoryFile::ZeroUpTo(std::int64_t end) {
    if (end <= unzeroed_) return;
    ZeroRange(unzeroed_, end);
    unzeroed_ = std::min(end, capacity_);
}

void TORXMemoryFile::ZeroRange(std::int64_t from, std::int64_t to) {
    to = std::min(to, capacity_);
    while (from < to) {
        const std::int64_t inPage = from % kPage;
        const std::int64_t n = std::min(kPage - inPage, to - from);
        std::memset(pages_[static_cast<size_t>(from / kPage)].get() + inPage, 0,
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
    // Bytes cut off read as zeros should the file grow again; bytes grown
    // over read as zeros.
    if (size < old) ZeroRange(size, old);
    SetPageCapacity(size);
    ZeroUpTo(size);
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
        std::memcpy(out, pages_[static_cast<size_t>(from / kPage)].get() + inPage,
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
        std::memcpy(pages_[static_cast<size_t>(to / kPage)].get() + inPage, in,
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
    // Pages the write fills are not zeroed first (the checks are those of
    // AdvanceForWrite, which raises for a write it refuses).
    const std::int64_t known = unzeroed_;
    if (from >= 0 && count <= Manager().MaxFileSize() && from <= Manager().MaxFileSize() - count) {
        GrowForWrite(from, from + count);
        // The write fills its bytes (the caller copies them in): the size
        // growing over them need not zero them first.
        unzeroed_ = std::max(unzeroed_, std::min(from + count, capacity_));
    }
    std::int64_t n = 0;
    try {
        n = AdvanceForWrite(stream, count);
    } catch (...) {
        // A refused write leaves what it added past the bytes known zero.
        unzeroed_ = std::min(unzeroed_, std::max(known, GetSize()));
        throw;
    }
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
