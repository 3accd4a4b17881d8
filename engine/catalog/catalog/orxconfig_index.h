// Indexes of tables and views: TORXIndexColumn (a table column with its
// collation and direction), TORXIndexColumns with the key length and the
// smallest index page that holds one key, TORXIndex (plain, primary-key,
// foreign-key, unique or text index) and TORXIndexes with the lookups that
// decide which index serves a set of column references. Text indexes split
// a column's text into words: through a text filter chosen per row, then the
// built-in splitter or a word generator of the configuration.
//
// Key length and minimum page size:
//   KeyLength        = IndexedWordLength + 2 for a text index, else the sum of
//                      (data size + 1) over the index columns
//   MinIndexPageSize = KeyLength * 4 + 51, rounded up to a multiple of 8
//
// Stream records (after the base record; index columns have no name):
//   index column: ColumnID Int32, Collation Int32, CollationInherited
//                 Boolean, Descending Boolean
//   index: IndexType Int32, Columns (collection); types 1-3 OwnerConstraintID
//          Int32; type 4 IndexedWordLength Int32, FilterTypeColumnID Int32,
//          then from 2.03 WordGenerator Text, before WordGeneratorID Int32
// Structure-only forms: index column Hidden, column name, Collation; index
// name, Hidden, IndexType, Int32 count and the columns, type 4
// IndexedWordLength.
//
// Ownership: an index owns its index columns; the bound column, owning
// constraint, filter-type column and word generator are cached references
// that ClearDependents drops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_catobject.h"
#include "orxstring.h"

namespace halvo {

class TORXColumn;
class TORXColumns;
class TORXExprToken;
class TORXIndex;
class TORXTableDefinition;
class TORXWordGenerator;

// Index types.
constexpr std::int32_t itPlain = 0;
constexpr std::int32_t itPrimaryKey = 1;
constexpr std::int32_t itForeignKey = 2;
constexpr std::int32_t itUnique = 3;
constexpr std::int32_t itText = 4;

constexpr std::int32_t kDefaultIndexedWordLength = 30;
constexpr std::int32_t kMaxIndexedWordLength = 1024;

// The hidden indexes of tables and query results.
inline constexpr const char* kPrimaryKeyIndexName = "__PrimaryKey";

// The smallest index page that holds a key of that length.
std::int32_t MinIndexPageSizeFor(std::int32_t keyLength);

// The words of a text as the built-in splitter cuts them, in a list that
// compares under the collation; with allowWildcards "*" is kept (search
// texts).
TORXWordList ExtractBuiltInWords(std::int32_t collation, std::string_view text,
                                 bool allowWildcards);

// A column reference as the index lookups see it: the column's name and the
// collation asked for.
struct TORXColumnReference {
    std::string Name;
    std::int32_t Collation = 0;
};
// The references of column reference nodes.
std::vector<TORXColumnReference> ColumnReferencesOf(
    const std::vector<const TORXExprToken*>& nodes);

class TORXIndexColumn : public TORXCatalogObject {
public:
    TORXIndexColumn(TORXConfig* configuration, TORXCatalog* catalog);

    std::int32_t ColumnID() const { return columnID_; }
    std::int32_t Collation() const { return collation_; }
    bool CollationInherited() const { return collationInherited_; }
    bool Descending() const { return descending_; }
    // The index the column belongs to (none outside one).
    TORXIndex* Index() const;

    // The bound column, or the table column with ColumnID (error 401 when
    // there is none), which is then bound.
    virtual TORXColumn* GetColumn();
    // Binds the column; a new ID is stored, a character or CLOB column's
    // collation taken (with the case-insensitive flag in a text index).
    void SetColumn(TORXColumn& column);
    // Stored only for a character or CLOB column.
    void SetCollation(std::int32_t collation);
    void SetDescending(bool descending);
    // The column is no longer a character column or CLOB: no collation.
    void ResetCollationFor(const TORXColumn& column);

    bool HasName() const override;
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;

    [[noreturn]] virtual void RaiseBlobInIndex();
    [[noreturn]] virtual void RaiseTextIndexColumnType();

private:
    TORXColumn* column_ = nullptr;
    std::int32_t columnID_ = 0;
    std::int32_t collation_ = 0;
    bool collationInherited_ = false;
    bool descending_ = false;
};

class TORXIndexColumns : public TORXCatalogObjects {
public:
    TORXIndexColumns(TORXConfig* configuration, TORXCatalog* catalog);

    TORXIndexColumn* IndexColumn(std::int32_t index) const {
        return static_cast<TORXIndexColumn*>(Item(index));
    }
    std::int32_t KeyLength() const { return keyLength_; }
    std::int32_t MinIndexPageSize() const { return minIndexPageSize_; }
    // The index that owns the list (its Parent).
    TORXIndex* Index() const;

    void RecalcKeyLength();
    void RecalcMinPageSize();
    // Stores a different length and recalculates the minimum page size.
    void SetKeyLength(std::int32_t length);

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    // Index columns have no names: two on one column never clash.
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override;
    std::string SameNameKey(const TORXConfigObject& item) const override;
    void ItemsChanged() override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
    void Assign(const TORXConfigObject& source) override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;

private:
    // The key of the columns as they are bound now; columns that cannot be
    // found count nothing.
    std::int32_t ComputeKeyLength();

