// The catalog file of one open database, and where a database's catalog and
// lock files lie.
//
// The catalog file has the header, signature and encryption rules of the
// configuration-object file base (orxobjmgr.h); this manager only says where
// the file and its backup lie and answers the digests from the settings of
// the session that opened the database. The database manager sets the file
// and backup names (the settings' catalog name and extensions).
//
// Path rule of the catalog file and of the database lock file, from the file
// name the database manager set:
//   files on disk: the database's folder (absolute) and the name;
//   files in memory: the session's process identification, then, for the
//     two built-in databases ("Configuration" and "__Cursor__Cache") only,
//     the session's number and name, then the database name and the file
//     name. So every session has its own catalog of the built-in
//     databases, while a user database is shared by the sessions of one
//     process identification.
// Each part is trimmed and ends with "\" (an empty part stays empty).
//
// The backup file lies in the database's folder on disk. In memory it
// follows the catalog file's rule: a backup name shared by every session
// would let one session's failed write restore another session's catalog.
//
// Ownership: the catalog, the file manager and the lock manager belong to
// the database manager that owns this manager.
#pragma once

#include <string>

#include "orxobjmgr.h"

namespace halvo {

class TORXCatalog;
class TORXDatabaseContainer;
class TORXEngineSessionManager;

// What the catalog and lock file managers ask of the database manager that
// owns them. TORXLocalDatabaseManager (engine/database) implements it.
class TORXDatabaseFilesOwner {
public:
    virtual ~TORXDatabaseFilesOwner() = default;
    // The database's entry in the configuration.
    virtual TORXDatabaseContainer& DatabaseEntry() = 0;
    // The database's folder: its path, a relative one under the
    // configuration path.
    virtual std::string GetDatabasePath() = 0;
    // The session that opened the database: its identification and settings.
    virtual TORXEngineSessionManager& EngineSession() = 0;
};

// The full name of a catalog or lock file of the database under the path
// rule above; inMemory is the file manager's answer.
std::string DatabaseFilePath(TORXDatabaseFilesOwner& database, bool inMemory, const std::string& fileName);

class TORXCatalogManager : public TORXConfigObjectManager {
public:
    TORXCatalogManager(TORXCatalog& catalog, TORXDatabaseFilesOwner& database, TORXFileManager& fileManager,
                       TORXLockManager& lockManager);

    TORXCatalog& Catalog() const { return catalog_; }
    TORXDatabaseFilesOwner& Database() const { return database_; }

    std::string GetFileName() const override;
    std::string GetBackupFileName() const override;
    // The digests of the session's settings; a file stamped with the current
    // or the default signature is accepted.
    const TORXDigest& GetSignatureDigest() const override;
    bool SignatureMatches(const TORXDigest& digest) const override;
    // The database entry's encrypted-catalog flag.
    bool IsEncrypted() const override;
    const TORXDigest& GetEncryptionDigest() const override;

private:
    TORXCatalog& catalog_;
    TORXDatabaseFilesOwner& database_;
};

}  // namespace halvo
