// The dataset over an engine cursor: the record buffer layout, row objects
// in slots, bookmarks built from the active index's key values, field data
// in native forms, and the mapping of each dataset step onto cursor calls;
// and the update object a dataset may carry.
//
// Record buffer (C = the calculated-field size, K = the bookmark size;
// zero-filled when made):
//   0       4  Int32 slot of the buffer's row object
//   4       C  calculated fields: per field a has-value byte, then the value
//   4 + C   4  Int32 record number, always 0
//   8 + C   1  bookmark flag
//   9 + C   3  unused
//   12 + C  K  bookmark
// Bookmark: per key column of the active index a NULL byte (1 = NULL) and
// the value's stored form in a slot of the column's index key size (one
// more for a fixed character or GUID column, one fewer for a VarChar
// column); then the Int32 row ID when the cursor's bookmarks carry one.
//
// Engine errors of row-changing steps are converted strictly, those of
// moving and bookmark checks leniently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbfw_dataset.h"
#include "dbfw_provider.h"
#include "orxcomps_session.h"
#include "orxcursor.h"
#include "dbfw_connection.h"

namespace halvo {

class TORXDataSet;
class TORXBlobStream;
class TORXRowValue;

// The kinds of a change an update object applies.
using TORXUpdateKind = dbfw::UpdateKind;
// Moves a sequenced dataset to record number n.
using TORXSequenceNumberEvent = std::function<void(std::int32_t n)>;

// A component that applies a dataset's changes; linked to one dataset at a
// time.
class TORXDataSetUpdateObject : public dbfw::Component {
public:
    explicit TORXDataSetUpdateObject(dbfw::Component* owner = nullptr) : dbfw::Component(owner) {}
    virtual TORXDataSet* GetDataSet() const = 0;
    virtual void SetDataSet(TORXDataSet* dataSet) = 0;
    virtual void Apply(TORXUpdateKind kind) = 0;
};

// A cursor with the way to give it back to whoever made it (a database
// frees the cursors it registered).
using TORXCursorHolder = std::unique_ptr<TORXCursor, std::function<void(TORXCursor*)>>;

class TORXDataSet : public dbfw::DataSet, public dbfw::ProviderSupport {
public:
    // Record layout offsets that do not depend on C and K.
    static constexpr std::int32_t kSlotOffset = 0;
    static constexpr std::int32_t kCalcOffset = 4;
    // After the calculated area: record number, flag, three unused bytes.
    static constexpr std::int32_t kRecNoAfterCalc = 0;
    static constexpr std::int32_t kFlagAfterCalc = 4;
    static constexpr std::int32_t kBookmarkAfterCalc = 8;
    static_assert(kCalcOffset == kSlotOffset + static_cast<std::int32_t>(sizeof(std::int32_t)));
    static_assert(kFlagAfterCalc == kRecNoAfterCalc + static_cast<std::int32_t>(sizeof(std::int32_t)));
    static_assert(kBookmarkAfterCalc == kFlagAfterCalc + 4);

    explicit TORXDataSet(dbfw::Component* owner = nullptr);
    ~TORXDataSet() override;

    TORXCursor* Cursor() const { return cursor_.get(); }
    std::int32_t ReadAhead() const { return readAhead_; }
    // Rows the cursor fetches at once (positive values only).
    void SetBlockReadSize(std::int32_t size) override;

    TORXDataSetUpdateObject* UpdateObject() const { return updateObject_; }
    // Detaches the old object when it points back here; takes the new one
    // from the dataset it was linked to; then links it here.
    void SetUpdateObject(TORXDataSetUpdateObject* object);

