// The configuration object framework: TORXConfigObject, the base of every
// object of the server-wide configuration and of each database catalog;
// TORXConfigObjects, the list of such objects (itself an object); and
// TORXSelectedConfigObjects, the non-owning list used for dependents and
// referenced objects.
//
// Identity and change tracking: every object belongs to a root (the
// configuration, TORXConfig) given at construction, draws its ID from it and
// marks it modified through SetModified. Catalog objects take their catalog's
// ID counter, version and modified flag instead by overriding GetVersion,
// GetModified, SetModified and AssignID.
//
// Ownership: an owning list holds its items as std::unique_ptr and frees them
// when it is cleared, shrunk or freed; Delete and RemoveConfigObject hand the
// item back to the caller. Every other holder (a selected list, a cached
// reference, the Parent and Root links) is a plain non-owning pointer that the
// reload merge's OnObjectRemoved event, ClearDependents or the owner clears
// before the object goes away. An object owns its Dependents list.
//
// Names compare ignoring case (Windows-1252 upper-case map) and trailing
// blanks. Owning lists of named items keep a hash index of their names (and of
// the key their SameName compares), rebuilt lazily after any change of the
// list or of an item's name, so that FindByName and the uniqueness checks stay
// constant-time per item; the first match in list order always wins.
//
// The object stream records (SaveToStream, LoadFromStream, the merge on
// reload) are implemented in orxconfig_stream.cpp; the dependents protocol is
// here. Objects belong to one session and are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orxcommon_stream.h"

namespace halvo {

class TORXBaseTable;
class TORXConfig;
class TORXConfigObjects;
class TORXSelectedConfigObjects;

// ---- system information tables ------------------------------------------------------------

// One column of a system information table. Name columns are VarChar of the
// given length with the case-insensitive flag in their collation;
// "Description" and "Attributes" columns are CLOBs (type 3, subtype 150).
struct TORXSystemColumnDef {
    const char* name;
    std::int32_t dataType;
    std::int32_t subType;
    std::int32_t length;
    bool caseInsensitive;
};

// One index of a system information table, named after its one column; the
// column position counts from 1 (position 0 is the hidden row-ID column).
struct TORXSystemIndexDef {
    const char* name;
    std::int32_t column;
};

// The table that lists a collection's items, kept as constant data; the
// table storage settings common to all such tables follow.
struct TORXSystemTableDef {
    const char* name;
    std::span<const TORXSystemColumnDef> columns;
    std::span<const TORXSystemIndexDef> indexes;
};
constexpr std::int32_t kSystemTableBlobBlockSize = 64;
constexpr std::int32_t kSystemTableMaxRowBuffer = 4096;
constexpr std::int32_t kSystemTableMaxIndexBuffer = 8192;
constexpr std::int32_t kSystemTableMaxBlobBuffer = 4096;

// ---- objects -------------------------------------------------------------------------------

// The longest name an object that is not Temporary may have.
constexpr std::int32_t kMaxObjectNameLength = 40;

// The action words the managers pass to CheckNoDependents.
inline constexpr const char* kActionDropped = "dropped";
inline constexpr const char* kActionAltered = "altered";
inline constexpr const char* kActionRenamed = "renamed";
inline constexpr const char* kActionDeleted = "deleted";

class TORXConfigObject {
public:
    explicit TORXConfigObject(TORXConfig* root);
    virtual ~TORXConfigObject();
    TORXConfigObject(const TORXConfigObject&) = delete;
    TORXConfigObject& operator=(const TORXConfigObject&) = delete;

