// The local cursor's stream slots until their unit lands: each raises a
// cursor error that names the operation. The unit that implements them
// replaces this file.
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

[[noreturn]] void RaiseNotAvailable(TORXLocalCursor& cursor, const char* operation) {
    throw EORXException(errc::Cursor, FormatEngineMessage("A cursor error occurred with the cursor %s (%s)",
                                                          {cursor.Name(), std::string(operation) +
                                                                              " is not available in this build"}));
}

}  // namespace

void TORXLocalCursor::LoadFromStream(TORXMemoryStream&) { RaiseNotAvailable(*this, "Loading a cursor stream"); }
void TORXLocalCursor::SaveToStream(TORXMemoryStream&) { RaiseNotAvailable(*this, "Saving a cursor stream"); }

}  // namespace halvo
