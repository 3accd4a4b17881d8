/*
 * Tests the handle table with its lock words, the fixed-size bitmap, the owning object stack and
 * small helpers for freeing, byte arrays, rounding and hashing. Ownership is followed through two
 * helper types whose destructors change a counter: one counts live objects, the other counts
 * frees. The table owns what is registered in it, so a test that removes an object must free it
 * itself, and a failed registration leaves the object with the caller. Handles and bit numbers
 * both begin at 1, and searches take the last number seen and move on from it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "orxcommon_handles.h"

using namespace halvo;

namespace {

// Counts the live objects so that tests see every free.
struct Counted : TORXHandleObject {
    explicit Counted(std::atomic<int>& live) : live_(live) { ++live_; }
    ~Counted() override { --live_; }
    // Held by reference, so the counter must outlive the objects and the table that frees them.
    // The tests therefore declare it before the table, as locals are destroyed in reverse order.
    std::atomic<int>& live_;
};

struct Node {
    explicit Node(int v, int* freed) : value(v), freed_(freed) {}
    // Counts upwards, unlike the live count above, so a second free of the same node would show as
    // a number too high.
    ~Node() { ++*freed_; }
    int value;
    int* freed_;
};

}  // namespace

TEST(OrxHandles, CapacityExceededAndLowestFreeHandleReused) {
    std::atomic<int> live{0};
    {
        TORXHandleObjects table(4, false);
        Counted* objects[4];
        for (int i = 0; i < 4; ++i) {
            objects[i] = new Counted(live);
            EXPECT_EQ(table.Add(objects[i], false), i + 1);
            EXPECT_EQ(objects[i]->Handle(), i + 1);
        }
        // The smart pointer keeps ownership during the attempt, since an Add that throws does not
        // take the object over.
        auto fifth = std::make_unique<Counted>(live);
        try {
            table.Add(fifth.get(), false);
            FAIL();
        } catch (const EORXRuntimeError& e) {
            EXPECT_STREQ(e.what(), "Handle objects container capacity (4) exceeded");
        }
        EXPECT_EQ(fifth->Handle(), 0);

        // Remove hands the object back without freeing it, so an owner is set up first. The table
        // is then left with three objects.
        std::unique_ptr<Counted> second(objects[1]);
        EXPECT_TRUE(table.Remove(second.get(), false));
        EXPECT_EQ(second->Handle(), 0);
        EXPECT_FALSE(table.Remove(second.get(), false));  // already removed
        EXPECT_EQ(second->Handle(), 0);
        EXPECT_EQ(table.FindObject(2), nullptr);
        // Handle 2 is the lowest one free, so it is given out again. Ownership passes to the table
        // with release, and the live count of 5 is four in the table plus the removed one.
        EXPECT_EQ(table.Add(fifth.release(), false), 2);
        EXPECT_EQ(live.load(), 5);
    }
    EXPECT_EQ(live.load(), 0);  // the table freed its four, the caller the one handed back
}

TEST(OrxHandles, LookupsAndIteration) {
    std::atomic<int> live{0};
    TORXHandleObjects table(256, false);
    EXPECT_EQ(table.GrowthStep(), 16);
    std::vector<Counted*> objs;
    for (int i = 0; i < 40; ++i) {
        objs.push_back(new Counted(live));
        table.Add(objs.back(), false);
    }
    // Slot 0 is never given out as a handle, so 40 objects reach up to slot 40 and need 41 slots.
    // Rounded up to the growth step of 16, that makes an array of 48.
    EXPECT_EQ(table.HighestSlotCount(), 41);
    EXPECT_EQ(table.ArrayCapacity(), 48);  // RoundUpToMultiple(h + 1, 16)
    EXPECT_EQ(table.FindObject(0), nullptr);
    EXPECT_EQ(table.FindObject(257), nullptr);
    EXPECT_EQ(table.FindObject(-1), nullptr);
    EXPECT_EQ(table.FindObject(7), objs[6]);
    EXPECT_TRUE(table.HandleInUse(40));
    EXPECT_FALSE(table.HandleInUse(41));
    // A handle is valid when it lies within the capacity, whether or not an object holds it: 41 is
    // free yet valid, 257 is neither in use nor valid.
    EXPECT_TRUE(table.IsValidHandle(256));
    EXPECT_FALSE(table.IsValidHandle(257));

    // Index 9 holds handle 10, because handles run one ahead of the vector index. The walk below
    // must pass over that empty slot.
    std::unique_ptr<Counted> taken(objs[9]);
    table.Remove(taken.get(), false);
    std::int32_t h = 0;
    TORXHandleObject* object = nullptr;
    int count = 0;
    std::int32_t previous = 0;
    // The handle is both input and output: starting from 0, each call moves it to the next
    // occupied slot, so it must not be changed between calls. It visits 40 minus 1 objects.
    while (table.NextObject(h, object)) {
        EXPECT_GT(h, previous);
        EXPECT_NE(h, 10);
        EXPECT_EQ(object->Handle(), h);
        previous = h;
        ++count;
    }
    EXPECT_EQ(count, 39);

    // Detach keeps the object's handle; Attach puts it back under it.
    Counted* fifth = objs[4];
    table.Detach(fifth);
    EXPECT_EQ(fifth->Handle(), 5);
    EXPECT_FALSE(table.HandleInUse(5));
    // Attach gets no handle argument; it finds the slot through the handle that the object kept,
    // which is why Detach must not set it to 0 as Remove does.
    table.Attach(fifth);
    EXPECT_EQ(table.FindObject(5), fifth);
    table.FreeAll();
    // The one still alive is the object taken out earlier, which the table no longer owned when it
    // freed the rest.
    EXPECT_EQ(live.load(), 1);
    EXPECT_FALSE(table.HandleInUse(1));
}

TEST(OrxHandles, SmallTablesStillGrow) {
    std::atomic<int> live{0};
    TORXHandleObjects table(4, true);
    EXPECT_EQ(table.GrowthStep(), 1);
    for (int i = 0; i < 4; ++i) table.Add(new Counted(live), true);
    // Four handles and the unused slot 0 need five slots, and a growth step of 1 leaves no spare
    // ones.
    EXPECT_EQ(table.ArrayCapacity(), 5);
    table.FreeAll();
    EXPECT_EQ(live.load(), 0);
}

TEST(OrxHandles, LockWords) {
    std::atomic<int> live{0};
    TORXHandleObjects table(32, true);
    auto* first = new Counted(live);
    table.Add(first, true);
    // Adding with true leaves the object locked, so a single further attempt fails until it is
    // unlocked.
    EXPECT_FALSE(table.LockObject(first, 1, 0));  // held since Add
    EXPECT_TRUE(table.UnlockObject(first));
    EXPECT_FALSE(table.UnlockObject(first));
    EXPECT_TRUE(table.LockObject(first, 1, 0));

    // A lock word left taken: the next Add on that handle cannot lock it.
    std::unique_ptr<Counted> holder(first);
    // The lock word belongs to the handle and not to the object, so it stays taken after the
    // object has gone and blocks whoever gets handle 1 next.
    EXPECT_TRUE(table.Remove(holder.get(), false));  // removed without unlocking
    auto second = std::make_unique<Counted>(live);
    try {
        table.Add(second.get(), true);
        FAIL();
    } catch (const EORXRuntimeError& e) {
        EXPECT_STREQ(e.what(), "Cannot lock new handle object (1)");
    }
    // Not left registered: the caller still owns it and the table will not
    // free it a second time.
    EXPECT_EQ(second->Handle(), 0);
    EXPECT_FALSE(table.HandleInUse(1));
    EXPECT_EQ(table.FindObject(1), nullptr);
    // Freed before FreeAll: had the failed Add left the pointer in the table, it would be freed
    // twice. Only the object kept by holder then remains.
    second.reset();
    table.FreeAll();
    EXPECT_EQ(live.load(), 1);

    // Tables without locks refuse to lock.
    TORXHandleObjects plain(32, false);
    auto* third = new Counted(live);
    // Asking for a lock does not make Add fail in a table without lock words; it registers the
    // object and no lock is held.
    plain.Add(third, true);
    EXPECT_FALSE(plain.LockObject(third, 1, 0));
    EXPECT_FALSE(plain.UnlockObject(third));
}

TEST(OrxHandles, LockWordsAcrossThreads) {
    std::atomic<int> live{0};
    TORXHandleObjects table(32, true);
    auto* object = new Counted(live);
    // Added unlocked, since with endless attempts the threads would otherwise wait forever for a
    // lock that nobody releases.
    table.Add(object, false);
    // A plain int, protected by nothing but the lock word. If two threads held the lock together,
    // increments could be lost and the total could miss 4 times 500.
    int inside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                ASSERT_TRUE(table.LockObject(object, InfiniteAttempts, 0));
                ++inside;
                table.UnlockObject(object);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(inside, 2000);
}

TEST(OrxHandles, Bitmap) {
    TORXBitmap bits(40);
    EXPECT_EQ(bits.WordCount(), 2);
    bits.SetAll();
    EXPECT_EQ(bits.CountSet(), 40);
    std::int32_t n = 0;
    EXPECT_FALSE(bits.FindNextClear(n));
    // Forty bits fill one 32-bit word and 8 bits of the second, hence 0xFF.
    EXPECT_EQ(bits.Words()[1], 0xFFu);  // bits beyond the size stay 0

    bits.ClearAll();
    // Bits 32 and 33 lie on either side of the word boundary, so the searches and runs below have
    // to cross it.
    for (std::int32_t b : {1, 5, 32, 33, 34, 40}) bits.SetBitAt(b);
    bits.SetBitAt(41);  // outside: ignored
    EXPECT_EQ(bits.CountSet(), 6);
    std::vector<std::int32_t> found;
    n = 0;
    while (bits.FindNextSet(n)) found.push_back(n);
    EXPECT_EQ(found, (std::vector<std::int32_t>{1, 5, 32, 33, 34, 40}));
    // The search begins below the given number, so bit 40 itself is not reported although it is
    // set.
    n = 40;
    EXPECT_TRUE(bits.FindPriorSet(n));
    EXPECT_EQ(n, 34);
    n = 32;
    EXPECT_TRUE(bits.FindPriorSet(n));
    EXPECT_EQ(n, 5);
    n = 1;
    EXPECT_FALSE(bits.FindPriorSet(n));
    n = 1;
    EXPECT_TRUE(bits.FindNextClear(n));
    EXPECT_EQ(n, 2);

    n = 31;
    std::int32_t count = 0;
    // Counts the set bits that directly follow n and leaves n on the last of them: from 31 it
    // passes 32, 33 and 34 and stops at the clear bit 35. The last argument caps the count, so a
    // cap of 2 ends at 33.
    EXPECT_TRUE(bits.WalkRunAfter(n, count, 10));
    EXPECT_EQ(n, 34);
    EXPECT_EQ(count, 3);
    n = 31;
    count = 0;
    EXPECT_TRUE(bits.WalkRunAfter(n, count, 2));
    EXPECT_EQ(n, 33);
    n = 2;
    count = 0;
    // Bit 3 is clear, so no run follows directly and the result is false, although bit 5 is set
    // further on.
    EXPECT_FALSE(bits.WalkRunAfter(n, count, 10));

    TORXBitmap other(40);
    other.SetBitAt(5);
    other.SetBitAt(6);
    TORXBitmap both;
    both.AssignFrom(bits);
    both.IntersectWith(other);
    EXPECT_EQ(both.CountSet(), 1);
    EXPECT_TRUE(both.BitIsSet(5));
    both.AssignFrom(bits);
    both.UnionWith(other);
    // Six bits and two bits share bit 5, which gives 7; the complement within 40 bits is then 33.
    EXPECT_EQ(both.CountSet(), 7);
    both.Complement();
    EXPECT_EQ(both.CountSet(), 33);
    // Complementing must leave the 24 unused bits of the last word clear, or they would be counted
    // as members.
    EXPECT_EQ(both.Words()[1] & ~0xFFu, 0u);

    bits.SetSize(33);  // shrinking clears the bits beyond the new size
    // Bits 34 and 40 are dropped, leaving 1, 5, 32 and 33. Bit 34 shares a word with 33, so it
    // would reappear on growing again if it were merely hidden.
    EXPECT_EQ(bits.CountSet(), 4);
    bits.SetSize(64);
    EXPECT_FALSE(bits.BitIsSet(34));
}

TEST(OrxHandles, ObjectStack) {
    int freed = 0;
    {
        TORXObjectStack<Node> stack;
        EXPECT_EQ(stack.Pop(), nullptr);
        stack.Push(std::make_unique<Node>(1, &freed));
        stack.Push(std::make_unique<Node>(2, &freed));
        stack.Push(std::make_unique<Node>(3, &freed));
        auto top = stack.Pop();
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->value, 3);
        EXPECT_EQ(stack.Count(), 2);
        // Pop passes ownership to the caller, so the node lives on until top leaves the block
        // together with the stack and its other two nodes.
        EXPECT_EQ(freed, 0);
    }
    EXPECT_EQ(freed, 3);
}

TEST(OrxHandles, FreeAndClear) {
    int freed = 0;
    auto owned = std::make_unique<Node>(1, &freed);
    FreeAndClear(owned);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(freed, 1);
    FreeAndClear(owned);  // none is allowed
    Node* raw = new Node(2, &freed);
    FreeAndClear(raw);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(freed, 2);
}

TEST(OrxHandles, CompareAndMoveBytes) {
    TORXBytes a{1, 2}, b{1, 2, 3}, c{2}, d{1, 0xFF};
    EXPECT_EQ(CompareByteArrays(a, b), -1);
    EXPECT_EQ(CompareByteArrays(b, a), 1);
    // The first differing byte decides before the length does, so the shorter array is greater
    // here. Length counts only when one array is the beginning of the other.
    EXPECT_EQ(CompareByteArrays(c, d), 1);
    EXPECT_EQ(CompareByteArrays(d, c), -1);
    EXPECT_EQ(CompareByteArrays(a, a), 0);
    EXPECT_EQ(CompareByteArrays({}, {}), 0);
    EXPECT_EQ(CompareBytes(d.data(), 2, a.data(), 2), 1);  // bytes compare unsigned
    EXPECT_EQ(ByteArrayLength(b), 3);

    TORXBytes dest(4, 9);
    MoveBytes(b, 1, dest, 2, 2);
    EXPECT_EQ(dest, (TORXBytes{9, 9, 2, 3}));
    MoveBytes(b, 0, dest, 0, 0);
    TORXBytes empty;
    MoveBytes(b, 0, empty, 2, 0);  // no destination: nothing happens
    // Both ranges are checked: bytes 2 to 3 run past a source of 3 bytes, and in the next call 3
    // plus 2 exceeds the 4 bytes of the destination.
    EXPECT_THROW(MoveBytes(b, 2, dest, 2, 0), EORXRuntimeError);
    EXPECT_THROW(MoveBytes(b, 0, dest, 3, 2), EORXRuntimeError);

    ZeroBytes(dest, 1, 2);
    EXPECT_EQ(dest, (TORXBytes{9, 0, 0, 3}));
    EXPECT_THROW(ZeroBytes(dest, 3, 2), EORXRuntimeError);
    TORXWords words(3, 7);
    // Index and count are in elements, not bytes, so the last two words are cleared.
    ZeroWords(words, 1, 2);
    EXPECT_EQ(words, (TORXWords{7, 0, 0}));
    TORXLongWords longs(3, 7);
    ZeroLongWords(longs, 0, 1);
    EXPECT_EQ(longs, (TORXLongWords{0, 7, 7}));
}

TEST(OrxHandles, RoundUpToMultiple) {
    EXPECT_EQ(RoundUpToMultiple(2048, 1024), 2048);
    EXPECT_EQ(RoundUpToMultiple(2049, 1024), 3072);
    EXPECT_EQ(RoundUpToMultiple(1, 8), 8);
    // A multiple of 0 returns the value as it is instead of dividing by zero. The case below
    // throws because 2,147,483,648 does not fit a signed 32-bit result.
    EXPECT_EQ(RoundUpToMultiple(5, 0), 5);
    EXPECT_THROW(RoundUpToMultiple(2147483647, 2), EORXRuntimeError);
}

TEST(OrxHandles, HashInteger) {
    // MurmurHash2 reference values, seed 0xC58F1A7B, computed with Python.
    struct {
        std::uint32_t key, hash;
    } cases[] = {{0x0u, 0xADDF6EF3u},        {0x1u, 0x7882D4B9u},         {0x2u, 0x50FF163Du},
                 {0x3039u, 0x70D1A8D0u},     {0xFFFFFFFFu, 0xEDF06DF2u},  {0x80000000u, 0x6B639ADFu},
                 {0x1000u, 0x9D11C90Bu}};
    // Keys with the top bit set are included because MurmurHash2 shifts right, and a signed shift
    // would bring in ones and change the hash.
    for (const auto& c : cases) EXPECT_EQ(HashInteger(c.key), c.hash) << c.key;
}
