// Fields of the dataset layer: the field definitions a dataset reads from
// its source, and the field objects through which programs read and write
// the active record.
//
// A field holds no data: it reads and writes the dataset's active record
// buffer through DataSet::GetFieldData and SetFieldData, in the native
// buffer forms below. A data field (FieldNo > 0) stands for a column of the
// source; a calculated field (FieldNo <= 0) is kept in the record's
// calculated area and filled by OnCalcFields.
//
// Native buffer forms (DataSize bytes):
//   ftString, ftFixedChar, ftGuid  the characters and a zero byte (Size + 1)
//   ftVarBytes                     16-bit length, then the bytes (Size + 2)
//   ftBytes                        the bytes (Size)
//   ftBoolean                      16 bits, 0 or -1
//   ftSmallint, ftWord             16 bits
//   ftInteger, ftAutoInc           32 bits
//   ftDate                         32-bit day number (0001-01-01 is day 1)
//   ftTime                         32-bit milliseconds since midnight
//   ftLargeint                     64 bits
//   ftFloat, ftCurrency            a double
//   ftBCD                          TORXBcd of precision 32, scale = Size
//   ftDateTime                     a double holding the millisecond count
//                                  (day number * 86,400,000 + time)
//   large objects                  none: read and written through streams
//
// Texts are locale-free: "True"/"False", yyyy-mm-dd, hh:mm:ss, and the
// engine's number forms. Locale forms belong to the user interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_component.h"
#include "dbfw_defs.h"
#include "dbfw_events.h"
#include "dbfw_params.h"
#include "orxcommon_stream.h"
#include "orxvalue.h"

namespace halvo::dbfw {

class DataSet;
class Field;

enum FieldKind : std::int32_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

// Open modes of a large-object field's stream.
enum BlobStreamMode : std::int32_t { bmRead, bmWrite, bmReadWrite };

// True for the large-object types.
bool IsBlobType(FieldType type);
// Bytes of the native buffer form of a field of the type and size.
std::int32_t NativeDataSize(FieldType type, std::int32_t size);

// One column of the dataset's source.
class FieldDef {
public:
    FieldDef(std::string name, FieldType type, std::int32_t size, std::int32_t fieldNo)
        : name_(std::move(name)), dataType_(type), size_(size), fieldNo_(fieldNo) {}

    const std::string& Name() const { return name_; }
    FieldType DataType() const { return dataType_; }
    std::int32_t Size() const { return size_; }
    std::int32_t FieldNo() const { return fieldNo_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }

private:
    std::string name_;
    FieldType dataType_;
    std::int32_t size_;
    std::int32_t fieldNo_;
    bool readOnly_ = false;
    bool required_ = false;
};

// The field definitions of a dataset, numbered from 1 in order.
class FieldDefs : public DefCollection {
public:
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    FieldDef& operator[](std::int32_t index) const { return *items_.at(index); }
    // Appends a definition numbered Count() + 1.
    FieldDef& Add(const std::string& name, FieldType type, std::int32_t size = 0);
    void Clear() {
        items_.clear();
        Changed();
    }
    // The definition of the name ignoring case, or null.
    FieldDef* Find(const std::string& name) const;

    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }

private:
    std::vector<std::unique_ptr<FieldDef>> items_;
    bool updated_ = false;
};

using FieldNotifyEvent = std::function<void(Field& sender)>;

// A field of a dataset. Made with an owner (the dataset itself for default
// fields, else any component) and attached with SetDataSet.
class Field : public Component {
public:
    Field(Component* owner, FieldType type, std::int32_t size = 0);
    ~Field() override;

