// Triggers: statement codes, the twelve event lists and AT placement,
// validation, the record with its OF columns and version gates, Enabled
// across a reload, and the older name rules of bodies written before 2.04.
#include "orxconfig_trigger.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "catalog_base_table_fixture.h"
#include "orxconfig_column.h"
#include "orxconfig_stream.h"
#include "orxconsts.h"

namespace halvo {
namespace {

using testing::ErrorOf;
using testing::TBaseTableFixture;

// Gives each test a base table T with integer columns a and b. The reference to the table is bound
// in the initializer list because the constructor body already needs it to add the columns. The
// pointers a and b refer to columns that the table owns.
struct TTriggerFixture : TBaseTableFixture {
    TTriggerFixture() : table(AddTable("T")) {
        a = &AddColumn(table, "a", dtInteger);
        b = &AddColumn(table, "b", dtInteger);
    }

    TORXTriggers& Triggers() const { return table.Triggers(); }

    // Builds a trigger that is not yet in the table's list, so a test can still add OF columns or
    // pass a bad time or type before Add validates it. The body text repeats the name, and setting
    // it stamps the trigger with the catalog version of that moment.
    std::unique_ptr<TORXTrigger> NewTrigger(const std::string& name, std::int32_t time,
                                            std::int32_t type) {
        auto item = Triggers().NewItem();
        // NewItem returns a pointer to the base type. Releasing it into a pointer of the derived
        // type hands over ownership without a moment in which two pointers own the trigger.
        std::unique_ptr<TORXTrigger> trigger(static_cast<TORXTrigger*>(item.release()));
        trigger->SetName(name);
        trigger->SetActionTime(time);
        trigger->SetActionType(type);
        trigger->Body().SetText("TRIGGER \"" + name + "\"\r\nBEGIN END");
        return trigger;
    }
    // The list takes ownership and returns the stored trigger, so the reference holds only while
    // the trigger stays in the list. A validation error leaves through this call as an exception.
    TORXTrigger& Add(const std::string& name, std::int32_t time, std::int32_t type) {
        return *static_cast<TORXTrigger*>(Triggers().Add(NewTrigger(name, time, type)));
    }
    static void AddOfColumn(TORXTrigger& trigger, TORXColumn& column) {
        auto item = trigger.Columns().NewItem();
        // The column is set through the raw pointer before the move, because item is empty
        // afterwards. The order of the calls becomes the order of the OF list.
        static_cast<TORXTriggerColumn*>(item.get())->SetColumn(column);
        trigger.Columns().Add(std::move(item));
    }

    TORXBaseTable& table;
    TORXColumn* a = nullptr;
    TORXColumn* b = nullptr;
};

// Names come in list order, so a comparison with a vector checks the order as well as the members.
std::vector<std::string> Names(const TORXConfigObjects& list) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Item(i)->Name());
    return names;
}

// The catalog saved and read into a new catalog of the same configuration.
std::unique_ptr<TORXCatalog> Reloaded(TBaseTableFixture& f) {
    TORXMemoryStream stream;
    f.catalog->SaveToStream(stream, false);
    auto copy = std::make_unique<TORXCatalog>(&f.config);
    // Saving leaves the stream at its end, so the load has to start from a position set back to
    // zero.
    stream.Seek(soFromBeginning, 0);
    copy->LoadFromStream(stream);
    return copy;
}

