// The syntax tree of compiled SQL: the one node class TORXExprToken with its
// building, copying, comparing and freeing operations, the rewriting and
// analysis queries the validater and the optimiser ask of a tree, the join
// order operations, the expression base TORXExpr, and the parser frame
// TORXExprParser that every grammar rule stands on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orxconsts.h"
#include "orxexpr_lexer.h"
#include "orxvalue.h"

namespace halvo {

class TORXMemoryStream;
class TORXExprToken;

using TORXExprTokens = std::vector<TORXExprToken*>;

// One node of a syntax tree.
//
// Ownership: a tree is a set of raw nodes owned by the tree as a whole. A node
// owns its attached Value only; its Left, Right and items are freed by
// FreeTree, never by the node's destructor, because the validater moves
// children between nodes (Assign adopts them) and EliminateNot frees a single
// node whose child lives on. Binding, Target, Origin, Parent and SourceState
// never own. Every node held in Left, Right or an item slot has Parent
// pointing at the node that holds it; every attaching operation keeps that.
class TORXExprToken {
public:
    TORXExprToken();
    TORXExprToken(std::uint8_t kind, std::uint8_t code);
    virtual ~TORXExprToken();

    TORXExprToken(const TORXExprToken&) = delete;
    TORXExprToken& operator=(const TORXExprToken&) = delete;

    // Bytes used by the node and its subtree (cache accounting).
    virtual std::int32_t GetMemorySize() const;
    // A new empty node of the same class (the copy operations create copies
    // through it, so a derived node class copies as itself).
    virtual TORXExprToken* CreateToken() const;
    // Takes every field of other except Value, Capacity and Parent, and adopts
    // its children: this node then holds the same Left, Right and items, whose
    // Parent now points here. Origin becomes other.
    virtual void Assign(const TORXExprToken& other);
    // Equal kind, code, option, type attributes and partial match length;
    // names equal ignoring case; constants' text too when asked.
    virtual bool SameAs(const TORXExprToken& other, bool compareConstantText) const;

    // ---- fields ------------------------------------------------------------
    std::string Text;
    std::uint8_t Kind = 0;
    std::uint8_t Code = 0;
    std::int32_t Option = 0;
    std::int32_t DataType = 0;
    std::int32_t SubType = 0;
    std::int32_t Length = 0;
    std::int32_t Scale = 0;
    std::int32_t Collation = 0;
    std::int32_t PartialMatchLength = 0;
    std::int32_t AccessMethod = 0;
    std::int32_t EstimatedCount = 0;
    std::int64_t EstimatedCost = 0;
    std::string ScanName;
    std::string HintColumn;
    std::int32_t NavigatorIndex = -1;  // -1 until a filter has chosen one
    std::int32_t ConditionOrder = 0;
    bool Parenthesized = false;
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    std::int32_t Position = 0;
    bool Breakpoint = false;
    std::string DatabaseName;
    bool DatabaseReferenced = false;
    std::string SchemaName;
    TORXExprToken* Binding = nullptr;
    TORXExprToken* Target = nullptr;
    std::string Name;
    std::string Alias;
    std::int32_t Ordinal = -1;
    bool Hidden = false;
    std::unique_ptr<TORXValue> Value;
    void* SourceState = nullptr;  // execution object of a FROM source; not owned
    TORXExprToken* Origin = nullptr;

    // ---- links and items -----------------------------------------------------
    TORXExprToken* Parent() const { return parent_; }
    // Sets only this node's Parent link (the caller attaches it elsewhere).
    void SetParent(TORXExprToken* parent) { parent_ = parent; }
    TORXExprToken* Left() const { return left_; }
    TORXExprToken* Right() const { return right_; }
    std::int32_t Count() const { return count_; }
    std::int32_t Capacity() const { return static_cast<std::int32_t>(items_.size()); }
    TORXExprToken* Item(std::int32_t index) const { return items_[static_cast<std::size_t>(index)]; }

    void SetLeft(TORXExprToken* node);
    void SetRight(TORXExprToken* node);
    void AddItem(TORXExprToken* node);
    void InsertItem(std::int32_t index, TORXExprToken* node);
    // Removes the slot; the node it held is not freed.
    void RemoveItem(std::int32_t index);
    void SetItem(std::int32_t index, TORXExprToken* node);
    // Sets Count; slots beyond a lowered Count are emptied (not freed).
    void SetCount(std::int32_t n);
    // Grows the item array to n rounded up to a multiple of 8; never shrinks.
    void EnsureCapacity(std::int32_t n);

    // ---- type attributes -----------------------------------------------------
    void SetDataType(std::int32_t type);
    void SetSubType(std::int32_t subType);
    void SetLength(std::int32_t length);
    void SetScale(std::int32_t scale);
    bool IsCaseInsensitive() const;
    void SetCaseInsensitive(bool on);
    void SetAccentInsensitive(bool on);
    void SetKanaInsensitive(bool on);
    void SetWidthInsensitive(bool on);
    void AssignDataType(const TORXExprToken& other);
    void MakeVarying();
    void CopyPosition(const TORXExprToken& other);
    bool IsNullConstant() const;

    // ---- rewriting -----------------------------------------------------------
    void MirrorComparison();
    void SwapOperands();
    void SwapComparison();
    void NegateOperator();
    void NegatePredicate();

private:
    friend TORXExprToken* CopyNodes(const TORXExprToken* node);
    friend void FreeTree(TORXExprToken*& node);
    friend void ExchangeNodes(TORXExprToken* a, TORXExprToken* b);

