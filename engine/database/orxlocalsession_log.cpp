// The local session's log events, exception logging, status messages and
// the masking of passwords in logged texts (session L5, L6).
#include <cctype>
#include <cstdio>

#include "orxconfig_object.h"
#include "orxerror.h"
#include "orxlocalsession.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Builds the texts that a session logs or shows as status and sends them on. A log text goes
// through WriteLogEvent, which filters it by category, masks the passwords in it, adds the time
// and session data and hands it to the log manager; LogException and ReportWarning feed that path.
// A status text is put together by Fill from a phase and a set of words and goes to the session's
// status messages. Warnings raised before a user is set can wait in two held lists, which
// LogHeldRestores and ShowHeldRestores empty later.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The position after the keyword at i (case-insensitive, whole word), or
// npos.
size_t MatchWord(const std::string& text, size_t i, const char* word) {
    // The word must be given in upper case, because only the text's characters are converted
    // before the comparison. For "password 'x'" and PASSWORD at i = 0, n is 8 and the result is 8,
    // the index of the blank.
    size_t n = 0;
    while (word[n] != 0) ++n;
    // Tested before the loop, so that text[i + k] stays inside the text for each k.
    if (i + n > text.size()) return std::string::npos;
    for (size_t k = 0; k < n; ++k)
        if (std::toupper(static_cast<unsigned char>(text[i + k])) != word[k]) return std::string::npos;
    // A word character on either side means a longer word: neither OLDPASSWORD nor PASSWORD_HINT
    // counts as PASSWORD.
    if (i > 0 && IsWordChar(text[i - 1])) return std::string::npos;
    if (i + n < text.size() && IsWordChar(text[i + n])) return std::string::npos;
    return i + n;
}

// Puts the values in place of the %s marks, in order. Only the pattern is scanned, so a %s inside
// an inserted name stays as it is and takes no value.
std::string Fill(const char* pattern, std::initializer_list<std::string> values) {
    std::string out;
    auto value = values.begin();
    for (const char* p = pattern; *p != 0; ++p) {
        // Once the values are used up, a further %s is copied literally instead of reading past
        // the list. A percent sign without an s after it is copied as well.
        if (p[0] == '%' && p[1] == 's' && value != values.end()) {
            out += *value++;
            // Steps over the 's'; the loop's own increment has only the percent sign to account
            // for.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Seconds in the general number format: up to 15 significant digits,
// no trailing zeros.
std::string Seconds(std::int64_t elapsedMs) {
    char buffer[64];
    // The division is done in floating point to keep the milliseconds: 1500 gives "1.5", 2000
    // gives "2" and 0 gives "0".
    std::snprintf(buffer, sizeof buffer, "%.15g", static_cast<double>(elapsedMs) / 1000.0);
    return buffer;
}

}  // namespace

namespace {

// The end of the quoted text starting at i (the position after its closing
// quote, or the end of the text); doubled quotes inside belong to it.
size_t QuotedEnd(const std::string& text, size_t i) {
    // The character at i decides which quote closes the text, so the other kind of quote is
    // ordinary content. For 'a''b' starting at 0, the pair at 2 and 3 is skipped, the quote at 5
    // closes and the result is 6.
    const char q = text[i];
    size_t end = i + 1;
    while (end < text.size()) {
        if (text[end] == q) {
            if (end + 1 < text.size() && text[end + 1] == q) {
                // Both quotes of the pair are known to exist here, so end is at most the text's
                // size afterwards.
                end += 2;
                continue;
            }
            return end + 1;
        }
        ++end;
    }
    // Reached when no closing quote was found; the caller then gets the text's size and treats the
    // rest as quoted.
    return end;
}

// Takes off one level of doubling: with q as the single quote, a''b becomes a'b and four quotes in
// a row become two. A quote that stands alone is kept.
std::string Undouble(const std::string& text, char q) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skips the second quote of a pair only, so that a third one starts a new pair or stands
        // alone.
        if (text[i] == q && i + 1 < text.size() && text[i + 1] == q) ++i;
    }
    return out;
}

// Puts back the level that Undouble took off, so that masked text can stand between its quotes
// again without ending them early.
std::string Redouble(const std::string& text, char q) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == q) out += q;
    }
    return out;
}

