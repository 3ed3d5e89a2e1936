/*
 * Builds the fixed-width parameter panel: two collapsible sections, each a checkable header over a
 * frame, with one slider per entry of the parameter table in the frame of that entry's section. A
 * click on a header both turns its arrow and shows or hides its frame, so the two stay in step.
 */
#include "panels/klparampanel.h"

#include <QCoreApplication>
#include <QFrame>
#include <QVBoxLayout>

#include "panels/klslider.h"

KlHeaderButton::KlHeaderButton(const QString& text, QWidget* parent) : QToolButton(parent) {
    setText(text);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setArrowType(Qt::RightArrow);
    setIconSize(QSize(10, 10));
    QFont f(font());
    f.setPointSize(9);
    setFont(f);
    setFixedSize(205, 28);
    // Checkable, so that clicked carries the new state; checked means expanded.
    setCheckable(true);
    setToolTip(QCoreApplication::translate(
        "MyMainWindow", "Click to expand/collapse the parameter view under the header."));
    connect(this, &QToolButton::clicked, this, &KlHeaderButton::doClicked);
}

void KlHeaderButton::doClicked(bool checked) {
    // Only the arrow changes here. The panel wires the frame's visibility to the same clicked
    // signal.
    setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
}

KlParamPanel::KlParamPanel(QWidget* parent) : QScrollArea(parent) {
    setFixedWidth(240);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWhatsThis(QCoreApplication::translate(
        "MyMainWindow",
        "Displays the parameter controls that users can use to adjust the various effects."));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The titles are only marked here; the loop translates them in the same "MyMainWindow"
    // context.
    const char* titles[2] = {QT_TRANSLATE_NOOP("MyMainWindow", "&Main"),
                             QT_TRANSLATE_NOOP("MyMainWindow", "&Advanced")};
    QVBoxLayout* sectionLayouts[2] = {};
    for (int s = 0; s < 2; ++s) {
        m_headers[s] =
            new KlHeaderButton(QCoreApplication::translate("MyMainWindow", titles[s]), content);
        m_frames[s] = new QFrame(content);
        m_frames[s]->setFixedWidth(205);
        m_frames[s]->setBackgroundRole(QPalette::Light);
        m_frames[s]->setAutoFillBackground(true);
        sectionLayouts[s] = new QVBoxLayout(m_frames[s]);
        sectionLayouts[s]->setContentsMargins(7, 14, 7, 14);
        sectionLayouts[s]->setSpacing(2);
        // Every section starts collapsed, matching its header's unchecked state and right arrow.
        m_frames[s]->hide();
        QFrame* frame = m_frames[s];
        // The checked state from clicked goes straight to setVisible, so a checked header shows
        // its frame.
        connect(m_headers[s], &QToolButton::clicked, frame, &QWidget::setVisible);
        column->addWidget(m_headers[s]);
        column->addWidget(m_frames[s]);
    }
    // The stretch below the sections keeps them at the top while they are collapsed.
    column->addStretch();

    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i) {
        const kl::KlParamSpec& info = kl::kParamTable[i];
        // The section is used as an index into the two frames and layouts, so each table entry's
        // section has to be 0 or 1.
        const int s = info.section;
        m_sliders[i] = new KlSlider(m_frames[s],
                                    QCoreApplication::translate("MyMainWindow", info.label),
                                    QLatin1String(info.key), info.min, info.max, info.defaultValue,
                                    QLatin1String(info.format), false);
        m_sliders[i]->setToolTip(QCoreApplication::translate("MyMainWindow", info.toolTip));
        sectionLayouts[s]->addWidget(m_sliders[i]);
    }
    // Set once the content is complete. Being resizable, the content takes the viewport's size,
    // and the always-shown vertical bar scrolls it when expanded sections are taller.
    setWidget(content);
    setWidgetResizable(true);
}
