// Configuration objects and their lists: identity, flags, the modified rule,
// name checks and their errors, the list operations and the name index, the
// structure checksum, and the dependents protocol (building the dependents
// of an object, refusing a drop while it is referenced, and telling the
// referencing objects of a rename, a new ID or a drop).
#include "orxconfig_object.h"

#include <algorithm>

#include "orxcommon_handles.h"
#include "orxconfig_root.h"
#include "orxconfig_stream.h"
#include "orxerror.h"
#include "orxmath.h"
#include "orxstring.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Builds the argument list in the order the formats expect: head, then parent type and parent name
// when useParent is set, then tail. The two formats must differ by exactly the two parent
// placeholders. RaiseMetadataError, for example, passes two head texts and one tail text, so its
// formats hold five and three %s.
std::string FormatWithParent(const char* withParent, const char* withoutParent,
                             std::vector<std::string> head, const TORXConfigObject& named,
                             bool useParent, std::vector<std::string> tail) {
    if (useParent) {
        head.push_back(named.GetParentTypeName());
        head.push_back(named.GetParentName());
    }
    for (auto& text : tail) head.push_back(std::move(text));
    return FormatEngineMessage(useParent ? withParent : withoutParent, head);
}

// Both texts must be present. An object without a parent, or one whose parent has an empty name,
// gets the shorter message instead of one with a gap in it.
bool NamedParent(const TORXConfigObject& object) {
    return !object.GetParentTypeName().empty() && !object.GetParentName().empty();
}

}  // namespace

// Makes the key of the name index: trailing spaces are cut and the rest is upper-cased character
// by character, so "Orders  " and "ORDERS" both give "ORDERS". A name of spaces alone gives an
// empty key.
std::string FoldObjectName(std::string_view name) {
    std::size_t length = name.size();
    while (length > 0 && name[length - 1] == ' ') --length;
    std::string folded(length, '\0');
    for (std::size_t i = 0; i < length; ++i) folded[i] = UpperCaseChar(name[i]);
    return folded;
}

// ---- TORXConfigObject -------------------------------------------------------------------------

TORXConfigObject::TORXConfigObject(TORXConfig* root) : root_(root) {}

TORXConfigObject::~TORXConfigObject() = default;

// An unchanged ID returns early, so that setting the same value again does not mark the
// configuration modified.
void TORXConfigObject::SetID(std::int32_t id) {
    if (id_ == id) return;
    id_ = id;
    SetModified(true);
}

// The comparison is exact, so a change of letter case alone is stored and marks modified. No clash
// with other names is looked for here; the list's CheckRename does that.
void TORXConfigObject::SetName(const std::string& name) {
    if (name_ == name) return;
    StoreName(name);
    SetModified(true);
}

void TORXConfigObject::SetDescription(const std::string& description) {
    if (description_ == description) return;
    description_ = description;
    SetModified(true);
}

// Stores the name without marking modified, which SetName and Assign do themselves. Code that
// changes name_ has to come through here, or the parent list would go on finding the object under
// its old name.
void TORXConfigObject::StoreName(const std::string& name) {
    name_ = name;
    // The parent list's name index no longer holds this name.
    if (auto* list = dynamic_cast<TORXConfigObjects*>(parent_)) list->InvalidateNameIndex();
}

bool TORXConfigObject::HasNamedParent() const { return NamedParent(*this); }

// Computes the checksum over the structure-only stream form that the object's own SaveToStream
// writes, so whatever a type leaves out of that form cannot change the checksum.
std::uint32_t TORXConfigObject::GetStructureChecksum() {
    TORXMemoryStream stream;
    stream.SetCapacity(kStructureStreamCapacity);
    SaveToStream(stream, true);
    return stream.ComputeChecksum(0);
}

// Reads the ID at the current position and goes back, so that a loader can look at the ID first
// and then read the object from its start. The stream must stand exactly at the ID.
std::int32_t TORXConfigObject::PeekStreamID(TORXMemoryStream& stream) {
    const std::int64_t position = stream.GetCurrentPosition();
    const std::int32_t id = stream.ReadInt32();
    stream.Seek(soFromBeginning, position);
    return id;
}

// The engine's own format version and older ones pass; a higher one is refused as a metadata error
// without a source position (line and column 0).
void TORXConfigObject::CheckVersion(std::int64_t version) {
    if (version > kEngineFormatVersion) RaiseMetadataError(kNewerVersionText, 0, 0);
}

void TORXConfigObject::RaiseMetadataError(const std::string& message, std::int32_t line,
                                          std::int32_t column) {
    throw EORXException(
        errc::Metadata,
        FormatWithParent("There is an error in the metadata for the %s %s in the %s %s (%s)",
                         "There is an error in the metadata for the %s %s (%s)",
                         {GetTypeName(), GetName()}, *this, HasNamedParent(), {message}),
        line, column);
}

std::int64_t TORXConfigObject::GetVersion() const { return root_ ? root_->Version() : 0; }

bool TORXConfigObject::GetModified() const { return root_ ? root_->Modified() : false; }

// The flag is kept by the root, not by the object. A change counts when the object has a parent
// and is neither system nor temporary, so an object still being built outside a list can be filled
// without touching the configuration.
void TORXConfigObject::SetModified(bool modified) {
    if (root_ && parent_ && !system_ && !temporary_ && !sessionTemporary_)
        root_->SetModified(modified);
}

void TORXConfigObject::SetHidden(bool hidden) { hidden_ = hidden; }
void TORXConfigObject::SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
void TORXConfigObject::SetSystem(bool system) { system_ = system; }
void TORXConfigObject::SetTemporary(bool temporary) { temporary_ = temporary; }
void TORXConfigObject::SetSessionTemporary(bool sessionTemporary) {
    sessionTemporary_ = sessionTemporary;
}