// Whether what follows a bare word at `end` lets it be a password clause's
// value: the end of the text, a delimiter, or a word that may follow the
// clause in a statement.
bool EndsPasswordClause(const std::string& text, size_t end) {
    // Blanks are skipped on a copy of the position; the caller's end of the word does not move. In
    // "PASSWORD secret DESCRIPTION 'x'" the word after secret is on the list, so secret is a
    // value. In "password cannot be blank" the word after cannot is "be", so nothing is masked.
    size_t k = end;
    while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k])) != 0) ++k;
    if (k >= text.size() || text[k] == ',' || text[k] == ';' || text[k] == ')' || text[k] == '(') return true;
    // MatchWord needs these in upper case. A clause that may follow a bare password in a statement
    // has to be listed here, or the password before it is taken for part of a message and stays
    // readable.
    for (const char* word : {"DESCRIPTION", "ATTRIBUTES", "STORE", "SIGNATURE", "COMPRESSION", "TIMEOUT", "PING",
                             "ENCRYPTED", "PATH"})
        if (MatchWord(text, k, word) != std::string::npos) return true;
    return false;
}

// Masks the literal after each PASSWORD word. Quoted texts are masked
// inside too, with one level of quote doubling taken off (a statement built
// in a string, at any depth); inside them only a quoted literal counts as a
// password, so that a text that merely mentions the word stays as written.
std::string MaskPasswordsIn(const std::string& text, bool nested) {
    // The text is copied to out piece by piece from left to right; i moves forward in each branch,
    // so the loop ends.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Quoted text is tested before the keyword, so a PASSWORD inside quotes is handled by the
        // nested call with its stricter rule.
        if (c == '\'' || c == '"') {
            const size_t stop = QuotedEnd(text, i);
            // With a lone quote at the very end, stop - i is 1 and text[stop - 1] is the opening
            // quote itself; the length test keeps it from being counted as the closing quote too.
            const bool closed = stop - i >= 2 && text[stop - 1] == c;
            const std::string inner = text.substr(i + 1, stop - i - 1 - (closed ? 1 : 0));
            const std::string plain = Undouble(inner, c);
            // The recursion ends because the inner text is shorter by at least the opening quote.
            // For 'CREATE USER u PASSWORD ''abc''' the plain text holds PASSWORD 'abc', which
            // comes back as PASSWORD ***** and is put between the outer quotes again.
            const std::string masked = MaskPasswordsIn(plain, true);
            if (masked == plain) {
                // Unchanged text is copied from the source rather than rebuilt, so it keeps its
                // exact quoting.
                out.append(text, i, stop - i);
            } else {
                out += c;
                out += Redouble(masked, c);
                // The closing quote is written only where the source had one, so a text cut off in
                // the middle of a string stays cut off.
                if (closed) out += c;
            }
            // Continues after the whole quoted text, whose inside the nested call has already
            // handled.
            i = stop;
            continue;
        }
        // Tried at each position outside quotes; the whole-word test in MatchWord keeps it from
        // matching in the middle of an identifier.
        const size_t after = MatchWord(text, i, "PASSWORD");
        if (after == std::string::npos) {
            out += c;
            ++i;
            continue;
        }
        // The keyword and the blanks after it are copied from the source, so their case and
        // spacing survive.
        out.append(text, i, after - i);
        size_t j = after;
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])) != 0) ++j;
        out.append(text, after, j - after);
        // The text ends after the keyword, so there is no value to mask; setting i to j ends the
        // loop.
        if (j >= text.size()) {
            i = j;
            continue;
        }
        // The literal: a quoted string (doubled quotes inside) or a bare
        // word up to the next blank, comma, semicolon or parenthesis.
        size_t end = j;
        if (text[j] == '\'' || text[j] == '"') {
            // QuotedEnd also covers a literal that is never closed: everything up to the end of
            // the text is then masked.
            end = QuotedEnd(text, j);
        } else {
            if (nested) {
                // Goes on at the word itself, not after it, since it may be the keyword again: in
                // "PASSWORD PASSWORD 'x'" the second PASSWORD still gets its literal masked.
                i = j;
                continue;
            }
            while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0 &&
                   text[end] != ',' && text[end] != ';' && text[end] != ')' && text[end] != '(')
                ++end;
            // A bare word is a clause's value only where a statement could
            // go on after it; in a message ("The user password cannot be
            // blank") the words stay as written.
            if (!EndsPasswordClause(text, end)) {
                // As in the nested case, the rejected word is scanned again from its start and
                // copied by the normal path.
                i = j;
                continue;
            }
        }
        // The mask has a fixed length and replaces the quotes too, so it does not show how long
        // the password was.
        out += "*****";
        i = end;
    }
    return out;
}

}  // namespace

