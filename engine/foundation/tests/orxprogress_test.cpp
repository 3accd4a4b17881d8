/*
 * Runs a progress reporter through scripted steps on a hand-moved clock and checks which calls
 * reach its listener. Begin and end calls nest: the outermost level reports, and inner levels stay
 * quiet. Updates there are held back until the report interval has passed since the last report,
 * while a forced one goes out at once. The listener's answer travels back as the result of the
 * update, which is how a caller learns that it should stop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orxprogress.h"

using namespace halvo;

namespace {

// A reporter on a clock the test moves; every call to the listener is
// recorded as a line ("report 0", "status x", "log y").
class ScriptedProgress : public TORXProgress {
public:
    std::int32_t now = 1;
    bool answer = true;
    std::vector<std::string> calls;

protected:
    std::int32_t GetTickCount() override { return now; }
    // Plain subtraction is enough here because the scripted clock starts at 1 and moves forward by
    // small steps.
    std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) override { return to - from; }
    bool Report() override {
        calls.push_back("report " + std::to_string(Info().PercentDone));
        // This answer becomes the result of UpdateProgress and ForceProgress whenever they do ask
        // the listener.
        return answer;
    }
    void DoStatusMessage(const std::string& text) override { calls.push_back("status " + text); }
    void DoLogMessage(const std::string& text) override { calls.push_back("log " + text); }
};

}  // namespace

// Each step: "B" begin, "E" end, "U<pct>@<tick>" update at a tick,
// "F<pct>" force, "S<text>" status, "!<text>" forced status, "L<text>" log.
TEST(Progress, OnlyTheOutermostOperationReports) {
    const struct {
        const char* name;
        std::vector<std::string> steps;
        // In the interval case, the report at 1000 restarts the wait. 1001 is one tick later and
        // 1500 is 500 later, so both are quiet; 2001 is 1001 later and reports.
        std::vector<std::string> calls;
    } cases[] = {
        {"begin and end report 0 and 100", {"B", "E"}, {"report 0", "report 100"}},
        {"updates within the interval are quiet",
         {"B", "U10@500", "U20@1000", "U30@1001", "U40@1500", "U50@2001", "E"},
         {"report 0", "report 20", "report 50", "report 100"}},
        {"nested operations report nothing",
         {"B", "B", "U50@5000", "F60", "E", "E"}, {"report 0", "report 100"}},
        {"force reports at once at the outermost level", {"B", "F42", "E"},
         {"report 0", "report 42", "report 100"}},
        {"status outside any operation passes", {"Sidle"}, {"status idle"}},
        {"status inside an operation is dropped", {"B", "Sbusy", "E"}, {"report 0", "report 100"}},
        {"forced status passes at level 1 only",
         {"B", "!one", "B", "!two", "E", "E"},
         {"report 0", "status one", "report 100"}},
        {"log always passes", {"B", "B", "Lnote", "E", "E"},
         {"report 0", "log note", "report 100"}},
        {"end without begin does nothing", {"E", "E"}, {}},
    };
    for (const auto& c : cases) {
        ScriptedProgress p;
        for (const auto& s : c.steps) {
            switch (s[0]) {
                case 'B': p.BeginProgress(); break;
                case 'E': p.EndProgress(); break;
                case 'U': {
                    // "U20@1000" has its "@" at index 3, so the percentage is the two characters
                    // "20". The tick is counted from the clock's start value 1, which puts the
                    // clock at 1001.
                    const auto at = s.find('@');
                    p.Info().PercentDone = std::stoi(s.substr(1, at - 1));
                    p.now = 1 + std::stoi(s.substr(at + 1));
                    p.UpdateProgress();
                    break;
                }
                case 'F': p.Info().PercentDone = std::stoi(s.substr(1)); p.ForceProgress(); break;
                case 'S': p.StatusMessage(s.substr(1), false); break;
                case '!': p.StatusMessage(s.substr(1), true); break;
                case 'L': p.LogMessage(s.substr(1)); break;
            }
        }
        EXPECT_EQ(p.calls, c.calls) << c.name;
        // Holds for the case of two ends without a begin as well: the level does not drop below
        // zero.
        EXPECT_EQ(p.NestingLevel(), 0) << c.name;
    }
}

TEST(Progress, UpdatesTenMillisecondsApartReportAboutOnceASecond) {
    ScriptedProgress p;
    p.BeginProgress();
    for (int i = 1; i <= 500; ++i) {
        p.now += 10;
        p.UpdateProgress();
    }
    p.EndProgress();
    // 500 steps of 10 make 5000 ticks, so updates report at 1000, 2000, 3000, 4000 and 5000; begin
    // and end add the other two.
    EXPECT_EQ(p.calls.size(), 2u + 5u);
}

TEST(Progress, ListenerAnswerStopsTheOperation) {
    ScriptedProgress p;
    p.BeginProgress();
    p.answer = false;
    p.now += 100;
    EXPECT_TRUE(p.UpdateProgress());  // within the interval: not asked
    p.now += 1000;
    EXPECT_FALSE(p.UpdateProgress());
    EXPECT_FALSE(p.ForceProgress());
    // Raises the level to 2. The listener would still answer false, but at this depth it is not
    // consulted and the result is true.
    p.BeginProgress();
    EXPECT_TRUE(p.ForceProgress());  // nested: not asked
}

TEST(Progress, ElapsedTimeCoversTheLastFinishedOutermostOperation) {
    ScriptedProgress p;
    EXPECT_EQ(p.GetElapsedTime(), 0);
    p.now = 100;
    p.BeginProgress();
    p.now = 400;
    // This inner pair must not move the start time taken at 100, or the final figure would be 900
    // instead of 1300 - 100 = 1200.
    p.BeginProgress();
    p.EndProgress();
    EXPECT_EQ(p.GetElapsedTime(), 0);  // the outer one still runs
    p.now = 1300;
    p.EndProgress();
    EXPECT_EQ(p.GetElapsedTime(), 1200);
}

TEST(Progress, IntervalIsAdjustable) {
    ScriptedProgress p;
    EXPECT_EQ(p.ReportInterval(), 1000);
    p.SetReportInterval(100);
    p.BeginProgress();
    p.now += 100;
    p.UpdateProgress();
    // One call comes from the begin and one from the update. Exactly 100 ticks have passed, so
    // reaching the interval is enough; it need not be exceeded.
    EXPECT_EQ(p.calls.size(), 2u);
}
