// Parameters and their list: values, binding, lookup by name and the update
// bracket.
#include "dbfw_params.h"

#include "dbfw_errors.h"
#include "orxstring_collate.h"

namespace halvo::dbfw {

// Holds parameter values with their bound flag, and reports additions and removals in the list
// through one function, Changed. While a bracket is open Changed only sets a flag; the EndUpdate
// that brings the count to zero calls it again, which raises OnChange once. Setting a value on a
// Param raises nothing.
void Param::SetValue(TORXVariant value) {
    value_ = std::move(value);
    // A null value still counts as bound; only the empty one unbinds.
    bound_ = !std::holds_alternative<TORXVariantEmpty>(value_);
}

bool Param::IsNull() const {
    return std::holds_alternative<TORXVariantEmpty>(value_) || std::holds_alternative<TORXVariantNull>(value_);
}

void Param::Assign(const Param& other) {
    if (&other == this) return;
    name_ = other.name_;
    dataType_ = other.dataType_;
    paramType_ = other.paramType_;
    value_ = other.value_;
    bound_ = other.bound_;
    size_ = other.size_;
}

void Params::Changed() {
    if (updateCount_ > 0) {
        changedInBracket_ = true;
        return;
    }
    if (OnChange) OnChange(*this);
}

void Params::EndUpdate() {
    // An unmatched call is ignored, so the count cannot go negative.
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && changedInBracket_) {
        // Reset before the event, so a handler that opens its own bracket starts with a clear
        // flag.
        changedInBracket_ = false;
        Changed();
    }
}

Param& Params::Add(std::unique_ptr<Param> param) {
    items_.push_back(std::move(param));
    Param& added = *items_.back();
    Changed();
    return added;
}

Param& Params::CreateParam(FieldType type, const std::string& name, ParamType paramType) {
    auto param = std::make_unique<Param>(paramType);
    param->SetName(name);
    param->SetDataType(type);
    return Add(std::move(param));
}

void Params::Clear() {
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

Param* Params::FindParam(const std::string& name) const {
    for (const auto& item : items_)
        if (SameTextNoCase(item->Name(), name)) return item.get();
    return nullptr;
}

Param& Params::ParamByName(const std::string& name) const {
    Param* found = FindParam(name);
    if (found == nullptr) RaiseDatabaseError("Parameter '" + name + "' not found");
    return *found;
}

// Assign copies the name too, so the target takes the other list's spelling. OnChange is not
// raised.
void Params::AssignValues(const Params& other) {
    for (const auto& item : other.items_)
        if (Param* target = FindParam(item->Name())) target->Assign(*item);
}

}  // namespace halvo::dbfw
