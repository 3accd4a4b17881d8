// Master and detail data links: the master's fields a detail follows, the
// change and disable notifications, and the check against circular chains.
#include "dbfw_masterlink.h"

#include <unordered_set>

#include "dbfw_dataset.h"
#include "dbfw_indexdefs.h"

namespace halvo::dbfw {

std::vector<Field*> GetFieldList(const DataSet& dataSet, const std::string& names) {
    std::vector<Field*> fields;
    for (const std::string& name : SplitFieldNames(names)) fields.push_back(&dataSet.FieldByName(name));
    return fields;
}

bool IsLinkedBack(const DataSet& detail, const DataSource* source) {
    // The chain already present may itself be a cycle (a source can be
    // given a dataset behind the links' backs); each dataset is visited
    // once.
    std::unordered_set<const DataSet*> seen;
    while (source != nullptr) {
        const DataSet* dataSet = source->GetDataSet();
        if (dataSet == nullptr) return false;
        if (dataSet == &detail) return true;
        if (!seen.insert(dataSet).second) return false;
        source = dataSet->GetDataSource();
    }
    return false;
}

void CheckNotLinkedBack(const DataSet& detail, const DataSource* source) {
    if (IsLinkedBack(detail, source)) RaiseDatabaseError(kCircularDataLinks);
}

void MasterDataLink::SetFieldNames(const std::string& names) {
    if (names == fieldNames_) return;
    fieldNames_ = names;
    ActiveChanged();
}

void MasterDataLink::ActiveChanged() {
    fields_.clear();
    if (Active()) {
        try {
            fields_ = GetFieldList(*GetDataSet(), fieldNames_);
        } catch (...) {
            fields_.clear();
            throw;
        }
    }
    if (!detail_.Active() || detail_.Destroying()) return;
    if (Active() && !fields_.empty()) {
        if (OnMasterChange) OnMasterChange(*this);
    } else if (OnMasterDisable) {
        OnMasterDisable(*this);
    }
}

void MasterDataLink::RecordChanged(Field* field) {
    if (GetDataSet()->State() == dsSetKey || !detail_.Active() || fields_.empty()) return;
    if (field != nullptr) {
        bool ours = false;
        for (Field* own : fields_) ours = ours || own == field;
        if (!ours) return;
    }
    if (OnMasterChange) OnMasterChange(*this);
}

void MasterDataLink::CheckBrowseMode() {
    if (detail_.Active()) detail_.CheckBrowseMode();
}

}  // namespace halvo::dbfw
