// `TformdmSbMain`, the archive's data module, without a display: the
// process's engine component, its one remote session, the root-data and
// data-set database components, the engine's configuration database and
// the helper queries, with the shared services every archive form calls:
// the data set's and the root data's settings, counter numbers, the
// existence test, the page-image table number and the permission check.
//
// Every helper query is live (request-sensitive) and stamps the audit
// columns. The data-set helpers take the current data set's names when they
// open (automatic binding); the root settings always work on the root
// database, and the engine-user query on "ConfigurationHalvo".
//
// Security override: after another user lifted a denial in the Access
// Denied notice, the override's groups decide every check until
// `ClearSecurityOverride`.
//
// Keep-alive: `Timer1` (10,000 ms, running from creation) asks the server
// for its date and time (request 303) while the session is connected and
// nothing while it is not. A failure goes to the application's exception
// handler; while that shows one failure, later ones show nothing, so a
// server that stays down never stacks error dialogs. A server that answers
// but no longer knows the session (it was restarted) gets a new login
// instead (RestoreSession).
//
// Messages and the Access Denied notice go through the registered prompts
// (sbprompts.h). Engine errors rise as EORXError. User-interface thread
// only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbfw_component.h"
#include "sbdbfunct.h"

class QTimer;

namespace halvo {

class TORXEngine;
class TORXSession;
class TORXDatabase;
class tsbdatabase;
class tSBquery;
class tsbtable;

// The program's title, shown in its messages.
inline constexpr char kApplicationTitle[] = "Halvo Document Archive";
// The session's name and the seconds a remote request may take.
inline constexpr char kMainSessionName[] = "HlvSessionMainRemote";
inline constexpr std::int32_t kMainRemoteTimeout = 300;
// The keep-alive's interval.
inline constexpr int kKeepAliveInterval = 10000;
// The permission check's message when no group has a row for the task.
inline constexpr char kPermissionsNotSetText[] = "Permissions have not been set.  Please run Security Setup.";
// Said once when a session the server no longer knew was logged in anew.
inline constexpr char kConnectionRestoredText[] = "The connection to the server was restored.";
// Said (after "User <name> ") when the logged-in user was removed from the
// data set, or lost every group, at another desk.
inline constexpr char kUserGoneText[] =
    "no longer has permission to access this Data Set.  Please log in again.";
// The engine's code for a session the server no longer knows (a restarted
// server).
inline constexpr std::int32_t kSessionGoneErrorCode = 1107;

class TformdmSbMain : public dbfw::Component {
public:
    // programPath: the program file whose folder receives the engine's
    // configuration when the engine first starts (empty: the running
    // program's).
    explicit TformdmSbMain(dbfw::Component* owner = nullptr, const std::string& programPath = {});
    ~TformdmSbMain() override;

    // --- components (owned by the module) ---
    TORXEngine* ClientEngine = nullptr;
    TORXSession* hlvSessionMain = nullptr;
    tsbdatabase* hlvMainRootDatabase = nullptr;
    tsbdatabase* hlvMainDatabase = nullptr;
    TORXDatabase* dbUsers = nullptr;
    tSBquery* qryConfigDatabaseUsers = nullptr;
    tSBquery* qryCurrentDataUsers = nullptr;
    tSBquery* qryDoesExist = nullptr;
    tSBquery* qrySettings = nullptr;
    tSBquery* qryRootSettings = nullptr;
    tSBquery* qryPerm = nullptr;
    tsbtable* tblGenUnique = nullptr;
    tSBquery* qryEditSingle = nullptr;
    tSBquery* qrySearch = nullptr;
    tSBquery* qryCount = nullptr;
    // The keep-alive timer (Timer1Timer); tests may change its interval.
    QTimer* Timer1 = nullptr;

    // --- state ---
    bool OverrideSecurity = false;
    std::string OverrideGroups;     // the override's groups, joined with ";"
    std::string OverrideUserName;
    std::string RootDataPath;
    bool Quit = false;
    bool NoAutoOpen = false;
    // The link keys and the port the session's connect applies: the keys
    // of the machine-wide settings (ReadLinkSettings, read when the module
    // is made; the built-in ones where the settings name none) and the
    // fixed configuration's port, unless a caller changes them.
    TsbLinkSettings Link;
    std::int32_t RemotePort = kFixedServerPort;

    // --- handlers and module routines ---
    void ClientEngineBeforeStart();
    void hlvSessionMainBeforeConnect();
    void ClearSecurityOverride();
    // Binds the helpers to the session and the two databases.
    void BindHelperQueries();
    // The keep-alive: request 303 while the session is connected. When
    // the server answers but no longer knows the session, the session is
    // restored (RestoreSession) instead of the error being shown.
    void Timer1Timer();

