// The non-visual shared helpers and the text boundary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "archive_peer.h"
#include "dbfw_errors.h"
#include "orxdatetime.h"
#include "qttext.h"
#include "sbprogress.h"
#include "sbsystem.h"

namespace halvo::testing {
namespace {

// Checks small helpers by giving them fixed input and comparing the exact result, mostly from
// tables of cases. Dates are built from calendar fields and turned into OLE dates, the form the
// formatting functions take. The file name test forks a child to hold a real lock, because the
// helper has to notice another opening of the same file. The progress tests register a recorder
// for the whole process and take it out again before it is destroyed.
double OleOf(const TORXTimestampFields& fields) {
    std::int64_t timestamp = 0;
    EncodeTimestamp(fields, false, timestamp);
    return TimestampToOleDate(timestamp);
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> list;
    SplitToList(text, separator, list);
    return list;
}

TEST(StringRoutines, Table) {
    EXPECT_EQ(Split("Admins;Scanners", ";"), (std::vector<std::string>{"Admins", "Scanners"}));
    // A separator at the end gives an empty last item, while an empty text gives no items at all.
    EXPECT_EQ(Split("a;", ";"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(Split("", ";"), std::vector<std::string>{});
    EXPECT_EQ(Split("one", ";"), std::vector<std::string>{"one"});
    EXPECT_EQ(Split("a, b, c", ", "), (std::vector<std::string>{"a", "b", "c"}));

    std::string joined = "stale";
    // A null list counts as empty, and the old content of the target is replaced.
    JoinWithSemicolons(nullptr, joined);
    EXPECT_EQ(joined, "");
    const std::vector<std::string> items{"a", "", "c"};
    JoinWithSemicolons(&items, joined);
    // The empty item keeps its place, so the two neighbouring semicolons stay.
    EXPECT_EQ(joined, "a;;c");

    const struct {
        std::string text;
        char c;
        std::string expected;
    } trailing[] = {
        {"C:\\Scans\\", '\\', "C:\\Scans"}, {"NamesX", 'x', "Names"}, {"abc", 'b', "abc"},
        {"", 'a', ""}, {"caf\xC9", '\xE9', "caf"},  // É and é under the 1252 case map
    };
    for (const auto& t : trailing) {
        // A copy, because the character is removed in place and the table is constant.
        std::string text = t.text;
        RemoveTrailingChar(text, t.c);
        EXPECT_EQ(text, t.expected) << t.text;
    }

    std::string removed;
    RemoveAllOccurrences('-', "12-34-56", removed);
    EXPECT_EQ(removed, "123456");

    std::vector<std::string> list{"b", "a", "B", "b", "a", "c"};
    RemoveDuplicateStrings(list);
    // Keeps the first of each text in the old order and compares exactly: "b" and "B" both stay,
    // unlike the trailing character above, where case is ignored.
    EXPECT_EQ(list, (std::vector<std::string>{"b", "a", "B", "c"}));

    EXPECT_EQ(BoolToDigit(true), "1");
    EXPECT_EQ(BoolToDigit(false), "0");
}

TEST(StringRoutines, IsoDatesOnTheTwelveHourClock) {
    // Hour 14 becomes 02 PM, 0 becomes 12 AM and 12 stays 12 PM. The last case is day zero of the
    // OLE date, so its value is only the fraction 545/1440, about 0.378.
    const struct {
        TORXTimestampFields when;
        const char* date;
        const char* dateTime;
    } cases[] = {
        {{2024, 3, 5, 14, 7, 9, 0}, "2024-03-05", "2024-03-05 02:07:09 PM"},
        {{2024, 3, 5, 0, 0, 0, 0}, "2024-03-05", "2024-03-05 12:00:00 AM"},
        {{2024, 3, 5, 12, 0, 0, 0}, "2024-03-05", "2024-03-05 12:00:00 PM"},
        {{1999, 12, 31, 23, 59, 59, 0}, "1999-12-31", "1999-12-31 11:59:59 PM"},
        {{1899, 12, 30, 9, 5, 0, 0}, "1899-12-30", "1899-12-30 09:05:00 AM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatIsoDate(OleOf(c.when)), c.date);
        EXPECT_EQ(FormatIsoDateTime(OleOf(c.when)), c.dateTime);
    }
}

TEST(CommandLine, SwitchesUpToTheFirstEmptyArgument) {
    // The literal is split after \xC9 because the C of CRAN is itself a hex digit and would be
    // read into the escape.
    const std::vector<std::string> args{"HalvoDocArchive", "/x", "NOSPLASH", "\xC9""CRAN", "", "AFTER"};
    EXPECT_TRUE(HasCommandLineSwitch("nosplash", args));
    EXPECT_TRUE(HasCommandLineSwitch("\xE9""cran", args));
    // "AFTER" stands behind the empty argument, where the search has ended.
    EXPECT_FALSE(HasCommandLineSwitch("after", args));
    // The first argument is the program's name and is not a switch.
    EXPECT_FALSE(HasCommandLineSwitch("HalvoDocArchive", args));
    EXPECT_FALSE(HasCommandLineSwitch("NOSPLASH", std::vector<std::string>{"prog"}));
}

TEST(ComputerName, IsTheWholeTrimmedHostName) {
    char host[256] = {};
    // One byte less than the buffer is offered, so a zero remains at the end even if the name is
    // cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string name = LocalComputerName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name, std::string(host));
}

// A child process that holds the file with flock until its input closes.
class THolder {
public:
    explicit THolder(const std::string& path) {
        // One pipe tells the parent that the lock is taken, the other tells the child when to let
        // go.
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only the ends this side uses stay open, so closing the
            // parent's end releases it.
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            // A '1' is sent only when both the open and the lock succeeded. The lock belongs to
            // the child's own opening of the file, so it stands against one made by the test's
            // process.
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            // The read below blocks until the parent closes its end, so the child keeps the lock
            // until then.
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = '0';
        // Waits for the child's report, so the lock is in place before the constructor returns. A
        // child that dies early, or a failed fork, gives no byte and leaves this false.
        held_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~THolder() {
        // Closing comes before waiting: the child ends only when its input closes, so the other
        // order would wait for ever. After the wait the lock is gone.
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool Held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST(FreeNumberedFileName, SkipsAFileAnotherOpenHolds) {
    TTempFolder folder;
    const std::string base = folder.Path() + "/tempscan";
    { std::ofstream(base + "0.tif") << "page"; }
    std::string name;
    {
        THolder holder(base + "0.tif");
        // Without the lock the next call would be free to take the first name, and the test would
        // show nothing.
        ASSERT_TRUE(holder.Held());
        FreeNumberedFileName(base, "tif", name);
        EXPECT_EQ(name, base + "1.tif");
        EXPECT_TRUE(std::filesystem::exists(base + "0.tif"));
    }
    // The holder has been destroyed by now, so the leftover file with number 0 is free: it is
    // deleted and its name handed out again.
    FreeNumberedFileName(base, "tif", name);
    EXPECT_EQ(name, base + "0.tif");
    EXPECT_FALSE(std::filesystem::exists(base + "0.tif"));
}

TEST(TextBoundary, EveryByteRoundTrips) {
    std::string all;
    // The counter is an int because a byte could never reach 256 to end the loop.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const QString text = TextToQString(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(text[0x80], QChar(0x20AC));  // the euro sign, not a C1 control
    // 1252 assigns no character to this byte. It passes as the code of the same value, so it can
    // be turned back.
    EXPECT_EQ(text[0x81], QChar(0x81));
    EXPECT_EQ(QStringToText(text), all);
    EXPECT_EQ(QStringToStoredText(text), all);
}

TEST(TextBoundary, CharactersOutside1252AreRefused) {
    const QString chinese = QString::fromUtf8("Akte \xE4\xB8\xAD");
    EXPECT_EQ(QStringToText(chinese), std::nullopt);
    try {
        QStringToStoredText(chinese);
        // Reached only if the call stores the text without an error.
        FAIL() << "no error";
    } catch (const dbfw::DatabaseError& e) {
        EXPECT_STREQ(e.what(), "Text contains a character that cannot be stored (U+4E2D)");
    }
    EXPECT_EQ(QStringToText(QString::fromUtf8("\xF0\x9F\x98\x80")), std::nullopt);
    // This character takes two units in a QString. The whole code point has to be reported, not
    // the first half of the pair.
    EXPECT_EQ(FirstUnstorableCodePoint(QString::fromUtf8("ok \xF0\x9F\x98\x80")), U'\U0001F600');
}

// A recorder registered as the process's progress.
class TRecorder : public TsbProgress {
public:
    void Show(const std::string& top, const std::string& bottom, const std::string& abort, std::int32_t maximum,
              QObject*, bool abortVisible, bool, std::int32_t) override {
        log.push_back("show " + top + "/" + bottom + "/" + abort + "/" + std::to_string(maximum) + "/" +
                      std::to_string(abortVisible));
    }
    bool Step() override {
        log.push_back("step");
        // Returns true for the first two calls and false on the third, as if the user had pressed
        // abort.
        return ++steps < 3;
    }
    void Finish() override { log.push_back("finish"); }
    void Close() override { log.push_back("close"); }
    std::vector<std::string> log;
    int steps = 0;
};

TEST(Progress, NothingRegisteredStepsOn) {
    RegisterProgress(nullptr);
    ShowProgress("Creating", "", "", 10);
    // True means go on, so a loop that asks for each step also runs to its end with no progress
    // registered.
    EXPECT_TRUE(StepProgress());
    FinishProgress();
    CloseProgress();
}

TEST(Progress, CallsReachTheRegisteredProgress) {
    TRecorder recorder;
    RegisterProgress(&recorder);
    ShowProgress("Creating", "Tables", "Abort", 50);
    int steps = 0;
    while (StepProgress()) ++steps;
    FinishProgress();
    CloseProgress();
    // Must happen before the recorder goes out of scope, since the registration holds a pointer to
    // it.
    RegisterProgress(nullptr);
    // Only the steps that returned true are counted; the third call is in the log but ended the
    // loop.
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"show Creating/Tables/Abort/50/1", "step", "step", "step",
                                                       "finish", "close"}));
}

}  // namespace
}  // namespace halvo::testing