    // ---- fields ---------------------------------------------------------------------------
    TORXConfig* Root() const { return root_; }
    std::int32_t ListIndex() const { return listIndex_; }
    void SetListIndex(std::int32_t index) { listIndex_ = index; }
    bool Loaded() const { return loaded_; }
    void SetLoaded(bool loaded) { loaded_ = loaded; }
    bool Removed() const { return removed_; }
    void SetRemoved(bool removed) { removed_ = removed; }
    std::int32_t ID() const { return id_; }
    TORXConfigObject* Parent() const { return parent_; }
    void SetParent(TORXConfigObject* parent) { parent_ = parent; }
    const std::string& Name() const { return name_; }
    const std::string& StoredName() const { return storedName_; }
    void SetStoredName(const std::string& name) { storedName_ = name; }
    const std::string& Description() const { return description_; }
    bool Hidden() const { return hidden_; }
    bool ReadOnly() const { return readOnly_; }
    bool System() const { return system_; }
    bool Temporary() const { return temporary_; }
    bool SessionTemporary() const { return sessionTemporary_; }
    bool Busy() const { return busy_; }
    bool DependentsBuilt() const { return dependentsBuilt_; }

    // Store a value that differs (the texts compared case-sensitively) and
    // mark the object modified. They neither validate, nor check uniqueness,
    // nor propagate: callers use CheckRename, Validate and PropagateRename.
    void SetID(std::int32_t id);
    void SetName(const std::string& name);
    void SetDescription(const std::string& description);

    // The checksum of the structure-only stream form: changes when a name or
    // Hidden flag of the object or of what it contains changes, not when IDs
    // or descriptions do.
    std::uint32_t GetStructureChecksum();
    // The next Int32 of the stream; the position is put back.
    static std::int32_t PeekStreamID(TORXMemoryStream& stream);
    // Raises error 100 naming this object when a stored format version is
    // newer than the running engine's.
    void CheckVersion(std::int64_t version);

    // ---- virtual operations -----------------------------------------------------------------
    // Error 100 "There is an error in the metadata for the <kind> <name> (<message>)".
    [[noreturn]] virtual void RaiseMetadataError(const std::string& message, std::int32_t line,
                                                 std::int32_t column);
    // The format version (Currency times 10,000) of the root; 0 without one.
    virtual std::int64_t GetVersion() const;
    virtual bool GetModified() const;
    // Sets the root's modified flag when the object has a root and a Parent
    // and is neither System, Temporary nor SessionTemporary.
    virtual void SetModified(bool modified);
    virtual void SetHidden(bool hidden);
    virtual void SetReadOnly(bool readOnly);
    // A list also sets System, Temporary and SessionTemporary on every item.
    virtual void SetSystem(bool system);
    virtual void SetTemporary(bool temporary);
    virtual void SetSessionTemporary(bool sessionTemporary);
    // Error 406 "Invalid <kind> identifier '<name>'".
    [[noreturn]] virtual void RaiseInvalidIdentifier();
    virtual std::string GetName() const;
    virtual bool HasName() const;
    virtual bool ChecksIdentifier() const;
    // The kind word used in messages ("object" here).
    virtual std::string GetTypeName() const;
    // Name and kind word of the owning object (for an item of a list, the
    // list's owner); empty when there is none.
    virtual std::string GetParentName() const;
    virtual std::string GetParentTypeName() const;
    // Error 200.
    [[noreturn]] virtual void RaiseSystemObject();
    // Empties Dependents and clears DependentsBuilt; subclasses also drop the
    // object references they cached from names or IDs.
    virtual void ClearDependents();
    virtual bool HasDependents() const;
    // The dependents list, created (non-owning, same root) on first use.
    virtual TORXSelectedConfigObjects& GetDependents();
    // Hooks of the dependents protocol: ask the lists whose items can
    // reference this object to register, rename, renumber or drop.
    virtual void CollectDependents();
    virtual void DoPropagateRename(const std::string& newName);
    virtual void DoPropagateIDChange(std::int32_t newID);
    virtual void DoPropagateDrop();
    // Hooks of a referencing item: when it references object, add itself (or
    // the owner to report) to object's dependents, store the new ID or name,
    // or remove the reference.
    virtual void RegisterAsDependentOf(TORXConfigObject& object);
    virtual void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID);
    virtual void UpdateReferencedName(TORXConfigObject& object, const std::string& newName);
    virtual void DropReferenceTo(TORXConfigObject& object);
    // Error 201: this object cannot undergo the action while the dependent
    // references it.
    [[noreturn]] virtual void RaiseStillReferenced(const TORXConfigObject& dependent,
                                                   const std::string& action);
    // Draws an ID from the root when the object has a root and none yet.
    virtual void AssignID();
    virtual std::int32_t GetMemorySize() const;
    virtual std::int32_t GetObjectCount() const;
    virtual void ClearAllDependents();
    // A new ID from the root; the referencing objects are told while the
    // object still bears the old one. The object has its new ID afterwards,
    // also when a referencing object raised.
    virtual void ReassignID();
    // Copies ListIndex, ID, Name, Description, Hidden and ReadOnly (not the
    // stored name nor the run-time flags), marks modified, clears dependents.
    virtual void Assign(const TORXConfigObject& source);
    virtual bool IsEqual(const TORXConfigObject& other) const;
    // The object's stream record (orxconfig_stream.cpp); the structure-only
    // form holds only what describes the structure and is never read.
    virtual void SaveToStream(TORXMemoryStream& stream, bool structureOnly);
    virtual void LoadFromStream(TORXMemoryStream& stream);
    // Name rules: error 406 for a missing name (when the class has names), a
    // name that is not an identifier, or one longer than 40 characters unless
    // Temporary.
    virtual void Validate();
    virtual void Prepare();
    virtual void Unprepare();
    virtual void CheckNotSystem();
    // The dependents protocol drivers.
    virtual void BuildDependents();
    virtual void CheckNoDependents(const std::string& action);
    virtual void PropagateRename(const std::string& newName);
    virtual void PropagateDrop();

protected:
    // Field stores for loaders and subclasses: no modified mark.
    void StoreID(std::int32_t id) { id_ = id; }
    void StoreName(const std::string& name);
    void StoreDescription(const std::string& description) { description_ = description; }
    void StoreHidden(bool hidden) { hidden_ = hidden; }
    void StoreReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // "in the <kind> <name>" applies when both are non-empty.
    bool HasNamedParent() const;
    // Size of the dependents list, for GetMemorySize.
    std::int32_t DependentsMemorySize() const;

private:
    TORXConfig* root_;
    std::int32_t listIndex_ = -1;
    bool loaded_ = false;
    bool removed_ = false;
    std::int32_t id_ = 0;
    TORXConfigObject* parent_ = nullptr;
    std::string name_;
    std::string storedName_;
    std::string description_;
    bool hidden_ = false;
    bool readOnly_ = false;
    bool system_ = false;
    bool temporary_ = false;
    bool sessionTemporary_ = false;
    std::unique_ptr<TORXSelectedConfigObjects> dependents_;
    bool busy_ = false;
    bool dependentsBuilt_ = false;
};

