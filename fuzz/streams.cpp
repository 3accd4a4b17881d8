// Fuzz target of the stream loaders of the foundation and the SQL layer.
// The first byte chooses the loader; the bytes after it (after a small
// descriptor header where the stream form carries no types) are the stream.
// Whatever loads must save, and what was saved must load again to the same
// thing: the second save equals the first byte for byte. A load that fails
// must fail with an engine error (or the runtime layer's own error), never
// read outside the stream, allocate what the stream does not hold, or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_stream.h"
#include "fuzz_support.h"
#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"
#include "orxerror.h"
#include "orxparam.h"
#include "orxstring_text.h"
#include "orxvalue.h"
#include "stub_catalog.h"

using namespace halvo;
using halvo::fuzz::BytesOf;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;

namespace {

// A value descriptor taken from four input bytes: type 1 to 14, a subtype
// among those of the type's family, a declared length and a scale.
struct TDescriptor {
    std::int32_t Type = dtInteger;
    std::int32_t SubType = 0;
    std::int32_t Length = 0;
    std::int32_t Scale = 0;
    std::int32_t Collation = 0;
};

TDescriptor ReadDescriptor(TFuzzInput& input) {
    TDescriptor d;
    d.Type = 1 + input.Byte() % dtLastType;
    static constexpr std::int32_t kSubTypes[] = {0, 130, 140, 150};
    d.SubType = kSubTypes[input.Byte() % 4];
    d.Length = input.Byte();
    const std::uint8_t scale = input.Byte();
    d.Scale = scale & 0x7F;
    // Now and then a case-insensitive binary collation.
    d.Collation = (scale & 0x80) != 0 ? 0x100000 : 0;
    return d;
}

// Gives the value the descriptor, in the order a parameter header does.
void ApplyDescriptor(TORXValue& value, const TDescriptor& d) {
    value.SetDataType(d.Type);
    value.SetSubType(d.SubType);
    value.SetDataLength(d.Length);
    value.SetScale(d.Scale);
    value.SetCollation(d.Collation);
}

std::unique_ptr<TORXContainedValue> NewValue(const TDescriptor& d) {
    auto value = std::make_unique<TORXContainedValue>();
    ApplyDescriptor(*value, d);
    return value;
}

// The stream holds bytes, positioned at the start.
void Fill(TORXMemoryStream& stream, const std::string& bytes) {
    stream.EmptyStream();
    if (!bytes.empty()) stream.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.Seek(0, 0);
}

// Loads with load, saves with save, loads that into a fresh object and saves
// again: both saves must be equal. Make gives a fresh object.
template <typename T, typename Make, typename Load, typename Save>
void CheckReload(const std::string& bytes, Make make, Load load, Save save) {
    auto first = make();
    TORXMemoryStream in;
    Fill(in, bytes);
    load(*first, in);
    TORXMemoryStream out;
    save(*first, out);
    const std::string saved = BytesOf(out);
    auto second = make();
    TORXMemoryStream again;
    Fill(again, saved);
    load(*second, again);
    Require(again.GetRemaining() == 0, "a reload leaves bytes of the save unread");
    TORXMemoryStream out2;
    save(*second, out2);
    Require(BytesOf(out2) == saved, "what was saved does not load again to the same thing", saved,
            BytesOf(out2));
}

// ---- the loaders ---------------------------------------------------------------------------

void OneValue(TFuzzInput& input) {
    const TDescriptor d = ReadDescriptor(input);
    CheckReload<TORXContainedValue>(
        input.Rest(), [&] { return NewValue(d); },
        [](TORXValue& v, TORXMemoryStream& s) { v.LoadFromStream(s); },
        [](const TORXValue& v, TORXMemoryStream& s) { v.SaveToStream(s); });
}

// An owning list whose values take the descriptors in turn.
class TDescribedList : public TORXValues {
public:
    explicit TDescribedList(std::vector<TDescriptor> descriptors)
        : descriptors_(std::move(descriptors)) {}
    TORXValue* CreateValue(std::int32_t index) override {
        return NewValue(descriptors_[static_cast<std::size_t>(index) % descriptors_.size()])
            .release();
    }

private:
    std::vector<TDescriptor> descriptors_;
};

std::vector<TDescriptor> ReadDescriptors(TFuzzInput& input) {
    std::vector<TDescriptor> descriptors(1 + input.Byte() % 4);
    for (TDescriptor& d : descriptors) d = ReadDescriptor(input);
    return descriptors;
}

void ValueList(TFuzzInput& input) {
    const std::vector<TDescriptor> descriptors = ReadDescriptors(input);
    CheckReload<TDescribedList>(
        input.Rest(), [&] { return std::make_unique<TDescribedList>(descriptors); },
        [](TORXValues& l, TORXMemoryStream& s) { l.LoadFromStream(s); },
        [](const TORXValues& l, TORXMemoryStream& s) { l.SaveToStream(s); });
}

// A key over values it holds itself (a key list never owns its values).
class TFuzzKey : public TORXKeyValues {
public:
    explicit TFuzzKey(const std::vector<TDescriptor>& descriptors) {
        for (const TDescriptor& d : descriptors) {
            values_.push_back(NewValue(d));
            AddValue(values_.back().get());
        }
    }
    std::int32_t GetKeyCollation(std::int32_t) const override { return 0; }
    bool IsKeyDescending(std::int32_t index) const override { return index % 2 == 1; }
    std::int32_t GetKeyRowId() const override { return rowId_; }
    void SetKeyRowId(std::int32_t rowId) override { rowId_ = rowId; }

private:
    std::vector<std::unique_ptr<TORXContainedValue>> values_;
    std::int32_t rowId_ = 0;
};

void KeyList(TFuzzInput& input) {
    const std::vector<TDescriptor> descriptors = ReadDescriptors(input);
    CheckReload<TFuzzKey>(
        input.Rest(), [&] { return std::make_unique<TFuzzKey>(descriptors); },
        [](TORXKeyValues& l, TORXMemoryStream& s) { l.LoadFromStream(s); },
        [](const TORXKeyValues& l, TORXMemoryStream& s) { l.SaveToStream(s); });
}

void ParameterList(TFuzzInput& input) {
    CheckReload<TORXParamValues>(
        input.Rest(), [] { return std::make_unique<TORXParamValues>(); },
        [](TORXParamValues& l, TORXMemoryStream& s) { l.LoadFromStream(s); },
        [](const TORXParamValues& l, TORXMemoryStream& s) { l.SaveToStream(s); });
}

// A parameter list, then the output values of its parameters.
void ParameterOutput(TFuzzInput& input) {
    TORXMemoryStream in;
    Fill(in, input.Rest());
    TORXParamValues list;
    list.LoadFromStream(in);
    TORXMemoryStream header;
    list.SaveToStream(header);
    const std::string listBytes = BytesOf(header);
    const auto make = [&] {
        auto copy = std::make_unique<TORXParamValues>();
        TORXMemoryStream s;
    Fill(s, listBytes);
        copy->LoadFromStream(s);
        return copy;
    };
    const std::string rest(reinterpret_cast<const char*>(in.Memory()) + in.Size() - in.GetRemaining(),
                           static_cast<std::size_t>(in.GetRemaining()));
    CheckReload<TORXParamValues>(
        rest, make, [](TORXParamValues& l, TORXMemoryStream& s) { l.LoadOutputValues(s); },
        [](const TORXParamValues& l, TORXMemoryStream& s) { l.SaveOutputValues(s); });
}

void StringsList(TFuzzInput& input) {
    const std::string bytes = input.Rest();
    TORXStringsList first;
    first.LoadFromStream({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    TORXBytes saved;
    first.SaveToStream(saved);
    TORXStringsList second;
    const std::size_t taken = second.LoadFromStream(saved);
    Require(taken == saved.size(), "a reloaded strings list leaves bytes unread");
    Require(second.Items() == first.Items(), "a strings list does not load again to itself");
}

// The stored form of a compiled expression: its text. The loaded text is
// prepared as a session statement (the SQL target fuzzes that further).
void StoredExpression(TFuzzInput& input) {
    static const test::TStubCatalog catalog;
    test::TStubCompiledExpr first(catalog);
    TORXMemoryStream in;
    Fill(in, input.Rest());
    first.ReadFromStream(in);
    TORXMemoryStream out;
    first.WriteToStream(out);
    test::TStubCompiledExpr second(catalog);
    out.Seek(0, 0);
    second.ReadFromStream(out);
    Require(second.GetSourceText() == first.GetSourceText(),
            "a stored expression does not load again to its text", first.GetSourceText(),
            second.GetSourceText());
    first.PrepareText(first.GetSourceText());
}

void Digest(TFuzzInput& input) {
    TORXMemoryStream in;
    Fill(in, input.Rest());
    TORXDigest first;
    first.ReadFromStream(in);
    // A digest cut short by the end of the stream stays short, so that it
    // matches no other; its stream form is always 16 bytes, zero-padded.
    if (first.Digest().size() != 16) return;
    TORXMemoryStream out;
    first.WriteToStream(out);
    out.Seek(0, 0);
    TORXDigest second;
    second.ReadFromStream(out);
    Require(second.Digest() == first.Digest(), "a digest does not load again to itself");
}

// The typed reads of a memory stream over outside bytes, driven by the input:
// each operation byte chooses a read (and its argument) until the input ends.
void StreamReads(TFuzzInput& input) {
    const std::uint8_t operations = input.Byte();
    TORXMemoryStream stream;
    Fill(stream, input.Rest());
    std::uint8_t op = operations;
    for (int step = 0; step < 64 && stream.GetRemaining() > 0; ++step) {
        switch (op % 12) {
        case 0: stream.ReadByte(); break;
        case 1: stream.ReadSmallInt(); break;
        case 2: stream.ReadInt32(); break;
        case 3: stream.ReadInt64(); break;
        case 4: stream.ReadDouble(); break;
        case 5: stream.ReadCurrency(); break;
        case 6: stream.ReadString(false); break;
        case 7: stream.ReadString(true); break;
        case 8: stream.ReadBytes(false); break;
        case 9: stream.ReadFixedText(stream.ReadByte()); break;
        case 10: {
            TORXDigest key;
            key.DigestText("fuzz");
            stream.SetEncryptionKey(key.Digest());
            stream.Decrypt(stream.ReadByte());
            break;
        }
        default: stream.ComputeChecksum(stream.ReadByte()); break;
        }
        op = static_cast<std::uint8_t>(op * 5 + 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    static void (*const kLoaders[])(TFuzzInput&) = {
        OneValue, ValueList, KeyList, ParameterList, ParameterOutput,
        StringsList, StoredExpression, Digest, StreamReads,
    };
    const std::uint8_t choice = input.Byte();
    try {
        kLoaders[choice % (sizeof kLoaders / sizeof kLoaders[0])](input);
    } catch (const EORXException&) {
    } catch (const EORXRuntimeError&) {
    }
    return 0;
}
