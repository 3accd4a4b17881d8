// The large-object stream of a dataset's field.
#include "orxcomps_blobstream.h"

#include <algorithm>

#include "orxcomps_dataset.h"
#include "orxcomps_error.h"
#include "orxrow.h"

namespace halvo {

using namespace dbfw;

// Every early return leaves value_ null. Data() then gives null, so the stream reads as empty,
// takes no data, and its destructor has nothing to undo.
TORXBlobStream::TORXBlobStream(Field& field, BlobStreamMode mode) : field_(field), mode_(mode) {
    dataSet_ = dynamic_cast<TORXDataSet*>(field.GetDataSet());
    if (dataSet_ == nullptr) return;
    buffer_ = dataSet_->GetActiveRecordBuffer();
    if (buffer_ == nullptr) return;
    const DataSetState state = dataSet_->State();
    auto* blob = dynamic_cast<BlobField*>(&field);
    const bool fieldModified = blob != nullptr && blob->Modified();
    // A field that is not a BlobField counts as unmodified here, so it goes through the read-only
    // and state checks. A BLOB field already marked modified skips them outside dsFilter and
    // dsOldValue.
    const bool checked = state == dsFilter || state == dsOldValue || !fieldModified;
    if (mode != bmRead && checked) {
        if (field.ReadOnly()) RaiseDatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
        if (state != dsEdit && state != dsInsert && state != dsSetKey)
            RaiseDatabaseError("Table is not in edit or insert mode");
    }
    try {
        value_ = dataSet_->RowValueOf(buffer_, field);
        if (value_ == nullptr) return;
        ConvertStrict([&] {
            TORXMemoryStream* data = value_->GetBlobStream();
            // A value without a large-object stream is dropped, and the constructor then ends at
            // the null test below without attaching.
            if (data == nullptr) {
                value_ = nullptr;
                return;
            }
            // The data stream belongs to the row value, not to this object, so it may still stand
            // where an earlier user left it.
            data->SetCurrentPosition(0);
            // Write mode empties the value at once. Opening a stream in bmWrite and destroying it
            // unused therefore still counts as a change and is reported by the destructor.
            if (mode == bmWrite) {
                data->SetSize(0);
                value_->SetNull(true);
                value_->SetModified(true);
                modified_ = true;
            }
        });
    } catch (const Abort&) {
        // An engine abort leaves an empty stream.
        value_ = nullptr;
        return;
    } catch (...) {
        value_ = nullptr;
        throw;
    }
    // Attaching comes last, when nothing can raise before it any more. A constructor that throws
    // runs no destructor, so an earlier entry in the dataset's list would point to a dead stream.
    if (value_ == nullptr) return;
    row_ = dataSet_->RowOf(buffer_);
    dataSet_->AttachBlobStream(*this);
}

// The field is marked modified before the release test reads Modified(); in the other order the
// data just written could be released as unchanged.
TORXBlobStream::~TORXBlobStream() {
    if (dataSet_ == nullptr || value_ == nullptr) return;
    dataSet_->DetachBlobStream(*this);
    auto* blob = dynamic_cast<BlobField*>(&field_);
    if ((modified_ || mode_ == bmWrite) && blob != nullptr) blob->SetModified(true);
    const DataSetState state = dataSet_->State();
    const bool fieldModified = blob != nullptr && blob->Modified();
    try {
        if (state == dsFilter || state == dsOldValue || !fieldModified) value_->ReleaseBlob();
    } catch (...) {
        // A stream that goes never raises.
    }
    // Cleared before the change event, so a handler that reaches this stream finds it empty rather
    // than working in a value it has finished with.
    value_ = nullptr;
    if (!modified_) return;
    // Handlers of the change event may raise, and an exception leaving a destructor would end the
    // program, so it goes to the dataset's own handling.
    try {
        DataEventInfo info;
        info.field = &field_;
        dataSet_->DataEvent(deFieldChange, info);
    } catch (...) {
        dataSet_->InternalHandleException();
    }
}

// Clearing dataSet_ makes the destructor return at its first test, so a detached stream may
// outlive its dataset. modified_ keeps its value.
void TORXBlobStream::Detach() noexcept {
    value_ = nullptr;
    row_ = nullptr;
    dataSet_ = nullptr;
}

// Fetched from the row value on each call, so no pointer to the data is kept across a release.
TORXMemoryStream* TORXBlobStream::Data() const {
    return value_ == nullptr ? nullptr : value_->GetBlobStream();
}

std::int64_t TORXBlobStream::GetCurrentPosition() const {
    TORXMemoryStream* data = Data();
    return data == nullptr ? 0 : data->GetCurrentPosition();
}

void TORXBlobStream::SetCurrentPosition(std::int64_t position) { Seek(0, position); }

std::int64_t TORXBlobStream::GetSize() const {
    TORXMemoryStream* data = Data();
    return data == nullptr ? 0 : data->GetSize();
}

void TORXBlobStream::SetSize(std::int64_t size) {
    TORXMemoryStream* data = Data();
    if (data == nullptr) return;
    // A size that is refused raises here, before modified_ is set.
    ConvertStrict([&] { data->SetSize(size); });
    modified_ = true;
}

std::int64_t TORXBlobStream::Seek(std::int32_t origin, std::int64_t offset) {
    TORXMemoryStream* data = Data();
    if (data == nullptr || origin < 0 || origin > 2) return 0;
    return data->Seek(origin, offset);
}

std::int32_t TORXBlobStream::ReadIntoBuffer(void* buffer, std::int32_t count) {
    TORXMemoryStream* data = Data();
    return data == nullptr ? 0 : data->ReadIntoBuffer(buffer, count);
}

std::int32_t TORXBlobStream::ReadIntoBytes(TORXBytes& bytes, std::int32_t offset, std::int32_t count) {
    TORXMemoryStream* data = Data();
    return data == nullptr ? 0 : data->ReadIntoBytes(bytes, offset, count);
}

std::int32_t TORXBlobStream::WriteFromBuffer(const void* buffer, std::int32_t count) {
    TORXMemoryStream* data = Data();
    if (data == nullptr) return 0;
    // Tested after the null check, so a detached read stream answers 0 instead of raising.
    if (mode_ == bmRead) RaiseDatabaseError("Field '" + field_.DisplayName() + "' cannot be modified");
    const std::int32_t written = ConvertStrict([&] { return data->WriteFromBuffer(buffer, count); });
    modified_ = true;
    return written;
}

// Cuts the count to what the array holds: with 10 bytes, offset 8 and count 5, two bytes are
// written. An offset at or past the end writes nothing.
std::int32_t TORXBlobStream::WriteFromBytes(const TORXBytes& bytes, std::int32_t offset, std::int32_t count) {
    if (offset < 0 || count <= 0 || static_cast<std::size_t>(offset) >= bytes.size()) return 0;
    count = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(count), bytes.size() - static_cast<std::size_t>(offset)));
    return WriteFromBuffer(bytes.data() + offset, count);
}

}  // namespace halvo
