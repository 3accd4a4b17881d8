// The cursor base with its rows, column lists, key values and the skip that
// honours the owner's row filter.
#include "orxcursor.h"

#include <algorithm>

#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

constexpr std::string_view kCursorErrorTemplate = "An error occurred with the cursor %s (%s)";
constexpr std::string_view kReadOnlyCursorText = "An attempt was made to update a read-only cursor";
constexpr std::string_view kFilterErrorTemplate = "A filter error occurred (%s)";
// Bit 20 of a collation id: case-insensitive.
constexpr std::int32_t kCaseInsensitiveBit = 0x100000;

bool KeyCollationCaseInsensitive(const TORXIndexColumn& column) {
    return (column.Collation() & kCaseInsensitiveBit) != 0;
}

// A free-standing value typed like the column, with the collation given.
std::unique_ptr<TORXContainedValue> NewValueLike(const TORXColumn& column, std::int32_t collation) {
    auto value = std::make_unique<TORXContainedValue>();
    value->SetDataType(column.DataType());
    value->SetSubType(column.SubType());
    value->SetDataLength(column.Length());
    value->SetScale(column.Scale());
    value->SetCollation(collation);
    return value;
}

// Key column i of the cursor's active index; none without one or past it.
const TORXIndexColumn* ActiveKeyColumn(const TORXCursor& cursor, std::int32_t index) {
    const TORXIndex* active = cursor.ActiveIndex();
    if (active == nullptr || index < 0 || index >= active->Columns().Count()) return nullptr;
    return active->Columns().IndexColumn(index);
}

// Collation 0 stands for a missing active index or a position past its keys.
std::int32_t ActiveKeyCollation(const TORXCursor& cursor, std::int32_t index) {
    const TORXIndexColumn* key = ActiveKeyColumn(cursor, index);
    return key != nullptr ? key->Collation() : 0;
}

bool ActiveKeyDescending(const TORXCursor& cursor, std::int32_t index) {
    const TORXIndexColumn* key = ActiveKeyColumn(cursor, index);
    return key != nullptr && key->Descending();
}

}  // namespace

// ---------------------------------------------------------------------------
// TORXCursorRowValues

TORXCursorRowValues::TORXCursorRowValues(TORXCursorRow& row, const TORXColumns& columns)
    : TORXRowValues(const_cast<TORXColumns&>(columns), &row.RowBuffer()), row_(row) {}

void TORXCursorRowValues::ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) {
    // The row holds only the number of the first block; the cursor does the reading and is given
    // the row's version along with it.
    row_.Cursor().ReadBlob(row_.RowVersion(), firstBlock, compressed, target);
}

void TORXCursorRowValues::WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock,
                                    std::int32_t& length, std::int32_t compressionLevel,
                                    TORXMemoryStream& source) {
    row_.Cursor().WriteBlob(rowVersion, firstBlock, length, compressionLevel, source);
}

void TORXCursorRowValues::EvaluateComputed(TORXExprToken& token) {
    row_.Cursor().EvaluateExpression(token, *this);
}

// ---------------------------------------------------------------------------
// Key values

std::int32_t TORXCursorKeyValues::GetKeyCollation(std::int32_t index) const {
    return ActiveKeyCollation(row_.Cursor(), index);
}

bool TORXCursorKeyValues::IsKeyDescending(std::int32_t index) const {
    return ActiveKeyDescending(row_.Cursor(), index);
}

// Value 0 of the row serves as the row id for plain, foreign key and unique indexes. Other index
// types, a cursor without an active index and a row without values give 0.
std::int32_t TORXCursorKeyValues::GetKeyRowId() const {
    const TORXIndex* active = row_.Cursor().ActiveIndex();
    if (active == nullptr) return 0;
    switch (active->IndexType()) {
        case itPlain:
        case itForeignKey:
        case itUnique:
            return row_.RowValues().GetCount() > 0 ? row_.RowValues()[0].GetAsInteger() : 0;
        default: return 0;
    }
}

