// Catalog expressions: the compiled expressions that hold the SQL stored with
// catalog and configuration objects (column defaults, generated and computed
// columns, routine, job and script bodies, the statements sessions prepare).
// A catalog expression knows the catalog its names are bound in (Catalog,
// switched while a statement uses another database, and HomeCatalog, the one
// it belongs to), the object whose SQL it is (Owner) and the user names are
// looked up for (User). It answers the validater's binding questions through
// the catalog's binding operations and turns every error raised there into
// compile error 700 at the line and column of the node being bound.
//
// The parser, validater and builder are the configuration's (the root of the
// expression's catalog, or of its owner when it has no catalog), lent by the
// session. The expression owns its tree; Owner, Catalog and User are not
// owned.
//
// Class tree (object type name in compile errors):
//   TORXCatalogExpr "expression"
//     TORXCatalogStatement "statement"
//       TORXCatalogRoutine "routine"           RenameInText
//         TORXUserRoutine "routine"
//           TORXProcedureRoutine "procedure", TORXFunctionRoutine "function"
//         TORXConfigRoutine "routine"
//           TORXJobRoutine "job", TORXScriptRoutine "script"
//     TORXColumnExpr "column expression"
//       TORXGeneratedColumnExpr, TORXComputedColumnExpr, TORXDefaultColumnExpr
#pragma once

#include <cstdint>
#include <string>

#include "orxexpr.h"
#include "orxexpr_compiled.h"

namespace halvo {

class TORXCatalog;
class TORXColumn;
class TORXConfig;
class TORXConfigObject;
class TORXExprBuilder;
class TORXExprParser;
class TORXExprValidater;
class TORXTableDefinition;
class TORXUser;

// What the routine expressions ask of the object whose body they hold (a
// procedure, a function or a job): how to parse it and where the routines
// it calls are recorded.
class TORXRoutineOwner {
public:
    virtual ~TORXRoutineOwner() = default;
    // A function's body is parsed as a function, any other as a procedure.
    virtual bool IsFunctionRoutine() const = 0;
    // The format version the definition was written in (Currency times
    // 10,000); below 2.04 the body parses with the older name rules.
    virtual std::int64_t GetDefinitionVersion() const = 0;
    // The lists of referenced functions and procedures: sorted and freed of
    // duplicates after a prepare, emptied after an unprepare, and told of
    // every call the validater binds.
    virtual void RoutineReferencesPrepared() {}
    virtual void RoutineReferencesReleased() {}
    virtual void RoutineFunctionReferenced(TORXExprToken& call) { (void)call; }
    virtual void RoutineProcedureReferenced(TORXExprToken& call) { (void)call; }
    // The parameters as the name binding describes them: the count, and the
    // type attributes of one (from 0) or of a function's result copied into
    // a node.
    virtual std::int32_t ParameterCount() const { return 0; }
    virtual void DescribeParameter(std::int32_t position, TORXExprToken& node) const {
        (void)position;
        (void)node;
    }
    virtual void DescribeResult(TORXExprToken& node) const { (void)node; }
};

// The text a routine keeps after a rename: the kind word, a blank and the new
// name, then the old text after the old name. The new name is written in
// double quotes when it holds anything but letters, digits and "_", and
// otherwise quoted as the old one was. A text without a name is returned
// unchanged.
std::string RenameRoutineText(const std::string& text, const std::string& newName);

class TORXCatalogExpr : public TORXCompiledExpr {
public:
    explicit TORXCatalogExpr(TORXConfigObject* owner);
    // Clears the tree while ReleaseToken can still reach the catalog.
    ~TORXCatalogExpr() override;

    TORXCatalog* Catalog() const { return catalog_; }
    TORXCatalog* HomeCatalog() const { return homeCatalog_; }
    TORXConfigObject* Owner() const { return owner_; }
    TORXUser* User() const { return user_; }
    void SetUser(TORXUser* user) { user_ = user; }
    // The user a node's names are looked up for: User, except for the
    // target table of INSERT, UPDATE and DELETE (and its columns), whose
    // rights are checked for each row written.
    TORXUser* UserFor(const TORXExprToken* node) const;
    // Rights decided at execution: every table and view the prepared tree
    // names (the change target and derived tables aside) must still be
    // visible to User; one that is not raises error 700 at its name, as
    // binding does. Nothing without a User.
    void CheckSourcesVisible();

