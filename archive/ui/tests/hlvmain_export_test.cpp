// The main window's document export and its scan and import commands
// against a real data set: exported files read back with libtiff, the error
// log, and new documents showing in the reopened list.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <tiffio.h>

#include <cstdlib>

#include "docviewer_support.h"
#include "hlvmain.h"
#include "sane_test_backend.h"
#include "scanform_support.h"
#include "sbdblookupcombo.h"
#include "sbdocmanager.h"
#include "sbdocumentimage.h"
#include "sbdatasource.h"
#include "sbmainhooks.h"
#include "sbnavpanel.h"
#include "sbscanandsearch.h"
#include "sbscanningdefaults.h"

namespace halvo::testing {
namespace {

// What libtiff itself reads of a file: per page its compression, size and
// horizontal resolution.
struct TFilePage {
    // The resolution is the bare XResolution tag; the unit tag is not read, so it is dots per inch
    // only for a file that counts in inches.
    int compression, width, height;
    float dpi;
    bool operator==(const TFilePage&) const = default;
};

// Reads with libtiff directly, so that the export is not checked by the program's own reader
// alone. TIFFOpen() already stands on the first page, hence the loop reads a page before it steps
// on. A file that cannot be opened gives an empty list, which then fails the comparison with the
// expected pages.
std::vector<TFilePage> LibtiffPages(const std::string& path) {
    std::vector<TFilePage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return pages;
    do {
        // TIFFGetField() takes untyped pointers, so each variable must have the width libtiff
        // writes: 16 bits for the compression, 32 for the sizes, a float for the resolution.
        std::uint16_t compression = 0;
        std::uint32_t width = 0, height = 0;
        float dpi = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &dpi);
        pages.push_back({compression, static_cast<int>(width), static_cast<int>(height), dpi});
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Runs the main window's commands against a test data set. OpenDocuments() gives a window whose
// document list has loaded, Export() presses the export button with the dialogs answered, and the
// files in Folder() and the log of progress_ then show what happened.
class MainCommandsTest : public DocumentsFixture {
protected:
    void SetUp() override {
        DocumentsFixture::SetUp();
        if (HasFatalFailure()) return;
        MainHooks().DetachImageViewer = &DetachMainImageViewer;
        RegisterProgress(&progress_);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Folder())));
    }
    // The hook and the progress registration are not tied to the fixture's lifetime, so both are
    // cleared here, while progress_ still exists.
    void TearDown() override {
        RegisterProgress(nullptr);
        MainHooks().DetachImageViewer = nullptr;
        DocumentsFixture::TearDown();
    }
    std::string Folder() const { return Path("out"); }
    std::string Out(const std::string& name) const { return Folder() + "/" + name; }
    std::vector<std::string> FolderFiles() const {
        std::vector<std::string> names;
        for (const QString& name : QDir(QString::fromStdString(Folder())).entryList(QDir::Files, QDir::Name))
            names.push_back(name.toStdString());
        return names;
    }
    // The documents command comes first, so that CurrentList() is the documents list when the
    // condition is loaded. Loading may go on after the call; the wait of up to 20 seconds keeps a
    // test from reading a half-filled list. A timeout is recorded as a failure and the window is
    // still returned.
    std::unique_ptr<TformHlvMain> OpenDocuments(const std::string& condition) {
        auto window = std::make_unique<TformHlvMain>();
        window->SetUpWindow(DataSetName());
        window->show();
        window->acDocMandocuments->trigger();
        window->CurrentList()->LoadListQuery(condition, "Document", "");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }, 20000));
        return window;
    }
    QAction* DocumentAction(TformHlvMain& window, const char* name) {
        for (QAction* a : window.amDocuments->Actions)
            if (a->objectName() == QLatin1String(name)) return a;
        ADD_FAILURE() << name;
        return nullptr;
    }
    // Runs the export with the folder dialog answered (a file named in the
    // folder, or cancelled) and `more` steps after it.
    void Export(TformHlvMain& window, bool choose, const std::function<void(TModalScript&)>& more = {}) {
        // Queued before the click, because the click does not return until the dialogs have
        // closed.
        TModalScript script;
        script.Then("QFileDialog", [this, choose](QWidget& w) {
            auto& dialog = static_cast<QFileDialog&>(w);
            if (!choose) return dialog.reject();
            dialog.selectFile(QString::fromStdString(Out("chosen name.tif")));
            // A name edit with the focus keeps its text: the name is typed.
            if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QStringLiteral("chosen name.tif"));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        if (more) more(script);
        // The button is hidden, but click() works on a hidden button as long as it is enabled.
        window.btnexportdocs->click();
        EXPECT_TRUE(script.Done());
    }

    TProgressRecorder progress_;
};

