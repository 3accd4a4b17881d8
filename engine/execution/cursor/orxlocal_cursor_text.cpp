// Import and export of text files on the local cursor: a table's rows as
// delimited text (one row per line, fields separated by a delimiter
// character, optionally quoted) or as tagged text (rows and columns as
// elements, one per line), in ANSI or UTF-16 little-endian.
//
// Delimited, as written (CR LF line ends; read: LF, CR or CR LF):
//   "ID","Name"                      header line with INCLUDE/USE HEADERS
//   1,"Ann"                          NULL as nothing, character and CLOB
//   2,"say ""hi"""                   values quoted, inner quotes doubled
// Tagged, as written (tag names compare ignoring case when read):
//   <columns>  <column>"ID"</column> ... </columns>   with headers
//   <row>  <ID>1</ID>  <Name>"Ann"</Name>  </row>
// each tag or element on a line of its own; nothing is escaped.
//
// Rules the code keeps (cited as text transfer X1 ...):
//   X1 A last line that holds at least one character is a row, although no
//      line break ends it; a file that ends with its line break gives no
//      extra row.
//   X2 Maximum rows 0 transfers no row, any negative value means no limit;
//      the progress is never computed by dividing by 0.
//   X3 UTF-16 text that 1252 cannot hold (or an unpaired surrogate) is 904
//      at the character's line and column; an odd final byte is the
//      truncated-file error; a pair split between two chunks is joined.
//   X4 An import that the progress hook stops ends its table write, so every
//      row inserted before the stop stays; an error (904, 1400, a failed
//      write) cancels it, which keeps only the rows flushed before.
//   X5 An export holds the table's Read lock from its first row to its
//      last, so it writes the rows of one moment.
//   X6 Every failure leaves the cursor as one error (904, 905, 1400 or the
//      column list's not-found error) for the caller to log once; the
//      cursor's own steps log nothing meanwhile.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cp1252.h"
#include "orxcommon_stream.h"
#include "orxconfig_table.h"
#include "orxdatetime_format.h"
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxlocal_cursor_transfer.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"
#include "orxtablemgr.h"
#include "orxtype.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

constexpr std::int32_t kFormatDelimited = 0;
constexpr std::int32_t kEncodingAuto = -1;
constexpr std::int32_t kEncodingAnsi = 0;
constexpr std::int32_t kEncodingUnicode = 1;
constexpr std::uint8_t kRowDeleted = 1;

// Bytes read at a time, and characters gathered before they are written.
constexpr std::int32_t kChunkBytes = 65536;
constexpr std::size_t kTextBufferChars = 65536;
// Characters between two progress reports of an import.
constexpr std::int32_t kProgressStep = 4096;

constexpr const char* kTruncatedText = "The import file is truncated or incomplete";
constexpr const char* kWriteErrorText = "Error writing to the file";

std::int32_t Percent(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 100;
    const std::int64_t percent = done * 100 / total;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(percent, 0, 100));
}

bool SameName(std::string_view a, std::string_view b) { return SameTextNoCase(a, b); }

// The column's value as the text of a file (NULL as nothing).
struct TValueWriter {
    TORXDateFormat date;
    TORXTimeFormat time;
    char decimalChar;
    char quote;
    std::string trueText;
    std::string falseText;

    // The text in the quote character with inner ones doubled (as
    // QuoteText writes it), appended in place: every character value of an
    // export passes here.
    void Quoted(std::string& out, std::string_view text) const {
        if (quote == 0) {
            out += text;
            return;
        }
        out.push_back(quote);
        for (std::size_t at = text.find(quote); at != std::string_view::npos; at = text.find(quote)) {
            out.append(text.substr(0, at + 1));
            out.push_back(quote);
            text.remove_prefix(at + 1);
        }
        out.append(text);
        out.push_back(quote);
    }

