// The document's edit side: the ten parameters, their undo history, the
// snapshots, the method and the automatic values. Every change of the
// parameters is told as paramsChanged; a change the user made also asks for
// a preview and is recorded.
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cstdint>

#include "document/klimproc.h"
#include "document/myimagedata.h"
#include "klmemtrace.h"

using kl::klqTrace;

namespace {

// History entries are named with the window's own texts.
QString windowText(const char* text) { return QCoreApplication::translate("MyMainWindow", text); }

const char* const kAutoName = QT_TRANSLATE_NOOP("MyMainWindow", "Auto");

}  // namespace

void MyImageData::takeParams(const piParam& block) {
    // Values set from elsewhere end a burst of steps; what it reached is
    // recorded first.
    if (m_stepMergeTimer.isActive()) finishStepBurst();
    m_lastStepped = -1;
    piParam sane = block;
    klSaneParams(sane, "KQ-MainWindow::setParams()");
    m_params = sane;
    emit paramsChanged(m_params);
}

void MyImageData::setParams(const piParam& block) { takeParams(block); }

void MyImageData::setInitialParams(const piParam& block) {
    takeParams(block);
    recordHistory(QString());
}

void MyImageData::recordHistory(const QString& name) {
    if (!m_history_p) return;
    m_history_p->push(m_params, name);
    emit historyStatusChange(m_history_p->status());
}

void MyImageData::edited(const QString& name) {
    doProc();
    recordHistory(name);
}

void MyImageData::changeParam(int index, double value) {
    if (index < 0 || index >= kl::KL_PARAM_COUNT) return;
    m_params.p[index] = value;
    // Every step asks for a preview at once: the newest stops the one still
    // running. Steps of one parameter in quick succession (a held key) make
    // one history entry, amended once they stop.
    const bool burst = m_lastStepped == index && m_sinceStep.isValid() && m_sinceStep.elapsed() < kStepMergeMs;
    m_lastStepped = index;
    m_sinceStep.start();
    emit paramsChanged(m_params);
    doProc();
    if (burst) {
        m_stepMergeTimer.start(kStepMergeMs);
        return;
    }
    m_stepMergeTimer.stop();
    recordHistory(windowText(kl::kParamTable[index].label));
}

void MyImageData::finishStepBurst() {
    m_stepMergeTimer.stop();
    if (!m_history_p) return;
    m_history_p->amend(m_params);
    emit historyStatusChange(m_history_p->status());
}

void MyImageData::applyParams(const piParam& block, const QString& name) {
    takeParams(block);
    edited(name);
}

void MyImageData::resetAll() { applyParams(klDefaultParams(), windowText(QT_TRANSLATE_NOOP("MyMainWindow", "Reset All"))); }

bool MyImageData::applyAuto() {
    const kl::KlAutoChoice choice = autoChoice();
    if (m_autoState != AutoState::Ready || choice.nothingToDo) return false;
    piParam block;
    std::copy(choice.params, choice.params + kl::KL_PARAM_COUNT, block.p);
    applyParams(block, windowText(kAutoName));
    return true;
}

void MyImageData::undo() { stepHistory(&KlHistory::undo); }

void MyImageData::redo() { stepHistory(&KlHistory::redo); }

void MyImageData::stepHistory(bool (KlHistory::*step)()) {
    if (m_stepMergeTimer.isActive()) finishStepBurst();
    if (!m_history_p) return;
    if ((m_history_p.get()->*step)()) {
        takeParams(*m_history_p->current());
        doProc();
    }
    emit historyStatusChange(m_history_p->status());
}

int MyImageData::historyStatus() const { return m_history_p ? m_history_p->status() : 0; }

void MyImageData::captureSnapshot() {
    if (m_snapshots.capture(m_params)) emit snapshotsChanged();
}

void MyImageData::recallPreviousSnapshot() {
    if (const piParam* block = m_snapshots.previous()) recallSnapshot(*block);
}

void MyImageData::recallNextSnapshot() {
    if (const piParam* block = m_snapshots.next()) recallSnapshot(*block);
}

void MyImageData::recallSnapshot(const piParam& block) {
    applyParams(block, klSnapshotName(m_snapshots.current()));
    emit snapshotsChanged();
}

void MyImageData::setMethod(KlMethod method) {
    m_filter.method = method;
    emit autoChanged();
    doProc();
}

void MyImageData::setFileCoefficients(const KlJpegCoefficients* coefficients) {
    // A preview may be reading the coefficients that go; the restoration
    // kept was computed from them (a new set may lie at the same address).
    stopPreview();
    m_filter.dropRestoration();
    m_filter.setFileCoefficients(coefficients);
}

void MyImageData::setJpegFileInfo(const quint16* lumaTable, const quint16* chromaTable, int samplingX,
                                  int samplingY) {
    m_filter.setFileTables(m_width, m_height, lumaTable, chromaTable, samplingX, samplingY);
}

void MyImageData::prepareAuto() {
    if (m_autoState != AutoState::NotReady) return;
    if (!m_engine.entries().estimate) {
        m_autoState = AutoState::NoEstimate;
    } else {
        // The same estimate the high-fidelity method's previews use, made
        // once: from the file's tables or coefficients when there are.
        const ImageJob job = KlImProc::job(m_pixelType, m_hostPixels, m_hostRowBytes, nullptr, 0, m_width,
                                           m_height, nullptr, nullptr);
        const bool tooWide = m_hostRowBytes > INT32_MAX;
        const bool estimated = !tooWide && m_filter.autoInputFor(job, &m_autoInput);
        m_autoState = estimated ? AutoState::Ready : AutoState::Failed;
    }
    if (m_autoStart) startFromAuto();
    emit autoChanged();
}

void MyImageData::startFromAuto() {
    m_autoStart = false;
    const kl::KlAutoChoice choice = autoChoice();
    // Only before the first edit, and only for an image the values improve.
    if (m_autoState != AutoState::Ready || choice.nothingToDo || !m_history_p || m_history_p->count() != 1)
        return;
    piParam block;
    std::copy(choice.params, choice.params + kl::KL_PARAM_COUNT, block.p);
    takeParams(block);
    m_history_p->restart(m_params, windowText(kAutoName));
    emit historyStatusChange(m_history_p->status());
}

kl::KlAutoChoice MyImageData::autoChoice() const {
    kl::KlAutoInput input = m_autoInput;
    input.fidelity = kl::klHighFidelity(m_filter.method);
    return kl::klAutoParams(input);
}

std::string MyImageData::autoDescription() const {
    kl::KlAutoInput input = m_autoInput;
    input.fidelity = kl::klHighFidelity(m_filter.method);
    return kl::klAutoDescription(input, kl::klAutoParams(input));
}
