// In-memory datasets of the archive.
//
// `tsbmemDataSet` keeps its rows in memory: the caller adds field
// definitions (GetFieldDefs().Add) before opening, then edits, moves,
// bookmarks, locates and streams BLOBs as on any dataset. Rows stay when the
// dataset closes; EmptyTable drops them. Each row has a stable ID (its
// 4-byte bookmark). A record buffer is a Record object the framework only
// passes around.
//
// `TsbMemTable` adds what the archive's forms use: sort fields (names
// separated by ";": rows kept in that order, text compared as ANSI_CI,
// NULL first, ties in the order the rows were added), auto-increment fields
// (ftAutoInc: 1, 2, ... on each new row, again from 1 after EmptyTable), and
// EmptyTable.
//
// Errors are dbfw::DatabaseError with the layer's texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbfw_dataset.h"

namespace halvo {

class tsbmemDataSet : public dbfw::DataSet {
public:
    using Value = std::optional<std::vector<std::uint8_t>>;

    explicit tsbmemDataSet(dbfw::Component* owner = nullptr);
    ~tsbmemDataSet() override;

    // 1-based number of the active record (0 when there is none).
    std::int32_t RecNo() override;
    // Moves to record n (1-based, browse mode).
    void SetRecNo(std::int32_t n) override;

    // Moves to the first record whose fields (names separated by ";") hold
    // the values; true when found. Text compares exactly, or ignoring case
    // with loCaseInsensitive; loPartialKey compares the last value as a
    // prefix.
    bool Locate(const std::string& keyFields, const std::vector<TORXVariant>& keyValues,
                dbfw::LocateOptions options = 0);
    bool Locate(const std::string& keyFields, const TORXVariant& keyValue, dbfw::LocateOptions options = 0) {
        return Locate(keyFields, std::vector<TORXVariant>{keyValue}, options);
    }

    // Drops every row; auto-increment starts again at 1.
    void EmptyTable();

    bool GetFieldData(const dbfw::Field& field, void* buffer) override;
    void SetFieldData(dbfw::Field& field, const void* buffer) override;
    std::unique_ptr<TORXStream> CreateBlobStream(dbfw::Field& field, dbfw::BlobStreamMode mode) override;
    bool BookmarkValid(const dbfw::Bookmark& bookmark) override;
    std::int32_t CompareBookmarks(const dbfw::Bookmark& a, const dbfw::Bookmark& b) override;

protected:
    struct Record {
        std::int32_t id = 0;
        dbfw::BookmarkFlag flag = dbfw::bfCurrent;
        std::vector<Value> values;
        std::vector<std::uint8_t> calc;
    };
    struct Row {
        std::int32_t id = 0;
        std::vector<Value> values;
    };

    // The sort fields (names separated by ";"; empty: the order rows were
    // added in), resolved against the field definitions now when there are
    // any, else when the dataset opens; the rows are sorted at once.
    void SetSortFieldNames(const std::string& names);

    dbfw::RecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(dbfw::RecordBuffer& buffer) override;
    void InternalInitFieldDefs() override {}
    void InternalOpen() override;
    void InternalClose() override { opened_ = false; }
    bool IsCursorOpen() const override { return opened_; }
    void InternalFirst() override { pos_ = -1; }
    void InternalLast() override { pos_ = Count(); }
    void InternalSetToRecord(dbfw::RecordBuffer buffer) override;
    void InternalGotoBookmark(const dbfw::Bookmark& bookmark) override;
    dbfw::BookmarkFlag GetBookmarkFlag(dbfw::RecordBuffer buffer) override { return AsRecord(buffer)->flag; }
    void SetBookmarkFlag(dbfw::RecordBuffer buffer, dbfw::BookmarkFlag flag) override {
        AsRecord(buffer)->flag = flag;
    }
    void GetBookmarkData(dbfw::RecordBuffer buffer, dbfw::Bookmark& bookmark) override;
    void SetBookmarkData(dbfw::RecordBuffer buffer, const dbfw::Bookmark& bookmark) override;
    void InternalInitRecord(dbfw::RecordBuffer buffer) override;
    void ClearCalcFields(dbfw::RecordBuffer buffer) override;
    dbfw::GetResult GetRecord(dbfw::RecordBuffer buffer, dbfw::GetMode mode, bool doCheck) override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalEdit() override { CopyToOld(); }
    void DoBeforeDelete() override;
    dbfw::RecordBuffer OldValuesBuffer() override { return reinterpret_cast<dbfw::RecordBuffer>(&old_); }
    std::int32_t GetRecordCount() override { return Count(); }

private:
    class BlobStream;
    static Record* AsRecord(dbfw::RecordBuffer buffer) { return reinterpret_cast<Record*>(buffer); }
    std::int32_t Count() const { return static_cast<std::int32_t>(rows_.size()); }
    std::int32_t IndexOf(std::int32_t id) const;
    dbfw::FieldType ColumnType(std::int32_t column) const;
    void CopyToOld();
    // -1, 0, 1 by the sort columns, then by ID.
    int CompareRows(const Row& a, const Row& b) const;
    // Puts the row at its sorted place (at `preferred` without sort
    // columns); returns its index.
    std::int32_t PlaceRow(Row row, std::int32_t preferred);
    bool RowMatches(const Row& row, const std::vector<std::int32_t>& columns,
                    const std::vector<TORXVariant>& keyValues, dbfw::LocateOptions options) const;

    std::vector<Row> rows_;
    void ResolveSortColumns();
    std::string sortNames_;
    std::vector<std::int32_t> sortColumns_;
    std::int32_t nextId_ = 1;
    std::int32_t nextAutoInc_ = 1;
    std::int32_t pos_ = -1;
    bool opened_ = false;
    Record old_;
};

class TsbMemTable : public tsbmemDataSet {
public:
    explicit TsbMemTable(dbfw::Component* owner = nullptr) : tsbmemDataSet(owner) {}

    // Field names separated by ";"; an unknown name raises "Field '<name>'
    // not found". The rows are sorted at once.
    const std::string& SortFields() const { return sortFields_; }
    void SetSortFields(const std::string& fields) {
        SetSortFieldNames(fields);
        sortFields_ = fields;
    }

private:
    std::string sortFields_;
};

}  // namespace halvo
