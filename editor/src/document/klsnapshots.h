// The window's snapshots: up to 99 parameter blocks and the one last taken
// or recalled. Prev with a single snapshot recalls it; otherwise Prev and
// Next step through the list and stop at its ends.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <vector>

#include "document/klparams.h"

// The name of snapshot `index` (0 based) as the window shows it: "Snap-1".
inline QString klSnapshotName(int index) {
    return QCoreApplication::translate("MyMainWindow", QT_TRANSLATE_NOOP("MyMainWindow", "Snap-")) +
           QString::number(index + 1);
}

class KlSnapshots {
public:
    static constexpr int kMax = 99;

    // False when the list is full.
    bool capture(const piParam& block) {
        if (full()) return false;
        m_blocks.push_back(block);
        m_current = count() - 1;
        return true;
    }
    // The block to recall, or null when the step leads nowhere.
    const piParam* previous() {
        if (count() == 1) return &m_blocks[0];
        if (m_current <= 0) return nullptr;
        return &m_blocks[size_t(--m_current)];
    }
    const piParam* next() {
        if (m_current + 1 >= count()) return nullptr;
        return &m_blocks[size_t(++m_current)];
    }

    int count() const { return int(m_blocks.size()); }
    // Index of the snapshot last taken or recalled; -1 before the first.
    int current() const { return m_current; }
    bool full() const { return count() >= kMax; }
    bool canStepBack() const { return count() == 1 || m_current > 0; }
    bool canStepForward() const { return m_current + 1 < count(); }

private:
    std::vector<piParam> m_blocks;
    int m_current = -1;
};
