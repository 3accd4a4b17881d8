// The security dialogs: users, groups, group permissions and the set-up.
#include "sbsecurityforms.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "hlvcreatedata.h"
#include "orxcomps_session.h"
#include "qttext.h"
#include "sbdatasource.h"
#include "sbdbfunct.h"
#include "sbdbgrid.h"
#include "sbedit.h"
#include "sblogin.h"
#include "sbmainhooks.h"
#include "sbmemtable.h"
#include "sbpermissiongrid.h"
#include "sbpermissiongridview.h"
#include "sbprogramhooks.h"
#include "sbquery.h"
#include "sbsecurity.h"
#include "sbsystem.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Runs the modal dialogs that keep the users, groups and group permissions of a data set. The Show
// routines build a dialog from the owner, key, data set and session, run it and pass entered
// values back only after OK. The user and group managers copy the stored lists into an in-memory
// table behind a grid; a change goes to the stored data first and then to the matching row, so the
// list needs no reload. The permission grid works the other way: edits stay in its table until
// Save writes them. InstallSecurityForms connects the set-up to the program's hooks.
constexpr int kUserNameLength = 15;
constexpr int kDescriptionLength = 30;
constexpr int kGroupNameLength = 15;

QString Q(const std::string& text) { return TextToQString(text); }
// Text that cannot be converted comes back empty, so callers that test for an empty name catch
// this case as well.
std::string T(const QString& text) { return QStringToText(text).value_or(std::string()); }

// Gives the form in which a user's groups are saved and shown: {"Sales", "Stock"} becomes
// "Sales;Stock", and no groups give an empty text. EditUser splits it at ";" again, so a group
// name must not contain one.
std::string JoinGroups(const std::vector<std::string>& groups) {
    std::string text;
    for (const std::string& group : groups) text += (text.empty() ? "" : ";") + group;
    return text;
}

// Makes a query for the given data set and session, owned by the caller. The automatic choice of
// both is switched off before the names are set.
std::unique_ptr<tSBquery> NamedQuery(const std::string& databaseName, const std::string& sessionName) {
    auto query = std::make_unique<tSBquery>();
    query->SetRequestSensitive(true);
    query->SetAutoGetSessionandDB(false);
    query->SetDatabaseName(databaseName);
    query->SetSessionName(sessionName);
    return query;
}

// Shows the dialog modally and frees it; true when it ended with OK.
template <typename Dialog>
bool RunDialog(std::unique_ptr<Dialog> dialog) {
    // The dialog is gone once this returns, so routines that read its fields after OK make it on
    // the stack and call exec() themselves.
    return dialog->exec() == QDialog::Accepted;
}

