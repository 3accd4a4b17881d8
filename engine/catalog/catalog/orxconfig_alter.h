// The bit set of what an ALTER TABLE requires (a base table's AlterActions).
// The comparison routines of columns, constraints and table storage set the
// bits on the working copy; the statement adds the bits of moved columns and
// restarted identities; the database manager acts on them when it commits.
//
//   bit  value    set when                                   commit does
//    0   0x1      any change of the stored form              new structure checksum, rebuild the table
//    1   0x2      Encrypted changed                          copy all rows into new files
//    2   0x4      BLOB block size or compression, a column's rewrite the rows
//                 stored form changed, a column moved
//    3   0x8      dependent indexes or key constraints       rebuild indexes (with bit 4 or 11)
//    4   0x10     IndexPageSize changed                      rebuild all indexes
//    5   0x20     publish block size or compression changed  rebuild the published-updates log
//    6   0x40     an identity restart was asked              restart the identity sequences
//    7   0x80     a column was altered or moved              checksum update without rebuild (bit 0 clear)
//    9   0x200    a column was altered
//   11   0x800    a plain or text index depends on a changed column   rebuild those indexes
//   12   0x1000   rows must be checked again                 check the rows (with bit 16 or 17)
//   14   0x4000   a key constraint depends on a changed column   with bit 12, rebuild its index
//   17   0x20000  NOT NULL switched on, or a check constraint depends on a changed column   check the rows
#pragma once

#include <cstdint>

namespace halvo {

constexpr std::int32_t aaStoredForm = 0x1;
constexpr std::int32_t aaEncryption = 0x2;
constexpr std::int32_t aaRewriteRows = 0x4;
constexpr std::int32_t aaRebuildDependentIndexes = 0x8;
constexpr std::int32_t aaIndexPageSize = 0x10;
constexpr std::int32_t aaPublishLog = 0x20;
constexpr std::int32_t aaRestartIdentity = 0x40;
constexpr std::int32_t aaColumnChanged = 0x80;
constexpr std::int32_t aaColumnAltered = 0x200;
constexpr std::int32_t aaRebuildColumnIndexes = 0x800;
constexpr std::int32_t aaCheckRows = 0x1000;
constexpr std::int32_t aaRebuildKeyIndexes = 0x4000;
constexpr std::int32_t aaCheckConstraintRows = 0x20000;

// The combinations the comparisons answer.
// A key constraint whose columns changed: stored form, indexes, rows, key index.
constexpr std::int32_t aaKeyConstraintChanged =
    aaStoredForm | aaRebuildDependentIndexes | aaCheckRows | aaRebuildKeyIndexes;  // 0x5009
// A foreign key whose target or actions changed: rows and key index.
constexpr std::int32_t aaForeignKeyTargetChanged = aaCheckRows | aaRebuildKeyIndexes;  // 0x5000
// A check constraint whose condition changed.
constexpr std::int32_t aaCheckConditionChanged = aaCheckRows | aaCheckConstraintRows;  // 0x21000

static_assert(aaKeyConstraintChanged == 0x5009);
static_assert(aaForeignKeyTargetChanged == 0x5000);
static_assert(aaCheckConditionChanged == 0x21000);

}  // namespace halvo
