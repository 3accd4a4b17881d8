// CREATE and ALTER of tables (with DROP and RENAME of tables, views, indexes
// and triggers): the handlers that run the database manager's brackets, and
// the appliers that turn the parsed statement into the table object. ALTER
// TABLE works on the working copy the database manager makes and records in
// its alteration flags what the commit must rebuild (the flags are named in
// orxlocaleval_table_internal.h). Columns and constraints are applied in
// orxlocaleval_column.cpp; indexes, triggers and views in
// orxlocaleval_objects.cpp.
#include "orxlocaleval_table_internal.h"

namespace halvo {

using namespace tabledef;

namespace {

// ---- table properties ---------------------------------------------------------------------------------

// DESCRIPTION, VERSION, READONLY, ENCRYPTED, the sizes, compressions and
// buffer sizes and ATTRIBUTES, each when given.
void ApplyTableProperties(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& statement) {
    using namespace tableitem;
    // These variables are shared by several clauses. That works because a setter runs just when
    // its own clause helper returned true, so a value left from an earlier clause does not reach
    // the next setting. On ALTER, a setting without a clause keeps what the working copy holds.
    std::string text;
    std::int32_t number = 0;
    std::int64_t version = 0;
    bool flag = false;
    if (evaluator.ClauseText(ItemAt(&statement, kDescription), text)) table.SetDescription(text);
    if (evaluator.ClauseVersion(ItemAt(&statement, kVersion), version)) table.SetVersion(version);
    if (evaluator.ClauseBoolean(ItemAt(&statement, kReadOnly), flag)) table.SetReadOnly(flag);
    if (evaluator.ClauseBoolean(ItemAt(&statement, kEncrypted), flag)) table.SetEncrypted(flag);
    if (evaluator.ClauseInteger(ItemAt(&statement, kIndexPageSize), number)) table.SetIndexPageSize(number);
    if (evaluator.ClauseInteger(ItemAt(&statement, kBlobBlockSize), number)) table.SetBlobBlockSize(number);
    if (evaluator.ClauseInteger(ItemAt(&statement, kPublishBlockSize), number)) table.SetPublishBlockSize(number);
    if (evaluator.ClauseInteger(ItemAt(&statement, kPublishCompression), number)) table.SetPublishCompression(number);
    if (evaluator.ClauseInteger(ItemAt(&statement, kMaxRowBuffer), number)) table.SetMaxRowBufferSize(number);
    if (evaluator.ClauseInteger(ItemAt(&statement, kMaxIndexBuffer), number)) table.SetMaxIndexBufferSize(number);
    if (evaluator.ClauseInteger(ItemAt(&statement, kMaxBlobBuffer), number)) table.SetMaxBlobBufferSize(number);
    if (evaluator.ClauseInteger(ItemAt(&statement, kMaxPublishBuffer), number)) table.SetMaxPublishBufferSize(number);
    if (evaluator.ClauseText(ItemAt(&statement, kAttributes), text)) table.SetAttributes(text);
}

// ---- CREATE TABLE ---------------------------------------------------------------------------------------

// The columns of CREATE TABLE ... AS: the query's result, then the names of
// the column list on columns 1, 2, ...
void DefineTableFromQuery(TORXBaseTable& table, TORXExprToken& statement) {
    // The query is not the holder itself but its item 0; the holder's item 1 is the WITH DATA
    // marker that CopyQueryResult reads later.
    TORXExprToken* query = ItemAt(ItemAt(&statement, tableitem::kQuery), tableitem::kHolderQuery);
    table.Catalog()->DefineResultTable(query, table, false, true);
    const TORXExprToken* names = ItemAt(&statement, tableitem::kElements);
    for (std::int32_t i = 0; names != nullptr && i < names->Count(); ++i) {
        const std::string name = NameOf(ItemAt(names->Item(i), 0));
        // Position 0 is passed over, so the first name goes to column 1. With three columns in the
        // list, positions 0 to 2, a third name would need position 3 and is ignored. An empty name
        // leaves the column the name the query gave it.
        if (i + 1 < table.Columns().Count() && !name.empty()) {
            TORXColumn& column = *table.Columns().Column(i + 1);
            // The check has to come before SetName, while the column still has its old name.
            table.Columns().CheckRename(column, name);
            column.SetName(name);
        }
    }
}

// CREATE TABLE ... AS query: the rows go into the new table with WITH DATA.
void CopyQueryResult(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& statement) {
    TORXExprToken* holder = ItemAt(&statement, tableitem::kQuery);
    TORXQueryManager query(evaluator, ItemAt(holder, tableitem::kHolderQuery));
    // The query writes into the table just created instead of one of its own. The table is handed
    // over even without WITH DATA; the second argument tells the query manager whether the marker
    // was there.
    query.SetPredefinedTable(&table, ItemAt(holder, tableitem::kHolderWithData) != nullptr);
    query.Prepare();
    query.Execute();
}

void CreateTable(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const TORXExprToken* nameNode = ItemAt(&statement, tableitem::kName);
    // Decided once and used for Begin, Cancel and Commit alike, because a temporary table has its
    // own set of these calls and they must not be mixed.
    const bool temporary = nameNode->Option == 1;
    TORXBaseTable* table =
        temporary ? db.BeginCreateTemporaryTable(nameNode->Name, true) : db.BeginCreateTable(nameNode->Name);
    {
        // The inner block ends the guard's life before any rows are copied. The cancel therefore
        // covers the definition and not the query run that follows.
        TORXBracketGuard bracket([&] {
            if (temporary)
                db.CancelCreateTemporaryTable(table);
            else
                db.CancelCreateTable(table);
        });
        evaluator.ApplyTableDefinition(*table, statement);
        bracket.Commit([&] {
            if (temporary)
                db.CommitCreateTemporaryTable(table);
            else
                db.CommitCreateTable(table);
        });
    }
    // The rows can go in just after the commit, when the table exists. An error in this step no
    // longer leads to the cancel calls above.
    if (ItemAt(&statement, tableitem::kQuery) != nullptr) CopyQueryResult(evaluator, *table, statement);
}

// ---- ALTER TABLE -------------------------------------------------------------------------------------------

// MOVE TO n: n is limited to the column count (counting "__RowID") and
// raised to 1, so "__RowID" stays first; the column goes in front of the
// column that held position n.
void MoveColumn(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXColumn& column, TORXExprToken& node) {
    std::int32_t position = 0;
    if (!evaluator.ClauseInteger(ItemAt(&node, columnitem::kPosition), position)) return;
    TORXColumns& columns = table.Columns();
    // The upper limit is the count and not the last index, which allows a move behind the last
    // column. With six columns, at 0 to 5, MOVE TO 9 becomes 6.
    position = std::clamp(position, 1, columns.Count());
    const std::int32_t from = column.ListIndex();
    // Taking the column out shifts the later ones down by one, so a target behind it is lowered by
    // one. From 2, MOVE TO 5 inserts at 4, in front of the column that was at 5. From 4, MOVE TO 1
    // inserts at 1. From 2, MOVE TO 3 gives 2 again, so nothing moves and no flag is recorded.
    const std::int32_t to = position > from ? position - 1 : position;
    if (to == from) return;
    // Delete hands the column object over, and this pointer owns it until Insert takes it back
    // into the list.
    std::unique_ptr<TORXConfigObject> moved = columns.Delete(from);
    columns.Insert(to, std::move(moved));
    AddFlags(table, kFlagsMoveColumn);
}

// The node's code picks a partial change, and a code without a case of its own is a full
// redefinition done by RedefineColumn. The cases for defaults and the description record no
// alteration flag here, while a move and a restart do.
void AlterColumn(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& node) {
    TORXColumn& column = *table.Columns().FindColumn(node.Name, true);
    column.CheckNotSystem();
    switch (node.Code) {
    case clDropDefault: column.SetHasDefault(false); break;
    case clMoveTo: MoveColumn(evaluator, table, column, node); break;
    case clRestartWith: {
        std::int32_t seed = 0;
        // The restart is marked even when no number is given; the column then starts again from
        // the seed it already has.
        if (evaluator.ClauseInteger(ItemAt(&node, columnitem::kRestart), seed)) column.SetIdentitySeed(seed);
        column.SetRestartIdentity(true);
        AddFlags(table, kFlagsRestartIdentity);
        break;
    }
    case clDescription: {
        std::string text;
        if (evaluator.ClauseText(ItemAt(&node, columnitem::kDescription), text)) column.SetDescription(text);
        break;
    }
    case clSetDefault: {
        const TORXExprToken* clause = ItemAt(&node, columnitem::kValue);
        // The default is switched on as well as given its text, since the column may have had none
        // before. The text is the clause's source without trailing blanks.
        column.SetHasDefault(true);
        column.DefaultExpr()->SetText(SourceText(clause));
        break;
    }
    default: evaluator.RedefineColumn(table, column, node); break;
    }
}

void AlterConstraint(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& node) {
    auto& constraint = *static_cast<TORXConstraint*>(table.Constraints().FindByName(node.Name, true));
    constraint.CheckNotSystem();
    // The description is the one partial change a constraint has. Any other code redefines the
    // constraint from the node.
    if (node.Code != clDescription) {
        evaluator.RedefineConstraint(table, constraint, node);
        return;
    }
    std::string text;
    if (evaluator.ClauseText(ItemAt(&node, constraintitem::kDescription), text)) constraint.SetDescription(text);
}

// Shared by DROP and RENAME so that both refuse system constraints in the same way. The result of
// the lookup is dereferenced at once, so FindByName must not come back null here.
TORXConstraint& FindConstraint(TORXBaseTable& table, const std::string& name) {
    auto& constraint = *static_cast<TORXConstraint*>(table.Constraints().FindByName(name, true));
    constraint.CheckNotSystem();
    return constraint;
}

// Applies one entry of the ALTER TABLE list to the working copy. The action comes from the entry's
// code and the target from the kind of its item 0: a column name node means a column, and whatever
// else stands there is handled as a constraint. An entry without an item, or with another action
// code, changes nothing.
void ApplyAlteration(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& alteration) {
    TORXExprToken* node = ItemAt(&alteration, 0);
    if (node == nullptr) return;
    const bool column = node->Kind == tkColumnName;
    switch (alteration.Code) {
    case kActionAdd:
        // The last argument is true here and false in ApplyTableDefinition; it tells the two
        // adders that an existing table is being altered.
        if (column)
            evaluator.AddColumn(table, *node, true);
        else
            evaluator.AddConstraint(table, *node, true);
        break;
    case stAlter:
        if (column)
            AlterColumn(evaluator, table, *node);
        else
            AlterConstraint(evaluator, table, *node);
        break;
    case stDrop:
        if (column)
            evaluator.DropColumn(table, *table.Columns().FindColumn(node->Name, true));
        else
            evaluator.DropConstraint(table, FindConstraint(table, node->Name));
        break;
    case stRename:
        if (column)
            evaluator.RenameColumn(table, *table.Columns().FindColumn(node->Name, true), *node);
        else
            evaluator.RenameConstraint(table, FindConstraint(table, node->Name), *node);
        break;
    default: break;
    }
}

void AlterTable(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    TORXBaseTable* table = db.BeginAlterTable(NameOf(ItemAt(&statement, tableitem::kName)));
    // Declared before the guard because the cancel lambda captures it by reference. If
    // CreateWorkingCopy throws, CancelAlterTable gets a null copy; after that it gets the real
    // one.
    TORXBaseTable* copy = nullptr;
    TORXBracketGuard bracket([&] { db.CancelAlterTable(table, copy); });
    copy = db.CreateWorkingCopy(*table);
    // The changes go into the copy, while the original is there for comparison, so a failed
    // statement has not touched the original's definition through the applier.
    evaluator.ApplyTableAlteration(*table, *copy, statement);
    bracket.Commit([&] { db.CommitAlterTable(table, copy); });
}

// DROP and RENAME pass the names straight to the database manager, which
// checks them: DROP INDEX and DROP TRIGGER name the object, then the table
// (a trigger statement keeps an empty item between them).
void DropObject(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string name = NameOf(ItemAt(&statement, 0));
    switch (statement.Option) {
    case okTable: db.DropTable(name); break;
    case okView: db.DropView(name); break;
    // The statement names the index first and the table second, but the database manager takes the
    // table first, so the two are swapped here.
    case okIndex: db.DropIndex(NameOf(ItemAt(&statement, 1)), name); break;
    case okTrigger: db.DropTrigger(NameOf(ItemAt(&statement, 2)), name); break;
    default: break;
    }
}

// The new name is the last item, so its place depends on the type: item 1 for tables and views,
// item 2 for an index, whose table is item 1, and item 3 for a trigger, whose table is item 2.
void RenameObject(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string name = NameOf(ItemAt(&statement, 0));
    switch (statement.Option) {
    case okTable: db.RenameTable(name, NameOf(ItemAt(&statement, 1))); break;
    case okView: db.RenameView(name, NameOf(ItemAt(&statement, 1))); break;
    case okIndex: db.RenameIndex(NameOf(ItemAt(&statement, 1)), name, NameOf(ItemAt(&statement, 2))); break;
    case okTrigger: db.RenameTrigger(NameOf(ItemAt(&statement, 2)), name, NameOf(ItemAt(&statement, 3))); break;
    default: break;
    }
}

}  // namespace

// ---- registration ------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::RegisterTableHandlers() {
    using T = TORXStatementHandlers::TObjectTable;
    RegisterDefinition(T::Create, okTable, CreateTable);
    RegisterDefinition(T::Alter, okTable, AlterTable);
    // The lambdas fix the create and text flags, in that order, so that one function can serve
    // four registrations with the plain handler signature.
    RegisterDefinition(T::Create, okIndex, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        CreateOrAlterIndex(e, s, true, false);
    });
    RegisterDefinition(T::Alter, okIndex, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        CreateOrAlterIndex(e, s, false, false);
    });
    RegisterDefinition(T::Create, okTextIndex, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        CreateOrAlterIndex(e, s, true, true);
    });
    RegisterDefinition(T::Alter, okTextIndex, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        CreateOrAlterIndex(e, s, false, true);
    });
    RegisterDefinition(T::Create, okTrigger, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        CreateOrAlterTrigger(e, s, true);
    });
    RegisterDefinition(T::Alter, okTrigger, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        CreateOrAlterTrigger(e, s, false);
    });
    RegisterDefinition(T::Create, okView, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        CreateOrAlterView(e, s, true);
    });
    RegisterDefinition(T::Alter, okView, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        CreateOrAlterView(e, s, false);
    });
    // These are the four types DropObject and RenameObject have a case for. Both find the type
    // again in the statement's Option, so a type added here needs a case there too.
    for (const std::int32_t type : {okTable, okView, okIndex, okTrigger}) {
        RegisterDefinition(T::Drop, type, DropObject);
        RegisterDefinition(T::Rename, type, RenameObject);
    }
}

