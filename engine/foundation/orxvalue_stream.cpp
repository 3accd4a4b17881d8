// Typed values: the stream form, record-buffer exchange with its binary-coded
// decimal, and variant exchange.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "cp1252.h"
#include "orxcommon_stream.h"
#include "orxmath.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"
#include "orxvalue.h"
#include "orxvalue_internal.h"

namespace halvo {

namespace {

constexpr std::int64_t kScale = 10000;

// Writes an Int32 length and the bytes.
void WriteCounted(TORXMemoryStream& s, const void* data, std::size_t size) {
    // The prefix is an Int32, so the size is capped at its maximum and the bytes written agree
    // with the prefix.
    const auto n = static_cast<std::int32_t>(
        std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
    s.WriteInt32(n);
    if (n > 0) s.WriteFromBuffer(data, n);
}

// Character and byte values of a fixed length (Char, Byte, GUID).
bool IsFixedLength(const TORXValue& v) {
    return (v.GetDataType() == dtChar || v.GetDataType() == dtBytes) &&
           (v.GetSubType() == stFixed || v.GetSubType() == stGUID);
}

// A fixed-length value writes exactly its declared length (padded when the
// data holds fewer), as its Int32 length and the bytes.
void WriteFixedLength(TORXMemoryStream& s, const void* data, std::size_t size,
                      std::int32_t length, std::uint8_t pad) {
    // A declared length of 5 writes "abc" as 5, the three characters and two pad bytes, and cuts
    // "abcdefg" to its first five. A negative length counts as zero.
    const std::int32_t n = std::max(length, 0);
    const auto copy = static_cast<std::int32_t>(std::min<std::size_t>(size, static_cast<std::size_t>(n)));
    s.WriteInt32(n);
    if (copy > 0) s.WriteFromBuffer(data, copy);
    for (std::int32_t i = copy; i < n; ++i) s.WriteByte(pad);
}

// Reads an Int32 length and gives a view of that many bytes at the position
// (at most what remains, as every string read of the stream does) and moves
// past them.
std::span<const std::uint8_t> ReadCounted(TORXMemoryStream& s) {
    const std::int32_t length = s.ReadInt32();
    // A negative length reads as zero, and a length of 10 with 6 bytes left gives those 6, so this
    // never raises for a short stream.
    const std::int32_t n = std::clamp(length, 0, s.GetRemaining());
    if (n == 0) return {};
    // The view points into the stream's own memory, so it must be used before the stream is
    // written to or resized.
    const std::uint8_t* p = s.Memory() + s.Position();
    s.SetCurrentPosition(s.Position() + n);
    return {p, static_cast<std::size_t>(n)};
}

// Zero or less gives 1. The callers pass 0 to 4; from 20 on the result would no longer fit 64
// bits.
std::uint64_t PowerOf10(int n) {
    std::uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream form: NULL flag byte, then the data by type.

void TORXValue::SaveToStream(TORXMemoryStream& stream) const {
    const bool null = GetNullFlag();
    stream.WriteBoolean(null);
    // A NULL value is the flag byte alone; LoadFromStream and StoredStreamLength stop after it in
    // the same way.
    if (null) return;
    switch (KindOf(*this)) {
        case vkText: {
            const std::string_view t = GetRawStringBuffer();
            // Text is padded with blanks and bytes with zeros, so each fixed-length value takes 1
            // + 4 + declared length bytes in the stream.
            if (IsFixedLength(*this)) return WriteFixedLength(stream, t.data(), t.size(), GetDataLength(), ' ');
            WriteCounted(stream, t.data(), t.size());
            return;
        }
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: {
            const auto b = GetRawBytesBuffer();
            if (IsFixedLength(*this)) return WriteFixedLength(stream, b.data(), b.size(), GetDataLength(), 0);
            WriteCounted(stream, b.data(), b.size());
            return;
        }
        case vkBoolean: stream.WriteBoolean(GetRawBoolean()); return;
        case vkSmallInt: stream.WriteSmallInt(GetRawSmallInt()); return;
        // Kinds that share a raw integer field share a stream form. StoredStreamLength and
        // LoadFromStream must keep the same grouping, or every value after this one is read from
        // the wrong place.
        case vkInteger:
        case vkDate:
        case vkTime:
        case vkYearMonth: stream.WriteInt32(GetRawInteger()); return;
        case vkBigInt:
        case vkTimestamp:
        case vkDayTime: stream.WriteInt64(GetRawBigInt()); return;
        case vkFloat: stream.WriteDouble(GetRawFloat()); return;
        case vkDecimal: stream.WriteInt64(GetRawDecimal()); return;
        default: return;
    }
}

// Measures the next value without moving the position or changing this value. An Integer gives 1 +
// 4 = 5 and the text "abc" gives 1 + 4 + 3 = 8; -1 means the stream ends too early or holds a
// negative length.
std::int64_t TORXValue::StoredStreamLength(const TORXMemoryStream& stream) const {
    const std::int64_t remaining = stream.GetRemaining();
    if (remaining < 1) return -1;
    if (stream.Memory()[stream.Position()] != 0) return 1;  // NULL: the flag alone
    std::int64_t body = 0;
    switch (KindOf(*this)) {
        case vkText:
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: {
            // Five bytes are the flag and the Int32 length, which must both be there before the
            // length can be read.
            if (remaining < 5) return -1;
            std::int32_t length = 0;
            std::memcpy(&length, stream.Memory() + stream.Position() + 1, 4);
            if (length < 0) return -1;
            // Summed in 64 bits, since 4 plus a length near the Int32 maximum would overflow 32.
            body = 4 + static_cast<std::int64_t>(length);
            break;
        }
        case vkBoolean: body = 1; break;
        case vkSmallInt: body = 2; break;
        case vkInteger:
        case vkDate:
        case vkTime:
        case vkYearMonth: body = 4; break;
        case vkBigInt:
        case vkTimestamp:
        case vkDayTime:
        case vkFloat:
        case vkDecimal: body = 8; break;
        default: body = 0; break;
    }
    // The flag and body must fit what remains: a text length of 100 with 50 bytes left gives -1.
    return 1 + body <= remaining ? 1 + body : -1;
}

void TORXValue::LoadFromStream(TORXMemoryStream& stream) {
    // The flag comes first because a NULL value has no data behind it; reading on would consume
    // the next value's bytes.
    SetNull(stream.ReadBoolean());
    if (GetNullFlag()) return;
    const ValueKind kind = KindOf(*this);
    if (IsFixedLength(*this)) {
        // The data is the declared length of characters or bytes after its
        // Int32 prefix; the declared length sizes the stored data, so it
        // must fit what remains.
        const std::int64_t remaining = stream.GetRemaining() - 4;
        if (GetDataLength() > remaining) RaiseStreamLengthError(GetDataLength(), remaining);
    }
    // Handled ahead of the switch because a CLOB has the kind vkText and would otherwise be read
    // as a plain string, with its length clamped instead of checked.
    if (IsLargeObject(*this)) {
        // The size drives an allocation: it must fit the bytes that remain.
        const std::int32_t size = stream.ReadInt32();
        if (size < 0 || size > stream.GetRemaining())
            RaiseStreamLengthError(size, stream.GetRemaining());
        SetRawFromStream(size > 0 ? &stream : nullptr, size);
        return;
    }
    switch (kind) {
        case vkText: {
            const auto b = ReadCounted(stream);
            SetRawString({reinterpret_cast<const char*>(b.data()), b.size()});
            return;
        }
        case vkVarBytes:
        case vkFixedBytes: SetRawBytes(ReadCounted(stream)); return;
        case vkBoolean: SetRawBoolean(stream.ReadBoolean()); return;
        case vkSmallInt: SetRawSmallInt(stream.ReadSmallInt()); return;
        case vkInteger:
        case vkDate:
        case vkTime:
        case vkYearMonth: SetRawInteger(stream.ReadInt32()); return;
        case vkBigInt:
        case vkTimestamp:
        case vkDayTime: SetRawBigInt(stream.ReadInt64()); return;
        case vkFloat: SetRawFloat(stream.ReadDouble()); return;
        // Rounded to this value's own scale, since the stream carries the scaled number without
        // saying which scale it was written with.
        case vkDecimal: SetRawDecimal(RoundDecimal(scale_, stream.ReadInt64())); return;
        default: return;
    }
}

// ---------------------------------------------------------------------------
// Binary-coded decimal

TORXBcd DecimalToBcd(std::int64_t scaled, std::int32_t scale) {
    scale = std::clamp(scale, 0, 4);
    TORXBcd bcd;
    bcd.Precision = TORXBcd::kMaxPrecision;
    bcd.Scale = static_cast<std::uint8_t>(scale);
    bcd.Negative = scaled < 0 ? 1 : 0;
    // Negated as unsigned, because the smallest Int64 has no positive counterpart; its magnitude
    // of 2^63 fits here.
    std::uint64_t magnitude = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled)
                                         : static_cast<std::uint64_t>(scaled);
    magnitude /= PowerOf10(4 - scale);
    for (int i = TORXBcd::kMaxPrecision - 1; i >= 0 && magnitude != 0; --i) {
        const auto digit = static_cast<std::uint8_t>(magnitude % 10);
        magnitude /= 10;
        // Two digits share a byte, the even index in the high half. The OR only adds bits, so it
        // needs Digits to start as zeros.
        bcd.Digits[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? digit << 4 : digit);
    }
    return bcd;
}

// The reverse of DecimalToBcd: the first Precision digits form a whole number, which is then
// brought to four decimals. On false, scaled is 0.
bool BcdToDecimal(const TORXBcd& bcd, std::int64_t& scaled) {
    scaled = 0;
    // Checked before any digit is read, since Precision bounds the index into Digits.
    if (bcd.Precision < 1 || bcd.Precision > TORXBcd::kMaxPrecision || bcd.Scale > bcd.Precision ||
        bcd.Negative > 1)
        return false;
    unsigned __int128 n = 0;
    for (int i = 0; i < bcd.Precision; ++i) {
        const std::uint8_t byte = bcd.Digits[i / 2];
        const std::uint8_t digit = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
        // Half a byte can hold up to 15; anything above 9 is no decimal digit and refuses the
        // whole number.
        if (digit > 9) return false;
        n = n * 10 + digit;
    }
    if (bcd.Scale <= 4) {
        // Fewer than four decimals are filled up: digits 123 at scale 2 become 12300, which is
        // 1.23.
        n *= PowerOf10(4 - bcd.Scale);
    } else {
        // Digits beyond four decimals round to the nearest, ties to even.
        unsigned __int128 divisor = 1;
        for (int i = 4; i < bcd.Scale; ++i) divisor *= 10;
        const unsigned __int128 q = n / divisor;
        const unsigned __int128 r = n % divisor;
        // At scale 5, 123445 gives q 12344 and r 5, a tie with q even, so it stays 12344; 123455
        // gives the odd 12345 and goes up to 12346.
        n = q + ((r * 2 > divisor || (r * 2 == divisor && (q & 1) != 0)) ? 1 : 0);
    }
    // The negative range reaches one further than the positive, so the sign adds 1 to the limit.
    const unsigned __int128 limit =
        static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + bcd.Negative;
    if (n > limit) return false;
    const auto magnitude = static_cast<std::uint64_t>(n);
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become the smallest Int64 without
    // signed overflow.
    scaled = bcd.Negative ? static_cast<std::int64_t>(0 - magnitude)
                          : static_cast<std::int64_t>(magnitude);
    return true;
}

// ---------------------------------------------------------------------------
// Record buffers

bool TORXValue::CopyToFieldBuffer(void* buffer, bool native) const {
    if (GetNullFlag() || buffer == nullptr) return false;
    auto* p = static_cast<std::uint8_t*>(buffer);
    switch (KindOf(*this)) {
        case vkNone: return false;
        case vkText: {
            // A large object is not put into the buffer; true tells only that the value is not
            // NULL.
            if (IsLargeObject(*this)) return true;
            const std::string_view t = GetRawStringBuffer();
            if (!t.empty()) std::memcpy(p, t.data(), t.size());
            // The closing zero needs one byte beyond the text, and CopyFromFieldBuffer finds the
            // end of the text by it.
            p[t.size()] = 0;
            return true;
        }
        case vkVarBytes:
        case vkFixedBytes: {
            const auto b = GetRawBytesBuffer();
            // VarByte carries a two-byte length ahead of its data, so three bytes take five in the
            // buffer and anything beyond 65535 is cut. Other byte subtypes go without a length,
            // and reading them back relies on the declared length.
            if (sub_type_ == stVarByte) {
                const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF));
                StoreLE(p, n);
                if (n > 0) std::memcpy(p + 2, b.data(), n);
            } else if (!b.empty()) {
                std::memcpy(p, b.data(), b.size());
            }
            return true;
        }
        case vkBlob: return true;
        case vkBoolean:
            // The native form is a 16-bit -1 or 0, the other a single byte 1 or 0; reading accepts
            // any nonzero value as true.
            if (native) StoreLE<std::int16_t>(p, GetRawBoolean() ? -1 : 0);
            else *p = GetRawBoolean() ? 1 : 0;
            return true;
        case vkSmallInt: StoreLE(p, GetRawSmallInt()); return true;
        case vkInteger:
        case vkDate:
        case vkTime:
        case vkYearMonth: StoreLE(p, GetRawInteger()); return true;
        case vkFloat: StoreLE(p, GetRawFloat()); return true;
        case vkDecimal:
            if (native) {
                const TORXBcd bcd = DecimalToBcd(GetRawDecimal(), scale_);
                std::memcpy(p, &bcd, sizeof bcd);
            } else {
                StoreLE(p, GetRawDecimal());
            }
            return true;
        case vkTimestamp:
            // As a double the number is exact only up to 2^53 in magnitude.
            if (native) StoreLE(p, static_cast<double>(GetRawBigInt()));
            else StoreLE(p, GetRawBigInt());
            return true;
        case vkBigInt:
        case vkDayTime: StoreLE(p, GetRawBigInt()); return true;
        case vkKindCount: return false;
    }
    return false;
}

// Reads what CopyToFieldBuffer writes, and needs the same `native` setting. A null buffer stands
// for NULL.
void TORXValue::CopyFromFieldBuffer(const void* buffer, bool native) {
    if (buffer == nullptr) {
        SetNull(true);
        return;
    }
    const ValueKind kind = KindOf(*this);
    // Returns before the NULL flag changes, so a large object keeps its state whatever the buffer
    // holds.
    if (kind == vkNone || IsLargeObject(*this)) return;
    SetNullFlag(false);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    switch (kind) {
        // Without a length the text ends at the first zero byte, so a zero inside it cuts it
        // short.
        case vkText: SetRawString(reinterpret_cast<const char*>(p)); return;
        case vkVarBytes:
        case vkFixedBytes:
            if (sub_type_ == stVarByte) {
                SetRawBytes({p + 2, LoadLE<std::uint16_t>(p)});
            } else {
                SetRawBytes({p, static_cast<std::size_t>(std::max(GetDataLength(), 0))});
            }
            return;
        case vkBoolean:
            SetRawBoolean(native ? LoadLE<std::int16_t>(p) != 0 : *p != 0);
            return;
        case vkSmallInt: SetRawSmallInt(LoadLE<std::int16_t>(p)); return;
        case vkInteger:
        case vkDate:
        case vkTime:
        case vkYearMonth: SetRawInteger(LoadLE<std::int32_t>(p)); return;
        case vkFloat: SetRawFloat(LoadLE<double>(p)); return;
        case vkDecimal: {
            std::int64_t scaled = 0;
            if (native) {
                TORXBcd bcd;
                // Copied into a local because p may not be aligned for the structure.
                std::memcpy(&bcd, p, sizeof bcd);
                if (!BcdToDecimal(bcd, scaled)) FailConversion(std::string(), true);
            } else {
                scaled = LoadLE<std::int64_t>(p);
            }
            // Both forms pass through the same rounding, so decimals beyond scale_ do not enter
            // through a buffer.
            SetRawDecimal(RoundDecimal(scale_, scaled));
            return;
        }
        case vkTimestamp:
            if (native) {
                const double ms = std::trunc(LoadLE<double>(p));
                // Written as a negated range test so that NaN, which fails both comparisons, is
                // refused too. The upper bound is excluded because 2^63 itself does not fit Int64.
                if (!(ms >= -9223372036854775808.0 && ms < 9223372036854775808.0))
                    FailConversion(std::string(), true);
                SetRawBigInt(static_cast<std::int64_t>(ms));
            } else {
                SetRawBigInt(LoadLE<std::int64_t>(p));
            }
            return;
        case vkBigInt:
        case vkDayTime: SetRawBigInt(LoadLE<std::int64_t>(p)); return;
        default: return;
    }
}

// ---------------------------------------------------------------------------
// Variants

TORXVariant TORXValue::GetAsVariant() const {
    // NULL gives the null variant whatever the type, and a value of no known kind ends the same
    // way at the default case.
    if (GetNullFlag()) return TORXVariantNull{};
    switch (KindOf(*this)) {
        case vkText: return std::string(GetRawStringBuffer());
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: {
            const auto b = GetRawBytesBuffer();
            return TORXBytes(b.begin(), b.end());
        }
        case vkBoolean: return GetRawBoolean();
        case vkSmallInt: return GetRawSmallInt();
        // The interval kinds come out as their plain stored numbers, while dates, times and
        // timestamps go through GetAsDateTime.
        case vkInteger:
        case vkYearMonth: return GetRawInteger();
        case vkBigInt:
        case vkDayTime: return GetRawBigInt();
        case vkFloat: return GetRawFloat();
        // Passed on still scaled by 10000, which is how SetAsVariant hands it to SetAsDecimal.
        case vkDecimal: return TORXVariantCurrency{GetRawDecimal()};
        case vkDate:
        case vkTime:
        case vkTimestamp: return TORXVariantDateTime{GetAsDateTime()};
        default: return TORXVariantNull{};
    }
}

namespace {

// A wide string as Windows-1252 text; false at the first character that
// 1252 cannot hold (its code in `bad`).
bool WideToCp1252(const std::u16string& wide, std::string& text, char16_t& bad) {
    text.clear();
    text.reserve(wide.size());
    for (const char16_t c : wide) {
        // In these two ranges Windows-1252 and Unicode have the same codes, so the character is
        // its own byte. Only 0x80 to 0x9F differ and need the search below: U+20AC, the euro sign,
        // is found at 0x80.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            text.push_back(static_cast<char>(c));
            continue;
        }
        bool found = false;
        for (unsigned b = 0x80; b < 0xA0; ++b) {
            if (platform::Cp1252ToCodePoint(static_cast<unsigned char>(b)) == c) {
                text.push_back(static_cast<char>(b));
                found = true;
                break;
            }
        }
        if (!found) {
            // Stops with the text converted so far still in `text`, so callers must not use it
            // after false. A character outside the 16-bit range is reported by the first half of
            // its surrogate pair.
            bad = c;
            return false;
        }
    }
    return true;
}

}  // namespace

