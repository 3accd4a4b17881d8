// The request catalogue: the names it takes from the engine's name table,
// checked entry by entry against the published list; the codes the server
// dispatches; which codes need a login and which may be sent again; the
// version gates.
#include <gtest/gtest.h>

#include <set>

#include "orxrequestcat.h"
#include "orxrequests.h"
#include "orxserver.h"

using namespace halvo;

namespace {

// Holds the request tables to literal expectations written out here, so a change to a name, flag
// or version number has to be made in both places. Each test runs on its own without a server or
// connection, calling only lookup functions and reading two tables, RequestCatalogue() and
// VersionGates(). Names and catalogue entries are looked up separately, and a code may have one
// without the other. Where one direction of a comparison could miss an entry, a sweep over the
// code range or a size check covers the other direction.
struct NamedCode {
    std::int32_t code;
    const char* name;
};

// Every named code in code order, as published.
const NamedCode kPublishedNames[] = {
    {0, "None"}, {1, "Open Session"}, {2, "Connect Session"}, {3, "Login to Session"},
    {4, "Logout from Session"}, {5, "Reconnect Session"}, {6, "Disconnect Session"}, {7, "Close Session"},
    {20, "Create Module"}, {21, "Alter Module"}, {22, "Drop Module"}, {23, "Rename Module"},
    {30, "Create Database"}, {31, "Alter Database"}, {32, "Drop Database"}, {33, "Open Database"},
    {34, "Close Database"}, {35, "Rename Database"}, {38, "Open Store"}, {39, "Close Store"},
    {40, "Start Transaction"}, {41, "Commit Transaction"}, {42, "Rollback Transaction"}, {50, "Set Migrator"},
    {51, "Backup Database"}, {52, "Set Backups Store"}, {53, "Restore Database"}, {54, "Migrate Database"},
    {55, "Publish Database"}, {56, "Unpublish Database"}, {57, "Save Database Updates"},
    {58, "Set Updates Store"}, {59, "Load Database Updates"}, {60, "Create User"}, {61, "Alter User"},
    {62, "Drop User"}, {63, "Rename User"}, {70, "Create Role"}, {71, "Alter Role"}, {72, "Drop Role"},
    {73, "Rename Role"}, {80, "Grant Privilege(s)"}, {81, "Revoke Privilege(s)"}, {82, "Grant Role(s)"},
    {83, "Revoke Role(s)"}, {90, "Create Job"}, {91, "Alter Job"}, {92, "Drop Job"}, {93, "Prepare Job"},
    {94, "Execute Job"}, {95, "Rename Job"}, {100, "Create Text Filter"}, {101, "Alter Text Filter"},
    {102, "Drop Text Filter"}, {103, "Rename Text Filter"}, {110, "Create Word Generator"},
    {111, "Alter Word Generator"}, {112, "Drop Word Generator"}, {113, "Rename Word Generator"},
    {114, "Create Migrator"}, {115, "Alter Migrator"}, {116, "Drop Migrator"}, {117, "Rename Migrator"},
    {119, "Verify Table"}, {120, "Create Table"}, {121, "Alter Table"}, {122, "Drop Table"},
    {123, "Open Table"}, {124, "Repair Table"}, {125, "Optimize Table"}, {126, "Import Table from File"},
    {127, "Export Table to File"}, {128, "Rename Table"}, {130, "Create View"}, {131, "Alter View"},
    {132, "Drop View"}, {133, "Open View"}, {134, "Rename View"}, {140, "Create Index"}, {141, "Alter Index"},
    {142, "Drop Index"}, {143, "Rename Index"}, {150, "Create Trigger"}, {151, "Alter Trigger"},
    {152, "Drop Trigger"}, {153, "Execute Trigger"}, {154, "Rename Trigger"}, {155, "Enable Trigger"},
    {156, "Disable Trigger"}, {160, "Create Function"}, {161, "Alter Function"}, {162, "Drop Function"},
    {163, "Rename Function"}, {170, "Create Procedure"}, {171, "Alter Procedure"}, {172, "Drop Procedure"},
    {173, "Rename Procedure"}, {180, "Refresh Cursor"}, {181, "Flush Cursor"}, {182, "Copy Cursor"},
    {183, "Empty Cursor"}, {184, "Free Cursor"}, {190, "Read BLOB"}, {191, "Write BLOB"},
    {200, "Set Active Index"}, {210, "First Row"}, {211, "Last Row"}, {212, "Next Row"}, {213, "Prior Row"},
    {214, "Set to Sequence #"}, {215, "Set to Row #"}, {216, "Set to Row Values"},
    {217, "Set to Row Bookmark"}, {218, "Locate Row"}, {219, "Find Row by Key"}, {220, "Set Range"},
    {221, "Cancel Range"}, {222, "Create Filter"}, {223, "Drop Filter"}, {224, "Activate Filter"},
    {225, "Deactivate Filter"}, {226, "Set Sequence Range"}, {227, "Cancel Sequence Range"}, {230, "Lock Row"},
    {231, "Unlock Row"}, {232, "Unlock All Rows"}, {233, "Initialize Row"}, {234, "Get Current Row"},
    {235, "Insert Row"}, {236, "Update Row"}, {237, "Delete Row"}, {238, "Cancel Row"},
    {240, "Load From Stream"}, {241, "Save To Stream"}, {242, "Start Cached Updates"},
    {243, "Apply Cached Updates"}, {244, "Cancel Cached Updates"}, {250, "Prepare Statement"},
    {251, "Execute Statement"}, {252, "Free Statement"}, {260, "Prepare Procedure"},
    {261, "Execute Procedure"}, {262, "Free Procedure"}, {300, "Get Server Name"},
    {301, "Get Server Description"}, {303, "Get Server Date/Time"}, {304, "Get Server UTC Date/Time"},
    {305, "Start Server"}, {306, "Stop Server"}, {307, "Check for Dead Server Sessions"},
    {308, "Connections Without a Login"},
    {360, "Prepare Script"}, {361, "Execute Script"}, {362, "Free Script"}, {363, "Debug Script"},
    {364, "Get Script Cursor"}, {365, "Set Script Breakpoint"}, {366, "Script Breakpoint"},
    {367, "Remove Script Breakpoint"}, {368, "Pause Script"}, {369, "Step Over Script"},
    {370, "Step Into Script"}, {371, "Resume Script"}, {372, "Stop Script"},
    {373, "Get Script Variable Names"}, {374, "Get Script Variable Data"}, {400, "Set Files Store"},
    {401, "List Store Files"}, {402, "Begin Reading File from Store"}, {403, "Read File from Store"},
    {404, "Cancel Reading File from Store"}, {405, "End Reading File from Store"},
    {406, "Begin Writing File to Store"}, {407, "Write File to Store"}, {408, "Cancel Writing File to Store"},
    {409, "End Writing File to Store"}, {410, "Copy File in Store"}, {411, "Rename File in Store"},
    {412, "Delete File in Store"}, {413, "Save File in Store to Stream"},
    {414, "Save Stream to File in Store"}, {420, "Create Store"}, {421, "Alter Store"}, {422, "Drop Store"},
    {423, "Rename Store"}, {800, "Ping Server"}, {9998, "Login Callback Response"},
    {9999, "General Callback Response"},

};

}  // namespace

