// The local session's evaluator: the local evaluator of engine/execution
// with the definition statements of a local session in its handler tables.
// CREATE, ALTER, DROP and RENAME reach the second-level tables of the
// handler table by object type; the handlers registered here run the
// owning manager's bracket (begin, copy the statement's clauses, commit; the
// undo step on any failure in between) and log a failure once under the
// handler's request code before it propagates.
//
//   configuration objects and routines   orxlocaleval_config.cpp
//   tables, indexes, text indexes,       orxlocaleval_table.cpp
//   triggers and views
//   EMPTY TABLE, ENABLE/DISABLE TRIGGER, orxlocaleval_admin.cpp
//   GRANT and REVOKE, VERIFY, REPAIR and
//   OPTIMIZE TABLE, MIGRATE DATABASE
//   shared clause readers, the bracket   orxlocaleval.cpp
//   guard, ResolveCollation
//
// The appliers fill catalog objects from the parsed statement; they keep
// the names the catalog's documentation gives them and are virtual, so a
// test can make any one of them fail.
//
// Rules the handlers keep (cited as definition handler E1 ...):
//   E1 Every bracket ends exactly once: once begin has returned, either the
//      commit step completes or, when anything raises after begin (the
//      commit step included), the undo step runs; the managers' undo step
//      does nothing for a bracket its failed commit has already ended.
//   E2 A failure is logged once, with the handler's request code, through
//      the session's LogException, and propagates unchanged.
//   E3 Clause values are expressions evaluated when the statement runs; an
//      absent clause leaves the object's value as it is.
//
// Ownership: the evaluator belongs to its session and borrows it; the
// objects a bracket hands out belong to the bracket's manager.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "orxhandlers.h"
#include "orxlocal_eval.h"

namespace halvo {

class TORXBaseTable;
class TORXColumn;
class TORXConstraint;
class TORXIndex;
class TORXLocalDatabaseManager;
class TORXLocalSessionManager;
class TORXTrigger;
class TORXView;
class TORXVirtualTable;

// The configuration objects and routines of the definition statements.
class TORXDatabaseContainer;
class TORXJob;
class TORXMigrator;
class TORXModule;
class TORXRole;
class TORXRoutine;
class TORXStore;
class TORXTextFilter;
class TORXUser;
class TORXWordGenerator;

class TORXLocalSessionEvaluator : public TORXLocalExprEvaluator {
public:
    // Registers the definition handlers in the evaluator's tables.
    TORXLocalSessionEvaluator(TORXLocalSessionManager& session, bool standardNullBehavior);
    ~TORXLocalSessionEvaluator() override;

    TORXLocalSessionManager& Session() const { return session_; }

    // ---- shared by the definition handlers (orxlocaleval.cpp) -------------------------------
    // The database a statement acts on: the installed context's current
    // database (after USE), else its own; error 900 naming the statement
    // when there is none.
    TORXLocalDatabaseManager& StatementDatabase(const TORXExprToken& statement);
    // definition handler E2: runs a handler's work; a failure is handed with
    // the request code to the session's LogException and propagates.
    void RunLogged(std::int32_t requestCode, const std::function<void()>& work);
    // definition handler E3: the value of an optional clause expression,
    // evaluated now; none when the clause is absent.
    const TORXValue* ClauseValue(TORXExprToken* clause);
    // The clause's value as text, Int32 or Boolean; false (and the target
    // untouched) when the clause is absent. A NULL value reads as an empty
    // text, 0 or false.
    bool ClauseText(TORXExprToken* clause, std::string& text);
    bool ClauseInteger(TORXExprToken* clause, std::int32_t& value);
    bool ClauseBoolean(TORXExprToken* clause, bool& value);
    // A VERSION clause: the decimal kept to four places, as the catalog
    // stores versions (1.5 is 15000).
    bool ClauseVersion(TORXExprToken* clause, std::int64_t& version);
    // The collation of a COLLATE clause node: its name split into the base
    // collation and the case, accent, kana and width flags, the base looked
    // up among the configuration's collations (error 401 when missing); the
    // node's Collation becomes its ID with the flags, which is also answered.
    std::int32_t ResolveCollation(TORXExprToken& collation);

