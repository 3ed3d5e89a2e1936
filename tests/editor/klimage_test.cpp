// The preview area and the navigator: mapping, fit, placing, zoom around
// the centre, dragging and the small-movement rule, the split view's
// divider and the panes side by side, the navigator's picture and its
// drag. Mouse events go straight to the widgets.
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include "editor_tests.h"
#include "view/klimage.h"
#include "view/klnavview.h"

namespace {

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)),
                  type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A shown view of size widget over an image of size image.
struct ShownView {
    QImage image;
    KlImage view;
    ShownView(QSize imageSize, QSize widget)
        : image(imageSize, QImage::Format_ARGB32), view(&image, nullptr) {
        image.fill(Qt::gray);
        view.setMinimumSize(1, 1);
        view.resize(widget);
        view.show();
    }
};

// A picture whose every pixel differs from its neighbours, and its negative.
QImage pattern(QSize size, bool negative) {
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QRgb c = qRgb(x * 7 % 256, y * 5 % 256, (x * 3 + y * 11) % 256);
            image.setPixel(x, y, negative ? qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c)) : c);
        }
    return image;
}

bool inside(const QRect& r, const QSize& image) {
    return r.left() >= 0 && r.top() >= 0 && r.right() < image.width() &&
           r.bottom() < image.height() && !r.isEmpty();
}

}  // namespace

class TestKlImage : public QObject {
    Q_OBJECT

private slots:
    void decimation_data();
    void decimation();
    void fitAndPlace_data();
    void fitAndPlace();
    void zoomKeepsCentre();
    void zoomBounds();
    void dragStopsAtEdge();
    void slowDragAtHighZoom();
    void smallMovement_data();
    void smallMovement();
    void otherButtonsIgnored();
    void resizeKeepsCentre();
    void dividerDrag();
    void sideBySidePanes_data();
    void sideBySidePanes();
    void navigatorPicture_data();
    void navigatorPicture();
    void navigatorDrag();
};

void TestKlImage::decimation_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("dec");
    QTest::newRow("0.37") << 0.37 << 2;
    QTest::newRow("0.3") << 0.3 << 3;
    QTest::newRow("0.1") << 0.1 << 10;
    QTest::newRow("1") << 1.0 << 1;
    QTest::newRow("4") << 4.0 << 1;
}

void TestKlImage::decimation() {
    QFETCH(double, scale);
    QFETCH(int, dec);
    QCOMPARE(KlImage::decimationFor(scale), dec);
}

void TestKlImage::fitAndPlace_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<double>("fit");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<int>("dec");
    // Widget 600 x 400 throughout.
    QTest::newRow("large, fills") << QSize(6000, 4000) << 0.1 << QPoint(0, 0) << 10;
    QTest::newRow("small, centred, not enlarged")
        << QSize(300, 200) << 1.0 << QPoint(150, 100) << 1;
    QTest::newRow("tall, centred across") << QSize(1000, 4000) << 0.1 << QPoint(250, 0) << 10;
}

void TestKlImage::fitAndPlace() {
    QFETCH(QSize, image);
    QFETCH(double, fit);
    QFETCH(QPoint, origin);
    QFETCH(int, dec);
    ShownView v(image, QSize(600, 400));
    QSignalSpy rects(&v.view, &KlImage::viewRectChanged);
    QCOMPARE(v.view.fitScale(), fit);
    v.view.setZoom(0.0);
    QCOMPARE(v.view.scale(), fit);
    QCOMPARE(v.view.origin(), origin);
    QVERIFY(!rects.isEmpty());
    // The far corner maps from the last widget pixel: within 1/fit of the edge.
    const QRect r = rects.last().at(0).toRect();
    QCOMPARE(r.topLeft(), QPoint(0, 0));
    QVERIFY(inside(r, image));
    QVERIFY(r.right() >= image.width() - 1 - qRound(1 / fit));
    QVERIFY(r.bottom() >= image.height() - 1 - qRound(1 / fit));
    QCOMPARE(rects.last().at(1).toInt(), dec);
}

void TestKlImage::zoomKeepsCentre() {
    ShownView v(QSize(6000, 4000), QSize(600, 400));
    // At fit the far edge is short of the image by up to 1/fit pixels.
    v.view.setZoom(1.0);
    const QPoint centre = v.view.visibleRect().center();
    for (double s : {2.0, 4.0, 2.0, 1.0}) {
        v.view.setZoom(s);
        const QRect r = v.view.visibleRect();
        QVERIFY(qAbs(r.center().x() - centre.x()) <= 2);
        QVERIFY(qAbs(r.center().y() - centre.y()) <= 2);
        QVERIFY(qAbs(r.width() - qRound(600 / s)) <= 1);
        QCOMPARE(KlImage::decimationFor(v.view.scale()), 1);
    }
}