    void Append(std::string& out, const TORXColumn& column, const TORXValue& value) const {
        if (value.IsNull()) return;
        switch (column.DataType()) {
        case dtBoolean: out += FormatBooleanWithTexts(value.GetAsBoolean(), trueText, falseText); return;
        case dtFloat: out += FormatFloatWithDecimalChar(decimalChar, value.GetAsFloat()); return;
        case dtDecimal: out += FormatDecimalWithDecimalChar(decimalChar, value.GetAsDecimal()); return;
        case dtDate: out += FormatDateWithFormat(value.GetAsDate(), date); return;
        case dtTime: out += FormatTimeWithFormat(value.GetAsTime(), time); return;
        case dtTimestamp: out += FormatTimestampWithFormat(value.GetAsTimestamp(), date, time); return;
        case dtChar: Quoted(out, value.GetAsString()); return;
        case dtLOB:
            if (column.SubType() == stCLOB) {
                Quoted(out, value.GetAsString());
                return;
            }
            break;
        default: break;
        }
        out += value.GetAsString();
    }
};

// ---------------------------------------------------------------------------
// Reading: the file's characters, chunk by chunk.

// Characters of the file as 1252 bytes (0..255), or, for a UTF-16
// character that 1252 cannot hold, minus its code point.
class TTextSource {
public:
    TTextSource(TORXStream& file, bool unicode, std::int64_t total)
        : file_(file), unicode_(unicode), remaining_(total) {}

    // The next character without taking it; -1 at the end of the data.
    // Fetching a chunk may raise the truncated-file error (through fail).
    template <class Fail>
    std::int32_t Peek(Fail&& fail) {
        if (next_ == chars_.size() && !Fill(fail)) return kEnd;
        return chars_[next_];
    }
    void Skip() { ++next_; }
    std::int64_t BytesRead() const { return bytesRead_; }

    static constexpr std::int32_t kEnd = -0x7FFFFFFF;

private:
    template <class Fail>
    bool Fill(Fail&& fail) {
        chars_.clear();
        next_ = 0;
        while (chars_.empty()) {
            if (remaining_ <= 0) {
                if (pendingHigh_ != 0) {
                    chars_.push_back(-static_cast<std::int32_t>(pendingHigh_));
                    pendingHigh_ = 0;
                    return true;
                }
                return false;
            }
            const std::int32_t count = static_cast<std::int32_t>(std::min<std::int64_t>(remaining_, kChunkBytes));
            bytes_.resize(static_cast<std::size_t>(count));
            const std::int32_t got = file_.ReadIntoBuffer(bytes_.data(), count);
            if (got != count) fail(kTruncatedText);
            remaining_ -= count;
            bytesRead_ += count;
            if (!unicode_) {
                chars_.assign(bytes_.begin(), bytes_.end());
                continue;
            }
            // text transfer X3: an odd byte left at the very end has no partner.
            if (count % 2 != 0 && remaining_ == 0) {
                Decode(count - 1);
                odd_ = true;
                if (chars_.empty()) fail(kTruncatedText);
                continue;
            }
            Decode(count);
        }
        return true;
    }

    void Decode(std::int32_t count) {
        chars_.reserve(static_cast<std::size_t>(count / 2 + 1));
        for (std::int32_t i = 0; i + 1 < count; i += 2) {
            const char32_t unit = static_cast<char32_t>(bytes_[static_cast<std::size_t>(i)] |
                                                        (bytes_[static_cast<std::size_t>(i) + 1] << 8));
            if (pendingHigh_ != 0) {
                const char32_t high = pendingHigh_;
                pendingHigh_ = 0;
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    // text transfer X3: a joined pair is a character outside
                    // the 1252 range.
                    chars_.push_back(-static_cast<std::int32_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00)));
                    continue;
                }
                chars_.push_back(-static_cast<std::int32_t>(high));
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                pendingHigh_ = unit;
                continue;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                chars_.push_back(-static_cast<std::int32_t>(unit));
                continue;
            }
            const auto byte = platform::CodePointToCp1252(unit);
            chars_.push_back(byte ? static_cast<std::int32_t>(*byte) : -static_cast<std::int32_t>(unit));
        }
    }

