// Dispatch coverage over the table's 83 codes: a client session makes a
// valid call of every served code through its own API (a raw request where
// the API has none), and each is answered by its handler, which a reply
// other than 1103 shows; logout (4) ends the session. The store requests
// reach their handlers (an unknown store, a handle not held), and the
// codes without a handler answer 1103.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "orxcallbacks_fixture.h"
#include "orxremote_cursor.h"
#include "orxwire_cursor.h"

namespace halvo::testing {
namespace {

// Drives one client session through a whole working life and checks afterwards what came back for
// each request code. ReplyLog listens to the session's trace and files every reply under the
// request sent last. The test connects, works through a table, transactions, a procedure and a
// debugged script, and then walks kServed over the log. The calls build on each other: an object
// is opened before it is used and freed after its last use, and logout comes at the very end
// because nothing can be asked after it. The store and unknown codes are sent raw and judged by
// their error code instead.
const std::vector<std::int32_t> kServed = {
    3,   33,  34,  40,  41,  42,  123, 180, 181, 183, 184, 190, 200, 210, 211, 212, 213, 214, 215, 216, 217,
    218, 219, 220, 221, 222, 223, 224, 225, 230, 231, 232, 233, 234, 235, 236, 237, 238, 240, 241, 243, 250,
    251, 252, 260, 261, 262, 300, 301, 303, 304, 360, 361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371,
    372, 373, 374, 450, 451};
const std::vector<std::int32_t> kStores = {38, 39, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412};
const std::vector<std::int32_t> kUnknown = {182, 191, 226, 227, 242, 244, 413, 414, 9999, 1};

// Every reply code the session received, by the request it answered.
struct ReplyLog {
    // The hook keeps a pointer to this object, so the log must stay where it was built. It is
    // attached before Connect, or the reply to login (3) would be missed.
    explicit ReplyLog(CallbackSession& s) {
        s.RemoteEvents().OnRemoteTrace = [this](TORXRemoteSessionManager&, const TORXRemoteSessionTrace& t) {
            // A trace with reply code -1 marks a request going out. Callback codes arrive between
            // a request and its reply and are passed over, so they do not count as an answer. One
            // remembered code is enough as long as no hook sends a request of its own while
            // another waits.
            if (t.ReplyCode == -1)
                last = t.RequestCode;
            else if (t.ReplyCode < rq::LoginCallback || t.ReplyCode > rq::ScriptFinishedCallback)
                replies[last].push_back(t.ReplyCode);
        };
    }
    std::int32_t last = -1;
    std::map<std::int32_t, std::vector<std::int32_t>> replies;
};

TEST(OrxCallbacksDispatch, EveryServedCodeAnswersAValidCall) {
    ASSERT_EQ(kServed.size() + kStores.size() + 1, 83u);  // with 4
    CallbackFixture f;
    f.RunLocal({"CREATE TABLE People (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Photo BLOB)",
                "INSERT INTO People (ID, Name) VALUES (1, 'n1')", "INSERT INTO People (ID, Name) VALUES (2, 'n2')",
                "INSERT INTO People (ID, Name) VALUES (3, 'n3')",
                "CREATE PROCEDURE Talk () BEGIN SET STATUS MESSAGE TO 's1'; END"});
    auto s = f.NewSession();
    ReplyLog log(*s);
    s->Connect("OFFICEPC:77", "Dispatch", "");
    s->Login("HalvoAdmin", f.server.f.AdminPassword());  // 3
    s->GetServerName();                                  // 300
    s->GetServerDescription();                           // 301
    s->GetServerDateTime();                              // 303
    s->GetServerUtcDateTime();                           // 304
    s->RequestImagePresence();                           // 450
    s->RequestImageTableNumber("Images");                // 451

    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);  // 33
    TORXCursor* opened = db->OpenTable("", "People", false, false);  // 123
    auto* people = dynamic_cast<TORXRemoteCursor*>(opened);
    ASSERT_NE(people, nullptr);
    TORXColumns& columns = people->Columns();
    const std::int32_t id = columns.FindColumn("ID")->ListIndex();
    // The key searches and the range below need an active index, since a cursor without one has no
    // key.
    people->SetActiveIndex(0);  // 200
    // With one row to a block, the moves that follow cannot be met from rows fetched ahead and
    // have to ask the server.
    people->SetReadAheadRowCount(1);
    people->First();            // 210
    people->Next();             // 212
    people->Prior();            // 213
    people->Last();             // 211
    people->SetToSequenceNumber(2);  // 214
    people->SetToRowNumber(1);       // 215
    auto row = people->NewRow();
    people->GetCurrentRow(*row, false);  // 234
    people->SetToBookmark(row->BookmarkValues());  // 217
    people->SetToRowValues(row->RowValues());      // 216
    std::unique_ptr<TORXMappedCursorColumns> located = people->ParseColumnList("Name");
    TORXContainedCursorColumnValues name(*located);
    name.GetValue(0)->SetAsString("n2");
    EXPECT_TRUE(people->LocateRow(*located, name, false, 0));  // 218
    auto key = std::make_unique<TORXContainedCursorKeyValues>(*people);
    key->GetValue(0)->SetAsInteger(3);
    EXPECT_TRUE(people->FindKey(*key, false, false));  // 219
    auto start = std::make_unique<TORXContainedCursorKeyValues>(*people);
    auto end = std::make_unique<TORXContainedCursorKeyValues>(*people);
    start->GetValue(0)->SetAsInteger(1);
    end->GetValue(0)->SetAsInteger(2);
    people->SetRange(*start, *end);  // 220
    people->CancelRange();           // 221
    // The filter's handle ties the four calls together: it is created, switched on, switched off
    // and only then dropped.
    const std::int32_t filter = people->CreateFilter("ID > 1", 4);  // 222
    people->ActivateFilter(filter);    // 224
    people->DeactivateFilter(filter);  // 225
    people->DropFilter(filter);        // 223
    people->First();
    people->LockRow(*row, -1, -1);  // 230
    people->UnlockRow(*row);        // 231
    people->UnlockAllRows();        // 232
    auto added = people->NewRow();
    people->InitializeRow(*added);  // 233
    TORXCursorRowValues& values = added->RowValues();
    values[id].SetAsInteger(10);
    values[columns.FindColumn("Name")->ListIndex()].SetAsString("photo");
    // 70000 bytes are meant to be too many to travel with the row, so that reading the value back
    // below sends request 190.
    values.RowValue(columns.FindColumn("Photo")->ListIndex()).SetAsBytes(TORXBytes(70000, 7));
    for (std::int32_t i = 0; i < values.GetCount(); ++i) values.RowValue(i).SetModified(true);
    people->InsertRow(*added);  // 235
    people->Refresh();          // 180
    people->Flush();            // 181
    // The search key from above is used again with 10 in place of 3, to get back to the inserted
    // row after the refresh.
    key->GetValue(0)->SetAsInteger(10);
    ASSERT_TRUE(people->FindKey(*key, false, false));
    auto edited = people->NewRow();
    people->GetCurrentRow(*edited, false);
    // The large value comes in its own request.
    TORXMemoryStream* photo = edited->RowValues().RowValue(columns.FindColumn("Photo")->ListIndex()).GetBlobStream();
    ASSERT_NE(photo, nullptr);  // 190
    EXPECT_EQ(photo->Size(), 70000);
    edited->RowValues()[columns.FindColumn("Name")->ListIndex()].SetAsString("edited");
    edited->RowValues().RowValue(columns.FindColumn("Name")->ListIndex()).SetModified(true);
    people->UpdateRow(*edited);  // 236
    // The row is read again after the update, so the delete works from its present values. With
    // row 10 gone, the rows 1, 2 and 3 are left for the save.
    people->GetCurrentRow(*edited, false);
    people->DeleteRow(*edited);  // 237
    people->First();
    people->GetCurrentRow(*edited, true);
    people->CancelRow(*edited);  // 238
    TORXMemoryStream saved;
    people->SaveToStream(saved);  // 241
    // Saving leaves the position behind the last byte written; the load has to start at the first.
    saved.SetCurrentPosition(0);
    // The saved rows are all there already: the first insert breaks the key.
    EXPECT_EQ(CallbackErrorOf([&] { people->LoadFromStream(saved); }).first, 1004);  // 240
    // An empty change list applies nothing.
    EXPECT_EQ(CallbackErrorOf([&] {
                  // Sent raw with the cursor's server handle. The position is in its row number
                  // form: row 1, neither BOF nor EOF. An error code of 0 means that nothing was
                  // raised.
                  s->Request(rq::ApplyCachedUpdates, [&](TORXCommsMemoryStream& out) {
                      out.WriteInt32(people->ServerHandle());
                      out.WriteBoolean(false);
                      out.WriteInt32(0);
                      WriteRowNumberPosition(out, 1, false, false);
                      out.WriteInt32(1);
                  });
              }).first,
              0);
    // Emptying comes last, as the calls above need rows to work on.
    people->Empty(false);  // 183
    EXPECT_EQ(people->GetRowCount(), 0);
    // people and opened are the same cursor, so it is freed once and neither pointer may be used
    // from here on.
    db->FreeCursor(opened);  // 184

