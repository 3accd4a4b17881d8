// The SQL text builder: layout primitives, node words, literals and
// expressions. Queries and statements are in orxexpr_builder_query.cpp, the
// plan annotations in orxexpr_plan.cpp.
#include "orxexpr_builder.h"

#include <array>

#include "orxtype.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Turns a tree of TORXExprToken nodes back into SQL text. BuildExpression picks a writer by node
// kind: binary operators, predicates and function calls have their own Build methods, which come
// back to BuildExpression for their operands, while leaf nodes end in WriteNodeWord and constants
// go on to WriteLiteral. The nested calls share the layout and option state of the builder
// (IndentLevel, MultiLine, PlanAnnotations, ParameterValues), so a change made for one node also
// shapes the text of the nodes below it. BuildExpressionText is the entry point that clears the
// builder and sets these options before the walk starts.
constexpr std::string_view kIndentUnit = "   ";

// A null node and an index past the end both give null, so lookups can be nested, as in
// ItemAt(ItemAt(node, 2), 0), without a test at each level. The index is checked against the upper
// end alone: callers pass 0 or more.
const TORXExprToken* ItemAt(const TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index < node->Count() ? node->Item(index) : nullptr;
}

// The upper-case word of each function id 17-107; empty for the ids that
// write no word (the CASE lists 26 and 27, 51, 101) and for 106, whose word
// is the called function's own name.
constexpr std::array<std::string_view, fnLast - fnFirst + 1> kFunctionWords = {
    "ABORTED", "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "AVG", "BOF", "CARDINALITY", "", "",
    "CAST", "CEILING", "COALESCE", "COLUMNCOUNT", "COLUMNNAME", "CONCAT", "COS", "COT", "COUNT",
    "CURRENT_COMPUTER", "CURRENT_DATABASE", "CURRENT_DATE", "CURRENT_GUID", "CURRENT_TIME",
    "CURRENT_TIMESTAMP", "CURRENT_USER", "CURRENT_VERSION", "DEGREES", "EOF", "ERRORCODE",
    "ERRORMSG", "EXISTS", "EXP", "", "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT",
    "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT", "FLOOR", "CASE", "IFNULL", "IF",
    "INTRANSACTION", "LEFT", "LENGTH", "LIST", "LOADINGUPDATES", "LOG", "LOG10", "LOWER", "MAX",
    "MIN", "NULLIF", "OCCURS", "OPERATION", "PI", "POS", "POWER", "QUOTEDSTR", "RADIANS", "RAND",
    "REPEAT", "REPLACE", "RIGHT", "ROUND", "ROWCOUNT", "ROWSAFFECTED", "RUNSUM", "SENSITIVE",
    "SIGN", "SIN", "SQRT", "STDDEV", "SUBSTRING", "SUM", "SUMSQUARE", "TAN", "", "TRIM", "TRIM",
    "TRIM", "TRUNCATE", "", "UPPER"};

// The EXTRACT part words of ids 52-61.
constexpr std::array<std::string_view, 10> kExtractParts = {
    "DAY", "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE", "MONTH", "MSECOND", "SECOND", "WEEK", "YEAR"};

// Subtraction and interval difference share the minus sign; BuildBinary tells them apart in the
// text by the parentheses and the qualifier it puts around the difference. An unlisted code gives
// an empty word.
std::string_view BinaryWord(std::int32_t code) {
    switch (code) {
        case opAdd: return "+";
        case opAnd: return "AND";
        case opDivide: return "/";
        case opEqual: return "=";
        case opGreaterOrEqual: return ">=";
        case opGreater: return ">";
        case opLessOrEqual: return "<=";
        case opLess: return "<";
        case opMod: return "MOD";
        case opMultiply: return "*";
        case opNotEqual: return "<>";
        case opOr: return "OR";
        case opSubtract:
        case opIntervalDifference: return "-";
        default: return "";
    }
}

std::string_view PredicateWord(std::int32_t code) {
    switch (code) {
        case prBetween: return "BETWEEN";
        case prContains: return "CONTAINS";
        case prIn: return "IN";
        case prIsNotNull: return "IS NOT NULL";
        case prIsNull: return "IS NULL";
        case prLike: return "LIKE";
        case prNotBetween: return "NOT BETWEEN";
        case prDoesNotContain: return "DOES NOT CONTAIN";
        case prNotIn: return "NOT IN";
        case prNotLike: return "NOT LIKE";
        default: return "";
    }
}