// A type has one code for each of the three times: for type 4, code 144 gives time 1, 139 gives
// time 2 and 155 gives time 3. Codes that stand for no trigger, such as 149 and 0, give 0 for
// both, and validation refuses a time of 0.
TEST(Triggers, StatementCodesGiveTimeAndType) {
    struct Case {
        std::int32_t code, time, type;
    } cases[] = {{144, 1, 4}, {139, 2, 4}, {155, 3, 4}, {146, 1, 1}, {141, 2, 1},
                 {157, 3, 1}, {148, 1, 2}, {143, 2, 2}, {159, 3, 2}, {145, 1, 3},
                 {140, 2, 3}, {156, 3, 3}, {147, 1, 5}, {142, 2, 5}, {158, 3, 5},
                 {149, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        const TORXTriggerAction action = TriggerActionOfCode(c.code);
        EXPECT_EQ(action.time, c.time) << c.code;
        EXPECT_EQ(action.type, c.type) << c.code;
    }
}

// Four triggers are spread over twelve lists. "All" has to appear in the four BEFORE lists, "Load"
// in one of them, "Ins" and "Err" in one list each, which leaves six lists empty.
TEST(Triggers, EventListsHoldTheTriggersOfTheirTimeAndOperation) {
    TTriggerFixture f;
    f.Add("All", taBefore, ttAll);
    f.Add("Load", taBefore, ttLoadUpdate);
    f.Add("Ins", taAfter, ttInsert);
    f.Add("Err", taError, ttDelete);
    TORXTriggers& t = f.Triggers();
    using V = std::vector<std::string>;
    EXPECT_EQ(Names(t.BeforeInsertTriggers()), V{"All"});
    EXPECT_EQ(Names(t.BeforeUpdateTriggers()), V{"All"});
    EXPECT_EQ(Names(t.BeforeDeleteTriggers()), V{"All"});
    EXPECT_EQ(Names(t.BeforeLoadUpdateTriggers()), (V{"All", "Load"}));
    EXPECT_EQ(Names(t.AfterInsertTriggers()), V{"Ins"});
    EXPECT_EQ(Names(t.ErrorDeleteTriggers()), V{"Err"});
    for (TORXReferencedTriggers* empty :
         {&t.ErrorInsertTriggers(), &t.AfterUpdateTriggers(), &t.ErrorUpdateTriggers(),
          &t.AfterDeleteTriggers(), &t.AfterLoadUpdateTriggers(), &t.ErrorLoadUpdateTriggers()})
        EXPECT_EQ(empty->Count(), 0);
    // Filling the event lists never marks the catalog modified.
    f.catalog->SetModified(false);
    // The flag was cleared just before, so only the rebuild could have set it again.
    t.RebuildEventLists();
    EXPECT_FALSE(f.catalog->Modified());
    // Index 0 is "All". The event lists must follow the deletion without a rebuild by the caller:
    // the load-update list keeps "Load" and the insert list becomes empty.
    t.Delete(0);
    EXPECT_EQ(Names(t.BeforeLoadUpdateTriggers()), V{"Load"});
    EXPECT_EQ(t.BeforeInsertTriggers().Count(), 0);
}

// A placement is described by three values on the trigger: that a position was given, the index it
// had, and the index it should get. PlaceTrigger then moves it in the main list, and the event
// lists have to show the same relative order.
TEST(Triggers, PlacementAtAPositionReordersEveryListItShares) {
    TTriggerFixture f;
    f.Add("First", taBefore, ttAll);
    f.Add("Second", taBefore, ttUpdate);
    TORXTrigger& third = f.Add("Third", taBefore, ttAll);
    using V = std::vector<std::string>;
    // CREATE TRIGGER ... AT 1
    third.SetPositionGiven(true);
    // The old index is saved first because SetListIndex overwrites it. Here Third goes from 2 to
    // 0.
    third.SetPreviousListIndex(third.ListIndex());
    third.SetListIndex(0);
    f.Triggers().PlaceTrigger(third);
    EXPECT_EQ(Names(f.Triggers()), (V{"Third", "First", "Second"}));
    EXPECT_EQ(Names(f.Triggers().BeforeUpdateTriggers()), (V{"Third", "First", "Second"}));
    // Second is an UPDATE trigger, so it is missing here, while the two others keep the order of
    // the main list.
    EXPECT_EQ(Names(f.Triggers().BeforeInsertTriggers()), (V{"Third", "First"}));
    // AT past the end appends; a negative position means the front.
    TORXTrigger& first = *f.Triggers().Trigger(1);
    first.SetPositionGiven(true);
    first.SetPreviousListIndex(1);
    // Index 9 is beyond a list of three, so First moves from 1 to the last place, 2.
    first.SetListIndex(9);
    f.Triggers().PlaceTrigger(first);
    EXPECT_EQ(Names(f.Triggers()), (V{"Third", "Second", "First"}));
    first.SetPreviousListIndex(first.ListIndex());
    // The position flag is still set from the step before. -4 counts as 0, so First comes ahead of
    // Third in the list for deletes, which does not hold Second.
    first.SetListIndex(-4);
    f.Triggers().PlaceTrigger(first);
    EXPECT_EQ(Names(f.Triggers().BeforeDeleteTriggers()), (V{"First", "Third"}));
}

// Times 1 to 3 and types 1 to 5 are valid. The first row has both values wrong and must report
// only the time, which fixes the order of the checks. OF columns pass with type 2 and fail with
// types 4 and 1.
TEST(Triggers, ValidationChecksTimeThenTypeThenOfColumns) {
    TTriggerFixture f;
    const std::string prefix = "There is an error in the metadata for the trigger X in the table T (";
    struct Case {
        std::int32_t time, type;
        bool ofColumn;
        std::string reason;  // empty: valid
    } cases[] = {
        {0, 0, false, "The trigger action time is invalid"},
        {4, 2, false, "The trigger action time is invalid"},
        {1, 0, false, "The trigger action type is invalid"},
        {3, 6, false, "The trigger action type is invalid"},
        {1, 4, true, "OF columns are kept only for UPDATE triggers"},
        {2, 1, true, "OF columns are kept only for UPDATE triggers"},
        {1, 2, true, ""},
        {3, 5, false, ""},
    };
    for (const Case& c : cases) {
        auto trigger = f.NewTrigger("X", c.time, c.type);
        if (c.ofColumn) TTriggerFixture::AddOfColumn(*trigger, *f.a);
        auto [code, message] = ErrorOf([&] { f.Triggers().Add(std::move(trigger)); });
        if (c.reason.empty()) {
            EXPECT_EQ(code, 0) << message;
            // The accepted trigger is removed so that the next row can use the name X again and
            // the final count shows that refused triggers left nothing behind.
            f.Triggers().Delete(f.Triggers().Count() - 1);
        } else {
            EXPECT_EQ(code, 100) << c.time << "/" << c.type;
            EXPECT_EQ(message, prefix + c.reason + ")");
        }
    }
    EXPECT_EQ(f.Triggers().Count(), 0);
}

// The OF columns are added as b, a, the reverse of the table's order, so the reload has to keep
// the order of the list and not that of the table.
TEST(Triggers, OfColumnsOfAnUpdateTriggerSurviveAReloadAndEnabledIsNotStored) {
    TTriggerFixture f;
    TORXTrigger& update = f.Add("U", taAfter, ttUpdate);
    TTriggerFixture::AddOfColumn(update, *f.b);
    TTriggerFixture::AddOfColumn(update, *f.a);
    update.Condition().SetText("NewRow.a > 0");
    update.SetEnabled(false);
    auto copy = Reloaded(f);
    auto* table =
        static_cast<TORXBaseTable*>(copy->DefaultSchema()->BaseTables().FindByName("T", true));
    ASSERT_EQ(table->Triggers().Count(), 1);
    TORXTrigger& read = *table->Triggers().Trigger(0);
    ASSERT_EQ(read.Columns().Count(), 2);
    EXPECT_EQ(read.Columns().TriggerColumn(0)->ColumnID(), f.b->ID());
    EXPECT_EQ(read.Columns().TriggerColumn(1)->GetColumn()->Name(), "a");
    EXPECT_EQ(read.Condition().GetSourceText(), "NewRow.a > 0");
    // The saved trigger was disabled, yet the copy reads as enabled and still equals it. The flag
    // is therefore neither in the stream nor part of the comparison.
    EXPECT_TRUE(read.Enabled());
    EXPECT_TRUE(read.IsEqual(update));
    EXPECT_EQ(Names(table->Triggers().AfterUpdateTriggers()), std::vector<std::string>{"U"});

    // A merge into the trigger in memory keeps its flag.
    TORXMemoryStream again;
    f.catalog->SaveToStream(again, false);
    again.Seek(soFromBeginning, 0);
    // The reference update is used again after this load, so the load has to reuse the trigger
    // object with the same identity and must not replace it.
    f.catalog->LoadFromStream(again);
    EXPECT_FALSE(update.Enabled());
}

// The version stamped on the trigger, not the catalog's current one, selects the name rules for
// its body. Under the older rules the unquoted name Items parses to a constant token, under the
// current ones it does not.
TEST(Triggers, BodiesWrittenBefore204ParseWithTheOlderNamesUntilChanged) {
    TTriggerFixture f;
    f.catalog->SetVersion(kFormatVersion203);
    auto item = f.NewTrigger("Old", taBefore, ttInsert);
    f.catalog->SetVersion(kEngineFormatVersion);
    TORXTrigger& trigger = *static_cast<TORXTrigger*>(f.Triggers().Add(std::move(item)));
    trigger.Body().SetText("TRIGGER \"Old\"\r\nBEGIN START TRANSACTION ON TABLES Items; END");
    // Parses the body anew at each call, so the answer follows the trigger's version at that time.
    // The search visits the left and right branches and the listed children, since the name may
    // sit in any of them.
    const auto hasConstant = [&] {
        TORXTokenTree tree(trigger.Body().Parse());
        // The lambda calls itself, so it needs a named std::function that it can capture by
        // reference.
        std::function<bool(const TORXExprToken*)> find = [&](const TORXExprToken* n) {
            if (n == nullptr) return false;
            if (n->Kind == tkConstant && n->Text == "Items") return true;
            if (find(n->Left()) || find(n->Right())) return true;
            for (std::int32_t i = 0; i < n->Count(); ++i)
                if (find(n->Item(i))) return true;
            return false;
        };
        return find(tree.get());
    };
    // Setting the text marks the trigger changed: it is now of this version.
    EXPECT_EQ(trigger.DefinitionVersion(), kEngineFormatVersion);
    EXPECT_FALSE(hasConstant());

    // Read from a 2.03 record, the body keeps the older rules.
    TORXMemoryStream old;
    // A record written by hand in the order in which the load reads it. It ends with the body text
    // and has nothing for OF columns. The later check of position against size proves that a 2.03
    // load reads exactly these fields.
    old.WriteInt32(90);
    old.WriteString("Old");
    old.WriteString("");
    old.WriteBoolean(false);
    old.WriteBoolean(false);
    old.WriteInt32(taBefore);
    old.WriteInt32(ttInsert);
    old.WriteString("");
    old.WriteString("TRIGGER \"Old\"\r\nBEGIN START TRANSACTION ON TABLES Items; END");
    // The record carries no version of its own, so the catalog must be at 2.03 while it is read.
    // It is set back afterwards, which leaves the trigger's own stamp as the only trace of the
    // older format.
    f.catalog->SetVersion(kFormatVersion203);
    old.Seek(soFromBeginning, 0);
    trigger.LoadFromStream(old);
    EXPECT_EQ(old.Position(), old.Size());
    f.catalog->SetVersion(kEngineFormatVersion);
    EXPECT_EQ(trigger.DefinitionVersion(), kFormatVersion203);
    EXPECT_TRUE(hasConstant());
    // A change to the action type is enough to lift the stamp to the current version, even though
    // the text stays the same.
    trigger.SetActionType(ttUpdate);
    EXPECT_EQ(trigger.DefinitionVersion(), kEngineFormatVersion);
    EXPECT_FALSE(hasConstant());
}

// Both bodies hold the same statement, and the triggers differ in their action time. RETRY parses
// for the ERROR trigger and gives error 700 for the BEFORE trigger, so the parser has to know the
// trigger that owns the body.
TEST(Triggers, ErrorTriggersAllowRetryInTheirBody) {
    TTriggerFixture f;
    TORXTrigger& error = f.Add("E", taError, ttInsert);
    TORXTrigger& before = f.Add("B", taBefore, ttInsert);
    const std::string body = "\r\nBEGIN RETRY; END";
    error.Body().SetText("TRIGGER \"E\"" + body);
    before.Body().SetText("TRIGGER \"B\"" + body);
    EXPECT_EQ(ErrorOf([&] { TORXTokenTree tree(error.Body().Parse()); }).first, 0);
    EXPECT_EQ(ErrorOf([&] { TORXTokenTree tree(before.Body().Parse()); }).first, 700);
    EXPECT_EQ(error.Condition().GetObjectTypeName(), "check constraint expression");
    EXPECT_EQ(error.Body().GetObjectTypeName(), "trigger");
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

// Which of "OldRow" and "NewRow" a trigger's operation binds, and the table
// columns a prepared body lists under each.
TEST(TriggerRows, EachOperationBindsTheRowsItHas) {
    // Ten combinations are tried, and two must fail: OldRow in an INSERT trigger and NewRow in a
    // DELETE trigger. The other eight prepare and list column b under the row they name.
    struct Case {
        std::int32_t type;
        bool oldBound, newBound;
    } cases[] = {{ttInsert, false, true},  {ttUpdate, true, true}, {ttDelete, true, false},
                 {ttAll, true, true},      {ttLoadUpdate, true, true}};
    for (const Case& c : cases) {
        for (const char* row : {"OldRow", "NewRow"}) {
            TTriggerFixture f;
            TORXTrigger& trigger = f.Add("X", taBefore, c.type);
            trigger.Body().SetText(std::string("TRIGGER \"X\"\r\nBEGIN DECLARE v INTEGER; SET v = ") +
                                   row + ".b; END");
            const bool bound = std::string(row) == "OldRow" ? c.oldBound : c.newBound;
            auto [code, message] = ErrorOf([&] { trigger.Prepare(); });
            EXPECT_EQ(code, bound ? 0 : 700) << c.type << " " << row << ": " << message;
            if (!bound) continue;
            TORXSelectedColumns& listed =
                std::string(row) == "OldRow" ? trigger.OldRowColumns() : trigger.NewRowColumns();
            ASSERT_EQ(listed.Count(), 1) << c.type << " " << row;
            EXPECT_EQ(listed.Item(0), f.b);
        }
    }
}

// The trigger names column a only in its OF list and column b only in its body. The trigger is
// made while the catalog is at 2.03, so a newer stamp shows that a rename rewrote the text.
TEST(TriggerRows, RenamingAColumnTheBodyUsesRewritesItButOfColumnsNeedNoText) {
    TTriggerFixture f;
    f.catalog->SetVersion(kFormatVersion203);
    TORXTrigger& trigger = f.Add("X", taBefore, ttUpdate);
    TTriggerFixture::AddOfColumn(trigger, *f.a);
    const std::string body = "TRIGGER \"X\"\r\nBEGIN DECLARE v INTEGER; SET v = NewRow.b; END";
    trigger.Body().SetText(body);
    f.catalog->SetVersion(kEngineFormatVersion);
    ASSERT_EQ(trigger.DefinitionVersion(), kFormatVersion203);

    f.a->PropagateRename("First");
    EXPECT_EQ(trigger.Body().GetSourceText(), body);
    EXPECT_EQ(trigger.DefinitionVersion(), kFormatVersion203);
    // An OF column does not appear in the text, but it still makes the trigger a dependent that
    // blocks dropping the column.
    ASSERT_NE(ErrorOf([&] { f.a->CheckNoDependents(kActionDropped); }).first, 0);

    // The body names b, so the text is rewritten, and that change brings the trigger to the
    // current version.
    f.b->PropagateRename("Second");
    EXPECT_EQ(trigger.Body().GetSourceText(),
              "TRIGGER \"X\"\r\nBEGIN DECLARE v INTEGER; SET v = NewRow.Second; END");
    EXPECT_EQ(trigger.DefinitionVersion(), kEngineFormatVersion);
}

}  // namespace
}  // namespace halvo
