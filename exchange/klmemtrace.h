// The editor's in-memory trace.
//
// Every "KQ-" step of the editor appends one line "label - value\n" to a
// buffer that lives for the whole run; it reaches a file only when the
// user dumps it after a fatal error. After a dump (or close) the trace is
// closed and later lines are dropped. One thread, the GUI thread, traces.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <type_traits>

namespace kl {

class KlMemTrace {
public:
    KlMemTrace();
    ~KlMemTrace();  // also stops being the current trace
    KlMemTrace(const KlMemTrace&) = delete;
    KlMemTrace& operator=(const KlMemTrace&) = delete;

    // The address printed with %p.
    void tracePointer(const char* label, const void* address);

    // Numbers in decimal, texts as they are, a date and time in Qt's
    // default text form ("Sun Dec 13 14:48:06 2026").
    template <class N, std::enable_if_t<std::is_arithmetic_v<N>, int> = 0>
    void traceValue(const char* label, N value) {
        if constexpr (std::is_floating_point_v<N>)
            line(label, QByteArray::number(double(value), 'g', 6));
        else if constexpr (std::is_signed_v<N>)
            line(label, QByteArray::number(qlonglong(value)));
        else
            line(label, QByteArray::number(qulonglong(value)));
    }
    void traceValue(const char* label, const QString& text) { line(label, text.toUtf8()); }
    void traceValue(const char* label, const char* text) {
        line(label, QByteArray(text ? text : ""));
    }
    void traceValue(const char* label, const QDateTime& when) {
        line(label, when.toString().toUtf8());
    }

    // Appends text as it is, without label or line break.
    void append(const QByteArray& text);

    bool isOpen() const { return m_buffer.isOpen(); }
    // Everything traced so far.
    QByteArray contents() const { return m_buffer.data(); }

    // Writes the whole trace into the file at path, replacing its content,
    // then closes the trace. On failure the trace stays open and reason
    // says why the file could not be written.
    bool dump(const QString& path, QString* reason);
    void close() { m_buffer.close(); }

    // The process-wide trace that klqTrace() writes to; null when none.
    static KlMemTrace* current();
    static void setCurrent(KlMemTrace* trace);

private:
    void line(const char* label, const QByteArray& value);

    QBuffer m_buffer;
};

// Trace lines of the editor's steps; nothing happens without a current trace.
template <class V>
void klqTrace(const char* label, const V& value) {
    if (KlMemTrace* t = KlMemTrace::current()) t->traceValue(label, value);
}
inline void klqTracePointer(const char* label, const void* address) {
    if (KlMemTrace* t = KlMemTrace::current()) t->tracePointer(label, address);
}

}  // namespace kl
