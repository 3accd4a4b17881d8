/*
 * Shows one page of a TIFF in a widget, scaled by zoom or to fit, with a magnifying lens, and
 * binds that widget to a database field. The encoded bytes stay in source_ while one decoded page
 * sits in page_; loading, paging and rotating replace page_ and then call Invalidate, which drops
 * the scaled picture. The next paintEvent asks ShownRect for the place and rebuilds the picture
 * through ScaledPart. The database variant feeds the same path from its field and writes TIFF
 * bytes back by posting the row.
 */
#include "sbdocumentimage.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <bit>
#include <vector>

#include "dbfw_dataset.h"
#include "dbfw_fields.h"

namespace halvo {

namespace {

// The 1 bits of the row from bit x0 to before x1 (whole bytes at once).
int WhiteBits(const std::uint8_t* row, int x0, int x1) {
    // Bit 7 of a byte is its leftmost pixel. For x0 = 3 and x1 = 18, bits 3 to 7 are counted
    // singly, bits 8 to 15 by one popcount, and bits 16 and 17 singly.
    int count = 0, x = x0;
    for (; x < x1 && (x & 7) != 0; ++x) count += (row[x >> 3] >> (7 - (x & 7))) & 1;
    for (; x + 8 <= x1; x += 8) count += std::popcount(row[x >> 3]);
    for (; x < x1; ++x) count += (row[x >> 3] >> (7 - (x & 7))) & 1;
    return count;
}

// A bilevel page averaged into gray at the size, the part of it only: each
// shown pixel is the share of white in the page pixels it covers.
QImage ScaleBilevel(const TsbPage& page, QSize size, const QRect& part) {
    QImage out(part.size(), QImage::Format_Grayscale8);
    const int dw = size.width(), dh = size.height();
    const int pw = part.width();
    std::vector<int> x0(pw), x1(pw);
    for (int i = 0; i < pw; ++i) {
        const long long dx = part.x() + i;
        // A page 1000 wide shown 300 wide gives columns 0, 1 and 2 the page pixels 0-2, 3-5 and
        // 6-9, so neighbours neither overlap nor leave gaps. Adding part.x() makes a part come out
        // the same as that area of the whole picture.
        x0[i] = static_cast<int>(dx * page.Width / dw);
        // When enlarging, both ends can round to the same pixel; taking at least one keeps the
        // divisor below from becoming zero.
        x1[i] = std::max(x0[i] + 1, static_cast<int>((dx + 1) * page.Width / dw));
    }
    std::vector<int> white(pw);
    for (int j = 0; j < part.height(); ++j) {
        const long long dy = part.y() + j;
        const int y0 = static_cast<int>(dy * page.Height / dh);
        const int y1 = std::max(y0 + 1, static_cast<int>((dy + 1) * page.Height / dh));
        std::fill(white.begin(), white.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = page.Row(y);
            for (int i = 0; i < pw; ++i) white[i] += WhiteBits(row, x0[i], x1[i]);
        }
        uchar* line = out.scanLine(j);
        // The divisor is the number of page pixels covered: 8 white ones in a 4 by 4 block give 8
        // * 255 / 16 = 127.
        for (int i = 0; i < pw; ++i) line[i] = static_cast<uchar>(white[i] * 255 / ((x1[i] - x0[i]) * (y1 - y0)));
    }
    return out;
}

QImage FullImage(const TsbPage& page) {
    if (page.IsEmpty()) return {};
    QImage::Format format = QImage::Format_Grayscale8;
    if (page.Kind == TsbPageKind::Bilevel) format = QImage::Format_Mono;
    else if (page.Kind == TsbPageKind::Palette8) format = QImage::Format_Indexed8;
    else if (page.Kind == TsbPageKind::Rgb24) format = QImage::Format_RGB888;
    QImage image(page.Width, page.Height, format);
    // A 0 bit is black and a 1 bit white, the same reading WhiteBits relies on.
    if (page.Kind == TsbPageKind::Bilevel) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    if (page.Kind == TsbPageKind::Palette8) {
        QList<QRgb> table;
        // Palette entries get full opacity here, since QRgb keeps alpha in its top byte.
        for (std::uint32_t c : page.Palette) table.push_back(0xFF000000u | c);
        image.setColorTable(table);
    }
    // Copied row by row because QImage pads its scan lines to 4 bytes, so its stride can differ
    // from RowBytes.
    for (int y = 0; y < page.Height; ++y) std::copy_n(page.Row(y), page.RowBytes(), image.scanLine(y));
    if (page.Dpi > 0) {
        // 300 dpi becomes 300 / 0.0254 = 11811 dots per metre, rounded to the nearest.
        const int dotsPerMetre = static_cast<int>(page.Dpi / 0.0254 + 0.5);
        image.setDotsPerMeterX(dotsPerMetre);
        image.setDotsPerMeterY(dotsPerMetre);
    }
    return image;
}

}  // namespace

TsbDocumentImage::TsbDocumentImage(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background with this attribute, so paintEvent must fill the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

// Clearing first means that a decoding exception leaves an empty control, not the previous page. A
// page number out of range goes to the nearest one: 7 in a three-page file shows index 2. The
// bytes are moved into source_ only after the page has been read from them.
void TsbDocumentImage::LoadFromBytes(std::string bytes, int page) {
    Clear();
    const int count = TiffPageCount(bytes);
    const int index = std::clamp(page, 0, count - 1);
    page_ = ReadTiffPage(bytes, index);
    turned_ = false;
    source_ = std::move(bytes);
    pageCount_ = count;
    currentPage_ = index;
    Invalidate();
}

// Copies the decoded page with any rotation, so nothing is decoded again; zoom, fit and border
// stay this control's own.
void TsbDocumentImage::ShowSameAs(const TsbDocumentImage& other) {
    if (&other == this) return;
    source_ = other.source_;
    pageCount_ = other.pageCount_;
    currentPage_ = other.currentPage_;
    page_ = other.page_;
    turned_ = other.turned_;
    Invalidate();
}

// Takes a page the caller has already decoded. Clear leaves currentPage_ at 0, so the page has to
// be the first one of the bytes. They are counted before the move empties them.
void TsbDocumentImage::ShowDecoded(std::string bytes, TsbPage page) {
    Clear();
    if (page.IsEmpty()) return;
    pageCount_ = TiffPageCount(bytes);
    source_ = std::move(bytes);
    page_ = std::move(page);
    Invalidate();
}

void TsbDocumentImage::Clear() {
    source_.clear();
    pageCount_ = 0;
    currentPage_ = 0;
    page_ = TsbPage();
    turned_ = false;
    Invalidate();
}

// Reads the page anew from source_, which drops a rotation of the page being left. Asking for the
// current page returns early and so keeps its rotation.
void TsbDocumentImage::SetCurrentPage(int page) {
    if (pageCount_ == 0 || page < 0 || page >= pageCount_ || page == currentPage_) return;
    page_ = ReadTiffPage(source_, page);
    turned_ = false;
    currentPage_ = page;
    Invalidate();
}

void TsbDocumentImage::SetZoom(int percent) {
    fit_ = false;
    zoom_ = std::max(1, percent);
    Invalidate();
}

void TsbDocumentImage::Fit() {
    fit_ = true;
    Invalidate();
}

void TsbDocumentImage::SetBorder(bool single) {
    if (border_ == single) return;
    border_ = single;
    update();
}

// Turns only the decoded page; source_ still holds the unturned bytes, and turned_ records that
// the two differ.
void TsbDocumentImage::Rotate(int degrees) {
    if (page_.IsEmpty()) return;
    page_ = RotatePage(page_, degrees);
    turned_ = true;
    Invalidate();
}

// Encodes page_ rather than copying source_, so a rotation is included.
void TsbDocumentImage::SavePage(std::string& bytes, bool append) const {
    if (page_.IsEmpty()) throw ETiffError("Input image is empty");
    WriteTiffPage(bytes, page_, append, Compression);
}

QImage TsbDocumentImage::PageImage() const { return FullImage(page_); }

QImage TsbDocumentImage::ScaledPage(const TsbPage& page, QSize size) {
    return ScaledPart(page, size, QRect(QPoint(0, 0), size));
}

// The part is in the coordinates of the scaled page. Only bilevel pages save work by scaling just
// the part; other kinds are scaled whole and then cropped.
QImage TsbDocumentImage::ScaledPart(const TsbPage& page, QSize size, const QRect& part) {
    const QRect clipped = part & QRect(QPoint(0, 0), size);
    if (page.IsEmpty() || size.isEmpty() || clipped.isEmpty()) return {};
    if (page.Kind == TsbPageKind::Bilevel) return ScaleBilevel(page, size, clipped);
    QImage scaled = FullImage(page).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return clipped.size() == size ? scaled : scaled.copy(clipped);
}

// Fitting leaves 2 pixels on each side: a 1000 by 2000 page in a 254 by 404 widget takes the
// smaller of 0.25 and 0.2, giving 200 by 400 at (27, 2). A page larger than the widget gets a
// negative corner and stays centred.
QRect TsbDocumentImage::ShownRect() const {
    if (page_.IsEmpty()) return {};
    double scale = zoom_ / 100.0;
    if (fit_)
        scale = std::min(static_cast<double>(width() - 4) / page_.Width, static_cast<double>(height() - 4) / page_.Height);
    const int w = std::max(1, static_cast<int>(page_.Width * scale));
    const int h = std::max(1, static_cast<int>(page_.Height * scale));
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

// Needed after any change of page, zoom or widget size, because paintEvent cannot notice a new
// page of equal shown size. Border and lens are drawn over the picture and need only update().
void TsbDocumentImage::Invalidate() {
    shown_ = QImage();
    shownSize_ = QSize();
    shownPart_ = QRect();
    update();
}

void TsbDocumentImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Invalidate();
}

void TsbDocumentImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    const QRect shown = ShownRect();
    // What is painted, and what is on screen, in the scaled page's
    // coordinates.
    const QRect needed = (event->rect() & shown).translated(-shown.topLeft());
    if (!needed.isEmpty()) {
        if (shownSize_ != shown.size() || !shownPart_.contains(needed)) {
            // A bilevel page scales what is on screen (a scrolled view's
            // part); other pages are scaled whole once.
            QRect part(QPoint(0, 0), shown.size());
            // Joining the event's rectangle ensures the part covers what is being painted, even if
            // the visible region is smaller.
            if (page_.Kind == TsbPageKind::Bilevel)
                part &= (visibleRegion().boundingRect() | event->rect()).translated(-shown.topLeft());
            shown_ = ScaledPart(page_, shown.size(), part);
            shownSize_ = shown.size();
            shownPart_ = part;
        }
        painter.drawImage(shown.topLeft() + shownPart_.topLeft(), shown_);
    }
    if (lensShown_ && !shown.isEmpty()) {
        // The lens: the page around the mouse at the magnifier's share of
        // the shown size.
        const double shownScale = static_cast<double>(shown.width()) / page_.Width;
        // With the page shown at 0.2 and magnify_ at 300, the lens draws at 0.6, so its source
        // square is kLensSize / 0.6 page pixels wide.
        const double lensScale = shownScale * magnify_ / 100.0;
        const double side = kLensSize / lensScale;
        const QPointF centre((lensAt_.x() - shown.x()) / shownScale, (lensAt_.y() - shown.y()) / shownScale);
        const QRectF source(centre.x() - side / 2, centre.y() - side / 2, side, side);
        const QRect target(lensAt_.x() - kLensSize / 2, lensAt_.y() - kLensSize / 2, kLensSize, kLensSize);
        // White remains where the lens reaches past the page's edge.
        painter.fillRect(target, Qt::white);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(target), FullImage(page_), source);
        painter.setPen(Qt::black);
        painter.drawRect(target.adjusted(0, 0, -1, -1));
    }
    if (border_) {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TsbDocumentImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    if (ControlMode == cmMagnify && HasImage()) {
        lensShown_ = true;
        lensAt_ = event->position().toPoint();
        update();
    }
}

void TsbDocumentImage::mouseMoveEvent(QMouseEvent* event) {
    if (!lensShown_) return QWidget::mouseMoveEvent(event);
    lensAt_ = event->position().toPoint();
    update();
}

void TsbDocumentImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    if (lensShown_) {
        lensShown_ = false;
        update();
    }
    // Releasing outside the widget cancels the click. The signal comes last, when the press and
    // lens state are already reset.
    if (rect().contains(event->position().toPoint())) emit clicked();
}

