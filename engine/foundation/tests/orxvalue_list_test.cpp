// Value lists and key lists.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "orxcommon_stream.h"
#include "orxvalue_test_util.h"
#include "orxvalue.h"

using namespace halvo;
using halvo::testing::Hex;
using halvo::testing::StreamHex;

namespace {

int g_live_values = 0;

// A value that counts its live instances, so tests can see what a list frees.
class CountedValue : public TORXContainedValue {
public:
    CountedValue() { ++g_live_values; }
    ~CountedValue() override { --g_live_values; }
};

TORXValue* NewInteger(std::int32_t n) {
    auto* v = new CountedValue();
    v->SetDataType(dtInteger);
    v->SetAsInteger(n);
    return v;
}

TORXValue* NewText(std::string_view s) {
    auto* v = new CountedValue();
    v->SetDataType(dtChar);
    v->SetAsString(s);
    return v;
}

// An owning list creating Integer values.
class IntegerList : public TORXValues {
public:
    TORXValue* CreateValue(std::int32_t) override {
        auto* v = new CountedValue();
        v->SetDataType(dtInteger);
        return v;
    }
};

// A key list over values owned by the test, with fixed directions.
class TestKey : public TORXKeyValues {
public:
    std::vector<bool> descending;
    std::int32_t collation = 0;
    std::int32_t row_id = 0;
    std::int32_t GetKeyCollation(std::int32_t) const override { return collation; }
    bool IsKeyDescending(std::int32_t i) const override {
        return static_cast<std::size_t>(i) < descending.size() && descending[static_cast<std::size_t>(i)];
    }
    std::int32_t GetKeyRowId() const override { return row_id; }
    void SetKeyRowId(std::int32_t id) override { row_id = id; }
};


TEST(ValueList, CapacityGrowsAndShrinksInStepsOfEight) {
    g_live_values = 0;
    {
        IntegerList list;
        for (int i = 0; i < 8; ++i) list.AddValue(NewInteger(i));
        EXPECT_EQ(list.GetCapacity(), 8);
        list.AddValue(NewInteger(8));
        EXPECT_EQ(list.GetCapacity(), 16);
        list.AddValue(NewInteger(9));
        EXPECT_EQ(g_live_values, 10);
        list.SetCapacity(3);  // rounds to 8: the ninth and tenth are freed
        EXPECT_EQ(list.GetCapacity(), 8);
        EXPECT_EQ(list.GetCount(), 8);
        EXPECT_EQ(g_live_values, 8);
        EXPECT_EQ(list[7].GetAsInteger(), 7);
    }
    EXPECT_EQ(g_live_values, 0);
}

TEST(ValueList, InsertRemoveClear) {
    g_live_values = 0;
    IntegerList list;
    list.AddValue(NewInteger(1));
    list.AddValue(NewInteger(3));
    list.InsertValue(1, NewInteger(2));
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list[1].GetAsInteger(), 2);
    TORXValue* removed = list.GetValue(0);
    list.RemoveValue(0);  // not freed
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list[0].GetAsInteger(), 2);
    EXPECT_EQ(g_live_values, 3);
    delete removed;
    list.SetAllNull();
    EXPECT_TRUE(list[0].IsNull());
    EXPECT_THROW(list.InsertValue(5, nullptr), EORXRuntimeError);
    list.FreeValues();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(g_live_values, 0);
}

TEST(ValueList, AssignAndCompare) {
    IntegerList a, b;
    a.AddValue(NewInteger(1));
    a.AddValue(NewText("abc"));
    b.AddValue(NewInteger(1));
    b.AddValue(NewText("ABD"));
    EXPECT_EQ(a.CompareValues(b, 0, false), 1);
    EXPECT_EQ(a.CompareValues(b, 0, true), -1);
    EXPECT_EQ(a.CompareValues(b, 2, true), 0);  // partial length on the last position
    b.AddValue(NewInteger(9));
    EXPECT_EQ(a.CompareValues(b, 0, true), -1);  // only common positions count
    a.AssignValues(b);
    EXPECT_EQ(a.GetCount(), 2);
    EXPECT_EQ(a[1].GetAsString(), "ABD");
    EXPECT_EQ(a.CompareValues(b, 0, false), 0);
}

TEST(KeyValues, DescendingColumnsAndPartialLengths) {
    std::unique_ptr<TORXValue> i1(NewInteger(7)), i2(NewInteger(7));
    std::unique_ptr<TORXValue> t1(NewText("abc")), t2(NewText("abd"));
    TestKey a, b;
    a.AddValue(i1.get());
    a.AddValue(t1.get());
    b.AddValue(i2.get());
    b.AddValue(t2.get());
    EXPECT_EQ(a.CompareValues(b, 0, false), -1);
    a.descending = {false, true};
    EXPECT_EQ(a.CompareValues(b, 0, false), 1);
    EXPECT_EQ(a.CompareValues(b, 2, false), 0);

    // 'ab' against 'abc' under a partial length of 2 on the last column.
    std::unique_ptr<TORXValue> ab(NewText("ab")), abc(NewText("abc"));
    TestKey p, q, empty;
    p.AddValue(ab.get());
    q.AddValue(abc.get());
    EXPECT_EQ(p.CompareValues(q, 2, false), 0);
    EXPECT_EQ(p.CompareValues(q, 0, false), -1);
    // The key column's collation, not the value's.
    std::unique_ptr<TORXValue> upper(NewText("AB"));
    TestKey u;
    u.AddValue(upper.get());
    EXPECT_EQ(p.CompareValues(u, 0, false), 1);
    p.collation = kCollationCaseInsensitive;
    EXPECT_EQ(p.CompareValues(u, 0, false), 0);
    // An empty key is less than any key.
    EXPECT_EQ(empty.CompareValues(q, 0, false), -1);
    EXPECT_EQ(q.CompareValues(empty, 0, false), -1);
    // The row id takes no part, but is assigned.
    p.row_id = 5;
    q.row_id = 6;
    q.SetCount(0);
    q.SetCount(p.GetCount());
    q.AssignValues(p);
    EXPECT_EQ(q.GetValue(0), ab.get());
    EXPECT_EQ(q.row_id, 5);
}

