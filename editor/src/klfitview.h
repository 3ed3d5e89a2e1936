// Stand-in preview area until the zooming image view arrives: paints the
// document's view image scaled to fit, reports the whole image as the
// visible region with the decimation that suits the fit scale.
#pragma once

#include <QFrame>

class KlFitView : public QFrame {
    Q_OBJECT

public:
    KlFitView(const QImage* viewImage, QWidget* parent);

    // Image pixels shown: the whole image.
    QRect visibleRect() const;
    double fitScale() const;
    // Tells the document what to compute next.
    void place();

signals:
    void viewRectChanged(const QRect& rect, int dec);

public slots:
    void updateView(const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const QImage* m_image;
};
