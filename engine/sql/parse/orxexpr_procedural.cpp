// The procedural statements that routine, script, job and trigger bodies are
// made of: declarations, assignments, control flow, exception handling,
// transactions, dynamic statements and cursor operations. Each parser reads
// its own first word and returns its node; on an error it frees what it built.
#include <array>
#include <vector>

#include "orxexpr.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

// The value of the name written at a 1-based position of the text.
std::string NameAt(std::string_view text, std::int32_t position) {
    // The scan runs on a copy of the position, so the caller's value, here a node's Position,
    // stays as it was.
    std::int32_t next = position;
    const std::string token = NextSQLToken(text, next);
    // Only a token that both opens and closes with a double quote is unwrapped; the size test
    // keeps a lone quote character from counting as its own closing quote.
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        std::string value;
        // The bounds leave out the outer quotes. A doubled quote inside yields one: for "a""b" the
        // loop pushes a, pushes the quote at index 2 and skips the one at index 3, then pushes b,
        // giving a"b. The i + 2 test keeps the closing quote from being taken as the second half
        // of a pair.
        for (std::size_t i = 1; i + 1 < token.size(); ++i) {
            value.push_back(token[i]);
            if (token[i] == '"' && i + 2 < token.size() && token[i + 1] == '"') ++i;
        }
        return value;
    }
    return token;
}

// A new statement node at the current token (its line is the saved one).
TORXExprToken* NewStatement(TORXExprParser& parser, std::uint8_t code) {
    return parser.NewNode(tkProceduralStatement, code);
}

// A list node pairing a column (or none) with a value or target.
TORXExprToken* NewPair(TORXExprParser& parser, TORXExprToken* left, TORXExprToken* right) {
    // Both arguments pass into the pair, so callers release them first. The right side may be null
    // and filled in later, which lets a caller hang the pair in its tree before parsing the value.
    TORXExprToken* pair = parser.NewNode(tkClause);
    pair->SetLeft(left);
    pair->SetRight(right);
    // With a column on the left the pair takes that column's position; without one it keeps the
    // position NewNode gave it.
    if (left != nullptr) pair->CopyPosition(*left);
    return pair;
}

using TTreeList = std::vector<TORXTokenTree>;

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::LegacyName(TORXExprToken* node, TORXParseFlags flags) {
    // Without pfLegacyNames, or for any node other than a column reference or function call, the
    // argument goes back unchanged and still belongs to the caller. Callers can therefore wrap
    // every parsed name in this call.
    if ((flags & pfLegacyNames) == 0 || node == nullptr ||
        (node->Kind != tkColumnReference && node->Kind != tkFunctionCall))
        return node;
    // Routines stored before version 2.04 wrote these names where a
    // character constant is meant.
    TORXTokenTree old(node);
    // Made with new rather than NewNode because the parser has already moved past the name; the
    // position has to come from the node being replaced. That node stays readable until return,
    // when old frees it along with any arguments of a function call.
    TORXExprToken* constant = new TORXExprToken(tkConstant, codeNone);
    constant->CopyPosition(*node);
    constant->Position = node->Position;
    // A column reference keeps its own name (a qualifier in front of it is
    // not part of it); a function call's name is read as written.
    constant->Text = node->Kind == tkColumnReference ? node->Name
                                                     : NameAt(SourceText(), node->Position);
    // The result is typed like a character literal whose length is the size of its text, so the
    // bare name customers becomes a dtChar constant of length 9.
    constant->SetDataType(dtChar);
    constant->SetLength(static_cast<std::int32_t>(constant->Text.size()));
    return constant;
}

// [USING expression { , expression }] as a list, empty when there is none.
TORXExprToken* TORXExprParser::ParseArgumentList(TORXParseFlags flags) {
    // The clause is created even when USING is absent, so callers can add it as an item without a
    // null test and read its count as the number of arguments.
    TORXTokenTree list(NewNode(tkClause));
    if (AcceptWord("USING")) {
        do {
            list->AddItem(ParseOr(flags));
        } while (AcceptToken(','));
    }
    return list.release();
}

