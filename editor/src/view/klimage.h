// The preview area: ImageView, a plain container, holds KlImage, which
// paints the document's view image at a scale and pans it by dragging.
//
// Widget pixels are KlImage's own coordinates; image pixels are those of
// the view image. origin is the widget position of image pixel (0, 0).
// The image is always "placed": centred when smaller than the widget,
// otherwise covering it without an empty margin.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QRect>

class QImage;

class KlImage : public QFrame {
    Q_OBJECT

public:
    enum { ToolPan = 4 };

    // image (not owned) outlives the widget.
    KlImage(const QImage* image, QWidget* parent);

    int tool() const { return m_tool; }
    void setTool(int tool) { m_tool = tool; }
    // Widget pixels per image pixel.
    double scale() const { return m_scale; }
    // Widget position of image pixel (0, 0).
    QPoint origin() const { return m_origin; }

    QPoint mapToView(const QPoint& imagePos) const;
    QPoint mapToImage(const QPoint& widgetPos) const;
    // The largest scale that shows the whole image, never above 1.
    double fitScale() const;
    // Image pixels currently shown, inside the image.
    QRect visibleRect() const;
    // Image pixels per preview pixel that suit a scale: 1/scale, at least 1.
    static int decimationFor(double scale);

    // Scale clamped to [fit, 4], keeping the image pixel at the view's centre.
    void setZoom(double scale);
    // The same, keeping the image pixel under a widget position in place.
    void setZoomAround(double scale, const QPoint& widgetPos);
    // The scale `steps` zoom steps (klzoomsteps.h) up (> 0) or down from
    // the present one.
    double steppedScale(int steps) const;
    // Whether a step up or down leads anywhere from the present scale.
    bool canStep(int direction) const;
    // Centres or clamps the origin and reports the visible rectangle.
    void place();

signals:
    // Image pixels shown and the decimation the next preview should use.
    void viewRectChanged(const QRect& rect, int dec);
    void mousePressedOnImage(bool pressed);
    // A drag that ended within 4 widget pixels of where it started.
    void smallMouseMovement();
    // The mouse wheel turned over the image: steps up (> 0) or down, at a
    // widget position.
    void wheelZoom(int steps, const QPoint& widgetPos);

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
    int m_tool = ToolPan;
    QPoint m_lastPos;   // widget pixels
    QPoint m_pressPos;  // widget pixels
    bool m_moved = false;
    bool m_pressed = false;
    double m_scale = 1.0;
    int m_wheelRest = 0;  // wheel turn not yet a whole step
    QRect m_processing;   // image pixels being computed
    QPoint m_origin;
    const QImage* m_image;
};

class ImageView : public QWidget {
    Q_OBJECT

public:
    ImageView(const QImage* image, QWidget* parent);
    KlImage* image() const { return m_image; }

private:
    KlImage* m_image;
};
