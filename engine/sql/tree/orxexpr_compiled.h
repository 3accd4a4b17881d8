// The compiled expression: the base of every object that keeps SQL text and
// compiles it on demand (stored expressions, statements, routine bodies,
// views, prepared statements and scripts, cursor filters). It holds the
// source text, prepares it into a syntax tree (parse, then validate) and
// unprepares it again, reports compile errors as engine error 700, renames
// an object inside the stored text, streams the text, and offers the
// overridable operations through which the validater, the builder and the
// condition analysis reach the catalog, database or cursor the text belongs
// to. The class parses nothing itself: Parse and Validate are filled by the
// subclasses.
#pragma once

#include <cstdint>
#include <string>

#include "orxexpr.h"

namespace halvo {

class TORXCompiledExpr : public TORXSourceExpr {
public:
    TORXCompiledExpr();
    // Clears the tree. A subclass whose ReleaseToken undoes bindings clears
    // the tree in its own destructor, while its override can still be called.
    ~TORXCompiledExpr() override;

    // ---- source ------------------------------------------------------------------------
    const std::string& GetSourceText() const override { return sourceText_; }
    char GetStatementTerminator() const override { return statementTerminator_; }
    void SetStatementTerminator(char terminator) { statementTerminator_ = terminator; }
    std::int32_t SourceLength() const { return sourceLength_; }
    // Stores a text that differs from the current one in any character and
    // calls TextChanged; an identical text changes nothing.
    void SetText(const std::string& text);

    // ---- state -------------------------------------------------------------------------
    bool Prepared() const { return prepared_; }
    bool Preparing() const { return preparing_; }
    bool EstimateCosts() const { return estimateCosts_; }
    void SetEstimateCosts(bool on) { estimateCosts_ = on; }
    // 0, or the line (column) compile errors report instead of the parser's:
    // set when one statement is prepared on behalf of a larger text.
    std::int32_t ErrorLine() const { return errorLine_; }
    std::int32_t ErrorColumn() const { return errorColumn_; }
    void SetErrorLine(std::int32_t line) { errorLine_ = line; }
    void SetErrorColumn(std::int32_t column) { errorColumn_ = column; }

    // ---- prepare cycle -----------------------------------------------------------------
    void SetPrepared(bool prepared);
    void Prepare() { SetPrepared(true); }
    void Unprepare() { SetPrepared(false); }

    // Renames every name node of the kind that names oldName, in the tree and
    // in the stored text. Prepares first; a compile error leaves the text as
    // it was.
    void RenameObject(std::uint8_t kind, const std::string& oldName, const std::string& newName);

    // ---- condition analysis (a prepared search condition) ---------------------------------
    // The options of a dataset filter: case-insensitive comparison and, unless
    // noPartialCompare, prefix matching with a trailing "*".
    void ApplyFilterOptions(bool caseInsensitive, bool noPartialCompare);
    // Column references bound to another source than source become outer
    // references (with source none, every outer reference becomes a column
    // reference again).
    void MarkOuterReferences(const TORXExprToken* source);
    // The root written by BuildText with plan annotations and parameter
    // values, and costs when EstimateCosts is set.
    std::string BuildPlanText();

    // ---- inherited operations ------------------------------------------------------------
    // Raises error 700 "An error was found in the <object> at line L and
    // column C (<message>)"; ErrorLine/ErrorColumn replace the position when set.
    [[noreturn]] void RaiseCompileError(const std::string& message, std::int32_t line,
                                        std::int32_t column) override;
    // Adopts a copy of node (or node itself when not owned) as the prepared
    // tree, and the text kept in its parent node as the source text; none
    // empties the text and unprepares.
    void AssignTokens(const TORXExprToken* node) override;
    std::int32_t GetMemorySize() const override;
    // Passes every node to ReleaseToken (children first) before freeing the tree.
    void ClearTokens() override;
    // The other's text, state and tree; a tree whose derived tables are
    // bound is not copied (their views belong to the other's tree, which
    // frees them): the copy compiles its own from the text when needed.
    void Assign(const TORXExpr& other) override;
    bool SameExpr(const TORXExpr& other) const override;
    void WriteToStream(TORXMemoryStream& stream) override;
    void ReadFromStream(TORXMemoryStream& stream) override;