public:
    bool OddEnd() const { return odd_ && next_ >= chars_.size() && remaining_ <= 0; }

private:
    TORXStream& file_;
    bool unicode_;
    std::int64_t remaining_;
    std::int64_t bytesRead_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::int32_t> chars_;
    std::size_t next_ = 0;
    char32_t pendingHigh_ = 0;
    bool odd_ = false;
};

std::string CodePointText(std::int32_t negative) {
    static const char* digits = "0123456789ABCDEF";
    std::uint32_t cp = static_cast<std::uint32_t>(-negative);
    std::string hex;
    do {
        hex.insert(hex.begin(), digits[cp & 0xF]);
        cp >>= 4;
    } while (cp != 0);
    while (hex.size() < 4) hex.insert(hex.begin(), '0');
    return "The import file holds a character that cannot be stored (U+" + hex + ")";
}

// One import run: the parser of both formats over the text source.
class TImporter {
public:
    TImporter(TORXLocalCursor& cursor, TORXStream& file, const std::string& fileName, bool unicode,
              std::int64_t total)
        : cursor_(cursor), fileName_(fileName), source_(file, unicode, total), total_(total) {}

    std::int32_t maxRows = -1;
    bool headers = false;
    char quote = '"';
    char delimiter = ',';
    char decimalChar = '.';
    std::string trueText, falseText;
    TORXDateFormat date;
    TORXTimeFormat time;
    // The mapped columns: positions among the cursor's columns, -1 for an
    // empty place that a header gave.
    std::vector<std::int32_t> mapped;

    // True when the data ended or the maximum was reached; false when the
    // progress hook asked to stop.
    bool Run(bool tagged) {
        row_ = cursor_.NewRow();
        cursor_.InitializeRow(*row_);
        rowBufferCount_ = std::max<std::int32_t>(1, cursor_.TableManager().GetRowBufferCount());
        return tagged ? RunTagged() : RunDelimited();
    }

private:
    [[noreturn]] void Fail(const std::string& text) { cursor_.RaiseImportError(fileName_, text, column_, line_); }

    std::int32_t Peek() {
        const std::int32_t c = source_.Peek([this](const char* text) { Fail(text); });
        if (c < 0 && c != TTextSource::kEnd) Fail(CodePointText(c));
        return c;
    }
    // Takes the character, keeping the line and column counters.
    void Take(std::int32_t c) {
        source_.Skip();
        if (c == '\n') {
            if (!afterCr_) NewLine();
            afterCr_ = false;
            return;
        }
        afterCr_ = c == '\r';
        if (afterCr_)
            NewLine();
        else
            ++column_;
        if (++sinceProgress_ >= kProgressStep) {
            sinceProgress_ = 0;
            Report();
        }
    }
    void NewLine() {
        ++line_;
        column_ = 1;
    }
    static bool IsBreak(std::int32_t c) { return c == '\n' || c == '\r'; }

    void Report() {
        if (!stopped_ && !cursor_.Session().UpdateProgress(Percent(source_.BytesRead(), total_))) stopped_ = true;
    }

    // Reads one field from the current character on (see the unit's note)
    // into the importer's field buffer, which keeps its capacity from row to
    // row.
    const std::string& ReadField(bool tagged) {
        std::int32_t c = Peek();
        while (c != TTextSource::kEnd && c <= 32 && !IsBreak(c) && (tagged || c != delimiter)) {
            Take(c);
            c = Peek();
        }
        std::string& text = field_;
        text.clear();
        if (quote != 0 && c == static_cast<unsigned char>(quote)) {
            Take(c);
            while ((c = Peek()) != TTextSource::kEnd) {
                Take(c);
                if (c == static_cast<unsigned char>(quote)) {
                    if (Peek() != static_cast<unsigned char>(quote)) break;
                    Take(c);
                }
                text.push_back(static_cast<char>(c));
            }
            // What follows the closing quote up to the field's end belongs to
            // no value.
            while ((c = Peek()) != TTextSource::kEnd && !IsBreak(c) &&
                   (tagged ? c != '<' && c != '>' : c != delimiter))
                Take(c);
            return text;
        }
        while (c != TTextSource::kEnd && !IsBreak(c) && (tagged ? c != '<' && c != '>' : c != delimiter)) {
            text.push_back(static_cast<char>(c));
            Take(c);
            c = Peek();
        }
        if (quote != 0 && text.find(quote) != std::string::npos) text = UndoubleChar(quote, text);
        return text;
    }