// ---- tables -------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyTableDefinition(TORXBaseTable& table, TORXExprToken& statement) {
    // With AS the columns come from the query, and the element list holds nothing but new names
    // for them. The element loop, the layout rebuild and the default key therefore belong to the
    // other branch alone.
    if (ItemAt(&statement, tableitem::kQuery) != nullptr) {
        DefineTableFromQuery(table, statement);
        ApplyTableProperties(*this, table, statement);
    } else {
        // The row ID column goes in before any element, which gives it position 0 and lets the
        // declared columns start at 1. MoveColumn and DefineTableFromQuery count on that place.
        table.AddRowIDColumn();
        ApplyTableProperties(*this, table, statement);
        const TORXExprToken* elements = ItemAt(&statement, tableitem::kElements);
        for (std::int32_t i = 0; elements != nullptr && i < elements->Count(); ++i) {
            TORXExprToken* element = ItemAt(elements->Item(i), 0);
            if (element == nullptr) continue;
            // Elements are applied in the order written, so columns taken over by LIKE land
            // between those declared before and after the clause. Whatever is neither a column nor
            // a constraint is read as a LIKE clause.
            if (element->Kind == tkColumnName)
                AddColumn(table, *element, false);
            else if (element->Kind == tkConstraint)
                AddConstraint(table, *element, false);
            else
                CopyColumnsLike(table, *element);
        }
        // The layout is rebuilt once, after the last column is in. The key test must also wait for
        // the whole list, because a primary key may be declared by any element; just when none was
        // is the row ID made the key.
        table.Columns().RebuildLayout();
        if (table.Constraints().FindOfType(ctPrimaryKey) == nullptr) table.AddRowIDPrimaryKey(false);
    }
    // The flags speak only for an alteration.
    table.SetAlterActions(0);
    table.Validate();
}

