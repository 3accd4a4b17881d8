// The table component: the table's cursor, field and index definitions,
// the active index, key buffers, ranges and master-detail.
#include "orxcomps_table.h"

#include "orxcomps_database.h"
#include "orxcomps_engine.h"
#include "orxcomps_error.h"
#include "dbfw_provider.h"
#include "orxdbmgr.h"
#include "orxenv.h"
#include "orxstring_collate.h"

namespace halvo {

using namespace dbfw;

namespace {

constexpr const char* kMissingTableName = "Missing table name";
constexpr const char* kFieldIndexOutOfRange = "Field index out of range";
// The engine's name of the row-ID column, which no field shows.
constexpr const char* kRowIdColumnName = "__RowID";
// Bit of an index column's collation that marks comparing ignoring case.
constexpr std::int32_t kCaseInsensitiveCollationBit = 20;

// The texts joined with ";".
std::string JoinNames(const std::vector<std::string>& names) {
    // "A" and "B" give "A;B"; an empty list gives "", which is how a definition without descending
    // fields comes out.
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ';';
        text += name;
    }
    return text;
}

}  // namespace

TORXTable::TORXTable(Component* owner) : TORXDBDataSet(owner), masterLink_(*this) {
    masterLink_.OnMasterChange = [this](MasterDataLink&) { MasterChanged(); };
    masterLink_.OnMasterDisable = [this](MasterDataLink&) { MasterDisabled(); };
    // Definitions changed by the program, not read from the table, are kept
    // with the table.
    GetFieldDefs().OnChange = [this] { storeDefs_ = true; };
    indexDefs_.OnChange = [this] { storeDefs_ = true; };
}

TORXTable::~TORXTable() {
    // Destroy is called here and not left to the base class, because virtual calls made from it
    // still reach this class's overrides, among them BeforeCursorClosed, which frees the key
    // buffers.
    SetUpdateObject(nullptr);
    Destroy();
    // The saved source still has this table registered for its removal notice; the registration
    // must not outlive the table.
    if (savedMasterSource_ != nullptr) savedMasterSource_->RemoveFreeNotification(*this);
    savedMasterSource_ = nullptr;
    masterLink_.SetDataSource(nullptr);
}

std::string TORXTable::EngineVersion() const {
    TORXEngine* engine = TORXEngine::DefaultEngine();
    return engine != nullptr ? engine->EngineVersion() : std::string();
}

// ---------------------------------------------------------------------------
// Properties

void TORXTable::SetTableName(const std::string& value) {
    // While loading, the name is taken as it stands, without the check for a closed table and
    // without an event.
    if (Loading()) {
        tableName_ = value;
        return;
    }
    // Setting the same name returns before the check, so it is accepted on an open table as well.
    if (value == tableName_) return;
    CheckInactive();
    tableName_ = value;
    DataEvent(dePropertyChange);
}

void TORXTable::SetExclusive(bool value) {
    if (value == exclusive_) return;
    CheckInactive();
    exclusive_ = value;
}

void TORXTable::SetReadOnly(bool value) {
    // Once the table has been opened, readOnly_ holds the cursor's answer, so the comparison is
    // with that and not with the value last set.
    if (value == readOnly_) return;
    CheckInactive();
    readOnly_ = value;
}

void TORXTable::SetIndexDefs(const dbfw::IndexDefs& defs) {
    indexDefs_.Assign(defs);
}

void TORXTable::SetMasterSource(DataSource* source) {
    // Checked first, so that a refused source leaves the present link as it was.
    CheckNotLinkedBack(*this, source);
    masterLink_.SetDataSource(source);
}

void TORXTable::DataEvent(dbfw::DataEvent event, const DataEventInfo& info) {
    // A property that names the source changed: the index definitions are
    // read again when next needed (the field definitions likewise).
    if (event == dePropertyChange) indexDefs_.SetUpdated(false);
    TORXDBDataSet::DataEvent(event, info);
}

