// The security dialogs of a data set: the user manager and user entry, the
// group manager, group entry and group select, the group permission grid
// and the security set-up that leads to them. Each is made by its show
// routine with the given owner, shown modally once and freed; all are
// centred each time and store no position. Users, groups and permissions
// are read and written through the data layer's routines (sbsecurity.h,
// sbpermissiongrid.h) on the data set's database and session names.
//
// Protected names: the user "Administrator" cannot be deleted, the group
// "Administrators" cannot be deleted nor taken from that user, and keeps
// "Security Setup" in the permission grid.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sbdialogs.h"

class QAction;
class QListWidget;

namespace halvo {

class TORXSession;
class TsbEdit;
class TsbMemTable;
class tSBquery;
class tsbdbgrid;
class TsbPermissionGridView;
namespace dbfw {
class DataSource;
}

// Where a dialog works: the program's registry key (passed on only), the
// data set's database name and the session's name.
struct TsbSecurityContext {
    std::string RegistryKey;
    std::string DatabaseName;
    std::string SessionName;
};

// Caption "Security Setup": the users, groups and permissions buttons and
// seven lines of explanation.
class TformSecuritySetup : public TsbStartupDialog {
    Q_OBJECT

public:
    TformSecuritySetup(QWidget* parent, TsbSecurityContext context);
    QPushButton* btnClose;
    QPushButton* btnUsers;
    QPushButton* Button1;
    QPushButton* btnPermissions;

private:
    TsbSecurityContext context_;
};

// Caption "Security Setup": the data set's users with their groups.
class TformUserManager : public TsbStartupDialog {
    Q_OBJECT

public:
    TformUserManager(QWidget* parent, TsbSecurityContext context);
    ~TformUserManager() override;
    std::unique_ptr<TsbMemTable> mtblUser;
    tsbdbgrid* grUser;
    QPushButton* btnClose;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btndelete;
    QPushButton* Button1;
    QPushButton* btnPermissions;

    void LoadUserList();

private:
    void EditUser(bool isNew);
    void DeleteCurrentUser();
    bool HasRow();

    TsbSecurityContext context_;
    std::unique_ptr<dbfw::DataSource> dsUser_;
    std::unique_ptr<tSBquery> engineUsers_;
    std::unique_ptr<tSBquery> dataSetUsers_;
};

// Caption "User Entry": name, description, groups and the password.
class TformUserEntry : public TsbStartupDialog {
    Q_OBJECT

public:
    TformUserEntry(QWidget* parent, TsbSecurityContext context, std::string protectedGroup,
                   std::string protectedUser);
    TsbEdit* edUser;
    TsbEdit* edDescr;
    QListWidget* lbGroups;
    QPushButton* btnAddGroup;
    QPushButton* btnDeleteGroup;
    QPushButton* btnSetPassword;
    QPushButton* btnSave;
    QPushButton* btnCancel;

    // Fills the dialog for an existing user (a non-empty name) or a new one.
    void Fill(const std::string& user, const std::string& description, const std::vector<std::string>& groups);
    std::vector<std::string> Groups() const;
    bool PasswordSet() const { return passwordSet_; }
    const std::string& NewPassword() const { return newPassword_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SaveClick();
    void AddGroupClick();
    void DeleteGroupClick();
    void SetPasswordClick();

    TsbSecurityContext context_;
    std::string protectedGroup_;
    std::string protectedUser_;
    std::string newPassword_;
    bool passwordSet_ = false;
};

// Caption "Group Manager": the data set's groups.
class TformGroupManager : public TsbStartupDialog {
    Q_OBJECT

public:
    TformGroupManager(QWidget* parent, TsbSecurityContext context);
    ~TformGroupManager() override;
    std::unique_ptr<TsbMemTable> mtblGroup;
    tsbdbgrid* grGroup;
    QPushButton* btnClose;
    QPushButton* btnAdd;
    QPushButton* btndelete;

    void LoadGroups();

private:
    void EditGroup();
    void DeleteCurrentGroup();

    TsbSecurityContext context_;
    std::unique_ptr<dbfw::DataSource> dsGroup_;
};

// Caption "Group Entry".
class TformGroupEntry : public TsbStartupDialog {
    Q_OBJECT

public:
    explicit TformGroupEntry(QWidget* parent);
    TsbEdit* edGroup;
    QPushButton* btnSave;
    QPushButton* btnCancel;
};

// Caption "Group Select": the groups a user does not have yet.
class TformGroupSelect : public TsbStartupDialog {
    Q_OBJECT

public:
    TformGroupSelect(QWidget* parent, const std::vector<std::string>& held, const TsbSecurityContext& context);
    QListWidget* lbGroups;
    QPushButton* btnAdd;
    QPushButton* btnCancel;
    std::vector<std::string> Selected() const;
};

// Caption "Group Permissions": one row per task and action, one check box
// column per group.
class TformGroupPermissions : public TsbStartupDialog {
    Q_OBJECT

public:
    TformGroupPermissions(QWidget* parent, TsbSecurityContext context);
    ~TformGroupPermissions() override;
    std::unique_ptr<TsbMemTable> mtblPerm;
    TsbPermissionGridView* grGroup;
    QAction* SelectAll;
    QAction* UnselectAll;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void Load();
    // Sets the current group column of every row (the row kept).
    void SetCurrentColumn(bool value);

private:
    TsbSecurityContext context_;
    std::unique_ptr<dbfw::DataSource> dsPerm_;
};

// The show routines; each returns whether its dialog ended with OK.
bool ShowSecuritySetup(QWidget* owner, const std::string& registryKey, const std::string& databaseName,
                       bool saveOnly, const std::string& sessionName);
bool ShowUserManager(QWidget* owner, const std::string& registryKey, const std::string& databaseName,
                     const std::string& sessionName);
bool ShowUserEntry(QWidget* owner, std::string& user, std::string& password, std::vector<std::string>& groups,
                   const std::string& sessionName, const std::string& databaseName,
                   const std::string& protectedGroup, const std::string& protectedUser,
                   const std::string& registryKey, std::string& description);
bool ShowGroupManager(QWidget* owner, const std::string& registryKey, const std::string& databaseName,
                      const std::string& sessionName);
bool ShowGroupEntry(QWidget* owner, std::string& group, const std::string& registryKey);
bool ShowGroupSelect(QWidget* owner, std::vector<std::string>& groups, const std::string& databaseName,
                     const std::string& sessionName);
// Shown: true when the user saved; not shown: the grid is loaded and saved
// at once (no window is made) and the answer is true.
bool ShowGroupPermissions(QWidget* owner, const std::string& registryKey, const std::string& databaseName,
                          bool show, const std::string& sessionName);

// The texts of the user manager's and user entry's refusals.
std::string CannotDeleteText(const std::string& name);
std::string UserExistsText(const std::string& name);

// Registers the security set-up with the main window and the save-only
// mode with the Open Data Set dialog.
void InstallSecurityForms();

}  // namespace halvo
