/*
 * Joins the stored images of several documents into one multi-page TIFF in memory and prints a
 * chosen range of its pages. PrintCombined drives the whole run: the rows of qryDocs name the
 * documents, BuildCombinedImage fetches each image through dbImage and collects its pages in
 * pages_, and JoinPages writes them into the one TIFF that ImViewerMain holds for PrintImagePages.
 * qryDocs has to be open before BuildCombinedImage, which closes both queries on its way out once
 * it has found rows. Errors leave as exceptions, and scope objects undo the cursor, progress
 * window and queries.
 */
#include "printcombineimage.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <new>

#include "dbfw_datalink.h"
#include "dbfw_strings.h"
#include "sbdocumentimage.h"
#include "sbprogress.h"
#include "sbquery.h"

namespace halvo {

namespace {

// Restores the application's cursor (to what it was) when the scope ends.
class TCursorScope {
public:
    explicit TCursorScope(Qt::CursorShape shape) {
        QApplication::setOverrideCursor(QCursor(shape));
    }
    ~TCursorScope() { QApplication::restoreOverrideCursor(); }
    TCursorScope(const TCursorScope&) = delete;
    TCursorScope& operator=(const TCursorScope&) = delete;
};

void SetLines(tSBquery& query, const std::vector<std::string>& lines) {
    query.Close();
    query.SQL().Clear();
    for (const std::string& line : lines) query.SQL().Add(line);
}

}  // namespace

QPrintDialog* NewPrintDialog(QWidget* parent) {
    // QPrintDialog does not own a printer passed to it. The destroyed signal comes from QObject's
    // destructor, after QPrintDialog's own has run, so the printer outlasts every use the dialog
    // makes of it.
    auto* printer = new QPrinter(QPrinter::HighResolution);
    auto* dialog = new QPrintDialog(printer, parent);
    dialog->setObjectName(QStringLiteral("PrintDialog1"));
    // The printer lives as long as the dialog.
    QObject::connect(dialog, &QObject::destroyed, [printer] { delete printer; });
    return dialog;
}

// Both values are spliced in as text without quotes: "3" and "17" select from DocumentImage3 where
// "Document ID"=17.
std::vector<std::string> ImageRowSql(const std::string& tableNumber, const std::string& documentId) {
    return {"Select * from DocumentImage" + tableNumber, "Where \"Document ID\"=" + documentId};
}

void PrintImagePages(TsbDocumentImage& image, QPrintDialog& dialog) {
    const int count = image.PageCount();
    if (count <= 0) return;
    QPrinter& printer = *dialog.printer();
    dialog.setMinMax(1, count);
    printer.setFromTo(1, count);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (dialog.exec() != QDialog::Accepted) return;

    TCursorScope hourglass(Qt::WaitCursor);
    int from = 1, to = count;
    // Page numbers here count from 1. The clamps keep the range inside the image and in order:
    // with 5 pages, 4 to 9 prints 4 to 5, and 4 to 2 prints page 4 alone.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::clamp(printer.fromPage(), 1, count);
        to = std::clamp(printer.toPage(), from, count);
    }
    const int shownBefore = image.CurrentPage();
    struct TRestorePage {
        TsbDocumentImage& image;
        int page;
        // Runs on errors too, where an exception leaving a destructor would end the program, so a
        // failed restore is swallowed.
        ~TRestorePage() {
            try {
                image.SetCurrentPage(page);
            } catch (...) {
            }
        }
    } restore{image, shownBefore};

    printer.setDocName(QString::fromLatin1(kPrintJobTitle));
    QPainter painter;
    if (!painter.begin(&printer)) throw ETiffError("The printer cannot be opened");
    const QRect area(QPoint(0, 0), printer.pageRect(QPrinter::DevicePixel).size().toSize());
    for (int page = from; page <= to; ++page) {
        // The image counts pages from 0, the print range from 1.
        image.SetCurrentPage(page - 1);
        painter.drawImage(area, image.PageImage());
        // Only between pages; after the last one it would add a blank sheet.
        if (page < to) printer.newPage();
    }
    painter.end();
}

