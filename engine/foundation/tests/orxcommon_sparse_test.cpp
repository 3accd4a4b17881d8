#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "orxcommon_sparse.h"
#include "orxerror.h"

using namespace halvo;

namespace {

// Counts how often each object is freed.
struct Tracked : TORXSparseObject {
    explicit Tracked(std::vector<int>& frees, int id) : frees(frees), id(id) {}
    ~Tracked() override { ++frees[static_cast<std::size_t>(id)]; }
    std::vector<int>& frees;
    int id;
};

std::vector<std::int32_t> Members(const TORXSparseBitmap& set) {
    std::vector<std::int32_t> out;
    for (std::int32_t n = 0; set.FindNext(n);) out.push_back(n);
    return out;
}

}  // namespace

TEST(SparseBitmap, TreeShapeAndSearches) {
    TORXSparseBitmap set;
    set.SetSize(100000);
    for (std::int32_t n : {1, 256, 257, 65537}) set.Include(n);
    EXPECT_EQ(set.Count(), 4);
    const TORXSparseBitmapNode& root = set.Root();
    const TORXSparseBitmapNode* level1 = root.Child(0);
    ASSERT_NE(level1, nullptr);
    const TORXSparseBitmapNode* firstLevel2 = level1->Child(0);
    const TORXSparseBitmapNode* secondLevel2 = level1->Child(1);
    ASSERT_NE(firstLevel2, nullptr);
    ASSERT_NE(secondLevel2, nullptr);
    EXPECT_TRUE(firstLevel2->IsPresent(0));   // leaf of 1 and 256
    EXPECT_TRUE(firstLevel2->IsPresent(1));   // leaf of 257
    EXPECT_FALSE(firstLevel2->IsPresent(2));
    EXPECT_TRUE(secondLevel2->IsPresent(0));  // leaf of 65,537
    EXPECT_EQ(firstLevel2->Child(0)->Level(), TORXSparseBitmapNode::LeafLevel);

    std::int32_t n = 256;
    EXPECT_TRUE(set.FindNext(n));
    EXPECT_EQ(n, 257);
    EXPECT_TRUE(set.FindNext(n));
    EXPECT_EQ(n, 65537);
    EXPECT_FALSE(set.FindNext(n));
    EXPECT_EQ(Members(set), (std::vector<std::int32_t>{1, 256, 257, 65537}));

    n = 65537;
    EXPECT_TRUE(set.FindPrior(n));
    EXPECT_EQ(n, 257);
    n = 2147483647;
    EXPECT_TRUE(set.FindPrior(n));
    EXPECT_EQ(n, 65537);
    n = 1;
    EXPECT_FALSE(set.FindPrior(n));
    n = 0;
    EXPECT_FALSE(set.FindPrior(n));

    n = 0;
    EXPECT_TRUE(set.FindNextClear(n));
    EXPECT_EQ(n, 2);
    n = 255;
    EXPECT_TRUE(set.FindNextClear(n));
    EXPECT_EQ(n, 258);

    // Searches start only below the size.
    n = 100000;
    EXPECT_FALSE(set.FindNext(n));
    EXPECT_FALSE(set.FindNextClear(n));
    EXPECT_TRUE(set.IsSet(65537));
    EXPECT_FALSE(set.IsSet(65538));
    EXPECT_FALSE(set.IsSet(0));
    EXPECT_FALSE(set.IsSet(-3));
}