TEST_F(MainCommandsTest, ExportWritesEveryPageAndLogsDocumentsWithoutAnImage) {
    // Three bilevel pages, then a gray one at another resolution.
    std::vector<TsbPage> three;
    for (int k = 1; k <= 3; ++k) three.push_back(MarkedPage(300, 200, 30 * k, 40));
    std::string first;
    WriteTiffPages(first, three);
    TsbPage gray = TsbPage::Blank(120, 80, TsbPageKind::Gray8, 150);
    // The byte wraps at 256: index 36 gives 252 and index 37 gives 3, so the page has a changing
    // pattern to compare.
    for (std::size_t i = 0; i < gray.Bits.size(); ++i) gray.Bits[i] = static_cast<std::uint8_t>(i * 7);
    StoreDocument(1, "Letters", first);
    StoreDocument(2, "Letters", "");
    StoreDocument(3, "Tax", OnePageTiff(gray));
    // An earlier log and file of the same names are replaced.
    WriteBytes(Out(kExportErrorLog), "old\n");
    WriteBytes(Out("3.tif"), "not this");

    auto window = OpenDocuments("\"Document ID\">0");
    EXPECT_FALSE(window->btnexportdocs->isVisible());
    EXPECT_EQ(window->btnexportdocs->text(), QStringLiteral("btnexportdocs"));
    EXPECT_EQ(window->btnexportdocs->parentWidget(), static_cast<QWidget*>(window->pnlLeft));
    EXPECT_FALSE(window->dlgSave->testOption(QFileDialog::DontConfirmOverwrite));
    Export(*window, true);
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;

    // The chosen name gives only the folder: each image file is named after its document ID, and
    // chosen name.tif itself is not written. Document 2 has no image and so no file, only its ID
    // in the log.
    EXPECT_EQ(FolderFiles(), (Lines{"1.tif", "3.tif", kExportErrorLog}));
    EXPECT_EQ(ReadBytes(Out(kExportErrorLog)), "2\n");
    const std::vector<TFilePage> firstFile = LibtiffPages(Out("1.tif"));
    EXPECT_EQ(firstFile, std::vector<TFilePage>(3, TFilePage{COMPRESSION_NONE, 300, 200, 200}));
    const std::string written = ReadBytes(Out("1.tif"));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ReadTiffPage(written, k), three[static_cast<std::size_t>(k)]) << k;
    EXPECT_EQ(LibtiffPages(Out("3.tif")), (std::vector<TFilePage>{{COMPRESSION_NONE, 120, 80, 150}}));
    EXPECT_EQ(ReadTiffPage(ReadBytes(Out("3.tif")), 0), gray);

    // Document 2 counts as a step as well: three steps against the announced total of 3.
    EXPECT_EQ(progress_.log, (Lines{"show exporting documents|dont click||3", "step", "step", "step", "close"}));
    // The hidden viewer stays bound to the list until another list shows.
    EXPECT_EQ(window->dbImMain->DataSource(), static_cast<dbfw::DataSource*>(window->CurrentList()->dsExtra.get()));
    EXPECT_FALSE(window->dbImMain->isVisible());
    EXPECT_EQ(window->dbImMain->Compression, TsbTiffCompression::None);
    window->acDocManCategories->trigger();
    EXPECT_EQ(window->dbImMain->DataSource(), nullptr);
    window->close();
}

// The two exports share a window and a folder, so the cancelled one has to be checked before the
// second writes. Cancelling leaves not even a log, while a full success leaves one of zero length.
TEST_F(MainCommandsTest, ExportCancelledWritesNothingAndASuccessLeavesAnEmptyLog) {
    StoreDocument(5, "Letters", OnePageTiff(MarkedPage(64, 64, 0, 0)));
    auto window = OpenDocuments("\"Document ID\">0");
    Export(*window, false);
    EXPECT_TRUE(FolderFiles().empty());
    EXPECT_TRUE(progress_.log.empty());
    Export(*window, true);
    EXPECT_EQ(FolderFiles(), (Lines{"5.tif", kExportErrorLog}));
    EXPECT_EQ(ReadBytes(Out(kExportErrorLog)), "");
    window->close();
}

