// Test owners of row values: a row owner that keeps large values in a map and
// counts its calls, and a table whose computed "Total" is Price * Quantity,
// evaluated by the owner and counted.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "catalog_table_fixture.h"
#include "orxcommon_stream.h"
#include "orxrow.h"

namespace halvo::testing {

class TTestRowValues : public TORXRowValues {
public:
    using TORXRowValues::TORXRowValues;

    void ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) override {
        ++reads;
        lastCompressed = compressed;
        const TORXBytes& bytes = blobs.at(firstBlock);
        target.Seek(soFromBeginning, 0);
        target.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                   std::int32_t, TORXMemoryStream& source) override {
        ++writes;
        lastVersion = rowVersion;
        if (firstBlock == 0) firstBlock = nextBlock++;
        TORXBytes& bytes = blobs[firstBlock];
        bytes.assign(source.Memory(), source.Memory() + source.Size());
        length = source.Size();
    }
    // Total := Price * Quantity, both read through this row's values.
    void EvaluateComputed(TORXExprToken& token) override {
        ++evaluations;
        auto result = std::make_unique<TORXContainedValue>();
        result->SetDataType(dtInteger);
        const std::int32_t price = (*this)[priceIndex].GetAsInteger();
        const std::int32_t quantity = (*this)[quantityIndex].GetAsInteger();
        result->SetAsInteger(price * quantity);
        token.Value = std::move(result);
    }

    std::map<std::int32_t, TORXBytes> blobs;
    std::int32_t nextBlock = 1;
    std::int32_t reads = 0;
    std::int32_t writes = 0;
    std::int32_t evaluations = 0;
    std::int32_t lastVersion = 0;
    bool lastCompressed = false;
    std::int32_t priceIndex = 0;
    std::int32_t quantityIndex = 0;
};

// A table with its columns laid out and a row buffer of its row size.
struct TRowFixture : TTableFixture {
    explicit TRowFixture(bool inCatalog = true) : TTableFixture(inCatalog) {}
    // Lays the columns out and makes the row values over a fresh buffer.
    TTestRowValues& Make() {
        table.columns.RebuildLayout();
        table.columns.RebuildDependentColumns();
        buffer.SetSize(table.columns.RowSize());
        std::memset(buffer.Memory(), 0, static_cast<std::size_t>(buffer.Size()));
        values = std::make_unique<TTestRowValues>(table.columns, &buffer);
        return *values;
    }
    // The bytes of the buffer from an offset.
    TORXBytes Bytes(std::int32_t offset, std::int32_t count) const {
        return TORXBytes(buffer.Memory() + offset, buffer.Memory() + offset + count);
    }
    TORXMemoryStream buffer;
    std::unique_ptr<TTestRowValues> values;
};

}  // namespace halvo::testing