// Keeps a dataset's controls from following it while it is filled or
// changed in a run of steps.
class TControlsOff {
public:
    // Disabling here and enabling in the destructor pairs the two calls even when a step in
    // between returns early or throws.
    explicit TControlsOff(dbfw::DataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
    ~TControlsOff() { dataSet_.EnableControls(); }
    TControlsOff(const TControlsOff&) = delete;
    TControlsOff& operator=(const TControlsOff&) = delete;

private:
    dbfw::DataSet& dataSet_;
};

QWidget* OwnerOrApplication(QWidget* owner) { return owner != nullptr ? owner : QApplication::activeWindow(); }

QListWidget* NamedList(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    return list;
}

TsbEdit* NamedEdit(QWidget* parent, const char* name, int maxLength) {
    auto* edit = new TsbEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    return edit;
}

// A read-only list grid of whole rows on the data source.
tsbdbgrid* ListGrid(QWidget* parent, const char* name, dbfw::DataSource* source, std::vector<TsbGridColumn> columns) {
    auto* grid = new tsbdbgrid(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->SetRowSelect(true);
    grid->SetReadOnly(true);
    // The source is passed as a plain pointer and stays the property of the dialog, which
    // therefore detaches the grid in its destructor.
    grid->SetDataSource(source);
    grid->SetColumns(std::move(columns));
    return grid;
}

// The managers' layout: the labelled list on the left, the buttons stacked on
// the right.
void LayOutListAndButtons(QDialog& dialog, QLabel* label, tsbdbgrid* grid, std::initializer_list<QPushButton*> buttons) {
    auto* left = new QVBoxLayout;
    left->addWidget(label);
    left->addWidget(grid, 1);
    auto* column = new QVBoxLayout;
    for (QPushButton* b : buttons) column->addWidget(b);
    column->addStretch();
    // Built on the dialog, this becomes its layout and takes over the two columns added below; the
    // 1 gives extra width to the list.
    auto* layout = new QHBoxLayout(&dialog);
    layout->addLayout(left, 1);
    layout->addLayout(column);
}

}  // namespace

std::string CannotDeleteText(const std::string& name) { return "\"" + name + "\" can not be deleted."; }
std::string UserExistsText(const std::string& name) { return "User \"" + name + "\" already exists."; }

// ------------------------------------------------------------------ set-up

TformSecuritySetup::TformSecuritySetup(QWidget* parent, TsbSecurityContext context)
    : TsbStartupDialog(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("formSecuritySetup"));
    setWindowTitle(QStringLiteral("Security Setup"));
    btnClose = AddButton(QStringLiteral("btnClose"), QStringLiteral("Close"));
    btnClose->setDefault(true);
    btnUsers = AddButton(QStringLiteral("btnUsers"), QStringLiteral("&Users"));
    Button1 = AddButton(QStringLiteral("Button1"), QStringLiteral("&Groups"));
    btnPermissions = AddButton(QStringLiteral("btnPermissions"), QStringLiteral("&Permissions"));
    static const char* const kLines[] = {
        "Security is set up using Users, Groups, and Permissions.  ",
        "1.  A user can belong to one or more groups.  ",
        "2.  Each group is allowed or denied access to specific tasks through permissions.",
        "3.  If a user belongs to more than one group, then only one group needs access to a specific task to allow "
        "the user access.",
        "4.  The default user \"Administrator\" can not be deleted.",
        "5.  The default group\"Administrators\" can not be deleted.",
        "6.  The \"Administrators\" group will always have access to \"Security Setup\".",
    };
    auto* text = new QVBoxLayout;
    // Numbers the labels' object names from Label1 to Label7; the item beginning with "3." is one
    // string made of two adjacent literals.
    int n = 1;
    for (const char* line : kLines) {
        QLabel* label = AddLabel(QStringLiteral("Label%1").arg(n++), QString::fromLatin1(line));
        label->setWordWrap(true);
        text->addWidget(label);
    }
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {btnUsers, Button1, btnPermissions, btnClose}) buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(text, 1);
    layout->addLayout(buttons);
    // Close ends with accept(), so ShowSecuritySetup returns true for it, while Esc gives false.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    // Each manager opens modally over this window with the same context. This dialog shows fixed
    // text only, so nothing has to be refreshed when a manager closes.
    connect(btnUsers, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            ShowUserManager(this, context_.RegistryKey, context_.DatabaseName, context_.SessionName);
        });
    });
    connect(Button1, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            ShowGroupManager(this, context_.RegistryKey, context_.DatabaseName, context_.SessionName);
        });
    });
    connect(btnPermissions, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            ShowGroupPermissions(this, context_.RegistryKey, context_.DatabaseName, true, context_.SessionName);
        });
    });
}

// ------------------------------------------------------------------ user manager

TformUserManager::TformUserManager(QWidget* parent, TsbSecurityContext context)
    : TsbStartupDialog(parent),
      mtblUser(std::make_unique<TsbMemTable>()),
      context_(std::move(context)),
      dsUser_(std::make_unique<tsbdatasource>()) {
    setObjectName(QStringLiteral("formUserManager"));
    setWindowTitle(QStringLiteral("Security Setup"));
    mtblUser->GetFieldDefs().Add("User Code", dbfw::ftString, 35);
    mtblUser->GetFieldDefs().Add("Description", dbfw::ftString, 30);
    // Holds the joined group names. With names of the full 15 characters, 37 groups and 36
    // separators take 37 * 15 + 36 = 591 characters and fit; a 38th group makes 607.
    mtblUser->GetFieldDefs().Add("Group", dbfw::ftString, 600);
    mtblUser->GetFieldDefs().Add("Staff Number", dbfw::ftString, 8);
    // Not among the grid's columns below; EditUser reads it from the row to tell whether the
    // password changed.
    mtblUser->GetFieldDefs().Add("Password", dbfw::ftString, 35);
    dsUser_->SetDataSet(mtblUser.get());
    // Two queries on one session: the first on the configuration database, the second on the data
    // set itself. SaveUser and DeleteUser take both, as a user has an engine entry and a row in
    // the data set.
    engineUsers_ = NamedQuery(kConfigurationDatabaseName, context_.SessionName);
    dataSetUsers_ = NamedQuery(context_.DatabaseName, context_.SessionName);
    dataSetUsers_->SetMarkModifiedCreatedTimestamp(true);

    grUser = ListGrid(this, "grUser", dsUser_.get(),
                      {{"User Code", 13, "", true}, {"Description", 28, "", true}, {"Group", 60, "", true}});
    grUser->OnDblClick = [this](tsbdbgrid&) { RunGuarded([this] { EditUser(false); }); };
    btnClose = AddButton(QStringLiteral("btnClose"), QStringLiteral("Close"));
    btnClose->setDefault(true);
    btnAdd = AddButton(QStringLiteral("btnAdd"), QStringLiteral("&Add User"));
    btnEdit = AddButton(QStringLiteral("btnEdit"), QStringLiteral("&Edit User"));
    btndelete = AddButton(QStringLiteral("btndelete"), QStringLiteral("Delete User"));
    Button1 = AddButton(QStringLiteral("Button1"), QStringLiteral("&Groups"));
    btnPermissions = AddButton(QStringLiteral("btnPermissions"), QStringLiteral("&Permissions"));

    LayOutListAndButtons(*this, AddLabel(QStringLiteral("Label1"), QStringLiteral("Users:")), grUser,
                         {btnAdd, btnEdit, btndelete, Button1, btnPermissions, btnClose});
    resize(720, 360);

    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnAdd, &QPushButton::clicked, this, [this] { RunGuarded([this] { EditUser(true); }); });
    connect(btnEdit, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            if (HasRow()) EditUser(false);
        });
    });
    connect(btndelete, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            if (HasRow()) DeleteCurrentUser();
        });
    });
    connect(Button1, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            ShowGroupManager(this, context_.RegistryKey, context_.DatabaseName, context_.SessionName);
        });
    });
    connect(btnPermissions, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            ShowGroupPermissions(this, context_.RegistryKey, context_.DatabaseName, true, context_.SessionName);
        });
    });
}