    // Catalog := HomeCatalog := catalog; owners call it before preparing.
    void SetCatalog(TORXCatalog* catalog);
    void RestoreHomeCatalog() { catalog_ = homeCatalog_; }
    // The catalog a node's names are bound in: the database its qualifier
    // names, else that of the source it is bound to, else Catalog for a
    // bound node, else the default database's, else Catalog.
    TORXCatalog* GetNodeCatalog(const TORXExprToken* node);
    // The configuration whose parser, validater and builder serve this
    // expression: the root of its catalog, or of its owner without one.
    TORXConfig* Configuration() const;

    // ---- overrides ------------------------------------------------------------------------
    std::string GetObjectTypeName() const override;
    // One expression with the flags of a catalog expression.
    TORXExprToken* Parse() override;
    // No expected type; a validation error releases the database references
    // taken so far before it passes on.
    void Validate() override;
    void UseDatabase(TORXExprToken* database) override;
    void EndUseDatabase(TORXExprToken* database) override;
    void ExpandSelectWildcard(TORXExprToken* query, TORXExprToken* wildcard,
                              std::int32_t position, TORXExprToken* source) override;
    void ExpandTableColumns(TORXExprToken* source, TORXExprToken* target) override;
    void AcquireDatabaseReference(TORXExprToken* node) override;
    void ReleaseDatabaseReference(TORXExprToken* node) override;
    TORXExprToken* GetFunctionParam(const std::string& functionName,
                                    std::int32_t position) override;
    TORXExprToken* GetProcedureParam(const std::string& procedureName,
                                     std::int32_t position) override;
    bool SourceHasColumn(TORXExprToken* source, TORXExprToken* column) override;
    void BindReference(TORXExprToken* name, std::uint8_t kind) override;
    void ReleaseToken(TORXExprToken* node) override;
    bool IsTextIndexedColumn(TORXExprToken* column) override;
    // Unprepares, then marks the owner modified (which reaches the catalog
    // only once the owner is in a list).
    void TextChanged() override;
    std::string BuildText(const TORXExprToken* node, bool planAnnotations, bool parameterValues,
                          bool costs) override;
    void ReleaseReferences() override;

    // The table an unqualified column name belongs to (the owning column's,
    // constraint's or trigger's); none here.
    virtual TORXTableDefinition* GetOwnerTable();

protected:
    // The configuration's tools; a plain runtime error when the session has
    // lent none (a fault of the caller, not of the SQL).
    TORXExprParser& ConfigParser();
    TORXExprValidater& ConfigValidater();
    TORXExprBuilder& ConfigBuilder();
    // Runs a catalog operation for node; any error it raises becomes compile
    // error 700 at the node's line and column.
    template <typename F>
    auto BindAt(const TORXExprToken* node, F&& operation) -> decltype(operation());
    // The catalog of the named database, as the configuration has it open.
    TORXCatalog* DatabaseCatalog(const std::string& name);
    // Validates with the configuration's validater and the given expected type.
    void ValidateWith(TORXExprValidater& validater, std::int32_t expectedType,
                      std::int32_t expectedSubType);

private:
    [[noreturn]] void RaiseBindingError(const TORXExprToken* node, const std::string& message);
    void CheckSourcesVisible(const TORXExprToken* node);

    TORXCatalog* catalog_ = nullptr;
    TORXCatalog* homeCatalog_ = nullptr;
    TORXConfigObject* owner_;
    TORXUser* user_ = nullptr;
};

// One SQL statement.
class TORXCatalogStatement : public TORXCatalogExpr {
public:
    using TORXCatalogExpr::TORXCatalogExpr;

    std::string GetObjectTypeName() const override;
    TORXExprToken* Parse() override;
    // A CREATE or ALTER TRIGGER statement: the trigger's table.
    std::string GetDefaultTableName(const TORXExprToken* node) override;
    // In a CREATE or ALTER TRIGGER statement, "OldRow" and "NewRow" name the
    // rows the trigger's event has.
    void ResolveRowReference(TORXExprToken* row) override;

protected:
    // The root when it is a CREATE or ALTER TRIGGER statement.
    TORXExprToken* TriggerStatement() const;
};

// A routine text: a procedure or function body, or (TORXConfigRoutine) a
// job or script text.
class TORXCatalogRoutine : public TORXCatalogStatement {
public:
    using TORXCatalogStatement::TORXCatalogStatement;

