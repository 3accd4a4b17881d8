// EXPORT TABLE and IMPORT TABLE through a remote session: both run as SQL
// on the server (request 251) against a store of its configuration, and an
// import whose client progress hook answers stop reports "did not
// complete" to the client's status hook while the session goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orxcallbacks_fixture.h"

namespace halvo::testing {
namespace {

constexpr std::int32_t kRows = 20000;

TEST(OrxCallbacksTransfer, ExportAndImportRunAsSqlAndAStopReportsNotCompleted) {
    CallbackFixture f;
    std::vector<std::string> setup = {"CREATE STORE Shelf AS LOCAL PATH 'Shelf'",
                                      "CREATE TABLE Src (ID INTEGER PRIMARY KEY, Name VARCHAR(20))",
                                      "CREATE TABLE Dst (ID INTEGER PRIMARY KEY, Name VARCHAR(20))",
                                      "INSERT INTO Src (ID, Name) VALUES (1, 'a \"q\", b')"};
    for (std::int32_t n = 1; n < kRows; n *= 2)
        setup.push_back("INSERT INTO Src (ID, Name) SELECT ID + " + std::to_string(n) + ", Name FROM Src");
    f.RunLocal(setup);
    std::int32_t rows = 1;
    while (rows < kRows) rows *= 2;

    // The report interval travels with the connect request: 0 asks the
    // server for a report at every check, so the stop below comes however
    // fast the import runs.
    auto s = f.NewSession();
    s->SetProgressTimeInterval(0);
    s->Connect("OFFICEPC:77", "Callbacks", "");
    s->Login("HalvoAdmin", f.server.f.AdminPassword());
    s->SetRemoteTimeout(600);
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    const std::int32_t runsBefore = s->Sent(rq::ExecuteStatement);
    CallbackFixture::Run(*db, "EXPORT TABLE Src TO \"src.csv\" IN STORE Shelf INCLUDE HEADERS");
    CallbackFixture::Run(*db, "IMPORT TABLE Dst FROM \"src.csv\" IN STORE Shelf USE HEADERS");
    EXPECT_GE(s->Sent(rq::ExecuteStatement) - runsBefore, 2);
    EXPECT_EQ(CallbackFixture::Count(*db, "SELECT COUNT(*) AS Total FROM Dst WHERE Name = 'a \"q\", b'"), rows);

    CallbackFixture::Run(*db, "EMPTY TABLE Dst");
    std::vector<std::string> statuses;
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) { statuses.push_back(text); };
    s->Events().OnProgress = [](TORXSessionManager&, std::int32_t, bool& proceed) { proceed = false; };
    TORXStatementManager* import = db->PrepareStatement("IMPORT TABLE Dst FROM \"src.csv\" IN STORE Shelf USE HEADERS");
    import->SetRequestProgress(true);
    import->SetRequestStatusMessages(true);
    EXPECT_EQ(import->Execute(), nullptr);
    db->FreeStatement(import);
    s->Events().OnProgress = nullptr;
    s->Events().OnStatusMessage = nullptr;
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "The import of the table Dst did not complete"),
              statuses.end());
    // The session goes on: fewer rows than the file's came in, and a
    // second import let run completes.
    EXPECT_LT(CallbackFixture::Count(*db, "SELECT COUNT(*) AS Total FROM Dst"), rows);
    CallbackFixture::Run(*db, "EMPTY TABLE Dst");
    CallbackFixture::Run(*db, "IMPORT TABLE Dst FROM \"src.csv\" IN STORE Shelf USE HEADERS");
    EXPECT_EQ(CallbackFixture::Count(*db, "SELECT COUNT(*) AS Total FROM Dst"), rows);
    s->CloseDatabase(db);
}

}  // namespace
}  // namespace halvo::testing
