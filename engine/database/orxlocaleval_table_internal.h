// What the definition handlers of tables, columns, constraints, indexes,
// triggers and views share: the positions of the parser's nodes they read,
// the alteration flags ALTER TABLE records, default constraint names and
// small helpers on nodes and catalog lists.
//
// Node layouts read (the parser's, counted from 0):
// Node layouts read here (the parser's, counted from 0):
//   CREATE/ALTER TABLE  0 name (Option 1: TEMPORARY), 1 AS-query holder
//                       (query, WITH DATA marker), 2 elements or
//                       alterations, 3 DESCRIPTION, 4 VERSION, 5 READONLY,
//                       6 ENCRYPTED, 7 INDEX PAGE SIZE, 8 BLOB BLOCK SIZE,
//                       9 PUBLISH BLOCK SIZE, 10 PUBLISH COMPRESSION,
//                       11-14 MAX ROW/INDEX/BLOB/PUBLISH BUFFER SIZE,
//                       15 ATTRIBUTES
//   element/alteration  Code: 1 ADD (or a CREATE element), 211 ALTER,
//                       220 DROP, 235 RENAME; item 0 a column, a
//                       constraint or a LIKE clause
//   column              see the appliers in orxlocaleval.h; an ALTER
//                       COLUMN's Code picks a partial change (167 MOVE TO,
//                       item 6; 171 RESTART WITH, item 7; 175 SET DEFAULT,
//                       item 2; 154 DROP DEFAULT; 174 DESCRIPTION, item 5)
//   CREATE/ALTER INDEX  0 index, 1 table, 2 columns, 3 DESCRIPTION; a text
//                       index adds 4 INDEXED WORD LENGTH, 5 FILTER TYPE
//                       COLUMN, 6 WORD GENERATOR
//   CREATE/ALTER TRIGGER 0 trigger (Code: timing and event), 1 OF columns,
//                       2 table, 3 AT, 4 WHEN, 5 DESCRIPTION
//   CREATE/ALTER VIEW   0 view, 1 query, 2 WITH/WITHOUT CHECK OPTION,
#pragma once

#include <algorithm>
#include <string>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_constraint.h"
#include "orxconfig_index.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"
#include "orxconfig_view.h"
#include "orxconsts.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxlocaldb.h"
#include "orxlocaleval.h"
#include "orxlocalsession.h"
#include "orxquerymgr.h"
#include "orxstring.h"