    // Copies the plain fields (everything but links, items, Value and Origin).
    void CopyFields(const TORXExprToken& other);

    TORXExprToken* parent_ = nullptr;
    TORXExprToken* left_ = nullptr;
    TORXExprToken* right_ = nullptr;
    std::int32_t count_ = 0;
    TORXExprTokens items_;  // size() is the capacity
};

// ---- code classes ------------------------------------------------------------
bool IsComparisonCode(std::int32_t code);
std::int32_t MirrorComparisonCode(std::int32_t code);
std::int32_t NegateOperatorCode(std::int32_t code);
std::int32_t NegatePredicateCode(std::int32_t code);

// ---- copying, comparing, freeing --------------------------------------------
// A deep copy; the copy's root keeps node's Parent until the caller attaches
// it, and Binding and Target still point where the source's did.
TORXExprToken* CopyNodes(const TORXExprToken* node);
// CopyNodes followed by RebindCopies; none for none.
TORXExprToken* CopyTree(const TORXExprToken* node);
// Redirects, inside the copy, every Binding and Target that points at the
// origin of a copied select item or table reference to that copy.
void RebindCopies(TORXExprToken* node);
// In node's subtree every Binding or Target equal to oldNode becomes newNode;
// with neither given, RebindCopies.
void ReplaceBinding(TORXExprToken* node, const TORXExprToken* oldNode, TORXExprToken* newNode);
bool TreesEqual(const TORXExprToken* a, const TORXExprToken* b);
bool SubtreesEqual(const TORXExprToken* a, const TORXExprToken* b);
// Frees the subtree and clears the reference.
void FreeTree(TORXExprToken*& node);
// Frees a whole tree on scope exit (rules hold their partial tree in one).
struct TORXTreeDeleter {
    void operator()(TORXExprToken* node) const { FreeTree(node); }
};
using TORXTokenTree = std::unique_ptr<TORXExprToken, TORXTreeDeleter>;

// ---- rewriting conditions ------------------------------------------------------
void SwapAllComparisons(TORXExprToken* node);
// Puts a where b was and b where a was, each in the Left or Right slot of its
// former parent.
void ExchangeNodes(TORXExprToken* a, TORXExprToken* b);
// Pushes NOT down to the comparisons and predicates; an operand that has no
// negated form (a Boolean constant, a parameter, a CAST) keeps a NOT node of
// its own. Returns the node that replaces node (the caller stores it where
// node was).
TORXExprToken* EliminateNot(TORXExprToken* node, bool negate);

// ---- analysis queries -----------------------------------------------------------
bool ContainsColumnReference(const TORXExprToken* node);
bool ContainsSelectItemReference(const TORXExprToken* node);
bool ContainsQuery(const TORXExprToken* node);
bool ContainsCorrelatedQuery(const TORXExprToken* node);
bool ContainsUserFunctionCall(const TORXExprToken* node);
bool ContainsAggregate(const TORXExprToken* node);
bool ReferencesOtherSource(const TORXExprToken* node);
bool ContainsInputParameter(const TORXExprToken* node);
bool IsColumnOrColumnRow(const TORXExprToken* node);
// The Option of a column reference written as the quoted name "*": a column
// of that name, which only the bare star is not.
inline constexpr std::int32_t kQuotedStarName = 1;
// A column reference named "*" written as the bare star: the column wildcard.
bool IsColumnWildcard(const TORXExprToken* node);
TORXExprToken* LeftmostToken(TORXExprToken* node);
// Whether a stands before b in the text (Line, then Column).
bool WrittenBefore(const TORXExprToken* a, const TORXExprToken* b);
TORXExprToken* NextColumnReference(TORXExprToken* node, const TORXExprToken* after);
bool MixesSources(const TORXExprToken* node);

// ---- structure queries ----------------------------------------------------------
TORXExprToken* EnclosingQuery(const TORXExprToken* node);
TORXExprToken* EnclosingPrimaryQuery(const TORXExprToken* node);
TORXExprToken* FindEnclosingRoutine(const TORXExprToken* node);
TORXExprToken* FindEnclosingBlock(const TORXExprToken* node);
bool HasSeveralSources(const TORXExprToken* query);
bool HasFilterConditions(const TORXExprToken* query);
bool HasNoJoinOptimize(const TORXExprToken* query);
bool HasJoinOptimizeCosts(const TORXExprToken* query);

// ---- join order -----------------------------------------------------------------
TORXExprToken* FindJoinHolder(const TORXExprToken* query, std::int32_t code,
                              const TORXExprToken* source);
void NumberSources(TORXExprToken* query, bool withJoins);
bool ConditionReferencesSource(const TORXExprToken* condition, const TORXExprToken* source);
// Whether node reads a column of source anywhere below it, the outer
// references of its sub-queries included.
bool ReadsSourceInside(const TORXExprToken* node, const TORXExprToken* source);
bool ConditionsReferenceSource(const TORXExprToken* entry, const TORXExprToken* source);
// Adds the source a join entry joins and every source joined below it.
// remaining bounds the depth (the FROM list's length), so that a malformed
// cyclic tree cannot recurse without end.
void CollectJoinedSources(const TORXExprToken* entry, std::vector<const TORXExprToken*>& sources,
                          std::int32_t remaining);
// Whether the conditions of a join entry, or of the entries below its
// joined source, read one of the sources.
bool EntryReadsAny(const TORXExprToken* entry, const std::vector<const TORXExprToken*>& sources,
                   std::int32_t remaining);
// Where a join entry goes in source's join list: after the last entry that
// joins, itself or below it, a source the entry or the entries below it
// read; with a preferred place (not below 0), at the place nearest to it
// that is also before the first entry that reads the entry's sources;
// without, just after the last entry it reads.
std::int32_t JoinInsertPosition(const TORXExprToken* source, const TORXExprToken* entry,
                                std::int32_t preferred = -1);
bool IsJoinedElsewhere(const TORXExprToken* query, const TORXExprToken* exceptEntry,
                       const TORXExprToken* source);
bool HasInnerJoinTo(const TORXExprToken* query, const TORXExprToken* source);
// The source that joins source into its group: the holder of its inner
// join, or of its comma join (an inner join whose ON moved onto its source
// is one); none for the top of a group.
TORXExprToken* GroupHolder(const TORXExprToken* query, const TORXExprToken* source);
bool IsReachableByJoin(const TORXExprToken* query, std::int32_t code,
                       const TORXExprToken* source);
void MoveSource(TORXExprToken* query, TORXExprToken* a, TORXExprToken* b, bool move);
bool CanMoveJoin(const TORXExprToken* query, const TORXExprToken* source,
                 const TORXExprToken* entry);
bool JoinsMovable(const TORXExprToken* query);
void ReverseJoin(TORXExprToken* query, std::int32_t code, TORXExprToken* source,
                 bool keepOrdinal);

// ---- access methods -------------------------------------------------------------
std::int32_t CombineAccessMethods(std::int32_t a, std::int32_t b);
std::int32_t CombineOrAccessMethods(std::int32_t a, bool usableA, std::int32_t b, bool usableB);

// The base of every object that owns (or refers to) a syntax tree.
class TORXExpr {
public:
    TORXExpr() = default;
    virtual ~TORXExpr();

