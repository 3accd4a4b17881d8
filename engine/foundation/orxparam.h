// Parameter values: typed values with a name and a mode, and their lists,
// whose stream form external modules and client/server requests exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orxvalue.h"

namespace halvo {

// Parameter modes.
enum : std::int32_t {
    pmNone = 0,
    pmIn = 1,
    pmOut = 2,
    pmInOut = 3,
    pmResult = 4,
};

// A contained value that also carries a name and a mode, and enforces its
// declared length.
class TORXParamValue : public TORXContainedValue {
public:
    TORXParamValue();

    bool ChecksDeclaredLength() const override { return true; }

    // With the storing flag: the general value error; without it the error
    // names the parameter.
    [[noreturn]] void RaiseTruncationError(const std::string& text, bool storing) const override;
    [[noreturn]] void RaiseOutOfRangeError(const std::string& text, bool storing) const override;
    [[noreturn]] void RaiseConversionError(const std::string& text, bool storing) const override;

    void SaveToStream(TORXMemoryStream& stream) const override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    // The header is mode, name, type, subtype, declared length, scale and
    // collation; the value body follows always.
    virtual void SaveToStreamWithHeader(TORXMemoryStream& stream, bool with_header) const;
    virtual void LoadFromStreamWithHeader(TORXMemoryStream& stream, bool with_header);

    std::int32_t GetParamMode() const { return mode_; }
    void SetParamMode(std::int32_t mode) { mode_ = mode; }
    const std::string& GetParamName() const { return name_; }
    void SetParamName(std::string_view name) { name_ = name; }

private:
    [[noreturn]] void RaiseParamError(const std::string& reason) const;

    std::int32_t mode_ = pmNone;
    std::string name_;
};

// An owning list of parameter values.
class TORXParamValues : public TORXValues {
public:
    TORXValue* CreateValue(std::int32_t index) override;

    // Error 401 "The parameter <name> does not exist".
    [[noreturn]] virtual void RaiseParamNotFound(std::string_view name) const;
    // The output form: the value bodies of the OUT, INOUT and result
    // parameters in list order, without count or headers.
    virtual void SaveOutputValues(TORXMemoryStream& stream) const;
    virtual void LoadOutputValues(TORXMemoryStream& stream);

    // The first parameter whose name matches ignoring case and trailing
    // blanks; raises error 401 when there is none.
    TORXParamValue& FindParam(std::string_view name) const;
    // An owning list frees all its values; count 0.
    void Clear();

    TORXParamValue& Param(std::int32_t index) const {
        return static_cast<TORXParamValue&>(*GetValue(index));
    }
};

// A parameter list whose values belong to another list and are never freed
// by it.
class TORXReferencedParamValues : public TORXParamValues {
public:
    TORXReferencedParamValues();
    bool OwnsValues() const override { return false; }
};

}  // namespace halvo
