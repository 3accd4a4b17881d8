// The in-memory datasets: rows of native field values, kept in the order of
// the sort fields.
#include "sbmemtable.h"

#include <algorithm>
#include <cstring>

#include "dbfw_indexdefs.h"
#include "orxcommon_stream.h"
#include "orxstring_collate.h"

namespace halvo {

using namespace dbfw;

namespace {

// Copies the first four bytes without checking the length, so callers test for a size of 4 first.
// The copy also avoids reading an integer from an unaligned address.
std::int32_t IdOf(const Bookmark& bookmark) {
    std::int32_t id = 0;
    std::memcpy(&id, bookmark.data(), 4);
    return id;
}

template <class T>
T Read(const std::vector<std::uint8_t>& bytes) {
    // Starting from zero and copying at most the bytes present keeps a short value from being read
    // past its end: two bytes 1, 0 read as a 32-bit integer give 1, and no bytes give 0.
    T value{};
    std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
    return value;
}

template <class T>
int Compare3(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool IsTextType(FieldType type) { return type == ftString || type == ftFixedChar || type == ftGuid; }

std::string TextOf(const std::vector<std::uint8_t>& bytes) {
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    // Text ends at the first zero byte or at the end of the value, whichever comes first: A, B, 0,
    // x gives "AB", and a value that fills its buffer needs no terminator.
    return std::string(chars, strnlen(chars, bytes.size()));
}

// Native values of one field type: NULL first, numbers by value, text as
// ANSI_CI, anything else byte by byte.
int CompareValues(FieldType type, const tsbmemDataSet::Value& a, const tsbmemDataSet::Value& b) {
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftGuid: {
            const int c = CompareTextByCollation(0, TextOf(*a), TextOf(*b), 0, true);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case ftSmallint:
        case ftBoolean:
            return Compare3(Read<std::int16_t>(*a), Read<std::int16_t>(*b));
        case ftWord:
            return Compare3(Read<std::uint16_t>(*a), Read<std::uint16_t>(*b));
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime:
            return Compare3(Read<std::int32_t>(*a), Read<std::int32_t>(*b));
        case ftLargeint:
            return Compare3(Read<std::int64_t>(*a), Read<std::int64_t>(*b));
        case ftFloat:
        case ftCurrency:
        case ftDateTime:
            return Compare3(Read<double>(*a), Read<double>(*b));
        default: {
            // Bytes in order, then the shorter first.
            const std::size_t common = std::min(a->size(), b->size());
            // An empty vector may have a null data pointer, which memcmp must not be given, hence
            // the test for zero. For 1, 2 against 1, 2, 0 the common two bytes are equal and the
            // length decides: the first sorts before the second.
            const int order = common == 0 ? 0 : std::memcmp(a->data(), b->data(), common);
            if (order != 0) return order < 0 ? -1 : 1;
            return Compare3(a->size(), b->size());
        }
    }
}

// A variant as text, for comparing key values with text fields.
std::optional<std::string> VariantText(const TORXVariant& value) {
    // Nothing is converted: a numeric key 5 does not match the text "5", because RowMatches
    // rejects a key that has no text.
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return std::nullopt;
}

// A variant as a number, for the numeric and Boolean fields.
std::optional<double> VariantNumber(const TORXVariant& value) {
    // Currency is held as an integer scaled by 10000, so a scaled 125000 becomes 12.5 and compares
    // equal to a float of 12.5. Texts and other variants yield no number.
    return std::visit(
        [](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return v ? 1.0 : 0.0;
            else if constexpr (std::is_arithmetic_v<T>) return static_cast<double>(v);
            else if constexpr (std::is_same_v<T, TORXVariantCurrency>) return static_cast<double>(v.Scaled) / 10000.0;
            else return std::nullopt;
        },
        value);
}

std::optional<double> NativeNumber(FieldType type, const std::vector<std::uint8_t>& bytes) {
    switch (type) {
        case ftSmallint:
            return Read<std::int16_t>(bytes);
        case ftBoolean:
            // Any non-zero stored value counts as 1, the number VariantNumber gives for true, so a
            // stored -1 matches a true key as well.
            return Read<std::int16_t>(bytes) != 0 ? 1.0 : 0.0;
        case ftWord:
            return Read<std::uint16_t>(bytes);
        case ftInteger:
        case ftAutoInc:
            return Read<std::int32_t>(bytes);
        case ftLargeint:
            return static_cast<double>(Read<std::int64_t>(bytes));
        case ftFloat:
        case ftCurrency:
            return Read<double>(bytes);
        default:
            return std::nullopt;
    }
}

}  // namespace

// A large-object stream on a record's value: a copy written back when it
// goes.
class tsbmemDataSet::BlobStream : public TORXMemoryStream {
public:
    // Works on the record buffer and not on the stored row; InternalPost carries the value into
    // the rows. Without a record the stream is empty and nothing is written back. FieldNo counts
    // from 1, hence the subtraction.
    BlobStream(tsbmemDataSet& dataSet, Field& field, Record* record, BlobStreamMode mode)
        : dataSet_(dataSet), field_(field), record_(record), mode_(mode) {
        if (record_ == nullptr) return;
        const Value& value = record_->values.at(static_cast<std::size_t>(field.FieldNo() - 1));
        // Write mode starts empty and counts as modified at once, so a stream dropped without a
        // single write clears the field.
        if (mode == bmWrite) {
            modified_ = true;
        } else if (value && !value->empty()) {
            // The base version is called by name because the override below would raise in read
            // mode and would mark the stream as modified. The position then returns to the start
            // for the reader.
            TORXMemoryStream::WriteFromBuffer(value->data(), static_cast<std::int32_t>(value->size()));
            SetCurrentPosition(0);
        }
    }
    // The changes reach the field only here, so the stream must be destroyed before the record is
    // posted and while the dataset, field and buffer still exist.
    ~BlobStream() override {
        if (record_ == nullptr || !modified_) return;
        Value& value = record_->values.at(static_cast<std::size_t>(field_.FieldNo() - 1));
        // A stream of length zero is stored as NULL, not as an empty value.
        if (GetSize() == 0)
            value.reset();
        else
            value = std::vector<std::uint8_t>(Memory(), Memory() + GetSize());
        if (auto* blob = dynamic_cast<BlobField*>(&field_)) blob->SetModified(true);
        DataEventInfo info;
        info.field = &field_;
        // A destructor must not let an exception out, since that would end the program; an error
        // raised by the change notification goes to the application's handler instead.
        try {
            dataSet_.DataEvent(deFieldChange, info);
        } catch (...) {
            HandleApplicationException();
        }
    }
    std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) override {
        if (mode_ == bmRead) RaiseDatabaseError("Field '" + field_.DisplayName() + "' cannot be modified");
        modified_ = true;
        return TORXMemoryStream::WriteFromBuffer(buffer, count);
    }

private:
    tsbmemDataSet& dataSet_;
    Field& field_;
    Record* record_;
    BlobStreamMode mode_;
    bool modified_ = false;
};

tsbmemDataSet::tsbmemDataSet(Component* owner) : DataSet(owner) {}

// Called here because virtual calls made from the base destructor would no longer reach this
// class's overrides, such as FreeRecordBuffer.
tsbmemDataSet::~tsbmemDataSet() { Destroy(); }

FieldType tsbmemDataSet::ColumnType(std::int32_t column) const {
    // The definitions do not change while rows are compared.
    return const_cast<tsbmemDataSet*>(this)->GetFieldDefs()[column].DataType();
}

// Rows are identified by id and not by position, because sorting, inserting and deleting move
// them. Every lookup is a linear scan, and -1 means the row is gone.
std::int32_t tsbmemDataSet::IndexOf(std::int32_t id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t tsbmemDataSet::RecNo() {
    CheckActive();
    if (State() == dsInsert || IsEmpty()) return 0;
    // Brings pos_ to the active record before it is read, as fetching other records for the
    // buffers may have moved it.
    UpdateCursorPos();
    return pos_ >= 0 && pos_ < Count() ? pos_ + 1 : 0;
}

void tsbmemDataSet::SetRecNo(std::int32_t n) {
    CheckBrowseMode();
    // A number out of range, or that of the current row, does nothing and fires no scroll events.
    // Numbers count from 1, so 3 selects index 2.
    if (n < 1 || n > Count() || n == RecNo()) return;
    CallEventOn(BeforeScroll);
    pos_ = n - 1;
    Resync(rmCenter);
    CallEventOn(AfterScroll);
}

// All key columns must match. NULL equals only a null or empty variant, and both vectors must have
// at least as many entries as there are columns, which Locate ensures.
bool tsbmemDataSet::RowMatches(const Row& row, const std::vector<std::int32_t>& columns,
                               const std::vector<TORXVariant>& keyValues, LocateOptions options) const {
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const FieldType type = ColumnType(columns[k]);
        const Value& value = row.values[static_cast<std::size_t>(columns[k])];
        const TORXVariant& key = keyValues[k];
        const bool keyNull = std::holds_alternative<TORXVariantNull>(key) || std::holds_alternative<TORXVariantEmpty>(key);
        if (!value || keyNull) {
            if (!value && keyNull) continue;
            return false;
        }
        if (IsTextType(type) || IsBlobType(type)) {
            const std::optional<std::string> wanted = VariantText(key);
            if (!wanted) return false;
            std::string have = IsTextType(type) ? TextOf(*value) : std::string(value->begin(), value->end());
            // The partial match applies to the last compared column only, by cutting the stored
            // text to the key's length: "Invoice" with the key "Inv" becomes "Inv" and matches.
            // Earlier columns must match in full.
            if ((options & loPartialKey) != 0 && k + 1 == columns.size()) have = have.substr(0, wanted->size());
            const bool same = (options & loCaseInsensitive) != 0 ? SameTextNoCase(have, *wanted) : have == *wanted;
            if (!same) return false;
        } else {
            const std::optional<double> have = NativeNumber(type, *value);
            const std::optional<double> wanted = VariantNumber(key);
            if (!have || !wanted || *have != *wanted) return false;
        }
    }
    return true;
}

// Scans from the first row in the current row order and stops at the first match. A miss leaves
// the position alone and fires no events; an unknown field name raises before any row is looked
// at.
bool tsbmemDataSet::Locate(const std::string& keyFields, const std::vector<TORXVariant>& keyValues,
                           LocateOptions options) {
    CheckBrowseMode();
    const std::vector<std::string> names = SplitFieldNames(keyFields);
    if (names.empty()) RaiseDatabaseError("No fields specified for locate");
    std::vector<std::int32_t> columns;
    for (const std::string& name : names) {
        const FieldDef* def = GetFieldDefs().Find(name);
        if (def == nullptr) RaiseDatabaseError("Field '" + name + "' not found");
        columns.push_back(def->FieldNo() - 1);
    }
    // Only the fields given a value are compared.
    columns.resize(std::min(columns.size(), keyValues.size()));
    if (columns.empty()) return false;
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (!RowMatches(rows_[static_cast<std::size_t>(i)], columns, keyValues, options)) continue;
        CallEventOn(BeforeScroll);
        pos_ = i;
        Resync(rmExact | rmCenter);
        CallEventOn(AfterScroll);
        return true;
    }
    return false;
}