TORXContainedCursorKeyValues::TORXContainedCursorKeyValues(TORXCursor& cursor) : cursor_(cursor) {
    // These values are created below and belong to no row, so the list must own them, unlike the
    // key list of a cursor row, which refers to the row's values.
    InitOwnsValues(true);
    TORXIndex* active = cursor.ActiveIndex();
    if (active == nullptr)
        throw EORXRuntimeError("The cursor " + cursor.Name() + " has no active index");
    TORXIndexColumns& keys = active->Columns();
    SetCapacity(keys.Count());
    for (std::int32_t i = 0; i < keys.Count(); ++i) {
        TORXIndexColumn& key = *keys.IndexColumn(i);
        TORXColumn* column = key.GetColumn();
        if (column == nullptr)
            throw EORXRuntimeError("The key column has no column in the cursor " + cursor.Name());
        // The value takes the key's collation, not the column's, so it compares the way the index
        // is ordered. The release passes ownership to the list.
        AddValue(NewValueLike(*column, key.Collation()).release());
    }
}

TORXContainedCursorKeyValues::~TORXContainedCursorKeyValues() = default;

std::int32_t TORXContainedCursorKeyValues::GetKeyCollation(std::int32_t index) const {
    return ActiveKeyCollation(cursor_, index);
}

bool TORXContainedCursorKeyValues::IsKeyDescending(std::int32_t index) const {
    return ActiveKeyDescending(cursor_, index);
}

TORXContainedCursorColumnValues::TORXContainedCursorColumnValues(TORXMappedCursorColumns& columns) {
    SetCapacity(columns.Count());
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        TORXColumn& column = columns.GetColumn(i)->GetSourceColumn();
        // No index is involved here, so the column's own collation applies, in contrast to the key
        // values above.
        AddValue(NewValueLike(column, column.Collation()).release());
    }
}

// ---------------------------------------------------------------------------
// TORXCursorRow

TORXCursorRow::TORXCursorRow(TORXCursor& cursor)
    : cursor_(cursor), rowBuffer_(std::make_unique<TORXMemoryStream>()) {
    // The buffer gets its full size before the value list is built, since that list is constructed
    // over this very buffer.
    rowBuffer_->SetSize(cursor.ReadColumns().RowSize());
    rowValues_ = std::make_unique<TORXCursorRowValues>(*this, cursor.ReadColumns());
    bookmarkValues_ = std::make_unique<TORXBookmarkValues>(*this);
    keyValues_ = std::make_unique<TORXCursorKeyValues>(*this);
}

TORXCursorRow::~TORXCursorRow() {
    // The key lists refer to the row values: they go first.
    keyValues_.reset();
    bookmarkValues_.reset();
    rowValues_.reset();
}

// Copies the header fields and the values. The bookmark and key lists are not copied: those of the
// other row refer to its values, not to the ones held here.
void TORXCursorRow::Assign(const TORXCursorRow& other) {
    if (&other == this) return;
    rowNumber_ = other.rowNumber_;
    status_ = other.status_;
    rowVersion_ = other.rowVersion_;
    updateCounter_ = other.updateCounter_;
    reserved_ = other.reserved_;
    rowValues_->AssignValues(*other.rowValues_);
}

// Writes 4 + 1 + 4 + 4 + 4 = 17 bytes. LoadChecked reads the same fields in the same order, so a
// change here needs the matching change there.
void TORXCursorRow::SaveHeader(TORXMemoryStream& stream) const {
    stream.WriteInt32(rowNumber_);
    stream.WriteByte(status_);
    stream.WriteInt32(rowVersion_);
    stream.WriteInt32(updateCounter_);
    stream.WriteInt32(reserved_);
}

void TORXCursorRow::SaveToStream(TORXMemoryStream& stream) const {
    SaveHeader(stream);
    rowValues_->SaveToStream(stream, false);
}

void TORXCursorRow::SaveToStreamFlagged(TORXMemoryStream& stream, bool withFlags) const {
    SaveHeader(stream);
    rowValues_->SaveToStream(stream, withFlags);
}

// Works out the whole length needed before the first read, so a stream that is too short is
// reported while the row still has its old contents. The flag must match the one used when saving,
// or the values are read out of step.
void TORXCursorRow::LoadChecked(TORXMemoryStream& stream, bool withFlags) {
    // The stream carries the row's bytes without the buffer's own row header, hence the
    // subtraction; the lower bound of 0 keeps a smaller buffer from giving a negative length.
    const std::int64_t rowBytes = std::max(rowBuffer_->Size() - kRowHeaderSize, 0);
    // With flags, one more byte is counted for each value: 40 row bytes and 6 values need the
    // cursor row header plus 46 bytes.
    const std::int64_t needed =
        kCursorRowHeaderSize + rowBytes + (withFlags ? rowValues_->GetCount() : 0);
    if (needed > stream.GetRemaining()) RaiseStreamLengthError(needed, stream.GetRemaining());
    rowNumber_ = stream.ReadInt32();
    status_ = stream.ReadByte();
    rowVersion_ = stream.ReadInt32();
    updateCounter_ = stream.ReadInt32();
    reserved_ = stream.ReadInt32();
    rowValues_->LoadFromStream(stream, withFlags);
}

