// Constraints: validation texts, the one primary key of a table, key
// columns, ALTER comparison bits, the stream record with its 2.04 gate, and
// the foreign-key bookkeeping between referencing and referenced tables.
#include "orxconfig_constraint.h"

#include <gtest/gtest.h>

#include "catalog_base_table_fixture.h"
#include "orxconfig_alter.h"
#include "orxconfig_stream.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TBaseTableFixture;

// Builds the full text expected for an error raised against one constraint. The table name T is
// fixed, so it fits constraints made on the ConstraintFixture table and no other.
std::string ConstraintText(const std::string& name, const std::string& text) {
    return "There is an error in the metadata for the constraint " + name + " in the table T (" +
           text + ")";
}

// A table "T" with Code (Integer), Name (VarChar 10) and Memo (CLOB).
struct ConstraintFixture : TBaseTableFixture {
    // The column pointers are taken before the table is moved into the catalog and are used by the
    // tests afterwards, so the fixture relies on Add keeping the same table and column objects.
    ConstraintFixture() {
        auto table = NewTable("T");
        code = &AddColumn(*table, "Code", dtInteger);
        name = &AddColumn(*table, "Name", dtChar, 10);
        memo = &AddColumn(*table, "Memo", dtLOB, 0, stCLOB);
        t = &Add(std::move(table));
    }
    TORXBaseTable* t;
    TORXColumn *code, *name, *memo;
};

// Each case runs against a fresh table, and the expected error comes from adding the constraint to
// the table, not from building it. For a foreign key, no action and restrict pass, while cascade,
// set null and set default are refused whichever of the two actions carries them.
TEST(Constraints, ValidationChecksTypeAndForeignKeyActions) {
    struct Case {
        std::int32_t type, updateAction, deleteAction;
        std::string message;  // empty: valid
    } cases[] = {
        {ctNone, 0, 0, "The constraint type is invalid"},
        {5, 0, 0, "The constraint type is invalid"},
        {ctUnique, 0, 0, ""},
        {ctCheck, 0, 0, ""},
        {ctForeignKey, caNoAction, caNoAction, ""},
        {ctForeignKey, caRestrict, caRestrict, ""},
        {ctForeignKey, caNoAction, caCascade,
         "The constraint update or delete action is invalid or not supported"},
        {ctForeignKey, caSetNull, caNoAction,
         "The constraint update or delete action is invalid or not supported"},
        {ctForeignKey, caRestrict, caSetDefault,
         "The constraint update or delete action is invalid or not supported"},
    };
    for (const auto& c : cases) {
        ConstraintFixture f;
        // The key column list is empty even for the unique and foreign key cases that must pass,
        // so adding a constraint does not demand key columns.
        auto constraint = TBaseTableFixture::NewConstraint(*f.t, "C", c.type, {});
        constraint->SetUpdateAction(c.updateAction);
        constraint->SetDeleteAction(c.deleteAction);
        // The setters above run outside ErrorOf, so an error thrown there would fail the test
        // instead of being compared. ErrorOf yields code 0 and an empty message when nothing is
        // thrown.
        auto [code, message] = ErrorOf([&] { f.t->Constraints().Add(std::move(constraint)); });
        EXPECT_EQ(code, c.message.empty() ? 0 : 100) << c.type << c.deleteAction;
        EXPECT_EQ(message, c.message.empty() ? "" : ConstraintText("C", c.message));
    }
}

// A second primary key is treated as a duplicate of the first even though its name and column
// differ, and the message names the existing key PK, not the refused Other.
TEST(Constraints, ATableHasOnePrimaryKeyUnderAnyName) {
    ConstraintFixture f;
    TBaseTableFixture::AddConstraint(*f.t,
                                     TBaseTableFixture::NewConstraint(*f.t, "PK", ctPrimaryKey, {f.code}));
    auto second = TBaseTableFixture::NewConstraint(*f.t, "Other", ctPrimaryKey, {f.name});
    auto [code, message] = ErrorOf([&] { f.t->Constraints().Add(std::move(second)); });
    EXPECT_EQ(code, 400);
    EXPECT_EQ(message, "The constraint PK already exists in the table T");
    // Two unique constraints may cover the same column; it is the name that must differ.
    TBaseTableFixture::AddConstraint(*f.t, TBaseTableFixture::NewConstraint(*f.t, "U1", ctUnique, {f.name}));
    TBaseTableFixture::AddConstraint(*f.t, TBaseTableFixture::NewConstraint(*f.t, "U2", ctUnique, {f.name}));
    // The name u1 differs from U1 in case alone and is still a duplicate, so constraint names are
    // compared without regard to case.
    auto sameName = TBaseTableFixture::NewConstraint(*f.t, "u1", ctUnique, {f.code});
    EXPECT_EQ(ErrorOf([&] { f.t->Constraints().Add(std::move(sameName)); }).first, 400);
    // PK, U1 and U2 remain: the two refused constraints left no entry behind.
    EXPECT_EQ(f.t->Constraints().Count(), 3);
    f.t->Validate();
}

