// Tables: privileged schema objects, virtual and base tables with their
// storage settings, publishing, structure checksum, hidden primary key,
// foreign-key bookkeeping and related tables, the stream forms, and the
// schema's table lists.
#include "orxconfig_table.h"

#include <sys/random.h>

#include <cerrno>
#include <limits>

#include "orxconfig_alter.h"
#include "orxconfig_catalog.h"
#include "orxconfig_lockable.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_view.h"
#include "orxconfig_stream.h"
#include "orxconfig_trigger.h"
#include "orxdatetime.h"
#include "orxerror.h"
#include "orxstring.h"
#include "orxtype.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Implements tables from creation through ALTER to storage, and the schema lists that hold them. A
// table passes flags and reference changes to its part lists through ForwardToParts; a base table
// adds constraints and storage settings to the parts. The size setters round or clamp, while
// loading and Assign write the fields directly, so Validate checks the ranges again. During an
// ALTER a working copy with the same ID stands in the schema's temporary table list, and lookups
// and reference updates are redirected to it. Changes to the owning lists end in
// RefreshTableLists, which refills the combined lists.
constexpr TORXSystemColumnDef kTablesColumns[] = {
    {"Name", dtChar, stVarChar, 40, true},
    {"Description", dtLOB, stCLOB, 0, false},
    {"Attributes", dtLOB, stCLOB, 0, false},
    {"Version", dtDecimal, 0, 0, false},
    {"ReadOnly", dtBoolean, 0, 0, false},
    {"Encrypted", dtBoolean, 0, 0, false},
    {"RowSize", dtInteger, 0, 0, false},
    {"IndexPageSize", dtInteger, 0, 0, false},
    {"BlobBlockSize", dtInteger, 0, 0, false},
    {"PublishBlockSize", dtInteger, 0, 0, false},
    {"PublishCompression", dtInteger, 0, 0, false},
    {"MaxRowBufferSize", dtInteger, 0, 0, false},
    {"MaxIndexBufferSize", dtInteger, 0, 0, false},
    {"MaxBlobBufferSize", dtInteger, 0, 0, false},
    {"MaxPublishBufferSize", dtInteger, 0, 0, false},
    {"Published", dtBoolean, 0, 0, false},
    {"PublishedOn", dtTimestamp, 0, 0, false},
    {"PublishID", dtChar, stVarChar, 60, true},
};
// The columns of kTablesColumns without the six that concern publishing.
constexpr TORXSystemColumnDef kTemporaryTablesColumns[] = {
    {"Name", dtChar, stVarChar, 40, true},
    {"Description", dtLOB, stCLOB, 0, false},
    {"Attributes", dtLOB, stCLOB, 0, false},
    {"Version", dtDecimal, 0, 0, false},
    {"ReadOnly", dtBoolean, 0, 0, false},
    {"Encrypted", dtBoolean, 0, 0, false},
    {"RowSize", dtInteger, 0, 0, false},
    {"IndexPageSize", dtInteger, 0, 0, false},
    {"BlobBlockSize", dtInteger, 0, 0, false},
    {"MaxRowBufferSize", dtInteger, 0, 0, false},
    {"MaxIndexBufferSize", dtInteger, 0, 0, false},
    {"MaxBlobBufferSize", dtInteger, 0, 0, false},
};
constexpr TORXSystemIndexDef kNameIndex[] = {{"Name", 1}};
constexpr TORXSystemColumnDef kTablePrivilegesColumns[] = {
    {"Name", dtChar, stVarChar, 40, true},
    {"Privilege", dtChar, stVarChar, 15, true},
    {"GrantedTo", dtChar, stVarChar, 40, true},
    {"GrantedBy", dtChar, stVarChar, 40, true},
};
// The numbers agree with the one-based positions in kTablePrivilegesColumns: Name is first and
// GrantedTo is third.
constexpr TORXSystemIndexDef kTablePrivilegesIndexes[] = {{"Name", 1}, {"GrantedTo", 3}};
constexpr TORXSystemTableDef kTablesTable{"Tables", kTablesColumns, kNameIndex};
constexpr TORXSystemTableDef kTemporaryTablesTable{"TemporaryTables", kTemporaryTablesColumns,
                                                   kNameIndex};
constexpr TORXSystemTableDef kTablePrivilegesTable{"TablePrivileges", kTablePrivilegesColumns,
                                                   kTablePrivilegesIndexes};

// The decimal Currency scale of a Decimal(…, 2) column is set by its type.
constexpr std::int32_t kPageSizeStep = 4096;

// Rounds up to a multiple of the step; unchanged when that overflows.
std::int32_t RoundUpTo(std::int32_t value, std::int32_t step) {
    // The addition below must not overflow. With step 8 the largest value that is still rounded is
    // 2147483640; 2147483641 comes back unchanged, and for a page or block size Validate then
    // rejects it as no multiple of 8.
    if (value > std::numeric_limits<std::int32_t>::max() - (step - 1)) return value;
    // Integer division truncates toward zero, which already rounds a negative value up: -13 with
    // step 8 gives -8. Adding the step first would overshoot to 0.
    if (value <= 0) return value / step * step;
    // For example 13 with step 8: 20 / 8 is 2, which gives 16. A value that is already a multiple
    // stays as it is, as 16 gives 23 / 8 * 8 = 16.
    return (value + (step - 1)) / step * step;
}

std::int64_t LocalNowTimestamp() {
    const TORXTimestampFields now = ReadWallClock(false);
    std::int64_t timestamp = 0;
    EncodeTimestamp(now, true, timestamp);
    return timestamp;
}

// The index is kept in the structure form of an ALTER working copy: plain
// and text indexes, and key indexes whose constraint still exists.
bool KeptInAlterCopy(TORXIndex& index, TORXBaseTable& table) {
    // The test reads the constraints of the given table, so a key index drops out as soon as its
    // constraint has been removed from that table's list.
    if (index.IndexType() == itPlain || index.IndexType() == itText) return true;
    return table.Constraints().FindByID(index.OwnerConstraintID()) != nullptr;
}

}  // namespace

std::int32_t RoundUpToMultipleOf8(std::int32_t value) { return RoundUpTo(value, 8); }

std::string NewPublishID() {
    std::uint8_t bytes[16];
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues behind the bytes
    // already filled until all 16 are there.
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered anything; trying again is enough.
            // Other errors end in the exception, so no identifier is built from a partly filled
            // buffer.
            if (errno == EINTR) continue;
            throw EORXRuntimeError("The random source of the system cannot be read");
        }
        filled += static_cast<std::size_t>(got);
    }
    // A random GUID: version 4 (the high nibble of Data3, whose high byte is
    // bytes[7]), variant 10.
    bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0x0F) | 0x40);
    // Keeps the low six bits and forces the top two to 10: 0xFF becomes 0xBF and 0x00 becomes
    // 0x80. The fourth group of the text therefore starts with 8, 9, A or B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    // Data1 to Data3 are little-endian integers written most significant first.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        // Dashes before output bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 38
        // characters in all with the braces.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        // The order table swaps bytes within the first three groups. Output byte 6 is bytes[7], so
        // the version digit 4 leads the third group.
        const std::uint8_t b = bytes[kOrder[i]];
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    text += '}';
    return text;
}

