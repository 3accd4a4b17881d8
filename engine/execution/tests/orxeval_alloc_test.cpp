// Evaluating a prepared condition row after row allocates nothing once every
// node has its value. Counted through the sanitizer
// allocator's hooks, so the test runs in the sanitizer build only.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "local_test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HALVO_ASAN 1
#endif

#ifdef HALVO_ASAN
// The sanitizer runtime's hook interface (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
#endif

namespace halvo::test {
namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

#ifdef HALVO_ASAN
void CountMalloc(const volatile void*, std::size_t) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
void IgnoreFree(const volatile void*) {}

// The runtime keeps every hook installed (a null pair installs nothing), so
// the counting hook is installed once for all tests of the program.
void InstallCountingHooks() {
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree);
        return true;
    }();
    (void)installed;
}

// Allocations made by f.
template <class F>
long CountAllocations(F f) {
    const long before = allocations.load();
    counting = true;
    f();
    counting = false;
    return allocations.load() - before;
}
#endif

// Column references read the current row's values.
class TRowReference : public TORXReferenceValue {
public:
    explicit TRowReference(TORXValue& target) : target_(target) {
        SetDataType(target.GetDataType());
        SetSubType(target.GetSubType());
    }
    TORXValue& GetReferencedValue() const override { return target_; }

private:
    TORXValue& target_;
};

class TRowEvaluator : public TORXExprEvaluator {
public:
    explicit TRowEvaluator(std::vector<std::unique_ptr<TORXContainedValue>>& row)
        : TORXExprEvaluator(true), row_(row) {}
    void PrepareTokenValue(TORXExprToken* node) override {
        if (!node->Value && node->Kind == tkColumnReference) {
            node->Value = std::make_unique<TRowReference>(*row_[static_cast<std::size_t>(node->Ordinal)]);
            return;
        }
        TORXExprEvaluator::PrepareTokenValue(node);
    }

private:
    std::vector<std::unique_ptr<TORXContainedValue>>& row_;
};

TEST(EvaluatorAllocations, RowsAfterTheFirstAllocateNothing) {
#ifndef HALVO_ASAN
    GTEST_SKIP() << "allocation counting needs the sanitizer allocator";
#else
    std::vector<std::unique_ptr<TORXContainedValue>> row;
    for (std::int32_t type : {dtInteger, dtInteger, dtInteger, dtChar}) {
        row.push_back(std::make_unique<TORXContainedValue>());
        row.back()->SetDataType(type);
        row.back()->SetDataLength(20);
    }
    TStubCompiledExpr expr(EvalCatalog(), TStubTextKind::Expression);
    expr.DefaultTable = "T";
    ASSERT_EQ(expr.PrepareText("a + b*2 > c AND s LIKE 'x%' OR SUBSTRING(s FROM 2 FOR 3) = 'abc'"), "");
    TRowEvaluator evaluator(row);
    evaluator.PrepareTree(expr.Root());
    InstallCountingHooks();
    // The first pass creates the node values (a node skipped by a short
    // circuit gets its value on the first row that reaches it); the second
    // pass is counted.
    long matches = 0;
    for (const bool counted : {false, true}) {
        for (std::int32_t i = 0; i < 1000; ++i) {
            row[0]->SetAsInteger(i);
            row[1]->SetAsInteger(i % 7 - 3);
            row[2]->SetAsInteger(i / 2);
            row[3]->SetAsString(i % 3 == 0 ? "xabcdefghijklmnopqr" : (i % 3 == 1 ? "yabc" : ""));
            counting = counted;
            evaluator.EvaluateNode(expr.Root());
            counting = false;
            if (counted && !expr.Root()->Value->IsNull() && expr.Root()->Value->GetAsBoolean()) ++matches;
        }
    }
    evaluator.ReleaseTree(expr.Root());
    EXPECT_GT(matches, 0);
    EXPECT_EQ(allocations.load(), 0);
#endif
}

TEST(EvaluatorAllocations, ColumnsReadFromTheContextRowAllocateNothing) {
#ifndef HALVO_ASAN
    GTEST_SKIP() << "allocation counting needs the sanitizer allocator";
#else
    TORXLocalExprEvaluator evaluator(true);
    TORXEvaluatorContext context;
    TORXContextGuard guard(evaluator, &context);
    TRowOfT row;
    context.RowValues = row.values.get();
    TStubCompiledExpr expr(EvalCatalog(), TStubTextKind::Expression);
    expr.DefaultTable = "T";
    ASSERT_EQ(expr.PrepareText("a + b * 2 > c"), "");
    evaluator.PrepareTree(expr.Root());
    row.Set(1, 2, 3);
    evaluator.EvaluateNode(expr.Root());
    InstallCountingHooks();
    long matches = 0;
    const long counted = CountAllocations([&] {
        for (std::int32_t i = 0; i < 1000; ++i) {
            row.Set(i, i % 7 - 3, i / 2);
            evaluator.EvaluateNode(expr.Root());
            if (expr.Root()->Value->GetAsBoolean()) ++matches;
        }
    });
    evaluator.ReleaseTree(expr.Root());
    EXPECT_GT(matches, 0);
    EXPECT_EQ(counted, 0);
#endif
}

TEST(EvaluatorAllocations, ABlockOfTenVariablesAllocatesOnlyItsFreshValues) {
#ifndef HALVO_ASAN
    GTEST_SKIP() << "allocation counting needs the sanitizer allocator";
#else
    TORXLocalExprEvaluator evaluator(true);
    TNodes nodes;
    std::vector<TORXExprToken*> variables;
    for (std::int32_t i = 0; i < 10; ++i) {
        variables.push_back(nodes.Typed(tkVariable, 0, "v" + std::to_string(i), dtInteger));
        evaluator.PrepareTokenValue(variables.back());
    }
    const auto block = [&] {
        for (TORXExprToken* v : variables) {
            evaluator.PushValue(v);
            evaluator.PrepareTokenValue(v);
        }
        for (auto v = variables.rbegin(); v != variables.rend(); ++v) evaluator.PopValue(*v);
    };
    block();  // the stack reaches its size once
    InstallCountingHooks();
    const long perValue = CountAllocations([&] { auto value = std::make_unique<TORXVariableValue>(variables[0]); });
    EXPECT_GT(perValue, 0);
    EXPECT_EQ(CountAllocations(block), 10 * perValue);
#endif
}

}  // namespace
}  // namespace halvo::test