void tsbmemDataSet::EmptyTable() {
    // A pending edit is dropped first, so it cannot be posted to a row that no longer exists.
    // Auto-increment numbers start again at 1, but nextId_ runs on, which keeps bookmarks of
    // removed rows from matching new ones.
    if (Active()) Cancel();
    rows_.clear();
    nextAutoInc_ = 1;
    pos_ = -1;
    if (Active()) First();
}

int tsbmemDataSet::CompareRows(const Row& a, const Row& b) const {
    for (const std::int32_t column : sortColumns_) {
        const int c = CompareValues(ColumnType(column), a.values[static_cast<std::size_t>(column)],
                                    b.values[static_cast<std::size_t>(column)]);
        if (c != 0) return c;
    }
    // The unique id breaks ties, so no two rows compare equal. Rows with the same sort values stay
    // in the order they were added, although std::sort itself is not stable.
    return Compare3(a.id, b.id);
}

std::int32_t tsbmemDataSet::PlaceRow(Row row, std::int32_t preferred) {
    std::int32_t at = preferred;
    // With sort columns the preferred index is ignored and a binary search finds the place, which
    // requires rows_ to be in CompareRows order already. Without them the row goes exactly to
    // preferred, which must lie in 0 .. Count(). The index used is returned for pos_.
    if (!sortColumns_.empty()) {
        const auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                                         [this](const Row& x, const Row& y) { return CompareRows(x, y) < 0; });
        at = static_cast<std::int32_t>(it - rows_.begin());
    }
    rows_.insert(rows_.begin() + at, std::move(row));
    return at;
}

