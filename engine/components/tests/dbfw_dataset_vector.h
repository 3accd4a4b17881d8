// A dataset over rows held in memory, for the tests of the dataset core.
// Each row has a stable ID (its bookmark, 4 bytes); rows keep the order in
// which they were added. A record buffer is a Record object; the framework
// only passes its address around.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbfw_dataset.h"

namespace halvo::testing {

using namespace halvo::dbfw;

// Implements the hooks that the DataSet core calls, using a plain vector as the table. Opening
// turns the columns into field definitions and binds the fields, so the columns must be set up
// first. GetRecord then moves pos_ and copies a row into a Record buffer, field reads and writes
// work on the active buffer alone, and InternalPost copies the buffer back into rows_. The cursor
// is an index, with -1 before the first row and Count() after the last, while buffers and
// bookmarks name their row by id and so survive shifts in the index.
class VectorDataSet : public DataSet {
public:
    using Value = std::optional<std::vector<std::uint8_t>>;
    // Values stand in column order, and an absent value is a null field.
    struct Row {
        std::int32_t id = 0;
        std::vector<Value> values;
    };

    explicit VectorDataSet(Component* owner = nullptr) : DataSet(owner) {}
    // Destroy is called here because virtual calls made from the base destructor would no longer
    // reach the overrides of this class.
    ~VectorDataSet() override { Destroy(); }

    // The source's columns; read-only columns give read-only fields.
    FieldDefs& Columns() { return columns_; }
    std::vector<Row>& Rows() { return rows_; }
    // Appends a row of integer and text values (in column order, native
    // form written by the type).
    void AddRow(std::vector<Value> values) { rows_.push_back({nextId_++, std::move(values)}); }
    // Four bytes in the machine's own order, as an integer field reads them.
    static Value Int(std::int32_t value) {
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    }
    // The text carries a closing zero, so "n1" is stored as three bytes.
    static Value Text(const std::string& text) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        return bytes;
    }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // Fails the next post with the error when set.
    std::function<void()> FailPost;
    std::int32_t Position() const { return pos_; }
    std::vector<std::string> Log;

    // Returns false for null. With no buffer it only answers whether there is a value.
    bool GetFieldData(const Field& field, void* buffer) override {
        auto* record = AsRecord(GetActiveRecordBuffer());
        if (record == nullptr) return false;
        if (field.FieldNo() <= 0) {
            // Each calculated field takes one flag byte, 0 for null, followed by its data.
            const std::uint8_t* at = record->calc.data() + field.Offset();
            if (at[0] == 0) return false;
            if (buffer != nullptr) std::memcpy(buffer, at + 1, static_cast<std::size_t>(field.DataSize()));
            return true;
        }
        // Field numbers start at 1 and the values at 0.
        const Value& value = record->values.at(static_cast<std::size_t>(field.FieldNo() - 1));
        if (!value) return false;
        // Blob content is never copied into the buffer; it is read through CreateBlobStream.
        if (buffer != nullptr && !IsBlobType(field.DataType()))
            std::memcpy(buffer, value->data(), value->size());
        return true;
    }

