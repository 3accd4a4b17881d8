// The dataset over an engine cursor: opening, row objects, reading
// records, bookmarks, field data, editing and the update object.
#include "orxcomps_dataset.h"

#include <algorithm>
#include <cstring>

#include "orxcomps_blobstream.h"
#include "orxcomps_error.h"
#include "orxcomps_params.h"
#include "orxstring_collate.h"

namespace halvo {

using namespace dbfw;

namespace {

constexpr const char* kNotEditing = "Table is not in edit or insert mode";
constexpr const char* kInvalidBookmark = "Invalid bookmark";
// Options of the cursor's CreateFilter.
constexpr std::int32_t kFilterCaseInsensitive = 1;
constexpr std::int32_t kFilterNoPartialCompare = 2;
constexpr std::int32_t kFilterCostOptimisation = 4;

// Copied byte by byte because the numbers in a record or bookmark need not be aligned: a bookmark
// slot of odd length shifts everything behind it.
std::int32_t ReadInt32(const std::uint8_t* at) {
    std::int32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteInt32(std::uint8_t* at, std::int32_t value) { std::memcpy(at, &value, sizeof value); }

// The bytes a value's stored form takes in a record buffer.
std::int32_t StoredSize(const TORXValue& value) {
    // Must agree with what CopyToFieldBuffer writes in its unconverted form, since EncodeBookmark
    // copies just this many bytes. The text "ABC" takes 4 with its zero byte, and a VarByte value
    // of 10 bytes takes 12.
    switch (value.GetDataType()) {
        case dtChar: return static_cast<std::int32_t>(value.GetRawStringBuffer().size()) + 1;
        case dtBytes: {
            const auto bytes = static_cast<std::int32_t>(value.GetRawBytesBuffer().size());
            return value.GetSubType() == stVarByte ? bytes + 2 : bytes;
        }
        case dtBoolean: return 1;
        case dtSmallInt: return 2;
        case dtInteger:
        case dtDate:
        case dtTime:
        case dtYearMonth: return 4;
        default: return 8;
    }
}

}  // namespace

TORXDataSet::TORXDataSet(Component* owner) : DataSet(owner) {}

// The update object is released while the dataset is still whole. Streams that outlive the dataset
// are detached, so their destructors do not reach back into it, and the row objects they worked in
// go after that.
TORXDataSet::~TORXDataSet() {
    SetUpdateObject(nullptr);
    Destroy();
    DetachBlobStreams();
    rowObjects_.clear();
}

// ---------------------------------------------------------------------------
// Update object

void TORXDataSet::SetUpdateObject(TORXDataSetUpdateObject* object) {
    if (object == updateObject_) return;
    if (updateObject_ != nullptr) {
        TORXDataSetUpdateObject* old = updateObject_;
        // Cleared before the object is told, so a call back into this method with null ends at the
        // first test instead of going round again.
        updateObject_ = nullptr;
        old->RemoveFreeNotification(*this);
        if (old->GetDataSet() == this) old->SetDataSet(nullptr);
    }
    if (object != nullptr) {
        // An update object serves one dataset at a time, so it is first taken away from the
        // dataset that holds it. Both sides then point to each other.
        if (TORXDataSet* other = object->GetDataSet(); other != nullptr && other != this)
            other->SetUpdateObject(nullptr);
        updateObject_ = object;
        object->FreeNotification(*this);
        object->SetDataSet(this);
    }
}

void TORXDataSet::Notification(Component& component, Operation operation) {
    DataSet::Notification(component, operation);
    // A freed update object leaves no pointer behind.
    if (operation == Operation::Remove && &component == updateObject_) updateObject_ = nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing

void TORXDataSet::OpenCursor() { OpenCursorFrom(CreateCursor()); }

// The cursor is stored before the base opens, because the steps of opening, such as the field
// definitions and InternalOpen, all work through cursor_.
void TORXDataSet::OpenCursorFrom(TORXCursorHolder cursor) {
    cursor_ = std::move(cursor);
    if (cursor_ == nullptr) RaiseDatabaseError("Error creating table handle");
    DataSet::OpenCursor();
}

// The base closes first, as InternalClose still needs the cursor to deactivate and drop its
// filter.
void TORXDataSet::CloseCursor() {
    DataSet::CloseCursor();
    FreeCursor();
}

// The bookmark holders and row objects were made from the cursor, so they go before it does.
void TORXDataSet::FreeCursor() {
    bookmark1_.reset();
    bookmark2_.reset();
    rowObjects_.clear();
    cursor_.reset();
}

void TORXDataSet::InternalInitFieldDefs() { InitFieldDefsFrom(*cursor_); }

void TORXDataSet::InitFieldDefsFrom(TORXCursor& cursor) {
    FieldDefs& defs = GetFieldDefs();
    const DefCollection::Refresh refresh(defs);
    defs.Clear();
    // valueIndexes_ is built in step with the definitions: entry n - 1 belongs to field number n
    // and gives the position of its column in the row values. The two lists must be filled
    // together.
    valueIndexes_.clear();
    TORXCursorColumns& columns = cursor.CursorColumns();
    const TORXColumns& rowColumns = cursor.ReadColumns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        TORXCursorColumn& cursorColumn = *columns.GetColumn(i);
        TORXColumn& column = cursorColumn.GetSourceColumn();
        FieldType type = EngineTypeToField(column.DataType(), column.SubType());
        std::int32_t size = 0;
        // Size means length for texts and bytes and scale for decimals, so a decimal with two
        // places gets 2. Other types get 0.
        if (column.DataType() == dtChar || column.DataType() == dtBytes)
            size = column.Length();
        else if (column.DataType() == dtDecimal)
            size = column.Scale();
        if (type == ftInteger && column.DataType() == dtInteger && column.Identity()) type = ftAutoInc;
        FieldDef& def = defs.Add(cursorColumn.Name(), type, size);
        def.SetReadOnly(column.ReadOnly() || cursorColumn.ReadOnly());
        // The source column is matched by address, not by name. An index of -1 marks a column the
        // rows do not carry; RowValueOf answers null for it and the field reads as null.
        std::int32_t index = -1;
        for (std::int32_t k = 0; k < rowColumns.Count(); ++k)
            if (rowColumns.Item(k) == &column) index = k;
        valueIndexes_.push_back(index);
    }
    defs.SetUpdated(true);
}

std::vector<std::int32_t> TORXDataSet::BookmarkSlotSizes() {
    std::vector<std::int32_t> sizes;
    TORXBookmarkColumns& columns = cursor_->BookmarkColumns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        TORXColumn* column = columns.BookmarkColumn(i)->GetColumn();
        // The key size holds the NULL byte and the value.
        std::int32_t size = column->IndexKeySize();
        // A fixed text needs one byte more for its closing zero. With a key size of 21 this gives
        // 21 + 1 - 1 = 21, twenty characters and the zero. An integer with key size 5 gives 4.
        if (column->DataType() == dtChar) size += column->SubType() == stVarChar ? -1 : 1;
        sizes.push_back(std::max(size - 1, 0));
    }
    return sizes;
}

void TORXDataSet::LayOutRecords() {
    slotSizes_ = BookmarkSlotSizes();
    std::int32_t bookmarkSize = 0;
    // Each slot is preceded by a flag byte, and a row id adds four bytes at the end. Slots of 4
    // and 21 with a row id make 5 + 22 + 4 = 31.
    for (std::int32_t size : slotSizes_) bookmarkSize += 1 + size;
    if (cursor_->BookmarkCarriesRowId()) bookmarkSize += 4;
    SetBookmarkSize(bookmarkSize);
    bookmark1_ = std::make_unique<TORXContainedBookmarkValues>(*cursor_);
    bookmark2_ = std::make_unique<TORXContainedBookmarkValues>(*cursor_);
    // The fixed parts lie behind the calculated fields, so these offsets hold for one layout. A
    // change of the calculated size or of the bookmark columns needs a new layout before buffers
    // are used again.
    recNoOffset_ = kCalcOffset + CalcFieldsSize() + kRecNoAfterCalc;
    flagOffset_ = kCalcOffset + CalcFieldsSize() + kFlagAfterCalc;
    bookmarkOffset_ = kCalcOffset + CalcFieldsSize() + kBookmarkAfterCalc;
    recordSize_ = CalcFieldsSize() + bookmarkSize + 12;
}

void TORXDataSet::RelayoutRecords() {
    // The buffer was sized for the old layout and cannot be kept. Freeing it first also empties
    // its row slot, which the new allocation may take again.
    if (oldValuesBuffer_ != nullptr) FreeRecordBuffer(oldValuesBuffer_);
    LayOutRecords();
    oldValuesBuffer_ = AllocRecordBuffer();
}

void TORXDataSet::InternalOpen() {
    // 1. Modifying is allowed on a cursor that is not read-only.
    canModify_ = !cursor_->ReadOnly();
    // 2. Fields, whose calculated area the layout needs.
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Needs the field numbers set by binding and the value indexes filled with the definitions.
    SetFieldOrigins();
    // 3. The bookmark size of the active index, its two holders and the
    // record offsets.
    LayOutRecords();
    // 4. The old-values buffer; the cursor's read-ahead.
    oldValuesBuffer_ = AllocRecordBuffer();
    cursor_->SetReadAheadRowCount(readAhead_);
    // 5. Filtering.
    AfterCursorOpened();
    if (Filtered()) ActivateFilters();
    // 6. Before the first row.
    ConvertLenient([&] { cursor_->First(); });
}

// The filter is taken down while the cursor is still there; the cursor itself goes later, in
// FreeCursor.
void TORXDataSet::InternalClose() {
    DeactivateFilters();
    DropFilterHandle();
    BeforeCursorClosed();
    // Live BLOB streams point into row objects about to go.
    DetachBlobStreams();
    if (oldValuesBuffer_ != nullptr) FreeRecordBuffer(oldValuesBuffer_);
    canModify_ = false;
    // The field may go with the fields of this opening.
    sequenceField_ = nullptr;
    // Record buffers freed after this find their slot number past the end of the empty table, so
    // FreeRecordBuffer gives back their memory and leaves the count alone.
    rowObjects_.clear();
    liveRows_ = 0;
}

void TORXDataSet::SetFieldOrigins() {
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
        Field& field = Fields(i);
        // Fields without a positive number have no column behind them, so they get no origin.
        if (field.FieldNo() <= 0) continue;
        const std::int32_t index = valueIndexes_.at(static_cast<std::size_t>(field.FieldNo() - 1));
        if (index < 0) continue;
        auto* column = static_cast<TORXColumn*>(cursor_->ReadColumns().Item(index));
        field.SetOrigin(column->Origin());
    }
}

