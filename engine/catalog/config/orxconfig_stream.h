// The object stream: the binary record tree in which the configuration and
// every catalog persist, written into an engine memory stream.
//
// Encodings (little-endian, no alignment, nothing between fields):
//   Int32 4 bytes; Int64 8 bytes; Boolean 1 byte written 0 or 1, any non-zero
//   byte reads true; Text an Int32 length n then n bytes (no terminator);
//   Currency an Int64 holding the value times 10,000; Timestamp an Int64.
//
// Base record of every object (full form):
//   ID Int32 | Name Text, Description Text (only when the class HasName) |
//   Hidden Boolean | ReadOnly Boolean
// Structure-only form (written, never read): Name Text (when HasName) |
// Hidden Boolean; subclasses pass the flag on to their member lists.
// Collection record (owning lists only): Int32 count of the items that are
// not System, then their records in list order. Engine-made (System) items are
// never written: the roots make them at construction and they survive every
// reload.
//
// A root stream starts with its format version; while it is read every object
// asks GetVersion, which answers the stream's version, so each class reads
// exactly what that version wrote. The engine writes 2.05 (20500) and refuses
// newer streams with error 100.
//
// Reload merges the stored items into the objects already in memory (see
// TORXConfigObjects::LoadFromStream in orxconfig_stream.cpp), so references to
// objects whose key is still stored survive.
//
// Stored counts are outside input: a count below 0, not below the list's
// maximum, or larger than the remaining bytes can hold raises error 601 before
// the list is touched.
#pragma once

#include <cstdint>

#include "orxconfig_object.h"

namespace halvo {

// Format versions are Currency values: 2.05 is 20500.
constexpr std::int64_t FormatVersion(std::int32_t major, std::int32_t minor) {
    return static_cast<std::int64_t>(major) * 10000 + static_cast<std::int64_t>(minor) * 100;
}
// The layout this engine writes and the newest it reads.
constexpr std::int64_t kEngineFormatVersion = FormatVersion(2, 5);
// Thresholds at which fields were added.
constexpr std::int64_t kFormatVersion100 = FormatVersion(1, 0);
constexpr std::int64_t kFormatVersion102 = FormatVersion(1, 2);
constexpr std::int64_t kFormatVersion103 = FormatVersion(1, 3);
constexpr std::int64_t kFormatVersion104 = FormatVersion(1, 4);
constexpr std::int64_t kFormatVersion107 = FormatVersion(1, 7);
constexpr std::int64_t kFormatVersion200 = FormatVersion(2, 0);
constexpr std::int64_t kFormatVersion203 = FormatVersion(2, 3);
constexpr std::int64_t kFormatVersion204 = FormatVersion(2, 4);

// The text of error 100 for a stream written by a newer engine.
inline constexpr const char* kNewerVersionText =
    "The object has been updated by a newer version of the engine";

// The smallest record any object writes: ID, Hidden and ReadOnly.
constexpr std::int32_t kMinimumRecordSize = 6;

// Capacity of the stream the structure checksum is computed in.
constexpr std::int32_t kStructureStreamCapacity = 16384;

// The record every root begins with: its format version (Currency), then its
// ID counter (Int32). Reading refuses a newer version through the root's
// RaiseMetadataError before anything is stored.
void WriteRootHeader(TORXMemoryStream& stream, std::int64_t version, std::int32_t nextID);
void ReadRootHeader(TORXConfigObject& root, TORXMemoryStream& stream, std::int64_t& version,
                    std::int32_t& nextID);

}  // namespace halvo
