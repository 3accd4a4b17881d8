// Indexes: key lengths and page sizes, validation, the lookups that choose
// an index for column references, word extraction, the word generator
// references and the stream gates.
#include "orxconfig_index.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "catalog_module_fixture.h"
#include "catalog_table_fixture.h"
#include "orxconfig_modules.h"
#include "orxconfig_stream.h"
#include "orxexpr.h"
#include "orxtype.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TTableFixture;

struct TIndexColumnSpec {
    TORXColumn* column;
    bool descending = false;
};

// An index of the type on the columns, added to the table.
TORXIndex& MakeIndex(TTableFixture& f, const std::string& name, std::int32_t type,
                     std::initializer_list<TIndexColumnSpec> columns) {
    auto item = f.table.indexes.NewItem();
    // The raw pointer is taken before the item is moved into the list and is still used for the
    // return value, so this relies on the list keeping the same object and not a copy. The
    // reference is good only while the index stays in the table.
    auto* index = static_cast<TORXIndex*>(item.get());
    index->SetName(name);
    index->SetIndexType(type);
    // Columns go in one by one in the order given, and that order is the key order the lookup
    // tests depend on: {{&a}, {&b}} makes an index led by A.
    for (const TIndexColumnSpec& wanted : columns) {
        auto columnItem = index->Columns().NewItem();
        auto* indexColumn = static_cast<TORXIndexColumn*>(columnItem.get());
        indexColumn->SetColumn(*wanted.column);
        indexColumn->SetDescending(wanted.descending);
        index->Columns().Add(std::move(columnItem));
    }
    // The index is complete before it joins the table, so a broken rule surfaces as an error out
    // of this helper. The validation tests therefore wrap the whole call in ErrorOf.
    f.table.indexes.Add(std::move(item));
    return *index;
}

// Plain and primary keys come to the column's size plus a small overhead: 5 for an Integer, 103
// for 100 characters. A text index is sized by its indexed word length, not by the column, so 40
// characters still give 32. The minimum page is four keys plus 52 or 56 bytes: 4 * 103 = 412, and
// 52 more make 464.
TEST(IndexKeys, KeyLengthAndMinimumPageSize) {
    struct Case {
        const char* label;
        std::int32_t type;
        std::int32_t length;
        std::int32_t indexType;
        std::int32_t key;
        std::int32_t page;
    };
    const Case cases[] = {
        {"Integer primary key", dtInteger, 0, itPrimaryKey, 5, 72},
        {"default text index", dtChar, 40, itText, 32, 184},
        {"VarChar(100)", dtChar, 100, itPlain, 103, 464},
        {"VarChar(1024)", dtChar, 1024, itPlain, 1027, 4160},
    };
    for (const Case& c : cases) {
        TTableFixture f;
        // The widest case needs a page of 4160 bytes, more than the fixture starts with, so the
        // page is enlarged before the index is added.
        f.table.indexPageSize = 16384;
        TORXColumn& column = f.Add("C", c.type, c.length);
        TORXIndex& index = MakeIndex(f, "I", c.indexType, {{&column}});
        EXPECT_EQ(index.Columns().KeyLength(), c.key) << c.label;
        EXPECT_EQ(index.Columns().MinIndexPageSize(), c.page) << c.label;
    }
    // Even an empty key needs 56 bytes, the part of the page size that does not depend on the key.
    EXPECT_EQ(MinIndexPageSizeFor(0), 56);
}