void TORXConfigObject::RaiseInvalidIdentifier() {
    throw EORXException(errc::InvalidIdentifier,
                        FormatWithParent("Invalid %s identifier '%s' in the %s %s",
                                         "Invalid %s identifier '%s'", {GetTypeName(), name_},
                                         *this, HasNamedParent(), {}));
}

std::string TORXConfigObject::GetName() const { return name_; }
// Validate demands a name when this is true. An item that returns false also keeps its list from
// using a name index.
bool TORXConfigObject::HasName() const { return true; }
// A type that returns false may hold any non-empty name: Validate then skips both the character
// check and the length check.
bool TORXConfigObject::ChecksIdentifier() const { return true; }
std::string TORXConfigObject::GetTypeName() const { return "object"; }

std::string TORXConfigObject::GetParentName() const {
    if (!parent_) return {};
    // An item of a list is named after the list's owner.
    if (dynamic_cast<const TORXConfigObjects*>(parent_)) return parent_->GetParentName();
    return parent_->GetName();
}

// Skips the list level in the same way as GetParentName, so that the type and the name in a
// message describe the same object.
std::string TORXConfigObject::GetParentTypeName() const {
    if (!parent_) return {};
    if (dynamic_cast<const TORXConfigObjects*>(parent_)) return parent_->GetParentTypeName();
    return parent_->GetTypeName();
}

void TORXConfigObject::RaiseSystemObject() {
    throw EORXException(
        errc::SystemObject,
        FormatWithParent("This operation cannot be performed on the system %s %s in the %s %s "
                         "or any privileges granted to it",
                         "This operation cannot be performed on the system %s %s or any "
                         "privileges granted to it",
                         {GetTypeName(), name_}, *this, HasNamedParent(), {}));
}

// Empties the collection but keeps the list object for reuse. The entries are references, so the
// dependents themselves live on. Resetting dependentsBuilt_ makes the next BuildDependents collect
// again.
void TORXConfigObject::ClearDependents() {
    if (dependents_) dependents_->FreeItems();
    dependentsBuilt_ = false;
}

// Looks at what has been collected so far and starts no collection, so call BuildDependents first
// when the answer must be complete.
bool TORXConfigObject::HasDependents() const { return dependents_ && dependents_->Count() > 0; }

// Creates the list on first use but does not fill it. Referencing objects add themselves here from
// RegisterAsDependentOf while CollectDependents runs.
TORXSelectedConfigObjects& TORXConfigObject::GetDependents() {
    if (!dependents_) dependents_ = std::make_unique<TORXSelectedConfigObjects>(root_);
    return *dependents_;
}

// The hooks of the dependents protocol do nothing by default, so a type that overrides none of
// them collects no dependents and refers to nothing. In the first four the object is the one
// referred to; in the last four it is the one that refers, and the argument is the object it
// refers to.
void TORXConfigObject::CollectDependents() {}
void TORXConfigObject::DoPropagateRename(const std::string&) {}
void TORXConfigObject::DoPropagateIDChange(std::int32_t) {}
void TORXConfigObject::DoPropagateDrop() {}
void TORXConfigObject::RegisterAsDependentOf(TORXConfigObject&) {}
void TORXConfigObject::UpdateReferencedID(TORXConfigObject&, std::int32_t) {}
void TORXConfigObject::UpdateReferencedName(TORXConfigObject&, const std::string&) {}
void TORXConfigObject::DropReferenceTo(TORXConfigObject&) {}

// Extends the format and the arguments side by side, because each of the two objects may or may
// not have a named parent. The action fills "cannot be %s", so it has to be a participle such as
// "dropped".
void TORXConfigObject::RaiseStillReferenced(const TORXConfigObject& dependent,
                                            const std::string& action) {
    std::vector<std::string> args{GetTypeName(), name_};
    std::string text = "The %s %s";
    if (HasNamedParent()) {
        text += " in the %s %s";
        args.push_back(GetParentTypeName());
        args.push_back(GetParentName());
    }
    text += " cannot be %s because it is still referenced by the %s %s";
    args.push_back(action);
    args.push_back(dependent.GetTypeName());
    args.push_back(dependent.GetName());
    // The dependent's parent is looked up separately, since it can differ from the parent of the
    // object being refused.
    if (NamedParent(dependent)) {
        text += " in the %s %s";
        args.push_back(dependent.GetParentTypeName());
        args.push_back(dependent.GetParentName());
    }
    throw EORXException(errc::StillReferenced, FormatEngineMessage(text, args));
}

// Gives a number only to an object whose ID is still 0, so an object that was loaded or copied
// with an ID keeps it. Without a root there is no source of numbers and the ID stays as it is.
void TORXConfigObject::AssignID() {
    if (root_ && id_ == 0) id_ = root_->NextObjectID();
}

std::int32_t TORXConfigObject::DependentsMemorySize() const {
    return dependents_ ? dependents_->GetMemorySize() : 0;
}

// Counts the base object, its texts and its dependents list. The list class builds on this result
// and replaces the sizeof part with its own.
std::int32_t TORXConfigObject::GetMemorySize() const {
    return static_cast<std::int32_t>(sizeof(TORXConfigObject)) + TextMemorySize(name_) +
           TextMemorySize(storedName_) + TextMemorySize(description_) + DependentsMemorySize();
}

std::int32_t TORXConfigObject::GetObjectCount() const { return 1; }

void TORXConfigObject::ClearAllDependents() { ClearDependents(); }

