// The archive's users, groups and permissions: the engine users that
// mirror the archive's users, the "User", "Group" and "Permission" tables
// of a data set, the permission grid of the security forms and the task
// name of a list or table.
//
// Every archive user is an engine user of the same name in capitals; the
// engine's user store keeps the only copy of the password: the "Password"
// column of a data set's "User" table is written empty, and passwords are
// read from and checked against the engine user. No routine puts a
// password into a message or an error text.
//
// Values reach the engine as query parameters; the user statements (CREATE,
// ALTER, DROP USER, GRANT) quote names as the engine's SQL writer does and
// texts through TORXEngine::QuoteSQLString, so no value can change what a
// statement does.
//
// Engine errors of the statements rise as EORXError; nothing is retried.
#pragma once

#include <string>
#include <vector>

namespace halvo {

class TORXQuery;
class TsbMemTable;

// The protected names of the seed rows.
inline constexpr char kAdministratorUser[] = "Administrator";
inline constexpr char kAdministratorsGroup[] = "Administrators";

// --- engine users, through a query on the configuration database ---

// Whether the engine lists the user (name in capitals); the query is
// closed again.
bool EngineUserExists(TORXQuery& query, const std::string& name);
// The engine user's password and description; both empty without the
// user. The query is closed again.
void ReadEngineUser(TORXQuery& query, const std::string& name, std::string& password, std::string& description);
// Creates the engine user (granting "Administrators" with the flag) or
// changes its password and description (revoking "Administrators" without
// the flag); then, with a data-set query on
// the "User" table's database, edits or appends the user's row: "User
// Code" in capitals, "Description", "Group" = the group text, "Inactive"
// False and "Password" empty.
void SaveUser(TORXQuery& engineQuery, TORXQuery* dataSetQuery, const std::string& userName, bool administrator,
              const std::string& groupText, const std::string& password, const std::string& description);
// Whether the engine's "UserRoles" lists the role as granted to the user
// (name in capitals); the query is closed again.
bool EngineUserHoldsRole(TORXQuery& query, const std::string& user, const std::string& role);
// With the drop flag drops the engine user when it exists; with a data-set
// query deletes the user's "User" row, never the one of "Administrator".
void DeleteUser(TORXQuery& engineQuery, TORXQuery* dataSetQuery, const std::string& userName, bool drop);

// --- a data set's users and groups ---

// Whether the "User" table holds the user (in capitals) on the query's
// database; false for no query. The query is left open.
bool UserRowExists(TORXQuery* query, const std::string& user);
// The routines below run one statement through a query of their own on the
// database and session names given.
// Appends the group unless a row holds it (letter case ignored).
void AddGroup(const std::string& databaseName, const std::string& sessionName, const std::string& group);
// Deletes every "Group" row of the group.
void DeleteGroupRows(const std::string& databaseName, const std::string& sessionName, const std::string& group);
// Adds every group's name, or every user's code, to the list.
void ListGroups(const std::string& databaseName, const std::string& sessionName, std::vector<std::string>& list);
void ListUsers(const std::string& databaseName, const std::string& sessionName, std::vector<std::string>& list);
// The user's "Description" and "Group" (the group text); empty without a
// row.
void GetUserDescription(const std::string& databaseName, const std::string& sessionName, const std::string& user,
                        std::string& text);
void GetUserGroups(const std::string& databaseName, const std::string& sessionName, const std::string& user,
                   std::string& text);
// The engine user's password, read through the session's database
// component "ConfigurationHalvo" (empty without an engine user); the data
// set's name is not used.
void GetUserPassword(const std::string& databaseName, const std::string& sessionName, const std::string& user,
                     std::string& text);
// True only when the data set holds the user's row and the engine user's
// password is not empty and equals the password exactly.
bool ValidateUserPassword(const std::string& databaseName, const std::string& sessionName, const std::string& user,
                          const std::string& password);

// --- permissions ---

// The "Permission" row of the task, action and group through the query:
// true when found, with its "Allow Action".
bool LookupPermission(const std::string& task, const std::string& action, const std::string& group,
                      TORXQuery& query, bool& allowed);
// Whether the task and action open the security forms ("System" /
// "Security Setup": the user, group and permission forms lie behind it).
bool IsSecurityTask(const std::string& task, const std::string& action);
// A group's permission where none was saved: every task is allowed except
// the security tasks, which only "Administrators" hold by default (so a
// group cannot give itself back a right it lost; an administrator may
// still grant them).
bool DefaultPermission(const std::string& task, const std::string& action, const std::string& group);
// Fills the group's column of the grid table ("Task", "Action" and one
// Boolean column per group) for every task and action offered: the
// permission row's value, DefaultPermission where none was saved. The rows are located
// by task and action (letter case ignored) or appended, in the order the
// tasks are offered; the document categories add a task "Document <name>"
// each (none without a list).
void BuildPermissionGrid(const std::string& group, TsbMemTable& grid, TORXQuery& permissionQuery,
                         const std::vector<std::string>* categoryNames);
// The tasks and actions the grid offers, in order, as (task, action).
std::vector<std::pair<std::string, std::string>> PermissionTasks(const std::vector<std::string>* categoryNames);
// The task of a list or table name for the action ("&" and blanks
// removed, then the archive's names; empty for "rbitem" with "View").
void TaskNameForTable(const std::string& name, const std::string& action, std::string& task);
// Binary search of a list sorted ignoring letter case (as the current
// login's groups are).
bool SortedListContains(const std::vector<std::string>& list, const std::string& text);

}  // namespace halvo