// END <word> of a loop, then its own label when a token other than the
// terminator follows.
void TORXExprParser::ParseLoopEnd(TORXExprToken* node, std::string_view word) {
    // The word is the one that opened the loop, so END WHILE cannot close a REPEAT.
    RequireWord("END");
    RequireWord(word);
    // The terminator is left unread here, because ParseProceduralStatement consumes it after the
    // loop's parser returns.
    if (!IsToken(tokEnd) && !IsToken(static_cast<std::uint8_t>(Terminator()))) {
        // Repeating the label is optional, but a repeated one must match: outer: LOOP ... END LOOP
        // outer is accepted, END LOOP inner is an error, and a loop without a label accepts no
        // name here at all.
        if (!IsNameToken() || CompareSqlWords(TokenText(), node->Name) != 0 || node->Name.empty())
            ErrorExpected(node->Name);
        ReadToken();
    }
}

// ---- declarations --------------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseProcDeclare(TORXParseFlags flags) {
    // ParseBlock sets pfDeclarations only while it reads the DECLARE statements at the head of a
    // BEGIN block and strips it for the statements after them, so a later DECLARE is refused here.
    RequireFlag(flags, pfDeclarations);
    TORXTokenTree node(NewStatement(*this, psDeclare));
    ReadToken();
    // Item 0 is the list of declared names. It joins the tree before it is filled, so an error in
    // a later name frees the earlier ones too.
    TORXExprToken* names = NewNode(tkClause);
    node->AddItem(names);
    names->AddItem(ParseVariableName());

    // -1 means that no sensitivity word was written. It is kept apart from 0, which stands for
    // ASENSITIVE, because a sensitivity word makes the CURSOR keyword mandatory.
    std::int32_t sensitivity = -1;
    if (IsWord("SENSITIVE"))
        sensitivity = 1;
    else if (IsWord("INSENSITIVE"))
        sensitivity = 2;
    else if (IsWord("ASENSITIVE"))
        sensitivity = 0;
    if (sensitivity >= 0) ReadToken();
    // This test comes before the comma loop, so a cursor declaration holds exactly one name. The
    // name node itself is turned into the cursor declaration, and the statement ends up with item
    // 0 only.
    if (sensitivity >= 0 || IsWord("CURSOR")) {
        RequireWord("CURSOR");
        TORXExprToken* cursor = names->Item(0);
        cursor->Kind = tkCursorDeclaration;
        // A plain CURSOR gets 1, the same value as SENSITIVE.
        cursor->Option = sensitivity >= 0 ? sensitivity : 1;
        // Item 0 of the cursor marks WITH RETURN by being non-null; the marker node gets no name.
        // WITHOUT RETURN and no clause at all both leave null there. Item 1 is the statement the
        // cursor is declared for.
        if (IsWord("WITH")) {
            RequireFlag(flags, pfResultCursors);
            ReadToken();
            cursor->AddItem(NewNode(tkStatementName));
            RequireWord("RETURN");
        } else {
            if (AcceptWord("WITHOUT")) RequireWord("RETURN");
            cursor->AddItem(nullptr);
        }
        RequireWord("FOR");
        cursor->AddItem(ParseCursorStatementName());
        return node.release();
    }

    while (AcceptToken(',')) names->AddItem(ParseVariableName());
    // One DECLARE can name several statements: DECLARE a, b STATEMENT retags both name nodes and
    // adds no type item.
    if (AcceptWord("STATEMENT")) {
        for (std::int32_t i = 0; i < names->Count(); ++i) names->Item(i)->Kind = tkStatementName;
        return node.release();
    }

    // From here the layout is fixed: item 0 names, item 1 type, item 2 array size or null, item 3
    // default or null. DECLARE a, b INTEGER DEFAULT 0 stores a single type and a single default
    // that serve both names.
    TORXExprToken* type = NewNode(tkDataType);
    node->AddItem(type);
    ParseDataType(type, flags, false, false);
    if (IsWord("ARRAY")) {
        ReadToken();
        RequireToken('[');
        // The size is kept as an expression tree in item 2. Its presence goes together with the
        // tkArrayVariable kind given to all the names below.
        node->AddItem(ParsePrimary(flags & ~pfColumnWildcard));
        RequireToken(']');
        for (std::int32_t i = 0; i < names->Count(); ++i) names->Item(i)->Kind = tkArrayVariable;
    } else {
        node->AddItem(nullptr);
    }
    // The null placeholder keeps the item count at four whether or not DEFAULT was written.
    node->AddItem(AcceptWord("DEFAULT") ? ParseOr(flags & ~pfColumnWildcard) : nullptr);
    return node.release();
}