// Sends a call in BuildFunction down the branch that looks at Option for DISTINCT. An aggregate
// left out of this list would be written through WriteItems and lose its DISTINCT.
bool IsAggregateCode(std::int32_t code) {
    switch (code) {
        case fnAvg: case fnCount: case fnList: case fnMax: case fnMin:
        case fnRunSum: case fnStdDev: case fnSum: case fnSumSquare:
            return true;
        default:
            return false;
    }
}

// A day-time interval qualifier mask that has a name of its own.
std::string_view DayTimeQualifier(std::int32_t mask) {
    // The single fields are the bits 8, 16, 32, 64 and 128, from MSECOND up to DAY, and a range is
    // the sum of an unbroken run of them: 112 is 64 + 32 + 16, HOUR TO SECOND. A mask with a gap,
    // such as 40, has no name and gives an empty text.
    switch (mask) {
        case 8: return "MSECOND";
        case 16: return "SECOND";
        case 24: return "SECOND TO MSECOND";
        case 32: return "MINUTE";
        case 48: return "MINUTE TO SECOND";
        case 56: return "MINUTE TO MSECOND";
        case 64: return "HOUR";
        case 96: return "HOUR TO MINUTE";
        case 112: return "HOUR TO SECOND";
        case 120: return "HOUR TO MSECOND";
        case 128: return "DAY";
        case 192: return "DAY TO HOUR";
        case 224: return "DAY TO MINUTE";
        case 240: return "DAY TO SECOND";
        case 248: return "DAY TO MSECOND";
        default: return "";
    }
}

// A comparison, AND, OR, NOT or predicate without parentheses of its own.
bool IsUnparenthesizedCondition(const TORXExprToken* node) {
    // A node that is already parenthesized answers false because it writes its own pair;
    // BuildBinary would otherwise put a second one around it. Arithmetic also answers false, since
    // it can stand next to a comparison as it is.
    if (node == nullptr || node->Parenthesized) return false;
    switch (node->Kind) {
        case tkBinaryOperator:
            return IsComparisonCode(node->Code) || node->Code == opAnd || node->Code == opOr;
        case tkUnaryOperator: return node->Code == opNot;
        case tkPredicate: return true;
        default: return false;
    }
}

// Whether a query's text is the short form TABLE name.
bool IsShortQueryText(std::string_view text) {
    constexpr std::string_view kWord = "TABLE";
    // The length test comes first, so that past this point the text is known to hold the whole
    // word and the character after it exists unless the text ends there. Empty text is no short
    // form.
    if (text.size() < kWord.size() || !SameTextNoCase(text.substr(0, kWord.size()), kWord))
        return false;
    // The word ends there: TABLEAU is no TABLE.
    return text.size() == kWord.size() ||
           (!NameStartChars.Contains(text[kWord.size()]) && !Digits.Contains(text[kWord.size()]));
}

}  // namespace

// ---- layout ---------------------------------------------------------------------------

void TORXExprBuilder::WriteSeparator() {
    // Each call writes its own break and indent, so two calls in a row leave an empty line between
    // two parts when MultiLine is on. With MultiLine off the same calls just add blanks and the
    // text stays on one line.
    if (MultiLine)
        Write("\r\n");
    else
        WriteChar(' ');
    WriteIndent();
}

void TORXExprBuilder::WriteIndent() {
    // The loop runs up to and including IndentLevel, so level 0 already indents by one unit of
    // three blanks and level 1 by six. Level -1 is the setting for no indent at all.
    for (std::int32_t i = 0; i <= IndentLevel; ++i) Write(kIndentUnit);
}

// Inside a quoted name the reader takes a doubled quote of either kind for
// one, so both kinds are doubled and every name reads back as itself.
void TORXExprBuilder::WriteQuoted(std::string_view name) {
    WriteChar('"');
    // The two passes work on different characters and so cannot double each other's output: the
    // name a"b'c becomes "a""b''c". String literals differ, as WriteLiteral doubles just the
    // single quote.
    Write(DoubleChar('"', DoubleChar('\'', name)));
    WriteChar('"');
}

// ---- node words -------------------------------------------------------------------------