TEST(SparseBitmap, HighestNumbersAndRangeChecks) {
    TORXSparseBitmap set;
    set.SetSize(TORXSparseBitmap::MaxNumber);
    set.Include(TORXSparseBitmap::MaxNumber);
    set.Include(TORXSparseBitmap::MaxNumber - 1);
    std::int32_t n = 5;
    EXPECT_TRUE(set.FindNext(n));
    EXPECT_EQ(n, TORXSparseBitmap::MaxNumber - 1);
    n = TORXSparseBitmap::MaxNumber - 2;
    EXPECT_FALSE(set.FindNextClear(n));  // every number above is a member
    EXPECT_EQ(set.CountRunBefore(TORXSparseBitmap::MaxNumber, 100), 1);
    EXPECT_THROW(set.Include(0), EORXRuntimeError);
    EXPECT_THROW(set.Include(-1), EORXRuntimeError);

    TORXSparseBitmap small(true, 2);  // covers 65,536 numbers
    EXPECT_EQ(small.Limit(), 65536);
    small.Include(65536);
    EXPECT_THROW(small.Include(65537), EORXRuntimeError);
    EXPECT_FALSE(small.IsSet(65537));
}

TEST(SparseBitmap, ExcludeFreesOrKeepsEmptiedNodes) {
    TORXSparseBitmap freeing(true);
    freeing.Include(300);
    freeing.Include(70000);
    EXPECT_FALSE(freeing.Exclude(300));
    // 300's leaf and the level-2 node above it were freed; 70,000's remain.
    EXPECT_EQ(freeing.Root().Child(0)->Child(0), nullptr);
    EXPECT_FALSE(freeing.Root().Child(0)->IsPresent(0));
    EXPECT_TRUE(freeing.Root().Child(0)->IsPresent(1));
    EXPECT_FALSE(freeing.Exclude(12345));  // not a member: the set is not empty
    EXPECT_TRUE(freeing.Exclude(70000));
    EXPECT_TRUE(freeing.IsEmpty());
    EXPECT_EQ(freeing.Root().Child(0), nullptr);

    TORXSparseBitmap keeping(false);
    keeping.Include(300);
    EXPECT_TRUE(keeping.Exclude(300));
    const TORXSparseBitmapNode* leaf = keeping.Root().Child(0)->Child(0)->Child(1);
    ASSERT_NE(leaf, nullptr);  // kept, emptied
    EXPECT_TRUE(leaf->IsEmpty());
    EXPECT_FALSE(keeping.Root().IsPresent(0));
    keeping.Include(301);
    EXPECT_EQ(keeping.Root().Child(0)->Child(0)->Child(1), leaf);  // reused
    EXPECT_EQ(keeping.Count(), 1);
}

TEST(SparseBitmap, RunCounts) {
    TORXSparseBitmap set;
    set.SetSize(300);
    set.IncludeAll();
    EXPECT_EQ(set.Count(), 300);
    EXPECT_EQ(set.CountRunAfter(0, 1000), 300);
    EXPECT_EQ(set.CountRunAfter(0, 10), 10);
    EXPECT_EQ(set.CountRunAfter(300, 1000), 1);  // not below the size
    EXPECT_EQ(set.CountRunBefore(301, 1000), 300);

    TORXSparseBitmap gaps;
    gaps.SetSize(1000);
    for (std::int32_t n = 1; n <= 5; ++n) gaps.Include(n);
    for (std::int32_t n = 257; n <= 260; ++n) gaps.Include(n);
    EXPECT_EQ(gaps.CountRunAfter(0, 1000), 5);
    EXPECT_EQ(gaps.CountRunAfter(5, 1000), 1);   // 6 is not a member
    EXPECT_EQ(gaps.CountRunAfter(258, 1000), 2);
    EXPECT_EQ(gaps.CountRunBefore(261, 1000), 4);
    EXPECT_EQ(gaps.CountRunBefore(261, 3), 3);
    EXPECT_EQ(gaps.CountRunBefore(1, 1000), 1);
    EXPECT_EQ(gaps.CountRunBefore(0, 1000), 1);

    // Runs across leaves and level-2 nodes.
    TORXSparseBitmap wide;
    wide.SetSize(1000000);
    for (std::int32_t n = 65000; n <= 140000; ++n) wide.Include(n);
    EXPECT_EQ(wide.CountRunAfter(64999, 1000000), 75001);
    EXPECT_EQ(wide.CountRunBefore(140001, 1000000), 75001);
    EXPECT_EQ(wide.CountRunAfter(65535, 1000), 1000);
}