std::string TORXTable::SchemaPart() const {
    // The first point splits the name: "a.b.c" gives the schema "a" here and the table "b.c" in
    // TablePart; "orders" gives an empty schema and the table "orders".
    const std::size_t point = tableName_.find('.');
    return point == std::string::npos ? std::string() : tableName_.substr(0, point);
}

std::string TORXTable::TablePart() const {
    const std::size_t point = tableName_.find('.');
    return point == std::string::npos ? tableName_ : tableName_.substr(point + 1);
}

// ---------------------------------------------------------------------------
// Cursors and definitions

TORXCursorHolder TORXTable::OpenTableCursor(bool exclusive, bool readOnly) {
    // The holder's deleter keeps this pointer, so the cursor has to be given back while the
    // manager still exists.
    TORXDatabaseManager* manager = Database()->DatabaseManager();
    // An engine abort gives no cursor; the caller decides what that means.
    TORXCursor* cursor = ConvertLenient(
        [&] { return manager->OpenTable(SchemaPart(), TablePart(), exclusive, readOnly); },
        static_cast<TORXCursor*>(nullptr));
    if (cursor == nullptr) return TORXCursorHolder(nullptr, [](TORXCursor*) {});
    return TORXCursorHolder(cursor, [manager](TORXCursor* made) {
        // A holder can be freed while another exception unwinds, as in InitFieldDefs; a second one
        // leaving the deleter would end the program.
        try {
            ConvertLenient([&] { manager->FreeCursor(made); });
        } catch (...) {
            // Giving a cursor back never raises.
        }
    });
}

TORXCursorHolder TORXTable::CreateCursor() {
    if (tableName_.empty()) RaiseDatabaseError(kMissingTableName);
    indexDefs_.SetUpdated(false);
    TORXCursorHolder cursor = OpenTableCursor(exclusive_, readOnly_);
    if (cursor == nullptr) return cursor;
    // From here on the property tells what the engine granted. GetCanModify goes by it, and a
    // later opening asks with it.
    readOnly_ = cursor->ReadOnly();
    std::string name;
    if (indexIsFieldNames_ && !indexText_.empty()) {
        // Read straight from the cursor just made: UpdateIndexDefs goes by Cursor(), which this
        // method has yet to supply, and would open a second one.
        ReadIndexDefs(*cursor);
        name = indexDefs_.FindIndexForFields(indexText_).Name();
    } else {
        name = indexText_;
    }
    // Without a name the cursor stays on the index it was opened with.
    if (!name.empty()) ConvertLenient([&] { SelectCursorIndex(*cursor, name); });
    return cursor;
}

void TORXTable::InitFieldDefs() {
    if (Cursor() != nullptr) {
        InternalInitFieldDefs();
        return;
    }
    // The result tells whether this use was already held. Only the call that took it gives it
    // back, on both ways out, so a nested call does not end the use of an outer one.
    const bool held = UseDatabase(kUseFieldDefs, true);
    try {
        if (tableName_.empty()) RaiseDatabaseError(kMissingTableName);
        // Opened shared and read-only whatever the table's own settings are. The holder lives
        // inside the try block, so the cursor goes back before the use of the database ends.
        TORXCursorHolder cursor = OpenTableCursor(false, true);
        if (cursor == nullptr) RaiseDatabaseError("Error creating table handle");
        InitFieldDefsFrom(*cursor);
    } catch (...) {
        if (!held) UseDatabase(kUseFieldDefs, false);
        throw;
    }
    if (!held) UseDatabase(kUseFieldDefs, false);
}

void TORXTable::UpdateIndexDefs() {
    if (indexDefs_.Updated()) return;
    const bool held = UseDatabase(kUseIndexDefs, true);
    try {
        if (!GetFieldDefs().Updated()) InitFieldDefs();
        if (Cursor() != nullptr) {
            ReadIndexDefs(*Cursor());
        } else {
            TORXCursorHolder cursor = OpenTableCursor(false, true);
            // No cursor is not an error here, unlike in InitFieldDefs: the definitions stay as
            // they are and remain marked out of date, so the next call tries again.
            if (cursor != nullptr) ReadIndexDefs(*cursor);
        }
    } catch (...) {
        if (!held) UseDatabase(kUseIndexDefs, false);
        throw;
    }
    if (!held) UseDatabase(kUseIndexDefs, false);
}

