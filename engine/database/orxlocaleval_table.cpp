// CREATE and ALTER of tables, indexes, text indexes, triggers and views
// (with DROP and RENAME of the same objects): the handlers that run the
// database manager's brackets, and the appliers that turn the parsed
// statement into catalog objects. ALTER TABLE works on the working copy the
// database manager makes and records in its alteration flags what the
// commit must rebuild; the values each alteration adds are named below.
//
// Node layouts read here (the parser's, counted from 0):
//   CREATE/ALTER TABLE  0 name (Option 1: TEMPORARY), 1 AS-query holder
//                       (query, WITH DATA marker), 2 elements or
//                       alterations, 3 DESCRIPTION, 4 VERSION, 5 READONLY,
//                       6 ENCRYPTED, 7 INDEX PAGE SIZE, 8 BLOB BLOCK SIZE,
//                       9 PUBLISH BLOCK SIZE, 10 PUBLISH COMPRESSION,
//                       11-14 MAX ROW/INDEX/BLOB/PUBLISH BUFFER SIZE,
//                       15 ATTRIBUTES
//   element/alteration  Code: 1 ADD (or a CREATE element), 211 ALTER,
//                       220 DROP, 235 RENAME; item 0 a column, a
//                       constraint or a LIKE clause
//   column              see the appliers in orxlocaleval.h; an ALTER
//                       COLUMN's Code picks a partial change (167 MOVE TO,
//                       item 6; 171 RESTART WITH, item 7; 175 SET DEFAULT,
//                       item 2; 154 DROP DEFAULT; 174 DESCRIPTION, item 5)
//   CREATE/ALTER INDEX  0 index, 1 table, 2 columns, 3 DESCRIPTION; a text
//                       index adds 4 INDEXED WORD LENGTH, 5 FILTER TYPE
//                       COLUMN, 6 WORD GENERATOR
//   CREATE/ALTER TRIGGER 0 trigger (Code: timing and event), 1 OF columns,
//                       2 table, 3 AT, 4 WHEN, 5 DESCRIPTION
//   CREATE/ALTER VIEW   0 view, 1 query, 2 WITH/WITHOUT CHECK OPTION,
//                       3 DESCRIPTION, 4 VERSION, 5 ATTRIBUTES
#include <algorithm>
#include <string>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_constraint.h"
#include "orxconfig_index.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"
#include "orxconfig_view.h"
#include "orxconsts.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxlocaldb.h"
#include "orxlocaleval.h"
#include "orxlocalsession.h"
#include "orxquerymgr.h"
#include "orxstring.h"

