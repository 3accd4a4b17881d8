// Engine errors as the components raise them, the type tables both ways and
// the routines between a component's parameters and the engine's.
#include <gtest/gtest.h>

#include <stdexcept>

#include "dbfw_params.h"
#include "orxcomps_error.h"
#include "orxcomps_params.h"
#include "orxparam.h"

using namespace halvo;
using namespace halvo::dbfw;

namespace {

// ConvertStrict runs the callable and turns an engine exception into an EORXError. Code, raw text
// and position stay readable apart from each other, and only what() puts the "HalvoDB Error #501 "
// prefix before the text. The FAIL() after the call catches the case that nothing was thrown at
// all.
TEST(ErrorConversion, EngineErrorKeepsCodeRawMessageAndPosition) {
    try {
        ConvertStrict([] { throw EORXException(501, "Login failed (Login aborted)", 3, 7); });
        FAIL();
    } catch (const EORXError& e) {
        EXPECT_EQ(e.ErrorCode(), 501);
        EXPECT_EQ(e.ErrorMessage(), "Login failed (Login aborted)");
        EXPECT_EQ(e.ErrorLine(), 3);
        EXPECT_EQ(e.ErrorColumn(), 7);
        EXPECT_STREQ(e.what(), "HalvoDB Error #501 Login failed (Login aborted)");
    }
}

// Any other exception with a text also leaves as an EORXError, so callers need one catch type.
// Code 9999 marks it as not coming from the engine: the position is 0 and what() has no prefix.
TEST(ErrorConversion, OtherErrorsGive9999AndTheirText) {
    try {
        ConvertStrict([] { throw std::runtime_error("x"); });
        FAIL();
    } catch (const EORXError& e) {
        EXPECT_EQ(e.ErrorCode(), 9999);
        EXPECT_EQ(e.ErrorMessage(), "x");
        EXPECT_EQ(e.ErrorLine(), 0);
        EXPECT_STREQ(e.what(), "x");
    }
    // The layer's own refusals are no engine errors either.
    try {
        ConvertStrict([] { RaiseDatabaseError("Session name is missing"); });
        FAIL();
    } catch (const EORXError& e) {
        EXPECT_EQ(e.ErrorCode(), 9999);
        EXPECT_EQ(e.ErrorMessage(), "Session name is missing");
    }
}

// The inner call has already made an EORXError out of the engine's exception. The outer one must
// let that pass: wrapped again as an ordinary error, it would lose code 300 to 9999.
TEST(ErrorConversion, NestedConversionsKeepTheEngineCode) {
    try {
        ConvertStrict([] { ConvertStrict([] { throw EORXException(300, "locked"); }); });
        FAIL();
    } catch (const EORXError& e) {
        EXPECT_EQ(e.ErrorCode(), 300);
        EXPECT_EQ(e.ErrorMessage(), "locked");
    }
}

// An abort stops work without being an error to show. The strict form lets it out under its own
// type, not as an EORXError with 9999; the lenient form ends it and returns the fallback. Lenient
// covers aborts alone: the engine error 601 still gets out.
TEST(ErrorConversion, AbortIsSilentWhenStrictAndSwallowedWhenLenient) {
    EXPECT_THROW(ConvertStrict([] { RaiseAbort("stop"); }), Abort);
    EXPECT_THROW(ConvertStrict([] { dbfw::RaiseAbort(); }), Abort);
    // The return type is spelled out because the body has no return statement. It would be deduced
    // as void, which does not go with the fallback 42.
    EXPECT_EQ(ConvertLenient([]() -> int { RaiseAbort("stop"); }, 42), 42);
    EXPECT_EQ(ConvertLenient([] { return 7; }, 42), 7);
    // Stays false only if the abort really leaves the lambda at that point, although the caller
    // sees nothing of it.
    bool after = false;
    ConvertLenient([&] {
        RaiseAbort("stop");
        after = true;
    });
    EXPECT_FALSE(after);
    EXPECT_THROW(ConvertLenient([] { throw EORXException(601, "damaged"); }), EORXError);
}

// A thrown int does not derive from std::exception, so there is no text to take over. Both forms
// leave it as it is, and the handlers get the same 5 and 6.
TEST(ErrorConversion, WhatIsNoExceptionPassesUnchanged) {
    try {
        ConvertStrict([] { throw 5; });
        FAIL();
    } catch (int n) {
        EXPECT_EQ(n, 5);
    }
    try {
        ConvertLenient([] { throw 6; });
        FAIL();
    } catch (int n) {
        EXPECT_EQ(n, 6);
    }
}

// Several field types share one engine type, so this direction loses information: ftInteger,
// ftWord and ftAutoInc all give 6 with subtype 0.
TEST(TypeTables, FieldTypesToEngineTypes) {
    struct Row {
        FieldType field;
        std::int32_t type, subType;
    };
    const Row rows[] = {
        {ftUnknown, 0, 0},    {ftString, 1, 0},      {ftFixedChar, 1, 130}, {ftGuid, 1, 140},
        {ftBytes, 2, 130},    {ftVarBytes, 2, 0},    {ftBlob, 3, 0},        {ftMemo, 3, 150},
        {ftGraphic, 3, 0},    {ftTypedBinary, 3, 0}, {ftBoolean, 4, 0},     {ftSmallint, 5, 0},
        {ftInteger, 6, 0},    {ftWord, 6, 0},        {ftAutoInc, 6, 0},     {ftLargeint, 7, 0},
        {ftFloat, 8, 0},      {ftCurrency, 8, 0},    {ftBCD, 9, 0},         {ftDate, 10, 0},
        {ftTime, 11, 0},      {ftDateTime, 12, 0},
    };
    // A field type added without a row here stops the compile. The check counts rows only; it does
    // not notice a type listed twice.
    static_assert(std::size(rows) == FieldTypeCount);
    for (const Row& row : rows) {
        const TORXEngineTypeCode code = FieldTypeToEngine(row.field);
        EXPECT_EQ(code.Type, row.type) << row.field;
        EXPECT_EQ(code.SubType, row.subType) << row.field;
    }
}

// This is not the exact inverse of the table above. Type 8 comes back as ftFloat even if it began
// as ftCurrency, and types 13 and 14 are produced by no field type. A subtype without meaning for
// its type is ignored, as in {6, 130}, and types outside the table, such as 15 and -1, give
// ftUnknown instead of an error.
TEST(TypeTables, EngineTypesToFieldTypes) {
    struct Row {
        std::int32_t type, subType;
        FieldType field;
    };
    const Row rows[] = {
        {0, 0, ftUnknown},   {1, 0, ftString},    {1, 130, ftFixedChar}, {1, 140, ftGuid},    {2, 0, ftVarBytes},
        {2, 130, ftBytes},   {2, 140, ftGuid},    {3, 0, ftBlob},        {3, 150, ftMemo},    {4, 0, ftBoolean},
        {5, 0, ftSmallint},  {6, 0, ftInteger},   {7, 0, ftLargeint},    {8, 0, ftFloat},     {9, 0, ftBCD},
        {10, 0, ftDate},     {11, 0, ftTime},     {12, 0, ftDateTime},   {13, 2, ftInteger},  {14, 8, ftLargeint},
        {15, 0, ftUnknown},  {-1, 0, ftUnknown},  {6, 130, ftInteger},
    };
    for (const Row& row : rows) EXPECT_EQ(EngineTypeToField(row.type, row.subType), row.field) << row.type;
    // Modes 0 and 5 lie just outside the known range 1 to 4 and must give ptUnknown.
    for (auto [mode, type] : {std::pair{1, ptInput}, {2, ptOutput}, {3, ptInputOutput}, {4, ptResult}, {0, ptUnknown},
                              {5, ptUnknown}})
        EXPECT_EQ(ParamTypeFromEngineMode(mode), type) << mode;
}

// An engine parameter list as a prepared statement makes it.
void AddEngineParam(TORXParamValues& values, const std::string& name, std::int32_t mode, std::int32_t type,
                    std::int32_t scale = 0) {
    // The list is handed the raw pointer, and nothing here deletes it.
    auto* value = new TORXParamValue();
    values.AddValue(value);
    value->SetParamName(name);
    value->SetParamMode(mode);
    value->SetDataType(type);
    // A scale of 0 is not passed on, so the value keeps the scale it was made with.
    if (scale != 0) value->SetScale(scale);
}

// The size of a decimal parameter is its scale, so Amount gives 2. A type without a scale sets the
// size to 0, so that nothing stays behind from the type before.
TEST(ParamConversion, ParamTypeFromEngineSetsTypeAndSize) {
    Param p;
    // A leftover size that the first conversion has to replace.
    p.SetSize(40);
    TORXParamValues values;
    AddEngineParam(values, "Amount", pmIn, dtDecimal, 2);
    AddEngineParam(values, "Months", pmIn, dtYearMonth);
    ParamTypeFromEngine(p, values.Param(0));
    EXPECT_EQ(p.DataType(), ftBCD);
    EXPECT_EQ(p.Size(), 2);
    ParamTypeFromEngine(p, values.Param(1));
    EXPECT_EQ(p.DataType(), ftInteger);
    EXPECT_EQ(p.Size(), 0);
}

// Items are paired by position, not by name: "Mine" meets the engine's "ID". Only appended items
// take over the engine's name and direction.
TEST(ParamConversion, SyncAppendsMissingItemsAndRetypesExistingOnes) {
    TORXParamValues values;
    AddEngineParam(values, "ID", pmIn, dtInteger);
    AddEngineParam(values, "Name", pmOut, dtChar);
    AddEngineParam(values, "Total", pmResult, dtDecimal, 4);
    Params params;
    int changes = 0;
    params.OnChange = [&](Params&) { ++changes; };
    params.CreateParam(ftString, "Mine", ptInput);
    // Making the item above may itself be reported, so counting starts again here.
    changes = 0;
    SyncParamsFromEngine(params, values);
    ASSERT_EQ(params.Count(), 3);
    // The existing item keeps its name and direction, gets the engine's type.
    EXPECT_EQ(params[0].Name(), "Mine");
    EXPECT_EQ(params[0].GetParamType(), ptInput);
    EXPECT_EQ(params[0].DataType(), ftInteger);
    EXPECT_EQ(params[1].Name(), "Name");
    EXPECT_EQ(params[1].GetParamType(), ptOutput);
    EXPECT_EQ(params[1].DataType(), ftString);
    EXPECT_EQ(params[2].GetParamType(), ptResult);
    EXPECT_EQ(params[2].DataType(), ftBCD);
    EXPECT_EQ(params[2].Size(), 4);
    // Each append ran inside the list's bracket: one report each.
    EXPECT_EQ(changes, 2);

    // A shorter engine list leaves the extra items alone.
    TORXParamValues shorter;
    AddEngineParam(shorter, "ID", pmIn, dtBigInt);
    SyncParamsFromEngine(params, shorter);
    ASSERT_EQ(params.Count(), 3);
    EXPECT_EQ(params[0].DataType(), ftLargeint);
    EXPECT_EQ(params[1].DataType(), ftString);
}

TEST(ParamConversion, ParamsToEngineTypesUntypedValuesAndSendsOnlyInputs) {
    TORXParamValues values;
    // Without mode and type, the values must take both their type and subtype from the component's
    // parameters.
    for (const char* name : {"a", "b", "c"}) AddEngineParam(values, name, pmNone, dtNone);
    AddEngineParam(values, "d", pmIn, dtInteger);
    // The 9 is there so that the NULL check at the end shows it was removed.
    values.Param(3).SetAsInteger(9);
    Params params;
    params.CreateParam(ftMemo, "a", ptInput).SetValue(std::string("memo text"));
    params.CreateParam(ftAutoInc, "b", ptOutput).SetValue(std::int32_t{5});
    // The size of a BCD parameter becomes the scale of the engine's value.
    params.CreateParam(ftBCD, "c", ptInputOutput).SetSize(2);
    params[2].SetValue(1.25);
    ParamsToEngine(params, values);
    EXPECT_EQ(values.Param(0).GetDataType(), dtLOB);
    EXPECT_EQ(values.Param(0).GetSubType(), stCLOB);
    EXPECT_EQ(values.Param(0).GetAsString(), "memo text");
    // An output parameter is not sent.
    EXPECT_EQ(values.Param(1).GetDataType(), dtInteger);
    EXPECT_TRUE(values.Param(1).IsNull());
    EXPECT_EQ(values.Param(2).GetDataType(), dtDecimal);
    EXPECT_EQ(values.Param(2).GetScale(), 2);
    // The decimal is read as a whole number of ten-thousandths: 1.25 * 10000 = 12500, whatever the
    // scale of 2 says.
    EXPECT_EQ(values.Param(2).GetAsDecimal(), 12500);
    // Positions beyond the component's list are only set NULL.
    EXPECT_TRUE(values.Param(3).IsNull());
}

TEST(ParamConversion, ATextThatIsNoNumberGivesError1011) {
    TORXParamValues values;
    AddEngineParam(values, "ID", pmIn, dtInteger);
    Params params;
    // Storing text in an Integer parameter raises nothing yet; the conversion fails only when the
    // value is sent. This line stands outside the try block, so an earlier error would fail the
    // test.
    params.CreateParam(ftInteger, "ID", ptInput).SetValue(std::string("abc"));
    try {
        ConvertStrict([&] { ParamsToEngine(params, values); });
        FAIL();
    } catch (const EORXError& e) {
        EXPECT_EQ(e.ErrorCode(), 1011);
    }
}

// Values are matched by position, and 10 + i shows which one arrived: "out" at position 1 gets 11.
// The input keeps its 1 although the engine holds 10 there.
TEST(ParamConversion, ParamsFromEngineCopiesOutputsOnly) {
    TORXParamValues values;
    for (const char* name : {"in", "out", "both", "result"}) AddEngineParam(values, name, pmNone, dtInteger);
    for (std::int32_t i = 0; i < 4; ++i) values.Param(i).SetAsInteger(10 + i);
    Params params;
    params.CreateParam(ftInteger, "in", ptInput).SetValue(std::int32_t{1});
    params.CreateParam(ftInteger, "out", ptOutput);
    params.CreateParam(ftInteger, "both", ptInputOutput);
    params.CreateParam(ftInteger, "result", ptResult);
    ParamsFromEngine(params, values);
    EXPECT_EQ(std::get<std::int32_t>(params[0].Value()), 1);
    EXPECT_EQ(std::get<std::int32_t>(params[1].Value()), 11);
    EXPECT_EQ(std::get<std::int32_t>(params[2].Value()), 12);
    EXPECT_EQ(std::get<std::int32_t>(params[3].Value()), 13);
}

// All four items are called "p": the list accepts duplicate names, and the checks go by index.
TEST(ParamConversion, DefaultParamsToInputTurnsOnlyUnknownItems) {
    Params params;
    for (ParamType type : {ptUnknown, ptOutput, ptUnknown, ptResult}) params.CreateParam(ftInteger, "p", type);
    DefaultParamsToInput(params);
    EXPECT_EQ(params[0].GetParamType(), ptInput);
    EXPECT_EQ(params[1].GetParamType(), ptOutput);
    EXPECT_EQ(params[2].GetParamType(), ptInput);
    EXPECT_EQ(params[3].GetParamType(), ptResult);
}

// ParamByName returns the item itself, hence the comparison of addresses. For an unknown name
// FindParam gives nullptr, while ParamByName raises an error with the name in it.
TEST(Params, LookupIgnoresCaseAndAssignValuesCopiesByName) {
    Params target;
    target.CreateParam(ftInteger, "CustomerID", ptInput);
    target.CreateParam(ftString, "Name", ptInput);
    EXPECT_EQ(&target.ParamByName("customerid"), &target[0]);
    EXPECT_EQ(target.FindParam("nope"), nullptr);
    try {
        target.ParamByName("nope");
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'nope' not found");
    }
    Params source;
    source.CreateParam(ftString, "NAME", ptInput).SetValue(std::string("Ann"));
    source.CreateParam(ftString, "Other", ptInput).SetValue(std::string("x"));
    // "NAME" finds "Name" without regard to case. "Other" has no partner and is dropped, not
    // appended, and CustomerID, which the source lacks, stays unbound.
    target.AssignValues(source);
    EXPECT_EQ(std::get<std::string>(target[1].Value()), "Ann");
    EXPECT_TRUE(target[1].Bound());
    EXPECT_FALSE(target[0].Bound());
    EXPECT_EQ(target.Count(), 2);
}

}  // namespace
