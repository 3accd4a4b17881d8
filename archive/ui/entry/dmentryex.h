// `TformdmEntryEx`, the entry dispatcher module of the open main window:
// New and Edit of a list or lookup combo open the entry form of the table
// after its permission checks and hand back the saved row's key; Delete
// checks the permission, asks, and deletes the row with its dependent rows
// (a document's pages).
//
// Entry forms by name (exact): "Category" (the category form; a category
// combo's type preset and locked), "String1" (the extended form when the
// data set's "String 1 Extended" option is on, else the generic one),
// "String2" .. "String5" and "Integer1" .. "Integer3" (the generic form),
// "Document" (the registered document entry form, MainHooks()). Any other
// name opens nothing. Every table's New and Edit need the "Add" or "Edit"
// right of its task (TaskNameForTable); a document also that of its
// category's task "Document <category>".
//
// Deletion runs through `qryDelete`: one statement per table selecting the
// rows of the key ("Select * From "<table>"" / "Where "<key>"=<value>", the
// value an SQL literal), whose rows are deleted from the first until none
// is left. A failure leaves what was deleted so far deleted and goes to
// the caller. User-interface thread only.
#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "sbmainhooks.h"

namespace halvo {

class tSBquery;
class TformdmSbMain;

class TformdmEntryEx : public QObject, public TsbEntryDispatcher {
    Q_OBJECT

public:
    explicit TformdmEntryEx(QObject* owner = nullptr);
    ~TformdmEntryEx() override;

    std::unique_ptr<tSBquery> qryDelete;
    std::unique_ptr<tSBquery> qryeditnew;
    const std::string& DatabaseName() const { return databaseName_; }

    std::string EditOrNewRecord(QObject* sender, dbfw::DataSet* theTable, bool boNew, bool boAll,
                                const std::string& sTheTableName, const std::string& sField,
                                const std::string& sEntryForm, const std::string& sTheKey, const std::string& sDefault,
                                const std::vector<std::string>& theDefList) override;
    void DeleteRecord(QObject* sender, dbfw::DataSet* theTable, const std::string& tableName,
                      const std::string& keyField, std::string& errorText) override;
    void SetEntryDatabase(const std::string& databaseName) override;

private:
    // Deletes every row the statement selects through qryDelete.
    void DeleteRows(const std::string& table, const std::string& keyColumn, const std::string& value, bool integer);

    std::string databaseName_;
};

// Makes the main window's dispatcher module this one.
void InstallEntryDispatcher();

}  // namespace halvo
