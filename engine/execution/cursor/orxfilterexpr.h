// The compiled condition of a cursor filter: SQL text over the cursor's
// columns, parsed as a filter expression, validated to a Boolean result,
// its column names bound to the filter table's columns, and analysed for
// index use. The analysis of each condition (AnalyzeCondition, called by
// the optimiser of the compiled expression) records in the condition's node
// the use-index level (AccessMethod: 0 row scan, 1 partly, 2 fully by index
// walks), the index (NavigatorIndex, -1 none), the index text or the row
// scan text (ScanName), the prefix length of a prefix LIKE
// (PartialMatchLength) and, with estimates, the rows and the cost.
//
// A query filter's condition (TORXQueryFilterExpr) may use the tokens of a
// query's WHERE clause in place; then it does not own them.
//
// Ownership: the expression owns its tree (unless it adopted tokens it does
// not own); the filter table is the owning filter's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orxconfig_expr.h"

namespace halvo {

class TORXFilterTable;

class TORXFilterExpr : public TORXCatalogExpr {
public:
    // The filter table gives the columns, indexes and files; the owner is
    // the catalog object that the messages and the configuration come from
    // (none: SetCatalog gives the configuration).
    explicit TORXFilterExpr(TORXFilterTable& table, TORXConfigObject* owner = nullptr);
    ~TORXFilterExpr() override;

    TORXFilterTable& Table() const { return table_; }
    // The use-index level of the root after OptimizeConditions.
    std::int32_t FilterKind() const { return filterKind_; }

    std::string GetObjectTypeName() const override;
    // One expression with the cursor-filter parse flag.
    TORXExprToken* Parse() override;
    // Expects a Boolean result.
    void Validate() override;
    std::string GetDefaultTableName(const TORXExprToken* node) override;
    // Column references bind by name to the table's columns (position in
    // the row, type, subtype, length, scale, collation); other references
    // as in the base.
    void BindReference(TORXExprToken* name, std::uint8_t kind) override;
    std::int32_t GetSourceRowSize() override;
    std::int32_t GetSourceRowCount() override;
    std::string GetSourceTableName() override;
    void AnalyzeCondition(TORXExprToken* node, bool withCosts) override;
    void TextChanged() override;
    void OptimizeConditions() override;
    // A kept plan: the access methods and index choices that an earlier
    // OptimizeConditions left on the tokens stand as they are; no estimate
    // is made and nothing is reordered.
    void KeepConditions();

    // The index serving the node's column (a text index for CONTAINS and
    // DOES NOT CONTAIN), -1 for none.
    std::int32_t FindIndexFor(const TORXExprToken* node) const;
    // Whether a NULL column value or a NULL operand could make the node True
    // under the table's NULL setting: such a node is left to a row scan
    // (index walks never see NULL keys).
    bool NullCouldPass(TORXExprToken* node);

private:
    void Estimate(TORXExprToken* node, std::int32_t index);
    // A condition without column references under an AND: evaluated now; a
    // False one costs nothing.
    void AnalyzeConstant(TORXExprToken* node, bool withCosts);
    std::int64_t PagesCost(std::int32_t keys, std::int32_t index) const;

    TORXFilterTable& table_;
    std::int32_t filterKind_ = 0;
};

class TORXQueryFilterExpr : public TORXFilterExpr {
public:
    TORXQueryFilterExpr(TORXFilterTable& table, bool ownsTokens, TORXConfigObject* owner = nullptr)
        : TORXFilterExpr(table, owner), ownsTokens_(ownsTokens) {}
    ~TORXQueryFilterExpr() override;
    bool OwnsTokens() const override { return ownsTokens_; }

private:
    bool ownsTokens_;
};

// The literal prefix of a LIKE pattern that is a prefix match (no "_", ends
// with an unescaped "%", no other wildcard), escapes removed; false when it
// is not one.
bool LikePrefixOf(const std::string& pattern, std::optional<char> escape, std::string& prefix);

}  // namespace halvo