// ---- errors and assignments -------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseProcRaise(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psRaise));
    // RAISE ERROR may stand anywhere, while a bare RAISE needs pfExceptionHandling, which
    // ParseBlock adds for an EXCEPTION section and the statements nested in it. The peek must come
    // before RAISE is read, since it looks at the word after the current one.
    if (!PeekWord("ERROR")) RequireFlag(flags, pfExceptionHandling);
    ReadToken();
    if (AcceptWord("ERROR")) {
        RequireWord("CODE");
        node->AddItem(ParseAdditive(flags));
        RequireWord("MESSAGE");
        node->AddItem(ParseAdditive(flags));
    } else {
        // Two nulls identify the bare RAISE; with ERROR, item 0 is the code and item 1 the
        // message.
        node->AddItem(nullptr);
        node->AddItem(nullptr);
    }
    return node.release();
}

// Covers four statements: assignment, and the log message, status message and progress forms. The
// handler table knows only psSet, so the node's code is changed here once the form is known.
TORXExprToken* TORXExprParser::ParseProcSet(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psSet));
    ReadToken();
    // The message forms; a variable of the same name is assigned otherwise.
    std::uint8_t code = psSet;
    // The second word decides, so SET log = 1 still assigns a variable named log, while SET LOG
    // MESSAGE TO takes the message branch.
    if (IsWord("LOG") && PeekWord("MESSAGE")) {
        code = psSetLogMessage;
        ReadToken();
        ReadToken();
    } else if (IsWord("STATUS") && PeekWord("MESSAGE")) {
        code = psSetStatusMessage;
        ReadToken();
        ReadToken();
    } else if (IsWord("PROGRESS") && PeekWord("TO")) {
        // Only PROGRESS is consumed. The TO that was peeked at is left for the check shared by the
        // three forms, which is why this branch reads one token and the others two.
        code = psSetProgress;
        ReadToken();
    }
    if (code != psSet) {
        node->Code = code;
        RequireWord("TO");
        node->AddItem(ParseComparison(flags));
        return node.release();
    }
    // Several assignments can share one SET: SET a = 1, b = 2 gives two pairs with the target on
    // the left and the value on the right.
    do {
        // The target is read as a primary because a full expression would swallow the equals sign
        // as a comparison, turning a = 1 into one operand. The table qualifier flag is added for
        // the target alone.
        TORXTokenTree target(ParsePrimary((flags | pfTableQualifier) & ~pfColumnWildcard));
        RequireToken('=');
        TORXExprToken* pair = NewPair(*this, target.release(), nullptr);
        // The pair is put into the tree with its right side still empty, so that an error while
        // parsing the value frees the target as well.
        node->AddItem(pair);
        pair->SetRight(ParseOr(flags & ~pfColumnWildcard));
    } while (AcceptToken(','));
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcAbort(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psAbort));
    ReadToken();
    return node.release();
}