    // The column's value from the field's text; an empty text leaves the
    // prepared value.
    void Convert(std::int32_t position, const std::string& text) {
        if (text.empty()) return;
        TORXColumn& column = *cursor_.ReadColumns().Column(position);
        TORXValue& value = *row_->RowValues().GetValue(position);
        const char* problem = nullptr;
        // Stores the value read, or notes the field's problem.
        const auto take = [&problem](bool read, const char* failure, auto&& store) {
            if (read)
                store();
            else
                problem = failure;
        };
        try {
            bool flag = false;
            double number = 0;
            std::int64_t scaled = 0;
            std::int32_t moment = 0;
            switch (column.DataType()) {
            case dtBoolean:
                take(ParseBooleanWithTexts(text, trueText, falseText, flag), "Improperly-formatted boolean value",
                     [&] { value.SetAsBoolean(flag); });
                break;
            case dtFloat:
                take(ParseFloatWithDecimalChar(text, decimalChar, number), "Improperly-formatted float value",
                     [&] { value.SetAsFloat(number); });
                break;
            case dtDecimal:
                take(ParseDecimalWithDecimalChar(text, decimalChar, scaled), "Improperly-formatted decimal value",
                     [&] { value.SetAsDecimal(scaled); });
                break;
            case dtDate:
                take(ParseDateWithFormat(text, date, moment), "Improperly-formatted date value",
                     [&] { value.SetAsDate(moment); });
                break;
            case dtTime:
                take(ParseTimeWithFormat(text, time, moment), "Improperly-formatted time value",
                     [&] { value.SetAsTime(moment); });
                break;
            case dtTimestamp:
                take(ParseTimestampWithFormat(text, date, time, scaled), "Improperly-formatted date/time value",
                     [&] { value.SetAsTimestamp(scaled); });
                break;
            default: value.SetAsString(text); break;
            }
        } catch (const EORXException& error) {
            // A text the column's type cannot take (a number that is none,
            // a text too long) is the file's fault at this field.
            Fail(error.ErrorMessage());
        } catch (const std::exception& error) {
            Fail(error.what());
        }
        if (problem != nullptr) Fail(problem);
        row_->RowValues().RowValue(position).SetModified(true);
    }

    // The row ends: inserted (904 at column 0 and the row's line when the
    // insert fails), counted, flushed every row-buffer count; false when the
    // maximum is reached.
    bool EndRow(std::int32_t rowLine) {
        if (maxRows >= 0 && count_ >= maxRows) return false;
        try {
            cursor_.InsertRow(*row_);
        } catch (const EORXException& error) {
            cursor_.RaiseImportError(fileName_, error.ErrorMessage(), 0, rowLine);
        }
        ++count_;
        if (count_ % rowBufferCount_ == 0) cursor_.FlushTableWrite();
        Report();
        if (maxRows >= 0 && count_ >= maxRows) return false;
        cursor_.InitializeRow(*row_);
        return true;
    }

    std::int32_t ColumnNamed(const std::string& name) {
        TORXCursorColumns& columns = cursor_.CursorColumns();
        auto* found = static_cast<TORXCursorColumn*>(columns.FindByName(name, false));
        if (found == nullptr) return -1;
        TORXColumn* source = &found->GetSourceColumn();
        for (std::int32_t i = 0; i < cursor_.ReadColumns().Count(); ++i)
            if (cursor_.ReadColumns().Column(i) == source) return i;
        return -1;
    }

