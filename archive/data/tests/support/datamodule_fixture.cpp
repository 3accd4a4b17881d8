// The data-module fixture and the prompts recorder.
#include "datamodule_fixture.h"

#include "datamodule_connect.h"
#include "hlvcreatedata.h"
#include "orxcomps_query.h"
#include "sbquery.h"
#include "sbtable.h"

namespace halvo::testing {

// Adds a root database and a connected data module to the data set of TArchiveFixture, and stands
// in for the user at the prompts. SetUp connects the module and then registers the recorder, which
// logs each prompt and answers from values the test sets beforehand. The statement helpers and
// ReadRows work through the fixture's archive session.
void TPromptsRecorder::ShowMessage(const std::string& text) { log.push_back("message " + text); }

bool TPromptsRecorder::AskYesNo(const std::string& text) {
    log.push_back("question " + text);
    return answerYes;
}

bool TPromptsRecorder::ShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                                        const std::string& sessionName, std::string& overrideUser) {
    log.push_back("denied " + lines[0] + "|" + lines[1] + "|" + lines[2] + "|" + lines[3] + "|" + databaseName +
                  "|" + sessionName);
    // Each call uses up one queued user. With "" and "Ann" queued, the first call answers false,
    // the second true with "Ann", and a third false again.
    if (overrideUsers.empty()) return false;
    overrideUser = overrideUsers.front();
    overrideUsers.pop_front();
    return !overrideUser.empty();
}

void TPromptsRecorder::ShowOverrideBanner(bool on) { log.push_back(on ? "banner on" : "banner off"); }

void TDataModuleFixture::SetUp() {
    TArchiveFixture::SetUp();
    // A failed assertion in the base SetUp returns only from that function, so it must be checked
    // for here before its session is used.
    if (HasFatalFailure()) return;
    rootName_ = "Root" + DataSetName();
    ASSERT_TRUE(CreateRootData(ArchiveDatabase(rootName_), rootName_, Folder() + "/" + rootName_));
    module_ = std::make_unique<TformdmSbMain>(nullptr, Folder() + "/client/HalvoDocArchive");
    ConnectDataModule(*module_, Peer().Port(), kDataModuleSessionName, DataSetName(), rootName_);
    // The base class pointed the current names at the archive session; from here on they name the
    // module's.
    tSBquery::SetCurrentSessionName(kDataModuleSessionName);
    tSBquery::SetCurrentDatabaseName(DataSetName());
    tsbtable::SetCurrentSessionName(kDataModuleSessionName);
    tsbtable::SetCurrentDatabaseName(DataSetName());
    RegisterPrompts(&prompts_);
}

void TDataModuleFixture::TearDown() {
    RegisterPrompts(nullptr);
    // The module goes while the fixture's sessions still exist.
    module_.reset();
    TArchiveFixture::TearDown();
}

void TDataModuleFixture::ReconnectAsTheArchiveDoes() {
    // The order matches the first connection: the session, the root database, then the data set if
    // it was open, and the helper queries last.
    module_->Reconnect = [this](bool dataSetOpen) {
        TformdmSbMain& module = *module_;
        module.hlvSessionMain->Open();
        module.hlvMainRootDatabase->Open();
        if (dataSetOpen) module.hlvMainDatabase->Open();
        module.BindHelperQueries();
        return true;
    };
}

void TDataModuleFixture::ExecuteOnDataSet(const std::string& sql) { Execute(DataSet(), sql); }

void TDataModuleFixture::ExecuteOnRoot(const std::string& sql) {
    TORXDatabase* root = Session().FindDatabase(rootName_);
    // This leaves only the helper; the calling test runs on, marked as failed.
    ASSERT_NE(root, nullptr);
    Execute(*root, sql);
}

// Each row becomes one text with bars between the fields, such as "Bills|Document|NULL". A null
// field reads the same as the text NULL, and no rows give an empty list.
std::vector<std::string> ReadRows(const std::string& databaseName, const std::string& sql) {
    TORXQuery query;
    query.SetSessionName(kArchiveSessionName);
    query.SetDatabaseName(databaseName);
    query.SetSQL(sql);
    query.Open();
    std::vector<std::string> rows;
    while (!query.Eof()) {
        std::string row;
        for (std::int32_t i = 0; i < query.FieldCount(); ++i) {
            if (i > 0) row += "|";
            dbfw::Field& field = query.Fields(i);
            row += field.IsNull() ? "NULL" : field.AsString();
        }
        rows.push_back(row);
        query.Next();
    }
    return rows;
}

}  // namespace halvo::testing
