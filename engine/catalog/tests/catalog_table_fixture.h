// A small table for the column, index and expression tests: a catalog
// object with a column list and an index list, in a catalog of a
// configuration that has the session's SQL tools lent to it, and helpers
// that add typed columns and capture engine errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_validater.h"

namespace halvo::testing {

class TTestTable : public TORXCatalogObject, public TORXTableDefinition {
public:
    TTestTable(TORXConfig* configuration, TORXCatalog* catalog)
        : TORXCatalogObject(configuration, catalog),
          columns(configuration, catalog),
          indexes(configuration, catalog) {
        columns.SetParent(this);
        indexes.SetParent(this);
    }

    TORXConfigObject& TableObject() override { return *this; }
    TORXColumns& GetColumns() override { return columns; }
    TORXIndexes* GetIndexes() override { return &indexes; }
    bool IsBaseTable() const override { return baseTable; }
    bool IsUpdateableView() const override { return !baseTable && updateable; }
    std::int32_t GetIndexPageSize() const override { return indexPageSize; }
    void GetKeyFlags(const TORXColumn& column, bool& inPrimaryKey,
                     bool& inUniqueKey) const override {
        inPrimaryKey = column.Name() == primaryKeyColumn;
        inUniqueKey = column.Name() == uniqueColumn;
    }
    std::string GetTypeName() const override { return "table"; }
    void RegisterAsDependentOf(TORXConfigObject& object) override {
        columns.RegisterAsDependentOf(object);
        indexes.RegisterAsDependentOf(object);
    }
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override {
        columns.UpdateReferencedName(object, newName);
        indexes.UpdateReferencedName(object, newName);
    }

    TORXColumns columns;
    TORXIndexes indexes;
    std::int32_t indexPageSize = 4096;
    // A view (not a base table), updateable or not.
    bool baseTable = true;
    bool updateable = true;
    // The column that the primary key (a unique constraint) includes.
    std::string primaryKeyColumn;
    std::string uniqueColumn;
};

// The session's tools and a configuration that borrows them.
struct TSqlConfig {
    TSqlConfig() { config.SetSqlTools(&parser, &validater, &builder); }
    TORXExprParser parser;
    TORXExprValidater validater{true};
    TORXExprBuilder builder;
    TORXConfig config;
};

// A table "T" in the Default schema of a catalog, or outside any catalog.
struct TTableFixture : TSqlConfig {
    explicit TTableFixture(bool inCatalog = true)
        : catalog(inCatalog ? std::make_unique<TORXCatalog>(&config) : nullptr),
          table(&config, catalog.get()) {
        table.SetName("T");
        if (catalog) {
            table.SetParent(&catalog->DefaultSchema()->TablesAndViews());
            catalog->DefaultSchema()->TablesAndViews().AddReference(&table);
        }
    }

    // A column made by the list, typed, added.
    TORXColumn& Add(const std::string& name, std::int32_t type, std::int32_t length = 0,
                    std::int32_t subType = 0) {
        auto item = table.columns.NewItem();
        auto* column = static_cast<TORXColumn*>(item.get());
        column->SetName(name);
        column->SetDataType(type);
        if (subType != 0) column->SetSubtype(subType);
        if (length != 0) column->SetLength(length);
        table.columns.Add(std::move(item));
        return *column;
    }

    // A column of the list's kind that is in no list.
    std::unique_ptr<TORXColumn> NewColumn() {
        return std::unique_ptr<TORXColumn>(
            static_cast<TORXColumn*>(table.columns.CreateItem().release()));
    }

    std::unique_ptr<TORXCatalog> catalog;
    TTestTable table;
};

// The code and message of the engine error an action raises; 0 and empty
// when it raises none.
template <class F>
std::pair<std::int32_t, std::string> ErrorOf(F&& action) {
    try {
        action();
    } catch (const EORXException& e) {
        return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, std::string()};
}

}  // namespace halvo::testing