// ---- TsbDBDocumentImage -------------------------------------------------------------------

TsbDBDocumentImage::TsbDBDocumentImage(QWidget* parent) : TsbDocumentImage(parent) {}

void TsbDBDocumentImage::SetDataSource(dbfw::DataSource* source) {
    link_.SetDataSource(source);
    FieldRecordChanged();
}

void TsbDBDocumentImage::SetDataField(const std::string& name) {
    link_.SetFieldName(name);
    FieldRecordChanged();
}

// No field, no rows and a null value all give an empty string, which FieldRecordChanged shows as
// an empty control.
std::string TsbDBDocumentImage::FieldBytes() const {
    dbfw::Field* field = link_.GetField();
    if (field == nullptr || field->GetDataSet()->IsEmpty() || field->IsNull()) return {};
    const TORXBytes bytes = field->AsBytes();
    return std::string(bytes.begin(), bytes.end());
}

void TsbDBDocumentImage::FieldRecordChanged() {
    std::string bytes = FieldBytes();
    if (bytes.empty()) return Clear();
    // The row's state changing (edit, cancel) with the same TIFF shown as
    // loaded: nothing to read again.
    if (FirstPageAsRead() && bytes == Source()) return;
    try {
        LoadFromBytes(std::move(bytes));
    } catch (const ETiffError&) {
        Clear();
    }
}

// Opens the row for editing only if it is not already being edited or inserted; Post then stores
// the whole row, including other pending changes. The final call shows what the field now holds.
void TsbDBDocumentImage::StoreTiff(const std::string& bytes) {
    dbfw::Field* field = link_.GetField();
    if (field == nullptr) throw ETiffError("The image control has no field");
    dbfw::DataSet* dataSet = field->GetDataSet();
    if (dataSet->State() != dbfw::dsEdit && dataSet->State() != dbfw::dsInsert) dataSet->Edit();
    field->SetAsBytes(TORXBytes(bytes.begin(), bytes.end()));
    dataSet->Post();
    FieldRecordChanged();
}

}  // namespace halvo
