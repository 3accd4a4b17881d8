// The appliers of column and constraint definitions and alterations: types,
// defaults, identity and computed columns, key and check constraints with
// their enforcing indexes, and foreign-key links.
#include "orxlocaleval_table_internal.h"

namespace halvo {

using namespace tabledef;

namespace {

// The clause code alone decides the type. RedefineConstraint compares this same result with the
// existing constraint's type, so a new clause kind has to be mapped here before it can be added or
// altered.
std::int32_t ConstraintTypeOf(const TORXExprToken& node) {
    switch (node.Code) {
    case clCheck: return ctCheck;
    case clForeignKey: return ctForeignKey;
    case clPrimaryKey: return ctPrimaryKey;
    case clUnique: return ctUnique;
    default: return ctNone;
    }
}

// Called from BuildEnforcingIndex, which the callers here reach for key constraints and not for
// checks, so the default branch serves unique constraints.
std::int32_t IndexTypeOf(const TORXConstraint& constraint) {
    switch (constraint.ConstraintType()) {
    case ctForeignKey: return itForeignKey;
    case ctPrimaryKey: return itPrimaryKey;
    default: return itUnique;
    }
}

// A missing clause and an unlisted code both give caNoAction. A foreign key with ON DELETE CASCADE
// and no ON UPDATE therefore gets caCascade as its delete action and caNoAction as its update
// action.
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
    // Cleared first so that the node's list replaces whatever the constraint held. The list's
    // order becomes the key's column order, which BuildEnforcingIndex later copies into the index.
    // A null list leaves the key empty.
    keys.Clear();
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        auto item = keys.NewItem();
        static_cast<TORXConstraintColumn*>(item.get())->SetColumn(*columns.FindColumn(list->Item(i)->Name, true));
        keys.Add(std::move(item));
    }
}

// A COLLATE clause on a character or CLOB type is resolved into the type,
// and the type is copied to the column node.
void ResolveColumnType(TORXLocalSessionEvaluator& evaluator, TORXExprToken& node) {
    TORXExprToken* type = ItemAt(&node, columnitem::kType);
    // Without a type item the node keeps the type attributes it already carries.
    if (type == nullptr) return;
    // A LOB counts only with the CLOB subtype; on other types a COLLATE clause is not resolved.
    const bool collated = type->DataType == dtChar || (type->DataType == dtLOB && type->SubType == stCLOB);
    TORXExprToken* collate = ItemAt(type, columnitem::kTypeCollation);
    if (collated && collate != nullptr && collate->Kind == tkCollationName)
        type->Collation = evaluator.ResolveCollation(*collate);
    // Must follow the collation lookup: ApplyColumnDefinition reads the type, length, scale and
    // collation from the column node itself, so a collation set on the type item after this copy
    // would be lost.
    node.AssignDataType(*type);
}

// The hidden "__PrimaryKey" gives way to a primary key added by ALTER.
void RemoveRowIDKeyFor(TORXBaseTable& table, const TORXConstraint& constraint, bool altering) {
    // When altering is false, or the constraint is not a primary key, the hidden key is left
    // alone. The flag below is added only if RemoveRowIDPrimaryKey reports that it removed
    // something.
    if (!altering || constraint.ConstraintType() != ctPrimaryKey) return;
    if (table.RemoveRowIDPrimaryKey(false)) AddFlags(table, kFlagsRowIDKeyRemoved);
}

