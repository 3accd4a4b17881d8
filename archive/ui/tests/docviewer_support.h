// What the viewer and printing tests share: pages written with libtiff's
// layer and a mark to find them by, documents stored on the data set, the
// print dialog answered with a PDF file, and the PDF read back with poppler.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "list_fixture.h"
#include "modal_script.h"
#include "sbquery.h"
#include "sbtiff.h"

namespace halvo::testing {

// A bilevel page with a 20 by 20 black mark at (markX, markY) and, past
// it, `extraBlack` more black pixels in whole rows from the bottom.
inline TsbPage MarkedPage(int width, int height, int markX, int markY, int extraBlack = 0) {
    // Eight pixels share a byte, the leftmost in the high bit, and a cleared bit is black: x = 10
    // clears 0x20 in byte 1 of its row.
    TsbPage page = TsbPage::Blank(width, height, TsbPageKind::Bilevel, 200);
    auto black = [&](int x, int y) { page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7))); };
    // The bounds cut the mark off at the right and bottom edges only, so markX and markY must not
    // be negative.
    for (int y = markY; y < markY + 20 && y < height; ++y)
        for (int x = markX; x < markX + 20 && x < width; ++x) black(x, y);
    // Rows fill from the left, the lowest first: at width 300, i = 299 ends the last row and i =
    // 300 starts the one above it.
    for (int i = 0; i < extraBlack; ++i) black(i % width, height - 1 - i / width);
    return page;
}

inline std::string OnePageTiff(const TsbPage& page) {
    std::string bytes;
    WriteTiffPage(bytes, page, false);
    return bytes;
}

