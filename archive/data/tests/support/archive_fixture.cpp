// The data-set fixture and the progress recorder.
#include "archive_fixture.h"

#include <algorithm>

#include "hlvcreatedata.h"
#include "sbquery.h"
#include "sbtable.h"

namespace halvo::testing {

// Creates a new data set on the test server for each test and records the progress calls made
// meanwhile as text entries in one log. SetUp opens the session, binds a database component to a
// fresh name, makes both names current and then runs CreateDataSet. TearDown clears the current
// names before the base class frees the session.
void TProgressRecorder::Show(const std::string& topText, const std::string& bottomText,
                             const std::string& abortCaption, std::int32_t maximum, QObject*, bool, bool,
                             std::int32_t) {
    log.push_back("show " + topText + "|" + bottomText + "|" + abortCaption + "|" + std::to_string(maximum));
}

bool TProgressRecorder::Step() {
    log.push_back("step");
    return true;
}

void TProgressRecorder::Finish() { log.push_back("finish"); }

void TProgressRecorder::Close() { log.push_back("close"); }

std::int32_t TProgressRecorder::Steps() const {
    return static_cast<std::int32_t>(std::count(log.begin(), log.end(), "step"));
}

namespace {
// Data-set names are unique in the process: the suite's server outlives a
// test.
int g_dataSetCount = 0;

// Queries and tables keep their current names separately, so both classes must be set together.
void SetCurrentNames(const std::string& sessionName, const std::string& databaseName) {
    tSBquery::SetCurrentSessionName(sessionName);
    tSBquery::SetCurrentDatabaseName(databaseName);
    tsbtable::SetCurrentSessionName(sessionName);
    tsbtable::SetCurrentDatabaseName(databaseName);
}
}  // namespace

tsbdatabase& TArchiveFixture::ArchiveDatabase(const std::string& name) {
    // The session owns the component, so nothing here deletes it; session_ must be set before this
    // is called.
    auto* database = new tsbdatabase(session_);
    BindDatabase(*database, name, kArchiveSessionName);
    return *database;
}

void TArchiveFixture::SetUp() {
    ArchiveServerTest::SetUp();
    ASSERT_GT(Peer().Port(), 0) << "the test server did not start";
    session_ = &NewSession(kArchiveSessionName);
    ConfigurationDatabase(*session_);
    session_->Open();
    dataSetName_ = "ArchiveData" + std::to_string(++g_dataSetCount);
    dataSet_ = &ArchiveDatabase(dataSetName_);
    SetCurrentNames(kArchiveSessionName, dataSetName_);
    {
        // The block ends the registration before the assertion below can leave SetUp, so the
        // recorder hears the creation only.
        TProgressRegistration registration(creationProgress_);
        created_ = CreateDataSet(*dataSet_, *session_, dataSetName_, DataSetFolder());
    }
    ASSERT_TRUE(created_) << "CreateDataSet failed for " << dataSetName_;
}

void TArchiveFixture::TearDown() {
    SetCurrentNames("", "");
    ArchiveServerTest::TearDown();
    // Both pointers refer to objects that went with the sessions just freed.
    session_ = nullptr;
    dataSet_ = nullptr;
}

}  // namespace halvo::testing
