// The local evaluator's sub-query predicates (scalar, IN, EXISTS), the word
// search of CONTAINS, and the functions that read the session, the context,
// a cursor or a statement.
#include <algorithm>

#include "orxconfig_catalog.h"
#include "orxconfig_index.h"
#include "orxconfig_table.h"
#include "orxcursor_value.h"
#include "orxdbservices.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"
#include "orxqueryvalue.h"
#include "orxschemamgr.h"
#include "orxsession_funcs.h"
#include "orxsessionservices.h"
#include "orxstring_chars.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxtype.h"
#include "orxtypefunc.h"
#include "orxconsts.h"

namespace halvo {

namespace {

// Gives null both for a missing node and for a node whose value is of another class, so
// EvaluateSubquery, EvaluateInSubquery and EvaluateExists each need only one test before they use
// the query.
TORXQueryValue* QueryValueOf(const TORXExprToken* node) {
    return node != nullptr ? dynamic_cast<TORXQueryValue*>(node->Value.get()) : nullptr;
}

// The value a reference finally names (a cursor or statement declaration).
const TORXValue* Referenced(const TORXValue* value) {
    // The bound ends the walk even when references form a ring. Each pass follows one reference,
    // so a cursor behind eight references is still reached; behind nine, the value returned is
    // still a reference, which the callers' casts turn into their error.
    for (std::int32_t depth = 0; depth < 8 && value != nullptr; ++depth) {
        // Tested ahead of the reference cast below, so a value of one of these four kinds ends the
        // walk even if it could also be followed as a reference.
        if (dynamic_cast<const TORXCursorHolder*>(value) != nullptr ||
            dynamic_cast<const TORXStatementHolder*>(value) != nullptr ||
            dynamic_cast<const TORXCursorValue*>(value) != nullptr ||
            dynamic_cast<const TORXQueryValue*>(value) != nullptr)
            return value;
        const auto* reference = dynamic_cast<const TORXReferenceValue*>(value);
        if (reference == nullptr) return value;
        value = &reference->GetReferencedValue();
    }
    return value;
}

// EvaluateCursorFunction goes on to use the argument and the cursor right after its null tests, so
// this must never return. A null argument is accepted and leaves the name in the message empty.
[[noreturn]] void RaiseClosedCursor(const TORXExprToken* function, const TORXExprToken* argument) {
    throw EORXException(errc::Cursor,
                        FormatEngineMessage("An error occurred with the cursor %s at line %s and column %s (%s)",
                                            {argument != nullptr ? argument->Name : std::string(),
                                             IntegerToText(function->Line), IntegerToText(function->Column),
                                             "An attempt was made to access a closed cursor"}));
}

}  // namespace

// The context's current database wins over its own one. The result is null without a context or
// when neither is set, and callers must test for that: the name and user functions then give NULL,
// the transaction function false.
TORXDatabaseServices* TORXLocalExprEvaluator::ContextDatabase() const {
    if (context_ == nullptr) return nullptr;
    return context_->CurrentDatabase != nullptr ? context_->CurrentDatabase : context_->database;
}

// ---------------------------------------------------------------------------
// Sub-queries.

void TORXLocalExprEvaluator::EvaluateSubquery(TORXExprToken* node) {
    // A set operand is executed by the query it belongs to.
    if (TORXQueryValue* value = QueryValueOf(node)) value->ExecuteQuery();
}

void TORXLocalExprEvaluator::EvaluateInSubquery(TORXExprToken* left, std::int32_t compareLength,
                                                TORXExprToken* predicate, TORXExprToken* subquery) {
    TORXQueryValue* value = QueryValueOf(subquery);
    // Without a query value or an open cursor the predicate is false, not NULL.
    if (value == nullptr || value->Cursor() == nullptr) return SetBoolean(predicate, false);
    TORXMappedCursorColumns& columns = value->MappedColumns();
    // These are the query value's own key values, not a copy: the left operand is written into
    // them here and LocateRow then searches for them.
    TORXValues& keys = value->ColumnValues();
    std::int32_t collation = 0;
    if (left->Kind == tkRowValue) {
        // The smaller count keeps both indexes in range: three row items against two key columns
        // compare the first two only.
        const std::int32_t n = std::min(left->Count(), keys.GetCount());
        for (std::int32_t i = 0; i < n; ++i) {
            const TORXValue& item = *left->Item(i)->Value;
            // LocateRow takes a single case flag for all the keys, so the first item's collation
            // decides for the whole row.
            if (i == 0) collation = item.GetCollation();
            keys[i].Assign(item);
        }
    } else if (keys.GetCount() > 0) {
        collation = left->Value->GetCollation();
        keys[0].Assign(*left->Value);
    }
    const bool caseInsensitive = (collation & kCollationCaseInsensitive) != 0;
    // HasRows comes first, so an empty result is answered as false without a search.
    const bool found = value->HasRows() && value->Cursor()->LocateRow(columns, keys, caseInsensitive, compareLength);
    SetBoolean(predicate, found);
}

void TORXLocalExprEvaluator::EvaluateExists(TORXExprToken* argument, TORXExprToken* node) {
    TORXQueryValue* value = QueryValueOf(argument);
    // Only the presence of a row counts; no column value is read, so a row holding nothing but
    // NULLs still makes the predicate true.
    SetBoolean(node, value != nullptr && value->HasRows());
}

// ---------------------------------------------------------------------------
// CONTAINS.

void TORXLocalExprEvaluator::EvaluateContains(TORXExprToken* left, TORXExprToken* right,
                                              TORXExprToken* predicate) {
    // Set first so that each plain return below, such as for an operand that is not a column, a
    // column without a text index or a search without words, leaves false.
    SetBoolean(predicate, false);
    if (left->Kind != tkColumnReference && left->Kind != tkOuterColumnReference) return;
    auto* table = dynamic_cast<TORXBaseTable*>(FindContainsTable(left));
    if (table == nullptr) return;
    TORXColumn* column = table->Columns().FindColumn(left->Name, false);
    if (column == nullptr) return;
    TORXIndex* textIndex = nullptr;
    TORXIndexes& indexes = table->Indexes();
    // The loop stops at the first text index that fits, so index order decides when a column has
    // several.
    for (std::int32_t i = 0; i < indexes.Count() && textIndex == nullptr; ++i) {
        TORXIndex& index = *indexes.Index(i);
        if (index.IndexType() != itText || index.Columns().Count() == 0) continue;
        // Only the leading column of the index is compared, by ID; a text index that holds the
        // column in a later position is passed over.
        if (index.Columns().IndexColumn(0)->ColumnID() == column->ID()) textIndex = &index;
    }
    if (textIndex == nullptr) return;
    std::string scratch;
    const std::string text(TextOf(*left->Value, scratch));
    std::string searchScratch;
    const std::string search(TextOf(*right->Value, searchScratch));
    const TORXWordList words = textIndex->ExtractWords(search, true);
    // A search text that yields no words matches nothing, rather than every row.
    if (words.Count() == 0) return;
    const std::int32_t collation = textIndex->Columns().IndexColumn(0)->Collation();
    // One word with a wildcard switches all the words to pattern matching on the raw text. A plain
    // "base" beside it is then sought as "*base*" and is found inside "database", which the
    // whole-word branch below would not accept.
    if (words.HasWildcardWord()) {
        for (std::int32_t i = 0; i < words.Count(); ++i) {
            // A word matches anywhere in the text: the pattern is padded
            // with the wildcard on both sides.
            const std::string pattern = "*" + words.Word(i).Text() + "*";
            // All words must match: the first miss returns false and overrides the true set for
            // earlier words.
            if (!MatchLikePattern(collation, text, pattern, '*', std::nullopt, std::nullopt))
                return SetBoolean(predicate, false);
            SetBoolean(predicate, true);
        }
        return;
    }
    // The text is split by the same index as the search words, so both sides follow that index's
    // rules for what a word is.
    const TORXWordList textWords = textIndex->ExtractWords(text, false);
    for (std::int32_t i = 0; i < words.Count(); ++i) {
        if (!textWords.Contains(words.Word(i).Text())) return SetBoolean(predicate, false);
        SetBoolean(predicate, true);
    }
}

// ---------------------------------------------------------------------------
// Functions of the context and the session.

void TORXLocalExprEvaluator::FunctionErrorInfo(TORXExprToken* node) {
    // No context and no recorded error read the same: code 0 or an empty message, never NULL.
    const bool has = context_ != nullptr && context_->hasError;
    if (node->Code == fnErrorCode)
        node->Value->SetAsInteger(has ? context_->errorCode : 0);
    else
        node->Value->SetAsString(has ? context_->errorMessage : std::string());
}

void TORXLocalExprEvaluator::FunctionAborted(TORXExprToken* node) {
    node->Value->SetAsBoolean(context_ != nullptr && context_->aborted);
}

void TORXLocalExprEvaluator::EvaluateCursorFunction(TORXExprToken* node) {
    TORXExprToken* argument = node->Count() > 0 ? node->Item(0) : nullptr;
    if (argument == nullptr) RaiseClosedCursor(node, argument);
    // The argument has to be evaluated before Referenced follows its value, which would otherwise
    // be the one left from before.
    EvaluateNode(argument);
    const TORXValue* target = Referenced(argument->Value.get());
    TORXCursor* cursor = nullptr;
    // Each kind of target answers differently: a holder reports its own flag, a cursor value
    // always counts as sensitive, and a query value asks its query manager.
    bool sensitive = false;
    if (const auto* holder = dynamic_cast<const TORXCursorHolder*>(target)) {
        cursor = holder->HeldCursor();
        sensitive = holder->HeldCursorSensitive();
    } else if (const auto* source = dynamic_cast<const TORXCursorValue*>(target)) {
        cursor = source->Cursor();
        sensitive = true;
    } else if (const auto* query = dynamic_cast<const TORXQueryValue*>(target)) {
        cursor = query->Cursor();
        sensitive = query->QueryManager().Sensitive();
    }
    // Catches both a target that is none of the three kinds and one that has no cursor at the
    // moment.
    if (cursor == nullptr) RaiseClosedCursor(node, argument);
    TORXValue& result = *node->Value;
    switch (node->Code) {
        case fnBof: result.SetAsBoolean(cursor->IsBOF()); break;
        case fnEof: result.SetAsBoolean(cursor->IsEOF()); break;
        case fnColumnCount: result.SetAsInteger(cursor->CursorColumns().Count()); break;
        case fnColumnName: {
            TORXExprToken* number = node->Count() > 1 ? node->Item(1) : nullptr;
            std::int64_t n = 0;
            if (number != nullptr) {
                const TORXValue& v = Evaluated(number);
                if (!v.IsNull()) n = v.GetAsBigInt();
            }
            TORXCursorColumns& columns = cursor->CursorColumns();
            // Column numbers start at 1: with three columns, 1 reads Item(0) and 4 gives an empty
            // string, as does a missing or NULL number, which leaves n at 0. The range is tested
            // on the 64-bit value, so a huge number cannot be cut down to a valid index by the
            // cast.
            result.SetAsString(n >= 1 && n <= columns.Count() ? columns.Item(static_cast<std::int32_t>(n - 1))->Name()
                                                              : std::string());
            break;
        }
        case fnRowCount: result.SetAsInteger(cursor->GetRowCount()); break;
        case fnSensitive: result.SetAsBoolean(sensitive); break;
        default: break;
    }
}

void TORXLocalExprEvaluator::EvaluateStatementFunction(TORXExprToken* node) {
    TORXExprToken* argument = node->Count() > 0 ? node->Item(0) : nullptr;
    const TORXStatementHolder* statement = nullptr;
    if (argument != nullptr) {
        EvaluateNode(argument);
        statement = dynamic_cast<const TORXStatementHolder*>(Referenced(argument->Value.get()));
    }
    // A missing argument, a value that is no statement and a statement not yet prepared all end in
    // the same error, so the row count is read only from a prepared statement.
    if (statement == nullptr || !statement->StatementPrepared()) {
        const std::string inner = FormatEngineMessage("An attempt was made to execute the unprepared statement %s",
                                                      {argument != nullptr ? argument->Name : std::string()});
        throw EORXException(errc::Statement,
                            FormatEngineMessage("An error occurred with the statement at line %s and column %s (%s)",
                                                {IntegerToText(node->Line), IntegerToText(node->Column), inner}));
    }
    node->Value->SetAsInteger(statement->StatementRowsAffected());
}

void TORXLocalExprEvaluator::FunctionCardinality(TORXExprToken* node) {
    TORXExprToken* argument = node->Count() > 0 ? node->Item(0) : nullptr;
    if (argument == nullptr) return SetNullResult(node);
    EvaluateNode(argument);
    // An array may arrive as a reference value or as the array value itself, so both classes are
    // tried; anything else falls through to NULL.
    if (const auto* array = dynamic_cast<const TORXArrayValuesReferenceValue*>(argument->Value.get()))
        return node->Value->SetAsInteger(array->GetCardinality());
    if (const auto* array = dynamic_cast<const TORXArrayValuesValue*>(argument->Value.get()))
        return node->Value->SetAsInteger(array->GetCardinality());
    SetNullResult(node);
}

void TORXLocalExprEvaluator::FunctionCurrentComputer(TORXExprToken* node) {
    node->Value->SetAsString(TORXEnvironment::ReadComputerName());
}

void TORXLocalExprEvaluator::FunctionCurrentDatabase(TORXExprToken* node) {
    TORXDatabaseServices* database = ContextDatabase();
    if (database == nullptr) return SetNullResult(node);
    node->Value->SetAsString(database->DatabaseName());
}

void TORXLocalExprEvaluator::FunctionCurrentUser(TORXExprToken* node) {
    TORXDatabaseServices* database = ContextDatabase();
    if (database == nullptr) return SetNullResult(node);
    node->Value->SetAsString(database->Session().CurrentUserName());
}

void TORXLocalExprEvaluator::FunctionCurrentVersion(TORXExprToken* node) {
    // 2.05 as an exact decimal (scaled by 10,000).
    node->Value->SetAsDecimal(20500);
}

void TORXLocalExprEvaluator::FunctionInTransaction(TORXExprToken* node) {
    TORXDatabaseServices* database = ContextDatabase();
    if (database == nullptr) return node->Value->SetAsBoolean(false);
    TORXExprToken* argument = node->Count() > 0 ? node->Item(0) : nullptr;
    // Without an argument the question is about the whole database; with one, only about the named
    // table.
    if (argument == nullptr) return node->Value->SetAsBoolean(database->InTransaction());
    const TORXValue& name = Evaluated(argument);
    if (name.IsNull()) return node->Value->SetAsBoolean(false);
    TORXCatalog& catalog = database->Catalog();
    // The name is looked up in the default schema only. A name not found there, or one that is not
    // a base table, leaves the result false.
    TORXSchema* schema = catalog.DefaultSchema();
    TORXTableDefinition* definition =
        schema != nullptr ? catalog.FindTable(*schema, name.GetAsString(), true, false, nullptr) : nullptr;
    auto* table = dynamic_cast<TORXBaseTable*>(definition);
    bool result = false;
    // The handle is tested first, so GetManager is asked only about a table that already has a
    // manager; one without cannot be in a transaction here.
    if (table != nullptr && database->TableManagers().ManagerHandle(*table) != 0) {
        auto* manager = dynamic_cast<TORXTableManager*>(&database->TableManagers().GetManager(*table));
        result = manager != nullptr && manager->InTableTransaction();
    }
    node->Value->SetAsBoolean(result);
}

void TORXLocalExprEvaluator::FunctionLoadingUpdates(TORXExprToken* node) {
    node->Value->SetAsBoolean(context_ != nullptr && context_->loadingUpdates);
}

void TORXLocalExprEvaluator::FunctionOperation(TORXExprToken* node) {
    // The trigger runner names the operation before every trigger; a
    // context it never set reads as the first operation, "Insert".
    const std::string operation = context_ != nullptr ? context_->operation : std::string();
    // The comparison is exact, including case: any other text gives NULL.
    if (operation.empty() || operation == "Insert" || operation == "Update" || operation == "Delete")
        node->Value->SetAsString(operation.empty() ? std::string("Insert") : operation);
    else
        SetNullResult(node);
}

}  // namespace halvo
