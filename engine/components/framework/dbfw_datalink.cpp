// Data sources and data links: joining links to a dataset and passing its
// data events on.
#include "dbfw_datalink.h"

#include <algorithm>
#include <unordered_set>

#include "dbfw_dataset.h"

namespace halvo::dbfw {

// ---------------------------------------------------------------------------
// DataSource

DataSource::DataSource(Component* owner) : Component(owner) {}

DataSource::~DataSource() {
    // Marked first, so RemoveLink does not resize the dataset's ring for each link that leaves.
    // Each SetDataSource(nullptr) takes its link out of links_, which is what ends the loop below.
    MarkDestroying();
    while (!links_.empty()) links_.back()->SetDataSource(nullptr);
    if (dataSet_ != nullptr) dataSet_->RemoveDataSource(*this);
    dataSet_ = nullptr;
}

// Walks from the dataset to its master source, on to that source's dataset, and so on. With A's
// master source on B and B's master source being this one, IsLinkedTo(A) is true at the second
// step. A null dataset gives false.
bool DataSource::IsLinkedTo(DataSet* dataSet) const {
    // A chain already running round elsewhere ends the walk: each dataset
    // is visited once.
    std::unordered_set<const DataSet*> seen;
    while (dataSet != nullptr && seen.insert(dataSet).second) {
        DataSource* master = dataSet->GetDataSource();
        if (master == nullptr) break;
        if (master == this) return true;
        dataSet = master->GetDataSet();
    }
    return false;
}

void DataSource::SetDataSet(DataSet* dataSet) {
    if (dataSet == dataSet_) return;
    // Checked before anything changes, so a refused dataset leaves the old link as it was.
    if (IsLinkedTo(dataSet)) RaiseDatabaseError(kCircularDataLinks);
    if (dataSet_ != nullptr) dataSet_->RemoveDataSource(*this);
    dataSet_ = dataSet;
    if (dataSet_ != nullptr) dataSet_->AddDataSource(*this);
    // Comes after AddDataSource, which sizes the ring for this source's links, so links that turn
    // active find their buffers there.
    NotifyLinkActive();
}

void DataSource::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    NotifyLinkActive();
}

void DataSource::NotifyLinkActive() {
    // Walks a copy, since a link's handlers may join or leave links and so change links_.
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links) link->UpdateState();
}

void DataSource::AddLink(DataLink& link) {
    links_.push_back(&link);
    // The ring grows to the new link's request before UpdateState can report the link active.
    if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
    link.UpdateState();
}

void DataSource::RemoveLink(DataLink& link) {
    links_.erase(std::remove(links_.begin(), links_.end(), &link), links_.end());
    if (dataSet_ != nullptr && !Destroying()) dataSet_->UpdateBufferCount();
}

void DataSource::NotifyDataEvent(DataEvent event, const DataEventInfo& info) {
    // A disabled source still passes deUpdateState: its links work out their active and editing
    // marks from it, while data events are held back.
    if (!enabled_ && event != deUpdateState) return;
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links) link->HandleDataEvent(event, info);
}

// ---------------------------------------------------------------------------
// DataLink

DataLink::~DataLink() {
    if (dataSource_ != nullptr) dataSource_->RemoveLink(*this);
}

void DataLink::SetDataSource(DataSource* source) {
    if (source == dataSource_) return;
    if (dataSource_ != nullptr) {
        DataSource* old = dataSource_;
        // Cleared before RemoveLink and UpdateState, so the link sees no dataset and reports
        // itself inactive. Moving between two open datasets therefore calls ActiveChanged twice,
        // once for leaving and once for joining.
        dataSource_ = nullptr;
        old->RemoveLink(*this);
        UpdateState();
    }
    dataSource_ = source;
    if (dataSource_ != nullptr) dataSource_->AddLink(*this);
}

DataSet* DataLink::GetDataSet() const { return dataSource_ == nullptr ? nullptr : dataSource_->GetDataSet(); }