// The enforcing index of a key constraint, built and added.
TORXIndex& AddEnforcingIndex(TORXLocalSessionEvaluator& evaluator, TORXBaseTable& table, TORXConstraint& constraint,
                             TORXExprToken& node) {
    // The index is filled in before it joins the table's list, then moved there. The constraint is
    // linked to the object returned by the add, because the local pointer no longer owns anything
    // after the move.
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
    // A foreign key that names its own table, compared without regard to case, works on the table
    // object passed in and skips the catalog lookup. With table Parts, a reference to PARTS stays
    // on this object.
    TORXBaseTable* target = &table;
    if (!SameTextNoCase(NameOf(targetNode), table.Name())) {
        TORXCatalog& catalog = *table.Catalog();
        TORXSchema& schema = *catalog.GetTokenSchema(targetNode, true);
        target = dynamic_cast<TORXBaseTable*>(
            catalog.FindTable(schema, NameOf(targetNode), true, true, evaluator.Session().CurrentUser()));
    }
    TORXTargetTableColumns& targets = *constraint.TargetColumns();
    // Cleared because this can run on a constraint that already has target columns:
    // RedefineConstraint assigns a resolved definition to the constraint, and LinkForeignKey then
    // resolves the same constraint again.
    targets.Clear();
    const TORXExprToken* list = ItemAt(&node, constraintitem::kTargetColumns);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        auto item = targets.NewItem();
        static_cast<TORXConstraintColumn*>(item.get())
            ->SetColumn(*target->Columns().FindColumn(list->Item(i)->Name, true));
        targets.Add(std::move(item));
    }
    constraint.SetTargetTable(*target);
    // The key is searched for by the columns collected above, so the target list must be complete
    // by this point. When the clause names no columns, the search gets an empty list.
    TORXConstraint& key = *target->FindCandidateKey(targets);
    constraint.SetTargetConstraint(key);
    constraint.SetUpdateAction(ReferentialAction(ItemAt(&node, constraintitem::kOnUpdate)));
    constraint.SetDeleteAction(ReferentialAction(ItemAt(&node, constraintitem::kOnDelete)));
    return key;
}

// ERROR CODE ... MESSAGE of a constraint, when given.
void ApplyErrorClause(TORXLocalSessionEvaluator& evaluator, TORXConstraint& constraint, TORXExprToken* clause) {
    // Code and message are independent: each is set only when its own clause yields a value, so
    // giving just a MESSAGE leaves the constraint's error code as it was.
    std::int32_t code = 0;
    std::string message;
    if (evaluator.ClauseInteger(ItemAt(clause, kErrorCode), code)) constraint.SetErrorCode(code);
    if (evaluator.ClauseText(ItemAt(clause, kErrorMessage), message)) constraint.SetErrorMessage(message);
}

}  // namespace

// ---- columns ------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyColumnDefinition(TORXColumn& column, TORXExprToken& node) {
    using namespace columnitem;
    // The type attributes come from the column node, not from its type item, so ResolveColumnType
    // has to run on the node first, as AddColumn and RedefineColumn both do.
    column.SetName(node.Name);
    column.SetDataType(node.DataType);
    column.SetSubtype(node.SubType);
    column.SetLength(node.Length);
    column.SetScale(node.Scale);
    column.SetCollation(node.Collation);
    // Scratch variable shared by the numeric clauses below. It is used only right after
    // ClauseInteger returns true, so a value left from an earlier clause is never applied to a
    // later setting.
    std::int32_t number = 0;
    if (ClauseInteger(ItemAt(ItemAt(&node, kCompression), 0), number)) column.SetBlobCompression(number);
    // The node has a single value slot, so a column takes at most one of the computed, default,
    // identity and generated forms. The computed and generated expressions also make the column
    // read-only, while a default leaves it writable.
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
            // GENERATED ALWAYS AS IDENTITY START WITH 100 INCREMENT BY 10 gives by-default false,
            // read-only true, seed 100 and increment 10. The BY DEFAULT form sets the flag to true
            // and does not make the column read-only. A missing START WITH or INCREMENT BY leaves
            // that setting at the column's existing value.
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
    // The error code and message read here belong to the NOT NULL clause and are stored on the
    // column; those of a column's constraints are stored on each constraint by ApplyErrorClause.
    if (TORXExprToken* notNull = ItemAt(&node, kNotNull)) {
        column.SetNotNull(true);
        std::string message;
        if (ClauseInteger(ItemAt(notNull, kErrorCode), number)) column.SetErrorCode(number);
        if (ClauseText(ItemAt(notNull, kErrorMessage), message)) column.SetErrorMessage(message);
    }
    std::string description;
    if (ClauseText(ItemAt(&node, kDescription), description)) column.SetDescription(description);
}

