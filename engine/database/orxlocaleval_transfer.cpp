// IMPORT TABLE and EXPORT TABLE: the handlers that read the statement's
// clauses and call the current database's import or export. A failure is
// logged once under the statement's request code (IMPORT 126, EXPORT 127)
// and propagates.
//
// Node layout read here (counted from 0): 0 the table (schema-qualified
// when written so), 1 the file name, 2 the store, 3 the column list or
// nil, 4 the ENCODING clause (its option: -1 AUTO, 0 ANSI, 1 UNICODE),
// 5 DELIMITER CHAR, 6 QUOTE CHAR, 7 DATE FORMAT, 8 TIME FORMAT (its items:
// the AM and PM texts), 9 DECIMAL CHAR, 10 the BOOLEAN clause (its items:
// the true and false texts), 11 USE or INCLUDE HEADERS, 12 MAX ROWS; the
// statement's own option is the format (0 DELIMITED, 1 XML). Every clause
// is an expression; a character clause uses the first character of its
// text (DELIMITER CHAR ';;' delimits with ';').
#include <string>
#include <vector>

#include "orxconsts.h"
#include "orxexpr.h"
#include "orxlocaldb.h"
#include "orxlocaleval.h"

namespace halvo {

namespace {

TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index < node->Count() ? node->Item(index) : nullptr;
}

void ReadText(TORXLocalSessionEvaluator& evaluator, TORXExprToken* clause, std::string& text) {
    evaluator.ClauseText(clause, text);
}

void ReadChar(TORXLocalSessionEvaluator& evaluator, TORXExprToken* clause, char& c) {
    std::string text;
    if (evaluator.ClauseText(clause, text) && !text.empty()) c = text[0];
}

void Transfer(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool import) {
    TORXLocalDatabaseManager::TORXTextTransfer transfer;
    if (const TORXExprToken* table = ItemOf(&statement, 0)) {
        transfer.SchemaName = table->SchemaName;
        transfer.TableName = table->Name;
    }
    if (const TORXExprToken* file = ItemOf(&statement, 1)) transfer.FileName = file->Name;
    if (const TORXExprToken* store = ItemOf(&statement, 2)) transfer.StoreName = store->Name;
    if (const TORXExprToken* columns = ItemOf(&statement, 3))
        for (std::int32_t i = 0; i < columns->Count(); ++i)
            if (columns->Item(i) != nullptr) transfer.Columns.push_back(columns->Item(i)->Name);
    if (const TORXExprToken* encoding = ItemOf(&statement, 4)) transfer.Encoding = encoding->Option;
    ReadChar(evaluator, ItemOf(&statement, 5), transfer.Delimiter);
    ReadChar(evaluator, ItemOf(&statement, 6), transfer.QuoteChar);
    ReadText(evaluator, ItemOf(&statement, 7), transfer.DateFormat);
    if (TORXExprToken* time = ItemOf(&statement, 8)) {
        ReadText(evaluator, time, transfer.TimeFormat);
        ReadText(evaluator, ItemOf(time, 0), transfer.AmText);
        ReadText(evaluator, ItemOf(time, 1), transfer.PmText);
    }
    ReadChar(evaluator, ItemOf(&statement, 9), transfer.DecimalChar);
    if (TORXExprToken* texts = ItemOf(&statement, 10)) {
        ReadText(evaluator, ItemOf(texts, 0), transfer.TrueText);
        ReadText(evaluator, ItemOf(texts, 1), transfer.FalseText);
    }
    transfer.Headers = ItemOf(&statement, 11) != nullptr;
    evaluator.ClauseInteger(ItemOf(&statement, 12), transfer.MaxRows);
    transfer.Format = statement.Option;
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    if (import)
        db.ImportTable(transfer);
    else
        db.ExportTable(transfer);
}

}  // namespace

void TORXLocalSessionEvaluator::RegisterTransferHandlers() {
    RegisterStatement(stImportTable, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) { Transfer(e, s, true); });
    RegisterStatement(stExportTable, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) { Transfer(e, s, false); });
}

}  // namespace halvo