void TORXExprBuilder::WriteQualifiedName(const TORXExprToken* node) {
    // The flag, not the position in the list, decides about the dot, because leading parts may be
    // empty: with no database, schema s and name t give "s"."t". The address comparison below
    // singles out the Name part itself, so a database or schema called * is still quoted.
    bool first = true;
    for (const std::string* part : {&node->DatabaseName, &node->SchemaName, &node->Name}) {
        if (part->empty()) continue;
        if (!first) WriteChar('.');
        first = false;
        // The column wildcard is a token of its own; in quotes it is a
        // column named "*".
        if (part == &node->Name && *part == "*" && node->Kind != tkTableReference &&
            node->Option != kQuotedStarName)
            WriteChar('*');
        else
            WriteQuoted(*part);
    }
}

void TORXExprBuilder::WriteCollateClause(const TORXExprToken* clause) {
    if (clause == nullptr) return;
    Write(" COLLATE ");
    // The collation arrives either wrapped in a clause node, as its item 0, or as the name node
    // itself; both forms lead to the same text.
    const TORXExprToken* name = clause->Kind == tkClause ? ItemAt(clause, 0) : clause;
    if (name != nullptr) WriteNodeWord(name);
}

// Writes what a node contributes by itself. For operators, predicates and function calls that is
// the bare word, and the Build methods add operands and parentheses; references, derived tables
// and select item references go back into BuildExpression or BuildQueryText for their parts. A
// kind that is not listed writes nothing.
void TORXExprBuilder::WriteNodeWord(const TORXExprToken* node) {
    if (node == nullptr) return;
    switch (node->Kind) {
        case tkUnboundName:
        case tkOuterColumnReference:
        case tkRowColumnReference:
            WriteQualifiedName(node);
            break;
        // The item positions are fixed: item 0 is the array index and item 1 the collation. A
        // column with a collation but no index therefore needs a null item 0, or the collation
        // would be written between the brackets.
        case tkColumnReference: {
            WriteQualifiedName(node);
            if (const TORXExprToken* index = ItemAt(node, 0)) {
                Write(" [");
                BuildExpression(index->Kind == tkClause ? ItemAt(index, 0) : index);
                WriteChar(']');
            }
            WriteCollateClause(ItemAt(node, 1));
            break;
        }
        case tkTableReference: {
            // The parentheses around the subquery are written here, so BuildQueryText is told
            // false in its last argument, the place where BuildExpression asks for them. The level
            // of -1 starts the subquery without indent.
            if (node->Code == clDerivedTable) {
                IndentLevel = -1;
                WriteChar('(');
                BuildQueryText(ItemAt(node, 0), true, false);
                WriteChar(')');
                // A derived table's correlation name is its Name.
                const std::string& alias = node->Alias.empty() ? node->Name : node->Alias;
                if (!alias.empty()) {
                    Write(" AS ");
                    WriteQuoted(alias);
                }
            } else {
                WriteQualifiedName(node);
                if (!node->Alias.empty()) {
                    Write(" AS ");
                    WriteQuoted(node->Alias);
                }
            }
            break;
        }
        // The number in the brackets is the count of the node's items, not an index: an array a
        // with five items is written as a [5].
        case tkArrayVariable:
            Write(node->Name);
            Write(" [");
            Write(IntegerToText(node->Count()));
            WriteChar(']');
            break;
        // Unlike a column reference, an element always has its brackets. The index expression may
        // be wrapped in a clause node, which is taken off first because BuildExpression would
        // write nothing for it.
        case tkArrayElement: {
            Write(node->Name);
            Write(" [");
            const TORXExprToken* index = ItemAt(node, 0);
            BuildExpression(index != nullptr && index->Kind == tkClause ? ItemAt(index, 0) : index);
            WriteChar(']');
            WriteCollateClause(ItemAt(node, 1));
            break;
        }
        // The collation sits at item 1 here as well, the same place as for an array element, so an
        // item 0 does not shift it.
        case tkArrayReference:
        case tkParameterReference:
        case tkVariableReference:
            Write(node->Name);
            WriteCollateClause(ItemAt(node, 1));
            break;
        // These names go out in quotes, so blanks, quotes and reserved words in them survive. The
        // kinds in the next group are written bare, which means that their names must already be
        // readable as they stand.
        case tkAuthorizationName: case tkBackupName: case tkCollationName: case tkColumnName:
        case tkConstraint: case tkDatabaseName: case tkFunction: case tkIndexName: case tkJob:
        case tkMigratorName: case tkModuleName: case tkProcedure: case tkRoleName:
        case tkTableName: case tkTextFilterName: case tkUserName: case tkWordGeneratorName:
            WriteQuoted(node->Name);
            break;
        case tkCursorDeclaration: case tkCursorName: case tkProcedureCall: case tkStatementName:
        case tkStatementReference: case tkParameter: case tkVariable:
            Write(node->Name);
            break;
        case tkConstant:
            WriteLiteral(node->Text, node->DataType, node->SubType);
            break;
        // The question mark stays when ParameterValues is off and also when it is on but the node
        // has no value object attached. Otherwise the value is written as a literal of the node's
        // type, not of the type the value itself may have.
        case tkDynamicParameterReference:
            // A null value has no text of its own: it reads NULL, never an
            // empty string or the zero its storage holds.
            if (ParameterValues && node->Value != nullptr && node->Value->IsNull())
                Write("NULL");
            else if (ParameterValues && node->Value != nullptr)
                WriteLiteral(node->Value->GetAsString(), node->DataType, node->SubType);
            else
                WriteChar('?');
            break;
        case tkBinaryOperator:
            Write(BinaryWord(node->Code));
            break;
        case tkPredicate:
            Write(PredicateWord(node->Code));
            break;
        // The user function is tested before the table is used because its id lies inside the
        // table's range, where its entry is empty. The range test guards the array access; an id
        // outside it writes no word.
        case tkFunctionCall:
            if (node->Code == fnUserFunction)
                Write(node->Name);
            else if (node->Code >= fnFirst && node->Code <= fnLast)
                Write(kFunctionWords[static_cast<std::size_t>(node->Code - fnFirst)]);
            break;
        case tkUnaryOperator:
            if (node->Code == opNegate)
                WriteChar('-');
            else if (node->Code == opNot)
                Write("NOT");
            break;
        case tkSelectItem:
            WriteQuoted(node->Alias);
            break;
        case tkSelectItemReference: {
            // Bound to a select item: that item's expression; still unbound
            // (as parsed): the reference's own expression.
            const TORXExprToken* item = node->Binding;
            BuildExpression(item != nullptr ? ItemAt(item, 0) : ItemAt(node, 0));
            break;
        }
        // As a word, a query is reduced to the first entry of the list in its item 2: the text
        // kept for that entry if there is one, otherwise its expression rebuilt. A whole query
        // takes the tkQuery branch of BuildExpression and does not come here.
        case tkQuery: {
            const TORXExprToken* first = ItemAt(ItemAt(node, 2), 0);
            if (first == nullptr) break;
            if (!first->Text.empty())
                Write(first->Text);
            else
                BuildExpression(ItemAt(first, 0));
            break;
        }
        default:
            break;
    }
}

