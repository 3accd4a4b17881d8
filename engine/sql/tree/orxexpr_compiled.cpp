// The compiled expression: source text, prepare cycle, compile errors,
// renaming inside the stored text, stream form and the overridable
// operations' behaviour here.
#include "orxexpr_compiled.h"

#include <algorithm>
#include <vector>

#include "orxcommon_stream.h"
#include "orxconsts.h"
#include "orxerror.h"
#include "orxstring.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// The first FROM source of the query nearest to node, or none.
const TORXExprToken* FirstSourceOfEnclosingQuery(const TORXExprToken* node) {
    constexpr std::int32_t kQueryFrom = 6;
    if (node == nullptr || node->Kind != tkColumnReference) return nullptr;
    const TORXExprToken* query = EnclosingQuery(node);
    if (query == nullptr || query->Count() <= kQueryFrom) return nullptr;
    const TORXExprToken* from = query->Item(kQueryFrom);
    if (from == nullptr || from->Count() == 0) return nullptr;
    return from->Item(0);
}

// Names compare ignoring case and trailing blanks.
bool SameName(std::string_view a, std::string_view b) { return CompareSqlWords(a, b) == 0; }

// Two SQL texts say the same: letter case is ignored outside string
// literals and trailing blanks everywhere, but a literal compares exactly,
// so changing only the case of 'abc' in a CHECK or DEFAULT is a change.
bool SameSourceText(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    bool inLiteral = false;
    bool inName = false;  // a quoted name: its apostrophes start no literal
    for (std::size_t i = 0; i < n; ++i) {
        const char x = a[i];
        const char y = b[i];
        if (inLiteral ? x != y : UpperCaseChar(x) != UpperCaseChar(y)) return false;
        if (x == '\'' && !inName) inLiteral = !inLiteral;
        else if (x == '"' && !inLiteral) inName = !inName;
    }
    const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
    return rest.find_first_not_of(' ') == std::string_view::npos;
}

// Whether a name can be written without double quotes: a plain identifier
// that is no reserved word (the grammar would read a keyword otherwise).
bool NeedsQuotes(std::string_view name) {
    if (name.empty() || !IsNameStartChar(name.front())) return true;
    for (const char c : name)
        if (!IsNameStartOrDigitChar(c)) return true;
    return FindSqlWord(ReservedWords(), name) >= 0;
}

std::string QuoteName(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted.push_back(c);
        if (c == '"') quoted.push_back('"');
    }
    quoted.push_back('"');
    return quoted;
}

// The value of a name token as written: the text between the quotes with
// doubled quotes made single, or the plain name.
std::string NameTokenValue(std::string_view token) {
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return std::string(token);
    std::string value;
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        value.push_back(token[i]);
        if (token[i] == '"' && i + 2 < token.size() && token[i + 1] == '"') ++i;
    }
    return value;
}

bool IsNameTokenText(std::string_view token) {
    if (token.empty()) return false;
    if (token.front() == '"') return token.size() >= 2 && token.back() == '"';
    return IsNameStartChar(token.front());
}

// One token read back from the stored text at a 1-based position: its text
// and where it starts and ends (1-based, end exclusive).
struct TScannedToken {
    std::string text;
    std::int32_t start = 0;
    std::int32_t end = 0;
};

bool ScanTokenAt(std::string_view text, std::int32_t position, TScannedToken& token) {
    std::int32_t next = position;
    token.text = NextSQLToken(text, next);
    if (token.text.empty()) return false;
    token.end = next;
    token.start = next - static_cast<std::int32_t>(token.text.size());
    // Parameter markers met on the way come out in front of the token; such
    // a span is not a plain name.
    if (token.start < 1 ||
        text.substr(static_cast<std::size_t>(token.start - 1), token.text.size()) != token.text)
        return false;
    return true;
}

// A name replacement in the stored text: the span [start, end) and its new text.
struct TReplacement {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::string text;
};

// Reads the name or qualified name (parts joined by ".") starting at
// position and, when its last part spells oldName, describes the
// replacement of the whole span: the qualifiers stay as written and the last
// part becomes newName, quoted when it needs quotes or the old part was
// quoted.
bool PlanReplacement(std::string_view text, std::int32_t position, const std::string& oldName,
                     const std::string& newName, TReplacement& replacement) {
    TScannedToken part;
    if (!ScanTokenAt(text, position, part) || part.start != position || !IsNameTokenText(part.text))
        return false;
    const std::int32_t spanStart = part.start;
    TScannedToken last = part;
    // Qualifiers: the database, schema or table parts before the name; one
    // name node spans the whole chain of parts joined by points.
    for (int parts = 1; parts < 4; ++parts) {
        TScannedToken dot;
        if (!ScanTokenAt(text, last.end, dot) || dot.text != ".") break;
        TScannedToken following;
        if (!ScanTokenAt(text, dot.end, following) || !IsNameTokenText(following.text)) break;
        last = following;
    }
    if (!SameName(NameTokenValue(last.text), oldName)) return false;
    const bool wasQuoted = last.text.front() == '"';
    replacement.start = spanStart;
    replacement.end = last.end;
    replacement.text = std::string(text.substr(static_cast<std::size_t>(spanStart - 1),
                                               static_cast<std::size_t>(last.start - spanStart)));
    replacement.text += wasQuoted || NeedsQuotes(newName) ? QuoteName(newName) : newName;
    return true;
}

