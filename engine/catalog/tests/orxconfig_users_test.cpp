/*
 * Checks how a configuration keeps users, roles and the privileges on its objects consistent. The
 * fixture joins a configuration with a list of privileged objects and registers that list, so a
 * rename or drop of a user also reaches owners, grants and grantors held outside the
 * configuration. Users and roles are added through their lists, objects get an owner and grants,
 * and the tests then look at visibility, dependents and error messages. Cached privileges and
 * dependents are reset or rebuilt after a change, before the next question is asked. The last test
 * sends both parts through streams, the configuration first, because owners are looked up in it.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalog_module_fixture.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_stream.h"
#include "orxconfig_users.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Plain privileged objects (the rule of schemas) in a list the configuration
// asks about users and roles.
class TestObjects : public TORXPrivilegedConfigObjects {
public:
    explicit TestObjects(TORXConfig* root) : TORXPrivilegedConfigObjects(root) {}
    // Items made without a stated owner take the same path as those made for one, with a null
    // owner.
    std::unique_ptr<TORXConfigObject> CreateItem() override { return CreateItemForOwner(nullptr); }
    // This word ends up in messages, as in "The schema Secret does not exist".
    std::string GetTypeName() const override { return "schema"; }
};

struct Fixture {
    Fixture() {
        config.SetConfigName("Main");
        objects.SetParent(&config);
        // Without this registration the configuration would not know the list, and renaming or
        // dropping a user would not reach the objects in it.
        config.AddAuthorizationReferrer(&objects);
    }
    // The password has a default because a blank one is refused. The lock number is taken before
    // the user joins the list, so the first user added to a new fixture gets 3.
    TORXUser& AddUser(const std::string& name, const std::string& password = "secret") {
        auto item = config.Users().NewItem();
        auto* user = static_cast<TORXUser*>(item.get());
        user->SetName(name);
        user->SetPassword(password);
        user->SetLockNumber(config.FreeUserLockNumber());
        return *static_cast<TORXUser*>(config.Users().Add(std::move(item)));
    }
    TORXRole& AddRole(const std::string& name) {
        auto item = config.Roles().NewItem();
        item->SetName(name);
        return *static_cast<TORXRole*>(config.Roles().Add(std::move(item)));
    }
    // The default grants are made here by an explicit call, after the owner is known. A test that
    // needs an object without grants has to create the item itself. A null owner is allowed.
    TORXPrivilegedConfigObject& AddObject(const std::string& name, TORXUser* owner) {
        auto item = objects.NewItemForOwner(owner);
        item->SetName(name);
        item->GrantDefaultPrivileges();
        return *static_cast<TORXPrivilegedConfigObject*>(objects.Add(std::move(item)));
    }
    // Grantee name -> kinds (as a bit set), every grantor checked to be System.
    std::map<std::string, TORXPrivilegeSet> Grants(const TORXPrivilegedConfigObject& object,
                                                   std::string grantor = "System") {
        std::map<std::string, TORXPrivilegeSet> grants;
        for (std::int32_t i = 0; i < object.Privileges().Count(); ++i) {
            const TORXPrivilege* p = object.Privileges().Privilege(i);
            // Kinds are joined as bits, so a grant that exists twice looks the same as one. Tests
            // that care about doubles have to check the count of privileges too.
            grants[p->GranteeName()] |= PrivilegeBit(p->PrivilegeKind());
            EXPECT_EQ(p->GrantorName(), grantor);
        }
        return grants;
    }

    TORXConfig config;
    // The list is built with the address of config, so it has to be declared after it. It is also
    // destroyed first, while the configuration still exists.
    TestObjects objects{&config};
};

TEST(Configuration, HoldsTheBuiltInObjectsInOrder) {
    Fixture f;
    struct Case {
        TORXConfigObject* object;
        const char* name;
        const char* description;
        std::int32_t id;
    } cases[] = {
        {f.config.DefaultWordGenerator(), "Default", "Default Word Generator", 3},
        {f.config.SystemUser(), "System", "System User", 4},
        {f.config.AdministratorsRole(), "Administrators", "Administrators Role", 5},
        {f.config.PublicRole(), "Public", "Public Role", 6},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.object, nullptr) << c.name;
        EXPECT_EQ(c.object->Name(), c.name);
        EXPECT_EQ(c.object->Description(), c.description);
        EXPECT_EQ(c.object->ID(), c.id);
        EXPECT_TRUE(c.object->System());
        // Users, roles and word generators have lists of their own. Public, with ID 6, is the
        // second role and has index 1, and the other three are first in their lists.
        EXPECT_EQ(c.object->ListIndex(), c.id == 6 ? 1 : 0);
    }
    EXPECT_EQ(f.config.SystemUser()->LockNumber(), 1);
    EXPECT_EQ(f.config.Authorizations().Count(), 4) << "with the administrator HalvoAdmin";
    auto [code, message] = EngineErrorOf([&] { f.config.AdministratorsRole()->CheckNotSystem(); });
    EXPECT_EQ(code, 200);
    EXPECT_EQ(message,
              "This operation cannot be performed on the system role Administrators in the "
              "configuration Main or any privileges granted to it");
}

// Being an administrator follows from holding the role: the same user is refused before the grant
// and accepted right after it.
TEST(Configuration, AdministratorsAreSystemAndHoldersOfTheRole) {
    Fixture f;
    TORXUser& user = f.AddUser("Ann");
    EXPECT_TRUE(f.config.IsAdministrator(*f.config.SystemUser()));
    EXPECT_FALSE(f.config.IsAdministrator(user));
    user.GrantRole(f.config.SystemUser(), *f.config.AdministratorsRole());
    EXPECT_TRUE(f.config.IsAdministrator(user));
    EXPECT_EQ(user.Roles().UserRole(0)->GetName(), "Administrators");
    EXPECT_EQ(user.Roles().UserRole(0)->GrantorName(), "System");
    // Lock numbers 1 and 2 are System's and HalvoAdmin's.
    EXPECT_EQ(user.LockNumber(), 3);
    EXPECT_EQ(user.GetLockOffset(ltShared), 20482);
}

// For the password "abc", "abc" with two blanks after it is accepted, while "ABC" and "ab" are
// not. The System user accepts neither a blank password nor the one that Ann has.
TEST(Users, PasswordsCompareWithCaseAndWithoutTrailingBlanks) {
    Fixture f;
    TORXUser& user = f.AddUser("Ann", "abc");
    struct Case {
        TORXUser* user;
        const char* password;
        bool accepted;
    } cases[] = {
        {&user, "abc", true},
        {&user, "ABC", false},
        {&user, "abc  ", true},
        {&user, "ab", false},
        {f.config.SystemUser(), "", false},
        {f.config.SystemUser(), "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.user->CheckPassword(c.password), c.accepted) << c.user->Name() << "/" << c.password;

    const std::int64_t changed = user.PasswordLastChanged();
    EXPECT_GT(changed, 0);
    // Setting the same password again is no change, so the time of the last change stays as it
    // was.
    user.SetPassword("abc");
    EXPECT_EQ(user.PasswordLastChanged(), changed);
    // The blank password is refused before anything is stored, so the old one still stands after
    // the error.
    auto [code, message] = EngineErrorOf([&] { user.SetPassword(""); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(message,
              "There is an error in the metadata for the user Ann in the configuration Main (The "
              "user password cannot be blank)");
    EXPECT_EQ(user.Password(), "abc");
}

// Names are compared without case across both lists. The message gives the type and spelling of
// the object already there, so adding the role "SALES" reports the user Sales.
TEST(Users, UsersAndRolesShareOneNameSpace) {
    Fixture f;
    f.AddUser("Sales");
    f.AddRole("Clerks");
    auto [code, message] = EngineErrorOf([&] { f.AddRole("SALES"); });
    EXPECT_EQ(code, 400);
    EXPECT_EQ(message, "The user Sales already exists in the configuration Main");
    std::tie(code, message) = EngineErrorOf([&] { f.AddUser("clerks"); });
    EXPECT_EQ(code, 400);
    EXPECT_EQ(message, "The role Clerks already exists in the configuration Main");
    // The four built-in users and roles plus Sales and Clerks make six, so the two refused
    // additions left nothing behind.
    EXPECT_EQ(f.config.Authorizations().Count(), 6);
}

// System, Administrators and the owner each get all 11 kinds and Public gets 4, which makes 37
// grants.
TEST(Privileges, ANewObjectGetsTheDefaultGrants) {
    Fixture f;
    TORXUser& owner = f.AddUser("Owen");
    TORXPrivilegedConfigObject& object = f.AddObject("Sales", &owner);
    EXPECT_EQ(object.OwnerName(), "Owen");
    const TORXPrivilegeSet all = kAllPrivilegeKinds;
    const TORXPrivilegeSet publicKinds = PrivilegeBit(pkSelect) | PrivilegeBit(pkInsert) |
                                         PrivilegeBit(pkUpdate) | PrivilegeBit(pkDelete);
    const std::map<std::string, TORXPrivilegeSet> expected = {
        {"System", all}, {"Administrators", all}, {"Owen", all}, {"Public", publicKinds}};
    EXPECT_EQ(f.Grants(object), expected);
    // Granting what is already held succeeds and adds no entry, which the count after it confirms.
    EXPECT_TRUE(object.GrantPrivilege(f.config.SystemUser(), owner, pkSelect));
    EXPECT_EQ(object.Privileges().Count(), 11 * 3 + 4) << "an existing grant is not doubled";
    EXPECT_EQ(GetPrivilegeName(pkMaintain), "Maintain");
    EXPECT_EQ(FindPrivilegeKind("eXecute"), pkExecute);
    EXPECT_EQ(FindPrivilegeKind("Everything"), -1);
    // A kind outside the known range gives an empty name, not an error.
    EXPECT_EQ(GetPrivilegeName(12), "");
}

TEST(Privileges, ARoleHolderSeesWhatTheRoleMaySeeUntilTheRoleIsRevoked) {
    Fixture f;
    TORXUser& reader = f.AddUser("Reader");
    TORXRole& role = f.AddRole("Readers");
    // The item is made without the default grants. With them, Public could select from the object
    // and the reader would see it from the start.
    auto item = f.objects.NewItemForOwner(nullptr);
    item->SetName("Secret");
    auto& object = *static_cast<TORXPrivilegedConfigObject*>(f.objects.Add(std::move(item)));
    EXPECT_FALSE(object.IsVisibleTo(reader));
    object.GrantPrivilege(f.config.SystemUser(), role, pkSelect);
    reader.GrantRole(f.config.SystemUser(), role);
    // Visibility was already asked once, before the grant. The reset makes the object work out its
    // answer again with the new grant and role.
    object.ResetPrivilegeCache();
    EXPECT_TRUE(object.IsVisibleTo(reader));
    EXPECT_TRUE(object.HasPrivilege(reader, pkSelect));
    EXPECT_FALSE(object.HasPrivilege(reader, pkUpdate));
    EXPECT_EQ(f.objects.FindByNameForUser("Secret", &reader, true), &object);

    reader.RevokeRole(role);
    f.config.ClearAllDependents();  // what every commit does
    f.objects.ClearAllDependents();
    EXPECT_FALSE(object.IsVisibleTo(reader));
    // With false as the last argument the object is returned although the user may not see it.
    // With true the call raises 401 as if the object did not exist, so the message does not reveal
    // it. An unknown ID with false gives a null pointer.
    EXPECT_EQ(f.objects.FindByNameForUser("Secret", &reader, false), &object);
    auto [code, message] =
        EngineErrorOf([&] { f.objects.FindByNameForUser("Secret", &reader, true); });
    EXPECT_EQ(code, 401);
    EXPECT_EQ(message, "The schema Secret does not exist in the configuration Main");
    EXPECT_EQ(f.objects.FindByIDForUser(12345, &reader, false), nullptr);
}

// Boss is present in three places: as owner of Books, as grantor of a privilege on it, and as
// grantor of Clerk's role. The rename has to reach all of them.
TEST(Privileges, RenamingAUserReachesOwnersGrantsAndGrantors) {
    Fixture f;
    TORXUser& boss = f.AddUser("Boss");
    TORXUser& clerk = f.AddUser("Clerk");
    TORXRole& role = f.AddRole("Staff");
    TORXPrivilegedConfigObject& object = f.AddObject("Books", &boss);
    object.GrantPrivilege(&boss, clerk, pkSelect);
    clerk.GrantRole(&boss, role);
    // Dependents are collected on request, so old ones are cleared before the new set is built.
    // The names go into a set because neither order nor repeats matter here.
    boss.ClearDependents();
    boss.BuildDependents();
    std::set<std::string> dependents;
    for (std::int32_t i = 0; i < boss.GetDependents().Count(); ++i)
        dependents.insert(boss.GetDependents().Item(i)->Name());
    EXPECT_EQ(dependents, (std::set<std::string>{"Books", "Clerk"}));

    // The references are updated while the user still has its old name, and only then does the
    // user itself change.
    boss.PropagateRename("Chief");
    boss.SetName("Chief");
    EXPECT_EQ(object.OwnerName(), "Chief");
    EXPECT_EQ(clerk.Roles().UserRole(0)->GrantorName(), "Chief");
    const std::int32_t at = object.FindPrivilegeGrant(boss, pkSelect);
    ASSERT_GE(at, 0);
    EXPECT_EQ(object.Privileges().Privilege(at)->GranteeName(), "Chief");
    const std::int32_t granted = object.FindPrivilegeGrant(clerk, pkSelect);
    EXPECT_EQ(object.Privileges().Privilege(granted)->GrantorName(), "Chief");
}

// Dropping treats the two sides of a grant differently. Grants that Boss holds go, grants that
// Boss made stay with System as grantor, and objects that Boss owned pass to System.
TEST(Privileges, DroppingAUserWhoGrantedLeavesNoDependent) {
    Fixture f;
    TORXUser& boss = f.AddUser("Boss");
    TORXUser& clerk = f.AddUser("Clerk");
    TORXRole& role = f.AddRole("Staff");
    TORXPrivilegedConfigObject& owned = f.AddObject("Owned", &boss);
    TORXPrivilegedConfigObject& other = f.AddObject("Other", nullptr);
    other.GrantPrivilege(&boss, clerk, pkSelect);  // Boss granted, Clerk holds
    clerk.GrantRole(&boss, role);

    boss.PropagateDrop();
    // The references are moved away first, then the collected dependents are cleared, so the check
    // does not see any from before the drop.
    boss.ClearDependents();
    EXPECT_NO_THROW(boss.CheckNoDependents(kActionDropped));
    EXPECT_EQ(owned.OwnerName(), "System");
    EXPECT_EQ(owned.FindPrivilegeGrant(boss, pkSelect), -1) << "grants to the dropped user go";
    const std::int32_t at = other.FindPrivilegeGrant(clerk, pkSelect);
    ASSERT_GE(at, 0) << "grants the dropped user made stay";
    EXPECT_EQ(other.Privileges().Privilege(at)->GrantorName(), "System");
    EXPECT_EQ(clerk.Roles().UserRole(0)->GrantorName(), "System");
}

TEST(Privileges, UsersRolesAndGrantsSurviveTheStreamAndOldOwnerIDsBecomeNames) {
    Fixture f;
    TORXUser& ann = f.AddUser("Ann");
    TORXRole& role = f.AddRole("Staff");
    ann.GrantRole(f.config.SystemUser(), role);
    ann.SetAttributes("level=3");
    f.AddObject("Books", &ann);
    TORXMemoryStream stream;
    f.config.SaveToStream(stream, false);
    TORXMemoryStream objects;
    // The version comes ahead of the objects and takes 8 bytes. The load further down therefore
    // starts at position 8.
    objects.WriteCurrency(kEngineFormatVersion);
    f.objects.SaveToStream(objects, false);

    Fixture g;
    stream.SetCurrentPosition(0);
    // The configuration is loaded before the objects because the owner of Books is looked up among
    // its users. That is how GetOwner can return the user just read.
    g.config.LoadFromStream(stream);
    ASSERT_EQ(g.config.Users().Count(), 3) << "System, HalvoAdmin and Ann";
    auto* loaded = static_cast<TORXUser*>(g.config.Users().FindByName("Ann", true));
    EXPECT_TRUE(loaded->CheckPassword("secret"));
    EXPECT_EQ(loaded->Attributes(), "level=3");
    EXPECT_EQ(loaded->LockNumber(), ann.LockNumber());
    EXPECT_EQ(loaded->PasswordLastChanged(), ann.PasswordLastChanged());
    ASSERT_EQ(loaded->Roles().Count(), 1);
    EXPECT_EQ(loaded->Roles().UserRole(0)->GetRole()->Name(), "Staff");
    EXPECT_EQ(g.config.Authorizations().Count(), 6);
    objects.SetCurrentPosition(8);
    g.objects.LoadFromStream(objects);
    ASSERT_EQ(g.objects.Count(), 1);
    auto* books = static_cast<TORXPrivilegedConfigObject*>(g.objects.Item(0));
    EXPECT_EQ(books->GetOwner(), loaded);
    EXPECT_TRUE(books->IsEqual(*f.objects.Item(0)));

    // A stream before 2.00 names owners by ID.
    struct Case {
        // IDs travel with the stream, so the ID read into one fixture also names Ann in the next
        // one. No user has 9999, and that row has to fail with 401.
        std::int32_t ownerID;
        std::int32_t code;
    } cases[] = {{loaded->ID(), 0}, {9999, 401}};
    for (const auto& c : cases) {
        Fixture h;
        stream.SetCurrentPosition(0);
        h.config.LoadFromStream(stream);
        // The version is lowered only after the configuration stream, written in the current
        // format, has been read. From then on the object list reads its records by the older
        // layout.
        h.config.SetVersion(FormatVersion(1, 7));
        TORXMemoryStream old;
        old.WriteInt32(1);                 // one object
        old.WriteInt32(77);                // ID
        old.WriteString("Ledger");         // name
        old.WriteString("");               // description
        old.WriteBoolean(false);           // hidden
        old.WriteBoolean(false);           // read-only
        old.WriteInt32(c.ownerID);         // owner ID (no attributes before 2.04)
        old.WriteInt32(0);                 // no privileges
        old.SetCurrentPosition(0);
        auto [code, message] = EngineErrorOf([&] { h.objects.LoadFromStream(old); });
        EXPECT_EQ(code, c.code) << message;
        if (c.code == 0) {
            // The record held only a number, and the load turned it into the owner's name.
            EXPECT_EQ(static_cast<TORXPrivilegedConfigObject*>(h.objects.Item(0))->OwnerName(), "Ann");
        }
    }
}

}  // namespace
