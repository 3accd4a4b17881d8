// The provider support's defaults and the update error.
#include "dbfw_provider.h"

#include "orxconsts.h"
#include "orxexpr.h"

namespace halvo::dbfw {

namespace {

// Supplies the answers of a dataset that overrides nothing, and reads ordering and table name out
// of SELECT text. Both readers go through ParseSelect, then pick items of the query node by fixed
// position; they give up with null or "" as soon as the statement is more than they can describe.
// Among the defaults, queries answer with false, empty or null, while executing and starting a
// transaction raise an error.
constexpr const char* kNotSupported = "Operation not supported";

// Positions of a query node's items, and of a sort item's direction.
constexpr std::int32_t kQueryFrom = 6;
constexpr std::int32_t kQueryRightOperand = 10;
constexpr std::int32_t kQueryOrderBy = 11;
constexpr std::int32_t kSortDirection = 2;

// The text a parse reads; a compile error ends the parse with the engine's
// exception, which the readers below take as "does not parse".
class ProviderSource : public TORXSourceExpr {
public:
    explicit ProviderSource(std::string text) : text_(std::move(text)) {}
    const std::string& GetSourceText() const override { return text_; }
    char GetStatementTerminator() const override { return ';'; }

private:
    std::string text_;
};

// The SELECT of the text, or none when it is another statement or does not
// parse.
TORXTokenTree ParseSelect(const std::string& sql) {
    // A failed parse and a statement of another kind both end at the null below, so callers test
    // one result and see no standard exception from the parser.
    try {
        ProviderSource source(sql);
        TORXExprParser parser;
        parser.SetSource(&source);
        TORXTokenTree tree(parser.ParseStatement(pfSessionStatement));
        if (tree != nullptr && tree->Kind == tkQuery) return tree;
    } catch (const std::exception&) {
    }
    return nullptr;
}

// A query node may hold fewer items than the position asked for; a missing item and a null one
// look the same to the caller.
const TORXExprToken* QueryItem(const TORXExprToken& query, std::int32_t index) {
    return index < query.Count() ? query.Item(index) : nullptr;
}

// The separator goes only between names: "" and "A" give "A", then "B" gives "A;B", the form
// SplitFieldNames reads.
std::string AppendName(const std::string& list, const std::string& name) {
    return list.empty() ? name : list + ";" + name;
}

}  // namespace

UpdateError::UpdateError(const std::string& message, const std::string& context, std::int32_t errorCode,
                         std::int32_t previousError, std::exception_ptr original)
    : DatabaseError(message),
      context_(context),
      errorCode_(errorCode),
      previousError_(previousError),
      original_(std::move(original)) {}

ProviderSupport::~ProviderSupport() = default;

// Rethrows the error to reach its message. A null error throws nothing and an exception not
// derived from std::exception has no message to read, so both keep "Unknown error".
std::unique_ptr<UpdateError> ProviderSupport::PSGetUpdateException(std::exception_ptr error,
                                                                   const UpdateError* previous) {
    std::string message = "Unknown error";
    try {
        if (error != nullptr) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    // The new error's own code is 0. If the previous error had code 7, PreviousError answers 7;
    // without a previous one it answers 0.
    return std::make_unique<UpdateError>(message, "", 0, previous != nullptr ? previous->ErrorCode() : 0, error);
}

bool ProviderSupport::PSIsSQLSupported() { return false; }

bool ProviderSupport::PSIsSQLBased() { return false; }

std::string ProviderSupport::PSGetQuoteChar() { return ""; }

std::string ProviderSupport::PSGetTableName() { return ""; }

void ProviderSupport::PSSetCommandText(const std::string&) {}

std::unique_ptr<IndexDef> ProviderSupport::PSGetDefaultOrder() { return nullptr; }

std::unique_ptr<IndexDefs> ProviderSupport::PSGetIndexDefs(IndexOptions) { return nullptr; }

std::string ProviderSupport::PSGetKeyFields() { return ""; }

void ProviderSupport::GetDetailLinkFields(std::vector<Field*>& masterFields, std::vector<Field*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
}

Params* ProviderSupport::PSGetParams() { return nullptr; }

void ProviderSupport::PSSetParams(const Params&) {}

// A dataset that cannot run statements or transactions says so rather than
// report work it did not do.
void ProviderSupport::PSExecute() { RaiseDatabaseError(kNotSupported); }

// Raises before touching the result set pointer, so the caller's dataset stays as it was.
std::int32_t ProviderSupport::PSExecuteStatement(const std::string&, Params&, std::unique_ptr<DataSet>*) {
    RaiseDatabaseError(kNotSupported);
}

bool ProviderSupport::PSInTransaction() { return false; }

void ProviderSupport::PSStartTransaction() { RaiseDatabaseError(kNotSupported); }

// Does nothing, since the default PSStartTransaction raises and leaves no transaction to end.
void ProviderSupport::PSEndTransaction(bool) {}

void ProviderSupport::PSReset() {}

bool ProviderSupport::PSUpdateRecord(UpdateKind, DataSet&) { return false; }

// Every requested bit must be set: asking for ixPrimary | ixUnique (3) leaves out a definition
// with only ixUnique (2), because 2 & 3 is 2. Asking for 0 selects all. The result holds copies,
// so changing them leaves the source list alone.
std::unique_ptr<IndexDefs> SelectIndexDefs(const IndexDefs& defs, IndexOptions options) {
    auto selected = std::make_unique<IndexDefs>();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if ((defs[i].Options() & options) == options) selected->Add(defs[i]);
    return selected;
}

// The answer is all or nothing: one item that is not a plain column discards the names gathered so
// far, because a partial key would misstate the order. "ORDER BY A, B DESC" gives Fields "A;B" and
// DescFields "B".
std::unique_ptr<IndexDef> GetIndexForOrderBy(const std::string& sql) {
    TORXTokenTree query = ParseSelect(sql);
    if (query == nullptr) return nullptr;
    const TORXExprToken* orderBy = QueryItem(*query, kQueryOrderBy);
    if (orderBy == nullptr || orderBy->Count() == 0) return nullptr;
    auto def = std::make_unique<IndexDef>();
    std::string fields, descFields;
    for (std::int32_t i = 0; i < orderBy->Count(); ++i) {
        const TORXExprToken* item = orderBy->Item(i);
        // A null or empty sort item becomes a null column, which the test below rejects.
        const TORXExprToken* column = item != nullptr && item->Count() > 0 ? item->Item(0) : nullptr;
        // A plain column: no expression, position, wildcard or element index.
        if (column == nullptr || column->Kind != tkColumnReference || column->Name == "*" ||
            (column->Count() > 0 && column->Item(0) != nullptr))
            return nullptr;
        fields = AppendName(fields, column->Name);
        // The direction item may be absent or null; the column then counts as ascending.
        const TORXExprToken* direction = item->Count() > kSortDirection ? item->Item(kSortDirection) : nullptr;
        if (direction != nullptr && direction->Code == clDesc) descFields = AppendName(descFields, column->Name);
    }
    def->SetFields(fields);
    def->SetDescFields(descFields);
    return def;
}

std::string GetTableNameFromSQL(const std::string& sql) {
    TORXTokenTree query = ParseSelect(sql);
    // A right operand rules the query out before its FROM is looked at, however simple that FROM
    // is.
    if (query == nullptr || QueryItem(*query, kQueryRightOperand) != nullptr) return "";
    const TORXExprToken* from = QueryItem(*query, kQueryFrom);
    // Refuses an empty FROM as well as one with several items. A single item can still be
    // something other than a table, which the next test catches.
    if (from == nullptr || from->Count() != 1) return "";
    const TORXExprToken* table = from->Item(0);
    if (table == nullptr || table->Kind != tkTableReference || table->Code == clDerivedTable) return "";
    std::string name;
    // Only the qualifiers present are added: database D, schema S and table T give "D.S.T", and
    // without a database "S.T".
    if (!table->DatabaseName.empty()) name = table->DatabaseName + ".";
    if (!table->SchemaName.empty()) name += table->SchemaName + ".";
    return name + table->Name;
}

}  // namespace halvo::dbfw