TformUserManager::~TformUserManager() {
    // The grid is a child widget, freed by the QWidget base class after this class's own members
    // are gone. Detaching it now keeps it from reaching a data source and table that no longer
    // exist.
    grUser->SetDataSource(nullptr);
    dsUser_->SetDataSet(nullptr);
}

// Active() is asked first, as the table is closed until LoadUserList opens it.
bool TformUserManager::HasRow() { return mtblUser->Active() && !mtblUser->IsEmpty(); }

// Refills the table from the stored users, one row each, with separate lookups for the
// description, the password and the groups. ShowUserManager calls it before the dialog is shown.
void TformUserManager::LoadUserList() {
    TControlsOff off(*mtblUser);
    // Emptying the table before it is opened again makes a repeated call replace the rows instead
    // of adding them twice.
    mtblUser->Close();
    mtblUser->EmptyTable();
    mtblUser->Open();
    std::vector<std::string> users;
    ListUsers(context_.DatabaseName, context_.SessionName, users);
    for (const std::string& user : users) {
        std::string description, password, groups;
        GetUserDescription(context_.DatabaseName, context_.SessionName, user, description);
        GetUserPassword(context_.DatabaseName, context_.SessionName, user, password);
        GetUserGroups(context_.DatabaseName, context_.SessionName, user, groups);
        mtblUser->Append();
        mtblUser->FieldByName("User Code").SetAsString(user);
        mtblUser->FieldByName("Description").SetAsString(description);
        mtblUser->FieldByName("Password").SetAsString(password);
        mtblUser->FieldByName("Group").SetAsString(groups);
        mtblUser->Post();
    }
    // Puts the first user under the cursor before the controls are enabled again at the end of the
    // scope, so the grid shows the final state only.
    mtblUser->First();
}

// Adds a user or changes the one in the current row. The entry dialog works on local copies, the
// stored user is written next, and the row in the list comes last, so a save that throws leaves
// the list as it was.
void TformUserManager::EditUser(bool isNew) {
    std::string user, password, description;
    std::vector<std::string> groups;
    if (!isNew) {
        user = mtblUser->FieldByName("User Code").AsString();
        password = mtblUser->FieldByName("Password").AsString();
        description = mtblUser->FieldByName("Description").AsString();
        SplitToList(mtblUser->FieldByName("Group").AsString(), ";", groups);
    }
    // Kept to see afterwards what changed, and to find the row again by its old name.
    const std::string oldUser = user, oldPassword = password, oldDescription = description;
    const std::vector<std::string> oldGroups = groups;
    // The two constants name a group and a user: the entry dialog will not take that group away
    // from that user.
    if (!ShowUserEntry(this, user, password, groups, context_.SessionName, context_.DatabaseName,
                       kAdministratorsGroup, kAdministratorUser, context_.RegistryKey, description))
        return;
    if (user.empty()) return;
    // The name must match exactly, letter case included; the flag is worked out from the groups as
    // they stand after the edit.
    const bool administrator = std::find(groups.begin(), groups.end(), kAdministratorsGroup) != groups.end();
    const std::string groupText = JoinGroups(groups);
    // With nothing changed no save takes place. The lists are compared in order: taking out "A"
    // and adding it again turns {"A", "B"} into {"B", "A"}, which counts as a change.
    if (groups != oldGroups || user != oldUser || password != oldPassword || description != oldDescription)
        SaveUser(*engineUsers_, dataSetUsers_.get(), user, administrator, groupText, password, description);
    TControlsOff off(*mtblUser);
    // For an existing user Locate also moves the cursor to the row, so Edit() changes the right
    // one; a row that cannot be found is appended.
    if (isNew || !mtblUser->Locate("User Code", TORXVariant(oldUser), dbfw::loCaseInsensitive))
        mtblUser->Append();
    else
        mtblUser->Edit();
    mtblUser->FieldByName("User Code").SetAsString(user);
    mtblUser->FieldByName("Description").SetAsString(description);
    // The stored group text as it is: a user without groups is shown
    // without any.
    mtblUser->FieldByName("Group").SetAsString(groupText);
    mtblUser->FieldByName("Password").SetAsString(password);
    mtblUser->Post();
}