// The refusal comes while the key column is being set on the new constraint, before anything is
// added to the table. The message already carries the constraint name.
TEST(Constraints, ALargeObjectColumnCannotBeAKey) {
    ConstraintFixture f;
    auto [code, message] = ErrorOf(
        [&] { TBaseTableFixture::NewConstraint(*f.t, "PK", ctPrimaryKey, {f.memo}); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(message, ConstraintText("PK", "The BLOB column Memo cannot be used in a constraint"));
}

TEST(Constraints, TheTypeCannotBeAltered) {
    ConstraintFixture f;
    auto& c = TBaseTableFixture::AddConstraint(
        *f.t, TBaseTableFixture::NewConstraint(*f.t, "U", ctUnique, {f.code}));
    // Passing the type the constraint already has is accepted, so an ALTER that restates it goes
    // through.
    EXPECT_EQ(ErrorOf([&] { c.CheckTypeUnchanged(ctUnique); }).first, 0);
    EXPECT_EQ(ErrorOf([&] { c.CheckTypeUnchanged(ctPrimaryKey); }).second,
              ConstraintText("U", "You cannot alter the constraint type"));
    EXPECT_EQ(c.GetConstraintTypeName(), "unique constraint");
}

// Builds an old and a new form of one constraint that differ in at most one respect, then checks
// the exact action bits. An unchanged constraint still yields 0x1000. A foreign key gives 0x5009
// for changed key columns but 0x5000 for a changed action or target, so the low bits 0x9 mark the
// key column change.
TEST(Constraints, CompareForAlterNamesWhatMustBeRebuilt) {
    enum Change { None, KeyColumns, Action, Target, CheckText };
    struct Case {
        std::int32_t type;
        Change change;
        std::int32_t actions;
    } cases[] = {
        {ctPrimaryKey, None, 0x1000},     {ctPrimaryKey, KeyColumns, 0x5009},
        {ctUnique, None, 0x1000},         {ctUnique, KeyColumns, 0x5009},
        {ctForeignKey, None, 0x1000},     {ctForeignKey, KeyColumns, 0x5009},
        {ctForeignKey, Action, 0x5000},   {ctForeignKey, Target, 0x5000},
        {ctCheck, None, 0x1000},          {ctCheck, CheckText, 0x21000},
    };
    for (const auto& c : cases) {
        ConstraintFixture f;
        // Called once with false and once with true on the same table. Neither result is added to
        // the table, so both can be named C without a duplicate error.
        auto make = [&](bool changed) {
            TORXColumn* key = changed && c.change == KeyColumns ? f.name : f.code;
            auto constraint = TBaseTableFixture::NewConstraint(*f.t, "C", c.type,
                                                               c.type == ctCheck ? std::initializer_list<TORXColumn*>{}
                                                                                 : std::initializer_list<TORXColumn*>{key});
            if (c.type == ctForeignKey) {
                // The foreign key points back at its own table, which spares the fixture a second
                // one. No candidate key is looked up, so the comparison works without a target
                // constraint.
                constraint->SetTargetTable(*f.t);
                auto target = constraint->TargetColumns()->NewItem();
                static_cast<TORXConstraintColumn*>(target.get())
                    ->SetColumn(changed && c.change == Target ? *f.name : *f.code);
                constraint->TargetColumns()->Add(std::move(target));
                // Both values are among the actions that validation accepts, so the changed form
                // is still a legal constraint.
                constraint->SetDeleteAction(changed && c.change == Action ? caRestrict : caNoAction);
            }
            if (c.type == ctCheck)
                constraint->CheckExpr()->SetText(changed && c.change == CheckText ? "Code > 2"
                                                                                    : "Code > 1");
            return constraint;
        };
        auto oldConstraint = make(false);
        auto newConstraint = make(true);
        // The new form is the receiver and the old one the argument. NeedsRebuild is then asked of
        // the new form and must hold even for the unchanged cases.
        EXPECT_EQ(newConstraint->CompareForAlter(*oldConstraint), c.actions)
            << c.type << " " << c.change;
        EXPECT_TRUE(newConstraint->NeedsRebuild());
    }
    // Ties the named masks to the literals in the table above, so changing either constant stops
    // the build here.
    static_assert(aaKeyConstraintChanged == 0x5009 && aaCheckConditionChanged == 0x21000);
}

// Runs one version below the gate, the gate itself and the current engine format. The error fields
// must come back from 2.04 on and stay at 0 and empty before it, with the rest of the record read
// alike.
TEST(Constraints, RecordsRoundTripAndReadTheErrorFieldsFrom204) {
    for (std::int64_t version : {FormatVersion(2, 3), FormatVersion(2, 4), kEngineFormatVersion}) {
        ConstraintFixture f;
        auto& pk = TBaseTableFixture::AddConstraint(
            *f.t, TBaseTableFixture::NewConstraint(*f.t, "PK", ctPrimaryKey, {f.code, f.name}));
        pk.SetErrorCode(9001);
        pk.SetErrorMessage("Duplicate code");
        // The entry names the primary key itself as the foreign key. That is enough here, since
        // the test needs a nested record whose IDs can be compared after loading.
        auto entry = pk.SourceConstraints()->NewItem();
        auto* source = static_cast<TORXSourceConstraint*>(entry.get());
        source->SetSourceTable(*f.t);
        source->SetForeignKey(pk);
        pk.SourceConstraints()->Add(std::move(entry));
        auto& check = TBaseTableFixture::AddConstraint(
            *f.t, TBaseTableFixture::NewConstraint(*f.t, "Positive", ctCheck, {}));
        check.CheckExpr()->SetText("Code > 0");

        // The version is set on the catalog, which the copy below shares, so the reader takes its
        // gate from there.
        f.catalog->SetVersion(version);
        TORXMemoryStream stream;
        f.t->Constraints().SaveToStream(stream, false);
        if (version < kFormatVersion204) {
            // An older engine wrote no error fields: rebuild the record without them.
            stream.EmptyStream();
            // The list starts with its item count, followed by the records one after another.
            stream.WriteInt32(2);
            for (TORXConstraint* c : {&pk, &check}) {
                TORXMemoryStream full;
                c->SaveToStream(full, false);
                // The error fields close the record and take eight bytes plus the message text, so
                // cutting the tail removes them: 8 + 14 = 22 bytes for the primary key with
                // "Duplicate code", and 8 for the check with its empty message.
                const auto errorFields = 8 + static_cast<std::int32_t>(c->ErrorMessage().size());
                stream.WriteFromBuffer(full.Memory(), full.Size() - errorFields);
            }
        }
        stream.Seek(soFromBeginning, 0);
        TORXConstraints copy(&f.config, f.catalog.get());
        copy.SetParent(f.t);
        copy.LoadFromStream(stream);
        // Ending exactly at the end shows that the reader took no more and no less than was
        // written. Reading error fields from an old record would eat into the next one and shift
        // all that follows.
        EXPECT_EQ(stream.Position(), stream.Size()) << version;
        ASSERT_EQ(copy.Count(), 2);
        TORXConstraint& readPk = *copy.Constraint(0);
        EXPECT_EQ(readPk.ConstraintType(), ctPrimaryKey);
        EXPECT_EQ(readPk.KeyColumns()->Count(), 2);
        // Positions count from zero, so this is the second key column, Name; it shows that key
        // order survives the round trip.
        EXPECT_EQ(readPk.KeyColumns()->ConstraintColumn(1)->ColumnID(), f.name->ID());
        EXPECT_EQ(readPk.SourceConstraints()->SourceConstraint(0)->ForeignKeyID(), pk.ID());
        EXPECT_EQ(readPk.ErrorCode(), version >= kFormatVersion204 ? 9001 : 0) << version;
        EXPECT_EQ(readPk.ErrorMessage(), version >= kFormatVersion204 ? "Duplicate code" : "");
        EXPECT_EQ(copy.Constraint(1)->CheckExpr()->GetSourceText(), "Code > 0");
        // Below the gate the copy has lost error code 9001 and its message, so full equality can
        // be expected from 2.04 on only.
        if (version >= kFormatVersion204) {
            EXPECT_TRUE(copy.IsEqual(f.t->Constraints()));
        }
    }
}

// Parent (PK on ID) and Child with a foreign key on ParentID, made as
// CREATE TABLE makes them: the child has no ID while its key is defined.
struct ForeignKeyFixture : TBaseTableFixture {
    // The order matters. The parent is added first so that it has an ID to refer to, the target
    // columns are filled before the candidate key is looked up by them, and the child is added
    // last, after the parent's key has received its entry for the foreign key.
    ForeignKeyFixture() {
        auto p = NewTable("Parent");
        TORXColumn& id = AddColumn(*p, "ID", dtInteger);
        AddConstraint(*p, NewConstraint(*p, "ParentKey", ctPrimaryKey, {&id}));
        // The lock numbers run against the reference direction, parent 2 and child 1, so that
        // sorting by lock number and by update order give opposite results.
        p->SetLockNumber(2);
        parent = &Add(std::move(p));

        auto c = NewTable("Child");
        TORXColumn& parentID = AddColumn(*c, "ParentID", dtInteger);
        c->SetLockNumber(1);
        auto fk = NewConstraint(*c, "ToParent", ctForeignKey, {&parentID});
        fk->SetTargetTable(*parent);
        auto target = fk->TargetColumns()->NewItem();
        // Column 0 is the system column __RowID, so the first declared column, ID, is at position
        // 1.
        static_cast<TORXConstraintColumn*>(target.get())->SetColumn(*parent->Columns().Column(1));
        fk->TargetColumns()->Add(std::move(target));
        TORXConstraint* key = parent->FindCandidateKey(*fk->TargetColumns());
        fk->SetTargetConstraint(*key);
        foreignKey = &AddConstraint(*c, std::move(fk));
        // The link is kept at both ends: the foreign key knows its target key, and the target key
        // lists the foreign key as a source. Both must be set by hand here.
        auto entry = key->SourceConstraints()->NewItem();
        static_cast<TORXSourceConstraint*>(entry.get())->SetSourceTable(*c);
        static_cast<TORXSourceConstraint*>(entry.get())->SetForeignKey(*foreignKey);
        key->SourceConstraints()->Add(std::move(entry));
        child = &Add(std::move(c));
    }
    TORXBaseTable *parent, *child;
    TORXConstraint* foreignKey;
};

TEST(Constraints, ForeignKeysLinkBothTablesOnceTheChildHasItsID) {
    ForeignKeyFixture f;
    TORXConstraint* key = f.parent->Constraints().Constraint(0);
    ASSERT_EQ(key->SourceConstraints()->Count(), 1);
    // The entry was made while the child had no ID, yet it reports the final one, so adding the
    // child must reach entries held by the parent's key.
    EXPECT_EQ(key->SourceConstraints()->SourceConstraint(0)->SourceTableID(), f.child->ID());
    EXPECT_EQ(key->SourceConstraints()->SourceConstraint(0)->GetSourceTable(), f.child);
    EXPECT_EQ(f.foreignKey->GetTargetConstraint(), key);

    // The list covers both directions: the parent finds the child that refers to it, and the child
    // finds its target. IsReferenced tells them apart, being true for the parent alone.
    f.parent->BuildReferencedTables();
    EXPECT_TRUE(f.parent->IsReferenced());
    ASSERT_EQ(f.parent->ReferencedTables().Count(), 1);
    EXPECT_EQ(f.parent->ReferencedTables().Item(0), f.child);
    f.child->BuildReferencedTables();
    EXPECT_FALSE(f.child->IsReferenced());
    EXPECT_EQ(f.child->ReferencedTables().Item(0), f.parent);

    EXPECT_TRUE(f.child->ReferencesTable(*f.parent));
    EXPECT_FALSE(f.parent->ReferencesTable(*f.child));
    TORXReferencedTables order(&f.config);
    // The child goes in first, so the update order sort has to move the parent ahead of it for the
    // check to pass.
    order.AddReference(f.child);
    order.AddReference(f.parent);
    order.SortByUpdateOrder();
    EXPECT_EQ(order.Item(0), f.parent) << "a referencing table is applied after its target";
    order.SortByLockNumber();
    EXPECT_EQ(order.Item(0), f.child);

    // Detaching works on the child but changes the parent: its key loses the source entry, and the
    // table is flagged as having lost a foreign key that pointed at it.
    f.child->DetachForeignKeys();
    EXPECT_EQ(key->SourceConstraints()->Count(), 0);
    EXPECT_TRUE(f.parent->DroppedForeignKeyTarget);
}

// While the table is being built it has no ID, so a foreign key to itself records 0 as its target.
// Adding the table must replace that 0, or the reference would lead nowhere.
TEST(Constraints, ASelfReferenceGetsTheTableIDWhenTheTableIsAdded) {
    TBaseTableFixture f;
    auto t = f.NewTable("Node");
    TORXColumn& id = TBaseTableFixture::AddColumn(*t, "ID", dtInteger);
    TORXColumn& up = TBaseTableFixture::AddColumn(*t, "Up", dtInteger);
    TBaseTableFixture::AddConstraint(*t, TBaseTableFixture::NewConstraint(*t, "K", ctPrimaryKey, {&id}));
    auto fk = TBaseTableFixture::NewConstraint(*t, "ToUp", ctForeignKey, {&up});
    fk->SetTargetTable(*t);
    auto target = fk->TargetColumns()->NewItem();
    static_cast<TORXConstraintColumn*>(target.get())->SetColumn(id);
    fk->TargetColumns()->Add(std::move(target));
    TORXConstraint& foreignKey = TBaseTableFixture::AddConstraint(*t, std::move(fk));
    EXPECT_EQ(foreignKey.TargetTableID(), 0);
    TORXBaseTable& node = f.Add(std::move(t));
    EXPECT_EQ(foreignKey.TargetTableID(), node.ID());
}

TEST(Constraints, NoCandidateKeyNamesTheTargetColumns) {
    ForeignKeyFixture f;
    TORXTargetTableColumns columns(&f.config, f.catalog.get());
    // Columns 0 and 1 are __RowID and ID. The parent's primary key covers ID alone, so a matching
    // column within the list is not enough to make it a candidate key.
    for (std::int32_t i : {0, 1}) {
        auto item = columns.NewItem();
        static_cast<TORXConstraintColumn*>(item.get())->SetColumn(*f.parent->Columns().Column(i));
        columns.Add(std::move(item));
    }
    auto [code, message] = ErrorOf([&] { f.parent->FindCandidateKey(columns); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(message,
              "There is an error in the metadata for the table Parent in the schema Default (No "
              "candidate keys exist in the Parent table for the foreign key columns [__RowID,ID])");
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

TEST(Constraints, ColumnsUsedByConstraintsAreDependentsAndRenamesReachChecks) {
    ConstraintFixture f;
    auto& key = TBaseTableFixture::AddConstraint(
        *f.t, TBaseTableFixture::NewConstraint(*f.t, "U", ctUnique, {f.name}));
    auto& check = TBaseTableFixture::AddConstraint(
        *f.t, TBaseTableFixture::NewConstraint(*f.t, "Positive", ctCheck, {}));
    check.CheckExpr()->SetText("Code > 0 AND Code < 10");
    // The check text was set after the constraint was added; Prepare resolves its column names,
    // which the column list and the dependents below rely on.
    f.t->Prepare();
    // Code occurs twice in the expression but is listed once.
    ASSERT_EQ(check.CheckColumns()->Count(), 1);
    EXPECT_EQ(check.CheckColumns()->Item(0), f.code);

    // BuildDependents has not been called on this column, so the check gathers the dependents
    // itself. It throws when it finds one, and the message names the constraint in the way.
    auto [code, message] = ErrorOf([&] { f.code->CheckNoDependents(kActionDropped); });
    EXPECT_EQ(code, 201);
    EXPECT_NE(message.find("constraint Positive"), std::string::npos) << message;
    f.name->BuildDependents();
    ASSERT_TRUE(f.name->HasDependents());
    EXPECT_EQ(f.name->GetDependents().Item(0), &key);

    // Both occurrences in the check text are rewritten, since the expression refers to its column
    // by name.
    f.code->PropagateRename("Amount");
    EXPECT_EQ(check.CheckExpr()->GetSourceText(), "Amount > 0 AND Amount < 10");
    // A key column is held by ID, so a rename must leave that ID as it was.
    const std::int32_t nameID = key.KeyColumns()->ConstraintColumn(0)->ColumnID();
    f.name->PropagateRename("Title");
    EXPECT_EQ(key.KeyColumns()->ConstraintColumn(0)->ColumnID(), nameID);
}

}  // namespace
}  // namespace halvo