// Gives the object a fresh ID and tells the objects that refer to it. With old ID 5 and new ID 9,
// the object goes back to 5 while DoPropagateIDChange(9) runs, and takes 9 afterwards.
void TORXConfigObject::ReassignID() {
    const std::int32_t oldID = id_;
    // AssignID hands out a number only when the ID is 0.
    id_ = 0;
    try {
        AssignID();
    } catch (...) {
        // Nobody has been told of a new ID at this point, so the old one is put back and the
        // object is unchanged.
        id_ = oldID;
        throw;
    }
    const std::int32_t newID = id_;
    // The referencing objects still find the object by its old ID.
    id_ = oldID;
    try {
        DoPropagateIDChange(newID);
    } catch (...) {
        // Some referencing objects may already hold the new ID here, so the object takes it too
        // before the exception goes on.
        id_ = newID;
        throw;
    }
    id_ = newID;
}

// Copies identity, name, description and the hidden and read-only flags. The parent and the system
// and temporary flags stay those of the target, because they depend on where the object lives.
void TORXConfigObject::Assign(const TORXConfigObject& source) {
    listIndex_ = source.listIndex_;
    id_ = source.id_;
    StoreName(source.name_);
    description_ = source.description_;
    hidden_ = source.hidden_;
    readOnly_ = source.readOnly_;
    SetModified(true);
    // The collected dependents belonged to the former ID and name.
    ClearDependents();
}

// Names are compared ignoring case but descriptions exactly. Flags and the list position do not
// count, so a hidden object can equal a visible one.
bool TORXConfigObject::IsEqual(const TORXConfigObject& other) const {
    return id_ == other.id_ && SameTextNoCase(name_, other.name_) &&
           description_ == other.description_;
}

// An empty name is an error for types that have names and ends the check for the others, such as
// lists. The length limit does not apply to temporary objects.
void TORXConfigObject::Validate() {
    if (name_.empty()) {
        if (HasName()) RaiseInvalidIdentifier();
        return;
    }
    if (!ChecksIdentifier()) return;
    if (!IsValidName(name_) ||
        (!temporary_ && static_cast<std::int32_t>(name_.size()) > kMaxObjectNameLength))
        RaiseInvalidIdentifier();
}

void TORXConfigObject::Prepare() {}
void TORXConfigObject::Unprepare() {}

void TORXConfigObject::CheckNotSystem() {
    if (system_) RaiseSystemObject();
}

// Collects the referencing objects once and keeps the result until ClearDependents or
// PropagateDrop resets dependentsBuilt_. The busy_ flag stops the recursion when objects refer to
// each other in a circle. A failed collection leaves dependentsBuilt_ false, so the next call
// tries again.
void TORXConfigObject::BuildDependents() {
    if (dependentsBuilt_ || busy_) return;
    busy_ = true;
    try {
        // Collect afresh: entries of an earlier collection that failed or was
        // invalidated by a drop may name objects that no longer refer here.
        if (dependents_) dependents_->FreeItems();
        CollectDependents();
        if (dependents_ && dependents_->Count() > 0) {
            // The order matters: RemoveDuplicateIDs compares neighbours, so equal IDs must stand
            // together first. An object that refers here through several entries is then listed
            // once.
            dependents_->SortByID();
            dependents_->RemoveDuplicateIDs();
        }
        dependentsBuilt_ = true;
    } catch (...) {
        busy_ = false;
        throw;
    }
    busy_ = false;
}

// Call this before a change that referencing objects would not survive. The collection is sorted
// by ID, so the dependent named in the error is the one with the lowest ID.
void TORXConfigObject::CheckNoDependents(const std::string& action) {
    BuildDependents();
    if (HasDependents()) RaiseStillReferenced(*dependents_->Item(0), action);
}

// Shares busy_ with BuildDependents and PropagateDrop: a rename that comes back to this object in
// a circle ends here, and a BuildDependents on this object from inside DoPropagateRename returns
// without collecting. The flag is cleared on failure too, or later calls would be skipped
// silently.
void TORXConfigObject::PropagateRename(const std::string& newName) {
    if (busy_) return;
    busy_ = true;
    try {
        DoPropagateRename(newName);
    } catch (...) {
        busy_ = false;
        throw;
    }
    busy_ = false;
}

// Works like PropagateRename but also marks the collection as out of date, on success and on
// failure, because referencing objects may have given up their reference by then.
void TORXConfigObject::PropagateDrop() {
    if (busy_) return;
    busy_ = true;
    try {
        DoPropagateDrop();
    } catch (...) {
        dependentsBuilt_ = false;
        busy_ = false;
        throw;
    }
    dependentsBuilt_ = false;
    busy_ = false;
}

// ---- TORXConfigObjects ------------------------------------------------------------------------

TORXConfigObjects::TORXConfigObjects(TORXConfig* root, bool ownsItems)
    : TORXConfigObject(root), ownsItems_(ownsItems) {}

TORXConfigObjects::~TORXConfigObjects() {
    // Last first, as Clear frees.
    while (!items_.empty()) items_.pop_back();
}

// The entry's deleter is told whether the list owns its items. That lets the same vector and the
// same removal code serve owning lists and lists of references.
TORXListEntry TORXConfigObjects::MakeEntry(TORXConfigObject* object) const {
    return TORXListEntry(object, TORXListEntryDeleter{ownsItems_});
}

// Rounds up to a multiple of 8, so 8 stays 8 and 9 becomes 16. The capacity does not shrink here,
// and GetMemorySize reckons with it.
void TORXConfigObjects::GrowCapacity(std::int32_t count) {
    if (count <= capacity_) return;
    capacity_ = (count + 7) / 8 * 8;
    items_.reserve(static_cast<std::size_t>(capacity_));
}