    TORXExpr(const TORXExpr&) = delete;
    TORXExpr& operator=(const TORXExpr&) = delete;

    // The word naming what the expression holds, used in compile errors.
    virtual std::string GetObjectTypeName() const;
    // True: the expression copies a tree it is given and frees it.
    virtual bool OwnsTokens() const;
    // Nothing here; the compiled expressions raise error 700.
    virtual void RaiseCompileError(const std::string& message, std::int32_t line,
                                   std::int32_t column);
    virtual void AssignTokens(const TORXExprToken* node);
    virtual std::int32_t GetMemorySize() const;
    virtual void ClearTokens();
    virtual void Assign(const TORXExpr& other);
    virtual bool SameExpr(const TORXExpr& other) const;
    virtual void WriteToStream(TORXMemoryStream& stream);
    virtual void ReadFromStream(TORXMemoryStream& stream);

    TORXExprToken* Root() const { return root_; }
    // Makes node the tree; it is owned (freed by ClearTokens) when
    // OwnsTokens answers true at this moment.
    void SetRoot(TORXExprToken* node);

protected:
    // Whether the current root is this expression's own tree (see rootOwned_).
    bool RootOwned() const { return rootOwned_; }

private:
    TORXExprToken* root_ = nullptr;
    // Whether the current root is owned; recorded when it was set, so that the
    // destructor (which cannot ask a derived OwnsTokens) frees only its own tree.
    bool rootOwned_ = false;
};


// An expression whose source text the parser reads; the compiled expressions
// derive from it. It supplies the text and the statement terminator and
// receives the parser's compile errors (RaiseCompileError).
class TORXSourceExpr : public TORXExpr {
public:
    virtual const std::string& GetSourceText() const = 0;
    virtual char GetStatementTerminator() const = 0;
};

// ---- parse flags -------------------------------------------------------------------
// One 32-bit set saying what the text being parsed may contain.
using TORXParseFlags = std::uint32_t;
inline constexpr TORXParseFlags pfAggregates = 0x1;
inline constexpr TORXParseFlags pfColumnWildcard = 0x2;
inline constexpr TORXParseFlags pfDynamicParameters = 0x4;
inline constexpr TORXParseFlags pfOutputParameters = 0x8;
inline constexpr TORXParseFlags pfNoParameterList = 0x10;
inline constexpr TORXParseFlags pfSubqueryParameters = 0x20;
inline constexpr TORXParseFlags pfQueryExpressions = 0x40;
inline constexpr TORXParseFlags pfDatabaseOperations = 0x80;
inline constexpr TORXParseFlags pfExceptionHandling = 0x100;
inline constexpr TORXParseFlags pfDatabaseQualifier = 0x200;
inline constexpr TORXParseFlags pfSchemaQualifier = 0x400;
inline constexpr TORXParseFlags pfTableQualifier = 0x800;
inline constexpr TORXParseFlags pfResultCursors = 0x1000;
inline constexpr TORXParseFlags pfColumnListRequired = 0x2000;
inline constexpr TORXParseFlags pfNoColumnList = 0x4000;
inline constexpr TORXParseFlags pfSortDirection = 0x8000;
inline constexpr TORXParseFlags pfDeclarations = 0x10000;
inline constexpr TORXParseFlags pfTerminatorRequired = 0x20000;
inline constexpr TORXParseFlags pfReturn = 0x40000;
inline constexpr TORXParseFlags pfNoUserFunctions = 0x80000;  // refuses when set
inline constexpr TORXParseFlags pfSetOperand = 0x100000;
inline constexpr TORXParseFlags pfLabelledBlock = 0x200000;
inline constexpr TORXParseFlags pfItemCollation = 0x400000;
inline constexpr TORXParseFlags pfContains = 0x800000;
inline constexpr TORXParseFlags pfWholeText = 0x1000000;
inline constexpr TORXParseFlags pfRetry = 0x2000000;
inline constexpr TORXParseFlags pfInto = 0x4000000;
inline constexpr TORXParseFlags pfStopAtNotNull = 0x8000000;
inline constexpr TORXParseFlags pfNoRange = 0x10000000;  // refuses when set
inline constexpr TORXParseFlags pfRowValues = 0x20000000;
inline constexpr TORXParseFlags pfRowValueRequired = 0x40000000;
inline constexpr TORXParseFlags pfLegacyNames = 0x80000000;

// The flag sets of the callers outside the grammar.
inline constexpr TORXParseFlags pfCatalogExpression = pfSchemaQualifier | pfTableQualifier;
inline constexpr TORXParseFlags pfCatalogStatement = pfCatalogExpression | pfQueryExpressions;
inline constexpr TORXParseFlags pfProcedureBody = pfResultCursors | pfWholeText;
inline constexpr TORXParseFlags pfFunctionBody = pfWholeText;
inline constexpr TORXParseFlags pfSessionStatement = pfDynamicParameters | pfQueryExpressions |
                                                     pfDatabaseQualifier | pfSchemaQualifier |
                                                     pfTableQualifier | pfInto;
inline constexpr TORXParseFlags pfScript = pfDatabaseOperations | pfSchemaQualifier |
                                           pfTableQualifier | pfResultCursors | pfWholeText;
inline constexpr TORXParseFlags pfCursorFilter = pfContains;

// The refusal text of a flag ("aggregate functions not allowed"); empty for
// the flags that refuse nothing.
std::string_view ParseFlagRefusal(TORXParseFlags flag);

// The reason given when a text nests deeper than the parser accepts.
inline constexpr std::string_view kNestedTooDeeply = "the expression is nested too deeply";

class TORXExprParser;
// A grammar rule reached through a handler table: takes the parse flags and
// returns the node it built.
using TORXParseHandler = TORXExprToken* (TORXExprParser::*)(TORXParseFlags flags);

// The recursive-descent parser frame: word id and handler tables, token
// tests, one-token lookahead, text capture, node creation, the error forms
// and the nesting bound. One parser serves a whole session; each compilation
// attaches its expression with SetSource and parses.
class TORXExprParser : public TORXExprLexer {
public:
    // The deepest nesting a text may have: each parenthesis, sub-query and
    // operator of a chain counts one level. Chosen so that the deepest
    // accepted tree parses, copies, compares and frees on an engine thread's
    // default stack with the sanitizers on (see the parser tests).
    static constexpr std::int32_t kMaxNestingDepth = 1000;

