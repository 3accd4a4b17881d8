// The task pane of the server window: a scrolling strip on which
// collapsible group headers sit above panels of clickable task links or of
// read-only details.
//
// - `TORXTaskPaneScrollBox`: the scrolling background; its children sit on
//   `Content()` where the window places them.
// - `TORXTaskHeaderPanel`: a group header with a title and a 20 x 20
//   collapse/expand button.
// - `TORXTaskPanel`: the body of a group, the base of the two below.
// - `TORXTaskLinksTaskPanel` with `TORXTaskLinkItems` of `TORXTaskLinkItem`:
//   rows of links, each with an optional image, that run a handler when
//   clicked; the caption "-" makes a separator.
// - `TORXDetailsTaskPanel`: a bold title, a description, lines of
//   information and an optional picture.
//
// The components lay out only their own contents; stacking them and hiding
// a panel when its header collapses is the window's work. They draw in the
// palette's roles (Qt has no explorer-bar theme): window colour = Base,
// button face = Button, active caption = Highlight, caption text =
// HighlightedText, window text = Text; a palette or style change redraws.
// User-interface thread only.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QMenu;

namespace halvo {

// Whether the system counts as version 6.0 or later (asked of the engine
// environment once, when first needed, and kept for the run).
bool TaskPaneNewSystem();

// The images of a links panel: pictures of one size.
class TORXImageList : public QObject {
public:
    TORXImageList(int width, int height, QObject* parent = nullptr);
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Adds a picture (scaled to the list's size); its index.
    int Add(const QPixmap& picture);
    int Count() const { return static_cast<int>(pictures_.size()); }
    const QPixmap& Picture(int index) const { return pictures_.at(static_cast<std::size_t>(index)); }

private:
    int width_;
    int height_;
    std::vector<QPixmap> pictures_;
};

class TORXTaskPaneScrollBox : public QScrollArea {
public:
    explicit TORXTaskPaneScrollBox(QWidget* parent = nullptr);
    // The widget the headers and panels sit on.
    QWidget* Content() const { return content_; }
    // Runs after every resize of the box (the window repositions).
    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
};

class TORXTaskHeaderPanel : public QWidget {
public:
    explicit TORXTaskHeaderPanel(QWidget* parent = nullptr);

    const QString& Title() const { return title_; }
    void SetTitle(const QString& title);
    bool Collapsed() const { return collapsed_; }
    // A new value repaints the button and runs OnCollapse or OnExpand.
    void SetCollapsed(bool collapsed);
    bool ShowButton() const { return showButton_; }
    void SetShowButton(bool show);
    bool Special() const { return special_; }
    void SetSpecial(bool special);
    // Shown at a right click; not owned.
    void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
    QMenu* PopupMenu() const { return popupMenu_; }

    std::function<void(TORXTaskHeaderPanel&)> OnCollapse;
    std::function<void(TORXTaskHeaderPanel&)> OnExpand;

    // The client rectangle narrowed by 10 on the left and 36 on the right.
    QRect TitleRect() const;
    // 20 by 20, vertically centred, 26 to 6 pixels inside the right edge.
    QRect ButtonRect() const;
    bool Hot() const { return hot_; }
    bool Pressed() const { return pressed_; }
    QColor FontColor() const;
    QColor BackgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Toggled();

    QString title_;
    bool collapsed_ = false;
    bool showButton_ = false;
    bool special_ = false;
    bool hot_ = false;
    bool pressed_ = false;
    QMenu* popupMenu_ = nullptr;
};

class TORXTaskPanel : public QWidget {
public:
    explicit TORXTaskPanel(QWidget* parent = nullptr);
    bool Special() const { return special_; }
    void SetSpecial(bool special);
    // The frame colour: Highlight when Special, Button otherwise.
    QColor FrameColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The body: the window colour inside the one-pixel frame.
    void PaintBody(QPainter& painter);

private:
    bool special_ = false;
};

class TORXTaskLinkItems;

class TORXTaskLinkItem {
public:
    explicit TORXTaskLinkItem(TORXTaskLinkItems& owner) : owner_(owner) {}

