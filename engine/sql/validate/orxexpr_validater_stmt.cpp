// The statement checks of the validater: the columns and values of INSERT
// and UPDATE, the clauses of CREATE and ALTER per object kind, the values of
// the administrative statements, routine headers and results, declarations,
// the values of procedural statements, CALL arguments and the targets of
// assignments (INPUT parameters, trigger rows, arrays).
#include "orxexpr_validater.h"

#include <charconv>

#include "orxexpr_compiled.h"
#include "orxstring_collate.h"
#include "orxtype.h"

namespace halvo {

namespace {

// CheckErrorClause rejects 9999 and accepts 10000; the message is built from this constant, so a
// change here carries over to the text.
constexpr std::int32_t kMinimumErrorCode = 10000;

// Gives none for a null node and for an index outside 0 to Count() - 1, as well as for an empty
// slot. Calls can therefore be nested, as in ItemOf(ItemOf(routine, 2), 0), and a clause that is
// absent looks the same as an item list that ends early.
TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

// Reads the leading decimal digits of the node's text: "12.5" gives 12. Text that does not start
// with a number, or a number too large for 64 bits, leaves the result at 0. The node must not be
// null, and a caller that needs a true integer has to check the type first.
std::int64_t ConstantValue(const TORXExprToken* node) {
    std::int64_t value = 0;
    const char* first = node->Text.data();
    const char* last = first + node->Text.size();
    // from_chars takes a leading minus but not a plus, so without this step "+10001" would be read
    // as 0.
    if (first != last && *first == '+') ++first;
    std::from_chars(first, last, value);
    return value;
}

// Gathers the items of the query's select list (item 2) in their order, leaving out empty slots
// and those marked Hidden. The column counts of INSERT and CREATE TABLE both rest on this, so a
// hidden item never counts as a column. The pointers still belong to the query's tree.
std::vector<TORXExprToken*> VisibleItems(const TORXExprToken* query) {
    std::vector<TORXExprToken*> items;
    const TORXExprToken* list = ItemOf(query, 2);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i)
        if (list->Item(i) != nullptr && !list->Item(i)->Hidden) items.push_back(list->Item(i));
    return items;
}

// The parameter list of a routine node (item 0).
TORXExprToken* Parameters(const TORXExprToken* routine) { return ItemOf(routine, 0); }

// The declaration of a routine's RETURNS clause, or none.
TORXExprToken* ResultDeclaration(const TORXExprToken* routine) {
    return ItemOf(ItemOf(routine, 2), 0);
}

// The trigger a trigger row column belongs to: its row identifier's routine.
const TORXExprToken* TriggerOf(const TORXExprToken* row) {
    // The search begins at the row node itself and climbs through the parents; a row outside a
    // trigger gives none.
    for (const TORXExprToken* node = row; node != nullptr; node = node->Parent())
        if (node->Kind == tkTrigger) return node;
    return nullptr;
}

}  // namespace

// ---- INSERT and UPDATE ----------------------------------------------------------------------

void TORXExprValidater::CheckInsertValues(TORXExprToken* query) {
    // The columns are item 2, the rows of values item 3 and a source query item 4. Without a
    // column list the count is 0, so a row or query that supplies values is then a mismatch.
    TORXExprToken* columns = ItemOf(query, 2);
    const std::int32_t columnCount = columns != nullptr ? columns->Count() : 0;
    // A source query is handled completely here and returns, so the rows of item 3 are not looked
    // at when one is present.
    if (TORXExprToken* sourceQuery = ItemOf(query, 4)) {
        const std::vector<TORXExprToken*> items = VisibleItems(sourceQuery);
        // The loop below indexes the visible items by column position, so the two counts have to
        // be equal before it runs. A query with three visible items and one hidden item fits three
        // columns.
        if (static_cast<std::int32_t>(items.size()) != columnCount)
            RaiseInvalid(ItemOf(sourceQuery, 2) != nullptr ? sourceQuery->Item(2) : sourceQuery,
                         "the number of INSERT values does not match the number of columns");
        for (std::int32_t i = 0; i < columnCount; ++i)
            CheckAssignable(items[static_cast<std::size_t>(i)], columns->Item(i));
        return;
    }
    TORXExprToken* rows = ItemOf(query, 3);
    for (std::int32_t r = 0; rows != nullptr && r < rows->Count(); ++r) {
        TORXExprToken* row = rows->Item(r);
        if (row == nullptr) continue;
        CheckKind(row, {tkRowValue});
        // Each row is compared on its own: with three columns, a first row of three values passes
        // and a second row of two is raised at that second row. Empty slots count here but are
        // skipped in the loop below.
        if (row->Count() != columnCount)
            RaiseInvalid(row, "the number of INSERT values does not match the number of columns");
        for (std::int32_t j = 0; j < columnCount; ++j)
            if (row->Item(j) != nullptr && columns->Item(j) != nullptr)
                CheckAssignable(row->Item(j), columns->Item(j));
    }
}