TEST_F(MainCommandsTest, ExportLogsEmptyAndDamagedImagesAndGoesOn) {
    // Written directly to get an image row whose image was never set; document 2 has bytes that
    // are no image. Both end as an ID in the log, and document 3 after them is still exported.
    ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Table Number\") VALUES (1, 1)");
    ExecuteOnDataSet("INSERT INTO \"DocumentImage1\" (\"Document ID\") VALUES (1)");
    StoreDocument(2, "Letters", "these bytes are no image");
    StoreDocument(3, "Letters", OnePageTiff(MarkedPage(64, 64, 0, 0)));
    auto window = OpenDocuments("\"Document ID\">0");
    Export(*window, true);
    EXPECT_EQ(FolderFiles(), (Lines{"3.tif", kExportErrorLog}));
    EXPECT_EQ(ReadBytes(Out(kExportErrorLog)), "1\n2\n");
    // Called directly, the export of one document throws; the export of the whole list goes on
    // past such an error and leaves a log line. The try block allows the message text to be
    // checked too.
    try {
        window->ExportOneDocument(1, 1, Folder());
        ADD_FAILURE() << "an empty image was exported";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Input image is empty");
    }
    // A table that does not exist is an error as well, not a crash.
    EXPECT_ANY_THROW(window->ExportOneDocument(3, 9, Folder()));
    window->close();
}

// The categories list lacks the column that leads to a document's image table, so the export ends
// in a message box and leaves no file behind, not even the log.
TEST_F(MainCommandsTest, ExportOfAnotherListStopsAtTheMissingColumn) {
    auto window = OpenDocuments("\"Document ID\">0");
    window->acDocManCategories->trigger();
    std::vector<std::string> texts;
    Export(*window, true, [&](TModalScript& script) { script.Then("QMessageBox", Note(texts)); });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Field 'Document Table Number' does not exist"), std::string::npos) << texts[0];
    EXPECT_TRUE(FolderFiles().empty());
    window->close();
}

// Both values end up in the text of an SQL statement: the table number as part of the name
// DocumentImage1, the ID after the equals sign. So text that is not a plain integer is turned
// away, and the unchanged SQL shows that this happens before the query is touched.
TEST_F(MainCommandsTest, LoadDocumentImageTakesOnlyIntegers) {
    StoreDocument(4, "Letters", OnePageTiff(MarkedPage(64, 64, 0, 0)));
    auto window = OpenDocuments("\"Document ID\">0");
    tSBquery& search = *window->CurrentList()->qrySearch;
    const Lines before = search.SQL().Lines();
    for (auto [table, id] : {std::pair{"", "4"}, {"1", ""}, {"1", "4 or 1=1"}, {"1;", "4"}})
        EXPECT_FALSE(window->LoadDocumentImage(table, id)) << table << "|" << id;
    EXPECT_EQ(search.SQL().Lines(), before);
    EXPECT_TRUE(window->LoadDocumentImage("1", "4"));
    EXPECT_EQ(search.SQL().Lines(), (Lines{"Select * from DocumentImage1", "Where \"Document ID\"=4"}));
    EXPECT_FALSE(window->LoadDocumentImage("1", "5"));
    window->close();
}

// ---- scan and import from the documents centre --------------------------------------------