void TORXDataSet::SetBlockReadSize(std::int32_t size) {
    DataSet::SetBlockReadSize(size);
    // A size of 0 ends block reading but leaves the last read-ahead in force. Without a cursor the
    // value is kept for InternalOpen to apply.
    if (size > 0) {
        readAhead_ = size;
        if (cursor_ != nullptr) cursor_->SetReadAheadRowCount(size);
    }
}

// ---------------------------------------------------------------------------
// Record buffers and row objects

TORXCursorRow* TORXDataSet::RowOf(RecordBuffer buffer) const {
    // A record buffer holds the number of its row object, not a pointer. RecreateRowObjects can
    // therefore swap the objects while the buffers stay where they are. A number outside the
    // table, or an empty slot, gives null.
    if (buffer == nullptr) return nullptr;
    const std::int32_t slot = ReadInt32(buffer + kSlotOffset);
    if (slot < 0 || slot >= static_cast<std::int32_t>(rowObjects_.size())) return nullptr;
    return rowObjects_[static_cast<std::size_t>(slot)].get();
}

RecordBuffer TORXDataSet::AllocRecordBuffer() {
    // The memory starts zeroed, so all calculated fields begin as null: their flag byte is 0.
    auto* buffer = new std::uint8_t[static_cast<std::size_t>(recordSize_)]();
    // The first hole is reused while live objects are fewer than slots.
    std::size_t slot = rowObjects_.size();
    // If three slots exist and the middle one was freed, two live rows are fewer than three slots,
    // so slot 1 is found and used again. With no hole the search is skipped.
    if (liveRows_ < static_cast<std::int32_t>(rowObjects_.size())) {
        for (std::size_t i = 0; i < rowObjects_.size(); ++i)
            if (rowObjects_[i] == nullptr) {
                slot = i;
                break;
            }
    }
    if (slot == rowObjects_.size()) {
        // The table grows by 16 slots at a time. Growing moves the owning pointers but not the row
        // objects, so pointers to rows stay good.
        if (rowObjects_.size() == rowObjects_.capacity()) rowObjects_.reserve(rowObjects_.size() + 16);
        rowObjects_.emplace_back();
    }
    try {
        rowObjects_[slot] = NewRowObject();
    } catch (...) {
        // When no row object can be made, the buffer is given back here, since the caller has not
        // received it. The slot stays empty and uncounted, ready for the next allocation.
        delete[] buffer;
        throw;
    }
    ++liveRows_;
    WriteInt32(buffer + kSlotOffset, static_cast<std::int32_t>(slot));
    return buffer;
}

