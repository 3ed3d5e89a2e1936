// The navigator: the whole image as a small picture with a red rectangle
// around the part the preview area shows; dragging in it pans the preview.
// Navigator pixels are image pixels times navScale.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <QRect>

class QImage;
class QLabel;

class NavView : public QFrame {
    Q_OBJECT

public:
    // The picture is taken once from source, as it is now.
    NavView(const QImage& source, QWidget* parent);

    double navScale() const { return m_navScale; }
    const QPixmap& picture() const { return m_picture; }
    // Visible part of the image, navigator pixels.
    QRect viewRect() const { return m_viewRect; }
    QLabel* label() const { return m_label; }

signals:
    // Pans the preview by an offset in image pixels.
    void moveOrig(const QPoint& imageOffset);
    void panningCompleted();

public slots:
    // rect in image pixels; the decimation is not used.
    void displayImageRect(const QRect& rect, int dec);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void draw();

    double m_navScale = 1.0;
    QRect m_viewRect;
    bool m_dragging = false;
    QPoint m_lastPos;
    QPixmap m_picture;
    QLabel* m_label;
};
