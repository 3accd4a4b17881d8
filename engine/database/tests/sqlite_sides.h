// The two sides the SQLite comparisons run on: the local engine, over a
// fresh engine folder, and an in-memory SQLite database. Each runs a
// statement with every "?" set to one Boolean argument (or NULL) and
// answers the result rows as text (values joined by " | ", NULL as NULL)
// and the rows affected; an error is answered as one row starting with
// "error" (or "failure" for an exception that is not the engine's).
//
//   TEngineSide engine;
//   TSqliteSide sqlite;
//   TRows rows = engine.Run("SELECT ID FROM T WHERE NOT ?", TArg::Null);
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cursor_row_texts.h"
#include "database_fixture.h"
#include "orxcursor.h"
#include "orxparam.h"

namespace halvo::testing {

using TRows = std::vector<std::string>;

// What a parameter of a statement is set to: a Boolean or NULL.
enum class TArg { None, True, False, Null };

inline std::string ArgText(TArg arg) {
    switch (arg) {
        case TArg::None: return "";
        case TArg::True: return "TRUE";
        case TArg::False: return "FALSE";
        case TArg::Null: return "NULL";
    }
    return "";
}

// An answer that is an error rather than rows.
inline bool IsErrorAnswer(const TRows& rows) {
    return rows.size() == 1 && (rows[0].rfind("error", 0) == 0 || rows[0].rfind("failure", 0) == 0);
}

class TSide {
public:
    virtual ~TSide() = default;
    virtual TRows Run(const std::string& sql, TArg arg = TArg::None, std::int64_t* affected = nullptr) = 0;
    virtual std::string Name() const = 0;
    // A transaction over every table, its commit and its rollback; a
    // failure is answered as the error's text, success as an empty text.
    virtual std::string Begin() = 0;
    virtual std::string Commit() = 0;
    virtual std::string Rollback() = 0;
};

class TEngineSide : public TSide {
public:
    TEngineSide() : session_(f_.NewSession("Main")) {
        session_.Login("Ann", "pw");
        db_ = &f_.Open(session_);
    }
    std::string Name() const override { return "engine"; }
    TRows Run(const std::string& sql, TArg arg = TArg::None, std::int64_t* affected = nullptr) override {
        TRows rows;
        TORXStatementManager* statement = nullptr;
        try {
            statement = db_->PrepareStatementAt(sql, 0, 0);
            for (std::int32_t i = 0; i < statement->Params().GetCount(); ++i) {
                TORXParamValue& p = statement->Params().Param(i);
                if (arg == TArg::Null)
                    p.SetNull(true);
                else if (arg != TArg::None)
                    p.SetAsBoolean(arg == TArg::True);
            }
            statement->SetRequestSensitive(false);
            std::unique_ptr<TORXCursor> cursor(statement->Execute());
            if (affected != nullptr) *affected = statement->GetRowsAffected();
            if (cursor != nullptr) Read(*cursor, rows);
        } catch (const EORXException& e) {
            rows = {"error " + std::to_string(e.ErrorCode()) + " " + e.ErrorMessage()};
        } catch (const std::exception& e) {
            rows = {std::string("failure ") + e.what()};
        }
        if (statement != nullptr) db_->FreeStatement(statement);
        return rows;
    }
    std::string Begin() override {
        return Guard([&] { db_->StartTransaction({}, -1); });
    }
    std::string Commit() override {
        return Guard([&] { db_->CommitTransaction(true, false); });
    }
    std::string Rollback() override {
        return Guard([&] { db_->RollbackTransaction(); });
    }

private:
    static std::string Guard(const std::function<void()>& work) {
        try {
            work();
        } catch (const EORXException& e) {
            return "error " + std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
        } catch (const std::exception& e) {
            return std::string("failure ") + e.what();
        }
        return "";
    }
    static void Read(TORXCursor& cursor, TRows& rows) {
        ReadRowTexts(cursor, rows, [](const std::string& value, bool isNull) { return isNull ? "NULL" : value; });
    }

    TEngineFixture f_;
    TORXLocalSessionManager& session_;
    TORXLocalDatabaseManager* db_ = nullptr;
};

class TSqliteSide : public TSide {
public:
    TSqliteSide() {
        sqlite3_open(":memory:", &db_);
        Run("PRAGMA case_sensitive_like = 1");
    }
    ~TSqliteSide() override { sqlite3_close(db_); }
    TSqliteSide(const TSqliteSide&) = delete;
    TSqliteSide& operator=(const TSqliteSide&) = delete;
    std::string Name() const override { return "SQLite"; }
    TRows Run(const std::string& sql, TArg arg = TArg::None, std::int64_t* affected = nullptr) override {
        TRows rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return {std::string("error ") + sqlite3_errmsg(db_)};
        for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i) {
            switch (arg) {
                case TArg::None: break;
                case TArg::True: sqlite3_bind_int(statement, i, 1); break;
                case TArg::False: sqlite3_bind_int(statement, i, 0); break;
                case TArg::Null: sqlite3_bind_null(statement, i); break;
            }
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string text;
            for (int k = 0; k < sqlite3_column_count(statement); ++k) {
                if (k > 0) text += " | ";
                const unsigned char* value = sqlite3_column_text(statement, k);
                text += value == nullptr ? "NULL" : reinterpret_cast<const char*>(value);
            }
            rows.push_back(text);
        }
        if (step != SQLITE_DONE) rows = {std::string("error ") + sqlite3_errmsg(db_)};
        sqlite3_finalize(statement);
        if (affected != nullptr) *affected = sqlite3_changes(db_);
        return rows;
    }
    std::string Begin() override { return Text(Run("BEGIN")); }
    std::string Commit() override { return Text(Run("COMMIT")); }
    std::string Rollback() override { return Text(Run("ROLLBACK")); }

private:
    static std::string Text(const TRows& rows) { return IsErrorAnswer(rows) ? rows[0] : ""; }

    sqlite3* db_ = nullptr;
};

}  // namespace halvo::testing