    TORXExprParser();
    ~TORXExprParser() override;

    // ---- source --------------------------------------------------------------
    // Attaches an expression, starts at its first character (line 1, column
    // 1) and reads the first token.
    void SetSource(TORXSourceExpr* expression);
    TORXSourceExpr* Source() const { return source_; }

    // Parses one complete expression; nothing may follow it.
    TORXExprToken* ParseExpression(TORXParseFlags flags);
    // The loosest expression level (OR chains).
    virtual TORXExprToken* ParseOr(TORXParseFlags flags);

    // ---- word ids and handlers ---------------------------------------------------
    std::uint8_t FunctionId(std::string_view text) const;
    std::uint8_t StatementId(std::string_view text) const;
    std::uint8_t ProceduralId(std::string_view text) const;
    // The handler of an id, or none (ids outside the range have none).
    TORXParseHandler FunctionHandler(std::int32_t id) const;
    TORXParseHandler StatementHandler(std::int32_t id) const;
    TORXParseHandler ProceduralHandler(std::int32_t id) const;

    // ---- token tests ---------------------------------------------------------------
    bool IsNameToken() const;
    bool IsStringToken() const;
    bool IsToken(std::uint8_t kind) const { return TokenKind() == kind; }
    // A name (not a quoted name) equal to word ignoring case.
    bool IsWord(std::string_view word) const;
    bool PeekToken(std::uint8_t kind);
    bool PeekWord(std::string_view word);
    bool AcceptToken(std::uint8_t kind);
    bool AcceptWord(std::string_view word);
    void ExpectToken(std::uint8_t kind);
    void ExpectWord(std::string_view what);
    void RequireToken(std::uint8_t kind);
    void RequireWord(std::string_view word);

    // ---- lookahead and text capture -------------------------------------------------
    void SaveState() { savedState_ = LexerState(); }
    void RestoreState() { SetLexerState(savedState_); }
    void PushMark();
    std::string PopMarkText();
    void SaveLine() { savedLine_ = CurrentLine(); }
    std::int32_t SavedLine() const { return savedLine_; }

    // A node of that kind and code at the current token.
    TORXExprToken* NewNode(std::uint8_t kind, std::uint8_t code = 0) const;

