/*
 * Packs scan results into framed messages and unpacks them again from a byte stream that may be
 * cut at any point. Each Scan...Message function builds a payload and has the free function
 * Message put kind and length in front. On the reading side, Feed gathers bytes until a message is
 * whole and passes it to the reader's own Message, which checks it and updates the reader's state.
 * Frames go through one page builder at a time, and a finished page waits in pages_ for TakePages.
 * A refusal leaves Feed as an exception.
 */
#include "sbscanpipe.h"

#include <cmath>
#include <cstring>

namespace halvo {

namespace {

void PutWord(std::string& out, std::uint32_t w) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
}

std::uint32_t Word(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t SignedWord(const std::uint8_t* p) {
    const std::uint32_t w = Word(p);
    // Avoids converting an out-of-range value to a signed type: 0xFFFFFFFF inverts to 0 and gives
    // -1, and 0x80000000 gives the lowest value without overflow.
    return w <= 0x7FFFFFFFu ? static_cast<std::int32_t>(w) : -static_cast<std::int32_t>(~w) - 1;
}

std::string Message(char kind, const std::string& payload) {
    std::string out(1, kind);
    PutWord(out, static_cast<std::uint32_t>(payload.size()));
    return out + payload;
}

constexpr std::size_t kHeader = 5;

[[noreturn]] void Refuse(const std::string& reason) {
    throw EScanPipeError("The scanner's helper sent " + reason);
}

}  // namespace

std::string ScanDeviceMessage(const TsbScanDevice& device) {
    std::string payload;
    // Each field is cut at its first NUL, since one inside a name would look like an extra field
    // and the reader accepts exactly four.
    for (const std::string* s : {&device.Name, &device.Vendor, &device.Model, &device.Type})
        payload += s->substr(0, s->find('\0')) + '\0';
    return Message('V', payload);
}

std::string ScanResolutionMessage(double dpi) {
    std::string payload;
    const double milli = std::round(dpi * 1000.0);
    // 300 dpi is sent as 300000. A value that rounds below 1, is too large or is NaN fails the
    // comparisons and goes out as 0, which the reader refuses.
    PutWord(payload, milli >= 1 && milli < 2147483647.0 ? static_cast<std::uint32_t>(milli) : 0u);
    return Message('R', payload);
}

std::string ScanFrameMessage(const TsbSaneFrameFormat& f) {
    std::string payload;
    for (std::int32_t v : {f.Format, static_cast<std::int32_t>(f.LastFrame ? 1 : 0), f.BytesPerLine, f.PixelsPerLine,
                           f.Lines, f.Depth})
        PutWord(payload, static_cast<std::uint32_t>(v));
    return Message('F', payload);
}

std::string ScanDataMessage(const std::uint8_t* data, std::size_t size) {
    return Message('D', std::string(reinterpret_cast<const char*>(data), size));
}

std::string ScanFrameEndMessage() { return Message('E', {}); }

std::string ScanEndMessage(TsbScanEnd end, const std::string& text) {
    std::string payload;
    PutWord(payload, static_cast<std::uint32_t>(end));
    // Four bytes of the limit are kept for the code, so a long text is shortened rather than
    // making the message too big to be read.
    return Message('Z', payload + text.substr(0, kScanMessageMost - 4));
}

void TsbScanPipeReader::Feed(const std::uint8_t* data, std::size_t size) {
    pending_.append(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (pending_.size() - at >= kHeader) {
        const auto* head = reinterpret_cast<const std::uint8_t*>(pending_.data() + at);
        const std::uint32_t length = Word(head + 1);
        // Checked before waiting for the payload, so a wrong length cannot make pending_ grow
        // without bound.
        if (length > kScanMessageMost) Refuse("a message of " + std::to_string(length) + " bytes");
        // The header stays in pending_ and is read again on the next call: of an 8-byte message
        // with 7 bytes here, nothing is consumed.
        if (pending_.size() - at - kHeader < length) break;
        Message(static_cast<char>(head[0]), head + kHeader, length);
        at += kHeader + length;
    }
    // Done once after the loop, because head points into pending_ while messages are handled.
    pending_.erase(0, at);
}

void TsbScanPipeReader::Message(char kind, const std::uint8_t* payload, std::size_t size) {
    if (ended_) Refuse("data after its end");
    switch (kind) {
    case 'V': {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t i = 0; i < size; ++i)
            if (payload[i] == 0) {
                fields.emplace_back(reinterpret_cast<const char*>(payload) + start, i - start);
                start = i + 1;
            }
        // The second test catches bytes left over after the last NUL.
        if (fields.size() != 4 || start != size) Refuse("a device without its four names");
        devices_.push_back({fields[0], fields[1], fields[2], fields[3]});
        return;
    }
    case 'R': {
        if (size != 4) Refuse("a resolution of " + std::to_string(size) + " bytes");
        const std::uint32_t milli = Word(payload);
        if (milli == 0 || milli > 0x7FFFFFFFu) Refuse("a resolution of " + std::to_string(milli) + " thousandths");
        dpi_ = milli / 1000.0;
        return;
    }
    case 'F': {
        if (size != 24) Refuse("frame parameters of " + std::to_string(size) + " bytes");
        TsbSaneFrameFormat f;
        f.Format = SignedWord(payload);
        f.LastFrame = SignedWord(payload + 4) != 0;
        f.BytesPerLine = SignedWord(payload + 8);
        f.PixelsPerLine = SignedWord(payload + 12);
        f.Lines = SignedWord(payload + 16);
        f.Depth = SignedWord(payload + 20);
        // Only a page's first frame creates the builder, so a resolution arriving in mid-page
        // counts from the next page on.
        if (builder_ == nullptr) builder_ = std::make_unique<TsbSanePageBuilder>(colour_, dpi_);
        builder_->BeginFrame(f);
        return;
    }
    case 'D':
        if (builder_ == nullptr || size == 0) Refuse("data outside a frame");
        builder_->Add(payload, size);
        return;
    case 'E':
        if (builder_ == nullptr || size != 0) Refuse("a frame's end outside a frame");
        builder_->EndFrame();
        // Until the page is complete the builder stays, and the next 'F' adds its frame to the
        // same page.
        if (builder_->Complete()) {
            pages_.push_back(builder_->Page());
            builder_.reset();
        }
        return;
    case 'Z': {
        if (size < 4) Refuse("an end of " + std::to_string(size) + " bytes");
        const std::uint32_t code = Word(payload);
        // The unsigned comparison refuses negative codes too.
        if (code > static_cast<std::uint32_t>(TsbScanEnd::NoAnswer)) Refuse("an end of code " + std::to_string(code));
        end_ = static_cast<TsbScanEnd>(code);
        endText_.assign(reinterpret_cast<const char*>(payload) + 4, size - 4);
        ended_ = true;
        return;
    }
    default:
        Refuse("a message of unknown kind " + std::to_string(static_cast<unsigned char>(kind)));
    }
}

std::vector<TsbPage> TsbScanPipeReader::TakePages() {
    std::vector<TsbPage> pages;
    pages.swap(pages_);
    return pages;
}

}  // namespace halvo