namespace halvo {

namespace {

// ---- positions in the nodes ----------------------------------------------------------------------

namespace tableitem {
constexpr std::int32_t kName = 0;
constexpr std::int32_t kQuery = 1;
constexpr std::int32_t kElements = 2;
constexpr std::int32_t kDescription = 3;
constexpr std::int32_t kVersion = 4;
constexpr std::int32_t kReadOnly = 5;
constexpr std::int32_t kEncrypted = 6;
constexpr std::int32_t kIndexPageSize = 7;
constexpr std::int32_t kBlobBlockSize = 8;
constexpr std::int32_t kPublishBlockSize = 9;
constexpr std::int32_t kPublishCompression = 10;
constexpr std::int32_t kMaxRowBuffer = 11;
constexpr std::int32_t kMaxIndexBuffer = 12;
constexpr std::int32_t kMaxBlobBuffer = 13;
constexpr std::int32_t kMaxPublishBuffer = 14;
constexpr std::int32_t kAttributes = 15;
// The AS-query holder.
constexpr std::int32_t kHolderQuery = 0;
constexpr std::int32_t kHolderWithData = 1;
}  // namespace tableitem

namespace columnitem {
constexpr std::int32_t kType = 0;
constexpr std::int32_t kCompression = 1;
constexpr std::int32_t kValue = 2;
constexpr std::int32_t kNotNull = 3;
constexpr std::int32_t kConstraints = 4;
constexpr std::int32_t kDescription = 5;
constexpr std::int32_t kPosition = 6;  // AT n, MOVE TO n
constexpr std::int32_t kRestart = 7;   // RESTART WITH n
// In the type node: the COLLATE clause of a character or CLOB type.
constexpr std::int32_t kTypeCollation = 1;
// In the identity clause.
constexpr std::int32_t kStartWith = 0;
constexpr std::int32_t kIncrementBy = 1;
}  // namespace columnitem

namespace constraintitem {
constexpr std::int32_t kColumns = 0;
constexpr std::int32_t kTargetTable = 1;
constexpr std::int32_t kTargetColumns = 2;
constexpr std::int32_t kOnUpdate = 3;
constexpr std::int32_t kOnDelete = 4;
constexpr std::int32_t kError = 5;
constexpr std::int32_t kDescription = 6;
}  // namespace constraintitem

// ERROR CODE ... MESSAGE and NOT NULL clauses.
constexpr std::int32_t kErrorCode = 0;
constexpr std::int32_t kErrorMessage = 1;

namespace indexitem {
constexpr std::int32_t kName = 0;
constexpr std::int32_t kTable = 1;
constexpr std::int32_t kColumns = 2;
constexpr std::int32_t kDescription = 3;
constexpr std::int32_t kWordLength = 4;
constexpr std::int32_t kFilterColumn = 5;
constexpr std::int32_t kWordGenerator = 6;
// In an index column node.
constexpr std::int32_t kColumnCollate = 1;
constexpr std::int32_t kColumnOrder = 2;
}  // namespace indexitem

namespace triggeritem {
constexpr std::int32_t kTrigger = 0;
constexpr std::int32_t kColumns = 1;
constexpr std::int32_t kTable = 2;
constexpr std::int32_t kPosition = 3;
constexpr std::int32_t kWhen = 4;
constexpr std::int32_t kDescription = 5;
}  // namespace triggeritem

namespace viewitem {
constexpr std::int32_t kName = 0;
constexpr std::int32_t kCheckOption = 2;
constexpr std::int32_t kDescription = 3;
constexpr std::int32_t kVersion = 4;
constexpr std::int32_t kAttributes = 5;
}  // namespace viewitem

// The LIKE clause's INCLUDING options (items of its table name node).
namespace likeitem {
constexpr std::int32_t kIdentity = 0;
constexpr std::int32_t kDefaults = 1;
constexpr std::int32_t kGenerated = 2;
}  // namespace likeitem

// Object types of the second-level handler tables.
constexpr std::int32_t okIndex = 3;
constexpr std::int32_t okTable = 9;
constexpr std::int32_t okTextIndex = 11;
constexpr std::int32_t okTrigger = 12;
constexpr std::int32_t okView = 14;

// Element and alteration actions.
constexpr std::uint8_t kActionAdd = 1;

// ---- the alteration flags ALTER TABLE records --------------------------------------------------

constexpr std::int32_t kFlagsAddColumn = 0x185;
constexpr std::int32_t kFlagsMoveColumn = 0x85;
constexpr std::int32_t kFlagsRestartIdentity = 0x40;
constexpr std::int32_t kFlagsDropColumn = 0x485;
constexpr std::int32_t kFlagsRenameColumn = 0x280;
constexpr std::int32_t kFlagsAddCheck = 0x11000;
constexpr std::int32_t kFlagsAddKey = 0x3009;
constexpr std::int32_t kFlagsColumnKey = 0x3000;
constexpr std::int32_t kFlagsKeyIndex = 0x9;
constexpr std::int32_t kFlagsRowIDKeyRemoved = 0x8000;
constexpr std::int32_t kFlagsDropCheck = 0x41000;
constexpr std::int32_t kFlagsDropKey = 0x9009;
constexpr std::int32_t kFlagsDropPrimaryKey = 0x2000;
constexpr std::int32_t kFlagsRenameConstraint = 0x21000;

// Default names of unnamed constraints.
constexpr const char* kCheckPrefix = "Check_";
constexpr const char* kForeignKeyPrefix = "ForeignKey_";
constexpr const char* kUniquePrefix = "UniqueKey_";
constexpr const char* kPrimaryKeyName = "PrimaryKey";

// ---- small helpers ---------------------------------------------------------------------------------

TORXExprToken* ItemAt(const TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index >= 0 && index < node->Count() ? node->Item(index) : nullptr;
}

void AddFlags(TORXBaseTable& table, std::int32_t flags) { table.SetAlterActions(table.AlterActions() | flags); }

bool IsRowIDColumn(const TORXColumn& column) { return SameTextNoCase(column.Name(), kRowIDColumnName); }

std::int32_t ConstraintTypeOf(const TORXExprToken& node) {
    switch (node.Code) {
    case clCheck: return ctCheck;
    case clForeignKey: return ctForeignKey;
    case clPrimaryKey: return ctPrimaryKey;
    case clUnique: return ctUnique;
    default: return ctNone;
    }
}

std::int32_t IndexTypeOf(const TORXConstraint& constraint) {
    switch (constraint.ConstraintType()) {
    case ctForeignKey: return itForeignKey;
    case ctPrimaryKey: return itPrimaryKey;
    default: return itUnique;
    }
}

std::int32_t ReferentialAction(const TORXExprToken* clause) {
    if (clause == nullptr) return caNoAction;
    switch (clause->Code) {
    case clCascade: return caCascade;
    case clSetNull: return caSetNull;
    case clSetDefault: return caSetDefault;
    case clRestrict: return caRestrict;
    default: return caNoAction;
    }
}

// The key columns of a constraint taken by name from a column list node.
void FillKeyColumns(TORXConstraintColumns& keys, TORXColumns& columns, const TORXExprToken* list) {
    keys.Clear();
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        auto item = keys.NewItem();
        static_cast<TORXConstraintColumn*>(item.get())->SetColumn(*columns.FindColumn(list->Item(i)->Name, true));
        keys.Add(std::move(item));
    }
}

// A new object of a list, typed.
template <class T>
std::unique_ptr<T> NewItemOf(TORXConfigObjects& list) {
    return std::unique_ptr<T>(static_cast<T*>(list.NewItem().release()));
}

template <class T>
T& AddItemTo(TORXConfigObjects& list, std::unique_ptr<T> item) {
    return *static_cast<T*>(list.Add(std::unique_ptr<TORXConfigObject>(item.release())));
}

// The SQL text a clause keeps for its expression, without the blanks and
// line ends the parser took in after it.
std::string SourceText(const TORXExprToken* clause) {
    if (clause == nullptr) return {};
    std::string text = clause->Text;
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    return text;
}

// The name node's name (empty without a node).
std::string NameOf(const TORXExprToken* node) { return node != nullptr ? node->Name : std::string(); }

// A COLLATE clause on a character or CLOB type is resolved into the type,
// and the type is copied to the column node.
void ResolveColumnType(TORXLocalSessionEvaluator& evaluator, TORXExprToken& node) {
    TORXExprToken* type = ItemAt(&node, columnitem::kType);
    if (type == nullptr) return;
    const bool collated = type->DataType == dtChar || (type->DataType == dtLOB && type->SubType == stCLOB);
    TORXExprToken* collate = ItemAt(type, columnitem::kTypeCollation);
    if (collated && collate != nullptr && collate->Kind == tkCollationName)
        type->Collation = evaluator.ResolveCollation(*collate);
    node.AssignDataType(*type);
}

// The hidden "__PrimaryKey" gives way to a primary key added by ALTER.
void RemoveRowIDKeyFor(TORXBaseTable& table, const TORXConstraint& constraint, bool altering) {
    if (!altering || constraint.ConstraintType() != ctPrimaryKey) return;
    if (table.RemoveRowIDPrimaryKey(false)) AddFlags(table, kFlagsRowIDKeyRemoved);
}

// The enforcing index of a key constraint, built and added.
TORXIndex& AddEnforcingIndex(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXConstraint& constraint,
                             TORXExprToken& node) {
    auto index = NewItemOf<TORXIndex>(table.Indexes());
    evaluator.BuildEnforcingIndex(table, constraint, node, *index);
    TORXIndex& added = AddItemTo(table.Indexes(), std::move(index));
    constraint.SetEnforcingIndex(added);
    return added;
}

// The referenced table, its referenced columns, the referenced key and the
// referential actions of a foreign key; answers the referenced key. The key
// does not learn of the foreign key here.
TORXConstraint& ResolveForeignKey(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table,
                                  TORXConstraint& constraint, const TORXExprToken& node) {
    const TORXExprToken* targetNode = ItemAt(&node, constraintitem::kTargetTable);
    TORXBaseTable* target = &table;
    if (!SameTextNoCase(NameOf(targetNode), table.Name())) {
        TORXCatalog& catalog = *table.Catalog();
        TORXSchema& schema = *catalog.GetTokenSchema(targetNode, true);
        target = dynamic_cast<TORXBaseTable*>(
            catalog.FindTable(schema, NameOf(targetNode), true, true, evaluator.Session().CurrentUser()));
    }
    TORXTargetTableColumns& targets = *constraint.TargetColumns();
    targets.Clear();
    const TORXExprToken* list = ItemAt(&node, constraintitem::kTargetColumns);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        auto item = targets.NewItem();
        static_cast<TORXConstraintColumn*>(item.get())
            ->SetColumn(*target->Columns().FindColumn(list->Item(i)->Name, true));
        targets.Add(std::move(item));
    }
    constraint.SetTargetTable(*target);
    TORXConstraint& key = *target->FindCandidateKey(targets);
    constraint.SetTargetConstraint(key);
    constraint.SetUpdateAction(ReferentialAction(ItemAt(&node, constraintitem::kOnUpdate)));
    constraint.SetDeleteAction(ReferentialAction(ItemAt(&node, constraintitem::kOnDelete)));
    return key;
}