    // ---- errors (all raise error 700 through the source) -------------------------------
    [[noreturn]] void ErrorExpected(std::string_view what);
    [[noreturn]] void ErrorInvalid(std::string_view reason);
    // Refuses the construct at the current token unless flags hold flag.
    void RequireFlag(TORXParseFlags flags, TORXParseFlags flag);
    // Refuses it when flags hold flag (the flags that forbid).
    void RefuseFlag(TORXParseFlags flags, TORXParseFlags flag);

    // ---- nesting bound ----------------------------------------------------------------
    // One more level at the current token; raises "nested too deeply" past the bound.
    void EnterNesting();
    void LeaveNesting();
    std::int32_t NestingDepth() const { return nestingDepth_; }

    // Holds nesting levels for the scope of a rule; Add takes one more (an
    // operator of a chain). All are given back when the guard ends.
    class NestingGuard {
    public:
        explicit NestingGuard(TORXExprParser& parser) : parser_(parser) { Add(); }
        ~NestingGuard() {
            while (levels_-- > 0) parser_.LeaveNesting();
        }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;
        void Add() {
            parser_.EnterNesting();
            ++levels_;
        }

    private:
        TORXExprParser& parser_;
        std::int32_t levels_ = 0;
    };


    // ---- Data manipulation, catalog definition and administrative statements ----
    // The parsers of the statements that start with INSERT, UPDATE, DELETE,
    // EMPTY, IMPORT, EXPORT, CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE,
    // GRANT, REVOKE, BACKUP, RESTORE, PUBLISH, UNPUBLISH, SAVE, LOAD, MIGRATE,
    // SET, REPAIR, VERIFY, OPTIMIZE, DISCONNECT, REMOVE and COPY. Each reads its
    // own first word and returns the statement node.

    // Puts these parsers into the statement handler table.
    void RegisterStatementRules();

    TORXExprToken* ParseInsertStatement(TORXParseFlags flags);
    TORXExprToken* ParseUpdateStatement(TORXParseFlags flags);
    TORXExprToken* ParseDeleteStatement(TORXParseFlags flags);
    TORXExprToken* ParseEmptyTableStatement(TORXParseFlags flags);
    TORXExprToken* ParseImportTableStatement(TORXParseFlags flags);
    TORXExprToken* ParseExportTableStatement(TORXParseFlags flags);

    TORXExprToken* ParseCreateStatement(TORXParseFlags flags);
    TORXExprToken* ParseAlterStatement(TORXParseFlags flags);
    TORXExprToken* ParseDropStatement(TORXParseFlags flags);
    TORXExprToken* ParseRenameStatement(TORXParseFlags flags);
    TORXExprToken* ParseEnableTriggerStatement(TORXParseFlags flags);
    TORXExprToken* ParseDisableTriggerStatement(TORXParseFlags flags);

    TORXExprToken* ParseGrantStatement(TORXParseFlags flags);
    TORXExprToken* ParseRevokeStatement(TORXParseFlags flags);
    TORXExprToken* ParseBackupStatement(TORXParseFlags flags);
    TORXExprToken* ParseRestoreStatement(TORXParseFlags flags);
    TORXExprToken* ParsePublishStatement(TORXParseFlags flags);
    TORXExprToken* ParseUnpublishStatement(TORXParseFlags flags);
    TORXExprToken* ParseSaveUpdatesStatement(TORXParseFlags flags);
    TORXExprToken* ParseLoadUpdatesStatement(TORXParseFlags flags);
    TORXExprToken* ParseMigrateStatement(TORXParseFlags flags);
    TORXExprToken* ParseSetStatement(TORXParseFlags flags);
    TORXExprToken* ParseRepairStatement(TORXParseFlags flags);
    TORXExprToken* ParseVerifyStatement(TORXParseFlags flags);
    TORXExprToken* ParseOptimizeStatement(TORXParseFlags flags);
    TORXExprToken* ParseDisconnectStatement(TORXParseFlags flags);
    TORXExprToken* ParseRemoveStatement(TORXParseFlags flags);
    TORXExprToken* ParseCopyStatement(TORXParseFlags flags);