void TORXDataSet::FreeRecordBuffer(RecordBuffer& buffer) {
    if (buffer == nullptr) return;
    const std::int32_t slot = ReadInt32(buffer + kSlotOffset);
    if (slot >= 0 && slot < static_cast<std::int32_t>(rowObjects_.size()) &&
        rowObjects_[static_cast<std::size_t>(slot)] != nullptr) {
        // Streams working in this row are detached before it is destroyed; they would otherwise
        // keep a pointer to a value that is gone.
        DetachBlobStreams(rowObjects_[static_cast<std::size_t>(slot)].get());
        rowObjects_[static_cast<std::size_t>(slot)].reset();
        --liveRows_;
    }
    delete[] buffer;
    buffer = nullptr;
}

void TORXDataSet::RecreateRowObjects() {
    // The old row values are destroyed below, so all streams let go first. The slots keep their
    // numbers and live buffers find the new objects, but the values are not carried over and must
    // be read again.
    DetachBlobStreams();
    for (auto& row : rowObjects_)
        if (row != nullptr) row = NewRowObject();
}

std::unique_ptr<TORXCursorRow> TORXDataSet::NewRowObject() {
    std::unique_ptr<TORXCursorRow> row = cursor_->NewRow();
    // Its bookmark refers to its key values from the start.
    row->BuildBookmark();
    return row;
}

void TORXDataSet::InternalInitRecord(RecordBuffer buffer) {
    ConvertStrict([&] { cursor_->InitializeRow(*RowOf(buffer)); });
}

void TORXDataSet::InitRecord(RecordBuffer buffer) {
    DataSet::InitRecord(buffer);
    WriteInt32(buffer + recNoOffset_, 0);
    buffer[flagOffset_] = bfInserted;
}

