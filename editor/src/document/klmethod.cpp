#include "document/klmethod.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibrary>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "klautoparams.h"
#include "document/klimproc.h"

namespace {

// Reduce Artifacts at its automatic value for the quality keeps the
// thresholds as computed; each step of the slider away from it scales them
// by this factor per unit (0.25 to 4 over the slider's range).
constexpr double kStrengthPerUnit = 4.0;

}  // namespace

QString klMethodName(KlMethod method) {
    return method == KlMethod::Standard ? QStringLiteral("standard") : QStringLiteral("fidelity");
}

bool klParseMethod(const QString& text, KlMethod* method) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("standard")) {
        *method = KlMethod::Standard;
        return true;
    }
    if (t == QLatin1String("fidelity")) {
        *method = KlMethod::Fidelity;
        return true;
    }
    return false;
}

KlMethod klInitialMethod() {
    KlMethod m = KlMethod::Fidelity;
    if (klParseMethod(qEnvironmentVariable(kKlMethodVariable), &m)) return m;
    const QSettings settings;
    if (klParseMethod(settings.value(QLatin1String(kKlMethodKey)).toString(), &m)) return m;
    return KlMethod::Fidelity;
}

void klSaveMethod(KlMethod method) {
    QSettings settings;
    settings.setValue(QLatin1String(kKlMethodKey), klMethodName(method));
}

void KlMethodState::setFileCoefficients(const KlJpegCoefficients* coefficients) {
    m_file = coefficients && coefficients->components == 3 ? coefficients : nullptr;
    m_components.clear();
    m_estimated = nullptr;  // an estimate made from the file's tables or without them is stale
    if (!m_file) return;
    for (const KlJpegCoefficientPlane& p : m_file->plane) {
        KlJpegComponent c{p.coefficients, p.blocksWide, p.blocksHigh, p.samplingX, p.samplingY, {}};
        std::copy(p.table, p.table + 64, c.table);
        m_components.push_back(c);
    }
}

const KlJpegEstimate* KlMethodState::estimateFor(KlImProc& engine, const ImageJob& job) {
    if (job.srcPixels != m_estimated || job.width != m_estimatedWidth || job.height != m_estimatedHeight) {
        m_estimate = KlJpegEstimate{};
        m_estimateOk = false;
        if (engine.estimate) {
            if (fromFile(job)) {
                m_estimateOk = engine.estimate(nullptr, m_file->plane[0].table, &m_estimate) == KL_EST_OK;
            } else {
                const PSImage img{job.pixelType, const_cast<void*>(job.srcPixels), job.srcStride, job.width,
                                  job.height, 1};
                m_estimateOk = engine.estimate(&img, nullptr, &m_estimate) == KL_EST_OK;
            }
        }
        m_estimated = job.srcPixels;
        m_estimatedWidth = job.width;
        m_estimatedHeight = job.height;
    }
    return m_estimateOk ? &m_estimate : nullptr;
}

bool KlMethodState::fromFile(const ImageJob& job) const {
    return m_file && m_file->width == job.width && m_file->height == job.height;
}

KlFidelitySettings KlMethodState::fidelityFor(KlImProc& engine, const ImageJob& job, float reduce) {
    KlFidelitySettings f{0, 0, 0, 2, 1.0f, nullptr};
    estimateFor(engine, job);  // a failed estimate leaves it empty: no grid
    if (fromFile(job)) f.components = m_components.data();
    f.quality = m_estimate.quality;
    f.phaseX = m_estimate.phaseX;
    f.phaseY = m_estimate.phaseY;
    const double automatic = kl::klAutoReduce(m_estimate.quality);
    f.strength = float(std::pow(kStrengthPerUnit, double(reduce) - automatic));
    if (!(m_estimate.quality > 0)) f.quality = 0;  // no grid: the restoration leaves the image alone
    return f;
}

int KlMethodState::enhance(KlImProc& b, const ImageJob& job, const KlEngineArgs& a) {
    if (method == KlMethod::Fidelity && b.enhanceFidelity) {
        const KlFidelitySettings f = fidelityFor(b, job, a.reduce);
        return b.enhanceFidelity(&job, &f, a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius, a.edgeGain,
                                 a.colorGuide, a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                                 a.edgeThreshold, a.saturation, a.grain);
    }
    return b.enhance(&job, a.reduce, a.chromaSampling, a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius,
                     a.edgeGain, a.colorGuide, a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                     a.edgeThreshold, a.saturation, a.grain);
}