// Works in two passes: the first compares each listed name and remembers its code, the second
// expects an empty name for every code not remembered. A name added to the engine's table
// therefore fails here until it is listed above.
TEST(OrxRequestCatalogue, EveryPublishedNameAndNoOther) {
    // The count guards the list itself. If one row were replaced by a repeat of another, the count
    // would still hold, but the lost code would then be caught by the sweep below as a name nobody
    // listed.
    ASSERT_EQ(std::size(kPublishedNames), 188u);
    std::set<std::int32_t> named;
    for (const NamedCode& entry : kPublishedNames) {
        // A new string for each entry, so a name left by the previous code cannot pass for this
        // one's.
        std::string name;
        GetRequestName(entry.code, name);
        EXPECT_EQ(name, entry.name) << entry.code;
        named.insert(entry.code);
    }
    // The range runs one past both ends of the list, whose lowest code is 0 and highest 9999.
    // Codes outside -1 to 10000 are not looked at.
    for (std::int32_t code = -1; code <= 10000; ++code) {
        if (named.count(code) != 0) continue;
        std::string name;
        GetRequestName(code, name);
        EXPECT_EQ(name, "") << code;
    }
    // A named code gives its name; one without a name, such as 451, falls back to its decimal
    // digits, so the text is not empty.
    EXPECT_EQ(RequestNameOrCode(303), "Get Server Date/Time");
    EXPECT_EQ(RequestNameOrCode(451), "451");
}