TEST(SparseBitmap, SetAlgebra) {
    TORXSparseBitmap a;
    a.SetSize(10);
    a.Complement();
    EXPECT_EQ(Members(a), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    TORXSparseBitmap b;
    b.Include(3);
    b.Include(20);
    EXPECT_TRUE(a.Intersect(b));
    EXPECT_EQ(Members(a), (std::vector<std::int32_t>{3}));

    // Union adds the other's members up to the size and drops own members above it.
    TORXSparseBitmap u;
    u.SetSize(600);
    u.Include(2);
    u.Include(700);
    TORXSparseBitmap v;
    for (std::int32_t n : {1, 599, 600, 601, 90000}) v.Include(n);
    EXPECT_TRUE(u.Union(v));
    EXPECT_EQ(Members(u), (std::vector<std::int32_t>{1, 2, 599, 600}));
    EXPECT_FALSE(u.IsSet(700));

    // Complement of a sparse set over several leaves.
    u.Complement();
    EXPECT_EQ(u.Count(), 596);
    EXPECT_FALSE(u.IsSet(1));
    EXPECT_TRUE(u.IsSet(3));
    EXPECT_TRUE(u.IsSet(598));
    EXPECT_FALSE(u.IsSet(600));

    // Intersecting with an empty set empties everything.
    TORXSparseBitmap none;
    EXPECT_FALSE(u.Intersect(none));
    EXPECT_TRUE(u.IsEmpty());
    EXPECT_EQ(u.Root().Child(0), nullptr);

    // Assign copies size and members; IncludeAll and Clear.
    TORXSparseBitmap c;
    c.Assign(a);
    EXPECT_EQ(c.Size(), 10);
    EXPECT_EQ(Members(c), (std::vector<std::int32_t>{3}));
    c.IncludeAll();
    EXPECT_EQ(c.Count(), 10);
    c.Clear();
    EXPECT_TRUE(c.IsEmpty());
}

TEST(SparseBitmap, MatchesAReferenceSet) {
    // Pseudo-random members against std::set, through every operation.
    std::set<std::int32_t> ref;
    TORXSparseBitmap set;
    set.SetSize(200000);
    std::uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        x = x * 1103515245u + 12345u;
        const auto n = static_cast<std::int32_t>((x >> 8) % 200000) + 1;
        if (i % 3 == 2) {
            set.Exclude(n);
            ref.erase(n);
        } else {
            set.Include(n);
            ref.insert(n);
        }
    }
    EXPECT_EQ(set.Count(), static_cast<std::int64_t>(ref.size()));
    EXPECT_EQ(Members(set), std::vector<std::int32_t>(ref.begin(), ref.end()));
    std::vector<std::int32_t> backwards;
    for (std::int32_t n = 200001; set.FindPrior(n);) backwards.push_back(n);
    EXPECT_EQ(backwards, std::vector<std::int32_t>(ref.rbegin(), ref.rend()));
    set.Complement();
    EXPECT_EQ(set.Count(), 200000 - static_cast<std::int64_t>(ref.size()));
    for (std::int32_t n : ref) ASSERT_FALSE(set.IsSet(n));
}

