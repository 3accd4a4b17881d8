// The task pane of the server window; see orxutilcomps.h.
#include "orxutilcomps.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionFrame>

#include "orxenv.h"
#include "orxerror.h"

namespace halvo {

namespace {

// Word-wrapped, no prefix characters; right-to-left where the widget reads so.
constexpr int kTextFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

}  // namespace

// A function-local static holds the answer, so C++ runs the lambda at the first call and makes a
// second thread calling meanwhile wait for it. A change in the environment after that is not
// noticed.
bool TaskPaneNewSystem() {
    static const bool answer = [] {
        // The environment object is made only to be asked, then freed.
        auto environment = std::make_unique<TORXEnvironment>();
        // Both tests must hold: with another platform id the answer is false whatever the version.
        const bool newer = TORXEnvironment::GetPlatformId() == 2 && TORXEnvironment::OSVersion() >= 6.0;
        environment.reset();
        return newer;
    }();
    return answer;
}

// ---------------------------------------------------------------- images

TORXImageList::TORXImageList(int width, int height, QObject* parent)
    : QObject(parent), width_(width), height_(height) {}

// The links panel lays out its rows from the list's Width and Height, so a picture of another size
// is forced to them without keeping proportions: in a 16 x 16 list a 32 x 16 picture is squeezed
// to half its width. Pictures are only ever appended, so a returned index stays valid as long as
// the list.
int TORXImageList::Add(const QPixmap& picture) {
    pictures_.push_back(picture.size() == QSize(width_, height_)
                            ? picture
                            : picture.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return Count() - 1;
}

// ---------------------------------------------------------------- scroll box

namespace {

// The strip's background: the whole area in the window colour.
class TPaneContent : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
    }
};

}  // namespace

TORXTaskPaneScrollBox::TORXTaskPaneScrollBox(QWidget* parent) : QScrollArea(parent) {
    resize(185, 41);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content keeps the size it is given instead of following the viewport; whoever stacks the
    // panels must also size the content, or there is nothing to scroll.
    setWidgetResizable(false);
    content_ = new TPaneContent;
    content_->resize(185, 41);
    // The scroll area takes ownership of the content here; `content_` is only a borrowed pointer
    // afterwards and must not be deleted.
    setWidget(content_);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
}

// The base class runs first so that the scroll bars are settled when the handler measures. A
// handler that makes the content taller can bring up the vertical bar, which resizes the viewport
// and runs the handler again, so it must come to the same layout when repeated.
void TORXTaskPaneScrollBox::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    if (OnResize) OnResize();
}

// ---------------------------------------------------------------- header

TORXTaskHeaderPanel::TORXTaskHeaderPanel(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a mouse button is held, and the button would not
    // light up under a resting pointer.
    setMouseTracking(true);
    resize(185, 25);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

void TORXTaskHeaderPanel::SetTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    update(TitleRect());
}

// The new state is stored before the handler runs, so the handler reads the new `Collapsed()`, and
// setting the same value from within it returns at once instead of recursing.
void TORXTaskHeaderPanel::SetCollapsed(bool collapsed) {
    if (collapsed == collapsed_) return;
    collapsed_ = collapsed;
    update(ButtonRect());
    Toggled();
}

// Shared by SetCollapsed and the mouse release. Both call it as their last step, after the state
// is stored and the repaint requested.
void TORXTaskHeaderPanel::Toggled() {
    if (collapsed_) {
        if (OnCollapse) OnCollapse(*this);
    } else if (OnExpand) {
        OnExpand(*this);
    }
}

void TORXTaskHeaderPanel::SetShowButton(bool show) {
    if (show == showButton_) return;
    showButton_ = show;
    update();
}

void TORXTaskHeaderPanel::SetSpecial(bool special) {
    if (special == special_) return;
    special_ = special;
    update();
}