    // --- a server that lost the session (restarted) ---
    // Whether the error says the server no longer knows the session.
    static bool SessionGone(std::exception_ptr error);
    // Logs in anew and reopens what was open, through `Reconnect` (set by
    // the dialog that opened the data set: the same engine login, archive
    // user and data set, through its own open path). A session that
    // answers the keep-alive's request (restored meanwhile) is left as it
    // is. Otherwise the listeners' Before runs first (the session's
    // datasets are still open), then the datasets with an unposted row
    // close as they stand (the server cannot cancel a row of a session it
    // no longer knows) and the session closes, then Reconnect, then, when
    // it succeeded, the listeners' After and the message
    // kConnectionRestoredText, once. Whether the session is back; errors
    // of Reconnect go on to the caller.
    bool RestoreSession();
    // Connects again after the session closed; the argument says whether
    // the data set was open.
    std::function<bool(bool)> Reconnect;
    // Forms that keep or reopen data across a restore; removed by owner.
    void AddSessionListener(const void* owner, std::function<void()> before, std::function<void()> after);
    void RemoveSessionListener(const void* owner);
    // Closes exactly the module's `tSBquery`s (not descendants, not the
    // counter table), disconnects the data set, the root data and the
    // session, and sets the quit flag. Also run when the module goes.
    void CloseAll();
    // Disconnects the open data set (the main window's "Open Data Set").
    void CloseMainDatabase();
    // The program file this module configures the engine for.
    std::string ProgramPath() const;

    // --- data-set settings ("Settings"); keys compared ignoring case ---
    void OpenSettings();
    bool GetSetting(const std::string& key, std::string& text);
    // False also for an empty value; "." is the decimal point.
    bool GetSettingFloat(const std::string& key, double& value);
    // False also for an empty value; "True"/"False" in any letter case,
    // another text raises the field's conversion error.
    bool GetSettingBool(const std::string& key, bool& value);
    void SetSetting(const std::string& key, const std::string& text);

    // --- root settings, always on the root database ---
    void OpenRootSettings();
    bool GetRootSetting(const std::string& key, std::string& text);
    bool GetRootSettingInt(const std::string& key, std::int32_t& value);
    void SetRootSetting(const std::string& key, const std::string& text);

    // Whether the table holds a row whose field equals the value: kind 1
    // and 0 (and any other but 2 and 3) compare text, kinds 2 and 3 take the
    // value as a number (another text raises the conversion error and
    // nothing runs).
    bool RecordExists(const std::string& table, const std::string& field, std::int32_t kind,
                      const std::string& value);
    // The next number of a counter table, drawn under its exclusive open;
    // each failure waits waitMs and tries again, the last of `attempts`
    // shows the failure and gives 0.
    std::int32_t NextUniqueNumber(const std::string& table, const std::string& field, std::int32_t waitMs = 1000,
                                  std::int32_t attempts = 20);
    // As NextUniqueNumber, but takes `count` consecutive numbers in one
    // draw and gives the first of them (the counter then holds the last).
    std::int32_t NextUniqueNumbers(const std::string& table, const std::string& field, std::int32_t count,
                                   std::int32_t waitMs = 1000, std::int32_t attempts = 20);
    // The number of the page-image table that takes new images in the data
    // set's folder on the server, creating that table when its file does
    // not exist yet (a table that cannot be created whole, its Public
    // privileges revoked, raises the database error "The page-image table
    // DocumentImage<n> could not be created").
    void DocumentImageTableNumber(const std::string& folder, std::string& number);
    // Whether the logged-in user (or the override) may perform the action on
    // the task; with showDenied a denial shows the Access Denied notice. A
    // user without groups (the "User" row removed or its groups taken away
    // while logged in) is false: the first such check after a connect says
    // so ("User <name> " + kUserGoneText) and runs UserGone.
    bool CheckPermission(const std::string& task, const std::string& action, bool showDenied);
    // Takes the program back to the login after kUserGoneText (set by the
    // main window while it shows).
    std::function<void()> UserGone;

private:
    struct TSessionListener {
        const void* Owner;
        std::function<void()> Before;
        std::function<void()> After;
    };
    std::string programPath_;
    std::unique_ptr<QTimer> timer1_;
    bool keepAliveFailureShown_ = false;
    // kUserGoneText was shown since the last connect (BindHelperQueries).
    bool userGoneShown_ = false;
    bool restoring_ = false;
    std::vector<TSessionListener> sessionListeners_;
};

}  // namespace halvo