TEST(SparseBitmap, AttachedObjectsFreedExactlyOnce) {
    std::vector<int> frees(10, 0);
    {
        TORXSparseBitmap locks(true, 0, true);
        locks.SetSize(1000);
        locks.IncludeWithObject(5, new Tracked(frees, 0), true);
        locks.IncludeWithObject(6, new Tracked(frees, 1), true);
        locks.IncludeWithObject(7, new Tracked(frees, 2), true);
        locks.IncludeWithObject(900, new Tracked(frees, 3), true);

        // Replacing with free old frees the old object; the same object again is kept.
        TORXSparseObject* same = nullptr;
        locks.GetObject(5, same);
        locks.IncludeWithObject(5, same, true);
        EXPECT_EQ(frees[0], 0);
        locks.IncludeWithObject(5, new Tracked(frees, 4), true);
        EXPECT_EQ(frees[0], 1);

        // Replacing without free old hands the old object back.
        TORXSparseObject* old = nullptr;
        locks.GetObject(6, old);
        locks.IncludeWithObject(6, new Tracked(frees, 5), false);
        EXPECT_EQ(frees[1], 0);
        delete old;
        EXPECT_EQ(frees[1], 1);

        // Exclude with and without freeing.
        locks.Exclude(7, true);
        EXPECT_EQ(frees[2], 1);
        TORXSparseObject* kept = nullptr;
        std::int32_t n = 800;
        ASSERT_TRUE(locks.FindNextWithObject(n, kept));
        EXPECT_EQ(n, 900);
        locks.Exclude(900, false);
        EXPECT_EQ(frees[3], 0);
        delete kept;

        // Whole-set operations free what they remove.
        locks.IncludeWithObject(950, new Tracked(frees, 6), true);
        locks.IncludeWithObject(20, new Tracked(frees, 7), true);
        locks.SetSize(100);
        TORXSparseBitmap keep;
        keep.Include(5);
        keep.Include(6);
        locks.Intersect(keep);
        EXPECT_EQ(frees[6], 1);  // above the size
        EXPECT_EQ(frees[7], 1);  // not in the other set
        EXPECT_EQ(frees[4], 0);

        // A set that owns its objects takes members only from Assign.
        TORXSparseBitmap copy(true, 0, true);
        copy.Assign(locks);
        TORXSparseObject* none = nullptr;
        EXPECT_TRUE(copy.GetObject(5, none));
        EXPECT_EQ(none, nullptr);
        // A set that does not own them shares the references.
        TORXSparseBitmap view;
        view.Assign(locks);
        TORXSparseObject* shared = nullptr;
        view.GetObject(6, shared);
        EXPECT_NE(shared, nullptr);
    }
    // Destruction freed the two remaining objects (ids 4 and 5) once.
    EXPECT_EQ(frees, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));

    std::vector<int> cleared(2, 0);
    TORXSparseBitmap set(false, 0, true);
    set.IncludeWithObject(1, new Tracked(cleared, 0), true);
    set.IncludeWithObject(100000, new Tracked(cleared, 1), true);
    set.Clear();
    EXPECT_EQ(cleared, (std::vector<int>{1, 1}));
    EXPECT_TRUE(set.IsEmpty());
}

TEST(SparseBitmap, AssignBetweenStartLevels) {
    // Every pair of start levels: the members within the target's range are
    // copied, the target's old members go, attached objects are shared.
    const std::vector<std::int32_t> numbers = {1,     2,        255,      256,      257,        65536,
                                               65537, 16777216, 16777217, 20000000, 2147483647};
    std::vector<int> frees(1, 0);
    Tracked object(frees, 0);
    for (std::int32_t from = 0; from <= TORXSparseBitmapNode::LeafLevel; ++from) {
        for (std::int32_t to = 0; to <= TORXSparseBitmapNode::LeafLevel; ++to) {
            SCOPED_TRACE("from level " + std::to_string(from) + " to level " + std::to_string(to));
            TORXSparseBitmap source(true, from, false);
            source.SetSize(source.Limit());
            for (std::int32_t n : numbers)
                if (n <= source.Limit()) source.Include(n);
            source.IncludeWithObject(255, &object, false);
            TORXSparseBitmap target(true, to, false);
            target.Include(3);
            target.Include(target.Limit());
            target.Assign(source);
            std::vector<std::int32_t> expected;
            for (std::int32_t n : numbers)
                if (n <= source.Limit() && n <= target.Limit()) expected.push_back(n);
            EXPECT_EQ(target.Size(), source.Size());
            EXPECT_EQ(Members(target), expected);
            EXPECT_EQ(target.Count(), static_cast<std::int64_t>(expected.size()));
            TORXSparseObject* shared = nullptr;
            target.GetObject(255, shared);
            EXPECT_EQ(shared, &object);
            // An empty source empties the target.
            TORXSparseBitmap empty(true, from, false);
            target.Assign(empty);
            EXPECT_TRUE(target.IsEmpty());
            EXPECT_EQ(target.Count(), 0);
        }
    }
    EXPECT_EQ(frees[0], 0);
}

