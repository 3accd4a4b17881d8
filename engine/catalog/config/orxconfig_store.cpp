// Stores: their setters, stream record and lock range.
#include "orxconfig_store.h"

#include "orxconfig_object.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_systables.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Comparing first means that setting a field to the value it already holds leaves the store
// unmarked. An ApplyDefinition that repeats the current settings therefore causes no modification
// through these setters.
template <typename T>
void ChangeValue(TORXStore& store, T& field, const T& value) {
    if (field == value) return;
    field = value;
    store.SetModified(true);
}

// A name changes only when it differs ignoring case and trailing blanks.
void ChangeName(TORXStore& store, std::string& field, const std::string& value) {
    // The stored spelling stays when only case or trailing blanks differ: with "Backup" stored,
    // setting "BACKUP  " returns here, so the field still reads "Backup" and the store is not
    // marked modified.
    if (FoldObjectName(field) == FoldObjectName(value)) return;
    field = value;
    store.SetModified(true);
}

}  // namespace

// The base is built first because both default calls read Root(). The store type stays 0, neither
// local nor remote, until a definition, a setter, Assign or a load fills it.
TORXStore::TORXStore(TORXConfig* root)
    : TORXPrivilegedConfigObject(root),
      signature_(DefaultSignature()),
      encryptionPassword_(DefaultEncryptionPassword()) {}

std::string TORXStore::DefaultSignature() const {
    return Root() != nullptr ? Root()->StoreDefaultSignature() : DefaultEngineSignature;
}

// The halvo:: prefix is required: inside the class the bare name finds this member function
// instead of the engine's constant.
std::string TORXStore::DefaultEncryptionPassword() const {
    return Root() != nullptr ? Root()->StoreDefaultEncryptionPassword()
                             : halvo::DefaultEncryptionPassword;
}

void TORXStore::SetStoreType(std::int32_t type) { ChangeValue(*this, storeType_, type); }
void TORXStore::SetPort(std::int32_t port) { ChangeValue(*this, port_, port); }
void TORXStore::SetCompression(std::int32_t level) { ChangeValue(*this, compression_, level); }
void TORXStore::SetTimeout(std::int32_t seconds) { ChangeValue(*this, timeout_, seconds); }
void TORXStore::SetPingInterval(std::int32_t seconds) { ChangeValue(*this, pingInterval_, seconds); }
// The lock number feeds GetLockOffset, so changing it changes which lock range the store asks for.
void TORXStore::SetLockNumber(std::int32_t lockNumber) { ChangeValue(*this, lockNumber_, lockNumber); }
void TORXStore::SetReserved(bool reserved) { ChangeValue(*this, reserved_, reserved); }
void TORXStore::SetEncrypted(bool encrypted) { ChangeValue(*this, encrypted_, encrypted); }
void TORXStore::SetPing(bool ping) { ChangeValue(*this, ping_, ping); }
// Paths, passwords and signatures are exact texts: a change of case alone is
// a change (a password differing in case is another password).
void TORXStore::SetPath(const std::string& path) { ChangeValue(*this, path_, path); }
void TORXStore::SetSignature(const std::string& signature) {
    ChangeValue(*this, signature_, signature);
}
void TORXStore::SetEncryptionPassword(const std::string& password) {
    ChangeValue(*this, encryptionPassword_, password);
}
void TORXStore::SetPassword(const std::string& password) { ChangeValue(*this, password_, password); }
void TORXStore::SetAddress(const std::string& address) { ChangeName(*this, address_, address); }
void TORXStore::SetHost(const std::string& host) { ChangeName(*this, host_, host); }
void TORXStore::SetService(const std::string& service) { ChangeName(*this, service_, service); }
void TORXStore::SetUserName(const std::string& userName) { ChangeName(*this, userName_, userName); }
void TORXStore::SetRemoteStore(const std::string& remoteStore) {
    ChangeName(*this, remoteStore_, remoteStore);
}

// A path, even an empty one, decides for a local store, and any address, port or link settings
// given with it are ignored. That branch leaves the remote fields as they were, and the remote
// branch likewise leaves the path and the reserved flag.
void TORXStore::ApplyDefinition(const TORXStoreDefinition& definition) {
    if (definition.path) {
        SetStoreType(stLocalStore);
        SetReserved(false);
        SetPath(*definition.path);
    } else {
        SetStoreType(stRemoteStore);
        if (definition.address) {
            SetAddress(*definition.address);
            SetHost({});
        } else if (definition.host) {
            SetHost(*definition.host);
            SetAddress({});
        }
        // The port wins over the service in the same way. With neither, a new store keeps port
        // 12010; with only a service, the port becomes 0.
        if (definition.port) {
            SetPort(*definition.port);
            SetService({});
        } else if (definition.service) {
            SetService(*definition.service);
            SetPort(0);
        }
        // From here on an omitted option is reset, not kept as the address and port are: a store
        // with compression 9 goes back to 6 when a remote definition leaves compression out.
        SetSignature(definition.signature.value_or(std::string()));
        // Presence alone counts, so an encryption password given as an empty text still turns
        // encryption on.
        SetEncrypted(definition.encryptionPassword.has_value());
        SetEncryptionPassword(definition.encryptionPassword.value_or(DefaultEncryptionPassword()));
        SetCompression(definition.compression.value_or(6));
        SetTimeout(definition.timeout.value_or(180));
        SetPing(definition.pingInterval.has_value());
        SetPingInterval(definition.pingInterval.value_or(60));
        // These three are plain strings in the definition, so one left out arrives empty and
        // clears the stored text.
        SetUserName(definition.userName);
        SetPassword(definition.password);
        SetRemoteStore(definition.remoteStore);
    }
    // Shared by local and remote stores; when absent, the current texts stay.
    if (definition.description) SetDescription(*definition.description);
    if (definition.attributes) SetAttributes(*definition.attributes);
}