// Targets (item 2) and values (item 3) are paired by position. A target whose position has no
// value still gets its kind checked, but there is nothing to test for assignment.
void TORXExprValidater::CheckUpdateValues(TORXExprToken* query) {
    TORXExprToken* targets = ItemOf(query, 2);
    TORXExprToken* values = ItemOf(query, 3);
    for (std::int32_t i = 0; targets != nullptr && i < targets->Count(); ++i) {
        TORXExprToken* target = targets->Item(i);
        if (target == nullptr) continue;
        // A row value is not itself a column reference, so the kind rule goes through CheckKinds
        // for it and is applied to the node directly in the other case.
        if (target->Kind == tkRowValue)
            CheckKinds(target, {tkColumnReference});
        else
            CheckKind(target, {tkColumnReference});
        if (TORXExprToken* value = ItemOf(values, i)) CheckAssignable(value, target);
    }
}

// ---- CREATE and ALTER -------------------------------------------------------------------------

void TORXExprValidater::CheckConstantClause(TORXExprToken* node,
                                            void (TORXExprValidater::*check)(TORXExprToken*)) {
    // An absent clause passes, which lets callers hand over the result of ItemOf without testing
    // it. For a clause that is present the order is kind, then validation of the node, then the
    // type check; passing null as the check accepts a constant of whatever type, as
    // CheckMigrateOptions does.
    if (node == nullptr) return;
    CheckKind(node, {tkConstant});
    ValidateNode(node);
    if (check != nullptr) (this->*check)(node);
}

// Item 0 is the error code and item 1 the message; either can be absent and is then not checked.
void TORXExprValidater::CheckErrorClause(TORXExprToken* clause) {
    TORXExprToken* code = ItemOf(clause, 0);
    TORXExprToken* message = ItemOf(clause, 1);
    if (code != nullptr) {
        // The integer check has to come before ConstantValue, which reads leading digits alone and
        // would take "10000.5" as 10000.
        CheckConstantClause(code, &TORXExprValidater::RequireInteger);
        if (ConstantValue(code) < kMinimumErrorCode)
            RaiseInvalid(code, FormatEngineMessage("an invalid error code was specified, the error "
                                                   "code must be greater than or equal to %s",
                                                   {std::to_string(kMinimumErrorCode)}));
    }
    CheckConstantClause(message, &TORXExprValidater::RequireText);
}

// Item 0 is the data type, 1 the compression, 2 the generated clause, 3 NOT NULL and 4 the list of
// constraints; of the rest, item 5 must be a text constant and items 6 and 7 integer constants.
void TORXExprValidater::CheckColumnDefinition(TORXExprToken* column) {
    const auto constantInteger = &TORXExprValidater::RequireInteger;
    const auto constantText = &TORXExprValidater::RequireText;
    TORXExprToken* type = ItemOf(column, 0);
    // The type is copied to the column before the identity check below, which tests the column's
    // own type.
    if (column->Code == 0 && type != nullptr) {
        CheckDataType(type);
        column->AssignDataType(*type);
    }
    if (TORXExprToken* compression = ItemOf(column, 1))
        CheckConstantClause(ItemOf(compression, 0), constantInteger);
    if (TORXExprToken* generated = ItemOf(column, 2)) {
        // The two identity forms need an integer column, and their items must be integer
        // constants. Other forms of the generated clause pass without a check here.
        if (generated->Code == clGeneratedAlwaysAsIdentity ||
            generated->Code == clGeneratedByDefaultAsIdentity) {
            RequireInteger(column);
            for (std::int32_t i = 0; i < generated->Count(); ++i)
                CheckConstantClause(generated->Item(i), constantInteger);
        }
    }
    // The NOT NULL node carries the error code and message directly as its items 0 and 1, whereas
    // a constraint keeps them one level down, in a clause at its item 5.
    if (TORXExprToken* notNull = ItemOf(column, 3)) CheckErrorClause(notNull);
    if (TORXExprToken* constraints = ItemOf(column, 4))
        for (std::int32_t i = 0; i < constraints->Count(); ++i)
            if (TORXExprToken* constraint = constraints->Item(i))
                CheckErrorClause(ItemOf(constraint, 5));
    CheckConstantClause(ItemOf(column, 5), constantText);
    CheckConstantClause(ItemOf(column, 6), constantInteger);
    CheckConstantClause(ItemOf(column, 7), constantInteger);
}