void TORXDataSet::ClearCalcFields(RecordBuffer buffer) {
    // Zeroing sets each field's flag byte to 0, which GetFieldData reads as null.
    std::memset(buffer + kCalcOffset, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

BookmarkFlag TORXDataSet::GetBookmarkFlag(RecordBuffer buffer) {
    return static_cast<BookmarkFlag>(buffer[flagOffset_]);
}

void TORXDataSet::SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) { buffer[flagOffset_] = flag; }

void TORXDataSet::GetBookmarkData(RecordBuffer buffer, Bookmark& bookmark) {
    bookmark.assign(buffer + bookmarkOffset_, buffer + bookmarkOffset_ + BookmarkSize());
}

void TORXDataSet::SetBookmarkData(RecordBuffer buffer, const Bookmark& bookmark) {
    // A bookmark of another size, such as an empty one or one from a different layout, is ignored.
    // Copying it could run past the bookmark's place in the buffer.
    if (static_cast<std::int32_t>(bookmark.size()) != BookmarkSize()) return;
    std::memcpy(buffer + bookmarkOffset_, bookmark.data(), bookmark.size());
}

void TORXDataSet::CopyBuffer(RecordBuffer source, RecordBuffer target) {
    TORXCursorRow* targetRow = RowOf(target);
    targetRow->ClearValues();
    targetRow->Assign(*RowOf(source));
    // Copying starts at the calculated fields so the target keeps its own slot number. With the
    // source's number, two buffers would share one row object and the first one freed would take
    // it from the other.
    std::memcpy(target + kCalcOffset, source + kCalcOffset, static_cast<std::size_t>(recordSize_ - kCalcOffset));
}

// ---------------------------------------------------------------------------
// Bookmarks

void TORXDataSet::EncodeBookmark(TORXKeyValues& values, std::uint8_t* target) {
    // The unused tail of a slot and the slot of a null value must hold zeros, not what an earlier
    // bookmark left there.
    std::memset(target, 0, static_cast<std::size_t>(BookmarkSize()));
    std::uint8_t* at = target;
    // Values are written through a stack buffer; only a slot past its size
    // takes the heap.
    std::uint8_t local[256];
    std::vector<std::uint8_t> large;
    for (std::size_t i = 0; i < slotSizes_.size(); ++i) {
        const std::int32_t slot = slotSizes_[i];
        const TORXValue& value = *values.GetValue(static_cast<std::int32_t>(i));
        if (value.IsNull()) {
            at[0] = 1;
        } else {
            // Each value must fit its slot: a longer one would overwrite its
            // neighbours.
            const std::int32_t size = StoredSize(value);
            if (size > slot) RaiseDatabaseError(kInvalidBookmark);
            // The scratch area has at least eight bytes, even where the value needs fewer, and
            // just the value's own bytes are copied on from it.
            const auto room = static_cast<std::size_t>(std::max(size, 8));
            std::uint8_t* scratch = local;
            if (room > sizeof local) {
                large.assign(room, 0);
                scratch = large.data();
            } else {
                std::memset(local, 0, room);
            }
            value.CopyToFieldBuffer(scratch, false);
            std::memcpy(at + 1, scratch, static_cast<std::size_t>(size));
        }
        // The step is the full slot, not the value's size, so each value sits at a fixed place.
        // With a slot of 21, "ABC" uses the flag byte and bytes 1 to 4, and the next flag is at
        // byte 22.
        at += 1 + slot;
    }
    if (cursor_->BookmarkCarriesRowId()) WriteInt32(at, values.GetKeyRowId());
}

bool TORXDataSet::DecodeBookmark(const Bookmark& bookmark, TORXKeyValues& holder) {
    // An empty bookmark decodes to a key of nulls and counts as success. Callers for whom empty
    // means invalid must test for it first, as BookmarkValid does.
    if (bookmark.empty()) {
        holder.SetAllNull();
        return true;
    }
    // Comparing the size first keeps the loop below inside the bookmark; its steps add up to
    // BookmarkSize().
    if (static_cast<std::int32_t>(bookmark.size()) != BookmarkSize()) return false;
    const std::uint8_t* at = bookmark.data();
    std::vector<std::uint8_t> scratch;
    for (std::size_t i = 0; i < slotSizes_.size(); ++i) {
        const std::int32_t slot = slotSizes_[i];
        TORXValue& value = *holder.GetValue(static_cast<std::int32_t>(i));
        if (at[0] != 0) {
            value.SetNull(true);
        } else {
            // A character value ends at its zero byte, which the slot holds.
            scratch.assign(at + 1, at + 1 + slot);
            // One more zero ends the text even when the slot is full to its last byte, and gives a
            // slot of size 0 something to read.
            scratch.push_back(0);
            value.CopyFromFieldBuffer(scratch.data(), false);
        }
        at += 1 + slot;
    }
    holder.SetKeyRowId(cursor_->BookmarkCarriesRowId() ? ReadInt32(at) : 0);
    return true;
}

void TORXDataSet::InternalGotoBookmark(const Bookmark& bookmark) {
    // bookmark1_ is a shared work area: each call that decodes into it overwrites what the call
    // before left there.
    if (!DecodeBookmark(bookmark, *bookmark1_)) RaiseDatabaseError(kInvalidBookmark);
    ConvertLenient([&] { cursor_->SetToBookmark(*bookmark1_); });
}

void TORXDataSet::InternalSetToRecord(RecordBuffer buffer) {
    InternalGotoBookmark(Bookmark(buffer + bookmarkOffset_, buffer + bookmarkOffset_ + BookmarkSize()));
}

bool TORXDataSet::BookmarkValid(const Bookmark& bookmark) {
    if (cursor_ == nullptr || bookmark.empty()) return false;
    // The test really moves the cursor, so the base is told that the position no longer matches
    // the active record. An engine abort answers false, while other engine errors are raised.
    CursorPosChanged();
    if (!DecodeBookmark(bookmark, *bookmark1_)) return false;
    return ConvertLenient([&] { return cursor_->SetToBookmark(*bookmark1_); }, false);
}

std::int32_t TORXDataSet::CompareBookmarks(const Bookmark& a, const Bookmark& b) {
    // Empty bookmarks are left to the base, because decoding would turn them into null keys and
    // compare those.
    if (a.empty() || b.empty()) return DataSet::CompareBookmarks(a, b);
    if (cursor_ == nullptr || !DecodeBookmark(a, *bookmark1_) || !DecodeBookmark(b, *bookmark2_))
        RaiseDatabaseError(kInvalidBookmark);
    const int result = bookmark1_->CompareValues(*bookmark2_, 0, false);
    if (result != 0 || !cursor_->BookmarkCarriesRowId()) return result;
    // The row id settles equal keys, so that two records with the same key still have an order:
    // ids 7 and 9 give -1. The ids are compared, not subtracted, because a difference could
    // overflow.
    const std::int32_t x = bookmark1_->GetKeyRowId(), y = bookmark2_->GetKeyRowId();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Reading records

void TORXDataSet::ReadCurrentRow(RecordBuffer buffer) {
    TORXCursorRow& row = *RowOf(buffer);
    cursor_->GetCurrentRow(row, false);
    // The buffer is marked current and its calculated fields are worked out before the bookmark is
    // written. The row object must exist; RowOf is not tested here.
    WriteInt32(buffer + recNoOffset_, 0);
    buffer[flagOffset_] = bfCurrent;
    GetCalcFields(buffer);
    // Encoded straight from the row's key values: no copy per row.
    EncodeBookmark(row.BookmarkValues(), buffer + bookmarkOffset_);
}

bool TORXDataSet::AcceptRecord(RecordBuffer buffer) {
    // Filter text is applied by the engine, so just the event is asked here. Without filtering or
    // without a handler every row passes, and the handler is not called.
    return !Filtered() || !OnFilterRecord() || RunFilterRecord(buffer);
}

GetResult TORXDataSet::GetRecord(RecordBuffer buffer, GetMode mode, bool) {
    // OnFilterRecord is applied here, on the rows the cursor's own moves
    // reach, so the cursor's beginning and end flags stay its own.
    try {
        TORXCursor& cursor = *cursor_;
        switch (mode) {
            // Nothing moves in this mode, so a row the handler refuses gives grError instead of
            // its neighbour. With both flags set there is no row at all, and that is an error too.
            case gmCurrent: {
                const bool bof = cursor.IsBOF(), eof = cursor.IsEOF();
                if (!bof && !eof) {
                    ReadCurrentRow(buffer);
                    return AcceptRecord(buffer) ? grOK : grError;
                }
                if (bof && !eof) return grBOF;
                if (eof && !bof) return grEOF;
                return grError;
            }
            case gmNext:
                if (cursor.IsBOF() && !cursor.IsEOF()) {
                    // On the first row with the beginning flag: that row
                    // is next.
                    ReadCurrentRow(buffer);
                    if (AcceptRecord(buffer)) {
                        // Stepping on and back clears the beginning flag while the cursor stays on
                        // the row just read; otherwise the next call would return this row again.
                        // When the step reaches the end, there is no row to step back from, so the
                        // row's bookmark brings the cursor home.
                        cursor.Next();
                        if (cursor.IsEOF())
                            cursor.SetToBookmark(RowOf(buffer)->BookmarkValues());
                        else
                            cursor.Prior();
                        return grOK;
                    }
                }
                // One call may pass over many rows until the handler accepts one. The end is
                // tested before the move as well, so a cursor already there is not moved further.
                // A first row refused above also continues here.
                for (;;) {
                    if (cursor.IsEOF()) return grEOF;
                    cursor.Next();
                    if (cursor.IsEOF()) return grEOF;
                    ReadCurrentRow(buffer);
                    if (AcceptRecord(buffer)) return grOK;
                }
            case gmPrior:
                // The mirror of gmNext: standing on the last row with the end flag set, that row
                // is the previous one. Stepping back and on again clears the flag, with the
                // bookmark as the way home when the step reaches the beginning.
                if (cursor.IsEOF() && !cursor.IsBOF()) {
                    ReadCurrentRow(buffer);
                    if (AcceptRecord(buffer)) {
                        cursor.Prior();
                        if (cursor.IsBOF())
                            cursor.SetToBookmark(RowOf(buffer)->BookmarkValues());
                        else
                            cursor.Next();
                        return grOK;
                    }
                }
                for (;;) {
                    if (cursor.IsBOF()) return grBOF;
                    cursor.Prior();
                    if (cursor.IsBOF()) return grBOF;
                    ReadCurrentRow(buffer);
                    if (AcceptRecord(buffer)) return grOK;
                }
        }
    } catch (...) {
        // Reading a record never raises.
    }
    return grError;
}

void TORXDataSet::InternalFirst() {
    ConvertLenient([&] { cursor_->First(); });
}

void TORXDataSet::InternalLast() {
    ConvertLenient([&] { cursor_->Last(); });
}

std::int32_t TORXDataSet::GetNextRecords() {
    const std::int32_t saved = cursor_->ReadAheadRowCount();
    // Filling the buffers wants a whole block of rows, so the read-ahead is raised for this call:
    // with 30 buffers and a setting of 10 it becomes 30. The old value is put back on both ways
    // out.
    cursor_->SetReadAheadRowCount(std::max(BufferCount(), readAhead_));
    std::int32_t count = 0;
    try {
        count = DataSet::GetNextRecords();
    } catch (...) {
        cursor_->SetReadAheadRowCount(saved);
        throw;
    }
    cursor_->SetReadAheadRowCount(saved);
    return count;
}

std::int32_t TORXDataSet::GetPriorRecords() {
    const std::int32_t saved = cursor_->ReadAheadRowCount();
    // Raised and restored in the same way as in GetNextRecords.
    cursor_->SetReadAheadRowCount(std::max(BufferCount(), readAhead_));
    std::int32_t count = 0;
    try {
        count = DataSet::GetPriorRecords();
    } catch (...) {
        cursor_->SetReadAheadRowCount(saved);
        throw;
    }
    cursor_->SetReadAheadRowCount(saved);
    return count;
}

std::int32_t TORXDataSet::GetRecordCount() {
    return ConvertStrict([&] { return cursor_->GetRowCount(); });
}

// ---------------------------------------------------------------------------
// Record numbers

std::int32_t TORXDataSet::RecNo() {
    CheckActive();
    // A sequence field takes the place of the stored number. Without one, the number comes from
    // the active buffer, or is 0 when there is none.
    if (sequenceField_ != nullptr) return sequenceField_->AsInteger();
    RecordBuffer buffer = GetActiveRecordBuffer();
    return buffer == nullptr ? 0 : ReadInt32(buffer + recNoOffset_);
}

void TORXDataSet::SetRecNo(std::int32_t n) {
    CheckBrowseMode();
    // Asking for the number already reached raises no scroll events and leaves the buffers alone.
    if (n == RecNo()) return;
    CallEventOn(BeforeScroll);
    CursorPosChanged();
    // With a sequence field the move is left entirely to the OnSequenceNumber handler; if none is
    // set, the cursor stays where it is. Either way the buffers are then filled again around the
    // cursor's position.
    if (sequenceField_ != nullptr)
        DoSequenceNumber(n);
    else
        ConvertLenient([&] { cursor_->SetToSequenceNumber(n); });
    Resync(rmCenter);
    CallEventOn(AfterScroll);
}

void TORXDataSet::SetSequenceField(const std::string& fieldName) {
    CheckActive();
    if (sequenceField_ != nullptr && SameTextNoCase(sequenceField_->FieldName(), fieldName)) return;
    if (fieldName.empty()) {
        sequenceField_ = nullptr;
    } else {
        Field& field = FieldByName(fieldName);
        // The type must be exactly ftInteger, so an identity column, which InitFieldDefsFrom turns
        // into ftAutoInc, is refused. The old sequence field stays set in that case.
        if (field.DataType() != ftInteger) RaiseDatabaseError("A sequence field must have an Integer field type");
        sequenceField_ = &field;
    }
    // Outside browse the buffers hold a pending edit or insert, which a
    // resynchronisation would drop.
    if (State() == dsBrowse) Resync(0);
}

void TORXDataSet::DoSequenceNumber(std::int32_t n) {
    if (OnSequenceNumber) OnSequenceNumber(n);
}

// ---------------------------------------------------------------------------
// Field data

TORXRowValue* TORXDataSet::RowValueOf(RecordBuffer buffer, const Field& field) const {
    TORXCursorRow* row = RowOf(buffer);
    // Fields without a positive number live in the record buffer instead of the row object.
    // Callers must expect null for them and for columns the rows do not carry.
    if (row == nullptr || field.FieldNo() <= 0) return nullptr;
    const std::int32_t index = valueIndexes_.at(static_cast<std::size_t>(field.FieldNo() - 1));
    return index < 0 ? nullptr : &row->RowValues().RowValue(index);
}

bool TORXDataSet::GetFieldData(const Field& field, void* buffer) {
    RecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr) return false;
    if (field.FieldNo() > 0) {
        TORXRowValue* value = RowValueOf(record, field);
        // A null buffer is a question, not an error: the answer tells whether the field has a
        // value and nothing is copied.
        if (value == nullptr || value->IsNull()) return false;
        if (buffer != nullptr) value->CopyToFieldBuffer(buffer, true);
        return true;
    }
    const std::uint8_t* at = record + kCalcOffset + field.Offset();
    // The flag byte before a calculated value is 1 when a value is present. A bookmark slot uses
    // the opposite sense, where 1 means null.
    if (at[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, at + 1, static_cast<std::size_t>(field.DataSize()));
    return true;
}

void TORXDataSet::SetFieldData(Field& field, const void* buffer) {
    const DataSetState state = State();
    // dsOldValue gets its own message because old values can be read but not changed; all other
    // states fail as not editing.
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
        state != dsNewValue && state != dsInternalCalc) {
        if (state == dsOldValue) RaiseDatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
        RaiseDatabaseError(kNotEditing);
    }
    RecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr) RaiseDatabaseError(kNotEditing);
    if (field.FieldNo() <= 0) {
        std::uint8_t* at = record + kCalcOffset + field.Offset();
        at[0] = buffer != nullptr ? 1 : 0;
        if (buffer != nullptr) std::memcpy(at + 1, buffer, static_cast<std::size_t>(field.DataSize()));
    } else {
        // While calculated fields are being worked out, fields with a column are closed to
        // writing; the branch above stays open to the calculated ones.
        if (state == dsCalcFields) RaiseDatabaseError(kNotEditing);
        if (field.ReadOnly() && state != dsSetKey && state != dsFilter)
            RaiseDatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
        // Runs before the value is touched, so a value refused by raising leaves the record as it
        // was.
        field.Validate(buffer);
        if (field.GetFieldKind() != fkInternalCalc) {
            TORXRowValue* value = RowValueOf(record, field);
            ConvertStrict([&] {
                if (buffer == nullptr)
                    value->SetNull(true);
                else
                    value->CopyFromFieldBuffer(buffer, true);
                // Set for a null as well, and after the conversion, so a value that could not be
                // converted is not marked as changed.
                value->SetModified(true);
            });
        }
    }
    // No change event goes out in these three states. In the others it goes out last, when
    // handlers can already read the new value.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
        DataEventInfo info;
        info.field = &field;
        DataEvent(deFieldChange, info);
    }
}