    // Shared pieces of these statements. Each adds to the node given to it.
    void ParseValueFormats(TORXExprToken* node);
    void ParseTableDefinition(TORXExprToken* statement, TORXParseFlags flags, bool create);
    void ParseTableDefinitions(TORXExprToken* statement, TORXExprToken* list, TORXParseFlags flags);
    void ParseTableAlteration(TORXExprToken* list, TORXParseFlags flags);
    void ParseTableConstraintTail(TORXExprToken* constraint);
    TORXExprToken* ParseColumnDefinition(TORXParseFlags flags, std::int32_t form);
    void ParseColumnDefinitionBody(TORXExprToken* column, TORXParseFlags flags, std::int32_t form);
    void ParseColumnAlteration(TORXExprToken* column, TORXParseFlags flags);
    void ParseQueryPart(TORXExprToken* holder, TORXParseFlags flags);
    void ParseViewDefinition(TORXExprToken* statement, TORXParseFlags flags);
    void ParseIndexDefinition(TORXExprToken* statement, TORXParseFlags flags);
    void ParseTextIndexDefinition(TORXExprToken* statement, TORXParseFlags flags);
    void ParseTriggerDefinition(TORXExprToken* statement, TORXParseFlags flags);
    void ParseRoutineDefinition(TORXExprToken* statement, TORXParseFlags flags, bool function);
    void ParseTriggerTarget(TORXExprToken* statement, TORXParseFlags flags, std::string_view on);
    void ParseOptionalValue(TORXExprToken* node, std::string_view word);
    void ParseOptionalValue(TORXExprToken* node, std::string_view word1, std::string_view word2);
    std::string BodyText();
    void ParseConfigurationObject(TORXExprToken* statement, TORXParseFlags flags, bool create);
    void ParseJobDefinition(TORXExprToken* statement, TORXParseFlags flags);
    void ParseJobSchedule(TORXExprToken* statement);
    void ParseStoreDefinition(TORXExprToken* statement);
    void ParseConfigurationDrop(TORXExprToken* statement);
    void ParseConfigurationRename(TORXExprToken* statement);
    TORXExprToken* ParseDeleteFile(TORXExprToken* statement);
    TORXExprToken* ParseRenameFile(TORXExprToken* statement);
    TORXExprToken* ParseTablesList(TORXParseFlags flags, const std::string& databaseName);
    // DATABASE name, nameWord and the backup (or updates) name, storeWord
    // STORE and the store's name, then the optional TABLES list: the first
    // four items of BACKUP, RESTORE, SAVE UPDATES and LOAD UPDATES.
    void ParseStoreTransfer(TORXExprToken* statement, TORXParseFlags flags, bool updates, std::string_view nameWord,
                            std::string_view storeWord);
    TORXExprToken* ParseUsingList();
    TORXExprToken* ParseServerSessionStatement(std::uint8_t code, std::string_view word);
    TORXExprToken* ParsePrivilegeStatement(TORXExprToken* statement, TORXParseFlags flags,
                                           std::string_view toWord);
    // ---- end of the data manipulation, catalog and administrative statements ----

protected:
    [[noreturn]] void RaiseError(const std::string& message, std::int32_t line,
                                 std::int32_t column) override;

    std::array<std::uint8_t, 86> functionIds_{};
    std::array<TORXParseHandler, fnLast - fnFirst + 1> functionHandlers_{};
    std::array<std::uint8_t, 30> statementIds_{};
    std::array<TORXParseHandler, stLast - stFirst + 1> statementHandlers_{};
    std::array<std::uint8_t, 27> proceduralIds_{};
    std::array<TORXParseHandler, psLast - psFirst + 1> proceduralHandlers_{};

    // ==== Statement dispatch, routine bodies and procedural statements ====
    // (orxexpr_statement.cpp, orxexpr_procedural.cpp)
public:
    // The flag sets of the job and trigger bodies (the others are above).
    static constexpr TORXParseFlags pfJobBody = pfWholeText | pfTableQualifier |
                                                pfSchemaQualifier | pfDatabaseOperations |
                                                pfNoParameterList;
    static constexpr TORXParseFlags pfTriggerBody = pfWholeText | pfTableQualifier |
                                                    pfSchemaQualifier | pfNoParameterList;
    static constexpr TORXParseFlags pfErrorTriggerBody =
        pfTriggerBody | pfRetry | pfExceptionHandling;

    // Puts the statement and procedural parsers into the handler tables.
    void RegisterStatementHandlers();

    // One statement, recognised by its first word; one optional terminator
    // (required with pfTerminatorRequired); nothing may follow.
    TORXExprToken* ParseStatement(TORXParseFlags flags);
    // One procedural statement; label is the label written before it.
    TORXExprToken* ParseProceduralStatement(TORXParseFlags flags, const std::string& label);
    // A BEGIN block (with pfLabelledBlock) or a plain statement list.
    TORXExprToken* ParseBlock(TORXParseFlags flags, const std::string& label);
    TORXExprToken* ParseCompoundBlock(TORXParseFlags flags);
    // The whole stored text of a routine.
    TORXExprToken* ParseFunctionBody(TORXParseFlags flags);
    TORXExprToken* ParseProcedureBody(TORXParseFlags flags);
    TORXExprToken* ParseScriptBody(TORXParseFlags flags);
    TORXExprToken* ParseJobBody(TORXParseFlags flags);
    TORXExprToken* ParseTriggerBody(TORXParseFlags flags);
    // Names of the procedural statements.
    TORXExprToken* ParseVariableName();
    TORXExprToken* ParseVariableTarget(TORXParseFlags flags);
    TORXExprToken* ParseCursorStatementName();
    // (ParsePreparedStatementName is the grammar's, below.)

private:
    TORXExprToken* ParseQueryStatement(TORXParseFlags flags);
    std::string ParseStatementLabel();
    TORXExprToken* ParseStatementList(TORXParseFlags flags,
                                      std::span<const std::string_view> stops);
    TORXExprToken* ParseRoutineBody(std::uint8_t kind, std::string_view word,
                                    TORXParseFlags flags);
    char Terminator() const;
    void RequireTerminator();
    void RequireEndOfText();
    TORXExprToken* LegacyName(TORXExprToken* node, TORXParseFlags flags);
    TORXExprToken* ParseArgumentList(TORXParseFlags flags);
    void ParseLoopEnd(TORXExprToken* node, std::string_view word);
    TORXExprToken* ParseProcDeclare(TORXParseFlags flags);
    TORXExprToken* ParseProcRaise(TORXParseFlags flags);
    TORXExprToken* ParseProcSet(TORXParseFlags flags);
    TORXExprToken* ParseProcAbort(TORXParseFlags flags);
    TORXExprToken* ParseProcIf(TORXParseFlags flags);
    TORXExprToken* ParseProcCase(TORXParseFlags flags);
    TORXExprToken* ParseProcLoop(TORXParseFlags flags);
    TORXExprToken* ParseProcRepeat(TORXParseFlags flags);
    TORXExprToken* ParseProcWhile(TORXParseFlags flags);
    TORXExprToken* ParseProcIterate(TORXParseFlags flags);
    TORXExprToken* ParseProcLeave(TORXParseFlags flags);
    TORXExprToken* ParseProcRetry(TORXParseFlags flags);
    TORXExprToken* ParseProcCall(TORXParseFlags flags);
    TORXExprToken* ParseProcUse(TORXParseFlags flags);
    TORXExprToken* ParseProcStart(TORXParseFlags flags);
    TORXExprToken* ParseProcCommit(TORXParseFlags flags);
    TORXExprToken* ParseProcRollback(TORXParseFlags flags);
    TORXExprToken* ParseProcPrepare(TORXParseFlags flags);
    TORXExprToken* ParseProcExecute(TORXParseFlags flags);
    TORXExprToken* ParseProcUnprepare(TORXParseFlags flags);
    TORXExprToken* ParseProcOpen(TORXParseFlags flags);
    TORXExprToken* ParseProcClose(TORXParseFlags flags);
    TORXExprToken* ParseProcRefresh(TORXParseFlags flags);
    TORXExprToken* ParseProcFetch(TORXParseFlags flags);
    TORXExprToken* ParseFetchPosition(TORXParseFlags flags);
    TORXExprToken* ParseProcInsert(TORXParseFlags flags);
    TORXExprToken* ParseProcUpdate(TORXParseFlags flags);
    TORXExprToken* ParseProcDelete(TORXParseFlags flags);

