// Fields: definitions, native buffer forms, typed accessors and the numeric
// display format.
//
// Conversions go through an engine value typed like the field: it reads
// and writes the native forms and raises the engine's own error 1011 for a
// value the type cannot hold, so a field and a column refuse the same
// values.
#include "dbfw_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbfw_dataset.h"
#include "dbfw_fieldtypes.h"
#include "orxdatetime.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"

namespace halvo::dbfw {

namespace {

// Date-times are held as one count of milliseconds; AsString divides by this to get the day number
// and takes the remainder as the time of day.
constexpr std::int64_t kMsPerDay = 86'400'000;

// "hh:mm:ss" of milliseconds since midnight.
std::string ClockText(std::int64_t ms) {
    // The fraction of a second is cut, not rounded: 3,661,999 ms gives 3661 seconds and so
    // "01:01:01".
    const std::int64_t seconds = ms / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

// An engine value typed like a field of the type and size.
// Types an engine value like a field of the type and size.
void TypeLikeField(TORXValue& value, FieldType type, std::int32_t size) {
    // The field's size means different things by type: the scale of a BCD, the data length of
    // texts and bytes, and nothing for the rest. The value starts as NULL, so one that is never
    // set is stored as NULL.
    const TORXEngineTypeCode code = FieldTypeToEngine(type);
    value.SetDataType(code.Type);
    value.SetSubType(code.SubType);
    if (type == ftBCD)
        value.SetScale(size);
    else if (code.Type == dtChar || code.Type == dtBytes)
        value.SetDataLength(size);
    value.SetNull(true);
}

// A fresh engine value for a single conversion. Writers use it instead of the cached ReadValue(),
// so a conversion that raises leaves nothing behind in the field.
class FieldValue {
public:
    FieldValue(FieldType type, std::int32_t size) { TypeLikeField(value_, type, size); }
    TORXValue& operator*() { return value_; }
    TORXValue* operator->() { return &value_; }

private:
    TORXContainedValue value_;
};

}  // namespace

// These types have no native buffer form: NativeDataSize answers 0 for them, the typed number
// reads refuse them, and BlobField moves their contents through streams.
bool IsBlobType(FieldType type) {
    return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftTypedBinary;
}

// Bytes the native form takes in a record. Texts need one byte more than their size and ftVarBytes
// two more for its length prefix, so size 10 gives 11 and 12. ftBytes has no prefix and takes
// exactly its size. The numeric and date types ignore the size, and a type without a native form
// gives 0.
std::int32_t NativeDataSize(FieldType type, std::int32_t size) {
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftGuid: return size + 1;
        case ftVarBytes: return size + 2;
        case ftBytes: return size;
        case ftBoolean:
        case ftSmallint:
        case ftWord: return 2;
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime: return 4;
        case ftLargeint:
        case ftFloat:
        case ftCurrency:
        case ftDateTime: return 8;
        case ftBCD: return static_cast<std::int32_t>(sizeof(TORXBcd));
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// FieldDefs

FieldDef& FieldDefs::Add(const std::string& name, FieldType type, std::int32_t size) {
    // The number is worked out before the item goes in, so the first definition gets 1.
    items_.push_back(std::make_unique<FieldDef>(name, type, size, Count() + 1));
    Changed();
    return *items_.back();
}

// Ignores case and returns the first match, so of two definitions with the same name the later one
// can't be reached by name.
FieldDef* FieldDefs::Find(const std::string& name) const {
    const std::string upper = UpperCaseAnsi(name);
    for (const auto& item : items_)
        if (UpperCaseAnsi(item->Name()) == upper) return item.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Field

Field::Field(Component* owner, FieldType type, std::int32_t size)
    : Component(owner), dataType_(type), size_(size) {}

// The dataset keeps plain pointers to its fields, so a field that dies first must take itself off
// that list.
Field::~Field() {
    if (dataSet_ != nullptr) dataSet_->RemoveField(*this);
}

// Both datasets are checked before either list is touched, so a refusal by the new dataset leaves
// the field attached to the old one. Null only detaches.
void Field::SetDataSet(DataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    if (dataSet != nullptr) dataSet->CheckInactive();
    if (dataSet_ != nullptr) dataSet_->RemoveField(*this);
    if (dataSet != nullptr) dataSet->AddField(*this);
}

void Field::SetFieldName(const std::string& name) {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    fieldName_ = name;
}

// The size sets the scale or length of the engine values that read and write the record, so it may
// change only while the dataset is closed; otherwise the field and the existing buffers would
// disagree.
void Field::SetSize(std::int32_t size) {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    size_ = size;
}

void Field::SetFieldKind(FieldKind kind) {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    fieldKind_ = kind;
}

// A positive width set by the program wins. Otherwise the width fits the longest text of the type:
// 5 for "False", 6 for "-32768", 11 for "-2147483648", and 19 for a ten-character date, a space
// and "hh:mm:ss".
std::int32_t Field::DisplayWidth() const {
    if (displayWidth_ > 0) return displayWidth_;
    switch (dataType_) {
        case ftString:
        case ftFixedChar:
        case ftGuid: return size_;
        case ftBoolean: return 5;
        case ftSmallint:
        case ftWord: return 6;
        case ftInteger:
        case ftAutoInc: return 11;
        case ftLargeint: return 20;
        case ftDate: return 10;
        case ftTime: return 8;
        case ftDateTime: return 19;
        default: return 10;
    }
}

// A field without a dataset reads as NULL, while SetData raises in the same case. The result tells
// whether there is a value, and a null buffer asks only that.
bool Field::GetData(void* buffer) const {
    if (dataSet_ == nullptr) return false;
    return dataSet_->GetFieldData(*this, buffer);
}

// A null buffer stores NULL, which is how StoreValue passes it on.
void Field::SetData(const void* buffer) {
    if (dataSet_ == nullptr) RaiseDatabaseError("Field '" + DisplayName() + "' has no dataset");
    dataSet_->SetFieldData(*this, buffer);
}

// There is no result to return, so a handler can refuse the value only by raising.
void Field::Validate(const void* buffer) {
    if (OnValidate) OnValidate(*this, buffer);
}

void Field::Change() { CallEvent(OnChange, *this); }

bool Field::IsNull() const { return !GetData(nullptr); }

Field::NativeBuffer::NativeBuffer(std::int32_t dataSize) {
    // Always at least two zeroed bytes: size 0 gives 2 and size 11 gives 12. The spare byte keeps
    // a zero behind the data. Small sizes stay in the inline array and need no heap allocation.
    const std::size_t size = static_cast<std::size_t>(std::max(dataSize, 1)) + 1;
    if (size <= kInlineSize)
        std::memset(inline_, 0, size);
    else
        heap_.assign(size, 0);
}

bool Field::ReadNative(NativeBuffer& buffer) const { return GetData(buffer.data()); }

TORXValue& Field::ReadValue() const {
    // The engine value is kept between reads and built again only when the type or size has
    // changed since it was made.
    if (!readValue_ || readValueType_ != dataType_ || readValueSize_ != size_) {
        readValue_ = std::make_unique<TORXContainedValue>();
        TypeLikeField(*readValue_, dataType_, size_);
        readValueType_ = dataType_;
        readValueSize_ = size_;
    }
    // Clears what the previous read left. All typed reads of this field share this one value, so a
    // caller must finish with it before the next read.
    readValue_->SetNull(true);
    return *readValue_;
}

void Field::RaiseTypeError(const char* asWhat) const {
    RaiseDatabaseError("Field '" + DisplayName() + "' cannot be read or written as " + asWhat);
}

namespace {

// Loads the field's current value into an engine value; false for NULL.
bool LoadValue(TORXValue& value, const std::uint8_t* native, bool hasValue) {
    // For NULL the native bytes are not looked at, since the dataset may not have filled them.
    if (!hasValue) {
        value.SetNull(true);
        return false;
    }
    value.CopyFromFieldBuffer(native, true);
    return true;
}

}  // namespace

// Body of the typed readers, including their return statements. Blob types are refused first
// because they have no native form to load. NULL comes back as 0, 0.0 or false, so a caller that
// must tell it from a real zero has to ask IsNull().
#define HALVO_FIELD_READ(Expr)                                   \
    if (IsBlobType(dataType_)) RaiseTypeError("a number");        \
    NativeBuffer native(DataSize());                              \
    const bool hasValue = ReadNative(native);                     \
    TORXValue& value = ReadValue();                               \
    if (!LoadValue(value, native.data(), hasValue)) return {};    \
    return Expr

std::int32_t Field::AsInteger() const { HALVO_FIELD_READ(value.GetAsInteger()); }
std::int64_t Field::AsLargeInt() const { HALVO_FIELD_READ(value.GetAsBigInt()); }
double Field::AsFloat() const { HALVO_FIELD_READ(value.GetAsFloat()); }
// The result counts ten-thousandths: 12.5 is returned as 125000.
std::int64_t Field::AsCurrency() const { HALVO_FIELD_READ(value.GetAsDecimal()); }
bool Field::AsBoolean() const { HALVO_FIELD_READ(value.GetAsBoolean()); }
double Field::AsDateTime() const { HALVO_FIELD_READ(value.GetAsDateTime()); }

#undef HALVO_FIELD_READ

TORXBcd Field::AsBCD() const {
    // The value passes through the currency form, so it carries at most four decimals, and NULL
    // becomes a BCD zero. A BCD field keeps its own scale; other types use 4.
    FieldValue value(ftBCD, dataType_ == ftBCD ? size_ : 4);
    value->SetAsDecimal(AsCurrency());
    TORXBcd bcd;
    value->CopyToFieldBuffer(&bcd, true);
    return bcd;
}

std::string Field::AsString() const {
    NativeBuffer native(DataSize());
    const bool hasValue = ReadNative(native);
    // NULL and an empty text both come back as an empty string; only IsNull() tells them apart.
    if (!hasValue) return {};
    switch (dataType_) {
        // The native boolean is two bytes wide, and a nonzero value in either one counts as true.
        case ftBoolean: return native[0] != 0 || native[1] != 0 ? "True" : "False";
        case ftTime: {
            std::int32_t ms = 0;
            // The buffer is raw bytes, so the number is copied out rather than read through a cast
            // pointer.
            std::memcpy(&ms, native.data(), sizeof ms);
            return ClockText(ms);
        }
        case ftDateTime: {
            double ms = 0;
            std::memcpy(&ms, native.data(), sizeof ms);
            const auto total = static_cast<std::int64_t>(ms);
            // For example, 176,461,000 ms is day 2 with 3,661,000 ms left, which gives the text of
            // day 2 followed by "01:01:01".
            return DateToText(static_cast<std::int32_t>(total / kMsPerDay)) + " " + ClockText(total % kMsPerDay);
        }
        case ftBytes:
        case ftVarBytes: {
            // The bytes become the string unchanged, zero bytes included, with no conversion to
            // hex.
            const TORXBytes bytes = AsBytes();
            return std::string(bytes.begin(), bytes.end());
        }
        default: break;
    }
    TORXValue& value = ReadValue();
    LoadValue(value, native.data(), hasValue);
    return value.GetAsString();
}

namespace {

// Stores the engine value into the field in native form.
void StoreValue(Field& field, TORXValue& value) {
    // NULL travels to the dataset as a null pointer; any other value is first written in native
    // form to a buffer of the field's DataSize().
    if (value.IsNull()) {
        field.SetData(nullptr);
        return;
    }
    Field::NativeBuffer native(field.DataSize());
    value.CopyToFieldBuffer(native.data(), true);
    field.SetData(native.data());
}

}  // namespace

void Field::SetAsString(const std::string& text) {
    if (dataType_ == ftBoolean) {
        // The field's own texts, any letter case; an empty text is NULL.
        if (text.empty()) {
            Clear();
            return;
        }
        bool flag = false;
        if (!TextToBoolean(text, flag))
            RaiseDatabaseError("'" + text + "' is not a valid boolean value for field '" + DisplayName() + "'");
        SetAsBoolean(flag);
        return;
    }
    const TORXEngineTypeCode code = FieldTypeToEngine(dataType_);
    // The length is counted in bytes, and the test comes before any conversion, so a six-byte text
    // for a field of size 5 fails and the record stays as it was.
    if ((code.Type == dtChar || code.Type == dtBytes) && static_cast<std::int64_t>(text.size()) > size_) {
        // Never cut a text silently: the engine's truncation error.
        FieldValue value(dataType_, size_);
        value->FailTruncation(text, true);
    }
    // An empty text means NULL for numbers, dates and bytes, but a text field stores it as a real
    // empty string.
    if (text.empty() && code.Type != dtChar) {
        Clear();
        return;
    }
    FieldValue value(dataType_, size_);
    if (code.Type == dtBytes)
        value->SetAsBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    else
        value->SetAsString(text);
    StoreValue(*this, *value);
}

// Body of the typed writers; it relies on their parameter being called value. The conversion comes
// first, so a value the type cannot hold raises before the record is touched.
#define HALVO_FIELD_WRITE(Setter)           \
    FieldValue engineValue(dataType_, size_); \
    engineValue->Setter(value);             \
    StoreValue(*this, *engineValue)

void Field::SetAsInteger(std::int32_t value) { HALVO_FIELD_WRITE(SetAsInteger); }
void Field::SetAsLargeInt(std::int64_t value) { HALVO_FIELD_WRITE(SetAsBigInt); }
void Field::SetAsFloat(double value) { HALVO_FIELD_WRITE(SetAsFloat); }
// Takes ten-thousandths, as AsCurrency returns them: 125000 stores 12.5.
void Field::SetAsCurrency(std::int64_t value) { HALVO_FIELD_WRITE(SetAsDecimal); }
void Field::SetAsBoolean(bool value) { HALVO_FIELD_WRITE(SetAsBoolean); }
void Field::SetAsDateTime(double value) { HALVO_FIELD_WRITE(SetAsDateTime); }

#undef HALVO_FIELD_WRITE

void Field::SetAsBCD(const TORXBcd& bcd) {
    // Goes through the same scaled form as SetAsCurrency, which then does the conversion to the
    // field's own type.
    std::int64_t scaled = 0;
    if (!BcdToDecimal(bcd, scaled)) RaiseDatabaseError("Invalid BCD value for field '" + DisplayName() + "'");
    SetAsCurrency(scaled);
}

TORXBytes Field::AsBytes() const {
    NativeBuffer native(DataSize());
    if (!ReadNative(native)) return {};
    const std::uint8_t* at = native.data();
    if (dataType_ == ftVarBytes) {
        // The length prefix is stored low byte first: bytes 3 and 1 mean 3 + 256 = 259. The data
        // starts right after it.
        const auto length = static_cast<std::size_t>(native[0] | (native[1] << 8));
        return TORXBytes(at + 2, at + 2 + length);
    }
    // Without a length prefix the whole native form is returned, so an ftBytes field gives exactly
    // its size, trailing zeros included.
    return TORXBytes(at, at + static_cast<std::size_t>(DataSize()));
}

void Field::SetAsBytes(const TORXBytes& bytes) {
    // Taking the text path gives bytes the same length check, and an empty array clears a bytes
    // field to NULL.
    SetAsString(std::string(bytes.begin(), bytes.end()));
}

TORXVariant Field::Value() const {
    if (IsNull()) return TORXVariantNull{};
    // The variant's kind follows the field type: the small integer types widen to 32 bits, and
    // currency and BCD both become a currency variant. Types not named here come back as bytes.
    switch (dataType_) {
        case ftString:
        case ftFixedChar:
        case ftGuid: return AsString();
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc: return AsInteger();
        case ftLargeint: return AsLargeInt();
        case ftBoolean: return AsBoolean();
        case ftFloat: return AsFloat();
        case ftCurrency:
        case ftBCD: return TORXVariantCurrency{AsCurrency()};
        case ftDate:
        case ftTime:
        case ftDateTime: return TORXVariantDateTime{AsDateTime()};
        default: return AsBytes();
    }
}

void Field::SetValue(const TORXVariant& value) {
    // An empty variant and a null variant both clear the field.
    if (std::holds_alternative<TORXVariantEmpty>(value) || std::holds_alternative<TORXVariantNull>(value)) {
        Clear();
        return;
    }
    FieldValue engineValue(dataType_, size_);
    engineValue->SetAsVariant(value);
    if (const TORXEngineTypeCode code = FieldTypeToEngine(dataType_); code.Type == dtChar) {
        // The variant may hold a number or a date, so its length is known only after conversion:
        // 12345 becomes five characters and is refused by a field of size 4.
        const std::string text = engineValue->GetAsString();
        if (static_cast<std::int64_t>(text.size()) > size_) engineValue->FailTruncation(text, true);
    }
    StoreValue(*this, *engineValue);
}

TORXVariant Field::OldValue() const {
    if (dataSet_ == nullptr) RaiseDatabaseError("Field '" + DisplayName() + "' has no dataset");
    // The dataset's method takes a non-const field, hence the cast.
    return dataSet_->GetStateFieldValue(dsOldValue, const_cast<Field&>(*this));
}

TORXVariant Field::NewValue() const {
    if (dataSet_ == nullptr) RaiseDatabaseError("Field '" + DisplayName() + "' has no dataset");
    return dataSet_->GetStateFieldValue(dsNewValue, const_cast<Field&>(*this));
}

void Field::SetNewValue(const TORXVariant& value) {
    if (dataSet_ == nullptr) RaiseDatabaseError("Field '" + DisplayName() + "' has no dataset");
    dataSet_->SetStateFieldValue(dsNewValue, *this, value);
}

void Field::SetOldValue(const TORXVariant& value) {
    if (dataSet_ == nullptr) RaiseDatabaseError("Field '" + DisplayName() + "' has no dataset");
    // The dataset decides whether this is allowed; by its contract old values cannot be written.
    dataSet_->SetStateFieldValue(dsOldValue, *this, value);
}

std::string Field::DisplayText() const {
    // NULL shows as an empty text whatever the format says. Types that are not numeric ignore the
    // format.
    if (displayFormat_.empty() || IsNull()) return AsString();
    switch (dataType_) {
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftLargeint: return FormatNumber(displayFormat_, static_cast<double>(AsLargeInt()));
        case ftFloat:
        case ftCurrency: return FormatNumber(displayFormat_, AsFloat());
        // AsCurrency counts ten-thousandths, so 125000 is divided back to 12.5 before formatting.
        case ftBCD: return FormatNumber(displayFormat_, static_cast<double>(AsCurrency()) / 10000.0);
        default: return AsString();
    }
}

// ---------------------------------------------------------------------------
// BlobField

void BlobField::LoadFromStream(TORXStream& source) {
    // A field without a dataset yields a null stream here, so both failures end in the one error
    // below.
    auto stream = GetDataSet() == nullptr ? nullptr : GetDataSet()->CreateBlobStream(*this, bmWrite);
    if (stream == nullptr) RaiseDatabaseError("Field '" + DisplayName() + "' has no dataset");
    // Only the part from the source's current position to its end is taken, so a caller that wants
    // all of it must rewind first.
    stream->CopyFromStream(source, source.GetSize() - source.GetCurrentPosition());
}

void BlobField::SaveToStream(TORXStream& target) const {
    // A field without a dataset writes nothing and raises nothing, unlike LoadFromStream. A blob
    // of size 0 leaves the target untouched as well.
    if (GetDataSet() == nullptr) return;
    auto stream = GetDataSet()->CreateBlobStream(const_cast<BlobField&>(*this), bmRead);
    if (stream->GetSize() > 0) target.CopyFromStream(*stream, stream->GetSize());
}

TORXBytes BlobField::AsBytes() const {
    TORXMemoryStream target;
    SaveToStream(target);
    TORXBytes bytes(static_cast<std::size_t>(target.GetSize()));
    // Saving leaves the memory stream positioned at its end, so it must go back to the start
    // before the bytes can be read out.
    target.SetCurrentPosition(0);
    if (!bytes.empty()) target.ReadIntoBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
}

void BlobField::SetAsBytes(const TORXBytes& bytes) {
    if (GetDataSet() == nullptr) RaiseDatabaseError("Field '" + DisplayName() + "' has no dataset");
    auto stream = GetDataSet()->CreateBlobStream(*this, bmWrite);
    // For an empty array the write stream is still opened, but nothing is written to it.
    if (!bytes.empty()) stream->WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::string BlobField::AsString() const {
    const TORXBytes bytes = AsBytes();
    return std::string(bytes.begin(), bytes.end());
}

void BlobField::SetAsString(const std::string& text) {
    SetAsBytes(TORXBytes(text.begin(), text.end()));
}

TORXVariant BlobField::Value() const {
    if (IsNull()) return TORXVariantNull{};
    // Only a memo is handed out as text; the other blob types stay bytes.
    if (DataType() == ftMemo) return AsString();
    return AsBytes();
}

// ---------------------------------------------------------------------------
// Numeric display format

namespace {

// One parsed part of a format. "$#,##0.00" gives the prefix "$", one required integer digit, two
// required and two allowed decimals, and thousands separators.
struct NumberSection {
    std::string prefix;
    std::string suffix;
    std::int32_t minIntDigits = 0;
    std::int32_t minDecimals = 0;
    std::int32_t maxDecimals = 0;
    bool thousands = false;
    bool hasDigits = false;
};

// Splits the format at ";" outside quotes.
std::vector<std::string> SplitSections(const std::string& format) {
    // Starts with one section, so even an empty format has a section 0. Quotes are kept in the
    // pieces because ParseSection still needs them: "0;(0);'a;b'" gives three sections, the last
    // being 'a;b' with its quotes.
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : format) {
        if (quote != 0) {
            // Only the same kind of quote closes the text, so an apostrophe inside double quotes
            // is plain text.
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            sections.emplace_back();
            continue;
        }
        sections.back() += c;
    }
    return sections;
}

// Reads the section in three stages: literal prefix, number, literal suffix. Quoted text loses its
// quotes and goes to the prefix before the number and to the suffix once the number has ended.
NumberSection ParseSection(const std::string& text) {
    NumberSection section;
    bool inNumber = false;
    bool afterPoint = false;
    bool numberDone = false;
    char quote = 0;
    for (char c : text) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                (numberDone ? section.suffix : section.prefix) += c;
            continue;
        }
        // Once the number has ended, these characters are plain text, so "0 #" has the suffix "
        // #". A literal point or comma in the prefix must be quoted, or it would start the number.
        const bool placeholder = c == '0' || c == '#' || ((c == '.' || c == ',') && !numberDone);
        if (placeholder && !numberDone) {
            inNumber = true;
            // A point or comma alone doesn't make a number; at least one 0 or # must be present.
            section.hasDigits = section.hasDigits || c == '0' || c == '#';
            if (c == '.') {
                afterPoint = true;
            } else if (c == ',') {
                section.thousands = true;
            } else if (afterPoint) {
                ++section.maxDecimals;
                // The last 0 after the point sets the minimum, so "0.0#" requires one decimal and
                // allows two, while "0.#0" requires both.
                if (c == '0') section.minDecimals = section.maxDecimals;
            } else if (c == '0') {
                ++section.minIntDigits;
            }
            continue;
        }
        // The first other character, an opening quote included, ends the number for good.
        if (inNumber) numberDone = true;
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        (numberDone ? section.suffix : section.prefix) += c;
    }
    return section;
}

// Expects a value without a sign; FormatNumber picks the section and adds any minus itself.
std::string FormatSection(const NumberSection& section, double value) {
    const double scale = std::pow(10.0, section.maxDecimals);
    // Scales to a whole number and rounds halves away from zero, so the digits can be cut as text:
    // 1234.5 with two decimals becomes 123450.
    const long double rounded = std::round(static_cast<long double>(value) * scale);
    std::string digits = std::to_string(static_cast<unsigned long long>(std::fabs(static_cast<double>(rounded))));
    while (static_cast<std::int32_t>(digits.size()) <= section.maxDecimals) digits.insert(digits.begin(), '0');
    // The padding above guarantees at least one integer digit: 0.05 with two decimals has the
    // digits "5", padded to "005" and split into "0" and "05".
    std::string integer = digits.substr(0, digits.size() - static_cast<std::size_t>(section.maxDecimals));
    std::string fraction = digits.substr(integer.size());
    // Drops leading zeros, and the whole part if it is all zeros; the minimum digits then put back
    // what the format requires. So 0.5 shows as ".5" with "#.#" and as "0.5" with "0.0".
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
    while (static_cast<std::int32_t>(integer.size()) < section.minIntDigits) integer.insert(integer.begin(), '0');
    // Trailing zeros go only as far as the required decimals: 2.5 under "0.0##" has the fraction
    // "500" and ends as "2.5".
    while (static_cast<std::int32_t>(fraction.size()) > section.minDecimals && !fraction.empty() &&
           fraction.back() == '0')
        fraction.pop_back();
    // Works from the right so that earlier insertions don't shift the places still to come:
    // 1234567 becomes "1234,567" and then "1,234,567". Stopping at 0 keeps a comma off the front
    // of "123".
    if (section.thousands)
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(integer.size()) - 3; i > 0; i -= 3)
            integer.insert(static_cast<std::size_t>(i), ",");
    std::string number = integer;
    // Without decimals the point is left out too: 5 under "0.##" is "5".
    if (!fraction.empty()) number += "." + fraction;
    return section.prefix + number + section.suffix;
}

}  // namespace

std::string FormatNumber(const std::string& format, double value) {
    const std::vector<std::string> sections = SplitSections(format);
    std::size_t index = 0;
    bool sign = false;
    // A negative value uses the second section as written, so -5 under "0;(0)" is "(5)". If that
    // section is missing or empty, the first one is used with a minus before its prefix: -5 under
    // "$0" is "-$5".
    if (value < 0) {
        if (sections.size() > 1 && !sections[1].empty())
            index = 1;
        else
            sign = true;
    } else if (value == 0 && sections.size() > 2 && !sections[2].empty()) {
        // Zero has a section of its own only when a third one is present and not empty; otherwise
        // it is formatted like a positive value.
        index = 2;
    }
    const NumberSection section = ParseSection(sections[index]);
    // A section of plain text replaces the number: zero under "0;-0;'none'" shows "none".
    if (!section.hasDigits) return section.prefix + section.suffix;
    std::string text = FormatSection(section, std::fabs(value));
    // A negative value that rounds to zero shows no sign.
    if (sign && text.find_first_of("123456789") != std::string::npos) text.insert(0, "-");
    return text;
}

}  // namespace halvo::dbfw