void TestKlImage::zoomBounds() {
    ShownView v(QSize(6000, 4000), QSize(600, 400));
    v.view.setZoom(9.0);
    QCOMPARE(v.view.scale(), 4.0);
    v.view.setZoom(0.01);
    QCOMPARE(v.view.scale(), 0.1);
    // Within a thousandth nothing is reported.
    QSignalSpy rects(&v.view, &KlImage::viewRectChanged);
    v.view.setZoom(0.1005);
    QCOMPARE(rects.count(), 0);
}

void TestKlImage::dragStopsAtEdge() {
    ShownView v(QSize(1000, 800), QSize(600, 400));
    v.view.setZoom(2.0);
    QSignalSpy rects(&v.view, &KlImage::viewRectChanged);
    sendMouse(&v.view, QEvent::MouseButtonPress, QPoint(100, 100));
    for (int i = 1; i <= 20; ++i)
        sendMouse(&v.view, QEvent::MouseMove, QPoint(100 + 100 * i, 100 + 80 * i));
    QCOMPARE(v.view.origin(), QPoint(0, 0));
    QCOMPARE(v.view.visibleRect().topLeft(), QPoint(0, 0));
    for (int i = 1; i <= 40; ++i)
        sendMouse(&v.view, QEvent::MouseMove, QPoint(2100 - 100 * i, 1700 - 80 * i));
    sendMouse(&v.view, QEvent::MouseButtonRelease, QPoint(-1900, -1500));
    QCOMPARE(v.view.origin(), QPoint(600 - 2000, 400 - 1600));
    QCOMPARE(v.view.visibleRect().bottomRight(), QPoint(999, 799));
    for (const QList<QVariant>& r : rects) QVERIFY(inside(r.at(0).toRect(), QSize(1000, 800)));
}

// Moves of less than one image pixel add up instead of being lost.
void TestKlImage::slowDragAtHighZoom() {
    ShownView v(QSize(2000, 2000), QSize(600, 400));
    v.view.setZoom(4.0);
    const QPoint origin = v.view.origin();
    sendMouse(&v.view, QEvent::MouseButtonPress, QPoint(300, 200));
    for (int i = 1; i <= 12; ++i) sendMouse(&v.view, QEvent::MouseMove, QPoint(300 + i, 200 - i));
    sendMouse(&v.view, QEvent::MouseButtonRelease, QPoint(312, 188));
    QCOMPARE(v.view.origin() - origin, QPoint(12, -12));
}

void TestKlImage::smallMovement_data() {
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<int>("small");
    QTest::newRow("click without movement") << QList<QPoint>{} << 0;
    QTest::newRow("3 right, 3 down") << QList<QPoint>{{3, 3}} << 1;
    QTest::newRow("4 left, 4 up") << QList<QPoint>{{-4, -4}} << 1;
    QTest::newRow("5 right") << QList<QPoint>{{5, 0}} << 0;
    QTest::newRow("away and back") << QList<QPoint>{{80, 0}, {2, 1}} << 1;
}

// Press and release always report; a movement that ends near the press
// also says the cached preview still fits.
void TestKlImage::smallMovement() {
    QFETCH(QList<QPoint>, moves);
    QFETCH(int, small);
    ShownView v(QSize(2000, 2000), QSize(600, 400));
    v.view.setZoom(1.0);
    QSignalSpy pressed(&v.view, &KlImage::mousePressedOnImage);
    QSignalSpy smalls(&v.view, &KlImage::smallMouseMovement);
    const QPoint start(300, 200);
    sendMouse(&v.view, QEvent::MouseButtonPress, start);
    for (const QPoint& m : moves) sendMouse(&v.view, QEvent::MouseMove, start + m);
    sendMouse(&v.view, QEvent::MouseButtonRelease,
              start + (moves.isEmpty() ? QPoint() : moves.last()));
    QCOMPARE(pressed.count(), 2);
    QCOMPARE(pressed.at(0).at(0).toBool(), true);
    QCOMPARE(pressed.at(1).at(0).toBool(), false);
    QCOMPARE(smalls.count(), small);
}