// Finds a base table by ID for callers that must see the state an ALTER is building: while a
// working copy exists, the copy is returned in place of the stored table.
TORXBaseTable* LookupBaseTable(TORXSchema* schema, std::int32_t id) {
    if (schema == nullptr)
        RaiseEngineError(errc::DoesNotExist,
                         FormatEngineMessage("The %s %s does not exist", {"table", IntegerToText(id)}));
    // The second argument demands a hit, so the result is used without a null check.
    auto* table = static_cast<TORXBaseTable*>(schema->BaseTables().FindByID(id, true));
    if (!table->HasAlterCopy()) return table;
    // The working copy carries the ID of its original, which is why the same number finds it in
    // the temporary list.
    return static_cast<TORXBaseTable*>(schema->TemporaryTableList().FindByID(id, true));
}

// ---- TORXPrivilegedSchemaObject ---------------------------------------------------------------

TORXPrivilegedSchemaObject::TORXPrivilegedSchemaObject(TORXConfig* configuration,
                                                       TORXCatalog* catalog)
    : TORXPrivilegedCatalogObject(configuration, catalog) {}

// An equal value returns early, so storing the same version again does not mark the object
// modified. The other setters here that test for a difference follow the same rule.
void TORXPrivilegedSchemaObject::SetVersion(std::int64_t version) {
    if (version_ == version) return;
    version_ = version;
    SetModified(true);
}

// The parent of an object is its list and the parent of the list is the schema. The result is null
// for an object in no list, or when the list does not belong to a schema, so callers must test it.
TORXSchema* TORXPrivilegedSchemaObject::GetSchema() const {
    return Parent() != nullptr ? dynamic_cast<TORXSchema*>(Parent()->Parent()) : nullptr;
}

void TORXPrivilegedSchemaObject::Assign(const TORXConfigObject& source) {
    TORXPrivilegedCatalogObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXPrivilegedSchemaObject*>(&source))
        version_ = other->version_;
}

bool TORXPrivilegedSchemaObject::IsEqual(const TORXConfigObject& other) const {
    const auto* object = dynamic_cast<const TORXPrivilegedSchemaObject*>(&other);
    return object != nullptr && object->version_ == version_;
}

void TORXPrivilegedSchemaObject::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXPrivilegedCatalogObject::SaveToStream(stream, structureOnly);
    stream.WriteCurrency(version_);
}

void TORXPrivilegedSchemaObject::LoadFromStream(TORXMemoryStream& stream) {
    TORXPrivilegedCatalogObject::LoadFromStream(stream);
    // Older records have no version at this place. For a base table TORXBaseTable::LoadFromStream
    // reads it later, after the structure checksum; reading it here as well would shift every
    // following field.
    if (GetVersion() >= kFormatVersion204) version_ = stream.ReadCurrency();
}

// ---- TORXVirtualTable --------------------------------------------------------------------------

TORXVirtualTable::TORXVirtualTable(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedSchemaObject(configuration, catalog),
      columns_(std::make_unique<TORXColumns>(configuration, catalog)),
      indexes_(std::make_unique<TORXIndexes>(configuration, catalog)),
      triggers_(std::make_unique<TORXTriggers>(configuration, catalog)) {
    // The lists need their parent set before items are added, since items reach their table and
    // schema by climbing these links.
    columns_->SetParent(this);
    indexes_->SetParent(this);
    triggers_->SetParent(this);
}

TORXVirtualTable::~TORXVirtualTable() {
    // Expressions release their trees while the lists they report to exist.
    triggers_->Unprepare();
    // Columns go after triggers, the reverse of Prepare, so that trigger expressions let go while
    // the columns they were bound to are still prepared.
    columns_->Unprepare();
}

void TORXVirtualTable::SetLockNumber(std::int32_t number) {
    if (lockNumber_ == number) return;
    lockNumber_ = number;
    SetModified(true);
}

// Builds the hidden integer row ID column. AddRowIDPrimaryKey takes the column at position 0 as
// its key, so for that use this column has to be added before the others.
void TORXVirtualTable::AddRowIDColumn() {
    auto item = columns_->NewItem();
    auto* column = static_cast<TORXColumn*>(item.get());
    column->SetHidden(true);
    column->SetName(kRowIDColumnName);
    column->SetDataType(dtInteger);
    // The item is filled in while it is still owned here; Add takes over the ownership.
    columns_->Add(std::move(item));
}

// The single place that lists the parts for the forwarded operations. TORXBaseTable extends it
// with its constraints, so a new kind of part added here is reached by flags, dependents, ID
// changes and renames at once.
void TORXVirtualTable::ForwardToParts(const std::function<void(TORXConfigObjects&)>& call) {
    call(*columns_);
    call(*indexes_);
    call(*triggers_);
}

void TORXVirtualTable::SetSystem(bool system) {
    TORXPrivilegedSchemaObject::SetSystem(system);
    ForwardToParts([system](TORXConfigObjects& list) { list.SetSystem(system); });
}

void TORXVirtualTable::SetTemporary(bool temporary) {
    TORXPrivilegedSchemaObject::SetTemporary(temporary);
    ForwardToParts([temporary](TORXConfigObjects& list) { list.SetTemporary(temporary); });
}

void TORXVirtualTable::SetSessionTemporary(bool sessionTemporary) {
    TORXPrivilegedSchemaObject::SetSessionTemporary(sessionTemporary);
    ForwardToParts(
        [sessionTemporary](TORXConfigObjects& list) { list.SetSessionTemporary(sessionTemporary); });
}

// False for an ALTER working copy, which TORXTemporaryTables::CheckUniqueName exempts from its
// name check too.
bool TORXVirtualTable::ChecksIdentifier() const { return !isAlterCopy_; }

std::string TORXVirtualTable::GetTypeName() const { return "table or view"; }

// Starts the search for objects that refer to this table. The Default schema is asked whichever
// schema holds the table; without a catalog or that schema, nothing is registered.
void TORXVirtualTable::CollectDependents() {
    if (TORXCatalog* catalog = Catalog())
        if (TORXSchema* schema = catalog->DefaultSchema()) schema->RegisterDependentsOf(*this);
}

// Takes the same route as CollectDependents, but the tables and views reached rewrite the name
// they hold through UpdateReferencedName.
void TORXVirtualTable::DoPropagateRename(const std::string& newName) {
    if (TORXCatalog* catalog = Catalog())
        if (TORXSchema* schema = catalog->DefaultSchema()) schema->PropagateRenameOf(*this, newName);
}

// The table answers for itself first and then lets its parts answer, so a column or an index can
// be registered in its own right.
void TORXVirtualTable::RegisterAsDependentOf(TORXConfigObject& object) {
    TORXPrivilegedSchemaObject::RegisterAsDependentOf(object);
    ForwardToParts([&object](TORXConfigObjects& list) { list.RegisterAsDependentOf(object); });
}

void TORXVirtualTable::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    TORXPrivilegedSchemaObject::UpdateReferencedID(object, newID);
    ForwardToParts([&](TORXConfigObjects& list) { list.UpdateReferencedID(object, newID); });
}

void TORXVirtualTable::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    TORXPrivilegedSchemaObject::UpdateReferencedName(object, newName);
    ForwardToParts([&](TORXConfigObjects& list) { list.UpdateReferencedName(object, newName); });
}

// Only the indexes are passed the request here; columns and triggers are not asked.
void TORXVirtualTable::DropReferenceTo(TORXConfigObject& object) {
    TORXPrivilegedSchemaObject::DropReferenceTo(object);
    indexes_->DropReferenceTo(object);
}

std::int32_t TORXVirtualTable::GetMemorySize() const {
    return TORXPrivilegedSchemaObject::GetMemorySize() + columns_->GetMemorySize() +
           indexes_->GetMemorySize() + triggers_->GetMemorySize();
}