// Starts at the outermost level, where a bare word after the keyword may also be a password.
std::string MaskPasswords(const std::string& text) { return MaskPasswordsIn(text, false); }

// With the words Creating, creation and created, the type table and the name Orders, the three
// texts are "Creating the table Orders...", "The creation of the table Orders did not complete"
// and "The table Orders was created successfully". The detail appears in the first one only.
std::string StatusText(const TORXStatusWords& words, std::int32_t phase, const std::string& typeName,
                       const std::string& name, const std::string& detail) {
    // A phase that is neither started nor failed is treated as completed.
    switch (phase) {
        case kStatusStarted:
            // The detail is joined to the name before Fill runs, so the pattern needs just three
            // marks: "Altering the table Orders - step 2...".
            return Fill("%s the %s %s...", {words.Started, typeName, detail.empty() ? name : name + " - " + detail});
        case kStatusFailed:
            return Fill("The %s of the %s %s did not complete", {words.Failed, typeName, name});
        default:
            return Fill("The %s %s was %s successfully", {typeName, name, words.Done});
    }
}

// The row count and the time are shown only when timed is set; rowsKnown then decides whether the
// count is part of the text. For a statement with 3 rows and 1500 ms, the completed text ends in
// "3 rows were affected in 1.5 seconds".
std::string ExecutionStatusText(std::int32_t phase, const std::string& typeName, std::int64_t rowsAffected,
                                bool rowsKnown, std::int64_t elapsedMs, bool timed) {
    const std::string rows = std::to_string(rowsAffected);
    switch (phase) {
        case kStatusStarted:
            return Fill("Executing the %s...", {typeName});
        case kStatusFailed:
            // Without timing, the row count is left out even if it is known.
            if (!timed) return Fill("The execution of the %s did not complete", {typeName});
            if (rowsKnown)
                return Fill("The execution of the %s did not complete, %s rows were affected in %s seconds",
                            {typeName, rows, Seconds(elapsedMs)});
            return Fill("The execution of the %s did not complete and was stopped at %s seconds",
                        {typeName, Seconds(elapsedMs)});
        default:
            if (!timed) return Fill("The %s was executed successfully", {typeName});
            if (rowsKnown)
                return Fill("The %s was executed successfully, %s rows were affected in %s seconds",
                            {typeName, rows, Seconds(elapsedMs)});
            return Fill("The %s was executed successfully in %s seconds", {typeName, Seconds(elapsedMs)});
    }
}

// ---------------------------------------------------------------------------
// Log events

std::string TORXLocalSessionManager::RestoredFromBackupText(const std::string& file, std::int64_t size,
                                                           std::int64_t backupTime, const std::string& keptAs) {
    // The sentence has no closing period, because the callers append further clauses that begin
    // with a semicolon.
    std::string text =
        FormatEngineMessage("The file %s (%s bytes) could not be read and was restored from its backup copy of %s",
                            {file, std::to_string(size), TimestampToText(backupTime, true)});
    // An empty keptAs means there is no kept file to name, and the clause is dropped.
    if (!keptAs.empty()) text += FormatEngineMessage("; the file that could not be read is kept as %s", {keptAs});
    return text;
}

