// The expression evaluator: computes the value of a validated syntax tree
// node by node. Every node owns one value (TORXExprToken::Value) whose type
// the validater fixed; evaluating a node fills that value from its
// children's values, so afterwards the root's value holds the result.
//
// This is the engine-neutral base: dispatch through three tables filled once
// per evaluator (operators, predicates, built-in functions), the NULL rules
// of both NULL settings, arithmetic, comparisons, logic with short circuit,
// the predicates and every built-in function that needs neither a table, a
// cursor nor the session. What does need them (aggregate accumulation,
// sub-queries, EXISTS, CONTAINS, cursor and session functions, stored
// function calls, binding of references) is a virtual operation that does
// nothing here and that a subclass overrides; the tables call through the
// virtual operations, so a subclass's overrides are what they reach.
//
// Ownership: the evaluator owns nothing of a tree. PrepareTree leaves values
// to be created on first evaluation; ReleaseTree frees every node's value.
// One evaluator belongs to one session and one thread; the values live in
// the nodes of one compiled statement.
//
// Failures: conversion and range errors of the value setters (1011) and of
// the format parsers (1400) propagate; a node that raised keeps whatever its
// value held, and its parent's value is unchanged. Division and MOD by zero
// and the failing mathematical functions give NULL instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "orxexpr.h"
#include "orxvalue.h"

namespace halvo {

// The value of a CAST to a type with a declared size: text longer than the
// size is cut to it (silently, since raising on truncation is off).
class TORXCastContainedValue : public TORXContainedValue {
public:
    bool ChecksDeclaredLength() const override { return true; }
};

class TORXExprEvaluator {
public:
    using THandler = void (TORXExprEvaluator::*)(TORXExprToken* node);

    explicit TORXExprEvaluator(bool standardNullBehavior);
    virtual ~TORXExprEvaluator();

    TORXExprEvaluator(const TORXExprEvaluator&) = delete;
    TORXExprEvaluator& operator=(const TORXExprEvaluator&) = delete;

    bool StandardNullBehavior() const { return standardNullBehavior_; }

    // Slots in their order. "Empty" ones do nothing here.
    // 0: a new value for the node (a cut-to-size value for a sized CAST).
    virtual std::unique_ptr<TORXValue> CreateTokenValue(TORXExprToken* node);
    // 1: gives a node without a value one of its own type; a literal holds
    // its text, every other value starts NULL.
    virtual void PrepareTokenValue(TORXExprToken* node);
    // 2: evaluates every item of a list; NULL when any item is (standard
    // NULL behaviour), else not NULL.
    virtual void EvaluateList(TORXExprToken* node);
    // 3 to 5: empty.
    virtual void EvaluateSubquery(TORXExprToken* node);
    virtual void OpenTableValue(TORXExprToken* node);
    virtual void EvaluateRoutineCall(TORXExprToken* node);
    // 6 to 11: one accumulation step of an aggregate per row; empty.
    virtual void AggregateCount(TORXExprToken* node);
    virtual void AggregateList(TORXExprToken* node);
    virtual void AggregateMax(TORXExprToken* node);
    virtual void AggregateMin(TORXExprToken* node);
    virtual void AggregateSum(TORXExprToken* node);
    virtual void AggregateSumOfSquares(TORXExprToken* node);
    // 12 to 14: empty.
    virtual void EvaluateInSubquery(TORXExprToken* left, std::int32_t compareLength,
                                    TORXExprToken* predicate, TORXExprToken* subquery);
    virtual void EvaluateExists(TORXExprToken* argument, TORXExprToken* node);
    virtual void EvaluateContains(TORXExprToken* left, TORXExprToken* right,
                                  TORXExprToken* predicate);
    // 15: empty. 16: answers FALSE.
    virtual void FunctionErrorInfo(TORXExprToken* node);
    virtual void FunctionAborted(TORXExprToken* node);
    // 17 to 26: empty.
    virtual void EvaluateCursorFunction(TORXExprToken* node);
    virtual void EvaluateStatementFunction(TORXExprToken* node);
    virtual void FunctionCardinality(TORXExprToken* node);
    virtual void FunctionCurrentComputer(TORXExprToken* node);
    virtual void FunctionCurrentDatabase(TORXExprToken* node);
    virtual void FunctionCurrentUser(TORXExprToken* node);
    virtual void FunctionCurrentVersion(TORXExprToken* node);
    virtual void FunctionInTransaction(TORXExprToken* node);
    virtual void FunctionLoadingUpdates(TORXExprToken* node);
    virtual void FunctionOperation(TORXExprToken* node);
    // 27: called on each node after its children were prepared; empty.
    virtual void PrepareTokenHook(TORXExprToken* node);
    // 28: prepares the operands and items, then slot 27 on the node.
    virtual void PrepareTreeNode(TORXExprToken* node);
    // 29: releases the operands and items, then slot 30 on the node.
    virtual void ReleaseTreeNode(TORXExprToken* node);
    // 30: frees the node's value.
    virtual void ReleaseTokenValue(TORXExprToken* node);
    // 32: EvaluateNode for a node that may be missing.
    virtual void EvaluateToken(TORXExprToken* node);

