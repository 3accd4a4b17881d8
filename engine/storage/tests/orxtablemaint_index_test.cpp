// Index builds on the index file: a sorted build equals inserting the rows'
// keys one by one and stays correct under later inserts and deletes, and a
// duplicate or a stop at any progress call leaves the index file
// byte-identical.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "index_test_support.h"
#include "orxtablemaint_index.h"
#include "orxstring_collate.h"
#include "storage_test_util.h"

using namespace halvo;
using namespace halvo::testing;
using namespace halvo::indexkey;

namespace {

// An index file on disk with its journal, as a table keeps it.
struct JournaledIndex {
    explicit JournaledIndex(std::vector<TORXIndexDefinition> indexes, std::int32_t pageSize = 512,
                            std::int32_t maxBuffer = 65'536) {
        owner = std::make_unique<IndexOwner>(disk, settings, folder.Path());
        manager = std::make_unique<TORXIndexManager>(*owner, pageSize, maxBuffer);
        manager->SetIndexes(std::move(indexes));
        owner->index = manager.get();
        owner->journal = std::make_unique<TORXTableJournal>(*owner, folder.Path() + "/Orders" + settings.TableExtension());
        owner->journal->Attach(*manager);
        manager->OpenOrCreate();
    }
    ~JournaledIndex() {
        manager.reset();
        owner.reset();
    }
    std::vector<std::uint8_t> Bytes() {
        std::ifstream in(manager->FullPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<TORXIndexDefinition> Definitions() const {
        std::vector<TORXIndexDefinition> all;
        for (std::int32_t i = 0; i < manager->IndexCount(); ++i) all.push_back(manager->IndexDefinition(i));
        return all;
    }

    IndexFolder folder;
    TORXEngineManagerSettings settings;
    FaultFileManager disk;
    std::unique_ptr<IndexOwner> owner;
    std::unique_ptr<TORXIndexManager> manager;
};

// Row numbers in key order, forward.
std::vector<std::int32_t> Walk(TORXIndexNavigator& nav) {
    std::vector<std::int32_t> rows;
    bool stop = false;
    for (bool ok = nav.MoveFirst(stop); ok; ok = nav.MoveNext(stop)) rows.push_back(nav.GetCurrentRowNumber());
    return rows;
}

TORXIndexDefinition NameIndex(std::int32_t type = kPlainIndex) {
    TORXIndexDefinition d;
    d.Name = type == kPrimaryKeyIndex ? "PkName" : "ByName";
    d.IndexType = type;
    d.AddColumn(dtChar, stVarChar, 40, kCollationCaseInsensitive);  // ANSI_CI
    return d;
}

// Row n's name: repeats every `distinct` rows in another case, so that the
// case-insensitive index holds duplicates.
std::string NameOf(std::int32_t row, std::int32_t distinct) {
    const auto n = static_cast<std::int32_t>((static_cast<std::uint64_t>(row % distinct) * 2'654'435'761u) % 1'000'003u);
    std::string s = "Customer " + std::to_string(n) + " of Halvo";
    if (row % 2) s[0] = 'c';
    return s;
}

// The text of row n for a text index: a few words from a small vocabulary.
std::vector<std::string> WordsOf(std::int32_t row) {
    static const char* vocabulary[] = {"archive", "Binder", "letter", "LEDGER", "invoice", "memo", "\xC4pfel", "zebra"};
    std::vector<std::string> words;
    for (std::int32_t i = 0; i < 1 + row % 3; ++i) {
        const std::string w = vocabulary[(row * 7 + i * 3) % 8];
        if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    }
    return words;
}

// The keys of row block n; blocks divisible by 11 are deleted rows.
TORXRowKeySource RowKeys(const TORXIndexDefinition& d, std::int32_t distinct) {
    return [&d, distinct](std::int32_t block, TORXIndexKeyBuild& build) {
        if (block % 11 == 0) return;
        if (d.IsTextIndex()) {
            for (const auto& w : WordsOf(block)) build.Add(*MakeKey(d, {Text(w)}, block), block);
        } else {
            build.Add(*MakeKey(d, {Text(NameOf(block, distinct))}, block), block);
        }
    };
}

// The same keys inserted one by one in row order.
void InsertOneByOne(TORXIndexNavigator& nav, std::int32_t rows, const TORXRowKeySource& keys) {
    const auto& d = nav.Manager().IndexDefinition(nav.Index());
    for (std::int32_t block = 1; block <= rows; ++block) {
        TORXIndexKeyBuild one(d);
        keys(block, one);
        TORXProgressSteps none(0, [](std::int32_t) { return true; });
        one.InsertAll(nav, none, 0);
    }
}

std::int32_t BuildRows() {
    // 1,000,000 rows (HALVO_BUILD_ROWS sets another count); under the
    // address sanitizer 100,000, which keeps the test near ten seconds.
    if (const char* rows = std::getenv("HALVO_BUILD_ROWS")) return std::atoi(rows);
#if defined(__SANITIZE_ADDRESS__)
    return 100'000;
#else
    return 1'000'000;
#endif
}

TEST(IndexBuild, ASortedBuildEqualsInsertingTheKeysOneByOne) {
    struct Case {
        TORXIndexDefinition definition;
        std::int32_t rows;
    } cases[] = {
        {NameIndex(), BuildRows()},
        {TORXIndexDefinition::TextIndex("Words", 30, kCollationCaseInsensitive), BuildRows() / 10},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.definition.Name);
        const TORXRowKeySource keys = RowKeys(c.definition, c.rows / 3);
        JournaledIndex built({c.definition}, 4'096, 4'096 * 64);
        JournaledIndex inserted({c.definition}, 4'096, 4'096 * 64);
        TORXIndexNavigator a(*built.manager, 0);
        TORXIndexNavigator b(*inserted.manager, 0);
        std::vector<std::int32_t> percents;
        TORXProgressSteps progress(0, [&](std::int32_t p) {
            percents.push_back(p);
            return true;
        });
        ASSERT_TRUE(BuildIndexFromRows(a, c.rows, keys, progress));
        InsertOneByOne(b, c.rows, keys);
        // One call per percent, rising to 100.
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_LE(percents.size(), 101u);

        EXPECT_EQ(built.manager->RecordOf(0).LeafKeys, inserted.manager->RecordOf(0).LeafKeys);
        EXPECT_EQ(a.GetRowCount(), b.GetRowCount());
        const auto walk = Walk(a);
        EXPECT_EQ(walk, Walk(b));
        for (auto* f : {&built, &inserted}) {
            bool changed = false;
            EXPECT_TRUE(f->manager->VerifyBlocks(false, changed));
            EXPECT_FALSE(changed) << (f->manager->Findings().empty() ? "" : f->manager->Findings()[0]);
        }
        // A flush and a fresh open read the same tree.
        built.manager->WriteHeader(true);
        TORXIndexManager reopened(*built.owner, 4'096, 65'536);
        reopened.SetIndexes({c.definition});
        reopened.Open();
        TORXIndexNavigator r(reopened, 0);
        EXPECT_EQ(Walk(r), walk);
    }
}

TEST(IndexBuild, ABuiltIndexTakesRandomInsertsAndDeletesLikeTheOracle) {
    const TORXIndexDefinition d = NameIndex();
    const std::int32_t rows = 5'000;
    const TORXRowKeySource keys = RowKeys(d, 1'500);
    JournaledIndex f({d}, 512);
    TORXIndexNavigator nav(*f.manager, 0);
    TORXProgressSteps progress(0, [](std::int32_t) { return true; });
    ASSERT_TRUE(BuildIndexFromRows(nav, rows, keys, progress));
    Oracle oracle(OracleLess{false});
    for (std::int32_t block = 1; block <= rows; ++block) {
        if (block % 11 == 0) continue;
        oracle.emplace(OracleEntry{MakeKey(d, {Text(NameOf(block, 1'500))}, block), block}, block);
    }
    std::mt19937 rng(77);
    std::int32_t nextRow = rows + 1;
    for (int op = 0; op < 10'000; ++op) {
        if (rng() % 2 == 0) {
            const std::int32_t row = nextRow++;
            auto key = MakeKey(d, {Text(NameOf(static_cast<std::int32_t>(rng() % 2'000), 1'500))}, row);
            nav.InsertKey(*key, row);
            oracle.emplace(OracleEntry{key, row}, row);
        } else {
            auto it = oracle.begin();
            std::advance(it, rng() % oracle.size());
            nav.DeleteKey(*it->first.Key);
            oracle.erase(it);
        }
    }
    std::vector<std::int32_t> expected;
    for (const auto& [e, row] : oracle) expected.push_back(row);
    EXPECT_EQ(Walk(nav), expected);
    EXPECT_EQ(f.manager->RecordOf(0).LeafKeys, static_cast<std::int32_t>(oracle.size()));
    bool changed = false;
    EXPECT_TRUE(f.manager->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);
}

// Adds a second index to a file that holds one, builds it from the rows and,
// when that fails or stops, rolls the file back: the steps of CreateIndex.
bool AddAndBuild(JournaledIndex& f, const TORXIndexDefinition& d, std::int32_t rows, const TORXRowKeySource& keys,
                 std::int32_t stopAtCall) {
    const auto before = f.Definitions();
    auto after = before;
    after.push_back(d);
    try {
        f.manager->SetIndexes(after);
        f.manager->AddIndex(1, false);
        TORXIndexNavigator nav(*f.manager, 1);
        std::int32_t calls = 0;
        TORXProgressSteps progress(0, [&](std::int32_t) { return ++calls != stopAtCall; });
        if (BuildIndexFromRows(nav, rows, keys, progress)) return true;
    } catch (const EORXException&) {
        RollbackIndexFile(*f.manager, before, false);
        throw;
    }
    RollbackIndexFile(*f.manager, before, false);
    return false;
}

TEST(IndexBuild, ADuplicateOrAStopLeavesTheIndexFileByteIdentical) {
    using std::filesystem::file_size;
    const std::int32_t rows = 1'200;
    for (const bool primary : {false, true}) {
        SCOPED_TRACE(primary ? "primary key" : "plain");
        // A small cache, so that the build writes pages before it ends.
        JournaledIndex f({TORXIndexDefinition(NameIndex())}, 512, 512 * 16);
        // Navigators are made afresh whenever the definitions change.
        auto walkFirst = [&f] {
            TORXIndexNavigator first(*f.manager, 0);
            return Walk(first);
        };
        {
            TORXIndexNavigator first(*f.manager, 0);
            InsertOneByOne(first, 500, RowKeys(NameIndex(), 400));
        }
        f.manager->WriteHeader(true);
        const auto bytes = f.Bytes();
        const auto walk = walkFirst();
        const TORXIndexDefinition d = NameIndex(primary ? kPrimaryKeyIndex : kPlainIndex);
        // Distinct names for the primary key, but for one pair of rows.
        auto keys = [&d, primary](std::int32_t block, TORXIndexKeyBuild& build) {
            const std::int32_t name = primary && block == 1'199 ? 17 : block;
            build.Add(*MakeKey(d, {Text(NameOf(name, 1'000'000))}, block), block);
        };
        if (primary) {
            const EORXException e = ErrorOf([&] { AddAndBuild(f, d, rows, keys, -1); });
            EXPECT_EQ(e.ErrorCode(), 601);
            EXPECT_NE(std::string(e.what()).find("contains duplicate keys"), std::string::npos) << e.what();
            EXPECT_EQ(f.Bytes(), bytes);
        }
        // A stop at each progress call.
        for (std::int32_t call = 1;; ++call) {
            bool built = false;
            try {
                built = AddAndBuild(f, d, rows, keys, call);
            } catch (const EORXException& e) {
                ASSERT_TRUE(primary) << e.what();
                built = true;  // every progress call passed: the duplicate ended it
            }
            if (built && !primary) {
                // The whole build: the new index holds every row.
                EXPECT_GT(call, 100);
                EXPECT_EQ(f.manager->RecordOf(1).LeafKeys, rows);
                f.owner->journal->RollbackScope();  // as a failed catalog commit would
                break;
            }
            ASSERT_EQ(f.Bytes(), bytes) << "call " << call;
            ASSERT_EQ(f.manager->IndexCount(), 1);
            ASSERT_EQ(walkFirst(), walk) << "call " << call;
            if (built) {
                EXPECT_GT(call, 50);  // the duplicate sorts into the middle
                break;
            }
        }
        EXPECT_EQ(file_size(f.owner->journal->Path()), 0u);
    }
}

// --- bulk loads against insert-built trees ---------------------------------

// Walks backward: row numbers in descending key order.
std::vector<std::int32_t> WalkBack(TORXIndexNavigator& nav) {
    std::vector<std::int32_t> rows;
    bool stop = false;
    for (bool ok = nav.MoveLast(stop); ok; ok = nav.MovePrior(stop)) rows.push_back(nav.GetCurrentRowNumber());
    return rows;
}

// One kind of index with the keys of its rows (a row may have no key: a
// deleted row, or several: a text index's words).
struct BuildCase {
    std::string name;
    TORXIndexDefinition definition;
    std::int32_t rows;
    std::function<std::vector<std::vector<ColumnSetter>>(std::int32_t row)> keys;
};

std::vector<BuildCase> BuildCases() {
    std::vector<BuildCase> cases;
    {
        TORXIndexDefinition d;
        d.Name = "PkId";
        d.IndexType = kPrimaryKeyIndex;
        d.AddColumn(dtInteger, 0, 0, 0);
        // Distinct values in a scattered order, some negative.
        cases.push_back({"primary key", d, 20'000, [](std::int32_t row) {
                             const auto v = static_cast<std::int32_t>((row * 7'919LL) % 20'011) - 10'000;
                             return std::vector<std::vector<ColumnSetter>>{{Int(v)}};
                         }});
    }
    {
        TORXIndexDefinition d;
        d.Name = "ByGroup";
        d.AddColumn(dtInteger, 0, 0, 0);
        // Few values, so that one key's references span several leaves and
        // internal pages share entries; every 13th row NULL.
        cases.push_back({"duplicates and NULLs", d, 20'000, [](std::int32_t row) {
                             if (row % 13 == 0) return std::vector<std::vector<ColumnSetter>>{{nullptr}};
                             return std::vector<std::vector<ColumnSetter>>{{Int(row % 7)}};
                         }});
    }
    {
        TORXIndexDefinition d;
        d.Name = "ByNameDescId";
        d.AddColumn(dtChar, stVarChar, 20, kCollationCaseInsensitive);  // ANSI_CI
        d.AddColumn(dtInteger, 0, 0, 0, true);                          // descending
        cases.push_back({"ANSI_CI and a descending column", d, 8'000, [](std::int32_t row) {
                             std::string name = NameOf(row, 900).substr(0, 14);
                             if (row % 3 == 0) name = UpperCaseAnsi(name);
                             ColumnSetter second = row % 17 == 0 ? ColumnSetter() : Int(row % 50);
                             ColumnSetter first = row % 29 == 0 ? ColumnSetter() : Text(name);
                             return std::vector<std::vector<ColumnSetter>>{{first, second}};
                         }});
    }
    {
        TORXIndexDefinition d;
        d.Name = "ByCity";
        d.AddColumn(dtChar, stFixed, 8, 66567 | kCollationCaseInsensitive);  // German phone book, CI
        static const char* cities[] = {"M\xFCnchen", "Muenchen", "mUNCHEN", "\xC4rzen", "Aerzen", "Zell", "zoll", "Ulm"};
        cases.push_back({"locale collation", d, 6'000, [](std::int32_t row) {
                             return std::vector<std::vector<ColumnSetter>>{{Text(cities[(row * 5) % 8])}};
                         }});
    }
    {
        TORXIndexDefinition d;
        d.Name = "ByTotal";
        d.AddColumn(dtFloat, 0, 0, 0, true);  // through the values' comparison
        cases.push_back({"descending Float", d, 6'000, [](std::int32_t row) {
                             return std::vector<std::vector<ColumnSetter>>{
                                 {[row](TORXValue& v) { v.SetAsFloat((row % 301) * 0.25 - 30.0); }}};
                         }});
    }
    {
        TORXIndexDefinition d;
        d.Name = "ByCodeDesc";
        d.AddColumn(dtChar, stVarChar, 12, 0, true);  // binary, descending
        // Texts that are prefixes of each other, differ past the seventh
        // character, in case only, or by trailing spaces.
        static const char* codes[] = {"",         "a",        "ab",           "ab ",          "abc",   "ABC",
                                      "abcdefg",  "abcdefgh", "abcdefgh1",    "abcdefgh2",    "b",     "\xE4x",
                                      "zzzzzzzz", "zzzzzzz",  "abcdefgh1  ", "Zabcdefgh9", " lead", "a b"};
        cases.push_back({"binary text, descending", d, 6'000, [](std::int32_t row) {
                             if (row % 19 == 0) return std::vector<std::vector<ColumnSetter>>{{nullptr}};
                             return std::vector<std::vector<ColumnSetter>>{{Text(codes[(row * 11) % 18])}};
                         }});
    }
    cases.push_back({"text index", TORXIndexDefinition::TextIndex("Words", 30, kCollationCaseInsensitive), 4'000,
                     [](std::int32_t row) {
                         std::vector<std::vector<ColumnSetter>> keys;
                         for (const auto& w : WordsOf(row)) keys.push_back({Text(w)});
                         keys.push_back({Text(WordsOf(row)[0])});  // the same word twice in one row
                         return keys;
                     }});
    return cases;
}

TORXRowKeySource KeysOf(const BuildCase& c) {
    return [&c](std::int32_t block, TORXIndexKeyBuild& build) {
        if (block % 11 == 0) return;  // a deleted row
        for (const auto& columns : c.keys(block)) build.Add(*MakeKey(c.definition, columns, block), block);
    };
}

// Every probe key positions both trees alike, exactly, ignoring case and
// (text) by prefix, and both go on through the same rows.
void ExpectSameLookups(TORXIndexNavigator& a, TORXIndexNavigator& b, const BuildCase& c) {
    for (std::int32_t row = 1; row <= c.rows; row += 97) {
        for (const auto& columns : c.keys(row)) {
            auto probe = MakeKey(c.definition, columns, 0);
            for (const bool caseInsensitive : {false, true}) {
                for (const std::int32_t partial : {0, 3}) {
                    if (partial > 0 && c.definition.Columns.back().DataType != dtChar) continue;
                    bool stop = false;
                    const auto x = a.FindKey(*probe, partial, stop, caseInsensitive);
                    const auto y = b.FindKey(*probe, partial, stop, caseInsensitive);
                    ASSERT_EQ(x.Order, y.Order) << "row " << row;
                    if (x.Order == 1) continue;
                    ASSERT_EQ(x.Match, y.Match) << "row " << row;
                    ASSERT_EQ(a.GetCurrentRowNumber(), b.GetCurrentRowNumber()) << "row " << row;
                    // And the rows that follow in key order.
                    for (int step = 0; step < 3; ++step) {
                        const bool more = a.MoveNext(stop);
                        ASSERT_EQ(more, b.MoveNext(stop));
                        if (!more) break;
                        ASSERT_EQ(a.GetCurrentRowNumber(), b.GetCurrentRowNumber()) << "row " << row;
                    }
                }
            }
        }
    }
}

void ExpectVerifies(JournaledIndex& f, std::int32_t rows) {
    f.owner->rowBlocks = rows;
    bool changed = false;
    EXPECT_TRUE(f.manager->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed) << (f.manager->Findings().empty() ? "" : f.manager->Findings()[0]);
}

TEST(IndexBuild, ABulkLoadedTreeAnswersAsAnInsertBuiltOne) {
    for (const BuildCase& c : BuildCases()) {
        SCOPED_TRACE(c.name);
        const TORXRowKeySource keys = KeysOf(c);
        JournaledIndex bulk({c.definition}, 1'024, 1'024 * 64);
        JournaledIndex inserted({c.definition}, 1'024, 1'024 * 64);
        TORXIndexNavigator a(*bulk.manager, 0);
        TORXIndexNavigator b(*inserted.manager, 0);
        TORXProgressSteps progress(0, [](std::int32_t) { return true; });
        ASSERT_TRUE(BuildIndexFromRows(a, c.rows, keys, progress));
        InsertOneByOne(b, c.rows, keys);

        const TORXIndexRecord& x = bulk.manager->RecordOf(0);
        const TORXIndexRecord& y = inserted.manager->RecordOf(0);
        EXPECT_EQ(x.LeafKeys, y.LeafKeys);
        EXPECT_GT(x.LeafPages, 2);  // an internal root at least
        // Full pages: fewer leaves than the half-full ones of inserts.
        EXPECT_LT(x.LeafPages, y.LeafPages);
        const auto forward = Walk(a);
        EXPECT_EQ(forward, Walk(b));
        EXPECT_EQ(static_cast<std::int32_t>(forward.size()), x.LeafKeys);
        EXPECT_EQ(WalkBack(a), WalkBack(b));
        ExpectSameLookups(a, b, c);
        ExpectVerifies(bulk, c.rows);
        ExpectVerifies(inserted, c.rows);

        // Both take the same later inserts and deletes and still agree.
        std::mt19937 rng(5);
        for (int op = 0; op < 600; ++op) {
            const auto row = static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(c.rows));
            if (row % 11 == 0) continue;
            const auto rowKeys = c.keys(row);
            const auto key = MakeKey(c.definition, rowKeys[0], c.definition.IsPrimaryKey() ? 0 : row);
            bool stop = false;
            if (!c.definition.IsPrimaryKey() && a.KeyExistsForRow(*key, row)) {
                a.DeleteKey(*key);
                b.DeleteKey(*key);
            } else if (!c.definition.IsPrimaryKey()) {
                a.InsertKey(*key, row);
                b.InsertKey(*key, row);
            } else if (a.FindKey(*key, 0, stop, false).Order == 0) {
                a.DeleteKey(*key);
                b.DeleteKey(*key);
            }
        }
        EXPECT_EQ(Walk(a), Walk(b));
        ExpectVerifies(bulk, c.rows);
        // Flushed and opened again, the bulk-loaded tree reads the same.
        bulk.manager->WriteHeader(true);
        TORXIndexManager reopened(*bulk.owner, 1'024, 65'536);
        reopened.SetIndexes({c.definition});
        reopened.Open();
        TORXIndexNavigator r(reopened, 0);
        EXPECT_EQ(Walk(r), Walk(b));
    }
}

TEST(IndexBuild, KeysPastTheMemoryLimitAreSortedInRunsAndMerged) {
    bool sealed = false;
    for (const BuildCase& c : BuildCases()) {
        SCOPED_TRACE(c.name);
        // Every other case as an encrypted table's keys: runs written sealed.
        sealed = !sealed;
        const TORXRowKeySource keys = KeysOf(c);
        JournaledIndex small({c.definition}, 1'024, 1'024 * 64);
        JournaledIndex whole({c.definition}, 1'024, 1'024 * 64);
        TORXIndexNavigator a(*small.manager, 0);
        TORXIndexNavigator b(*whole.manager, 0);
        // A few hundred keys a run.
        const std::int64_t limit = 400 * (c.definition.KeyLength + 12);
        TORXIndexKeyBuild build(c.definition, small.folder.Path(), limit, sealed);
        for (std::int32_t block = 1; block <= c.rows; ++block) keys(block, build);
        EXPECT_GT(build.RunCount(), 5);
        TORXProgressSteps progress(0, [](std::int32_t) { return true; });
        ASSERT_TRUE(build.LoadAll(a, progress, 0));
        ASSERT_TRUE(BuildIndexFromRows(b, c.rows, keys, progress));
        EXPECT_EQ(Walk(a), Walk(b));
        EXPECT_EQ(small.manager->RecordOf(0).LeafPages, whole.manager->RecordOf(0).LeafPages);
        ExpectVerifies(small, c.rows);
        // The runs' file has no name: the folder holds what the index of
        // the whole build's folder holds.
        auto names = [](const std::string& folder) {
            std::set<std::string> all;
            for (const auto& e : std::filesystem::directory_iterator(folder)) all.insert(e.path().filename());
            return all;
        };
        EXPECT_EQ(names(small.folder.Path()), names(whole.folder.Path()));
    }
}

TEST(IndexBuild, AnIndexThatHoldsKeysTakesTheBuildByInserts) {
    const TORXIndexDefinition d = NameIndex();
    const TORXRowKeySource keys = RowKeys(d, 700);
    JournaledIndex f({d}, 512);
    JournaledIndex oracle({d}, 512);
    TORXIndexNavigator nav(*f.manager, 0);
    TORXIndexNavigator all(*oracle.manager, 0);
    InsertOneByOne(nav, 300, keys);
    // Rows 301 to 2,000 on top of the first 300.
    TORXIndexKeyBuild build(d);
    for (std::int32_t block = 301; block <= 2'000; ++block) keys(block, build);
    TORXProgressSteps progress(0, [](std::int32_t) { return true; });
    ASSERT_TRUE(build.LoadAll(nav, progress, 0));
    InsertOneByOne(all, 2'000, keys);
    EXPECT_EQ(Walk(nav), Walk(all));
    ExpectVerifies(f, 2'000);
}

}  // namespace