// Collects the matching nodes: children (left, right, items) before the node.
void CollectNames(TORXExprToken* node, std::uint8_t kind, const std::string& oldName,
                  std::vector<TORXExprToken*>& found) {
    if (node == nullptr) return;
    CollectNames(node->Left(), kind, oldName, found);
    CollectNames(node->Right(), kind, oldName, found);
    for (std::int32_t i = 0; i < node->Count(); ++i)
        CollectNames(node->Item(i), kind, oldName, found);
    if (node->Kind == kind && SameName(node->Name, oldName)) found.push_back(node);
}

// Moves the recorded source offsets of the tree behind the replacements
// (sorted by start) by the net length change in front of them, so that the
// prepared tree keeps pointing at its names in the changed text.
void ShiftPositions(TORXExprToken* node, const std::vector<TReplacement>& replacements,
                    const std::vector<std::int32_t>& changes) {
    if (node == nullptr) return;
    std::int64_t shift = 0;
    for (std::size_t i = 0; i < replacements.size() && replacements[i].end <= node->Position; ++i)
        shift += changes[i];
    node->Position = static_cast<std::int32_t>(node->Position + shift);
    ShiftPositions(node->Left(), replacements, changes);
    ShiftPositions(node->Right(), replacements, changes);
    for (std::int32_t i = 0; i < node->Count(); ++i)
        ShiftPositions(node->Item(i), replacements, changes);
}

}  // namespace

TORXCompiledExpr::TORXCompiledExpr() = default;

TORXCompiledExpr::~TORXCompiledExpr() { ClearTokens(); }

// ---- source ---------------------------------------------------------------------------------

void TORXCompiledExpr::StoreText(const std::string& text) {
    sourceText_ = text;
    sourceLength_ = static_cast<std::int32_t>(
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(INT32_MAX)));
}

void TORXCompiledExpr::SetText(const std::string& text) {
    if (text == sourceText_) return;
    StoreText(text);
    TextChanged();
}

// ---- prepare cycle ------------------------------------------------------------------------------

void TORXCompiledExpr::SetPrepared(bool prepared) {
    if (preparing_) return;
    struct TPreparingGuard {
        bool& flag;
        explicit TPreparingGuard(bool& f) : flag(f) { flag = true; }
        ~TPreparingGuard() { flag = false; }
    } guard(preparing_);
    if (prepared == prepared_) return;
    ClearTokens();
    adoptedTree_ = false;
    if (prepared) {
        TORXExprToken* root = Parse();
        if (root != nullptr) {
            SetRoot(root);
            try {
                Validate();
                AfterPrepare();
            } catch (...) {
                ClearTokens();
                throw;
            }
        }
    } else {
        AfterUnprepare();
    }
    prepared_ = prepared;
}

// ---- renaming --------------------------------------------------------------------------------------

void TORXCompiledExpr::RenameObject(std::uint8_t kind, const std::string& oldName,
                                    const std::string& newName) {
    // The offsets of an adopted tree belong to another text: the names are
    // found in a tree read from this expression's own text.
    if (adoptedTree_) Unprepare();
    Prepare();
    std::vector<TORXExprToken*> nodes;
    CollectNames(Root(), kind, oldName, nodes);
    if (nodes.empty()) return;

    // Copied nodes (the operand of a simple CASE in every condition) share
    // one position: each position is replaced once.
    std::vector<std::int32_t> positions;
    positions.reserve(nodes.size());
    for (TORXExprToken* node : nodes) positions.push_back(node->Position);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    // Plan every replacement on the unchanged text, then apply them from the
    // last to the first so that earlier positions stay valid.
    std::vector<TReplacement> replacements;
    bool allFound = true;
    for (const std::int32_t position : positions) {
        TReplacement replacement;
        if (position < 1 || position > sourceLength_ ||
            !PlanReplacement(sourceText_, position, oldName, newName, replacement) ||
            (!replacements.empty() && replacement.start < replacements.back().end)) {
            // The text does not spell the name there: it is left as written.
            allFound = false;
            continue;
        }
        replacements.push_back(std::move(replacement));
    }
    std::string text = sourceText_;
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it)
        text.replace(static_cast<std::size_t>(it->start - 1),
                     static_cast<std::size_t>(it->end - it->start), it->text);
    StoreText(text);
    if (allFound) {
        // The tree stays prepared and now matches the text.
        for (TORXExprToken* node : nodes) node->Name = newName;
        std::vector<std::int32_t> changes;
        changes.reserve(replacements.size());
        for (const TReplacement& r : replacements)
            changes.push_back(static_cast<std::int32_t>(r.text.size()) - (r.end - r.start));
        ShiftPositions(Root(), replacements, changes);
    } else {
        // The tree would no longer match the text: it is built again from
        // the text when next needed.
        Unprepare();
    }
}

