/*
 * Holds one trace buffer per run, plus a process-wide pointer to the current trace that the free
 * trace helpers read.
 */
#include "klmemtrace.h"

#include <QFile>

#include <cstdio>

namespace kl {

namespace {
KlMemTrace* g_current = nullptr;
}

KlMemTrace::KlMemTrace() { m_buffer.open(QIODevice::ReadWrite); }

KlMemTrace::~KlMemTrace() {
    // Clearing the pointer keeps klqTrace from writing into a destroyed trace.
    if (g_current == this) g_current = nullptr;
}

KlMemTrace* KlMemTrace::current() { return g_current; }

void KlMemTrace::setCurrent(KlMemTrace* trace) { g_current = trace; }

void KlMemTrace::tracePointer(const char* label, const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    line(label, QByteArray(text));
}

void KlMemTrace::append(const QByteArray& text) {
    if (!m_buffer.isOpen()) return;
    // QBuffer writes at its current position, so seeking to the end first makes each write an
    // append.
    m_buffer.seek(m_buffer.size());
    m_buffer.write(text);
}

void KlMemTrace::line(const char* label, const QByteArray& value) {
    append(QByteArray(label ? label : "") + " - " + value + "\n");
}

bool KlMemTrace::dump(const QString& path, QString* reason) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (reason) *reason = file.errorString();
        return false;
    }
    const QByteArray all = m_buffer.data();
    if (file.write(all) != all.size() || !file.flush()) {
        if (reason) *reason = file.errorString();
        return false;
    }
    file.close();
    // The trace is closed only after a full write, so a failed dump leaves it open for another
    // try.
    m_buffer.close();
    return true;
}

}  // namespace kl
