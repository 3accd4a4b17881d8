// The top of the statement grammar: statement dispatch by the first word,
// procedural dispatch, labels, blocks and statement lists with their
// declarations, RETURN, FINALLY and EXCEPTION sections, and the stored
// bodies of functions, procedures, scripts, jobs and triggers.
#include <algorithm>
#include <array>

#include "orxexpr.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Text for the error message only. Dispatch goes through the handler table, so adding a word here
// does not make a statement parse.
constexpr std::string_view kStatementWordList =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, "
    "SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, "
    "PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";
// The message variant shown where pfExceptionHandling is set, the condition under which a bare
// RAISE is accepted.
constexpr std::string_view kProceduralWordsWithRaise =
    "BEGIN, DECLARE, RAISE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, "
    "START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, "
    "UPDATE, DELETE";
constexpr std::string_view kProceduralWords =
    "BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
    "COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";

// Words that begin a statement: no label stands before them.
constexpr std::array<std::string_view, 29> kUnlabelledWords = {
    "BEGIN", "DECLARE", "RAISE", "RETRY", "SET", "ABORT", "IF", "CASE", "ITERATE", "LEAVE",
    "LOOP", "REPEAT", "WHILE", "FOR", "USE", "START", "ROLLBACK", "COMMIT", "OPEN", "CLOSE",
    "REFRESH", "FETCH", "CALL", "PREPARE", "EXECUTE", "UNPREPARE", "INSERT", "UPDATE", "DELETE"};
// Words a label may stand before.
constexpr std::array<std::string_view, 5> kLabelledWords = {"BEGIN", "LOOP", "REPEAT", "WHILE",
                                                            "FOR"};

// Where the statements of a BEGIN block, a plain statement list, a FINALLY
// section and an EXCEPTION section end.
constexpr std::array<std::string_view, 4> kBlockStops = {"END", "FINALLY", "EXCEPTION", "RETURN"};
// Unlike the stops of a BEGIN block, these include ELSEIF, ELSE, WHEN and UNTIL, because a body
// without BEGIN ends where the next part of its IF, CASE or REPEAT starts.
constexpr std::array<std::string_view, 8> kListStops = {"END",  "FINALLY", "EXCEPTION", "ELSEIF",
                                                        "ELSE", "WHEN",    "UNTIL",     "RETURN"};
// The plain list's stops without FINALLY: a block has one closing section, so FINALLY after
// EXCEPTION is not taken as the end of the list and fails as a statement.
constexpr std::array<std::string_view, 7> kExceptionStops = {"END",  "EXCEPTION", "ELSEIF", "ELSE",
                                                             "WHEN", "UNTIL",     "RETURN"};

bool IsOneOf(const TORXExprParser& parser, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return parser.IsWord(word); });
}

// A name node of the kind from a name or quoted name; else the expected
// error for what.
TORXExprToken* NameNode(TORXExprParser& parser, std::uint8_t kind, std::string_view what) {
    if (!parser.IsNameToken()) parser.ErrorExpected(what);
    // Held until the next token is read: that read can fail.
    TORXTokenTree node(parser.NewNode(kind));
    // The text has to be copied before ReadToken moves on to the next token. Creating the node
    // first also gives it the position of the name rather than of what follows.
    node->Name = parser.TokenText();
    parser.ReadToken();
    return node.release();
}

template <typename Handler>
void Register(std::span<TORXParseHandler> table, std::int32_t first, std::int32_t id,
              Handler handler) {
    // The tables start at their first id, so the slot is the distance from it. Callers must pass
    // an id that belongs to the same range as the table.
    table[static_cast<std::size_t>(id - first)] = handler;
}

}  // namespace

// ---- handler tables ---------------------------------------------------------------------------