void PrintDBImagePages(TsbDBDocumentImage& image, QPrintDialog& dialog) { PrintImagePages(image, dialog); }

// ---- TformPrintcombineImage ---------------------------------------------------------------

TformPrintcombineImage::TformPrintcombineImage(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("formPrintcombineImage"));
    qryDocs = std::make_unique<tSBquery>();
    qryDocImage = std::make_unique<tSBquery>();
    dsDocImage = std::make_unique<dbfw::DataSource>();
    dsDocImage->SetDataSet(qryDocImage.get());
    dbImage = new TsbDBDocumentImage(this);
    dbImage->SetDataSource(dsDocImage.get());
    dbImage->SetDataField("Document Image");
    ImViewerMain = new TsbDocumentImage(this);
    PrintDialog1 = NewPrintDialog(this);
}

TformPrintcombineImage::~TformPrintcombineImage() {
    // dbImage is a child widget, deleted by the base class after the unique_ptr members are gone,
    // so the links are cut while both ends still exist.
    dbImage->SetDataSource(nullptr);
    dsDocImage->SetDataSet(nullptr);
}

// Appends to pages_, so a document of 2 pages followed by one of 3 leaves five, in row order.
void TformPrintcombineImage::SplitPages(const std::string& bytes) {
    if (bytes.empty()) throw ETiffError(kStreamEmpty);
    const int count = TiffPageCount(bytes);
    for (int page = 0; page < count; ++page) pages_.push_back(ReadTiffPage(bytes, page));
}

bool TformPrintcombineImage::JoinPages(std::string& combined) {
    if (pages_.empty()) return false;
    try {
        // The joined TIFF grows as its pages are written: a Group 4 page
        // of a noisy scan can be larger than its own bits.
        WriteTiffPages(combined, pages_);
    } catch (const std::bad_alloc&) {
        // The collected pages are dropped before the error goes up, and running out of memory
        // reaches the caller as an ETiffError like the other failures.
        pages_.clear();
        throw ETiffError(kCannotAllocate);
    } catch (const ETiffError&) {
        pages_.clear();
        throw ETiffError(kCannotWriteTif);
    }
    pages_.clear();
    return combined.size() >= 2;
}

void TformPrintcombineImage::BuildCombinedImage() {
    if (!qryDocs->Active() || qryDocs->IsEmpty()) return;
    pages_.clear();
    ImViewerMain->Clear();
    struct TCleanUp {
        TformPrintcombineImage& form;
        ~TCleanUp() {
            form.qryDocImage->Close();
            form.qryDocs->Close();
        }
    } cleanUp{*this};
    {
        // Declared before ShowProgress and confined to this block, so the progress window closes
        // before the pages are joined, and also when a document fails.
        struct TProgressScope {
            ~TProgressScope() { CloseProgress(); }
        } progress;
        ShowProgress("Processing Documents", "Please Wait", "", qryDocs->RecordCount(), this, false);
        for (qryDocs->First(); !qryDocs->Eof(); qryDocs->Next()) {
            SetLines(*qryDocImage, ImageRowSql(qryDocs->FieldByName("Document Table Number").AsString(),
                                               qryDocs->FieldByName("Document ID").AsString()));
            qryDocImage->Open();
            const std::string bytes = dbImage->FieldBytes();
            // One document without image data stops the whole job, before anything is printed.
            if (bytes.empty()) throw ETiffError(kInputImageEmpty);
            QApplication::processEvents();
            SplitPages(bytes);
            StepProgress();
        }
    }
    std::string combined;
    if (JoinPages(combined)) ImViewerMain->LoadFromBytes(std::move(combined));
}

void PrintCombined(QWidget* owner, const std::vector<std::string>& lines) {
    TCursorScope hourglass(Qt::WaitCursor);
    QApplication::processEvents();
    TformPrintcombineImage form(owner);
    SetLines(*form.qryDocs, lines);
    form.qryDocs->Open();
    form.BuildCombinedImage();
    PrintImagePages(*form.ImViewerMain, *form.PrintDialog1);
}

}  // namespace halvo
