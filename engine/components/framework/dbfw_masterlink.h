// Master and detail data links of the dataset layer: how a detail dataset
// follows the current record of a master dataset.
//
// A DetailDataLink is a data link owned by a detail dataset and attached to
// its master's data source; GetDetailDataSet names the detail. The
// MasterDataLink adds the master's fields the detail follows, named in one
// text separated by ";", and two notifications: OnMasterChange when the
// master's current record (or one of those fields) changes while the link
// is active, OnMasterDisable when the link stops being active with the
// detail open.
//
// Master chains: a dataset's master is the source DataSet::GetDataSource()
// answers; every detail dataset (a table's MasterSource, a query's
// DataSource) overrides it. Linking a source whose chain of masters,
// followed to its end, reaches the detail itself would let data events run
// round in a cycle; CheckNotLinkedBack refuses it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dbfw_datalink.h"

namespace halvo::dbfw {

class DataSet;
class Field;

class DetailDataLink : public DataLink {
public:
    // The dataset that follows the link's source (none here).
    virtual DataSet* GetDetailDataSet() const { return nullptr; }
};

class MasterDataLink;
using MasterLinkEvent = std::function<void(MasterDataLink& sender)>;

class MasterDataLink : public DetailDataLink {
public:
    // The detail owns the link and outlives it.
    explicit MasterDataLink(DataSet& detail) : detail_(detail) {}

    DataSet* GetDetailDataSet() const override { return &detail_; }

    // The master's field names separated by ";" (spaces around a name are
    // ignored). A change takes the fields again as ActiveChanged does.
    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const std::string& names);
    // The master's fields named by FieldNames, in order; empty while the
    // link is inactive.
    const std::vector<Field*>& Fields() const { return fields_; }

    MasterLinkEvent OnMasterChange;
    MasterLinkEvent OnMasterDisable;

protected:
    // Takes the fields from the master (an unknown name raises the
    // master's "Field '%s' does not exist" and leaves no fields); then, with
    // the detail open, OnMasterChange when active with fields, else
    // OnMasterDisable.
    void ActiveChanged() override;
    // A new layout of the master may have new field objects.
    void LayoutChanged() override { ActiveChanged(); }
    // OnMasterChange for a whole-record change or a change of one of the
    // fields, unless the master is in set-key state or the detail closed.
    void RecordChanged(Field* field) override;
    // The detail posts or cancels before the master moves.
    void CheckBrowseMode() override;

private:
    DataSet& detail_;
    std::string fieldNames_;
    std::vector<Field*> fields_;
};

// The dataset's fields named in the text, separated by ";" (spaces around a
// name ignored, empty names skipped); an unknown name raises the dataset's
// "Field '%s' does not exist".
std::vector<Field*> GetFieldList(const DataSet& dataSet, const std::string& names);

// Whether the source's dataset, or any dataset up its chain of masters, is
// the detail. A chain that runs round without reaching the detail ends the
// walk.
bool IsLinkedBack(const DataSet& detail, const DataSource* source);
// Raises "Circular data links are not allowed" when IsLinkedBack.
void CheckNotLinkedBack(const DataSet& detail, const DataSource* source);

}  // namespace halvo::dbfw