    // The label handed from ParseProceduralStatement to the loop parsers.
    std::string statementLabel_;
    // ==== end of statement dispatch, routine bodies and procedural statements ====

private:
    TORXSourceExpr* source_ = nullptr;
    std::int32_t captureStart_ = 0;
    std::int32_t savedLine_ = 0;
    TORXLexerState savedState_;
    std::vector<std::int32_t> captureStack_;
    std::int32_t nestingDepth_ = 0;

    // ==== Expression, function, data type, name and query grammar ==========
    // Every rule takes the parse flags of the point it is called at and
    // returns the node it built (the caller owns it); on an error it frees
    // what it built and lets the compile error pass on.
public:
    // ---- expression levels, tighter than ParseOr (declared above) ----
    TORXExprToken* ParseAnd(TORXParseFlags flags);
    TORXExprToken* ParseNot(TORXParseFlags flags);
    // One comparison or predicate; comparisons do not chain.
    TORXExprToken* ParseComparison(TORXParseFlags flags);
    TORXExprToken* ParseAdditive(TORXParseFlags flags);
    TORXExprToken* ParseMultiplicative(TORXParseFlags flags);
    TORXExprToken* ParseUnary(TORXParseFlags flags);
    // Literals, names, calls, parentheses and row values, "?", "*" and
    // sub-queries.
    TORXExprToken* ParsePrimary(TORXParseFlags flags);
    // Refuses a column reference named "*" as an operand.
    void ErrorIfWildcard(const TORXExprToken* node);
    // An interval qualifier (YEAR, DAY TO SECOND, ...) into an interval type
    // (13 or 14) and its qualifier. When none is current: false, nothing
    // read, unless required, which raises the expected error for the units.
    bool ParseIntervalQualifier(std::int32_t& type, std::int32_t& qualifier, bool required);
    // The COLLATE clause (unless pfItemCollation) and, with pfSortDirection,
    // the ASC/DESC clause of an item: one item each, empty when not written.
    void ParseCollateAndDirection(TORXExprToken* node, TORXParseFlags flags);

    // ---- built-in function calls (the handlers of the function table) ----
    TORXExprToken* ParseFunctionOneArgument(TORXParseFlags flags);
    TORXExprToken* ParseFunctionNoArguments(TORXParseFlags flags);
    TORXExprToken* ParseFunctionCurrentDateTime(TORXParseFlags flags);
    TORXExprToken* ParseFunctionOnCursor(TORXParseFlags flags);
    TORXExprToken* ParseFunctionRowsAffected(TORXParseFlags flags);
    TORXExprToken* ParseFunctionSeparated(TORXParseFlags flags);
    TORXExprToken* ParseFunctionCoalesce(TORXParseFlags flags);
    TORXExprToken* ParseFunctionAggregate(TORXParseFlags flags);
    TORXExprToken* ParseFunctionCardinality(TORXParseFlags flags);
    TORXExprToken* ParseFunctionExists(TORXParseFlags flags);
    TORXExprToken* ParseFunctionInTransaction(TORXParseFlags flags);
    TORXExprToken* ParseFunctionRand(TORXParseFlags flags);
    TORXExprToken* ParseFunctionExtract(TORXParseFlags flags);
    TORXExprToken* ParseFunctionTrim(TORXParseFlags flags);
    TORXExprToken* ParseFunctionTrimBlanks(TORXParseFlags flags);
    TORXExprToken* ParseFunctionCast(TORXParseFlags flags);
    TORXExprToken* ParseFunctionCase(TORXParseFlags flags);
    // A prepared statement's name (ROWSAFFECTED, PREPARE, EXECUTE): a
    // tkStatementReference.
    TORXExprToken* ParsePreparedStatementName();