namespace halvo::tabledef {

// ---- positions in the nodes ----------------------------------------------------------------------

namespace tableitem {
constexpr std::int32_t kName = 0;
constexpr std::int32_t kQuery = 1;
constexpr std::int32_t kElements = 2;
constexpr std::int32_t kDescription = 3;
constexpr std::int32_t kVersion = 4;
constexpr std::int32_t kReadOnly = 5;
constexpr std::int32_t kEncrypted = 6;
constexpr std::int32_t kIndexPageSize = 7;
constexpr std::int32_t kBlobBlockSize = 8;
constexpr std::int32_t kPublishBlockSize = 9;
constexpr std::int32_t kPublishCompression = 10;
constexpr std::int32_t kMaxRowBuffer = 11;
constexpr std::int32_t kMaxIndexBuffer = 12;
constexpr std::int32_t kMaxBlobBuffer = 13;
constexpr std::int32_t kMaxPublishBuffer = 14;
constexpr std::int32_t kAttributes = 15;
// The AS-query holder.
constexpr std::int32_t kHolderQuery = 0;
constexpr std::int32_t kHolderWithData = 1;
}  // namespace tableitem

namespace columnitem {
constexpr std::int32_t kType = 0;
constexpr std::int32_t kCompression = 1;
constexpr std::int32_t kValue = 2;
constexpr std::int32_t kNotNull = 3;
constexpr std::int32_t kConstraints = 4;
constexpr std::int32_t kDescription = 5;
constexpr std::int32_t kPosition = 6;  // AT n, MOVE TO n
constexpr std::int32_t kRestart = 7;   // RESTART WITH n
// In the type node: the COLLATE clause of a character or CLOB type.
constexpr std::int32_t kTypeCollation = 1;
// In the identity clause.
constexpr std::int32_t kStartWith = 0;
constexpr std::int32_t kIncrementBy = 1;
}  // namespace columnitem

namespace constraintitem {
constexpr std::int32_t kColumns = 0;
constexpr std::int32_t kTargetTable = 1;
constexpr std::int32_t kTargetColumns = 2;
constexpr std::int32_t kOnUpdate = 3;
constexpr std::int32_t kOnDelete = 4;
constexpr std::int32_t kError = 5;
constexpr std::int32_t kDescription = 6;
}  // namespace constraintitem

// ERROR CODE ... MESSAGE and NOT NULL clauses.
constexpr std::int32_t kErrorCode = 0;
constexpr std::int32_t kErrorMessage = 1;

namespace indexitem {
constexpr std::int32_t kName = 0;
constexpr std::int32_t kTable = 1;
constexpr std::int32_t kColumns = 2;
constexpr std::int32_t kDescription = 3;
constexpr std::int32_t kWordLength = 4;
constexpr std::int32_t kFilterColumn = 5;
constexpr std::int32_t kWordGenerator = 6;
// In an index column node.
constexpr std::int32_t kColumnCollate = 1;
constexpr std::int32_t kColumnOrder = 2;
}  // namespace indexitem

namespace triggeritem {
constexpr std::int32_t kTrigger = 0;
constexpr std::int32_t kColumns = 1;
constexpr std::int32_t kTable = 2;
constexpr std::int32_t kPosition = 3;
constexpr std::int32_t kWhen = 4;
constexpr std::int32_t kDescription = 5;
}  // namespace triggeritem

namespace viewitem {
constexpr std::int32_t kName = 0;
constexpr std::int32_t kCheckOption = 2;
constexpr std::int32_t kDescription = 3;
constexpr std::int32_t kVersion = 4;
constexpr std::int32_t kAttributes = 5;
}  // namespace viewitem

// The LIKE clause's INCLUDING options (items of its table name node).
namespace likeitem {
constexpr std::int32_t kIdentity = 0;
constexpr std::int32_t kDefaults = 1;
constexpr std::int32_t kGenerated = 2;
}  // namespace likeitem

// Element and alteration actions.
constexpr std::uint8_t kActionAdd = 1;

// ---- the alteration flags ALTER TABLE records --------------------------------------------------

constexpr std::int32_t kFlagsAddColumn = 0x185;
constexpr std::int32_t kFlagsMoveColumn = 0x85;
constexpr std::int32_t kFlagsRestartIdentity = 0x40;
constexpr std::int32_t kFlagsDropColumn = 0x485;
constexpr std::int32_t kFlagsRenameColumn = 0x280;
constexpr std::int32_t kFlagsAddCheck = 0x11000;
constexpr std::int32_t kFlagsAddKey = 0x3009;
constexpr std::int32_t kFlagsColumnKey = 0x3000;
constexpr std::int32_t kFlagsKeyIndex = 0x9;
constexpr std::int32_t kFlagsRowIDKeyRemoved = 0x8000;
constexpr std::int32_t kFlagsDropCheck = 0x41000;
constexpr std::int32_t kFlagsDropKey = 0x9009;
constexpr std::int32_t kFlagsDropPrimaryKey = 0x2000;
constexpr std::int32_t kFlagsRenameConstraint = 0x21000;

// Default names of unnamed constraints.
constexpr const char* kCheckPrefix = "Check_";
constexpr const char* kForeignKeyPrefix = "ForeignKey_";
constexpr const char* kUniquePrefix = "UniqueKey_";
constexpr const char* kPrimaryKeyName = "PrimaryKey";

// ---- small helpers ---------------------------------------------------------------------------------

inline TORXExprToken* ItemAt(const TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index >= 0 && index < node->Count() ? node->Item(index) : nullptr;
}

inline void AddFlags(TORXBaseTable& table, std::int32_t flags) { table.SetAlterActions(table.AlterActions() | flags); }

inline bool IsRowIDColumn(const TORXColumn& column) { return SameTextNoCase(column.Name(), kRowIDColumnName); }

// A new object of a list, typed.
template <class T>
inline std::unique_ptr<T> NewItemOf(TORXConfigObjects& list) {
    return std::unique_ptr<T>(static_cast<T*>(list.NewItem().release()));
}

template <class T>
inline T& AddItemTo(TORXConfigObjects& list, std::unique_ptr<T> item) {
    return *static_cast<T*>(list.Add(std::unique_ptr<TORXConfigObject>(item.release())));
}

// The SQL text a clause keeps for its expression, without the blanks and
// line ends the parser took in after it.
inline std::string SourceText(const TORXExprToken* clause) {
    if (clause == nullptr) return {};
    std::string text = clause->Text;
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    return text;
}

// The name node's name (empty without a node).
inline std::string NameOf(const TORXExprToken* node) { return node != nullptr ? node->Name : std::string(); }

// The statement handlers registered by RegisterTableHandlers.
void CreateOrAlterIndex(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create, bool text);
void CreateOrAlterTrigger(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create);
void CreateOrAlterView(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create);

}  // namespace halvo::tabledef