std::int32_t TORXVirtualTable::GetObjectCount() const {
    return TORXPrivilegedSchemaObject::GetObjectCount() + columns_->GetObjectCount() +
           indexes_->GetObjectCount() + triggers_->GetObjectCount();
}

void TORXVirtualTable::ClearAllDependents() {
    TORXPrivilegedSchemaObject::ClearAllDependents();
    columns_->ClearAllDependents();
    indexes_->ClearAllDependents();
    triggers_->ClearAllDependents();
}

// Copies the parts list by list. The lock number is not copied, so the target keeps its own, which
// matters because lock ranges are computed from it.
void TORXVirtualTable::Assign(const TORXConfigObject& source) {
    TORXPrivilegedSchemaObject::Assign(source);
    const auto* other = dynamic_cast<const TORXVirtualTable*>(&source);
    // A source that is no table has given its common fields by now and has no parts to copy.
    if (other == nullptr) return;
    columns_->Assign(*other->columns_);
    indexes_->Assign(*other->indexes_);
    triggers_->Assign(*other->triggers_);
}

bool TORXVirtualTable::IsEqual(const TORXConfigObject& other) const {
    const auto* table = dynamic_cast<const TORXVirtualTable*>(&other);
    return table != nullptr && TORXPrivilegedSchemaObject::IsEqual(other) &&
           columns_->IsEqual(*table->columns_) && indexes_->IsEqual(*table->indexes_) &&
           triggers_->IsEqual(*table->triggers_);
}

// A separate step so that TORXBaseTable can replace it: an ALTER working copy writes a selection
// of its indexes here.
void TORXVirtualTable::SaveIndexStructure(TORXMemoryStream& stream) {
    indexes_->SaveToStream(stream, true);
}

void TORXVirtualTable::SaveTriggers(TORXMemoryStream& stream) {
    triggers_->SaveToStream(stream, false);
}

void TORXVirtualTable::LoadTriggers(TORXMemoryStream& stream) { triggers_->LoadFromStream(stream); }

void TORXVirtualTable::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXPrivilegedSchemaObject::SaveToStream(stream, structureOnly);
    columns_->SaveToStream(stream, structureOnly);
    // The structure form ends after the indexes: triggers and the lock number are left out, so a
    // change to them does not alter the structure bytes.
    if (structureOnly) {
        SaveIndexStructure(stream);
        return;
    }
    indexes_->SaveToStream(stream, false);
    SaveTriggers(stream);
    // The lock number closes the part of the record shared by tables and views. Fields that a
    // subclass writes follow it, and LoadFromStream expects the same order.
    stream.WriteInt32(lockNumber_);
}

void TORXVirtualTable::LoadFromStream(TORXMemoryStream& stream) {
    TORXPrivilegedSchemaObject::LoadFromStream(stream);
    columns_->LoadFromStream(stream);
    indexes_->LoadFromStream(stream);
    // Records before format 1.03 hold the triggers further back; TORXBaseTable loads them after
    // the constraints. The lock number is read in both cases.
    if (GetVersion() >= kFormatVersion103) LoadTriggers(stream);
    lockNumber_ = stream.ReadInt32();
}

void TORXVirtualTable::Validate() {
    TORXPrivilegedSchemaObject::Validate();
    columns_->Validate();
    indexes_->Validate();
    triggers_->Validate();
}

// The dependent columns are rebuilt once all columns are prepared, and the triggers come last
// because their expressions are bound against the columns.
void TORXVirtualTable::Prepare() {
    columns_->Prepare();
    columns_->RebuildDependentColumns();
    triggers_->Prepare();
}

void TORXVirtualTable::Unprepare() {
    triggers_->Unprepare();
    columns_->Unprepare();
}

// The offset depends on the lock number while the length depends on the lock type alone. Changing
// the lock number of a table therefore moves its lock ranges.
std::int64_t TORXVirtualTable::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Table, type, lockNumber_);
}

std::int64_t TORXVirtualTable::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Table, type);
}

// ---- TORXBaseTable -----------------------------------------------------------------------------

