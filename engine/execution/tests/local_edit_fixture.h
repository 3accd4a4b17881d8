// Local cursors over stored tables for the row-editing and key tests: a
// database session whose table managers hand out real local cursors and
// evaluate filters with the local evaluator, a table "T" (K Integer primary
// key, Name VarChar(20) with the plain index ByName, Grp Integer without an
// index), and helpers to read and write the row values by column name.
//
//   TEditDatabase db;                    // TEditDatabase other(db): a second session
//   TORXTableManager& m = db.OpenT();    // creates T and opens its manager
//   auto cursor = db.Cursor(m, "ByName");
#pragma once

#include <memory>
#include <string>

#include "orxexec_factory.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"
#include "table_manager_fixture.h"

namespace halvo::testing {

class TEditDatabase : public TTableDatabase {
public:
    TEditDatabase() { Quick(); }
    explicit TEditDatabase(TEditDatabase& other) : TTableDatabase(other) { Quick(); }
    ~TEditDatabase() override {
        // The managers use the evaluator while they close.
        try {
            managers.CloseKeptOpenManagers();
        } catch (...) {
        }
        managers.FreeManagers();
    }

    TORXExecutionFactory& ExecutionFactory() override { return localFactory; }
    TORXStorageEvaluator& Evaluator() override { return localEvaluator; }

    TORXBaseTable& CreateT() {
        return CreateTable("T", [](TTableDefinition& d) {
            d.Column("K", dtInteger);
            d.Column("Name", dtChar, 20);
            d.Column("Grp", dtInteger);
            d.PrimaryKey("PK", {"K"});
            d.Index("ByName", {"Name"});
        });
    }
    TORXTableManager& OpenT() { return Open(CreateT()); }

    // A cursor in natural order (index empty) or on the named index.
    std::unique_ptr<TORXLocalCursor> Cursor(TORXTableManager& manager, const std::string& index = "",
                                            bool readOnly = false) {
        std::unique_ptr<TORXCursor> cursor = manager.OpenCursor("T", readOnly, false, !index.empty());
        auto* local = dynamic_cast<TORXLocalCursor*>(cursor.get());
        if (local == nullptr) throw std::logic_error("not a local cursor");
        cursor.release();
        std::unique_ptr<TORXLocalCursor> result(local);
        if (!index.empty()) result->SetActiveIndex(IndexNumber(manager.BaseTable(), index));
        return result;
    }

    TORXLocalExecutionFactory localFactory;
    TORXLocalExprEvaluator localEvaluator{true};

private:
    // Row-lock conflicts fail after two short retries.
    void Quick() {
        session.retryCount = 2;
        session.waitTime = 1;
    }
};

// The position of a column among the cursor's columns.
inline std::int32_t ColumnOf(TORXCursor& cursor, const std::string& name) {
    for (std::int32_t i = 0; i < cursor.Columns().Count(); ++i)
        if (cursor.Columns().Column(i)->Name() == name) return i;
    throw std::logic_error("no column " + name);
}

inline TORXValue& ValueOf(TORXCursorRow& row, const std::string& name) {
    return *row.RowValues().GetValue(ColumnOf(row.Cursor(), name));
}

// Sets the value and marks it modified, as an editing client does.
inline void Put(TORXCursorRow& row, const std::string& name, std::int32_t value) {
    ValueOf(row, name).SetAsInteger(value);
    row.RowValues().RowValue(ColumnOf(row.Cursor(), name)).SetModified(true);
}
inline void Put(TORXCursorRow& row, const std::string& name, const std::string& value) {
    ValueOf(row, name).SetAsString(value);
    row.RowValues().RowValue(ColumnOf(row.Cursor(), name)).SetModified(true);
}

// Inserts rows (K, Name, Grp) through the cursor.
inline void InsertRows(TORXLocalCursor& cursor,
                       std::initializer_list<std::tuple<std::int32_t, const char*, std::int32_t>> rows) {
    for (const auto& [k, name, grp] : rows) {
        auto row = cursor.NewRow();
        cursor.InitializeRow(*row);
        Put(*row, "K", k);
        Put(*row, "Name", std::string(name));
        Put(*row, "Grp", grp);
        cursor.InsertRow(*row);
    }
}

// The K of the cursor's current row (0 without one).
inline std::int32_t CurrentK(TORXLocalCursor& cursor) {
    auto row = cursor.NewRow();
    cursor.GetCurrentRow(*row, false);
    const TORXValue& k = ValueOf(*row, "K");
    return k.IsNull() ? 0 : k.GetAsInteger();
}

}  // namespace halvo::testing