void tsbmemDataSet::SetSortFieldNames(const std::string& names) {
    const std::string saved = sortNames_;
    sortNames_ = names;
    try {
        // Before any field definitions exist the names are only stored, and InternalOpen resolves
        // them later. If resolving fails, the former names return; the columns were not yet
        // replaced at that point.
        if (GetFieldDefs().Count() > 0) ResolveSortColumns();
    } catch (...) {
        sortNames_ = saved;
        throw;
    }
}

void tsbmemDataSet::ResolveSortColumns() {
    std::vector<std::int32_t> columns;
    for (const std::string& name : SplitFieldNames(sortNames_)) {
        const FieldDef* def = GetFieldDefs().Find(name);
        if (def == nullptr) RaiseDatabaseError("Field '" + name + "' not found");
        columns.push_back(def->FieldNo() - 1);
    }
    // While opening only the rows are sorted; an open dataset shows them
    // again from the first.
    const bool shown = Active() && State() != dsOpening;
    // Comes before the columns are replaced: should it raise, the old columns and the old row
    // order still belong together.
    if (shown) CheckBrowseMode();
    sortColumns_ = std::move(columns);
    if (!sortColumns_.empty())
        std::sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) { return CompareRows(a, b) < 0; });
    if (shown) First();
}

// The handle is really a Record made with new and must be released through FreeRecordBuffer. One
// value per field definition makes FieldNo - 1 a valid index, and zeroed calculated bytes mean
// that every calculated field starts as NULL.
RecordBuffer tsbmemDataSet::AllocRecordBuffer() {
    auto* record = new Record;
    record->values.resize(static_cast<std::size_t>(GetFieldDefs().Count()));
    record->calc.assign(static_cast<std::size_t>(CalcFieldsSize()), 0);
    return reinterpret_cast<RecordBuffer>(record);
}