// ---- literals -----------------------------------------------------------------------------

void TORXExprBuilder::WriteLiteral(std::string_view text, std::int32_t type,
                                   std::int32_t subType) {
    // Doubling the single quote keeps it from ending the literal: O'Neil becomes 'O''Neil'.
    const auto quoted = [&] {
        WriteChar('\'');
        Write(DoubleChar('\'', text));
        WriteChar('\'');
    };
    // The type decides the spelling, since the text alone does not: 12 is written bare as a number
    // but as '12' for a character type. Types without a case of their own are written as they are,
    // without quotes or doubling.
    switch (type) {
        case dtChar:
            quoted();
            return;
        // The text goes between the quotes unchanged, so it must already be in the digit form that
        // an X literal takes.
        case dtBytes:
            WriteChar('X');
            WriteChar('\'');
            Write(text);
            WriteChar('\'');
            return;
        // The subtype chooses between three forms: a CLOB is a quoted string, subtype 0 a binary X
        // literal, and other subtypes are written as plain text.
        case dtLOB:
            if (subType == stCLOB) {
                quoted();
            } else if (subType == 0) {
                WriteChar('X');
                WriteChar('\'');
                Write(text);
                WriteChar('\'');
            } else {
                Write(text);
            }
            return;
        case dtDate:
            Write("DATE ");
            quoted();
            return;
        case dtTime:
            Write("TIME ");
            quoted();
            return;
        case dtTimestamp:
            Write("TIMESTAMP ");
            quoted();
            return;
        case dtYearMonth:
            Write("INTERVAL ");
            quoted();
            // The same bit scheme as for day-time intervals: 2 is the month, 4 the year, and their
            // sum 6 the range from year to month. Another subtype leaves the literal without a
            // qualifier.
            if (subType == 2)
                Write(" MONTH");
            else if (subType == 4)
                Write(" YEAR");
            else if (subType == 6)
                Write(" YEAR TO MONTH");
            return;
        case dtDayTime: {
            Write("INTERVAL ");
            quoted();
            // The qualifier follows the quoted text because the text does not say which fields it
            // holds: with mask 48, the text 10:30 becomes INTERVAL '10:30' MINUTE TO SECOND.
            const std::string_view qualifier = DayTimeQualifier(subType);
            if (!qualifier.empty()) {
                WriteChar(' ');
                Write(qualifier);
            }
            return;
        }
        default:
            Write(text);
            return;
    }
}

