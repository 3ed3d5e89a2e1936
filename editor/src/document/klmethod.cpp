#include "document/klmethod.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibrary>
#include <QSettings>

KlMethod klInitialMethod() {
    KlMethod m = KlMethod::Fidelity;
    if (kl::klParseMethod(qEnvironmentVariable(kl::kMethodVariable).toStdString(), &m)) return m;
    const QSettings settings;
    if (kl::klParseMethod(settings.value(QLatin1String(kKlMethodKey)).toString().toStdString(), &m)) return m;
    return KlMethod::Fidelity;
}

void klSaveMethod(KlMethod method) {
    QSettings settings;
    settings.setValue(QLatin1String(kKlMethodKey), QLatin1String(kl::klMethodName(method)));
}

KlFileCoefficients::KlFileCoefficients(QLibrary& library, const char* path, const ImageFileRecord& record,
                                       kl::KlFilter& filter)
    : m_filter(filter) {
    // Only a JPEG file has tables; its coefficients fit the pixels it gave.
    if (record.jpegLumaTable[0] == 0) return;
    const auto read =
        reinterpret_cast<decltype(&klImageReadJpegCoefficients)>(library.resolve("klImageReadJpegCoefficients"));
    m_free = reinterpret_cast<decltype(&klImageFreeJpegCoefficients)>(library.resolve("klImageFreeJpegCoefficients"));
    if (!read || !m_free || read(path, &m_coefficients, nullptr) != KL_IMAGEIO_OK) return;
    if (m_coefficients.width == record.width && m_coefficients.height == record.height)
        m_filter.setFileCoefficients(&m_coefficients);
}

KlFileCoefficients::~KlFileCoefficients() {
    m_filter.setFileCoefficients(nullptr);
    if (m_free) m_free(&m_coefficients);
}

QWidget* klMakeMethodBox(QWidget* parent, KlMethod current, const std::function<void(KlMethod)>& chosen) {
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
    combo->setCurrentIndex(combo->findData(int(current)));
    label->setBuddy(combo);
    row->addWidget(label);
    row->addWidget(combo, 1);
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), box, [combo, chosen](int) {
        const auto m = KlMethod(combo->currentData().toInt());
        klSaveMethod(m);
        if (chosen) chosen(m);
    });
    return box;
}