void DataLink::SetBufferCount(std::int32_t count) {
    count = std::max(count, 1);
    if (count == bufferCount_) return;
    bufferCount_ = count;
    // The dataset takes the largest request of its links, so the ring changes only when this one
    // alters that maximum.
    if (DataSet* dataSet = GetDataSet(); dataSet != nullptr) dataSet->UpdateBufferCount();
}

std::int32_t DataLink::ActiveRecord() const {
    const DataSet* dataSet = GetDataSet();
    if (!active_ || dataSet == nullptr) return 0;
    return dataSet->activeRecord_ - firstRecord_;
}

std::int32_t DataLink::RecordCount() const {
    const DataSet* dataSet = GetDataSet();
    if (!active_ || dataSet == nullptr) return 0;
    // With 8 records in the ring, FirstRecord 5 and 5 buffers wanted, the link sees 3.
    return std::clamp(dataSet->recordCount_ - firstRecord_, 0, bufferCount_);
}

void DataLink::UpdateState() {
    const DataSet* dataSet = GetDataSet();
    const bool active = dataSource_ != nullptr && dataSource_->Enabled() && dataSet != nullptr && dataSet->Active();
    if (active != active_) {
        active_ = active;
        // The view restarts at the top of the ring, and UpdateRange then moves it to the active
        // buffer, before ActiveChanged lets the link read either.
        firstRecord_ = 0;
        UpdateRange();
        ActiveChanged();
    }
    // Testing active_ first matters: it is false when dataSet is null, so the pointer is not
    // followed then.
    const bool editing = active_ && (dataSet->State() == dsEdit || dataSet->State() == dsInsert ||
                                     dataSet->State() == dsSetKey);
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

void DataLink::UpdateRange() {
    const DataSet* dataSet = GetDataSet();
    if (!active_ || dataSet == nullptr) {
        firstRecord_ = 0;
        return;
    }
    const std::int32_t active = dataSet->activeRecord_;
    // Moves the view by the least that shows the active buffer: with 5 buffers, first 0 and active
    // 7, first becomes 3 and the link sees 3 to 7.
    if (active > firstRecord_ + bufferCount_ - 1) firstRecord_ = active - bufferCount_ + 1;
    if (active < firstRecord_) firstRecord_ = active;
    firstRecord_ = std::max(firstRecord_, 0);
}

void DataLink::HandleDataEvent(DataEvent event, const DataEventInfo& info) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_) return;
    switch (event) {
        case deFieldChange:
        case deRecordChange: RecordChanged(info.field); break;
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange: {
            const DataSet* dataSet = GetDataSet();
            std::int32_t count = 0;
            if (dataSet->State() != dsSetKey) {
                const std::int32_t active = dataSet->activeRecord_;
                // When the ring shifts, its records change position, so the view is shifted along
                // before it is tested. In a ring of 10 with 5 buffers, first 5 and active 9, one
                // step forward gives distance -1: first is 4, last 8, count 1, and the view ends
                // at 5 again.
                const std::int32_t first = firstRecord_ + (event == deDataSetScroll ? info.distance : 0);
                const std::int32_t last = first + bufferCount_ - 1;
                if (active > last)
                    count = active - last;
                else if (active < first)
                    count = active - first;
                // count is how far the view had to move to keep the active buffer in it, positive
                // towards later records; DataSetScrolled gets this, not the ring's own shift.
                firstRecord_ = std::max(first + count, 0);
            }
            if (event == deDataSetChange)
                DataSetChanged();
            else if (event == deDataSetScroll)
                DataSetScrolled(count);
            else
                LayoutChanged();
            break;
        }
        case deUpdateRecord: UpdateData(); break;
        case deCheckBrowseMode: CheckBrowseMode(); break;
        case dePropertyChange: PropertyChanged(); break;
        case deFieldListChange: FieldListChanged(); break;
        default: break;
    }
}

}  // namespace halvo::dbfw
