// The stub catalog of the SQL tests: a compiled expression that answers the
// binding questions of the validater from a small in-memory description of
// tables, columns, functions, procedures and collations, and writes its
// messages' texts through the SQL text builder. It holds its own parser,
// validater and builder, as a session would, and records what the
// validater asked of it (references taken and given back, dependency
// notices) for the tests to inspect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_compiled.h"
#include "orxexpr_validater.h"

namespace halvo::test {

struct TStubColumn {
    std::string Name;
    std::int32_t DataType = 0;
    std::int32_t SubType = 0;
    std::int32_t Length = 0;
    std::int32_t Scale = 0;
    bool TextIndexed = false;
};

struct TStubTable {
    std::string Name;
    std::vector<TStubColumn> Columns;
};

struct TStubParameter {
    std::string Name;
    std::uint8_t Direction = clInParameter;
    std::int32_t DataType = 0;
    std::int32_t SubType = 0;
    std::int32_t Length = 0;
};

// A function (with a result type) or a procedure (ResultType 0).
struct TStubRoutine {
    std::string Name;
    std::vector<TStubParameter> Parameters;
    std::int32_t ResultType = 0;
    std::int32_t ResultSubType = 0;
    std::int32_t ResultLength = 0;
};

struct TStubCollation {
    std::string Name;
    std::int32_t Id = 0;
};

struct TStubCatalog {
    std::vector<TStubTable> Tables;
    std::vector<TStubRoutine> Functions;
    std::vector<TStubRoutine> Procedures;
    // "ANSI" (0) is always there; a "_CI" suffix marks case insensitivity.
    std::vector<TStubCollation> Collations;

    const TStubTable* FindTable(const std::string& name) const;
    const TStubRoutine* FindFunction(const std::string& name) const;
    const TStubRoutine* FindProcedure(const std::string& name) const;
};

// What a stub expression's text is parsed as.
enum class TStubTextKind { Statement, Expression, Function, Procedure, Script, Job, Trigger };

class TStubCompiledExpr : public TORXCompiledExpr {
public:
    explicit TStubCompiledExpr(const TStubCatalog& catalog,
                               TStubTextKind kind = TStubTextKind::Statement);
    ~TStubCompiledExpr() override;

    TORXExprParser& Parser() { return parser_; }
    TORXExprValidater& Validater() { return validater_; }
    TORXExprBuilder& Builder() { return builder_; }

    // ---- settings the owner of a real expression would give ----------------------------
    // The parse flags; 0 takes the usual set of the text kind.
    TORXParseFlags ParseFlags = 0;
    // The type the root expression must be assignable to, and the condition
    // mode of a cursor filter.
    std::int32_t ExpectedType = 0;
    std::int32_t ExpectedSubType = 0;
    bool FilterCondition = false;
    // The table unqualified names belong to (a check constraint's, a cursor
    // filter's); empty: the first FROM source of the enclosing query.
    std::string DefaultTable;
    // A stored trigger's table and its operation: 1 INSERT, 2 UPDATE,
    // 3 DELETE, 4 ALL, 5 LOAD UPDATE. A CREATE or ALTER TRIGGER statement
    // gives both itself.
    std::string TriggerTable;
    std::int32_t TriggerAction = 4;

    // ---- what the validater asked --------------------------------------------------------
    std::vector<std::string> Acquired;
    std::vector<std::string> Released;
    std::vector<std::string> TablesReferenced;
    std::vector<std::string> ColumnsReferenced;
    std::vector<std::string> FunctionsReferenced;
    std::vector<std::string> ProceduresReferenced;
    std::vector<std::string> DatabasesUsed;

    // Sets the text and prepares it; the message of a compile error is
    // returned (the validater's or parser's own message), empty on success.
    std::string PrepareText(const std::string& text);

    // ---- the compiled expression's operations ----------------------------------------------
    TORXExprToken* Parse() override;
    void Validate() override;
    std::string GetDefaultSchemaName(const TORXExprToken* node) override;
    std::string GetDefaultTableName(const TORXExprToken* node) override;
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
    bool IsTextIndexedColumn(TORXExprToken* column) override;
    void ResolveRowReference(TORXExprToken* row) override;
    void TableReferenced(TORXExprToken* node) override;
    void ColumnReferenced(TORXExprToken* node) override;
    void FunctionReferenced(TORXExprToken* node) override;
    void ProcedureReferenced(TORXExprToken* node) override;
    std::string BuildText(const TORXExprToken* node, bool planAnnotations, bool parameterValues,
                          bool costs) override;
    void ReleaseReferences() override;

private:
    // The columns a FROM source offers: a table's, or a derived table's
    // select items.
    std::vector<TStubColumn> SourceColumns(const TORXExprToken* source) const;
    std::optional<TStubColumn> FindSourceColumn(const TORXExprToken* source,
                                                const std::string& name,
                                                std::int32_t* ordinal) const;
    [[noreturn]] void RaiseAt(const TORXExprToken* node, const std::string& message);
    void BindColumn(TORXExprToken* node, const TORXExprToken* source,
                    const std::string& tableName);
    // The root when it is a CREATE or ALTER TRIGGER statement.
    TORXExprToken* TriggerStatement() const;
    std::string TriggerTableName() const;
    TORXExprToken* ParameterNode(const TStubRoutine* routine, std::int32_t position) const;

    const TStubCatalog& catalog_;
    TStubTextKind kind_;
    TORXExprParser parser_;
    TORXExprValidater validater_{true};
    TORXExprBuilder builder_;
};

}  // namespace halvo::test
