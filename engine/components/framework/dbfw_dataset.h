// The dataset of the dataset layer: a window of record buffers over a
// source of records, with states, moving, editing, bookmarks, fields,
// filters and the data events that keep data links in step.
//
// Buffers: a ring of BufferCount() record buffers (the largest BufferCount
// of the attached links, 1 without) plus one temporary buffer. The first
// RecordCount() buffers hold records in source order; ActiveRecord is the
// current one. A subclass makes and frees the buffers (AllocRecordBuffer,
// FreeRecordBuffer) and fills them through GetRecord(buffer, mode), which
// reads the record at, after or before the source's position and answers
// grOK, grBOF, grEOF or grError. The source's position follows the buffer
// last read (CurrentRecord); CursorPosChanged forgets it and UpdateCursorPos
// brings the source back to the active record before its next use.
//
// Editing: Edit, Insert and Append bring the edit and insert states, Post
// writes through InternalPost, Cancel drops the changes; each operation has
// its Before and After events, and the edit, post and delete operations
// their error events (fail, abort, retry).
//
// Lifetime: a subclass destructor calls Destroy() first, while its own
// overrides still exist: it closes the dataset (errors swallowed), frees the
// fields and leaves every data source.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_component.h"
#include "dbfw_datalink.h"
#include "dbfw_errors.h"
#include "dbfw_events.h"
#include "dbfw_fields.h"

namespace halvo::dbfw {

enum DataSetState : std::int32_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum GetMode : std::int32_t { gmCurrent, gmNext, gmPrior };
enum GetResult : std::int32_t { grOK, grBOF, grEOF, grError };
// Where a record buffer stands: on a record, before the first, after the
// last, or a record being inserted.
enum BookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum DataAction : std::int32_t { daFail, daAbort, daRetry };

using FilterOptions = std::uint32_t;
constexpr FilterOptions foCaseInsensitive = 1;
constexpr FilterOptions foNoPartialCompare = 2;

// How Locate compares: ignoring case; the last value as a prefix.
using LocateOptions = std::uint32_t;
constexpr LocateOptions loCaseInsensitive = 1;
constexpr LocateOptions loPartialKey = 2;

using ResyncMode = std::uint32_t;
constexpr ResyncMode rmExact = 1;
constexpr ResyncMode rmCenter = 2;

// An opaque bookmark; empty is the null bookmark.
using Bookmark = std::vector<std::uint8_t>;
using RecordBuffer = std::uint8_t*;

class DataSet;
using DataSetNotifyEvent = std::function<void(DataSet& sender)>;
using DataSetErrorEvent = std::function<void(DataSet& sender, DatabaseError& error, DataAction& action)>;
using FilterRecordEvent = std::function<void(DataSet& sender, bool& accept)>;

// The program's handler of errors that an event raised where nothing can
// pass them on (a record filter); without one they are dropped.
extern std::function<void(std::exception_ptr error)> ApplicationExceptionHandler;
// Hands the current exception to ApplicationExceptionHandler; never raises.
void HandleApplicationException() noexcept;

class DataSet : public Component {
public:
    explicit DataSet(Component* owner = nullptr);
    ~DataSet() override;

    // --- opening and state ---
    bool Active() const { return state_ != dsInactive; }
    // Virtual so that a subclass sees every open and close, Open and Close
    // included.
    virtual void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    DataSetState State() const { return state_; }
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return recordCount_ == 0 && state_ != dsInsert; }
    // Records of the source; raises on a closed dataset.
    std::int32_t RecordCount();
    virtual std::int32_t RecNo();
    virtual void SetRecNo(std::int32_t) {}
    std::int32_t BlockReadSize() const { return blockReadSize_; }
    virtual void SetBlockReadSize(std::int32_t size);
    // A data field changed since the edit or insert began.
    bool Modified() const { return modified_; }
    bool CanModify() const { return GetCanModify(); }
    bool AutoCalcFields() const { return autoCalcFields_; }
    void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

    // --- moving ---
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves the active record; returns the distance moved.
    std::int32_t MoveBy(std::int32_t distance);
    // Refills the buffers around the source's current record.
    void Resync(ResyncMode mode);
    void Refresh();
    void CursorPosChanged() { currentRecord_ = -1; }
    void UpdateCursorPos();

    // --- editing ---
    void Edit();
    void Insert();
    void Append();
    // Subclasses with further states (a table's set-key state) extend them.
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // Posts a modified edit or insert (else cancels it); posts a set-key.
    void CheckBrowseMode();
    // Asks the links to put their pending changes into the record.
    void UpdateRecord();

