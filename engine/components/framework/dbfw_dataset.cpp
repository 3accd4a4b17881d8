// The dataset: opening and closing, the buffer ring, moving, editing,
// bookmarks, fields, filters and data events.
#include "dbfw_dataset.h"

#include <algorithm>

#include "orxstring_collate.h"

namespace halvo::dbfw {

// May be left empty; HandleApplicationException then drops the error.
std::function<void(std::exception_ptr error)> ApplicationExceptionHandler;

// Must be called from inside a catch block, since std::current_exception gives a null pointer when
// no exception is being handled.
void HandleApplicationException() noexcept {
    try {
        if (ApplicationExceptionHandler) ApplicationExceptionHandler(std::current_exception());
    } catch (...) {
        // The handler's own failure has nowhere to go.
    }
}

namespace {

constexpr const char* kClosedText = "Cannot perform this operation on a closed dataset";
constexpr const char* kOpenText = "Cannot perform this operation on an open dataset";
constexpr const char* kReadOnlyText = "Cannot perform this operation on a read-only dataset";
constexpr const char* kEmptyText = "Cannot perform this operation on an empty dataset";
constexpr const char* kFilteringText = "Cannot perform this operation while a record is being filtered";
constexpr const char* kNotEditingText = "Table is not in edit or insert mode";

// Leaves out dsSetKey, which callers test separately where it matters.
bool IsEditState(DataSetState state) { return state == dsEdit || state == dsInsert; }

}  // namespace

DataSet::DataSet(Component* owner) : Component(owner) {}

DataSet::~DataSet() {
    // A subclass closed the dataset in Destroy(); what remains is only
    // unlinked here.
    for (Field* field : fields_) field->dataSet_ = nullptr;
    fields_.clear();
    // The pointer is cleared directly, not through SetDataSet, so no link is notified from a
    // half-destroyed dataset.
    for (DataSource* source : dataSources_) source->dataSet_ = nullptr;
    dataSources_.clear();
    DestroyComponents();
}

// For the subclass's destructor: closing calls virtual methods such as InternalClose, and these no
// longer reach the subclass once the base destructor runs.
void DataSet::Destroy() noexcept {
    MarkDestroying();
    try {
        // Cleared because SetActive(false) refuses to close while a record is being filtered.
        filterDepth_ = 0;
        if (Active()) {
            // Written directly, so an edit in progress is dropped with neither Post nor Cancel.
            state_ = dsBrowse;
            SetActive(false);
        }
    } catch (...) {
        // A dataset that goes never raises.
    }
    while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
    DestroyComponents();
    for (Field* field : fields_) field->dataSet_ = nullptr;
    fields_.clear();
}

// ---------------------------------------------------------------------------
// Opening and state

void DataSet::SetActive(bool active) {
    if (active == Active()) return;
    if (active) {
        CallEventOn(BeforeOpen);
        try {
            // Set without SetState, so this step sends no deUpdateState and CheckActive still
            // refuses the dataset while the cursor opens.
            state_ = dsOpening;
            OpenCursor();
        } catch (...) {
            // A failed open leaves nothing open.
            state_ = dsInactive;
            // Undoes whatever part of the open was done. An error here is swallowed, and the throw
            // after it passes on the error of the open itself.
            try {
                CloseCursor();
            } catch (...) {
            }
            throw;
        }
        state_ = dsInactive;
        // Links first hear of the open dataset here, when the ring is already filled.
        SetState(dsBrowse);
        CallEventOn(AfterOpen);
        if (!IsEmpty()) CallEventOn(AfterScroll);
    } else {
        CheckNotFiltering();
        if (!Destroying()) CallEventOn(BeforeClose);
        // Links turn inactive while the buffers still exist; CloseCursor frees them only
        // afterwards.
        SetState(dsInactive);
        CloseCursor();
        if (!Destroying()) CallEventOn(AfterClose);
    }
}

void DataSet::OpenCursor() { DoInternalOpen(); }

void DataSet::DoInternalOpen() {
    // Noted before InternalOpen, which may create fields: only a dataset that had none at this
    // point destroys its fields in CloseCursor.
    defaultFields_ = fields_.empty();
    InternalOpen();
    UpdateBufferCount();
    // Filling the ring cleared bof_ in ActivateBuffers, though an opened dataset stands at its
    // beginning.
    bof_ = true;
}

// Also runs after a failed open, so it must cope with a cursor that is only partly set up. The
// ring is freed before InternalClose, and default fields are destroyed after they are unbound.
void DataSet::CloseCursor() {
    blockReadSize_ = 0;
    FreeFieldBuffers();
    ClearBuffers();
    SetBufListSize(0);
    // With 0 here the next open differs from any wanted count, so UpdateBufferCount does not
    // return early and allocates the ring.
    bufferCount_ = 0;
    InternalClose();
    BindFields(false);
    if (defaultFields_) DestroyFields();
    defaultFields_ = false;
}

std::int32_t DataSet::RecordCount() {
    CheckActive();
    return GetRecordCount();
}

// This base knows no record numbers and answers -1 for any record of an open dataset.
std::int32_t DataSet::RecNo() {
    CheckActive();
    return -1;
}

// A positive size enters dsBlockRead; zero or less goes back to dsBrowse, but only from
// dsBlockRead, and is stored as 0.
void DataSet::SetBlockReadSize(std::int32_t size) {
    if (size > 0) {
        CheckActive();
        SetState(dsBlockRead);
    } else if (state_ == dsBlockRead) {
        SetState(dsBrowse);
    }
    blockReadSize_ = std::max(size, 0);
}

void DataSet::SetState(DataSetState state) {
    if (state_ == state) return;
    state_ = state;
    // Each change of state starts with no modification, so after SetState(dsEdit) the flag tells
    // only of changes made in that edit.
    modified_ = false;
    DataEvent(deUpdateState);
}

// Switches the state without an event and holds back data events by raising disableCount_. Each
// call needs its RestoreState, also on an error; otherwise the sources stay cut off. Nested calls
// must be undone in reverse order, each with the state it was given.
DataSetState DataSet::SetTempState(DataSetState state) {
    const DataSetState saved = state_;
    state_ = state;
    ++disableCount_;
    return saved;
}

void DataSet::RestoreState(DataSetState state) {
    state_ = state;
    --disableCount_;
}

void DataSet::CheckActive() const {
    if (state_ == dsInactive || state_ == dsOpening) RaiseDatabaseError(kClosedText);
}

// dsOpening fails this check and CheckActive alike: the dataset then counts as neither closed nor
// open.
void DataSet::CheckInactive() const {
    if (state_ != dsInactive) RaiseDatabaseError(kOpenText);
}

void DataSet::CheckCanModify() const {
    if (!GetCanModify()) RaiseDatabaseError(kReadOnlyText);
}

// filterDepth_ is above zero while RunFilterRecord calls the handler, so a handler cannot move,
// edit or close the dataset it is filtering.
void DataSet::CheckNotFiltering() const {
    if (filterDepth_ > 0) RaiseDatabaseError(kFilteringText);
}

// ---------------------------------------------------------------------------
// The buffer ring

void DataSet::SetBufListSize(std::int32_t size) {
    while (static_cast<std::int32_t>(buffers_.size()) < size) {
        // The slot is made before the buffer, so a buffer is not lost if the list fails to grow.
        buffers_.push_back(nullptr);
        buffers_.back() = AllocRecordBuffer();
    }
    while (static_cast<std::int32_t>(buffers_.size()) > size) {
        RecordBuffer buffer = buffers_.back();
        // Taken off the list before it is freed, so the list does not hold a freed buffer.
        buffers_.pop_back();
        FreeRecordBuffer(buffer);
    }
}

// Fits the ring to the largest BufferCount of all links, at least 1. Links asking for 1, 5 and 3
// give a count of 5 and 6 buffers: the extra one, at buffers_[recordCount_] when the ring is full,
// is where the next record is read before it is listed.
void DataSet::UpdateBufferCount() {
    if (!IsCursorOpen()) return;
    std::int32_t count = 1;
    for (DataSource* source : dataSources_)
        for (DataLink* link : source->links_) count = std::max(count, link->BufferCount());
    if (count == bufferCount_) return;
    if (count < bufferCount_ && recordCount_ > 0) {
        // Keep the active record inside the smaller ring.
        const std::int32_t delta = std::max(activeRecord_ - count + 1, 0);
        for (std::int32_t i = 0; i < count && i + delta < static_cast<std::int32_t>(buffers_.size()); ++i)
            std::swap(buffers_[i], buffers_[i + delta]);
        activeRecord_ -= delta;
        if (currentRecord_ != -1) currentRecord_ -= delta;
        recordCount_ = std::min(recordCount_ - delta, count);
        // The cursor's record has left the ring, so the next SetCurrentRecord must position the
        // cursor anew.
        if (currentRecord_ >= recordCount_) currentRecord_ = -1;
        // The records moved down by delta, and each view moves with them.
        for (DataSource* source : dataSources_)
            for (DataLink* link : source->links_) link->firstRecord_ = std::max(link->firstRecord_ - delta, 0);
    }
    SetBufListSize(count + 1);
    // Set before reading, because GetNextRecords fills the ring up to this count.
    bufferCount_ = count;
    if (!Destroying()) {
        GetNextRecords();
        if (recordCount_ < bufferCount_) {
            activeRecord_ += GetPriorRecords();
            CursorPosChanged();
        }
    }
    for (DataSource* source : dataSources_)
        for (DataLink* link : source->links_) link->UpdateRange();
}

// Gives up the buffers but keeps bufferCount_, unlike CloseCursor, so RestoreBufferRing can
// allocate the same number again. The ring lists no records afterwards.
void DataSet::FreeBufferRing() {
    FreeFieldBuffers();
    ClearBuffers();
    SetBufListSize(0);
}

void DataSet::RestoreBufferRing() { SetBufListSize(bufferCount_ + 1); }

// An empty ring is at its beginning and its end at once, so MoveBy does nothing on it. The -1
// stands for no known cursor record, which makes the next SetCurrentRecord position the cursor.
void DataSet::ClearBuffers() {
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

// Lists the record just placed in buffers_[0] as the only and active one. Both end marks go;
// First, Last and DoInternalOpen set theirs again afterwards.
void DataSet::ActivateBuffers() {
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

// Moves only the pointer; the buffers between shift by one place. With S as the spare, moving 0 to
// 3 turns A B C S into B C S A.
void DataSet::MoveBuffer(std::int32_t from, std::int32_t to) {
    if (from == to) return;
    RecordBuffer buffer = buffers_[from];
    buffers_.erase(buffers_.begin() + from);
    buffers_.insert(buffers_.begin() + to, buffer);
}

// Puts the cursor on the record of a ring position, as its bookmark flag tells. The index is
// stored last, so a failed move is not taken for a finished one.
void DataSet::SetCurrentRecord(std::int32_t index) {
    if (currentRecord_ == index) return;
    switch (GetBookmarkFlag(buffers_[index])) {
        case bfCurrent:
        case bfInserted: InternalSetToRecord(buffers_[index]); break;
        case bfBOF: InternalFirst(); break;
        case bfEOF: InternalLast(); break;
    }
    currentRecord_ = index;
}

void DataSet::UpdateCursorPos() {
    if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Reads the record after the last listed one into the spare buffer, then lists it. A failed read
// lists nothing.
bool DataSet::GetNextRecord() {
    GetMode mode = gmNext;
    if (recordCount_ > 0) {
        SetCurrentRecord(recordCount_ - 1);
        // Here the record the cursor stands on is read itself, not the one after it.
        if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    const bool ok = GetRecord(buffers_[recordCount_], mode, true) == grOK;
    if (ok) {
        if (recordCount_ == 0)
            ActivateBuffers();
        else if (recordCount_ < bufferCount_)
            ++recordCount_;
        else
            MoveBuffer(0, recordCount_);
        currentRecord_ = recordCount_ - 1;
    } else {
        CursorPosChanged();
    }
    return ok;
}

// Reads the record before the first listed one into the spare buffer and moves it to the front.
bool DataSet::GetPriorRecord() {
    if (recordCount_ > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(buffers_[recordCount_], gmPrior, true) == grOK;
    if (ok) {
        if (recordCount_ == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(recordCount_, 0);
            // While there is room the active index grows too, so it stays on the same record. In a
            // full ring the last record becomes the spare and the index now means the record
            // before.
            if (recordCount_ < bufferCount_) {
                ++recordCount_;
                ++activeRecord_;
            }
        }
        currentRecord_ = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

// Stops at a full ring or the first failed read, and gives the number of records added.
std::int32_t DataSet::GetNextRecords() {
    std::int32_t count = 0;
    while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
    return count;
}

std::int32_t DataSet::GetPriorRecords() {
    std::int32_t count = 0;
    while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
    return count;
}

// The state picks the buffer, which is why SetTempState is enough to make code that asks for the
// active record work on the calculated, filtered or old one. Null means there is no record to
// read.
RecordBuffer DataSet::GetActiveRecordBuffer() {
    switch (state_) {
        case dsBrowse:
        case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
        case dsEdit:
        case dsInsert:
        case dsNewValue: return ActiveBuffer();
        case dsCalcFields:
        case dsInternalCalc: return calcBuffer_;
        case dsFilter: return filterBuffer_;
        case dsOldValue: return OldValuesBuffer();
        default: return nullptr;
    }
}

// Recalculates the calculated fields held in the given buffer. The former calcBuffer_ and state
// are put back on an error too, so a nested call leaves the outer one intact.
void DataSet::GetCalcFields(RecordBuffer buffer) {
    if (calcFieldsSize_ == 0 || buffer == nullptr) return;
    const DataSetState saved = SetTempState(dsCalcFields);
    RecordBuffer savedCalc = calcBuffer_;
    calcBuffer_ = buffer;
    try {
        ClearCalcFields(buffer);
        // With autoCalcFields_ off, a buffer handled in dsBrowse gets its calculated values
        // cleared and no handler call.
        if (autoCalcFields_ || saved != dsBrowse) CallEventOn(OnCalcFields);
    } catch (...) {
        calcBuffer_ = savedCalc;
        RestoreState(saved);
        throw;
    }
    calcBuffer_ = savedCalc;
    RestoreState(saved);
}

// Without a handler each record passes. accept starts as true, so a handler that fails before
// deciding keeps the record.
bool DataSet::RunFilterRecord(RecordBuffer buffer) {
    if (!onFilterRecord_) return true;
    const DataSetState saved = SetTempState(dsFilter);
    RecordBuffer savedFilter = filterBuffer_;
    filterBuffer_ = buffer;
    ++filterDepth_;
    bool accept = true;
    try {
        onFilterRecord_(*this, accept);
    } catch (...) {
        // The record is decided as the handler left it; the error goes to
        // the program's handler.
        InternalHandleException();
    }
    // Reached after an error as well, because the catch above does not throw on; otherwise
    // CheckNotFiltering would go on refusing.
    --filterDepth_;
    filterBuffer_ = savedFilter;
    RestoreState(saved);
    return accept;
}

// ---------------------------------------------------------------------------
// Moving

void DataSet::First() {
    // May post or cancel an edit; if that raises, the ring and the position are untouched.
    CheckBrowseMode();
    CallEventOn(BeforeScroll);
    ClearBuffers();
    try {
        InternalFirst();
        // Lists the first record as the active one; the next call fills the rest of the ring
        // behind it.
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        // On an error the links are still told, since the old records are already gone from the
        // ring.
        bof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    // Set after reading, because ActivateBuffers clears it.
    bof_ = true;
    DataEvent(deDataSetChange);
    CallEventOn(AfterScroll);
}

void DataSet::Last() {
    CheckBrowseMode();
    CallEventOn(BeforeScroll);
    ClearBuffers();
    try {
        // The mirror of First: the ring is filled backwards, and each record put in front pushes
        // the active index up, so the last record stays active.
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    eof_ = true;
    DataEvent(deDataSetChange);
    CallEventOn(AfterScroll);
}

// Moves the active record inside the ring first and reads only past its ends. Gives the records
// really moved, negative for backwards, which may be fewer than asked. In a full ring of 5 with
// active 2, MoveBy(3) takes two steps inside and one read: it returns 3 and scrolls by -1.
std::int32_t DataSet::MoveBy(std::int32_t distance) {
    CheckBrowseMode();
    std::int32_t moved = 0;
    CallEventOn(BeforeScroll);
    // BeforeScroll has been raised by now, but no AfterScroll follows when there is nowhere to go.
    if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
    bof_ = false;
    eof_ = false;
    std::int32_t scrollCount = 0;
    auto finish = [&] {
        DataEventInfo info;
        info.distance = scrollCount;
        DataEvent(deDataSetScroll, info);
    };
    try {
        while (distance > 0) {
            if (activeRecord_ < recordCount_ - 1) {
                ++activeRecord_;
            } else {
                // Worked out before the read, which may raise recordCount_: only a full ring
                // shifts its records.
                const std::int32_t shift = recordCount_ < bufferCount_ ? 0 : 1;
                if (!GetNextRecord()) {
                    eof_ = true;
                    break;
                }
                scrollCount -= shift;
                // A record added to a ring with room needs this step. In a full ring the shift
                // already brought the new record under the active index.
                if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
            }
            --distance;
            ++moved;
        }
        while (distance < 0) {
            if (activeRecord_ > 0) {
                --activeRecord_;
            } else {
                const std::int32_t shift = recordCount_ < bufferCount_ ? 0 : 1;
                if (!GetPriorRecord()) {
                    bof_ = true;
                    break;
                }
                scrollCount += shift;
                // GetPriorRecord raised the index to stay on the old record if there was room, so
                // this steps onto the new one; in a full ring the index is already 0.
                if (activeRecord_ > 0) --activeRecord_;
            }
            ++distance;
            --moved;
        }
    } catch (...) {
        // Steps made before the error have changed the ring, so the links must still hear of them.
        finish();
        throw;
    }
    finish();
    CallEventOn(AfterScroll);
    return moved;
}

// Rebuilds the ring around the record the cursor stands on, so callers position the cursor first.
// With rmExact that record must exist; otherwise the next one and then the prior one take its
// place, and if none is found the ring becomes empty.
void DataSet::Resync(ResyncMode mode) {
    if ((mode & rmExact) != 0) {
        CursorPosChanged();
        if (GetRecord(buffers_[recordCount_], gmCurrent, true) != grOK) RaiseDatabaseError("Record not found");
    } else if (GetRecord(buffers_[recordCount_], gmCurrent, false) != grOK &&
               GetRecord(buffers_[recordCount_], gmNext, false) != grOK &&
               GetRecord(buffers_[recordCount_], gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // The number of records wanted above the active one: the middle for rmCenter, (5 - 1) / 2 = 2
    // in a ring of 5, else as many as before, so the record keeps its row.
    std::int32_t count = (mode & rmCenter) != 0 ? (bufferCount_ - 1) / 2 : activeRecord_;
    // The record just read lies in the spare buffer; it becomes the first and only one before its
    // neighbours are read.
    MoveBuffer(recordCount_, 0);
    ActivateBuffers();
    try {
        while (count > 0 && GetPriorRecord()) --count;
        GetNextRecords();
        // Near the end too few records follow, so the ring is topped up from before and the active
        // index moves down the view.
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
}

void DataSet::Refresh() {
    CheckBrowseMode();
    CallEventOn(BeforeRefresh);
    // The cursor may stand elsewhere in the ring; Resync must start from the active record.
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    CallEventOn(AfterRefresh);
}

// ---------------------------------------------------------------------------
// Editing

void DataSet::CheckOperation(const std::function<void()>& operation, const DataSetErrorEvent& errorEvent) {
    for (;;) {
        try {
            // Repeated on each try, since the failed operation or the handler may have moved the
            // cursor.
            UpdateCursorPos();
            operation();
            return;
        } catch (DatabaseError& error) {
            DataAction action = daFail;
            if (errorEvent) errorEvent(*this, error, action);
            if (action == daFail) throw;
            if (action == daAbort) RaiseAbort();
        }
    }
}

// Ends a pending edit before a move or another operation. Links first write their input through
// UpdateRecord, which may set modified_; only then is it decided whether to post or to cancel. An
// error from Post stops the caller as well.
void DataSet::CheckBrowseMode() {
    CheckActive();
    CheckNotFiltering();
    DataEvent(deCheckBrowseMode);
    switch (state_) {
        case dsEdit:
        case dsInsert:
            UpdateRecord();
            if (modified_)
                Post();
            else
                Cancel();
            break;
        case dsSetKey: Post(); break;
        default: break;
    }
}

void DataSet::UpdateRecord() {
    if (!IsEditState(state_) && state_ != dsSetKey) RaiseDatabaseError(kNotEditingText);
    DataEvent(deUpdateRecord);
}

void DataSet::Edit() {
    CheckNotFiltering();
    if (IsEditState(state_)) return;
    // There is no record to edit in an empty dataset, so a new one is begun.
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    CallEventOn(BeforeEdit);
    // Runs before the state changes, so a refused edit leaves the dataset browsing.
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    CallEventOn(AfterEdit);
}

// The checks and events that may still refuse the new record; they come before Insert or Append
// touches the ring.
void DataSet::BeginInsertAppend() {
    CheckNotFiltering();
    CheckBrowseMode();
    CheckCanModify();
    CallEventOn(BeforeInsert);
    CallEventOn(BeforeScroll);
}

void DataSet::EndInsertAppend() {
    SetState(dsInsert);
    // When the new-record step fails, the dataset returns to dsBrowse and the ring is read again,
    // which drops the unfinished record.
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        FreeFieldBuffers();
        SetState(dsBrowse);
        Resync(0);
        throw;
    }
    // Values given by DoOnNewRecord do not count as changes, so a new record the user leaves alone
    // is cancelled by CheckBrowseMode, not posted.
    modified_ = false;
    DataEvent(deDataSetChange);
    CallEventOn(AfterInsert);
    CallEventOn(AfterScroll);
}

void DataSet::InitRecord(RecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void DataSet::Insert() {
    BeginInsertAppend();
    Bookmark current;
    // Taken before the buffers move: the new record carries the bookmark of the record it is put
    // in front of, which marks its place.
    if (recordCount_ > 0) GetBookmarkData(ActiveBuffer(), current);
    // The spare buffer becomes the new record. With A B C listed, B active and the ring full, the
    // result is A, new, B, while C becomes the spare and recordCount_ stays 3.
    MoveBuffer(recordCount_, activeRecord_);
    RecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (recordCount_ == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, current);
    if (recordCount_ < bufferCount_) ++recordCount_;
    InternalInsert();
    EndInsertAppend();
}

void DataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    RecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    // This flag makes SetCurrentRecord go to the end of the data, from where GetPriorRecords reads
    // the records above the new one.
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

// Refuses at the first required data field that is null. Read-only and non-data fields are passed
// over.
void DataSet::InternalPost() {
    for (Field* field : fields_)
        if (field->Required() && !field->ReadOnly() && field->GetFieldKind() == fkData && field->IsNull())
            RaiseDatabaseError("Field '" + field->DisplayName() + "' must have a value");
}

void DataSet::Post() {
    CheckNotFiltering();
    // Raises outside edit, insert and dsSetKey. In dsSetKey the links write their input and the
    // method then returns, as there is no record to store.
    UpdateRecord();
    if (!IsEditState(state_)) return;
    DataEvent(deCheckBrowseMode);
    CallEventOn(BeforePost);
    // The state changes only after this succeeds, so after a failed post the record is still being
    // edited.
    CheckOperation([this] { InternalPost(); }, OnPostError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    // Reads the stored record back; if it cannot be read, a neighbour becomes the active one.
    Resync(0);
    CallEventOn(AfterPost);
}

void DataSet::Cancel() {
    CheckNotFiltering();
    if (!IsEditState(state_)) return;
    DataEvent(deCheckBrowseMode);
    CallEventOn(BeforeCancel);
    // The cursor must be at the edited record, since Resync below starts from it. For an inserted
    // record that is the place given by its bookmark.
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    CallEventOn(AfterCancel);
}

void DataSet::Delete() {
    CheckActive();
    CheckNotFiltering();
    // A new record is not stored yet, so dropping it is enough.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (recordCount_ == 0) RaiseDatabaseError(kEmptyText);
    CheckCanModify();
    DataEvent(deCheckBrowseMode);
    DoBeforeDelete();
    CallEventOn(BeforeScroll);
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    // The deleted record can no longer be read, so the next one becomes active, or the prior one
    // after deleting the last; with none left the ring is cleared.
    Resync(0);
    CallEventOn(AfterDelete);
    CallEventOn(AfterScroll);
}

// Drops the modified marks of the blob fields, needed whenever the ring moves on to other records
// or an edit ends.
void DataSet::FreeFieldBuffers() {
    for (Field* field : fields_) field->ClearBlobModified();
}

// ---------------------------------------------------------------------------
// Bookmarks

Bookmark DataSet::GetBookmark() {
    Bookmark bookmark;
    // The bookmark stays empty for a closed or empty dataset and for a record not stored yet;
    // GotoBookmark ignores an empty one.
    if ((state_ == dsBrowse || IsEditState(state_)) && !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
        GetBookmarkData(ActiveBuffer(), bookmark);
    return bookmark;
}

void DataSet::GotoBookmark(const Bookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    CallEventOn(BeforeScroll);
    InternalGotoBookmark(bookmark);
    // A bookmark whose record is gone raises here; it does not settle on a neighbour.
    Resync(rmExact | rmCenter);
    CallEventOn(AfterScroll);
}

std::int32_t DataSet::CompareBookmarks(const Bookmark& a, const Bookmark& b) {
    // Two empty bookmarks are equal, and an empty one comes after any other.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Links and data events

void DataSet::DisableControls() {
    // Only the outermost call notes the state; nested calls just count.
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void DataSet::EnableControls() {
    // A call without a matching DisableControls is ignored, so the count cannot fall below zero.
    if (disableCount_ == 0) return;
    if (--disableCount_ != 0) return;
    if (disableState_ != state_) DataEvent(deUpdateState);
    // Needed even when the state is the same again: a dataset closed and reopened meanwhile sends
    // deLayoutChange here, so the links rebuild.
    if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_);
}

void DataSet::DataEvent(dbfw::DataEvent event, const DataEventInfo& info) {
    // This part also runs while controls are disabled; only passing the event on is held back.
    switch (event) {
        case deFieldChange:
            if (info.field != nullptr) {
                if (info.field->GetFieldKind() == fkData || info.field->GetFieldKind() == fkInternalCalc)
                    modified_ = true;
                // Calculated fields are left out, because OnCalcFields assigns them and would
                // otherwise start itself again.
                if (state_ != dsSetKey && !info.field->Calculated()) GetCalcFields(ActiveBuffer());
                info.field->Change();
            }
            break;
        case deDataSetChange:
        // The blob marks belong to the records shown until now.
        case deDataSetScroll: FreeFieldBuffers(); break;
        case dePropertyChange: fieldDefs_.SetUpdated(false); break;
        default: break;
    }
    if (disableCount_ == 0) {
        // A copy, since handlers may join or leave data sources.
        const std::vector<DataSource*> sources = dataSources_;
        for (DataSource* source : sources) source->NotifyDataEvent(event, info);
    } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
        // Events are dropped while disabled, but a close or a change of layout is remembered, as a
        // plain deDataSetChange would not be enough for the links.
        enableEvent_ = deLayoutChange;
    }
}

void DataSet::AddDataSource(DataSource& source) {
    dataSources_.push_back(&source);
    UpdateBufferCount();
}

void DataSet::RemoveDataSource(DataSource& source) {
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), &source), dataSources_.end());
    // A dataset being destroyed must not read records again to fit its ring.
    if (!Destroying()) UpdateBufferCount();
}

// ---------------------------------------------------------------------------
// Fields

void DataSet::AddField(Field& field) {
    fields_.push_back(&field);
    field.dataSet_ = this;
}

void DataSet::RemoveField(Field& field) {
    fields_.erase(std::remove(fields_.begin(), fields_.end(), &field), fields_.end());
    field.dataSet_ = nullptr;
}

// Ignores case and gives the first match in list order, or null; FieldByName raises instead.
Field* DataSet::FindField(const std::string& name) const {
    const std::string upper = UpperCaseAnsi(name);
    for (Field* field : fields_)
        if (UpperCaseAnsi(field->FieldName()) == upper) return field;
    return nullptr;
}

Field& DataSet::FieldByName(const std::string& name) const {
    Field* field = FindField(name);
    if (field == nullptr) RaiseDatabaseError("Field '" + name + "' does not exist");
    return *field;
}

void DataSet::CreateFields() {
    for (std::int32_t i = 0; i < fieldDefs_.Count(); ++i) {
        const FieldDef& def = fieldDefs_[i];
        // The dataset is the owner, which is how DestroyFields knows that it may delete the field.
        Field* field = IsBlobType(def.DataType()) ? new BlobField(this, def.DataType())
                                                  : new Field(this, def.DataType(), def.Size());
        field->SetFieldName(def.Name());
        field->SetReadOnly(def.ReadOnly());
        field->SetRequired(def.Required());
        AddField(*field);
    }
}

// Ties each field to its definition, or with false unties them all. Unbinding also leaves
// calcFieldsSize_ at 0, which makes GetCalcFields return at once.
void DataSet::BindFields(bool binding) {
    calcFieldsSize_ = 0;
    std::int32_t position = 0;
    for (Field* field : fields_) {
        // Calculated fields count as positions too, though they have no definition to match.
        const std::int32_t index = position++;
        if (!binding) {
            field->Bind(0, 0);
            continue;
        }
        if (field->Calculated()) {
            field->Bind(0, calcFieldsSize_);
            // Calculated fields lie one after another, each taking one byte more than its data:
            // sizes 4 and 8 give offsets 0 and 5 and a total of 14.
            calcFieldsSize_ += field->DataSize() + 1;
            continue;
        }
        // The definition at the field's own position when it has the field's
        // name, so two definitions of one name keep their own data; else the
        // first of the name.
        const FieldDef* def = index < fieldDefs_.Count() &&
                                      UpperCaseAnsi(fieldDefs_[index].Name()) == UpperCaseAnsi(field->FieldName())
                                  ? &fieldDefs_[index]
                                  : fieldDefs_.Find(field->FieldName());
        if (def == nullptr) RaiseDatabaseError("Field '" + field->FieldName() + "' does not exist");
        field->Bind(def->FieldNo(), 0);
    }
}

void DataSet::DestroyFields() {
    while (!fields_.empty()) {
        Field* field = fields_.back();
        // Taken off the list and detached before it is deleted. A field with another owner is only
        // unlinked.
        fields_.pop_back();
        field->dataSet_ = nullptr;
        if (field->Owner() == this) delete field;
    }
}

// Reads the field as another state would show it, for example dsOldValue, for which
// GetActiveRecordBuffer gives the old values. The former state returns on an error too.
TORXVariant DataSet::GetStateFieldValue(DataSetState state, Field& field) {
    const DataSetState saved = SetTempState(state);
    TORXVariant value;
    try {
        value = field.Value();
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    return value;
}

void DataSet::SetStateFieldValue(DataSetState state, Field& field, const TORXVariant& value) {
    // Old values are what the record held before the edit, so writing them is refused before the
    // state is touched.
    if (state == dsOldValue) RaiseDatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
    const DataSetState saved = SetTempState(state);
    try {
        field.SetValue(value);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

// ---------------------------------------------------------------------------
// Filters

void DataSet::SetFiltered(bool filtered) {
    CheckNotFiltering();
    if (!Active()) {
        filtered_ = filtered;
        return;
    }
    // A pending edit is ended while the old filter setting still holds; only then does the setting
    // change and the ring get read again from the first record.
    CheckBrowseMode();
    filtered_ = filtered;
    First();
}

void DataSet::SetFilterText(const std::string& text) {
    CheckNotFiltering();
    // Only an open dataset that is filtering has records that depend on the text; otherwise it is
    // just stored.
    if (Active() && filtered_) CheckBrowseMode();
    filterText_ = text;
    if (Active() && filtered_) First();
}

void DataSet::SetFilterOptions(FilterOptions options) {
    CheckNotFiltering();
    if (Active() && filtered_) CheckBrowseMode();
    filterOptions_ = options;
    if (Active() && filtered_) First();
}

void DataSet::SetOnFilterRecord(FilterRecordEvent handler) {
    CheckNotFiltering();
    if (Active() && filtered_) CheckBrowseMode();
    onFilterRecord_ = std::move(handler);
    if (Active() && filtered_) First();
}

void DataSet::FilterChanged() {
    if (Active()) First();
}

// Finds the first, last, next or prior record that passes the filter, even when filtering is off.
// restart begins from an end of the data, otherwise the search starts at the active record.
bool DataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    CallEventOn(BeforeScroll);
    UpdateCursorPos();
    const bool saved = filtered_;
    // Switched on for the read alone and put back on each way out, before Resync fills the ring
    // under the dataset's own setting.
    filtered_ = true;
    bool found = false;
    try {
        if (restart) {
            if (goForward)
                InternalFirst();
            else
                InternalLast();
        }
        // Reads into the temporary buffer, so a search that finds nothing leaves the listed
        // records as they are.
        found = GetRecord(TempBuffer(), goForward ? gmNext : gmPrior, false) == grOK;
    } catch (...) {
        filtered_ = saved;
        throw;
    }
    filtered_ = saved;
    if (!found) {
        // The search moved the cursor off the record that the ring takes as current.
        CursorPosChanged();
        return false;
    }
    Resync(rmExact | rmCenter);
    CallEventOn(AfterScroll);
    return true;
}

}  // namespace halvo::dbfw