TEST(SparseBitmap, IncludeWordSetsTheWordsMembers) {
    TORXSparseBitmap set;
    set.SetSize(100000);
    set.Include(40);
    set.IncludeWord(33, 0x80000001u);  // 33 and 64
    set.IncludeWord(65537, 0x6u);      // 65538 and 65539
    set.IncludeWord(97, 0);            // nothing, no node
    EXPECT_EQ(Members(set), (std::vector<std::int32_t>{33, 40, 64, 65538, 65539}));
    EXPECT_EQ(set.Count(), 5);
    EXPECT_THROW(set.IncludeWord(34, 1u), EORXRuntimeError);
    TORXSparseBitmap leaf(true, TORXSparseBitmapNode::LeafLevel);
    leaf.SetSize(256);
    leaf.IncludeWord(225, 0x80000000u);
    EXPECT_EQ(Members(leaf), (std::vector<std::int32_t>{256}));
    EXPECT_THROW(leaf.IncludeWord(257, 1u), EORXRuntimeError);
}

TEST(SparseBitmap, NumbersOfFewBlocksThroughEveryOperation) {
    // Members crowd into a few 256-number blocks, so that one block is
    // visited again and again while its leaf empties, is freed or kept, and
    // fills again; the set answers as a reference map does (run under the
    // address sanitizer this also shows a freed leaf being used).
    for (const bool freeEmptied : {true, false}) {
        SCOPED_TRACE(freeEmptied ? "freeing emptied nodes" : "keeping emptied nodes");
        std::vector<int> frees(20000, 0);
        std::set<std::int32_t> ref;
        TORXSparseBitmap set(freeEmptied, 0, true);
        set.SetSize(1 << 20);
        TORXSparseBitmap other;
        other.SetSize(1 << 20);
        int nextId = 0;
        std::uint32_t x = 777;
        for (int i = 0; i < 19000; ++i) {
            x = x * 1103515245u + 12345u;
            const auto n = static_cast<std::int32_t>(((x >> 8) % 4) * 65536 + (x >> 20) % 300 + 1);
            switch (i % 7) {
                case 0:
                case 1:
                case 2:
                    set.IncludeWithObject(n, new Tracked(frees, nextId++), true);
                    ref.insert(n);
                    break;
                case 3:
                case 4:
                    set.Exclude(n, true);
                    ref.erase(n);
                    break;
                case 5:
                    ASSERT_EQ(set.IsSet(n), ref.count(n) == 1) << n;
                    other.Include(n);
                    break;
                default:
                    if (i % 700 == 6) {
                        // Keep the members the other set also holds.
                        std::set<std::int32_t> kept;
                        for (std::int32_t m : ref)
                            if (other.IsSet(m)) kept.insert(m);
                        set.Intersect(other);
                        ref = kept;
                    } else if (i % 2100 == 13) {
                        set.Clear();
                        ref.clear();
                    }
                    ASSERT_EQ(set.IsSet(n), ref.count(n) == 1) << n;
            }
        }
        EXPECT_EQ(Members(set), std::vector<std::int32_t>(ref.begin(), ref.end()));
        for (std::int32_t n : ref) {
            TORXSparseObject* object = nullptr;
            ASSERT_TRUE(set.GetObject(n, object));
            ASSERT_NE(object, nullptr);
        }
        const std::int64_t held = static_cast<std::int64_t>(ref.size());
        std::int64_t freed = 0;
        for (int f : frees) {
            ASSERT_LE(f, 1);
            freed += f;
        }
        // Every object made is either still attached or freed once
        // (an IncludeWithObject over a member frees the one it replaces).
        EXPECT_EQ(freed + held, nextId);
    }
}