    // --- bookmarks ---
    // The active record's bookmark; empty when there is none.
    Bookmark GetBookmark();
    void GotoBookmark(const Bookmark& bookmark);
    virtual bool BookmarkValid(const Bookmark&) { return false; }
    // -1, 0 or 1; a null bookmark sorts after every real one.
    virtual std::int32_t CompareBookmarks(const Bookmark& a, const Bookmark& b);
    std::int32_t BookmarkSize() const { return bookmarkSize_; }

    // --- links ---
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ != 0; }
    // The master source of a detail dataset (none here).
    virtual DataSource* GetDataSource() const { return nullptr; }
    virtual void DataEvent(dbfw::DataEvent event, const DataEventInfo& info = {});

    // --- fields ---
    FieldDefs& GetFieldDefs() { return fieldDefs_; }
    std::int32_t FieldCount() const { return static_cast<std::int32_t>(fields_.size()); }
    Field& Fields(std::int32_t index) const { return *fields_.at(index); }
    // The field of the name ignoring case, or null.
    Field* FindField(const std::string& name) const;
    // As FindField; a miss raises "Field '<name>' does not exist".
    Field& FieldByName(const std::string& name) const;
    bool DefaultFields() const { return defaultFields_; }
    // Reads the field's native form from the record the state selects
    // (null buffer: only the test); false when it has no value.
    virtual bool GetFieldData(const Field& field, void* buffer) = 0;
    virtual void SetFieldData(Field& field, const void* buffer) = 0;
    // The field's value as the state sees it (old values, new values).
    TORXVariant GetStateFieldValue(DataSetState state, Field& field);
    // Writes the field in the state; old values cannot be written.
    virtual void SetStateFieldValue(DataSetState state, Field& field, const TORXVariant& value);
    // A stream on a large-object field of the record the state selects.
    virtual std::unique_ptr<TORXStream> CreateBlobStream(Field& field, BlobStreamMode mode) = 0;

    // --- filters ---
    const std::string& Filter() const { return filterText_; }
    virtual void SetFilterText(const std::string& text);
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool filtered);
    FilterOptions GetFilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(FilterOptions options);
    const FilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(FilterRecordEvent handler);
    // True while OnFilterRecord runs.
    bool FilteringRecord() const { return filterDepth_ > 0; }
    // Moves to the next (or prior, or from the first or last) record the
    // filter accepts; true when one was found.
    virtual bool FindRecord(bool restart, bool goForward);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindNext() { return FindRecord(false, true); }

    // --- events ---
    DataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    DataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    DataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    DataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    DataSetNotifyEvent BeforeRefresh, AfterRefresh;
    DataSetNotifyEvent OnNewRecord, OnCalcFields;
    DataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

