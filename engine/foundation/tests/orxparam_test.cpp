// Parameter values and parameter lists.
#include <gtest/gtest.h>

#include "orxcommon_stream.h"
#include "orxvalue_test_util.h"
#include "orxparam.h"

using namespace halvo;
using halvo::testing::Hex;
using halvo::testing::StreamHex;

namespace {


// Builds a parameter through the list's own factory, sets mode, name and type, sets the declared
// length last, and then hands the pointer to the list. A length of 0 skips SetDataLength, so the
// type's default stays. Tests go on using the returned pointer while the list lives and do not
// delete it.
TORXParamValue* NewParam(TORXParamValues& list, std::int32_t mode, std::string_view name,
                         std::int32_t type, std::int32_t length = 0) {
    auto* p = static_cast<TORXParamValue*>(list.CreateValue(list.GetCount()));
    p->SetParamMode(mode);
    p->SetParamName(name);
    p->SetDataType(type);
    if (length != 0) p->SetDataLength(length);
    list.AddValue(p);
    return p;
}

// Turns an EORXException into "code message", as in "401 The parameter gamma does not exist". When
// f throws nothing the result is empty, so a comparison with an expected text also fails if the
// error is missing. Exceptions of other kinds pass through to the test framework.
std::string ErrorMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
    }
    return {};
}

TEST(ParamValues, StreamFormWithHeaders) {
    TORXParamValues list;
    NewParam(list, pmIn, "p", dtInteger)->SetAsInteger(5);
    TORXParamValue* q = NewParam(list, pmOut, "q", dtChar, 10);
    q->SetCollation(kCollationCaseInsensitive);  // ANSI_CI

    TORXMemoryStream s;
    list.SaveToStream(s);
    // The integers are 4 bytes, low byte first. The count 2 comes first; then each parameter has
    // mode, name length, name, type, subtype, declared length, one more integer, collation and a
    // NULL byte. A value follows only when that byte is 00. The length 10 shows as 0A000000, and
    // the case flag 0x00100000 as 00001000.
    EXPECT_EQ(StreamHex(s),
              "02000000"
              // IN Integer "p" = 5
              "01000000" "01000000" "70" "06000000" "00000000" "00000000" "00000000" "00000000"
              "00" "05000000"
              // OUT VarChar(10) "q" NULL, ANSI_CI
              "02000000" "01000000" "71" "01000000" "00000000" "0A000000" "00000000" "00001000"
              "01");

    TORXMemoryStream out;
    list.SaveOutputValues(out);
    // The output form has neither count nor headers. "p" is an input and is left out, and "q" is
    // NULL, so one NULL byte is all that remains.
    EXPECT_EQ(StreamHex(out), "01");

    TORXParamValues back;
    // Writing leaves the position at the end, and loading reads from the current position, so the
    // stream is rewound first. The zero remainder checked at the end of the test shows that the
    // load consumed exactly what was saved.
    s.SetCurrentPosition(0);
    back.LoadFromStream(s);
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.Param(0).GetParamName(), "p");
    EXPECT_EQ(back.Param(0).GetAsInteger(), 5);
    EXPECT_EQ(back.Param(1).GetParamMode(), pmOut);
    EXPECT_EQ(back.Param(1).GetLengthLimit(), 10);
    EXPECT_EQ(back.Param(1).GetCollation(), kCollationCaseInsensitive);
    EXPECT_TRUE(back.Param(1).IsNull());
    EXPECT_EQ(s.GetRemaining(), 0);
}

TEST(ParamValues, OutputFormHoldsOnlyOutInOutAndResultBodies) {
    TORXParamValues list;
    NewParam(list, pmIn, "a", dtInteger)->SetAsInteger(1);
    NewParam(list, pmOut, "b", dtInteger)->SetAsInteger(2);
    NewParam(list, pmInOut, "c", dtSmallInt)->SetAsSmallInt(3);
    NewParam(list, pmResult, "r", dtBoolean)->SetAsBoolean(true);
    TORXMemoryStream out;
    list.SaveOutputValues(out);
    // Each body is a NULL byte and then the value in the width of its type: four bytes for the
    // Integer 2, two for the SmallInt 3, one for the Boolean. "a" is an input and adds nothing.
    EXPECT_EQ(StreamHex(out), "0002000000" "000300" "0001");

    // The output form carries no names or types, so the receiving list must already hold the same
    // parameters in the same order. A different declaration would make the load split the bytes at
    // the wrong places.
    TORXParamValues other;
    NewParam(other, pmIn, "a", dtInteger)->SetAsInteger(9);
    NewParam(other, pmOut, "b", dtInteger);
    NewParam(other, pmInOut, "c", dtSmallInt);
    NewParam(other, pmResult, "r", dtBoolean);
    out.SetCurrentPosition(0);
    other.LoadOutputValues(out);
    // The load steps over the input parameter: it keeps its own 9 and does not take the 1 of the
    // saving list.
    EXPECT_EQ(other.Param(0).GetAsInteger(), 9);
    EXPECT_EQ(other.Param(1).GetAsInteger(), 2);
    EXPECT_EQ(other.Param(2).GetAsInteger(), 3);
    EXPECT_TRUE(other.Param(3).GetAsBoolean());
}

