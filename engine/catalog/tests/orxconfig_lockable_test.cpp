// Lockable objects: where each object's locks lie in the two lock files,
// the retry table, held-lock flags and use counts, the lock errors, and the
// Attributes text.
#include "orxconfig_lockable.h"

#include <gtest/gtest.h>

#include "catalog_test_objects.h"
#include "orxconfig_catalog.h"
#include "orxerror.h"

namespace halvo {
namespace {

using testing::ConfigWithUsers;
using testing::ErrorOf;

// Checks the byte range for a kind of object, a lock type and an object number. In the table,
// users, jobs, stores and modules sit in blocks of 4096 slots of 4096 bytes, so jobs begin at
// 12290 + 4096 * 4096 = 16789506. User 2 lies one slot after user 1, at 12290 + 4096 = 16386.
// Transaction locks on tables are one byte wide, so table 3 has 16789505 + 2 = 16789507, and the
// database's 4096-byte transaction range covers that byte.
TEST(LockRanges, EveryObjectLocksWhereTheLayoutSays) {
    using O = TORXLockObject;
    struct Case {
        O object;
        std::uint8_t type;
        std::int32_t number;
        // Offset 0 with length 0 means the object has no range for that lock type; the unknown
        // type 9 gets the same answer as ltNone.
        std::int64_t offset, length;
    } cases[] = {
        {O::Configuration, ltTransaction, 1, 4096, 1},
        {O::Configuration, ltRead, 1, 4097, 4096},
        {O::Configuration, ltWrite, 1, 4097, 4096},
        {O::Configuration, ltShared, 1, 0, 0},
        {O::Log, ltTransaction, 1, 8193, 1},
        {O::Log, ltWrite, 1, 8194, 4096},
        {O::User, ltShared, 1, 12290, 4096},
        {O::User, ltExclusive, 2, 16386, 4096},
        {O::User, ltRead, 1, 0, 0},
        {O::Job, ltShared, 1, 16789506, 4096},
        {O::Store, ltExclusive, 3, 33566722 + 2 * 4096, 4096},
        {O::Module, ltShared, 1, 50343938, 4096},
        {O::Database, ltShared, 1, 4096, 4096},
        {O::Database, ltTransaction, 1, 16789505, 4096},
        {O::Database, ltRead, 1, 16793601, 16777216},
        {O::Catalog, ltTransaction, 1, 8192, 1},
        {O::Catalog, ltWrite, 1, 8193, 4096},
        {O::Catalog, ltExclusive, 1, 0, 0},
        {O::Table, ltExclusive, 1, 12289, 4096},
        {O::Table, ltTransaction, 3, 16789507, 1},
        {O::Table, ltRead, 2, 16793601 + 4096, 4096},
        {O::View, ltShared, 2, 12289 + 4096, 4096},
        {O::View, ltRead, 1, 0, 0},
        {O::Routine, ltShared, 1, 33570817, 4096},
        {O::Routine, ltNone, 1, 0, 0},
        {O::Routine, 9, 1, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetLockRangeOffset(c.object, c.type, c.number), c.offset)
            << int(c.object) << "/" << int(c.type) << "/" << c.number;
        EXPECT_EQ(GetLockRangeLength(c.object, c.type), c.length)
            << int(c.object) << "/" << int(c.type);
    }
}

// The two roots take no number and must give the same figures as the table above for number 1,
// such as 4097 for a configuration write lock.
TEST(LockRanges, RootsAnswerTheirOwnRanges) {
    TORXConfig config;
    TORXCatalog catalog(&config);
    EXPECT_EQ(config.GetLockOffset(ltTransaction), 4096);
    EXPECT_EQ(config.GetLockLength(ltRead), 4096);
    EXPECT_EQ(config.GetLockOffset(ltWrite), 4097);
    EXPECT_EQ(catalog.GetLockOffset(ltRead), 8193);
    EXPECT_EQ(catalog.GetLockLength(ltTransaction), 1);
    EXPECT_EQ(catalog.GetLockOffset(ltShared), 0);
    EXPECT_EQ(catalog.GetLockLength(ltExclusive), 0);
}

TEST(LockableObjects, RetryTableFlagsAndUseCount) {
    ConfigWithUsers fixture;
    auto* user = fixture.AddUser("Bob");
    // Indexed by lock type, as pairs of retry count and wait. Entry 0 belongs to no lock and so
    // asks for no retries; a new lock type needs a new entry here, because the loop runs to
    // kLockTypeCount.
    const std::pair<std::int32_t, std::int32_t> retries[] = {
        {0, 0}, {256, 3}, {256, 3}, {32768, 3}, {32768, 3}, {32768, 3}};
    for (std::uint8_t type = 0; type < kLockTypeCount; ++type) {
        EXPECT_EQ(user->GetLockRetryCount(type), retries[type].first) << int(type);
        EXPECT_EQ(user->GetLockRetryWait(type), retries[type].second) << int(type);
    }
    user->SetLockFlag(ltShared);
    user->SetLockFlag(ltTransaction);
    // Setting ltNone must add no bit, so the mask stays 1 for shared plus 16 for transaction.
    user->SetLockFlag(ltNone);
    EXPECT_EQ(user->HeldLocks(), 1 | 16);
    EXPECT_TRUE(user->HoldsLock(ltTransaction));
    EXPECT_FALSE(user->HoldsLock(ltRead));
    user->ClearLockFlag(ltShared);
    EXPECT_EQ(user->HeldLocks(), 16);
    // One increment followed by two decrements must end at 0, not -1: the use count stops at zero.
    user->IncUseCount();
    user->DecUseCount();
    user->DecUseCount();
    EXPECT_EQ(user->UseCount(), 0);
}

// The message names the configuration only when it has a name; with an unnamed one the phrase "in
// the configuration" drops out entirely. Locking fails with 300 and unlocking with 301.
TEST(LockableObjects, LockErrorsNameTheTypeAndTheOwner) {
    ConfigWithUsers named("C");
    auto* bob = named.AddUser("Bob");
    ConfigWithUsers unnamed;
    auto* ann = unnamed.AddUser("Ann");
    EXPECT_EQ(ErrorOf([&] { bob->RaiseCannotLock(ltExclusive); }),
              std::make_pair(300, std::string("Cannot lock the user Bob in the configuration C "
                                              "for exclusive access")));
    EXPECT_EQ(ErrorOf([&] { ann->RaiseCannotLock(ltShared); }).second,
              "Cannot lock the user Ann for shared access");
    EXPECT_EQ(ErrorOf([&] { bob->RaiseCannotUnlock(ltTransaction); }),
              std::make_pair(301, std::string("Cannot unlock the user Bob in the configuration "
                                              "C for transaction access")));
    EXPECT_EQ(ErrorOf([&] { ann->RaiseCannotUnlock(ltRead); }).second,
              "Cannot unlock the user Ann for read access");
}

TEST(LockableObjects, AttributesAreCopiedComparedIgnoringCaseAndMarkModified) {
    ConfigWithUsers fixture;
    auto* a = fixture.AddUser("A");
    auto* b = fixture.AddUser("B");
    // Adding the users may already have marked the configuration, so the flag is cleared first;
    // only then does a true value prove that SetAttributes set it.
    fixture.config.SetModified(false);
    a->SetAttributes("Colour=Red");
    EXPECT_TRUE(fixture.config.Modified());
    b->SetAttributes("COLOUR=RED");
    EXPECT_TRUE(a->IsEqual(*b)) << "lockable equality compares only the attributes";
    b->SetAttributes("Colour=Blue");
    EXPECT_FALSE(a->IsEqual(*b));
    b->Assign(*a);
    EXPECT_EQ(b->Attributes(), "Colour=Red");
    // Comparing with an object of another class must answer false and not fail, so IsEqual has to
    // find out what it was given before it reads any attributes.
    EXPECT_FALSE(a->IsEqual(fixture.users)) << "a list is not lockable";
}

}  // namespace
}  // namespace halvo