    bool GetFieldData(const dbfw::Field& field, void* buffer) override;
    void SetFieldData(dbfw::Field& field, const void* buffer) override;
    std::unique_ptr<TORXStream> CreateBlobStream(dbfw::Field& field, dbfw::BlobStreamMode mode) override;
    bool BookmarkValid(const dbfw::Bookmark& bookmark) override;
    std::int32_t CompareBookmarks(const dbfw::Bookmark& a, const dbfw::Bookmark& b) override;
    // The sequence field's value when one is set, else the record's number
    // (always 0: records carry no number).
    std::int32_t RecNo() override;
    // Browse mode; the current number is ignored. Between BeforeScroll and
    // AfterScroll the sequence event moves the dataset, or without a
    // sequence field the cursor goes to the sequence number.
    void SetRecNo(std::int32_t n) override;
    // A sequence field is set.
    virtual bool IsSequenced() const { return sequenceField_ != nullptr; }
    dbfw::Field* SequenceField() const { return sequenceField_; }
    // The field must be an Integer field ("A sequence field must have an
    // Integer field type"); an open dataset only.
    virtual void SetSequenceField(const std::string& fieldName);
    TORXSequenceNumberEvent OnSequenceNumber;

    // A new record starts as a copy of the active one.
    bool CopyOnAppend() const { return copyOnAppend_; }
    void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }
    // Applies a change for the provider (PSUpdateRecord).
    dbfw::UpdateRecordEvent OnUpdateRecord;

    // Moves to the first record whose fields (names separated by ";") hold
    // the values; the first value only for a single value. True when found.
    bool Locate(const std::string& keyFields, const TORXVariant& keyValue, dbfw::LocateOptions options = 0);
    bool Locate(const std::string& keyFields, const std::vector<TORXVariant>& keyValues,
                dbfw::LocateOptions options = 0);
    // The values of the result fields (names separated by ";") of the
    // record found as Locate finds it, without moving; empty when none.
    std::vector<TORXVariant> Lookup(const std::string& keyFields, const TORXVariant& keyValue,
                                    const std::string& resultFields);
    std::vector<TORXVariant> Lookup(const std::string& keyFields, const std::vector<TORXVariant>& keyValues,
                                    const std::string& resultFields);

    // --- provider support ---
    // An engine error becomes an update error with its code.
    std::unique_ptr<dbfw::UpdateError> PSGetUpdateException(std::exception_ptr error,
                                                            const dbfw::UpdateError* previous) override;
    bool PSIsSQLSupported() override { return true; }
    bool PSIsSQLBased() override { return false; }
    std::string PSGetQuoteChar() override { return "\""; }
    // Refreshes an open cursor.
    void PSReset() override;
    // Calls OnUpdateRecord; true when it applied the change.
    bool PSUpdateRecord(dbfw::UpdateKind kind, dbfw::DataSet& delta) override;
    // The record buffer the state reads and writes (during Lookup, the
    // buffer of the row looked up).
    dbfw::RecordBuffer GetActiveRecordBuffer() override;
    // The row object of a record buffer.
    TORXCursorRow* RowOf(dbfw::RecordBuffer buffer) const;
    // The row value of a data field in the buffer's row (null: none).
    TORXRowValue* RowValueOf(dbfw::RecordBuffer buffer, const dbfw::Field& field) const;
    // Releases the field's loaded large value when it was not changed.
    void CloseBlob(dbfw::Field& field);
    // Seconds the last filter activation took.
    double FilterExecutionTime() const { return filterTime_; }

    void SetFiltered(bool filtered) override;
    void SetFilterText(const std::string& text) override;
    void SetFilterOptions(dbfw::FilterOptions options) override;
    void SetOnFilterRecord(dbfw::FilterRecordEvent handler) override;
    bool FindRecord(bool restart, bool goForward) override;

    // Copies the filter state aside and clears it in the dataset without
    // touching the cursor.
    virtual void SaveFilterState();
    // Switches filtering off and clears the filter through the setters.
    virtual void ClearFilters();
    // Puts the copy back.
    virtual void RestoreFilterState();

    void Notification(dbfw::Component& component, dbfw::Operation operation) override;

protected:
    // Makes the cursor the dataset opens on (null: none could be made).
    virtual TORXCursorHolder CreateCursor() = 0;
    virtual void FreeCursor();
    virtual void AfterCursorOpened() {}
    virtual void BeforeCursorClosed() {}
    virtual void SetFieldOrigins();
    // Replaces the row object of every used slot with a new one.
    virtual void RecreateRowObjects();
    // Raises the sequence event with n.
    virtual void DoSequenceNumber(std::int32_t n);