    bool RunDelimited() {
        bool headerLine = headers;
        std::int32_t field = 0;
        for (;;) {
            if (stopped_) return false;
            const std::int32_t c = Peek();
            if (c == TTextSource::kEnd) break;
            if (IsBreak(c)) {
                const std::int32_t rowLine = line_;
                Take(c);
                if (c == '\r' && Peek() == '\n') Take('\n');
                field = 0;
                if (headerLine) {
                    headerLine = false;
                    continue;
                }
                if (!EndRow(rowLine)) return true;
                continue;
            }
            if (c == static_cast<unsigned char>(delimiter)) {
                Take(c);
                ++field;
                continue;
            }
            const std::string& text = ReadField(false);
            if (headerLine) {
                mapped.push_back(ColumnNamed(text));
            } else if (field < static_cast<std::int32_t>(mapped.size()) && mapped[static_cast<std::size_t>(field)] >= 0) {
                Convert(mapped[static_cast<std::size_t>(field)], text);
            }
        }
        if (source_.OddEnd()) Fail(kTruncatedText);
        // text transfer X1: the last line without its line break.
        if (column_ > 1 && !headerLine) EndRow(line_);
        return !stopped_;
    }

    // A tag after its "<" (and "/"): the name up to ">".
    std::string ReadTagName() {
        std::string name;
        std::int32_t c = Peek();
        while (c != TTextSource::kEnd && c != '>' && c != '<' && c > 32) {
            name.push_back(static_cast<char>(c));
            Take(c);
            c = Peek();
        }
        if (c != '>') Fail("Invalid tag character");
        Take(c);
        return name;
    }

    bool RunTagged() {
        enum { kTop, kColumns, kRow } place = kTop;
        std::string element;  // the open column element, none when empty
        std::int32_t rowLine = line_;
        for (;;) {
            if (stopped_) return false;
            std::int32_t c = Peek();
            if (c == TTextSource::kEnd) break;
            if (c <= 32) {
                Take(c);
                continue;
            }
            if (c == '>') Fail("Invalid tag character");
            if (c != '<') {
                const std::string& text = ReadField(true);
                if (element.empty()) continue;
                if (place == kColumns) {
                    const std::int32_t position = ColumnNamed(text);
                    if (position >= 0) mapped.push_back(position);
                } else if (place == kRow) {
                    for (std::int32_t position : mapped)
                        if (SameName(cursor_.ReadColumns().Column(position)->Name(), element)) {
                            Convert(position, text);
                            break;
                        }
                }
                continue;
            }
            Take(c);
            c = Peek();
            if (c == '/') {
                Take(c);
                const std::string name = ReadTagName();
                if (!element.empty()) {
                    if (!SameName(name, element)) Fail("Invalid ending column tag");
                    element.clear();
                } else if (place == kColumns && SameName(name, "columns")) {
                    place = kTop;
                } else if (place == kRow && SameName(name, "row")) {
                    place = kTop;
                    if (!EndRow(rowLine)) return true;
                } else {
                    Fail("Invalid ending row tag");
                }
                continue;
            }
            const std::string name = ReadTagName();
            if (place == kTop) {
                if (headers && SameName(name, "columns")) {
                    place = kColumns;
                    mapped.clear();
                } else if (SameName(name, "row")) {
                    place = kRow;
                    rowLine = line_;
                } else {
                    Fail("Invalid starting row tag");
                }
            } else {
                if (!element.empty()) Fail("Invalid starting column tag");
                if (place == kColumns && !SameName(name, "column")) Fail("Invalid starting columns tag");
                element = name;
            }
        }
        if (source_.OddEnd()) Fail(kTruncatedText);
        return !stopped_;
    }

    TORXLocalCursor& cursor_;
    const std::string& fileName_;
    TTextSource source_;
    std::int64_t total_;
    std::unique_ptr<TORXCursorRow> row_;
    std::int32_t rowBufferCount_ = 1;
    std::int32_t count_ = 0;
    std::int32_t line_ = 1;
    std::int32_t column_ = 1;
    bool afterCr_ = false;
    std::int32_t sinceProgress_ = 0;
    bool stopped_ = false;
    std::string field_;
};


}  // namespace