// ERROR CODE ... MESSAGE of a constraint, when given.
void ApplyErrorClause(TORXLocalSessionEvaluator& evaluator, TORXConstraint& constraint, TORXExprToken* clause) {
    std::int32_t code = 0;
    std::string message;
    if (evaluator.ClauseInteger(ItemAt(clause, kErrorCode), code)) constraint.SetErrorCode(code);
    if (evaluator.ClauseText(ItemAt(clause, kErrorMessage), message)) constraint.SetErrorMessage(message);
}

// ---- table properties ---------------------------------------------------------------------------------

// DESCRIPTION, VERSION, READONLY, ENCRYPTED, the sizes, compressions and
// buffer sizes and ATTRIBUTES, each when given.
void ApplyTableProperties(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& statement) {
    using namespace tableitem;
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
    TORXExprToken* query = ItemAt(ItemAt(&statement, tableitem::kQuery), tableitem::kHolderQuery);
    table.Catalog()->DefineResultTable(query, table, false, true);
    const TORXExprToken* names = ItemAt(&statement, tableitem::kElements);
    for (std::int32_t i = 0; names != nullptr && i < names->Count(); ++i) {
        const std::string name = NameOf(ItemAt(names->Item(i), 0));
        if (i + 1 < table.Columns().Count() && !name.empty()) {
            TORXColumn& column = *table.Columns().Column(i + 1);
            table.Columns().CheckRename(column, name);
            column.SetName(name);
        }
    }
}

// CREATE TABLE ... AS query: the rows go into the new table with WITH DATA.
void CopyQueryResult(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& statement) {
    TORXExprToken* holder = ItemAt(&statement, tableitem::kQuery);
    TORXQueryManager query(evaluator, ItemAt(holder, tableitem::kHolderQuery));
    query.SetPredefinedTable(&table, ItemAt(holder, tableitem::kHolderWithData) != nullptr);
    query.Prepare();
    query.Execute();
}