    // ---- overridable operations -------------------------------------------------------------
    // Parses the text (with the session's parser attached to this
    // expression); none here.
    virtual TORXExprToken* Parse();
    // Checks the parsed tree (the session's validater); nothing here.
    virtual void Validate();
    // Which database, schema or table an unqualified name in node belongs to:
    // for a column reference, the qualifier of the first FROM source of the
    // nearest enclosing query; empty otherwise.
    virtual std::string GetDefaultDatabaseName(const TORXExprToken* node);
    virtual std::string GetDefaultSchemaName(const TORXExprToken* node);
    virtual std::string GetDefaultTableName(const TORXExprToken* node);
    virtual void UseDatabase(TORXExprToken* database);
    virtual void EndUseDatabase(TORXExprToken* database);
    virtual void ExpandSelectWildcard(TORXExprToken* query, TORXExprToken* wildcard,
                                      std::int32_t position, TORXExprToken* source);
    virtual void ExpandTableColumns(TORXExprToken* source, TORXExprToken* target);
    virtual void AcquireDatabaseReference(TORXExprToken* node);
    virtual void ReleaseDatabaseReference(TORXExprToken* node);
    virtual TORXExprToken* GetFunctionParam(const std::string& functionName,
                                            std::int32_t position);
    virtual TORXExprToken* GetProcedureParam(const std::string& procedureName,
                                             std::int32_t position);
    virtual bool SourceHasColumn(TORXExprToken* source, TORXExprToken* column);
    virtual void BindReference(TORXExprToken* name, std::uint8_t kind);
    virtual void ReleaseToken(TORXExprToken* node);
    virtual bool IsTextIndexedColumn(TORXExprToken* column);
    // Decides which row (old or new) a row identifier names; here none (Code 0).
    virtual void ResolveRowReference(TORXExprToken* row);
    virtual void TableReferenced(TORXExprToken* node);
    virtual void ColumnReferenced(TORXExprToken* node);
    virtual void FunctionReferenced(TORXExprToken* node);
    virtual void ProcedureReferenced(TORXExprToken* node);
    // The filtered source: bytes of one row, rows, and its name for plan texts.
    virtual std::int32_t GetSourceRowSize();
    virtual std::int32_t GetSourceRowCount();
    virtual std::string GetSourceTableName();
    // Decides how one condition can be served; here a row scan of nothing.
    virtual void AnalyzeCondition(TORXExprToken* node, bool withCosts);
    // Called by SetText (and ReadFromStream) after a change: unprepares.
    virtual void TextChanged();
    virtual void AfterPrepare();
    virtual void AfterUnprepare();
    // The SQL text of node (none = the root) written by the session's
    // builder; empty here.
    virtual std::string BuildText(const TORXExprToken* node, bool planAnnotations,
                                  bool parameterValues, bool costs);
    // When prepared: estimates, reorders and re-costs the conditions.
    virtual void OptimizeConditions();
    virtual void ReleaseReferences();

protected:
    // Stores text and length without calling TextChanged.
    void StoreText(const std::string& text);

private:
    void ReleaseTree(TORXExprToken* node);
    // Condition analysis steps (orxexpr_condition.cpp).
    void Estimate(TORXExprToken* node);
    bool Reorder(TORXExprToken* node);
    void Recost(TORXExprToken* node);
    void ApplyOptionsTo(TORXExprToken* node, bool caseInsensitive, bool noPartialCompare);

    std::string sourceText_;
    std::int32_t sourceLength_ = 0;
    bool prepared_ = false;
    bool preparing_ = false;
    bool estimateCosts_ = false;
    // The tree was adopted (AssignTokens) rather than parsed from the text:
    // its recorded offsets point into the statement it was parsed from.
    bool adoptedTree_ = false;
    char statementTerminator_ = ';';
    std::int32_t errorLine_ = 0;
    std::int32_t errorColumn_ = 0;
};

}  // namespace halvo