// ---------------------------------------------------------------------------

void TORXLocalCursor::RaiseImportError(const std::string& fileName, const std::string& text, std::int32_t column,
                                       std::int32_t line) {
    throw EORXException(errc::Import,
                        FormatEngineMessage("Error importing the file %s into the %s %s at line %s and column %s (%s)",
                                            {fileName, TableManager().Table().GetTypeName(),
                                             TableManager().Table().Name(), std::to_string(line),
                                             std::to_string(column), text}));
}

void TORXLocalCursor::RaiseExportError(const std::string& fileName, const std::string& text) {
    throw EORXException(errc::Export, FormatEngineMessage("Error exporting the %s %s to the file %s (%s)",
                                                          {TableManager().Table().GetTypeName(),
                                                           TableManager().Table().Name(), fileName, text}));
}

namespace {

// The positions (among the cursor's columns) of the named cursor columns,
// or of every cursor column without names.
std::vector<std::int32_t> MapColumns(TORXLocalCursor& cursor, const std::vector<std::string>& names) {
    std::vector<TORXColumn*> sources;
    TORXCursorColumns& columns = cursor.CursorColumns();
    if (names.empty()) {
        for (std::int32_t i = 0; i < columns.Count(); ++i) sources.push_back(&columns.GetColumn(i)->GetSourceColumn());
    } else {
        for (const std::string& name : names)
            sources.push_back(&static_cast<TORXCursorColumn*>(columns.FindByName(name, true))->GetSourceColumn());
    }
    std::vector<std::int32_t> positions;
    for (TORXColumn* source : sources)
        for (std::int32_t i = 0; i < cursor.ReadColumns().Count(); ++i)
            if (cursor.ReadColumns().Column(i) == source) {
                positions.push_back(i);
                break;
            }
    return positions;
}

}  // namespace

bool TORXLocalCursor::ImportFromFile(TORXStream& file, const std::string& fileName,
                                     const std::vector<std::string>& columnNames, std::int32_t maxRows, bool headers,
                                     const std::string& falseText, const std::string& trueText, char decimalChar,
                                     const std::string& pmText, const std::string& amText,
                                     const std::string& timeFormat, const std::string& dateFormat, char quoteChar,
                                     char delimiter, std::int32_t encoding, std::int32_t format) {
    TTransferScope scope(*this, StoredTableManager());
    std::vector<std::int32_t> mapped;
    if (!headers) mapped = MapColumns(*this, columnNames);
    const TORXDateFormat date = ParseDateFormat(dateFormat);
    const TORXTimeFormat time = ParseTimeFormat(timeFormat, amText, pmText);
    TORXProgressOperation progress(Session());

    const std::int64_t start = file.GetCurrentPosition();
    if (file.GetSize() - start <= 0) {
        progress.End();
        return true;
    }
    BeginTableWrite();
    bool completed = false;
    try {
        bool unicode = encoding == kEncodingUnicode;
        std::uint8_t mark[2] = {0, 0};
        const std::int32_t got = encoding == kEncodingAnsi ? 0 : file.ReadIntoBuffer(mark, 2);
        const bool byteOrderMark = got == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
        if (encoding == kEncodingAuto) {
            unicode = byteOrderMark || (got == 2 && (mark[0] == 0 || mark[1] == 0));
        }
        if (!(unicode && byteOrderMark)) file.SetCurrentPosition(start);
        const std::int64_t total = file.GetSize() - file.GetCurrentPosition();

        TImporter importer(*this, file, fileName, unicode, total);
        importer.maxRows = maxRows;
        importer.headers = headers;
        importer.quote = quoteChar;
        importer.delimiter = delimiter;
        importer.decimalChar = decimalChar;
        importer.trueText = trueText;
        importer.falseText = falseText;
        importer.date = date;
        importer.time = time;
        importer.mapped = std::move(mapped);
        completed = importer.Run(format != kFormatDelimited);
    } catch (...) {
        try {
            CancelTableWrite();
        } catch (...) {
            // The import's own error is the one to report.
        }
        throw;
    }
    // text transfer X4: a stop is no error; the rows inserted so far stay.
    EndTableWrite();
    progress.End();
    return completed;
}