    std::string GetObjectTypeName() const override;
    // A function's body with the function flags, any other with the
    // procedure flags; the older name rules for definitions before 2.04.
    TORXExprToken* Parse() override;
    // Writes the new name into the stored text (SetText: unprepares and marks
    // the owner modified).
    virtual void RenameInText(const std::string& newName);

protected:
    // The owner as a routine owner, or none.
    TORXRoutineOwner* RoutineOwner() const;
    // pfLegacyNames when the owner's definition predates 2.04.
    TORXParseFlags LegacyFlags() const;
};

class TORXUserRoutine : public TORXCatalogRoutine {
public:
    using TORXCatalogRoutine::TORXCatalogRoutine;

    void AfterPrepare() override;
    void AfterUnprepare() override;
    void FunctionReferenced(TORXExprToken* node) override;
    void ProcedureReferenced(TORXExprToken* node) override;
};

class TORXProcedureRoutine : public TORXUserRoutine {
public:
    using TORXUserRoutine::TORXUserRoutine;
    std::string GetObjectTypeName() const override;
};

class TORXFunctionRoutine : public TORXUserRoutine {
public:
    using TORXUserRoutine::TORXUserRoutine;
    std::string GetObjectTypeName() const override;
};

// A job or script text.
class TORXConfigRoutine : public TORXCatalogRoutine {
public:
    using TORXCatalogRoutine::TORXCatalogRoutine;
    TORXExprToken* Parse() override;
};

class TORXJobRoutine : public TORXConfigRoutine {
public:
    using TORXConfigRoutine::TORXConfigRoutine;
    std::string GetObjectTypeName() const override;
};

class TORXScriptRoutine : public TORXConfigRoutine {
public:
    using TORXConfigRoutine::TORXConfigRoutine;
    std::string GetObjectTypeName() const override;
};

// The expression of a column. Outside a catalog its names are the columns
// of the owning column's own list. The generated and computed expressions
// report what they reference to the column's expression lists, the default
// expression to its default lists.
class TORXColumnExpr : public TORXCatalogExpr {
public:
    explicit TORXColumnExpr(TORXColumn* column);

    TORXColumn* Column() const { return column_; }

    std::string GetObjectTypeName() const override;
    // One expression; calls of stored functions are refused.
    TORXExprToken* Parse() override;
    // Expects the column's type and subtype.
    void Validate() override;
    // Without a builder nothing is written.
    std::string BuildText(const TORXExprToken* node, bool planAnnotations, bool parameterValues,
                          bool costs) override;
    // Outside a catalog only column references are bound, to the column of
    // that name in the owning column's list (Ordinal and type attributes).
    void BindReference(TORXExprToken* name, std::uint8_t kind) override;
    // The schema and table of the column's table; "Default" and none
    // outside a catalog.
    std::string GetDefaultSchemaName(const TORXExprToken* node) override;
    std::string GetDefaultTableName(const TORXExprToken* node) override;
    TORXTableDefinition* GetOwnerTable() override;
    void AfterPrepare() override;
    void AfterUnprepare() override;
    void ColumnReferenced(TORXExprToken* node) override;
    void FunctionReferenced(TORXExprToken* node) override;

protected:
    // Which of the column's lists the expression reports to.
    enum class TReports { Nothing, Expression, Default };
    TORXColumnExpr(TORXColumn* column, TReports reports);
    // Parses one expression with the flags.
    TORXExprToken* ParseWithFlags(TORXParseFlags flags);

private:
    TORXColumn* column_;
    TReports reports_;
};

// GENERATED ALWAYS AS (expression): may call stored functions.
class TORXGeneratedColumnExpr : public TORXColumnExpr {
public:
    explicit TORXGeneratedColumnExpr(TORXColumn* column)
        : TORXColumnExpr(column, TReports::Expression) {}
    std::string GetObjectTypeName() const override;
    TORXExprToken* Parse() override;
};

// COMPUTED ALWAYS AS (expression).
class TORXComputedColumnExpr : public TORXColumnExpr {
public:
    explicit TORXComputedColumnExpr(TORXColumn* column)
        : TORXColumnExpr(column, TReports::Expression) {}
    std::string GetObjectTypeName() const override;
};

// DEFAULT expression: outside a catalog it has no tree and counts as
// prepared.
class TORXDefaultColumnExpr : public TORXColumnExpr {
public:
    explicit TORXDefaultColumnExpr(TORXColumn* column)
        : TORXColumnExpr(column, TReports::Default) {}
    std::string GetObjectTypeName() const override;
    TORXExprToken* Parse() override;
};

}  // namespace halvo
