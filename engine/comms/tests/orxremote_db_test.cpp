// Remote procedures and scripts: a stored procedure's output values, and
// the script requests against a script manager on the server that records
// the operation each request reaches and the fields it read (the callback
// tests run real scripts).
#include <gtest/gtest.h>

#include <set>

#include "orxlocaldb.h"
#include "orxremote_cursor_fixture.h"

namespace halvo::testing {
namespace {

// A script whose run doubles its IN parameter into its OUT parameter and
// gives the People table as its cursor; its debugging operations signal
// the connection's callback event at once, as a pause would.
class FakeScript : public TORXScriptManager {
public:
    // Create() is called from this constructor's body because virtual calls made during the base
    // constructor would not reach the overrides below. The thread and database are held by
    // reference and must outlive the script.
    FakeScript(TORXServerThread& thread, TORXLocalDatabaseManager& db) : thread_(thread), db_(db) { Create(); }

    // The order is fixed: a becomes parameter 0 and b parameter 1, and Execute relies on those
    // positions.
    std::unique_ptr<TORXParamValues> CreateParams() override {
        auto list = std::make_unique<TORXParamValues>();
        for (const auto& [name, mode] : {std::pair{"a", pmIn}, std::pair{"b", pmOut}}) {
            auto* value = static_cast<TORXParamValue*>(list->CreateValue(list->GetCount()));
            value->SetParamName(name);
            value->SetParamMode(mode);
            value->SetDataType(dtInteger);
            list->AddValue(value);
        }
        return list;
    }
    std::int32_t GetExecutionTime() override { return 42; }
    // Writes the output before opening the cursor, so a = 21 gives b = 42. release() gives up the
    // smart pointer's ownership, which leaves the caller to free the cursor.
    TORXCursor* Execute() override {
        Params()[1].SetAsInteger(Params()[0].GetAsInteger() * 2);
        return db_.OpenTableCursor("", "People", true).release();
    }
    bool SetBreakpoint(std::int32_t line) override { return breakpoints_.insert(line).second; }
    bool HasBreakpoint(std::int32_t line) override { return breakpoints_.count(line) != 0; }
    bool RemoveBreakpoint(std::int32_t line) override { return breakpoints_.erase(line) != 0; }
    void StartDebugging() override { Paused("start"); }
    // Runs Execute again, so each call recomputes b and opens another cursor that the caller must
    // free.
    TORXCursor* GetScriptCursor() override { return Execute(); }
    void PauseScript() override { Paused("pause"); }
    void StepOver() override { Paused("over"); }
    void StepInto() override { Paused("into"); }
    void ResumeScript() override { Paused("resume"); }
    void StopScript() override { Paused("stop"); }
    void GetVariableNames(std::vector<std::string>& names) override { names = {"a", "b"}; }
    // The values are fixed and do not follow the parameters. Only the kind depends on the name, 1
    // for b and -1 for anything else, so a test can tell that the requested name arrived.
    void GetVariableData(const std::string& name, TORXMemoryStream& data) override {
        TORXVariableData{name, name == "b" ? 1 : -1, 3, 5, "INTEGER", 1, "[42]"}.SaveToStream(data);
    }

    // Static because the scripts are created inside the request handler, where a test has no
    // pointer to them. It outlives each script, so a test clears it before use.
    static std::vector<std::string> steps;

private:
    // Appends + when debug events are on and ! when pausing on errors is on, as in "start+!". The
    // step is recorded before the event is signalled, so whoever wakes up finds it in the list.
    void Paused(const std::string& step) {
        steps.push_back(step + (DebugEvents() ? "+" : "") + (PauseOnError() ? "!" : ""));
        thread_.CallbackEvent().Signal();
    }