void TORXExprParser::RegisterStatementHandlers() {
    Register(statementHandlers_, stFirst, stSelect, &TORXExprParser::ParseQueryStatement);

    // Statements inside bodies have their own table, so INSERT, UPDATE and DELETE there reach the
    // cursor operations and not the handlers of top-level statements.
    const std::span<TORXParseHandler> p(proceduralHandlers_);
    // Codes that a parser assigns by itself have no entry: psReturn is built in ParseBlock,
    // psExecuteImmediate in ParseProcExecute, and the message and progress codes in ParseProcSet.
    Register(p, psFirst, psAbort, &TORXExprParser::ParseProcAbort);
    Register(p, psFirst, psCall, &TORXExprParser::ParseProcCall);
    Register(p, psFirst, psCase, &TORXExprParser::ParseProcCase);
    Register(p, psFirst, psClose, &TORXExprParser::ParseProcClose);
    Register(p, psFirst, psCommit, &TORXExprParser::ParseProcCommit);
    Register(p, psFirst, psDeclare, &TORXExprParser::ParseProcDeclare);
    Register(p, psFirst, psDelete, &TORXExprParser::ParseProcDelete);
    Register(p, psFirst, psExecute, &TORXExprParser::ParseProcExecute);
    Register(p, psFirst, psFetch, &TORXExprParser::ParseProcFetch);
    Register(p, psFirst, psIf, &TORXExprParser::ParseProcIf);
    Register(p, psFirst, psInsert, &TORXExprParser::ParseProcInsert);
    Register(p, psFirst, psIterate, &TORXExprParser::ParseProcIterate);
    Register(p, psFirst, psLeave, &TORXExprParser::ParseProcLeave);
    Register(p, psFirst, psLoop, &TORXExprParser::ParseProcLoop);
    Register(p, psFirst, psOpen, &TORXExprParser::ParseProcOpen);
    Register(p, psFirst, psPrepare, &TORXExprParser::ParseProcPrepare);
    Register(p, psFirst, psRaise, &TORXExprParser::ParseProcRaise);
    Register(p, psFirst, psRefresh, &TORXExprParser::ParseProcRefresh);
    Register(p, psFirst, psRepeat, &TORXExprParser::ParseProcRepeat);
    Register(p, psFirst, psRetry, &TORXExprParser::ParseProcRetry);
    Register(p, psFirst, psRollback, &TORXExprParser::ParseProcRollback);
    Register(p, psFirst, psSet, &TORXExprParser::ParseProcSet);
    Register(p, psFirst, psStart, &TORXExprParser::ParseProcStart);
    Register(p, psFirst, psUnprepare, &TORXExprParser::ParseProcUnprepare);
    Register(p, psFirst, psUpdate, &TORXExprParser::ParseProcUpdate);
    Register(p, psFirst, psUse, &TORXExprParser::ParseProcUse);
    Register(p, psFirst, psWhile, &TORXExprParser::ParseProcWhile);
}

// ---- terminator and end of text ------------------------------------------------------------------

char TORXExprParser::Terminator() const {
    // The source decides which character ends a statement; a parser without a source falls back to
    // the semicolon. Compare with this method rather than with a literal semicolon.
    return Source() != nullptr ? Source()->GetStatementTerminator() : ';';
}

void TORXExprParser::RequireTerminator() {
    // A token that is a single character has that character as its kind, hence the cast.
    RequireToken(static_cast<std::uint8_t>(Terminator()));
}

void TORXExprParser::RequireEndOfText() {
    if (!IsToken(tokEnd)) ErrorExpected("end of expression");
}

// ---- statements ----------------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseStatement(TORXParseFlags flags) {
    // A token that is not a name gets id 0, which leads to the expected-word error below instead
    // of a lookup by its text.
    const std::uint8_t id = IsToken(tokName) ? StatementId(RawTokenText()) : 0;
    const TORXParseHandler handler = StatementHandler(id);
    if (handler == nullptr) ErrorExpected(kStatementWordList);
    TORXTokenTree statement((this->*handler)(flags));
    // With the flag the terminator is mandatory, otherwise it is merely skipped if present. Either
    // way the text must end afterwards, so SELECT 1; passes and a second statement behind it is an
    // error.
    if ((flags & pfTerminatorRequired) != 0)
        RequireTerminator();
    else
        AcceptToken(static_cast<std::uint8_t>(Terminator()));
    RequireEndOfText();
    return statement.release();
}