void tsbmemDataSet::FreeRecordBuffer(RecordBuffer& buffer) {
    delete AsRecord(buffer);
    buffer = nullptr;
}

void tsbmemDataSet::InternalOpen() {
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    old_.values.resize(static_cast<std::size_t>(GetFieldDefs().Count()));
    // Rows kept from before may hold fewer values than there are definitions now; the added ones
    // are NULL. Without this, comparing or reading a later column would run past the end of the
    // row.
    for (Row& row : rows_) row.values.resize(static_cast<std::size_t>(GetFieldDefs().Count()));
    opened_ = true;
    // Before the first row, so that the first gmNext lands on index 0.
    pos_ = -1;
    ResolveSortColumns();
}

void tsbmemDataSet::InternalSetToRecord(RecordBuffer buffer) {
    const std::int32_t index = IndexOf(AsRecord(buffer)->id);
    // An id that is not found leaves the position unchanged, whereas InternalGotoBookmark raises.
    if (index >= 0) pos_ = index;
}

void tsbmemDataSet::InternalGotoBookmark(const Bookmark& bookmark) {
    const std::int32_t index = bookmark.size() == 4 ? IndexOf(IdOf(bookmark)) : -1;
    if (index < 0) RaiseDatabaseError("Invalid bookmark");
    pos_ = index;
}

