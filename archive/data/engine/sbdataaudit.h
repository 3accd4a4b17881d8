// What the archive's query and table classes add to a dataset, shared by
// both: the zero defaults of a new row, the audit stamps of a post and the
// automatic binding to the data set that is open; `TsbAuditedDataSet` is
// their common base over the engine's query or table.
//
// Audit columns, found by name ignoring case: "Date Created", "Date
// Modified", "User Created Code", "User Modified Code". Dates and times are
// the local wall clock (the foundation's, which tests replace) to the
// millisecond. The user columns are stamped only when the dataset's
// database component is exactly a `tsbdatabase` (not a subclass, not a
// plain TORXDatabase): its `Username`.
#pragma once

#include <string>

namespace halvo {

namespace dbfw {
class Component;
class DataSet;
class Field;
}  // namespace dbfw
class TORXDatabase;
class TORXDBDataSet;

inline constexpr char kDateCreatedField[] = "Date Created";
inline constexpr char kDateModifiedField[] = "Date Modified";
inline constexpr char kUserCreatedField[] = "User Created Code";
inline constexpr char kUserModifiedField[] = "User Modified Code";

// The field of the name compared with every field's name in turn, ignoring
// case; null when none.
dbfw::Field* FindFieldNoCase(const dbfw::DataSet& dataSet, const std::string& name);

// Sets the field to the current local date and time.
void StampNow(dbfw::Field& field);

// Before the new-record event: for every field that is not read-only, "Date
// Created" gets the current time; Integer fields 0, Float and Currency 0.0,
// Boolean False; other types stay as they are.
void ApplyNewRecordDefaults(dbfw::DataSet& dataSet);

// Before a post in edit or insert state: "Date Created" when still empty,
// "Date Modified" always; the user columns from the database (null: none).
void StampAuditColumns(dbfw::DataSet& dataSet, const TORXDatabase* database);

// Before opening: the current names, when not empty, become the dataset's
// session and database names.
void ApplyCurrentNames(TORXDBDataSet& dataSet, const std::string& sessionName, const std::string& databaseName);

// The additions over an engine dataset class (TORXQuery or TORXTable): the
// audit stamps on post, zero defaults for new rows and, while
// `AutoGetSessionandDB` is set, the automatic binding to the current names.
// Each class has its own pair of current names, process-wide, starting
// empty; an empty name leaves the dataset's own name alone.
template <class Base>
class TsbAuditedDataSet : public Base {
public:
    explicit TsbAuditedDataSet(dbfw::Component* owner = nullptr) : Base(owner) {}

    bool MarkModifiedCreatedTimestamp() const { return markModifiedCreatedTimestamp_; }
    void SetMarkModifiedCreatedTimestamp(bool value) { markModifiedCreatedTimestamp_ = value; }
    bool AutoGetSessionandDB() const { return autoGetSessionandDB_; }
    void SetAutoGetSessionandDB(bool value) { autoGetSessionandDB_ = value; }

    // The names every dataset of the class with AutoGetSessionandDB takes
    // when it opens.
    static const std::string& CurrentSessionName() { return Names().Session; }
    static void SetCurrentSessionName(const std::string& name) { Names().Session = name; }
    static const std::string& CurrentDatabaseName() { return Names().Database; }
    static void SetCurrentDatabaseName(const std::string& name) { Names().Database = name; }

    // Opening: the current names first (when set and AutoGetSessionandDB).
    void SetActive(bool active) override {
        if (active && !this->Active() && autoGetSessionandDB_)
            ApplyCurrentNames(*this, Names().Session, Names().Database);
        Base::SetActive(active);
    }
    // The audit stamps (in edit or insert state, with
    // MarkModifiedCreatedTimestamp), then the inherited post.
    void Post() override {
        if (markModifiedCreatedTimestamp_) StampAuditColumns(*this, this->Database());
        Base::Post();
    }

protected:
    // The zero defaults, then the inherited operation (the new-record
    // event).
    void DoOnNewRecord() override {
        ApplyNewRecordDefaults(*this);
        Base::DoOnNewRecord();
    }

private:
    struct TNames {
        std::string Session;
        std::string Database;
    };
    static TNames& Names() {
        static TNames names;
        return names;
    }

    bool markModifiedCreatedTimestamp_ = true;
    bool autoGetSessionandDB_ = true;
};

}  // namespace halvo