void TORXExprBuilder::WriteDataType(const TORXExprToken* node) {
    if (node == nullptr) return;
    const std::int32_t type = node->DataType;
    // As parsed, a length, precision or scale is still an expression item
    // that the validater has not yet evaluated into the node: write those
    // items so that the text keeps them.
    std::int32_t sizeItems = 0;
    // Says how many leading items may be size expressions: one length for character and byte
    // types, precision and scale for decimal and float. A GUID takes none, and neither do the
    // remaining types.
    if ((type == dtChar || type == dtBytes) && node->SubType != stGUID)
        sizeItems = 1;
    else if (type == dtDecimal || type == dtFloat)
        sizeItems = 2;
    bool pendingSize = false;
    // Once Length or Scale is set in the node, those numbers win and the items are ignored. A
    // collation name can stand among the leading items of a character type that has no length, so
    // it must not count as a size.
    if (node->Length == 0 && node->Scale == 0)
        for (std::int32_t i = 0; i < sizeItems; ++i)
            if (ItemAt(node, i) != nullptr && ItemAt(node, i)->Kind != tkCollationName)
                pendingSize = true;
    if (pendingSize) {
        // Asked with zero sizes for the type's name, so that the item expressions can follow in
        // parentheses: a decimal whose items 10 and 2 are not yet evaluated gets (10, 2) after its
        // name.
        Write(FormatDataTypeDefinition(type, node->SubType, 0, 0));
        WriteChar('(');
        bool first = true;
        for (std::int32_t i = 0; i < sizeItems; ++i) {
            const TORXExprToken* item = ItemAt(node, i);
            if (item == nullptr || item->Kind == tkCollationName) continue;
            if (!first) Write(", ");
            first = false;
            BuildExpression(item);
        }
        WriteChar(')');
    } else {
        Write(FormatDataTypeDefinition(type, node->SubType, node->Length, node->Scale));
    }
    if (type == dtChar || (type == dtLOB && node->SubType == stCLOB)) {
        // The place of the collation depends on whether a length item comes before it, so all
        // items are searched. The first one found is used.
        for (std::int32_t i = 0; i < node->Count(); ++i) {
            const TORXExprToken* item = node->Item(i);
            if (item != nullptr && item->Kind == tkCollationName) {
                Write(" COLLATE ");
                WriteQuoted(item->Name);
                break;
            }
        }
    }
}

// ---- expressions -----------------------------------------------------------------------------

void TORXExprBuilder::BuildExpression(const TORXExprToken* node) {
    // Null writes nothing, which lets callers pass the result of ItemAt straight in for an
    // optional part. The kinds that return from the switch deal with their own parentheses; for
    // the others the Parenthesized flag is handled below.
    if (node == nullptr) return;
    switch (node->Kind) {
        case tkBinaryOperator:
            BuildBinary(node);
            return;
        case tkPredicate:
            BuildPredicate(node);
            return;
        case tkFunctionCall:
            BuildFunction(node);
            return;
        case tkQuery:
            // A nested query starts at the left edge, whatever level the surrounding text had
            // reached.
            IndentLevel = -1;
            // TABLE name as a bare operand is written as the SELECT it stands
            // for, which would take the clauses after it as its own: in
            // parentheses it ends where TABLE name ended.
            BuildQueryText(node, true, node->Parenthesized || IsShortQueryText(node->Text));
            return;
        case tkTableReference:  // a derived table writes its own parentheses
            WriteNodeWord(node);
            return;
        default:
            break;
    }
    if (node->Parenthesized) WriteChar('(');
    // These parentheses belong to the row value itself and come in addition to the pair for the
    // flag, so a parenthesized row reads ((a, b)).
    if (node->Kind == tkRowValue) {
        WriteChar('(');
        WriteItems(node);
        WriteChar(')');
    } else if (node->Kind == tkUnaryOperator) {
        WriteNodeWord(node);
        // The blank is needed after NOT, and after a minus it keeps nested negations apart: - - x
        // stays an expression, while two adjacent minus signs start a comment in SQL.
        WriteChar(' ');
        BuildExpression(node->Left());
    } else {
        WriteNodeWord(node);
    }
    if (node->Parenthesized) WriteChar(')');
}