void TORXLocalSessionEvaluator::ApplyTableAlteration(TORXBaseTable& table, TORXBaseTable& workingCopy,
                                                     TORXExprToken& statement) {
    // AddFlags can only add bits, so the copy has to start from 0. The steps then pile up: a moved
    // column, 0x85, and a restarted identity, 0x40, leave 0xC5 for the commit.
    workingCopy.SetAlterActions(0);
    ApplyTableProperties(*this, workingCopy, statement);
    // The comparison has to follow the table properties, since it finds what they changed by
    // holding the copy against the original. It runs before the column changes, which record their
    // own flags.
    AddFlags(workingCopy, workingCopy.CompareStorage(table));
    const TORXExprToken* alterations = ItemAt(&statement, tableitem::kElements);
    // Each alteration sees the result of those before it, so one statement can add a column and
    // then rename it.
    for (std::int32_t i = 0; alterations != nullptr && i < alterations->Count(); ++i)
        if (TORXExprToken* alteration = alterations->Item(i)) ApplyAlteration(*this, workingCopy, *alteration);
    workingCopy.Columns().RebuildLayout();
}

// ---- LIKE ------------------------------------------------------------------------------------------------------

namespace {

// The source database of a LIKE clause for the copy: opened with its
// catalog read-locked, and given back however the copy ends.
class TLikeSource {
public:
    TLikeSource(TORXLocalSessionEvaluator& evaluator, TORXCatalog& home, const std::string& databaseName) {
        // Without a database name the table's own catalog is used. Nothing is opened or locked
        // then, and the null database pointer tells the destructor that there is nothing to give
        // back.
        if (databaseName.empty()) {
            catalog_ = &home;
            return;
        }
        database_ = evaluator.Session().OpenDatabase(databaseName);
        // A constructor that throws gets no destructor call, so the database opened above must be
        // closed here before the error goes on.
        try {
            database_->StartCatalogRead();
        } catch (...) {
            database_->Close(false);
            throw;
        }
        catalog_ = &database_->Catalog();
    }
    ~TLikeSource() {
        if (database_ == nullptr) return;
        // The two steps are undone in reverse order, each in its own try block, so that Close
        // still runs when FinishCatalogRead fails. Nothing may leave the destructor: an exception
        // from it would end the program.
        try {
            database_->FinishCatalogRead();
        } catch (...) {
        }
        try {
            database_->Close(false);
        } catch (...) {
        }
    }
    // A second object would end the read lock and close the database twice.
    TLikeSource(const TLikeSource&) = delete;
    TLikeSource& operator=(const TLikeSource&) = delete;