// Takes the shared restore text and adds what the restored copy lacks, if the caller knows it;
// ReportWarning then decides whether the text is logged and shown now or held.
void TORXLocalSessionManager::ReportRestoredFromBackup(const std::string& file, std::int64_t size,
                                                       std::int64_t backupTime, const std::string& keptAs,
                                                       const std::string& missing) {
    std::string text = RestoredFromBackupText(file, size, backupTime, keptAs);
    if (!missing.empty()) text += FormatEngineMessage("; the restored copy lacks %s", {missing});
    ReportWarning(text);
}

void TORXLocalSessionManager::ReportRestoredConfiguration(const std::string& file, std::int64_t size,
                                                          std::int64_t backupTime, const std::string& keptAs) {
    // The restored copy may lack the newest database entries. What the
    // session can tell are the folders on disk that hold a catalog and that
    // no entry names, where it looked; the file that could not be read is
    // the only full list.
    std::string folders;
    // The separator goes before each folder but the first, so two folders read "A, B" and none
    // leaves the string empty, which selects the other wording below.
    for (const std::string& folder : OrphanedDatabaseFolders()) folders += (folders.empty() ? "" : ", ") + folder;
    std::string text = RestoredFromBackupText(file, size, backupTime, keptAs);
    if (!folders.empty())
        text += FormatEngineMessage(
            "; the restored copy may lack the databases of the folders %s, which hold a catalog that no "
            "database entry names",
            {folders});
    else
        text += "; the restored copy may lack databases, though no folder holding a catalog that no database "
                "entry names was found";
    // Opens a parenthesis that is closed after the optional clause about the kept file. It is
    // added in both cases, since an empty search result does not prove that no database is
    // missing.
    text += " (the configuration's folder and the folders in and beside those of the remaining entries were "
            "searched, so the list may be incomplete";
    if (!keptAs.empty()) text += FormatEngineMessage(": the file kept as %s names every database", {keptAs});
    text += ")";
    ReportWarning(text);
}

// A warning has two destinations, the log and the status messages. Without a current user, each is
// handled apart: the log is written at once if it is open, while the status message is always
// held.
void TORXLocalSessionManager::ReportWarning(const std::string& text) {
    if (currentUser_ == nullptr) {
        // Still connecting: nobody can hear it yet, so it waits.
        if (!logManager_ || !logManager_->Opened()) restoresToLog_.push_back(text);
        else WriteLogEvent(lgWarning, 0, text, 0);
        // Held even if the text was logged just now, because logging it does not show it to
        // anyone.
        restoresToShow_.push_back(text);
        return;
    }
    // With a user set, nothing is held. If the log is not open, WriteLogEvent drops the text and
    // only the status message remains.
    WriteLogEvent(lgWarning, 0, text, 0);
    DoStatusMessage(text);
}

// Call this only once the log manager is open: the list is emptied first, and WriteLogEvent
// silently drops what it cannot write, so an earlier call would lose the texts.
void TORXLocalSessionManager::LogHeldRestores() {
    std::vector<std::string> texts;
    // After the swap the loop walks a local list, so a warning held meanwhile cannot disturb it
    // and a second call does not log the same texts again.
    texts.swap(restoresToLog_);
    for (const std::string& text : texts) WriteLogEvent(lgWarning, 0, text, 0);
}

void TORXLocalSessionManager::ShowHeldRestores() {
    // Kept until someone listens: a server session hears status messages
    // only inside a run that asked for them, not at its login.
    if (!Events().OnStatusMessage) return;
    std::vector<std::string> texts;
    // Taken only after the handler check, so the texts stay held for a later call while nobody
    // listens. The handler may lead back into the session, which then finds the list already
    // empty.
    texts.swap(restoresToShow_);
    for (const std::string& text : texts) DoStatusMessage(text);
}