protected:
    // Closes, frees the fields and leaves the data sources; subclass
    // destructors call it first. Never raises.
    void Destroy() noexcept;

    // --- what a subclass provides ---
    virtual RecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(RecordBuffer& buffer) = 0;
    virtual GetResult GetRecord(RecordBuffer buffer, GetMode mode, bool doCheck) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalSetToRecord(RecordBuffer buffer) = 0;
    virtual void InternalGotoBookmark(const Bookmark& bookmark) = 0;
    virtual BookmarkFlag GetBookmarkFlag(RecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) = 0;
    virtual void GetBookmarkData(RecordBuffer buffer, Bookmark& bookmark) = 0;
    virtual void SetBookmarkData(RecordBuffer buffer, const Bookmark& bookmark) = 0;
    virtual void InternalInitRecord(RecordBuffer buffer) = 0;
    virtual void InternalDelete() = 0;
    // The framework's checks (required fields); subclasses write after them.
    virtual void InternalPost();
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    virtual void InternalHandleException() { HandleApplicationException(); }
    virtual bool GetCanModify() const { return true; }
    virtual std::int32_t GetRecordCount() { return -1; }

    // --- framework steps subclasses may extend ---
    virtual void OpenCursor();
    virtual void CloseCursor();
    virtual void InitRecord(RecordBuffer buffer);
    virtual void ClearCalcFields(RecordBuffer) {}
    virtual void DoOnNewRecord() { CallEventOn(OnNewRecord); }
    virtual void DoBeforeDelete() { CallEventOn(BeforeDelete); }
    virtual bool GetNextRecord();
    virtual bool GetPriorRecord();
    virtual std::int32_t GetNextRecords();
    virtual std::int32_t GetPriorRecords();
    // The record buffer the state reads and writes; null when none.
    virtual RecordBuffer GetActiveRecordBuffer();
    // The record copy old-value reads use (null: none).
    virtual RecordBuffer OldValuesBuffer() { return nullptr; }

    // --- helpers for subclasses ---
    RecordBuffer ActiveBuffer() const { return buffers_.empty() ? nullptr : buffers_[activeRecord_]; }
    RecordBuffer TempBuffer() const { return buffers_.empty() ? nullptr : buffers_[recordCount_]; }
    RecordBuffer CalcBuffer() const { return calcBuffer_; }
    RecordBuffer FilterBuffer() const { return filterBuffer_; }
    std::int32_t BufferCount() const { return bufferCount_; }
    std::int32_t CalcFieldsSize() const { return calcFieldsSize_; }
    void SetBookmarkSize(std::int32_t size) { bookmarkSize_ = size; }
    // Computes the calculated fields of the buffer in the calc-fields state.
    void GetCalcFields(RecordBuffer buffer);
    // Runs OnFilterRecord for the buffer in the filter state; an error goes
    // to InternalHandleException and the record is accepted as it stood.
    bool RunFilterRecord(RecordBuffer buffer);
    // Enters a temporary state (returns the state to restore).
    DataSetState SetTempState(DataSetState state);
    void RestoreState(DataSetState state);
    void SetState(DataSetState state);
    void SetModified(bool modified) { modified_ = modified; }
    void CreateFields();
    void BindFields(bool binding);
    void DestroyFields();
    void CheckActive() const;
    void CheckInactive() const;
    void CheckCanModify() const;
    // Refuses work on the dataset from inside OnFilterRecord.
    void CheckNotFiltering() const;
    void CallEventOn(const DataSetNotifyEvent& event) { CallEvent(event, *this); }
    // Runs the operation, asking the error event on a DatabaseError.
    void CheckOperation(const std::function<void()>& operation, const DataSetErrorEvent& errorEvent);
    // Sizes the ring from the links.
    void UpdateBufferCount();
    // After the filter changed: back to the first accepted record.
    void FilterChanged();
    // Store the filter properties without acting on them.
    void StoreFiltered(bool filtered) { filtered_ = filtered; }
    void StoreFilterText(const std::string& text) { filterText_ = text; }
    void StoreFilterOptions(FilterOptions options) { filterOptions_ = options; }
    void StoreOnFilterRecord(FilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }
    // Before a subclass changes the layout of its record buffers: the ring
    // is emptied and its buffers freed. RestoreBufferRing makes them again
    // (BufferCount() + 1); the records are read by the next Resync.
    void FreeBufferRing();
    void RestoreBufferRing();

private:
    friend class Field;
    friend class DataSource;
    friend class DataLink;
    void AddField(Field& field);
    void RemoveField(Field& field);
    void AddDataSource(DataSource& source);
    void RemoveDataSource(DataSource& source);
    void SetBufListSize(std::int32_t size);
    void ClearBuffers();
    void ActivateBuffers();
    void SetCurrentRecord(std::int32_t index);
    void MoveBuffer(std::int32_t from, std::int32_t to);
    void FreeFieldBuffers();
    void DoInternalOpen();
    void BeginInsertAppend();
    void EndInsertAppend();

    DataSetState state_ = dsInactive;
    DataSetState disableState_ = dsInactive;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool autoCalcFields_ = true;
    bool defaultFields_ = false;
    bool filtered_ = false;
    std::string filterText_;
    FilterOptions filterOptions_ = 0;
    FilterRecordEvent onFilterRecord_;
    std::int32_t filterDepth_ = 0;
    std::int32_t blockReadSize_ = 0;
    std::int32_t bookmarkSize_ = 0;
    std::int32_t calcFieldsSize_ = 0;

    std::vector<RecordBuffer> buffers_;
    std::int32_t bufferCount_ = 0;
    std::int32_t recordCount_ = 0;
    std::int32_t activeRecord_ = 0;
    std::int32_t currentRecord_ = -1;
    RecordBuffer calcBuffer_ = nullptr;
    RecordBuffer filterBuffer_ = nullptr;

    FieldDefs fieldDefs_;
    std::vector<Field*> fields_;
    std::vector<DataSource*> dataSources_;
    std::int32_t disableCount_ = 0;
    dbfw::DataEvent enableEvent_ = deDataSetChange;
};

}  // namespace halvo::dbfw