void TORXExprValidater::CheckTableDefinition(TORXExprToken* definition) {
    // A definition of CREATE TABLE (code 1) or an alteration of ALTER TABLE
    // (1 ADD, 211 ALTER; renames and drops are not checked).
    if (definition->Code != 1 && definition->Code != stAlter) return;
    // A constraint and a column are told apart by the kind of item 0. A column name without items
    // carries no definition, so there is nothing to check on it.
    TORXExprToken* object = ItemOf(definition, 0);
    if (object == nullptr) return;
    if (object->Kind == tkConstraint) {
        CheckErrorClause(ItemOf(object, 5));
        CheckConstantClause(ItemOf(object, 6), &TORXExprValidater::RequireText);
    } else if (object->Kind == tkColumnName && object->Count() > 0) {
        CheckColumnDefinition(object);
    }
}

void TORXExprValidater::CheckDefinitionClauses(TORXExprToken* node) {
    const auto text = &TORXExprValidater::RequireText;
    const auto integer = &TORXExprValidater::RequireInteger;
    const auto numeric = &TORXExprValidater::RequireNumeric;
    const auto item = [node](std::int32_t index) { return ItemOf(node, index); };
    // The meaning of an item position depends on the object kind: item 3 is a text clause for a
    // user but a date for a job. The numbers must match the order in which the items of the node
    // are laid out. Absent items pass, and a kind without a case is not checked here.
    switch (node->Option) {
        case okDatabase:
            CheckConstantClause(item(1), text);
            CheckConstantClause(item(3), text);
            CheckConstantClause(item(4), text);
            break;
        case okUser:
            CheckConstantClause(item(1), text);
            CheckConstantClause(item(2), text);
            CheckConstantClause(item(3), text);
            break;
        case okRole:
            CheckConstantClause(item(1), text);
            CheckConstantClause(item(2), text);
            break;
        case okModule:
            CheckConstantClause(item(1), text);
            CheckConstantClause(item(2), text);
            break;
        case okTextFilter:
            CheckConstantClause(item(1), text);
            CheckConstantClause(item(3), text);
            break;
        case okWordGenerator:
        case okMigrator:
            CheckConstantClause(item(2), text);
            break;
        case okStore:
            // Items: 1 LOCAL PATH, 2 ADDRESS, 3 HOST, 5 SERVICE, 7 PASSWORD,
            // 9 SIGNATURE, 10 ENCRYPTED WITH PASSWORD, 14 DESCRIPTION,
            // 15 ATTRIBUTES; PORT (4), the user (6), the store (8),
            // COMPRESSION, TIMEOUT and PING (11 to 13) are not checked.
            for (std::int32_t i : {1, 2, 3, 5, 7, 9, 10, 14, 15}) CheckConstantClause(item(i), text);
            break;
        case okJob:
            // Items 2 and 3 must be date constants and items 10 and 11 time constants. Items 4, 6,
            // 8 and 9 are passed over.
            CheckConstantClause(item(2), &TORXExprValidater::RequireDate);
            CheckConstantClause(item(3), &TORXExprValidater::RequireDate);
            // The schedule: the EVERY count and the MONTHLY DAY number.
            CheckConstantClause(item(5), integer);
            CheckConstantClause(item(7), integer);
            CheckConstantClause(item(10), &TORXExprValidater::RequireTime);
            CheckConstantClause(item(11), &TORXExprValidater::RequireTime);
            CheckConstantClause(item(12), text);
            CheckConstantClause(item(13), text);
            CheckConstantClause(item(14), numeric);
            CheckConstantClause(item(15), text);
            break;
        case okFunction:
        case okProcedure:
            CheckConstantClause(item(1), text);
            CheckConstantClause(item(2), numeric);
            CheckConstantClause(item(3), text);
            break;
        case okIndex:
            // Name, table, columns, DESCRIPTION.
            CheckConstantClause(item(3), text);
            break;
        case okTextIndex:
            // Name, table, column, DESCRIPTION, INDEXED WORD LENGTH.
            CheckConstantClause(item(3), text);
            CheckConstantClause(item(4), integer);
            break;
        case okTrigger:
            // Unlike the other clauses, the condition need not be a constant, so it is validated
            // as an expression first and its resulting type is tested afterwards.
            if (TORXExprToken* when = item(4)) {
                if (TORXExprToken* condition = ItemOf(when, 0)) {
                    ValidateNode(condition);
                    RequireBooleanOrInteger(condition);
                }
            }
            CheckConstantClause(item(5), text);
            break;
        case okView:
            CheckConstantClause(item(3), text);
            CheckConstantClause(item(4), numeric);
            CheckConstantClause(item(5), text);
            break;
        case okTable: {
            // A holder in item 1 means that the table is defined from a query. Item 2 then
            // supplies names to compare with the query's columns, and CheckTableDefinition is not
            // run on them.
            if (TORXExprToken* holder = item(1)) {
                TORXExprToken* query = ItemOf(holder, 0);
                // The walk has checked the query; its columns against the names.
                if (query != nullptr && query->Kind == tkQuery) {
                    TORXExprToken* definitions = item(2);
                    const std::int32_t names = definitions != nullptr ? definitions->Count() : 0;
                    // No names at all is allowed. Otherwise the count must equal that of the
                    // visible query columns: two names for a query with three visible columns are
                    // refused, while a hidden third column would not count.
                    if (names > 0 && names != static_cast<std::int32_t>(VisibleItems(query).size()))
                        RaiseInvalid(ItemOf(ItemOf(ItemOf(query, 2), 0), 0),
                                     "the number of query columns does not match the number of "
                                     "defined columns for the table");
                }
            } else if (TORXExprToken* definitions = item(2)) {
                // Without a holder, item 2 lists definitions or alterations, and
                // CheckTableDefinition decides which of them need checks.
                for (std::int32_t i = 0; i < definitions->Count(); ++i)
                    if (definitions->Item(i) != nullptr) CheckTableDefinition(definitions->Item(i));
            }
            // DESCRIPTION, VERSION, READONLY, ENCRYPTED, then the sizes, ATTRIBUTES.
            CheckConstantClause(item(3), text);
            CheckConstantClause(item(4), numeric);
            // Items 5 and 6, READONLY and ENCRYPTED, are skipped; the loop covers the eight items
            // from 7 to 14.
            for (std::int32_t i = 7; i <= 14; ++i) CheckConstantClause(item(i), integer);
            CheckConstantClause(item(15), text);
            break;
        }
        default:
            break;
    }
}