// At the initial 185 x 25 the title covers x 10 to 148 and the button starts at 159, so a long
// title is kept 10 pixels away from the button.
QRect TORXTaskHeaderPanel::TitleRect() const { return QRect(10, 0, width() - 10 - 36, height()); }

// At a height of 25 the integer division gives top 2, leaving 2 pixels above the button and 3
// below. The button stays at the right edge in right-to-left layouts too, where only the title's
// alignment changes.
QRect TORXTaskHeaderPanel::ButtonRect() const {
    const int top = (0 + height() - 20) / 2;
    return QRect(width() - 26, top, 20, 20);
}

QColor TORXTaskHeaderPanel::FontColor() const {
    return palette().color(special_ ? QPalette::HighlightedText : QPalette::Text);
}

QColor TORXTaskHeaderPanel::BackgroundColor() const {
    return palette().color(special_ ? QPalette::Highlight : QPalette::Button);
}

void TORXTaskHeaderPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), BackgroundColor());
    painter.setPen(FontColor());
    const Qt::Alignment horizontal = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(TitleRect(), static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), title_);
    if (!showButton_) return;
    const QRect button = ButtonRect();
    painter.fillRect(button, BackgroundColor());
    int shift = 0;
    // The edge is drawn only while hot, so a button held down looks flat again once the pointer is
    // dragged off it, even though `pressed_` is still set.
    if (hot_) {
        // A raised inner edge, or a sunken outer edge while pressed.
        const QPalette& p = palette();
        const QColor topLeft = pressed_ ? p.color(QPalette::Dark) : p.color(QPalette::Light);
        const QColor bottomRight = pressed_ ? p.color(QPalette::Light) : p.color(QPalette::Dark);
        const QRect edge = button.adjusted(0, 0, -1, -1);
        painter.setPen(topLeft);
        painter.drawLine(edge.topLeft(), edge.topRight());
        painter.drawLine(edge.topLeft(), edge.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(edge.bottomLeft(), edge.bottomRight());
        painter.drawLine(edge.topRight(), edge.bottomRight());
        if (pressed_) shift = 1;
    }
    // An arrow of size 3, 6 right and 8 below the button's corner: down
    // when collapsed, up when expanded.
    const QPoint at = button.topLeft() + QPoint(6 + shift, 8 + shift);
    // For a button at (159, 2) the arrow starts at (165, 10). Collapsed gives (165, 10), (171,
    // 10), (168, 13), pointing down; expanded gives (165, 13), (171, 13), (168, 10), pointing up.
    const int size = 3;
    QPolygon arrow;
    if (collapsed_)
        arrow << at << at + QPoint(2 * size, 0) << at + QPoint(size, size);
    else
        arrow << at + QPoint(0, size) << at + QPoint(2 * size, size) << at + QPoint(size, 0);
    painter.setPen(FontColor());
    painter.setBrush(FontColor());
    painter.drawPolygon(arrow);
}

// `pressed_` is read afresh from the held buttons at each move over the button, so dragging off
// and back on shows it sunken again. Moving off clears only `hot_`; the release clears `pressed_`.
void TORXTaskHeaderPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!showButton_) return;
    if (ButtonRect().contains(event->position().toPoint())) {
        hot_ = true;
        pressed_ = (event->buttons() & Qt::LeftButton) != 0;
        update(ButtonRect());
    } else if (hot_) {
        hot_ = false;
        update(ButtonRect());
    }
}

void TORXTaskHeaderPanel::mousePressEvent(QMouseEvent* event) {
    if (!showButton_ || event->button() != Qt::LeftButton) return;
    // A press arrives without a move before it when the pointer jumped.
    if (ButtonRect().contains(event->position().toPoint())) hot_ = true;
    if (!hot_) return;
    pressed_ = true;
    update(ButtonRect());
}

