// The archive's document image controls.
//
// `TsbDocumentImage` shows one page of a multi-page TIFF held in memory (its
// source): the current page, scaled by a zoom or fitted into the control,
// with an optional single border. The page can be turned (on a white
// background; the source itself is not changed) and saved as TIFF at full
// size. In cmMagnify mode a 200 by 200 pixel lens follows the mouse while
// the left button is held and shows the page at MagnifyScale per cent of the
// shown size; a press and release inside the control is a click.
//
// Bilevel pages are scaled by averaging their 1-bit rows straight into the
// shown gray image, without a depth conversion of the whole page, and only
// the part of the page that is on screen is scaled (a page at 100 % in a
// scrolled view shows a small part of it).
//
// `TsbDBDocumentImage` binds the control to a BLOB field through
// TsbFieldDataLink: the field's TIFF is loaded on every record change, and
// StoreTiff (update as TIFF) puts the row in edit state when needed, loads
// the field and posts. User-interface thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>

#include "sbedit.h"
#include "sbtiff.h"

namespace halvo {

class TsbDocumentImage : public QWidget {
    Q_OBJECT

public:
    enum TControlMode { cmNone, cmMagnify };
    static constexpr int kLensSize = 200;

    explicit TsbDocumentImage(QWidget* parent = nullptr);

    // --- source ---
    // Loads the TIFF bytes and shows the page (from 0); ETiffError leaves the
    // control empty.
    void LoadFromBytes(std::string bytes, int page = 0);
    // Shows the other control's source and its shown page as they are,
    // without reading the TIFF again.
    void ShowSameAs(const TsbDocumentImage& other);
    // Shows the page decoded elsewhere (another thread) from the first page
    // of the TIFF bytes, without reading them again.
    void ShowDecoded(std::string bytes, TsbPage page);
    void Clear();
    bool HasImage() const { return !page_.IsEmpty(); }
    const std::string& Source() const { return source_; }
    int PageCount() const { return pageCount_; }
    // The shown page, from 0.
    int CurrentPage() const { return currentPage_; }
    void SetCurrentPage(int page);
    const TsbPage& Page() const { return page_; }

    // --- view ---
    int Zoom() const { return zoom_; }
    void SetZoom(int percent);
    // The zoom that fits the whole page into the control less 4 pixels.
    void Fit();
    bool Border() const { return border_; }
    void SetBorder(bool single);
    TControlMode ControlMode = cmMagnify;
    int MagnifyScale() const { return magnify_; }
    void SetMagnifyScale(int percent) { magnify_ = percent; }
    bool LensShown() const { return lensShown_; }

    // --- page operations ---
    // Turns the shown page clockwise by 90, 180 or 270 degrees.
    void Rotate(int degrees);
    TsbTiffCompression Compression = TsbTiffCompression::G4;
    // Writes the shown page as TIFF into the bytes (appended or replacing).
    void SavePage(std::string& bytes, bool append) const;
    // The shown page at full size as a Qt image (for printing).
    QImage PageImage() const;
    // The shown page scaled to the size (bilevel pages averaged to gray).
    static QImage ScaledPage(const TsbPage& page, QSize size);
    // The part (in the coordinates of the scaled size) of the page scaled
    // to the size; a bilevel page scales only the part.
    static QImage ScaledPart(const TsbPage& page, QSize size, const QRect& part);

signals:
    void clicked();

protected:
    // The shown page is the source's first page as read (not turned).
    bool FirstPageAsRead() const { return HasImage() && currentPage_ == 0 && !turned_; }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect ShownRect() const;
    void Invalidate();

    std::string source_;
    // The shown page turned since it was read.
    bool turned_ = false;
    int pageCount_ = 0;
    int currentPage_ = 0;
    TsbPage page_;
    int zoom_ = 100;
    bool fit_ = false;
    bool border_ = false;
    int magnify_ = 200;
    bool pressed_ = false;
    bool lensShown_ = false;
    QPoint lensAt_;
    // The scaled page's part last drawn: the scaled size, the part in its
    // coordinates, and its pixels.
    QSize shownSize_;
    QRect shownPart_;
    QImage shown_;
};

class TsbDBDocumentImage : public TsbDocumentImage, private TsbFieldDataLink::Client {
    Q_OBJECT

public:
    explicit TsbDBDocumentImage(QWidget* parent = nullptr);

    dbfw::DataSource* DataSource() const { return link_.GetDataSource(); }
    void SetDataSource(dbfw::DataSource* source);
    const std::string& DataField() const { return link_.FieldName(); }
    void SetDataField(const std::string& name);
    // The field's bytes as they are stored (empty without a row or field).
    std::string FieldBytes() const;
    // Loads the bytes into the field of the current row (edit state first
    // when needed), posts, and shows them.
    void StoreTiff(const std::string& bytes);

private:
    void FieldRecordChanged() override;
    void FieldUpdateData() override {}

    TsbFieldDataLink link_{*this};
};

}  // namespace halvo