void TORXCursorRow::LoadFromStream(TORXMemoryStream& stream) { LoadChecked(stream, false); }

void TORXCursorRow::LoadFromStreamFlagged(TORXMemoryStream& stream, bool withFlags) {
    LoadChecked(stream, withFlags);
}

// Fills the bookmark with references to this row's values, in the order of the cursor's bookmark
// columns. It has to run again whenever those columns change, as SetActiveIndex does for the
// current row.
void TORXCursorRow::BuildBookmark() {
    bookmarkValues_->ClearValues();
    TORXBookmarkColumns& columns = cursor_.BookmarkColumns();
    bookmarkValues_->SetCapacity(columns.Count());
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        TORXColumn* column = columns.BookmarkColumn(i)->GetColumn();
        // The column's place in its list is also the place of its value in the row. A column that
        // cannot be resolved becomes -1 and ends in the error below.
        const std::int32_t position = column != nullptr ? column->ListIndex() : -1;
        if (position < 0 || position >= rowValues_->GetCount())
            throw EORXRuntimeError("The bookmark column is not a column of the cursor " + cursor_.Name());
        bookmarkValues_->AddValue(rowValues_->GetValue(position));
    }
}

void TORXCursorRow::ClearValues() { rowValues_->SetAllNull(); }

// ---------------------------------------------------------------------------
// TORXCursorColumn(s)

TORXCursorColumn::TORXCursorColumn(TORXConfig* configuration, TORXCursor* cursor)
    : TORXCatalogObject(configuration, nullptr), cursor_(cursor) {}

void TORXCursorColumn::SetSourceColumn(TORXColumn& column) {
    // The pointer is only a shortcut; the ID is what lasts and what GetSourceColumn uses to find
    // the column again once the pointer is dropped.
    column_ = &column;
    columnID_ = column.ID();
}

TORXColumn& TORXCursorColumn::GetSourceColumn() {
    // ClearDependents, Assign and LoadFromStream empty this pointer. The next call then looks the
    // ID up in the columns the cursor has at that time, which is how the switch from shared to
    // copied definitions takes effect.
    if (column_ != nullptr) return *column_;
    if (cursor_ == nullptr) throw EORXRuntimeError("The column " + Name() + " belongs to no cursor");
    // The lookup only builds the list's name index.
    column_ = static_cast<TORXColumn*>(const_cast<TORXColumns&>(cursor_->ReadColumns()).FindByID(columnID_, true));
    return *column_;
}

std::string TORXCursorColumn::GetTypeName() const { return "column"; }

void TORXCursorColumn::ClearDependents() {
    TORXCatalogObject::ClearDependents();
    column_ = nullptr;
}

void TORXCursorColumn::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXCursorColumn*>(&source)) {
        columnID_ = other->columnID_;
        // The other object's pointer may lead into another cursor's columns, so only the ID is
        // taken over and the column is resolved anew.
        column_ = nullptr;
    }
}

bool TORXCursorColumn::IsEqual(const TORXConfigObject& other) const {
    const auto* column = dynamic_cast<const TORXCursorColumn*>(&other);
    return column != nullptr && TORXCatalogObject::IsEqual(other) && columnID_ == column->columnID_;
}

void TORXCursorColumn::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(columnID_);
}

void TORXCursorColumn::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    columnID_ = stream.ReadInt32();
    column_ = nullptr;
}

TORXCursorColumns::TORXCursorColumns(TORXConfig* configuration, TORXCursor* cursor)
    : TORXCursorColumns(configuration, cursor, true) {}

TORXCursorColumns::TORXCursorColumns(TORXConfig* configuration, TORXCursor* cursor, bool ownsItems)
    : TORXCatalogObjects(configuration, nullptr, ownsItems), cursor_(cursor) {}

std::unique_ptr<TORXConfigObject> TORXCursorColumns::CreateItem() {
    return std::make_unique<TORXCursorColumn>(Root(), cursor_);
}

std::string TORXCursorColumns::GetTypeName() const { return "column"; }

// The last argument makes the list hold references only: the columns belong to the cursor's own
// column list and must outlive this one.
TORXMappedCursorColumns::TORXMappedCursorColumns(TORXConfig* configuration, TORXCursor* cursor)
    : TORXCursorColumns(configuration, cursor, false) {}