void tsbmemDataSet::GetBookmarkData(RecordBuffer buffer, Bookmark& bookmark) {
    bookmark.resize(4);
    std::memcpy(bookmark.data(), &AsRecord(buffer)->id, 4);
}

void tsbmemDataSet::SetBookmarkData(RecordBuffer buffer, const Bookmark& bookmark) {
    if (bookmark.size() == 4) AsRecord(buffer)->id = IdOf(bookmark);
}

bool tsbmemDataSet::BookmarkValid(const Bookmark& bookmark) {
    return bookmark.size() == 4 && IndexOf(IdOf(bookmark)) >= 0;
}

// Order follows the rows' present positions and not their ids, so it can change after a new sort.
// A bookmark whose row is gone has index -1 and comes before every existing row.
std::int32_t tsbmemDataSet::CompareBookmarks(const Bookmark& a, const Bookmark& b) {
    if (a.size() != 4 || b.size() != 4) return DataSet::CompareBookmarks(a, b);
    const std::int32_t x = IndexOf(IdOf(a)), y = IndexOf(IdOf(b));
    return Compare3(x, y);
}

void tsbmemDataSet::InternalInitRecord(RecordBuffer buffer) {
    Record* record = AsRecord(buffer);
    for (Value& value : record->values) value.reset();
    record->id = 0;
}

void tsbmemDataSet::ClearCalcFields(RecordBuffer buffer) {
    std::fill(AsRecord(buffer)->calc.begin(), AsRecord(buffer)->calc.end(), 0);
}

// Next and prior keep stepping until a row passes the filter or the end is reached. At the ends
// pos_ rests just outside the rows: with three rows, gmNext from index 2 sets 3 and reports the
// end, and gmPrior from there returns index 2 again.
GetResult tsbmemDataSet::GetRecord(RecordBuffer buffer, GetMode mode, bool) {
    for (;;) {
        switch (mode) {
            case gmNext:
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
        // Calculated fields are filled before the filter runs, so that the filter can test them.
        GetCalcFields(buffer);
        if (!Filtered() || RunFilterRecord(buffer)) return grOK;
        // The current row cannot be exchanged for another, so a rejected one is an error; looping
        // would test the same row forever.
        if (mode == gmCurrent) return grError;
    }
}

// False means NULL or no record. A null buffer only asks whether there is a value.
bool tsbmemDataSet::GetFieldData(const Field& field, void* buffer) {
    Record* record = AsRecord(GetActiveRecordBuffer());
    if (record == nullptr) return false;
    if (field.FieldNo() <= 0) {
        // A calculated field takes one flag byte at its offset, 0 for NULL, followed by its data.
        // SetFieldData writes the same layout.
        const std::uint8_t* at = record->calc.data() + field.Offset();
        if (at[0] == 0) return false;
        if (buffer != nullptr) std::memcpy(buffer, at + 1, static_cast<std::size_t>(field.DataSize()));
        return true;
    }
    const Value& value = record->values.at(static_cast<std::size_t>(field.FieldNo() - 1));
    if (!value) return false;
    // Copies as many bytes as are stored, so the caller's buffer must hold the field's full size.
    // Large objects are not copied here; their content is read through CreateBlobStream.
    if (buffer != nullptr && !IsBlobType(field.DataType())) std::memcpy(buffer, value->data(), value->size());
    return true;
}

void tsbmemDataSet::SetFieldData(Field& field, const void* buffer) {
    const DataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
        state != dsNewValue && state != dsInternalCalc)
        RaiseDatabaseError("Dataset not in edit or insert mode");
    Record* record = AsRecord(GetActiveRecordBuffer());
    if (field.FieldNo() <= 0) {
        std::uint8_t* at = record->calc.data() + field.Offset();
        at[0] = buffer != nullptr ? 1 : 0;
        if (buffer != nullptr) std::memcpy(at + 1, buffer, static_cast<std::size_t>(field.DataSize()));
    } else {
        // While calculated fields are being computed only those fields may be written, not the
        // stored columns.
        if (state == dsCalcFields) RaiseDatabaseError("Dataset not in edit or insert mode");
        if (field.ReadOnly() && state != dsSetKey && state != dsFilter)
            RaiseDatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
        // Validation runs before the value is replaced, so a rejected value leaves the old one in
        // the buffer.
        field.Validate(buffer);
        Value& value = record->values.at(static_cast<std::size_t>(field.FieldNo() - 1));
        if (buffer == nullptr) {
            value.reset();
        } else {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            value = std::vector<std::uint8_t>(bytes, bytes + field.DataSize());
        }
    }
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
        DataEventInfo info;
        info.field = &field;
        DataEvent(deFieldChange, info);
    }
}