// ---- administrative statements -------------------------------------------------------------------

void TORXExprValidater::RegisterAdministrativeChecks() {
    // Statements that share a method must keep their options at the same item positions, since the
    // method reads them by number without asking which statement it has. If the items of one
    // change, it needs a method of its own.
    SetStatementCheck(stBackupDatabase, &TORXExprValidater::CheckBackupOptions);
    SetStatementCheck(stSaveUpdates, &TORXExprValidater::CheckBackupOptions);
    SetStatementCheck(stMigrateDatabase, &TORXExprValidater::CheckMigrateOptions);
    SetStatementCheck(stDisconnectServerSession, &TORXExprValidater::CheckSessionValue);
    SetStatementCheck(stRemoveServerSession, &TORXExprValidater::CheckSessionValue);
    SetStatementCheck(stImportTable, &TORXExprValidater::CheckTransferOptions);
    SetStatementCheck(stExportTable, &TORXExprValidater::CheckTransferOptions);
}

void TORXExprValidater::CheckBackupOptions(TORXExprToken* node) {
    // Database, name, store, tables, then DESCRIPTION and COMPRESSION.
    CheckConstantClause(ItemOf(node, 4), &TORXExprValidater::RequireText);
    CheckConstantClause(ItemOf(node, 5), &TORXExprValidater::RequireInteger);
}

void TORXExprValidater::CheckMigrateOptions(TORXExprToken* node) {
    // The USING settings: parameter name and value.
    TORXExprToken* settings = ItemOf(node, 1);
    // Of each setting, the value on the right side is what gets checked. It has to be a constant,
    // but its type is left open, because the type wanted depends on the parameter.
    for (std::int32_t i = 0; settings != nullptr && i < settings->Count(); ++i) {
        TORXExprToken* setting = settings->Item(i);
        if (setting != nullptr && setting->Right() != nullptr)
            CheckConstantClause(setting->Right(), nullptr);
    }
}

