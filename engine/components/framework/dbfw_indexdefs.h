// Index definitions of the dataset layer: what a dataset tells about the
// indexes of its source, and finding the index for a list of fields.
//
// Field lists are texts of names separated by ";". Names compare ignoring
// case, as the engine's column names do; spaces around a name are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_defs.h"

namespace halvo::dbfw {

using IndexOptions = std::uint32_t;
constexpr IndexOptions ixPrimary = 1;
constexpr IndexOptions ixUnique = 2;

// One index of a dataset's source.
class IndexDef {
public:
    IndexDef() = default;
    IndexDef(std::string name, std::string fields, IndexOptions options)
        : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    // The key fields in key order.
    const std::string& Fields() const { return fields_; }
    void SetFields(const std::string& fields) { fields_ = fields; }
    // The key fields sorted descending.
    const std::string& DescFields() const { return descFields_; }
    void SetDescFields(const std::string& fields) { descFields_ = fields; }
    // The key fields compared ignoring case.
    const std::string& CaseInsFields() const { return caseInsFields_; }
    void SetCaseInsFields(const std::string& fields) { caseInsFields_ = fields; }
    IndexOptions Options() const { return options_; }
    void SetOptions(IndexOptions options) { options_ = options; }
    bool operator==(const IndexDef&) const = default;

private:
    std::string name_;
    std::string fields_;
    std::string descFields_;
    std::string caseInsFields_;
    IndexOptions options_ = 0;
};

class IndexDefs : public DefCollection {
public:
    IndexDefs() = default;
    IndexDefs(const IndexDefs& other) : DefCollection() { Assign(other); }
    IndexDefs& operator=(const IndexDefs& other) {
        Assign(other);
        return *this;
    }

    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    IndexDef& operator[](std::int32_t index) const { return *items_.at(static_cast<std::size_t>(index)); }
    IndexDef& Add(const IndexDef& def);
    void Clear() {
        items_.clear();
        Changed();
    }
    // Copies the other's definitions (not its Updated flag nor its handler).
    void Assign(const IndexDefs& other);
    // The definition of the name ignoring case, or null.
    IndexDef* Find(const std::string& name) const;

    // The first definition whose fields equal, or begin with, the given
    // ones; with caseInsensitive, only one that compares all of them
    // ignoring case. Null on a miss.
    IndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;
    // As GetIndexForFields, case-sensitive; a miss raises "No index for the
    // fields '<fields>'".
    IndexDef& FindIndexForFields(const std::string& fields) const;

    // Whether the definitions match the source (a dataset reads them again
    // when not).
    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }

private:
    std::vector<std::unique_ptr<IndexDef>> items_;
    bool updated_ = false;
};

// The names of a ";"-separated field list, each without the spaces around
// it; empty names are skipped.
std::vector<std::string> SplitFieldNames(const std::string& fields);

}  // namespace halvo::dbfw