TORXBaseTable::TORXBaseTable(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXVirtualTable(configuration, catalog),
      constraints_(std::make_unique<TORXConstraints>(configuration, catalog)),
      referencedTables_(std::make_unique<TORXReferencedTables>(configuration)) {
    constraints_->SetParent(this);
    referencedTables_->SetParent(this);
    // Gives a table without columns a consistent layout and row size from the start.
    RecomputeRowSize();
}

// This body runs before the base destructor, so the constraint expressions are released while the
// columns, which belong to the base class, still exist.
TORXBaseTable::~TORXBaseTable() { constraints_->Unprepare(); }

// Common end of the integer setters: the field is written and the table marked modified only when
// the value to be stored differs.
void TORXBaseTable::StoreSetting(std::int32_t& field, std::int32_t value) {
    if (field == value) return;
    field = value;
    SetModified(true);
}

void TORXBaseTable::SetEncrypted(bool on) {
    if (encrypted_ == on) return;
    encrypted_ = on;
    SetModified(true);
}

void TORXBaseTable::SetPublishCompression(std::int32_t level) {
    StoreSetting(publishCompression_, level);
}

void TORXBaseTable::SetPublishOption(std::int32_t option) { StoreSetting(publishOption_, option); }

void TORXBaseTable::SetIndexPageSize(std::int32_t size) {
    // The value is compared twice: as requested here, and after rounding in StoreSetting. With
    // 4096 stored, a request for 4090 rounds to 4096 and leaves the table unmodified.
    if (size != indexPageSize_) StoreSetting(indexPageSize_, RoundUpToMultipleOf8(size));
}

void TORXBaseTable::SetBlobBlockSize(std::int32_t size) {
    if (size != blobBlockSize_) StoreSetting(blobBlockSize_, RoundUpToMultipleOf8(size));
}

void TORXBaseTable::SetPublishBlockSize(std::int32_t size) {
    if (size != publishBlockSize_) StoreSetting(publishBlockSize_, RoundUpToMultipleOf8(size));
}

void TORXBaseTable::SetMaxRowBufferSize(std::int32_t size) {
    // A request below the minimum is raised to it without an error. Larger values are stored as
    // given, since buffer sizes are not rounded.
    if (size != maxRowBufferSize_) StoreSetting(maxRowBufferSize_, std::max(size, kMinBufferSize));
}

void TORXBaseTable::SetMaxIndexBufferSize(std::int32_t size) {
    // Index buffers have a minimum of their own, kMinIndexBufferSize, which Validate tests as
    // well.
    if (size != maxIndexBufferSize_)
        StoreSetting(maxIndexBufferSize_, std::max(size, kMinIndexBufferSize));
}

void TORXBaseTable::SetMaxBlobBufferSize(std::int32_t size) {
    if (size != maxBlobBufferSize_) StoreSetting(maxBlobBufferSize_, std::max(size, kMinBufferSize));
}

void TORXBaseTable::SetMaxPublishBufferSize(std::int32_t size) {
    if (size != maxPublishBufferSize_)
        StoreSetting(maxPublishBufferSize_, std::max(size, kMinBufferSize));
}

// Switching on stamps the local time and draws a new identifier; switching off clears both.
// Setting the state it already has changes nothing, so a published table keeps its identifier when
// it is published again.
void TORXBaseTable::SetPublished(bool on) {
    if (published_ == on) return;
    published_ = on;
    if (on) {
        publishedOn_ = LocalNowTimestamp();
        publishID_ = NewPublishID();
    } else {
        publishedOn_ = 0;
        publishID_.clear();
    }
    SetModified(true);
}

// Puts back a known publishing state as given. SetPublished cannot serve for this, because it
// would replace the time and the identifier with new ones.
void TORXBaseTable::RestorePublishState(bool on, std::int64_t publishedOn, const std::string& publishID) {
    if (published_ == on && publishedOn_ == publishedOn && publishID_ == publishID) return;
    published_ = on;
    publishedOn_ = publishedOn;
    publishID_ = publishID;
    SetModified(true);
}

// Replaces the identifier but keeps the publishing time. An unpublished table keeps its empty
// identifier.
void TORXBaseTable::RenewPublishID() {
    if (!published_) return;
    publishID_ = NewPublishID();
    SetModified(true);
}

void TORXBaseTable::RenewAllPublishIDs(TORXConfigObjects& tables) {
    // The list may hold other kinds of objects; the cast lets only base tables through.
    for (std::int32_t i = 0; i < tables.Count(); ++i)
        if (auto* table = dynamic_cast<TORXBaseTable*>(tables.Item(i))) table->RenewPublishID();
}

// Marks the table modified even when the checksum is the same as before, unlike the setters that
// test for a difference.
void TORXBaseTable::SetStructureChecksum(std::uint32_t checksum) {
    structureChecksum_ = checksum;
    SetModified(true);
}

void TORXBaseTable::UpdateStructureChecksum() { SetStructureChecksum(GetStructureChecksum()); }

void TORXBaseTable::RecomputeRowSize() {
    // The layout must be rebuilt first, because the row size read on the next line results from
    // it. The size is rounded up to 8, so 61 bytes become 64.
    Columns().RebuildLayout();
    rowSize_ = RoundUpToMultipleOf8(Columns().RowSize());
}

// ---- keys ---------------------------------------------------------------------------------------

void TORXBaseTable::EnsurePrimaryKey() {
    // Any existing primary key is enough, hidden or declared. Otherwise the hidden key is added
    // together with its index, which needs the row ID column at position 0.
    if (constraints_->FindOfType(ctPrimaryKey) == nullptr) AddRowIDPrimaryKey(false);
}

// Adds the hidden primary key over column 0 and, unless withoutIndex is set, the index that
// enforces it. The two are linked both ways: the index names its owner constraint and the
// constraint names its enforcing index.
void TORXBaseTable::AddRowIDPrimaryKey(bool withoutIndex) {
    auto item = constraints_->NewItem();
    auto* constraint = static_cast<TORXConstraint*>(item.get());
    constraint->SetHidden(true);
    constraint->SetConstraintType(ctPrimaryKey);
    constraint->SetName(kRowIDPrimaryKeyName);
    auto keyItem = constraint->KeyColumns()->NewItem();
    static_cast<TORXConstraintColumn*>(keyItem.get())->SetColumn(*Columns().Column(0));
    constraint->KeyColumns()->Add(std::move(keyItem));
    // Add takes the ownership, but the object stays where it is in memory, so the raw pointer is
    // still used below to link the index.
    constraints_->Add(std::move(item));
    // The caller gets a key with no enforcing index and has to link one itself if the key needs
    // it.
    if (withoutIndex) return;
    auto indexItem = Indexes().NewItem();
    auto* index = static_cast<TORXIndex*>(indexItem.get());
    index->SetHidden(true);
    index->SetName(kPrimaryKeyIndexName);
    index->SetIndexType(itPrimaryKey);
    index->SetOwnerConstraint(*constraint);
    auto indexColumn = index->Columns().NewItem();
    static_cast<TORXIndexColumn*>(indexColumn.get())->SetColumn(*Columns().Column(0));
    index->Columns().Add(std::move(indexColumn));
    Indexes().Add(std::move(indexItem));
    // Closes the link in the other direction, which RemoveRowIDPrimaryKey follows to find the
    // index it has to delete.
    constraint->SetEnforcingIndex(*index);
}

// Undoes AddRowIDPrimaryKey. It returns false when the table has no hidden row ID key, which is no
// error.
bool TORXBaseTable::RemoveRowIDPrimaryKey(bool keepIndex) {
    for (std::int32_t i = 0; i < constraints_->Count(); ++i) {
        TORXConstraint* constraint = constraints_->Constraint(i);
        // Both tests are needed: the name alone could match a visible constraint, and being hidden
        // alone does not identify this key.
        if (!constraint->Hidden() || !SameTextNoCase(constraint->Name(), kRowIDPrimaryKeyName))
            continue;
        // The index goes first, while the constraint that leads to it still exists. With keepIndex
        // it stays in the table's list.
        if (!keepIndex && constraint->HasEnforcingIndex()) {
            TORXIndex* index = constraint->GetEnforcingIndex();
            RemoveConfigObject(Indexes(), *index);  // the returned index is freed
        }
        // Deleting shifts the later positions, so the loop must not go on with i; the return
        // directly after it sees to that.
        constraints_->Delete(i);  // the returned constraint is freed
        return true;
    }
    return false;
}

// Finds the key that a foreign key can refer to. The first key in list order with exactly the
// target columns wins; when there is none, a metadata error is raised, so the result is never
// null.
TORXConstraint* TORXBaseTable::FindCandidateKey(TORXTargetTableColumns& targetColumns) {
    for (std::int32_t i = 0; i < constraints_->Count(); ++i) {
        TORXConstraint* constraint = constraints_->Constraint(i);
        if (!constraint->IsKey()) continue;
        TORXConstraintColumns& keys = *constraint->KeyColumns();
        // A key over more columns than the foreign key names does not qualify, even if its first
        // columns agree.
        if (keys.Count() != targetColumns.Count()) continue;
        bool match = true;
        // Columns are compared by ID and by position: a key over (A, B) does not match targets
        // given as (B, A).
        for (std::int32_t j = 0; j < keys.Count() && match; ++j)
            match = keys.ConstraintColumn(j)->ColumnID() ==
                    targetColumns.ConstraintColumn(j)->GetColumn()->ID();
        if (match) return constraint;
    }
    RaiseNoCandidateKey(targetColumns);
    __builtin_unreachable();  // the raise operations never return
}

void TORXBaseTable::RaiseNoCandidateKey(TORXTargetTableColumns& targetColumns) {
    RaiseMetadataError(
        FormatEngineMessage("No candidate keys exist in the %s table for the foreign key columns [%s]",
                            {Name(), targetColumns.ColumnNames()}),
        0, 0);
    __builtin_unreachable();
}

void TORXBaseTable::RaiseInvalidCompression() {
    RaiseMetadataError(
        FormatEngineMessage("The compression %s is invalid", {IntegerToText(publishCompression_)}),
        0, 0);
    __builtin_unreachable();
}

void TORXBaseTable::EnsureIndexPageSize(TORXIndex& index) {
    // Rounds to whole steps of 4096: an index that needs 5000 bytes asks for a page of 8192.
    const std::int32_t needed = RoundUpTo(index.Columns().MinIndexPageSize(), kPageSizeStep);
    // The page size only grows here, because the other indexes of the table share it and may need
    // the present size.
    if (needed > indexPageSize_) StoreSetting(indexPageSize_, needed);
}

// Completes the foreign key links with this table's ID. Only entries that are still 0 are filled
// in, so repeated calls leave links that are already set alone.
void TORXBaseTable::AssignForeignKeySourceIDs() {
    for (std::int32_t i = 0; i < constraints_->Count(); ++i) {
        TORXConstraint* foreignKey = constraints_->Constraint(i);
        if (foreignKey->ConstraintType() != ctForeignKey) continue;
        // A target ID of 0 stands for the table itself, whose ID was not known when the key was
        // made.
        foreignKey->SetTargetTableIDIfZero(ID());
        // A self-reference needs no lookup: the table may not be in its list yet.
        TORXBaseTable* target =
            foreignKey->TargetTableID() == ID() ? this : foreignKey->GetTargetTable();
        // All keys of the target are visited, not only the one this foreign key refers to; source
        // entries that already have an ID are left as they are.
        for (std::int32_t j = 0; j < target->constraints_->Count(); ++j) {
            TORXConstraint* key = target->constraints_->Constraint(j);
            if (!key->IsKey()) continue;
            TORXSourceConstraints& sources = *key->SourceConstraints();
            for (std::int32_t k = 0; k < sources.Count(); ++k)
                sources.SourceConstraint(k)->SetSourceTableIDIfZero(ID());
        }
    }
}

// Collects the tables on either side of this table's foreign keys: those it refers to, and those
// that refer to one of its keys. It also sets isReferenced_, which tells whether any key here has
// a source.
void TORXBaseTable::BuildReferencedTables() {
    // A nested call while the list is being built returns at once. ResetReferencedTables tests the
    // same flag, so a reset that arrives during the build cannot empty the half-filled list.
    if (buildingReferences_) return;
    buildingReferences_ = true;
    try {
        isReferenced_ = false;
        referencedTables_->FreeItems();
        for (std::int32_t i = 0; i < constraints_->Count(); ++i) {
            TORXConstraint* constraint = constraints_->Constraint(i);
            constraint->ClearDependents();
            if (constraint->IsKey()) {
                TORXSourceConstraints& sources = *constraint->SourceConstraints();
                // Once one key has a source the answer stays true; a later key without sources
                // must not reset it.
                if (!isReferenced_) isReferenced_ = sources.Count() > 0;
                for (std::int32_t j = 0; j < sources.Count(); ++j) {
                    TORXSourceConstraint* source = sources.SourceConstraint(j);
                    source->ClearDependents();
                    // The source table lookup gives the ALTER working copy.
                    TORXBaseTable* table = source->GetSourceTable();
                    source->GetForeignKey()->ClearDependents();
                    referencedTables_->AddReference(table);
                }
            } else if (constraint->ConstraintType() == ctForeignKey) {
                referencedTables_->AddReference(constraint->GetTargetTable());
            }
        }
        // A table reached through several keys was added several times. With lock numbers 7, 3 and
        // 7, where both sevens are the same table, sorting gives 3, 7, 7 and removing equal IDs
        // leaves 3, 7.
        referencedTables_->SortByLockNumber();
        referencedTables_->RemoveDuplicateIDs();
    } catch (...) {
        // A lookup above can raise. If the flag stayed set, later builds and resets of this table
        // would return without doing anything.
        buildingReferences_ = false;
        throw;
    }
    buildingReferences_ = false;
}

// Empties what BuildReferencedTables collected and clears the dependents of the constraints and of
// their source entries. The constraints and source entries themselves remain.
void TORXBaseTable::ResetReferencedTables() {
    if (buildingReferences_) return;
    isReferenced_ = false;
    referencedTables_->FreeItems();
    for (std::int32_t i = 0; i < constraints_->Count(); ++i) {
        TORXConstraint* constraint = constraints_->Constraint(i);
        constraint->ClearDependents();
        if (!constraint->IsKey()) continue;
        TORXSourceConstraints& sources = *constraint->SourceConstraints();
        for (std::int32_t j = 0; j < sources.Count(); ++j)
            sources.SourceConstraint(j)->ClearDependents();
    }
}

// Takes this table's foreign keys out of the keys they refer to. The foreign keys stay in this
// table's own list; only the entries on the target side are removed.
void TORXBaseTable::DetachForeignKeys() {
    for (std::int32_t i = 0; i < constraints_->Count(); ++i) {
        TORXConstraint* foreignKey = constraints_->Constraint(i);
        if (foreignKey->ConstraintType() != ctForeignKey) continue;
        TORXBaseTable* target = foreignKey->GetTargetTable();
        // Leaves a mark on the target table, which stays until that table's ClearDependents resets
        // it.
        target->DroppedForeignKeyTarget = true;
        foreignKey->GetTargetConstraint()->RemoveSourceConstraint(*foreignKey);
    }
}

// Follows foreign keys from table to table, so indirect references count: if A refers to B and B
// to C, A reports true for C because the call on B does.
bool TORXBaseTable::ReferencesTable(TORXBaseTable& other) {
    // Foreign keys may form a ring. When the walk comes back to a table that is still being
    // checked, false ends that branch and the recursion stops.
    if (checkingReferences_) return false;
    checkingReferences_ = true;
    bool found = false;
    try {
        for (std::int32_t i = 0; i < constraints_->Count() && !found; ++i) {
            TORXConstraint* foreignKey = constraints_->Constraint(i);
            if (foreignKey->ConstraintType() != ctForeignKey) continue;
            const std::int32_t target = foreignKey->TargetTableID();
            found = target == other.ID() || target == ID() ||
                    foreignKey->GetTargetTable()->ReferencesTable(other);
        }
    } catch (...) {
        // Without this reset an error during a lookup would leave the table answering false from
        // then on.
        checkingReferences_ = false;
        throw;
    }
    checkingReferences_ = false;
    return found;
}

std::int32_t TORXBaseTable::CompareStorage(const TORXBaseTable& oldTable) const {
    // A change of encryption is reported alone; the comparisons below are then skipped, so
    // differing page or block sizes do not show in the result.
    if (encrypted_ != oldTable.encrypted_) return aaStoredForm | aaEncryption;
    // The flags add up: a new index page size together with a new BLOB block size gives
    // aaStoredForm, aaIndexPageSize and aaRewriteRows. A table that differs only in its buffer
    // sizes gives 0.
    std::int32_t actions = 0;
    if (indexPageSize_ != oldTable.indexPageSize_) actions |= aaStoredForm | aaIndexPageSize;
    if (blobBlockSize_ != oldTable.blobBlockSize_) actions |= aaStoredForm | aaRewriteRows;
    if (publishBlockSize_ != oldTable.publishBlockSize_ ||
        publishCompression_ != oldTable.publishCompression_)
        actions |= aaStoredForm | aaPublishLog;
    return actions;
}

TORXPrivilegeSet TORXBaseTable::AllPrivilegeKinds() const {
    return PrivilegeBit(pkSelect) | PrivilegeBit(pkInsert) | PrivilegeBit(pkUpdate) |
           PrivilegeBit(pkDelete) | PrivilegeBit(pkCreate) | PrivilegeBit(pkAlter) |
           PrivilegeBit(pkDrop);
}

// A subset of AllPrivilegeKinds: the kinds that work on rows, without creating, altering or
// dropping the table.
TORXPrivilegeSet TORXBaseTable::PublicPrivilegeKinds() const {
    return PrivilegeBit(pkSelect) | PrivilegeBit(pkInsert) | PrivilegeBit(pkUpdate) |
           PrivilegeBit(pkDelete);
}

// ---- TORXTableDefinition -------------------------------------------------------------------------

TORXConfigObject* TORXBaseTable::FindConstraintByID(std::int32_t id, bool mustExist) {
    return constraints_->FindByID(id, mustExist);
}

std::int32_t TORXBaseTable::ConstraintType(const TORXConfigObject& constraint) const {
    const auto* c = dynamic_cast<const TORXConstraint*>(&constraint);
    // 0 answers for an object that is no constraint, so callers need not test the class
    // beforehand.
    return c != nullptr ? c->ConstraintType() : 0;
}

void TORXBaseTable::GetKeyFlags(const TORXColumn& column, bool& inPrimaryKey,
                                bool& inUniqueKey) const {
    // Both flags are cleared before the search, so a column in no key leaves them false whatever
    // the caller passed in.
    inPrimaryKey = false;
    inUniqueKey = false;
    for (std::int32_t i = 0; i < constraints_->Count(); ++i) {
        TORXConstraint* constraint = constraints_->Constraint(i);
        if (!constraint->IsKey()) continue;
        TORXConstraintColumns& keys = *constraint->KeyColumns();
        for (std::int32_t j = 0; j < keys.Count(); ++j) {
            // Columns are matched by ID, so renaming a column does not affect the answer.
            if (keys.ConstraintColumn(j)->ColumnID() != column.ID()) continue;
            (constraint->ConstraintType() == ctPrimaryKey ? inPrimaryKey : inUniqueKey) = true;
            return;
        }
    }
}

void TORXBaseTable::MarkConstraintForRebuild(TORXConfigObject& constraint) {
    if (auto* c = dynamic_cast<TORXConstraint*>(&constraint)) c->SetNeedsRebuild(true);
}

// Carries a changed column collation into the key indexes, so that an index compares values as its
// column does.
void TORXBaseTable::PropagateColumnCollation(TORXColumn& column) {
    for (std::int32_t i = 0; i < Indexes().Count(); ++i) {
        TORXIndex* index = Indexes().Index(i);
        // A range test, which relies on the key index types being numbered next to each other
        // between itPrimaryKey and itUnique. Indexes outside the range keep their own collation.
        if (index->IndexType() < itPrimaryKey || index->IndexType() > itUnique) continue;
        for (std::int32_t j = 0; j < index->Columns().Count(); ++j) {
            TORXIndexColumn* indexColumn = index->Columns().IndexColumn(j);
            if (indexColumn->ColumnID() == column.ID()) indexColumn->SetCollation(column.Collation());
        }
    }
}

// ---- overrides ------------------------------------------------------------------------------------

void TORXBaseTable::ForwardToParts(const std::function<void(TORXConfigObjects&)>& call) {
    TORXVirtualTable::ForwardToParts(call);
    call(*constraints_);
}

// Picks the table whose parts take reference changes: the working copy during an ALTER, otherwise
// this table. Without a schema there is no list to search, so the table itself answers.
TORXBaseTable& TORXBaseTable::DependencyTarget() {
    if (!HasAlterCopy()) return *this;
    TORXSchema* schema = GetSchema();
    if (schema == nullptr) return *this;
    return *static_cast<TORXBaseTable*>(schema->TemporaryTableList().FindByID(ID(), true));
}

void TORXBaseTable::RegisterAsDependentOf(TORXConfigObject& object) {
    // The call skips TORXVirtualTable on purpose: that version would forward to the parts of this
    // table, while the parts to ask may be those of the working copy.
    TORXPrivilegedSchemaObject::RegisterAsDependentOf(object);
    DependencyTarget().ForwardToParts(
        [&object](TORXConfigObjects& list) { list.RegisterAsDependentOf(object); });
}

void TORXBaseTable::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    TORXPrivilegedSchemaObject::UpdateReferencedID(object, newID);
    // The new ID goes to the working copy's parts when there is one, because the ALTER continues
    // with those.
    DependencyTarget().ForwardToParts(
        [&](TORXConfigObjects& list) { list.UpdateReferencedID(object, newID); });
}

