// Master and detail links of the dataset layer on in-memory datasets: the
// master's field list, the change and disable notifications, the check of
// whole master chains; and finding an index definition for fields.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbfw_dataset_vector.h"
#include "dbfw_indexdefs.h"
#include "dbfw_masterlink.h"

using namespace halvo;
using namespace halvo::dbfw;
using halvo::testing::VectorDataSet;

namespace {

// A dataset with two integer columns a and b and three rows.
class TLinked : public VectorDataSet {
public:
    // The handlers capture this, so a TLinked must stay where it was built and not be copied or
    // moved.
    TLinked() : link(*this) {
        Columns().Add("a", ftInteger);
        Columns().Add("b", ftInteger);
        // The rows are (1, 10), (2, 20) and (3, 30).
        for (std::int32_t i = 1; i <= 3; ++i) AddRow({Int(i), Int(10 * i)});
        link.OnMasterChange = [this](MasterDataLink&) { events.push_back("change"); };
        link.OnMasterDisable = [this](MasterDataLink&) { events.push_back("disable"); };
        source.SetDataSet(this);
    }
    // Destroy is called here, not left to a base destructor, because source, link and events are
    // still alive in this body and are gone by the time the bases are destroyed.
    ~TLinked() override { Destroy(); }
    // Gives the link's source as the dataset's own, which lets a chain be followed from a detail
    // to its master and on from there.
    DataSource* GetDataSource() const override { return link.GetDataSource(); }
    // Links to the master's source unless that closes a cycle.
    void LinkTo(TLinked& master) {
        // The check comes before the assignment: when it throws, the link keeps the source it had.
        CheckNotLinkedBack(*this, &master.source);
        link.SetDataSource(&master.source);
    }