void TORXExprValidater::CheckSessionValue(TORXExprToken* node) {
    CheckConstantClause(ItemOf(node, 0), &TORXExprValidater::RequireInteger);
}

void TORXExprValidater::CheckTransferOptions(TORXExprToken* node) {
    const auto text = &TORXExprValidater::RequireText;
    // The type is checked before the text is tested for emptiness. An absent value passes, so
    // leaving the clause out is allowed while writing an empty string is not. This applies to
    // items 5, 6 and 9; the other text clauses below may be empty.
    const auto notEmpty = [this](TORXExprToken* value, const char* reason) {
        if (value == nullptr) return;
        CheckConstantClause(value, &TORXExprValidater::RequireText);
        if (value->Text.empty()) RaiseInvalid(value, reason);
    };
    notEmpty(ItemOf(node, 5), "the delimiter character cannot be empty");
    notEmpty(ItemOf(node, 6), "the quote character cannot be empty");
    CheckConstantClause(ItemOf(node, 7), text);
    // This node is a text constant itself and also carries two further constants as its items, so
    // both levels are checked. The node at item 10 is just a holder, and its two items are checked
    // without it.
    if (TORXExprToken* timeFormat = ItemOf(node, 8)) {
        CheckConstantClause(timeFormat, text);
        CheckConstantClause(ItemOf(timeFormat, 0), text);
        CheckConstantClause(ItemOf(timeFormat, 1), text);
    }
    notEmpty(ItemOf(node, 9), "the decimal character cannot be empty");
    if (TORXExprToken* booleans = ItemOf(node, 10)) {
        CheckConstantClause(ItemOf(booleans, 0), text);
        CheckConstantClause(ItemOf(booleans, 1), text);
    }
    // A signed count can arrive as a unary operator over a constant, which CheckConstantClause
    // would refuse. The same steps are therefore written out with the wider list of kinds.
    if (TORXExprToken* maxRows = ItemOf(node, 12)) {
        CheckKind(maxRows, {tkConstant, tkUnaryOperator});
        ValidateNode(maxRows);
        RequireInteger(maxRows);
    }
}

// ---- routines -----------------------------------------------------------------------------------

void TORXExprValidater::CheckRoutineHeader(TORXExprToken* routine) {
    // Puts the declared types on the parameter and result nodes. CheckCallArguments uses these
    // nodes for a recursive call and CheckRoutineResult uses the result, so the header has to be
    // checked before either of them.
    TORXExprToken* parameters = Parameters(routine);
    for (std::int32_t i = 0; parameters != nullptr && i < parameters->Count(); ++i) {
        TORXExprToken* parameter = parameters->Item(i);
        if (parameter == nullptr) continue;
        if (TORXExprToken* type = ItemOf(parameter, 0)) {
            CheckDataType(type);
            parameter->AssignDataType(*type);
        }
        // Each parameter is compared with those before it, so the later of two equal names is the
        // one reported. Case is ignored: "Total" and "TOTAL" clash.
        for (std::int32_t j = 0; j < i; ++j) {
            const TORXExprToken* earlier = parameters->Item(j);
            if (earlier != nullptr && SameTextNoCase(earlier->Name, parameter->Name))
                RaiseInvalid(parameter, FormatEngineMessage("duplicate variable declaration %s found",
                                                            {parameter->Name}));
        }
    }
    if (TORXExprToken* result = ResultDeclaration(routine)) {
        if (TORXExprToken* type = ItemOf(result, 0)) {
            CheckDataType(type);
            result->AssignDataType(*type);
        }
    }
}

void TORXExprValidater::CheckRoutineResult(TORXExprToken* routine) {
    // The body is item 5 of the routine, and the returned value is item 0 of the body's item 2. If
    // either the declared result or the returned value is absent, nothing is compared. The result
    // needs its type from CheckRoutineHeader first.
    TORXExprToken* result = ResultDeclaration(routine);
    TORXExprToken* body = ItemOf(routine, 5);
    TORXExprToken* returned = ItemOf(ItemOf(body, 2), 0);
    if (result != nullptr && returned != nullptr) CheckAssignable(returned, result);
}

// ---- declarations ---------------------------------------------------------------------------------

