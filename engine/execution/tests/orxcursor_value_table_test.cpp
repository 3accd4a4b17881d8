// Cursor values over stored tables: FROM sources open their cursors through
// the context's database catalog, and the joined-row iteration walks real
// local cursors, skipping the rows deleted from a frozen row set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_edit_fixture.h"
#include "local_test_support.h"
#include "orxcursor_value.h"

namespace halvo::testing {
namespace {

using halvo::test::TNodes;

TEST(CursorValueTables, SourcesOpenThroughTheCatalogAndJoinOverLiveRows) {
    TEditDatabase db;
    TORXTableManager& t = db.OpenT();
    TORXTableManager& d = db.Open(db.CreateTable("D", [](TTableDefinition& def) { def.Column("Id", dtInteger); }));
    InsertRows(*db.Cursor(t), {{1, "ann", 0}, {2, "bob", 0}, {3, "cy", 0}});
    {
        auto cursor = d.OpenCursor("D", false, false, false);
        auto row = cursor->NewRow();
        for (const std::int32_t id : {10, 20}) {
            cursor->InitializeRow(*row);
            ValueOf(*row, "Id").SetAsInteger(id);
            row->RowValues().RowValue(ColumnOf(*cursor, "Id")).SetModified(true);
            cursor->InsertRow(*row);
        }
    }
    TORXEvaluatorContext context;
    context.SetDatabase(&db);
    TORXContextGuard installed(db.localEvaluator, &context);
    TNodes nodes;
    TORXExprToken* from = nodes.Add(tkClause);
    auto source = [&](const std::string& name) {
        TORXExprToken* node = nodes.Add(tkTableReference, 0, from);
        node->Name = name;
        for (int i = 0; i < 3; ++i) nodes.Add(tkClause, 0, node);
        db.localEvaluator.PrepareTokenValue(node);
        return node;
    };
    TORXExprToken* outer = source("D");
    TORXExprToken* inner = source("T");
    nodes.Add(tkJoin, clCommaJoin, outer->Item(2))->Target = inner;
    db.localEvaluator.OpenTableValue(outer);
    db.localEvaluator.OpenTableValue(inner);
    auto& outerValue = static_cast<TORXCursorValue&>(*outer->Value);
    auto& innerValue = static_cast<TORXCursorValue&>(*inner->Value);
    EXPECT_EQ(outerValue.GetAsInteger(), 10);
    EXPECT_EQ(innerValue.GetAsInteger(), 1);  // T's first column, K

    // The inner rows as an UPDATE walks them: frozen, one deleted meanwhile.
    static_cast<TORXLocalCursor*>(innerValue.Cursor())->FreezeVisibleRows(true);
    {
        auto other = db.Cursor(t);
        other->SetToRowNumber(2);
        auto row = other->NewRow();
        other->GetCurrentRow(*row, true);
        other->DeleteRow(*row);
    }
    std::vector<std::string> rows;
    bool cont = true;
    for (bool ok = outerValue.FirstJoinedRow(false, cont); ok; ok = outerValue.NextJoinedRow(false, cont))
        rows.push_back(std::to_string(outerValue.GetAsInteger()) + "/" + std::to_string(innerValue.GetAsInteger()));
    EXPECT_EQ(rows, (std::vector<std::string>{"10/1", "10/3", "20/1", "20/3"}));
    // The values give their cursors back before the managers close.
    outer->Value.reset();
    inner->Value.reset();
}

}  // namespace
}  // namespace halvo::testing
