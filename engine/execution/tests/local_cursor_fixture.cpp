/*
 * Runs local cursors over a real table manager, with up to two sessions on the same table files
 * and lock file. Column, index and buffer-size calls only record steps; each session replays them
 * on a table in its own catalog, so both get the same structure without sharing configuration
 * objects. The definition must therefore be complete before Create, which builds the first session
 * and opens its table, while the second is built when first asked for. Row changes go straight
 * through a session's table manager, bypassing cursors, so a test can change rows beneath an open
 * cursor.
 */
#include "local_cursor_fixture.h"

#include <stdlib.h>

#include <cstring>
#include <stdexcept>

#include "orxconfig_constraint.h"
#include "orxconfig_lockable.h"
#include "orxerror.h"
#include "orxmemfilemgr.h"
#include "orxosfilemgr.h"
#include "orxvtablemgr.h"

namespace halvo::testing {

// ---------------------------------------------------------------------------
// The lock file's manager counts the range locks and unlocks.

namespace {

// Adds each range lock and unlock call to a shared counter before passing it on, so refused
// attempts count too. A lock followed by its unlock adds 2.
class TCountingFile : public TORXOSFile {
public:
    TCountingFile(TORXFileManager& manager, std::shared_ptr<std::int64_t> calls)
        : TORXOSFile(manager), calls_(std::move(calls)) {}
    bool LockRange(std::int64_t offset, std::int64_t length) override {
        ++*calls_;
        return TORXOSFile::LockRange(offset, length);
    }
    bool UnlockRange(std::int64_t offset, std::int64_t length) override {
        ++*calls_;
        return TORXOSFile::UnlockRange(offset, length);
    }

private:
    std::shared_ptr<std::int64_t> calls_;
};

class TCountingFileManager : public TORXOSFileManager {
public:
    explicit TCountingFileManager(std::shared_ptr<std::int64_t> calls)
        : TORXOSFileManager(nullptr), calls_(std::move(calls)) {}
    // Every file object made here gets the same counter, so the total covers all files opened
    // through this manager.
    std::unique_ptr<TORXFile> CreateFileObject() override { return std::make_unique<TCountingFile>(*this, calls_); }

private:
    std::shared_ptr<std::int64_t> calls_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Sessions

TCursorSession::TCursorSession(const std::string& tableName, const std::vector<TTableStep>& steps,
                               TORXFileManager& files, const std::string& folder, TORXFileManager& lockFiles,
                               const std::string& lockFile, bool standardNullBehavior)
    : locks(lockFiles, lockFile, nullptr),
      session(locks),
      evaluator(standardNullBehavior),
      managers(*this),
      files_(files),
      folder_(folder) {
    // The steps run before EnsurePrimaryKey, so a primary key defined by the test is already there
    // when it looks for one. The table is moved into the catalog next, and table_ points at the
    // object the catalog returns. The checksum is updated last, when the structure no longer
    // changes.
    auto table = catalog_.NewTable(tableName);
    for (const TTableStep& step : steps) step(*table);
    table->EnsurePrimaryKey();
    table->SetLockNumber(1);
    table_ = &catalog_.Add(std::move(table));
    table_->UpdateStructureChecksum();
    locks.Open();
}

// The open taken by Manager() is given back first, then the managers are freed, and the lock file
// is closed last because the managers work through it. Errors from Close are swallowed, since an
// exception leaving a destructor would end the program.
TCursorSession::~TCursorSession() {
    if (manager_ != nullptr) {
        try {
            manager_->Close(false, true);
        } catch (...) {
        }
    }
    managers.FreeManagers();
    locks.Close();
}

// Opens the table on the first call only and keeps that one open, which the single Close in the
// destructor balances.
TORXTableManager& TCursorSession::Manager() {
    if (manager_ == nullptr) manager_ = &static_cast<TORXTableManager&>(managers.OpenManager(*table_, ltShared));
    return *manager_;
}

// ---------------------------------------------------------------------------
// The fixture

TLocalCursorFixture::TFolder::TFolder() {
    // mkdtemp writes the generated name over the six X characters, so it needs a writable string
    // of its own.
    std::string templ = (std::filesystem::temp_directory_path() / "halvo-cursor-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path = templ;
}

TLocalCursorFixture::TFolder::~TFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

TLocalCursorFixture::TLocalCursorFixture(bool onDisk, bool standardNullBehavior, const std::string& tableName)
    : standardNull_(standardNullBehavior),
      lockCalls_(std::make_shared<std::int64_t>(0)),
      lockFiles_(std::make_unique<TCountingFileManager>(lockCalls_)),
      tableName_(tableName),
      columnNames_{kRowIDColumnName} {
    // Only the table's files follow onDisk; the lock file stays on disk either way unless
    // KeepLockFileInMemory is called.
    if (onDisk)
        tableFiles_ = std::make_unique<TORXOSFileManager>(nullptr);
    else
        tableFiles_ = std::make_unique<TORXMemoryFileManager>(nullptr);
}

TLocalCursorFixture::~TLocalCursorFixture() {
    // Sessions hold references to the file managers and use files in the folder, so they go before
    // the fixture's other members are destroyed.
    second_.reset();
    first_.reset();
}

void TLocalCursorFixture::AddColumn(const std::string& name, std::int32_t type, std::int32_t length,
                                    std::int32_t collation) {
    // The name is recorded at once, so that AddIndex can find its position, while the column
    // itself is made when a session replays the step. The step captures copies because it runs
    // after this call has returned, once per session. A collation of 0 leaves the column's own.
    columnNames_.push_back(name);
    steps_.push_back([=](TORXBaseTable& table) {
        TORXColumn& column = TBaseTableFixture::AddColumn(table, name, type, length);
        if (collation != 0) column.SetCollation(collation);
    });
}

void TLocalCursorFixture::AddIndex(const std::string& name, std::initializer_list<std::string> columns,
                                   std::int32_t type, std::int32_t collation) {
    // Names become positions now, so the columns must have been added before the index; an unknown
    // name throws here and not during replay. With columns "id" and "name" added in that order, an
    // index on "name" stores position 2.
    std::vector<std::int32_t> positions;
    for (const std::string& column : columns) positions.push_back(ColumnPosition(column));
    steps_.push_back([=](TORXBaseTable& table) {
        TORXConstraint* constraint = nullptr;
        // Primary key and unique indexes need a constraint as well. It is added first so that the
        // index can name it as owner, and once the index is in the table the constraint is pointed
        // back at it.
        if (type == itPrimaryKey || type == itUnique) {
            auto item = table.Constraints().NewItem();
            auto* made = static_cast<TORXConstraint*>(item.get());
            made->SetName(name + "_Key");
            made->SetConstraintType(type == itPrimaryKey ? ctPrimaryKey : ctUnique);
            for (std::int32_t position : positions) {
                auto key = made->KeyColumns()->NewItem();
                static_cast<TORXConstraintColumn*>(key.get())->SetColumn(*table.Columns().Column(position));
                made->KeyColumns()->Add(std::move(key));
            }
            constraint = static_cast<TORXConstraint*>(table.Constraints().Add(std::move(item)));
        }
        auto item = table.Indexes().NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName(name);
        index->SetIndexType(type);
        if (constraint != nullptr) index->SetOwnerConstraint(*constraint);
        for (std::int32_t position : positions) {
            auto indexColumn = index->Columns().NewItem();
            auto* column = static_cast<TORXIndexColumn*>(indexColumn.get());
            column->SetColumn(*table.Columns().Column(position));
            // Here a negative collation means leave the default, and 0 is set explicitly, unlike
            // in AddColumn.
            if (collation >= 0) column->SetCollation(collation);
            index->Columns().Add(std::move(indexColumn));
        }
        auto& added = *static_cast<TORXIndex*>(table.Indexes().Add(std::move(item)));
        if (constraint != nullptr) constraint->SetEnforcingIndex(added);
    });
}

void TLocalCursorFixture::SetBufferSizes(std::int32_t rowBufferSize, std::int32_t indexBufferSize) {
    steps_.push_back([=](TORXBaseTable& table) {
        table.SetMaxRowBufferSize(rowBufferSize);
        table.SetMaxIndexBufferSize(indexBufferSize);
    });
}

// Replaces the counting manager, so the lock call count no longer moves. Must come before Create,
// because sessions keep a reference to the manager replaced here.
void TLocalCursorFixture::KeepLockFileInMemory() { lockFiles_ = std::make_unique<TORXMemoryFileManager>(nullptr); }

// Position 0 is the row ID column placed in the list by the constructor, so the first added column
// is 1. Names must match exactly.
std::int32_t TLocalCursorFixture::ColumnPosition(const std::string& name) const {
    for (std::size_t i = 0; i < columnNames_.size(); ++i)
        if (columnNames_[i] == name) return static_cast<std::int32_t>(i);
    throw std::runtime_error("no column " + name);
}

void TLocalCursorFixture::Create() {
    first_ = std::make_unique<TCursorSession>(tableName_, steps_, *tableFiles_, folder_.path + "/", *lockFiles_,
                                              folder_.path + "/Database.HLVLc", standardNull_);
    first_->Manager();
}

TCursorSession& TLocalCursorFixture::Second() {
    // Replays the same steps over the same files and lock file as the first session, but with a
    // separate catalog, evaluator and lock manager.
    if (!second_) {
        second_ = std::make_unique<TCursorSession>(tableName_, steps_, *tableFiles_, folder_.path + "/",
                                                   *lockFiles_, folder_.path + "/Database.HLVLc", standardNull_);
        second_->Manager();
    }
    return *second_;
}

namespace {

void SetCell(TORXValue& value, const TCell& cell) {
    if (std::holds_alternative<std::monostate>(cell))
        value.SetNull(true);
    else if (const auto* number = std::get_if<std::int64_t>(&cell))
        value.SetAsBigInt(*number);
    else
        value.SetAsString(std::get<std::string>(cell));
}

// A copy of a stored row's block with row values over it.
struct TStoredRow {
    // Copies the block so that the manager's buffer can be released before the row is changed. The
    // copy is limited to the smaller of the two sizes. The version is read from bytes 5 to 8 and
    // the update counter from bytes 9 to 12, by memcpy because neither offset is aligned.
    TStoredRow(TORXTableManager& manager, std::int32_t rowNumber) : buffer(manager.NewRowBuffer()) {
        TORXMemoryStream& block = manager.GetRowBuffer(rowNumber, false);
        std::memcpy(buffer->Memory(), block.Memory(), static_cast<size_t>(std::min(buffer->Size(), block.Size())));
        manager.ReleaseRowBuffer(block);
        values = std::make_unique<TORXTableRowValues>(manager, buffer.get());
        std::memcpy(&version, buffer->Memory() + 5, 4);
        std::memcpy(&updateCounter, buffer->Memory() + 9, 4);
    }
    // Declared before the values that read from it, so it is destroyed after them.
    std::unique_ptr<TORXMemoryStream> buffer;
    std::unique_ptr<TORXTableRowValues> values;
    std::int32_t version = 0;
    std::int32_t updateCounter = 0;
};

}  // namespace

std::int32_t TLocalCursorFixture::Insert(const std::vector<TCell>& values) { return InsertAs(*first_, values); }

std::int32_t TLocalCursorFixture::InsertAs(TCursorSession& session, const std::vector<TCell>& values) {
    TORXTableManager& manager = session.Manager();
    auto buffer = manager.NewRowBuffer();
    TORXTableRowValues row(manager, buffer.get());
    row.SetAllNull();
    // The cells start at position 1, after the row ID: {7, "x"} fills positions 1 and 2. Columns
    // without a cell stay NULL from SetAllNull; more cells than columns are not checked for.
    for (std::size_t i = 0; i < values.size(); ++i) SetCell(row[static_cast<std::int32_t>(i) + 1], values[i]);
    row.SetModified(true);
    std::int32_t rowNumber = 0, updateCounter = 0, version = 0;
    manager.InsertRow(row, rowNumber, false, updateCounter, version);
    return rowNumber;
}

void TLocalCursorFixture::Update(TCursorSession& session, std::int32_t rowNumber, const std::string& column,
                                 const TCell& value) {
    TORXTableManager& manager = session.Manager();
    TStoredRow row(manager, rowNumber);
    // Clears the modified marks first, so that only the target column is passed to UpdateRow as
    // changed.
    row.values->SetModified(false);
    auto& target = static_cast<TORXRowValue&>((*row.values)[ColumnPosition(column)]);
    SetCell(target, value);
    target.SetModified(true);
    // The counter and version just read from the stored row go along, so the update describes the
    // row as it is now, not as some cursor last saw it.
    manager.UpdateRow(nullptr, *row.values, row.updateCounter, row.version, rowNumber);
}

void TLocalCursorFixture::Delete(TCursorSession& session, std::int32_t rowNumber) {
    TORXTableManager& manager = session.Manager();
    TStoredRow row(manager, rowNumber);
    manager.DeleteRow(nullptr, *row.values, row.updateCounter, row.version, rowNumber);
}

std::unique_ptr<TORXLocalCursor> TLocalCursorFixture::OpenCursor(bool indexed, const std::string& name) {
    std::unique_ptr<TORXCursor> cursor = Manager().OpenCursor(name, false, false, indexed);
    // The cast is unchecked: it relies on the manager giving back a local cursor. Ownership moves
    // to the returned pointer.
    return std::unique_ptr<TORXLocalCursor>(static_cast<TORXLocalCursor*>(cursor.release()));
}

std::unique_ptr<TORXLocalCursor> TLocalCursorFixture::OpenIndexed(const std::string& indexName,
                                                                  const std::string& name) {
    // The index's position in the table's index list becomes the cursor's active index; -1 marks
    // not found and throws.
    std::int32_t position = -1;
    for (std::int32_t i = 0; i < Table().Indexes().Count(); ++i)
        if (Table().Indexes().Index(i)->Name() == indexName) position = i;
    if (position < 0) throw std::runtime_error("no index " + indexName);
    std::unique_ptr<TORXCursor> cursor =
        First().ExecutionFactory().CreateLocalCursor(Manager(), name, false, false, position);
    return std::unique_ptr<TORXLocalCursor>(static_cast<TORXLocalCursor*>(cursor.release()));
}

// A NULL cell and a cell holding the text "NULL" give the same result, so tests that must tell
// them apart need other text.
std::string CellText(const TORXValue& value) { return value.GetNullFlag() ? "NULL" : value.GetAsString(); }

}  // namespace halvo::testing