void TORXBaseTable::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    TORXPrivilegedSchemaObject::UpdateReferencedName(object, newName);
    DependencyTarget().ForwardToParts(
        [&](TORXConfigObjects& list) { list.UpdateReferencedName(object, newName); });
}

std::string TORXBaseTable::GetTypeName() const {
    // An ALTER working copy stands among the temporary tables, yet messages should speak of the
    // table being altered, so it reports as a table.
    if ((Temporary() || SessionTemporary()) && !IsAlterCopyFlag()) return "temporary table";
    return "table";
}

// Besides the cached references this resets what an ALTER left on the table: the working copy
// flag, the two foreign key marks and the collected actions.
void TORXBaseTable::ClearDependents() {
    TORXVirtualTable::ClearDependents();
    SetHasAlterCopy(false);
    ForeignKeyCheckDeferred = false;
    DroppedForeignKeyTarget = false;
    alterActions_ = 0;
    ResetReferencedTables();
}

std::int32_t TORXBaseTable::GetMemorySize() const {
    // The base class accounts for its own part, so only the bytes this class adds to
    // TORXVirtualTable are counted, plus the lists and text it owns.
    return TORXVirtualTable::GetMemorySize() +
           static_cast<std::int32_t>(sizeof(TORXBaseTable) - sizeof(TORXVirtualTable)) +
           constraints_->GetMemorySize() + referencedTables_->GetMemorySize() +
           TextMemorySize(publishID_);
}

