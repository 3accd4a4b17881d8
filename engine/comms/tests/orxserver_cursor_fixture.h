// How the cursor-request tests set up: a server engine with the cursor and
// database handlers, a database "Sales" in the configuration, and a raw
// client that speaks the cursor requests frame by frame and decodes the
// replies through the shared wire forms into a bare client-side cursor.
//
//   CursorServer s;                      // started, database entry made
//   CursorClient c(s);                   // connected and logged in
//   std::int32_t db = c.OpenDatabase();
//   c.Execute(db, "CREATE TABLE ...");
//   TableReply t = c.OpenTable(db, "People");
//   Moved m = c.Move(t, 210, {}, 10);     // First, read-ahead 10
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../storage/tests/cursor_test_cursor.h"
#include "orxconfig_database.h"
#include "orxparam.h"
#include "orxserver_fixture.h"
#include "orxwire_cursor.h"

namespace halvo::testing {

inline TORXMemoryStream& Load(TORXMemoryStream& s, const TORXBytes& bytes) {
    s.SetSize(0);
    if (!bytes.empty()) s.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    s.SetCurrentPosition(0);
    return s;
}

class CursorServer {
public:
    explicit CursorServer(const std::function<void(TORXServerEngineManager&)>& configure = {}) {
        if (configure) configure(*f.engine);
        TORXLocalSessionManager& admin = f.Local("Setup");
        TORXConfigManager& m = admin.ConfigManager();
        m.StartUpdate();
        auto item = admin.Config().Databases().NewItemForOwner(nullptr);
        item->SetName("Sales");
        static_cast<TORXDatabaseContainer*>(item.get())->SetPath(f.folder.path + "/Sales");
        auto* entry = static_cast<TORXPrivilegedConfigObject*>(admin.Config().Databases().Add(std::move(item)));
        entry->GrantDefaultPrivileges();
        m.CommitUpdate();
        f.Drop(admin);
        f.Start();
    }

    ServerFixture f;
};

// What a positioning reply carries.
struct Moved {
    std::int32_t Code = -1;
    std::string Error;
    TORXCursorState State;
    TORXRowBlock Block;
    std::vector<std::int32_t> Rows;  // the row numbers of the entries
    std::vector<std::int32_t> Ids;   // the ID column of each entry
    bool Found = false;
    std::int32_t CurrentRow = 0;     // row number at the current offset
};

struct TableReply {
    std::int32_t Code = -1;
    std::string Error;
    std::int32_t Handle = 0;
    bool ReadOnly = false;
    TORXCursorState State;
    std::unique_ptr<TTestCursor> Cursor;  // the definitions as the client reads them
};

class CursorClient {
public:
    explicit CursorClient(CursorServer& server, std::int64_t version = 20500) : server_(server), raw_(server.f.Port()) {
        ConnectArgs args;
        args.Version = version;
        sessionId = raw_.Connect(args);
        server.f.LoginSession(sessionId);
    }

    RawClient& Raw() { return raw_; }

    std::int32_t OpenDatabase(const std::string& name = "Sales") {
        Reply r = raw_.Request(33, [&](TORXMemoryStream& s) {
            s.WriteString(name);
            s.WriteByte(1);
        });
        if (r.Code != 0) return 0;
        TORXMemoryStream in;
        return Load(in, r.Body).ReadInt32();
    }

    // Prepares (250), executes (251) and frees (252) one statement; the
    // reply of 251 is returned.
    Reply Execute(std::int32_t db, const std::string& sql,
                  const std::function<void(TORXParamValues&)>& params = {}) {
        Reply prepared = raw_.Request(250, [&](TORXMemoryStream& s) {
            s.WriteInt32(db);
            s.WriteString(sql);
        });
        if (prepared.Code != 0) return prepared;
        TORXMemoryStream in;
        Load(in, prepared.Body);
        const std::int32_t handle = in.ReadInt32();
        TORXParamValues list;
        list.LoadFromStream(in);
        if (params) params(list);
        Reply executed = raw_.Request(251, [&](TORXMemoryStream& s) {
            s.WriteInt32(handle);
            s.WriteBoolean(true);
            s.WriteBoolean(false);
            s.WriteBoolean(false);
            s.WriteInt32(0);
            s.WriteBoolean(false);
            s.WriteBoolean(false);
            s.WriteBoolean(false);
            list.SaveToStream(s);
        });
        raw_.Request(252, [&](TORXMemoryStream& s) { s.WriteInt32(handle); });
        return executed;
    }

