// The data type and collation lists: their exact contents, their
// information tables, and that the configuration never stores them.
#include "orxconfig_datatypes.h"

#include <gtest/gtest.h>

#include <set>

#include "orxconfig_root.h"
#include "orxenv.h"
#include "orxstring.h"

namespace halvo {
namespace {

// The count is checked first, then 19 of the 34 positions are compared in full. The loop after
// them applies the general rules to every entry, including the ones the table leaves out.
TEST(DataTypes, TheListHoldsTheThirtyFourTypesInOrder) {
    TORXConfig config;
    FillDataTypes(config.DataTypes());
    auto& types = config.DataTypes();
    ASSERT_EQ(types.Count(), 34);
    // For the interval types the subtype has one bit per unit, and a range sets the bits of all
    // units from first to last. Second is 16 and millisecond 8, so second to millisecond is 24;
    // day to millisecond is 128 + 64 + 32 + 16 + 8 = 248.
    struct Row {
        std::int32_t position;
        const char* name;
        std::int32_t type, subtype;
        const char* description;
    } rows[] = {
        {0, "Char", 1, 130, "Fixed-length character type"},
        {1, "VarChar", 1, 0, "Variable-length character type"},
        {2, "GUID", 1, 140, "GUID type"},
        {3, "Byte", 2, 130, "Fixed-length binary type"},
        {4, "VarByte", 2, 0, "Variable-length binary type"},
        {5, "BLOB", 3, 0, "Large variable-length binary object type"},
        {6, "CLOB", 3, 150, "Large variable-length character object type"},
        {7, "Boolean", 4, 0, "Boolean type"},
        {12, "Decimal", 9, 0, "Fixed-point numeric type with a maximum scale of 4"},
        {15, "Timestamp", 12, 0, "Date and time type"},
        {16, "Interval Year", 13, 4, "Interval between two dates in years"},
        {17, "Interval Year To Month", 13, 6, "Interval between two dates in years and months"},
        {18, "Interval Month", 13, 2, "Interval between two dates in months"},
        {19, "Interval Day", 14, 128, "Interval between two dates in days"},
        {23, "Interval Day To MSecond", 14, 248,
         "Interval between two dates in days, hours, minutes, seconds, and milliseconds"},
        {27, "Interval Hour To MSecond", 14, 120,
         "Interval between two dates and/or times in hours, minutes, seconds, and "
         "milliseconds"},
        {30, "Interval Minute To MSecond", 14, 56,
         "Interval between two dates and/or times in minutes, seconds, and milliseconds"},
        {32, "Interval Second To MSecond", 14, 24,
         "Interval between two dates and/or times in seconds and milliseconds"},
        {33, "Interval MSecond", 14, 8, "Interval between two dates and/or times in milliseconds"},
    };
    for (const auto& row : rows) {
        const TORXDataType* type = types.DataType(row.position);
        EXPECT_EQ(type->Name(), row.name);
        EXPECT_EQ(type->TypeCode(), row.type) << row.name;
        EXPECT_EQ(type->Subtype(), row.subtype) << row.name;
        EXPECT_EQ(type->Description(), row.description);
    }
    for (std::int32_t i = 0; i < types.Count(); ++i) {
        // Every data type has ID 0, so an ID cannot tell them apart. They are reached by position
        // or by name, and the stored list index must match the position.
        EXPECT_EQ(types.Item(i)->ID(), 0);
        EXPECT_EQ(types.Item(i)->ListIndex(), i);
        // Type codes 13 and 14 are the intervals, the only types here whose subtype has to be a
        // valid unit combination.
        if (types.DataType(i)->TypeCode() >= 13) {
            EXPECT_TRUE(IsValidQualifier(types.DataType(i)->TypeCode(),
                                         types.DataType(i)->Subtype()));
        }
    }
    EXPECT_EQ(types.Item(0)->GetTypeName(), "data type");
    // The name is given in lower case, so the lookup must ignore case and return the very object
    // at position 23.
    EXPECT_EQ(types.FindByName("interval day to msecond"), types.Item(23));
}

TEST(Collations, OneCollationPerLocaleNameTheFirstKept) {
    TORXConfig config;
    const TORXLocale locales[] = {
        {0, "ANSI (Binary)", "ANSI"},
        {1031, "German (Germany)", "DEU"},
        {66567, "German (German Phone Book)", "DEP"},
        {2055, "German (Switzerland)", "deu"},
        {1033, "English (United States)", "ENU"},
    };
    // The third field of each locale becomes the collation's name and the second its description.
    // "deu" of 2055 equals the earlier "DEU" when case is ignored, so 2055 is skipped and five
    // locales give four collations in their original order.
    FillCollations(config.Collations(), locales);
    auto& collations = config.Collations();
    ASSERT_EQ(collations.Count(), 4);
    const std::pair<std::int32_t, const char*> expected[] = {
        {0, "ANSI"}, {1031, "DEU"}, {66567, "DEP"}, {1033, "ENU"}};
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(collations.Item(i)->ID(), expected[i].first);
        EXPECT_EQ(collations.Item(i)->Name(), expected[i].second);
    }
    EXPECT_EQ(collations.Item(1)->Description(), "German (Germany)");
    EXPECT_EQ(collations.Item(0)->GetTypeName(), "collation");
}

TEST(Collations, TheEnvironmentGivesNoTwoCollationsOneName) {
    TORXEnvironment environment;
    TORXConfig config;
    FillCollations(config.Collations(), environment);
    auto& collations = config.Collations();
    // The lower bound keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GT(collations.Count(), 100);
    EXPECT_EQ(collations.Item(0)->Name(), "ANSI");
    std::set<std::string> names;
    // Names are put in upper case before they enter the set, so two that differ only in case count
    // as duplicates. The insert then reports false and the message shows the name concerned.
    for (std::int32_t i = 0; i < collations.Count(); ++i)
        EXPECT_TRUE(names.insert(UpperCaseAnsi(collations.Item(i)->Name())).second)
            << collations.Item(i)->Name();
    // The ID is 65536 + 1031 = 66567, so it has to be kept wider than 16 bits; cut to its low half
    // it would equal the ID of plain German.
    EXPECT_EQ(collations.FindByName("DEP")->ID(), 66567);
}

TEST(DataTypes, InformationTablesListNameAndDescription) {
    TORXConfig config;
    // The two lists have different classes, and the casts give the braced list the single element
    // type that the loop needs.
    for (const TORXConfigObjects* list :
         {static_cast<const TORXConfigObjects*>(&config.DataTypes()),
          static_cast<const TORXConfigObjects*>(&config.Collations())}) {
        const auto* table = list->GetSystemTableDef();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->columns.size(), 2u);
        EXPECT_STREQ(table->columns[0].name, "Name");
        EXPECT_EQ(table->columns[0].dataType, dtChar);
        EXPECT_EQ(table->columns[0].length, 40);
        EXPECT_TRUE(table->columns[0].caseInsensitive);
        EXPECT_STREQ(table->columns[1].name, "Description");
        EXPECT_EQ(table->columns[1].dataType, dtLOB);
        EXPECT_EQ(table->columns[1].subType, stCLOB);
        ASSERT_EQ(table->indexes.size(), 1u);
        EXPECT_STREQ(table->indexes[0].name, "Name");
        // Index definitions count columns from 1, so 1 means columns[0], the name.
        EXPECT_EQ(table->indexes[0].column, 1);
    }
    EXPECT_EQ(config.DataTypes().GetSystemTableName(), "DataTypes");
    EXPECT_EQ(config.Collations().GetSystemTableName(), "Collations");
}

TEST(DataTypes, SavingAndReloadingTheConfigurationLeavesBothLists) {
    TORXConfig config;
    FillDataTypes(config.DataTypes());
    const TORXLocale locales[] = {{0, "ANSI (Binary)", "ANSI"}};
    FillCollations(config.Collations(), locales);
    TORXMemoryStream stream;
    config.SaveToStream(stream, false);
    TORXConfig bare;
    TORXMemoryStream bareStream;
    // A configuration with neither list filled gives the size to compare with. Both are otherwise
    // freshly built, so any byte written for a data type or collation would make the first stream
    // longer.
    bare.SaveToStream(bareStream, false);
    EXPECT_EQ(stream.Size(), bareStream.Size()) << "data types and collations are never written";
    stream.Seek(soFromBeginning, 0);
    // The load goes into the configuration that already has both lists filled. As the stream holds
    // nothing to restore them from, the counts below hold only if loading leaves them alone.
    config.LoadFromStream(stream);
    EXPECT_EQ(config.DataTypes().Count(), 34);
    EXPECT_EQ(config.Collations().Count(), 1);
}

}  // namespace
}  // namespace halvo