// A page of another kind counts as not black. The caller must keep x and y within the page.
inline bool IsBlackAt(const TsbPage& page, int x, int y) {
    return page.Kind == TsbPageKind::Bilevel && !(page.Row(y)[x >> 3] & (0x80 >> (x & 7)));
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the bytes can be read back at once.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A PDF read back: its pages' sizes in points and the pages rendered.
struct TPdf {
    // Null when the file could not be loaded; Pages() and Title() then answer 0 and an empty
    // string.
    std::unique_ptr<poppler::document> doc;
    bool Loaded() const { return doc != nullptr; }
    int Pages() const { return doc ? doc->pages() : 0; }
    std::string Title() const {
        if (!doc) return {};
        // The byte array carries its length and no closing zero, hence the copy by iterators.
        const poppler::byte_array title = doc->info_key("Title").to_utf8();
        return std::string(title.begin(), title.end());
    }
    // create_page hands over a page the caller must delete. The document must be loaded and the
    // index lie between 0 and Pages() - 1.
    poppler::rectf PageRect(int index) const {
        std::unique_ptr<poppler::page> page(doc->create_page(index));
        return page->page_rect();
    }
    // At the default 20 dpi an A4 page of about 595 by 842 points becomes roughly 165 by 234
    // pixels.
    poppler::image Render(int index, double dpi = 20) const {
        std::unique_ptr<poppler::page> page(doc->create_page(index));
        poppler::page_renderer renderer;
        return renderer.render_page(page.get(), dpi, dpi);
    }
};

inline TPdf ReadPdf(const std::string& path) {
    TPdf pdf;
    pdf.doc.reset(poppler::document::load_from_file(path));
    return pdf;
}

// Answers the print dialog: the PDF printer writing to the path, the page
// size, and the page range when from > 0.
inline TModalScript::Action PrintToPdf(const std::string& path, QPageSize::PageSizeId size = QPageSize::A4,
                                       int from = 0, int to = 0) {
    // Everything is captured by value, since the action runs later, when the dialog is up.
    return [path, size, from, to](QWidget& w) {
        auto* dialog = qobject_cast<QPrintDialog*>(&w);
        ASSERT_NE(dialog, nullptr);
        // The widgets are found by the object names inside Qt's own dialog; one that is absent is
        // skipped.
        if (auto* printers = w.findChild<QComboBox*>(QStringLiteral("printers"))) {
            for (int i = 0; i < printers->count(); ++i)
                if (printers->itemText(i).contains(QStringLiteral("PDF"))) printers->setCurrentIndex(i);
        }
        // Set after the printer is chosen, so the path stands whatever that choice put into the
        // field.
        if (auto* file = w.findChild<QLineEdit*>(QStringLiteral("filename"))) file->setText(QString::fromStdString(path));
        if (from > 0) {
            if (auto* range = w.findChild<QRadioButton*>(QStringLiteral("printRange"))) range->setChecked(true);
            if (auto* f = w.findChild<QSpinBox*>(QStringLiteral("from"))) f->setValue(from);
            if (auto* t = w.findChild<QSpinBox*>(QStringLiteral("to"))) t->setValue(to);
        }
        // The page size goes straight to the dialog's printer, before accept() lets the caller
        // print.
        dialog->printer()->setPageSize(QPageSize(size));
        dialog->accept();
    };
}

inline TModalScript::Action CancelDialog() {
    return [](QWidget& w) {
        if (auto* dialog = qobject_cast<QDialog*>(&w)) dialog->reject();
    };
}

class DocumentsFixture : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        // A fatal failure here keeps the test body from running.
        ASSERT_TRUE(dir_.isValid());
        for (const char* category : {"Letters", "Tax", "Invoices"}) {
            // Each category is a task of its own, such as "Document Tax", beside the general task
            // "Document" granted below.
            AddCategory(category, "Document");
            for (const char* action : {"View", "Add", "Edit", "Print"})
                Allow(std::string("Document ") + category, action, "Administrators", true);
        }
        for (const char* action : {"Edit", "Print", "Add", "Delete"}) Allow("Document", action, "Administrators", true);
    }
    std::string Path(const std::string& name) const { return (dir_.path() + "/" + QString::fromStdString(name)).toStdString(); }

    // A "Document" row in page-image table 1 and, unless bytes are empty,
    // its image row.
    void StoreDocument(int id, const std::string& category, const std::string& bytes) {
        // The values are joined into the statement unescaped, so a category must not contain a
        // quote.
        ExecuteOnDataSet("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\", \"Document Table Number\", "
                         "\"Document Type\") VALUES (" +
                         std::to_string(id) + ", '" + category + "', 1, 'TIF')");
        if (bytes.empty()) return;
        tSBquery query;
        // No document has the number -1, so this opens an empty result that serves only to append
        // a row.
        query.SetSQL("Select * from DocumentImage1 where \"Document ID\"=-1");
        query.SetRequestSensitive(true);
        query.Open();
        query.Append();
        query.FieldByName("Document ID").SetAsInteger(id);
        query.FieldByName("Document Image").SetAsBytes(TORXBytes(bytes.begin(), bytes.end()));
        query.Post();
    }
    std::string StoredImage(int id) {
        tSBquery query;
        query.SetSQL("Select * from DocumentImage1 where \"Document ID\"=" + std::to_string(id));
        query.Open();
        // A missing image row gives an empty string.
        if (query.IsEmpty()) return {};
        const TORXBytes bytes = query.FieldByName("Document Image").AsBytes();
        return std::string(bytes.begin(), bytes.end());
    }
    static std::vector<std::string> ListSql(const std::string& condition = "\"Document ID\">0") {
        // Ascending numbers fix the order of the pages. Tests put a mode line in front, such as
        // "A3" or an empty one.
        return {"Select *", "From Document", "Where " + condition, "Order By \"Document ID\""};
    }
    void AddStaff() {
        // Staff get neither Edit nor Delete, which the tests of refused commands rely on.
        ExecuteOnDataSet("INSERT INTO \"User\" (\"User Code\", \"Group\") VALUES ('STAFF', 'Staff')");
        for (const char* task : {"Document", "Document Letters", "Document Tax", "Document Invoices"})
            for (const char* action : {"View", "Print", "Add"}) Allow(task, action, "Staff", true);
    }
    void BecomeStaff() {
        // Can be called while a viewer is open; its next command is then judged by the Staff
        // rights.
        Module().hlvMainDatabase->SetUsername("staff");
        SetCurrentLoginGroups("Staff");
    }

    QTemporaryDir dir_;
};

}  // namespace halvo::testing
