// Catalog objects: the configuration objects that belong to one database's
// catalog (TORXCatalog) instead of the configuration, plain
// (TORXCatalogObject) or carrying an owner and privileges
// (TORXPrivilegedCatalogObject, for schemas, tables, views and routines). They draw their IDs
// from the catalog, report their changes to it and read its format version;
// the configuration stays their Root (its parser, validater and builder
// serve their SQL). TORXCatalogObjects is the list of such objects; a list
// made outside a catalog answers its own version (OwnVersion) to the column
// and index records that ask GetListVersion.
#pragma once

#include <cstdint>
#include <memory>

#include "orxconfig_object.h"
#include "orxconfig_users.h"

namespace halvo {

class TORXCatalog;

class TORXCatalogObject : public TORXConfigObject {
public:
    TORXCatalogObject(TORXConfig* configuration, TORXCatalog* catalog);

    TORXCatalog* Catalog() const { return catalog_; }

    // The catalog's version and modified flag (0 and false without one).
    std::int64_t GetVersion() const override;
    bool GetModified() const override;
    // Marks the catalog when the object has one and a Parent and is neither
    // System, Temporary nor SessionTemporary.
    void SetModified(bool modified) override;
    // An object of a catalog without an ID takes the catalog's next one.
    void AssignID() override;

private:
    TORXCatalog* catalog_;
};

class TORXCatalogObjects : public TORXConfigObjects {
public:
    TORXCatalogObjects(TORXConfig* configuration, TORXCatalog* catalog, bool ownsItems = true);

    TORXCatalog* Catalog() const { return catalog_; }
    std::int64_t OwnVersion() const { return ownVersion_; }
    void SetOwnVersion(std::int64_t version) { ownVersion_ = version; }
    // The catalog's version, or OwnVersion for a list outside a catalog: the
    // version the column and index records are written and read in.
    std::int64_t GetListVersion() const;

    bool GetModified() const override;
    void SetModified(bool modified) override;

private:
    TORXCatalog* catalog_;
    std::int64_t ownVersion_ = 0;
};

// A catalog object with an owner and privileges. Constructed for the System
// user; CreateOwned gives it another owner before it is added.
class TORXPrivilegedCatalogObject : public TORXPrivilegedConfigObject {
public:
    TORXPrivilegedCatalogObject(TORXConfig* configuration, TORXCatalog* catalog);

    TORXCatalog* Catalog() const { return catalog_; }

    std::int64_t GetVersion() const override;
    bool GetModified() const override;
    void SetModified(bool modified) override;
    void AssignID() override;

private:
    TORXCatalog* catalog_;
};

class TORXPrivilegedCatalogObjects : public TORXPrivilegedConfigObjects {
public:
    TORXPrivilegedCatalogObjects(TORXConfig* configuration, TORXCatalog* catalog);

    TORXCatalog* Catalog() const { return catalog_; }

    bool GetModified() const override;
    void SetModified(bool modified) override;

private:
    TORXCatalog* catalog_;
};

}  // namespace halvo
