// The database files' path rule and the catalog file's names and digests.
#include "orxcatalogmgr.h"

#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxenginemgr.h"
#include "orxfilemgr.h"
#include "orxstring_text.h"

namespace halvo {

namespace {

// A part of a path in memory: trimmed, ending with "\" unless empty.
std::string PathPart(std::string_view part) {
    // Trimming comes before the test for empty, so a part of blanks only becomes empty and adds no
    // lone "\" to the path.
    std::string text = TrimBlanks(part);
    if (!text.empty() && !IsFileSeparator(text.back())) text += '\\';
    return text;
}

bool IsBuiltInDatabase(TORXDatabaseContainer& entry) {
    // The test compares addresses with the configuration's own two entries, not names. An entry
    // that has no root configuration counts as a user database.
    const TORXConfig* configuration = entry.Root();
    return configuration != nullptr &&
           (&entry == configuration->ConfigurationDatabase() || &entry == configuration->CursorCacheDatabase());
}

}  // namespace

std::string DatabaseFilePath(TORXDatabaseFilesOwner& database, bool inMemory, const std::string& fileName) {
    // On disk no part of the session enters the name, so sessions that open the same folder meet
    // at the same file.
    if (!inMemory) return EnsureTrailingBackslash(database.GetDatabasePath()) + fileName;
    TORXDatabaseContainer& entry = database.DatabaseEntry();
    TORXEngineSessionManager& session = database.EngineSession();
    // With identification "P1", session 7 named "Main" and file "f.x", the built-in
    // "Configuration" gives "P1\7\Main\Configuration\f.x", while a user database "Sales" gives
    // "P1\Sales\f.x".
    std::string path = PathPart(session.ProcessIdentification());
    if (IsBuiltInDatabase(entry))
        path += PathPart(std::to_string(session.SessionID())) + PathPart(session.SessionName());
    return path + PathPart(entry.Name()) + fileName;
}

TORXCatalogManager::TORXCatalogManager(TORXCatalog& catalog, TORXDatabaseFilesOwner& database,
                                       TORXFileManager& fileManager, TORXLockManager& lockManager)
    : TORXConfigObjectManager(&catalog, &fileManager, &lockManager), catalog_(catalog), database_(database) {}

std::string TORXCatalogManager::GetFileName() const {
    return DatabaseFilePath(database_, FileManager()->IsInMemory(), FileName());
}

// Only the file name differs from GetFileName, so the backup stays beside its catalog, in memory
// as on disk.
std::string TORXCatalogManager::GetBackupFileName() const {
    return DatabaseFilePath(database_, FileManager()->IsInMemory(), BackupFileName());
}

const TORXDigest& TORXCatalogManager::GetSignatureDigest() const {
    return database_.EngineSession().SessionSettings().SignatureDigest();
}

bool TORXCatalogManager::SignatureMatches(const TORXDigest& digest) const {
    return database_.EngineSession().SessionSettings().SignatureMatches(digest);
}

bool TORXCatalogManager::IsEncrypted() const { return database_.DatabaseEntry().EncryptedCatalog(); }

const TORXDigest& TORXCatalogManager::GetEncryptionDigest() const {
    return database_.EngineSession().SessionSettings().EncryptionDigest();
}

}  // namespace halvo
