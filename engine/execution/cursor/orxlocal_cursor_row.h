// The row buffer of a local cursor. Its reading forms take, after the cursor
// row's own form, the large values that travel with a row sent to the
// server, so that an edit carries its BLOB data without the table's BLOB
// file being read:
//
//   count n Int32, then n entries: column position Int32 (the value's
//   position in the row values), length L Int32, L bytes of data.
//
// The row arrives from the network: the count, every position and every
// length are checked against the row's values and the bytes that remain
// before anything is read or allocated, and a position must name a BLOB or
// CLOB value. The writing forms are the cursor
// row's.
#pragma once

#include "orxcursor.h"

namespace halvo {

class TORXLocalCursorRow : public TORXCursorRow {
public:
    using TORXCursorRow::TORXCursorRow;

    void LoadFromStream(TORXMemoryStream& stream) override;
    void LoadFromStreamFlagged(TORXMemoryStream& stream, bool withFlags) override;

private:
    void LoadLargeValues(TORXMemoryStream& stream);
};

}  // namespace halvo