void TORXTable::ReadIndexDefs(TORXCursor& cursor) {
    // Held for the whole refill, because clearing and adding go through the same collection whose
    // OnChange sets storeDefs_, and reading from the table must not count as a change by the
    // program.
    const DefCollection::Refresh refresh(indexDefs_);
    ConvertLenient([&] {
        indexDefs_.Clear();
        const TORXIndexes& indexes = cursor.ReadIndexes();
        for (std::int32_t i = 0; i < indexes.Count(); ++i) {
            TORXIndex& index = *indexes.Index(i);
            // Skipped indexes shift the positions: with a hidden index at 0, the cursor's index 1
            // becomes definition 0. Definitions and cursor indexes are therefore matched by name,
            // not by number.
            if (index.Hidden() || index.IndexType() == itText) continue;
            IndexOptions options = 0;
            if (index.IndexType() == itPrimaryKey) options |= ixPrimary;
            if (index.IndexType() == itUnique) options |= ixUnique;
            std::vector<std::string> fields, descending, caseInsensitive;
            TORXIndexColumns& columns = index.Columns();
            for (std::int32_t k = 0; k < columns.Count(); ++k) {
                TORXIndexColumn& column = *columns.IndexColumn(k);
                const std::string& name = column.GetColumn()->Name();
                fields.push_back(name);
                if (column.Descending()) descending.push_back(name);
                if (IsBitSet(column.Collation(), kCaseInsensitiveCollationBit)) caseInsensitive.push_back(name);
            }
            // An index on A and B with B descending gives the fields "A;B" and the descending
            // fields "B"; the case-insensitive list is built the same way from the collation bit.
            IndexDef& def = indexDefs_.Add(IndexDef(index.Name(), JoinNames(fields), options));
            def.SetDescFields(JoinNames(descending));
            def.SetCaseInsFields(JoinNames(caseInsensitive));
        }
        // Reached only after every index has been read; a failure above skips it, and the
        // definitions are not marked up to date.
        indexDefs_.SetUpdated(true);
    });
}

// ---------------------------------------------------------------------------
// The active index

std::string TORXTable::ResolveIndexName(const std::string& text, bool fieldNames) {
    // The empty result is passed on to SelectCursorIndex, which takes it as a request for the
    // default index.
    if (text.empty()) return {};
    if (!fieldNames) return text;
    UpdateIndexDefs();
    return indexDefs_.FindIndexForFields(text).Name();
}

void TORXTable::SelectCursorIndex(TORXCursor& cursor, const std::string& name) {
    // The index already active is left alone; names are compared ignoring case.
    if (SameTextNoCase(name, cursor.ActiveIndexName())) return;
    // The lookup only builds the list's name index.
    auto& indexes = const_cast<TORXIndexes&>(cursor.ReadIndexes());
    std::int32_t position = -1;
    if (!name.empty()) {
        // An unknown name raises the engine's error.
        position = indexes.FindByName(name, true)->ListIndex();
    } else {
        // No name means the primary key, else the first plain index. With neither, the negative
        // position itself goes to SetActiveIndex.
        position = indexes.IndexOfType(itPrimaryKey);
        if (position < 0) position = indexes.IndexOfType(itPlain);
    }
    cursor.SetActiveIndex(position);
}