// Resolves the type, fills a detached column, inserts it into the table and then adds the
// constraints written with it. The returned reference is to the column owned by the table's list.
TORXColumn& TORXLocalSessionEvaluator::AddColumn(TORXBaseTable& table, TORXExprToken& node, bool altering) {
    ResolveColumnType(*this, node);
    TORXColumns& columns = table.Columns();
    auto column = NewItemOf<TORXColumn>(columns);
    ApplyColumnDefinition(*column, node);
    // Without a position clause the index is the current count. With 5 columns present that is 5,
    // while a clause value of 0 becomes 1, 3 stays 3 and 9 becomes 5.
    std::int32_t position = columns.Count();
    if (ClauseInteger(ItemAt(&node, columnitem::kPosition), position))
        position = std::clamp(position, 1, columns.Count());
    // A new column has no column it was copied from.
    column->SetAlterSourcePosition(-1);
    // Insert takes a pointer to the base type, so ownership is released from the typed pointer and
    // wrapped again. From here on the column must be reached through added, since the local
    // pointer is null.
    auto& added = *static_cast<TORXColumn*>(columns.Insert(position, std::unique_ptr<TORXConfigObject>(column.release())));
    AddFlags(table, kFlagsAddColumn);
    // Runs after the insert because the key columns and foreign-key links refer to the column
    // object that the table owns.
    AddColumnConstraints(table, added, node, altering);
    return added;
}

// Builds the complete new definition in a separate column, compares it with the old one and then
// assigns it into the existing object. The column object itself stays in place, so references to
// it remain valid.
void TORXLocalSessionEvaluator::RedefineColumn(TORXBaseTable& table, TORXColumn& column, TORXExprToken& node) {
    ResolveColumnType(*this, node);
    auto definition = NewItemOf<TORXColumn>(table.Columns());
    // The identifier and list index are carried over so that the new definition stands for the
    // same column when it is compared and assigned.
    definition->SetID(column.ID());
    definition->SetListIndex(column.ListIndex());
    ApplyColumnDefinition(*definition, node);
    // Must run before Assign: the needed actions are found by comparing the new definition with
    // the old column, and after the assignment there would be no difference left to find.
    AddFlags(table, definition->ComputeAlterActions(column));
    column.Assign(*definition);
    AddColumnConstraints(table, column, node, false);
}

// Adds the constraints written inside a column definition. Each key constraint gets this column as
// its single key column; table-level constraints take a column list instead and go through
// AddConstraint.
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
        // Unnamed constraints are named after the column, prefix first, except for a primary key,
        // which gets one fixed name.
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
        // A check has no key columns, enforcing index or link, so it is finished once its
        // expression is set and it is in the list.
        if (type == ctCheck) {
            constraint->CheckExpr()->SetText(SourceText(item));
            AddItemTo(table.Constraints(), std::move(constraint));
            AddFlags(table, kFlagsAddCheck);
            continue;
        }
        // The hidden key has to go before the declared primary key enters the constraint list.
        RemoveRowIDKeyFor(table, *constraint, altering);
        auto key = constraint->KeyColumns()->NewItem();
        static_cast<TORXConstraintColumn*>(key.get())->SetColumn(column);
        constraint->KeyColumns()->Add(std::move(key));
        // Ownership passes to the table here; the index and the foreign-key link below must be
        // tied to added, not to the emptied local pointer.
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

// The checks come before the first change, so one that throws leaves the column, its dependents
// and the flags as they were. PropagateRename is called while the column still has its old name.
void TORXLocalSessionEvaluator::RenameColumn(TORXBaseTable& table, TORXColumn& column, TORXExprToken& node) {
    column.CheckNotSystem();
    const std::string newName = NameOf(ItemAt(&node, 0));
    table.Columns().CheckRename(column, newName);
    column.PropagateRename(newName);
    column.SetName(newName);
    AddFlags(table, kFlagsRenameColumn);
}

