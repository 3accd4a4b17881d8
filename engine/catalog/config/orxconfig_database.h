// Database entries of the configuration: where a database's files lie (a
// folder, or nowhere for an in-memory database), whether its catalog file is
// encrypted, its default collation, owner and privileges, and, while the
// session has the database open, its catalog.
//
// An entry carries the rename or drop of a user or role into its open
// catalog between the configuration's database update events, and passes
// its write and transaction lock state on to the tables of the running
// transaction.
//
// Stream (after the privileged-object record): Path (Int32-length string),
// InMemory (byte), EncryptedCatalog (byte, from format 1.07), Reserved
// (Int32), DefaultCollation (Int32, from format 2.04).
//
// Ownership: the configuration's database list owns its entries; Catalog is
// the database manager's and is only referred to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_users.h"

namespace halvo {

class TORXCatalog;

class TORXDatabaseContainer : public TORXPrivilegedConfigObject {
public:
    explicit TORXDatabaseContainer(TORXConfig* root);

    const std::string& Path() const { return path_; }
    bool InMemory() const { return inMemory_; }
    bool EncryptedCatalog() const { return encryptedCatalog_; }
    std::int32_t DefaultCollation() const { return defaultCollation_; }
    std::int32_t Reserved() const { return reserved_; }
    TORXCatalog* Catalog() const { return catalog_; }
    // Set and cleared by the database manager while it has the database open.
    void SetCatalog(TORXCatalog* catalog) { catalog_ = catalog; }
    bool SessionFolder() const { return sessionFolder_; }
    void SetSessionFolder(bool sessionFolder) { sessionFolder_ = sessionFolder; }

    // A path that differs in any character is stored and marks the entry
    // modified; an in-memory database keeps an empty path.
    void SetPath(const std::string& path);
    // Store a different value and mark the entry modified; an in-memory
    // database forgets its path.
    void SetInMemory(bool inMemory);
    void SetEncryptedCatalog(bool encrypted);
    void SetDefaultCollation(std::int32_t collation);

    // Error 100 "... (The catalog was not read properly)".
    [[noreturn]] virtual void RaiseCatalogNotRead();

    std::string GetTypeName() const override;
    std::string GetParentName() const override;
    std::string GetParentTypeName() const override;
    // Registers the objects of the open catalog's default schema that name
    // the user or role, inside a read of the catalog.
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    // Carry the rename or drop into the open catalog inside an update of it;
    // a failure cancels the update and passes on (the configuration change
    // then fails too, so entry and catalog never disagree).
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void Assign(const TORXConfigObject& source) override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;
    // The write and transaction flags, the use count and the transaction
    // state pass on to the tables of the running transaction of the open
    // catalog (the database manager opens it before a transaction starts).
    void SetLockFlag(std::uint8_t type) override;
    void ClearLockFlag(std::uint8_t type) override;
    void IncUseCount() override;
    void DecUseCount() override;
    void SetInTransaction() override;
    void ClearInTransaction() override;
    TORXPrivilegeSet AllPrivilegeKinds() const override;
    TORXPrivilegeSet PublicPrivilegeKinds() const override;

private:
    // Runs work on every base table, view, procedure and function of the
    // open catalog's default schema, inside an update of the catalog.
    template <typename F>
    void UpdateCatalogObjects(F&& work);
    template <typename F>
    void ForTransactionTables(F&& work);

    std::string path_;
    bool inMemory_ = false;
    bool encryptedCatalog_ = false;
    std::int32_t reserved_ = 4096;
    std::int32_t defaultCollation_ = 0;
    TORXCatalog* catalog_ = nullptr;
    bool sessionFolder_ = false;
};

class TORXDatabaseContainers : public TORXPrivilegedConfigObjects {
public:
    explicit TORXDatabaseContainers(TORXConfig* root);

    TORXDatabaseContainer* GetDatabaseContainer(std::int32_t index) const {
        return static_cast<TORXDatabaseContainer*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner) override;
    std::string GetTypeName() const override;
    std::string GetParentName() const override;
    std::string GetParentTypeName() const override;
    std::int32_t GetMaxCount() const override { return 4096; }
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