    // ---- tables, indexes, triggers and views (orxlocaleval_table.cpp) ------------------------
    // CREATE TABLE's filling of the new table from its statement: the
    // columns of the AS query or the hidden row-id column and the elements,
    // the properties, the hidden primary key when none is declared; the
    // table is validated.
    virtual void ApplyTableDefinition(TORXBaseTable& table, TORXExprToken& statement);
    // ALTER TABLE's changes of the working copy of table: the properties
    // and their storage comparison, then each alteration in order; the
    // copy's alteration flags say what the commit rebuilds.
    virtual void ApplyTableAlteration(TORXBaseTable& table, TORXBaseTable& workingCopy, TORXExprToken& statement);
    // Column definitions: the name node carries the type in its own fields
    // and the clauses as items (0 type, 1 COMPRESSION, 2 value clause,
    // 3 NOT NULL, 4 constraints, 5 DESCRIPTION, 6 AT).
    virtual void ApplyColumnDefinition(TORXColumn& column, TORXExprToken& node);
    virtual TORXColumn& AddColumn(TORXBaseTable& table, TORXExprToken& node, bool altering);
    virtual void RedefineColumn(TORXBaseTable& table, TORXColumn& column, TORXExprToken& node);
    virtual void AddColumnConstraints(TORXBaseTable& table, TORXColumn& column, TORXExprToken& node,
                                      bool altering);
    // node: the column name node whose item 0 holds the new name.
    virtual void RenameColumn(TORXBaseTable& table, TORXColumn& column, TORXExprToken& node);
    virtual void DropColumn(TORXBaseTable& table, TORXColumn& column);
    // Constraints (node kind tkConstraint: items 0 columns, 1 referenced
    // table, 2 referenced columns, 3 ON UPDATE, 4 ON DELETE, 5 ERROR CODE
    // ... MESSAGE, 6 DESCRIPTION).
    virtual void ApplyConstraintDefinition(TORXBaseTable& table, TORXConstraint& constraint,
                                           TORXExprToken& node);
    virtual void BuildEnforcingIndex(TORXBaseTable& table, TORXConstraint& constraint, TORXExprToken& node,
                                     TORXIndex& index);
    virtual void LinkForeignKey(TORXBaseTable& table, TORXConstraint& constraint, TORXExprToken& node);
    virtual TORXConstraint& AddConstraint(TORXBaseTable& table, TORXExprToken& node, bool altering);
    virtual void RedefineConstraint(TORXBaseTable& table, TORXConstraint& constraint, TORXExprToken& node);
    // node: the constraint name node whose item 0 holds the new name.
    virtual void RenameConstraint(TORXBaseTable& table, TORXConstraint& constraint, TORXExprToken& node);
    virtual void DropConstraint(TORXBaseTable& table, TORXConstraint& constraint);
    // node: the LIKE clause's table name node with its six INCLUDING items.
    virtual void CopyColumnsLike(TORXBaseTable& table, TORXExprToken& node);
    // node: the CREATE or ALTER TRIGGER statement.
    virtual void ApplyTriggerDefinition(TORXVirtualTable& table, TORXTrigger& trigger, TORXExprToken& node);
    // node: an index column name node (items 1 COLLATE, 2 ASC or DESC).
    virtual void AddIndexColumn(TORXVirtualTable& table, TORXIndex& index, TORXExprToken& node);
    // node: the CREATE or ALTER INDEX / TEXT INDEX statement.
    virtual void ApplyIndexDefinition(TORXVirtualTable& table, TORXIndex& index, TORXExprToken& node);
    virtual void ApplyTextIndexDefinition(TORXVirtualTable& table, TORXIndex& index, TORXExprToken& node);
    // node: the CREATE or ALTER VIEW statement.
    virtual void ApplyViewDefinition(TORXView& view, TORXExprToken& node);