// The place of the release decides: let go outside the button, the click is dropped and the group
// keeps its state. Inside, `collapsed_` is flipped directly and the handler is run from here, so
// SetCollapsed is not involved.
void TORXTaskHeaderPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (!showButton_ || event->button() != Qt::LeftButton) return;
    if (!ButtonRect().contains(event->position().toPoint())) hot_ = false;
    if (!hot_) {
        pressed_ = false;
        update(ButtonRect());
        return;
    }
    // Cleared before the handler runs, or a repaint during the handler would still draw the button
    // sunken.
    pressed_ = false;
    collapsed_ = !collapsed_;
    update(ButtonRect());
    Toggled();
}

void TORXTaskHeaderPanel::leaveEvent(QEvent*) {
    if (!showButton_) return;
    hot_ = false;
    pressed_ = false;
    update(ButtonRect());
}

// `popup` returns at once, unlike `exec`, so the menu must outlive this call.
void TORXTaskHeaderPanel::contextMenuEvent(QContextMenuEvent* event) {
    if (popupMenu_ != nullptr) popupMenu_->popup(event->globalPos());
}

// ---------------------------------------------------------------- panel

TORXTaskPanel::TORXTaskPanel(QWidget* parent) : QWidget(parent) { resize(185, 41); }

void TORXTaskPanel::SetSpecial(bool special) {
    if (special == special_) return;
    special_ = special;
    update();
}

QColor TORXTaskPanel::FrameColor() const { return palette().color(special_ ? QPalette::Highlight : QPalette::Button); }

// Filling the whole area and then an inner part leaves the frame as what is not covered. The top
// is not inset, so there is no line under the header: a 185 x 41 panel gets a 183 x 40 body.
void TORXTaskPanel::PaintBody(QPainter& painter) {
    painter.fillRect(rect(), FrameColor());
    painter.fillRect(rect().adjusted(1, 0, -1, -1), palette().color(QPalette::Base));
}

void TORXTaskPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintBody(painter);
}

// ---------------------------------------------------------------- link items

void TORXTaskLinkItem::SetName(const QString& name) {
    // The scan is skipped when only the case changes, such as "start" to "Start". Renaming to
    // "STOP" while another item is "Stop" throws before anything is assigned.
    if (name.compare(name_, Qt::CaseInsensitive) != 0) {
        for (int i = 0; i < owner_.Count(); ++i) {
            const TORXTaskLinkItem& other = owner_[i];
            if (&other != this && other.name_.compare(name, Qt::CaseInsensitive) == 0)
                throw EORXRuntimeError("Duplicate task link item");
        }
    }
    if (name == name_) return;
    name_ = name;
    owner_.Update();
}

void TORXTaskLinkItem::SetCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    owner_.Update();
}

void TORXTaskLinkItem::SetImageIndex(int index) {
    if (index == imageIndex_) return;
    imageIndex_ = index;
    owner_.Update();
}

void TORXTaskLinkItem::SetVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    owner_.Update();
}

void TORXTaskLinkItem::Click() {
    // The handler may free this item (it may rebuild the links): it runs
    // from a copy, and nothing here is touched after it.
    const std::function<void(TORXTaskLinkItem&)> handler = OnClick;
    if (handler) handler(*this);
}

// Each item is allocated on its own, so the returned reference survives further calls that grow
// the vector. It ends with Clear or with an Assign to this collection.
TORXTaskLinkItem& TORXTaskLinkItems::Add() {
    items_.push_back(std::make_unique<TORXTaskLinkItem>(*this));
    Update();
    return *items_.back();
}

// Frees the items, so references to them must not be used afterwards. An empty collection causes
// no repaint.
void TORXTaskLinkItems::Clear() {
    if (items_.empty()) return;
    items_.clear();
    Update();
}