    void SetFieldData(Field& field, const void* buffer) override {
        const DataSetState state = State();
        // Checked before the record is touched, so a write while browsing changes nothing.
        if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
            state != dsFilter && state != dsNewValue && state != dsInternalCalc)
            RaiseDatabaseError("Table is not in edit or insert mode");
        auto* record = AsRecord(GetActiveRecordBuffer());
        if (field.FieldNo() <= 0) {
            std::uint8_t* at = record->calc.data() + field.Offset();
            at[0] = buffer != nullptr ? 1 : 0;
            if (buffer != nullptr) std::memcpy(at + 1, buffer, static_cast<std::size_t>(field.DataSize()));
        } else {
            // While calculated fields are being filled, the columns of the record must stay as
            // fetched.
            if (state == dsCalcFields) RaiseDatabaseError("Table is not in edit or insert mode");
            if (field.ReadOnly() && state != dsSetKey && state != dsFilter)
                RaiseDatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
            // Validation comes before the assignment, so an error raised here keeps the old value.
            field.Validate(buffer);
            Value& value = record->values.at(static_cast<std::size_t>(field.FieldNo() - 1));
            if (buffer == nullptr) {
                value.reset();
            } else {
                const auto* bytes = static_cast<const std::uint8_t*>(buffer);
                value = std::vector<std::uint8_t>(bytes, bytes + field.DataSize());
            }
        }
        // In these three states the write is not announced as a field change.
        if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
            DataEventInfo info;
            info.field = &field;
            DataEvent(deFieldChange, info);
        }
    }

    // The caller owns the stream, but the stream points into the active record buffer and must be
    // gone before that buffer is freed.
    std::unique_ptr<TORXStream> CreateBlobStream(Field& field, BlobStreamMode mode) override {
        if (mode != bmRead && State() != dsEdit && State() != dsInsert)
            RaiseDatabaseError("Table is not in edit or insert mode");
        auto* record = AsRecord(GetActiveRecordBuffer());
        return std::make_unique<BlobStream>(*this, field, record, mode);
    }

    bool BookmarkValid(const Bookmark& bookmark) override {
        // The size is tested first because IdOf reads four bytes without checking.
        return bookmark.size() == 4 && IndexOf(IdOf(bookmark)) >= 0;
    }
    std::int32_t CompareBookmarks(const Bookmark& a, const Bookmark& b) override {
        // IdOf cannot read an empty bookmark, so the base class decides those cases.
        if (a.empty() || b.empty()) return DataSet::CompareBookmarks(a, b);
        const std::int32_t x = IdOf(a), y = IdOf(b);
        // The order is that of the ids, not of the positions in rows_.
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    using DataSet::BufferCount;
    using DataSet::CursorPosChanged;

protected:
    struct Record {
        std::int32_t id = 0;
        BookmarkFlag flag = bfCurrent;
        std::vector<Value> values;
        std::vector<std::uint8_t> calc;
    };
    static Record* AsRecord(RecordBuffer buffer) { return reinterpret_cast<Record*>(buffer); }
    static std::int32_t IdOf(const Bookmark& bookmark) {
        std::int32_t id = 0;
        std::memcpy(&id, bookmark.data(), 4);
        return id;
    }
    // Searches from the front and returns -1 when no row has the id.
    std::int32_t IndexOf(std::int32_t id) const {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].id == id) return static_cast<std::int32_t>(i);
        return -1;
    }
    std::int32_t Count() const { return static_cast<std::int32_t>(rows_.size()); }

    // The sizes come from the field definitions and the calc area, so both must be settled before
    // a buffer is allocated. FreeRecordBuffer deletes what is created here.
    RecordBuffer AllocRecordBuffer() override {
        auto* record = new Record;
        record->values.resize(static_cast<std::size_t>(GetFieldDefs().Count()));
        record->calc.assign(static_cast<std::size_t>(CalcFieldsSize()), 0);
        return reinterpret_cast<RecordBuffer>(record);
    }
    void FreeRecordBuffer(RecordBuffer& buffer) override {
        delete AsRecord(buffer);
        buffer = nullptr;
    }
    void InternalInitFieldDefs() override {
        // Cleared first, otherwise opening again would add the columns a second time.
        GetFieldDefs().Clear();
        for (std::int32_t i = 0; i < columns_.Count(); ++i) {
            FieldDef& def = GetFieldDefs().Add(columns_[i].Name(), columns_[i].DataType(), columns_[i].Size());
            def.SetReadOnly(columns_[i].ReadOnly());
        }
    }
    void InternalOpen() override {
        Log.push_back("open");
        // Thrown before definitions, fields or cursor change, so a failed open leaves nothing to
        // undo.
        if (FailOpen) throw DatabaseError("cannot open");
        InternalInitFieldDefs();
        // Fields are created only when the program supplied none, and the definitions must already
        // exist for that and for the binding.
        if (DefaultFields()) CreateFields();
        BindFields(true);
        SetBookmarkSize(4);
        old_.values.resize(static_cast<std::size_t>(GetFieldDefs().Count()));
        opened_ = true;
        pos_ = -1;
    }
    void InternalClose() override {
        Log.push_back("close");
        opened_ = false;
    }
    bool IsCursorOpen() const override { return opened_; }
    // Placed before the first row so that the next gmNext returns index 0. InternalLast mirrors
    // this, with gmPrior returning the last row.
    void InternalFirst() override { pos_ = -1; }
    void InternalLast() override { pos_ = Count(); }
    void InternalSetToRecord(RecordBuffer buffer) override {
        const std::int32_t index = IndexOf(AsRecord(buffer)->id);
        // If the row has been deleted, the cursor stays where it is.
        if (index >= 0) pos_ = index;
    }
    void InternalGotoBookmark(const Bookmark& bookmark) override {
        const std::int32_t index = bookmark.size() == 4 ? IndexOf(IdOf(bookmark)) : -1;
        if (index < 0) RaiseDatabaseError("Invalid bookmark");
        pos_ = index;
    }
    BookmarkFlag GetBookmarkFlag(RecordBuffer buffer) override { return AsRecord(buffer)->flag; }
    void SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) override { AsRecord(buffer)->flag = flag; }
    void GetBookmarkData(RecordBuffer buffer, Bookmark& bookmark) override {
        bookmark.resize(4);
        std::memcpy(bookmark.data(), &AsRecord(buffer)->id, 4);
    }
    void SetBookmarkData(RecordBuffer buffer, const Bookmark& bookmark) override {
        AsRecord(buffer)->id = IdOf(bookmark);
    }
    void InternalInitRecord(RecordBuffer buffer) override {
        Record* record = AsRecord(buffer);
        for (Value& value : record->values) value.reset();
        // Row ids are handed out from 1, so 0 marks a buffer that belongs to no stored row.
        record->id = 0;
    }
    void ClearCalcFields(RecordBuffer buffer) override {
        std::fill(AsRecord(buffer)->calc.begin(), AsRecord(buffer)->calc.end(), 0);
    }
    // Repeats the step until a row passes the filter or an end is reached. With odd ids accepted
    // and the cursor on id 1, gmNext loads id 2, rejects it, and returns id 3.
    GetResult GetRecord(RecordBuffer buffer, GetMode mode, bool) override {
        for (;;) {
            switch (mode) {
                case gmNext:
                    // Also covers an empty table, where pos_ is -1 and Count() - 1 is -1 too.
                    // Leaving pos_ at Count() lets a following gmPrior return the last row.
                    if (pos_ >= Count() - 1) {
                        pos_ = Count();
                        return grEOF;
                    }
                    ++pos_;
                    break;
                case gmPrior:
                    if (pos_ <= 0) {
                        pos_ = -1;
                        return grBOF;
                    }
                    --pos_;
                    break;
                case gmCurrent:
                    if (pos_ < 0 || pos_ >= Count()) return grError;
                    break;
            }
            Record* record = AsRecord(buffer);
            record->id = rows_[static_cast<std::size_t>(pos_)].id;
            record->values = rows_[static_cast<std::size_t>(pos_)].values;
            record->flag = bfCurrent;
            // Calculated before filtering, so a filter handler can use calculated fields.
            GetCalcFields(buffer);
            if (!Filtered() || RunFilterRecord(buffer)) return grOK;
            // gmCurrent does not move, so without this return a rejected row would be tested
            // forever.
            if (mode == gmCurrent) return grError;
        }
    }
    void InternalPost() override {
        DataSet::InternalPost();
        // A throw here leaves rows_ and nextId_ untouched, so the post can be repeated.
        if (FailPost) FailPost();
        Record* record = AsRecord(ActiveBuffer());
        if (State() == dsEdit) {
            // Writes to the row under the cursor, so pos_ must stand on the record being edited.
            rows_[static_cast<std::size_t>(pos_)].values = record->values;
            return;
        }
        Row row{nextId_++, record->values};
        std::int32_t at = Count();
        // An insert goes before the current row: at index 1 of three rows, the new row gets index
        // 1 and the old one moves to 2. A buffer flagged bfEOF, or a cursor off the rows, appends
        // at index 3.
        if (record->flag != bfEOF && pos_ >= 0 && pos_ < Count()) at = pos_;
        rows_.insert(rows_.begin() + at, row);
        pos_ = at;
    }
    void InternalDelete() override {
        // The cursor keeps its index, so the row after the deleted one moves under it.
        if (pos_ >= 0 && pos_ < Count()) rows_.erase(rows_.begin() + pos_);
    }
    void InternalEdit() override { CopyToOld(); }
    void DoBeforeDelete() override {
        // Saved before the base class runs the event, so the old values are ready for the handler.
        CopyToOld();
        DataSet::DoBeforeDelete();
    }
    // Points at a member and not at an allocated buffer, so it must never go to FreeRecordBuffer.
    RecordBuffer OldValuesBuffer() override { return reinterpret_cast<RecordBuffer>(&old_); }
    bool GetCanModify() const override { return !readOnly_; }
    // Counts every stored row, with or without a filter.
    std::int32_t GetRecordCount() override { return Count(); }

