// Database entries: their stream record with its version gates, their lock
// ranges in the database lock file, and the relay of user and role renames
// and drops into the open catalog.
#include "orxconfig_database.h"

#include "orxconfig_catalog.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxconfig_systables.h"
#include "orxconfig_table.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Keeps one database's entry in the configuration and carries changes on it into the catalog it
// may hold. Setters mark the entry modified only on a real change, and the save and load methods
// must agree on one field order. A user or role rename or drop is applied to the entry first, then
// to the tables, views, procedures and functions of the default schema, inside a begin and commit
// pair on the root. Lock flags, use counts and the transaction state take the other path, down to
// the schema's transaction tables. The list class at the end creates entries and gives each its
// owner.
constexpr const char* kCatalogNotReadText = "The catalog was not read properly";

// Calls work on every item of a list of the default schema.
template <typename F>
void ForEachItem(TORXConfigObjects& list, F& work) {
    // The callable comes in by reference, so one object with its captures serves all the lists it
    // is passed to in turn.
    for (std::int32_t i = 0; i < list.Count(); ++i) work(*list.Item(i));
}

}  // namespace

TORXDatabaseContainer::TORXDatabaseContainer(TORXConfig* root) : TORXPrivilegedConfigObject(root) {}

// While the entry is in memory, any path given is replaced by an empty one. A caller that turns an
// in-memory database into one on disk must therefore call SetInMemory(false) first and set the
// path afterwards.
void TORXDatabaseContainer::SetPath(const std::string& path) {
    const std::string stored = inMemory_ ? std::string() : path;
    // Paths compare byte for byte: a folder renamed to another case is a
    // change the entry must keep.
    if (stored == path_) return;
    path_ = stored;
    SetModified(true);
}

void TORXDatabaseContainer::SetInMemory(bool inMemory) {
    if (inMemory == inMemory_) return;
    inMemory_ = inMemory;
    // The old path is lost here, and switching back to false does not restore it.
    if (inMemory_) path_.clear();
    SetModified(true);
}

void TORXDatabaseContainer::SetEncryptedCatalog(bool encrypted) {
    if (encrypted == encryptedCatalog_) return;
    encryptedCatalog_ = encrypted;
    SetModified(true);
}

void TORXDatabaseContainer::SetDefaultCollation(std::int32_t collation) {
    if (collation == defaultCollation_) return;
    defaultCollation_ = collation;
    SetModified(true);
}

void TORXDatabaseContainer::RaiseCatalogNotRead() {
    TORXPrivilegedConfigObject::RaiseMetadataError(kCatalogNotReadText, 0, 0);
}

std::string TORXDatabaseContainer::GetTypeName() const { return "database"; }
std::string TORXDatabaseContainer::GetParentName() const { return {}; }
std::string TORXDatabaseContainer::GetParentTypeName() const { return {}; }

void TORXDatabaseContainer::RegisterAsDependentOf(TORXConfigObject& object) {
    TORXPrivilegedConfigObject::RegisterAsDependentOf(object);
    TORXConfig* root = Root();
    // A configuration used without a session has no way to open a catalog:
    // a closed one holds nothing that could be reached.
    if (catalog_ == nullptr && (root == nullptr || !root->HandlesDatabaseReads())) return;
    // The begin call stands before the try block, so DatabaseReadEnd answers only a begin that
    // returned normally.
    if (root != nullptr) root->DatabaseReadBegin(*this);
    try {
        // The catalog is tested again because the early return lets a null one through when the
        // root handles database reads. Raising inside the try block makes sure the read is ended
        // before the error leaves.
        if (catalog_ == nullptr || catalog_->DefaultSchema() == nullptr) RaiseCatalogNotRead();
        TORXSchema& schema = *catalog_->DefaultSchema();
        auto work = [&](TORXConfigObject& item) { item.RegisterAsDependentOf(object); };
        ForEachItem(schema.TablesAndViews(), work);
        ForEachItem(schema.Procedures(), work);
        ForEachItem(schema.Functions(), work);
    } catch (...) {
        if (root != nullptr) root->DatabaseReadEnd(*this);
        throw;
    }
    if (root != nullptr) root->DatabaseReadEnd(*this);
}

