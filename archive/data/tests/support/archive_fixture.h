// A test with a whole data set: the suite's test server (ArchiveServerTest)
// and, made in SetUp, a data set created by CreateDataSet through a remote
// session configured as the archive configures its own, with the names the
// archive uses:
//   - session "HlvSessionMainRemote" with the database component
//     "ConfigurationHalvo" (the engine's "Configuration" database);
//   - a `tsbdatabase` bound by BindDatabase to the data set (database
//     component name = database name = the data set's name, unique per
//     test), in a folder below the server's;
//   - the automatic binding's current names (queries and tables) set to the
//     session and the data set, as the archive sets them before creating a
//     data set; TearDown clears them.
// A TProgressRecorder is registered while the data set is created; it
// holds what the creation showed.
//
//   class MyTest : public TArchiveFixture {};
//   TEST_F(MyTest, Something) {
//       tSBquery query;                       // binds itself to DataSet()
//       query.SetSQL("Select * from \"User\"");
//       query.Open();
//   }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_peer.h"
#include "sbdatabase.h"
#include "sbprogress.h"

namespace halvo::testing {

// The session name the archive gives its one remote session.
inline constexpr char kArchiveSessionName[] = "HlvSessionMainRemote";

// Records the progress calls: "show <top>|<bottom>|<abort>|<maximum>",
// "step", "finish", "close".
class TProgressRecorder : public TsbProgress {
public:
    void Show(const std::string& topText, const std::string& bottomText, const std::string& abortCaption,
              std::int32_t maximum, QObject* owner, bool abortVisible, bool stayOnTop, std::int32_t height) override;
    bool Step() override;
    void Finish() override;
    void Close() override;
    // The number of "step" entries.
    std::int32_t Steps() const;

    std::vector<std::string> log;
};

// Registers the recorder for the scope.
class TProgressRegistration {
public:
    explicit TProgressRegistration(TsbProgress& progress) { RegisterProgress(&progress); }
    ~TProgressRegistration() { RegisterProgress(nullptr); }
    TProgressRegistration(const TProgressRegistration&) = delete;
    TProgressRegistration& operator=(const TProgressRegistration&) = delete;
};

class TArchiveFixture : public ArchiveServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The archive's session (connected after SetUp).
    TORXSession& Session() { return *session_; }
    // The data set's database component.
    tsbdatabase& DataSet() { return *dataSet_; }
    const std::string& DataSetName() const { return dataSetName_; }
    // The data set's folder.
    std::string DataSetFolder() const { return Folder() + "/" + dataSetName_; }
    // What the creation showed.
    const TProgressRecorder& CreationProgress() const { return creationProgress_; }
    // Whether CreateDataSet answered true (SetUp asserts it).
    bool Created() const { return created_; }

    // A further database component of the archive's session on the named
    // database (DatabaseName = Database = name), not open.
    tsbdatabase& ArchiveDatabase(const std::string& name);

private:
    TORXSession* session_ = nullptr;
    tsbdatabase* dataSet_ = nullptr;
    std::string dataSetName_;
    TProgressRecorder creationProgress_;
    bool created_ = false;
};

}  // namespace halvo::testing