    // ---- configuration objects and routines (orxlocaleval_config.cpp) ------------------------
    // CREATE and ALTER copy the clauses of the statement (node) into the
    // object their bracket's begin step handed out; ALTER DATABASE into the
    // temporary copy of the entry. ALTER TEXT FILTER, WORD GENERATOR and
    // MIGRATOR change the description only.
    virtual void ApplyDatabaseDefinition(TORXDatabaseContainer& database, TORXExprToken& node);
    virtual void ApplyUserDefinition(TORXUser& user, TORXExprToken& node);
    virtual void ApplyRoleDefinition(TORXRole& role, TORXExprToken& node);
    virtual void ApplyJobDefinition(TORXJob& job, TORXExprToken& node);
    virtual void ApplyStoreDefinition(TORXStore& store, TORXExprToken& node);
    // The loaded library goes first; a file that is no module is refused (202).
    virtual void ApplyModuleDefinition(TORXModule& module, TORXExprToken& node);
    virtual void ApplyTextFilterDefinition(TORXTextFilter& filter, TORXExprToken& node);
    virtual void ApplyWordGeneratorDefinition(TORXWordGenerator& generator, TORXExprToken& node);
    virtual void ApplyMigratorDefinition(TORXMigrator& migrator, TORXExprToken& node);
    // FUNCTION and PROCEDURE: the stored text, then parameters, result and
    // implementation from the routine node, then the clauses.
    virtual void ApplyRoutineDefinition(TORXRoutine& routine, TORXExprToken& node);

    // A definition handler: runs one CREATE, ALTER, DROP or RENAME statement.
    using TDefinitionHandler = void (*)(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement);
    // Puts the handler into a second-level table; it runs under RunLogged with
    // the request code of the statement and object type (definition handler E2)
    // and returns no signal.
    void RegisterDefinition(TORXStatementHandlers::TObjectTable table, std::int32_t objectType,
                            TDefinitionHandler handler);
    // Puts the handler into the main table under a statement id (EMPTY
    // TABLE, GRANT, REVOKE); it runs under RunLogged with the id's request
    // code (definition handler E2) and returns no signal.
    void RegisterStatement(std::uint8_t id, TDefinitionHandler handler);

protected:
    // The handlers of each topic, registered by the constructor.
    void RegisterTableHandlers();
    // Defined with the configuration handlers (orxlocaleval_config.cpp);
    // the constructor calls it from the commit that defines it on.
    void RegisterConfigHandlers();
    // EMPTY TABLE, ENABLE and DISABLE TRIGGER, GRANT and REVOKE, VERIFY,
    // REPAIR and OPTIMIZE TABLE, MIGRATE DATABASE (orxlocaleval_admin.cpp).
    void RegisterAdminHandlers();
    // IMPORT TABLE and EXPORT TABLE (orxlocaleval_transfer.cpp).
    void RegisterTransferHandlers();

private:
    TORXLocalSessionManager& session_;
};

// definition handler E1: the undo step of a two-step bracket for the scope
// after begin. Commit runs the commit step; once it has completed the guard
// does nothing. Leaving the scope otherwise (an exception before the commit
// step or out of it) runs the undo step once. A failure of the undo step is
// dropped so that the error that ended the scope goes on.
class TORXBracketGuard {
public:
    explicit TORXBracketGuard(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~TORXBracketGuard();
    TORXBracketGuard(const TORXBracketGuard&) = delete;
    TORXBracketGuard& operator=(const TORXBracketGuard&) = delete;

    void Commit(const std::function<void()>& commit);

private:
    std::function<void()> cancel_;
};

}  // namespace halvo