void CreateTable(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const TORXExprToken* nameNode = ItemAt(&statement, tableitem::kName);
    const bool temporary = nameNode->Option == 1;
    TORXBaseTable* table =
        temporary ? db.BeginCreateTemporaryTable(nameNode->Name, true) : db.BeginCreateTable(nameNode->Name);
    {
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
    position = std::clamp(position, 1, columns.Count());
    const std::int32_t from = column.ListIndex();
    const std::int32_t to = position > from ? position - 1 : position;
    if (to == from) return;
    std::unique_ptr<TORXConfigObject> moved = columns.Delete(from);
    columns.Insert(to, std::move(moved));
    AddFlags(table, kFlagsMoveColumn);
}

void AlterColumn(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& node) {
    TORXColumn& column = *table.Columns().FindColumn(node.Name, true);
    column.CheckNotSystem();
    switch (node.Code) {
    case clDropDefault: column.SetHasDefault(false); break;
    case clMoveTo: MoveColumn(evaluator, table, column, node); break;
    case clRestartWith: {
        std::int32_t seed = 0;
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
    if (node.Code != clDescription) {
        evaluator.RedefineConstraint(table, constraint, node);
        return;
    }
    std::string text;
    if (evaluator.ClauseText(ItemAt(&node, constraintitem::kDescription), text)) constraint.SetDescription(text);
}

TORXConstraint& FindConstraint(TORXBaseTable& table, const std::string& name) {
    auto& constraint = *static_cast<TORXConstraint*>(table.Constraints().FindByName(name, true));
    constraint.CheckNotSystem();
    return constraint;
}

void ApplyAlteration(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXExprToken& alteration) {
    TORXExprToken* node = ItemAt(&alteration, 0);
    if (node == nullptr) return;
    const bool column = node->Kind == tkColumnName;
    switch (alteration.Code) {
    case kActionAdd:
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
    TORXBaseTable* copy = nullptr;
    TORXBracketGuard bracket([&] { db.CancelAlterTable(table, copy); });
    copy = db.CreateWorkingCopy(*table);
    evaluator.ApplyTableAlteration(*table, *copy, statement);
    bracket.Commit([&] { db.CommitAlterTable(table, copy); });
}

// ---- indexes, triggers, views ---------------------------------------------------------------------------------

void CreateOrAlterIndex(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create, bool text) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string tableName = NameOf(ItemAt(&statement, indexitem::kTable));
    const std::string indexName = NameOf(ItemAt(&statement, indexitem::kName));
    TORXBaseTable* table = nullptr;
    TORXIndex* index = create ? db.BeginCreateIndex(tableName, table, indexName)
                              : db.BeginAlterIndex(tableName, table, indexName);
    TORXBracketGuard bracket([&] {
        if (create)
            db.CancelCreateIndex(table, index);
        else
            db.CancelAlterIndex(table, index);
    });
    if (text)
        evaluator.ApplyTextIndexDefinition(*table, *index, statement);
    else
        evaluator.ApplyIndexDefinition(*table, *index, statement);
    bracket.Commit([&] {
        if (create)
            db.CommitCreateIndex(table, index);
        else
            db.CommitAlterIndex(table, index);
    });
}

void CreateOrAlterTrigger(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string tableName = NameOf(ItemAt(&statement, triggeritem::kTable));
    const std::string triggerName = NameOf(ItemAt(&statement, triggeritem::kTrigger));
    TORXVirtualTable* table = nullptr;
    TORXTrigger* trigger = create ? db.BeginCreateTrigger(tableName, table, triggerName)
                                  : db.BeginAlterTrigger(tableName, table, triggerName);
    TORXBracketGuard bracket([&] {
        if (create)
            db.CancelCreateTrigger(table, trigger);
        else
            db.CancelAlterTrigger(table, trigger);
    });
    evaluator.ApplyTriggerDefinition(*table, *trigger, statement);
    bracket.Commit([&] {
        if (create)
            db.CommitCreateTrigger(table, trigger);
        else
            db.CommitAlterTrigger(table, trigger);
    });
}

void CreateOrAlterView(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string name = NameOf(ItemAt(&statement, viewitem::kName));
    TORXView* view = create ? db.BeginCreateView(name) : db.BeginAlterView(name);
    TORXBracketGuard bracket([&] {
        if (create)
            db.CancelCreateView(view);
        else
            db.CancelAlterView(view);
    });
    evaluator.ApplyViewDefinition(*view, statement);
    bracket.Commit([&] {
        if (create)
            db.CommitCreateView(view);
        else
            db.CommitAlterView(view);
    });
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
    case okIndex: db.DropIndex(NameOf(ItemAt(&statement, 1)), name); break;
    case okTrigger: db.DropTrigger(NameOf(ItemAt(&statement, 2)), name); break;
    default: break;
    }
}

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
    for (const std::int32_t type : {okTable, okView, okIndex, okTrigger}) {
        RegisterDefinition(T::Drop, type, DropObject);
        RegisterDefinition(T::Rename, type, RenameObject);
    }
}

// ---- tables -------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyTableDefinition(TORXBaseTable& table, TORXExprToken& statement) {
    if (ItemAt(&statement, tableitem::kQuery) != nullptr) {
        DefineTableFromQuery(table, statement);
        ApplyTableProperties(*this, table, statement);
    } else {
        table.AddRowIDColumn();
        ApplyTableProperties(*this, table, statement);
        const TORXExprToken* elements = ItemAt(&statement, tableitem::kElements);
        for (std::int32_t i = 0; elements != nullptr && i < elements->Count(); ++i) {
            TORXExprToken* element = ItemAt(elements->Item(i), 0);
            if (element == nullptr) continue;
            if (element->Kind == tkColumnName)
                AddColumn(table, *element, false);
            else if (element->Kind == tkConstraint)
                AddConstraint(table, *element, false);
            else
                CopyColumnsLike(table, *element);
        }
        table.Columns().RebuildLayout();
        if (table.Constraints().FindOfType(ctPrimaryKey) == nullptr) table.AddRowIDPrimaryKey(false);
    }
    // The flags speak only for an alteration.
    table.SetAlterActions(0);
    table.Validate();
}

