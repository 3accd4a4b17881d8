// The stream a dataset hands out for a large-object field: it reads and
// writes the large value of the field's source column in the row object of
// the record that was active when the stream was made. The data lives in
// the row value's own stream, which loads it from the engine on first use.
//
// A stream whose row object goes (the dataset closes or makes its row
// objects again) is detached by the dataset: it then reads and writes
// nothing. Sizes and positions are 64-bit throughout; a size the row
// value's stream cannot hold raises its error instead of being cut.
#pragma once

#include <cstdint>

#include "dbfw_dataset.h"
#include "orxcommon_stream.h"

namespace halvo {

class TORXDataSet;
class TORXCursorRow;
class TORXRowValue;

class TORXBlobStream : public TORXStream {
public:
    // Raises "Field '<name>' cannot be modified" for a read-only field and
    // "Table is not in edit or insert mode" outside editing, unless the mode
    // is bmRead.
    TORXBlobStream(dbfw::Field& field, dbfw::BlobStreamMode mode);
    // Marks the field modified after a write, releases unchanged loaded
    // data and reports the field change; never raises.
    ~TORXBlobStream() override;

    std::int64_t GetCurrentPosition() const override;
    void SetCurrentPosition(std::int64_t position) override;
    std::int64_t GetSize() const override;
    void SetSize(std::int64_t size) override;
    // Origins 0 (start), 1 (current) and 2 (end); any other gives 0.
    std::int64_t Seek(std::int32_t origin, std::int64_t offset) override;
    std::int32_t ReadIntoBytes(TORXBytes& bytes, std::int32_t offset, std::int32_t count) override;
    std::int32_t ReadIntoBuffer(void* buffer, std::int32_t count) override;
    std::int32_t WriteFromBytes(const TORXBytes& bytes, std::int32_t offset, std::int32_t count) override;
    std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) override;

    bool Modified() const { return modified_; }
    // The row object the stream works in (null once detached).
    TORXCursorRow* Row() const { return row_; }
    // Forgets the row value: the stream reads and writes nothing more.
    void Detach() noexcept;

private:
    TORXMemoryStream* Data() const;

    dbfw::Field& field_;
    TORXDataSet* dataSet_ = nullptr;
    dbfw::RecordBuffer buffer_ = nullptr;
    TORXCursorRow* row_ = nullptr;
    dbfw::BlobStreamMode mode_;
    TORXRowValue* value_ = nullptr;
    bool modified_ = false;
};

}  // namespace halvo
