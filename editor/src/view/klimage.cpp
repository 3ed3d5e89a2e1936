/*
 * Shows the view image at a scale and pans it with the mouse. Every position goes through m_scale
 * and m_origin, where a pane position is the image position times the scale plus the origin. Zoom
 * calls, layout changes, resizes and drags change these two values, and then call place(), which
 * centres or clamps the origin and emits viewRectChanged. The wheel only emits wheelZoom; the
 * receiver decides the new scale and calls setZoomAround. paintEvent draws each layout through
 * paintPane, then adds the processing overlay, the divider and the side tags.
 */
#include "view/klimage.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "view/klzoomsteps.h"

namespace {

// The pane size of a widget size in a layout.
QSize paneSizeFor(KlImage::Layout layout, const QSize& widget) {
    // Single and Split use the whole widget as their pane. A widget 924 wide, side by side, gives
    // two panes of (924 - 4) / 2 = 460, and the right one starts at 464.
    if (layout != KlImage::Layout::SideBySide) return widget;
    return QSize(qMax(1, (widget.width() - KlImage::kPaneGap) / 2), widget.height());
}

// The sides are named with the view buttons' texts.
QString windowText(const char* text) { return QCoreApplication::translate("MyMainWindow", text); }
// These strings are only marked for translation here; windowText translates them each time a tag
// is painted.
const char* const kOriginalTag = QT_TRANSLATE_NOOP("MyMainWindow", "Original");
const char* const kPreviewTag = QT_TRANSLATE_NOOP("MyMainWindow", "Preview");

}  // namespace