void TORXTable::SetIndex(const std::string& value, bool fieldNames) {
    // Comes before the comparison, so even setting the same index again first brings an open table
    // back to the browse state.
    if (Active()) CheckBrowseMode();
    if (value == indexText_ && fieldNames == indexIsFieldNames_) return;
    if (Active()) {
        // A name that resolves to no index changes nothing.
        const std::string name = ResolveIndexName(value, fieldNames);
        // The range holds key values of the old index and means nothing under the new one, so it
        // goes before the switch.
        CancelRangeInternal();
        // Puts the cursor on the current record, so that the Resync at the end can find the same
        // row in the new order.
        UpdateCursorPos();
        ConvertLenient([&] { SelectCursorIndex(*Cursor(), name); });
        keyFieldCount_ = 0;
        // The bookmarks follow the new index, and with them the layout of
        // every record buffer.
        FreeKeyBuffers();
        FreeBufferRing();
        RelayoutRecords();
        try {
            RestoreBufferRing();
        } catch (...) {
            // Without its record buffers the table cannot stay open, so it is closed before the
            // error is passed on.
            SetState(dsInactive);
            CloseCursor();
            throw;
        }
        // Key buffers are record buffers too, so they are made only after the new layout is in
        // place. They start empty: keys edited under the old index are gone.
        MakeKeyBuffers();
        TakeKeyCounts();
        // Needs the new buffers and the new key count, since SetMasterRange writes through
        // IndexFields, which checks its argument against that count.
        if (MasterLinked()) {
            SetMasterRange();
            ApplyRangeInternal();
        }
    }
    // Stored only after the engine has taken the index, so a failure above leaves the old setting.
    // For a closed table this is all that happens; CreateCursor resolves the text at opening.
    indexText_ = value;
    indexIsFieldNames_ = fieldNames;
    if (Active()) Resync(0);
}

void TORXTable::TakeKeyCounts() {
    // Without an active index the count is 0, and IndexFields then refuses every number.
    const TORXIndex* index = Cursor() != nullptr ? Cursor()->ActiveIndex() : nullptr;
    keyFieldCount_ = index != nullptr ? index->Columns().Count() : 0;
}

Field& TORXTable::IndexFields(std::int32_t index) {
    if (index < 0 || index >= keyFieldCount_) RaiseDatabaseError(kFieldIndexOutOfRange);
    // Goes from the key column to the table column, from there to the visible cursor column made
    // from it, and then to the field with that number. Field numbers start at 1: a key column
    // shown as the third visible column is found at i = 2, gets fieldNo 3, and its definition is
    // number 2.
    TORXCursor& cursor = *Cursor();
    TORXColumn* column = cursor.ActiveIndex()->Columns().IndexColumn(index)->GetColumn();
    const std::int32_t position = column != nullptr ? column->ListIndex() : -1;
    TORXCursorColumns& visible = cursor.CursorColumns();
    std::int32_t fieldNo = 0;
    if (position >= 0 && position < cursor.ReadColumns().Count())
        for (std::int32_t i = 0; i < visible.Count() && fieldNo == 0; ++i)
            if (&visible.GetColumn(i)->GetSourceColumn() == cursor.ReadColumns().Item(position)) fieldNo = i + 1;
    // Still 0 when no visible column stands for the key column.
    if (fieldNo == 0) RaiseDatabaseError(std::string("Cannot access index field '") + kRowIdColumnName + "'");
    // A visible column can still lack a field object in the dataset; the error below then names
    // its definition.
    for (std::int32_t i = 0; i < FieldCount(); ++i)
        if (Fields(i).FieldNo() == fieldNo) return Fields(i);
    RaiseDatabaseError("Cannot access index field '" + GetFieldDefs()[fieldNo - 1].Name() + "'");
}