    TableReply OpenTable(std::int32_t db, const std::string& name, bool readOnly = false, bool exclusive = false) {
        const std::size_t dot = name.find('.');
        const std::string qualifier = dot == std::string::npos ? "" : name.substr(0, dot);
        const std::string table = dot == std::string::npos ? name : name.substr(dot + 1);
        Reply r = raw_.Request(123, [&](TORXMemoryStream& s) {
            s.WriteInt32(db);
            s.WriteString(qualifier);
            s.WriteString(table);
            s.WriteBoolean(readOnly);
            s.WriteBoolean(exclusive);
        });
        TableReply t;
        t.Code = r.Code;
        TORXMemoryStream in;
        Load(in, r.Body);
        if (r.Code != 0) {
            t.Error = in.ReadString();
            return t;
        }
        t.Handle = in.ReadInt32();
        t.ReadOnly = in.ReadBoolean();
        t.Cursor = std::make_unique<TTestCursor>(&configuration_, "", false);
        ReadCursorDefinitions(in, *t.Cursor, 20500, true);
        t.State = ReadCursorStateBlock(in);
        if (t.State.ActiveIndex >= 0) t.Cursor->SetActiveIndex(t.State.ActiveIndex);
        return t;
    }

    // Sends a positioning request: the handle, `body`, then, when asked, the
    // client's position (bookmark of `position`'s last current row) and the
    // read-ahead.
    Moved Move(TableReply& t, std::int32_t code, const std::function<void(TORXMemoryStream&)>& body,
               std::int32_t readAhead, bool withPosition = false, bool withFound = false) {
        Reply r = raw_.Request(code, [&](TORXMemoryStream& s) {
            s.WriteInt32(t.Handle);
            if (body) body(s);
            if (withPosition) WritePosition(t, s);
            s.WriteInt32(readAhead);
        });
        return Decode(t, r, withFound);
    }

    Moved Decode(TableReply& t, const Reply& r, bool withFound) {
        Moved m;
        m.Code = r.Code;
        TORXMemoryStream in;
        Load(in, r.Body);
        if (r.Code != 0) {
            m.Error = in.ReadString();
            return m;
        }
        m.State = ReadCursorStateBlock(in);
        bookmarks_.clear();
        current_ = -1;
        TORXMemoryStream entries;
        m.Block = ReadRowBlock(in, RowEntrySize(*t.Cursor), entries);
        if (withFound) m.Found = in.ReadBoolean();
        auto row = t.Cursor->NewRow();
        while (entries.GetRemaining() > 0) {
            const std::int32_t at = entries.Position();
            m.Rows.push_back(entries.ReadInt32());
            row->LoadFromStream(entries);
            TORXValue& id = row->RowValues()[IdColumn(t)];
            m.Ids.push_back(id.IsNull() ? 0 : id.GetAsInteger());
            row->BuildBookmark();
            auto bookmark = std::make_unique<TORXMemoryStream>();
            row->BookmarkValues().SaveToStream(*bookmark);
            bookmarks_.push_back(std::move(bookmark));
            if (at == m.Block.Offset) {
                m.CurrentRow = m.Rows.back();
                current_ = static_cast<std::int32_t>(bookmarks_.size()) - 1;
            }
        }
        bof_ = m.Block.AtBOF;
        eof_ = m.Block.AtEOF;
        return m;
    }

    // Steps through the last block as the client's cache does: the
    // position becomes that entry's row.
    void StepToEntry(std::int32_t index) {
        current_ = index;
        bof_ = eof_ = false;
    }
    void StepToLastEntry() { StepToEntry(static_cast<std::int32_t>(bookmarks_.size()) - 1); }

    // The position as the client knows it: the bookmark of the current row
    // of the last block.
    void WritePosition(TableReply&, TORXMemoryStream& s) {
        if (current_ >= 0 && current_ < static_cast<std::int32_t>(bookmarks_.size())) {
            const TORXMemoryStream& bookmark = *bookmarks_[static_cast<std::size_t>(current_)];
            s.WriteFromBuffer(bookmark.Memory(), bookmark.Size());
        } else {
            s.WriteInt32(0);
            s.WriteInt32(0);
        }
        s.WriteBoolean(bof_);
        s.WriteBoolean(eof_);
    }

    static std::int32_t IdColumn(TableReply& t) {
        TORXColumn* id = t.Cursor->Columns().FindColumn("ID");
        return id == nullptr ? 0 : id->ListIndex();
    }

    std::int32_t sessionId = 0;

private:
    CursorServer& server_;
    RawClient raw_;
    TORXConfig configuration_;
    std::vector<std::unique_ptr<TORXMemoryStream>> bookmarks_;
    std::int32_t current_ = -1;
    bool bof_ = false;
    bool eof_ = false;
};

inline std::string ErrorText(const Reply& r) { return r.Code == 0 ? std::string() : ReplyText(r); }

}  // namespace halvo::testing