    DataSource source;
    MasterDataLink link;
    std::vector<std::string> events;
};

// Turns a thrown std::exception into its text, so a missing error fails the comparison with "(no
// error)" instead of passing unseen. Exceptions of other types go through to the caller.
std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace

TEST(MasterDataLink, FieldNamesNameTheMastersFields) {
    TLinked master, detail;
    master.Open();
    // The names are set before there is a master to look them up in, and are resolved when the
    // source is attached. Blanks around a name are dropped, and the order of the names, not of the
    // columns, decides the order of Fields().
    detail.link.SetFieldNames(" b ;a");
    detail.link.SetDataSource(&master.source);
    ASSERT_EQ(detail.link.Fields().size(), 2u);
    EXPECT_EQ(detail.link.Fields()[0], master.FindField("b"));
    EXPECT_EQ(detail.link.Fields()[1], master.FindField("a"));
    EXPECT_EQ(MessageOf([&] { detail.link.SetFieldNames("a;x"); }), "Field 'x' does not exist");
    // One unknown name empties the whole list, although "a" before it exists. There is no partly
    // resolved link.
    EXPECT_TRUE(detail.link.Fields().empty());
    master.Close();
    EXPECT_TRUE(detail.link.Fields().empty());
}

TEST(MasterDataLink, TellsTheOpenDetailOfChangesAndOfTheEnd) {
    TLinked master, detail;
    detail.Open();
    detail.link.SetFieldNames("a");
    detail.link.SetDataSource(&master.source);
    // The detail is open but the master is not, so attaching reports "disable" at once.
    EXPECT_EQ(detail.events, (std::vector<std::string>{"disable"}));
    detail.events.clear();
    master.Open();
    master.Next();
    // One change for the opening of the master and one for the move to its second row.
    EXPECT_EQ(detail.events, (std::vector<std::string>{"change", "change"}));
    detail.events.clear();
    // Only the linked fields count.
    master.Edit();
    // Whatever entering edit state reports is dropped here, so that the next checks see only the
    // effect of setting fields.
    detail.events.clear();
    master.FieldByName("b").SetAsInteger(7);
    EXPECT_TRUE(detail.events.empty());
    master.FieldByName("a").SetAsInteger(7);
    EXPECT_EQ(detail.events, (std::vector<std::string>{"change"}));
    master.Cancel();
    // Cancel may report too. The list is emptied so that the close alone accounts for the next
    // "disable".
    detail.events.clear();
    master.Close();
    EXPECT_EQ(detail.events, (std::vector<std::string>{"disable"}));
    // A closed detail hears nothing.
    detail.events.clear();
    detail.Close();
    master.Open();
    EXPECT_TRUE(detail.events.empty());
}

TEST(MasterDataLink, ChainsThatLeadBackAreRefused) {
    TLinked a, b, c;
    b.LinkTo(a);
    EXPECT_EQ(MessageOf([&] { a.LinkTo(b); }), "Circular data links are not allowed");
    c.LinkTo(b);
    // The chain is c to b to a, so the way back to a is found two links away and not just at the
    // direct master.
    EXPECT_EQ(MessageOf([&] { a.LinkTo(c); }), "Circular data links are not allowed");
    EXPECT_EQ(MessageOf([&] { a.LinkTo(a); }), "Circular data links are not allowed");
    // Three refused calls have left a without a source.
    EXPECT_EQ(a.link.GetDataSource(), nullptr);
    EXPECT_FALSE(IsLinkedBack(a, nullptr));
    // A cycle made behind the check's back still ends the walk.
    a.link.SetDataSource(&c.source);
    // The cycle is now a to c to b to a, and d is not on it. The walk from a never meets d, so it
    // has to notice the repetition to stop, and then answers false. For b, which is on the cycle,
    // the answer is true.
    TLinked d;
    EXPECT_FALSE(IsLinkedBack(d, &a.source));
    EXPECT_TRUE(IsLinkedBack(b, &a.source));
}

TEST(IndexDefs, FieldsMatchWholeLeadingNames) {
    IndexDefs defs;
    defs.Add(IndexDef("Primary", "ID", ixPrimary));
    defs.Add(IndexDef("ByCustDate", "Cust;Date", 0));
    IndexDef& name = defs.Add(IndexDef("ByName", "Name;ID", ixUnique));
    // Only Name is case-insensitive in this index; ID stays case-sensitive, which decides the
    // "Name;ID" case below.
    name.SetCaseInsFields("Name");
    struct Case {
        const char* fields;
        bool caseInsensitive;
        const char* index;  // null: none
    };
    // The fields asked for must be the first fields of an index, in order and as whole names:
    // "Cus" is only part of a name, "Date" is not first, and "Cust;Date;X" asks for more than the
    // index has. Case and blanks in the names do not matter. With the flag set, every field asked
    // for must also be among the index's case-insensitive ones, so "Name" matches and "Name;ID"
    // does not.
    const Case cases[] = {
        {"id", false, "Primary"},         {"cust", false, "ByCustDate"},    {"Cust; date", false, "ByCustDate"},
        {"Cus", false, nullptr},          {"Date", false, nullptr},         {"Cust;Date;X", false, nullptr},
        {"Name", true, "ByName"},         {"Name;ID", true, nullptr},       {"Cust", true, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        const IndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
        EXPECT_EQ(def == nullptr ? std::string("none") : def->Name(), c.index == nullptr ? "none" : c.index)
            << c.fields;
    }
    // This lookup throws when nothing matches, where GetIndexForFields returns null, so its result
    // can be used without a check.
    EXPECT_EQ(defs.FindIndexForFields("name").Name(), "ByName");
    EXPECT_EQ(MessageOf([&] { defs.FindIndexForFields("amount"); }), "No index for the fields 'amount'");
    IndexDefs copy = defs;
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy[2], defs[2]);
    // Comparing addresses shows that the copy looks names up among its own definitions and not in
    // the source's. The name is matched without regard to case.
    EXPECT_EQ(copy.Find("byname"), &copy[2]);
}