// A list of references leaves the positions alone, because an object's list index belongs to the
// list that owns it.
void TORXConfigObjects::Renumber(std::int32_t from) {
    if (!ownsItems_) return;
    for (std::int32_t i = std::max(from, 0); i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)]) items_[static_cast<std::size_t>(i)]->SetListIndex(i);
}

// Appends without checking the count, the name or the item and without setting its parent, ID or
// list index; the caller answers for those. It neither marks modified nor calls ItemsChanged.
void TORXConfigObjects::AppendUnchecked(TORXListEntry entry) {
    GrowCapacity(Count() + 1);
    items_.push_back(std::move(entry));
    InvalidateNameIndex();
}

// A list type that makes its own items overrides this. With the default, NewItem raises an error
// and ItemTypeName falls back to "object".
std::unique_ptr<TORXConfigObject> TORXConfigObjects::CreateItem() { return nullptr; }

// Makes a throwaway item just to ask for its type name. The item does not enter the list, and the
// const_cast is needed because CreateItem is not const.
std::string TORXConfigObjects::ItemTypeName() const {
    auto item = const_cast<TORXConfigObjects*>(this)->CreateItem();
    return item ? item->GetTypeName() : TORXConfigObject::GetTypeName();
}

// Gives one of two indexes, built on demand: by folded name for lookups, or by SameNameKey for
// clash checks. Null means that the caller must scan the list itself, which happens for short
// lists, lists of references, and lists with an absent or nameless item.
const TORXConfigObjects::NameIndex* TORXConfigObjects::EnsureIndex(bool sameNameKeys) const {
    NameIndex& index = sameNameKeys ? keyIndex_ : nameIndex_;
    if (index.built) return &index;
    if (!ownsItems_ || Count() < kNameIndexThreshold) return nullptr;
    if (indexUsable_ == IndexUsable::Unknown) {
        indexUsable_ = IndexUsable::Yes;
        for (const auto& entry : items_)
            if (!entry || !entry->HasName()) indexUsable_ = IndexUsable::No;
    }
    if (indexUsable_ == IndexUsable::No) return nullptr;
    // A build that failed halfway leaves entries behind while built is still false, so the map is
    // emptied before it is filled.
    index.positions.clear();
    index.positions.reserve(items_.size());
    for (std::int32_t i = 0; i < Count(); ++i) {
        const TORXConfigObject& item = *items_[static_cast<std::size_t>(i)];
        IndexEntry& slot = index.positions[sameNameKeys ? SameNameKey(item)
                                                        : FoldObjectName(item.GetName())];
        // Keeps the first two positions of a key in list order; further ones are not needed. Items
        // "a", "B", "A" give key "A" the positions 0 and 2. Taking the lowest position first makes
        // an indexed lookup find the same item as a scan.
        if (slot.first < 0)
            slot.first = i;
        else if (slot.second < 0)
            slot.second = i;
    }
    index.built = true;
    return &index;
}

// The item must not be in the list yet, or it would clash with itself. A key that is not in the
// index settles the matter, which holds only if items that SameName calls equal also have equal
// keys. When the key matches but SameName disagrees, the full scan decides.
void TORXConfigObjects::CheckUniqueName(const TORXConfigObject& item) {
    if (const NameIndex* index = EnsureIndex(true)) {
        auto found = index->positions.find(SameNameKey(item));
        if (found == index->positions.end()) return;
        TORXConfigObject* existing = Item(found->second.first);
        if (SameName(item, *existing)) RaiseAlreadyExists(*existing);
    }
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameName(item, *Item(i))) RaiseAlreadyExists(*Item(i));
}

// A list that overrides this must override SameNameKey to match, as TORXTextFilters does for name
// plus filter type; the index finds clashes by the key.
bool TORXConfigObjects::SameName(const TORXConfigObject& a, const TORXConfigObject& b) const {
    return SameTextNoCase(a.GetName(), b.GetName());
}

std::string TORXConfigObjects::SameNameKey(const TORXConfigObject& item) const {
    return FoldObjectName(item.GetName());
}

// The type and name come from the item that is already there, the parent from this list, whose
// parent is the object that owns it.
void TORXConfigObjects::RaiseAlreadyExists(const TORXConfigObject& item) {
    throw EORXException(errc::AlreadyExists,
                        FormatWithParent("The %s %s already exists in the %s %s",
                                         "The %s %s already exists",
                                         {item.GetTypeName(), item.GetName()}, *this,
                                         HasNamedParent(), {}));
}

void TORXConfigObjects::RaiseNotFoundByID(std::int32_t id) {
    throw EORXException(errc::DoesNotExist,
                        FormatWithParent("The %s %s does not exist in the %s %s",
                                         "The %s %s does not exist",
                                         {GetTypeName(), IntegerToText(id)}, *this,
                                         HasNamedParent(), {}));
}

void TORXConfigObjects::RaiseNotFoundByName(const std::string& name) {
    throw EORXException(errc::DoesNotExist,
                        FormatWithParent("The %s %s does not exist in the %s %s",
                                         "The %s %s does not exist", {GetTypeName(), name},
                                         *this, HasNamedParent(), {}));
}

// The plural is made by adding an "s" to the type name. The number shown is GetMaxCount, which is
// one more than the list accepts.
void TORXConfigObjects::RaiseMaximumReached() {
    throw EORXException(
        errc::MaximumCount,
        FormatWithParent("The maximum number of %ss in the %s %s has been reached (%s)",
                         "The maximum number of %ss has been reached (%s)", {GetTypeName()},
                         *this, HasNamedParent(), {IntegerToText(GetMaxCount())}));
}