    // The field definitions from the cursor's visible columns.
    void InitFieldDefsFrom(TORXCursor& cursor);
    // After the open cursor's active index changed, with the buffer ring
    // freed: the bookmark layout, the record offsets, the bookmark holders
    // and the old-values buffer follow the new index.
    void RelayoutRecords();

    void OpenCursor() override;
    // Opens on the cursor given ("Error creating table handle" for none).
    void OpenCursorFrom(TORXCursorHolder cursor);
    void CloseCursor() override;
    void InternalInitFieldDefs() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return cursor_ != nullptr; }
    dbfw::RecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(dbfw::RecordBuffer& buffer) override;
    void InternalInitRecord(dbfw::RecordBuffer buffer) override;
    void InitRecord(dbfw::RecordBuffer buffer) override;
    void ClearCalcFields(dbfw::RecordBuffer buffer) override;
    dbfw::GetResult GetRecord(dbfw::RecordBuffer buffer, dbfw::GetMode mode, bool doCheck) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(dbfw::RecordBuffer buffer) override;
    void InternalGotoBookmark(const dbfw::Bookmark& bookmark) override;
    dbfw::BookmarkFlag GetBookmarkFlag(dbfw::RecordBuffer buffer) override;
    void SetBookmarkFlag(dbfw::RecordBuffer buffer, dbfw::BookmarkFlag flag) override;
    void GetBookmarkData(dbfw::RecordBuffer buffer, dbfw::Bookmark& bookmark) override;
    void SetBookmarkData(dbfw::RecordBuffer buffer, const dbfw::Bookmark& bookmark) override;
    void InternalEdit() override;
    void InternalInsert() override {}
    void InternalCancel() override;
    void InternalPost() override;
    void DoBeforeDelete() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    void DoOnNewRecord() override;
    bool GetCanModify() const override { return canModify_; }
    std::int32_t GetRecordCount() override;
    std::int32_t GetNextRecords() override;
    std::int32_t GetPriorRecords() override;
    dbfw::RecordBuffer OldValuesBuffer() override { return oldValuesBuffer_; }

private:
    friend class TORXBlobStream;
    // Live BLOB streams, detached when the row objects they use go.
    void AttachBlobStream(TORXBlobStream& stream);
    void DetachBlobStream(TORXBlobStream& stream);
    // Detaches the streams on the row (null: every stream).
    void DetachBlobStreams(TORXCursorRow* row = nullptr);
    void ActivateFilters();
    void DeactivateFilters();
    void DropFilterHandle();
    std::int32_t CompileFilter(const std::string& text, dbfw::FilterOptions options);
    // OnFilterRecord's verdict on the record read into the buffer (True
    // when unfiltered).
    bool AcceptRecord(dbfw::RecordBuffer buffer);
    void ChangeFilter(const std::string& text, dbfw::FilterOptions options);
    void ReadCurrentRow(dbfw::RecordBuffer buffer);
    // Moves the cursor to the first row whose fields hold the values;
    // engine errors are converted leniently (an abort finds nothing).
    bool LocateRecord(const std::string& keyFields, std::span<const TORXVariant> keyValues,
                      dbfw::LocateOptions options);
    std::unique_ptr<TORXCursorRow> NewRowObject();
    // The bookmark of the holder's values; raises "Invalid bookmark" when a
    // value does not fit its slot.
    void EncodeBookmark(TORXKeyValues& values, std::uint8_t* target);
    // False when the bookmark's size is not K.
    bool DecodeBookmark(const dbfw::Bookmark& bookmark, TORXKeyValues& holder);
    void CopyBuffer(dbfw::RecordBuffer source, dbfw::RecordBuffer target);
    std::vector<std::int32_t> BookmarkSlotSizes();
    // The bookmark size, its holders and the record offsets of the active
    // index.
    void LayOutRecords();

    TORXCursorHolder cursor_;
    std::vector<std::unique_ptr<TORXCursorRow>> rowObjects_;
    std::int32_t liveRows_ = 0;
    // Per field definition, the row value's position in the cursor's row.
    std::vector<std::int32_t> valueIndexes_;
    std::vector<TORXBlobStream*> blobStreams_;
    std::int32_t filterHandle_ = 0;
    double filterTime_ = 0;
    struct SavedFilterState {
        bool filtered = false;
        std::string text;
        dbfw::FilterOptions options = 0;
        std::int32_t handle = 0;
        dbfw::FilterRecordEvent handler;
        double time = 0;
    };
    SavedFilterState savedFilter_;
    std::unique_ptr<TORXContainedBookmarkValues> bookmark1_;
    std::unique_ptr<TORXContainedBookmarkValues> bookmark2_;
    std::vector<std::int32_t> slotSizes_;
    std::int32_t recordSize_ = 0;
    std::int32_t recNoOffset_ = 0;
    std::int32_t flagOffset_ = 0;
    std::int32_t bookmarkOffset_ = 0;
    dbfw::RecordBuffer oldValuesBuffer_ = nullptr;
    bool canModify_ = false;
    std::int32_t readAhead_ = 10;
    TORXDataSetUpdateObject* updateObject_ = nullptr;
    dbfw::Field* sequenceField_ = nullptr;
    dbfw::RecordBuffer lookupBuffer_ = nullptr;
    bool copyOnAppend_ = false;
};