// Stores places in the cursor's column list rather than names or IDs. Two columns at places 3 and
// 0 are written as 2, 3, 0, so the stream makes sense only to a cursor with the same column list.
void TORXMappedCursorColumns::SaveToStream(TORXMemoryStream& stream, bool) {
    stream.WriteInt32(Count());
    for (std::int32_t i = 0; i < Count(); ++i) {
        const std::int32_t position = GetColumn(i)->ListIndex();
        stream.WriteInt32(position);
    }
}

void TORXMappedCursorColumns::LoadFromStream(TORXMemoryStream& stream) {
    Clear();
    const std::int32_t count = stream.ReadInt32();
    // Each place takes 4 bytes, so a count the stream cannot hold is refused before the loop. The
    // product is taken in 64 bits: a count of 0x40000000 times 4 would not fit in 32.
    if (count < 0 || static_cast<std::int64_t>(count) * 4 > stream.GetRemaining())
        RaiseStreamLengthError(count, stream.GetRemaining());
    TORXCursorColumns& all = Cursor()->CursorColumns();
    try {
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t position = stream.ReadInt32();
            // The place comes from the stream and is checked against the column list before it is
            // used as an index.
            if (position < 0 || position >= all.Count()) all.RaiseNotFoundByID(position);
            AddReference(all.GetColumn(position));
        }
    } catch (...) {
        // A failure part way leaves an empty list instead of the first few columns.
        Clear();
        throw;
    }
}

// ---------------------------------------------------------------------------
// TORXMappedColumns

