// What the list and main-window tests share: a data set with the data
// module (TDataModuleFixture), the registry in a temporary folder, an
// administrator "admin" allowed everything the tests open, the default
// archive options, and helpers to read a list's grid.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>

#include <string>
#include <vector>

#include "datamodule_fixture.h"
#include "dbfw_fields.h"
#include "modal_script.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdbgrid.h"
#include "sblist.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "settings_folder.h"

namespace halvo::testing {

using Lines = std::vector<std::string>;

// Prepares a data set in which an administrator is logged in and permitted, and reads back what a
// list's grid displays. SetUp() builds on the data module fixture: it stores the user and
// permission rows, sets the login on the connection, and registers the module for the code under
// test; TearDown() undoes the registration and login groups before the base goes. The insert
// helpers write straight to the tables, so a test calls them before the window or list that is to
// read the rows.
inline Lines GridTitles(tsbdbgrid& grid) {
    Lines titles;
    for (int c = 0; c < grid.model()->columnCount(); ++c)
        titles.push_back(grid.model()->headerData(c, Qt::Horizontal).toString().toStdString());
    return titles;
}

// Gives one text per row of the model, in the order shown, and nothing for a list without rows.
inline Lines GridColumn(tsbdbgrid& grid, int column) {
    Lines values;
    for (int r = 0; r < grid.model()->rowCount(); ++r)
        values.push_back(grid.model()->data(grid.model()->index(r, column)).toString().toStdString());
    return values;
}

// Reads the current record of the list's query, not the grid's model, so a column the grid does
// not show can be asked for too.
inline std::string CurrentValue(TFormsbList& list, const std::string& field) {
    return list.tblQuery->FieldByName(field).AsString();
}

class ListFixture : public TDataModuleFixture {
protected:
    void SetUp() override {
        TDataModuleFixture::SetUp();
        // A fatal failure in the base only leaves the base's SetUp(), so without this test the
        // inserts would run against a data set that may not exist.
        if (HasFatalFailure()) return;
        // The code is stored in capitals while the login below is "admin".
        ExecuteOnDataSet("INSERT INTO \"User\" (\"User Code\", \"Group\") VALUES ('ADMIN', 'Administrators')");
        Module().hlvMainDatabase->SetUsername("admin");
        SetCurrentLoginGroups("Administrators");
        // Only viewing is granted, and only for these tasks; a test that needs another action adds
        // it with Allow().
        for (const char* task : {"Document", "Category", "Customer", "Customer Type", "Company Name"})
            Allow(task, "View", "Administrators", true);
        for (const char* action : {"Open Data Set", "Settings", "Practice Information", "Security Setup"})
            Allow("System", action, "Administrators", true);
        // Goes into the table only. The options in memory are set to their defaults right after,
        // so the name appears once something reads the settings.
        Setting("String 1 Name", "Customer");
        DocArchiveOptions() = DefaultArchiveOptions();
        RegisterMainDataModule(&Module());
    }
    void TearDown() override {
        // Withdrawn before the base's TearDown(), so that the registered pointer does not outlast
        // the module's use.
        RegisterMainDataModule(nullptr);
        ClearCurrentLoginGroups();
        TDataModuleFixture::TearDown();
    }
    // Adds a row and leaves existing ones as they are; a refusal is stored as a row with FALSE.
    void Allow(const std::string& task, const std::string& action, const std::string& group, bool allow) {
        ExecuteOnDataSet("INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") VALUES ('" +
                         task + "', '" + action + "', '" + group + "', " + (allow ? "TRUE" : "FALSE") + ")");
    }
    void Setting(const std::string& name, const std::string& value) {
        ExecuteOnDataSet("INSERT INTO \"Settings\" (\"Setting\", \"Value\") VALUES ('" + name + "', '" + value + "')");
    }
    void AddCategory(const std::string& name, const std::string& type) {
        ExecuteOnDataSet("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\") VALUES ('" + name + "', '" +
                         type + "')");
    }
    // Options of an embedded list of the table as the main window gives
    // them, with the test's handlers left empty.
    ListOptions Options(const std::string& table, const std::string& key) {
        ListOptions options;
        options.TableName = options.EntryForm = table;
        options.KeyField = options.ReturnField = options.DefaultSortField = key;
        // The key column is protected, as it also serves as return value and default sort order.
        options.ProtectedColumns = key;
        options.RegistryKey = kArchiveRegistryKey;
        options.DatabaseName = DataSetName();
        options.SelectMode = true;
        options.AllowColumnChanges = true;
        options.ShowSelectButton = true;
        return options;
    }
    // Handles waiting events first, as these may post deletions, and then sends the deferred
    // deletions of all objects explicitly, since processEvents() alone can leave them pending.
    static void FlushDeletes() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // As a member it exists before SetUp() and until after TearDown(), so the folder covers both.
    TSettingsFolder folder_;
};

}  // namespace halvo::testing