void TORXExprValidater::CheckDeclaredType(TORXExprToken* declaration) {
    // The names are item 0, the type item 1 and the array size item 2. A declaration without a
    // type is left alone, and otherwise each name in the list gets the same type.
    TORXExprToken* type = ItemOf(declaration, 1);
    if (type == nullptr) return;
    CheckDataType(type);
    // CheckAssignmentTarget later reads this size from its text with ConstantValue, which is
    // meaningful because the size is held to an integer constant here.
    if (TORXExprToken* size = ItemOf(declaration, 2))
        CheckConstantClause(size, &TORXExprValidater::RequireInteger);
    TORXExprToken* names = ItemOf(declaration, 0);
    for (std::int32_t i = 0; names != nullptr && i < names->Count(); ++i)
        if (TORXExprToken* name = names->Item(i)) name->AssignDataType(*type);
}

void TORXExprValidater::CheckDuplicateDeclarations(TORXExprToken* list) {
    // A name seen so far, with the kind that tells which group it belongs to. Variables and arrays
    // form one group, cursors a second and statement names a third, so a cursor and a variable may
    // have the same name.
    struct TDeclared {
        TORXExprToken* node;
        std::uint8_t kind;
    };
    std::vector<TDeclared> seen;
    const auto duplicate = [this](TORXExprToken* node, const char* form) {
        RaiseInvalid(node, FormatEngineMessage(form, {node->Name}));
    };
    // The list may stand outside a routine; the parameters are then none and the comparison with
    // them falls away.
    TORXExprToken* routine = FindEnclosingRoutine(list);
    TORXExprToken* parameters = Parameters(routine);
    bool resultCursor = false;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TORXExprToken* declaration = list->Item(i);
        TORXExprToken* names = ItemOf(declaration, 0);
        for (std::int32_t j = 0; names != nullptr && j < names->Count(); ++j) {
            TORXExprToken* name = names->Item(j);
            if (name == nullptr) continue;
            const bool variable = name->Kind == tkVariable || name->Kind == tkArrayVariable;
            if (variable) {
                // Checks the names already declared in this list first, then the routine's
                // parameters, since variables and parameters share one set of names. The name is
                // recorded after both tests, so it cannot clash with itself.
                for (const TDeclared& d : seen)
                    if ((d.kind == tkVariable || d.kind == tkArrayVariable) &&
                        SameTextNoCase(d.node->Name, name->Name))
                        duplicate(name, "duplicate variable declaration %s found");
                for (std::int32_t p = 0; parameters != nullptr && p < parameters->Count(); ++p)
                    if (parameters->Item(p) != nullptr &&
                        SameTextNoCase(parameters->Item(p)->Name, name->Name))
                        duplicate(name, "duplicate variable declaration %s found");
                seen.push_back({name, name->Kind});
            } else if (name->Kind == tkCursorDeclaration) {
                for (const TDeclared& d : seen)
                    if (d.kind == tkCursorDeclaration && SameTextNoCase(d.node->Name, name->Name))
                        duplicate(name, "duplicate cursor declaration %s found");
                seen.push_back({name, tkCursorDeclaration});
                // An item 0 marks the cursor as a result cursor. The flag catches a second one in
                // the same list, and the routine's slot 3 catches one recorded before this list
                // was checked.
                if (TORXExprToken* marker = ItemOf(name, 0)) {
                    if (resultCursor) duplicate(name, "duplicate result cursor declaration %s found");
                    resultCursor = true;
                    // Slot 3 of the routine holds the reference to its result cursor and must be
                    // empty when the cursor is reached; a filled slot is raised as a duplicate. A
                    // routine with three items or fewer has no such slot, and nothing is recorded.
                    if (routine != nullptr && routine->Count() > 3) {
                        if (routine->Item(3) != nullptr)
                            duplicate(name, "duplicate result cursor declaration %s found");
                        auto* reference = new TORXExprToken(tkStatementReference, 0);
                        reference->Name = marker->Name;
                        reference->CopyPosition(*name);
                        // The binding leads from the routine straight to the marker, which itself
                        // stays in place under the cursor declaration.
                        reference->Binding = marker;
                        routine->SetItem(3, reference);
                    }
                }
                // A cursor can bring a statement name with it in item 1. It is recorded in the
                // statement group, so a separate declaration of the same statement name clashes
                // with it whichever of the two comes first.
                if (TORXExprToken* statement = ItemOf(name, 1)) {
                    for (const TDeclared& d : seen)
                        if (d.kind == tkStatementName && SameTextNoCase(d.node->Name, statement->Name))
                            duplicate(statement, "duplicate statement declaration %s found");
                    seen.push_back({statement, tkStatementName});
                }
            } else if (name->Kind == tkStatementName) {
                for (const TDeclared& d : seen)
                    if (d.kind == tkStatementName && SameTextNoCase(d.node->Name, name->Name))
                        duplicate(name, "duplicate statement declaration %s found");
                seen.push_back({name, tkStatementName});
            }
        }
    }
}