TORXExprToken* TORXExprParser::ParseQueryStatement(TORXParseFlags flags) {
    return ParseQuerySpecification(flags);
}

// ---- procedural statements -------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseProceduralStatement(TORXParseFlags flags,
                                                        const std::string& label) {
    NestingGuard nesting(*this);
    // Must run before the handler, whose first act is to create its node, and that node takes the
    // saved line.
    SaveLine();
    const std::uint8_t id = IsToken(tokName) ? ProceduralId(RawTokenText()) : 0;
    const TORXParseHandler handler = ProceduralHandler(id);
    if (handler == nullptr)
        ErrorExpected((flags & pfExceptionHandling) != 0 ? kProceduralWordsWithRaise
                                                         : kProceduralWords);
    // Handed over through a member because handlers receive only flags. An empty label is stored
    // too, so a loop without a label does not pick up that of the loop around it.
    statementLabel_ = label;
    TORXTokenTree statement((this->*handler)(flags));
    // Statements in a block get this flag from ParseBlock, so the terminator is consumed here and
    // not in the individual parsers.
    if ((flags & pfTerminatorRequired) != 0) RequireTerminator();
    return statement.release();
}

std::string TORXExprParser::ParseStatementLabel() {
    // A word from this list is left unread and yields an empty label, so these words cannot serve
    // as labels.
    if (IsOneOf(*this, kUnlabelledWords)) return {};
    if (!IsNameToken()) ErrorExpected("label name");
    std::string label = TokenText();
    ReadToken();
    // Any other name is taken for a label. A misspelled statement word such as UPDAT therefore
    // fails here, on the missing colon, and not with the list of statement words.
    RequireToken(':');
    // The word after the colon is only looked at; the caller still has to read it.
    if (!IsOneOf(*this, kLabelledWords)) ErrorExpected("BEGIN, LOOP, REPEAT, WHILE, FOR");
    return label;
}

TORXExprToken* TORXExprParser::ParseStatementList(TORXParseFlags flags,
                                                  std::span<const std::string_view> stops) {
    TORXTokenTree list(NewNode(tkStatementList));
    // The stop word stays unread for the caller. Reaching the end of the text also ends the loop,
    // so a missing END shows up when the caller requires it.
    while (!IsToken(tokEnd) && !IsOneOf(*this, stops)) {
        const std::string label = ParseStatementLabel();
        // BEGIN does not go through the handler table. Its label is passed as an argument, and
        // ParseBlock checks the block's own terminator.
        if (IsWord("BEGIN"))
            list->AddItem(ParseBlock(flags | pfLabelledBlock, label));
        else
            list->AddItem(ParseProceduralStatement(flags, label));
    }
    return list.release();
}

