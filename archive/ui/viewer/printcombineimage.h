// Printing of document pages.
//
// PrintImagePages prints a page range of the multi-page image an image
// control shows, each page stretched over the whole printable area of a
// printer page, after the print dialog (page range from 1 to the page
// count). An image without pages prints nothing and shows no dialog. The
// control shows its old page again afterwards, and the cursor is restored,
// also when printing fails.
//
// PrintCombined prints the documents a statement selects as one job: it
// reads each document's stored image from its page-image table, joins all
// their pages into one multi-page TIFF in memory (Group 4 for bilevel pages)
// and prints that with PrintImagePages. A listed document without an image
// row ends the print with "Input image is empty"; the cursor is restored on
// every path. `TformPrintcombineImage` is the hidden form that holds the
// queries and the joined image for one call. User-interface thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "sbtiff.h"

class QPrintDialog;
class QPrinter;

namespace halvo {

namespace dbfw {
class DataSource;
}

class TsbDocumentImage;
class TsbDBDocumentImage;
class tSBquery;

inline constexpr char kPrintJobTitle[] = "Halvo Document Archive";
inline constexpr char kStreamEmpty[] = "Stream is nil or empty";
inline constexpr char kCannotAllocate[] = "Can't allocate memory";
inline constexpr char kCannotWriteTif[] = "Could not write tif. Did not freed then memory of (P)";

// A print dialog on a high-resolution printer (owned by the dialog).
QPrintDialog* NewPrintDialog(QWidget* parent);

void PrintImagePages(TsbDocumentImage& image, QPrintDialog& dialog);
void PrintDBImagePages(TsbDBDocumentImage& image, QPrintDialog& dialog);

// The two lines selecting one document's page-image row.
std::vector<std::string> ImageRowSql(const std::string& tableNumber, const std::string& documentId);

class TformPrintcombineImage : public QDialog {
    Q_OBJECT

public:
    explicit TformPrintcombineImage(QWidget* owner);
    ~TformPrintcombineImage() override;

    std::unique_ptr<tSBquery> qryDocs;
    std::unique_ptr<tSBquery> qryDocImage;
    std::unique_ptr<dbfw::DataSource> dsDocImage;
    TsbDBDocumentImage* dbImage = nullptr;
    TsbDocumentImage* ImViewerMain = nullptr;
    QPrintDialog* PrintDialog1 = nullptr;

    // Reads every listed document's pages and joins them into ImViewerMain.
    void BuildCombinedImage();
    // Decodes every page of the TIFF bytes into the page list.
    void SplitPages(const std::string& bytes);
    // Writes the page list as one TIFF into the bytes; false when empty.
    bool JoinPages(std::string& combined);
    const std::vector<TsbPage>& Pages() const { return pages_; }

private:
    std::vector<TsbPage> pages_;
};

void PrintCombined(QWidget* owner, const std::vector<std::string>& lines);

}  // namespace halvo
