// The local cursor's row editing, key, locate, stream and cached-update
// slots until their units land: each raises a cursor error that names the
// operation. The units that implement them replace this file.
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Builds the message from the cursor's name and the operation's text: a cursor named Orders with
// "Insert Row" gives "A cursor error occurred with the cursor Orders (Insert Row is not available
// in this build)". The noreturn mark is what lets the bool and pointer slots below end without a
// return statement; if this function could ever come back, they would run off their end, which is
// undefined behaviour.
[[noreturn]] void RaiseNotAvailable(TORXLocalCursor& cursor, const char* operation) {
    throw EORXException(errc::Cursor, FormatEngineMessage("A cursor error occurred with the cursor %s (%s)",
                                                          {cursor.Name(), std::string(operation) +
                                                                              " is not available in this build"}));
}

}  // namespace

void TORXLocalCursor::ReadBlob(std::int32_t, std::int32_t, bool, TORXMemoryStream&) {
    RaiseNotAvailable(*this, "Reading a large value");
}
// The two integers passed by reference are left as the caller set them.
void TORXLocalCursor::WriteBlob(std::int32_t, std::int32_t&, std::int32_t&, std::int32_t, TORXMemoryStream&) {
    RaiseNotAvailable(*this, "Writing a large value");
}
void TORXLocalCursor::EvaluateExpression(TORXExprToken&, TORXRowValues&) {
    RaiseNotAvailable(*this, "Evaluating an expression");
}
void TORXLocalCursor::GetCurrentRow(TORXCursorRow&, bool) { RaiseNotAvailable(*this, "Get Current Row"); }
// The bool slots raise and do not return false, so a caller cannot mistake a slot that is not
// available for a row that was refused or not found.
bool TORXLocalCursor::InsertRow(TORXCursorRow&) { RaiseNotAvailable(*this, "Insert Row"); }
bool TORXLocalCursor::UpdateRow(TORXCursorRow&) { RaiseNotAvailable(*this, "Update Row"); }
bool TORXLocalCursor::DeleteRow(TORXCursorRow&) { RaiseNotAvailable(*this, "Delete Row"); }
void TORXLocalCursor::CancelRow(TORXCursorRow&) { RaiseNotAvailable(*this, "Cancel Row"); }
void TORXLocalCursor::Flush() { RaiseNotAvailable(*this, "Flush"); }
bool TORXLocalCursor::SetToBookmark(TORXKeyValues&) { RaiseNotAvailable(*this, "Set to Bookmark"); }
void TORXLocalCursor::SetToRowValues(TORXValues&) { RaiseNotAvailable(*this, "Set to Row Values"); }
bool TORXLocalCursor::LocateRow(TORXMappedCursorColumns&, TORXValues&, bool, std::int32_t) {
    RaiseNotAvailable(*this, "Locate Row");
}
bool TORXLocalCursor::FindKey(TORXKeyValues&, bool, bool) { RaiseNotAvailable(*this, "Find Key"); }
void TORXLocalCursor::Empty(bool) { RaiseNotAvailable(*this, "Empty"); }
// Raises and gives no null pointer, so a caller needs no test of the result.
TORXCachedUpdates* TORXLocalCursor::StartCachedUpdates() { RaiseNotAvailable(*this, "Start Cached Updates"); }
void TORXLocalCursor::ApplyCachedUpdates(bool) { RaiseNotAvailable(*this, "Apply Cached Updates"); }
// Raises even when no cached updates were started, so a caller that cancels while it cleans up
// must expect the exception.
void TORXLocalCursor::CancelCachedUpdates() { RaiseNotAvailable(*this, "Cancel Cached Updates"); }
void TORXLocalCursor::LoadFromStream(TORXMemoryStream&) { RaiseNotAvailable(*this, "Loading a cursor stream"); }
void TORXLocalCursor::SaveToStream(TORXMemoryStream&) { RaiseNotAvailable(*this, "Saving a cursor stream"); }

}  // namespace halvo