TEST(ValueList, StreamForm) {
    IntegerList list;
    list.AddValue(NewInteger(5));
    list.AddValue(NewInteger(0));
    list[1].SetNull(true);
    TORXMemoryStream s;
    list.SaveToStream(s);
    EXPECT_EQ(StreamHex(s), "02000000" "0005000000" "01");

    std::unique_ptr<TORXValue> v1(NewInteger(5)), v2(NewInteger(0));
    v2->SetNull(true);
    TestKey key;
    key.AddValue(v1.get());
    key.AddValue(v2.get());
    key.row_id = 0x0102;
    TORXMemoryStream k;
    key.SaveToStream(k);
    EXPECT_EQ(StreamHex(k), "02000000" "0005000000" "01" "02010000");

    // Reading back into a key whose values exist already.
    std::unique_ptr<TORXValue> w1(NewInteger(0)), w2(NewInteger(9));
    TestKey back;
    back.AddValue(w1.get());
    back.AddValue(w2.get());
    k.SetCurrentPosition(0);
    back.LoadFromStream(k);
    EXPECT_EQ(w1->GetAsInteger(), 5);
    EXPECT_TRUE(w2->IsNull());
    EXPECT_EQ(back.row_id, 0x0102);
}

TEST(ValueList, LoadingFreesAndCreatesValues) {
    g_live_values = 0;
    IntegerList source;
    source.AddValue(NewInteger(1));
    source.AddValue(NewInteger(2));
    TORXMemoryStream s;
    source.SaveToStream(s);

    IntegerList list;
    for (int i = 0; i < 5; ++i) list.AddValue(NewInteger(10 + i));
    EXPECT_EQ(g_live_values, 7);
    s.SetCurrentPosition(0);
    list.LoadFromStream(s);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(g_live_values, 4);  // the last three were freed
    EXPECT_EQ(list[1].GetAsInteger(), 2);

    IntegerList fresh;
    s.SetCurrentPosition(0);
    fresh.LoadFromStream(s);  // created with CreateValue
    ASSERT_EQ(fresh.GetCount(), 2);
    EXPECT_EQ(fresh[0].GetAsInteger(), 1);
}

// A count read from a stream is checked against the bytes that remain
// before the list grows for it.
TEST(ValueList, CountBeyondTheRemainingBytesIsRefused) {
    for (const std::int32_t count : {1000000000, -3, 3}) {
        TORXMemoryStream s;
        s.WriteInt32(count);
        s.WriteBoolean(true);
        s.WriteBoolean(true);
        s.SetCurrentPosition(0);
        IntegerList list;
        EXPECT_THROW(list.LoadFromStream(s), EORXException) << count;
        EXPECT_EQ(list.GetCount(), 0);
    }
    // A stream that ends before the count reads a count of 0.
    TORXMemoryStream empty;
    IntegerList list;
    list.AddValue(NewInteger(1));
    list.LoadFromStream(empty);
    EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace

namespace {

// An owning list of BLOB values.
class BlobList : public TORXValues {
public:
    TORXValue* CreateValue(std::int32_t) override {
        auto* v = new CountedValue();
        v->SetDataType(dtLOB);
        return v;
    }
};

// A load that fails part way leaves a value at every position below the
// count, so the list stays usable (and streams, compares and frees).
TEST(ValueList, FailedLoadLeavesNoEmptyPositions) {
    g_live_values = 0;
    {
        TORXMemoryStream s;
        s.WriteInt32(3);
        s.WriteBoolean(false);
        s.WriteInt32(1000);  // a large-object size beyond the rest
        s.WriteBoolean(true);
        s.WriteBoolean(true);
        s.SetCurrentPosition(0);
        BlobList list;
        EXPECT_THROW(list.LoadFromStream(s), EORXException);
        for (std::int32_t i = 0; i < list.GetCount(); ++i)
            EXPECT_NE(list.GetValue(i), nullptr) << i;
        TORXMemoryStream out;
        list.SaveToStream(out);
        EXPECT_EQ(list.CompareValues(list, 0, false), 0);
    }
    EXPECT_EQ(g_live_values, 0);

    // A key list that does not hold a value at every position the stream
    // names is refused before anything changes.
    std::unique_ptr<TORXValue> v(NewInteger(4));
    TestKey key;
    key.AddValue(v.get());
    key.row_id = 9;
    TORXMemoryStream k;
    k.WriteInt32(2);
    k.WriteBoolean(false);
    k.WriteInt32(5);
    k.WriteBoolean(false);
    k.WriteInt32(6);
    k.WriteInt32(7);
    k.SetCurrentPosition(0);
    EXPECT_THROW(key.LoadFromStream(k), EORXRuntimeError);
    EXPECT_EQ(key.GetCount(), 1);
    EXPECT_EQ(v->GetAsInteger(), 4);
    EXPECT_EQ(key.row_id, 9);
}

}  // namespace