// m_scale starts at 1 and m_origin at (0, 0) until the first resizeEvent places the image.
KlImage::KlImage(const QImage* image, QWidget* parent) : QFrame(parent), m_image(image) {
    setObjectName(QStringLiteral("previewImage_p"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(460, 469);
    // The area around the image: grey under KlStyle.
    setBackgroundRole(QPalette::Light);
    setAutoFillBackground(true);
}

// With scale 2 and origin (-100, -50), image pixel (60, 40) maps to pane (20, 30). mapToImage
// reverses this, but rounding makes the round trip inexact at fractional scales.
QPoint KlImage::mapToView(const QPoint& p) const {
    return QPoint(qRound(p.x() * m_scale) + m_origin.x(), qRound(p.y() * m_scale) + m_origin.y());
}

QPoint KlImage::mapToImage(const QPoint& p) const {
    return QPoint(qRound((p.x() - m_origin.x()) / m_scale),
                  qRound((p.y() - m_origin.y()) / m_scale));
}

QSize KlImage::paneSize() const { return paneSizeFor(m_layout, size()); }

int KlImage::paneOffset() const {
    return m_layout == Layout::SideBySide ? paneSize().width() + kPaneGap : 0;
}

// Pane 460x469 and image 920x600 give min(0.5, 0.78) = 0.5. A smaller image gets 1, so it is shown
// at 100 % and centred.
double KlImage::fitScale() const {
    if (!m_image || m_image->isNull()) return 1.0;
    const QSize pane = paneSize();
    const double s =
        qMin(double(pane.width()) / m_image->width(), double(pane.height()) / m_image->height());
    return qMin(s, 1.0);
}

// a and b are the first pane pixels the image covers; they are above 0 only when the image is
// centred. a2 and b2 are the last covered pixels, whichever comes first of the pane edge and the
// image edge. Example: pane 460 wide, origin -100, scale 2, image 920: columns 0..459 map to image
// 50..280.
QRect KlImage::visibleRect() const {
    if (!m_image || m_image->isNull()) return QRect();
    const QSize pane = paneSize();
    const int a = qMax(m_origin.x(), 0);
    const int b = qMax(m_origin.y(), 0);
    const int a2 = a + qMin(pane.width() - a, qRound(m_image->width() * m_scale)) - 1;
    const int b2 = b + qMin(pane.height() - b, qRound(m_image->height() * m_scale)) - 1;
    // Rounding the far corner may land one pixel past the image.
    return QRect(mapToImage(QPoint(a, b)), mapToImage(QPoint(a2, b2))) & m_image->rect();
}

// Scale 0.4 gives int(2.5) = 2. Any scale of 1 or more, or of 0 or less, gives 1.
int KlImage::decimationFor(double scale) {
    return scale > 0 && scale < 1 ? qMax(1, int(1.0 / scale)) : 1;
}

// along() centres when the scaled image is smaller than the pane. Otherwise it keeps the far edge
// at or past the pane edge and the near edge at or before 0. Size 460, scaled 1840: origin -1500
// becomes -1380, and origin 30 becomes 0; scaled 400 gives (460 - 400) / 2 = 30.
void KlImage::place() {
    if (!m_image || m_image->isNull()) return;
    const QSize pane = paneSize();
    const int sw = qRound(m_image->width() * m_scale);
    const int sh = qRound(m_image->height() * m_scale);
    const auto along = [](int origin, int scaled, int size) {
        if (scaled < size) return (size - scaled) / 2;
        if (origin + scaled < size) origin = size - scaled;
        return qMin(origin, 0);
    };
    m_origin = QPoint(along(m_origin.x(), sw, pane.width()), along(m_origin.y(), sh, pane.height()));
    emit viewRectChanged(visibleRect(), decimationFor(m_scale));
}

// The centre of the visible image rectangle becomes the fixed point. Button zooms therefore keep
// the middle of the view in place.
void KlImage::setZoom(double x) {
    const QRect v = visibleRect();
    const QPoint c(qRound((v.left() + v.right()) / 2.0), qRound((v.top() + v.bottom()) / 2.0));
    setZoomAround(x, mapToView(c));
}

// Computes the scale only; m_scale is not changed. From 0.5 with fit 0.5, +2 steps go 1.0, then
// 2.0.
double KlImage::steppedScale(int steps) const {
    double s = m_scale;
    for (int i = 0; i < std::abs(steps); ++i)
        s = steps > 0 ? klZoomInStep(s, fitScale()) : klZoomOutStep(s, fitScale());
    return s;
}

// The small tolerance stops a step down once the scale sits at fit up to rounding.
bool KlImage::canStep(int direction) const {
    return direction > 0 ? m_scale < kZoomMax : m_scale > fitScale() + 0.00001;
}

// x is clamped to [fit, 4]. The origin formula keeps the image pixel under p in place. Origin
// -100, p 230, scale 1 to 2 gives 230 + (-330 × 2) = -430, and pane 230 still shows image pixel
// 330. place() may then shift the image to keep the pane covered.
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

// Mouse tracking is needed only in Split, so that hovering can switch to the divider cursor.
bool KlImage::setLayout(Layout layout) {
    if (layout == m_layout) return false;
    const QSize before = paneSize();
    m_layout = layout;
    const QSize after = paneSize();
    setMouseTracking(layout == Layout::Split);
    // Restores the pan cursor if the pointer was over the divider when Split ended.
    if (layout != Layout::Split) hoverDivider(false);
    const bool reshaped = before != after;
    if (reshaped && m_image && !m_image->isNull()) {
        // Keep the image pixel at the centre of the pane where it was.
        m_origin += QPoint((after.width() - before.width()) / 2, (after.height() - before.height()) / 2);
        const double fit = fitScale();
        // A larger pane can raise fit above the current scale; setZoom then raises the scale to
        // fit.
        if (fit > m_scale) setZoom(fit);
        place();
    }
    if (layout == Layout::Split && m_image && !m_image->isNull() &&
        (m_dividerX < 0 || dividerColumn() <= 0 || dividerColumn() >= width()))
        setDividerX((width() / 2.0 - m_origin.x()) / m_scale);
    update();
    return reshaped;
}

void KlImage::setOriginalImage(const QImage* original) {
    m_original = original;
    // Only Split and SideBySide paint the original.
    if (m_layout != Layout::Single) update();
}

void KlImage::setDividerX(double imageX) {
    const double w = m_image ? m_image->width() : 0;
    // With no image the bound is 0, so the divider sits at column 0.
    m_dividerX = qBound(0.0, imageX, w);
    update();
}

// In Split the pane is the whole widget, so this pane column is also a widget column.
int KlImage::dividerColumn() const { return m_origin.x() + qRound(m_dividerX * m_scale); }

bool KlImage::nearDivider(const QPoint& p) const {
    if (m_layout != Layout::Split) return false;
    const int d = dividerColumn();
    // A band of 13 columns centred on the divider, active only while the divider is on the widget.
    return d >= 0 && d < width() && std::abs(p.x() - d) <= kDividerGrip;
}

void KlImage::hoverDivider(bool over) {
    // The early return keeps a second enter from saving the split cursor as the pan cursor.
    if (over == m_overDivider) return;
    m_overDivider = over;
    if (over) {
        m_panCursor = cursor();
        setCursor(Qt::SplitHCursor);
    } else {
        setCursor(m_panCursor);
    }
}

void KlImage::wheelEvent(QWheelEvent* event) {
    // One step for each notch (120 eighths of a degree), touchpads summed up.
    m_wheelRest += event->angleDelta().y();
    // Division truncates toward zero, so the remainder keeps its sign in both directions. Touchpad
    // deltas of 50, 50 and 50 give one step and keep 30.
    const int steps = m_wheelRest / 120;
    m_wheelRest -= steps * 120;
    QPoint at = event->position().toPoint();
    // The origin belongs to the left pane, so a position in the right pane is moved back by
    // paneOffset.
    if (m_layout == Layout::SideBySide && at.x() >= paneOffset()) at.rx() -= paneOffset();
    if (steps != 0) emit wheelZoom(steps, at);
    event->accept();
}

void KlImage::updateView(const QRect& r) {
    const QRect area(mapToView(r.topLeft()), mapToView(r.bottomRight()));
    update(area);
    // The right pane shows the same image part, so the same area is repainted there too.
    if (m_layout == Layout::SideBySide) update(area.translated(paneOffset(), 0));
}

void KlImage::updateOrigPositionWithOffset(const QPoint& offset) {
    // The offset is in image pixels and is scaled to pane pixels; place() then stops a pan at the
    // image edges.
    m_origin += QPoint(qRound(offset.x() * m_scale), qRound(offset.y() * m_scale));
    place();
    update();
}

void KlImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    // The divider grip takes precedence over panning.
    if (nearDivider(pos)) {
        // Moving the divider is no pan: the view stays as it is.
        m_draggingDivider = true;
        return;
    }
    m_pressed = true;
    m_pressPos = pos;
    emit mousePressedOnImage(true);
    m_lastPos = m_pressPos;
}

void KlImage::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_draggingDivider) {
        // The widget column is converted to an image column, so the divider stays on it through
        // later zooms.
        setDividerX((pos.x() - m_origin.x()) / m_scale);
        emit dividerMoved(m_dividerX);
        return;
    }
    // Without a left-button drag this only updates the hover cursor. nearDivider is false outside
    // Split.
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) {
        hoverDivider(nearDivider(pos));
        return;
    }
    m_moved = true;
    // At scale 4, a one-pixel move rounds to 0 and m_lastPos stays put, so a move of 2 pixels
    // later gives offset 1.
    const QPoint offset(qRound((pos.x() - m_lastPos.x()) / m_scale),
                        qRound((pos.y() - m_lastPos.y()) / m_scale));
    updateOrigPositionWithOffset(offset);
    // Keep what the rounding left over, so slow drags at high zoom still move.
    m_lastPos += QPoint(qRound(offset.x() * m_scale), qRound(offset.y() * m_scale));
}

void KlImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (m_draggingDivider) {
        m_draggingDivider = false;
        return;
    }
    if (!m_pressed) return;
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

void KlImage::paintPane(QPainter& painter, const QImage& image, const QRect& r, int offset) const {
    // The widget rectangle, less the pane's left edge and the origin, divided by the scale, is the
    // image rectangle that drawImage stretches over r. With scale 2 and origin -100, r from x 0
    // and 460 wide takes image x 50, 230 wide.
    const QRectF source((r.x() - offset - m_origin.x()) / m_scale, (r.y() - m_origin.y()) / m_scale,
                        r.width() / m_scale, r.height() / m_scale);
    painter.drawImage(QRectF(r), image, source);
}

void KlImage::paintEvent(QPaintEvent* event) {
    // Draws the frame and the background first.
    QFrame::paintEvent(event);
    if (!m_image || m_image->isNull()) return;
    const QRect r = event->rect();
    QPainter painter(this);
    // Without an original, the original's side shows the view image.
    const QImage& original = m_original && !m_original->isNull() ? *m_original : *m_image;
    switch (m_layout) {
    case Layout::Single:
        paintPane(painter, *m_image, r, 0);
        paintProcessing(painter, rect(), 0);
        break;
    case Layout::Split: {
        // Both sides are drawn as the single view draws them, each clipped
        // to its side: the seam shows exactly the pixels either view shows.
        const int d = qBound(0, dividerColumn(), width());
        const QRect left(0, 0, d, height());
        const QRect right(d, 0, width() - d, height());
        for (const auto& [side, image] : {std::pair{left, &original}, std::pair{right, m_image}}) {
            if ((side & r).isEmpty()) continue;
            painter.save();
            painter.setClipRect(side & r);
            // Both sides use offset 0 and the full update rect; only the clip separates them.
            paintPane(painter, *image, r, 0);
            painter.restore();
        }
        paintProcessing(painter, right, 0);
        if (dividerColumn() >= 0 && dividerColumn() < width()) paintDivider(painter, d);
        // Right-aligning the left tag and left-aligning the right one puts both tags next to the
        // divider.
        paintTag(painter, windowText(kOriginalTag), left, Qt::AlignRight);
        paintTag(painter, windowText(kPreviewTag), right, Qt::AlignLeft);
        break;
    }
    case Layout::SideBySide: {
        const QRect left(QPoint(0, 0), paneSize());
        const QRect right(QPoint(paneOffset(), 0), paneSize());
        for (const auto& [pane, image] : {std::pair{left, &original}, std::pair{right, m_image}}) {
            const QRect part = pane & r;
            if (part.isEmpty()) continue;
            painter.save();
            painter.setClipRect(part);
            // pane.left() shifts the right pane's mapping by paneOffset, so both panes show the
            // same image part.
            paintPane(painter, *image, part, pane.left());
            painter.restore();
        }
        paintProcessing(painter, right, right.left());
        paintTag(painter, windowText(kOriginalTag), left, Qt::AlignLeft);
        paintTag(painter, windowText(kPreviewTag), right, Qt::AlignLeft);
        break;
    }
    }
}

