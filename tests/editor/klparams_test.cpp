// The engine argument mapping and the stride rule of the document.
#include <QtTest>

#include <cmath>
#include <limits>

#include "editor_tests.h"
#include "document/klparams.h"

using namespace kl;

class TestKlParams : public QObject {
    Q_OBJECT

private slots:
    void engineArgument_data();
    void engineArgument();
    void fixedArguments();
    void stride_data();
    void stride();
};

namespace {

double field(const KlEngineArgs& a, const QString& name) {
    if (name == "reduce") return a.reduce;
    if (name == "chromaSampling") return a.chromaSampling;
    if (name == "lumaNoise") return a.lumaNoise;
    if (name == "sharpen") return a.sharpen;
    if (name == "sharpRadius") return a.sharpRadius;
    if (name == "colorGuide") return a.colorGuide;
    if (name == "chromaNoiseA") return a.chromaNoiseA;
    if (name == "chromaNoiseB") return a.chromaNoiseB;
    if (name == "edgeRadius") return a.edgeRadius;
    if (name == "edgeThreshold") return a.edgeThreshold;
    if (name == "saturation") return a.saturation;
    if (name == "grain") return a.grain;
    return std::nan("");
}

}  // namespace

// One parameter set on the defaults; one engine argument checked exactly.
void TestKlParams::engineArgument_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<double>("expected");

    QTest::newRow("MCM 1 gives 0") << int(KL_MCM) << 1.0 << "chromaSampling" << 0.0;
    QTest::newRow("MCM 1.55 gives 0") << int(KL_MCM) << 1.55 << "chromaSampling" << 0.0;
    QTest::newRow("MCM 1.56 gives 1") << int(KL_MCM) << 1.56 << "chromaSampling" << 1.0;
    QTest::newRow("MCM 2.99 gives 2") << int(KL_MCM) << 2.99 << "chromaSampling" << 2.0;
    QTest::newRow("MCM 3 gives 2") << int(KL_MCM) << 3.0 << "chromaSampling" << 2.0;
    QTest::newRow("MCM not a number gives 0")
        << int(KL_MCM) << std::numeric_limits<double>::quiet_NaN() << "chromaSampling" << 0.0;
    // 0.3 x 0.1 differs in its last bit when the factor is the double 0.1.
    QTest::newRow("MNS 0.3 with the single 0.1") << int(KL_MNS) << 0.3 << "lumaNoise"
                                                 << double(0x1.eb852p-6f);
    QTest::newRow("MNS guides when larger") << int(KL_MNS) << 0.3 << "colorGuide"
                                            << double(0x1.eb852p-6f);
    QTest::newRow("ACB 0.6 guides") << int(KL_ACB) << 0.6 << "colorGuide" << double(0x1.eb852p-5f);
    QTest::newRow("ACB 0.6 halved A") << int(KL_ACB) << 0.6 << "chromaNoiseA"
                                      << double(0x1.eb852p-6f);
    QTest::newRow("ACB 0.6 halved B") << int(KL_ACB) << 0.6 << "chromaNoiseB"
                                      << double(0x1.eb852p-6f);
    QTest::newRow("AEC 0.3 with the single 0.05") << int(KL_AEC) << 0.3 << "edgeThreshold"
                                                  << double(0x1.eb852p-7f);
    QTest::newRow("AEC default") << int(KL_AEC) << 0.05 << "edgeThreshold"
                                 << double(float(0.05 * double(0.05f)));
    QTest::newRow("MRA") << int(KL_MRA) << 0.7 << "reduce" << double(0.7f);
    QTest::newRow("MSP") << int(KL_MSP) << 3.5 << "sharpen" << 3.5;
    QTest::newRow("MRD") << int(KL_MRD) << 1.2 << "sharpRadius" << double(1.2f);
    QTest::newRow("AER") << int(KL_AER) << 2.5 << "edgeRadius" << 2.5;
    QTest::newRow("AST") << int(KL_AST) << 1.25 << "saturation" << 1.25;
    QTest::newRow("MAG") << int(KL_MAG) << 0.4 << "grain" << double(0.4f);
}

void TestKlParams::engineArgument() {
    QFETCH(int, index);
    QFETCH(double, value);
    QFETCH(QString, argument);
    QFETCH(double, expected);
    piParam p = klDefaultParams();
    p.p[index] = value;
    const double actual = field(klEngineArgs(p), argument);
    QCOMPARE(float(actual), float(expected));
}

void TestKlParams::fixedArguments() {
    const KlEngineArgs a = klEngineArgs(klDefaultParams());
    QCOMPARE(a.lumaShape, 0.5f);
    QCOMPARE(a.edgeGain, 2.0f);
    QCOMPARE(a.chromaShape, 0.6f);
    QCOMPARE(a.chromaSampling, 1);
    QCOMPARE(a.lumaNoise, 0.0f);
    QCOMPARE(a.colorGuide, 0.0f);
}

void TestKlParams::stride_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bytesPerPixel");
    QTest::addColumn<int>("stride");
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
