// Locating a record by field values, and looking up values of the record
// found without moving the records shown.
#include <algorithm>

#include "dbfw_indexdefs.h"
#include "orxcomps_dataset.h"
#include "orxcomps_error.h"

namespace halvo {

using namespace dbfw;

// Finds a row by field values and then uses it in one of two ways. LocateRecord runs the search on
// the cursor for both; Locate then refills the record buffers around the row and raises the scroll
// events, while Lookup reads the row into a spare buffer and returns the wanted values. During
// that read GetActiveRecordBuffer hands field access the spare buffer, which needs lookupBuffer_
// and the calc-fields state to be set together.
bool TORXDataSet::LocateRecord(const std::string& keyFields, std::span<const TORXVariant> keyValues,
                               LocateOptions options) {
    CheckBrowseMode();
    CursorPosChanged();
    const std::vector<std::string> names = SplitFieldNames(keyFields);
    if (names.empty()) RaiseDatabaseError("No fields specified for locate");
    return ConvertLenient(
        [&] {
            // Every name must be a column, also those no value is given for.
            TORXCursorColumns& all = cursor_->CursorColumns();
            std::vector<TORXConfigObject*> found;
            for (const std::string& name : names) found.push_back(all.FindByName(name, true));
            // Only the fields given a value are compared.
            const std::size_t count = std::min(found.size(), keyValues.size());
            // Without a value there is nothing to compare, and the answer is false rather than a
            // match on any row.
            if (count == 0) return false;
            TORXMappedCursorColumns columns(cursor_->Configuration(), cursor_.get());
            for (std::size_t i = 0; i < count; ++i) columns.AddReference(found[i]);
            TORXContainedCursorColumnValues values(columns);
            for (std::size_t i = 0; i < count; ++i)
                values.GetValue(static_cast<std::int32_t>(i))->SetAsVariant(keyValues[i]);
            // Stays 0 unless the last compared field is text with a non-null value. The values
            // Paris and Smi with loPartialKey give 3, the length of Smi; Paris gets no partial
            // length.
            std::int32_t partialLength = 0;
            if ((options & loPartialKey) != 0) {
                const auto last = static_cast<std::int32_t>(count - 1);
                TORXColumn& column = columns.GetColumn(last)->GetSourceColumn();
                const TORXValue& value = *values.GetValue(last);
                if ((column.DataType() == dtChar || (column.DataType() == dtLOB && column.SubType() == stCLOB)) &&
                    !value.IsNull())
                    partialLength = static_cast<std::int32_t>(value.GetAsString().size());
            }
            return cursor_->LocateRow(columns, values, (options & loCaseInsensitive) != 0, partialLength);
        },
        false);
}

bool TORXDataSet::Locate(const std::string& keyFields, const TORXVariant& keyValue, LocateOptions options) {
    return Locate(keyFields, std::vector<TORXVariant>{keyValue}, options);
}

bool TORXDataSet::Locate(const std::string& keyFields, const std::vector<TORXVariant>& keyValues,
                         LocateOptions options) {
    CallEventOn(BeforeScroll);
    // A failed search has raised BeforeScroll with no AfterScroll to follow, and the buffers are
    // not refilled.
    if (!LocateRecord(keyFields, keyValues, options)) return false;
    Resync(rmExact | rmCenter);
    CallEventOn(AfterScroll);
    return true;
}

std::vector<TORXVariant> TORXDataSet::Lookup(const std::string& keyFields, const TORXVariant& keyValue,
                                             const std::string& resultFields) {
    return Lookup(keyFields, std::vector<TORXVariant>{keyValue}, resultFields);
}

std::vector<TORXVariant> TORXDataSet::Lookup(const std::string& keyFields, const std::vector<TORXVariant>& keyValues,
                                             const std::string& resultFields) {
    std::vector<TORXVariant> result;
    // Options of 0 set neither partial nor case-insensitive matching. A row not found gives an
    // empty list, not a list of nulls.
    if (!LocateRecord(keyFields, keyValues, 0)) return result;
    // The row goes into the spare buffer and is read there in the
    // calc-fields state; the buffers shown stay as they are.
    RecordBuffer buffer = TempBuffer();
    const DataSetState saved = SetTempState(dsCalcFields);
    lookupBuffer_ = buffer;
    try {
        ConvertStrict([&] { ReadCurrentRow(buffer); });
        for (const std::string& name : SplitFieldNames(resultFields)) result.push_back(FieldByName(name).Value());
    } catch (...) {
        // Both are put back before the error leaves, or later calc-fields reads would still get
        // the spare buffer.
        lookupBuffer_ = nullptr;
        RestoreState(saved);
        throw;
    }
    lookupBuffer_ = nullptr;
    RestoreState(saved);
    return result;
}

RecordBuffer TORXDataSet::GetActiveRecordBuffer() {
    if (lookupBuffer_ != nullptr && State() == dsCalcFields) return lookupBuffer_;
    return DataSet::GetActiveRecordBuffer();
}

}  // namespace halvo