void TORXLocalSessionEvaluator::ApplyTableAlteration(TORXBaseTable& table, TORXBaseTable& workingCopy,
                                                     TORXExprToken& statement) {
    workingCopy.SetAlterActions(0);
    ApplyTableProperties(*this, workingCopy, statement);
    AddFlags(workingCopy, workingCopy.CompareStorage(table));
    const TORXExprToken* alterations = ItemAt(&statement, tableitem::kElements);
    for (std::int32_t i = 0; alterations != nullptr && i < alterations->Count(); ++i)
        if (TORXExprToken* alteration = alterations->Item(i)) ApplyAlteration(*this, workingCopy, *alteration);
    workingCopy.Columns().RebuildLayout();
}

// ---- columns ------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyColumnDefinition(TORXColumn& column, TORXExprToken& node) {
    using namespace columnitem;
    column.SetName(node.Name);
    column.SetDataType(node.DataType);
    column.SetSubtype(node.SubType);
    column.SetLength(node.Length);
    column.SetScale(node.Scale);
    column.SetCollation(node.Collation);
    std::int32_t number = 0;
    if (ClauseInteger(ItemAt(ItemAt(&node, kCompression), 0), number)) column.SetBlobCompression(number);
    if (TORXExprToken* value = ItemAt(&node, kValue)) {
        switch (value->Code) {
        case clComputed:
            column.SetComputed(true);
            column.ComputeExpr()->SetText(SourceText(value));
            column.SetReadOnly(true);
            break;
        case clDefault:
            column.SetHasDefault(true);
            column.DefaultExpr()->SetText(SourceText(value));
            break;
        case clGeneratedByDefaultAsIdentity:
        case clGeneratedAlwaysAsIdentity:
            column.SetIdentity(true);
            column.SetIdentityByDefault(value->Code == clGeneratedByDefaultAsIdentity);
            if (value->Code == clGeneratedAlwaysAsIdentity) column.SetReadOnly(true);
            if (ClauseInteger(ItemAt(value, kStartWith), number)) column.SetIdentitySeed(number);
            if (ClauseInteger(ItemAt(value, kIncrementBy), number)) column.SetIdentityIncrement(number);
            break;
        case clGeneratedAlwaysAsExpression:
            column.SetGenerated(true);
            column.GenerateExpr()->SetText(SourceText(value));
            column.SetReadOnly(true);
            break;
        default: break;
        }
    }
    if (TORXExprToken* notNull = ItemAt(&node, kNotNull)) {
        column.SetNotNull(true);
        std::string message;
        if (ClauseInteger(ItemAt(notNull, kErrorCode), number)) column.SetErrorCode(number);
        if (ClauseText(ItemAt(notNull, kErrorMessage), message)) column.SetErrorMessage(message);
    }
    std::string description;
    if (ClauseText(ItemAt(&node, kDescription), description)) column.SetDescription(description);
}

TORXColumn& TORXLocalSessionEvaluator::AddColumn(TORXBaseTable& table, TORXExprToken& node, bool altering) {
    ResolveColumnType(*this, node);
    TORXColumns& columns = table.Columns();
    auto column = NewItemOf<TORXColumn>(columns);
    ApplyColumnDefinition(*column, node);
    std::int32_t position = columns.Count();
    if (ClauseInteger(ItemAt(&node, columnitem::kPosition), position))
        position = std::clamp(position, 1, columns.Count());
    // A new column has no column it was copied from.
    column->SetAlterSourcePosition(-1);
    auto& added = *static_cast<TORXColumn*>(columns.Insert(position, std::unique_ptr<TORXConfigObject>(column.release())));
    AddFlags(table, kFlagsAddColumn);
    AddColumnConstraints(table, added, node, altering);
    return added;
}

void TORXLocalSessionEvaluator::RedefineColumn(TORXBaseTable& table, TORXColumn& column, TORXExprToken& node) {
    ResolveColumnType(*this, node);
    auto definition = NewItemOf<TORXColumn>(table.Columns());
    definition->SetID(column.ID());
    definition->SetListIndex(column.ListIndex());
    ApplyColumnDefinition(*definition, node);
    AddFlags(table, definition->ComputeAlterActions(column));
    column.Assign(*definition);
    AddColumnConstraints(table, column, node, false);
}