int KlMethodState::enhanceRegion(KlImProc& b, const ImageJob& job, int x, int y, int width, int height,
                                 void* region, std::int32_t regionStride, const KlEngineArgs& a) {
    return prepareRegion(b, job, a)(job, x, y, width, height, region, regionStride);
}

KlMethodState::RegionCall KlMethodState::prepareRegion(KlImProc& b, const ImageJob& job,
                                                       const KlEngineArgs& a) {
    if (method == KlMethod::Fidelity && b.enhanceFidelityRegion) {
        const KlFidelitySettings f = fidelityFor(b, job, a.reduce);
        const auto entry = b.enhanceFidelityRegion;
        return [entry, f, a](const ImageJob& j, int x, int y, int w, int h, void* region,
                             std::int32_t stride) {
            return int(entry(&j, x, y, w, h, region, stride, &f, a.lumaNoise, a.lumaShape,
                             a.sharpen, a.sharpRadius, a.edgeGain, a.colorGuide, a.chromaNoiseA,
                             a.chromaNoiseB, a.chromaShape, a.edgeRadius, a.edgeThreshold,
                             a.saturation, a.grain));
        };
    }
    const auto entry = b.enhanceRegion;
    return [entry, a](const ImageJob& j, int x, int y, int w, int h, void* region,
                      std::int32_t stride) {
        return int(entry(&j, x, y, w, h, region, stride, a.reduce, a.chromaSampling, a.lumaNoise,
                         a.lumaShape, a.sharpen, a.sharpRadius, a.edgeGain, a.colorGuide,
                         a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                         a.edgeThreshold, a.saturation, a.grain));
    };
}

KlFileCoefficients::KlFileCoefficients(QLibrary& library, const char* path, const ImageFileRecord& record) {
    // Only a JPEG file has tables; its coefficients fit the pixels it gave.
    if (record.jpegLumaTable[0] == 0 || !KlImProc::instance()) return;
    const auto read =
        reinterpret_cast<decltype(&klImageReadJpegCoefficients)>(library.resolve("klImageReadJpegCoefficients"));
    m_free = reinterpret_cast<decltype(&klImageFreeJpegCoefficients)>(library.resolve("klImageFreeJpegCoefficients"));
    if (!read || !m_free || read(path, &m_coefficients, nullptr) != KL_IMAGEIO_OK) return;
    if (m_coefficients.width == record.width && m_coefficients.height == record.height)
        KlImProc::instance()->method.setFileCoefficients(&m_coefficients);
}

KlFileCoefficients::~KlFileCoefficients() {
    if (KlImProc* b = KlImProc::instance()) b->method.setFileCoefficients(nullptr);
    if (m_free) m_free(&m_coefficients);
}

QWidget* klMakeMethodBox(QWidget* parent, const std::function<void()>& changed) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 3);
    auto* label = new QLabel(QObject::tr("Method"), box);
    auto* combo = new QComboBox(box);
    combo->setObjectName(QStringLiteral("methodBox"));
    combo->addItem(QObject::tr("Standard"), int(KlMethod::Standard));
    combo->addItem(QObject::tr("High fidelity"), int(KlMethod::Fidelity));
    combo->setToolTip(QObject::tr("Standard: the classic cleaning. High fidelity: a restoration that "
                                  "keeps closer to the original photograph."));
    KlImProc* engine = KlImProc::instance();
    const KlMethod current = engine ? engine->method.method : klInitialMethod();
    combo->setCurrentIndex(combo->findData(int(current)));
    label->setBuddy(combo);
    row->addWidget(label);
    row->addWidget(combo, 1);
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), box, [combo, changed](int) {
        const auto m = KlMethod(combo->currentData().toInt());
        if (KlImProc* b = KlImProc::instance()) b->method.method = m;
        klSaveMethod(m);
        if (changed) changed();
    });
    return box;
}
