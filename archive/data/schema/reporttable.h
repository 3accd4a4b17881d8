// The report data dictionary of a data set: "rbTable" lists the tables a
// report may use (every data-set table but the counter tables) and
// "rbField" each of their fields with its dictionary data type. Filled once
// when a data set is created (CreateDataSet, hlvcreatedata.h); rebuilt, not
// added to, when filled again. "rbJoin" is opened and never written.
//
// `TformReportTable` is never shown: it only holds the four archive tables
// that the filling uses, all bound explicitly to the one data set (their
// automatic binding is off, so the data set that happens to be open cannot
// redirect them).
//
// Errors: the handlers raise what the tables raise (EORXError, the
// dataset layer's errors); FillReportDictionary swallows them and answers
// false, keeping the rows posted so far.
#pragma once

#include <string>

#include "dbfw_component.h"
#include "dbfw_params.h"

namespace halvo {

class tsbtable;

// The dictionary's "DataType" for a field type: "dtString", "dtBoolean",
// "dtInteger", "dtDouble" (float, currency), "dtDate", "dtDateTime" (date
// and time), "dtTime", "dtBLOB", "dtMemo"; empty for any other type (the
// column then stays NULL).
std::string DictionaryDataType(dbfw::FieldType type);

class TformReportTable : public dbfw::Component {
public:
    explicit TformReportTable(dbfw::Component* owner = nullptr);
    ~TformReportTable() override;

    // Binds all four tables to the database component and session names.
    void Bind(const std::string& databaseName, const std::string& sessionName);

    // Opens "rbTable", "rbField" and "rbJoin", in that order.
    void btnConnectClick();
    // Empties "rbTable" and appends one row per data-set table whose name,
    // upper-cased, does not contain "NUMBER": "TableName" = "TableAlias" =
    // the name.
    void btnAddTablesClick();
    // Empties "rbField" (unless "rbTable" is empty: then nothing) and, for
    // each "rbTable" row in table-name order, appends one row per field of
    // that table in column order.
    void btnAddfieldsClick();

    tsbtable& tblTables;
    tsbtable& tblFields;
    tsbtable& tblJoins;
    tsbtable& tblAllFields;
};

// Fills the dictionary of the database (a database component name of the
// session): binds the tables, connects, adds the tables, adds the fields,
// processing pending events after each. True when all of it ran; any error
// gives false. The owner owns the holder while it lives (null: nobody).
bool FillReportDictionary(dbfw::Component* owner, const std::string& sessionName, const std::string& databaseName);

}  // namespace halvo