void TORXTaskLinkItems::Assign(const TORXTaskLinkItems& other) {
    // Assigning to itself would clear the very items about to be copied.
    if (&other == this) return;
    items_.clear();
    for (const auto& item : other.items_) {
        // The copy belongs to this collection, so its later changes update this panel. Fields are
        // written directly because each setter would re-measure the panel; one Update follows at
        // the end. The highlight is not copied, as it depends on the pointer over this panel.
        auto copy = std::make_unique<TORXTaskLinkItem>(*this);
        copy->name_ = item->name_;
        copy->caption_ = item->caption_;
        copy->imageIndex_ = item->imageIndex_;
        copy->visible_ = item->visible_;
        copy->Hint = item->Hint;
        copy->Tag = item->Tag;
        copy->OnClick = item->OnClick;
        items_.push_back(std::move(copy));
    }
    Update();
}

void TORXTaskLinkItems::Update() { panel_.AdjustHeight(true); }

// ---------------------------------------------------------------- links panel

TORXTaskLinksTaskPanel::TORXTaskLinksTaskPanel(QWidget* parent) : TORXTaskPanel(parent), items_(*this) {
    setMouseTracking(true);
}

// The list is held through a QPointer and not owned: if it is destroyed first, the pointer turns
// null and rows are measured with 16 x 16.
void TORXTaskLinksTaskPanel::SetImages(TORXImageList* images) {
    images_ = images;
    AdjustHeight(true);
}

int TORXTaskLinksTaskPanel::ImageWidth() const { return images_ ? images_->Width() : 16; }
int TORXTaskLinksTaskPanel::ImageHeight() const { return images_ ? images_->Height() : 16; }

// Rows touch without gaps, so a point lies in at most one. With 16-pixel images they are 20 high
// and start at y 8, 28, 48; y 27 still belongs to row 0. Painting and hit testing both use this
// rectangle.
QRect TORXTaskLinksTaskPanel::RowRect(int index) const {
    const int h = ImageHeight();
    return QRect(10, 8 + index * (h + 4), width() - 20, h + 4);
}

// Centres one text line in the row. With 16-pixel images, a 14-pixel font and a width of 185, row
// 0 gives `lower` 3 and a rectangle at (30, 11), 145 wide and 17 high. The image's space is kept
// for items without one, so captions line up.
QRect TORXTaskLinksTaskPanel::TextRect(int index) const {
    const QRect row = RowRect(index);
    const int lower = (row.height() - fontMetrics().height()) / 2;
    return QRect(row.left() + ImageWidth() + 4, row.top() + lower, row.width() - ImageWidth() - 4,
                 row.height() - lower);
}

int TORXTaskLinksTaskPanel::NeededHeight() const { return 8 + items_.Count() * (ImageHeight() + 4) + 8; }

// The resize brings resizeEvent, which calls this again with false; the height then matches and
// the recursion ends. A height set from outside is put back to the needed one in the same way.
void TORXTaskLinksTaskPanel::AdjustHeight(bool repaint) {
    const int needed = NeededHeight();
    if (needed != height())
        resize(width(), needed);
    else if (repaint)
        update();
}

void TORXTaskLinksTaskPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintBody(painter);
    const QColor text = palette().color(QPalette::Text);
    for (int i = 0; i < items_.Count(); ++i) {
        const TORXTaskLinkItem& item = items_[i];
        const QRect row = RowRect(i);
        if (item.IsSeparator()) {
            painter.setPen(text);
            const int y = row.top() + row.height() / 2 - 1;
            painter.drawLine(row.left(), y, row.right(), y);
            continue;
        }
        // The index is free for callers to set, and -1 means no image. `Picture` throws for an
        // index out of range, so it is checked before drawing.
        if (images_ && item.ImageIndex() >= 0 && item.ImageIndex() < images_->Count())
            painter.drawPixmap(row.topLeft(), images_->Picture(item.ImageIndex()));
        QFont font = painter.font();
        font.setUnderline(item.Hot());
        painter.setFont(font);
        painter.setPen(text);
        const int align = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        painter.drawText(TextRect(i), Qt::TextWordWrap | align | Qt::AlignTop, item.Caption());
        font.setUnderline(false);
        painter.setFont(font);
    }
}

