// EMPTY TABLE, ENABLE and DISABLE TRIGGER, GRANT and REVOKE as prepared SQL
// statements of a logged-in administrator: each failure is logged once
// under the statement's request code, GRANT goes privilege by privilege and
// within each grantee by grantee, and the trigger statements report their
// status. What the statements change is covered by the script tests.
#include <gtest/gtest.h>

#include <map>

#include "database_fixture.h"
#include "orxconfig_catalog.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxcursor.h"
#include "orxlogmgr.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

class AdminStatements : public ::testing::Test {
protected:
    AdminStatements() {
        s = &f.NewSession("Main");
        s->Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) {
            messages.push_back(text);
        };
        s->Login("Ann", "pw");
        db = &f.Open(*s);
    }

    void Run(const std::string& sql) { RunStatement(*db, sql); }

    // How often each request code was logged with the error code.
    std::map<std::int32_t, std::int32_t> LoggedRequests(std::int32_t errorCode) {
        std::map<std::int32_t, std::int32_t> found;
        TORXLogManager& log = s->LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            if (e.ErrorCode == errorCode) ++found[e.Function];
        log.EndRead();
        return found;
    }

    TEngineFixture f;
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    std::vector<std::string> messages;
};

TEST_F(AdminStatements, EachFailureIsLoggedOnceUnderTheStatementsRequestCode) {
    Run("CREATE TABLE t (a INTEGER)");
    const struct {
        const char* sql;
        std::int32_t request;
    } cases[] = {
        {"EMPTY TABLE missing", 129},
        {"ENABLE TRIGGER missing ON t", 155},
        {"DISABLE TRIGGER missing ON t", 156},
        {"GRANT SELECT ON TABLE t TO Nobody", 80},
        {"REVOKE SELECT ON TABLE t FROM Nobody", 81},
        {"GRANT Nobody TO Ann", 82},
        {"REVOKE Nobody FROM Ann", 83},
    };
    std::map<std::int32_t, std::int32_t> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { Run(c.sql); }).first, 401) << c.sql;
        expected[c.request] = 1;
    }
    // The statement manager logs each failed execution under its own code
    // as well.
    std::map<std::int32_t, std::int32_t> logged = LoggedRequests(401);
    EXPECT_EQ(logged[251], 7);
    logged.erase(251);
    EXPECT_EQ(logged, expected);
}

TEST_F(AdminStatements, GrantGoesPrivilegeByPrivilegeThenGranteeByGrantee) {
    Run("CREATE TABLE t (a INTEGER)");
    Run("CREATE USER u1 PASSWORD 'x'");
    Run("CREATE USER u2 PASSWORD 'x'");
    Run("GRANT SELECT, INSERT ON TABLE t TO u1, u2");
    auto& table = dynamic_cast<TORXPrivilegedConfigObject&>(
        db->Catalog().FindTable(*db->Catalog().DefaultSchema(), "t", true, true, nullptr)->TableObject());
    std::vector<std::pair<std::string, std::string>> grants;
    for (std::int32_t i = 0; i < table.Privileges().Count(); ++i) {
        TORXPrivilege& p = *table.Privileges().Privilege(i);
        if (p.GranteeName() == "u1" || p.GranteeName() == "u2")
            grants.emplace_back(GetPrivilegeName(p.PrivilegeKind()), p.GranteeName());
    }
    EXPECT_EQ(grants, (std::vector<std::pair<std::string, std::string>>{
                          {"Select", "u1"}, {"Select", "u2"}, {"Insert", "u1"}, {"Insert", "u2"}}));

    // ALL PRIVILEGES taken back leaves the user none of them.
    Run("REVOKE ALL PRIVILEGES ON TABLE t FROM u1");
    auto& u1 = static_cast<TORXAuthorization&>(*s->Config().Authorizations().FindByName("u1", true));
    for (std::int32_t kind = pkSelect; kind <= pkExecute; ++kind) EXPECT_LT(table.FindPrivilegeGrant(u1, kind), 0) << kind;
}

TEST_F(AdminStatements, TriggerStatementsReportTheirStatus) {
    Run("CREATE TABLE t (a INTEGER)");
    Run("CREATE TRIGGER stamp BEFORE INSERT ON t BEGIN END");
    messages.clear();
    Run("DISABLE TRIGGER stamp ON t");
    Run("ENABLE TRIGGER stamp ON t");
    std::vector<std::string> reports;
    for (const std::string& text : messages)
        if (text.find("successfully") != std::string::npos) reports.push_back(text);
    EXPECT_EQ(reports, (std::vector<std::string>{"The trigger stamp was disabled successfully",
                                                 "The trigger stamp was enabled successfully"}));
}

}  // namespace