// ---- procedural statements -------------------------------------------------------------------------

void TORXExprValidater::CheckAssignment(TORXExprToken* target, TORXExprToken* value) {
    // CheckAssignable takes the value first, while the two methods here take the target first. It
    // also runs first, so when both the type and the target are wrong, the type is what gets
    // reported.
    CheckAssignable(value, target);
    CheckAssignmentTarget(target, value);
}

void TORXExprValidater::CheckAssignmentTarget(TORXExprToken* target, TORXExprToken* value) {
    CheckKind(target, {tkParameterReference, tkArrayReference, tkArrayElement,
                       tkVariableReference, tkRowColumnReference});
    if (target->Kind == tkParameterReference) {
        // A parameter reference without a binding is refused just like an INPUT parameter; writing
        // needs the INOUT or OUT code.
        const TORXExprToken* parameter = target->Binding;
        if (parameter == nullptr ||
            (parameter->Code != clInOutParameter && parameter->Code != clOutParameter))
            RaiseInvalid(target, "a value cannot be assigned to an INPUT parameter");
    }
    if (target->Kind == tkRowColumnReference && target->Binding != nullptr) {
        // The row's trigger decides which rows may be written.
        const TORXExprToken* row = target->Binding;
        while (row != nullptr && row->Kind != tkTriggerRow) row = row->Binding;
        // The bindings lead from the column reference to its trigger row, and from there the
        // parents lead up to the trigger, whose code gives the event.
        const TORXExprToken* trigger = row != nullptr ? TriggerOf(row) : nullptr;
        const std::int32_t code = trigger != nullptr ? trigger->Code : 0;
        // Without a row, or with a code of 0, there is no event to judge by, and the assignment
        // passes this test.
        if (row != nullptr && code != 0) {
            bool allowed = false;
            // A row with Option 0 can be written for the two LOAD UPDATE codes alone, other rows
            // for the eight codes listed. In a BEFORE INSERT trigger, for example, a row with a
            // nonzero Option can be assigned and one with Option 0 is refused.
            if (row->Option == 0)
                allowed = code == clBeforeLoadUpdate || code == clErrorLoadUpdate;
            else
                allowed = code == clBeforeAll || code == clBeforeInsert ||
                          code == clBeforeLoadUpdate || code == clBeforeUpdate ||
                          code == clErrorAll || code == clErrorInsert ||
                          code == clErrorLoadUpdate || code == clErrorUpdate;
            if (!allowed) RaiseInvalid(target, "a value cannot be assigned to this column reference");
        }
    }
    // A null value means that the caller has just a target to check, so the array rules, which
    // need both sides, are skipped.
    if (value == nullptr) return;
    const bool targetArray = target->Kind == tkArrayReference;
    const bool valueArray = value->Kind == tkArrayReference;
    // Whole arrays can be assigned to whole arrays alone. An array element has its own kind and
    // counts as a single value on either side.
    if (targetArray && !valueArray) RaiseInvalid(target, "invalid array assignment");
    if (valueArray && !targetArray) RaiseInvalid(value, "invalid array assignment");
    if (targetArray && valueArray) {
        const auto arraySize = [](const TORXExprToken* reference) -> std::int64_t {
            // The declared size: the ARRAY value of the declaration holding the name.
            const TORXExprToken* name = reference->Binding;
            // The path runs from the variable name to its list of names and on to the declaration,
            // whose item 2 is the size that CheckDeclaredType checked. A missing link or size
            // gives 0.
            const TORXExprToken* names = name != nullptr ? name->Parent() : nullptr;
            const TORXExprToken* size = ItemOf(names != nullptr ? names->Parent() : nullptr, 2);
            return size != nullptr ? ConstantValue(size) : 0;
        };
        // Declared sizes are compared, not the number of elements in use: an array of 10 into one
        // of 5 is refused, while 5 into 10 and equal sizes pass.
        if (arraySize(value) > arraySize(target))
            RaiseInvalid(value, "maximum array cardinality exceeded");
    }
}

void TORXExprValidater::CheckProceduralCondition(TORXExprToken* condition) {
    // ValidateNode is not called here, unlike for the condition of a trigger, so the condition
    // must arrive with its type already set.
    RequireBooleanOrInteger(condition);
}