std::int32_t TORXBaseTable::GetObjectCount() const {
    return TORXVirtualTable::GetObjectCount() + constraints_->GetObjectCount();
}

void TORXBaseTable::ClearAllDependents() {
    TORXVirtualTable::ClearAllDependents();
    constraints_->ClearAllDependents();
}

// Writes the fields directly: nothing is rounded or clamped, and the publishing time and
// identifier come over unchanged instead of being renewed. The structure checksum is not copied.
void TORXBaseTable::Assign(const TORXConfigObject& source) {
    TORXVirtualTable::Assign(source);
    const auto* other = dynamic_cast<const TORXBaseTable*>(&source);
    if (other == nullptr) return;
    encrypted_ = other->encrypted_;
    rowSize_ = other->rowSize_;
    indexPageSize_ = other->indexPageSize_;
    blobBlockSize_ = other->blobBlockSize_;
    publishBlockSize_ = other->publishBlockSize_;
    constraints_->Assign(*other->constraints_);
    maxRowBufferSize_ = other->maxRowBufferSize_;
    maxIndexBufferSize_ = other->maxIndexBufferSize_;
    maxBlobBufferSize_ = other->maxBlobBufferSize_;
    maxPublishBufferSize_ = other->maxPublishBufferSize_;
    publishCompression_ = other->publishCompression_;
    published_ = other->published_;
    publishedOn_ = other->publishedOn_;
    publishID_ = other->publishID_;
    publishOption_ = other->publishOption_;
}

bool TORXBaseTable::IsEqual(const TORXConfigObject& other) const {
    const auto* table = dynamic_cast<const TORXBaseTable*>(&other);
    // Compares the stored checksum and does not calculate it anew, so UpdateStructureChecksum has
    // to run first when the structure has changed.
    return table != nullptr && TORXVirtualTable::IsEqual(other) &&
           structureChecksum_ == table->structureChecksum_ && encrypted_ == table->encrypted_ &&
           rowSize_ == table->rowSize_ && indexPageSize_ == table->indexPageSize_ &&
           blobBlockSize_ == table->blobBlockSize_ &&
           publishBlockSize_ == table->publishBlockSize_ &&
           constraints_->IsEqual(*table->constraints_) &&
           maxRowBufferSize_ == table->maxRowBufferSize_ &&
           maxIndexBufferSize_ == table->maxIndexBufferSize_ &&
           maxBlobBufferSize_ == table->maxBlobBufferSize_;
}

void TORXBaseTable::SaveIndexStructure(TORXMemoryStream& stream) {
    // Tables other than working copies write the whole index list.
    if (!IsAlterCopyFlag()) {
        TORXVirtualTable::SaveIndexStructure(stream);
        return;
    }
    for (std::int32_t i = 0; i < Indexes().Count(); ++i) {
        TORXIndex* index = Indexes().Index(i);
        // Indexes are written one by one, without the list's own record, and system indexes are
        // skipped. Key indexes whose constraint was removed by the ALTER are left out too.
        if (!index->System() && KeptInAlterCopy(*index, *this)) index->SaveToStream(stream, true);
    }
}