class ScanCommandsTest : public MainCommandsTest {
protected:
    void SetUp() override {
        MainCommandsTest::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
        ConfigureSaneTestBackend(true, "test-picture \"Grid\"\n");
        ExecuteOnDataSet("INSERT INTO \"String1\" (\"String 1\") VALUES ('Smith')");
    }
    void TearDown() override {
        ::unsetenv("XDG_CACHE_HOME");
        MainCommandsTest::TearDown();
    }
    // Runs the command: the form gets "Smith" and is pressed, the file
    // dialog (import) takes the file, the viewer accepts, the form closes.
    void Run(TformHlvMain& window, const char* action, const std::string& file) {
        TModalScript script;
        script.Then("halvo::TformSbScanAndSearch", [](QWidget& w) {
            auto& form = static_cast<TformSbScanAndSearch&>(w);
            form.lucString[0]->setEditText(QStringLiteral("Smith"));
            form.lucCategory->setEditText(QStringLiteral("Letters"));
            form.btnScan->click();
        });
        // A scan passes no file and then no dialog step is queued; a step for a dialog that never
        // opens would leave the script unfinished.
        if (!file.empty())
            script.Then("QFileDialog", [file](QWidget& w) {
                auto& dialog = static_cast<QFileDialog&>(w);
                dialog.selectFile(QString::fromStdString(file));
                QMetaObject::invokeMethod(&dialog, "accept");
            });
        script.Then("halvo::TformsbDocManager", [](QWidget& w) {
            auto& viewer = static_cast<TformsbDocManager&>(w);
            QTRY_VERIFY_WITH_TIMEOUT(viewer.Loaded(), 30000);
            viewer.btnAccept->click();
        });
        script.Then("halvo::TformSbScanAndSearch",
                    [](QWidget& w) { CloseWhenIdle(static_cast<TformSbScanAndSearch&>(w)); });
        DocumentAction(window, action)->trigger();
        EXPECT_TRUE(script.Done());
    }
    std::string TwoPages() {
        std::string bytes;
        // The flag is false for page 1, which starts the file, and true for page 2, which is added
        // to it. An import of this file makes two documents, one for each page.
        for (int k = 1; k <= 2; ++k) WriteTiffPage(bytes, MarkedPage(400, 300, 20 * k, 10, 90000), k > 1);
        const std::string path = Path("two.tif");
        WriteBytes(path, bytes);
        return path;
    }
    int ListRows(TformHlvMain& window) { return window.CurrentList()->gridList->model()->rowCount(); }
};

TEST_F(ScanCommandsTest, ImportedDocumentsShowWhenTheyMatchTheList) {
    Allow("Document", "Import", "Administrators", true);
    auto window = OpenDocuments("\"String 1\"='Smith'");
    EXPECT_EQ(ListRows(*window), 0);
    Run(*window, "acImportDocument", TwoPages());
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
    EXPECT_EQ(ListRows(*window), 2);

    // The list's first condition matches no document, whatever is imported.
    window->close();
    // OpenDocuments() is not used here, since it would replace the list's first condition. The new
    // window is built before the assignment destroys the closed one.
    window = std::make_unique<TformHlvMain>();
    window->SetUpWindow(DataSetName());
    window->show();
    window->acDocMandocuments->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }, 20000));
    Run(*window, "acImportDocument", TwoPages());
    // Both imports are stored, 2 + 2 = 4 documents, yet the list stays empty: its rows come from
    // its condition, not from the import.
    EXPECT_EQ(Rows(DataSetName(), "SELECT COUNT(*) FROM \"Document\""), Lines{"4"});
    EXPECT_EQ(ListRows(*window), 0);
    window->close();
}

TEST_F(ScanCommandsTest, WithoutTheRightTheFormDoesNotOpen) {
    Allow("Document", "Import", "Administrators", false);
    Allow("Document", "Scan", "Administrators", false);
    auto window = OpenDocuments("\"Document ID\">0");
    for (const char* action : {"acImportDocument", "acScanDoc"}) {
        Prompts().log.clear();
        DocumentAction(*window, action)->trigger();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ASSERT_EQ(Prompts().log.size(), 1u) << action;
        // rfind() with position 0 can match only at the start, so this tests a prefix; the rest of
        // the prompt is left open.
        EXPECT_EQ(Prompts().log[0].rfind("denied Permission Denied", 0), 0u) << Prompts().log[0];
    }
    EXPECT_TRUE(Rows(DataSetName(), "SELECT \"Document ID\" FROM \"Document\"").empty());
    window->close();
}

TEST_F(ScanCommandsTest, AScanFromTheTestDeviceAddsOneDocument) {
    Allow("Document", "Scan", "Administrators", true);
    // The profile is saved first: an unsaved one has no resolution.
    const std::string key = ScanProfileKey(kArchiveRegistryKey, kScanProfile);
    WriteRegistryString(key, "Type", "Black & White");
    WriteRegistryString(key, "Paper Size", "Letter");
    WriteRegistryString(key, "Resolution", "100");
    auto window = OpenDocuments("\"String 1\"='Smith'");
    Run(*window, "acScanDoc", "");
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
    EXPECT_EQ(ListRows(*window), 1);
    // One scan gives one document, filed under the Smith that Run() enters in the form, which is
    // also why the list's condition finds it.
    EXPECT_EQ(Rows(DataSetName(), "SELECT \"Document ID\", \"String 1\" FROM \"Document\""), Lines{"1|Smith"});
    window->close();
}

}  // namespace
}  // namespace halvo::testing