// Runs one change over every table, view, procedure and function of the default schema as a unit.
// If any item throws, the update is cancelled and the error passed on, so the commit is reached
// only when all three lists are done. With no open catalog and no root that handles updates it
// returns quietly. With an open catalog but no root, the items are changed without begin, cancel
// or commit.
template <typename F>
void TORXDatabaseContainer::UpdateCatalogObjects(F&& work) {
    TORXConfig* root = Root();
    if (catalog_ == nullptr && (root == nullptr || !root->HandlesDatabaseUpdates())) return;
    if (root != nullptr) root->DatabaseUpdateBegin(*this);
    try {
        if (catalog_ == nullptr || catalog_->DefaultSchema() == nullptr) RaiseCatalogNotRead();
        TORXSchema& schema = *catalog_->DefaultSchema();
        ForEachItem(schema.TablesAndViews(), work);
        ForEachItem(schema.Procedures(), work);
        ForEachItem(schema.Functions(), work);
    } catch (...) {
        if (root != nullptr) root->DatabaseUpdateCancel(*this);
        throw;
    }
    if (root != nullptr) root->DatabaseUpdateCommit(*this);
}

void TORXDatabaseContainer::UpdateReferencedName(TORXConfigObject& object,
                                                 const std::string& newName) {
    TORXPrivilegedConfigObject::UpdateReferencedName(object, newName);
    // Capturing by reference is sound because the lambda runs to its end before this method
    // returns.
    UpdateCatalogObjects(
        [&](TORXConfigObject& item) { item.UpdateReferencedName(object, newName); });
}

void TORXDatabaseContainer::DropReferenceTo(TORXConfigObject& object) {
    // The entry's own owner and grants first, as a rename does: a dropped
    // user must not stay a grantee of the database.
    TORXPrivilegedConfigObject::DropReferenceTo(object);
    UpdateCatalogObjects([&](TORXConfigObject& item) { item.DropReferenceTo(object); });
}

// The figure depends on whether the catalog is open: a closed one adds nothing, so the same entry
// can report different sizes over time. GetObjectCount follows the same rule.
std::int32_t TORXDatabaseContainer::GetMemorySize() const {
    std::int32_t size = TORXPrivilegedConfigObject::GetMemorySize() + TextMemorySize(path_);
    if (catalog_ != nullptr) size += catalog_->GetMemorySize();
    return size;
}

std::int32_t TORXDatabaseContainer::GetObjectCount() const {
    std::int32_t count = TORXPrivilegedConfigObject::GetObjectCount();
    if (catalog_ != nullptr) count += catalog_->GetObjectCount();
    return count;
}

void TORXDatabaseContainer::Assign(const TORXConfigObject& source) {
    TORXPrivilegedConfigObject::Assign(source);
    const auto* other = dynamic_cast<const TORXDatabaseContainer*>(&source);
    // A source of another type has given its base part by now, and the fields below keep their
    // values. The catalog pointer is not copied either, so the target stays with the catalog it
    // had.
    if (other == nullptr) return;
    path_ = other->path_;
    inMemory_ = other->inMemory_;
    encryptedCatalog_ = other->encryptedCatalog_;
    reserved_ = other->reserved_;
    defaultCollation_ = other->defaultCollation_;
}

// Writes all five fields without a version check. Their order is the record's format, and
// LoadFromStream must read them in the same one.
void TORXDatabaseContainer::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXPrivilegedConfigObject::SaveToStream(stream, structureOnly);
    stream.WriteString(path_);
    stream.WriteBoolean(inMemory_);
    stream.WriteBoolean(encryptedCatalog_);
    stream.WriteInt32(reserved_);
    stream.WriteInt32(defaultCollation_);
}

void TORXDatabaseContainer::LoadFromStream(TORXMemoryStream& stream) {
    TORXPrivilegedConfigObject::LoadFromStream(stream);
    // Asked for only after the base part is loaded, so that the gates below work with the version
    // as that load leaves it.
    const std::int64_t version = GetVersion();
    path_ = stream.ReadString();
    inMemory_ = stream.ReadBoolean();
    // A field the record's version lacks must not be read, or every later read would start at the
    // wrong byte. A record at kFormatVersion107 but below kFormatVersion204, for example, yields
    // path, in-memory flag, encryption flag and reserved value, and the collation keeps the value
    // it had.
    if (version >= kFormatVersion107) encryptedCatalog_ = stream.ReadBoolean();
    reserved_ = stream.ReadInt32();
    if (version >= kFormatVersion204) defaultCollation_ = stream.ReadInt32();
}

