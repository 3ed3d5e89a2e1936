/*
 * Keeps a thumbnail of the image, scaled once to fit 240x180, and draws a red frame over it for
 * the view rectangle, in navigator pixels. displayImageRect converts each new visible rectangle
 * and redraws the frame. A left drag emits moveOrig offsets in image pixels; the release emits
 * panningCompleted.
 */
#include "view/klnavview.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

NavView::NavView(const QImage& source, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("NavView"));
    resize(240, 180);
    setMinimumSize(240, 180);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);

    // For a null source, qMax keeps the ratios finite.
    const int w = qMax(1, source.width());
    const int h = qMax(1, source.height());
    const double a = 240.0 / w;
    const double b = 180.0 / h;
    // The smaller ratio fits both sides. A 1200x600 image gives 0.2 and a pixmap of 240 by int(120
    // + 1) = 121.
    if (a > b) {
        m_navScale = b;
        m_picture = QPixmap(int(w * b + 1), 180);
    } else {
        m_navScale = a;
        m_picture = QPixmap(240, int(h * a + 1));
    }
    m_picture.fill(Qt::black);
    if (!source.isNull()) {
        QPainter painter(&m_picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(m_picture.rect(), source);
    }

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("navViewLabel"));
    m_label->setGeometry(QRect(QPoint(0, 0), QPoint(239, 179)));
    m_label->setMinimumSize(138, 130);
    m_label->setAlignment(Qt::AlignCenter);
    m_viewRect = m_picture.rect();
    draw();
}

void NavView::draw() {
    // Drawing on a copy keeps m_picture without a frame for the next redraw.
    QPixmap shown = m_picture;
    QPainter painter(&shown);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::red, 2));
    // The rectangle is inset by one pixel so the 2-pixel pen stays inside the picture.
    painter.drawRect(QRect(QPoint(m_viewRect.left() + 1, m_viewRect.top() + 1),
                           QPoint(m_viewRect.right() - 1, m_viewRect.bottom() - 1)));
    painter.end();
    m_label->setPixmap(shown);
}

void NavView::displayImageRect(const QRect& rect, int) {
    // Multiplying by navScale and truncating turns image pixels into navigator pixels.
    m_viewRect = QRect(QPoint(int(rect.left() * m_navScale), int(rect.top() * m_navScale)),
                       QPoint(int(rect.right() * m_navScale), int(rect.bottom() * m_navScale)));
    draw();
}

void NavView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_lastPos = event->position().toPoint();
}

void NavView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint pos = event->position().toPoint();
    // The preview moves the other way, so the rectangle follows the mouse.
    const QPoint offset(int((m_lastPos.x() - pos.x()) / m_navScale),
                        int((m_lastPos.y() - pos.y()) / m_navScale));
    emit moveOrig(offset);
    m_lastPos = pos;
}

void NavView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging) return;
    m_dragging = false;
    emit panningCompleted();
}