TEST(ParamValues, FindParam) {
    TORXParamValues list;
    NewParam(list, pmIn, "Alpha", dtInteger);
    TORXParamValue* beta = NewParam(list, pmIn, "Beta", dtInteger);
    // The lookup ignores case and trailing blanks and gives back the stored object itself, not a
    // copy. A name that is not found throws, so callers have no null result to test for.
    EXPECT_EQ(&list.FindParam("BETA  "), beta);
    EXPECT_EQ(ErrorMessage([&] { list.FindParam("gamma"); }),
              "401 The parameter gamma does not exist");
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(ParamValues, DeclaredLengthIsEnforced) {
    TORXParamValues list;
    TORXParamValue* p = NewParam(list, pmIn, "p", dtChar, 5);
    p->SetAsString("abc");
    EXPECT_EQ(p->GetAsString(), "abc");
    // Six characters do not fit into five, and the sixth is not a blank, so the store is refused
    // as long as truncation raises.
    EXPECT_EQ(ErrorMessage([&] { p->SetAsString("abcdef"); }),
              "1011 An error occurred with the value abcdef (The value would result in truncation)");
    // Nine characters also exceed the limit, but what is cut off is blank. The text is shortened
    // to five characters without an error, and two of the blanks stay.
    p->SetAsString("abc      ");
    EXPECT_EQ(p->GetAsString(), "abc  ");
    p->SetRaiseOnTruncation(false);
    p->SetAsString("abcdef");
    EXPECT_EQ(p->GetAsString(), "abcde");

    TORXParamValue* b = NewParam(list, pmIn, "b", dtBytes, 2);
    // For bytes the limit counts bytes, not hex digits: "010203" is three bytes against a limit of
    // two. With raising turned off the first two bytes are kept, which read back as "0102".
    EXPECT_EQ(ErrorMessage([&] { b->SetAsString("010203"); }),
              "1011 An error occurred with the value 010203 (The value would result in truncation)");
    b->SetRaiseOnTruncation(false);
    b->SetAsString("010203");
    EXPECT_EQ(b->GetAsString(), "0102");

    // A plain contained value stores the text whole.
    TORXContainedValue plain;
    plain.SetDataType(dtChar);
    plain.SetDataLength(5);
    plain.SetAsString("abcdef");
    EXPECT_EQ(plain.GetAsString(), "abcdef");
}

TEST(ParamValues, ReadErrorsNameTheParameter) {
    TORXParamValues list;
    TORXParamValue* p = NewParam(list, pmIn, "Total", dtChar);
    p->SetAsString("x");
    // The text is stored without complaint; the conversion fails when it is read as a number. A
    // read error names the parameter, since the caller supplied no value.
    EXPECT_EQ(ErrorMessage([&] { p->GetAsInteger(); }),
              "1011 An error occurred with the parameter Total (A conversion error occurred)");
    TORXParamValue* n = NewParam(list, pmIn, "n", dtInteger);
    n->SetAsInteger(70000);
    // 70000 fits an Integer but exceeds the SmallInt maximum of 32767. On a read the message names
    // the type the parameter holds, Integer; on a store, as further down, it names the type being
    // stored into, SmallInt.
    EXPECT_EQ(ErrorMessage([&] { n->GetAsSmallInt(); }),
              "1011 An error occurred with the parameter n (The value is out of the range of "
              "permissible values for the Integer type)");
    // Storing names the value.
    TORXParamValue* s = NewParam(list, pmIn, "s", dtSmallInt);
    EXPECT_EQ(ErrorMessage([&] { s->SetAsInteger(70000); }),
              "1011 An error occurred with the value 70000 (The value is out of the range of "
              "permissible values for the SmallInt type)");
}

TEST(ParamValues, HeaderAppliesTheDescriptorRulesInOrder) {
    // Type 1, subtype 140 (GUID text: declared length 38), then the stored length.
    TORXMemoryStream s;
    // The fields must be written in the order LoadFromStream reads them: mode, name, type,
    // subtype, length, two more integers, and the NULL flag.
    s.WriteInt32(pmIn);
    s.WriteString("g");
    s.WriteInt32(dtChar);
    s.WriteInt32(stGUID);
    s.WriteInt32(38);
    s.WriteInt32(0);
    s.WriteInt32(0);
    s.WriteBoolean(true);
    s.SetCurrentPosition(0);
    TORXParamValue p;
    p.LoadFromStream(s);
    EXPECT_EQ(p.GetSubType(), stGUID);
    EXPECT_EQ(p.GetLengthLimit(), 38);
    EXPECT_EQ(p.GetDataLength(), 38);
    EXPECT_TRUE(p.IsNull());

    // A NULL parameter writes its header and one NULL byte.
    TORXMemoryStream w;
    p.SaveToStream(w);
    EXPECT_EQ(StreamHex(w), StreamHex(s));
}

// The count of a parameter list read from a stream is checked against the
// bytes that remain.
TEST(ParamValues, CountBeyondTheRemainingBytesIsRefused) {
    TORXMemoryStream s;
    s.WriteInt32(2000000000);
    s.SetCurrentPosition(0);
    TORXParamValues list;
    // The four bytes of the count are the whole stream, so two thousand million parameters cannot
    // follow. The load throws and the list stays empty and usable, as the next load into it shows.
    EXPECT_THROW(list.LoadFromStream(s), EORXException);
    EXPECT_EQ(list.GetCount(), 0);
    // A truncated list yields parameters of type 0.
    TORXMemoryStream t;
    t.WriteInt32(1);
    t.WriteInt32(pmIn);
    t.SetCurrentPosition(0);
    // One parameter with four bytes left passes the count check. The stream then ends after the
    // mode, and the missing fields do not make the load throw.
    list.LoadFromStream(t);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.Param(0).GetDataType(), dtNone);
}