// ErrorOf gives the engine error as a code and a text, with code 0 when nothing was raised. Each
// broken rule must give code 100 and the same prefix naming index and table, so only the reason in
// parentheses differs.
TEST(IndexValidate, ReportsEachRuleWithItsText) {
    TTableFixture f;
    TORXColumn& wide = f.Add("Wide", dtChar, 1024);
    TORXColumn& number = f.Add("Number", dtInteger);
    TORXColumn& blob = f.Add("Data", dtLOB);
    TORXColumn& text = f.Add("Text", dtChar, 40);
    const std::string prefix = "There is an error in the metadata for the index I in the table T (";
    EXPECT_EQ(ErrorOf([&] { MakeIndex(f, "I", itPlain, {{&wide}}); }),
              std::make_pair(100, prefix + "The index page size is below the required of 4160)"));
    EXPECT_EQ(ErrorOf([&] { MakeIndex(f, "I", itPlain, {{&blob}}); }),
              std::make_pair(100, prefix + "BLOB columns cannot be included in a non-text index)"));
    // An Integer column is fine in a plain index, but a text index cuts its columns into words and
    // takes character data only.
    EXPECT_EQ(ErrorOf([&] { MakeIndex(f, "I", itText, {{&number}}); }),
              std::make_pair(100, prefix +
                                      "Columns that are not CHAR, VARCHAR, or CLOB columns "
                                      "cannot be included in a text index)"));
    // MakeIndex adds the index before a caller could alter it, so this helper repeats its steps in
    // order to set the word length ahead of the add.
    auto words = [&](std::int32_t length) {
        return ErrorOf([&] {
            auto item = f.table.indexes.NewItem();
            auto* index = static_cast<TORXIndex*>(item.get());
            index->SetName("I");
            index->SetIndexType(itText);
            index->SetIndexedWordLength(length);
            auto column = index->Columns().NewItem();
            static_cast<TORXIndexColumn*>(column.get())->SetColumn(text);
            index->Columns().Add(std::move(column));
            f.table.indexes.Add(std::move(item));
        });
    };
    // The page size is checked first: a table with large pages.
    f.table.indexPageSize = 8192;
    // A word length of 1025 makes a key of 1027 and so needs a page of 4160, which 8192 covers.
    // With the fixture's smaller page the page size error would hide this one.
    EXPECT_EQ(words(1025),
              std::make_pair(100, prefix + "The word size is above the maximum of 1024)"));
    EXPECT_EQ(words(0), std::make_pair(100, prefix + "The word size is below the minimum of 1)"));
    EXPECT_EQ(words(1024).first, 0);
}

TEST(IndexValidate, TextIndexTakesTheDefaultGenerator) {
    TTableFixture f;
    TORXColumn& text = f.Add("Text", dtChar, 40);
    TORXIndex& index = MakeIndex(f, "Words", itText, {{&text}});
    // MakeIndex does not name a generator, so the name must have been filled in by the time the
    // index is in the table, and it must resolve to the configuration's own default object.
    EXPECT_EQ(index.WordGenerator(), "Default");
    EXPECT_EQ(index.GetWordGenerator(), f.config.DefaultWordGenerator());
    EXPECT_FALSE(index.IsPrimaryKey());
}

TEST(IndexLookup, ChoosesTheSmallestIndexThatServes) {
    TTableFixture f;
    TORXColumn& a = f.Add("A", dtInteger);
    TORXColumn& b = f.Add("B", dtInteger);
    // The lookups return positions in the list, so the order of these calls matters: AB is 0, A1
    // is 1 and ADesc is 2.
    MakeIndex(f, "AB", itPlain, {{&a}, {&b}});
    MakeIndex(f, "A1", itPlain, {{&a}});
    MakeIndex(f, "ADesc", itPlain, {{&a}, {&b, true}});
    const TORXIndexes& indexes = f.table.indexes;
    // All three indexes start with an ascending A, but A1 has a key of 5 against 10 for the
    // others, so it wins although it is not first. The lower-case "a" shows that column names
    // match without regard to case.
    EXPECT_EQ(indexes.FindIndexForColumns(TORXColumnReference{"a", 0}), 1);
    EXPECT_EQ(indexes.FindIndexForColumns({TORXColumnReference{"A", 0}, {"B", 0}}), 0);
    // B leads none of the indexes, so nothing serves it alone and the result is -1.
    EXPECT_EQ(indexes.FindIndexForColumns({TORXColumnReference{"B", 0}}), -1);
    // A non-character column serves any collation.
    EXPECT_EQ(indexes.FindIndexForColumns(TORXColumnReference{"A", kCollationCaseInsensitive}), 1);
    // This lookup does not weigh key sizes: it gives the first index of the type, or -1 when there
    // is none.
    EXPECT_EQ(indexes.IndexOfType(itPlain), 0);
    EXPECT_EQ(indexes.IndexOfType(itPrimaryKey), -1);
}