void TformUserManager::DeleteCurrentUser() {
    const std::string user = mtblUser->FieldByName("User Code").AsString();
    // The name is compared without regard to letter case, so "administrator" is protected as well.
    if (SameTextNoCase(user, kAdministratorUser)) {
        ShowMessageBox(this, CannotDeleteText(kAdministratorUser));
        return;
    }
    if (!AskYesNoBox(this, "Are you sure you want to delete this User?")) return;
    // Stays false unless the question is put and answered with Yes: a session that is not found,
    // or one with fewer than two databases, skips it.
    bool drop = false;
    TORXSession* session = TORXSession::FindSession(context_.SessionName);
    if (session != nullptr && DatabaseCount(*session) >= 2)
        drop = AskYesNoBox(this, "Do you want to remove this user from all data sets?");
    DeleteUser(*engineUsers_, dataSetUsers_.get(), user, drop);
    mtblUser->Delete();
}

// ------------------------------------------------------------------ user entry

TformUserEntry::TformUserEntry(QWidget* parent, TsbSecurityContext context, std::string protectedGroup,
                               std::string protectedUser)
    : TsbStartupDialog(parent),
      context_(std::move(context)),
      protectedGroup_(std::move(protectedGroup)),
      protectedUser_(std::move(protectedUser)) {
    setObjectName(QStringLiteral("formUserEntry"));
    setWindowTitle(QStringLiteral("User Entry"));
    // The limit is the same 15 characters as in the login dialog, so a name entered here can be
    // typed there in full.
    edUser = NamedEdit(this, "edUser", kUserNameLength);
    edDescr = NamedEdit(this, "edDescr", kDescriptionLength);
    lbGroups = NamedList(this, "lbGroups");
    btnAddGroup = AddButton(QStringLiteral("btnAddGroup"), QStringLiteral("Add Group"));
    btnDeleteGroup = AddButton(QStringLiteral("btnDeleteGroup"), QStringLiteral("Delete Group"));
    btnSetPassword = AddButton(QStringLiteral("btnSetPassword"), QStringLiteral("Set &Password"));
    btnSave = AddButton(QStringLiteral("btnSave"), QStringLiteral("Save"));
    btnSave->setDefault(true);
    btnCancel = AddButton(QStringLiteral("btnCancel"), QStringLiteral("Cancel"));

    auto* grid = new QGridLayout;
    grid->addWidget(AddLabel(QStringLiteral("Label1"), QStringLiteral("User Name:")), 0, 0);
    grid->addWidget(edUser, 0, 1);
    grid->addWidget(AddLabel(QStringLiteral("Label3"), QStringLiteral("Description:")), 1, 0);
    grid->addWidget(edDescr, 1, 1);
    grid->addWidget(AddLabel(QStringLiteral("Label2"), QStringLiteral("Groups:")), 2, 0, Qt::AlignTop);
    grid->addWidget(lbGroups, 2, 1);
    auto* groupButtons = new QVBoxLayout;
    groupButtons->addWidget(btnAddGroup);
    groupButtons->addWidget(btnDeleteGroup);
    groupButtons->addStretch();
    grid->addLayout(groupButtons, 2, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(ButtonRow({btnSetPassword, btnSave, btnCancel}));

    edUser->installEventFilter(this);
    connect(btnSave, &QPushButton::clicked, this, [this] { RunGuarded([this] { SaveClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnAddGroup, &QPushButton::clicked, this, [this] { RunGuarded([this] { AddGroupClick(); }); });
    connect(btnDeleteGroup, &QPushButton::clicked, this, [this] { DeleteGroupClick(); });
    connect(btnSetPassword, &QPushButton::clicked, this, [this] { SetPasswordClick(); });
}

// Prepares the dialog before it is run. A non-empty user stands for an existing one, whose name is
// locked; an empty one starts a new user with the focus on the name.
void TformUserEntry::Fill(const std::string& user, const std::string& description,
                          const std::vector<std::string>& groups) {
    passwordSet_ = false;
    newPassword_.clear();
    edUser->setText(Q(user));
    edDescr->setText(Q(description));
    lbGroups->clear();
    for (const std::string& group : groups) lbGroups->addItem(Q(group));
    if (!user.empty()) {
        // The read-only flag is also how SaveClick and eventFilter tell an existing user from a
        // new one, so disabling the field alone would not be enough.
        edUser->setReadOnly(true);
        edUser->setEnabled(false);
        edUser->setFocusPolicy(Qt::NoFocus);
        edDescr->setFocus();
    } else {
        edUser->setFocus();
    }
}

bool TformUserEntry::eventFilter(QObject* watched, QEvent* event) {
    // A read-only name passes the focus on to the group list.
    if (watched == edUser && event->type() == QEvent::FocusIn && edUser->isReadOnly()) lbGroups->setFocus();
    return TsbStartupDialog::eventFilter(watched, event);
}

std::vector<std::string> TformUserEntry::Groups() const {
    std::vector<std::string> groups;
    for (int i = 0; i < lbGroups->count(); ++i) groups.push_back(T(lbGroups->item(i)->text()));
    return groups;
}

void TformUserEntry::SaveClick() {
    // Only a new user must be given a password; for an existing one ShowUserEntry leaves the old
    // password in place when none was set.
    if (!edUser->isReadOnly() && !passwordSet_) {
        ShowMessageBox(this, "You must set a password.");
        return;
    }
    const std::string user = T(edUser->text());
    // Also catches a name that T could not convert.
    if (user.empty()) {
        ShowMessageBox(this, "You must enter a User Name.");
        return;
    }
    // A new user never takes over the row (and engine user) of an existing
    // one of the same name.
    if (!edUser->isReadOnly()) {
        auto query = NamedQuery(context_.DatabaseName, context_.SessionName);
        if (UserRowExists(query.get(), user)) {
            ShowMessageBox(this, UserExistsText(user));
            return;
        }
    }
    accept();
}

void TformUserEntry::AddGroupClick() {
    // The list goes in as the groups already held and comes back as those selected. Held groups
    // are not offered, so appending the result adds no duplicates.
    std::vector<std::string> groups = Groups();
    if (!ShowGroupSelect(this, groups, context_.DatabaseName, context_.SessionName)) return;
    for (const std::string& group : groups) lbGroups->addItem(Q(group));
}

void TformUserEntry::DeleteGroupClick() {
    QListWidgetItem* item = lbGroups->currentItem();
    // An item can be current without being selected, and only a selected one may go.
    if (item == nullptr || !item->isSelected()) return;
    if (T(edUser->text()) != protectedUser_) {
        // takeItem() removes the item from the list and hands it over, so it has to be deleted
        // here.
        delete lbGroups->takeItem(lbGroups->row(item));
        return;
    }
    if (T(item->text()) == protectedGroup_)
        ShowMessageBox(this, "The \"" + protectedGroup_ + "\" group can not be removed from the \"" +
                                 protectedUser_ + "\" user.");
}

void TformUserEntry::SetPasswordClick() {
    const std::string password = AskForPassword(this, std::string(), std::string());
    // Empty means that no password was confirmed; one set earlier in this dialog then stays.
    if (password.empty()) return;
    // Only remembered here. It reaches the stored user when Save has been pressed and EditUser
    // calls SaveUser.
    newPassword_ = password;
    passwordSet_ = true;
}

// ------------------------------------------------------------------ group manager

TformGroupManager::TformGroupManager(QWidget* parent, TsbSecurityContext context)
    : TsbStartupDialog(parent),
      mtblGroup(std::make_unique<TsbMemTable>()),
      context_(std::move(context)),
      dsGroup_(std::make_unique<tsbdatasource>()) {
    setObjectName(QStringLiteral("formGroupManager"));
    setWindowTitle(QStringLiteral("Group Manager"));
    mtblGroup->GetFieldDefs().Add("Group", dbfw::ftString, 20);
    mtblGroup->GetFieldDefs().Add("Description", dbfw::ftString, 30);
    dsGroup_->SetDataSet(mtblGroup.get());
    grGroup = ListGrid(this, "grGroup", dsGroup_.get(), {{"Group", 43, "", true}});
    grGroup->OnDblClick = [this](tsbdbgrid&) { RunGuarded([this] { EditGroup(); }); };
    btnClose = AddButton(QStringLiteral("btnClose"), QStringLiteral("Close"));
    btnClose->setDefault(true);
    btnAdd = AddButton(QStringLiteral("btnAdd"), QStringLiteral("&Add Group"));
    btndelete = AddButton(QStringLiteral("btndelete"), QStringLiteral("Delete Group"));
    LayOutListAndButtons(*this, AddLabel(QStringLiteral("Label1"), QStringLiteral("Users:")), grGroup,
                         {btnAdd, btndelete, btnClose});
    resize(480, 320);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnAdd, &QPushButton::clicked, this, [this] { RunGuarded([this] { EditGroup(); }); });
    connect(btndelete, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            if (mtblGroup->Active() && !mtblGroup->IsEmpty()) DeleteCurrentGroup();
        });
    });
}