// Both checks run before anything is removed, so one that throws leaves the table untouched. The
// column reference is dangling after the removal and must not be used by the caller.
void TORXLocalSessionEvaluator::DropColumn(TORXBaseTable& table, TORXColumn& column) {
    column.CheckNotSystem();
    column.CheckNoDependents(kActionDropped);
    RemoveConfigObject(table.Columns(), column);  // the returned column is freed
    AddFlags(table, kFlagsDropColumn);
}

// ---- constraints ------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyConstraintDefinition(TORXBaseTable& table, TORXConstraint& constraint,
                                                          TORXExprToken& node) {
    // Shared by AddConstraint and RedefineConstraint, which both pass a constraint that is not yet
    // in the table's list. It sets type, name, expression or key columns, error clause and
    // description, and leaves indexes and foreign-key links to the caller.
    const std::int32_t type = ConstraintTypeOf(node);
    constraint.SetConstraintType(type);
    std::string name = node.Name;
    // Table-level constraints have no single column to be named after, so a unique name is made
    // from the prefix. The primary key again takes its fixed name.
    if (name.empty()) {
        switch (type) {
        case ctCheck: name = table.Constraints().MakeUniqueName(kCheckPrefix); break;
        case ctForeignKey: name = table.Constraints().MakeUniqueName(kForeignKeyPrefix); break;
        case ctUnique: name = table.Constraints().MakeUniqueName(kUniquePrefix); break;
        default: name = kPrimaryKeyName; break;
        }
    }
    constraint.SetName(name);
    // The two forms exclude each other: a check keeps its source text, the other types keep a
    // column list.
    if (type == ctCheck)
        constraint.CheckExpr()->SetText(SourceText(&node));
    else
        FillKeyColumns(*constraint.KeyColumns(), table.Columns(), ItemAt(&node, constraintitem::kColumns));
    ApplyErrorClause(*this, constraint, ItemAt(&node, constraintitem::kError));
    std::string text;
    if (ClauseText(ItemAt(&node, constraintitem::kDescription), text)) constraint.SetDescription(text);
}

// Serves both a new index and the rebuild of an existing one in RedefineConstraint. The index
// takes the constraint's name and type and exactly its key columns, in key order.
void TORXLocalSessionEvaluator::BuildEnforcingIndex(TORXBaseTable& table, TORXConstraint& constraint, TORXExprToken&,
                                                    TORXIndex& index) {
    std::string name = constraint.Name();
    // The index may already hold the name itself when it is rebuilt, which is no clash. If
    // constraint K1 rebuilds its own index K1 the name stays, but if a different index is called
    // K1, a unique name is derived from it.
    TORXConfigObject* holder = table.Indexes().FindByName(name);
    if (holder != nullptr && holder != &index) name = table.Indexes().MakeUniqueName(name);
    index.SetName(name);
    index.SetIndexType(IndexTypeOf(constraint));
    index.SetOwnerConstraint(constraint);
    TORXIndexColumns& columns = index.Columns();
    // A rebuild would otherwise append the new key columns after the old ones.
    columns.Clear();
    TORXConstraintColumns& keys = *constraint.KeyColumns();
    for (std::int32_t i = 0; i < keys.Count(); ++i) {
        auto item = columns.NewItem();
        static_cast<TORXIndexColumn*>(item.get())->SetColumn(*keys.ConstraintColumn(i)->GetColumn());
        columns.Add(std::move(item));
    }
}

// Resolves the reference and records it on the other side: the referenced key gets an entry naming
// this table and this foreign key. The constraint must be the object the table owns, because the
// entry outlives this call.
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