void TORXLocalSessionEvaluator::AddColumnConstraints(TORXBaseTable& table, TORXColumn& column, TORXExprToken& node,
                                                     bool altering) {
    const TORXExprToken* list = ItemAt(&node, columnitem::kConstraints);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        TORXExprToken* item = list->Item(i);
        if (item == nullptr) continue;
        const std::int32_t type = ConstraintTypeOf(*item);
        auto constraint = NewItemOf<TORXConstraint>(table.Constraints());
        constraint->SetConstraintType(type);
        std::string name = item->Name;
        if (name.empty()) {
            switch (type) {
            case ctCheck: name = kCheckPrefix + column.Name(); break;
            case ctForeignKey: name = kForeignKeyPrefix + column.Name(); break;
            case ctPrimaryKey: name = kPrimaryKeyName; break;
            default: name = kUniquePrefix + column.Name(); break;
            }
        }
        constraint->SetName(name);
        ApplyErrorClause(*this, *constraint, ItemAt(item, constraintitem::kError));
        if (type == ctCheck) {
            constraint->CheckExpr()->SetText(SourceText(item));
            AddItemTo(table.Constraints(), std::move(constraint));
            AddFlags(table, kFlagsAddCheck);
            continue;
        }
        RemoveRowIDKeyFor(table, *constraint, altering);
        auto key = constraint->KeyColumns()->NewItem();
        static_cast<TORXConstraintColumn*>(key.get())->SetColumn(column);
        constraint->KeyColumns()->Add(std::move(key));
        TORXConstraint& added = AddItemTo(table.Constraints(), std::move(constraint));
        AddFlags(table, kFlagsColumnKey);
        // The enforcing index is built when altering too: the commit fills
        // the index of a key constraint and checks the rows through it, and
        // a key constraint without one would check nothing.
        AddEnforcingIndex(*this, table, added, *item);
        AddFlags(table, kFlagsKeyIndex);
        if (type == ctForeignKey) LinkForeignKey(table, added, *item);
    }
}

void TORXLocalSessionEvaluator::RenameColumn(TORXBaseTable& table, TORXColumn& column, TORXExprToken& node) {
    column.CheckNotSystem();
    const std::string newName = NameOf(ItemAt(&node, 0));
    table.Columns().CheckRename(column, newName);
    column.PropagateRename(newName);
    column.SetName(newName);
    AddFlags(table, kFlagsRenameColumn);
}

void TORXLocalSessionEvaluator::DropColumn(TORXBaseTable& table, TORXColumn& column) {
    column.CheckNotSystem();
    column.CheckNoDependents(kActionDropped);
    RemoveConfigObject(table.Columns(), column);  // the returned column is freed
    AddFlags(table, kFlagsDropColumn);
}

// ---- constraints ------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyConstraintDefinition(TORXBaseTable& table, TORXConstraint& constraint,
                                                          TORXExprToken& node) {
    const std::int32_t type = ConstraintTypeOf(node);
    constraint.SetConstraintType(type);
    std::string name = node.Name;
    if (name.empty()) {
        switch (type) {
        case ctCheck: name = table.Constraints().MakeUniqueName(kCheckPrefix); break;
        case ctForeignKey: name = table.Constraints().MakeUniqueName(kForeignKeyPrefix); break;
        case ctUnique: name = table.Constraints().MakeUniqueName(kUniquePrefix); break;
        default: name = kPrimaryKeyName; break;
        }
    }
    constraint.SetName(name);
    if (type == ctCheck)
        constraint.CheckExpr()->SetText(SourceText(&node));
    else
        FillKeyColumns(*constraint.KeyColumns(), table.Columns(), ItemAt(&node, constraintitem::kColumns));
    ApplyErrorClause(*this, constraint, ItemAt(&node, constraintitem::kError));
    std::string text;
    if (ClauseText(ItemAt(&node, constraintitem::kDescription), text)) constraint.SetDescription(text);
}

void TORXLocalSessionEvaluator::BuildEnforcingIndex(TORXBaseTable& table, TORXConstraint& constraint, TORXExprToken&,
                                                    TORXIndex& index) {
    std::string name = constraint.Name();
    TORXConfigObject* holder = table.Indexes().FindByName(name);
    if (holder != nullptr && holder != &index) name = table.Indexes().MakeUniqueName(name);
    index.SetName(name);
    index.SetIndexType(IndexTypeOf(constraint));
    index.SetOwnerConstraint(constraint);
    TORXIndexColumns& columns = index.Columns();
    columns.Clear();
    TORXConstraintColumns& keys = *constraint.KeyColumns();
    for (std::int32_t i = 0; i < keys.Count(); ++i) {
        auto item = columns.NewItem();
        static_cast<TORXIndexColumn*>(item.get())->SetColumn(*keys.ConstraintColumn(i)->GetColumn());
        columns.Add(std::move(item));
    }
}