    // ---- query specifications ----
    // SELECT ... or TABLE name: a tkQuery with its items at fixed positions.
    // Without orderAfterSetOperation an ORDER BY that follows a set operation
    // of this query is refused (the query of CREATE TABLE ... AS).
    TORXExprToken* ParseQuerySpecification(TORXParseFlags flags,
                                           bool orderAfterSetOperation = true);
    TORXExprToken* ParseFromSource(TORXParseFlags flags);
    // A table reference: name, schema.name or database.schema.name; a
    // two-part name's first part is a database unless it is one of the two
    // schema names "Information" and "Default".
    TORXExprToken* ParseTableName(TORXParseFlags flags);
    void ParseCorrelationName(TORXExprToken* source, bool required);
    void ParseSelectItem(TORXExprToken* item, TORXParseFlags flags);
    TORXExprToken* ParseGroupItem();
    TORXExprToken* ParseOrderItem();
    // The set operation after a query (none when no operator word is current).
    TORXExprToken* ParseSetOperation(TORXParseFlags flags);
    TORXExprToken* ParseSetOperand(TORXParseFlags flags, std::uint8_t code);
    // RANGE first [TO last], from the word RANGE on.
    TORXExprToken* ParseRange(TORXParseFlags flags);
    TORXExprToken* ParseOnCondition(TORXParseFlags flags);
    TORXExprToken* ParseWhereCondition(TORXParseFlags flags);
    TORXExprToken* ParseHavingCondition(TORXParseFlags flags);

    // ---- data types ----
    // Reads one data type into node (a tkDataType the caller created and
    // attached). optional: answer false and read nothing when no type word is
    // current. lengthRequired: a varying character or byte type needs a length.
    bool ParseDataType(TORXExprToken* node, TORXParseFlags flags, bool optional,
                       bool lengthRequired);

    // ---- object names ----
    TORXExprToken* ParseBackupName();
    TORXExprToken* ParseDatabaseName();
    TORXExprToken* ParseUpdatesName();
    TORXExprToken* ParseTextFilterName();
    TORXExprToken* ParseWordGeneratorName();
    TORXExprToken* ParseMigratorName();
    TORXExprToken* ParseModuleName();
    TORXExprToken* ParseJobName();
    TORXExprToken* ParseStoreName();
    TORXExprToken* ParseFileName();
    TORXExprToken* ParseUserName();
    TORXExprToken* ParseRoleName();
    TORXExprToken* ParseAuthorizationName();
    TORXExprToken* ParseColumnName();
    TORXExprToken* ParseConstraintName();
    TORXExprToken* ParseViewName();
    TORXExprToken* ParseProcedureName();
    TORXExprToken* ParseFunctionName();
    TORXExprToken* ParseIndexName();
    TORXExprToken* ParseTriggerName();
    TORXExprToken* ParseCursorName();
    TORXExprToken* ParseParameterName();
    TORXExprToken* ParseCollationName();
    TORXExprToken* ParsePrivilege();
    // A table named in a statement: a tkTableName, qualified as ParseTableName.
    TORXExprToken* ParseStatementTableName(TORXParseFlags flags, std::string_view databaseName);
    TORXExprToken* ParseProcedureCall(TORXParseFlags flags);

    // ---- definition clauses (an optional clause gives none when absent) ----
    TORXExprToken* ParseCompression();
    TORXExprToken* ParseDefault(bool keywordRequired);
    TORXExprToken* ParseNotNull();
    TORXExprToken* ParseGenerated();
    TORXExprToken* ParseComputed();
    TORXExprToken* ParseDescription();
    TORXExprToken* ParseErrorClause();
    TORXExprToken* ParseConstraint(TORXParseFlags flags);
    void ParseConstraintBody(TORXExprToken* node, TORXParseFlags flags);
    TORXExprToken* ParseKeyColumns(TORXParseFlags flags);
    // Always adds two items to node: the update action and the delete action.
    void ParseReferentialActions(TORXExprToken* node);
    void ParseReferentialAction(TORXExprToken* node);
    // Appends the thirteen table option items to a table definition node.
    void ParseTableOptions(TORXExprToken* node);
    TORXExprToken* ParseTriggerWhen(TORXParseFlags flags);
    TORXExprToken* ParseParameterDeclaration(TORXParseFlags flags);
    TORXExprToken* ParseParameterList(TORXParseFlags flags);
    // The result declaration of a function (the caller has read RETURNS).
    TORXExprToken* ParseFunctionResult(TORXParseFlags flags);
    TORXExprToken* ParseDayList();
    TORXExprToken* ParseDay();
    TORXExprToken* ParseMonthList();

private:
    // Fills the function handler table; called by the constructor.
    void RegisterFunctionHandlers();
    TORXExprToken* ParseObjectName(std::uint8_t kind, std::string_view what);
    TORXExprToken* ParseQualifiedTableName(std::uint8_t kind, TORXParseFlags flags,
                                           std::string_view databaseName);
    TORXExprToken* ParseShortQuery(TORXParseFlags flags);
    void ParseFromClause(TORXExprToken* query, TORXParseFlags flags);
    void ParseQueryTail(TORXExprToken* query, TORXParseFlags flags, bool orderAfterSetOperation);
    TORXExprToken* ParseSortItem(bool direction);
    void ParseIdentityOptions(TORXExprToken* clause);
    TORXExprToken* ParseNameList(std::span<const std::string_view> words,
                                 std::string_view duplicate, std::string_view missing);
    // ==== end of the grammar rules ===========================================
};

}  // namespace halvo