    TORXCatalog& Catalog() const { return *catalog_; }

private:
    TORXDatabaseServices* database_ = nullptr;
    TORXCatalog* catalog_ = nullptr;
};

}  // namespace

void TORXLocalSessionEvaluator::CopyColumnsLike(TORXBaseTable& table, TORXExprToken& node) {
    // Declared first and so destroyed last: the schema, table and columns below are references
    // into its catalog and must not be used once the lock is given back.
    TLikeSource source(*this, *table.Catalog(), node.DatabaseName);
    TORXCatalog& catalog = source.Catalog();
    TORXSchema& schema = *catalog.GetTokenSchema(&node, true);
    TORXTableDefinition& from = *catalog.FindTable(schema, node.Name, true, true, Session().CurrentUser());
    TORXColumns& columns = from.GetColumns();
    const bool identity = ItemAt(&node, likeitem::kIdentity) != nullptr;
    const bool defaults = ItemAt(&node, likeitem::kDefaults) != nullptr;
    const bool generated = ItemAt(&node, likeitem::kGenerated) != nullptr;
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        const TORXColumn& original = *columns.Column(i);
        // The new table already has its own row ID column from ApplyTableDefinition, and a second
        // one would clash with it.
        if (IsRowIDColumn(original)) continue;
        auto column = NewItemOf<TORXColumn>(table.Columns());
        column->Assign(original);
        // The copy is a new column of this table, so the identifier and source position taken over
        // from the original are replaced by 0 and -1.
        column->SetID(0);
        column->SetAlterSourcePosition(-1);
        // Assign copied everything, so what INCLUDING did not ask for is taken away again. At most
        // one branch runs for a column. Dropping identity or generation also lifts the read-only
        // mark, so the copy becomes an ordinary column that can be written.
        if (column->Identity() && !identity) {
            column->SetIdentity(false);
            column->SetIdentityByDefault(false);
            column->SetIdentitySeed(0);
            column->SetIdentityIncrement(1);
            column->SetReadOnly(false);
        } else if (column->HasDefault() && !defaults) {
            column->SetHasDefault(false);
        } else if (column->Generated() && !generated) {
            column->SetGenerated(false);
            column->SetReadOnly(false);
        }
        AddItemTo(table.Columns(), std::move(column));
    }
}

}  // namespace halvo