TformGroupManager::~TformGroupManager() {
    // Detached here for the same reason as in the user manager: the grid outlives the table and
    // the data source.
    grGroup->SetDataSource(nullptr);
    dsGroup_->SetDataSet(nullptr);
}

void TformGroupManager::LoadGroups() {
    TControlsOff off(*mtblGroup);
    mtblGroup->Close();
    mtblGroup->EmptyTable();
    mtblGroup->Open();
    std::vector<std::string> groups;
    ListGroups(context_.DatabaseName, context_.SessionName, groups);
    for (const std::string& group : groups) {
        mtblGroup->Append();
        mtblGroup->FieldByName("Group").SetAsString(group);
        mtblGroup->Post();
    }
    mtblGroup->First();
}

// Stores the new group, adds its row and then runs the permission grid once without a window. The
// group has to be stored first, so that the grid's load can find it.
void TformGroupManager::EditGroup() {
    std::string group;
    // The field was tested before OK, but a name that cannot be converted arrives here empty,
    // hence the second test.
    if (!ShowGroupEntry(this, group, context_.RegistryKey) || group.empty()) return;
    AddGroup(context_.DatabaseName, context_.SessionName, group);
    {
        // The block ends before the permissions are worked on, so the grid follows its table again
        // by then.
        TControlsOff off(*mtblGroup);
        mtblGroup->Append();
        mtblGroup->FieldByName("Group").SetAsString(group);
        mtblGroup->Post();
    }
    ShowGroupPermissions(this, context_.RegistryKey, context_.DatabaseName, false, context_.SessionName);
}