TORXExprToken* TORXExprParser::ParseBlock(TORXParseFlags flags, const std::string& label) {
    NestingGuard nesting(*this);
    // Selects the form, not whether a label exists: set, the block is written BEGIN ... END and
    // its label may be empty; clear, it is the bare body of an IF, CASE or loop.
    const bool beginBlock = (flags & pfLabelledBlock) != 0;
    TORXTokenTree block(NewNode(tkBlock, beginBlock ? clBeginBlock : codeNone));
    if (beginBlock) {
        RequireWord("BEGIN");
        block->Name = label;
    }

    // A block has four items in fixed places: declarations, statements, RETURN or null, and the
    // FINALLY or EXCEPTION section or null. The declaration list exists, empty, in a body without
    // BEGIN as well.
    TORXExprToken* declarations = NewNode(tkStatementList);
    block->AddItem(declarations);
    if (beginBlock) {
        while (IsWord("DECLARE"))
            declarations->AddItem(
                ParseProceduralStatement(flags | pfDeclarations | pfTerminatorRequired, {}));
    }

    // Statements inside need a terminator, whatever the block itself requires, and may not declare
    // anything.
    TORXParseFlags inner = (flags | pfTerminatorRequired) & ~(pfDeclarations | pfLabelledBlock);
    // A body without BEGIN checks its own RETURN against the flags it was given; the flag is
    // withdrawn only for the statements nested inside it.
    if (!beginBlock) inner &= ~pfReturn;
    block->AddItem(ParseStatementList(
        inner, beginBlock ? std::span<const std::string_view>(kBlockStops) : kListStops));

    // RETURN is one of the stop words, so it is read here, once, as the last statement before any
    // section: BEGIN SET x = 1; RETURN x; END puts SET in item 1 and RETURN in item 2.
    if (IsWord("RETURN")) {
        RequireFlag(flags, pfReturn);
        // RETURN does not pass through ParseProceduralStatement, so the line has to be saved here
        // before its node is made.
        SaveLine();
        TORXExprToken* returned = NewNode(tkProceduralStatement, psReturn);
        block->AddItem(returned);
        ReadToken();
        returned->AddItem(ParseOr(flags));
        RequireTerminator();
    } else {
        block->AddItem(nullptr);
    }

    // At most one section is read. The second word would stop the first section's list and then
    // fail, in a BEGIN block, where END is required.
    if (IsWord("FINALLY")) {
        ReadToken();
        TORXExprToken* section = ParseStatementList(inner, kListStops);
        // Both kinds of section land in item 3, and Option tells them apart: 0 for FINALLY, 1 for
        // EXCEPTION.
        section->Option = 0;
        block->AddItem(section);
    } else if (IsWord("EXCEPTION")) {
        ReadToken();
        // The added flag passes down to nested statements, so a bare RAISE is accepted inside an
        // IF within the section as well.
        TORXExprToken* section = ParseStatementList(inner | pfExceptionHandling, kExceptionStops);
        section->Option = 1;
        block->AddItem(section);
    } else {
        block->AddItem(nullptr);
    }

    // A bare body leaves END unread, because its owner needs it for END IF, END CASE or END LOOP.
    // For a BEGIN block, the terminator is demanded if the flags say so; failing that, pfWholeText
    // demands that the text end right after END.
    if (beginBlock) {
        RequireWord("END");
        if ((flags & pfTerminatorRequired) != 0)
            RequireTerminator();
        else if ((flags & pfWholeText) != 0)
            RequireEndOfText();
    }
    return block.release();
}

TORXExprToken* TORXExprParser::ParseCompoundBlock(TORXParseFlags flags) {
    // Used for the outermost block of a routine, which must begin with BEGIN and carries no label.
    return ParseBlock(flags | pfLabelledBlock, {});
}