void TORXExprBuilder::WriteItems(const TORXExprToken* node, std::int32_t first) {
    // The flag records that something has been written, so null items leave no stray comma: a,
    // null, b gives "a, b", even when the null comes first.
    bool written = false;
    for (std::int32_t i = first; i < node->Count(); ++i) {
        const TORXExprToken* item = node->Item(i);
        if (item == nullptr) continue;
        if (written) Write(", ");
        written = true;
        BuildExpression(item);
    }
}

// Without plan annotations the expression stays on one line. With them, a comparison is followed
// by its own annotation, and an AND or OR either spreads its two sides over separate blocks or,
// when the node has a ScanName, is written in one piece with a single annotation.
void TORXExprBuilder::BuildBinary(const TORXExprToken* node) {
    OptionsGuard guard(*this);
    // Annotations are set off by line breaks, which WriteSeparator writes just in multi-line mode.
    // The guard is taken first because this flag, and PlanAnnotations further down, change while
    // the operands are written.
    if (PlanAnnotations) MultiLine = true;
    const std::int32_t code = node->Code;
    // An interval difference only parses back inside its parentheses.
    const bool parentheses = node->Parenthesized || code == opIntervalDifference;
    // A comparison whose operand is itself a condition only reads back with
    // that operand in parentheses. Parsed text always has them; the parser
    // builds such comparisons itself for CASE x WHEN y (x = y).
    const auto operand = [&](const TORXExprToken* side) {
        // An operand with parentheses of its own is not wrapped again. For a left side a = b
        // without them, compared with c, the text is (a = b) = c.
        const bool wrap = IsComparisonCode(code) && IsUnparenthesizedCondition(side);
        if (wrap) WriteChar('(');
        BuildExpression(side);
        if (wrap) WriteChar(')');
    };
    const auto plain = [&] {
        operand(node->Left());
        WriteChar(' ');
        Write(BinaryWord(code));
        WriteChar(' ');
        operand(node->Right());
    };
    if (parentheses) WriteChar('(');
    if (code == opAnd || code == opOr) {
        if (!PlanAnnotations) {
            plain();
            if (parentheses) WriteChar(')');
        } else if (!node->ScanName.empty()) {
            // One access method serves the whole chain: one annotation for it.
            PlanAnnotations = false;
            // With the flag off, the comparisons and predicates inside the chain write no
            // annotations. It goes back on before the annotation for the chain itself is written.
            plain();
            if (parentheses) WriteChar(')');
            PlanAnnotations = true;
            WriteSeparator();
            WriteSeparator();
            WritePlanAnnotation(node);
        } else {
            // Each side writes its own annotation here, so the word stands between them with an
            // empty line before and after it. The sides need no wrapping through the operand
            // lambda, which adds parentheses for comparisons alone.
            BuildExpression(node->Left());
            WriteSeparator();
            WriteSeparator();
            Write(BinaryWord(code));
            WriteSeparator();
            WriteSeparator();
            BuildExpression(node->Right());
            if (parentheses) WriteChar(')');
        }
        return;
    }
    plain();
    if (parentheses) WriteChar(')');
    // Arithmetic inside a comparison gets no annotation, so a + b = c is annotated once, at the
    // equals sign's node. The annotation comes after the closing parenthesis to keep it out of the
    // expression.
    if (IsComparisonCode(code)) {
        if (PlanAnnotations) {
            WriteSeparator();
            WriteSeparator();
            WritePlanAnnotation(node);
        }
    } else if (code == opIntervalDifference) {
        // The qualifier belongs after the closing parenthesis, in the form (a - b) followed by the
        // qualifier, because it applies to the whole difference and not to the right operand.
        WriteChar(' ');
        Write(QualifierName(node->DataType, node->SubType));
    }
}