void TORXLocalSessionManager::WriteLogEvent(std::int32_t category, std::int32_t requestCode,
                                            const std::string& message, std::int32_t errorCode) {
    // Rows changed or gone under a cached cursor are warnings, whatever the
    // caller asked.
    if (errorCode == 1008 || errorCode == 1010) category = lgWarning;
    // Categories are bit positions in the setting, so category 2 is logged when the bit of value 4
    // is set. The test comes first, which spares filtered events the masking and the timestamp.
    if ((settings_->LogCategories() & (1 << category)) == 0) return;
    if (!logManager_ || !logManager_->Opened()) return;
    // The session reuses one event object, so what this method and FillLogEventSession do not
    // assign, such as IPAddress, keeps the value that the object already holds.
    TORXLogEvent& event = *logEvent_;
    event.Category = category;
    event.Function = requestCode;
    event.ErrorCode = errorCode;
    // Masking is done here, at the one place where the description is set, so callers pass their
    // texts unmasked.
    event.Description = MaskPasswords(message);
    event.LogTimeStamp = Engine().NewUniqueTimestamp();
    FillLogEventSession(event);
    logManager_->WriteEvent(event);
}

// Adds what describes the session and the program rather than the single event. It reads the
// current state at each call, so a changed user or session name shows from the next event on.
void TORXLocalSessionManager::FillLogEventSession(TORXLogEvent& event) {
    event.Version = EngineVersion;
    event.Build = EngineBuild;
    event.ProductType = "RUDOVUDE";
    event.User = GetCurrentUserName();
    event.Process = ProcessIdentification();
    // This is the thread that makes the call, so an event has to be written from the thread it is
    // about.
    event.ThreadID = static_cast<std::int32_t>(TORXEnvironment::CurrentThreadId());
    event.SessionID = SessionID();
    event.SessionName = SessionName();
    event.SessionDescription = SessionDescription();
}

void TORXLocalSessionManager::LogException(const std::exception& error, std::int32_t requestCode) {
    try {
        // An engine error brings its own message and code, and the code lets WriteLogEvent turn
        // 1008 and 1010 into warnings. Other exceptions have no engine code and share
        // kForeignErrorCode.
        if (const auto* engineError = dynamic_cast<const EORXException*>(&error))
            WriteLogEvent(lgError, requestCode, engineError->ErrorMessage(), engineError->ErrorCode());
        else
            WriteLogEvent(lgError, requestCode, error.what(), kForeignErrorCode);
    } catch (...) {
        // session L6: the log's own failure must not hide the error being logged.
    }
}

// ---------------------------------------------------------------------------
// Status messages

namespace {
// In each set the words stand in the order started, failed, done. The first opens a sentence, the
// second has to fit "The ... of the" and the third "was ... successfully".
constexpr TORXStatusWords kCreate{"Creating", "creation", "created"};
constexpr TORXStatusWords kAlter{"Altering", "alteration", "altered"};
constexpr TORXStatusWords kDrop{"Dropping", "drop", "dropped"};
constexpr TORXStatusWords kRename{"Renaming", "rename", "renamed"};
constexpr TORXStatusWords kEmpty{"Emptying", "empty", "emptied"};
constexpr TORXStatusWords kVerify{"Verifying", "verify", "verified"};
constexpr TORXStatusWords kOptimize{"Optimizing", "optimization", "optimized"};
constexpr TORXStatusWords kImport{"Importing", "import", "imported"};
constexpr TORXStatusWords kExport{"Exporting", "export", "exported"};
constexpr TORXStatusWords kBackup{"Backing up", "back up", "backed up"};
constexpr TORXStatusWords kRestore{"Restoring", "restore", "restored"};
constexpr TORXStatusWords kMigrate{"Migrating", "migrate", "migrated"};
constexpr TORXStatusWords kPublish{"Publishing", "publish", "published"};
constexpr TORXStatusWords kUnpublish{"Unpublishing", "unpublish", "unpublished"};
// The first word set ends in "for" because the object's name follows: "Saving updates for the
// database Sales...". The completed text names the database itself as saved.
constexpr TORXStatusWords kSaveUpdates{"Saving updates for", "updates save", "saved"};
constexpr TORXStatusWords kLoadUpdates{"Loading updates for", "updates load", "loaded"};
// The three file sets are used with ReportFileStatus, whose patterns name a file as well as its
// store.
constexpr TORXStatusWords kFileCopy{"Copying", "copy", "copied"};
constexpr TORXStatusWords kFileRename{"Renaming", "rename", "renamed"};
constexpr TORXStatusWords kFileDelete{"Deleting", "deletion", "deleted"};
}  // namespace