void TestKlImage::otherButtonsIgnored() {
    ShownView v(QSize(2000, 2000), QSize(600, 400));
    v.view.setZoom(1.0);
    const QPoint origin = v.view.origin();
    QSignalSpy pressed(&v.view, &KlImage::mousePressedOnImage);
    sendMouse(&v.view, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
    sendMouse(&v.view, QEvent::MouseMove, QPoint(60, 60), Qt::RightButton);
    sendMouse(&v.view, QEvent::MouseButtonRelease, QPoint(60, 60), Qt::RightButton);
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(v.view.origin(), origin);
}

void TestKlImage::resizeKeepsCentre() {
    ShownView v(QSize(2000, 2000), QSize(600, 400));
    v.view.setZoom(1.0);
    v.view.updateOrigPositionWithOffset(QPoint(-700, -800));
    const QPoint centre = v.view.visibleRect().center();
    v.view.resize(800, 500);
    QTRY_COMPARE(v.view.width(), 800);
    QVERIFY((v.view.visibleRect().center() - centre).manhattanLength() <= 2);
    // Larger than the scaled image: centred.
    v.view.setZoom(0.25);
    v.view.resize(900, 700);
    QTRY_COMPARE(v.view.width(), 900);
    QCOMPARE(v.view.scale(), 0.35);
    QCOMPARE(v.view.origin(), QPoint(100, 0));
}

// The divider is taken by a press near it and follows the mouse without
// panning or holding the original; elsewhere a press pans as always.
void TestKlImage::dividerDrag() {
    ShownView v(QSize(1000, 800), QSize(600, 400));
    v.view.setZoom(2.0);
    QVERIFY(!v.view.setLayout(KlImage::Layout::Split));  // the same pane: same part shown
    // It starts in the middle of the view.
    const int d = v.view.dividerColumn();
    QVERIFY(qAbs(d - 300) <= 1);
    const QPoint origin = v.view.origin();
    QSignalSpy pressed(&v.view, &KlImage::mousePressedOnImage);
    QSignalSpy moved(&v.view, &KlImage::dividerMoved);
    sendMouse(&v.view, QEvent::MouseButtonPress, QPoint(d + 4, 150));
    sendMouse(&v.view, QEvent::MouseMove, QPoint(d + 54, 170));
    sendMouse(&v.view, QEvent::MouseMove, QPoint(d + 104, 160));
    sendMouse(&v.view, QEvent::MouseButtonRelease, QPoint(d + 104, 160));
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(moved.count(), 2);
    QCOMPARE(v.view.origin(), origin);
    QVERIFY(qAbs(v.view.dividerColumn() - (d + 104)) <= 1);
    // It stays on its image column when the view pans and zooms.
    const double column = v.view.dividerX();
    v.view.updateOrigPositionWithOffset(QPoint(-30, 0));
    v.view.setZoom(3.0);
    QCOMPARE(v.view.dividerX(), column);
    QCOMPARE(v.view.dividerColumn(), v.view.origin().x() + qRound(column * 3.0));
    // Dragged past the image's edge it stops there.
    const int at = v.view.dividerColumn();
    sendMouse(&v.view, QEvent::MouseButtonPress, QPoint(at, 100));
    sendMouse(&v.view, QEvent::MouseMove, QPoint(at - 5000, 100));
    sendMouse(&v.view, QEvent::MouseButtonRelease, QPoint(at - 5000, 100));
    QCOMPARE(v.view.dividerX(), 0.0);
    // Away from the divider a press holds the original and pans.
    v.view.setDividerX(500);
    sendMouse(&v.view, QEvent::MouseButtonPress, QPoint(v.view.dividerColumn() + 60, 150));
    sendMouse(&v.view, QEvent::MouseMove, QPoint(v.view.dividerColumn() + 20, 150));
    sendMouse(&v.view, QEvent::MouseButtonRelease, QPoint(v.view.dividerColumn() + 20, 150));
    QCOMPARE(pressed.count(), 2);
    QCOMPARE(v.view.dividerX(), 500.0);
}

void TestKlImage::sideBySidePanes_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("pan");  // image pixels
    QTest::newRow("fit") << 0.0 << QPoint(0, 0);
    QTest::newRow("100 %, panned") << 1.0 << QPoint(-130, -70);
    QTest::newRow("300 %, panned") << 3.0 << QPoint(-41, -23);
}

