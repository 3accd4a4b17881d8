// Data links of the dataset layer: a data source joins one dataset to any
// number of data links (controls, grids, detail datasets); the dataset's
// data events reach every link through it.
//
// A link asks for a number of record buffers (BufferCount): the dataset
// keeps a ring as large as the largest request of its links. A link sees
// the ring through FirstRecord (the buffer shown first) and ActiveRecord
// (the dataset's active buffer, relative to FirstRecord).
#pragma once

#include <cstdint>
#include <vector>

#include "dbfw_component.h"

namespace halvo::dbfw {

class DataSet;
class DataLink;
class Field;

enum DataEvent : std::int32_t {
    deFieldChange,       // info: the field
    deRecordChange,      // info: the field or null
    deDataSetChange,
    deDataSetScroll,     // info: the scroll distance
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
};

// The information passed with a data event.
struct DataEventInfo {
    Field* field = nullptr;
    std::int32_t distance = 0;
};

// The refusal of a link that would make a chain of masters run round.
inline constexpr const char kCircularDataLinks[] = "Circular data links are not allowed";

class DataSource : public Component {
public:
    explicit DataSource(Component* owner = nullptr);
    ~DataSource() override;

    DataSet* GetDataSet() const { return dataSet_; }
    // Raises kCircularDataLinks when the dataset reaches this source through
    // its chain of master sources.
    void SetDataSet(DataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Whether the dataset reaches this source through its master sources.
    bool IsLinkedTo(DataSet* dataSet) const;

    std::int32_t LinkCount() const { return static_cast<std::int32_t>(links_.size()); }
    DataLink& Links(std::int32_t index) const { return *links_.at(index); }

private:
    friend class DataSet;
    friend class DataLink;
    void AddLink(DataLink& link);
    void RemoveLink(DataLink& link);
    // From the dataset: passes the event to every link.
    void NotifyDataEvent(DataEvent event, const DataEventInfo& info);
    void NotifyLinkActive();

    DataSet* dataSet_ = nullptr;
    std::vector<DataLink*> links_;
    bool enabled_ = true;
};

class DataLink {
public:
    DataLink() = default;
    virtual ~DataLink();
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    DataSource* GetDataSource() const { return dataSource_; }
    void SetDataSource(DataSource* source);
    DataSet* GetDataSet() const;
    // The source is enabled and its dataset open.
    bool Active() const { return active_; }
    // Buffers the link wants to see at once (at least 1).
    std::int32_t BufferCount() const { return bufferCount_; }
    void SetBufferCount(std::int32_t count);
    // The dataset's active buffer relative to FirstRecord.
    std::int32_t ActiveRecord() const;
    // Buffers the link sees (at most BufferCount).
    std::int32_t RecordCount() const;
    // The ring position shown first.
    std::int32_t FirstRecord() const { return firstRecord_; }
    bool Editing() const { return editing_; }

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(std::int32_t /*distance*/) { DataSetChanged(); }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(Field* /*field*/) {}
    virtual void UpdateData() {}
    virtual void EditingChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void PropertyChanged() {}
    virtual void FieldListChanged() {}

private:
    friend class DataSource;
    friend class DataSet;
    void HandleDataEvent(DataEvent event, const DataEventInfo& info);
    void UpdateState();
    // Keeps FirstRecord such that the active buffer is in view.
    void UpdateRange();

    DataSource* dataSource_ = nullptr;
    std::int32_t bufferCount_ = 1;
    std::int32_t firstRecord_ = 0;
    bool active_ = false;
    bool editing_ = false;
};

}  // namespace halvo::dbfw
