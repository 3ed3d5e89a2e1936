// The preview area: ImageView, a plain container, holds KlImage, which
// paints the document's view image at a scale and pans it by dragging.
//
// Widget pixels are KlImage's own coordinates; image pixels are those of
// the view image. origin is the position of image pixel (0, 0) in a pane:
// the whole widget, or with two panes side by side the left one (the
// right pane shows the same part of the image, to its right). The image is
// always "placed" in a pane: centred when smaller than the pane, otherwise
// covering it without an empty margin.
#pragma once

#include <QCursor>
#include <QFrame>
#include <QPoint>
#include <QRect>

class QImage;
class QPainter;

class KlImage : public QFrame {
    Q_OBJECT

public:
    enum { ToolPan = 4 };
    // One picture (the view image); the original left of a divider and the
    // view image right of it; or two panes, the original left and the view
    // image right, both showing the same part at the same scale.
    enum class Layout { Single, Split, SideBySide };
    // Widget pixels between the two panes side by side.
    static constexpr int kPaneGap = 4;
    // How near (widget pixels) a press must be to the divider to move it.
    static constexpr int kDividerGrip = 6;

    // image (not owned) outlives the widget.
    KlImage(const QImage* image, QWidget* parent);

    int tool() const { return m_tool; }
    void setTool(int tool) { m_tool = tool; }
    // Widget pixels per image pixel.
    double scale() const { return m_scale; }
    // Pane position of image pixel (0, 0).
    QPoint origin() const { return m_origin; }

    // Image pixels and pane pixels.
    QPoint mapToView(const QPoint& imagePos) const;
    QPoint mapToImage(const QPoint& panePos) const;
    // The largest scale that shows the whole image in a pane, never above 1.
    double fitScale() const;
    // Image pixels currently shown (in each pane), inside the image.
    QRect visibleRect() const;
    // Image pixels per preview pixel that suit a scale: 1/scale, at least 1.
    static int decimationFor(double scale);

    // Scale clamped to [fit, 4], keeping the image pixel at the view's centre.
    void setZoom(double scale);
    // The same, keeping the image pixel under a pane position in place.
    void setZoomAround(double scale, const QPoint& panePos);
    // The scale `steps` zoom steps (klzoomsteps.h) up (> 0) or down from
    // the present one.
    double steppedScale(int steps) const;
    // Whether a step up or down leads anywhere from the present scale.
    bool canStep(int direction) const;
    // Centres or clamps the origin and reports the visible rectangle.
    void place();

    Layout layout() const { return m_layout; }
    // Changes the layout, keeping the image pixel at the centre of the view;
    // true when the panes changed size (the visible rectangle is new). A
    // divider off the view comes back to its middle.
    bool setLayout(Layout layout);
    // What the split and side-by-side layouts show as the original (not
    // owned; null paints the view image there too).
    void setOriginalImage(const QImage* original);
    // The divider's position in image pixels (x): it stays on the same
    // image column while the view zooms and pans.
    double dividerX() const { return m_dividerX; }
    void setDividerX(double imageX);
    // The first widget column right of the divider, which shows the view
    // image; outside 0..width when the divider is off the view.
    int dividerColumn() const;
    // Where the right pane begins (widget pixels); 0 without two panes.
    int paneOffset() const;
    QSize paneSize() const;

signals:
    // Image pixels shown and the decimation the next preview should use.
    void viewRectChanged(const QRect& rect, int dec);
    void mousePressedOnImage(bool pressed);
    // A drag that ended within 4 widget pixels of where it started.
    void smallMouseMovement();
    // The mouse wheel turned over the image: steps up (> 0) or down, at a
    // pane position.
    void wheelZoom(int steps, const QPoint& panePos);
    // The user dragged the divider to an image column.
    void dividerMoved(double imageX);

public slots:
    // Repaints the widget area over an image rectangle.
    void updateView(const QRect& imageRect);
    // Moves the image by an offset in image pixels.
    void updateOrigPositionWithOffset(const QPoint& imageOffset);
    // Marks a region (image pixels) as being computed: dimmed, with a label,
    // until an empty rectangle comes.
    void setProcessing(const QRect& imageRect);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Paints image into the widget area r as a pane whose left edge is at
    // widget column offset shows it.
    void paintPane(QPainter& painter, const QImage& image, const QRect& r, int offset) const;
    // Dims the part of the region being computed that shows the view image.
    void paintProcessing(QPainter& painter, const QRect& shown, int offset) const;
    void paintDivider(QPainter& painter, int column) const;
    // A small label over the picture telling which side is which.
    void paintTag(QPainter& painter, const QString& text, const QRect& area, Qt::Alignment side) const;
    bool nearDivider(const QPoint& widgetPos) const;
    // Turns the pointer into the divider's while it is over it.
    void hoverDivider(bool over);

    int m_tool = ToolPan;
    QPoint m_lastPos;   // widget pixels
    QPoint m_pressPos;  // widget pixels
    bool m_moved = false;
    bool m_pressed = false;
    bool m_draggingDivider = false;
    bool m_overDivider = false;
    QCursor m_panCursor;
    double m_scale = 1.0;
    int m_wheelRest = 0;  // wheel turn not yet a whole step
    QRect m_processing;   // image pixels being computed
    QPoint m_origin;
    Layout m_layout = Layout::Single;
    double m_dividerX = -1;  // image pixels; negative before the first split
    const QImage* m_image;
    const QImage* m_original = nullptr;
};

class ImageView : public QWidget {
    Q_OBJECT

public:
    ImageView(const QImage* image, QWidget* parent);
    KlImage* image() const { return m_image; }

private:
    KlImage* m_image;
};