// ---------------------------------------------------------------------------
// Editing

void TORXDataSet::InternalEdit() {
    ConvertStrict([&] {
        // The row is read from the engine again, this time asking for the lock, because the buffer
        // may be older than the stored row. The old values are copied afterwards, so they are the
        // ones found at the time of locking.
        cursor_->GetCurrentRow(*RowOf(ActiveBuffer()), true);
        CopyBuffer(ActiveBuffer(), oldValuesBuffer_);
    });
}

void TORXDataSet::InternalCancel() {
    // An edit holds the row's lock until an update or a cancel of the row
    // gives it back.
    if (State() == dsEdit) ConvertLenient([&] { cursor_->CancelRow(*RowOf(ActiveBuffer())); });
}

void TORXDataSet::InternalPost() {
    DataSet::InternalPost();
    ConvertStrict([&] {
        // Any state other than dsEdit is posted as a new row, so the state must not change before
        // this point.
        if (State() == dsEdit)
            cursor_->UpdateRow(*RowOf(ActiveBuffer()));
        else
            cursor_->InsertRow(*RowOf(ActiveBuffer()));
    });
}

void TORXDataSet::DoBeforeDelete() {
    CheckBrowseMode();
    // The old values are saved after the browse check, which may first settle a pending edit, and
    // before the base step, so code run from there already finds them.
    CopyBuffer(ActiveBuffer(), oldValuesBuffer_);
    DataSet::DoBeforeDelete();
}