    std::int32_t keyLength_ = 0;
    std::int32_t minIndexPageSize_ = MinIndexPageSizeFor(0);
};

class TORXIndex : public TORXCatalogObject {
public:
    TORXIndex(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXIndex() override;

    std::int32_t IndexType() const { return indexType_; }
    bool IsPrimaryKey() const { return isPrimaryKey_; }
    TORXIndexColumns& Columns() const { return *columns_; }
    std::int32_t OwnerConstraintID() const { return ownerConstraintID_; }
    std::int32_t IndexedWordLength() const { return indexedWordLength_; }
    std::int32_t FilterTypeColumnID() const { return filterTypeColumnID_; }
    std::int32_t WordGeneratorID() const { return wordGeneratorID_; }
    // The name of the word generator (format 2.03 on); GetWordGenerator
    // gives the generator itself.
    const std::string& WordGenerator() const { return wordGenerator_; }
    bool NeedsRebuild() const { return needsRebuild_; }
    void SetNeedsRebuild(bool on) { needsRebuild_ = on; }
    // The table or view whose index this is (none outside a list).
    TORXTableDefinition* Table() const;
    // The table's columns (none outside a table).
    TORXColumns* TableColumns() const;

    void SetIndexType(std::int32_t type);
    void SetIndexedWordLength(std::int32_t length);
    // The constraint that owns the index (types 1 to 3): cached, else found
    // by ID in the table's constraints; an ALTER working copy may lack it.
    TORXConfigObject* GetOwnerConstraint();
    void SetOwnerConstraint(TORXConfigObject& constraint);
    // The filter-type column of a text index, or none.
    TORXColumn* GetFilterTypeColumn();
    void SetFilterTypeColumn(TORXColumn* column);
    // The generator named (from 2.03) or numbered (before) by the index,
    // else the configuration's default generator.
    TORXWordGenerator* GetWordGenerator();
    void SetWordGenerator(TORXWordGenerator& generator);
    // The text through the configuration's filter of that type; unchanged
    // when there is none.
    std::string FilterText(const std::string& filterType, const std::string& text);
    // The words of a text: the built-in splitter without a generator or for
    // the engine-made "Default" one, else the generator's module, in a list
    // that compares under the first index column's collation.
    TORXWordList ExtractWords(const std::string& text, bool allowWildcards);
    void ResetColumnCollations(const TORXColumn& column);

    // ---- overrides ------------------------------------------------------------------------
    void SetHidden(bool hidden) override;
    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void CollectDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    // A dropped word generator: the text index forgets it and must be built
    // again with the splitter it falls back to.
    void DropReferenceTo(TORXConfigObject& object) override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void ClearAllDependents() override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;
    // A constraint's index is changed only through its constraint: error 200.
    void CheckNotSystem() override;

    [[noreturn]] virtual void RaiseWordSizeBelowMinimum();
    [[noreturn]] virtual void RaiseWordSizeAboveMaximum();
    [[noreturn]] virtual void RaiseFilterTypeColumnNotChar();

private:
    // Error 100 naming the index and its table.
    [[noreturn]] void Fail(const std::string& message);
    // The version the record is written and read in.
    std::int64_t RecordVersion() const;
    // Whether the index uses the generator (by name from 2.03, else by ID).
    bool UsesWordGenerator(const TORXConfigObject& generator) const;

    std::int32_t indexType_ = itPlain;
    bool isPrimaryKey_ = false;
    std::unique_ptr<TORXIndexColumns> columns_;
    TORXConfigObject* ownerConstraint_ = nullptr;
    std::int32_t ownerConstraintID_ = 0;
    std::int32_t indexedWordLength_ = kDefaultIndexedWordLength;
    TORXColumn* filterTypeColumn_ = nullptr;
    std::int32_t filterTypeColumnID_ = 0;
    std::int32_t wordGeneratorID_ = 0;
    std::string wordGenerator_;
    TORXWordGenerator* wordGeneratorObject_ = nullptr;
    bool needsRebuild_ = false;
};

class TORXIndexes : public TORXCatalogObjects {
public:
    TORXIndexes(TORXConfig* configuration, TORXCatalog* catalog);

    TORXIndex* Index(std::int32_t index) const { return static_cast<TORXIndex*>(Item(index)); }
    // The owner's column list; none outside a table.
    virtual TORXColumns* GetTableColumns() const;
    // The table or view that owns the list (its Parent).
    TORXTableDefinition* Table() const;

    // The position of the index (never a text index) that serves the column
    // references: its leading columns are on the named columns with their
    // collations (any collation for non-character columns) and one
    // direction; the smallest key wins, then the earliest. -1 for none.
    std::int32_t FindIndexForColumns(const TORXColumnReference& reference) const;
    std::int32_t FindIndexForColumns(const std::vector<TORXColumnReference>& references) const;
    // The same for column reference nodes (their Name and Collation).
    std::int32_t FindIndexForColumns(const TORXExprToken& reference) const;
    std::int32_t FindIndexForColumns(const std::vector<const TORXExprToken*>& references) const;
    // The first text index whose leading columns are on the named columns
    // with the asked collations (an inherited collation also without its
    // case-insensitive flag). -1 for none.
    std::int32_t FindTextIndexForColumns(const TORXColumnReference& reference) const;
    std::int32_t FindTextIndexForColumns(const std::vector<TORXColumnReference>& references) const;
    std::int32_t FindTextIndexForColumns(const TORXExprToken& reference) const;
    std::int32_t FindTextIndexForColumns(const std::vector<const TORXExprToken*>& references) const;
    // The first index of the type, or -1.
    std::int32_t IndexOfType(std::int32_t type) const;

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::int32_t GetMaxCount() const override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
