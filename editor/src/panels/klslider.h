// One parameter's control: caption, value field and a slider that moves in
// hundredths. It tells its owner only when the user has settled on a value
// (release, click, key, end of typing, double click), never while dragging.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;

class KlSlider : public QWidget {
    Q_OBJECT

public:
    KlSlider(QWidget* parent, const QString& label, const QString& key, double min, double max,
             double defaultValue, const QString& format, bool tracking);

    const QString& key() const { return m_key; }
    double value() const { return m_value; }
    double minimum() const { return m_min; }
    double maximum() const { return m_max; }
    double defaultValue() const { return m_defaultValue; }
    bool integerDisplay() const { return m_integerDisplay; }

    // Programmatic set: clamps, moves the slider, shows the value; emits nothing.
    void setValue(double x);

    QSlider* slider() const { return m_slider; }
    QLineEdit* edit() const { return m_edit; }
    QLabel* caption() const { return m_caption; }

    // The integer part with integer display, otherwise two decimals.
    static QString valueText(double value, bool integerDisplay);
    // Slider position in hundredths for a value.
    static int positionFor(double value);

signals:
    void sliderChanged(KlSlider* slider);

public slots:
    void setValue(int position);  // while dragging
    void doSliderReleased();
    void doActionTriggered(int action);
    void doValueChanged(const QString& text);
    void doEditFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showValue();

    QSlider* m_slider;
    QLabel* m_caption;
    QLineEdit* m_edit;
    QString m_key;
    double m_min;
    double m_max;
    double m_value;
    double m_defaultValue;
    QString m_format;
    bool m_tracking;
    bool m_integerDisplay;
};
