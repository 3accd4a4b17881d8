// The SQL text builder: writes a syntax tree back as canonical SQL (names in
// double quotes, SQL words in upper case, one fixed clause order, typed
// literals), the text an execution plan, a cursor filter's plan or an error
// message shows of a compiled statement. With plan annotations on it follows
// conditions by the access method the optimiser chose for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orxexpr.h"
#include "orxstring.h"

namespace halvo {

class TORXExprBuilder {
public:
    TORXExprBuilder() = default;
    TORXExprBuilder(const TORXExprBuilder&) = delete;
    TORXExprBuilder& operator=(const TORXExprBuilder&) = delete;

    // ---- options (plain fields callers set before each build) ---------------------
    // Write the value attached to a "?" marker as a literal.
    bool ParameterValues = false;
    // Follow conditions by their access-method annotation.
    bool PlanAnnotations = false;
    // Annotations carry estimated counts and costs.
    bool IncludeCosts = false;
    // -1: no indentation; L >= 0: L + 1 units of three blanks after each separator.
    std::int32_t IndentLevel = 0;
    // A separator is CR LF (true) or one blank (false).
    bool MultiLine = false;

    // ---- building ----------------------------------------------------------------------
    // Appends a query; singleLine keeps the whole query on one line.
    void BuildQuery(const TORXExprToken* query, bool singleLine);
    // Appends a DELETE, INSERT or UPDATE statement; any other statement appends
    // nothing, any other node goes to BuildExpression; none appends nothing.
    void BuildStatement(const TORXExprToken* node);
    // Appends any node; none appends nothing.
    void BuildExpression(const TORXExprToken* node);

    // A copy of the text built so far; the buffer is unchanged.
    void GetText(std::string& text) const { text = Buffer.GetText(); }
    std::string GetText() const { return Buffer.GetText(); }
    // Empties the buffer.
    void Clear() { Buffer.SetTextLength(0); }

    // ---- pieces (also used by the callers that compose plan texts) ------------------------
    // CR LF or one blank, then the indentation.
    void WriteSeparator();
    // IndentLevel + 1 units of three blanks; nothing when IndentLevel < 0.
    void WriteIndent();
    // The bare text of one node, without operands.
    void WriteNodeWord(const TORXExprToken* node);
    // A literal of the type: quoted character and byte strings, DATE '...',
    // INTERVAL '...' with its qualifier; other types unchanged.
    void WriteLiteral(std::string_view text, std::int32_t type, std::int32_t subType);
    // A data type node as written in a CAST, with its collation.
    void WriteDataType(const TORXExprToken* node);
    // The access-method annotation of a condition (after its text and two separators).
    void WritePlanAnnotation(const TORXExprToken* node);

private:
    // Saves MultiLine and PlanAnnotations and gives them back when a node is done.
    class OptionsGuard {
    public:
        explicit OptionsGuard(TORXExprBuilder& builder)
            : builder_(builder),
              multiLine_(builder.MultiLine),
              planAnnotations_(builder.PlanAnnotations) {}
        ~OptionsGuard() {
            builder_.MultiLine = multiLine_;
            builder_.PlanAnnotations = planAnnotations_;
        }
        OptionsGuard(const OptionsGuard&) = delete;
        OptionsGuard& operator=(const OptionsGuard&) = delete;

    private:
        TORXExprBuilder& builder_;
        bool multiLine_;
        bool planAnnotations_;
    };

    void Write(std::string_view text) { Buffer.AppendText(text); }
    void WriteChar(char c) { Buffer.AppendChar(c); }
    // A name in double quotes, a double quote inside it doubled.
    void WriteQuoted(std::string_view name);
    void WriteQualifiedName(const TORXExprToken* node);
    void WriteCollateClause(const TORXExprToken* clause);

    void BuildBinary(const TORXExprToken* node);
    void BuildPredicate(const TORXExprToken* node);
    void BuildFunction(const TORXExprToken* node);
    void BuildCast(const TORXExprToken* node);
    void BuildCase(const TORXExprToken* node);
    void WriteItems(const TORXExprToken* node, std::int32_t first = 0);

    void BuildQueryText(const TORXExprToken* query, bool singleLine, bool parentheses);
    void WriteSelectList(const TORXExprToken* query);
    void WriteInto(const TORXExprToken* into);
    void WriteFrom(const TORXExprToken* from);
    void WriteJoins(const TORXExprToken* source, bool sourceJustWritten,
                    std::vector<const TORXExprToken*>& written);
    void WriteWhere(const TORXExprToken* from, const TORXExprToken* where);
    void WriteItemList(const TORXExprToken* list);
    void WriteOptions(const TORXExprToken* query);
    void WriteStatementTarget(const TORXExprToken* query);

    TORXStringBuilder Buffer;
};

// The text of node as a compiled expression's BuildText writes it: one line,
// no indentation, the three other options as given. The builder is left
// empty with its options changed.
std::string BuildExpressionText(TORXExprBuilder& builder, const TORXExprToken* node,
                                bool planAnnotations, bool parameterValues, bool costs);

}  // namespace halvo