// The whole row counts as the target, image included, but only the text is repainted since the
// highlight is just an underline. Separators never become hot, which also keeps the release
// handler from clicking them.
void TORXTaskLinksTaskPanel::TrackMouse(const QPoint& point) {
    bool anyHot = false;
    for (int i = 0; i < items_.Count(); ++i) {
        TORXTaskLinkItem& item = items_[i];
        if (item.IsSeparator()) continue;
        const bool hot = RowRect(i).contains(point);
        if (hot != item.hot_) {
            item.hot_ = hot;
            update(TextRect(i));
        }
        anyHot = anyHot || hot;
    }
    if (anyHot)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void TORXTaskLinksTaskPanel::ClearHot() {
    for (int i = 0; i < items_.Count(); ++i) {
        TORXTaskLinkItem& item = items_[i];
        if (!item.hot_) continue;
        item.hot_ = false;
        update(TextRect(i));
    }
    unsetCursor();
}

void TORXTaskLinksTaskPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!enabled_) return;
    TrackMouse(event->position().toPoint());
}

void TORXTaskLinksTaskPanel::mousePressEvent(QMouseEvent* event) {
    if (!enabled_) return;
    if (event->button() == Qt::LeftButton) pressed_ = true;
}

// A click needs a press in this panel and a release over a hot row. The press records no row:
// pressing on row 0 and dragging to row 1 runs row 1, which the moves made hot.
void TORXTaskLinksTaskPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (!enabled_) return;
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (!wasPressed) return;
    const QPoint point = event->position().toPoint();
    for (int i = 0; i < items_.Count(); ++i) {
        TORXTaskLinkItem& item = items_[i];
        if (!item.hot_ || !RowRect(i).contains(point)) continue;
        // The highlight is dropped before the handler runs, because the item may no longer exist
        // afterwards.
        item.hot_ = false;
        update(TextRect(i));
        // A handler may show a dialog with its own event loop; while the flag is false, mouse
        // events reaching the panel in that time cannot start a second action. The panel itself
        // must survive the handler, since its members are used after it.
        enabled_ = false;
        try {
            item.Click();
        } catch (...) {
            // A failing handler must not leave the links dead, so the flag and highlight are
            // restored before the exception goes on.
            enabled_ = true;
            TrackMouse(mapFromGlobal(QCursor::pos()));
            throw;
        }
        enabled_ = true;
        // The handler may have rebuilt the items: the highlight follows the
        // pointer where it is now.
        TrackMouse(mapFromGlobal(QCursor::pos()));
        // The loop must end here: the handler may have replaced the items, so `item` can dangle
        // and the index has lost its meaning.
        break;
    }
}

void TORXTaskLinksTaskPanel::enterEvent(QEnterEvent*) {
    if (enabled_) ClearHot();
}

void TORXTaskLinksTaskPanel::leaveEvent(QEvent*) {
    if (enabled_) ClearHot();
}

void TORXTaskLinksTaskPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AdjustHeight(false);
}

// ---------------------------------------------------------------- details panel

TORXDetailsTaskPanel::TORXDetailsTaskPanel(QWidget* parent) : TORXTaskPanel(parent) {}

void TORXDetailsTaskPanel::SetTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    Changed();
}

void TORXDetailsTaskPanel::SetDescription(const QString& description) {
    if (description == description_) return;
    description_ = description;
    Changed();
}

// Unlike the title and description, the lines are not compared with the old ones, so each call
// re-measures or marks the update pending.
void TORXDetailsTaskPanel::SetInformation(const QStringList& lines) {
    information_ = lines;
    Changed();
}

void TORXDetailsTaskPanel::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    Changed();
}

// Calls nest, and only the outermost one measures: BeginUpdate, three setters and EndUpdate give a
// single AdjustHeight. A surplus call leaves the count at zero and finds nothing pending.
void TORXDetailsTaskPanel::EndUpdate() {
    if (updates_ > 0) --updates_;
    if (updates_ == 0 && pending_) {
        pending_ = false;
        AdjustHeight(true);
    }
}