TEST(IndexLookup, ADescendingSecondColumnDoesNotServeTwoColumns) {
    TTableFixture f;
    TORXColumn& a = f.Add("A", dtInteger);
    TORXColumn& b = f.Add("B", dtInteger);
    MakeIndex(f, "Mixed", itPlain, {{&a}, {&b, true}});
    EXPECT_EQ(f.table.indexes.FindIndexForColumns({TORXColumnReference{"A", 0}, {"B", 0}}), -1);
    // The direction of B does not matter when only A is asked for, because A leads the index and
    // is ascending.
    EXPECT_EQ(f.table.indexes.FindIndexForColumns(TORXColumnReference{"A", 0}), 0);
}

TEST(IndexLookup, CharacterColumnsNeedTheirCollation) {
    TTableFixture f;
    TORXColumn& name = f.Add("Name", dtChar, 20);
    // The collation is set before the index is made, and the index column takes it over from the
    // column. A reference with collation 0 must then find nothing, even though the name matches.
    name.SetCollation(kCollationCaseInsensitive);
    MakeIndex(f, "ByName", itPlain, {{&name}});
    EXPECT_EQ(f.table.indexes.FindIndexForColumns(TORXColumnReference{"Name", 0}), -1);
    EXPECT_EQ(f.table.indexes.FindIndexForColumns(
                  TORXColumnReference{"Name", kCollationCaseInsensitive}),
              0);
}

TEST(IndexLookup, TextIndexOnACaseSensitiveColumnServesThePlainCollation) {
    TTableFixture f;
    TORXColumn& body = f.Add("Body", dtChar, 200);
    // Both indexes are on Body, so the position tells which kind a lookup chose: 0 for the plain
    // index, 1 for the text index.
    MakeIndex(f, "Plain", itPlain, {{&body}});
    TORXIndex& words = MakeIndex(f, "Words", itText, {{&body}});
    // The text index column was given no collation, yet it reports the case-insensitive one while
    // Body itself has collation 0, and it still counts as inherited. The text lookup must
    // therefore accept a reference with either collation.
    EXPECT_EQ(words.Columns().IndexColumn(0)->Collation(), kCollationCaseInsensitive);
    EXPECT_TRUE(words.Columns().IndexColumn(0)->CollationInherited());
    EXPECT_EQ(f.table.indexes.FindTextIndexForColumns(TORXColumnReference{"Body", 0}), 1);
    EXPECT_EQ(f.table.indexes.FindTextIndexForColumns(
                  TORXColumnReference{"Body", kCollationCaseInsensitive}),
              1);
    EXPECT_EQ(f.table.indexes.FindIndexForColumns(TORXColumnReference{"Body", 0}), 0);

    // Column reference nodes name the column and carry the collation.
    TORXExprToken node(tkColumnReference, 0);
    // Lookups by expression node must agree with those by TORXColumnReference: 1 for the text
    // index and 0 for the plain one. The vector holds bare pointers, so the node has to outlive
    // the call.
    node.Name = "body";
    EXPECT_EQ(f.table.indexes.FindTextIndexForColumns(node), 1);
    EXPECT_EQ(f.table.indexes.FindIndexForColumns(std::vector<const TORXExprToken*>{&node}), 0);
}

TEST(IndexColumns, TwoOnOneColumnDoNotClash) {
    TTableFixture f;
    TORXColumn& a = f.Add("A", dtInteger);
    // A second entry for the same column must not be refused as a duplicate name. Each entry adds
    // its own 5 bytes, which gives a key of 10.
    TORXIndex& index = MakeIndex(f, "Twice", itPlain, {{&a}, {&a, true}});
    EXPECT_EQ(index.Columns().Count(), 2);
    EXPECT_EQ(index.Columns().KeyLength(), 10);
}