std::int32_t TORXConfigObjects::GetMaxCount() const { return 2147483647; }

// Hook for lists that keep data derived from their items. Insert, AddReference, Delete, Clear and
// Assign call it at their end; FreeItems, SetCount, Sort and AppendUnchecked do not.
void TORXConfigObjects::ItemsChanged() {}

// Scans for the first item with the ID, passing over absent entries. The list keeps the item; the
// caller gets a plain pointer to it.
TORXConfigObject* TORXConfigObjects::FindByID(std::int32_t id, bool mustExist) {
    for (const auto& entry : items_)
        if (entry && entry->ID() == id) return entry.get();
    if (mustExist) RaiseNotFoundByID(id);
    return nullptr;
}

TORXConfigObject* TORXConfigObjects::FindByName(const std::string& name, bool mustExist) {
    if (TORXConfigObject* found = FindItemNamed(name)) return found;
    if (mustExist) RaiseNotFoundByName(name);
    return nullptr;
}

// When there is an index its answer is final, found or not; the scan serves lists that have none.
TORXConfigObject* TORXConfigObjects::FindItemNamed(const std::string& name) const {
    if (const NameIndex* index = EnsureIndex(false)) {
        auto found = index->positions.find(FoldObjectName(name));
        if (found != index->positions.end()) return Item(found->second.first);
    } else {
        for (const auto& entry : items_)
            if (entry && SameTextNoCase(entry->GetName(), name)) return entry.get();
    }
    return nullptr;
}

// Stored names are not indexed, so this scans the list whatever its length.
TORXConfigObject* TORXConfigObjects::FindByStoredName(const std::string& name, bool mustExist) {
    for (const auto& entry : items_)
        if (entry && SameTextNoCase(entry->StoredName(), name)) return entry.get();
    if (mustExist) RaiseNotFoundByName(name);
    return nullptr;
}

// Frees owned items from the last to the first and marks modified. A list of references just
// forgets its entries and leaves the configuration's state alone.
void TORXConfigObjects::Clear() {
    if (ownsItems_) {
        while (!items_.empty()) items_.pop_back();
        SetModified(true);
    } else {
        items_.clear();
    }
    InvalidateNameIndex();
    ItemsChanged();
}

// The quiet form of Clear: it neither marks modified nor calls ItemsChanged, which suits derived
// lists such as the collected dependents.
void TORXConfigObjects::FreeItems() {
    while (!items_.empty()) items_.pop_back();
    InvalidateNameIndex();
}

// Makes an item that knows its parent and has the list's flags but is not in the list yet and has
// no ID from it. The flags are set at once so that later setters on a system or temporary item do
// not mark the configuration modified.
std::unique_ptr<TORXConfigObject> TORXConfigObjects::NewItem() {
    auto item = CreateItem();
    if (!item) throw EORXRuntimeError("The " + GetTypeName() + " list cannot make items");
    item->SetParent(this);
    if (System()) item->SetSystem(true);
    if (Temporary()) item->SetTemporary(true);
    if (SessionTemporary()) item->SetSessionTemporary(true);
    return item;
}

// Temporary items draw their IDs from the list's own counter and so use up none of the
// configuration's object IDs. One that already has an ID keeps it.
void TORXConfigObjects::AssignItemID(TORXConfigObject& item) {
    if (!item.Temporary())
        item.AssignID();
    else if (item.ID() == 0)
        item.SetID(IncrementWrapping(temporaryIDCounter_, 1));
}

TORXConfigObject* TORXConfigObjects::Add(std::unique_ptr<TORXConfigObject>&& item) {
    return Insert(Count(), std::move(item));
}

// Takes over the item at a position from 0 to Count, where Count appends. Ownership passes only at
// the release below; until then an exception leaves the item with the caller.
TORXConfigObject* TORXConfigObjects::Insert(std::int32_t position,
                                            std::unique_ptr<TORXConfigObject>&& item) {
    if (!item) throw EORXRuntimeError("A list cannot hold an absent object");
    if (!ownsItems_)
        throw EORXRuntimeError("A list of references cannot take over an object");
    if (position < 0 || position > Count())
        throw EORXRuntimeError("List index out of bounds (" + IntegerToText(position) + ")");
    // The checks and settings up to the item's validation leave the list
    // unchanged: when one of them fails, the caller keeps the item.
    CheckMaxCount(Count() + 1);
    CheckUniqueName(*item);
    // Set before validation, so that an error about the item's name can also name the parent.
    item->SetParent(this);
    if (System() && !item->System()) item->SetSystem(true);
    if (Temporary() && !item->Temporary()) item->SetTemporary(true);
    AssignItemID(*item);
    item->Validate();

    // Reserves the room before the item is released, so running out of memory cannot strike
    // between the release and the insertion and lose the object.
    GrowCapacity(Count() + 1);
    TORXConfigObject* added = item.get();
    added->SetListIndex(position);
    items_.insert(items_.begin() + position, MakeEntry(item.release()));
    // The items behind the new one have moved up by one; those before it keep their numbers.
    Renumber(position + 1);
    if (!added->System() && !added->Temporary()) SetModified(true);
    InvalidateNameIndex();
    ItemsChanged();
    return added;
}

// Adds a pointer without taking ownership and leaves the object's parent and list index as they
// are. Duplicates are accepted, which is why BuildDependents removes them afterwards.
void TORXConfigObjects::AddReference(TORXConfigObject* item) {
    if (ownsItems_) throw EORXRuntimeError("An owning list takes objects, not references");
    GrowCapacity(Count() + 1);
    items_.push_back(MakeEntry(item));
    InvalidateNameIndex();
    ItemsChanged();
}