void TORXDataSet::InternalDelete() {
    ConvertStrict([&] { cursor_->DeleteRow(*RowOf(ActiveBuffer())); });
}

void TORXDataSet::InternalRefresh() {
    ConvertLenient([&] { cursor_->Refresh(); });
}

void TORXDataSet::DoOnNewRecord() {
    bool copied = false;
    if (copyOnAppend_) {
        // The cursor goes to the record the new one was made beside (the
        // last one for an append); an empty dataset has none to copy.
        UpdateCursorPos();
        if (!(cursor_->IsBOF() && cursor_->IsEOF())) {
            ConvertStrict([&] { cursor_->InitializeRowFromCurrent(*RowOf(ActiveBuffer())); });
            CopyBuffer(ActiveBuffer(), oldValuesBuffer_);
            copied = true;
        }
    }
    // Without a copy the old values are emptied, or those of the last edit would pass for the new
    // record's.
    if (!copied) RowOf(oldValuesBuffer_)->ClearValues();
    DataSet::DoOnNewRecord();
}

// ---------------------------------------------------------------------------
// Filters

void TORXDataSet::ActivateFilters() {
    filterTime_ = 0;
    std::int32_t handle = 0;
    // The new filter is compiled before the old one is dropped, so a text the engine refuses
    // leaves the old handle in place. An empty text gives handle 0, which means no engine filter.
    if (!Filter().empty()) handle = CompileFilter(Filter(), GetFilterOptions());
    if (filterHandle_ != 0) ConvertLenient([&] { cursor_->DropFilter(filterHandle_); });
    filterHandle_ = handle;
    if (filterHandle_ != 0) {
        // Activating a filter moves the cursor, so the base must not go on believing that it
        // stands on the active record.
        CursorPosChanged();
        ConvertStrict([&] { cursor_->ActivateFilter(filterHandle_); });
    }
    filterTime_ = cursor_->GetExecutionTime();
}