TEST(IndexColumns, CollationIsKeptOnlyForCharacterColumns) {
    TTableFixture f;
    TORXColumn& number = f.Add("N", dtInteger);
    TORXIndex& index = MakeIndex(f, "ByN", itPlain, {{&number}});
    // The flag is cleared after the setup so that it reflects the next call alone. A collation
    // that is ignored must not mark the catalog as changed.
    f.catalog->SetModified(false);
    index.Columns().IndexColumn(0)->SetCollation(kCollationCaseInsensitive);
    EXPECT_EQ(index.Columns().IndexColumn(0)->Collation(), 0);
    EXPECT_FALSE(f.catalog->Modified());
}

TEST(IndexConstraint, AConstraintsIndexIsChangedOnlyThroughIt) {
    TTableFixture f;
    TORXColumn& a = f.Add("A", dtInteger);
    TORXIndex& plain = MakeIndex(f, "Plain", itPlain, {{&a}});
    EXPECT_EQ(ErrorOf([&] { plain.CheckNotSystem(); }).first, 0);
    TORXIndex& key = MakeIndex(f, "Key", itUnique, {{&a}});
    TTableFixture other;
    TORXColumn& constraint = other.Add("K", dtInteger);  // any object with an ID
    // The owning constraint is what makes the index count as a system index: Plain, on the same
    // column but without an owner, passed the same check. The refusal has code 200 and names both
    // index and table.
    key.SetOwnerConstraint(constraint);
    EXPECT_EQ(ErrorOf([&] { key.CheckNotSystem(); }),
              std::make_pair(200, std::string("This operation cannot be performed on the system "
                                              "index Key in the table T or any privileges "
                                              "granted to it")));
}

TEST(IndexWords, TheDefaultGeneratorUsesTheBuiltInSplitter) {
    TTableFixture f;
    TORXColumn& body = f.Add("Body", dtChar, 200);
    TORXIndex& index = MakeIndex(f, "Words", itText, {{&body}});
    // The expected words depend on the built-in splitter, so the test stops here if the default
    // generator is not the system one.
    ASSERT_TRUE(index.GetWordGenerator()->System());
    // The apostrophe and the colon end a word, and "42" yields none. Don, panic and items remain
    // and come back sorted, not in text order; of "panic" and "Panic" the spelling met first is
    // kept.
    const TORXWordList words = index.ExtractWords("Don't panic: 42 items! the Panic", false);
    // Case-insensitive collation: "panic" and "Panic" are one word, "the" a
    // stop word, "t" too short.
    ASSERT_EQ(words.Count(), 3);
    EXPECT_EQ(words.Word(0).Text(), "Don");
    EXPECT_EQ(words.Word(1).Text(), "items");
    EXPECT_EQ(words.Word(2).Text(), "panic");
    EXPECT_EQ(f.config.Modules().Count(), 0);

    // Passing true asks for search words: the asterisk stays as a wildcard, and "x*" is kept
    // although the lone "t" above was dropped as too short.
    const TORXWordList search = index.ExtractWords("pan* x*", true);
    ASSERT_EQ(search.Count(), 2);
    EXPECT_TRUE(search.Word(0).HasWildcard());
}

// Bulk extraction must give the same list as adding word by word, including the order and the
// spelling kept for repeats. Five of the 13 words repeat an earlier one in another case, so the
// case-insensitive pass has something to fold.
TEST(IndexWords, BuiltInExtractionMatchesAddingOneByOne) {
    const std::string text =
        "Zeta alpha ALPHA beta Gamma gamma delta epsilon zeta Beta omega archive Archive";
    for (const std::int32_t collation : {0, kCollationCaseInsensitive}) {
        TORXWordList expected(collation);
        // Positions count from 1. NextIndexWord moves this one past the word it returns, and an
        // empty result ends the loop.
        std::int32_t position = 1;
        for (std::string w; !(w = NextIndexWord(collation, text, position, false)).empty();)
            expected.Add(w);
        const TORXWordList words = ExtractBuiltInWords(collation, text, false);
        ASSERT_EQ(words.Count(), expected.Count()) << collation;
        for (std::int32_t i = 0; i < words.Count(); ++i)
            EXPECT_EQ(words.Word(i).Text(), expected.Word(i).Text()) << collation << " " << i;
    }
}