// Refuses a new name that another item already has. The item itself is left out of the comparison,
// so changing "orders" to "Orders" passes.
void TORXConfigObjects::CheckRename(const TORXConfigObject& item, const std::string& newName) {
    if (!ownsItems_) return;
    if (const NameIndex* index = EnsureIndex(false)) {
        auto found = index->positions.find(FoldObjectName(newName));
        if (found == index->positions.end()) return;
        // The first position may be the item itself, and then the second one tells whether another
        // item shares the name. A second below 0 means there is none.
        std::int32_t other = found->second.first;
        if (Item(other) == &item) other = found->second.second;
        if (other >= 0) RaiseAlreadyExists(*Item(other));
        return;
    }
    for (const auto& entry : items_)
        if (entry.get() != &item && SameTextNoCase(entry->GetName(), newName))
            RaiseAlreadyExists(*entry);
}

// An owning list hands the removed object to the caller, who frees it by dropping the result. A
// list of references returns null, since the object belongs elsewhere.
std::unique_ptr<TORXConfigObject> TORXConfigObjects::Delete(std::int32_t position) {
    if (position < 0 || position >= Count())
        throw EORXRuntimeError("List index out of bounds (" + IntegerToText(position) + ")");
    // Moved out first, so that the erase destroys an empty entry and not the object.
    TORXListEntry entry = std::move(items_[static_cast<std::size_t>(position)]);
    items_.erase(items_.begin() + position);
    std::unique_ptr<TORXConfigObject> removed;
    if (ownsItems_) {
        removed.reset(entry.release());
        Renumber(position);
        SetModified(true);
    } else {
        entry.release();
    }
    InvalidateNameIndex();
    ItemsChanged();
    return removed;
}

const TORXSystemTableDef* TORXConfigObjects::GetSystemTableDef() const { return nullptr; }

// A list without a table definition gives an empty name.
std::string TORXConfigObjects::GetSystemTableName() const {
    const TORXSystemTableDef* table = GetSystemTableDef();
    return table ? table->name : std::string();
}

// Tries the base name itself, then with 1, 2 and so on: if "Item" and "Item1" are taken, the
// result is "Item2". The search stops at suffix 2147483646, before the counter could overflow.
std::string TORXConfigObjects::MakeUniqueName(const std::string& baseName) {
    if (!FindByName(baseName)) return baseName;
    std::string candidate;
    for (std::int32_t suffix = 1;; ++suffix) {
        candidate = baseName + IntegerToText(suffix);
        if (suffix == 2147483646 || !FindByName(candidate)) return candidate;
    }
}

std::string TORXConfigObjects::MakeUniqueStoredName(const std::string& prefix) {
    for (;;) {
        // Checked after MakeValidName, because that call may change the text and the final form is
        // what has to be unique.
        std::string candidate = MakeValidName(prefix + IntegerToText(NextUniqueNumber()));
        if (!FindByStoredName(candidate)) return candidate;
    }
}

// Growing an owning list adds new items without name checks or IDs, which the caller then fills,
// as Assign does. Growing a list of references adds absent entries, the reason why many loops here
// test an entry before using it.
void TORXConfigObjects::SetCount(std::int32_t count) {
    if (count == Count()) return;
    if (count < 0)
        throw EORXRuntimeError("List count out of bounds (" + IntegerToText(count) + ")");
    // Shrinking is not checked, so a list that is over its limit can still be cut down.
    if (count > Count()) CheckMaxCount(count);
    if (ownsItems_) {
        while (Count() > count) items_.pop_back();
        GrowCapacity(count);
        while (Count() < count) {
            auto item = NewItem();
            item->SetListIndex(Count());
            items_.push_back(MakeEntry(item.release()));
        }
        InvalidateNameIndex();
        SetModified(true);
    } else {
        GrowCapacity(count);
        while (Count() > count) items_.pop_back();
        while (Count() < count) items_.push_back(MakeEntry(nullptr));
        InvalidateNameIndex();
    }
}

