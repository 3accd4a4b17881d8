// The wire forms that cursor, database, statement, procedure and script
// requests share between the client and the server: the cursor state block,
// the row block, the cursor description and its definition lists, the
// client's position, and the few payload parts whose counts come from the
// wire. Both sides call the same writers and readers, so a field added to
// one side is added to the other.
//
// Cursor state block: Int32 active index (-1: none), Boolean filtered,
// Double filter time (s), Boolean range active, Int32 row count, Int32
// total row count.
//
// Row block: Boolean BOF, Boolean EOF, Int32 n, n bytes of entries, Int32
// current offset. Each entry is Int32 row number, then the row in its plain
// stream form; every entry of a cursor has the same size E = 4 + s, s being
// the row stream size of the cursor's columns. The current offset is 0
// after a forward move and n - E after a backward one.
//
// Outside input. The readers take bytes from a peer: a row block whose n is
// negative, passes the bytes left, is no multiple of E, or whose offset is
// misaligned or outside [0, n - E] (n = 0 is an empty block whatever the
// offset) raises EORXCorruptReply before anything is copied. Every count
// read from a request (strings of 40 and 373, the bytes of 240, the changes
// of 243) is checked against the bytes left before any loop or allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orxcommon_stream.h"
#include "orxerror.h"

namespace halvo {

class TORXCursor;
class TORXKeyValues;

// The bytes of entries one row block holds at most unless the server is
// set otherwise.
constexpr std::int32_t DefaultMaxRowBlockSize = 1048576;

// A reply whose row block contradicts itself: error 1101 with "The stream
// size received is invalid". The client closes its connection on it.
class EORXCorruptReply : public EORXException {
public:
    EORXCorruptReply();
};

struct TORXCursorState {
    std::int32_t ActiveIndex = -1;
    bool Filtered = false;
    double FilterTime = 0;
    bool RangeActive = false;
    std::int32_t RowCount = 0;
    std::int32_t TotalRowCount = 0;
};

// The state of a cursor as the server reports it.
TORXCursorState CursorStateOf(TORXCursor& cursor);
void WriteCursorStateBlock(TORXMemoryStream& out, const TORXCursorState& state);
TORXCursorState ReadCursorStateBlock(TORXMemoryStream& in);

// s: the bytes of one row in its plain stream form (header included).
std::int32_t RowStreamSize(const TORXCursor& cursor);
// E = 4 + s.
std::int32_t RowEntrySize(const TORXCursor& cursor);
// The rows one block carries: the request clamped to 1 ..
// max(1, maxBlockBytes div entrySize).
std::int32_t ClampReadAhead(std::int32_t requested, std::int32_t entrySize, std::int32_t maxBlockBytes);

struct TORXRowBlock {
    bool AtBOF = false;
    bool AtEOF = false;
    std::int32_t Size = 0;    // n
    std::int32_t Offset = 0;  // of the current entry
};

void WriteRowBlock(TORXMemoryStream& out, bool bof, bool eof, const TORXMemoryStream& entries, std::int32_t offset);
// Reads a row block whose entries are entrySize bytes each: the entries
// become exactly `entries` (size n, position 0). Raises EORXCorruptReply as
// the unit says; `entries` is left alone then.
TORXRowBlock ReadRowBlock(TORXMemoryStream& in, std::int32_t entrySize, TORXMemoryStream& entries);

// The definition lists of a cursor description: column definitions,
// cursor-column definitions (when asked) and index definitions, each in
// the form of the given version.
void WriteCursorDefinitions(TORXMemoryStream& out, TORXCursor& cursor, std::int64_t version,
                            bool withCursorColumns);
// Loads the lists into an empty cursor; without cursor-column definitions
// the cursor builds its cursor columns from its columns. Each computed
// column's expression is then compiled against the loaded columns with the
// SQL tools lent to the cursor's configuration, so that the receiving side
// computes the column from the rows it holds.
void ReadCursorDefinitions(TORXMemoryStream& in, TORXCursor& cursor, std::int64_t version,
                           bool withCursorColumns);

// The head of a cursor description (requests 251, 261, 361, 364).
struct TORXCursorHead {
    std::int32_t Handle = 0;  // 0: no result cursor, nothing follows
    std::string Name;
    bool ReadOnly = false;
    bool Exclusive = false;
};

// A whole cursor description; a null cursor writes handle 0 only.
void WriteCursorDescription(TORXMemoryStream& out, TORXCursor* cursor, std::int32_t handle,
                            std::int64_t version);
TORXCursorHead ReadCursorHead(TORXMemoryStream& in);

// Position: the bookmark in its value-list form, Boolean BOF, Boolean EOF.
// A cursor without an active index has no key: its bookmark is an empty
// list whose row ID is the current row number.
void WriteClientPosition(TORXMemoryStream& out, const TORXKeyValues& bookmark, bool bof, bool eof);
void WriteRowNumberPosition(TORXMemoryStream& out, std::int32_t rowNumber, bool bof, bool eof);

// Strings with a leading Int32 count (request 40, reply 373). The reader
// refuses a count that the bytes left cannot hold (four bytes a string at
// least) with error 1011 before anything is read.
void WriteStringList(TORXMemoryStream& out, const std::vector<std::string>& items);
std::vector<std::string> ReadStringList(TORXMemoryStream& in);

// An Int32 length and that many bytes of text (the SQL of the prepare
// requests). A length that is missing, negative or past the bytes left is
// a malformed request: error 1011, nothing read as text.
std::string ReadWireString(TORXMemoryStream& in);

// Int32 n and n bytes (requests 240, 241, 190). The reader refuses an n
// that is negative or past the bytes left (error 1011).
void WriteSizedBytes(TORXMemoryStream& out, const TORXMemoryStream& source);
// Copies the n bytes into target (size n, position 0).
void ReadSizedBytes(TORXMemoryStream& in, TORXMemoryStream& target);
// Checks an Int32 count of records at least minRecordSize bytes each
// against the bytes left; error 1011 otherwise.
void CheckWireCount(const TORXMemoryStream& in, std::int64_t count, std::int32_t minRecordSize);

}  // namespace halvo