void TORXDataSet::DeactivateFilters() {
    if (cursor_ == nullptr) return;
    // The filter is switched off but its handle is kept. ActivateFilters drops it when it compiles
    // again, and closing does so through DropFilterHandle.
    if (filterHandle_ != 0) ConvertLenient([&] { cursor_->DeactivateFilter(filterHandle_); });
}

void TORXDataSet::DropFilterHandle() {
    if (cursor_ != nullptr && filterHandle_ != 0) {
        const std::int32_t handle = filterHandle_;
        ConvertLenient([&] { cursor_->DropFilter(handle); });
    }
    filterHandle_ = 0;
}

std::int32_t TORXDataSet::CompileFilter(const std::string& text, FilterOptions options) {
    // The flags add up: foCaseInsensitive alone gives 4 + 1 = 5, and both options give 7. An
    // engine abort gives 0, the same as no filter, while a faulty text raises.
    std::int32_t flags = kFilterCostOptimisation;
    if ((options & foCaseInsensitive) != 0) flags |= kFilterCaseInsensitive;
    if ((options & foNoPartialCompare) != 0) flags |= kFilterNoPartialCompare;
    return ConvertLenient([&] { return cursor_->CreateFilter(text, flags); }, 0);
}

void TORXDataSet::SetFiltered(bool filtered) {
    CheckNotFiltering();
    // On a closed dataset the setting is just remembered; InternalOpen activates the filter from
    // it.
    if (!Active()) {
        StoreFiltered(filtered);
        return;
    }
    CheckBrowseMode();
    if (filtered != Filtered()) {
        StoreFiltered(filtered);
        if (filtered)
            ActivateFilters();
        else
            DeactivateFilters();
    }
    // Runs even when the setting did not change, so any call on an open dataset goes to the first
    // record.
    First();
}

void TORXDataSet::SetFilterText(const std::string& text) {
    CheckNotFiltering();
    ChangeFilter(text, GetFilterOptions());
}

void TORXDataSet::SetFilterOptions(FilterOptions options) {
    CheckNotFiltering();
    ChangeFilter(Filter(), options);
}