    TORXServerThread& thread_;
    TORXLocalDatabaseManager& db_;
    std::set<std::int32_t> breakpoints_;
};

std::vector<std::string> FakeScript::steps;

// Handles the prepare request by giving the database a FakeScript whatever the script text says.
// The text is still read, after the database handle, and then dropped.
void PrepareFakeScripts(TORXServerEngineManager& engine) {
    engine.RegisterRequestHandler(rq::PrepareScript, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXDatabaseManager* db = thread.FindDatabase(*session, in.ReadInt32());
        if (db == nullptr) return true;
        in.ReadString();
        auto* local = dynamic_cast<TORXLocalDatabaseManager*>(db);
        TORXScriptManager* script = db->AddScript(std::make_unique<FakeScript>(thread, *local));
        thread.Comms().BeginMessage(0);
        // The stream is fetched anew after BeginMessage, as it now takes the reply. The handle
        // goes first and the parameters follow, the order in which the client has to read them.
        thread.CurrentStream().WriteInt32(script->Handle());
        script->Params().SaveToStream(thread.CurrentStream());
        thread.Comms().FinishMessage();
        return true;
    });
}

// Runs a real procedure instead of a fake: 14 * 3 must come back as 42 in the client's own
// parameter list. It opens no cursor, so Execute gives null, and the measured time can only be
// checked for not being negative.
TEST(RemoteDatabaseTest, AProcedureGivesItsOutputValues) {
    RemoteCursorFixture f;
    TORXDatabaseManager* db = f.OpenDatabase();
    RemoteCursorFixture::Run(*db, "CREATE PROCEDURE Touch (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a * 3; END");
    TORXProcedureManager* touch = db->PrepareProcedure("Touch");
    ASSERT_EQ(touch->Params().GetCount(), 2);
    touch->Params()[0].SetAsInteger(14);
    EXPECT_EQ(touch->Execute(), nullptr);
    EXPECT_EQ(touch->Params()[1].GetAsInteger(), 42);
    EXPECT_GE(touch->GetExecutionTime(), 0);
    db->FreeProcedure(touch);
    f.session->CloseDatabase(db);
}

// Drives each operation through the client's script object and compares the answers with
// FakeScript's fixed ones, such as 21 doubled to 42 and an execution time of 42.
TEST(RemoteDatabaseTest, ScriptRequestsRoundTrip) {
    FakeScript::steps.clear();
    RemoteCursorFixture f(ProtocolVersion, PrepareFakeScripts);
    TORXDatabaseManager* db = f.OpenDatabase();
    TORXScriptManager* script = db->PrepareScript("SCRIPT");
    ASSERT_EQ(script->Params().GetCount(), 2);
    script->Params()[0].SetAsInteger(21);
    TORXCursor* cursor = script->Execute();
    EXPECT_EQ(script->Params()[1].GetAsInteger(), 42);
    EXPECT_EQ(script->GetExecutionTime(), 42);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetRowCount(), RemoteCursorFixture::kRows);
    db->FreeCursor(cursor);

    EXPECT_TRUE(script->SetBreakpoint(5));
    EXPECT_TRUE(script->HasBreakpoint(5));
    EXPECT_FALSE(script->HasBreakpoint(6));
    EXPECT_TRUE(script->RemoveBreakpoint(5));
    EXPECT_FALSE(script->RemoveBreakpoint(5));

    std::vector<std::string> names;
    script->GetVariableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // The cast reaches the remote class's form of this call, which returns the data already
    // decoded, whereas the base form fills a stream.
    const TORXVariableData data = static_cast<TORXRemoteScriptManager*>(script)->GetVariableData("b");
    EXPECT_EQ(data.Name, "b");
    EXPECT_EQ(data.Kind, 1);
    EXPECT_EQ(data.Line, 3);
    EXPECT_EQ(data.Column, 5);
    EXPECT_EQ(data.TypeName, "INTEGER");
    EXPECT_EQ(data.ValueText, "[42]");

    // Both flags are set on the client's object, but the recorded suffixes come from the server's
    // script, so "+!" on every step proves that they travelled.
    script->SetDebugEvents(true);
    script->SetPauseOnError(true);
    script->StartDebugging();
    script->StepOver();
    script->StepInto();
    script->PauseScript();
    script->ResumeScript();
    script->StopScript();
    EXPECT_EQ(FakeScript::steps,
              (std::vector<std::string>{"start+!", "over+!", "into+!", "pause+!", "resume+!", "stop+!"}));
    TORXCursor* last = script->GetScriptCursor();
    ASSERT_NE(last, nullptr);
    db->FreeCursor(last);
    db->FreeScript(script);
    f.session->CloseDatabase(db);
}

// The flag is set on the client in both rounds. At 20100 the server's script must not see it and
// records "start"; at 20200 it records "start!". Debug events are left unset, so no + appears.
TEST(RemoteDatabaseTest, ThePauseOnErrorFlagTravelsFrom202) {
    for (const std::int64_t version : {20100, 20200}) {
        FakeScript::steps.clear();
        RemoteCursorFixture f(version, PrepareFakeScripts);
        TORXDatabaseManager* db = f.OpenDatabase();
        TORXScriptManager* script = db->PrepareScript("SCRIPT");
        script->SetPauseOnError(true);
        script->StartDebugging();
        EXPECT_EQ(FakeScript::steps, (std::vector<std::string>{version >= 20200 ? "start!" : "start"})) << version;
        f.session->CloseDatabase(db);
    }
}

}  // namespace
}  // namespace halvo::testing