// ---- control flow ----------------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseProcIf(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psIf));
    ReadToken();
    // Conditions and bodies are parallel lists matched by index. IF a THEN ... ELSEIF b THEN ...
    // ELSE ... END IF gives the conditions a, b, null and three bodies.
    TORXExprToken* conditions = NewNode(tkClause, clIfConditions);
    node->AddItem(conditions);
    TORXExprToken* bodies = NewNode(tkClause, clIfBodies);
    node->AddItem(bodies);
    do {
        conditions->AddItem(ParseOr(flags & ~pfColumnWildcard));
        RequireWord("THEN");
        // Clearing pfLabelledBlock makes ParseBlock read a bare statement list without BEGIN. It
        // stops in front of ELSEIF, ELSE or END and leaves that word for this parser.
        bodies->AddItem(ParseBlock(flags & ~pfLabelledBlock, {}));
    } while (AcceptWord("ELSEIF"));
    if (AcceptWord("ELSE")) {
        // ELSE is stored as a null condition, which keeps both lists the same length. Without an
        // ELSE no such entry exists.
        conditions->AddItem(nullptr);
        bodies->AddItem(ParseBlock(flags & ~pfLabelledBlock, {}));
    }
    RequireWord("END");
    RequireWord("IF");
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcCase(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psCase));
    ReadToken();
    const TORXParseFlags expressionFlags = flags & ~pfColumnWildcard;
    // Stays empty for the form that starts directly with WHEN. Otherwise it owns the operand until
    // the end of the parse, as the copies below are taken from it and the original never enters
    // the tree.
    TORXTokenTree operand;
    if (!IsWord("WHEN")) operand.reset(ParseOr(expressionFlags));
    TORXExprToken* conditions = NewNode(tkClause, fnCaseConditions);
    node->AddItem(conditions);
    TORXExprToken* bodies = NewNode(tkClause, fnCaseResults);
    node->AddItem(bodies);
    do {
        RequireWord("WHEN");
        TORXTokenTree value(ParseOr(expressionFlags));
        // CASE x WHEN 1 ... WHEN 2 ... is stored as the conditions x = 1 and x = 2, so both forms
        // of CASE leave the same shape: boolean conditions and bodies matched by index, with null
        // for ELSE.
        if (operand) {
            // Each condition compares its own copy of the operand.
            TORXExprToken* comparison = new TORXExprToken(tkBinaryOperator, opEqual);
            comparison->CopyPosition(*operand);
            comparison->SetDataType(dtBoolean);
            conditions->AddItem(comparison);
            comparison->SetLeft(CopyTree(operand.get()));
            comparison->SetRight(value.release());
        } else {
            conditions->AddItem(value.release());
        }
        RequireWord("THEN");
        bodies->AddItem(ParseBlock(flags & ~pfLabelledBlock, {}));
    } while (IsWord("WHEN"));
    if (AcceptWord("ELSE")) {
        conditions->AddItem(nullptr);
        bodies->AddItem(ParseBlock(flags & ~pfLabelledBlock, {}));
    }
    RequireWord("END");
    RequireWord("CASE");
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcLoop(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psLoop));
    // The label must be taken before the body is parsed: ParseProceduralStatement overwrites
    // statementLabel_ for each nested statement. ParseLoopEnd later compares the copy.
    node->Name = statementLabel_;
    ReadToken();
    node->AddItem(ParseBlock(flags & ~pfLabelledBlock, {}));
    ParseLoopEnd(node.get(), "LOOP");
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcRepeat(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psRepeat));
    // Copied ahead of the body for the same reason as in ParseProcLoop.
    node->Name = statementLabel_;
    ReadToken();
    // The body is item 0 and the condition item 1, the order in which they are written. UNTIL is
    // one of the words that end the body's statement list.
    node->AddItem(ParseBlock(flags & ~pfLabelledBlock, {}));
    RequireWord("UNTIL");
    node->AddItem(ParseOr(flags & ~pfColumnWildcard));
    ParseLoopEnd(node.get(), "REPEAT");
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcWhile(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psWhile));
    node->Name = statementLabel_;
    ReadToken();
    // Here the condition is item 0 and the body item 1, the reverse of REPEAT, so code that walks
    // both kinds of loop must look at the statement code first.
    node->AddItem(ParseOr(flags & ~pfColumnWildcard));
    RequireWord("DO");
    node->AddItem(ParseBlock(flags & ~pfLabelledBlock, {}));
    ParseLoopEnd(node.get(), "WHILE");
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcIterate(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psIterate));
    ReadToken();
    // The label is optional and Name stays empty without one. It is only recorded; whether an
    // enclosing loop bears it is not checked at this point.
    if (IsNameToken()) {
        node->Name = TokenText();
        ReadToken();
    }
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcLeave(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psLeave));
    ReadToken();
    // Handled like ITERATE: a following name is stored as the label, and a terminator leaves Name
    // empty.
    if (IsNameToken()) {
        node->Name = TokenText();
        ReadToken();
    }
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcRetry(TORXParseFlags flags) {
    // The flag is tested before any node is built or any token read, so the error falls on the
    // word RETRY itself.
    RequireFlag(flags, pfRetry);
    TORXTokenTree node(NewStatement(*this, psRetry));
    ReadToken();
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcCall(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psCall));
    ReadToken();
    // Tested here so that a missing name is reported as a procedure name, before the call parser
    // starts.
    if (!IsNameToken()) ErrorExpected("procedure name");
    node->AddItem(ParseProcedureCall(flags));
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcUse(TORXParseFlags flags) {
    RequireFlag(flags, pfDatabaseOperations);
    TORXTokenTree node(NewStatement(*this, psUse));
    ReadToken();
    // USE may stand alone. End of text or the terminator directly after it gives a null item
    // instead of a database name.
    const bool none = IsToken(tokEnd) || IsToken(static_cast<std::uint8_t>(Terminator()));
    node->AddItem(none ? nullptr : ParseDatabaseName());
    return node.release();
}