// A dataset bound to a session and a database by name. The database is
// taken through the session (a temporary one when no component carries
// the name) while any use is held:
//   0 open cursor, 1 prepared statement, 3 reading field definitions,
//   4 reading index definitions, 5 provider transaction.
// The dataset registers with the database, which closes it (cancelling a
// pending edit) when it disconnects.
class TORXDBDataSet : public TORXDataSet, public dbfw::ConnectionDataSet, public TORXSessionClient {
public:
    static constexpr std::int32_t kUseCursor = 0;
    static constexpr std::int32_t kUseStatement = 1;
    static constexpr std::int32_t kUseFieldDefs = 3;
    static constexpr std::int32_t kUseIndexDefs = 4;
    static constexpr std::int32_t kUseProvider = 5;

    // Takes the name of the owner's auto-session when it has one.
    explicit TORXDBDataSet(dbfw::Component* owner = nullptr);
    ~TORXDBDataSet() override;

    const std::string& DatabaseName() const { return databaseName_; }
    // Closed datasets only; "Cannot perform this operation on an open
    // database" while a use is held.
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const override { return sessionName_; }
    void SetSessionName(const std::string& value) override;
    // The database while any use is held, else null.
    TORXDatabase* Database() const { return database_; }
    bool UsesDatabase(std::int32_t use) const { return (uses_ & (1u << use)) != 0; }
    // Acquires or releases a use; true when it was held before.
    virtual bool UseDatabase(std::int32_t use, bool acquire);
    // Cancels a pending edit, insert or set-key, then closes.
    void CloseDataSet() override;
    // Opens on the cursor (null: only gives use 0 back).
    void OpenOnCursor(TORXCursorHolder cursor);

    // --- provider support ---
    // The session named SessionName exists and its database named
    // DatabaseName runs a transaction; never raises for unknown names.
    bool PSInTransaction() override;
    // Takes use 5 and starts a transaction on the whole database; on an
    // error use 5 is given back.
    void PSStartTransaction() override;
    // Commits (with a flush) or rolls back; use 5 is given back either way.
    void PSEndTransaction(bool commit) override;
    // Runs the statement through the database under use 5 (held as it was
    // before afterwards); untyped parameters go as input. Asked for a
    // result set, the statement runs in a new query handed over through it.
    std::int32_t PSExecuteStatement(const std::string& sql, dbfw::Params& params,
                                    std::unique_ptr<dbfw::DataSet>* resultSet = nullptr) override;

protected:
    void OpenCursor() override;
    void CloseCursor() override;
    // Called before the names change (a query drops its prepared form).
    virtual void BeforeBindingChange() {}

private:
    std::string databaseName_;
    std::string sessionName_;
    TORXDatabase* database_ = nullptr;
    std::uint32_t uses_ = 0;
    TORXCursorHolder supplied_;
    bool openingOnCursor_ = false;
    // Set while the database closes this dataset: the use is only dropped,
    // the database is left to finish its own close.
    bool closingForDatabase_ = false;
};

}  // namespace halvo