// Item 0 is the tested operand and goes before the word; what follows the word depends on the
// predicate. IS NULL and IS NOT NULL are complete with the word and take the default branch.
void TORXExprBuilder::BuildPredicate(const TORXExprToken* node) {
    OptionsGuard guard(*this);
    if (PlanAnnotations) MultiLine = true;
    if (node->Parenthesized) WriteChar('(');
    BuildExpression(ItemAt(node, 0));
    WriteChar(' ');
    Write(PredicateWord(node->Code));
    switch (node->Code) {
        case prBetween:
        case prNotBetween:
            WriteChar(' ');
            BuildExpression(ItemAt(node, 1));
            // The first bound follows the word directly, and the items from 2 on are joined with
            // AND: the items x, 1 and 10 give x BETWEEN 1 AND 10.
            for (std::int32_t i = 2; i < node->Count(); ++i) {
                Write(" AND ");
                BuildExpression(node->Item(i));
            }
            break;
        case prContains:
        case prDoesNotContain:
            WriteChar(' ');
            BuildExpression(ItemAt(node, 1));
            break;
        case prIn:
        case prNotIn:
            Write(" (");
            // Starts at 1 because item 0, the tested operand, already stands before the word: the
            // items x, 1 and 2 give x IN (1, 2).
            WriteItems(node, 1);
            WriteChar(')');
            break;
        case prLike:
        case prNotLike:
            WriteChar(' ');
            BuildExpression(ItemAt(node, 1));
            if (const TORXExprToken* escape = ItemAt(node, 2)) {
                Write(" ESCAPE ");
                BuildExpression(escape);
            }
            break;
        default:
            break;
    }
    if (node->Parenthesized) WriteChar(')');
    // Comes after the closing parenthesis, as in BuildBinary, so that the annotation follows the
    // finished predicate.
    if (PlanAnnotations) {
        WriteSeparator();
        WriteSeparator();
        WritePlanAnnotation(node);
    }
}

// Writes the word, then the arguments in the form that the function id requires. Several ids share
// one word, such as the EXTRACT and TRIM families, so the keyword written inside the parentheses
// is what lets the text tell them apart.
void TORXExprBuilder::BuildFunction(const TORXExprToken* node) {
    const std::int32_t code = node->Code;
    if (node->Parenthesized) WriteChar('(');
    WriteNodeWord(node);
    if (code == fnExists || code == fnCase) WriteChar(' ');
    // CASE is closed by the END that BuildCase writes and takes no parentheses of its own.
    if (code == fnCase) {
        BuildCase(node);
    } else if (code == fnInTransaction && ItemAt(node, 0) == nullptr) {
        // INTRANSACTION takes no parentheses without its database argument:
        // "INTRANSACTION()" does not parse.
    } else {
        WriteChar('(');
        if (IsAggregateCode(code)) {
            if (node->Option == 1) Write("DISTINCT ");
            BuildExpression(ItemAt(node, 0));
            // LIST is the one aggregate here with an optional second argument; for the others just
            // item 0 is written.
            if (code == fnList && ItemAt(node, 1) != nullptr) {
                Write(", ");
                BuildExpression(node->Item(1));
            }
        } else if (code == fnCast) {
            BuildCast(node);
        } else if (code >= fnExtractDay && code <= fnExtractYear) {
            // The ids run in the same order as the part words, so the distance from the first id
            // is the index: id 55 is 3 places after 52 and gives HOUR, as in EXTRACT(HOUR, x). A
            // change to the order of either must be made in both.
            Write(kExtractParts[static_cast<std::size_t>(code - fnExtractDay)]);
            Write(", ");
            BuildExpression(ItemAt(node, 0));
        } else if (code >= fnAllTrim && code <= fnRTrim) {
            // The operand in item 0 follows the keyword without a comma, and item 1 comes after
            // the comma, as in TRIM(LEADING a, b).
            Write(code == fnAllTrim ? "BOTH " : code == fnLTrim ? "LEADING " : "TRAILING ");
            BuildExpression(ItemAt(node, 0));
            Write(", ");
            BuildExpression(ItemAt(node, 1));
        } else if (code == fnRand && ItemAt(node, 0) != nullptr) {
            // The one argument of RAND is always its range (RAND(n) reads
            // the same); the text keeps the word that says so.
            Write("RANGE ");
            WriteItems(node);
        } else {
            WriteItems(node);
        }
        WriteChar(')');
    }
    if (node->Parenthesized) WriteChar(')');
}