// ---- compile errors ---------------------------------------------------------------------------------

void TORXCompiledExpr::RaiseCompileError(const std::string& message, std::int32_t line,
                                         std::int32_t column) {
    const std::int32_t reportedLine = errorLine_ != 0 ? errorLine_ : line;
    const std::int32_t reportedColumn = errorColumn_ != 0 ? errorColumn_ : column;
    throw EORXException::CreateAtPosition(
        errc::SqlCompile,
        FormatEngineMessage("An error was found in the %s at line %s and column %s (%s)",
                            {GetObjectTypeName(), IntegerToText(reportedLine),
                             IntegerToText(reportedColumn), message}),
        reportedLine, reportedColumn);
}

// ---- inherited operations -----------------------------------------------------------------------------

void TORXCompiledExpr::AssignTokens(const TORXExprToken* node) {
    TORXExpr::AssignTokens(node);
    if (node != nullptr) {
        const TORXExprToken* parent = node->Parent();
        StoreText(parent != nullptr ? parent->Text : std::string());
        prepared_ = true;
        adoptedTree_ = true;
    } else {
        StoreText(std::string());
        prepared_ = false;
        adoptedTree_ = false;
    }
}

std::int32_t TORXCompiledExpr::GetMemorySize() const {
    const std::int64_t size =
        static_cast<std::int64_t>(TORXExpr::GetMemorySize()) + TextMemorySize(sourceText_);
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

void TORXCompiledExpr::ReleaseTree(TORXExprToken* node) {
    if (node == nullptr) return;
    ReleaseTree(node->Left());
    ReleaseTree(node->Right());
    for (std::int32_t i = 0; i < node->Count(); ++i) ReleaseTree(node->Item(i));
    ReleaseToken(node);
}

void TORXCompiledExpr::ClearTokens() {
    // Ownership as recorded with the root: a destructor reaching here cannot
    // ask a derived OwnsTokens, and a borrowed tree (a derived table's, which
    // its statement frees and releases) may already be gone.
    if (RootOwned() && Root() != nullptr) ReleaseTree(Root());
    TORXExpr::ClearTokens();
}

namespace {

bool HoldsBoundDerivedTable(const TORXExprToken* node) {
    if (node == nullptr) return false;
    if (node->Kind == tkTableReference && node->Code == clDerivedTable && node->Option != 0)
        return true;
    if (HoldsBoundDerivedTable(node->Left()) || HoldsBoundDerivedTable(node->Right())) return true;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (HoldsBoundDerivedTable(node->Item(i))) return true;
    return false;
}

}  // namespace

void TORXCompiledExpr::Assign(const TORXExpr& other) {
    if (&other == this) return;
    const auto* compiled = dynamic_cast<const TORXCompiledExpr*>(&other);
    if (compiled != nullptr && HoldsBoundDerivedTable(other.Root())) {
        ClearTokens();
        prepared_ = false;
        adoptedTree_ = false;
    } else {
        TORXExpr::Assign(other);
        if (compiled != nullptr) {
            prepared_ = compiled->prepared_;
            adoptedTree_ = compiled->adoptedTree_;
        }
    }
    if (compiled != nullptr) {
        sourceText_ = compiled->sourceText_;
        sourceLength_ = compiled->sourceLength_;
    }
}

bool TORXCompiledExpr::SameExpr(const TORXExpr& other) const {
    const auto* compiled = dynamic_cast<const TORXCompiledExpr*>(&other);
    // Two missing trees say nothing about the texts behind them: unprepared
    // expressions compare by their texts.
    const bool anyTree = Root() != nullptr || other.Root() != nullptr;
    if ((anyTree || compiled == nullptr) && TORXExpr::SameExpr(other)) return true;
    if (compiled == nullptr || (prepared_ && compiled->prepared_ && anyTree)) return false;
    return SameSourceText(sourceText_, compiled->sourceText_);
}

void TORXCompiledExpr::WriteToStream(TORXMemoryStream& stream) { stream.WriteString(sourceText_); }

void TORXCompiledExpr::ReadFromStream(TORXMemoryStream& stream) {
    // The stream hands out what remains when a stored length runs past its
    // end; a stored text cut short that way would still read as a valid but
    // different text, so such a length (or a negative one) is refused.
    const std::int64_t remaining =
        static_cast<std::int64_t>(stream.Size()) - static_cast<std::int64_t>(stream.Position());
    if (remaining >= 4) {
        const std::uint8_t* p = stream.Memory() + stream.Position();
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(p[i]) << (8 * i);
        const auto stored = static_cast<std::int32_t>(bits);
        if (stored < 0 || stored > remaining - 4)
            RaiseEngineError(errc::Corrupt,
                             FormatEngineMessage("The %s %s is corrupt (%s)",
                                                 {GetObjectTypeName(), "stream",
                                                  "the text is longer than the data"}));
    }
    const std::string text = stream.ReadString();
    if (text == sourceText_) return;
    StoreText(text);
    Unprepare();
}

// ---- overridable operations: behaviour here ------------------------------------------------------------

TORXExprToken* TORXCompiledExpr::Parse() { return nullptr; }

void TORXCompiledExpr::Validate() {}

std::string TORXCompiledExpr::GetDefaultDatabaseName(const TORXExprToken* node) {
    const TORXExprToken* source = FirstSourceOfEnclosingQuery(node);
    return source != nullptr ? source->DatabaseName : std::string();
}

std::string TORXCompiledExpr::GetDefaultSchemaName(const TORXExprToken* node) {
    const TORXExprToken* source = FirstSourceOfEnclosingQuery(node);
    return source != nullptr ? source->SchemaName : std::string();
}

std::string TORXCompiledExpr::GetDefaultTableName(const TORXExprToken* node) {
    const TORXExprToken* source = FirstSourceOfEnclosingQuery(node);
    return source != nullptr ? source->Name : std::string();
}

void TORXCompiledExpr::UseDatabase(TORXExprToken*) {}
void TORXCompiledExpr::EndUseDatabase(TORXExprToken*) {}
void TORXCompiledExpr::ExpandSelectWildcard(TORXExprToken*, TORXExprToken*, std::int32_t,
                                            TORXExprToken*) {}
void TORXCompiledExpr::ExpandTableColumns(TORXExprToken*, TORXExprToken*) {}
void TORXCompiledExpr::AcquireDatabaseReference(TORXExprToken*) {}
void TORXCompiledExpr::ReleaseDatabaseReference(TORXExprToken*) {}

TORXExprToken* TORXCompiledExpr::GetFunctionParam(const std::string&, std::int32_t) {
    return nullptr;
}

TORXExprToken* TORXCompiledExpr::GetProcedureParam(const std::string&, std::int32_t) {
    return nullptr;
}

bool TORXCompiledExpr::SourceHasColumn(TORXExprToken*, TORXExprToken*) { return false; }
void TORXCompiledExpr::BindReference(TORXExprToken*, std::uint8_t) {}
void TORXCompiledExpr::ReleaseToken(TORXExprToken*) {}
bool TORXCompiledExpr::IsTextIndexedColumn(TORXExprToken*) { return false; }

void TORXCompiledExpr::ResolveRowReference(TORXExprToken* row) {
    if (row != nullptr) row->Code = 0;
}

void TORXCompiledExpr::TableReferenced(TORXExprToken*) {}
void TORXCompiledExpr::ColumnReferenced(TORXExprToken*) {}
void TORXCompiledExpr::FunctionReferenced(TORXExprToken*) {}
void TORXCompiledExpr::ProcedureReferenced(TORXExprToken*) {}
std::int32_t TORXCompiledExpr::GetSourceRowSize() { return 0; }
std::int32_t TORXCompiledExpr::GetSourceRowCount() { return 0; }
std::string TORXCompiledExpr::GetSourceTableName() { return {}; }

void TORXCompiledExpr::AnalyzeCondition(TORXExprToken* node, bool) {
    if (node == nullptr) return;
    node->AccessMethod = 0;
    node->EstimatedCount = 0;
    node->EstimatedCost = 0;
    node->ScanName.clear();
    node->HintColumn.clear();
}

void TORXCompiledExpr::TextChanged() { Unprepare(); }
void TORXCompiledExpr::AfterPrepare() {}
void TORXCompiledExpr::AfterUnprepare() {}

std::string TORXCompiledExpr::BuildText(const TORXExprToken*, bool, bool, bool) { return {}; }

void TORXCompiledExpr::ReleaseReferences() {}

}  // namespace halvo
