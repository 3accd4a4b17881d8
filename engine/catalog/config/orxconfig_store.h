// Stores of the configuration: named places for backup, update and other
// files, either a local folder or a store on another engine server reached
// over the client/server link. A store keeps its definition, its owner and
// privileges, and the position of its lock range in the configuration lock
// file; the session's store manager opens it with these settings.
//
// Stream (after the privileged-object record): StoreType (Int32), Path
// (string), Reserved (byte), Address, Host (strings), Port (Int32), Service,
// Signature (strings), Encrypted (byte), EncryptionPassword (string),
// Compression, Timeout (Int32), Ping (byte), PingInterval (Int32), UserName,
// Password, RemoteStore (strings), LockNumber (Int32). Strings carry an
// Int32 length. The passwords are stored as they are: the configuration
// file as a whole is encrypted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orxconfig_users.h"

namespace halvo {

// Store types.
constexpr std::int32_t stLocalStore = 1;
constexpr std::int32_t stRemoteStore = 2;

// What CREATE STORE and ALTER STORE give: a local store by its path, or a
// remote store by address or host, port or service, and the link's
// settings; an option left empty falls back as ApplyDefinition says.
struct TORXStoreDefinition {
    std::optional<std::string> path{};
    std::optional<std::string> address{};
    std::optional<std::string> host{};
    std::optional<std::int32_t> port{};
    std::optional<std::string> service{};
    std::optional<std::string> signature{};
    std::optional<std::string> encryptionPassword{};
    std::optional<std::int32_t> compression{};
    std::optional<std::int32_t> timeout{};
    std::optional<std::int32_t> pingInterval{};
    std::string userName{};
    std::string password{};
    std::string remoteStore{};
    std::optional<std::string> description{};
    std::optional<std::string> attributes{};
};

class TORXStore : public TORXPrivilegedConfigObject {
public:
    // Owned by the System user, remote-ready with the defaults of a link:
    // "127.0.0.1", port 12010, compression 6, time-out 180 s, ping every 60 s,
    // and the engine's default signature and encryption password.
    explicit TORXStore(TORXConfig* root);

    std::int32_t StoreType() const { return storeType_; }
    const std::string& Path() const { return path_; }
    bool Reserved() const { return reserved_; }
    const std::string& Address() const { return address_; }
    const std::string& Host() const { return host_; }
    std::int32_t Port() const { return port_; }
    const std::string& Service() const { return service_; }
    const std::string& Signature() const { return signature_; }
    bool Encrypted() const { return encrypted_; }
    const std::string& EncryptionPassword() const { return encryptionPassword_; }
    std::int32_t Compression() const { return compression_; }
    std::int32_t Timeout() const { return timeout_; }
    bool Ping() const { return ping_; }
    std::int32_t PingInterval() const { return pingInterval_; }
    const std::string& UserName() const { return userName_; }
    const std::string& Password() const { return password_; }
    const std::string& RemoteStore() const { return remoteStore_; }
    std::int32_t LockNumber() const { return lockNumber_; }

    // Each stores a value that differs from the stored one and marks the
    // store modified. Names (address, host, service, user, remote store)
    // differ only when they differ ignoring case and trailing blanks; the
    // path, the passwords and the signature differ in any character.
    void SetStoreType(std::int32_t type);
    void SetPort(std::int32_t port);
    void SetCompression(std::int32_t level);
    void SetTimeout(std::int32_t seconds);
    void SetPingInterval(std::int32_t seconds);
    void SetLockNumber(std::int32_t lockNumber);
    void SetReserved(bool reserved);
    void SetEncrypted(bool encrypted);
    void SetPing(bool ping);
    void SetPath(const std::string& path);
    void SetAddress(const std::string& address);
    void SetHost(const std::string& host);
    void SetService(const std::string& service);
    void SetSignature(const std::string& signature);
    void SetEncryptionPassword(const std::string& password);
    void SetUserName(const std::string& userName);
    void SetPassword(const std::string& password);
    void SetRemoteStore(const std::string& remoteStore);

    // Sets the fields in the order of the statements: with a path a local
    // store (Reserved false); otherwise a remote one, where an address
    // empties the host and a host the address, a port empties the service
    // and a service sets port 0, the signature is the given one or empty,
    // an encryption password turns encryption on (else off with the default
    // password), compression 6 and time-out 180 unless given, and a ping
    // interval turns pings on (else off with 60). Then the description and
    // attributes when given.
    void ApplyDefinition(const TORXStoreDefinition& definition);

    // The defaults a definition falls back to: the engine's default
    // signature and encryption password unless the configuration's settings
    // name others.
    std::string DefaultSignature() const;
    std::string DefaultEncryptionPassword() const;

    std::string GetTypeName() const override;
    std::int32_t GetMemorySize() const override;
    void Assign(const TORXConfigObject& source) override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;
    TORXPrivilegeSet AllPrivilegeKinds() const override;
    TORXPrivilegeSet PublicPrivilegeKinds() const override;

private:
    std::int32_t storeType_ = 0;
    std::string path_;
    bool reserved_ = false;
    std::string address_ = "127.0.0.1";
    std::string host_;
    std::int32_t port_ = 12010;
    std::string service_;
    std::string signature_;
    bool encrypted_ = false;
    std::string encryptionPassword_;
    std::int32_t compression_ = 6;
    std::int32_t timeout_ = 180;
    bool ping_ = true;
    std::int32_t pingInterval_ = 60;
    std::string userName_;
    std::string password_;
    std::string remoteStore_;
    std::int32_t lockNumber_ = 0;
};

class TORXStores : public TORXPrivilegedConfigObjects {
public:
    explicit TORXStores(TORXConfig* root);

    TORXStore* GetStore(std::int32_t index) const { return static_cast<TORXStore*>(Item(index)); }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner) override;
    std::string GetTypeName() const override;
    std::int32_t GetMaxCount() const override { return 4096; }
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