    // Slots 28 and 29 on a tree that may be missing.
    void PrepareTree(TORXExprToken* root);
    void ReleaseTree(TORXExprToken* root);
    // Evaluates the node; afterwards its value holds the result.
    void EvaluateNode(TORXExprToken* node);
    // Starts every running sum of the tree again from NULL; an execution
    // calls it before its first row, so that a statement run twice counts
    // from the beginning both times.
    void ClearRunningValues(TORXExprToken* root);

    // RAND's generator; seeded from the system's entropy at construction.
    void SeedRandom(std::uint64_t seed) { random_.seed(seed); }

protected:
    // Table filling, called once by the constructor.
    void FillOperatorTable();
    void FillPredicateTable();
    void FillFunctionTable();

    // The node's value, created when missing.
    TORXValue& ValueOf(TORXExprToken* node);
    // Evaluates the node and gives its value. A node of a kind without an
    // evaluation step of its own (literal, reference) that has its value
    // already is left alone without a call.
    TORXValue& Evaluated(TORXExprToken* node) {
        if (!node->Value || HasEvaluationStep(node->Kind)) EvaluateNode(node);
        return *node->Value;
    }
    static bool HasEvaluationStep(std::uint8_t kind) {
        constexpr std::uint64_t kSteps = (1ull << tkBinaryOperator) | (1ull << tkUnaryOperator) |
                                         (1ull << tkPredicate) | (1ull << tkFunctionCall) |
                                         (1ull << tkQuery) | (1ull << tkRowValue) |
                                         (1ull << tkTableReference);
        return kind < 64 && ((kSteps >> kind) & 1) != 0;
    }
    // Whether a NULL operand makes the result NULL (standard behaviour).
    bool NullGivesNull(const TORXValue& value) const {
        return standardNullBehavior_ && value.IsNull();
    }
    // The value's text without copying when it is a character or large
    // object value; others are converted into scratch.
    static std::string_view TextOf(const TORXValue& value, std::string& scratch);
    static void SetBoolean(TORXExprToken* node, bool result);
    static void SetNullResult(TORXExprToken* node) { node->Value->SetNull(true); }

    // ---- operators (orxeval.cpp) ----
    void OperatorAdd(TORXExprToken* node);
    void OperatorSubtract(TORXExprToken* node);
    void OperatorMultiply(TORXExprToken* node);
    void OperatorDivide(TORXExprToken* node);
    void OperatorMod(TORXExprToken* node);
    void OperatorNegate(TORXExprToken* node);
    void OperatorIntervalDifference(TORXExprToken* node);
    void OperatorEqual(TORXExprToken* node);
    void OperatorNotEqual(TORXExprToken* node);
    void OperatorLess(TORXExprToken* node);
    void OperatorLessOrEqual(TORXExprToken* node);
    void OperatorGreater(TORXExprToken* node);
    void OperatorGreaterOrEqual(TORXExprToken* node);
    void OperatorAnd(TORXExprToken* node);
    void OperatorOr(TORXExprToken* node);
    void OperatorNot(TORXExprToken* node);