void TORXDataSet::ChangeFilter(const std::string& text, FilterOptions options) {
    // Unless the dataset is open and filtered, the text and options are stored without being
    // compiled, so a faulty text shows up later, when the filter is activated.
    const bool live = Active() && Filtered();
    if (live) {
        CheckBrowseMode();
        if (text != Filter() || options != GetFilterOptions()) {
            // Compiled first: a bad text changes nothing.
            const std::int32_t handle = text.empty() ? 0 : CompileFilter(text, options);
            filterTime_ = 0;
            if (filterHandle_ != 0) ConvertLenient([&] { cursor_->DropFilter(filterHandle_); });
            filterHandle_ = handle;
            CursorPosChanged();
            if (filterHandle_ != 0) ConvertStrict([&] { cursor_->ActivateFilter(filterHandle_); });
            filterTime_ = cursor_->GetExecutionTime();
        }
    }
    // Stored after the engine has taken the filter, so an error above leaves the old text and
    // options readable. The move to the first record follows the storing.
    StoreFilterText(text);
    StoreFilterOptions(options);
    if (live) First();
}

void TORXDataSet::SetOnFilterRecord(FilterRecordEvent handler) {
    CheckNotFiltering();
    const bool live = Active() && Filtered();
    if (live) CheckBrowseMode();
    // No engine filter is involved, as GetRecord asks the handler row by row; going to the first
    // record makes the buffers fill again under the new handler.
    StoreOnFilterRecord(std::move(handler));
    if (live) First();
}

void TORXDataSet::SaveFilterState() {
    // The engine's filter is neither switched off nor dropped here. Setting filterHandle_ to 0
    // below hands the handle to the saved state, so a filter set meanwhile does not drop it. There
    // is one place for a saved state, and a second save overwrites the first.
    savedFilter_ = {Filtered(), Filter(), GetFilterOptions(), filterHandle_, OnFilterRecord(), filterTime_};
    StoreFiltered(false);
    StoreFilterText("");
    StoreFilterOptions(0);
    StoreOnFilterRecord({});
    filterHandle_ = 0;
    filterTime_ = 0;
}

void TORXDataSet::ClearFilters() {
    // Switched off first, so the three calls below find no live filter: they store their values
    // without compiling or going to the first record again.
    SetFiltered(false);
    SetOnFilterRecord({});
    SetFilterText("");
    SetFilterOptions(0);
}

void TORXDataSet::RestoreFilterState() {
    StoreOnFilterRecord(savedFilter_.handler);
    // The base setters are named outright to pass by this class's own, which would compile the
    // text again although its handle still exists.
    DataSet::SetFilterOptions(savedFilter_.options);
    DataSet::SetFilterText(savedFilter_.text);
    StoreFiltered(savedFilter_.filtered);
    // The current handle is overwritten without being dropped, so a filter made since the save
    // must be given up before this call.
    filterHandle_ = savedFilter_.handle;
    filterTime_ = savedFilter_.time;
    savedFilter_ = {};
}

bool TORXDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    CallEventOn(BeforeScroll);
    // The search starts at the active record, which the cursor may have left by reading ahead for
    // the buffers. As the search will move it again, the position is then declared changed.
    UpdateCursorPos();
    CursorPosChanged();
    // Unfiltered, the filter is switched on for the search only.
    const bool temporary = !Filtered();
    // Puts the unfiltered state back on success and on failure alike, and before the buffers are
    // filled again, so that they show all records and not just the matching ones.
    auto endTemporary = [&] {
        if (!temporary) return;
        DeactivateFilters();
        StoreFiltered(false);
    };
    bool found = false;
    try {
        if (temporary) {
            StoreFiltered(true);
            ActivateFilters();
            // Activating moves the cursor; the search goes on from the
            // current record, which need not pass the filter.
            if (!restart) {
                UpdateCursorPos();
                CursorPosChanged();
            }
        }
        if (restart) {
            if (goForward)
                InternalFirst();
            else
                InternalLast();
        }
        // Reads into the spare buffer, so the records on show stay untouched until a match is
        // certain. Restarting forward uses First and then gmNext, which returns the first row
        // itself if it passes.
        found = GetRecord(TempBuffer(), goForward ? gmNext : gmPrior, false) == grOK;
    } catch (...) {
        endTemporary();
        throw;
    }
    endTemporary();
    // A search without a match returns here, after BeforeScroll but without AfterScroll, and
    // leaves the record buffers as they were.
    if (!found) return false;
    Resync(rmExact | rmCenter);
    CallEventOn(AfterScroll);
    return true;
}

// ---------------------------------------------------------------------------
// BLOB streams

std::unique_ptr<TORXStream> TORXDataSet::CreateBlobStream(Field& field, BlobStreamMode mode) {
    return std::make_unique<TORXBlobStream>(field, mode);
}

void TORXDataSet::CloseBlob(Field& field) {
    TORXRowValue* value = RowValueOf(GetActiveRecordBuffer(), field);
    // Changed data is kept, because until the record is posted the row value holds what was
    // written. Unchanged data can be loaded from the engine again.
    if (value != nullptr && !value->Modified()) value->ReleaseBlob();
}

void TORXDataSet::AttachBlobStream(TORXBlobStream& stream) { blobStreams_.push_back(&stream); }

void TORXDataSet::DetachBlobStream(TORXBlobStream& stream) {
    // A stream that is not in the list is no error; nothing is removed then.
    blobStreams_.erase(std::remove(blobStreams_.begin(), blobStreams_.end(), &stream), blobStreams_.end());
}

void TORXDataSet::DetachBlobStreams(TORXCursorRow* row) {
    // Walks a copy because each DetachBlobStream below erases from the list itself. A null row
    // means all streams; otherwise just those working in that row are let go.
    const std::vector<TORXBlobStream*> streams = blobStreams_;
    for (TORXBlobStream* stream : streams)
        if (row == nullptr || stream->Row() == row) {
            stream->Detach();
            DetachBlobStream(*stream);
        }
}

}  // namespace halvo