// Compares catalogue and dispatcher in both directions: first each entry's flag against the
// dispatcher, then each dispatched code against the catalogue.
TEST(OrxRequestCatalogue, TheServerDispatchesTheCataloguesCodes) {
    for (const TORXRequestInfo& info : RequestCatalogue()) {
        // These three count as dispatched whatever IsDispatchedRequest answers for them, so their
        // entries must carry the flag either way.
        const bool sessionFree =
            info.Code == rq::ConnectSession || info.Code == rq::ReconnectSession || info.Code == rq::PingServer;
        EXPECT_EQ(info.Dispatched, sessionFree || IsDispatchedRequest(info.Code)) << info.Code;
        // Compares addresses, not contents: the lookup must return the entry inside the table and
        // not a copy. Two entries with the same code would fail too, since one lookup cannot
        // return both.
        EXPECT_EQ(FindRequestInfo(info.Code), &info);
    }
    // The loop above sees only codes that have an entry, so a dispatched code without one would
    // escape it; this sweep finds it.
    for (std::int32_t code = 0; code <= 10000; ++code) {
        if (IsDispatchedRequest(code)) {
            EXPECT_NE(FindRequestInfo(code), nullptr) << code;
        }
    }
    // A published name does not imply an entry: 182 is named "Copy Cursor" and still has none.
    EXPECT_EQ(FindRequestInfo(182), nullptr);
    // An entry does not imply dispatch either. The pointers here and below are used without a null
    // check, so these codes must keep their entries.
    EXPECT_FALSE(FindRequestInfo(226)->Dispatched);
    EXPECT_TRUE(FindRequestInfo(4)->Unanswered);
    EXPECT_TRUE(FindRequestInfo(800)->Unanswered);
    // 9000 is in the catalogue though it has no published name.
    EXPECT_EQ(FindRequestInfo(9000)->Kind, TORXRequestKind::Callback);
    EXPECT_EQ(FindRequestInfo(9998)->Kind, TORXRequestKind::CallbackResponse);
}

TEST(OrxRequestCatalogue, LoginAndRepetition) {
    // Every dispatched code but the session requests and the ping needs a login.
    for (const TORXRequestInfo& info : RequestCatalogue()) {
        // Codes 2 to 5 are connect, login, logout and reconnect.
        const bool free = info.Code >= 2 && info.Code <= 5;
        // A code that is not dispatched must not claim to need a login: 226 gives false because
        // its Dispatched is false, 4 because it lies in the free range, 800 by its own exception.
        EXPECT_EQ(info.NeedsLogin, info.Dispatched && !free && info.Code != 800) << info.Code;
    }
    // Mostly reads, cursor moves and range or filter switches. Changes to rows are left out: an
    // Insert Row (235) sent twice could insert twice.
    const std::set<std::int32_t> repeatable = {3,   180, 190, 200, 210, 211, 212, 213, 214, 215, 216,
                                               217, 218, 219, 220, 221, 224, 225, 234, 300, 301, 303,
                                               304, 366, 373, 374, 401, 402, 450, 451};
    // Checks both ways for each entry: a listed code must carry the flag, an unlisted one must
    // not.
    for (const TORXRequestInfo& info : RequestCatalogue())
        EXPECT_EQ(info.Repeatable, repeatable.count(info.Code) == 1) << info.Code;
    // The functions that take a bare code are checked here, apart from the entry fields above.
    EXPECT_FALSE(IsRepeatableRequest(235));
    EXPECT_FALSE(RequestNeedsLogin(9999));
    // The published name of the refused request is appended in parentheses.
    EXPECT_EQ(NotLoggedInText(300), "A user must be logged in in order to perform this operation (Get Server Name)");
}

TEST(OrxRequestCatalogue, VersionGates) {
    const struct {
        TORXVersionGate gate;
        std::int64_t version;
    } cases[] = {
        {TORXVersionGate::ExecuteProcedureEventFlags, 10200}, {TORXVersionGate::InitializeRowRequest, 10300},
        {TORXVersionGate::CancelRowRequest, 10400},           {TORXVersionGate::ResultFields, 10600},
        {TORXVersionGate::ErrorPosition, 10900},              {TORXVersionGate::ConnectOptionRefreshResult, 20100},
        {TORXVersionGate::ScriptPauseOnError, 20200},         {TORXVersionGate::TransactionWaitCursorColumns, 20300},
        {TORXVersionGate::LockRowParameters, 20400},          {TORXVersionGate::FlaggedInitializedRow, 20500},
    };
    // A gate added to the engine without a row here stops the test at this line.
    ASSERT_EQ(VersionGates().size(), std::size(cases));
    for (const auto& c : cases) EXPECT_EQ(GateVersion(c.gate), c.version);
    // The server's own constants agree.
    EXPECT_EQ(GateVersion(TORXVersionGate::ErrorPosition), ErrorPositionClientVersion);
    EXPECT_EQ(GateVersion(TORXVersionGate::ConnectOptionRefreshResult), ConnectOptionClientVersion);
    // The announced versions of older peers, against the gates.
    const std::int64_t peers[] = {10100, 10500, 10800, 10900, 20000, 20500};
    // The list has peers on both sides of each gate tested, and two exactly on one.
    for (std::int64_t peer : peers) {
        // The gate's own version counts as reached: 10900 passes, 10800 does not.
        EXPECT_EQ(VersionReaches(peer, TORXVersionGate::ErrorPosition), peer >= 10900) << peer;
        EXPECT_EQ(VersionReaches(peer, TORXVersionGate::ResultFields), peer >= 10600) << peer;
        // Only the last peer, 20500, reaches this gate; 20000 falls short.
        EXPECT_EQ(VersionReaches(peer, TORXVersionGate::FlaggedInitializedRow), peer >= 20500) << peer;
    }
}