// Frees an item only when the list that holds it owns it.
struct TORXListEntryDeleter {
    bool owns = true;
    void operator()(TORXConfigObject* object) const {
        if (owns) delete object;
    }
};
using TORXListEntry = std::unique_ptr<TORXConfigObject, TORXListEntryDeleter>;

using TORXConfigObjectCompare =
    std::function<int(const TORXConfigObject& a, const TORXConfigObject& b)>;

// A list of configuration objects. Owning lists (the default) free, save,
// validate and renumber their items; a non-owning list only holds references.
class TORXConfigObjects : public TORXConfigObject {
public:
    explicit TORXConfigObjects(TORXConfig* root, bool ownsItems = true);
    ~TORXConfigObjects() override;

    // ---- fields ---------------------------------------------------------------------------
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    std::int32_t Capacity() const { return capacity_; }
    // The item at a position; the caller keeps the position below Count.
    TORXConfigObject* Item(std::int32_t index) const { return items_[static_cast<std::size_t>(index)].get(); }
    bool OwnsItemsFlag() const { return ownsItems_; }
    std::int32_t TemporaryIDCounter() const { return temporaryIDCounter_; }

    // ---- list-specific virtual operations -------------------------------------------------------
    // Makes an item of the list's class with the list's root; none here.
    virtual std::unique_ptr<TORXConfigObject> CreateItem();
    // Error 400 for the first item for which SameName(item, existing) holds.
    virtual void CheckUniqueName(const TORXConfigObject& item);
    // Whether two items clash: their names equal ignoring case here.
    virtual bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const;
    // The text SameName compares: two named items are SameName exactly when
    // their keys are equal. A list that overrides SameName overrides this
    // too; the name index answers the uniqueness checks from it.
    virtual std::string SameNameKey(const TORXConfigObject& item) const;
    [[noreturn]] virtual void RaiseAlreadyExists(const TORXConfigObject& item);
    [[noreturn]] virtual void RaiseNotFoundByID(std::int32_t id);
    [[noreturn]] virtual void RaiseNotFoundByName(const std::string& name);
    [[noreturn]] virtual void RaiseMaximumReached();
    virtual std::int32_t GetMaxCount() const;
    bool OwnsItems() const { return ownsItems_; }
    // Called at the end of Add, Insert, AddReference, Delete, Clear,
    // LoadFromStream and Assign.
    virtual void ItemsChanged();
    virtual TORXConfigObject* FindByID(std::int32_t id, bool mustExist = false);
    virtual TORXConfigObject* FindByName(const std::string& name, bool mustExist = false);
    // The first item of the name, or none: the lookup of a reader that must
    // not change the list (it builds only the name index).
    TORXConfigObject* FindItemNamed(const std::string& name) const;
    virtual TORXConfigObject* FindByStoredName(const std::string& name, bool mustExist = false);
    // Owning lists free every item (last first) and mark modified.
    virtual void Clear();
    // CreateItem with the list as Parent and the list's System, Temporary and
    // SessionTemporary flags; not added.
    virtual std::unique_ptr<TORXConfigObject> NewItem();
    // Adds an owned item: checks the maximum and the name, gives it its
    // Parent, flags and ID, validates it, appends it, marks modified. On an
    // exception the list is unchanged and the caller still owns the item
    // (when it passed a std::unique_ptr<TORXConfigObject>; a pointer of a
    // derived type is converted first and freed by the conversion's temporary).
    // Gives the added item. Owning lists only.
    virtual TORXConfigObject* Add(std::unique_ptr<TORXConfigObject>&& item);
    virtual TORXConfigObject* Insert(std::int32_t position, std::unique_ptr<TORXConfigObject>&& item);
    // Non-owning lists: appends a reference.
    virtual void AddReference(TORXConfigObject* item);
    // Error 400 for the first item other than item whose name equals newName.
    virtual void CheckRename(const TORXConfigObject& item, const std::string& newName);
    // Removes the entry; the item is not freed: an owning list hands it back.
    virtual std::unique_ptr<TORXConfigObject> Delete(std::int32_t position);
    // The information table that lists the items; none here.
    virtual const TORXSystemTableDef* GetSystemTableDef() const;
    std::string GetSystemTableName() const;
    // Applies GetSystemTableDef to a table holding only its "__RowID"
    // column (orxconfig_systables.cpp); nothing for a list without a table.
    void DefineSystemTable(TORXBaseTable& table) const;