void KlImage::paintProcessing(QPainter& painter, const QRect& shown, int offset) const {
    // A default, empty rectangle means nothing is being computed.
    if (!m_processing.isValid()) return;
    // Adding (1, 1) maps the corner past the last pixel, so the rectangle reaches that pixel's far
    // edge at any scale.
    const QRect area = QRect(mapToView(m_processing.topLeft()), mapToView(m_processing.bottomRight() + QPoint(1, 1)))
                           .translated(offset, 0) &
                       shown;
    if (area.isEmpty()) return;
    painter.fillRect(area, QColor(0, 0, 0, 110));
    const QString label = tr("Processing…");
    QFont f = font();
    f.setBold(true);
    painter.setFont(f);
    const QRect box = painter.fontMetrics().boundingRect(label).adjusted(-8, -4, 8, 4);
    // The label box is centred on the visible part of the dimmed area.
    const QRect placed(area.center() - box.center(), box.size());
    painter.fillRect(placed, QColor(30, 30, 30, 200));
    painter.setPen(QColor(235, 235, 235));
    painter.drawText(placed, Qt::AlignCenter, label);
}

void KlImage::paintDivider(QPainter& painter, int column) const {
    painter.save();
    // Dark edges and a light middle show on bright and dark pictures alike.
    painter.fillRect(QRect(column - 1, 0, 3, height()), QColor(0, 0, 0, 140));
    painter.fillRect(QRect(column, 0, 1, height()), QColor(250, 250, 250));
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c(column + 0.5, height() / 2.0);
    painter.setPen(QPen(QColor(0, 0, 0, 160), 1));
    painter.setBrush(QColor(250, 250, 250));
    painter.drawEllipse(c, kDividerGrip + 3, kDividerGrip + 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 60, 60));
    for (const int side : {-1, 1}) {
        const QPointF tip(c.x() + side * 6.5, c.y());
        const QPointF back(c.x() + side * 2.0, c.y());
        painter.drawPolygon(QPolygonF{tip, back + QPointF(0, -4), back + QPointF(0, 4)});
    }
    painter.restore();
}

void KlImage::paintTag(QPainter& painter, const QString& text, const QRect& area, Qt::Alignment side) const {
    QFont f = font();
    f.setPointSize(9);
    const QFontMetrics metrics(f);
    const QSize size = metrics.size(0, text) + QSize(12, 6);
    const int margin = 8;
    // The tag is skipped when the area cannot hold the box with 8-pixel margins, for example when
    // the divider is near a widget edge.
    if (area.width() < size.width() + 2 * margin) return;
    const int x = side == Qt::AlignRight ? area.right() - margin - size.width() + 1 : area.left() + margin;
    const QRect box(QPoint(x, area.top() + margin), size);
    painter.save();
    painter.setFont(f);
    painter.fillRect(box, QColor(30, 30, 30, 170));
    painter.setPen(QColor(240, 240, 240));
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

void KlImage::setProcessing(const QRect& imageRect) {
    // Repaints the whole widget only when the region changes.
    if (imageRect == m_processing) return;
    m_processing = imageRect;
    update();
}

void KlImage::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Keep the image pixel at the centre where it was, as far as placing allows.
    if (event->oldSize().isValid()) {
        const QSize before = paneSizeFor(m_layout, event->oldSize());
        const QSize after = paneSize();
        m_origin += QPoint((after.width() - before.width()) / 2, (after.height() - before.height()) / 2);
    }
    const double fit = fitScale();
    // A pane that grew can raise fit above the scale; the scale then follows it up.
    if (fit > m_scale) setZoom(fit);
    place();
    update();
}

ImageView::ImageView(const QImage* image, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ImageView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(460, 490);
    // A single column with no margins, holding only the KlImage.
    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    m_image = new KlImage(image, this);
    column->addWidget(m_image);
}