// A declared length read from a stream sizes no data by itself; a fixed
// length that the remaining bytes cannot hold is refused.
TEST(ParamValues, HugeDeclaredLengthsFromAStreamAllocateNothing) {
    for (const std::int32_t subtype : {stVarChar, stFixed}) {
        for (const bool null : {true, false}) {
            TORXMemoryStream s;
            s.WriteInt32(pmIn);
            s.WriteString("h");
            s.WriteInt32(dtChar);
            s.WriteInt32(subtype);
            s.WriteInt32(2000000000);
            s.WriteInt32(0);
            s.WriteInt32(0);
            s.WriteBoolean(null);
            if (!null) s.WriteString("a");
            s.SetCurrentPosition(0);
            TORXParamValue p;
            p.SetDataType(dtChar);
            p.SetAsString("previous");
            // Of the four combinations only a fixed length with a value present is refused, since
            // its body would need all 2000000000 bytes. A varying text brings its own length, here
            // 1, and a NULL has no body.
            const bool refused = subtype == stFixed && !null;
            if (refused) {
                EXPECT_THROW(p.LoadFromStream(s), EORXException);
            } else {
                p.LoadFromStream(s);
                EXPECT_EQ(p.GetLengthLimit(), 2000000000);
                EXPECT_EQ(p.IsNull(), null);
                if (!null) {
                    EXPECT_EQ(p.GetAsString(), "a");
                }
            }
            // Checked after the refused load too: the earlier content "previous" may remain or be
            // gone, but no buffer of the declared size may have been made.
            EXPECT_LT(p.GetDataSize(), 100) << subtype << " " << null;
        }
    }
}

TEST(ParamValues, ReferencedListDoesNotFree) {
    TORXParamValues owner;
    // The inner block destroys the referencing list before the owner is read again. If that list
    // freed the parameters it points to, the last check would read released memory.
    NewParam(owner, pmIn, "a", dtInteger)->SetAsInteger(4);
    {
        TORXReferencedParamValues refs;
        // The slots are created before AssignValues fills them with references to the owner's
        // parameters.
        refs.SetCount(owner.GetCount());
        refs.AssignValues(owner);
        EXPECT_EQ(refs.FindParam("a").GetAsInteger(), 4);
    }
    EXPECT_EQ(owner.Param(0).GetAsInteger(), 4);
}

}  // namespace