// The arguments carry no ID or path of the entry, only the object kind, the lock type and a
// constant.
std::int64_t TORXDatabaseContainer::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Database, type, 1);
}

std::int64_t TORXDatabaseContainer::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Database, type);
}

template <typename F>
void TORXDatabaseContainer::ForTransactionTables(F&& work) {
    // A closed catalog is no error here, unlike in UpdateCatalogObjects: the entry's own state
    // changes and no table is touched.
    if (catalog_ == nullptr || catalog_->DefaultSchema() == nullptr) return;
    TORXReferencedTables& tables = catalog_->DefaultSchema()->TransactionTables();
    for (std::int32_t i = 0; i < tables.Count(); ++i) work(*tables.BaseTable(i));
}

void TORXDatabaseContainer::SetLockFlag(std::uint8_t type) {
    TORXPrivilegedConfigObject::SetLockFlag(type);
    // Only these two lock types reach the tables; any other stays on the entry alone.
    // ClearLockFlag must test the same types, or a flag set on a table here would not be taken off
    // again.
    if (type == ltWrite || type == ltTransaction)
        ForTransactionTables([type](TORXBaseTable& table) { table.SetLockFlag(type); });
}

void TORXDatabaseContainer::ClearLockFlag(std::uint8_t type) {
    TORXPrivilegedConfigObject::ClearLockFlag(type);
    if (type == ltWrite || type == ltTransaction)
        ForTransactionTables([type](TORXBaseTable& table) { table.ClearLockFlag(type); });
}

void TORXDatabaseContainer::IncUseCount() {
    TORXPrivilegedConfigObject::IncUseCount();
    // The table list is read afresh on each call, so a table's count balances only if it is in the
    // list at both the increment and the matching decrement.
    ForTransactionTables([](TORXBaseTable& table) { table.IncUseCount(); });
}

void TORXDatabaseContainer::DecUseCount() {
    TORXPrivilegedConfigObject::DecUseCount();
    ForTransactionTables([](TORXBaseTable& table) { table.DecUseCount(); });
}

void TORXDatabaseContainer::SetInTransaction() {
    TORXPrivilegedConfigObject::SetInTransaction();
    ForTransactionTables([](TORXBaseTable& table) { table.SetInTransaction(); });
}

void TORXDatabaseContainer::ClearInTransaction() {
    TORXPrivilegedConfigObject::ClearInTransaction();
    ForTransactionTables([](TORXBaseTable& table) { table.ClearInTransaction(); });
}

TORXPrivilegeSet TORXDatabaseContainer::AllPrivilegeKinds() const {
    return PrivilegeBit(pkSelect) | PrivilegeBit(pkCreate) | PrivilegeBit(pkAlter) |
           PrivilegeBit(pkDrop) | PrivilegeBit(pkMaintain) | PrivilegeBit(pkBackup) |
           PrivilegeBit(pkRestore);
}

// A subset of AllPrivilegeKinds; a kind added here belongs in that set too.
TORXPrivilegeSet TORXDatabaseContainer::PublicPrivilegeKinds() const { return PrivilegeBit(pkSelect); }

// ---- the list ---------------------------------------------------------------------------------

TORXDatabaseContainers::TORXDatabaseContainers(TORXConfig* root)
    : TORXPrivilegedConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXDatabaseContainers::CreateItem() {
    // Owned by the System user until the load that follows names the owner.
    return CreateItemForOwner(nullptr);
}

std::unique_ptr<TORXPrivilegedConfigObject> TORXDatabaseContainers::CreateItemForOwner(
    TORXUser* owner) {
    auto item = std::make_unique<TORXDatabaseContainer>(Root());
    // A null owner, as CreateItem passes, goes through the same call, so both ways of making an
    // entry set up ownership alike.
    item->CreateOwned(owner);
    return item;
}

std::string TORXDatabaseContainers::GetTypeName() const { return "database"; }
std::string TORXDatabaseContainers::GetParentName() const { return {}; }
std::string TORXDatabaseContainers::GetParentTypeName() const { return {}; }

const TORXSystemTableDef* TORXDatabaseContainers::GetSystemTableDef() const {
    return &kDatabasesTableDef;
}

}  // namespace halvo