// Adds a table-level constraint. The altering argument decides whether change flags are recorded
// and whether the hidden row key gives way; the index and the foreign-key link are made in both
// cases.
TORXConstraint& TORXLocalSessionEvaluator::AddConstraint(TORXBaseTable& table, TORXExprToken& node, bool altering) {
    auto constraint = NewItemOf<TORXConstraint>(table.Constraints());
    ApplyConstraintDefinition(table, *constraint, node);
    if (constraint->ConstraintType() == ctCheck) {
        TORXConstraint& added = AddItemTo(table.Constraints(), std::move(constraint));
        if (altering) AddFlags(table, kFlagsAddCheck);
        return added;
    }
    // Same order as for column constraints: hidden key out, constraint into the list, then index
    // and link on the object the list owns.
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
    // The new definition is built beside the old one so that the two can be compared; the existing
    // constraint object is kept and overwritten at the end.
    auto definition = NewItemOf<TORXConstraint>(table.Constraints());
    definition->SetID(constraint.ID());
    definition->SetListIndex(constraint.ListIndex());
    ApplyConstraintDefinition(table, *definition, node);
    const std::int32_t type = definition->ConstraintType();
    // The existing index is handed to the definition so that both sides refer to the same index
    // during the comparison and the assignment.
    if (type != ctCheck && constraint.HasEnforcingIndex())
        definition->SetEnforcingIndex(*constraint.GetEnforcingIndex());
    // Resolved without linking, since an entry on the referenced key would point to this temporary
    // definition. The lasting link is made at the end on the real constraint.
    if (type == ctForeignKey) ResolveForeignKey(*this, table, *definition, node);
    // A key keeps the foreign keys that reference it.
    if (definition->IsKey()) definition->SourceConstraints()->Assign(*constraint.SourceConstraints());
    // Has to precede Assign, which removes the differences being looked for.
    AddFlags(table, definition->CompareForAlter(constraint));
    // The old link must be removed while the constraint still points to its old key. If a foreign
    // key moves from table A to table B, this clears the entry on A's key; after Assign the target
    // would be B's, and A's entry would remain.
    if (type == ctForeignKey) constraint.GetTargetConstraint()->RemoveSourceConstraint(constraint);
    constraint.Assign(*definition);
    if (type == ctCheck) return;
    // The same index object is refilled from the new key columns, so the constraint's link to it
    // still holds.
    if (constraint.HasEnforcingIndex()) BuildEnforcingIndex(table, constraint, node, *constraint.GetEnforcingIndex());
    if (type == ctForeignKey) LinkForeignKey(table, constraint, node);
}

// Only the constraint is renamed here; this method makes no call on its enforcing index.
// CheckRename runs before the change, so a throw leaves the old name.
void TORXLocalSessionEvaluator::RenameConstraint(TORXBaseTable& table, TORXConstraint& constraint,
                                                 TORXExprToken& node) {
    const std::string newName = NameOf(ItemAt(&node, 0));
    table.Constraints().CheckRename(constraint, newName);
    constraint.SetName(newName);
    AddFlags(table, kFlagsRenameConstraint);
}

void TORXLocalSessionEvaluator::DropConstraint(TORXBaseTable& table, TORXConstraint& constraint) {
    constraint.CheckNoDependents(kActionDropped);
    // Read into a local because the type is still needed for the last step, after the constraint
    // has been freed.
    const std::int32_t type = constraint.ConstraintType();
    if (type == ctCheck) {
        AddFlags(table, kFlagsDropCheck);
    } else {
        // Dropping a primary key sets both flags, while dropping a unique or foreign key sets only
        // kFlagsDropKey.
        AddFlags(table, kFlagsDropKey | (type == ctPrimaryKey ? kFlagsDropPrimaryKey : 0));
        if (type == ctForeignKey) {
            // Both calls reach the referenced side through the constraint, so they must come
            // before it is freed. Without the second, the referenced key would keep an entry for a
            // foreign key that no longer exists.
            constraint.GetTargetTable()->DroppedForeignKeyTarget = true;
            constraint.GetTargetConstraint()->RemoveSourceConstraint(constraint);
        }
        // The key's index goes with it (the commit finds it gone).
        if (constraint.HasEnforcingIndex()) RemoveConfigObject(table.Indexes(), *constraint.GetEnforcingIndex());
    }
    RemoveConfigObject(table.Constraints(), constraint);  // the returned constraint is freed
    // Counterpart of RemoveRowIDKeyFor: the hidden key returns once the declared primary key has
    // left the list.
    if (type == ctPrimaryKey) table.AddRowIDPrimaryKey(true);
}

}  // namespace halvo