TORXMappedColumns::TORXMappedColumns(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXColumns(configuration, catalog, false) {}

TORXMappedColumns::~TORXMappedColumns() {
    // The base releases the expressions of the columns it holds: these are
    // owned elsewhere and must stay as they are.
    Clear();
}

void TORXMappedColumns::Assign(const TORXConfigObject& source) {
    // A list of cursor columns is turned into the source columns behind them, in the same order,
    // which is the form the key comparison in CurrentRowMatchesKey takes. Other sources go through
    // the general list copy.
    const auto* mapped = dynamic_cast<const TORXMappedCursorColumns*>(&source);
    if (mapped == nullptr) {
        TORXCatalogObjects::Assign(source);
        return;
    }
    Clear();
    for (std::int32_t i = 0; i < mapped->Count(); ++i)
        AddReference(&mapped->GetColumn(i)->GetSourceColumn());
}

// ---------------------------------------------------------------------------
// Bookmark columns and cursor indexes

TORXBookmarkColumn::TORXBookmarkColumn(TORXConfig* configuration, TORXCatalog* catalog, TORXCursor* cursor)
    : TORXIndexColumn(configuration, catalog), cursor_(cursor) {}

TORXColumn* TORXBookmarkColumn::GetColumn() {
    // Without a cursor there is nothing to search, so the result is then null and callers have to
    // check for it. With one, the first lookup by ID is kept for later calls.
    if (column_ != nullptr || cursor_ == nullptr) return column_;
    column_ = static_cast<TORXColumn*>(const_cast<TORXColumns&>(cursor_->ReadColumns()).FindByID(ColumnID(), true));
    return column_;
}

std::string TORXBookmarkColumn::GetTypeName() const { return "bookmark column"; }

void TORXBookmarkColumn::ClearDependents() {
    TORXIndexColumn::ClearDependents();
    column_ = nullptr;
}

void TORXBookmarkColumn::Assign(const TORXConfigObject& source) {
    TORXIndexColumn::Assign(source);
    column_ = nullptr;
    // Takes the column the source has resolved, so a bookmark made from an index points at the
    // same column object as the index key. The cast is needed because GetColumn is not const.
    if (auto* other = dynamic_cast<const TORXIndexColumn*>(&source))
        column_ = const_cast<TORXIndexColumn*>(other)->GetColumn();
}

TORXBookmarkColumns::TORXBookmarkColumns(TORXConfig* configuration, TORXCursor* cursor)
    : TORXIndexColumns(configuration, nullptr), cursor_(cursor) {}

std::unique_ptr<TORXConfigObject> TORXBookmarkColumns::CreateItem() {
    return std::make_unique<TORXBookmarkColumn>(Root(), nullptr, cursor_);
}

std::string TORXBookmarkColumns::GetTypeName() const { return "bookmark column"; }

TORXCursorIndexes::TORXCursorIndexes(TORXConfig* configuration, TORXCursor& cursor)
    : TORXIndexes(configuration, nullptr), cursor_(cursor) {}

// The columns are asked for at each call instead of being kept, so key columns resolve against the
// cursor's own columns as soon as CopyDefinitions has put them in place.
TORXColumns* TORXCursorIndexes::GetTableColumns() const { return &const_cast<TORXColumns&>(cursor_.ReadColumns()); }

// ---------------------------------------------------------------------------
// TORXCursorDefinitions

class TORXCursorDefinitions::TIndexes : public TORXIndexes {
public:
    // Keeps a reference to the column list, which therefore has to exist before this object and be
    // destroyed after it.
    TIndexes(TORXConfig* configuration, TORXColumns& columns) : TORXIndexes(configuration, nullptr), columns_(columns) {}
    TORXColumns* GetTableColumns() const override { return &columns_; }

private:
    TORXColumns& columns_;
};

TORXCursorDefinitions::TORXCursorDefinitions(TORXConfig* configuration, const TORXColumns& columns,
                                             const TORXIndexes* indexes)
    : columns_(std::make_unique<TORXColumns>(configuration, nullptr)),
      indexes_(std::make_unique<TIndexes>(configuration, *columns_)) {
    // Columns come first, since the key columns of the copied indexes are resolved against this
    // list.
    columns_->Assign(columns);
    if (indexes != nullptr) indexes_->Assign(*indexes);
}

TORXCursorDefinitions::~TORXCursorDefinitions() {
    // The indexes refer to the column list, so they are released before it.
    indexes_.reset();
    columns_.reset();
}

// ---------------------------------------------------------------------------
// TORXCursor

TORXCursor::TORXCursor(TORXConfig* configuration, const std::string& name, bool readOnly,
                       bool exclusive)
    : configuration_(configuration),
      name_(name),
      readOnly_(readOnly),
      exclusive_(exclusive),
      cursorColumns_(std::make_unique<TORXCursorColumns>(configuration, this)),
      bookmarkColumns_(std::make_unique<TORXBookmarkColumns>(configuration, this)),
      rowLocks_(std::make_unique<TORXRowLocks>()) {}

TORXCursor::~TORXCursor() {
    // The order follows the references: the row goes first because its values were built over the
    // cursor's columns, indexes go before the columns they resolve against, and the shared
    // definitions go last.
    currentRow_.reset();
    rowLocks_.reset();
    bookmarkColumns_.reset();
    cursorColumns_.reset();
    indexes_.reset();
    columns_.reset();
    shared_.reset();
}

// Drops any private copy and takes the given definitions. References obtained earlier from
// OwnColumns or OwnIndexes are dead after this call; the next call to either makes a fresh copy.
void TORXCursor::ShareDefinitions(std::shared_ptr<const TORXCursorDefinitions> definitions) {
    indexes_.reset();
    columns_.reset();
    shared_ = std::move(definitions);
}

TORXColumns& TORXCursor::OwnColumns() const {
    // The private copy is made on the first call that needs it; until then cursors can go on
    // sharing one set of definitions. Columns and indexes are copied together, so either accessor
    // brings both into being.
    if (!columns_) CopyDefinitions();
    return *columns_;
}

TORXCursorIndexes& TORXCursor::OwnIndexes() const {
    if (!indexes_) CopyDefinitions();
    return *indexes_;
}

// Turns shared definitions into the cursor's own. Without shared ones it just creates two empty
// lists. The shared pointer is kept, so the old columns and indexes stay alive while references to
// them are being replaced.
void TORXCursor::CopyDefinitions() const {
    auto* self = const_cast<TORXCursor*>(this);
    auto columns = std::make_unique<TORXColumns>(configuration_, nullptr);
    auto indexes = std::make_unique<TORXCursorIndexes>(configuration_, *self);
    if (shared_) columns->Assign(shared_->Columns());
    // The copied indexes resolve their key columns against the copied
    // columns: those are the cursor's before the indexes are copied.
    columns_ = std::move(columns);
    try {
        if (shared_) indexes->Assign(shared_->Indexes());
    } catch (...) {
        // Leaves the cursor without either copy, so that it does not end up with its own columns
        // beside shared indexes, and a later call can start over.
        columns_.reset();
        throw;
    }
    indexes_ = std::move(indexes);
    if (!shared_) return;
    // What found a shared column or index finds the cursor's own from now on.
    for (std::int32_t i = 0; i < cursorColumns_->Count(); ++i) cursorColumns_->GetColumn(i)->ClearDependents();
    for (std::int32_t i = 0; i < bookmarkColumns_->Count(); ++i) bookmarkColumns_->BookmarkColumn(i)->ClearDependents();
    // Comes last, when both lists are in place and the cursor and bookmark columns have let go of
    // the shared ones.
    self->DefinitionsCopied();
}

TORXIndex* TORXCursor::ActiveIndex() {
    const std::int32_t position = GetActiveIndex();
    const TORXIndexes& indexes = ReadIndexes();
    // A place outside the list, such as -1, means that no index is active; callers get null and
    // must check for it.
    if (position < 0 || position >= indexes.Count()) return nullptr;
    return indexes.Index(position);
}

const TORXIndex* TORXCursor::ActiveIndex() const {
    return const_cast<TORXCursor*>(this)->ActiveIndex();
}

void TORXCursor::SetActiveIndex(std::int32_t position) {
    const TORXIndexes& indexes = ReadIndexes();
    // An unchanged or invalid place is ignored without an error, and the bookmark columns, name
    // and row stay as they are.
    if (position == GetActiveIndex() || position < 0 || position >= indexes.Count()) return;
    TORXIndex& index = *indexes.Index(position);
    bookmarkColumns_->Assign(index.Columns());
    // For every index type but the primary key the bookmark is flagged as carrying the row id.
    bookmarkCarriesRowId_ = index.IndexType() != itPrimaryKey;
    activeIndexName_ = index.Name();
    // The row's bookmark was built from the previous index's columns and would no longer fit the
    // new ones.
    if (currentRow_) currentRow_->BuildBookmark();
}

void TORXCursor::RaiseReadOnlyError() {
    throw EORXException(errc::Cursor,
                        FormatEngineMessage(kCursorErrorTemplate, {name_, kReadOnlyCursorText}));
}

void TORXCursor::RaiseFilterError(const std::string& detail) {
    throw EORXException(errc::Filter, FormatEngineMessage(kFilterErrorTemplate, {detail}));
}

bool TORXCursor::IsCurrentRowLocked() { return rowLocks_->IsLocked(GetCurrentRowNumber()); }

void TORXCursor::LockRow(TORXCursorRow& row, std::int32_t, std::int32_t) {
    // Locks are kept by row number alone, so UnlockRow and IsCurrentRowLocked find them through
    // any row object with the same number.
    rowLocks_->AddLock(this, row.RowNumber(), kCursorRowLockValue);
}

void TORXCursor::UnlockRow(TORXCursorRow& row) { rowLocks_->RemoveLock(row.RowNumber()); }

void TORXCursor::UnlockAllRows() { rowLocks_->Clear(); }

std::unique_ptr<TORXCursorRow> TORXCursor::NewRow() { return std::make_unique<TORXCursorRow>(*this); }

void TORXCursor::InitializeRow(TORXCursorRow& row) { row.ClearValues(); }

// Makes a new row out of a copy of the current one: the contents stay, while row number, update
// counter and the row id in value 0 go back to 0 so that the copy does not pass for the original.
bool TORXCursor::InitializeRowFromCurrent(TORXCursorRow& row) {
    GetCurrentRow(row, false);
    row.SetRowNumber(0);
    row.SetUpdateCounter(0);
    TORXCursorRowValues& values = row.RowValues();
    if (values.GetCount() > 0) values[0].SetAsInteger(0);
    // The blob contents are fetched into the copy. Reading a blob uses the row's version, which is
    // why that field is not reset above with the others.
    values.LoadBlobs();
    // All values are marked, not just edited ones, since for the new row each of them is new.
    for (std::int32_t i = 0; i < values.GetCount(); ++i) values.RowValue(i).SetModified(true);
    return true;
}

// Points the row's key list at the leading key values of the active index; without an active index
// the list ends up empty. The entries refer to the row's values, so they are valid only as long as
// the row is.
void TORXCursor::ExtractKeyValues(TORXCursorRow& row, std::int32_t count) {
    TORXCursorKeyValues& keys = row.KeyValues();
    keys.ClearValues();
    TORXIndex* active = ActiveIndex();
    if (active == nullptr) return;
    TORXIndexColumns& columns = active->Columns();
    // A count of -1 means the whole key. Other counts are limited to what the index has: with 3
    // key columns, 2 gives 2, 5 gives 3 and -2 gives 0.
    const std::int32_t n = count == -1 ? columns.Count() : std::clamp(count, 0, columns.Count());
    keys.SetCapacity(n);
    for (std::int32_t i = 0; i < n; ++i) {
        TORXColumn* column = columns.IndexColumn(i)->GetColumn();
        const std::int32_t position = column != nullptr ? column->ListIndex() : -1;
        if (position < 0 || position >= row.RowValues().GetCount())
            throw EORXRuntimeError("The key column is not a column of the cursor " + name_);
        keys.AddValue(row.RowValues().GetValue(position));
    }
}

void TORXCursor::CheckNotReadOnly() {
    if (readOnly_) RaiseReadOnlyError();
}

void TORXCursor::UpdateBOFEOF() {
    // Both answers are fetched before either is stored, so an exception from one of the calls
    // leaves the old pair intact.
    const bool bof = IsBOF();
    const bool eof = IsEOF();
    bof_ = bof;
    eof_ = eof;
}

bool TORXCursor::CallRowFilter() {
    // A filter that does not touch the flag accepts the row, and so does a cursor without a
    // filter.
    bool accept = true;
    if (rowFilter_) rowFilter_(*this, accept);
    return accept;
}

// Moves off rows the filter rejects. A direction above 1 searches backwards first, any other value
// forwards; if that end is reached, the search turns round. The result is true when no move was
// needed. With rows 1 to 5, only row 2 accepted and the cursor on 4, a forward call rejects 4 and
// 5, turns back, stops on 2 and returns false.
bool TORXCursor::SkipToVisibleRow(std::int32_t direction) {
    // A filter that moves the cursor again would otherwise recurse without
    // end: the inner call answers at once, as if nothing filtered.
    if (skipping_) return true;
    // Clears the flag on every way out, including an exception thrown by the filter; a flag left
    // set would switch filtering off for good.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(skipping_);
    const bool bof = IsBOF();
    const bool eof = IsEOF();
    bof_ = bof;
    eof_ = eof;
    // The end flags above are already up to date at this point, so an unfiltered or empty cursor
    // still leaves with correct ones.
    if (!rowFilter_ || GetRowCount() < 1) return true;
    if (!currentRow_) currentRow_ = NewRow();
    bool result = true;
    if (direction > 1) {
        while (!bof_) {
            // Read before each filter call, so that the filter judges the row at the new position
            // and not the one just left.
            ReadRowAtPosition(*currentRow_);
            if (CallRowFilter()) return result;
            MovePrior();
            bof_ = IsBOF();
            result = false;
        }
        while (!eof_) {
            ReadRowAtPosition(*currentRow_);
            if (CallRowFilter()) break;
            MoveNext();
            eof_ = IsEOF();
            result = false;
        }
    } else {
        while (!eof_) {
            ReadRowAtPosition(*currentRow_);
            if (CallRowFilter()) return result;
            MoveNext();
            eof_ = IsEOF();
            result = false;
        }
        // If this pass finds nothing either, both end flags are set. CurrentRowMatchesKey takes
        // that pair to mean that there is no row.
        while (!bof_) {
            ReadRowAtPosition(*currentRow_);
            if (CallRowFilter()) break;
            MovePrior();
            bof_ = IsBOF();
            result = false;
        }
    }
    return result;
}

bool TORXCursor::CurrentRowMatchesKey(TORXMappedCursorColumns& columns, TORXValues& keyValues,
                                      bool caseInsensitive, std::int32_t partialLength) {
    if (bof_ && eof_) return false;
    // Reads into a row of its own, so the contents of the cursor's current row are not overwritten
    // by the test.
    std::unique_ptr<TORXCursorRow> row = NewRow();
    ReadRowAtPosition(*row);
    TORXMappedColumns keyColumns(configuration_, nullptr);
    // The comparison works on source columns, so the cursor columns are mapped to them first, in
    // the given order.
    keyColumns.Assign(columns);
    return row->RowValues().CompareKeyColumns(keyValues, partialLength, keyColumns, caseInsensitive) == 0;
}

// Gives the length to compare in the last key value supplied, when that is a character column. For
// an index on a number and a name, the values 7 and "Ber" give 3, so names that begin with "Ber"
// can match. The result is 0 when the last value is not a character one, or when there is no index
// or no value.
std::int32_t TORXCursor::PartialKeyLength(const TORXValues& keyValues) {
    const TORXIndex* active = ActiveIndex();
    if (keyValues.GetCount() == 0 || active == nullptr) return 0;
    const std::int32_t last = keyValues.GetCount() - 1;
    // More values than key columns leave the last one without a column, so there is no partial
    // length to give.
    if (last >= active->Columns().Count()) return 0;
    TORXColumn* column = active->Columns().IndexColumn(last)->GetColumn();
    if (column == nullptr || column->DataType() != dtChar) return 0;
    // This counts the bytes of the string, not its characters.
    return static_cast<std::int32_t>(keyValues[last].GetAsString().size());
}

// Adds one cursor column for each visible source column. The list is not emptied here, so it is
// expected to be empty on entry.
void TORXCursor::BuildCursorColumns() {
    const TORXColumns& columns = ReadColumns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        TORXColumn& column = *columns.Column(i);
        // Places in the two lists can differ from here on: with source column 0 hidden, source
        // column 1 becomes cursor column 0. The link between them is therefore the column ID and
        // never the place.
        if (column.Hidden()) continue;
        auto item = cursorColumns_->NewItem();
        auto& cursorColumn = static_cast<TORXCursorColumn&>(*item);
        cursorColumn.SetSourceColumn(column);
        cursorColumn.SetName(column.Name());
        cursorColumn.SetDescription(column.Description());
        cursorColumn.SetReadOnly(column.ReadOnly());
        cursorColumns_->Add(std::move(item));
    }
}