// Both panes show the same part of the image at the same scale, the
// original left and the view image right.
void TestKlImage::sideBySidePanes() {
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    const QSize size(500, 300);
    const QImage view = pattern(size, false);
    const QImage original = pattern(size, true);
    KlImage image(&view, nullptr);
    image.setMinimumSize(1, 1);
    image.resize(604, 400);
    image.show();
    image.setOriginalImage(&original);
    image.setZoom(1.0);
    QVERIFY(image.setLayout(KlImage::Layout::SideBySide));
    const QSize pane = image.paneSize();
    QCOMPARE(pane, QSize(300, 400));
    QCOMPARE(image.paneOffset(), 300 + KlImage::kPaneGap);
    QCOMPARE(image.fitScale(), 0.6);
    image.setZoom(zoom);
    image.updateOrigPositionWithOffset(pan);
    QVERIFY(qAbs(image.visibleRect().width() - qRound(pane.width() / image.scale())) <= 2 ||
            image.visibleRect().width() == size.width());
    const QImage shot = image.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int compared = 0;
    // Below the labels, every pixel of the left pane is the negative of
    // the same pixel of the right pane.
    for (int y = 40; y < pane.height(); y += 7)
        for (int x = 0; x < pane.width(); x += 5) {
            const QPoint inImage = image.mapToImage(QPoint(x, y));
            if (!QRect(QPoint(0, 0), size).adjusted(2, 2, -2, -2).contains(inImage)) continue;
            const QRgb left = shot.pixel(x, y), right = shot.pixel(x + image.paneOffset(), y);
            QCOMPARE(qRed(left), 255 - qRed(right));
            QCOMPARE(qGreen(left), 255 - qGreen(right));
            QCOMPARE(qBlue(left), 255 - qBlue(right));
            ++compared;
        }
    QVERIFY(compared > 1000);
    // Back to one pane: the same image pixel in the middle.
    const QPoint centre = image.visibleRect().center();
    QVERIFY(image.setLayout(KlImage::Layout::Single));
    QVERIFY((image.visibleRect().center() - centre).manhattanLength() <= 2 ||
            image.visibleRect().width() == size.width());
}

void TestKlImage::navigatorPicture_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<double>("navScale");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("4000 x 3000") << QSize(4000, 3000) << 0.06 << QSize(240, 181);
    QTest::newRow("1000 x 4000") << QSize(1000, 4000) << 0.045 << QSize(46, 180);
    QTest::newRow("small square") << QSize(90, 90) << 2.0 << QSize(181, 180);
}

void TestKlImage::navigatorPicture() {
    QFETCH(QSize, image);
    QFETCH(double, navScale);
    QFETCH(QSize, picture);
    QImage source(image, QImage::Format_ARGB32);
    source.fill(Qt::white);
    NavView nav(source, nullptr);
    QCOMPARE(nav.navScale(), navScale);
    QCOMPARE(nav.picture().size(), picture);
    QCOMPARE(nav.label()->alignment(), Qt::AlignCenter);
}

// The preview moves against the mouse, one image offset per move, and
// slow moves below one image pixel give zero offsets.
void TestKlImage::navigatorDrag() {
    QImage source(QSize(4000, 3000), QImage::Format_ARGB32);
    source.fill(Qt::white);
    NavView nav(source, nullptr);
    QSignalSpy moves(&nav, &NavView::moveOrig);
    QSignalSpy completed(&nav, &NavView::panningCompleted);
    sendMouse(&nav, QEvent::MouseButtonPress, QPoint(100, 100));
    sendMouse(&nav, QEvent::MouseMove, QPoint(106, 103));
    sendMouse(&nav, QEvent::MouseMove, QPoint(106, 103));
    sendMouse(&nav, QEvent::MouseButtonRelease, QPoint(106, 103));
    QCOMPARE(moves.count(), 2);
    const QPoint first = moves.at(0).at(0).toPoint();
    QVERIFY(qAbs(first.x() + 100) <= 1 && qAbs(first.y() + 50) <= 1);
    QCOMPARE(moves.at(1).at(0).toPoint(), QPoint(0, 0));
    QCOMPARE(completed.count(), 1);
    sendMouse(&nav, QEvent::MouseMove, QPoint(150, 150));
    sendMouse(&nav, QEvent::MouseButtonRelease, QPoint(150, 150));
    QCOMPARE(moves.count(), 2);
    QCOMPARE(completed.count(), 1);
}

KL_REGISTER_TEST(TestKlImage)
#include "klimage_test.moc"