void TORXLocalSessionEvaluator::LinkForeignKey(TORXBaseTable& table, TORXConstraint& constraint, TORXExprToken& node) {
    TORXConstraint& key = ResolveForeignKey(*this, table, constraint, node);
    TORXSourceConstraints& sources = *key.SourceConstraints();
    auto source = NewItemOf<TORXSourceConstraint>(sources);
    source->SetSourceTable(table);
    source->SetForeignKey(constraint);
    sources.Add(std::unique_ptr<TORXConfigObject>(source.release()));
    // The referenced table learns of the new reference when it next lists
    // its related tables.
    constraint.GetTargetTable()->ResetReferencedTables();
}

TORXConstraint& TORXLocalSessionEvaluator::AddConstraint(TORXBaseTable& table, TORXExprToken& node, bool altering) {
    auto constraint = NewItemOf<TORXConstraint>(table.Constraints());
    ApplyConstraintDefinition(table, *constraint, node);
    if (constraint->ConstraintType() == ctCheck) {
        TORXConstraint& added = AddItemTo(table.Constraints(), std::move(constraint));
        if (altering) AddFlags(table, kFlagsAddCheck);
        return added;
    }
    RemoveRowIDKeyFor(table, *constraint, altering);
    TORXConstraint& added = AddItemTo(table.Constraints(), std::move(constraint));
    if (altering) AddFlags(table, kFlagsAddKey);
    // Built when altering too (see AddColumnConstraints).
    AddEnforcingIndex(*this, table, added, node);
    if (added.ConstraintType() == ctForeignKey) LinkForeignKey(table, added, node);
    return added;
}

void TORXLocalSessionEvaluator::RedefineConstraint(TORXBaseTable& table, TORXConstraint& constraint,
                                                   TORXExprToken& node) {
    // A constraint keeps its type: its enforcing index and its referencing
    // keys depend on it.
    constraint.CheckTypeUnchanged(ConstraintTypeOf(node));
    auto definition = NewItemOf<TORXConstraint>(table.Constraints());
    definition->SetID(constraint.ID());
    definition->SetListIndex(constraint.ListIndex());
    ApplyConstraintDefinition(table, *definition, node);
    const std::int32_t type = definition->ConstraintType();
    if (type != ctCheck && constraint.HasEnforcingIndex())
        definition->SetEnforcingIndex(*constraint.GetEnforcingIndex());
    if (type == ctForeignKey) ResolveForeignKey(*this, table, *definition, node);
    // A key keeps the foreign keys that reference it.
    if (definition->IsKey()) definition->SourceConstraints()->Assign(*constraint.SourceConstraints());
    AddFlags(table, definition->CompareForAlter(constraint));
    if (type == ctForeignKey) constraint.GetTargetConstraint()->RemoveSourceConstraint(constraint);
    constraint.Assign(*definition);
    if (type == ctCheck) return;
    if (constraint.HasEnforcingIndex()) BuildEnforcingIndex(table, constraint, node, *constraint.GetEnforcingIndex());
    if (type == ctForeignKey) LinkForeignKey(table, constraint, node);
}

void TORXLocalSessionEvaluator::RenameConstraint(TORXBaseTable& table, TORXConstraint& constraint,
                                                 TORXExprToken& node) {
    const std::string newName = NameOf(ItemAt(&node, 0));
    table.Constraints().CheckRename(constraint, newName);
    constraint.SetName(newName);
    AddFlags(table, kFlagsRenameConstraint);
}

void TORXLocalSessionEvaluator::DropConstraint(TORXBaseTable& table, TORXConstraint& constraint) {
    constraint.CheckNoDependents(kActionDropped);
    const std::int32_t type = constraint.ConstraintType();
    if (type == ctCheck) {
        AddFlags(table, kFlagsDropCheck);
    } else {
        AddFlags(table, kFlagsDropKey | (type == ctPrimaryKey ? kFlagsDropPrimaryKey : 0));
        if (type == ctForeignKey) {
            constraint.GetTargetTable()->DroppedForeignKeyTarget = true;
            constraint.GetTargetConstraint()->RemoveSourceConstraint(constraint);
        }
        // The key's index goes with it (the commit finds it gone).
        if (constraint.HasEnforcingIndex()) RemoveConfigObject(table.Indexes(), *constraint.GetEnforcingIndex());
    }
    RemoveConfigObject(table.Constraints(), constraint);  // the returned constraint is freed
    if (type == ctPrimaryKey) table.AddRowIDPrimaryKey(true);
}

// ---- LIKE ------------------------------------------------------------------------------------------------------

namespace {

// The source database of a LIKE clause for the copy: opened with its
// catalog read-locked, and given back however the copy ends.
class TLikeSource {
public:
    TLikeSource(TORXLocalSessionEvaluator& evaluator, TORXCatalog& home, const std::string& databaseName) {
        if (databaseName.empty()) {
            catalog_ = &home;
            return;
        }
        database_ = evaluator.Session().OpenDatabase(databaseName);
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
        try {
            database_->FinishCatalogRead();
        } catch (...) {
        }
        try {
            database_->Close(false);
        } catch (...) {
        }
    }
    TLikeSource(const TLikeSource&) = delete;
    TLikeSource& operator=(const TLikeSource&) = delete;

    TORXCatalog& Catalog() const { return *catalog_; }

private:
    TORXDatabaseServices* database_ = nullptr;
    TORXCatalog* catalog_ = nullptr;
};

}  // namespace