void TORXDetailsTaskPanel::Changed() {
    if (updates_ > 0)
        pending_ = true;
    else
        AdjustHeight(true);
}

QFont TORXDetailsTaskPanel::TitleFont() const {
    QFont bold = font();
    bold.setBold(true);
    return bold;
}

// The width is raised to at least 1 because a panel narrower than its 20 pixels of margins gives a
// negative one. The very tall rectangle leaves room for the text to wrap to its full height.
int TORXDetailsTaskPanel::TextHeight(const QFont& font, int width, const QString& text) {
    const QFontMetrics metrics(font);
    return metrics.boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), kTextFlags, text).height();
}

QSize TORXDetailsTaskPanel::PictureSize() const {
    if (picture_.isNull()) return {};
    const int content = width() - 20;
    if (picture_.width() <= content) return picture_.size();
    const double height = static_cast<double>(picture_.height()) * content / picture_.width();
    return QSize(content, static_cast<int>(height + 0.5));
}

// Must add up the same blocks and gaps as paintEvent, or text is cut off. With a title of 15, a
// description of 30, information of 45 and no picture: 8 + 15 + 30 + 12 + 45 + 12 - 4 = 118. The
// last text ends at 110; the subtraction turns the 12-pixel gap after it into the bottom margin of
// 8.
int TORXDetailsTaskPanel::NeededHeight() const {
    const int content = width() - 20;
    int height = 8 + TextHeight(TitleFont(), content, title_);
    if (!description_.isEmpty()) height += TextHeight(font(), content, description_);
    height += 12;
    if (!information_.isEmpty()) height += TextHeight(font(), content, information_.join('\n')) + 12;
    if (!picture_.isNull())
        height += PictureSize().height() + 8;
    else
        height -= 4;
    return height;
}

// The needed height depends on the width but not on the current height, so the nested call made
// through resizeEvent finds them equal and stops.
void TORXDetailsTaskPanel::AdjustHeight(bool repaint) {
    const int needed = NeededHeight();
    if (needed != height())
        resize(width(), needed);
    else if (repaint)
        update();
}

// Walks down the blocks with `top`, in the order and with the gaps that NeededHeight counts; a
// change to either must be made in both.
void TORXDetailsTaskPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintBody(painter);
    const QRect content = rect().adjusted(10, 8, -10, -8);
    const int align = (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop |
                      Qt::TextWordWrap;
    painter.setPen(Qt::black);
    int top = content.top();
    painter.setFont(TitleFont());
    const int titleHeight = TextHeight(TitleFont(), content.width(), title_);
    painter.drawText(QRect(content.left(), top, content.width(), titleHeight), align, title_);
    top += titleHeight;
    painter.setFont(font());
    if (!description_.isEmpty()) {
        const int h = TextHeight(font(), content.width(), description_);
        painter.drawText(QRect(content.left(), top, content.width(), h), align, description_);
        top += h;
    }
    top += 12;
    if (!information_.isEmpty()) {
        const QString text = information_.join('\n');
        const int h = TextHeight(font(), content.width(), text);
        painter.drawText(QRect(content.left(), top, content.width(), h), align, text);
        top += h + 12;
    }
    if (!picture_.isNull()) {
        const QSize size = PictureSize();
        // Centres a picture narrower than the content: 100 wide in 165 starts at 10 + 32 = 42.
        const int left = content.left() + (content.width() - size.width()) / 2;
        painter.drawPixmap(QRect(QPoint(left, top), size), picture_);
    }
}

// A new width wraps the text differently and may rescale the picture, so the height is measured
// again. Qt repaints after a resize by itself, hence no repaint is asked for.
void TORXDetailsTaskPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AdjustHeight(false);
}

}  // namespace halvo