void TORXExprValidater::CheckProceduralValues(TORXExprToken* statement) {
    const auto item = [statement](std::int32_t index) { return ItemOf(statement, index); };
    // The values are tested by type without a call to ValidateNode, except for the FETCH count, so
    // they must have been validated before. Statements without a case pass.
    switch (statement->Code) {
        case psSetLogMessage:
        case psSetStatusMessage:
            if (item(0) != nullptr) RequireCharOrLob(item(0));
            break;
        case psSetProgress:
            if (item(0) != nullptr) RequireNumeric(item(0));
            break;
        case psRaise:
            if (item(0) != nullptr) RequireInteger(item(0));
            if (item(1) != nullptr) RequireText(item(1));
            break;
        case psStart:
            if (TORXExprToken* tables = item(0))
                for (std::int32_t i = 0; i < tables->Count(); ++i)
                    if (tables->Item(i) != nullptr) RequireText(tables->Item(i));
            break;
        case psPrepare:
            if (item(1) != nullptr) RequireText(item(1));
            break;
        case psExecuteImmediate:
            if (item(0) != nullptr) RequireText(item(0));
            break;
        case psFetch: {
            TORXExprToken* orientation = item(0);
            // Orientations 5 and 6 are the ones whose item 0 is checked, as an integer constant;
            // for the others it is not looked at.
            if (orientation != nullptr && (orientation->Option == 5 || orientation->Option == 6))
                CheckConstantClause(ItemOf(orientation, 0), &TORXExprValidater::RequireInteger);
            TORXExprToken* targets = item(2);
            for (std::int32_t i = 0; targets != nullptr && i < targets->Count(); ++i) {
                TORXExprToken* entry = targets->Item(i);
                if (entry == nullptr) continue;
                if (entry->Left() != nullptr) RequireText(entry->Left());
                // The left side must be text whatever type the target has, so it is not compared
                // by CheckAssignable and CheckAssignment is bypassed. It is still passed on for
                // the array rules: with a left side present, a whole array as target is refused.
                if (entry->Right() != nullptr) CheckAssignmentTarget(entry->Right(), entry->Left());
            }
            break;
        }
        case psInsert:
        case psUpdate:
            // Starts at 1 because item 0 is not one of the entries. The left side of each entry
            // must be text, and its right side is not checked here.
            for (std::int32_t i = 1; i < statement->Count(); ++i) {
                TORXExprToken* entry = statement->Item(i);
                if (entry != nullptr && entry->Left() != nullptr) RequireText(entry->Left());
            }
            break;
        default:
            break;
    }
}

void TORXExprValidater::CheckCallArguments(TORXExprToken* statement) {
    TORXExprToken* call = ItemOf(statement, 0);
    if (call == nullptr) return;
    TORXExprToken* routine = FindEnclosingRoutine(call);
    // A call to the enclosing routine itself is recognised by name, ignoring case, and is checked
    // against the parameters in the tree instead of asking source_ for them.
    const bool recursive = routine != nullptr && SameTextNoCase(routine->Name, call->Name);
    // A parameter at a position: the routine's own, or a node the compiled
    // expression made (freed after use).
    const auto withParameter = [&](std::int32_t position, auto&& use) {
        // This node belongs to the routine's tree and must not be put into a TORXTokenTree, which
        // would free it. A position past the last parameter gives none.
        if (recursive) {
            use(ItemOf(Parameters(routine), position));
            return;
        }
        // The node lives until this call returns, so the callback has to finish its check with it
        // and must not keep the pointer.
        TORXTokenTree parameter(source_->GetProcedureParam(call->Name, position));
        use(parameter.get());
    };
    for (std::int32_t i = 0; i < call->Count(); ++i) {
        TORXExprToken* argument = call->Item(i);
        if (argument == nullptr) continue;
        withParameter(i, [&](TORXExprToken* parameter) {
            // No parameter at this position means too many arguments: with two parameters, the
            // third argument is the one raised.
            if (parameter == nullptr) RaiseInvalid(argument, "invalid number of parameters specified");
            CheckAssignable(argument, parameter);
        });
    }
    if (call->Count() == 0)
        withParameter(0, [&](TORXExprToken* parameter) {
            // With no arguments the loop above never runs, so position 0 is asked for separately;
            // a parameter found there means that the call lacks arguments. There is no argument to
            // point at, so the statement is reported.
            if (parameter != nullptr) RaiseInvalid(statement, "invalid number of parameters specified");
        });
}

}  // namespace halvo
