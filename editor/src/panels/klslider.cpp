/*
 * Keeps one parameter in m_value and mirrors it in a text field and in a slider whose positions
 * are hundredths of the value. Dragging updates the value and text through setValue(int) without a
 * signal. Release, slider clicks and keys, the end of editing, a double click and the bracket keys
 * commit the value by emitting sliderChanged. setValue(double) is the programmatic path and emits
 * nothing.
 */
#include "panels/klslider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QFont smallFont(const QFont& base) {
    QFont f(base);
    f.setPointSize(8);
    return f;
}

}  // namespace

// Integer display is on when the format's fourth character is '0', as in "%5.0f"; "%5.2f" gives
// two decimals.
KlSlider::KlSlider(QWidget* parent, const QString& label, const QString& key, double min,
                   double max, double defaultValue, const QString& format, bool tracking)
    : QWidget(parent),
      m_slider(new QSlider(Qt::Horizontal, this)),
      m_caption(new QLabel(label, this)),
      m_edit(new QLineEdit(this)),
      m_key(key),
      m_min(min),
      m_max(max),
      m_value(defaultValue),
      m_defaultValue(defaultValue),
      m_format(format),
      m_tracking(tracking),
      m_integerDisplay(format.size() > 3 && format.at(3) == QLatin1Char('0')) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("KlSlider"));

    // Rounded to hundredths, so min 0 and max 2.5 give positions 0 to 250.
    m_slider->setRange(int(std::lround(min * 100)), int(std::lround(max * 100)));
    m_slider->setTracking(tracking);
    m_caption->setFont(smallFont(font()));
    m_caption->setBuddy(m_slider);
    m_edit->setMaxLength(5);
    m_edit->setMaximumWidth(36);
    m_edit->setFont(smallFont(font()));
    m_edit->setAlignment(Qt::AlignRight);
    m_edit->setFrame(true);
    m_edit->setFocusPolicy(Qt::StrongFocus);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_caption);
    top->addStretch();
    top->addWidget(m_edit);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(top);
    column->addWidget(m_slider);

    connect(m_slider, &QSlider::sliderMoved, this, qOverload<int>(&KlSlider::setValue));
    connect(m_slider, &QSlider::sliderReleased, this, &KlSlider::doSliderReleased);
    connect(m_slider, &QSlider::actionTriggered, this, &KlSlider::doActionTriggered);
    // textEdited fires only when the user types, not on setText, so showValue never feeds back
    // into m_value.
    connect(m_edit, &QLineEdit::textEdited, this, &KlSlider::doValueChanged);
    connect(m_edit, &QLineEdit::editingFinished, this, &KlSlider::doEditFinished);
    // The mouse wheel never changes a parameter.
    m_slider->installEventFilter(this);

    // Fills the field and places the slider. QSlider::setValue emits no sliderMoved, so nothing is
    // committed.
    setValue(defaultValue);
}

QString KlSlider::valueText(double value, bool integerDisplay) {
    // The cast truncates toward zero: 2.7 shows "2" and -2.7 shows "-2". Without integer display,
    // 0.5 shows "0.50".
    if (integerDisplay) return QString::number(qint64(value));
    return QString::number(value, 'f', 2);
}

int KlSlider::positionFor(double value) {
    // Truncated, with room for the representation error of decimal values
    // (0.29 * 100 is 28.999...).
    return int(std::floor(value * 100 + 1e-7));
}

void KlSlider::showValue() { m_edit->setText(valueText(m_value, m_integerDisplay)); }

void KlSlider::setValue(double x) {
    // NaN passes through std::clamp unchanged, so the default replaces it afterwards. With range 0
    // to 2, 3.5 becomes 2 (position 200).
    m_value = std::clamp(x, m_min, m_max);
    if (std::isnan(x)) m_value = m_defaultValue;
    m_slider->setValue(positionFor(m_value));
    showValue();
}

void KlSlider::setValue(int position) {
    m_value = position / 100.0;
    showValue();
}

void KlSlider::doSliderReleased() { emit sliderChanged(this); }

void KlSlider::doActionTriggered(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepAdd:
    case QAbstractSlider::SliderPageStepSub:
        // The position already holds the action's result; the value follows later.
        m_value = m_slider->sliderPosition() / 100.0;
        break;
    case QAbstractSlider::SliderToMinimum:
        // Uses the exact bounds rather than position / 100, because the range was rounded: max
        // 2.555 has its last position at 256, which would read as 2.56.
        m_value = m_min;
        break;
    case QAbstractSlider::SliderToMaximum:
        m_value = m_max;
        break;
    default:
        return;
    }
    showValue();
    emit sliderChanged(this);
}

void KlSlider::doValueChanged(const QString& text) {
    // Text that is not a number reads as 0 ("nan" and "inf" included).
    const double v = text.toDouble();
    m_value = std::isfinite(v) ? v : 0.0;
}

void KlSlider::doEditFinished() {
    // Runs on Enter or focus loss and always emits, even when the value is unchanged. The text is
    // rewritten only when clamped; for example, max 2 shows "2".
    if (m_value > m_max) {
        m_value = m_max;
        m_edit->setText(QString::number(m_max, 'g', 6));
    } else if (m_value < m_min) {
        m_value = m_min;
        m_edit->setText(QString::number(m_min, 'g', 6));
    }
    m_slider->setValue(positionFor(m_value));
    emit sliderChanged(this);
}

bool KlSlider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_slider && event->type() == QEvent::Wheel) return true;
    // A double-click on the groove or the handle restores the default too.
    if (watched == m_slider && event->type() == QEvent::MouseButtonDblClick) {
        // Returning true keeps the slider from handling the double click itself.
        mouseDoubleClickEvent(static_cast<QMouseEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void KlSlider::mouseDoubleClickEvent(QMouseEvent*) {
    setValue(m_defaultValue);
    emit sliderChanged(this);
}

void KlSlider::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    if (event->key() == Qt::Key_BracketLeft)
        step = -10;
    else if (event->key() == Qt::Key_BracketRight)
        step = 10;
    if (!step) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Ten positions are 0.10. QSlider clamps the new position, so reading value() back gives the
    // clamped result: 1.95 with max 2 becomes 2.00.
    m_slider->setValue(m_slider->sliderPosition() + step);
    m_value = m_slider->value() / 100.0;
    showValue();
    emit sliderChanged(this);
}
