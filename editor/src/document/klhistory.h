// The document's undo and redo lists of parameter blocks, each entry named
// after what made it ("Auto", a parameter's label, a preset's name).
#pragma once

#include <QString>

#include <vector>

#include "document/klparams.h"

class KlHistory {
public:
    explicit KlHistory(int limit = 1000) : m_limit(limit) {}

    // Records a new state and forgets what was undone; at the limit the
    // state is not recorded.
    void push(const piParam& state, const QString& name = QString());
    // Replaces the newest state (a burst of steps recorded as one entry),
    // keeping its name; with nothing recorded yet, records it.
    void amend(const piParam& state);
    // Forgets everything: state becomes the only entry.
    void restart(const piParam& state, const QString& name);
    // Steps back or forward; false when there is nothing to step to. The
    // state to show afterwards is current().
    bool undo();
    bool redo();
    const piParam* current() const { return m_undo.empty() ? nullptr : &m_undo.back().state; }
    // The entries recorded (the one on screen included), oldest first, and
    // the names of the entries that an undo or a redo would step over
    // (empty when there is none).
    int count() const { return int(m_undo.size()); }
    QString name(int index) const;
    QString undoName() const;
    QString redoName() const;

    // Bit 0: more than one state (undo possible); bit 1: redo possible.
    int status() const;

private:
    struct Entry {
        piParam state;
        QString name;
    };
    std::vector<Entry> m_undo;
    std::vector<Entry> m_redo;
    int m_limit;
};