std::string TORXStore::GetTypeName() const { return "store"; }

std::int32_t TORXStore::GetMemorySize() const {
    return TORXPrivilegedConfigObject::GetMemorySize() + TextMemorySize(path_);
}

// A source that is not a store passes on only its base part. The lock number is left out of the
// copy, so the target keeps its own lock range.
void TORXStore::Assign(const TORXConfigObject& source) {
    TORXPrivilegedConfigObject::Assign(source);
    const auto* other = dynamic_cast<const TORXStore*>(&source);
    if (other == nullptr) return;
    storeType_ = other->storeType_;
    path_ = other->path_;
    reserved_ = other->reserved_;
    address_ = other->address_;
    host_ = other->host_;
    port_ = other->port_;
    service_ = other->service_;
    signature_ = other->signature_;
    encrypted_ = other->encrypted_;
    encryptionPassword_ = other->encryptionPassword_;
    compression_ = other->compression_;
    timeout_ = other->timeout_;
    ping_ = other->ping_;
    pingInterval_ = other->pingInterval_;
    userName_ = other->userName_;
    password_ = other->password_;
    remoteStore_ = other->remoteStore_;
}

// The fields carry no tags, so this order and these types must match LoadFromStream exactly; one
// field out of step shifts everything read after it. The structureOnly flag affects only the base
// record, and the store's own fields are written in both forms.
void TORXStore::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXPrivilegedConfigObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(storeType_);
    stream.WriteString(path_);
    stream.WriteBoolean(reserved_);
    stream.WriteString(address_);
    stream.WriteString(host_);
    stream.WriteInt32(port_);
    stream.WriteString(service_);
    stream.WriteString(signature_);
    stream.WriteBoolean(encrypted_);
    stream.WriteString(encryptionPassword_);
    stream.WriteInt32(compression_);
    stream.WriteInt32(timeout_);
    stream.WriteBoolean(ping_);
    stream.WriteInt32(pingInterval_);
    stream.WriteString(userName_);
    stream.WriteString(password_);
    stream.WriteString(remoteStore_);
    stream.WriteInt32(lockNumber_);
}

// Fields are assigned directly, so reading them does not go through the setters' modified mark. No
// format version is tested here: a field added later needs such a test, since older streams would
// not hold its bytes.
void TORXStore::LoadFromStream(TORXMemoryStream& stream) {
    TORXPrivilegedConfigObject::LoadFromStream(stream);
    storeType_ = stream.ReadInt32();
    path_ = stream.ReadString();
    reserved_ = stream.ReadBoolean();
    address_ = stream.ReadString();
    host_ = stream.ReadString();
    port_ = stream.ReadInt32();
    service_ = stream.ReadString();
    signature_ = stream.ReadString();
    encrypted_ = stream.ReadBoolean();
    encryptionPassword_ = stream.ReadString();
    compression_ = stream.ReadInt32();
    timeout_ = stream.ReadInt32();
    ping_ = stream.ReadBoolean();
    pingInterval_ = stream.ReadInt32();
    userName_ = stream.ReadString();
    password_ = stream.ReadString();
    remoteStore_ = stream.ReadString();
    lockNumber_ = stream.ReadInt32();
}

std::int64_t TORXStore::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Store, type, lockNumber_);
}

// The length depends on the lock type alone, while the offset also takes the lock number, so
// stores differ in where their range lies and not in its size.
std::int64_t TORXStore::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Store, type);
}

TORXPrivilegeSet TORXStore::AllPrivilegeKinds() const {
    return PrivilegeBit(pkSelect) | PrivilegeBit(pkCreate) | PrivilegeBit(pkAlter) |
           PrivilegeBit(pkDrop);
}

TORXPrivilegeSet TORXStore::PublicPrivilegeKinds() const { return PrivilegeBit(pkSelect); }

// ---- the list ---------------------------------------------------------------------------------

TORXStores::TORXStores(TORXConfig* root) : TORXPrivilegedConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXStores::CreateItem() { return CreateItemForOwner(nullptr); }

// The new store is not yet in the list; the caller receives sole ownership and has to insert it.
std::unique_ptr<TORXPrivilegedConfigObject> TORXStores::CreateItemForOwner(TORXUser* owner) {
    auto item = std::make_unique<TORXStore>(Root());
    item->CreateOwned(owner);
    return item;
}

// Keep this singular: CheckStoredCount appends an "s" when it reports a bad count, as in "The
// stored count of stores (4096) is not valid". That count is already refused, because it must be
// below GetMaxCount.
std::string TORXStores::GetTypeName() const { return "store"; }

const TORXSystemTableDef* TORXStores::GetSystemTableDef() const { return &kStoresTableDef; }

}  // namespace halvo
