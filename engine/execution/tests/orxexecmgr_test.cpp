// The plan lines of the executor base: wrapping at 80 columns, the footer
// and the I/O statistics' hit ratio.
#include "orxexecmgr.h"

#include <gtest/gtest.h>

namespace halvo::testing {
namespace {

struct TPlan {
    TORXLocalExprEvaluator evaluator{true};
    TORXExecutionManager manager{evaluator, nullptr};
};

TEST(PlanLines, WrapAtSpacesAndCommasToEightyThenSeventyNine) {
    TPlan p;
    const std::string eighty = std::string(39, 'a') + " " + std::string(40, 'b');
    p.manager.AddPlanLine(eighty);
    EXPECT_EQ(p.manager.GetPlanText(), eighty);

    // A break at a comma: the comma gives way to the line break.
    p.manager.ClearPlan();
    const std::string list = std::string(75, 'x') + "," + std::string(10, 'y');
    p.manager.AddPlanLine(list);
    EXPECT_EQ(p.manager.GetPlanText(), std::string(75, 'x') + "\r\n" + std::string(10, 'y'));

    // A run without a space or comma is not broken.
    p.manager.ClearPlan();
    const std::string run(100, 'z');
    p.manager.AddPlanLine(run);
    EXPECT_EQ(p.manager.GetPlanText(), run);

    // Later lines hold at most 79 characters; lines join with CR LF, an
    // empty text is an empty line, an unwrapped text stays whole.
    p.manager.ClearPlan();
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word ";
    p.manager.AddPlanLine("first");
    p.manager.AddPlanLine("");
    p.manager.AddPlanLine(words);
    p.manager.AddPlanLine(run + " " + run, false);
    const std::string text = p.manager.GetPlanText();
    EXPECT_EQ(text.substr(0, 9), "first\r\n\r\n");
    std::size_t start = 9;
    std::size_t lineNo = 0;
    while (true) {
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        if (line.size() > 100) {
            EXPECT_EQ(line, run + " " + run);
            break;
        }
        EXPECT_LE(line.size(), lineNo == 0 ? 80u : 79u) << line;
        ++lineNo;
        start = end + 2;
    }
    EXPECT_EQ(lineNo, 3u);
}

TEST(PlanLines, TheFooterShowsRowsAndSeconds) {
    TPlan p;
    std::int64_t now = 1000;
    p.manager.SetClock([&] { return now; });
    struct TTimed : TORXExecutionManager {
        using TORXExecutionManager::TORXExecutionManager;
        void Finish(std::int32_t rows, std::int32_t ms, bool aborted) {
            SetRows(rows);
            SetExecutionTime(ms);
            AddPlanFooter(aborted);
        }
    } timed(p.evaluator, nullptr);
    timed.Finish(5, 16, false);
    const std::string rule(80, '=');
    EXPECT_EQ(timed.GetPlanText(), rule + "\r\n5 row(s) returned in 0.016 secs\r\n" + rule + "\r\n");
    timed.ClearPlan();
    timed.Finish(3, 2500, true);
    EXPECT_EQ(timed.GetPlanText(),
              rule + "\r\nThe execution was aborted, 3 row(s) returned in 2.5 secs\r\n" + rule + "\r\n");
    EXPECT_EQ(p.manager.Now(), 1000);
}

TEST(PlanLines, HitRatioIsRoundedToTwoPlaces) {
    EXPECT_EQ(HitRatioText(1, 7), "0.13");
    EXPECT_EQ(HitRatioText(0, 0), "0");
    EXPECT_EQ(HitRatioText(10, 0), "1");
    EXPECT_EQ(HitRatioText(1, 2), "0.33");
    EXPECT_EQ(HitRatioText(2, 1), "0.67");
    EXPECT_EQ(HitRatioText(1, 1), "0.5");
}

}  // namespace
}  // namespace halvo::testing
