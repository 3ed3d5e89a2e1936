/*
 * Lays out three fixed-size zoom buttons, each with a shortcut, and a percent label in a 240 x 24
 * strip. showScale enables each button and updates the label from the scale and fitScale.
 */
#include "panels/klzoombar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "panels/klwindowtext.h"

KlZoomBar::KlZoomBar(QWidget* parent) : QFrame(parent) {
    setFixedSize(240, 24);
    setFrameShape(QFrame::NoFrame);
    setWhatsThis(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow",
                                        "The Zoom tools allow you to zoom in and out of specific areas of your "
                                        "image to allow for more precise selections.")));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Row i becomes m_buttons[i], so the order here is the order of the buttons and their indices.
    const struct {
        const char* name;
        const char* icon;
        const char* tip;
        const char* key;
    } zooms[3] = {
        {"zoomOutButton", ":/resources/zoomout.png", QT_TRANSLATE_NOOP("MyMainWindow", "(-) Zoom out of the image."),
         "Ctrl+-"},
        {"zoomInButton", ":/resources/zoomin.png", QT_TRANSLATE_NOOP("MyMainWindow", "(+) Zoom into the image."),
         "Ctrl+="},
        {"zoom100Button", ":/resources/zoom11.png", QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Alt-0) Zoom to 100%"),
         "Ctrl+Alt+0"},
    };
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(zooms[i].name));
        b->setFixedSize(24, 24);
        b->setIcon(QIcon(QLatin1String(zooms[i].icon)));
        b->setIconSize(QSize(22, 22));
        b->setToolTip(klWindowText(zooms[i].tip));
        b->setShortcut(QKeySequence(QLatin1String(zooms[i].key)));
        b->setAutoDefault(false);
        row->addWidget(b);
        m_buttons[i] = b;
    }
    // Stays off until the first showScale call decides.
    m_buttons[ZoomOut]->setEnabled(false);
    row->addStretch();
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("zoomLabel"));
    QFont small(font());
    small.setPointSize(9);
    m_label->setFont(small);
    row->addWidget(m_label);
}

void KlZoomBar::showScale(double scale, double fitScale) {
    // Zoom out is on only above fitScale (with a 1e-5 tolerance), zoom in only below 3.9999, and
    // 100% unless the scale is within 0.1% of 1. At scale 1.0 with fitScale 0.5, only 100% is off.
    m_buttons[ZoomOut]->setEnabled(scale > fitScale + 0.00001);
    m_buttons[ZoomIn]->setEnabled(scale < 3.9999);
    m_buttons[Zoom100]->setEnabled(scale < 0.999 || scale > 1.001);
    // Width 5 with one decimal pads on the left: 0.5 shows " 50.0%" and 1.25 shows "125.0%".
    m_label->setText(QStringLiteral("%1%").arg(scale * 100, 5, 'f', 1));
}
