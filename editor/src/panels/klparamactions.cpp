/*
 * Builds the row of "Reset All", "Auto" and the method box over one document. Each button asks the
 * document to act and emits edited when the parameters changed. The Auto button follows the
 * document's autoChanged signal, which calls refreshAuto to set its enabled state and tool tip.
 */
#include "panels/klparamactions.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/myimagedata.h"
#include "klmemtrace.h"
#include "panels/klmethodbox.h"
#include "panels/klwindowtext.h"

KlParamActions::KlParamActions(MyImageData& document, QWidget* parent) : QWidget(parent), m_document(document) {
    QFont small(font());
    small.setPointSize(9);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    m_resetAll = new QPushButton(QIcon(QStringLiteral(":/resources/resetall.png")),
                                 klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Reset All")), this);
    m_resetAll->setFixedHeight(25);
    m_resetAll->setFont(small);
    m_resetAll->setToolTip(klWindowText(
        QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Alt-R) Reset all parameters to their default values.")));
    m_resetAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+R")));
    m_resetAll->setAutoDefault(false);
    m_auto = new QPushButton(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Auto")), this);
    m_auto->setObjectName(QStringLiteral("autoButton"));
    m_auto->setFixedHeight(25);
    m_auto->setFont(small);
    m_auto->setAutoDefault(false);
    m_auto->setEnabled(false);  // until the estimate has run
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 3, 0, 3);
    row->addWidget(m_resetAll);
    row->addWidget(m_auto);
    column->addLayout(row);
    // The method box hands each choice straight to the document; choosing a method does not emit
    // edited.
    column->addWidget(klMakeMethodBox(this, m_document.method(), [this](KlMethod m) { m_document.setMethod(m); }));

    // Reset All always counts as an edit, whatever the values were before.
    connect(m_resetAll, &QPushButton::clicked, this, [this] {
        m_document.resetAll();
        emit edited();
    });
    connect(m_auto, &QPushButton::clicked, this, [this] {
        // Only an applyAuto that returns true counts as an edit.
        if (m_auto->isEnabled() && m_document.applyAuto()) emit edited();
    });
    connect(&m_document, &MyImageData::autoChanged, this, &KlParamActions::refreshAuto);
}

void KlParamActions::refreshAuto() {
    // NotReady changes nothing. NoEstimate and Failed only explain themselves in the tool tip and
    // leave the enabled state as it was: disabled from construction, unless an earlier Ready state
    // enabled it.
    switch (m_document.autoState()) {
    case MyImageData::AutoState::NotReady:
        return;
    case MyImageData::AutoState::NoEstimate:
        m_auto->setToolTip(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "The engine has no JPEG quality estimate.")));
        return;
    case MyImageData::AutoState::Failed:
        m_auto->setToolTip(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "The JPEG quality could not be estimated.")));
        return;
    case MyImageData::AutoState::Ready:
        break;
    }
    const QString told = QString::fromStdString(m_document.autoDescription());
    const bool nothingToDo = m_document.autoChoice().nothingToDo;
    kl::klqTrace("KQ-MainWindow::prepareAuto()", told);
    // Nothing to clean: no setting would improve the image, so none is offered.
    m_auto->setEnabled(!nothingToDo);
    // With nothing to do, the tool tip is the document's own description. Otherwise the
    // description is wrapped, so a description D becomes "Set the parameters for this image: D".
    m_auto->setToolTip(nothingToDo ? told
                                   : klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Set the parameters for this image: %1"))
                                         .arg(told));
}
