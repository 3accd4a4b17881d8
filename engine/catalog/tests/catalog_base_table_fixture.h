// Base tables in the Default schema of a catalog, as CREATE TABLE makes them:
// made by the schema's base-table list for an owner, "__RowID" first, typed
// columns, then added to the list (which gives the ID and validates).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "catalog_table_fixture.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"

namespace halvo::testing {

struct TBaseTableFixture : TSqlConfig {
    TBaseTableFixture() : catalog(std::make_unique<TORXCatalog>(&config)) {}

    TORXSchema& Schema() const { return *catalog->DefaultSchema(); }
    TORXBaseTables& Tables() const { return Schema().BaseTables(); }

    // A new table of the list with its "__RowID" column, not yet added.
    std::unique_ptr<TORXBaseTable> NewTable(const std::string& name, TORXUser* owner = nullptr) {
        auto item = Tables().NewItemForOwner(owner);
        std::unique_ptr<TORXBaseTable> table(static_cast<TORXBaseTable*>(item.release()));
        table->SetName(name);
        table->AddRowIDColumn();
        return table;
    }

    // Adds a table to the list; the list owns it afterwards.
    TORXBaseTable& Add(std::unique_ptr<TORXBaseTable> table) {
        return *static_cast<TORXBaseTable*>(Tables().Add(std::move(table)));
    }

    // A table with "__RowID" and the hidden primary key, added.
    TORXBaseTable& AddTable(const std::string& name, TORXUser* owner = nullptr) {
        auto table = NewTable(name, owner);
        table->EnsurePrimaryKey();
        return Add(std::move(table));
    }

    static TORXColumn& AddColumn(TORXBaseTable& table, const std::string& name, std::int32_t type,
                                 std::int32_t length = 0, std::int32_t subType = 0) {
        auto item = table.Columns().NewItem();
        auto* column = static_cast<TORXColumn*>(item.get());
        column->SetName(name);
        column->SetDataType(type);
        if (subType != 0) column->SetSubtype(subType);
        if (length != 0) column->SetLength(length);
        table.Columns().Add(std::move(item));
        return *column;
    }

    // A plain, unique or primary-key index on one column.
    static TORXIndex& AddIndex(TORXBaseTable& table, const std::string& name, TORXColumn& column,
                               std::int32_t type = itPlain, TORXConstraint* owner = nullptr) {
        auto item = table.Indexes().NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName(name);
        index->SetIndexType(type);
        if (owner != nullptr) index->SetOwnerConstraint(*owner);
        auto indexColumn = index->Columns().NewItem();
        static_cast<TORXIndexColumn*>(indexColumn.get())->SetColumn(column);
        index->Columns().Add(std::move(indexColumn));
        return *static_cast<TORXIndex*>(table.Indexes().Add(std::move(item)));
    }

    // A new constraint of the table's list with key columns, not added.
    static std::unique_ptr<TORXConstraint> NewConstraint(TORXBaseTable& table,
                                                         const std::string& name,
                                                         std::int32_t type,
                                                         std::initializer_list<TORXColumn*> keys) {
        auto item = table.Constraints().NewItem();
        std::unique_ptr<TORXConstraint> constraint(static_cast<TORXConstraint*>(item.release()));
        constraint->SetName(name);
        constraint->SetConstraintType(type);
        for (TORXColumn* column : keys) {
            auto key = constraint->KeyColumns()->NewItem();
            static_cast<TORXConstraintColumn*>(key.get())->SetColumn(*column);
            constraint->KeyColumns()->Add(std::move(key));
        }
        return constraint;
    }

    static TORXConstraint& AddConstraint(TORXBaseTable& table, std::unique_ptr<TORXConstraint> c) {
        return *static_cast<TORXConstraint*>(table.Constraints().Add(std::move(c)));
    }

    std::unique_ptr<TORXCatalog> catalog;
};

}  // namespace halvo::testing