    // Reload merge key (orxconfig_stream.cpp): which item a stored record
    // belongs to. Here the ID; a list whose items all keep ID 0 keys by name.
    virtual std::string MergeKey(const TORXConfigObject& item) const;
    // The key of the next stored record; the stream position is put back.
    virtual std::string PeekMergeKey(TORXMemoryStream& stream) const;
    // Tells the root that an item the stream no longer holds is about to be
    // freed (the configuration's OnObjectRemoved).
    virtual void NotifyObjectRemoved(TORXConfigObject& item);

    // ---- non-virtual operations ------------------------------------------------------------
    // The first name base, base1, base2, ... that no item bears.
    std::string MakeUniqueName(const std::string& baseName);
    // prefix + NextUniqueNumber made an identifier, unused as a stored name.
    std::string MakeUniqueStoredName(const std::string& prefix);
    void SetCount(std::int32_t count);
    // Frees every item without marking modified (owning lists).
    void FreeItems();
    // Quicksort with the middle element as pivot; not stable.
    void Sort(const TORXConfigObjectCompare& compare);
    // Error 405 when a list of `count` items would reach the maximum: Add
    // passes Count + 1, Validate Count.
    void CheckMaxCount(std::int32_t count);
    // Error 400 for the first clashing pair in list order (the second one).
    void CheckAllNamesUnique();
    // Forgets the name index; called on every change of the list and of an
    // item's name, and by subclasses when what SameNameKey answers changes.
    void InvalidateNameIndex() {
        indexUsable_ = IndexUsable::Unknown;
        nameIndex_.built = false;
        keyIndex_.built = false;
    }

