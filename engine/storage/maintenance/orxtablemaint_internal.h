// Helpers shared by the table maintenance passes: the update of every
// present file that a pass brackets its changes with, progress percents,
// time texts and the passes' start and end lines.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "orxdatetime.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablefile.h"
#include "orxtablemaint.h"
#include "orxtypefunc.h"

namespace halvo::tablemaint::detail {

inline std::string Num(std::int64_t n) { return std::to_string(n); }

inline std::string NowText() { return TimestampToText(CurrentTimestamp(false), true); }

// Percent of a pass: trunc(step / steps * 100).
inline std::int32_t PercentOf(std::int64_t step, std::int64_t steps) {
    return steps > 0 ? static_cast<std::int32_t>(step * 100 / steps) : 100;
}

// Logs the start or end line of a pass: the template filled with the
// table's type name, its name and the local time, as information under the
// request code.
inline void LogPassLine(TORXMaintainedTable& table, const char* templ, std::int32_t requestCode) {
    TORXTableFilesOwner& owner = table.FilesOwner();
    owner.SessionServices().WriteLogEvent(
        0, requestCode, FormatEngineMessage(templ, {owner.TableTypeName(), owner.TableName(), NowText()}), 0);
}

// One update over every present file: begun at construction when active,
// committed by one table flush, cancelled (changes discarded) otherwise.
class FilesUpdate {
public:
    FilesUpdate(std::vector<TORXTableFileManager*> files, bool active) : files_(std::move(files)), active_(active) {
        if (!active_) return;
        for (TORXTableFileManager* f : files_) {
            f->BeginUpdate();
            ++begun_;
        }
    }
    ~FilesUpdate() {
        if (active_ && !done_) Cancel();
    }
    FilesUpdate(const FilesUpdate&) = delete;
    FilesUpdate& operator=(const FilesUpdate&) = delete;

    void MarkHeadersDirty() {
        for (TORXTableFileManager* f : files_) f->SetHeaderDirty();
    }
    // One table flush (the first file's end flushes every attached file).
    void Commit() {
        if (!active_) return;
        for (TORXTableFileManager* f : files_) f->EndUpdate(true, false);
        done_ = true;
    }

private:
    void Cancel() {
        for (std::int32_t i = 0; i < begun_; ++i) {
            try {
                files_[static_cast<size_t>(i)]->CancelUpdate();
            } catch (const std::exception&) {
                // A header that cannot be re-read is left to the next open.
            }
        }
        done_ = true;
    }

    std::vector<TORXTableFileManager*> files_;
    bool active_;
    bool done_ = false;
    std::int32_t begun_ = 0;
};

}  // namespace halvo::tablemaint::detail
