// Helpers of the local evaluator tests: hand-built syntax trees (nodes made
// and freed together), the text of an error, a fake FROM source and a fake
// sub-query value, and a table "T" (a, b, c Integer) whose row values the
// tests fill.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxlocal_eval.h"
#include "row_test_owner.h"

namespace halvo::test {

// Nodes that live as long as the object: every node hangs under one clause
// (directly or under another node), and the tree is freed at the end.
class TNodes {
public:
    TNodes() : root_(new TORXExprToken(tkClause, 0)) {}
    // A node added under parent (the root when none).
    TORXExprToken* Add(std::uint8_t kind, std::uint8_t code = 0, TORXExprToken* parent = nullptr) {
        auto* node = new TORXExprToken(kind, code);
        (parent != nullptr ? parent : root_.get())->AddItem(node);
        return node;
    }
    // A typed node with a name.
    TORXExprToken* Typed(std::uint8_t kind, std::uint8_t code, const std::string& name,
                         std::int32_t type, std::int32_t length = 0,
                         TORXExprToken* parent = nullptr) {
        TORXExprToken* node = Add(kind, code, parent);
        node->Name = name;
        node->DataType = type;
        node->Length = length;
        return node;
    }
    // An Integer constant.
    TORXExprToken* Integer(std::int64_t value, TORXExprToken* parent = nullptr) {
        TORXExprToken* node = Add(tkConstant, 0, parent);
        node->DataType = dtInteger;
        node->Text = std::to_string(value);
        return node;
    }
    // An Integer constant that the caller attaches (as an operand).
    static TORXExprToken* Operand(std::int64_t value) {
        auto* node = new TORXExprToken(tkConstant, 0);
        node->DataType = dtInteger;
        node->Text = std::to_string(value);
        return node;
    }
    TORXExprToken* Root() const { return root_.get(); }

private:
    TORXTokenTree root_;
};

// "<code>: <message>" of an engine error, "runtime: <text>" of a plain one,
// empty when f raises nothing.
inline std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return std::to_string(e.ErrorCode()) + ": " + e.ErrorMessage();
    } catch (const EORXRuntimeError& e) {
        return std::string("runtime: ") + e.what();
    }
    return {};
}

// A FROM source's value whose current row the test chooses.
class TFakeSourceValue : public TORXContainedValue, public TORXRowSourceValue {
public:
    TORXRowValues* CurrentRowValues() const override { return Row; }
    TORXRowValues* Row = nullptr;
};

// A sub-query value whose current result row holds the given integers.
class TFakeQueryValue : public TORXContainedValue, public TORXQueryRowSource {
public:
    explicit TFakeQueryValue(std::initializer_list<std::int32_t> columns) {
        for (std::int32_t c : columns) {
            auto* value = new TORXContainedValue();
            value->SetDataType(dtInteger);
            value->SetAsInteger(c);
            columns_.AddValue(value);
        }
    }
    std::int32_t ResultColumnCount() const override { return columns_.GetCount(); }
    TORXValue& ResultColumn(std::int32_t index) const override { return columns_[index]; }

private:
    TORXValues columns_;
};

// The table T (a, b, c Integer) and one row of it.
struct TRowOfT : halvo::testing::TRowFixture {
    TRowOfT() {
        Add("a", dtInteger);
        Add("b", dtInteger);
        Add("c", dtInteger);
        Make();
    }
    void Set(std::int32_t a, std::int32_t b, std::int32_t c) {
        (*values)[0].SetAsInteger(a);
        (*values)[1].SetAsInteger(b);
        (*values)[2].SetAsInteger(c);
    }
};

}  // namespace halvo::test
