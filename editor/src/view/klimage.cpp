#include "view/klimage.h"

#include <QWheelEvent>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "view/klzoomsteps.h"

KlImage::KlImage(const QImage* image, QWidget* parent) : QFrame(parent), m_image(image) {
    setObjectName(QStringLiteral("previewImage_p"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(460, 469);
    // The area around the image: grey under KlStyle.
    setBackgroundRole(QPalette::Light);
    setAutoFillBackground(true);
}

QPoint KlImage::mapToView(const QPoint& p) const {
    return QPoint(qRound(p.x() * m_scale) + m_origin.x(), qRound(p.y() * m_scale) + m_origin.y());
}

QPoint KlImage::mapToImage(const QPoint& p) const {
    return QPoint(qRound((p.x() - m_origin.x()) / m_scale),
                  qRound((p.y() - m_origin.y()) / m_scale));
}

double KlImage::fitScale() const {
    if (!m_image || m_image->isNull()) return 1.0;
    const double s = qMin(double(width()) / m_image->width(), double(height()) / m_image->height());
    return qMin(s, 1.0);
}

QRect KlImage::visibleRect() const {
    if (!m_image || m_image->isNull()) return QRect();
    const int a = qMax(m_origin.x(), 0);
    const int b = qMax(m_origin.y(), 0);
    const int a2 = a + qMin(width() - a, qRound(m_image->width() * m_scale)) - 1;
    const int b2 = b + qMin(height() - b, qRound(m_image->height() * m_scale)) - 1;
    // Rounding the far corner may land one pixel past the image.
    return QRect(mapToImage(QPoint(a, b)), mapToImage(QPoint(a2, b2))) & m_image->rect();
}

int KlImage::decimationFor(double scale) {
    return scale > 0 && scale < 1 ? qMax(1, int(1.0 / scale)) : 1;
}

void KlImage::place() {
    if (!m_image || m_image->isNull()) return;
    const int sw = qRound(m_image->width() * m_scale);
    const int sh = qRound(m_image->height() * m_scale);
    const auto along = [](int origin, int scaled, int size) {
        if (scaled < size) return (size - scaled) / 2;
        if (origin + scaled < size) origin = size - scaled;
        return qMin(origin, 0);
    };
    m_origin = QPoint(along(m_origin.x(), sw, width()), along(m_origin.y(), sh, height()));
    emit viewRectChanged(visibleRect(), decimationFor(m_scale));
}

void KlImage::setZoom(double x) {
    const QRect v = visibleRect();
    const QPoint c(qRound((v.left() + v.right()) / 2.0), qRound((v.top() + v.bottom()) / 2.0));
    setZoomAround(x, mapToView(c));
}

double KlImage::steppedScale(int steps) const {
    double s = m_scale;
    for (int i = 0; i < std::abs(steps); ++i)
        s = steps > 0 ? klZoomInStep(s, fitScale()) : klZoomOutStep(s, fitScale());
    return s;
}

bool KlImage::canStep(int direction) const {
    return direction > 0 ? m_scale < kZoomMax : m_scale > fitScale() + 0.00001;
}

void KlImage::setZoomAround(double x, const QPoint& p) {
    if (std::abs(m_scale - x) <= 0.001) return;
    const double fit = fitScale();
    if (x <= fit) x = fit;
    if (x > 4) x = 4;
    m_origin = QPoint(p.x() + qRound((m_origin.x() - p.x()) * x / m_scale),
                      p.y() + qRound((m_origin.y() - p.y()) * x / m_scale));
    m_scale = x;
    place();
    update();
    emit viewRectChanged(visibleRect(), decimationFor(m_scale));
}

void KlImage::wheelEvent(QWheelEvent* event) {
    // One step for each notch (120 eighths of a degree), touchpads summed up.
    m_wheelRest += event->angleDelta().y();
    const int steps = m_wheelRest / 120;
    m_wheelRest -= steps * 120;
    if (steps != 0) emit wheelZoom(steps, event->position().toPoint());
    event->accept();
}

void KlImage::updateView(const QRect& r) {
    update(QRect(mapToView(r.topLeft()), mapToView(r.bottomRight())));
}

void KlImage::updateOrigPositionWithOffset(const QPoint& offset) {
    m_origin += QPoint(qRound(offset.x() * m_scale), qRound(offset.y() * m_scale));
    place();
    update();
}

void KlImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_pressed = true;
    m_pressPos = event->position().toPoint();
    emit mousePressedOnImage(true);
    m_lastPos = m_pressPos;
}

void KlImage::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint pos = event->position().toPoint();
    m_moved = true;
    const QPoint offset(qRound((pos.x() - m_lastPos.x()) / m_scale),
                        qRound((pos.y() - m_lastPos.y()) / m_scale));
    updateOrigPositionWithOffset(offset);
    // Keep what the rounding left over, so slow drags at high zoom still move.
    m_lastPos += QPoint(qRound(offset.x() * m_scale), qRound(offset.y() * m_scale));
}

void KlImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    m_pressed = false;
    const QPoint pos = event->position().toPoint();
    if (m_moved) {
        // The cached preview still fits a view that barely moved.
        if (std::abs(pos.x() - m_pressPos.x()) < 5 && std::abs(pos.y() - m_pressPos.y()) < 5)
            emit smallMouseMovement();
        m_moved = false;
    }
    emit mousePressedOnImage(false);
    m_lastPos = pos;
}

void KlImage::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!m_image || m_image->isNull()) return;
    const QRect r = event->rect();
    const QRectF source((r.x() - m_origin.x()) / m_scale, (r.y() - m_origin.y()) / m_scale,
                        r.width() / m_scale, r.height() / m_scale);
    QPainter painter(this);
    painter.drawImage(QRectF(r), *m_image, source);
    if (m_processing.isValid()) {
        const QRect area(mapToView(m_processing.topLeft()), mapToView(m_processing.bottomRight() + QPoint(1, 1)));
        const QRect shown = area & rect();
        painter.fillRect(shown, QColor(0, 0, 0, 110));
        const QString label = tr("Processing…");
        QFont f = font();
        f.setBold(true);
        painter.setFont(f);
        const QRect box = painter.fontMetrics().boundingRect(label).adjusted(-8, -4, 8, 4);
        const QRect placed(shown.center() - box.center(), box.size());
        painter.fillRect(placed, QColor(30, 30, 30, 200));
        painter.setPen(QColor(235, 235, 235));
        painter.drawText(placed, Qt::AlignCenter, label);
    }
}

void KlImage::setProcessing(const QRect& imageRect) {
    if (imageRect == m_processing) return;
    m_processing = imageRect;
    update();
}

void KlImage::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Keep the image pixel at the centre where it was, as far as placing allows.
    if (event->oldSize().isValid())
        m_origin += QPoint((event->size().width() - event->oldSize().width()) / 2,
                           (event->size().height() - event->oldSize().height()) / 2);
    const double fit = fitScale();
    if (fit > m_scale) setZoom(fit);
    place();
    update();
}

ImageView::ImageView(const QImage* image, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ImageView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(460, 490);
    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    m_image = new KlImage(image, this);
    column->addWidget(m_image);
}
