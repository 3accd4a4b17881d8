/*
 * Decides whether a TIFF file can be imported, in two passes. ChainProblem first follows the
 * directory offsets by hand and counts the pages; ImportFileProblem then decodes the pages through
 * ReadTiffPagesInOrder and drops them. The order matters: the page reader simply stops when
 * libtiff can read no further directory, so a broken chain has to be found beforehand, and the
 * count of the first pass is the total given to proceed.
 */
#include "sbscanimport.h"

#include <cstdint>
#include <new>
#include <set>
#include <string>

#include "sbtiff.h"

namespace halvo {

namespace {

// Reads little- or big-endian numbers of the file; false past its end.
struct TReader {
    std::string_view bytes;
    bool little = true;
    bool Get(std::uint64_t at, int size, std::uint64_t& value) const {
        // Subtracting from the size, not adding to the offset, avoids a wrap: the offset comes
        // from the file and may be any 64-bit number.
        if (at > bytes.size() || bytes.size() - at < static_cast<std::uint64_t>(size)) return false;
        value = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint64_t b = static_cast<unsigned char>(bytes[at + static_cast<std::uint64_t>(i)]);
            value |= little ? b << (8 * i) : b << (8 * (size - 1 - i));
        }
        return true;
    }
};

// Walks the directory chain, counting its pages; empty when it is whole.
std::string ChainProblem(std::string_view bytes, int maxPages, int& pages) {
    pages = 0;
    if (bytes.size() < 8) return "it is not a TIFF file";
    TReader r{bytes, bytes[0] == 'I'};
    if (!((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))) return "it is not a TIFF file";
    std::uint64_t version = 0, offset = 0;
    r.Get(2, 2, version);
    const bool big = version == 43;
    if (version != 42 && !big) return "it is not a TIFF file";
    if (!r.Get(big ? 8 : 4, big ? 8 : 4, offset)) return "it is cut short";
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12, offsetSize = big ? 8 : 4;
    std::set<std::uint64_t> seen;
    if (offset == 0) return "it holds no page";
    while (offset != 0) {
        if (!seen.insert(offset).second) return "its pages refer to each other in a loop";
        if (++pages > maxPages) return "it holds more than " + std::to_string(maxPages) + " pages";
        std::uint64_t count = 0;
        if (!r.Get(offset, countSize, count)) return "it is cut short";
        // The offset of the next directory follows the entries: a classic directory at 8 with 10
        // entries has it at 8 + 2 + 120 = 130.
        const std::uint64_t next = offset + static_cast<std::uint64_t>(countSize) + count * static_cast<std::uint64_t>(entrySize);
        // The count is tested first, because a huge BigTIFF count could wrap the product above and
        // land inside the file.
        if (count > bytes.size() || !r.Get(next, offsetSize, offset)) return "it is cut short";
    }
    return {};
}

}  // namespace

std::string ImportFileProblem(std::string_view bytes, const TsbImportLimits& limits,
                              const std::function<bool(int, int)>& proceed) {
    int pages = 0;
    if (std::string chain = ChainProblem(bytes, limits.MaxPages, pages); !chain.empty()) return chain;
    std::string refused;
    try {
        std::uint64_t decoded = 0;
        const int read = ReadTiffPagesInOrder(
            bytes,
            [&](int index, std::uint64_t size) {
                if (proceed && !proceed(index, pages)) {
                    refused = kImportCheckAborted;
                    return false;
                }
                decoded += size;
                // Tested before the page is decoded, so the page that crosses the limit is not
                // decoded.
                if (decoded > limits.MaxDecodedBytes) {
                    refused = "its pages decode to more than " + std::to_string(limits.MaxDecodedBytes / (1024 * 1024)) +
                              " MB";
                    return false;
                }
                return true;
            },
            {});
        // Comes before the test of the page count, because a refusal at the first page also leaves
        // 0 pages read.
        if (!refused.empty()) return refused;
        if (read < 1) return "it holds no page";
    } catch (const ETiffError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return "it is too large";
    }
    return {};
}

}  // namespace halvo