    DataSet* GetDataSet() const { return dataSet_; }
    // Detaches from the old dataset and attaches to the new one; both must
    // be closed.
    void SetDataSet(DataSet* dataSet);

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    FieldType DataType() const { return dataType_; }
    std::int32_t Size() const { return size_; }
    void SetSize(std::int32_t size);
    FieldKind GetFieldKind() const { return fieldKind_; }
    void SetFieldKind(FieldKind kind);
    bool Calculated() const { return fieldKind_ == fkCalculated || fieldKind_ == fkLookup; }
    // > 0: the source column's number; <= 0: a calculated field.
    std::int32_t FieldNo() const { return fieldNo_; }
    // Offset of a calculated field in the calculated area.
    std::int32_t Offset() const { return offset_; }
    std::int32_t DataSize() const { return NativeDataSize(dataType_, size_); }

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    // The label shown for the field; the field name when none was set.
    const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
    const std::string& DisplayName() const { return DisplayLabel(); }
    std::int32_t DisplayWidth() const;
    void SetDisplayWidth(std::int32_t width) { displayWidth_ = width; }
    // Numeric display format: sections "positive;negative;zero" of digit
    // placeholders 0 and #, "." and "," (thousands) and literal text.
    const std::string& DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const std::string& format) { displayFormat_ = format; }
    const std::string& Origin() const { return origin_; }
    void SetOrigin(const std::string& origin) { origin_ = origin; }

    // Reads the native form of the field in the current record into the
    // buffer (null: only the test); false when the field has no value.
    bool GetData(void* buffer) const;
    // Writes the native form (null: NULL) into the current record.
    void SetData(const void* buffer);
    // OnValidate for the native form about to be stored.
    void Validate(const void* buffer);
    // OnChange after the field's value changed.
    void Change();

    bool IsNull() const;
    void Clear() { SetData(nullptr); }

    virtual std::string AsString() const;
    virtual void SetAsString(const std::string& text);
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t value);
    std::int64_t AsLargeInt() const;
    void SetAsLargeInt(std::int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    // A Decimal: the value times 10,000.
    std::int64_t AsCurrency() const;
    void SetAsCurrency(std::int64_t scaled);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    // An OLE date: days since 1899-12-30, the fraction the time of day.
    double AsDateTime() const;
    void SetAsDateTime(double value);
    TORXBcd AsBCD() const;
    void SetAsBCD(const TORXBcd& value);
    virtual TORXBytes AsBytes() const;
    virtual void SetAsBytes(const TORXBytes& bytes);
    // The value as a variant (empty-null for NULL).
    virtual TORXVariant Value() const;
    void SetValue(const TORXVariant& value);

    // The value before the edit began (the record as read), and the value
    // being written.
    TORXVariant OldValue() const;
    TORXVariant NewValue() const;
    void SetNewValue(const TORXVariant& value);
    void SetOldValue(const TORXVariant& value);

    // AsString with the display format applied to numbers.
    std::string DisplayText() const;

    FieldNotifyEvent OnChange;
    std::function<void(Field& sender, const void* buffer)> OnValidate;

    // A large-object field forgets that a stream wrote it (every record
    // change); other fields hold no such mark.
    virtual void ClearBlobModified() {}

    // A native buffer of the field's data size: on the stack up to
    // kInlineSize bytes, on the heap beyond. Zero-filled with one spare byte.
    class NativeBuffer {
    public:
        static constexpr std::size_t kInlineSize = 256;
        explicit NativeBuffer(std::int32_t dataSize);
        std::uint8_t* data() { return heap_.empty() ? inline_ : heap_.data(); }
        const std::uint8_t* data() const { return heap_.empty() ? inline_ : heap_.data(); }
        std::uint8_t operator[](std::size_t i) const { return data()[i]; }

    private:
        std::uint8_t inline_[kInlineSize];
        std::vector<std::uint8_t> heap_;
    };

protected:
    friend class DataSet;
    void Bind(std::int32_t fieldNo, std::int32_t offset) {
        fieldNo_ = fieldNo;
        offset_ = offset;
    }
    // Reads the native form into the buffer; false when NULL.
    bool ReadNative(NativeBuffer& buffer) const;
    // The engine value of the field's type that reads convert through, made
    // once and reused by every read.
    TORXValue& ReadValue() const;
    [[noreturn]] void RaiseTypeError(const char* asWhat) const;

private:
    DataSet* dataSet_ = nullptr;
    std::string fieldName_;
    FieldType dataType_;
    std::int32_t size_;
    FieldKind fieldKind_ = fkData;
    std::int32_t fieldNo_ = 0;
    std::int32_t offset_ = 0;
    bool readOnly_ = false;
    bool required_ = false;
    std::string displayLabel_;
    std::int32_t displayWidth_ = 0;
    std::string displayFormat_;
    std::string origin_;
    // ReadValue's value and the type and size it was made for.
    mutable std::unique_ptr<TORXContainedValue> readValue_;
    mutable FieldType readValueType_ = ftUnknown;
    mutable std::int32_t readValueSize_ = 0;
};

// A large-object field: its data goes through the dataset's BLOB stream.
class BlobField : public Field {
public:
    BlobField(Component* owner, FieldType type) : Field(owner, type, 0) {}

    // Set by a stream that wrote the field; cleared by post, cancel and
    // every record change.
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }
    void ClearBlobModified() override { modified_ = false; }

    // Replaces the field's data by the source's bytes from its position.
    void LoadFromStream(TORXStream& source);
    // Appends the field's data to the target.
    void SaveToStream(TORXStream& target) const;
    TORXBytes AsBytes() const override;
    void SetAsBytes(const TORXBytes& bytes) override;
    std::string AsString() const override;
    void SetAsString(const std::string& text) override;
    TORXVariant Value() const override;

private:
    bool modified_ = false;
};

// Formats the number by a display format (see Field::DisplayFormat).
std::string FormatNumber(const std::string& format, double value);

}  // namespace halvo::dbfw