// ---- routine bodies --------------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseRoutineBody(std::uint8_t kind, std::string_view word,
                                                TORXParseFlags flags) {
    // Six items are filled in for every kind: parameters, trigger rows, function result, a null,
    // external module name and body block. Those that do not apply are null or an empty clause, so
    // readers can rely on fixed indexes.
    TORXTokenTree routine(NewNode(kind));
    RequireWord(word);
    // A script has no name in its text; its parameters follow the word SCRIPT directly.
    if (kind != tkScript) {
        const std::string_view what = kind == tkFunction    ? "function name"
                                      : kind == tkProcedure ? "procedure name"
                                      : kind == tkJob       ? "job name"
                                                            : "trigger name";
        if (!IsNameToken()) ErrorExpected(what);
        routine->Name = TokenText();
        ReadToken();
    }

    // Parameters: functions and procedures may declare OUT and INOUT ones.
    if (kind == tkJob || kind == tkTrigger) {
        // Jobs and triggers take no parameters, and no parentheses are read for them. The empty
        // clause fills item 0.
        routine->AddItem(NewNode(tkClause));
    } else {
        const TORXParseFlags parameterFlags =
            kind == tkScript ? flags : flags | pfOutputParameters;
        routine->AddItem(ParseParameterList(parameterFlags));
    }

    if (kind == tkTrigger) {
        TORXExprToken* rows = NewNode(tkClause);
        routine->AddItem(rows);
        // Both rows are made without reading any text, and only their Option, 0 or 1,
        // distinguishes them.
        for (std::int32_t option = 0; option <= 1; ++option) {
            TORXExprToken* row = NewNode(tkTriggerRow);
            row->Option = option;
            rows->AddItem(row);
        }
    } else {
        routine->AddItem(nullptr);
    }

    if (kind == tkFunction) {
        RequireWord("RETURNS");
        routine->AddItem(ParseFunctionResult(flags));
    } else {
        routine->AddItem(nullptr);
    }
    // Item 3 is null for all kinds here; it has to stay so that the module name and the body keep
    // indexes 4 and 5.
    routine->AddItem(nullptr);

    // Exactly one of items 4 and 5 is set: the module name for EXTERNAL, the block otherwise. For
    // other kinds EXTERNAL fails, since the block parser requires BEGIN.
    if ((kind == tkFunction || kind == tkProcedure) && IsWord("EXTERNAL")) {
        ReadToken();
        RequireWord("NAME");
        routine->AddItem(ParseModuleName());
        routine->AddItem(nullptr);
        // Needed in this branch because no block is parsed; in the other one ParseBlock makes the
        // end-of-text check.
        if ((flags & pfWholeText) != 0) RequireEndOfText();
    } else {
        routine->AddItem(nullptr);
        // Among the kinds handled here, pfReturn is added for functions alone; without it
        // ParseBlock refuses RETURN.
        const TORXParseFlags bodyFlags = kind == tkFunction ? flags | pfReturn : flags;
        routine->AddItem(ParseCompoundBlock(bodyFlags));
    }
    return routine.release();
}

TORXExprToken* TORXExprParser::ParseFunctionBody(TORXParseFlags flags) {
    return ParseRoutineBody(tkFunction, "FUNCTION", flags);
}

TORXExprToken* TORXExprParser::ParseProcedureBody(TORXParseFlags flags) {
    return ParseRoutineBody(tkProcedure, "PROCEDURE", flags);
}

TORXExprToken* TORXExprParser::ParseScriptBody(TORXParseFlags flags) {
    return ParseRoutineBody(tkScript, "SCRIPT", flags);
}

TORXExprToken* TORXExprParser::ParseJobBody(TORXParseFlags flags) {
    return ParseRoutineBody(tkJob, "JOB", flags);
}

TORXExprToken* TORXExprParser::ParseTriggerBody(TORXParseFlags flags) {
    return ParseRoutineBody(tkTrigger, "TRIGGER", flags);
}

// ---- names of the procedural statements -------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseVariableName() {
    return NameNode(*this, tkVariable, "variable name");
}

TORXExprToken* TORXExprParser::ParseVariableTarget(TORXParseFlags flags) {
    TORXTokenTree target(NameNode(*this, tkVariableReference, "variable name"));
    // A plain variable keeps no items, while a[2] becomes tkArrayElement with the index as item 0.
    // ParseProcFetch relies on that count when it adds a collation.
    if (AcceptToken('[')) {
        target->Kind = tkArrayElement;
        target->AddItem(ParseAdditive(flags & ~pfColumnWildcard));
        RequireToken(']');
    }
    return target.release();
}

TORXExprToken* TORXExprParser::ParseCursorStatementName() {
    return NameNode(*this, tkStatementName, "statement name");
}

}  // namespace halvo
