// Test support for index files: an owner that lets the index manager see
// foreign changes and the row file's size, key builders, an oracle ordered
// by the engine's own key comparison, and a whole-tree check.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orxindexmgr.h"
#include "orxmemfilemgr.h"
#include "table_test_support.h"

namespace halvo::testing {

class IndexOwner : public TestTableOwner {
public:
    using TestTableOwner::TestTableOwner;
    bool CheckFilesChanged() override {
        ++filesChangedChecks;
        return index != nullptr && index->IsOpen() && index->UpdateMode() != tablefile::kModeUpdating &&
               !index->NeedsFlush() && index->CheckHeaderChanged();
    }
    std::int32_t RowFileBlockCount() override { return rowBlocks; }

    TORXIndexManager* index = nullptr;
    std::int32_t rowBlocks = -1;
};

// A private folder of the test's files, removed with them.
class IndexFolder {
public:
    IndexFolder() {
        std::string templ = std::filesystem::temp_directory_path() / "halvo-index-XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~IndexFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A key of the definition: one setter per column (nullptr for NULL).
using ColumnSetter = std::function<void(TORXValue&)>;

inline std::shared_ptr<TORXContainedIndexKeyValues> MakeKey(const TORXIndexDefinition& d,
                                                            const std::vector<ColumnSetter>& columns,
                                                            std::int32_t rowId = 0) {
    auto key = std::make_shared<TORXContainedIndexKeyValues>(d);
    for (size_t i = 0; i < columns.size() && i < d.Columns.size(); ++i) {
        TORXValue& v = *key->GetValue(static_cast<std::int32_t>(i));
        if (columns[i]) columns[i](v);
        else v.SetNull(true);
    }
    key->SetKeyRowId(rowId);
    return key;
}

inline ColumnSetter Int(std::int32_t v) {
    return [v](TORXValue& x) { x.SetAsInteger(v); };
}
inline ColumnSetter Text(std::string v) {
    return [v](TORXValue& x) { x.SetAsString(v); };
}

// Entries of the oracle: keys ordered by the engine's comparison, then (in
// indexes other than the primary key) by row ID.
struct OracleEntry {
    std::shared_ptr<TORXContainedIndexKeyValues> Key;
    std::int32_t RowId = 0;
};

struct OracleLess {
    bool primary = false;
    bool operator()(const OracleEntry& a, const OracleEntry& b) const {
        const int c = a.Key->CompareValues(*b.Key, 0, false);
        if (c != 0) return c < 0;
        return !primary && a.RowId < b.RowId;
    }
};

using Oracle = std::multimap<OracleEntry, std::int32_t, OracleLess>;

// A memory-backed index file of one or more indexes.
struct IndexFixture {
    explicit IndexFixture(std::vector<TORXIndexDefinition> indexes, std::int32_t pageSize = 256,
                          bool onDisk = false)
        : folder(), memory(nullptr) {
        TORXFileManager& fm = onDisk ? static_cast<TORXFileManager&>(disk) : static_cast<TORXFileManager&>(memory);
        owner = std::make_unique<IndexOwner>(fm, settings, onDisk ? folder.Path() : "/mem/db");
        manager = std::make_unique<TORXIndexManager>(*owner, pageSize, 65'536);
        manager->SetIndexes(std::move(indexes));
        owner->index = manager.get();
        manager->OpenOrCreate();
    }
    ~IndexFixture() {
        manager.reset();
        owner.reset();
    }

    IndexFolder folder;
    TORXEngineManagerSettings settings;
    TORXMemoryFileManager memory;
    FaultFileManager disk;
    std::unique_ptr<IndexOwner> owner;
    std::unique_ptr<TORXIndexManager> manager;
};

// Number of buffers of the manager's cache that are pinned.
inline std::int32_t PinnedPages(TORXIndexManager& m) {
    std::int32_t pinned = 0;
    for (std::int32_t n = 1; n <= m.GetBlockCount(); ++n) {
        bool restart = false;
        TORXTableFileBuffer* b = nullptr;
        try {
            b = m.GetBuffer(n, false, restart, 0, 0);
        } catch (const EORXException&) {
            continue;  // a page that does not parse is never handed out
        }
        if (b == nullptr) continue;
        if (b->PinCount() > 1) ++pinned;
        m.ReleaseBuffer(b);
    }
    return pinned;
}

}  // namespace halvo::testing