public:
    bool FailOpen = false;

private:
    void CopyToOld() {
        Record* record = AsRecord(ActiveBuffer());
        old_.id = record->id;
        old_.values = record->values;
        old_.calc = record->calc;
    }

    // A large-object stream on a record's value: a copy written back when
    // it goes.
    class BlobStream : public TORXMemoryStream {
    public:
        BlobStream(VectorDataSet& dataSet, Field& field, Record* record, BlobStreamMode mode)
            : dataSet_(dataSet), field_(field), record_(record), mode_(mode) {
            // Without a record the stream stays empty, and the destructor writes nothing back.
            if (record_ == nullptr) return;
            const Value& value = record_->values.at(static_cast<std::size_t>(field.FieldNo() - 1));
            if (mode == bmWrite) {
                // Write mode starts empty and already counts as modified, so closing the stream
                // unwritten clears the value. Other modes load the present content.
                modified_ = true;
            } else if (value && !value->empty()) {
                // The qualified call avoids the override below, which would refuse a read stream
                // and mark the others as modified.
                TORXMemoryStream::WriteFromBuffer(value->data(), static_cast<std::int32_t>(value->size()));
                SetCurrentPosition(0);
            }
        }
        ~BlobStream() override {
            // A stream that was only read leaves the record and the blob field's modified mark
            // alone.
            if (record_ == nullptr || !modified_) return;
            Value& value = record_->values.at(static_cast<std::size_t>(field_.FieldNo() - 1));
            // A stream of length 0 is stored as null.
            if (GetSize() == 0)
                value.reset();
            else
                value = std::vector<std::uint8_t>(Memory(), Memory() + GetSize());
            if (auto* blob = dynamic_cast<BlobField*>(&field_)) blob->SetModified(true);
            DataEventInfo info;
            info.field = &field_;
            // Sent last, so a listener that reads the field already finds the new value.
            dataSet_.DataEvent(deFieldChange, info);
        }
        std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) override {
            if (mode_ == bmRead) RaiseDatabaseError("Field '" + field_.DisplayName() + "' cannot be modified");
            modified_ = true;
            return TORXMemoryStream::WriteFromBuffer(buffer, count);
        }

    private:
        VectorDataSet& dataSet_;
        Field& field_;
        Record* record_;
        BlobStreamMode mode_;
        bool modified_ = false;
    };

    FieldDefs columns_;
    std::vector<Row> rows_;
    // It only grows, so the id of a deleted row is never given out again and an old bookmark
    // cannot match a newer row.
    std::int32_t nextId_ = 1;
    std::int32_t pos_ = -1;
    bool opened_ = false;
    bool readOnly_ = false;
    Record old_;
};

}  // namespace halvo::testing