std::string TORXCursor::GetActiveIndexName() const {
    const TORXIndex* active = ActiveIndex();
    return active != nullptr ? active->Name() : std::string();
}

// Splits the text at semicolons and keeps the order: "ID; Name" gives ID and Name. Only leading
// spaces are removed, so a trailing one stays part of the name. A semicolon at the end produces
// one more, empty name, which is looked up like the rest. The list refers to the cursor's columns
// and must not outlive them.
std::unique_ptr<TORXMappedCursorColumns> TORXCursor::ParseColumnList(const std::string& text) {
    auto list = std::make_unique<TORXMappedCursorColumns>(configuration_, this);
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type end = text.find(';', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string::size_type first = 0;
        while (first < part.size() && part[first] == ' ') ++first;
        part.erase(0, first);
        // The list is freed by its owner when the lookup raises.
        list->AddReference(cursorColumns_->FindByName(part, true));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return list;
}

std::unique_ptr<TORXMappedCursorColumns> TORXCursor::GetIndexKeyColumns() {
    auto list = std::make_unique<TORXMappedCursorColumns>(configuration_, this);
    TORXIndex* active = ActiveIndex();
    // No active index gives an empty list, not null, so callers can count it without a check.
    if (active == nullptr) return list;
    TORXIndexColumns& keys = active->Columns();
    for (std::int32_t i = 0; i < keys.Count(); ++i) {
        TORXColumn* column = keys.IndexColumn(i)->GetColumn();
        if (column == nullptr) continue;
        // Index keys refer to source columns; the name leads to the cursor column that stands for
        // the same one.
        list->AddReference(cursorColumns_->FindByName(column->Name(), true));
    }
    return list;
}

// Returns the first index in list order whose leading keys are the given columns in the same
// order. Columns A, B fit an index on A, B, C, but not one on B, A or on A alone. The index still
// belongs to the cursor's definitions, and null means that none fits.
TORXIndex* TORXCursor::FindIndexForColumns(TORXMappedCursorColumns& columns, bool caseInsensitive) {
    const TORXIndexes& indexes = ReadIndexes();
    for (std::int32_t i = 0; i < indexes.Count(); ++i) {
        TORXIndex& index = *indexes.Index(i);
        // Text indexes are passed over even if their columns would fit.
        if (index.IndexType() == itText) continue;
        TORXIndexColumns& keys = index.Columns();
        if (keys.Count() < columns.Count()) continue;
        bool matches = true;
        for (std::int32_t k = 0; k < columns.Count() && matches; ++k) {
            TORXIndexColumn& key = *keys.IndexColumn(k);
            TORXColumn& given = columns.GetColumn(k)->GetSourceColumn();
            TORXColumn* keyColumn = key.GetColumn();
            // IDs are compared instead of pointers, because the same column can exist as separate
            // objects in shared and copied definitions.
            matches = keyColumn != nullptr && keyColumn->ID() == given.ID();
            // Case matters for character keys only; there the key's collation has to agree with
            // the request, as an index ordered the other way could not serve the search. Keys of
            // other types match in both modes.
            if (matches && keyColumn->DataType() == dtChar)
                matches = KeyCollationCaseInsensitive(key) == caseInsensitive;
        }
        if (matches) return &index;
    }
    return nullptr;
}

}  // namespace halvo