    const QString& Name() const { return name_; }
    // Another item of the collection with the name (ignoring case), unless
    // only the case of this item's own name changes: EORXRuntimeError
    // "Duplicate task link item", the old name kept.
    void SetName(const QString& name);
    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    bool IsSeparator() const { return caption_ == QLatin1String("-"); }
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    QString Hint;
    std::int32_t Tag = 0;
    std::function<void(TORXTaskLinkItem&)> OnClick;
    // Runs OnClick (this item may be freed by it: nothing touches the item
    // afterwards).
    void Click();

    bool Hot() const { return hot_; }

private:
    friend class TORXTaskLinksTaskPanel;
    friend class TORXTaskLinkItems;
    TORXTaskLinkItems& owner_;
    QString name_;
    QString caption_;
    int imageIndex_ = -1;
    bool visible_ = true;
    bool hot_ = false;
};

class TORXTaskLinksTaskPanel;

class TORXTaskLinkItems {
public:
    explicit TORXTaskLinkItems(TORXTaskLinksTaskPanel& panel) : panel_(panel) {}
    TORXTaskLinkItem& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    TORXTaskLinkItem& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    void Clear();
    // Copies the other collection's items (names, captions, images,
    // visibility, hints, tags and handlers).
    void Assign(const TORXTaskLinkItems& other);
    // An item changed: the panel re-measures with repainting.
    void Update();

private:
    TORXTaskLinksTaskPanel& panel_;
    std::vector<std::unique_ptr<TORXTaskLinkItem>> items_;
};

class TORXTaskLinksTaskPanel : public TORXTaskPanel {
public:
    explicit TORXTaskLinksTaskPanel(QWidget* parent = nullptr);

    TORXTaskLinkItems& Items() { return items_; }
    TORXImageList* Images() const { return images_.data(); }
    void SetImages(TORXImageList* images);
    // The panel's own flag: when false the links neither highlight nor
    // respond (the widget itself stays enabled).
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }

    // Image size (16 x 16 without an image list).
    int ImageWidth() const;
    int ImageHeight() const;
    QRect RowRect(int index) const;
    QRect TextRect(int index) const;
    // 8 + count x (image height + 4) + 8.
    int NeededHeight() const;
    void AdjustHeight(bool repaint);
    bool Pressed() const { return pressed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void TrackMouse(const QPoint& point);
    void ClearHot();

    TORXTaskLinkItems items_;
    QPointer<TORXImageList> images_;
    bool enabled_ = true;
    bool pressed_ = false;
};

class TORXDetailsTaskPanel : public TORXTaskPanel {
public:
    explicit TORXDetailsTaskPanel(QWidget* parent = nullptr);

    const QString& Title() const { return title_; }
    void SetTitle(const QString& title);
    const QString& Description() const { return description_; }
    void SetDescription(const QString& description);
    const QStringList& Information() const { return information_; }
    // Always re-measures.
    void SetInformation(const QStringList& lines);
    const QPixmap& Picture() const { return picture_; }
    void SetPicture(const QPixmap& picture);

    void BeginUpdate() { ++updates_; }
    void EndUpdate();
    void Changed();
    void AdjustHeight(bool repaint);

    // The measured blocks, for the width the panel has now.
    int NeededHeight() const;
    QFont TitleFont() const;
    // The picture's size in the content rectangle (scaled down to its width
    // when wider, proportions kept).
    QSize PictureSize() const;

    // Word-wrapped text measured as it is drawn.
    static int TextHeight(const QFont& font, int width, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString title_;
    QString description_;
    QStringList information_;
    QPixmap picture_;
    int updates_ = 0;
    bool pending_ = false;
};

}  // namespace halvo
