// Host pixels to display pixels without colour management.
#include <QtTest>

#include <cstring>

#include "editor_tests.h"
#include "document/klhostpixels.h"
#include "klimosvel40.h"

class TestKlHostPixels : public QObject {
    Q_OBJECT

private slots:
    void sixteenBitSample_data();
    void sixteenBitSample();
    void byteOrder_data();
    void byteOrder();
};

void TestKlHostPixels::sixteenBitSample_data() {
    QTest::addColumn<int>("host");
    QTest::addColumn<int>("display");
    QTest::newRow("black") << 0 << 0;
    // One display step is 128 host units, rounded down: 127 gives 0, 128 gives 1, 32639 gives 254
    // and 32640 gives 255.
    QTest::newRow("below one step") << 127 << 0;
    QTest::newRow("one step") << 128 << 1;
    QTest::newRow("32639") << 32639 << 254;
    QTest::newRow("32640") << 32640 << 255;
    QTest::newRow("full intensity") << 32768 << 255;
    // Values above full intensity (32768) are held at 255.
    QTest::newRow("beyond the host range") << 65535 << 255;
}

void TestKlHostPixels::sixteenBitSample() {
    QFETCH(int, host);
    QFETCH(int, display);
    QCOMPARE(int(klDisplayByte16(quint16(host))), display);
}

// Two pixels in rows with a spare byte block; display bytes B, G, R, 255.
void TestKlHostPixels::byteOrder_data() {
    QTest::addColumn<int>("pixelType");
    QTest::newRow("8 bits") << int(PixRGB8);
    QTest::newRow("16 bits") << int(PixRGB16);
}

void TestKlHostPixels::byteOrder() {
    QFETCH(int, pixelType);
    const int rowBytes = 16;
    uchar host[2 * rowBytes];
    // Filling with 0xee marks the row's spare bytes, since the pixels use only 6 or 12 of the 16
    // bytes in each row.
    std::memset(host, 0xee, sizeof host);
    const int samples[2][2][3] = {{{10, 20, 30}, {40, 50, 60}}, {{70, 80, 90}, {100, 110, 120}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c) {
                if (pixelType == PixRGB8) {
                    host[y * rowBytes + x * 3 + c] = uchar(samples[y][x][c]);
                } else {
                    // Scaling by 128 makes the conversion return the original byte, for example 10
                    // becomes 1280, which converts back to 10.
                    const quint16 v = quint16(samples[y][x][c] * 128);
                    std::memcpy(host + y * rowBytes + x * 6 + c * 2, &v, 2);
                }
            }
    // Each display row is 12 bytes long: two 4-byte pixels and 4 spare bytes.
    uchar display[2 * 12];
    std::memset(display, 0, sizeof display);
    QVERIFY(klHostToDisplay(pixelType, host, rowBytes, 2, 2, display, 12));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const uchar* d = display + y * 12 + x * 4;
            // The display stores each pixel as B, G, R, the reverse of the host's R, G, B order.
            QCOMPARE(int(d[0]), samples[y][x][2]);
            QCOMPARE(int(d[1]), samples[y][x][1]);
            QCOMPARE(int(d[2]), samples[y][x][0]);
            QCOMPARE(int(d[3]), 255);
        }
    // The PixRGBX8 pixel type is refused, so klHostToDisplay returns false.
    QVERIFY(!klHostToDisplay(PixRGBX8, host, rowBytes, 2, 2, display, 12));
}

KL_REGISTER_TEST(TestKlHostPixels)
#include "klhostpixels_test.moc"