    db->StartTransaction({"People"}, -1);  // 40
    CallbackFixture::Run(*db, "INSERT INTO People (ID, Name) VALUES (20, 'kept')");  // 250 251 252
    db->CommitTransaction(false, false);  // 41
    // Commit and rollback each end a transaction, so the second one needs a start of its own.
    db->StartTransaction({"People"}, -1);
    db->RollbackTransaction();  // 42
    TORXProcedureManager* talk = db->PrepareProcedure("Talk");  // 260
    talk->Execute();                                           // 261
    db->FreeProcedure(talk);                                   // 262

    TORXScriptManager* script = db->PrepareScript(
        "SCRIPT\r\nBEGIN\r\n DECLARE line INTEGER DEFAULT 0;\r\n SET line = 4;\r\n SET line = 5;\r\n"
        " SET line = 6;\r\n SET line = 7;\r\nEND");  // 360
    script->Execute();               // 361
    script->SetBreakpoint(4);        // 365
    script->HasBreakpoint(4);        // 366
    script->RemoveBreakpoint(4);     // 367
    // The breakpoint was just removed, and without one the run would reach its end before the
    // steps are sent.
    script->SetBreakpoint(4);
    script->StartDebugging();        // 363
    std::vector<std::string> names;
    script->GetVariableNames(names);  // 373
    TORXMemoryStream data;
    script->GetVariableData("line", data);  // 374
    script->StepOver();                     // 369
    script->StepInto();                     // 370
    script->PauseScript();                  // 368
    script->ResumeScript();                 // 371
    script->StartDebugging();
    script->StopScript();       // 372
    script->GetScriptCursor();  // 364
    db->FreeScript(script);     // 362
    s->CloseDatabase(db);       // 34