// The common path of the object reports below, which differ only in the words they choose and in
// whether they pass a detail.
void TORXLocalSessionManager::ReportStatus(const TORXStatusWords& words, std::int32_t phase,
                                           const TORXConfigObject& object, const std::string& detail) {
    StatusMessage(StatusText(words, phase, object.GetTypeName(), object.Name(), detail), false);
}

void TORXLocalSessionManager::ReportCreateStatus(std::int32_t phase, const TORXConfigObject& object) {
    ReportStatus(kCreate, phase, object);
}
void TORXLocalSessionManager::ReportAlterStatus(std::int32_t phase, const TORXConfigObject& object,
                                                const std::string& detail) {
    ReportStatus(kAlter, phase, object, detail);
}
void TORXLocalSessionManager::ReportDropStatus(std::int32_t phase, const TORXConfigObject& object) {
    ReportStatus(kDrop, phase, object);
}
void TORXLocalSessionManager::ReportRenameStatus(std::int32_t phase, const TORXConfigObject& object) {
    ReportStatus(kRename, phase, object);
}
void TORXLocalSessionManager::ReportEmptyStatus(std::int32_t phase, const TORXConfigObject& object) {
    ReportStatus(kEmpty, phase, object);
}
void TORXLocalSessionManager::ReportVerifyStatus(std::int32_t phase, const TORXConfigObject& object,
                                                 const std::string& detail) {
    ReportStatus(kVerify, phase, object, detail);
}
void TORXLocalSessionManager::ReportOptimizeStatus(std::int32_t phase, const TORXConfigObject& object) {
    ReportStatus(kOptimize, phase, object);
}
void TORXLocalSessionManager::ReportImportStatus(std::int32_t phase, const TORXConfigObject& object) {
    ReportStatus(kImport, phase, object);
}
void TORXLocalSessionManager::ReportExportStatus(std::int32_t phase, const TORXConfigObject& object) {
    ReportStatus(kExport, phase, object);
}
void TORXLocalSessionManager::ReportBackupStatus(std::int32_t phase, const TORXConfigObject& database) {
    ReportStatus(kBackup, phase, database);
}
void TORXLocalSessionManager::ReportRestoreStatus(std::int32_t phase, const TORXConfigObject& database) {
    ReportStatus(kRestore, phase, database);
}
void TORXLocalSessionManager::ReportMigrateStatus(std::int32_t phase, const TORXConfigObject& database) {
    ReportStatus(kMigrate, phase, database);
}
void TORXLocalSessionManager::ReportPublishStatus(std::int32_t phase, const TORXConfigObject& database) {
    ReportStatus(kPublish, phase, database);
}
void TORXLocalSessionManager::ReportUnpublishStatus(std::int32_t phase, const TORXConfigObject& database) {
    ReportStatus(kUnpublish, phase, database);
}
void TORXLocalSessionManager::ReportSaveUpdatesStatus(std::int32_t phase, const TORXConfigObject& database) {
    ReportStatus(kSaveUpdates, phase, database);
}
void TORXLocalSessionManager::ReportLoadUpdatesStatus(std::int32_t phase, const TORXConfigObject& database) {
    ReportStatus(kLoadUpdates, phase, database);
}