// ---- transactions ------------------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseProcStart(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psStart));
    ReadToken();
    RequireWord("TRANSACTION");
    // Item 0 is the list of tables, or null when ON TABLES is not written; item 1 is the timeout
    // or null.
    if (AcceptWord("ON")) {
        RequireWord("TABLES");
        TORXExprToken* tables = NewNode(tkClause);
        node->AddItem(tables);
        do {
            // Table names are expressions here. With pfLegacyNames a bare name such as orders is
            // turned into the character constant orders; otherwise the tree is stored as parsed.
            tables->AddItem(LegacyName(ParseAdditive(flags & ~pfColumnWildcard), flags));
        } while (AcceptToken(','));
    } else {
        node->AddItem(nullptr);
    }
    node->AddItem(AcceptWord("TIMEOUT") ? ParsePrimary(flags & ~pfColumnWildcard) : nullptr);
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcCommit(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psCommit));
    ReadToken();
    // WORK is accepted and leaves no trace in the node.
    AcceptWord("WORK");
    // The empty clause is only a marker: a non-null item 0 means NO FLUSH. It is created before NO
    // is read, so it carries that word's position.
    if (IsWord("NO")) {
        TORXExprToken* marker = NewNode(tkClause);
        node->AddItem(marker);
        ReadToken();
        RequireWord("FLUSH");
    } else {
        node->AddItem(nullptr);
    }
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcRollback(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psRollback));
    ReadToken();
    AcceptWord("WORK");
    return node.release();
}

// ---- dynamic statements -------------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseProcPrepare(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psPrepare));
    ReadToken();
    node->AddItem(ParsePreparedStatementName());
    RequireWord("FROM");
    // Item 1 is an expression that supplies the statement text, not the parsed statement itself.
    node->AddItem(ParseAdditive((flags | pfTableQualifier) & ~pfColumnWildcard));
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcExecute(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psExecute));
    ReadToken();
    const TORXParseFlags qualified = (flags | pfTableQualifier) & ~pfColumnWildcard;
    if (AcceptWord("IMMEDIATE")) {
        // Item 0 means different things in the two forms: an expression with the statement text
        // for IMMEDIATE, otherwise the name of a prepared statement. Readers have to check the
        // code to tell them apart. Item 1 is the USING list in both.
        node->Code = psExecuteImmediate;
        node->AddItem(ParseAdditive(qualified));
    } else {
        node->AddItem(ParsePreparedStatementName());
    }
    node->AddItem(ParseArgumentList(qualified));
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcUnprepare(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psUnprepare));
    ReadToken();
    node->AddItem(ParsePreparedStatementName());
    return node.release();
}

// ---- cursors ------------------------------------------------------------------------------------------------

TORXExprToken* TORXExprParser::ParseProcOpen(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psOpen));
    ReadToken();
    node->AddItem(ParseCursorName());
    // The argument list is present even without USING, in which case it has no items.
    node->AddItem(ParseArgumentList(flags & ~pfColumnWildcard));
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcClose(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psClose));
    ReadToken();
    node->AddItem(ParseCursorName());
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcRefresh(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psRefresh));
    ReadToken();
    node->AddItem(ParseCursorName());
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcDelete(TORXParseFlags) {
    TORXTokenTree node(NewStatement(*this, psDelete));
    ReadToken();
    // In a routine body DELETE acts on a cursor, so a cursor name follows FROM and no condition is
    // read.
    RequireWord("FROM");
    node->AddItem(ParseCursorName());
    return node.release();
}

