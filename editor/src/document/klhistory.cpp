/*
 * Keeps undo and redo stacks of named parameter blocks, whose bottom undo entry is the start
 * state. Undoing moves the top entry onto the redo stack, and every push or amend clears redo.
 */
#include "document/klhistory.h"

void KlHistory::push(const piParam& state, const QString& name) {
    m_redo.clear();
    if (int(m_undo.size()) < m_limit) m_undo.push_back(Entry{state, name});
}

void KlHistory::amend(const piParam& state) {
    m_redo.clear();
    // With only the start entry, the block is appended rather than overwriting the start state,
    // which undo must keep.
    if (m_undo.size() < 2)
        push(state);
    else
        m_undo.back().state = state;
}

void KlHistory::restart(const piParam& state, const QString& name) {
    m_undo.clear();
    m_redo.clear();
    push(state, name);
}

bool KlHistory::undo() {
    // The state at start stays: there must be something to go back to.
    if (m_undo.size() < 2) return false;
    m_redo.push_back(m_undo.back());
    m_undo.pop_back();
    return true;
}

bool KlHistory::redo() {
    if (m_redo.empty()) return false;
    m_undo.push_back(m_redo.back());
    m_redo.pop_back();
    return true;
}

QString KlHistory::name(int index) const {
    return index >= 0 && index < count() ? m_undo[size_t(index)].name : QString();
}

QString KlHistory::undoName() const { return m_undo.size() > 1 ? m_undo.back().name : QString(); }

QString KlHistory::redoName() const { return m_redo.empty() ? QString() : m_redo.back().name; }

// Example: three entries with an empty redo stack give 1; after one undo, 3.
int KlHistory::status() const { return (m_undo.size() > 1 ? 1 : 0) | (m_redo.empty() ? 0 : 2); }