// Each option has a fixed item position: 0 the value, 1 the target type, 2 the date format, 3 the
// time format, 4 the decimal character and 5 the boolean literals. Options left out are null or
// past the end, and the later ones keep their places.
void TORXExprBuilder::BuildCast(const TORXExprToken* node) {
    BuildExpression(ItemAt(node, 0));
    Write(", ");
    WriteDataType(ItemAt(node, 1));
    if (const TORXExprToken* format = ItemAt(node, 2)) {
        Write(" DATE FORMAT ");
        BuildExpression(format);
    }
    if (const TORXExprToken* format = ItemAt(node, 3)) {
        Write(" TIME FORMAT ");
        // The AM and PM literals are items of the format node itself.
        BuildExpression(format);
        if (const TORXExprToken* am = ItemAt(format, 0)) {
            Write(" AM LITERAL ");
            BuildExpression(am);
        }
        if (const TORXExprToken* pm = ItemAt(format, 1)) {
            Write(" PM LITERAL ");
            BuildExpression(pm);
        }
    }
    if (const TORXExprToken* decimal = ItemAt(node, 4)) {
        Write(" DECIMAL CHAR ");
        BuildExpression(decimal);
    }
    // This node is a holder for its two literals, so it is not written itself, unlike the time
    // format above. The word BOOLEAN appears even if both literals are absent.
    if (const TORXExprToken* boolean = ItemAt(node, 5)) {
        Write(" BOOLEAN");
        if (const TORXExprToken* yes = ItemAt(boolean, 0)) {
            Write(" TRUE LITERAL ");
            BuildExpression(yes);
        }
        if (const TORXExprToken* no = ItemAt(boolean, 1)) {
            Write(" FALSE LITERAL ");
            BuildExpression(no);
        }
    }
}

// Conditions and results are parallel lists: condition i belongs to result i, and the number of
// conditions sets the length. The conditions a = 1 and a default entry with the results 'x' and
// 'y' read CASE WHEN a = 1 THEN 'x' ELSE 'y' END.
void TORXExprBuilder::BuildCase(const TORXExprToken* node) {
    const TORXExprToken* conditions = ItemAt(node, 0);
    const TORXExprToken* results = ItemAt(node, 1);
    WriteSeparator();
    const std::int32_t count = conditions != nullptr ? conditions->Count() : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const TORXExprToken* condition = conditions->Item(i);
        // ELSE is an ordinary entry of the condition list, marked by its code, so that its result
        // is found at the same index as for the other branches.
        if (condition != nullptr && condition->Code == clDefault) {
            Write("ELSE");
        } else {
            Write("WHEN ");
            BuildExpression(condition);
            Write(" THEN");
        }
        WriteChar(' ');
        BuildExpression(ItemAt(results, i));
        // Written after each branch, the last one included, so END gets its own line in multi-line
        // mode and needs no separator before it.
        WriteSeparator();
    }
    Write("END");
}

// Starts from an empty builder and sets the options itself, so text or settings left by an earlier
// use do not leak in. The options are not put back afterwards: a caller that goes on using the
// builder finds the values set here. A null node goes to BuildExpression, which writes nothing.
std::string BuildExpressionText(TORXExprBuilder& builder, const TORXExprToken* node,
                                bool planAnnotations, bool parameterValues, bool costs) {
    builder.Clear();
    builder.IndentLevel = -1;
    builder.MultiLine = false;
    builder.PlanAnnotations = planAnnotations;
    builder.ParameterValues = parameterValues;
    builder.IncludeCosts = costs;
    if (node != nullptr && node->Kind == tkStatement)
        builder.BuildStatement(node);
    else
        builder.BuildExpression(node);
    // The text must be taken into its own string before Clear empties the builder for its next
    // use.
    std::string text = builder.GetText();
    builder.Clear();
    return text;
}

}  // namespace halvo