// Picks the typed setter by the type the variant holds and leaves the conversion to this value's
// own type to that setter. Only byte targets need a case of their own, because strings go into
// them as bytes rather than as text.
void TORXValue::SetAsVariant(const TORXVariant& variant) {
    const bool bytes_target =
        data_type_ == dtBytes || (data_type_ == dtLOB && sub_type_ != stCLOB);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TORXVariantEmpty> || std::is_same_v<T, TORXVariantNull>) {
                SetNull(true);
            } else if constexpr (std::is_same_v<T, TORXBytes>) {
                // Bytes go only into byte targets; for others the failure shows them in
                // hexadecimal.
                if (!bytes_target) FailConversion(BytesToHex(v), true);
                SetAsBytes(v);
            } else if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::uint8_t>) {
                SetAsSmallInt(v);
            } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint16_t>) {
                // An unsigned 16-bit number goes up to 65535, beyond SmallInt, so it takes the
                // next wider setter.
                SetAsInteger(v);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                SetAsFloat(v);
            } else if constexpr (std::is_same_v<T, TORXVariantCurrency>) {
                SetAsDecimal(v.Scaled);
            } else if constexpr (std::is_same_v<T, TORXVariantDateTime>) {
                SetAsDateTime(v.Value);
            } else if constexpr (std::is_same_v<T, bool>) {
                SetAsBoolean(v);
            } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t>) {
                // Unsigned 32-bit numbers join BigInt for the same reason: above 2147483647 they
                // would not fit Integer.
                SetAsBigInt(v);
            } else if constexpr (std::is_same_v<T, std::u16string>) {
                if (bytes_target) {
                    TORXBytes b(v.size() * 2);
                    // Each 16-bit unit gives two bytes, low byte first, so "A" becomes 41 00. No
                    // code page is involved, so no character can fail.
                    for (std::size_t i = 0; i < v.size(); ++i) StoreLE<std::uint16_t>(&b[i * 2], v[i]);
                    SetAsBytes(b);
                } else {
                    std::string text;
                    char16_t bad = 0;
                    if (!WideToCp1252(v, text, bad)) {
                        // The character named as U+ and four hexadecimal digits.
                        std::string code = "U+";
                        // Takes four bits at a time from the top: 0x0416 gives 0, 4, 1, 6 and the
                        // text U+0416.
                        for (int shift = 12; shift >= 0; shift -= 4)
                            code += "0123456789ABCDEF"[(static_cast<unsigned>(bad) >> shift) & 15];
                        FailConversion(code, true);
                    }
                    SetAsString(text);
                }
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (bytes_target) {
                    SetAsBytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
                } else {
                    SetAsString(v);
                }
            } else {
                FailConversion(std::string(), true);
            }
        },
        variant);
}

}  // namespace halvo