void TformGroupManager::DeleteCurrentGroup() {
    const std::string group = mtblGroup->FieldByName("Group").AsString();
    if (group == kAdministratorsGroup) {
        ShowMessageBox(this, CannotDeleteText(kAdministratorsGroup));
        return;
    }
    if (!AskYesNoBox(this, "Are you sure you want to delete this Group?")) return;
    DeleteGroupRows(context_.DatabaseName, context_.SessionName, group);
    mtblGroup->Delete();
}

// ------------------------------------------------------------------ group entry and select

TformGroupEntry::TformGroupEntry(QWidget* parent) : TsbStartupDialog(parent) {
    setObjectName(QStringLiteral("formGroupEntry"));
    setWindowTitle(QStringLiteral("Group Entry"));
    edGroup = NamedEdit(this, "edGroup", kGroupNameLength);
    btnSave = AddButton(QStringLiteral("btnSave"), QStringLiteral("Save"));
    btnSave->setDefault(true);
    btnCancel = AddButton(QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    auto* row = new QHBoxLayout;
    row->addWidget(AddLabel(QStringLiteral("Label1"), QStringLiteral("Group Name:")));
    row->addWidget(edGroup);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(ButtonRow({btnSave, btnCancel}));
    connect(btnSave, &QPushButton::clicked, this, [this] {
        if (edGroup->text().isEmpty())
            ShowMessageBox(this, "You must enter a Group Name.");
        else
            accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Offers the groups of the data set that are not held yet. When all are held the list is empty and
// the dialog can be left only by cancelling.
TformGroupSelect::TformGroupSelect(QWidget* parent, const std::vector<std::string>& held,
                                   const TsbSecurityContext& context)
    : TsbStartupDialog(parent) {
    setObjectName(QStringLiteral("formGroupSelect"));
    setWindowTitle(QStringLiteral("Group Select"));
    lbGroups = NamedList(this, "lbGroups");
    // In this mode a click toggles one item and leaves the others selected, so several groups can
    // be picked without a modifier key.
    lbGroups->setSelectionMode(QAbstractItemView::MultiSelection);
    btnAdd = AddButton(QStringLiteral("btnAdd"), QStringLiteral("&Add "));
    btnAdd->setDefault(true);
    btnCancel = AddButton(QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        AddLabel(QStringLiteral("Label1"), QStringLiteral("Please select the group or groups you would like to add.")));
    layout->addWidget(lbGroups, 1);
    layout->addLayout(ButtonRow({btnAdd, btnCancel}));

    // A sorted copy for SortedListContains, which depends on the order; the caller's list keeps
    // its own.
    std::vector<std::string> sorted = held;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) < 0; });
    std::vector<std::string> groups;
    ListGroups(context.DatabaseName, context.SessionName, groups);
    for (const std::string& group : groups)
        if (!SortedListContains(sorted, group)) lbGroups->addItem(Q(group));
    connect(btnAdd, &QPushButton::clicked, this, [this] {
        // Thanks to this test a true result from ShowGroupSelect comes with at least one group.
        if (lbGroups->selectedItems().isEmpty())
            ShowMessageBox(this, "You must select at least one group to add.");
        else
            accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::vector<std::string> TformGroupSelect::Selected() const {
    std::vector<std::string> selected;
    // Walks the whole list, so the result has the order shown, not the order in which the items
    // were clicked.
    for (int i = 0; i < lbGroups->count(); ++i)
        if (lbGroups->item(i)->isSelected()) selected.push_back(T(lbGroups->item(i)->text()));
    return selected;
}

// ------------------------------------------------------------------ group permissions

TformGroupPermissions::TformGroupPermissions(QWidget* parent, TsbSecurityContext context)
    : TsbStartupDialog(parent),
      mtblPerm(std::make_unique<TsbMemTable>()),
      context_(std::move(context)),
      dsPerm_(std::make_unique<tsbdatasource>()) {
    setObjectName(QStringLiteral("formGroupPermissions"));
    setWindowTitle(QStringLiteral("Group Permissions"));
    // With CustomizeWindowHint the window asks only for the parts named: a title and a maximize
    // button, but no close button. Save, Cancel and Esc remain as ways out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);
    dsPerm_->SetDataSet(mtblPerm.get());
    // The task and action columns stay in place while the groups scroll.
    grGroup = new TsbPermissionGridView(kPermissionFirstGroupColumn, this);
    grGroup->setObjectName(QStringLiteral("grGroup"));
    grGroup->SetDataSource(dsPerm_.get());
    grGroup->SetGroupFieldName("Task");
    // The menu is made from the actions added to the grid below. The fixed columns' view has no
    // menu of its own, so right clicks there arrive here too.
    grGroup->setContextMenuPolicy(Qt::ActionsContextMenu);
    SelectAll = new QAction(QStringLiteral("Select All"), this);
    SelectAll->setObjectName(QStringLiteral("SelectAll"));
    UnselectAll = new QAction(QStringLiteral("Unselect All"), this);
    UnselectAll->setObjectName(QStringLiteral("UnselectAll"));
    grGroup->addAction(SelectAll);
    grGroup->addAction(UnselectAll);
    btnSave = AddButton(QStringLiteral("btnSave"), QStringLiteral("Save"));
    btnSave->setDefault(true);
    btnClose = AddButton(QStringLiteral("btnClose"), QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    QLabel* heading = AddLabel(QStringLiteral("Label1"), QStringLiteral("Progam Tasks"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(AddLabel(QStringLiteral("Label2"), QStringLiteral("Please fill in permisions for each group.")));
    layout->addWidget(grGroup, 1);
    layout->addLayout(ButtonRow({btnSave, btnClose}));
    resize(760, 480);
    connect(SelectAll, &QAction::triggered, this, [this] { RunGuarded([this] { SetCurrentColumn(true); }); });
    connect(UnselectAll, &QAction::triggered, this, [this] { RunGuarded([this] { SetCurrentColumn(false); }); });
    // Save only closes the dialog with OK; ShowGroupPermissions then writes the grid, while Cancel
    // drops the table with its changes.
    connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TformGroupPermissions::~TformGroupPermissions() {
    grGroup->SetDataSource(nullptr);
    dsPerm_->SetDataSet(nullptr);
}

void TformGroupPermissions::Load() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Its destructor puts the cursor back on every way out, also when loading throws.
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    // The grid's columns follow the table's fields, which the load fills in, so the grid is taken
    // off meanwhile and takes up the finished set when it is connected again.
    grGroup->SetDataSource(nullptr);
    LoadPermissionGrid(*mtblPerm, context_.DatabaseName, context_.SessionName);
    // The grid's columns are the table's fields in order (a group named
    // like the task or action column keeps its own); the two fixed columns
    // cannot be edited.
    mtblPerm->Fields(0).SetReadOnly(true);
    mtblPerm->Fields(1).SetReadOnly(true);
    grGroup->SetDataSource(dsPerm_.get());
}

// Sets one group's permission to the same value in each row. Only the in-memory table changes, so
// Cancel still undoes it.
void TformGroupPermissions::SetCurrentColumn(bool value) {
    const int column = grGroup->currentIndex().column();
    // Without a current cell column() is -1, which is below the first group column as well, so
    // nothing happens. The column can serve as the field number since the grid's columns follow
    // the fields.
    if (column < kPermissionFirstGroupColumn || !mtblPerm->Active()) return;
    const auto bookmark = mtblPerm->GetBookmark();
    TControlsOff off(*mtblPerm);
    for (mtblPerm->First(); !mtblPerm->Eof(); mtblPerm->Next()) {
        mtblPerm->Edit();
        mtblPerm->Fields(column).SetAsBoolean(value);
        mtblPerm->Post();
    }
    // The loop leaves the cursor at the end; going back before the controls are enabled keeps the
    // user's place in the grid.
    mtblPerm->GotoBookmark(bookmark);
}

// ------------------------------------------------------------------ show routines

bool ShowSecuritySetup(QWidget* owner, const std::string& registryKey, const std::string& databaseName,
                       bool saveOnly, const std::string& sessionName) {
    // With saveOnly no window opens and Public's rights are left alone; the result is true once
    // the grid has been saved.
    if (saveOnly) {
        ShowGroupPermissions(owner, registryKey, databaseName, false, sessionName);
        return true;
    }
    // Tables made before their creation revoked Public's privileges get the
    // revocation now (again for the others, which changes nothing).
    RevokePublicRights(sessionName, databaseName);
    // The root database need not exist, so its rights are revoked only when it does.
    if (DatabaseExists(TORXSession::SessionByName(sessionName), kRootDatabaseName))
        RevokePublicRights(sessionName, kRootDatabaseName);
    return RunDialog(std::make_unique<TformSecuritySetup>(OwnerOrApplication(owner),
                                                          TsbSecurityContext{registryKey, databaseName, sessionName}));
}

bool ShowUserManager(QWidget* owner, const std::string& registryKey, const std::string& databaseName,
                     const std::string& sessionName) {
    auto dialog = std::make_unique<TformUserManager>(OwnerOrApplication(owner),
                                                     TsbSecurityContext{registryKey, databaseName, sessionName});
    dialog->LoadUserList();
    return RunDialog(std::move(dialog));
}

bool ShowUserEntry(QWidget* owner, std::string& user, std::string& password, std::vector<std::string>& groups,
                   const std::string& sessionName, const std::string& databaseName,
                   const std::string& protectedGroup, const std::string& protectedUser,
                   const std::string& registryKey, std::string& description) {
    TformUserEntry dialog(OwnerOrApplication(owner), TsbSecurityContext{registryKey, databaseName, sessionName},
                          protectedGroup, protectedUser);
    dialog.Fill(user, description, groups);
    // Up to here no parameter has been written, so Cancel leaves the caller's values as they were.
    if (dialog.exec() != QDialog::Accepted) return false;
    groups = dialog.Groups();
    // Without a new password the caller's one stays as passed in, and EditUser then sees no change
    // in it.
    if (dialog.PasswordSet()) password = dialog.NewPassword();
    user = T(dialog.edUser->text());
    description = T(dialog.edDescr->text());
    return true;
}

bool ShowGroupManager(QWidget* owner, const std::string& registryKey, const std::string& databaseName,
                      const std::string& sessionName) {
    auto dialog = std::make_unique<TformGroupManager>(OwnerOrApplication(owner),
                                                      TsbSecurityContext{registryKey, databaseName, sessionName});
    dialog->LoadGroups();
    return RunDialog(std::move(dialog));
}

bool ShowGroupEntry(QWidget* owner, std::string& group, const std::string&) {
    TformGroupEntry dialog(OwnerOrApplication(owner));
    dialog.edGroup->setText(Q(group));
    if (dialog.exec() != QDialog::Accepted) return false;
    group = T(dialog.edGroup->text());
    return true;
}

bool ShowGroupSelect(QWidget* owner, std::vector<std::string>& groups, const std::string& databaseName,
                     const std::string& sessionName) {
    TformGroupSelect dialog(OwnerOrApplication(owner), groups, TsbSecurityContext{{}, databaseName, sessionName});
    if (dialog.exec() != QDialog::Accepted) return false;
    // Replaces the held groups with the selected ones, so a caller that needs both must keep a
    // copy.
    groups = dialog.Selected();
    return true;
}

bool ShowGroupPermissions(QWidget* owner, const std::string& registryKey, const std::string& databaseName,
                          bool show, const std::string& sessionName) {
    // Loading and saving at once stores the grid just as LoadPermissionGrid builds it, without a
    // window or a question.
    if (!show) {
        TsbMemTable grid;
        LoadPermissionGrid(grid, databaseName, sessionName);
        SavePermissionGrid(grid, databaseName, sessionName);
        return true;
    }
    TformGroupPermissions dialog(OwnerOrApplication(owner), TsbSecurityContext{registryKey, databaseName, sessionName});
    dialog.Load();
    if (dialog.exec() != QDialog::Accepted) return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    // A cell changed last may still be in an open edit; posting it puts the value into its row
    // before the grid is saved.
    if (dialog.mtblPerm->State() != dbfw::dsBrowse) dialog.mtblPerm->Post();
    SavePermissionGrid(*dialog.mtblPerm, databaseName, sessionName);
    return true;
}

// Connects the program to the security set-up in two ways, and has to run before either is used.
// The hook in MainHooks() opens the set-up dialog; the registered routine passes saveOnly, so it
// rewrites the permissions without a window and needs no owner.
void InstallSecurityForms() {
    MainHooks().ShowSecuritySetup = [](QWidget* owner, const std::string& registryKey,
                                       const std::string& databaseName, const std::string& sessionName) {
        ShowSecuritySetup(owner, registryKey, databaseName, false, sessionName);
    };
    RegisterShowSecuritySetup([](const std::string& registryKey, const std::string& databaseName,
                                 TORXSession& session) {
        ShowSecuritySetup(nullptr, registryKey, databaseName, true, session.SessionName());
    });
}

}  // namespace halvo