    // ---- overrides ------------------------------------------------------------------------
    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    bool HasName() const override;
    std::string GetTypeName() const override;
    std::string GetParentName() const override;
    std::string GetParentTypeName() const override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
    void AssignID() override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void ClearAllDependents() override;
    void ReassignID() override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;

protected:
    // The kind word of the items, from a throw-away item ("object" when the
    // list makes none). Lists override GetTypeName to avoid the item.
    std::string ItemTypeName() const;
    // Appends an item without any check (loaders, SetCount).
    void AppendUnchecked(TORXListEntry entry);
    // Raises error 601 when a stored count cannot be right: below 0, not
    // below the maximum, or more records than the bytes left can hold.
    void CheckStoredCount(std::int32_t count, const TORXMemoryStream& stream);

private:
    friend class TORXConfigObject;
    enum class IndexUsable { Unknown, Yes, No };
    struct IndexEntry {
        std::int32_t first = -1;
        std::int32_t second = -1;
    };
    // The first two positions of every key.
    struct NameIndex {
        bool built = false;
        std::unordered_map<std::string, IndexEntry> positions;
    };
    void GrowCapacity(std::int32_t count);
    void Renumber(std::int32_t from);
    void AssignItemID(TORXConfigObject& item);
    TORXListEntry MakeEntry(TORXConfigObject* object) const;
    // The index of folded names (or of SameNameKey), built on first use
    // when the list owns at least kNameIndexThreshold items that all have
    // names; none when the list must be searched.
    const NameIndex* EnsureIndex(bool sameNameKeys) const;
    void MergeFromStream(TORXMemoryStream& stream, std::int32_t count);
    void QuickSort(std::int32_t low, std::int32_t high, const TORXConfigObjectCompare& compare);

    std::vector<TORXListEntry> items_;
    std::int32_t capacity_ = 0;
    bool ownsItems_;
    std::int32_t temporaryIDCounter_ = 0;
    // A cache of the items: const lookups build it.
    mutable IndexUsable indexUsable_ = IndexUsable::Unknown;
    mutable NameIndex nameIndex_;  // folded GetName
    mutable NameIndex keyIndex_;   // SameNameKey
};

// Lists shorter than this are searched linearly.
constexpr std::int32_t kNameIndexThreshold = 16;

// The folded form under which names compare: every byte through the
// Windows-1252 upper-case map, trailing blanks (code 32) removed.
std::string FoldObjectName(std::string_view name);

// The non-owning list of dependents and referenced objects.
class TORXSelectedConfigObjects : public TORXConfigObjects {
public:
    explicit TORXSelectedConfigObjects(TORXConfig* root);

    void SortByID();
    // After sorting: an entry whose ID equals its predecessor's is deleted,
    // scanning from the end.
    void RemoveDuplicateIDs();

    // Adds the list's Parent to object's dependents once per entry that is object.
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    // Gives the first entry with object's ID the new ID and re-sorts by ID.
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    // A selected list never forwards to objects it does not own.
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
};

// The items-less list that defines the "Dependencies" information table of
// each database; the database manager fills one row per object and dependent.
class TORXDependencies : public TORXConfigObjects {
public:
    explicit TORXDependencies(TORXConfig* root);
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

// Delete at the object's ListIndex and mark it Removed; the caller keeps the
// object (an owning list hands it back) until the change is committed.
std::unique_ptr<TORXConfigObject> RemoveConfigObject(TORXConfigObjects& list,
                                                     TORXConfigObject& object);
// -1, 0 or 1 by ascending ID.
int CompareConfigObjectIDs(const TORXConfigObject& a, const TORXConfigObject& b);
// The next value of a process-wide counter shared by all threads, from 1;
// 2147483647 is followed by 1.
std::int32_t NextUniqueNumber();

}  // namespace halvo