    // ---- predicates (orxeval.cpp) ----
    void PredicateBetween(TORXExprToken* node);
    void PredicateNotBetween(TORXExprToken* node);
    void PredicateIn(TORXExprToken* node);
    void PredicateNotIn(TORXExprToken* node);
    void PredicateIsNull(TORXExprToken* node);
    void PredicateIsNotNull(TORXExprToken* node);
    void PredicateLike(TORXExprToken* node);
    void PredicateNotLike(TORXExprToken* node);
    void PredicateContains(TORXExprToken* node);
    void PredicateDoesNotContain(TORXExprToken* node);

    // ---- functions (orxeval_funcs.cpp) ----
    void FunctionAbs(TORXExprToken* node);
    void FunctionMath(TORXExprToken* node);
    void FunctionAtan2(TORXExprToken* node);
    void FunctionPower(TORXExprToken* node);
    void FunctionPi(TORXExprToken* node);
    void FunctionRand(TORXExprToken* node);
    void FunctionCeilingFloor(TORXExprToken* node);
    void FunctionRound(TORXExprToken* node);
    void FunctionSign(TORXExprToken* node);
    void FunctionConcat(TORXExprToken* node);
    void FunctionLeftRight(TORXExprToken* node);
    void FunctionLength(TORXExprToken* node);
    void FunctionLowerUpper(TORXExprToken* node);
    void FunctionOccurs(TORXExprToken* node);
    void FunctionPosition(TORXExprToken* node);
    void FunctionQuotedStr(TORXExprToken* node);
    void FunctionRepeat(TORXExprToken* node);
    void FunctionReplace(TORXExprToken* node);
    void FunctionSubstring(TORXExprToken* node);
    void FunctionTrim(TORXExprToken* node);
    void FunctionCurrentDateTime(TORXExprToken* node);
    void FunctionCurrentGuid(TORXExprToken* node);
    void FunctionExtract(TORXExprToken* node);
    void FunctionCoalesce(TORXExprToken* node);
    void FunctionCase(TORXExprToken* node);
    void FunctionIfNull(TORXExprToken* node);
    void FunctionIf(TORXExprToken* node);
    void FunctionNullIf(TORXExprToken* node);
    void FunctionCast(TORXExprToken* node);
    void FunctionAvg(TORXExprToken* node);
    void FunctionStdDev(TORXExprToken* node);
    void FunctionRunSum(TORXExprToken* node);
    void FunctionExists(TORXExprToken* node);
    void FunctionCount(TORXExprToken* node) { AggregateCount(node); }
    void FunctionList(TORXExprToken* node) { AggregateList(node); }
    void FunctionMax(TORXExprToken* node) { AggregateMax(node); }
    void FunctionMin(TORXExprToken* node) { AggregateMin(node); }
    void FunctionSum(TORXExprToken* node) { AggregateSum(node); }
    void FunctionSumOfSquares(TORXExprToken* node) { AggregateSumOfSquares(node); }

private:
    // Arithmetic on two evaluated operands; false when the pair is not one
    // the operator computes (the value is then left as it was).
    void Arithmetic(TORXExprToken* node, std::uint8_t op);
    bool DateArithmetic(TORXExprToken* node, std::uint8_t op, const TORXValue& l,
                        const TORXValue& r);
    int CompareOperands(TORXExprToken* node, bool& isNull);
    void Comparison(TORXExprToken* node, bool (*test)(int));
    void BetweenTest(TORXExprToken* node, bool negate);
    void LikeTest(TORXExprToken* node, bool negate);
    void ContainsTest(TORXExprToken* node, bool negate);
    void NullTest(TORXExprToken* node, bool negate);

    bool standardNullBehavior_;
    std::array<THandler, 16> operators_{};
    std::array<THandler, 10> predicates_{};
    std::array<THandler, 91> functions_{};
    std::mt19937_64 random_;
    std::string scratch_[3];
};

}  // namespace halvo