TEST(IndexWords, FilterTextWithoutAFilterKeepsTheText) {
    TTableFixture f;
    TORXColumn& body = f.Add("Body", dtChar, 200);
    TORXIndex& index = MakeIndex(f, "Words", itText, {{&body}});
    EXPECT_EQ(index.FilterText("PDF", "some text"), "some text");
}

// A table with a text index on "Body" in a catalog of the module fixture's
// configuration.
class IndexModuleWords : public testing::ModuleFixture {
protected:
    // The column joins the table before the index refers to it, and body is used after the move,
    // which relies on the list keeping the same object. The returned index belongs to the table
    // and must not be used once the table is gone.
    TORXIndex& TextIndex(testing::TTestTable& table) {
        auto columnItem = table.columns.NewItem();
        auto* body = static_cast<TORXColumn*>(columnItem.get());
        body->SetName("Body");
        body->SetDataType(dtChar);
        body->SetLength(200);
        table.columns.Add(std::move(columnItem));
        auto item = table.indexes.NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName("Words");
        index->SetIndexType(itText);
        auto indexColumn = index->Columns().NewItem();
        static_cast<TORXIndexColumn*>(indexColumn.get())->SetColumn(*body);
        index->Columns().Add(std::move(indexColumn));
        return *static_cast<TORXIndex*>(table.indexes.Add(std::move(item)));
    }
};

TEST_F(IndexModuleWords, AGeneratorsModuleCutsTheWords) {
    TORXModule& module = AddModule("Words", "modules/textword.so");
    auto generatorItem = config.WordGenerators().NewItem();
    generatorItem->SetName("Splitter");
    static_cast<TORXWordGenerator*>(generatorItem.get())->SetModule(&module);
    auto* generator =
        static_cast<TORXWordGenerator*>(config.WordGenerators().Add(std::move(generatorItem)));
    // The catalog and the table are given pointers to the fixture's config. As locals of the test
    // body they are destroyed before it.
    TORXCatalog catalog(&config);
    testing::TTestTable table(&config, &catalog);
    TORXIndex& index = TextIndex(table);

    // The built-in "Default" generator needs no module.
    const TORXWordList builtIn = index.ExtractWords("beta alpha to", false);
    // The built-in splitter drops "to", which leaves two words.
    EXPECT_EQ(builtIn.Count(), 2);
    EXPECT_EQ(loading, 0);

    index.SetWordGenerator(*generator);
    // The module is loaded on its first use, which takes the counter from 0 to 1. Its words are
    // still sorted and folded under the index's collation, so four words become three.
    const TORXWordList words = index.ExtractWords("beta alpha Beta to", false);
    ASSERT_EQ(words.Count(), 3);
    EXPECT_EQ(words.Word(0).Text(), "alpha");
    EXPECT_EQ(words.Word(1).Text(), "beta");  // "Beta" equals it under the index's collation
    EXPECT_EQ(words.Word(2).Text(), "to");    // the module keeps short words
    EXPECT_EQ(loading, 1);
}

TEST(IndexWordGenerator, DroppingTheGeneratorMarksTheIndexForRebuild) {
    TTableFixture f;
    TORXColumn& body = f.Add("Body", dtChar, 200);
    auto generatorItem = f.config.WordGenerators().NewItem();
    generatorItem->SetName("Commas");
    auto* generator = static_cast<TORXWordGenerator*>(
        f.config.WordGenerators().Add(std::move(generatorItem)));
    TORXIndex& index = MakeIndex(f, "Words", itText, {{&body}});
    index.SetWordGenerator(*generator);
    EXPECT_EQ(index.WordGenerator(), "Commas");

    // The steps below drive the reference by hand: registering the index, following a rename, then
    // losing the generator.
    index.RegisterAsDependentOf(*generator);
    ASSERT_TRUE(generator->HasDependents());
    EXPECT_EQ(generator->GetDependents().Item(0), &index);

    // The index takes the new name while the generator still has the old one; SetName below brings
    // the two in line again.
    index.UpdateReferencedName(*generator, "Splitter");
    EXPECT_EQ(index.WordGenerator(), "Splitter");
    generator->SetName("Splitter");

    EXPECT_FALSE(index.NeedsRebuild());
    // The words in the index were cut by the generator that is now gone, so it has to be rebuilt.
    // The name stays empty until Validate fills in the default.
    index.DropReferenceTo(*generator);
    EXPECT_TRUE(index.NeedsRebuild());
    EXPECT_EQ(index.WordGenerator(), "");
    index.Validate();
    EXPECT_EQ(index.WordGenerator(), "Default");
}

