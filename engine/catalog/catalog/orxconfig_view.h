// Views of a catalog schema and the temporary views that stand for derived
// tables while a statement is compiled and run.
//
//   TORXCatalogQuery     a stored SQL text parsed as one query
//   TORXViewDefinition   a view's query; reports the tables, views and stored
//                        functions it uses to its view
//   TORXView             a virtual table whose rows come from its query
//   TORXViews            a schema's stored views (owning)
//   TORXTemporaryViews   a schema's derived tables (owning; changes never
//                        mark the catalog modified)
//
// Stream form of a view: the virtual table's full form (base record,
// Attributes, owner and privileges, Version, columns, indexes, triggers,
// LockNumber), then the definition's text, WithCheck (Boolean) and
// Updateable (Boolean). The structure-only form starts with the virtual
// table's structure-only form.
//
// Ownership: a view owns its definition; the definition owns its tree except
// for a derived table, whose tree belongs to the enclosing statement.
// UsedTables and UsedFunctions do not own their entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_expr.h"
#include "orxconfig_table.h"

namespace halvo {

class TORXView;

class TORXCatalogQuery : public TORXCatalogExpr {
public:
    using TORXCatalogExpr::TORXCatalogExpr;

    std::string GetObjectTypeName() const override;
    // The text must be one query (SELECT or TABLE); anything else is
    // compile error 700.
    TORXExprToken* Parse() override;
};

class TORXViewDefinition : public TORXCatalogQuery {
public:
    explicit TORXViewDefinition(TORXView* view);

    TORXView& View() const { return *view_; }

    std::string GetObjectTypeName() const override;
    // A derived table's tree is the enclosing statement's.
    bool OwnsTokens() const override;
    void TableReferenced(TORXExprToken* node) override;
    void FunctionReferenced(TORXExprToken* node) override;
    void AfterPrepare() override;
    void AfterUnprepare() override;

private:
    TORXView* view_;
};

class TORXView : public TORXVirtualTable {
public:
    TORXView(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXView() override;

    TORXViewDefinition& Definition() const { return *definition_; }
    bool WithCheck() const { return withCheck_; }
    bool Updateable() const { return updateable_; }
    TORXSelectedConfigObjects& UsedTables() const { return *usedTables_; }
    TORXSelectedConfigObjects& UsedFunctions() const { return *usedFunctions_; }

    void SetUpdateable(bool on);
    void SetWithCheck(bool on);
    // UsedTables and UsedFunctions sorted by ID, without duplicates.
    void SortReferences();
    void ClearReferences();

    // The columns and indexes defined afresh from the prepared query: read
    // through the table beneath (Updateable) when the query allows it, else
    // as a query result table with its hidden indexes. The text is kept.
    void DefineColumns();
    // Whether the columns still describe the prepared query: the same
    // Updateable outcome and, item by item, the same names and types.
    bool ColumnsFitQuery(bool sensitive);

    // ---- TORXTableDefinition ----------------------------------------------------------------
    bool IsUpdateableView() const override { return updateable_; }
    void PrepareDefinition() override { Prepare(); }

    // ---- overrides ------------------------------------------------------------------------
    // "view", or "derived table" for a temporary view.
    std::string GetTypeName() const override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    std::int32_t GetMemorySize() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    // A stored view compiles its definition; a derived table, compiled with
    // its statement, only runs the definition's after-prepare step.
    void Prepare() override;
    // A stored view unprepares its definition; a derived table does nothing.
    void Unprepare() override;
    TORXPrivilegeSet AllPrivilegeKinds() const override;
    TORXPrivilegeSet PublicPrivilegeKinds() const override;

private:
    std::unique_ptr<TORXViewDefinition> definition_;
    bool withCheck_ = false;
    bool updateable_ = false;
    std::unique_ptr<TORXSelectedConfigObjects> usedTables_;
    std::unique_ptr<TORXSelectedConfigObjects> usedFunctions_;
};

class TORXViews : public TORXPrivilegedCatalogObjects {
public:
    TORXViews(TORXConfig* configuration, TORXCatalog* catalog);

    TORXView* View(std::int32_t index) const { return static_cast<TORXView*>(Item(index)); }
    TORXSchema* Schema() const;

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner) override;
    // Refuses a view that would make the schema's tables and views reach
    // 4,096 before the list takes it (error 405 of the combined list).
    TORXConfigObject* Insert(std::int32_t position, std::unique_ptr<TORXConfigObject>&& item) override;
    // The views and the base tables of the schema.
    void CheckUniqueName(const TORXConfigObject& item) override;
    void ItemsChanged() override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;

private:
    bool checkingNames_ = false;
};

class TORXTemporaryViews : public TORXPrivilegedCatalogObjects {
public:
    TORXTemporaryViews(TORXConfig* configuration, TORXCatalog* catalog);

    TORXView* View(std::int32_t index) const { return static_cast<TORXView*>(Item(index)); }
    TORXSchema* Schema() const;

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner) override;
    void SetModified(bool modified) override;
    // The temporary views, the base tables, the temporary tables and the views.
    void CheckUniqueName(const TORXConfigObject& item) override;
    // The base name, or it with the first suffix 1, 2, ... that makes it a
    // name no temporary view, base table, temporary table or view of the
    // schema has (a derived table's view).
    std::string MakeFreeName(const std::string& baseName);
    // Error 400 "The derived table <stored name> already exists".
    [[noreturn]] void RaiseAlreadyExists(const TORXConfigObject& item) override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

// The lists that exist only to define the "ViewColumns" and
// "ViewPrivileges" information tables; their rows come from the database
// manager.
class TORXViewColumns : public TORXColumns {
public:
    using TORXColumns::TORXColumns;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

class TORXViewPrivileges : public TORXPrivileges {
public:
    using TORXPrivileges::TORXPrivileges;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
