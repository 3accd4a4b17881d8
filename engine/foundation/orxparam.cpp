// Parameter values and parameter lists.
#include "orxparam.h"

#include "orxcommon_stream.h"
#include "orxstring_collate.h"
#include "orxtype.h"

namespace halvo {

// ---------------------------------------------------------------------------
// TORXParamValue

TORXParamValue::TORXParamValue() = default;

void TORXParamValue::RaiseParamError(const std::string& reason) const {
    throw EORXException(errc::Value, FormatEngineMessage("An error occurred with the %s %s (%s)",
                                                         {"parameter", name_, reason}));
}

// The text goes only into the general error. The form without the storing flag leaves it out and
// identifies the parameter by name instead.
void TORXParamValue::RaiseTruncationError(const std::string& text, bool storing) const {
    if (storing) TORXContainedValue::RaiseTruncationError(text, storing);
    RaiseParamError("The value would result in truncation");
}

void TORXParamValue::RaiseOutOfRangeError(const std::string& text, bool storing) const {
    if (storing) TORXContainedValue::RaiseOutOfRangeError(text, storing);
    RaiseParamError(
        FormatEngineMessage("The value is out of the range of permissible values for the %s type",
                            {DataTypeName(GetDataType(), GetSubType())}));
}

void TORXParamValue::RaiseConversionError(const std::string& text, bool storing) const {
    if (storing) TORXContainedValue::RaiseConversionError(text, storing);
    RaiseParamError("A conversion error occurred");
}

void TORXParamValue::SaveToStream(TORXMemoryStream& stream) const {
    SaveToStreamWithHeader(stream, true);
}

void TORXParamValue::LoadFromStream(TORXMemoryStream& stream) {
    LoadFromStreamWithHeader(stream, true);
}

// LoadFromStreamWithHeader reads these fields back in the same order, and nothing in the stream
// marks them, so a change to one side needs the same change in the other.
void TORXParamValue::SaveToStreamWithHeader(TORXMemoryStream& stream, bool with_header) const {
    if (with_header) {
        stream.WriteInt32(mode_);
        stream.WriteString(name_);
        stream.WriteInt32(GetDataType());
        stream.WriteInt32(GetSubType());
        stream.WriteInt32(GetLengthLimit());
        stream.WriteInt32(GetScale());
        stream.WriteInt32(GetCollation());
    }
    // The qualified call is needed: a plain SaveToStream would reach this class's override, which
    // calls back here with a header, without end.
    TORXContainedValue::SaveToStream(stream);
}

void TORXParamValue::LoadFromStreamWithHeader(TORXMemoryStream& stream, bool with_header) {
    // Without a header the mode, name and type description stay as they are and only the body is
    // read.
    if (with_header) {
        mode_ = stream.ReadInt32();
        name_ = stream.ReadString();
        // Read into locals first, because the old value has to be cleared before any of these are
        // applied.
        const std::int32_t type = stream.ReadInt32();
        const std::int32_t subtype = stream.ReadInt32();
        const std::int32_t length = stream.ReadInt32();
        const std::int32_t scale = stream.ReadInt32();
        const std::int32_t collation = stream.ReadInt32();
        // The old data is cleared under the old descriptor, so that the new
        // one (outside input) never sizes data that the body does not bring.
        SetNull(true);
        SetDataType(type);
        SetSubType(subtype);
        SetDataLength(length);
        SetScale(scale);
        SetCollation(collation);
    }
    TORXContainedValue::LoadFromStream(stream);
}

// ---------------------------------------------------------------------------
// TORXParamValues

TORXValue* TORXParamValues::CreateValue(std::int32_t) { return new TORXParamValue(); }

void TORXParamValues::RaiseParamNotFound(std::string_view name) const {
    throw EORXException(errc::DoesNotExist,
                        FormatEngineMessage("The %s %s does not exist", {"parameter", name}));
}

namespace {
bool IsOutputMode(std::int32_t mode) {
    return mode == pmOut || mode == pmInOut || mode == pmResult;
}
}  // namespace

void TORXParamValues::SaveOutputValues(TORXMemoryStream& stream) const {
    for (std::int32_t i = 0; i < GetCount(); ++i) {
        // Values in the list that are not parameters are passed over, here and when loading.
        const auto* p = dynamic_cast<const TORXParamValue*>(GetValue(i));
        if (p != nullptr && IsOutputMode(p->GetParamMode())) p->SaveToStreamWithHeader(stream, false);
    }
}

// The stream carries neither count nor names, so the receiving list needs the same output
// parameters in the same order as the saving one. With modes pmIn, pmOut, pmInOut the first body
// goes to the second parameter and the next to the third.
void TORXParamValues::LoadOutputValues(TORXMemoryStream& stream) {
    for (std::int32_t i = 0; i < GetCount(); ++i) {
        auto* p = dynamic_cast<TORXParamValue*>(GetValue(i));
        if (p != nullptr && IsOutputMode(p->GetParamMode())) p->LoadFromStreamWithHeader(stream, false);
    }
}

// Searches from the front, so of two parameters with the same name the later one is not found.
TORXParamValue& TORXParamValues::FindParam(std::string_view name) const {
    for (std::int32_t i = 0; i < GetCount(); ++i) {
        auto* p = dynamic_cast<TORXParamValue*>(GetValue(i));
        if (p != nullptr && SameTextNoCase(p->GetParamName(), name)) return *p;
    }
    // The virtual call comes first, to let a derived list raise an error of its own.
    RaiseParamNotFound(name);
    // An override that returned: the error of this class.
    TORXParamValues::RaiseParamNotFound(name);
}

void TORXParamValues::Clear() {
    // For a list that does not own its values this does nothing, and the entries stay in place.
    if (GetOwnsValues()) FreeValues();
}

// While a base constructor runs, virtual calls do not reach this class's OwnsValues, so the
// ownership flag is set explicitly here.
TORXReferencedParamValues::TORXReferencedParamValues() { InitOwnsValues(false); }

}  // namespace halvo