void TORXBaseTable::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXVirtualTable::SaveToStream(stream, structureOnly);
    // The structure form holds only the storage settings and whether the table is published. The
    // checksum, constraints, buffer sizes and publishing identifier stay out, so changing them
    // leaves these bytes the same.
    if (structureOnly) {
        stream.WriteBoolean(encrypted_);
        stream.WriteInt32(rowSize_);
        stream.WriteInt32(indexPageSize_);
        stream.WriteInt32(blobBlockSize_);
        stream.WriteInt32(publishBlockSize_);
        stream.WriteInt32(publishCompression_);
        stream.WriteBoolean(published_);
        return;
    }
    // The cast only changes the sign interpretation; LoadFromStream casts back and gets the same
    // 32 bits.
    stream.WriteInt32(static_cast<std::int32_t>(structureChecksum_));
    stream.WriteBoolean(encrypted_);
    stream.WriteInt32(rowSize_);
    stream.WriteInt32(indexPageSize_);
    stream.WriteInt32(blobBlockSize_);
    stream.WriteInt32(publishBlockSize_);
    // The constraints stand between the block sizes and the buffer sizes; moving them would break
    // the reading of existing records.
    constraints_->SaveToStream(stream, false);
    stream.WriteInt32(maxRowBufferSize_);
    stream.WriteInt32(maxIndexBufferSize_);
    stream.WriteInt32(maxBlobBufferSize_);
    stream.WriteInt32(maxPublishBufferSize_);
    stream.WriteInt32(publishCompression_);
    stream.WriteBoolean(published_);
    stream.WriteInt64(publishedOn_);
    stream.WriteString(publishID_);
    stream.WriteInt32(publishOption_);
}

// Reads the full form only. Each field that came with a later format is guarded by the version,
// and a field that is absent from an older record keeps the value it had. A record of format 2.00,
// for instance, has everything except the publish option at the end.
void TORXBaseTable::LoadFromStream(TORXMemoryStream& stream) {
    TORXVirtualTable::LoadFromStream(stream);
    const std::int64_t version = GetVersion();
    structureChecksum_ = static_cast<std::uint32_t>(stream.ReadInt32());
    // The place where older records keep the table version; from format 2.04 it belongs to the
    // base record and has been read already.
    if (version < kFormatVersion204) StoreVersion(stream.ReadCurrency());
    encrypted_ = stream.ReadBoolean();
    rowSize_ = stream.ReadInt32();
    indexPageSize_ = stream.ReadInt32();
    blobBlockSize_ = stream.ReadInt32();
    if (version >= kFormatVersion200) publishBlockSize_ = stream.ReadInt32();
    constraints_->LoadFromStream(stream);
    // The counterpart of the test in TORXVirtualTable::LoadFromStream: the two conditions exclude
    // each other, so the triggers are read exactly once.
    if (version < kFormatVersion103) LoadTriggers(stream);
    // The comparison is strict: a record of format 1.04 itself does not have these three sizes
    // yet.
    if (version > kFormatVersion104) {
        maxRowBufferSize_ = stream.ReadInt32();
        maxIndexBufferSize_ = stream.ReadInt32();
        maxBlobBufferSize_ = stream.ReadInt32();
    }
    if (version >= kFormatVersion200) {
        maxPublishBufferSize_ = stream.ReadInt32();
        publishCompression_ = stream.ReadInt32();
        published_ = stream.ReadBoolean();
        publishedOn_ = stream.ReadInt64();
        publishID_ = stream.ReadString();
    }
    if (version >= kFormatVersion204) publishOption_ = stream.ReadInt32();
}

void TORXBaseTable::Validate() {
    TORXVirtualTable::Validate();
    constraints_->Validate();
    // Skipped for a working copy and for a table that has one, so the foreign key IDs are not
    // filled in while an ALTER is under way.
    if (!IsAlterCopyFlag() && !HasAlterCopy()) AssignForeignKeySourceIDs();
    // The stored row size may come from a record or from Assign; it is derived again from the
    // columns as they are now.
    RecomputeRowSize();
    auto fail = [this](const char* text, std::int32_t value) {
        RaiseMetadataError(FormatEngineMessage(text, {IntegerToText(value)}), 0, 0);
    };
    // The setters round and clamp, but loaded and assigned values have not passed through them, so
    // minimum and multiple are tested here on the fields themselves.
    if (indexPageSize_ < kMinIndexPageSize)
        fail("The index page size is below the minimum of %s", kMinIndexPageSize);
    if (indexPageSize_ % 8 != 0) fail("The index page size must be a multiple of %s", 8);
    if (blobBlockSize_ < kMinBlockSize)
        fail("The BLOB block size is below the minimum of %s", kMinBlockSize);
    if (blobBlockSize_ % 8 != 0) fail("The BLOB block size must be a multiple of %s", 8);
    if (publishBlockSize_ < kMinBlockSize)
        fail("The published updates log block size is below the minimum of %s", kMinBlockSize);
    if (publishBlockSize_ % 8 != 0)
        fail("The published updates log block size must be a multiple of %s", 8);
    if (maxRowBufferSize_ < kMinBufferSize)
        fail("The row buffer size is below the minimum of %s", kMinBufferSize);
    if (maxIndexBufferSize_ < kMinIndexBufferSize)
        fail("The index buffer size is below the minimum of %s", kMinIndexBufferSize);
    if (maxBlobBufferSize_ < kMinBufferSize)
        fail("The BLOB buffer size is below the minimum of %s", kMinBufferSize);
    if (maxPublishBufferSize_ < kMinBufferSize)
        fail("The published updates log buffer size is below the minimum of %s", kMinBufferSize);
    // Unlike the sizes, the compression is stored by its setter without adjustment, so this is
    // where a value outside 0 to kMaxPublishCompression is caught.
    if (publishCompression_ < 0 || publishCompression_ > kMaxPublishCompression)
        RaiseInvalidCompression();
}

void TORXBaseTable::Prepare() {
    TORXVirtualTable::Prepare();
    // Constraints follow the columns, whose preparation they build on.
    constraints_->Prepare();
}

void TORXBaseTable::Unprepare() {
    TORXVirtualTable::Unprepare();
    constraints_->Unprepare();
}

// ---- TORXBaseTables -------------------------------------------------------------------------------

