// The data module's services: settings, counter numbers, the existence
// test, the page-image table number and the permission check.
#include "dmsbmain.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "dbfw_errors.h"
#include "hlvcreatedata.h"
#include "orxcomps_session.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"
#include "sbdatabase.h"
#include "sbprompts.h"
#include "sbquery.h"
#include "sbsecurity.h"
#include "sbsystem.h"
#include "sbtable.h"

namespace halvo {

namespace {

constexpr char kSettingField[] = "Setting";
constexpr char kValueField[] = "Value";

void OpenWithText(tSBquery& query, const std::string& text) {
    query.SQL().Clear();
    query.Close();
    query.SetSQL(text);
    query.Open();
}

// Moves the settings query to the key's row (letter case ignored).
bool LocateSetting(tSBquery& query, const std::string& key) {
    return query.Locate(kSettingField, TORXVariant{key}, dbfw::loCaseInsensitive);
}

bool ReadSetting(tSBquery& query, const std::string& key, std::string& text) {
    if (!LocateSetting(query, key)) return false;
    text = query.FieldByName(kValueField).AsString();
    return true;
}

void WriteSetting(tSBquery& query, const std::string& key, const std::string& text) {
    if (LocateSetting(query, key)) {
        query.Edit();
    } else {
        query.Append();
        query.FieldByName(kSettingField).SetAsString(key);
    }
    query.FieldByName(kValueField).SetAsString(text);
    query.Post();
}

void CloseQuietly(tsbtable& table) {
    try {
        table.Close();
    } catch (...) {
    }
}

}  // namespace

// ------------------------------------------------------------ settings

void TformdmSbMain::OpenSettings() { OpenWithText(*qrySettings, "Select * From Settings"); }

bool TformdmSbMain::GetSetting(const std::string& key, std::string& text) {
    if (!qrySettings->Active()) OpenSettings();
    return ReadSetting(*qrySettings, key, text);
}

bool TformdmSbMain::GetSettingFloat(const std::string& key, double& value) {
    std::string text;
    if (!GetSetting(key, text) || text.empty()) return false;
    value = qrySettings->FieldByName(kValueField).AsFloat();
    return true;
}

bool TformdmSbMain::GetSettingBool(const std::string& key, bool& value) {
    std::string text;
    if (!GetSetting(key, text) || text.empty()) return false;
    value = qrySettings->FieldByName(kValueField).AsBoolean();
    return true;
}

void TformdmSbMain::SetSetting(const std::string& key, const std::string& text) {
    if (!qrySettings->Active()) OpenSettings();
    WriteSetting(*qrySettings, key, text);
}

void TformdmSbMain::OpenRootSettings() {
    qryRootSettings->SetSessionName(hlvSessionMain->SessionName());
    qryRootSettings->SetDatabaseName(hlvMainRootDatabase->DatabaseName());
    OpenWithText(*qryRootSettings, "Select * From \"Settings\"");
}

bool TformdmSbMain::GetRootSetting(const std::string& key, std::string& text) {
    if (!qryRootSettings->Active()) OpenRootSettings();
    return ReadSetting(*qryRootSettings, key, text);
}

bool TformdmSbMain::GetRootSettingInt(const std::string& key, std::int32_t& value) {
    std::string text;
    if (!GetRootSetting(key, text) || text.empty()) return false;
    value = qryRootSettings->FieldByName(kValueField).AsInteger();
    return true;
}

void TformdmSbMain::SetRootSetting(const std::string& key, const std::string& text) {
    if (!qryRootSettings->Active()) OpenRootSettings();
    WriteSetting(*qryRootSettings, key, text);
}

// ------------------------------------------------------------ rows and counters

bool TformdmSbMain::RecordExists(const std::string& table, const std::string& field, std::int32_t kind,
                                 const std::string& value) {
    qryDoesExist->Close();
    const std::string column = QuoteSQLName(field);
    TORXVariant parameter = value;
    if (kind == 2 || kind == 3) {
        // Numbers: read before anything runs.
        if (IsInt64Text(value))
            parameter = TextToInt64(value);
        else
            parameter = TextToDouble(value);
    }
    qryDoesExist->SQL().Clear();
    qryDoesExist->SetSQL("Select " + column + " From " + table + "\n" +
                         (kind == 1 ? "Where (" + column + ")= (:Value)" : "Where " + column + "= :Value"));
    qryDoesExist->ParamByName("Value").SetValue(parameter);
    qryDoesExist->Open();
    return !qryDoesExist->IsEmpty();
}

std::int32_t TformdmSbMain::NextUniqueNumber(const std::string& table, const std::string& field,
                                             std::int32_t waitMs, std::int32_t attempts) {
    return NextUniqueNumbers(table, field, 1, waitMs, attempts);
}

std::int32_t TformdmSbMain::NextUniqueNumbers(const std::string& table, const std::string& field, std::int32_t count,
                                              std::int32_t waitMs, std::int32_t attempts) {
    if (count < 1) count = 1;
    std::int32_t failures = 0;
    for (;;) {
        try {
            tblGenUnique->Close();
            tblGenUnique->SetTableName(table);
            tblGenUnique->Open();
            std::int32_t first = 1;
            if (tblGenUnique->IsEmpty()) {
                tblGenUnique->Append();
            } else {
                const std::int32_t last = tblGenUnique->FieldByName(field).AsInteger();
                if (last > std::numeric_limits<std::int32_t>::max() - count)
                    dbfw::RaiseDatabaseError("The counter " + table + " is exhausted");
                first = last + 1;
                tblGenUnique->Edit();
            }
            tblGenUnique->FieldByName(field).SetAsInteger(first + (count - 1));
            tblGenUnique->Post();
            tblGenUnique->Close();
            return first;
        } catch (const std::exception&) {
            CloseQuietly(*tblGenUnique);
            if (++failures >= attempts) {
                sbShowMessage("There was a problem retrieving the next " + field + "\r\nPlease exit " +
                              kApplicationTitle + " and try again.");
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        }
    }
}

void TformdmSbMain::DocumentImageTableNumber(const std::string& folder, std::string& number) {
    const std::string answer = hlvSessionMain->GetImageTableNumber(folder);
    if (answer.empty()) {
        number = "1";
        return;
    }
    const std::int32_t value = TextToInteger(answer);
    if (value >= 0) {
        number = answer;
        return;
    }
    // -N - 987: table N has no file yet.
    const std::int64_t table = std::llabs(static_cast<std::int64_t>(value) + 987);
    number = std::to_string(table);
    // A table that could not be made whole (or that keeps Public's
    // privileges) takes no pages.
    if (!CreateTableByName("DocumentImage" + number, *hlvMainDatabase))
        dbfw::RaiseDatabaseError("The page-image table DocumentImage" + number + " could not be created");
}

// ------------------------------------------------------------ permissions

bool TformdmSbMain::CheckPermission(const std::string& task, const std::string& action, bool showDenied) {
    const std::string sessionName = hlvSessionMain->SessionName();
    std::string groupText;
    if (OverrideSecurity)
        groupText = OverrideGroups;
    else
        GetUserGroups(hlvMainDatabase->DatabaseName(), sessionName, hlvMainDatabase->Username(), groupText);
    std::vector<std::string> groups;
    SplitToList(groupText, ";", groups);
    if (groups.empty()) {
        // The logged-in user's "User" row went, or its groups were taken
        // away, at another desk meanwhile: the user is told once, and the
        // program goes back to the login (UserGone), instead of every
        // action doing nothing without a word.
        if (!OverrideSecurity && !userGoneShown_) {
            userGoneShown_ = true;
            sbShowMessage("User " + hlvMainDatabase->Username() + " " + kUserGoneText);
            if (UserGone) UserGone();
        }
        return false;
    }

    // One group that allows is enough; a denial counts only when no group
    // allows.
    bool anyRow = false;
    for (const std::string& group : groups) {
        bool allowed = false;
        if (LookupPermission(task, action, group, *qryPerm, allowed)) {
            if (allowed) return true;
            anyRow = true;
        }
    }
    if (!anyRow) {
        sbShowMessage(kPermissionsNotSetText);
        return false;
    }
    if (!showDenied) return false;

    std::string overrideUser;
    const std::array<std::string, 4> lines{"Permission Denied", "User:  " + hlvMainDatabase->Username(),
                                           "Group: " + groupText, "Task:  " + action + " " + task};
    if (!sbShowAccessDenied(lines, hlvMainDatabase->DatabaseName(), sessionName, overrideUser)) return false;
    GetUserGroups(hlvMainDatabase->DatabaseName(), sessionName, overrideUser, OverrideGroups);
    OverrideSecurity = true;
    if (CheckPermission(task, action, true)) {
        OverrideUserName = overrideUser;
        OverrideSecurity = true;
        sbShowOverrideBanner(true);
        return true;
    }
    OverrideUserName.clear();
    OverrideGroups.clear();
    OverrideSecurity = false;
    sbShowOverrideBanner(false);
    return false;
}

}  // namespace halvo
