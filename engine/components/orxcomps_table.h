// The table component: one engine table opened as a dataset through a
// table cursor of the database.
//
// `TORXTable` adds to the bound dataset:
//   - TableName "schema.table" (no point: an empty schema part);
//   - an active index chosen by IndexName, or by IndexFieldNames (field
//     names separated by ";", resolved through IndexDefs to the first index
//     whose fields equal or begin with them);
//   - IndexDefs and the field definitions read from the table, also while
//     closed (through a temporary read-only cursor under uses 3 and 4);
//   - ranges on the active index, edited like records in the set-key state
//     (SetRangeStart, SetRangeEnd, then ApplyRange; CancelRange);
//   - master-detail: MasterSource and MasterFields restrict the table to
//     the range of the active index whose leading fields equal the master's.
//
// Key buffers: twelve while the cursor is open, at named positions (the
// Key* constants): six working buffers and a saved copy of each. A key
// buffer is a header (Modified, FieldCount: the key fields given, 0 for
// all) and a record buffer of the dataset whose row object holds the key
// values, so fields read and write it as a record in the set-key state.
//
// Errors: the component's own refusals are dbfw::DatabaseError ("Missing
// table name", "Field index out of range", "Cannot access index field
// '%s'", "No index for the fields '%s'", "Circular data links are not
// allowed"); engine errors become EORXError.
//
// Ownership: the table owns its IndexDefs, its master link and its key
// buffers; the master source belongs to whoever made it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_indexdefs.h"
#include "dbfw_masterlink.h"
#include "orxcomps_dataset.h"

namespace halvo {

class TORXTable : public TORXDBDataSet {
public:
    // Working key buffers.
    static constexpr std::int32_t KeyLookup = 0;
    static constexpr std::int32_t KeyRangeStart = 1;
    static constexpr std::int32_t KeyRangeEnd = 2;
    static constexpr std::int32_t KeyAppliedStart = 3;
    static constexpr std::int32_t KeyAppliedEnd = 4;
    static constexpr std::int32_t KeyEditCopy = 5;
    // The saved copy of working buffer b is at KeySaved + b.
    static constexpr std::int32_t KeySaved = 6;
    static constexpr std::int32_t KeyBufferCount = 12;

    explicit TORXTable(dbfw::Component* owner = nullptr);
    ~TORXTable() override;

    std::string EngineVersion() const;

    // --- the table ---
    const std::string& TableName() const { return tableName_; }
    // Closed tables only; a change tells the links (field and index
    // definitions are out of date).
    void SetTableName(const std::string& value);
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value);
    // After opening: whether the cursor is read-only.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // Whether the field and index definitions are kept with the table: set
    // by every change the program makes to them (not by reading them from
    // the table).
    bool StoreDefs() const { return storeDefs_; }
    void SetStoreDefs(bool value) { storeDefs_ = value; }

    // --- definitions ---
    // The field definitions from the open cursor, else from a temporary
    // read-only cursor (use 3).
    void InitFieldDefs();
    // Reads IndexDefs again when they are out of date (use 4). Hidden and
    // text indexes are left out.
    void UpdateIndexDefs();
    dbfw::IndexDefs& IndexDefs() { return indexDefs_; }
    // Copies the definitions (a change: StoreDefs is set).
    void SetIndexDefs(const dbfw::IndexDefs& defs);

