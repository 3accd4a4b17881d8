// Filling the report data dictionary of a data set.
#include "reporttable.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "dbfw_fields.h"
#include "hlvcreatedata.h"
#include "orxstring_collate.h"
#include "sbtable.h"

namespace halvo {

namespace {

// Without a QCoreApplication instance this does nothing, so the dictionary can also be filled in a
// program that runs no Qt application object.
void ProcessEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

// A table of the holder on the dictionary table, with the active index
// given, and without automatic binding.
tsbtable& NewTable(dbfw::Component& owner, const std::string& name, const std::string& tableName,
                   const std::string& indexName) {
    // The owner given to the constructor keeps the table, so the returned reference is valid only
    // while the holder's components exist.
    auto* table = new tsbtable(&owner);
    table->SetName(name);
    table->SetAutoGetSessionandDB(false);
    // This database name only stands in until Bind replaces it; a table must not be opened before
    // that.
    table->SetDatabaseName("ReportTableFillin");
    if (!tableName.empty()) table->SetTableName(tableName);
    if (!indexName.empty()) table->SetIndexName(indexName);
    return *table;
}

// Deletes every row: the first row again and again until none is left.
void DeleteAllRows(tsbtable& table) {
    table.First();
    while (!table.IsEmpty()) table.Delete();
}

}  // namespace

std::string DictionaryDataType(dbfw::FieldType type) {
    switch (type) {
        case dbfw::ftString: return "dtString";
        case dbfw::ftBoolean: return "dtBoolean";
        case dbfw::ftInteger: return "dtInteger";
        case dbfw::ftFloat:
        case dbfw::ftCurrency: return "dtDouble";
        case dbfw::ftDate: return "dtDate";
        case dbfw::ftDateTime: return "dtDateTime";
        case dbfw::ftTime: return "dtTime";
        case dbfw::ftBlob: return "dtBLOB";
        case dbfw::ftMemo: return "dtMemo";
        // The empty answer makes btnAddfieldsClick skip the "DataType" assignment and still post
        // the row.
        default: return "";
    }
}

// The tables can take *this as owner here because the Component base is built before the reference
// members. tblAllFields gets neither table nor index name, since btnAddfieldsClick points it at
// one listed table after another.
TformReportTable::TformReportTable(dbfw::Component* owner)
    : dbfw::Component(owner),
      tblTables(NewTable(*this, "tblTables", "rbTable", "TABLENAME ASC")),
      tblFields(NewTable(*this, "tblFields", "rbField", "FIELDNAME ASC")),
      tblJoins(NewTable(*this, "tblJoins", "rbJoin", "TABLENAME1 ASC")),
      tblAllFields(NewTable(*this, "tblAllFields", "", "")) {}

// The tables are destroyed while the reference members that name them still exist.
TformReportTable::~TformReportTable() { DestroyComponents(); }

void TformReportTable::Bind(const std::string& databaseName, const std::string& sessionName) {
    for (tsbtable* table : {&tblTables, &tblFields, &tblJoins, &tblAllFields}) {
        // The table is closed before its database and session names change, so an open cursor
        // never straddles two data sets.
        table->Close();
        table->SetDatabaseName(databaseName);
        table->SetSessionName(sessionName);
    }
}

// tblAllFields stays closed, as it has no table name yet.
void TformReportTable::btnConnectClick() {
    tblTables.Open();
    tblFields.Open();
    tblJoins.Open();
}

void TformReportTable::btnAddTablesClick() {
    std::vector<std::string> names;
    DataSetTableList(names);
    DeleteAllRows(tblTables);
    for (const std::string& name : names) {
        // The test finds the word anywhere in the name: "InvoiceNumber" becomes "INVOICENUMBER"
        // and is left out, so a new ordinary table with "number" in its name would be missing from
        // the reports too.
        if (UpperCaseAnsi(name).find("NUMBER") != std::string::npos) continue;
        tblTables.Append();
        tblTables.FieldByName("TableName").SetAsString(name);
        tblTables.FieldByName("TableAlias").SetAsString(name);
        tblTables.Post();
    }
}

void TformReportTable::btnAddfieldsClick() {
    // This check comes before the deletion, so with no tables listed the existing field rows stay.
    if (tblTables.IsEmpty()) return;
    DeleteAllRows(tblFields);
    tblTables.First();
    while (!tblTables.Eof()) {
        const std::string tableName = tblTables.FieldByName("TableName").AsString();
        // One component serves all the listed tables in turn, so it is closed before it takes the
        // next name.
        tblAllFields.Close();
        tblAllFields.SetTableName(tableName);
        tblAllFields.Open();
        for (std::int32_t i = 0; i < tblAllFields.FieldCount(); ++i) {
            const dbfw::Field& field = tblAllFields.Fields(i);
            tblFields.Append();
            tblFields.FieldByName("TableName").SetAsString(tableName);
            tblFields.FieldByName("FieldName").SetAsString(field.FieldName());
            tblFields.FieldByName("FieldAlias").SetAsString(field.FieldName());
            const std::string dataType = DictionaryDataType(field.DataType());
            if (!dataType.empty()) tblFields.FieldByName("DataType").SetAsString(dataType);
            // These flags are written as the text "T", while "Inactive" below is set as a Boolean.
            for (const char* flag : {"Selectable", "Searchable", "Sortable", "AutoSearch", "Mandatory"})
                tblFields.FieldByName(flag).SetAsString("T");
            tblFields.FieldByName("Inactive").SetAsBoolean(false);
            tblFields.Post();
        }
        tblTables.Next();
    }
    tblAllFields.Close();
}

bool FillReportDictionary(dbfw::Component* owner, const std::string& sessionName, const std::string& databaseName) {
    try {
        // The unique_ptr destroys the holder, and its tables with it, on success and on an
        // exception alike.
        auto form = std::make_unique<TformReportTable>(owner);
        form->Bind(databaseName, sessionName);
        form->btnConnectClick();
        ProcessEvents();
        form->btnAddTablesClick();
        ProcessEvents();
        form->btnAddfieldsClick();
        ProcessEvents();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace halvo