TORXBaseTables::TORXBaseTables(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedCatalogObjects(configuration, catalog) {}

// Null while the list has no parent or hangs under something other than a schema; the name checks
// and list refreshes are then skipped.
TORXSchema* TORXBaseTables::Schema() const { return dynamic_cast<TORXSchema*>(Parent()); }

std::unique_ptr<TORXConfigObject> TORXBaseTables::CreateItem() {
    return std::make_unique<TORXBaseTable>(Root(), Catalog());
}

std::unique_ptr<TORXPrivilegedConfigObject> TORXBaseTables::CreateItemForOwner(TORXUser* owner) {
    auto table = std::make_unique<TORXBaseTable>(Root(), Catalog());
    table->CreateOwned(owner);
    return table;
}

TORXConfigObject* TORXBaseTables::Insert(std::int32_t position,
                                         std::unique_ptr<TORXConfigObject>&& item) {
    // Counting before the list takes the table: a failure leaves the caller
    // owning it and the list as it was.
    if (TORXSchema* schema = Schema()) {
        TORXSelectedConfigObjects& all = schema->TablesAndViews();
        // The new table also takes a place in the combined list, which must stay below its limit:
        // with a limit of 4096, the table that makes 4095 entries is accepted and the next is
        // refused. Views count as well.
        if (all.Count() + 1 >= all.GetMaxCount()) all.RaiseMaximumReached();
    }
    return TORXPrivilegedCatalogObjects::Insert(position, std::move(item));
}

// Looks for another object with the same name, ignoring case. Views and temporary views are
// searched in every case; the two switches add the base tables and the temporary tables.
void TORXBaseTables::CheckNameSpace(const TORXConfigObject& item, bool baseTables,
                                    bool temporaryTables) {
    TORXSchema* schema = Schema();
    if (schema == nullptr) return;
    auto check = [&](TORXConfigObjects& list, bool viewsOnly) {
        for (std::int32_t i = 0; i < list.Count(); ++i) {
            TORXConfigObject* other = list.Item(i);
            // The item may already be in a list and must not collide with itself. In the combined
            // list base tables are passed over, since the baseTables switch decides about them.
            if (other == &item || (viewsOnly && dynamic_cast<TORXBaseTable*>(other) != nullptr))
                continue;
            if (SameTextNoCase(other->GetName(), item.GetName())) RaiseAlreadyExists(*other);
        }
    };
    if (baseTables) check(schema->BaseTables(), false);
    if (temporaryTables) check(schema->TemporaryTableList(), false);
    check(schema->TablesAndViews(), true);
    check(schema->TemporaryViews(), false);
}

void TORXBaseTables::CheckUniqueName(const TORXConfigObject& item) {
    // A nested call returns at once, so a name check that leads back to this list cannot recurse
    // without end.
    if (checkingNames_) return;
    checkingNames_ = true;
    try {
        TORXPrivilegedCatalogObjects::CheckUniqueName(item);
        // The list's own check has covered the base tables, so that switch is off and only the
        // temporary tables are added to the views.
        CheckNameSpace(item, false, true);
    } catch (...) {
        checkingNames_ = false;
        throw;
    }
    checkingNames_ = false;
}

void TORXBaseTables::ItemsChanged() {
    TORXPrivilegedCatalogObjects::ItemsChanged();
    // The combined lists hold plain references, so they must be refilled after every change, or
    // they would miss a new table or still point to a removed one.
    if (TORXSchema* schema = Schema()) schema->RefreshTableLists();
}

std::string TORXBaseTables::GetTypeName() const { return "table"; }

const TORXSystemTableDef* TORXBaseTables::GetSystemTableDef() const { return &kTablesTable; }

// ---- TORXTemporaryTables --------------------------------------------------------------------------

void TORXTemporaryTables::SetModified(bool) {}

TORXConfigObject* TORXTemporaryTables::Insert(std::int32_t position,
                                              std::unique_ptr<TORXConfigObject>&& item) {
    // Calls the common Insert directly and so bypasses the limit test in TORXBaseTables, because
    // temporary tables take no place in the combined list of tables and views.
    return TORXPrivilegedCatalogObjects::Insert(position, std::move(item));
}

void TORXTemporaryTables::CheckUniqueName(const TORXConfigObject& item) {
    const auto* table = dynamic_cast<const TORXBaseTable*>(&item);
    // A working copy stands beside its original and may bear the same name, which the check of the
    // base tables would report as a duplicate.
    if (table != nullptr && table->IsAlterCopyFlag()) return;
    TORXPrivilegedCatalogObjects::CheckUniqueName(item);
    // The list has just checked itself, so only the base tables and the views remain to be
    // searched.
    CheckNameSpace(item, true, false);
}

void TORXTemporaryTables::ItemsChanged() {
    TORXPrivilegedCatalogObjects::ItemsChanged();
    if (TORXSchema* schema = Schema()) schema->RefreshTableLists();
}

std::string TORXTemporaryTables::GetTypeName() const { return "temporary table"; }

const TORXSystemTableDef* TORXTemporaryTables::GetSystemTableDef() const {
    return &kTemporaryTablesTable;
}

// ---- TORXReferencedTables -------------------------------------------------------------------------

TORXReferencedTables::TORXReferencedTables(TORXConfig* configuration)
    : TORXSelectedConfigObjects(configuration) {}

// A working list is never stored, so filling it does not count as a change.
void TORXReferencedTables::SetModified(bool) {}
void TORXReferencedTables::ItemsChanged() {}

std::string TORXReferencedTables::GetTypeName() const { return "referenced table"; }

void TORXReferencedTables::SortByLockNumber() {
    Sort([](const TORXConfigObject& a, const TORXConfigObject& b) {
        const std::int32_t la = static_cast<const TORXBaseTable&>(a).LockNumber();
        const std::int32_t lb = static_cast<const TORXBaseTable&>(b).LockNumber();
        // Compared and not subtracted, because the difference of two lock numbers could overflow.
        // The casts require that the list holds base tables only.
        return la < lb ? -1 : (la > lb ? 1 : 0);
    });
}

// Orders tables first by UpdateOrderKey and, where the keys are equal, by foreign keys, so that a
// referenced table comes before the table that refers to it.
void TORXReferencedTables::SortByUpdateOrder() {
    Sort([](const TORXConfigObject& a, const TORXConfigObject& b) {
        // ReferencesTable sets its recursion flag on the table, so it cannot be called through the
        // const reference that Sort passes in.
        auto& ta = const_cast<TORXBaseTable&>(static_cast<const TORXBaseTable&>(a));
        auto& tb = const_cast<TORXBaseTable&>(static_cast<const TORXBaseTable&>(b));
        if (ta.UpdateOrderKey != tb.UpdateOrderKey) return ta.UpdateOrderKey < tb.UpdateOrderKey ? -1 : 1;
        if (&ta == &tb) return 0;
        // A result of 1 moves the referring table behind: with equal keys, if orders refer to
        // customers, the customers come first.
        if (ta.ReferencesTable(tb)) return 1;
        if (tb.ReferencesTable(ta)) return -1;
        return 0;
    });
}

// ---- TORXVirtualTables, TORXTablePrivileges -------------------------------------------------------

TORXVirtualTables::TORXVirtualTables(TORXConfig* configuration)
    : TORXSelectedConfigObjects(configuration) {}

std::string TORXVirtualTables::GetTypeName() const { return "table or view"; }

const TORXSystemTableDef* TORXTablePrivileges::GetSystemTableDef() const {
    return &kTablePrivilegesTable;
}

// ---- the schema's table lists -------------------------------------------------------------------

void TORXSchema::RefreshTableLists() {
    auto refill = [](TORXSelectedConfigObjects& combined, TORXConfigObjects& tables) {
        // Entries that are no base tables, such as views, are set aside before the list is
        // emptied, since this function has no other source for them. The combined list does not
        // own its items, so the pointers stay valid.
        std::vector<TORXConfigObject*> others;
        for (std::int32_t i = 0; i < combined.Count(); ++i)
            if (dynamic_cast<TORXBaseTable*>(combined.Item(i)) == nullptr)
                others.push_back(combined.Item(i));
        combined.FreeItems();
        for (std::int32_t i = 0; i < tables.Count(); ++i) combined.AddReference(tables.Item(i));
        for (TORXConfigObject* other : others) combined.AddReference(other);
    };
    // Tables and views are rebuilt from their owning lists. The temporary list goes through
    // refill: if it held table A and view V and the owner now has only table B, the result is B,
    // then V.
    RebuildTablesAndViews();
    refill(TemporaryTables(), TemporaryTableList());
}

}  // namespace halvo
