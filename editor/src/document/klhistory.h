// The document's undo and redo lists of parameter blocks.
#pragma once

#include <vector>

#include "document/klparams.h"

class KlHistory {
public:
    explicit KlHistory(int limit = 1000) : m_limit(limit) {}

    // Records a new state and forgets what was undone; at the limit the
    // state is not recorded.
    void push(const piParam& state);
    // Replaces the newest state (a burst of steps recorded as one entry);
    // with nothing recorded yet, records it.
    void amend(const piParam& state);
    // Steps back or forward; false when there is nothing to step to. The
    // state to show afterwards is current().
    bool undo();
    bool redo();
    const piParam* current() const { return m_undo.empty() ? nullptr : &m_undo.back(); }

    // Bit 0: more than one state (undo possible); bit 1: redo possible.
    int status() const;

private:
    std::vector<piParam> m_undo;
    std::vector<piParam> m_redo;
    int m_limit;
};