TEST(IndexStream, TheWordGeneratorIsStoredByNameFrom203) {
    for (const std::int64_t version : {FormatVersion(2, 2), FormatVersion(2, 3)}) {
        TTableFixture f;
        // The version must be set before saving, because it decides how the generator is written:
        // the record takes 55 bytes in 2.02 and 62 in 2.03.
        f.catalog->SetVersion(version);
        TORXColumn& body = f.Add("Body", dtChar, 200);
        TORXIndex& index = MakeIndex(f, "Words", itText, {{&body}});
        index.SetIndexedWordLength(40);
        TORXMemoryStream stream;
        index.SaveToStream(stream, false);
        // Base record 4 + 9 + 4 + 2, type 4, collection 4 + one column
        // (4 + 2 + 4 + 4 + 2), word length 4, filter column 4, then the
        // generator: its name "Default" (4 + 7) or its ID (4).
        const std::int32_t generator = version >= FormatVersion(2, 3) ? 11 : 4;
        EXPECT_EQ(stream.Size(), 19 + 4 + 4 + 16 + 8 + generator) << version;
        stream.Seek(soFromBeginning, 0);
        // The target starts as a plain index without a word length of its own, so the text type,
        // the 40 and the key length of 40 + 2 = 42 must come from the stream.
        TORXIndex& loaded = MakeIndex(f, "Other", itPlain, {{&body}});
        loaded.LoadFromStream(stream);
        EXPECT_EQ(loaded.IndexType(), itText);
        EXPECT_EQ(loaded.IndexedWordLength(), 40);
        EXPECT_EQ(loaded.Columns().KeyLength(), 42);
        EXPECT_EQ(loaded.GetWordGenerator(), f.config.DefaultWordGenerator());
        EXPECT_TRUE(loaded.IsEqual(index));
        EXPECT_EQ(stream.Position(), stream.Size());
    }
}

TEST(IndexStream, StructureFormLeavesOutDirections) {
    TTableFixture f;
    TORXColumn& a = f.Add("A", dtInteger);
    TORXIndex& index = MakeIndex(f, "ByA", itPlain, {{&a}});
    // Direction and description stay out of this checksum, while the column's name is part of it.
    // The rename is made on the column, so the checksum has to read the name through the index's
    // reference to it.
    const std::uint32_t checksum = index.GetStructureChecksum();
    index.Columns().IndexColumn(0)->SetDescending(true);
    index.SetDescription("changed");
    EXPECT_EQ(index.GetStructureChecksum(), checksum);
    a.SetName("B");
    EXPECT_NE(index.GetStructureChecksum(), checksum);
}

TEST(IndexSystemTables, DefineIndexesAndIndexColumns) {
    TTableFixture f;
    const TORXSystemTableDef* indexes = f.table.indexes.GetSystemTableDef();
    ASSERT_NE(indexes, nullptr);
    EXPECT_STREQ(indexes->name, "Indexes");
    EXPECT_EQ(indexes->columns.size(), 8u);
    // This has to be an ASSERT, because the next lines read element 2.
    ASSERT_EQ(indexes->indexes.size(), 3u);
    EXPECT_STREQ(indexes->indexes[2].name, "Type");
    EXPECT_EQ(indexes->indexes[2].column, 4);
    // A collection made from just the configuration and the catalog, with no index behind it, can
    // give the definition.
    TORXIndexColumns columns(&f.config, f.catalog.get());
    EXPECT_STREQ(columns.GetSystemTableDef()->name, "IndexColumns");
    EXPECT_EQ(columns.GetSystemTableDef()->columns.size(), 6u);
}

}  // namespace
}  // namespace halvo