    for (const std::int32_t code : kServed) {
        // Looking up a code that was never sent adds an empty list, which the next check reports.
        // Any reply but 1103 will do, an error too: the load (240) ends in 1004 and still shows
        // its handler at work.
        const auto& replies = log.replies[code];
        EXPECT_FALSE(replies.empty()) << code << " was not sent";
        for (const std::int32_t reply : replies) EXPECT_NE(reply, 1103) << code;
    }
    // The store requests reach their handlers: a store that does not
    // exist is 401, a handle the session does not hold 1103.
    EXPECT_EQ(CallbackErrorOf([&] {
                  s->Request(38, [](TORXCommsMemoryStream& out) {
                      out.WriteString("Nowhere");
                      out.WriteByte(1);
                  });
              }).first,
              401);
    for (const std::int32_t code : kStores) {
        // 38 starts with a store name, not a handle, and was tried above.
        if (code == 38) continue;
        EXPECT_EQ(CallbackErrorOf([&] { s->Request(code, [](TORXCommsMemoryStream& out) { out.WriteInt32(4242); }); })
                      .first,
                  1103)
            << code;
    }
    for (const std::int32_t code : kUnknown)
        EXPECT_EQ(CallbackErrorOf([&] { s->Request(code, {}); }).first, 1103) << code;
    // Logout (no reply) ends the session on the server.
    EXPECT_EQ(f.server.f.engine->GetServerSessionCount(), 1);
    s->Logout();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Logout has no reply to wait for, so the server's session count is polled. The loop also ends
    // at the deadline, which is why the count is checked again after it.
    while (f.server.f.engine->GetServerSessionCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(f.server.f.engine->GetServerSessionCount(), 0);
    // The log gains an entry for 4 only if a reply arrives, and the loop over kServed did not look
    // 4 up.
    EXPECT_EQ(log.replies.count(rq::LogoutSession), 0u);
}

}  // namespace
}  // namespace halvo::testing
