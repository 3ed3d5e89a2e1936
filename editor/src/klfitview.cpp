/*
 * Paints the document's view image centred in the frame, scaled down to fit but never enlarged,
 * and on each resize reports the whole image as the visible region, with a decimation taken from
 * that scale.
 */
#include "klfitview.h"

#include <QPainter>

KlFitView::KlFitView(const QImage* viewImage, QWidget* parent)
    : QFrame(parent), m_image(viewImage) {
    setObjectName(QStringLiteral("ImageView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(460, 469);
    setBackgroundRole(QPalette::Light);
    setAutoFillBackground(true);
}

QRect KlFitView::visibleRect() const {
    return m_image ? QRect(QPoint(0, 0), m_image->size()) : QRect();
}

double KlFitView::fitScale() const {
    if (!m_image || m_image->isNull()) return 1.0;
    // The smaller of the two ratios, capped at 1: a 2000x1000 image in a 500x469 frame gives
    // min(0.25, 0.469) = 0.25.
    return qMin(1.0, qMin(double(width()) / m_image->width(),
                          double(height()) / m_image->height()));
}

void KlFitView::place() {
    const double s = fitScale();
    // The decimation truncates 1/s: 0.25 gives 4, 0.3 gives 3, and 1 gives 1; a zero scale (a
    // frame with no width) falls back to 1.
    emit viewRectChanged(visibleRect(), s > 0 ? qMax(1, int(1.0 / s)) : 1);
}

void KlFitView::updateView(const QRect&) { update(); }

void KlFitView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!m_image || m_image->isNull()) return;
    const double s = fitScale();
    const QSize size = (QSizeF(m_image->size()) * s).toSize();
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    QPainter(this).drawImage(target, *m_image);
}

void KlFitView::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    place();
}