    // --- the active index ---
    std::string IndexName() const { return indexIsFieldNames_ ? std::string() : indexText_; }
    void SetIndexName(const std::string& value) { SetIndex(value, false); }
    std::string IndexFieldNames() const { return indexIsFieldNames_ ? indexText_ : std::string(); }
    void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }
    // The columns of the active index (0 while closed).
    std::int32_t IndexFieldCount() const { return keyFieldCount_; }
    // The field of the active index's column; "Field index out of range"
    // outside 0 .. IndexFieldCount() - 1.
    dbfw::Field& IndexFields(std::int32_t index);
    // Whether the data field is one of the active index's columns.
    bool IsIndexField(const dbfw::Field& field);

    // --- ranges ---
    // Begin editing the range's start or end key (cleared first); Post
    // keeps the key, Cancel restores it.
    void SetRangeStart() { BeginKeyEdit(KeyRangeStart, true); }
    void SetRangeEnd() { BeginKeyEdit(KeyRangeEnd, true); }
    // Applies the edited range and moves to its first row; the range that
    // is already applied is left alone and nothing moves.
    void ApplyRange();
    void CancelRange();

    // --- master-detail ---
    const std::string& MasterFields() const { return masterLink_.FieldNames(); }
    void SetMasterFields(const std::string& value) { masterLink_.SetFieldNames(value); }
    dbfw::DataSource* MasterSource() const { return masterLink_.GetDataSource(); }
    // "Circular data links are not allowed" for a source whose chain of
    // masters reaches this table.
    void SetMasterSource(dbfw::DataSource* source);
    dbfw::DataSource* GetDataSource() const override { return MasterSource(); }

    // --- editing ---
    // In the set-key state: ends the key editing, keeping or restoring it.
    void Post() override;
    void Cancel() override;

    // --- filter state ---
    // Also keeps the master link and the working key buffers aside; the
    // master link goes with the filters and comes back with them.
    void SaveFilterState() override;
    void ClearFilters() override;
    void RestoreFilterState() override;

    void DataEvent(dbfw::DataEvent event, const dbfw::DataEventInfo& info = {}) override;
    // In the set-key state, the current key buffer's record.
    dbfw::RecordBuffer GetActiveRecordBuffer() override;

    // --- provider support ---
    // The definition of IndexName or IndexFieldNames, else the first
    // primary, else the first unique one whose fields are all fields of the
    // table; a copy, or none.
    std::unique_ptr<dbfw::IndexDef> PSGetDefaultOrder() override;
    std::unique_ptr<dbfw::IndexDefs> PSGetIndexDefs(dbfw::IndexOptions options) override;
    // With items: the table opens and its range becomes the values (a named
    // item sets the field of its name, an unnamed one key field i, for
    // both ends). Without: an open table's range is cancelled.
    void PSSetParams(const dbfw::Params& params) override;
    // The fields of the first unique index whose fields are all fields of
    // the table; "" for none.
    std::string PSGetKeyFields() override;
    std::string PSGetTableName() override { return tableName_; }
    // A non-empty text becomes TableName.
    void PSSetCommandText(const std::string& text) override;
    // The master's MasterFields and the fields of the index the link uses.
    void GetDetailLinkFields(std::vector<dbfw::Field*>& masterFields,
                             std::vector<dbfw::Field*>& detailFields) override;

    void Notification(dbfw::Component& component, dbfw::Operation operation) override;

protected:
    TORXCursorHolder CreateCursor() override;
    void AfterCursorOpened() override;
    void BeforeCursorClosed() override;
    void RecreateRowObjects() override;
    bool GetCanModify() const override { return TORXDBDataSet::GetCanModify() && !readOnly_; }
    void DoOnNewRecord() override;

private:
    struct TKeyBuffer {
        bool modified = false;
        std::int32_t fieldCount = 0;
        dbfw::RecordBuffer record = nullptr;
    };

    // The schema part (before the first point, empty without one) and the
    // table part.
    std::string SchemaPart() const;
    std::string TablePart() const;
    // A cursor of the database on the table, given back to it when freed.
    TORXCursorHolder OpenTableCursor(bool exclusive, bool readOnly);
    void ReadIndexDefs(TORXCursor& cursor);
    // The index name the text gives: field names through IndexDefs, a name
    // as it is, empty for none.
    std::string ResolveIndexName(const std::string& text, bool fieldNames);
    void SelectCursorIndex(TORXCursor& cursor, const std::string& name);
    void SetIndex(const std::string& value, bool fieldNames);
    void TakeKeyCounts();

    void MakeKeyBuffers();
    void FreeKeyBuffers();
    void ClearKeyBuffer(TKeyBuffer& buffer);
    void CopyKeyBuffer(const TKeyBuffer& source, TKeyBuffer& target);
    bool KeyBuffersEqual(const TKeyBuffer& a, const TKeyBuffer& b);
    void BeginKeyEdit(std::int32_t buffer, bool clear);
    void EndKeyEdit(bool commit);

    // Internal forms: whether a range was applied or cancelled.
    bool ApplyRangeInternal();
    bool CancelRangeInternal();
    // Buffers 1 and 2 from the master's fields.
    void SetMasterRange();
    bool MasterLinked() const { return masterLink_.Active() && !masterLink_.Fields().empty(); }
    void MasterChanged();
    // Whether every name of the field list is a field of the table.
    bool HasFields(const std::string& fields) const;
    // The values go to the fields of their names, unnamed ones to the key
    // fields by position.
    void AssignKeyParams(const dbfw::Params& params);
    void MasterDisabled();

    std::string tableName_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool storeDefs_ = false;
    dbfw::IndexDefs indexDefs_;
    std::string indexText_;
    bool indexIsFieldNames_ = false;
    dbfw::MasterDataLink masterLink_;
    std::int32_t keyFieldCount_ = 0;
    std::array<TKeyBuffer, KeyBufferCount> keyBuffers_{};
    bool keyBuffersMade_ = false;
    std::int32_t currentKey_ = KeyLookup;
    // What SaveFilterState set aside.
    std::string savedMasterFields_;
    dbfw::DataSource* savedMasterSource_ = nullptr;
    bool savedKeys_ = false;
};

}  // namespace halvo