std::unique_ptr<TORXStream> tsbmemDataSet::CreateBlobStream(Field& field, BlobStreamMode mode) {
    if (mode != bmRead && State() != dsEdit && State() != dsInsert)
        RaiseDatabaseError("Dataset not in edit or insert mode");
    // The stream keeps the raw record pointer and a reference to this dataset; the caller owns the
    // stream and must release it before either goes away.
    return std::make_unique<BlobStream>(*this, field, AsRecord(GetActiveRecordBuffer()), mode);
}

void tsbmemDataSet::InternalPost() {
    DataSet::InternalPost();
    Record* record = AsRecord(ActiveBuffer());
    if (State() == dsEdit) {
        const std::int32_t index = IndexOf(record->id);
        if (index < 0) RaiseDatabaseError("Record not found");
        // The row is taken out before it is placed again, so the binary search runs over rows that
        // are all in order. It keeps its id, and with it its bookmarks; without sort fields it
        // returns to the same index.
        Row row = std::move(rows_[static_cast<std::size_t>(index)]);
        rows_.erase(rows_.begin() + index);
        row.values = record->values;
        pos_ = PlaceRow(std::move(row), index);
        return;
    }
    // A new row: auto-increment fields take the next number.
    bool numbered = false;
    // Each auto-increment column gets the number, replacing any value set before, and the counter
    // moves on once per row: at 7, two such columns both get 7 and the next row gets 8.
    for (std::int32_t i = 0; i < GetFieldDefs().Count(); ++i) {
        if (GetFieldDefs()[i].DataType() != ftAutoInc) continue;
        const std::int32_t number = nextAutoInc_;
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &number, 4);
        record->values[static_cast<std::size_t>(i)] = std::move(bytes);
        numbered = true;
    }
    if (numbered) ++nextAutoInc_;
    // A new row goes in front of the current one, or to the end when it was appended or there is
    // no current row. With five rows and pos_ 2 it takes index 2 and the former row moves to 3.
    // Sort fields override this.
    std::int32_t at = Count();
    if (record->flag != bfEOF && pos_ >= 0 && pos_ < Count()) at = pos_;
    // The id is put into the buffer as well, so a bookmark taken from it finds the stored row.
    record->id = nextId_++;
    pos_ = PlaceRow(Row{record->id, record->values}, at);
}

void tsbmemDataSet::InternalDelete() {
    // pos_ is left unchanged and so points at the row that followed, or equals Count() when the
    // last row was deleted.
    if (pos_ >= 0 && pos_ < Count()) rows_.erase(rows_.begin() + pos_);
}

void tsbmemDataSet::DoBeforeDelete() {
    // The values are copied before the inherited step, so old_ already holds the row while that
    // step runs. Later changes to the buffer do not reach the copy.
    CopyToOld();
    DataSet::DoBeforeDelete();
}

void tsbmemDataSet::CopyToOld() {
    Record* record = AsRecord(ActiveBuffer());
    old_.id = record->id;
    old_.values = record->values;
    old_.calc = record->calc;
}

}  // namespace halvo
