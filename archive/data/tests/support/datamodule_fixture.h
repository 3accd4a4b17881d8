// A test with the archive's data module on a whole data set: TArchiveFixture
// (its data set and session), a root database made by CreateRootData, and
// a TformdmSbMain of its own session "HlvSessionMainDm" connected to both,
// with the automatic binding's current names set to that session and the
// data set (as the archive sets them when it opens a data set). A
// TPromptsRecorder is registered for the test.
//
//   class MyTest : public TDataModuleFixture {};
//   TEST_F(MyTest, Something) {
//       std::string value;
//       EXPECT_TRUE(Module().GetSetting("Data Version", value));
//   }
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "dmsbmain.h"
#include "sbprompts.h"

namespace halvo::testing {

inline constexpr char kDataModuleSessionName[] = "HlvSessionMainDm";

// Records the prompts: "message <text>", "question <text>", "denied
// <line1>|<line2>|<line3>|<line4>|<database>|<session>", "banner on" /
// "banner off". Questions answer `answerYes`; each Access Denied takes the
// next of `overrideUsers` (an empty name or none: no override).
class TPromptsRecorder : public TsbPrompts {
public:
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    bool ShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                          const std::string& sessionName, std::string& overrideUser) override;
    void ShowOverrideBanner(bool on) override;

    std::vector<std::string> log;
    bool answerYes = false;
    std::deque<std::string> overrideUsers;
};

// The rows of a statement on a database through the archive's session
// ("HlvSessionMainRemote"), each "value|value|...", NULL as "NULL".
std::vector<std::string> ReadRows(const std::string& databaseName, const std::string& sql);

class TDataModuleFixture : public TArchiveFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    TformdmSbMain& Module() { return *module_; }
    TPromptsRecorder& Prompts() { return prompts_; }
    const std::string& RootName() const { return rootName_; }
    // The module's new login after the server lost its session (Reconnect)
    // made as the dialog that opened the data set makes it: the same
    // session, root data and, when it was open, data set.
    void ReconnectAsTheArchiveDoes();
    // Runs a statement on the data set, or on the root database, through
    // the fixture's own session.
    void ExecuteOnDataSet(const std::string& sql);
    void ExecuteOnRoot(const std::string& sql);
    std::vector<std::string> Rows(const std::string& databaseName, const std::string& sql) {
        return ReadRows(databaseName, sql);
    }

private:
    std::unique_ptr<TformdmSbMain> module_;
    std::string rootName_;
    TPromptsRecorder prompts_;
};

}  // namespace halvo::testing