bool TORXTable::IsIndexField(const Field& field) {
    // IndexFields returns only fields numbered from 1, so a field without a positive number cannot
    // match.
    if (field.FieldNo() <= 0) return false;
    for (std::int32_t i = 0; i < keyFieldCount_; ++i) {
        try {
            if (&IndexFields(i) == &field) return true;
        } catch (const DatabaseError&) {
            // A key column without a field is no field's.
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Opening and closing

void TORXTable::AfterCursorOpened() {
    // The order matters: the master's range is written into the key buffers through IndexFields,
    // which needs both the count and the buffers.
    TakeKeyCounts();
    MakeKeyBuffers();
    if (MasterLinked()) {
        SetMasterRange();
        // The internal form is used because ApplyRange would check for the browse state and move
        // to the first row while the opening is still under way.
        ApplyRangeInternal();
    }
}

void TORXTable::BeforeCursorClosed() {
    FreeKeyBuffers();
    keyFieldCount_ = 0;
}

void TORXTable::RecreateRowObjects() {
    // The key buffers hold row objects of the old kind, so they go before the base class recreates
    // the rows and come back empty. The saved copies are lost with them, and RestoreFilterState
    // then puts no keys back.
    FreeKeyBuffers();
    TORXDBDataSet::RecreateRowObjects();
    MakeKeyBuffers();
}

// ---------------------------------------------------------------------------
// Key buffers

void TORXTable::MakeKeyBuffers() {
    if (keyBuffersMade_) return;
    for (TKeyBuffer& buffer : keyBuffers_) buffer = TKeyBuffer{false, 0, AllocRecordBuffer()};
    keyBuffersMade_ = true;
    currentKey_ = KeyLookup;
}

void TORXTable::FreeKeyBuffers() {
    for (TKeyBuffer& buffer : keyBuffers_) {
        // Goes by the pointer and not by keyBuffersMade_, so buffers made before a failed
        // allocation are freed too.
        if (buffer.record != nullptr) FreeRecordBuffer(buffer.record);
        buffer = TKeyBuffer{};
    }
    keyBuffersMade_ = false;
    savedKeys_ = false;
}

void TORXTable::ClearKeyBuffer(TKeyBuffer& buffer) {
    buffer.modified = false;
    buffer.fieldCount = 0;
    RowOf(buffer.record)->ClearValues();
}

void TORXTable::CopyKeyBuffer(const TKeyBuffer& source, TKeyBuffer& target) {
    target.modified = source.modified;
    target.fieldCount = source.fieldCount;
    TORXCursorRow& row = *RowOf(target.record);
    row.ClearValues();
    row.Assign(*RowOf(source.record));
}

bool TORXTable::KeyBuffersEqual(const TKeyBuffer& a, const TKeyBuffer& b) {
    // The header counts as well as the values: the same values with one key field given and with
    // two describe different ranges.
    if (a.modified != b.modified || a.fieldCount != b.fieldCount) return false;
    const TORXCursorRowValues& x = RowOf(a.record)->RowValues();
    const TORXCursorRowValues& y = RowOf(b.record)->RowValues();
    if (x.GetCount() != y.GetCount()) return false;
    for (std::int32_t i = 0; i < x.GetCount(); ++i) {
        const TORXValue& u = *x.GetValue(i);
        const TORXValue& v = *y.GetValue(i);
        // A null equals only another null, and Compare is called only for two values that are not
        // null.
        if (u.IsNull() != v.IsNull()) return false;
        if (!u.IsNull() && u.Compare(v, 0, false, 0) != 0) return false;
    }
    return true;
}

RecordBuffer TORXTable::GetActiveRecordBuffer() {
    // This is what lets fields edit a key: in the set-key state they read and write the current
    // key buffer instead of a row of the table.
    if (State() == dsSetKey) return keyBuffersMade_ ? keyBuffers_[currentKey_].record : nullptr;
    return TORXDBDataSet::GetActiveRecordBuffer();
}

void TORXTable::BeginKeyEdit(std::int32_t buffer, bool clear) {
    CheckBrowseMode();
    currentKey_ = buffer;
    TKeyBuffer& key = keyBuffers_[buffer];
    // Copied before the clearing, so that Cancel brings back the key as it was before this edit.
    CopyKeyBuffer(key, keyBuffers_[KeyEditCopy]);
    if (clear) ClearKeyBuffer(key);
    SetState(dsSetKey);
    // The dataset's flag stands for the key while it is edited; EndKeyEdit stores it back in the
    // buffer.
    SetModified(key.modified);
    DataEvent(deDataSetChange);
}

void TORXTable::EndKeyEdit(bool commit) {
    // Sent while the state is still dsSetKey, so whoever reacts to it still reaches the key buffer
    // and not a table row.
    DataEvent(deCheckBrowseMode);
    TKeyBuffer& key = keyBuffers_[currentKey_];
    if (commit)
        key.modified = Modified();
    else
        CopyKeyBuffer(keyBuffers_[KeyEditCopy], key);
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
}

void TORXTable::Post() {
    if (State() == dsSetKey) {
        // Linked controls hand over their pending input first, while the fields still write to the
        // key and before Modified is read.
        UpdateRecord();
        EndKeyEdit(true);
        return;
    }
    TORXDBDataSet::Post();
}

void TORXTable::Cancel() {
    if (State() == dsSetKey) {
        EndKeyEdit(false);
        return;
    }
    TORXDBDataSet::Cancel();
}

// ---------------------------------------------------------------------------
// Ranges

bool TORXTable::ApplyRangeInternal() {
    TKeyBuffer& start = keyBuffers_[KeyRangeStart];
    TKeyBuffer& end = keyBuffers_[KeyRangeEnd];
    // Buffers 3 and 4 mirror what the cursor has. Equal pairs mean there is nothing to do, which
    // also covers start and end both empty with no range applied.
    if (KeyBuffersEqual(start, keyBuffers_[KeyAppliedStart]) && KeyBuffersEqual(end, keyBuffers_[KeyAppliedEnd]))
        return false;
    TORXCursor& cursor = *Cursor();
    TORXCursorRow& startRow = *RowOf(start.record);
    TORXCursorRow& endRow = *RowOf(end.record);
    ConvertStrict([&] {
        // A field count of 0 stands for all key fields, which the cursor expects as -1; a count of
        // 2 is passed as 2.
        cursor.ExtractKeyValues(startRow, start.fieldCount == 0 ? -1 : start.fieldCount);
        cursor.ExtractKeyValues(endRow, end.fieldCount == 0 ? -1 : end.fieldCount);
        cursor.SetRange(startRow.KeyValues(), endRow.KeyValues());
    });
    // Mirrored only after the cursor has accepted the range. After an error the old mirror stays,
    // so the same keys are tried again by the next call.
    CopyKeyBuffer(start, keyBuffers_[KeyAppliedStart]);
    CopyKeyBuffer(end, keyBuffers_[KeyAppliedEnd]);
    return true;
}

void TORXTable::ApplyRange() {
    CheckBrowseMode();
    if (ApplyRangeInternal()) ConvertLenient([&] { First(); });
}

bool TORXTable::CancelRangeInternal() {
    TORXCursor& cursor = *Cursor();
    if (!cursor.HasRange()) return false;
    ConvertLenient([&] { cursor.CancelRange(); });
    // Only the mirrors are emptied. The edited start and end keys stay, so a following ApplyRange
    // sees a difference and sets the same range again.
    ClearKeyBuffer(keyBuffers_[KeyAppliedStart]);
    ClearKeyBuffer(keyBuffers_[KeyAppliedEnd]);
    return true;
}

void TORXTable::CancelRange() {
    CheckBrowseMode();
    // Puts the cursor on the current record before the range goes, so that Resync can keep the
    // table on that row.
    UpdateCursorPos();
    if (CancelRangeInternal()) Resync(0);
}

// ---------------------------------------------------------------------------
// Master-detail

void TORXTable::SetMasterRange() {
    const std::vector<Field*>& fields = masterLink_.Fields();
    // Together with currentKey_ below, this turns the SetValue calls on the table's own fields
    // into writes to the start key, leaving the current record untouched.
    const DataSetState saved = SetTempState(dsSetKey);
    const std::int32_t savedKey = currentKey_;
    try {
        TKeyBuffer& start = keyBuffers_[KeyRangeStart];
        ClearKeyBuffer(start);
        currentKey_ = KeyRangeStart;
        // Master fields pair with key columns by position. Two master fields on an index over A, B
        // and C fill A and B and give a field count of 2, so C does not limit the range; more
        // master fields than key columns raise the error of IndexFields.
        for (std::size_t i = 0; i < fields.size(); ++i)
            IndexFields(static_cast<std::int32_t>(i)).SetValue(fields[i]->Value());
        start.modified = true;
        start.fieldCount = static_cast<std::int32_t>(fields.size());
    } catch (...) {
        // Both are put back on failure as well, or the fields would go on reading the key buffer
        // instead of the current row.
        currentKey_ = savedKey;
        RestoreState(saved);
        throw;
    }
    currentKey_ = savedKey;
    RestoreState(saved);
    // Start and end are the same key: a master value of 7 leaves just the rows whose leading key
    // column is 7.
    CopyKeyBuffer(keyBuffers_[KeyRangeStart], keyBuffers_[KeyRangeEnd]);
}

void TORXTable::MasterChanged() {
    CheckBrowseMode();
    SetMasterRange();
    // When the master moved but its linking values are the same, the range is already applied and
    // the detail keeps its position.
    ApplyRange();
}

void TORXTable::MasterDisabled() {
    try {
        CancelRange();
    } catch (...) {
        // The master went away; the detail keeps what it shows.
    }
}

void TORXTable::DoOnNewRecord() {
    if (MasterLinked()) {
        // A new detail row takes the master's linking values, so that it belongs to the range
        // shown. This comes before the base class's step, which finds them filled in.
        const std::vector<Field*>& fields = masterLink_.Fields();
        for (std::size_t i = 0; i < fields.size(); ++i)
            IndexFields(static_cast<std::int32_t>(i)).SetValue(fields[i]->Value());
    }
    TORXDBDataSet::DoOnNewRecord();
}

// ---------------------------------------------------------------------------
// Provider support

bool TORXTable::HasFields(const std::string& fields) const {
    for (const std::string& name : SplitFieldNames(fields))
        if (FindField(name) == nullptr) return false;
    return true;
}

std::unique_ptr<IndexDef> TORXTable::PSGetDefaultOrder() {
    UpdateIndexDefs();
    const IndexDef* found = nullptr;
    // A chosen index that cannot be found, or that has a column without a field, is no error here;
    // the search below takes over.
    try {
        if (!IndexName().empty())
            found = indexDefs_.Find(IndexName());
        else if (!IndexFieldNames().empty())
            found = &indexDefs_.FindIndexForFields(IndexFieldNames());
        if (found != nullptr && !HasFields(found->Fields())) found = nullptr;
    } catch (const DatabaseError&) {
        found = nullptr;
    }
    // Two passes, so a primary key wins over a unique index listed before it. Once something is
    // found, neither pass looks further.
    for (IndexOptions option : {ixPrimary, ixUnique}) {
        for (std::int32_t i = 0; found == nullptr && i < indexDefs_.Count(); ++i)
            if ((indexDefs_[i].Options() & option) != 0 && HasFields(indexDefs_[i].Fields())) found = &indexDefs_[i];
    }
    // A copy, because the next refill of the definitions destroys the one found.
    return found != nullptr ? std::make_unique<IndexDef>(*found) : nullptr;
}

std::unique_ptr<IndexDefs> TORXTable::PSGetIndexDefs(IndexOptions options) {
    UpdateIndexDefs();
    return SelectIndexDefs(indexDefs_, options);
}

void TORXTable::AssignKeyParams(const Params& params) {
    for (std::int32_t i = 0; i < params.Count(); ++i) {
        const Param& param = params[i];
        // The position counts all items, named ones too: an unnamed item at position 1 goes to key
        // field 1 even when item 0 had a name.
        Field& field = param.Name().empty() ? IndexFields(i) : FieldByName(param.Name());
        field.SetValue(param.Value());
    }
}

void TORXTable::PSSetParams(const Params& params) {
    if (params.Count() != 0) {
        Open();
        SetRangeStart();
        AssignKeyParams(params);
        // Opens with CheckBrowseMode, which ends the edit of the start key; ApplyRange does the
        // same for the end key. Both ends get the same values.
        SetRangeEnd();
        AssignKeyParams(params);
        ApplyRange();
    } else if (Active()) {
        CancelRange();
    }
    PSReset();
}

std::string TORXTable::PSGetKeyFields() {
    std::string fields = TORXDBDataSet::PSGetKeyFields();
    if (!fields.empty()) return fields;
    try {
        UpdateIndexDefs();
        for (std::int32_t i = 0; i < indexDefs_.Count(); ++i)
            if ((indexDefs_[i].Options() & ixUnique) != 0 && HasFields(indexDefs_[i].Fields()))
                return indexDefs_[i].Fields();
    } catch (const std::exception&) {
        // No key fields can be told.
    }
    return {};
}

void TORXTable::PSSetCommandText(const std::string& text) {
    // Goes through SetTableName, so a different name is refused while the table is open.
    if (!text.empty()) SetTableName(text);
}

void TORXTable::GetDetailLinkFields(std::vector<Field*>& masterFields, std::vector<Field*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    DataSource* source = MasterSource();
    DataSet* master = source != nullptr ? source->GetDataSet() : nullptr;
    if (master == nullptr || !master->Active() || MasterFields().empty()) return;
    masterFields = GetFieldList(*master, MasterFields());
    UpdateIndexDefs();
    const IndexDef* def = nullptr;
    if (!IndexName().empty()) {
        def = indexDefs_.Find(IndexName());
    } else if (!IndexFieldNames().empty()) {
        // With false a missing index gives null, where FindIndexForFields would raise; the detail
        // list then stays empty.
        def = indexDefs_.GetIndexForFields(IndexFieldNames(), false);
    } else {
        // With no index chosen the link runs on the primary key, as SelectCursorIndex does for an
        // empty name.
        for (std::int32_t i = 0; def == nullptr && i < indexDefs_.Count(); ++i)
            if ((indexDefs_[i].Options() & ixPrimary) != 0) def = &indexDefs_[i];
    }
    // These are all fields of the index, so the lists can differ in length: the master field "ID"
    // with an index on "ID;Line" gives one master field and two detail fields.
    if (def != nullptr) detailFields = GetFieldList(*this, def->Fields());
}

// ---------------------------------------------------------------------------
// Filter state

void TORXTable::SaveFilterState() {
    TORXDBDataSet::SaveFilterState();
    savedMasterFields_ = masterLink_.FieldNames();
    // A second save without a restore between them replaces the first, so the earlier registration
    // is dropped.
    if (savedMasterSource_ != nullptr) savedMasterSource_->RemoveFreeNotification(*this);
    savedMasterSource_ = masterLink_.GetDataSource();
    // The source belongs to someone else and may be destroyed before the restore; Notification
    // then clears the pointer.
    if (savedMasterSource_ != nullptr) savedMasterSource_->FreeNotification(*this);
    savedKeys_ = keyBuffersMade_;
    // Copies buffer 0 to 6 and so on up to 5 to 11. Without an open cursor there are no buffers to
    // copy.
    if (savedKeys_)
        for (std::int32_t b = 0; b < KeySaved; ++b) CopyKeyBuffer(keyBuffers_[b], keyBuffers_[KeySaved + b]);
}

void TORXTable::ClearFilters() {
    TORXDBDataSet::ClearFilters();
    // Without its master the table shows every row.
    if (MasterSource() != nullptr) {
        SetMasterSource(nullptr);
        SetMasterFields("");
    }
}

void TORXTable::RestoreFilterState() {
    TORXDBDataSet::RestoreFilterState();
    // The applied range (3 and 4) mirrors the cursor and is not put back.
    if (savedKeys_ && keyBuffersMade_)
        for (std::int32_t b : {KeyLookup, KeyRangeStart, KeyRangeEnd, KeyEditCopy})
            CopyKeyBuffer(keyBuffers_[KeySaved + b], keyBuffers_[b]);
    savedKeys_ = false;
    // Kept in a local because the member is cleared before the source is linked again.
    DataSource* source = savedMasterSource_;
    if (source != nullptr) {
        source->RemoveFreeNotification(*this);
        savedMasterSource_ = nullptr;
        // The names go in before the source, so the link already knows its fields when the master
        // comes back.
        SetMasterFields(savedMasterFields_);
        SetMasterSource(source);
    }
    savedMasterFields_.clear();
}

void TORXTable::Notification(Component& component, Operation operation) {
    TORXDBDataSet::Notification(component, operation);
    // After this, RestoreFilterState finds no source and leaves the table without a master.
    if (operation == Operation::Remove && &component == savedMasterSource_) savedMasterSource_ = nullptr;
}

}  // namespace halvo
