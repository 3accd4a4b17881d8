// The SQL script harness: reading a script into records, running them
// against a fresh engine, and registering each script as a test case.
#include "orxsqlscript.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "cursor_row_texts.h"
#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_users.h"
#include "orxconfigmgr.h"
#include "orxcursor.h"
#include "orxenginemgr.h"
#include "orxerror.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxrow.h"
#include "orxscriptmgr.h"
#include "orxstmtmgr.h"
#include "orxstring.h"

namespace halvo::testing {

namespace {

// The session that Start opens and that stays current until a "session" command names another;
// "session main" returns to it.
constexpr const char* kMainSession = "main";
// The database that Start registers below the run folder. NewSession opens it for each session,
// and a "close" of the current database falls back to it.
constexpr const char* kScriptDatabase = "Script";
constexpr const char* kAdministrator = "HalvoAdmin";

// ---- reading -------------------------------------------------------------------------------------

struct TLine {
    std::int32_t number = 0;
    std::string text;
};
using TBlock = std::vector<TLine>;

// Strips only blanks and tabs, the same characters Words splits at, so a line that is not empty
// after Trim yields at least one word. Text of nothing but blanks gives an empty string.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool IsComment(const std::string& text) {
    const std::string trimmed = Trim(text);
    return !trimmed.empty() && trimmed[0] == '#';
}

// "query ..." or "script query ...": a record with expected rows.
bool IsQueryHead(const std::string& text) {
    // rfind with position 0 is a prefix test. The two words of "script query" must stand exactly
    // one blank apart to be recognised here.
    const std::string head = Trim(text);
    return head.rfind("query", 0) == 0 || head.rfind("script query", 0) == 0;
}

// The blocks of a file: lines between blank lines, comments left out
// (except among the expected rows of a query, after its "----").
std::vector<TBlock> ReadBlocks(std::istream& input) {
    std::vector<TBlock> blocks;
    TBlock block;
    // Set from the "----" of a query to the next blank line. In that stretch a line that begins
    // with # is an expected row and must be kept, while elsewhere it is dropped as a comment.
    bool inRows = false;
    std::string text;
    // number counts every physical line, also the blank and commented ones that are skipped, so a
    // failure points at the right place in the file.
    for (std::int32_t number = 1; std::getline(input, text); ++number) {
        // The script is opened in binary mode, so a file with CRLF line ends still carries the
        // carriage return here. Left in place, it would make each expected row differ from the
        // actual one.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // A blank line ends a block even among expected rows. A row that consists of one empty
        // value must therefore be written as two single quotes, which is also how ScriptValueText
        // writes it.
        if (Trim(text).empty()) {
            if (!block.empty()) blocks.push_back(std::move(block));
            // A vector that was moved from holds unspecified contents, so it is cleared before the
            // next block is collected.
            block.clear();
            inRows = false;
            continue;
        }
        if (!inRows && IsComment(text)) continue;
        if (!block.empty() && Trim(text) == "----" && IsQueryHead(block.front().text)) inRows = true;
        // The line is stored untrimmed, because expected rows are compared character by character.
        block.push_back({number, text});
    }
    // The last block needs no blank line after it.
    if (!block.empty()) blocks.push_back(std::move(block));
    return blocks;
}

// The words of a command line; a word in single quotes may hold blanks
// (inner quotes doubled).
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        // A quoted word may be empty, so its end is found by the closing quote and not by a blank.
        // For example, login 'O''Neil' '' gives three words: login, O'Neil and an empty one.
        // Without a closing quote the word runs to the end of the line. A quote inside an unquoted
        // word is an ordinary character.
        if (line[i] == '\'') {
            for (++i; i < line.size(); ++i) {
                if (line[i] == '\'') {
                    if (i + 1 < line.size() && line[i + 1] == '\'') {
                        word += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                word += line[i];
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

// Accepts the text only if all of it is one integer that fits 64 bits. "-5" passes, while an empty
// text, "12x", "+5" and a number out of range are refused.
bool ParseInteger(const std::string& text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// "error <code> [<message>]" at the end of a one-line command: its code and
// message, and the line without it.
struct TExpectedError {
    // While this is false the command has to succeed. When it is true, an empty message means that
    // only the code is compared.
    bool expected = false;
    std::int64_t code = 0;
    std::string message;
};

// Cuts the expectation off the line, so that the caller can count the remaining words. From "login
// Clerk pw error 501 Cannot log*" it takes code 501 and message "Cannot log*", and leaves "login
// Clerk pw". Without an expectation the line stays unchanged.
TExpectedError SplitError(std::string& line) {
    TExpectedError error;
    std::size_t at = 0;
    while ((at = line.find("error", at)) != std::string::npos) {
        const bool wordStart = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
        const std::size_t after = at + 5;
        // The word counts as an expectation only when it stands alone and an integer follows. In
        // "grant select on table error to Clerk" it is followed by "to", so the search moves on
        // and the table name survives.
        if (wordStart && after < line.size() && line[after] == ' ') {
            const std::string rest = Trim(line.substr(after));
            const std::size_t space = rest.find(' ');
            std::int64_t code = 0;
            if (ParseInteger(rest.substr(0, space), code)) {
                error.expected = true;
                error.code = code;
                if (space != std::string::npos) error.message = Trim(rest.substr(space));
                line = Trim(line.substr(0, at));
                return error;
            }
        }
        at = after;
    }
    return error;
}

std::string ErrorText(std::int64_t code, const std::string& message) {
    return "error " + std::to_string(code) + (message.empty() ? std::string() : " " + message);
}

// ---- running -------------------------------------------------------------------------------------

// A temporary folder for the run, removed with it.
struct TRunFolder {
    TRunFolder() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string of its
        // own. If it fails, path stays empty and the destructor removes nothing.
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-sql-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TRunFolder() {
        std::error_code ignored;
        // The overload with an error_code reports a file that cannot be removed through it instead
        // of throwing out of the destructor.
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// One named connection of a script. The manager is owned here, while database is a plain pointer
// obtained from that manager and is given back through CloseDatabase, not deleted. It is null
// while no database is open. databaseName outlives the pointer, so that a login can open the same
// database again.
struct TSession {
    std::unique_ptr<TORXLocalSessionManager> manager;
    TORXLocalDatabaseManager* database = nullptr;
    std::string databaseName;
};

// Runs the blocks of one script against an engine of its own. Run applies the leading settings,
// calls Start for the database and the main session, then hands each block to RunStatement,
// RunQuery or RunCommand. These act on the session current_ points to and pass their engine calls
// through Expect, which turns the outcome into failures. A failed record does not stop the run; a
// bad leading setting or a failed start does.
class TScriptRun {
public:
    explicit TScriptRun(std::string file) : file_(std::move(file)) {}
    ~TScriptRun() {
        // Sessions close their databases before the engine goes.
        for (auto& [name, session] : sessions_) {
            // Caught per session, so that an error from one does not escape the destructor or keep
            // the others from closing.
            try {
                session.manager.reset();
            } catch (...) {
            }
        }
    }

    std::vector<TScriptFailure> Run(const std::vector<TBlock>& blocks);

private:
    void Fail(std::int32_t line, const std::string& expected, const std::string& actual) {
        failures_.push_back({file_, line, expected, actual});
    }
    // Runs work; an engine error is checked against the expectation.
    void Expect(std::int32_t line, const TExpectedError& error, const std::function<void()>& work);
    void CheckError(std::int32_t line, const TExpectedError& error, std::int64_t code, const std::string& message);

    bool ApplySetting(const TLine& line);
    void Start();
    TSession& NewSession(const std::string& name);
    void RunCommand(const TLine& line);
    void RunStatement(const TBlock& block);
    void RunQuery(const TBlock& block);
    void RunTransaction(const TLine& line, std::vector<std::string> words, const TExpectedError& error);
    void RunGrant(const TLine& line, const std::vector<std::string>& words, const TExpectedError& error);
    TORXLocalDatabaseManager* Database(std::int32_t line);

    std::string file_;
    // Declared before the engine and the sessions, because members are destroyed in reverse order:
    // the folder is deleted only after the engine that works in it is gone.
    TRunFolder folder_;
    std::unique_ptr<TORXEngineManager> engine_;
    std::map<std::string, TSession> sessions_;
    // Points into sessions_. A std::map does not move its elements when others are inserted, and
    // no session is erased during a run, so the pointer stays valid as sessions are added. It is
    // null until Start has finished.
    TSession* current_ = nullptr;
    std::vector<TScriptFailure> failures_;
};

// Called when the engine raised an error. Without an expectation any error is a failure. Otherwise
// the code must be equal, and the message is compared only if the script gives one; there a
// trailing * allows any ending.
void TScriptRun::CheckError(std::int32_t line, const TExpectedError& error, std::int64_t code,
                            const std::string& message) {
    if (!error.expected) {
        Fail(line, "success", ErrorText(code, message));
        return;
    }
    if (code != error.code || (!error.message.empty() && !ScriptMessageMatches(error.message, message)))
        Fail(line, ErrorText(error.code, error.message), ErrorText(code, message));
}

// Each outcome ends in at most one failure: an engine error goes to CheckError, another standard
// exception fails even where an error is expected because it has no engine code to compare, and a
// normal return fails if an error was expected. The exception is not passed on, so a caller that
// must know about it has to note it inside work.
void TScriptRun::Expect(std::int32_t line, const TExpectedError& error, const std::function<void()>& work) {
    try {
        work();
    } catch (const EORXException& e) {
        CheckError(line, error, e.ErrorCode(), e.ErrorMessage());
        return;
    } catch (const std::exception& e) {
        Fail(line, error.expected ? ErrorText(error.code, error.message) : "success",
             std::string("exception: ") + e.what());
        return;
    }
    if (error.expected) Fail(line, ErrorText(error.code, error.message), "success");
}

// Changes the settings of the engine that Run has just created, before Start uses it. A false
// result comes with a recorded failure and ends the run.
bool TScriptRun::ApplySetting(const TLine& line) {
    const std::vector<std::string> words = Words(line.text);
    if (words.size() != 3) {
        Fail(line.number, "setting <name> <value>", line.text);
        return false;
    }
    TORXEngineManagerSettings& settings = engine_->Settings();
    const std::string& name = words[1];
    const std::string& value = words[2];
    // For the switches, a value other than true or 1 means off; no failure is reported for it.
    const bool flag = SameTextNoCase(value, "true") || value == "1";
    // For the numeric settings the parse is part of the branch condition. A known name with a
    // value that is no integer thus ends in the last branch and is reported like an unknown name.
    std::int64_t number = 0;
    if (SameTextNoCase(name, "StandardNullBehavior"))
        settings.SetStandardNullBehavior(flag);
    else if (SameTextNoCase(name, "LargeFileSupport"))
        settings.SetLargeFileSupport(flag);
    else if (SameTextNoCase(name, "ExclusiveFileAccess"))
        settings.SetExclusiveFileAccess(flag);
    else if (SameTextNoCase(name, "AdministratorPassword"))
        settings.SetAdministratorPassword(value);
    else if (SameTextNoCase(name, "LogCategories") && ParseInteger(value, number))
        settings.SetLogCategories(static_cast<std::int32_t>(number));
    else if (SameTextNoCase(name, "MaxLogFileSize") && ParseInteger(value, number))
        settings.SetMaxLogFileSize(static_cast<std::int32_t>(number));
    else {
        Fail(line.number, "a known engine setting", line.text);
        return false;
    }
    return true;
}

// Connects, logs in as the administrator and opens the script's database, in that order. It does
// not make the session current; the caller does so once this has returned.
TSession& TScriptRun::NewSession(const std::string& name) {
    TSession& session = sessions_[name];
    session.manager = std::make_unique<TORXLocalSessionManager>(*engine_, true, false);
    session.manager->Connect("PC:1", name, "");
    // The password is read from the settings, so a script that sets AdministratorPassword can
    // still open its sessions.
    session.manager->Login(kAdministrator, engine_->Settings().AdministratorPassword());
    session.databaseName = kScriptDatabase;
    session.database =
        static_cast<TORXLocalDatabaseManager*>(session.manager->OpenDatabase(session.databaseName, ltShared));
    return session;
}

// The test migrator modules in the engine's modules folder, where CREATE
// MODULE ... PATH 'modules/testmigrator.so' finds them.
void CopyTestModules(const std::string& configFolder) {
#ifdef HALVO_DATABASE_TEST_MODULE_DIR
    const std::filesystem::path modules = std::filesystem::path(configFolder) / "modules";
    std::filesystem::create_directories(modules);
    for (const char* name : {"testmigrator.so", "testmigrator_failindex.so"}) {
        std::filesystem::copy_file(std::filesystem::path(HALVO_DATABASE_TEST_MODULE_DIR) / name, modules / name);
        ::chmod((modules / name).c_str(), 0644);
    }
#else
    (void)configFolder;
#endif
}

// The engine, the script's database and the first session.
void TScriptRun::Start() {
    // The configuration and the database are both placed in the run folder, so nothing is shared
    // between two scripts and all of it goes when the run ends.
    engine_->Settings().SetConfigPath(folder_.path);
    CopyTestModules(folder_.path);
    // Serves only to edit the configuration, without a login, and lives until this method returns.
    // The records of the script use the session opened at the end.
    TORXLocalSessionManager setup(*engine_, false, false);
    setup.Connect("PC:1", "Setup", "");
    TORXConfigManager& config = setup.ConfigManager();
    // Ends in either CommitUpdate or CancelUpdate. The commit stands inside the try, so a commit
    // that throws is cancelled too before the error goes on to Run.
    config.StartUpdate();
    try {
        auto item = setup.Config().Databases().NewItemForOwner(nullptr);
        item->SetName(kScriptDatabase);
        static_cast<TORXDatabaseContainer*>(item.get())->SetPath(folder_.path + "/" + kScriptDatabase);
        // Add takes over the item, so from here on the entry is reached only through the pointer
        // it returns.
        auto* entry = static_cast<TORXPrivilegedConfigObject*>(setup.Config().Databases().Add(std::move(item)));
        entry->GrantDefaultPrivileges();
        config.CommitUpdate();
    } catch (...) {
        config.CancelUpdate();
        throw;
    }
    // Must follow the commit, since the new session opens the database that was just added to the
    // configuration.
    current_ = &NewSession(kMainSession);
}

// grant|revoke <privilege> on <kind> <name> to|from <grantee>: a table,
// view, procedure or function of the current database, or a database or
// store of the configuration.
void TScriptRun::RunGrant(const TLine& line, const std::vector<std::string>& words, const TExpectedError& error) {
    // The fixed positions rely on RunCommand, which passes on only lines of seven words with "on"
    // and the fitting "to" or "from" in place. In "grant select on table Orders to Clerk", word 1
    // is the privilege, 3 the kind, 4 the object and 6 the grantee.
    const bool grant = words[0] == "grant";
    const std::int32_t privilege = FindPrivilegeKind(words[1]);
    const std::string& kind = words[3];
    const std::string& name = words[4];
    const std::string& grantee = words[6];
    // The numbers are the object kinds handed to the engine calls. The two maps count separately,
    // so 0 is a table in one and a database in the other, and a kind must be looked up in the map
    // that belongs to the call.
    static const std::map<std::string, std::int32_t> kCatalogKinds{
        {"table", 0}, {"view", 1}, {"procedure", 2}, {"function", 3}};
    static const std::map<std::string, std::int32_t> kConfigKinds{{"database", 0}, {"store", 1}};
    // An unknown privilege is a mistake in the script, so it fails even if the line expects an
    // error.
    if (privilege < 0) {
        Fail(line.number, "a privilege name", words[1]);
        return;
    }
    if (auto found = kCatalogKinds.find(kind); found != kCatalogKinds.end()) {
        TORXLocalDatabaseManager* db = Database(line.number);
        if (db == nullptr) return;
        Expect(line.number, error, [&] {
            if (grant)
                db->GrantObjectPrivilege(grantee, name, privilege, found->second);
            else
                db->RevokeObjectPrivilege(grantee, name, privilege, found->second);
        });
    } else if (auto config = kConfigKinds.find(kind); config != kConfigKinds.end()) {
        // Configuration objects need only the session, not an open database, so Database is not
        // asked here.
        TORXLocalSessionManager& session = *current_->manager;
        Expect(line.number, error, [&] {
            if (grant)
                session.GrantConfigPrivilege(grantee, name, privilege, config->second);
            else
                session.RevokeConfigPrivilege(grantee, name, privilege, config->second);
        });
    } else {
        Fail(line.number, "table, view, procedure, function, database or store", kind);
    }
}

// Records the failure itself when it returns null, so callers simply return. A "login" that the
// engine refuses leads here: the old database is already closed by then, and later records that
// need one fail until a login succeeds.
TORXLocalDatabaseManager* TScriptRun::Database(std::int32_t line) {
    if (current_ == nullptr || current_->database == nullptr) {
        Fail(line, "an open database", "none");
        return nullptr;
    }
    return current_->database;
}

void TScriptRun::RunTransaction(const TLine& line, std::vector<std::string> words, const TExpectedError& error) {
    TORXLocalDatabaseManager* db = Database(line.number);
    if (db == nullptr || words.size() < 2) return;
    const std::string action = words[1];
    if (action == "start") {
        std::vector<std::string> tables;
        // Passed on as -1 when the line names no timeout. "transaction start Orders, Items timeout
        // 500" gives the tables Orders and Items and the timeout 500, while "transaction start"
        // alone passes an empty table list.
        std::int64_t timeout = -1;
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (words[i] == "timeout" && i + 1 < words.size() && ParseInteger(words[i + 1], timeout)) {
                ++i;
                continue;
            }
            // Commas are removed only at the end of a word, so the names in a list have to be
            // separated by blanks as well.
            std::string name = words[i];
            while (!name.empty() && name.back() == ',') name.pop_back();
            if (!name.empty()) tables.push_back(name);
        }
        Expect(line.number, error, [&] { db->StartTransaction(tables, static_cast<std::int32_t>(timeout)); });
    } else if (action == "commit") {
        // A commit flushes unless the line says "noflush".
        const bool flush = !(words.size() > 2 && words[2] == "noflush");
        Expect(line.number, error, [&] { db->CommitTransaction(flush, false); });
    } else if (action == "rollback") {
        Expect(line.number, error, [&] { db->RollbackTransaction(); });
    } else {
        Fail(line.number, "transaction start, commit or rollback", line.text);
    }
}

void TScriptRun::RunCommand(const TLine& line) {
    std::string text = Trim(line.text);
    // The expectation is cut off first, because the branches below recognise a command by its
    // exact number of words. A line that holds nothing but an expectation leaves no words and is
    // reported as no record.
    const TExpectedError error = SplitError(text);
    const std::vector<std::string> words = Words(text);
    const std::string command = words.empty() ? std::string() : words[0];
    if (command == "transaction") {
        RunTransaction(line, words, error);
    } else if (command == "session" && words.size() == 2) {
        auto found = sessions_.find(words[1]);
        // current_ is assigned only after NewSession has returned. If opening the session fails,
        // the previous one stays current.
        Expect(line.number, error, [&] { current_ = found != sessions_.end() ? &found->second : &NewSession(words[1]); });
    } else if (command == "database" && words.size() == 2) {
        Expect(line.number, error, [&] {
            // If OpenDatabase throws, pointer and name both keep their old values. The database
            // used before is not closed here; that takes a "close" command.
            current_->database =
                static_cast<TORXLocalDatabaseManager*>(current_->manager->OpenDatabase(words[1], ltShared));
            current_->databaseName = words[1];
        });
    } else if (command == "close" && words.size() == 2) {
        Expect(line.number, error, [&] {
            TORXLocalSessionManager& session = *current_->manager;
            // The lookup's own use, then the session's handle of it.
            TORXDatabaseManager* lookup = session.OpenDatabase(words[1], 0);
            // A copy taken before the first close, so the second close has its own pointer to the
            // same database.
            TORXDatabaseManager* handle = lookup;
            session.CloseDatabase(lookup);
            session.CloseDatabase(handle);
            // Without this, the session would go on using a database it has just closed. Closing
            // the script's own database while it is current opens it again at once.
            if (SameTextNoCase(current_->databaseName, words[1])) {
                current_->databaseName = kScriptDatabase;
                current_->database =
                    static_cast<TORXLocalDatabaseManager*>(session.OpenDatabase(kScriptDatabase, ltShared));
            }
        });
    } else if (command == "login" && words.size() == 3) {
        Expect(line.number, error, [&] {
            TORXLocalSessionManager& session = *current_->manager;
            if (current_->database != nullptr) {
                TORXDatabaseManager* open = current_->database;
                // Cleared before the close, so that an error in the close, the logout or the login
                // leaves null behind and not a pointer to a closed database.
                current_->database = nullptr;
                session.CloseDatabase(open);
            }
            session.Logout();
            session.Login(words[1], words[2]);
            // Opens the database again by its kept name, now under the new user. Errors from this
            // step also count for the expectation of the "login" line.
            current_->database =
                static_cast<TORXLocalDatabaseManager*>(session.OpenDatabase(current_->databaseName, ltShared));
        });
    } else if ((command == "grant" || command == "revoke") && words.size() == 7 && words[2] == "on" &&
               words[5] == (command == "grant" ? "to" : "from")) {
        RunGrant(line, words, error);
    } else if (command == "logout" && words.size() == 1) {
        Expect(line.number, error, [&] { current_->manager->Logout(); });
    } else {
        Fail(line.number, "a record", line.text);
    }
}

// The statement of a block: its lines after the first, up to the end (or,
// for a query, the "----" line).
std::string StatementText(const TBlock& block, std::size_t end) {
    std::string sql;
    // Starts after the head line and stops before end. The lines are joined with line breaks
    // rather than blanks, so that a "--" comment in the SQL ends where its line ends.
    for (std::size_t i = 1; i < end; ++i) {
        if (!sql.empty()) sql += '\n';
        sql += block[i].text;
    }
    return sql;
}

// The rows of a result cursor as texts, with its visible column count.
void ReadRows(TORXCursor& cursor, std::vector<std::string>& rows, std::int32_t& columns) {
    // Values pass through ScriptValueText, so actual rows have the same quoting as the rows
    // written in a script and can be compared as plain text.
    columns = ReadRowTexts(cursor, rows, ScriptValueText);
}

// Prepares, runs and frees one statement; the rows of its result cursor
// are handed to rows (when given) as texts, with the visible column count.
void Execute(TORXLocalDatabaseManager& db, const std::string& sql, std::int64_t& rowsAffected,
             std::vector<std::string>* rows, std::int32_t* columns) {
    TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
    // Frees the statement on every way out, including an exception from Execute. Its own errors
    // are swallowed, since a throw while another exception is under way would end the program. It
    // is declared before the cursor, so the cursor is destroyed first and the statement after it.
    struct TFree {
        TORXLocalDatabaseManager& db;
        TORXStatementManager*& statement;
        ~TFree() {
            try {
                db.FreeStatement(statement);
            } catch (...) {
            }
        }
    } free{db, statement};
    // A built result lists the select items as its visible columns, in
    // order.
    statement->SetRequestSensitive(false);
    std::unique_ptr<TORXCursor> cursor(statement->Execute());
    // Read before the early return, so the count is also set for a statement that gives no cursor.
    // If rows is given, columns must be given too.
    rowsAffected = statement->GetRowsAffected();
    if (cursor == nullptr || rows == nullptr) return;
    ReadRows(*cursor, *rows, *columns);
}

// Prepares, runs and frees one script; the rows of its result cursor go to
// rows (when given). A script that leaves no result cursor gives no rows.
void ExecuteScript(TORXLocalDatabaseManager& db, const std::string& text, std::vector<std::string>* rows,
                   std::int32_t* columns) {
    TORXScriptManager* script = db.PrepareScript(text);
    // Same order as in Execute: the result cursor goes first, then the script that produced it.
    struct TFree {
        TORXLocalDatabaseManager& db;
        TORXScriptManager*& script;
        ~TFree() {
            try {
                db.FreeScript(script);
            } catch (...) {
            }
        }
    } free{db, script};
    std::unique_ptr<TORXCursor> cursor(script->Execute());
    if (cursor == nullptr || rows == nullptr) return;
    ReadRows(*cursor, *rows, *columns);
}

void TScriptRun::RunStatement(const TBlock& block) {
    const TLine& head = block.front();
    std::string text = Trim(head.text);
    const std::vector<std::string> words = Words(text);
    const bool script = words.front() == "script";
    TExpectedError error;
    std::optional<std::int64_t> count;
    // A code that is no integer does not match here and falls through to the failure that lists
    // the accepted forms.
    if (words.size() >= 3 && words[1] == "error" && ParseInteger(words[2], error.code)) {
        error.expected = true;
        // The message is cut from the raw line, not from the words, so its quotes and inner blanks
        // survive. The search for the code starts behind the word "error": in "statement error 11
        // No 11" it finds the code at offset 16, and the text from 18 on, trimmed, is "No 11".
        const std::size_t at = text.find(words[2], text.find("error") + 5) + words[2].size();
        error.message = Trim(text.substr(at));
    } else if (words.size() == 3 && words[1] == "count") {
        std::int64_t n = 0;
        if (!ParseInteger(words[2], n)) {
            Fail(head.number, "statement count <n>", head.text);
            return;
        }
        count = n;
    } else if (!(words.size() == 2 && words[1] == "ok")) {
        Fail(head.number, "statement ok, count <n> or error <code> [<message>]", head.text);
        return;
    }
    // ExecuteScript reports no number of affected rows, so there is nothing a count could be
    // compared with.
    if (script && count) {
        Fail(head.number, "script ok or error <code> [<message>]", head.text);
        return;
    }
    if (block.size() < 2) {
        Fail(head.number, "a statement", "nothing");
        return;
    }
    TORXLocalDatabaseManager* db = Database(head.number);
    if (db == nullptr) return;
    std::int64_t rows = 0;
    Expect(head.number, error, [&] {
        if (script)
            ExecuteScript(*db, StatementText(block, block.size()), nullptr, nullptr);
        else
            Execute(*db, StatementText(block, block.size()), rows, nullptr, nullptr);
    });
    if (!error.expected && count && rows != *count)
        Fail(head.number, std::to_string(*count) + " rows affected", std::to_string(rows) + " rows affected");
}

void TScriptRun::RunQuery(const TBlock& block) {
    const TLine& head = block.front();
    std::vector<std::string> words = Words(Trim(head.text));
    const bool script = words.front() == "script";
    // With the leading word gone, both forms have "query" first and an optional "rowsort" second.
    if (script) words.erase(words.begin());
    const bool rowsort = words.size() == 2 && words[1] == "rowsort";
    if (!(words.size() == 1 || rowsort)) {
        Fail(head.number, script ? "script query [rowsort]" : "query [rowsort]", head.text);
        return;
    }
    // Index 0 is the head line. A separator still at 1 afterwards means there is no SQL before the
    // "----", and one equal to the block size means there is no "----" at all.
    std::size_t separator = 1;
    while (separator < block.size() && Trim(block[separator].text) != "----") ++separator;
    if (separator == block.size() || separator == 1) {
        Fail(head.number, "a query and a line ----", "none");
        return;
    }
    TORXLocalDatabaseManager* db = Database(head.number);
    if (db == nullptr) return;
    std::vector<std::string> expected;
    // With no lines after the "----", the query is expected to return no rows.
    for (std::size_t i = separator + 1; i < block.size(); ++i) expected.push_back(block[i].text);
    std::vector<std::string> actual;
    std::int32_t columns = 0;
    std::int64_t rows = 0;
    // Expect records an exception but does not pass it on. The flag stops the comparison below,
    // which would otherwise add a second failure for the same query.
    bool failed = false;
    Expect(head.number, TExpectedError{}, [&] {
        try {
            if (script)
                ExecuteScript(*db, StatementText(block, separator), &actual, &columns);
            else
                Execute(*db, StatementText(block, separator), rows, &actual, &columns);
        } catch (...) {
            failed = true;
            throw;
        }
    });
    if (failed) return;
    // Only the first expected row is counted. With no expected rows there is nothing to count, and
    // the column check is skipped. It runs before the sort, so that it looks at the first row as
    // written.
    if (!expected.empty() && static_cast<std::int32_t>(SplitScriptRow(expected.front()).size()) != columns) {
        std::string got = std::to_string(columns) + " columns";
        for (const std::string& r : actual) got += "\n    " + r;
        Fail(head.number, std::to_string(SplitScriptRow(expected.front()).size()) + " columns", got);
        return;
    }
    // Both sides are sorted as text, so 10 comes before 9. That does not matter, as the same order
    // is applied to both and only equality counts.
    if (rowsort) {
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
    }
    if (expected == actual) return;
    // Name the first row that differs, then the whole results.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    std::ostringstream want;
    std::ostringstream got;
    want << "row " << at + 1 << ": " << (at < expected.size() ? expected[at] : "(no row)");
    got << "row " << at + 1 << ": " << (at < actual.size() ? actual[at] : "(no row)");
    want << "\n  all " << expected.size() << " rows:";
    for (const std::string& r : expected) want << "\n    " << r;
    got << "\n  all " << actual.size() << " rows:";
    for (const std::string& r : actual) got << "\n    " << r;
    std::int32_t line = head.number;
    const std::size_t blockLine = separator + 1 + at;
    if (blockLine < block.size()) line = block[blockLine].number;
    Fail(line, want.str(), got.str());
}

std::vector<TScriptFailure> TScriptRun::Run(const std::vector<TBlock>& blocks) {
    engine_ = TORXEngineManager::Create();
    std::size_t first = 0;
    for (; first < blocks.size(); ++first) {
        const TBlock& block = blocks[first];
        // front is valid here because ReadBlocks stores no blank lines and no empty blocks, so a
        // head line has at least one word.
        if (Words(Trim(block.front().text)).front() != "setting") break;
        // Every line of a block that starts with a setting is read as a setting, so several can
        // stand together without blank lines.
        for (const TLine& line : block)
            if (!ApplySetting(line)) return failures_;
    }
    try {
        Start();
    } catch (const std::exception& e) {
        Fail(0, "a started engine with its database", e.what());
        return failures_;
    }
    for (std::size_t b = first; b < blocks.size(); ++b) {
        const TBlock& block = blocks[b];
        const std::string command = Words(Trim(block.front().text)).front();
        // "script" heads two kinds of record: with "query" after it the block has expected rows
        // and goes to RunQuery, otherwise it is run like a statement.
        if (command == "statement" || (command == "script" && !IsQueryHead(block.front().text))) {
            RunStatement(block);
        } else if (command == "query" || command == "script") {
            RunQuery(block);
        } else if (command == "setting") {
            // The engine is already started at this point, so the setting is not applied. The run
            // goes on with the next block.
            Fail(block.front().number, "settings before every other record", block.front().text);
        } else {
            // Here each line is a command of its own, unlike in statements and queries, where the
            // block as a whole is one record.
            for (const TLine& line : block) RunCommand(line);
        }
    }
    return failures_;
}

// ---- registration --------------------------------------------------------------------------------

class TSqlScriptTest : public ::testing::Test {
public:
    explicit TSqlScriptTest(std::string path) : path_(std::move(path)) {}
    void TestBody() override {
        for (const TScriptFailure& failure : RunSqlScript(path_))
            ADD_FAILURE_AT(failure.file.c_str(), failure.line) << "\n  expected: " << failure.expected
                                                               << "\n  actual:   " << failure.actual;
    }

private:
    std::string path_;
};

// Uses the path below root, so that scripts with the same file name in different folders can be
// told apart. With root "sql", the script "sql/join/left-outer.test" becomes "join_left_outer".
// For a script outside root, only the file name without its extension is used. The relation is
// worked out from the text of the paths alone.
std::string TestName(const std::string& script, const std::string& root) {
    std::filesystem::path relative = std::filesystem::path(script).lexically_relative(root);
    std::string text = relative.empty() || relative.string().rfind("..", 0) == 0
                           ? std::filesystem::path(script).stem().string()
                           : relative.replace_extension().string();
    for (char& c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    return text;
}

}  // namespace

// Writes a value as a script expects it. Quotes are added where the bare text would be lost or
// misread in a row: for an empty value, a blank at either end, or a bar. So a|b becomes 'a|b', and
// it's | becomes 'it''s |', while it's alone stays as it is.
std::string ScriptValueText(const std::string& value, bool isNull) {
    if (isNull) return "NULL";
    const bool quoted = value.empty() || value.front() == ' ' || value.back() == ' ' ||
                        value.find('|') != std::string::npos;
    if (!quoted) return value;
    std::string text = "'";
    for (char c : value) {
        if (c == '\'') text += '\'';
        text += c;
    }
    return text + "'";
}

// Splits a row at " | " and takes the quotes off. "7 | 'a | b' | NULL" gives the three fields 7, a
// | b and NULL. The result has at least one field, as an empty row gives a single empty one.
std::vector<std::string> SplitScriptRow(const std::string& row) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (true) {
        std::string field;
        if (i < row.size() && row[i] == '\'') {
            for (++i; i < row.size(); ++i) {
                if (row[i] == '\'') {
                    if (i + 1 < row.size() && row[i + 1] == '\'') {
                        field += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += row[i];
            }
            // The search starts behind the closing quote, so a separator inside the quotes does
            // not split the field.
            const std::size_t next = row.find(" | ", i);
            fields.push_back(field);
            if (next == std::string::npos) break;
            // Skips the three characters of the separator. After a trailing separator i equals the
            // row size, and the next round adds one last empty field.
            i = next + 3;
        } else {
            const std::size_t next = row.find(" | ", i);
            fields.push_back(row.substr(i, next == std::string::npos ? std::string::npos : next - i));
            if (next == std::string::npos) break;
            i = next + 3;
        }
    }
    return fields;
}

// A * at the end of the expected text makes it a prefix: "Table*" matches "Table Orders not
// found", and a lone * matches any message. Elsewhere a * is an ordinary character. An actual
// message shorter than the prefix does not match.
bool ScriptMessageMatches(const std::string& expected, const std::string& actual) {
    if (!expected.empty() && expected.back() == '*')
        return actual.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
    return expected == actual;
}

std::vector<TScriptFailure> RunSqlScript(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) return {{path, 0, "a readable script", "the file cannot be read"}};
    const std::vector<TBlock> blocks = ReadBlocks(input);
    TScriptRun run(path);
    return run.Run(blocks);
}

// A folder is searched with its subfolders for .test files. Any other path is returned as it is,
// whatever its extension and even if it does not exist; RunSqlScript then reports that it cannot
// be read.
std::vector<std::string> FindSqlScripts(const std::string& path) {
    std::vector<std::string> scripts;
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error))
            if (entry.is_regular_file() && entry.path().extension() == ".test") scripts.push_back(entry.path().string());
        // Directory iteration has no defined order, so the sort keeps the order of the tests the
        // same between runs.
        std::sort(scripts.begin(), scripts.end());
    } else {
        scripts.push_back(path);
    }
    return scripts;
}

// Has to be called before RUN_ALL_TESTS, as GoogleTest requires for RegisterTest. The factory
// captures the path by value because it runs long after this loop, and GoogleTest deletes the test
// object it returns.
void RegisterSqlScriptTests(const std::vector<std::string>& scripts, const std::string& root) {
    for (const std::string& script : scripts) {
        const std::string name = TestName(script, root);
        ::testing::RegisterTest("SqlScript", name.c_str(), nullptr, nullptr, script.c_str(), 1,
                                [script]() -> ::testing::Test* { return new TSqlScriptTest(script); });
    }
}

// Lets other tests run one statement and get its rows in the text form of the scripts. Nothing is
// caught here, so an engine error reaches the caller. A statement without a result cursor gives an
// empty list.
std::vector<std::string> QueryRows(TORXLocalDatabaseManager& db, const std::string& sql) {
    std::vector<std::string> rows;
    std::int64_t affected = 0;
    std::int32_t columns = 0;
    Execute(db, sql, affected, &rows, &columns);
    return rows;
}

}  // namespace halvo::testing