bool TORXLocalCursor::ExportToFile(TORXStream& file, const std::string& fileName,
                                   const std::vector<std::string>& columnNames, std::int32_t maxRows, bool headers,
                                   const std::string& falseText, const std::string& trueText, char decimalChar,
                                   const std::string& pmText, const std::string& amText,
                                   const std::string& timeFormat, const std::string& dateFormat, char quoteChar,
                                   char delimiter, std::int32_t encoding, std::int32_t format) {
    TTransferScope scope(*this, StoredTableManager());
    const std::vector<std::int32_t> mapped = MapColumns(*this, columnNames);
    TValueWriter writer{ParseDateFormat(dateFormat), ParseTimeFormat(timeFormat, amText, pmText), decimalChar,
                        quoteChar, trueText, falseText};
    const bool tagged = format != kFormatDelimited;
    const bool unicode = encoding == kEncodingUnicode;
    TORXProgressOperation progress(Session());

    std::string text;
    std::vector<std::uint8_t> bytes;
    auto writeOut = [&] {
        const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(text.data());
        std::size_t size = text.size();
        if (unicode) {
            bytes.resize(text.size() * 2);
            for (std::size_t i = 0; i < text.size(); ++i) {
                const char32_t cp = platform::Cp1252ToCodePoint(static_cast<unsigned char>(text[i]));
                bytes[2 * i] = static_cast<std::uint8_t>(cp & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(cp >> 8);
            }
            data = bytes.data();
            size = bytes.size();
        }
        if (size > 0 && file.WriteFromBuffer(data, static_cast<std::int32_t>(size)) != static_cast<std::int32_t>(size))
            RaiseExportError(fileName, kWriteErrorText);
        text.clear();
    };
    if (unicode) {
        static const std::uint8_t kMark[2] = {0xFF, 0xFE};
        if (file.WriteFromBuffer(kMark, 2) != 2) RaiseExportError(fileName, kWriteErrorText);
    }
    if (headers) {
        if (tagged) text += "<columns>\r\n";
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            const std::string& name = ReadColumns().Column(mapped[i])->Name();
            if (tagged) text += "<column>";
            else if (i > 0) text.push_back(delimiter);
            writer.Quoted(text, name);
            if (tagged) text += "</column>\r\n";
        }
        text += tagged ? "</columns>\r\n" : "\r\n";
    }

    // text transfer X2: 0 rows writes the header alone; a negative limit is none.
    const bool limited = maxRows >= 0;
    bool completed = true;
    if (!limited || maxRows > 0) {
        HoldTableReadLock();
        const std::int64_t total = limited ? maxRows : GetRowCount();
        std::int64_t count = 0;
        auto row = NewRow();
        for (bool more = First(); more && !IsEOF();) {
            GetCurrentRow(*row, false);
            if (row->Status() != kRowDeleted) {
                if (tagged) text += "<row>\r\n";
                for (std::size_t i = 0; i < mapped.size(); ++i) {
                    TORXColumn& column = *ReadColumns().Column(mapped[i]);
                    if (tagged) {
                        text += '<';
                        text += column.Name();
                        text += '>';
                    } else if (i > 0) {
                        text.push_back(delimiter);
                    }
                    writer.Append(text, column, *row->RowValues().GetValue(mapped[i]));
                    if (tagged) {
                        text += "</";
                        text += column.Name();
                        text += ">\r\n";
                    }
                }
                text += tagged ? "</row>\r\n" : "\r\n";
                if (text.size() >= kTextBufferChars) writeOut();
                ++count;
                if (limited && count >= maxRows) break;
            }
            if (!Session().UpdateProgress(Percent(count, total))) {
                completed = false;
                break;
            }
            more = Next();
        }
    }
    writeOut();
    progress.End();
    return completed;
}

}  // namespace halvo
