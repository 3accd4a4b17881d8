// The SQL script harness: data-driven tests of the local engine. A script
// file (".test") is a list of records separated by blank lines; a line
// starting with "#" is a comment. Each file runs on a fresh engine in a
// temporary folder, with a session "main" logged in as the administrator
// and a new database "Script" open in it; the test migrator modules lie in
// the engine's modules folder ("modules/testmigrator.so" and
// "modules/testmigrator_failindex.so").
//
//   setting <name> <value>          an engine setting, applied before the
//                                   engine's first session (only before any
//                                   other record)
//   statement ok                    then one statement on the following
//   statement count <n>             lines up to the blank line; count
//   statement error <code> [<msg>]  checks the rows affected, error the
//                                   code and the raw message (a final "*"
//                                   matches any rest)
//   query [rowsort]                 a SELECT, a line "----", then the
//                                   expected rows: values joined by " | ",
//                                   NULL as NULL, a value that is empty, has
//                                   leading or trailing blanks or holds "|"
//                                   in single quotes (inner quotes doubled);
//                                   rowsort sorts both sides by their text
//   script ok                       then a procedural SQL script (SCRIPT
//   script error <code> [<msg>]     ... BEGIN ... END) on the following
//   script query [rowsort]          lines, run through PrepareScript; query
//                                   has a line "----" and the rows of the
//                                   script's result cursor as for query
//   transaction start [<table>, ...] [timeout <ms>]
//   transaction commit [noflush]
//   transaction rollback            the database manager's operations
//   session <name>                  switches to a session of the same
//                                   engine, made on first use like "main"
//   database <name>                 opens that database in the current
//                                   session for the later statements
//   close <database>                the current session gives back its
//                                   handle of that database (opened by a
//                                   "database" record), so that another
//                                   operation can have it alone; when it was
//                                   the current one, "Script" is current
//                                   again
//   login <user> <password>         closes the session's database, logs out,
//                                   logs in and opens it again as that user
//   logout                          logs out; the handles stay
//   grant <privilege> on <kind> <name> to <grantee>
//   revoke <privilege> on <kind> <name> from <grantee>
//                                   a privilege ("Select" ... "All") on a
//                                   table, view, procedure or function of
//                                   the current database, or on a database
//                                   or store
// The one-line records (transaction, session, database, close, login, logout,
// grant, revoke) may
// end with "error <code> [<message>]"; several of them may share a block.
//
// A failure names the file and line with what was expected and what came;
// the later records still run.
//
// Ownership: the runner owns its engine, sessions and folder for the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {
class TORXLocalDatabaseManager;
}

namespace halvo::testing {

// One failed expectation of a script.
struct TScriptFailure {
    std::string file;
    std::int32_t line = 0;
    std::string expected;
    std::string actual;
};

// The text form of a value in expected rows: NULL as NULL, a value that is
// empty, has leading or trailing blanks or holds "|" in single quotes with
// inner quotes doubled, any other as it is.
std::string ScriptValueText(const std::string& value, bool isNull);
// The fields of an expected row (quotes removed); the row's column count is
// their number.
std::vector<std::string> SplitScriptRow(const std::string& row);
// Whether an error message matches the expected one: equal, or equal up to
// a final "*" in the expected one.
bool ScriptMessageMatches(const std::string& expected, const std::string& actual);

// The rows of a query on the database as the scripts write them.
std::vector<std::string> QueryRows(TORXLocalDatabaseManager& db, const std::string& sql);

// Runs every record of the script file and answers its failures; a file
// that cannot be read is one failure.
std::vector<TScriptFailure> RunSqlScript(const std::string& path);

// The script files a path names: the file itself, or every ".test" file
// under a folder (sorted).
std::vector<std::string> FindSqlScripts(const std::string& path);
// Registers one GoogleTest case "SqlScript.<name>" per script; the name is
// the path below root without ".test", every other character than a letter,
// digit or "_" made "_".
void RegisterSqlScriptTests(const std::vector<std::string>& scripts, const std::string& root);

}  // namespace halvo::testing
