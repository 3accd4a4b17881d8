// The audit stamps, zero defaults and automatic binding of the archive's
// query and table classes.
#include "sbdataaudit.h"

#include <typeinfo>

#include "dbfw_dataset.h"
#include "orxcomps_dataset.h"
#include "orxdatetime.h"
#include "orxstring_collate.h"
#include "sbdatabase.h"

namespace halvo {

// Walks the fields in order and returns the first match. The pointer is to the dataset's own
// field, so the caller must not delete it.
dbfw::Field* FindFieldNoCase(const dbfw::DataSet& dataSet, const std::string& name) {
    for (std::int32_t i = 0; i < dataSet.FieldCount(); ++i) {
        dbfw::Field& field = dataSet.Fields(i);
        if (SameTextNoCase(field.FieldName(), name)) return &field;
    }
    return nullptr;
}

// A date-time field takes the raw millisecond count through SetData; every other type goes through
// the OLE date conversion.
void StampNow(dbfw::Field& field) {
    const std::int64_t now = CurrentTimestamp(false);
    if (field.DataType() == dbfw::ftDateTime) {
        // The native form is the millisecond count itself: no rounding.
        const double native = static_cast<double>(now);
        field.SetData(&native);
    } else {
        field.SetAsDateTime(TimestampToOleDate(now));
    }
}

void ApplyNewRecordDefaults(dbfw::DataSet& dataSet) {
    for (std::int32_t i = 0; i < dataSet.FieldCount(); ++i) {
        dbfw::Field& field = dataSet.Fields(i);
        if (field.ReadOnly()) continue;
        // A date-time column then reaches the default branch of the switch below, so its stamp is
        // kept and not zeroed.
        if (SameTextNoCase(field.FieldName(), kDateCreatedField)) StampNow(field);
        switch (field.DataType()) {
            case dbfw::ftInteger:
                field.SetAsInteger(0);
                break;
            case dbfw::ftFloat:
            case dbfw::ftCurrency:
                field.SetAsFloat(0.0);
                break;
            case dbfw::ftBoolean:
                field.SetAsBoolean(false);
                break;
            default:
                break;
        }
    }
}

void StampAuditColumns(dbfw::DataSet& dataSet, const TORXDatabase* database) {
    if (dataSet.State() != dbfw::dsEdit && dataSet.State() != dbfw::dsInsert) return;
    // ApplyNewRecordDefaults has normally stamped a new row already, so this fills only a value
    // that is still empty; a row keeps the time it was begun, not the time it was posted.
    if (dbfw::Field* created = FindFieldNoCase(dataSet, kDateCreatedField); created && created->AsString().empty())
        StampNow(*created);
    if (dbfw::Field* modified = FindFieldNoCase(dataSet, kDateModifiedField)) StampNow(*modified);
    dbfw::Field* userCreated = FindFieldNoCase(dataSet, kUserCreatedField);
    // Exactly the archive's class: a subclass or a plain database component
    // carries no archive user.
    if (userCreated == nullptr || database == nullptr || typeid(*database) != typeid(tsbdatabase)) return;
    const std::string& user = static_cast<const tsbdatabase*>(database)->Username();
    // The creator column decides which user column is written, and one post writes at most one of
    // them. With user A, the first post sets the creator to A and leaves the modifier alone; a
    // later post by B finds A there and sets the modifier to B.
    if (!userCreated->AsString().empty()) {
        if (dbfw::Field* userModified = FindFieldNoCase(dataSet, kUserModifiedField))
            userModified->SetAsString(user);
    } else {
        userCreated->SetAsString(user);
    }
}

void ApplyCurrentNames(TORXDBDataSet& dataSet, const std::string& sessionName, const std::string& databaseName) {
    if (!sessionName.empty()) dataSet.SetSessionName(sessionName);
    if (!databaseName.empty()) dataSet.SetDatabaseName(databaseName);
}

}  // namespace halvo
