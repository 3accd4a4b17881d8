/*
 * Checks the rules that keep a data type description consistent when one of its fields changes,
 * and the functions that turn type codes into names, definitions and sizes. The Apply functions
 * work on separate fields passed by reference, and Desc bundles those fields so that a test can
 * make several changes in a row. A value that doesn't suit the current type is mostly ignored,
 * leaving the old one in place, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include "orxtype.h"

using namespace halvo;

namespace {
// The setters pass the new value and the fields it may affect; the type itself is changed only by
// SetType.
struct Desc {
    std::int32_t type = 0, subType = 0, collation = 0, scale = 0, dataSize = 0, length = 0;
    void SetType(std::int32_t t) { ApplyDataType(t, type, subType, collation, scale, dataSize, length); }
    void SetSub(std::int32_t s) { ApplySubType(type, s, subType, collation, dataSize, length); }
    void SetLength(std::int32_t n, bool shortPrefix = false) {
        ApplyLength(type, subType, n, shortPrefix, dataSize, length);
    }
    void SetCollation(std::int32_t c) { ApplyCollation(type, subType, c, collation); }
    void SetScale(std::int32_t s) { ApplyScale(type, s, scale); }
};
constexpr std::int32_t kCI = kCollationCaseInsensitive;
}  // namespace

TEST(ApplyDataType, EveryType) {
    struct Row {
        std::int32_t type, subType, collation, scale, dataSize, length;
    };
    // Starting from VarChar(40) with a collation and subtype 130 (fixed).
    const Row rows[] = {
        {dtChar, 130, kCI, 0, 40, 40},  {dtBytes, 130, 0, 0, 40, 40}, {dtLOB, 0, 0, 0, 0, 0},
        {dtBoolean, 0, 0, 0, 1, 0},     {dtSmallInt, 0, 0, 0, 2, 0},  {dtInteger, 0, 0, 0, 4, 0},
        {dtBigInt, 0, 0, 0, 8, 0},      {dtFloat, 0, 0, 0, 8, 0},     {dtDecimal, 0, 0, 0, 8, 0},
        {dtDate, 0, 0, 0, 4, 0},        {dtTime, 0, 0, 0, 4, 0},      {dtTimestamp, 0, 0, 0, 8, 0},
        {dtYearMonth, 0, 0, 0, 4, 0},   {dtDayTime, 0, 0, 0, 8, 0},   {99, 130, kCI, 3, 40, 40},
        {0, 130, kCI, 3, 40, 40},
    };
    for (const auto& r : rows) {
        // Every row starts from the same fixed text type. Changing to dtBytes keeps subtype and
        // length but drops the collation; numbers, dates and intervals clear both and take their
        // own size. The codes 99 and 0 are stored as the type and leave all other fields alone.
        Desc d{dtChar, 130, kCI, 3, 40, 40};
        d.SetType(r.type);
        EXPECT_EQ(d.type, r.type);
        EXPECT_EQ(d.subType, r.subType) << r.type;
        EXPECT_EQ(d.collation, r.collation) << r.type;
        EXPECT_EQ(d.scale, r.scale) << r.type;
        EXPECT_EQ(d.dataSize, r.dataSize) << r.type;
        EXPECT_EQ(d.length, r.length) << r.type;
    }
    Desc d{dtLOB, stCLOB, kCI, 0, 10, 10};
    // Setting the same LOB type again keeps subtype and collation and resets only the sizes.
    d.SetType(dtLOB);
    EXPECT_EQ(d.subType, stCLOB);
    EXPECT_EQ(d.collation, kCI);
    EXPECT_EQ(d.length, 0);
    Desc i{dtInteger, 240, 0, 0, 4, 0};
    // The subtype 240 is a valid day-time qualifier, so it survives the change from integer; as a
    // year-month qualifier it means nothing and is cleared.
    i.SetType(dtDayTime);
    EXPECT_EQ(i.subType, 240);
    i.SetType(dtYearMonth);
    EXPECT_EQ(i.subType, 0);
    Desc g{dtBytes, stGUID, 0, 0, 16, 16};
    g.SetType(dtChar);
    EXPECT_EQ(g.subType, stGUID);
}

TEST(ApplySubType, Rows) {
    Desc c{dtChar, 0, kCI, 0, 44, 40};
    c.SetSub(stGUID);
    EXPECT_EQ(c.subType, stGUID);
    // A GUID as text has a fixed 38 characters and no length prefix, so size and length agree. The
    // former length of 40 is overwritten.
    EXPECT_EQ(c.length, 38);
    EXPECT_EQ(c.dataSize, 38);
    // An unknown subtype is ignored and the GUID stays.
    c.SetSub(99);
    EXPECT_EQ(c.subType, stGUID);
    c.SetSub(stFixed);
    EXPECT_EQ(c.subType, stFixed);
    Desc b{dtBytes, 0, 0, 0, 0, 0};
    b.SetSub(stGUID);
    // In a byte column the same subtype takes the 16 raw bytes instead of the 38 characters.
    EXPECT_EQ(b.length, 16);
    EXPECT_EQ(b.dataSize, 16);
    Desc n{dtInteger, 0, 0, 0, 4, 0};
    n.SetSub(99);
    EXPECT_EQ(n.subType, 0);
    Desc l{dtLOB, 0, 0, 0, 0, 0};
    l.SetSub(stCLOB);
    l.SetCollation(kCI);
    EXPECT_EQ(l.collation, kCI);
    l.SetSub(7);
    EXPECT_EQ(l.subType, stCLOB);
    // Going back to binary clears the collation too, since only a CLOB carries one.
    l.SetSub(stBLOB);
    EXPECT_EQ(l.subType, 0);
    EXPECT_EQ(l.collation, 0);
    Desc y{dtYearMonth, 2, 0, 0, 4, 0};
    y.SetSub(6);
    EXPECT_EQ(y.subType, 6);
    // 8 is a day-time field, so a year-month interval refuses it and keeps 6.
    y.SetSub(8);
    EXPECT_EQ(y.subType, 6);
    Desc dt{dtDayTime, 240, 0, 0, 8, 0};
    dt.SetSub(40);  // Minute and MSecond are not adjacent
    EXPECT_EQ(dt.subType, 240);
    dt.SetSub(56);
    EXPECT_EQ(dt.subType, 56);
}

TEST(ApplyLengthCollationScale, Rows) {
    Desc v{dtChar, 0, 0, 0, 0, 0};
    v.SetLength(40);
    // A variable text stores a length prefix of 4 bytes, or 2 with the short form: 40 + 4 = 44 and
    // 40 + 2 = 42. A fixed text has no prefix.
    EXPECT_EQ(v.dataSize, 44);
    EXPECT_EQ(v.length, 40);
    v.SetLength(40, true);
    EXPECT_EQ(v.dataSize, 42);
    Desc f{dtChar, stFixed, 0, 0, 0, 0};
    f.SetLength(40);
    EXPECT_EQ(f.dataSize, 40);
    Desc l{dtLOB, 0, 0, 0, 0, 0};
    l.SetLength(1000);
    EXPECT_EQ(l.dataSize, 1000);
    EXPECT_EQ(l.length, 1000);
    Desc i{dtInteger, 0, 0, 0, 4, 0};
    i.SetLength(10);
    // An integer has no length of its own, so the call changes neither length nor size.
    EXPECT_EQ(i.length, 0);
    EXPECT_EQ(i.dataSize, 4);

    v.SetCollation(kCI | 0x0407);
    EXPECT_EQ(v.collation, kCI | 0x0407);
    l.SetCollation(kCI);
    EXPECT_EQ(l.collation, 0);  // BLOB keeps no collation
    i.SetCollation(kCI);
    EXPECT_EQ(i.collation, 0);

    Desc d{dtDecimal, 0, 0, 2, 8, 0};
    // Scales of 7 and -1 are refused and the old scale stays, while 4 is accepted.
    d.SetScale(7);
    EXPECT_EQ(d.scale, 2);
    d.SetScale(4);
    EXPECT_EQ(d.scale, 4);
    d.SetScale(-1);
    EXPECT_EQ(d.scale, 4);
    i.scale = 3;
    // For a type without decimals the scale becomes 0, whatever was stored or asked for.
    i.SetScale(2);
    EXPECT_EQ(i.scale, 0);
}

TEST(DataTypeNames, NamesAndDefinitions) {
    struct Row {
        std::int32_t type, subType;
        const char* name;
    } names[] = {
        {1, 0, "VarChar"},   {1, 130, "Char"},     {1, 140, "GUID"},     {2, 0, "VarByte"},
        {2, 130, "Byte"},    {2, 140, "GUID"},     {3, 0, "BLOB"},       {3, 150, "CLOB"},
        {4, 0, "Boolean"},   {5, 0, "SmallInt"},   {6, 0, "Integer"},    {7, 0, "BigInt"},
        {8, 0, "Float"},     {9, 0, "Decimal"},    {10, 0, "Date"},      {11, 0, "Time"},
        {12, 0, "Timestamp"}, {13, 6, "Interval Year To Month"}, {14, 248, "Interval Day To MSecond"},
        {13, 3, "Unknown"},  {14, 40, "Unknown"},  {1, 7, "Unknown"},    {0, 0, "Unknown"},
        {15, 0, "Unknown"},
    };
    // A pair of type and subtype that doesn't fit gives "Unknown" as a whole, as with qualifier 3
    // or 40, rather than the name of the type alone.
    for (const auto& r : names) EXPECT_EQ(DataTypeName(r.type, r.subType), r.name);

    struct Def {
        std::int32_t type, subType, length, scale;
        const char* text;
    } defs[] = {
        {1, 0, 40, 0, "VARCHAR(40)"}, {1, 0, 0, 0, "VARCHAR"},     {1, 130, 10, 0, "CHAR(10)"},
        {1, 130, 0, 0, "CHAR"},       {1, 140, 38, 0, "GUID"},     {2, 0, 8, 0, "VARBYTE(8)"},
        {2, 130, 16, 0, "BYTE(16)"},  {3, 0, 0, 0, "BLOB"},        {3, 150, 0, 0, "CLOB"},
        {9, 0, 0, 2, "DECIMAL(19,2)"}, {9, 0, 0, 0, "DECIMAL"},    {12, 0, 0, 0, "TIMESTAMP"},
        {14, 240, 0, 0, "INTERVAL DAY TO SECOND"}, {13, 4, 0, 0, "INTERVAL YEAR"},
        {14, 7, 0, 0, ""},            {0, 0, 0, 0, ""},            {20, 0, 0, 0, ""},
    };
    // Unlike DataTypeName, an invalid pair gives empty text. A length or scale of 0 leaves out the
    // brackets, and a GUID is written without its 38.
    for (const auto& d : defs)
        EXPECT_EQ(FormatDataTypeDefinition(d.type, d.subType, d.length, d.scale), d.text);

    // 120 is 64 + 32 + 16 + 8, the bits for hour, minute, second and millisecond.
    EXPECT_EQ(QualifierName(14, 120), "HOUR TO MSECOND");
    EXPECT_EQ(QualifierName(13, 2), "MONTH");
    EXPECT_EQ(QualifierName(13, 8), "");
    EXPECT_EQ(QualifierName(6, 2), "");
    int valid = 0;
    for (int q = 0; q < 256; ++q) valid += IsValidQualifier(dtDayTime, q);
    // A qualifier must be an unbroken run of the five fields from day to millisecond. There are 5
    // + 4 + 3 + 2 + 1 = 15 such runs.
    EXPECT_EQ(valid, 15);
}

TEST(DataTypeByteSize, Rows) {
    // The index is the type code. Types 1 to 3 return the length passed in, here 77, the others a
    // fixed size, and the codes 0 and 15 give 0.
    const std::int32_t expected[] = {0, 77, 77, 77, 1, 2, 4, 8, 8, 8, 4, 4, 8, 4, 8, 0};
    for (std::int32_t t = 0; t <= 15; ++t) EXPECT_EQ(DataTypeByteSize(t, 77), expected[t]) << t;
}
