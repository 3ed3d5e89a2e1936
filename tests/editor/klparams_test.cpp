// The stride rule of the document's buffers.
#include <QtTest>

#include "editor_tests.h"
#include "document/klparams.h"

// Checks klEngineStride, the byte distance between buffer rows, against a table of pixel widths
// and bytes per pixel.
class TestKlParams : public QObject {
    Q_OBJECT

private slots:
    void stride_data();
    void stride();
};

void TestKlParams::stride_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bytesPerPixel");
    QTest::addColumn<int>("stride");
    // Each expected stride is the row's bytes rounded down to a multiple of 16, plus one 16-byte
    // block: 33 × 3 = 99 bytes is 6 whole blocks, so 7 × 16 = 112; 16 × 3 = 48 is already whole
    // and still gets 64.
    QTest::newRow("33 px of a region 100 wide at dec 3") << 33 << 3 << 112;
    QTest::newRow("48 bytes of pixels get a spare block") << 16 << 3 << 64;
    QTest::newRow("one pixel") << 1 << 3 << 16;
    QTest::newRow("16 bits") << 8 << 6 << 64;
    QTest::newRow("16 bits, 47 bytes") << 7 << 6 << 48;
}

void TestKlParams::stride() {
    QFETCH(int, width);
    QFETCH(int, bytesPerPixel);
    QFETCH(int, stride);
    QCOMPARE(klEngineStride(width, bytesPerPixel), qint64(stride));
}

KL_REGISTER_TEST(TestKlParams)
#include "klparams_test.moc"