// Sorts the range in place and needs low below high and no absent entries. Equal items may change
// their order. The left part is sorted by recursion, the right part by another round of the loop.
void TORXConfigObjects::QuickSort(std::int32_t low, std::int32_t high,
                                  const TORXConfigObjectCompare& compare) {
    do {
        std::int32_t i = low, j = high;
        // The pivot is held as a pointer to the object, so it stays the same when the swaps move
        // its entry.
        const TORXConfigObject* pivot = Item((low + high) / 2);
        do {
            while (compare(*Item(i), *pivot) < 0) ++i;
            while (compare(*Item(j), *pivot) > 0) --j;
            // Equal positions also swap and step, which ends the loop. IDs 5, 2, 9 with pivot 2
            // become 2, 5, 9 with i at 1 and j at 0, so only the right part is left to sort.
            if (i <= j) {
                std::swap(items_[static_cast<std::size_t>(i)], items_[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (low < j) QuickSort(low, j, compare);
        low = i;
    } while (low < high);
}

// Moving the entries makes list indexes and indexed positions wrong, so both are renewed. The new
// order does not mark the configuration modified.
void TORXConfigObjects::Sort(const TORXConfigObjectCompare& compare) {
    if (Count() > 1) QuickSort(0, Count() - 1, compare);
    Renumber(0);
    InvalidateNameIndex();
}

// The argument is the size the list is to have, not its present one. With a maximum of 1024, as
// for TORXModules, 1023 passes and 1024 is refused.
void TORXConfigObjects::CheckMaxCount(std::int32_t count) {
    // A list keeps at least one below its maximum: a list that holds the
    // maximum fails validation, and a file holding it could not be loaded.
    if (count >= GetMaxCount()) RaiseMaximumReached();
}

// Uses the key index to find a clash without comparing all pairs. Only when there is no index, or
// when SameName rejects the pair found, are all pairs compared, with the same rule for which item
// is reported.
void TORXConfigObjects::CheckAllNamesUnique() {
    if (const NameIndex* index = EnsureIndex(true)) {
        // The first clashing pair in list order is the group whose first
        // member comes first; its second member is reported.
        const IndexEntry* clash = nullptr;
        for (const auto& [key, slot] : index->positions)
            if (slot.second >= 0 && (!clash || slot.first < clash->first)) clash = &slot;
        if (!clash) return;
        if (SameName(*Item(clash->first), *Item(clash->second)))
            RaiseAlreadyExists(*Item(clash->second));
    }
    for (std::int32_t i = 0; i < Count(); ++i)
        for (std::int32_t j = 0; j < Count(); ++j)
            if (i != j && SameName(*Item(i), *Item(j))) RaiseAlreadyExists(*Item(j));
}

// Passes the flag on to the items already present; items added later receive it in NewItem or
// Insert. The two temporary setters below work the same way for present items.
void TORXConfigObjects::SetSystem(bool system) {
    TORXConfigObject::SetSystem(system);
    for (const auto& entry : items_)
        if (entry) entry->SetSystem(system);
}

void TORXConfigObjects::SetTemporary(bool temporary) {
    TORXConfigObject::SetTemporary(temporary);
    for (const auto& entry : items_)
        if (entry) entry->SetTemporary(temporary);
}

void TORXConfigObjects::SetSessionTemporary(bool sessionTemporary) {
    TORXConfigObject::SetSessionTemporary(sessionTemporary);
    for (const auto& entry : items_)
        if (entry) entry->SetSessionTemporary(sessionTemporary);
}

// Lets a list pass Validate without a name of its own.
bool TORXConfigObjects::HasName() const { return false; }

std::string TORXConfigObjects::GetTypeName() const { return ItemTypeName(); }

// Gives the owner's name directly. An item asks its list for the parent name, so the item of a
// list reports the object that holds the list.
std::string TORXConfigObjects::GetParentName() const {
    return Parent() ? Parent()->GetName() : std::string();
}

std::string TORXConfigObjects::GetParentTypeName() const {
    return Parent() ? Parent()->GetTypeName() : std::string();
}

// An owning list passes the question on to its items. A list of references stops here, and so do
// the three methods below, because the objects it points to are reached through the list that owns
// them.
void TORXConfigObjects::RegisterAsDependentOf(TORXConfigObject& object) {
    if (!ownsItems_) return;
    for (std::int32_t i = 0; i < Count(); ++i) Item(i)->RegisterAsDependentOf(object);
}

void TORXConfigObjects::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    if (!ownsItems_) return;
    for (std::int32_t i = 0; i < Count(); ++i) Item(i)->UpdateReferencedID(object, newID);
}

void TORXConfigObjects::UpdateReferencedName(TORXConfigObject& object,
                                             const std::string& newName) {
    if (!ownsItems_) return;
    for (std::int32_t i = 0; i < Count(); ++i) Item(i)->UpdateReferencedName(object, newName);
}

void TORXConfigObjects::DropReferenceTo(TORXConfigObject& object) {
    if (!ownsItems_) return;
    for (std::int32_t i = 0; i < Count(); ++i) Item(i)->DropReferenceTo(object);
}

// A list takes no number from the configuration, so adding one as an item uses up no object ID.
void TORXConfigObjects::AssignID() {}

// Swaps the base object's size for the list's and adds 4 bytes for each reserved entry, so a
// capacity of 16 adds 64. Items count only in the list that owns them.
std::int32_t TORXConfigObjects::GetMemorySize() const {
    std::int32_t size = TORXConfigObject::GetMemorySize() -
                        static_cast<std::int32_t>(sizeof(TORXConfigObject)) +
                        static_cast<std::int32_t>(sizeof(TORXConfigObjects)) + 4 * capacity_;
    if (ownsItems_)
        for (const auto& entry : items_)
            if (entry) size += entry->GetMemorySize();
    return size;
}

std::int32_t TORXConfigObjects::GetObjectCount() const {
    std::int32_t count = 1;
    if (ownsItems_) {
        count += Count();
        for (const auto& entry : items_)
            if (entry) count += entry->GetObjectCount();
    }
    return count;
}

void TORXConfigObjects::ClearAllDependents() {
    ClearDependents();
    if (!ownsItems_) return;
    for (const auto& entry : items_)
        if (entry) entry->ClearAllDependents();
}

// The list's own ID stays; the items get new ones in list order, and each tells the objects that
// refer to it.
void TORXConfigObjects::ReassignID() {
    if (!ownsItems_) return;
    for (std::int32_t i = 0; i < Count(); ++i) Item(i)->ReassignID();
}

// Makes this list a copy of the source, position by position. Owned items already present are
// overwritten in place, so pointers to them stay valid, and missing ones are created by SetCount.
// A list of references copies the pointers. A source that is no list gives just the base fields.
void TORXConfigObjects::Assign(const TORXConfigObject& source) {
    TORXConfigObject::Assign(source);
    const auto* list = dynamic_cast<const TORXConfigObjects*>(&source);
    if (!list) return;
    SetCount(list->Count());
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (ownsItems_)
            Item(i)->Assign(*list->Item(i));
        else
            items_[static_cast<std::size_t>(i)] = MakeEntry(list->Item(i));
    }
    InvalidateNameIndex();
    ItemsChanged();
}

// Order counts: items are compared at equal positions. Owned items are compared by content,
// references by being the same object. The list's own ID, name and description are left out.
bool TORXConfigObjects::IsEqual(const TORXConfigObject& other) const {
    const auto* list = dynamic_cast<const TORXConfigObjects*>(&other);
    if (!list || list->Count() != Count()) return false;
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (ownsItems_) {
            if (!Item(i)->IsEqual(*list->Item(i))) return false;
        } else if (Item(i) != list->Item(i)) {
            return false;
        }
    }
    return true;
}

// Checks the count, then the names against each other, then the items, so a duplicate name is
// reported before a fault inside an item. A list of references leaves these checks to the owning
// list.
void TORXConfigObjects::Validate() {
    TORXConfigObject::Validate();
    if (!ownsItems_) return;
    CheckMaxCount(Count());
    CheckAllNamesUnique();
    for (std::int32_t i = 0; i < Count(); ++i) Item(i)->Validate();
}

void TORXConfigObjects::Prepare() {
    for (std::int32_t i = 0; i < Count(); ++i) Item(i)->Prepare();
}

void TORXConfigObjects::Unprepare() {
    for (std::int32_t i = 0; i < Count(); ++i) Item(i)->Unprepare();
}

// ---- TORXSelectedConfigObjects ----------------------------------------------------------------

TORXSelectedConfigObjects::TORXSelectedConfigObjects(TORXConfig* root)
    : TORXConfigObjects(root, false) {}

void TORXSelectedConfigObjects::SortByID() { Sort(CompareConfigObjectIDs); }

// Needs the list sorted by ID. Going backwards keeps the positions still to be visited unchanged
// by Delete: 3, 3, 7, 7, 7 becomes 3, 7. Entries are compared by ID, not by pointer.
void TORXSelectedConfigObjects::RemoveDuplicateIDs() {
    for (std::int32_t i = Count() - 1; i > 0; --i)
        if (Item(i)->ID() == Item(i - 1)->ID()) Delete(i);
}

// Registers the owner of this list, not the list, as the object that refers. Several matching
// entries add the owner several times; BuildDependents reduces that to one.
void TORXSelectedConfigObjects::RegisterAsDependentOf(TORXConfigObject& object) {
    if (!Parent()) return;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Item(i)->ID() == object.ID()) object.GetDependents().AddReference(Parent());
}