// The position of FETCH ABSOLUTE and RELATIVE: a value with an optional
// sign. A signed numeric constant stays one constant (the validater wants a
// constant there); a sign before anything else negates it as an operator.
TORXExprToken* TORXExprParser::ParseFetchPosition(TORXParseFlags flags) {
    const bool negative = IsToken('-');
    // A plus sign is read and dropped, so +5 gives the same tree as 5.
    if (negative || IsToken('+')) ReadToken();
    TORXTokenTree position(ParsePrimary(flags));
    if (!negative) return position.release();
    // FETCH ABSOLUTE -5 becomes one constant with the text -5, whereas RELATIVE -n becomes a
    // negation over n. A constant of a type not listed here is negated by the operator too.
    if (position->Kind == tkConstant && (position->DataType == dtInteger || position->DataType == dtBigInt ||
                                         position->DataType == dtFloat)) {
        position->Text.insert(0, 1, '-');
        return position.release();
    }
    TORXTokenTree node(NewNode(tkUnaryOperator, opNegate));
    // The type is read before the operand is released into the new node.
    node->SetDataType(position->DataType);
    node->SetLeft(position.release());
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcFetch(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psFetch));
    ReadToken();
    const TORXParseFlags expressionFlags = flags & ~pfColumnWildcard;

    // Item 0 exists for every FETCH. Without an orientation word its Option is left as NewNode set
    // it.
    TORXExprToken* orientation = NewNode(tkClause);
    node->AddItem(orientation);
    // The order matters: Option is the index plus one, so NEXT is 1 and RELATIVE 6, and the test
    // for a position below relies on ABSOLUTE and RELATIVE being 5 and 6.
    static constexpr std::array<std::string_view, 6> kOrientations = {
        "NEXT", "PRIOR", "FIRST", "LAST", "ABSOLUTE", "RELATIVE"};
    for (std::size_t i = 0; i < kOrientations.size(); ++i) {
        if (!IsWord(kOrientations[i])) continue;
        orientation->Option = static_cast<std::int32_t>(i) + 1;
        ReadToken();
        if (orientation->Option >= 5) orientation->AddItem(ParseFetchPosition(expressionFlags));
        break;
    }

    RequireWord("FROM");
    node->AddItem(ParseCursorName());

    // The column names come before INTO in the text, so they are held here, owned by the vector,
    // until their targets are read.
    TTreeList columns;
    if (AcceptToken('(')) {
        do {
            columns.emplace_back(LegacyName(ParseAdditive(expressionFlags), flags));
        } while (AcceptToken(','));
        RequireToken(')');
    }

    if (AcceptWord("INTO")) {
        TORXExprToken* targets = NewNode(tkClause);
        node->AddItem(targets);
        std::size_t index = 0;
        do {
            TORXTokenTree target(ParseVariableTarget(expressionFlags));
            // An array element already carries its index as item 0, so only a plain variable needs
            // the null placeholder that keeps the collation at item 1.
            if (IsWord("COLLATE")) {
                // As on a column reference: item 0 the element index (none
                // for a plain variable), item 1 the collation clause.
                if (target->Count() == 0) target->AddItem(nullptr);
                TORXExprToken* collate = NewNode(tkClause, clCollate);
                target->AddItem(collate);
                ReadToken();
                collate->AddItem(ParseCollationName());
            }
            // Columns and targets pair up by position: FETCH FROM c ('id', 'name') INTO a, b gives
            // the pairs id with a and name with b. Releasing hands the column over to the pair.
            // Where there is no column at that index, the left side is null.
            TORXExprToken* column = index < columns.size() ? columns[index].release() : nullptr;
            ++index;
            targets->AddItem(NewPair(*this, column, target.release()));
        } while (AcceptToken(','));
    } else {
        // Item 2 is null when INTO is absent, so it can be told from a list of targets.
        node->AddItem(nullptr);
    }
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcInsert(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psInsert));
    ReadToken();
    RequireWord("INTO");
    node->AddItem(ParseCursorName());
    const TORXParseFlags expressionFlags = flags & ~pfColumnWildcard;

    // Held as in ParseProcFetch, since the values follow the whole column list.
    TTreeList columns;
    if (AcceptToken('(')) {
        do {
            columns.emplace_back(LegacyName(ParseAdditive(expressionFlags), flags));
        } while (AcceptToken(','));
        RequireToken(')');
    }
    RequireWord("VALUES");
    RequireToken('(');
    std::size_t index = 0;
    do {
        TORXTokenTree value(ParseOr(expressionFlags));
        TORXExprToken* column = index < columns.size() ? columns[index].release() : nullptr;
        ++index;
        // The pairs follow the cursor name directly as items 1 and up of the statement, without a
        // list node between. With no column list their left sides are null.
        node->AddItem(NewPair(*this, column, value.release()));
    } while (AcceptToken(','));
    RequireToken(')');
    return node.release();
}

TORXExprToken* TORXExprParser::ParseProcUpdate(TORXParseFlags flags) {
    TORXTokenTree node(NewStatement(*this, psUpdate));
    ReadToken();
    node->AddItem(ParseCursorName());
    RequireWord("SET");
    const TORXParseFlags expressionFlags = flags & ~pfColumnWildcard;
    do {
        // ParseAdditive stops before the equals sign, which a full expression would take as a
        // comparison. The holder keeps the column owned while that sign is checked.
        TORXTokenTree column(LegacyName(ParseAdditive(expressionFlags), flags));
        RequireToken('=');
        TORXExprToken* pair = NewPair(*this, column.release(), nullptr);
        // Added before its value is parsed, as in ParseProcSet, so a failure frees it with the
        // statement. Item 0 is the cursor, items 1 and up the column and value pairs.
        node->AddItem(pair);
        pair->SetRight(ParseOr(expressionFlags));
    } while (AcceptToken(','));
    return node.release();
}

}  // namespace halvo