// Like StatusText, but with a file inside a store: "Copying the file a.txt in the store Main...",
// "The copy of the file a.txt in the store Main did not complete" and "The file a.txt in the store
// Main was copied successfully".
void TORXLocalSessionManager::ReportFileStatus(const TORXStatusWords& words, std::int32_t phase,
                                               const TORXConfigObject& store, const std::string& fileName) {
    // The patterns need the values in different orders, so a change to one sentence has to be
    // matched in its value list.
    const std::string t = store.GetTypeName();
    const std::string& s = store.Name();
    std::string text;
    if (phase == kStatusStarted)
        text = Fill("%s the file %s in the %s %s...", {words.Started, fileName, t, s});
    else if (phase == kStatusFailed)
        text = Fill("The %s of the file %s in the %s %s did not complete", {words.Failed, fileName, t, s});
    else
        text = Fill("The file %s in the %s %s was %s successfully", {fileName, t, s, words.Done});
    StatusMessage(text, false);
}
void TORXLocalSessionManager::ReportFileCopyStatus(std::int32_t phase, const TORXConfigObject& store,
                                                   const std::string& fileName) {
    ReportFileStatus(kFileCopy, phase, store, fileName);
}
void TORXLocalSessionManager::ReportFileRenameStatus(std::int32_t phase, const TORXConfigObject& store,
                                                     const std::string& fileName) {
    ReportFileStatus(kFileRename, phase, store, fileName);
}
void TORXLocalSessionManager::ReportFileDeleteStatus(std::int32_t phase, const TORXConfigObject& store,
                                                     const std::string& fileName) {
    ReportFileStatus(kFileDelete, phase, store, fileName);
}

namespace {
// Serves both privileges and roles, with kind as the word that tells them apart. For a completed
// revoke of the role Auditors the text is "The role Auditors was revoked successfully on the user
// Clerk".
std::string GrantText(std::int32_t phase, bool revoke, const std::string& kind, const std::string& name,
                      const std::string& typeName, const std::string& objectName) {
    if (phase == kStatusStarted)
        return Fill("%s the %s %s on the %s %s...", {revoke ? "Revoking" : "Granting", kind, name, typeName, objectName});
    if (phase == kStatusFailed)
        return Fill("The %s of the %s %s on the %s %s did not complete",
                    {revoke ? "revoke" : "grant", kind, name, typeName, objectName});
    return Fill("The %s %s was %s successfully on the %s %s",
                {kind, name, revoke ? "revoked" : "granted", typeName, objectName});
}
}  // namespace

void TORXLocalSessionManager::ReportGrantPrivilegeStatus(std::int32_t phase, const std::string& privilege,
                                                         const TORXConfigObject& object, bool revoke) {
    StatusMessage(GrantText(phase, revoke, "privilege", privilege, object.GetTypeName(), object.Name()), false);
}

void TORXLocalSessionManager::ReportGrantRoleStatus(std::int32_t phase, const std::string& role,
                                                    const TORXConfigObject& user, bool revoke) {
    // The type word is fixed here, because a role is reported as granted to a user; privileges
    // take it from their object.
    StatusMessage(GrantText(phase, revoke, "role", role, "user", user.Name()), false);
}

void TORXLocalSessionManager::ReportSettingSet(const std::string& setting) {
    // The completed pattern is reused with fixed words, so "backups store" reads "The backups
    // store setting was set successfully".
    StatusMessage(Fill("The %s %s was %s successfully", {setting, "setting", "set"}), false);
}

void TORXLocalSessionManager::ReportEnabled(const TORXConfigObject& object, bool enabled) {
    // There is only a completed text, with no phase, so call this after the change has been made.
    StatusMessage(Fill("The %s %s was %s successfully",
                       {object.GetTypeName(), object.Name(), enabled ? "enabled" : "disabled"}),
                  false);
}

void TORXLocalSessionManager::ReportExecutionStatus(std::int32_t phase, const std::string& typeName,
                                                    std::int64_t rowsAffected, bool rowsKnown, std::int64_t elapsedMs,
                                                    bool timed) {
    // The text goes only to the session's status handler: without one, a
    // prepared statement run many times does not build it on every run.
    if (!Events().OnStatusMessage) return;
    StatusMessage(ExecutionStatusText(phase, typeName, rowsAffected, rowsKnown, elapsedMs, timed), false);
}

}  // namespace halvo