void TORXSelectedConfigObjects::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Item(i)->ID() == object.ID()) {
            Item(i)->SetID(newID);
            // The changed ID can belong at another position. The sort moves entries under the
            // loop, so the method ends right after it.
            SortByID();
            return;
        }
}

// Entries are pointers matched by ID, so a new name leaves nothing to update here.
void TORXSelectedConfigObjects::UpdateReferencedName(TORXConfigObject&, const std::string&) {}
void TORXSelectedConfigObjects::DropReferenceTo(TORXConfigObject&) {}

// ---- TORXDependencies -------------------------------------------------------------------------

namespace {

constexpr TORXSystemColumnDef kDependencyColumns[] = {
    {"ParentName", dtChar, stVarChar, 40, true},
    {"ParentType", dtChar, stVarChar, 15, true},
    {"Name", dtChar, stVarChar, 40, true},
    {"Type", dtChar, stVarChar, 15, true},
    {"DependentParentName", dtChar, stVarChar, 40, true},
    {"DependentParentType", dtChar, stVarChar, 15, true},
    {"DependentName", dtChar, stVarChar, 40, true},
    {"DependentType", dtChar, stVarChar, 15, true},
};
// Defines one index for each column, with the column's position counted from 1. Adding or moving a
// column above means adapting these numbers.
constexpr TORXSystemIndexDef kDependencyIndexes[] = {
    {"ParentName", 1},          {"ParentType", 2},          {"Name", 3},
    {"Type", 4},                {"DependentParentName", 5}, {"DependentParentType", 6},
    {"DependentName", 7},       {"DependentType", 8},
};
constexpr TORXSystemTableDef kDependenciesTable{"Dependencies", kDependencyColumns,
                                                kDependencyIndexes};

}  // namespace

TORXDependencies::TORXDependencies(TORXConfig* root) : TORXConfigObjects(root) {}

const TORXSystemTableDef* TORXDependencies::GetSystemTableDef() const {
    return &kDependenciesTable;
}

// ---- free routines ----------------------------------------------------------------------------

std::unique_ptr<TORXConfigObject> RemoveConfigObject(TORXConfigObjects& list,
                                                     TORXConfigObject& object) {
    // The stored index is just a first guess and is used only if the entry at that position is
    // this very object. Otherwise the list is searched by pointer.
    std::int32_t position = object.ListIndex();
    if (position < 0 || position >= list.Count() || list.Item(position) != &object) {
        position = -1;
        for (std::int32_t i = 0; i < list.Count(); ++i)
            if (list.Item(i) == &object) position = i;
        if (position < 0)
            throw EORXRuntimeError("The " + object.GetTypeName() + " " + object.GetName() +
                                   " is not in the list it is removed from");
    }
    auto removed = list.Delete(position);
    // The object is still alive here: removed holds it if the list owned it, otherwise its real
    // owner does.
    object.SetRemoved(true);
    return removed;
}

// Compares instead of subtracting, since the difference of two IDs could overflow.
int CompareConfigObjectIDs(const TORXConfigObject& a, const TORXConfigObject& b) {
    if (a.ID() < b.ID()) return -1;
    return a.ID() > b.ID() ? 1 : 0;
}

// One counter serves all callers in the process and starts again with it. Its numbers can
// therefore meet names saved earlier, which is why MakeUniqueStoredName looks each candidate up.
std::int32_t NextUniqueNumber() {
    static std::int32_t counter = 0;
    return NextCounterValue(counter, 1);
}

}  // namespace halvo