void TORXLocalSessionEvaluator::CopyColumnsLike(TORXBaseTable& table, TORXExprToken& node) {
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
        if (IsRowIDColumn(original)) continue;
        auto column = NewItemOf<TORXColumn>(table.Columns());
        column->Assign(original);
        column->SetID(0);
        column->SetAlterSourcePosition(-1);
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

// ---- triggers ------------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyTriggerDefinition(TORXVirtualTable& table, TORXTrigger& trigger,
                                                       TORXExprToken& node) {
    const TORXExprToken* definition = ItemAt(&node, triggeritem::kTrigger);
    const TORXTriggerAction action = TriggerActionOfCode(definition != nullptr ? definition->Code : 0);
    trigger.SetActionTime(action.time);
    trigger.SetActionType(action.type);
    TORXTriggerColumns& columns = trigger.Columns();
    columns.Clear();
    const TORXExprToken* list = ItemAt(&node, triggeritem::kColumns);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        auto item = columns.NewItem();
        static_cast<TORXTriggerColumn*>(item.get())->SetColumn(*table.Columns().FindColumn(list->Item(i)->Name, true));
        columns.Add(std::move(item));
    }
    std::int32_t position = 0;
    if (ClauseInteger(ItemAt(&node, triggeritem::kPosition), position)) {
        trigger.SetPreviousListIndex(trigger.ListIndex());
        trigger.SetListIndex(position - 1);
        trigger.SetPositionGiven(true);
    } else {
        trigger.SetPositionGiven(false);
    }
    const TORXExprToken* when = ItemAt(&node, triggeritem::kWhen);
    trigger.Condition().SetText(SourceText(when));
    trigger.Body().SetText(node.Text);
    std::string description;
    if (ClauseText(ItemAt(&node, triggeritem::kDescription), description)) trigger.SetDescription(description);
}

// ---- indexes ----------------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::AddIndexColumn(TORXVirtualTable& table, TORXIndex& index, TORXExprToken& node) {
    auto column = NewItemOf<TORXIndexColumn>(index.Columns());
    column->SetColumn(*table.Columns().FindColumn(node.Name, true));
    if (TORXExprToken* collate = ItemAt(ItemAt(&node, indexitem::kColumnCollate), 0))
        column->SetCollation(ResolveCollation(*collate));
    const TORXExprToken* order = ItemAt(&node, indexitem::kColumnOrder);
    if (order != nullptr && order->Code == clDesc) column->SetDescending(true);
    AddItemTo(index.Columns(), std::move(column));
}

namespace {

void FillIndexColumns(TORXLocalSessionEvaluator& evaluator, TORXVirtualTable& table, TORXIndex& index,
                      TORXExprToken& node) {
    index.Columns().Clear();
    const TORXExprToken* list = ItemAt(&node, indexitem::kColumns);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i)
        if (TORXExprToken* column = list->Item(i)) evaluator.AddIndexColumn(table, index, *column);
}

}  // namespace

void TORXLocalSessionEvaluator::ApplyIndexDefinition(TORXVirtualTable& table, TORXIndex& index, TORXExprToken& node) {
    index.SetIndexType(itPlain);
    FillIndexColumns(*this, table, index, node);
    std::string description;
    if (ClauseText(ItemAt(&node, indexitem::kDescription), description)) index.SetDescription(description);
}

void TORXLocalSessionEvaluator::ApplyTextIndexDefinition(TORXVirtualTable& table, TORXIndex& index,
                                                         TORXExprToken& node) {
    index.SetIndexType(itText);
    FillIndexColumns(*this, table, index, node);
    std::string description;
    if (ClauseText(ItemAt(&node, indexitem::kDescription), description)) index.SetDescription(description);
    std::int32_t length = 0;
    if (ClauseInteger(ItemAt(&node, indexitem::kWordLength), length)) index.SetIndexedWordLength(length);
    if (const TORXExprToken* filter = ItemAt(&node, indexitem::kFilterColumn))
        index.SetFilterTypeColumn(table.Columns().FindColumn(filter->Name, true));
    if (const TORXExprToken* generator = ItemAt(&node, indexitem::kWordGenerator))
        index.SetWordGenerator(
            *static_cast<TORXWordGenerator*>(Session().Config().WordGenerators().FindByName(generator->Name, true)));
}

// ---- views ----------------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyViewDefinition(TORXView& view, TORXExprToken& node) {
    view.Unprepare();
    view.Columns().Clear();
    view.ClearReferences();
    view.Definition().SetText(node.Text);
    // Compiling the query defines the columns: read through the table
    // beneath when the query can be sensitive, else as a result table.
    view.Prepare();
    view.DefineColumns();
    bool flag = false;
    if (ClauseBoolean(ItemAt(&node, viewitem::kCheckOption), flag)) view.SetWithCheck(flag);
    std::string text;
    std::int64_t version = 0;
    if (ClauseText(ItemAt(&node, viewitem::kDescription), text)) view.SetDescription(text);
    if (ClauseVersion(ItemAt(&node, viewitem::kVersion), version)) view.SetVersion(version);
    if (ClauseText(ItemAt(&node, viewitem::kAttributes), text)) view.SetAttributes(text);
}

}  // namespace halvo
