/*
 * Checks the in-memory trace, KlMemTrace. Each trace call appends one "label - value" line to a
 * buffer, and append adds raw text with no separator. dump writes the buffer to a file and then
 * closes the trace. The free klqTrace functions reach only the trace registered with setCurrent,
 * and the test expects a trace to stop being current once it is destroyed.
 */
#include <QDateTime>
#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "klmemtrace.h"
#include "testutil.h"

using namespace kl;

namespace {

// Converts the QByteArray from contents() to std::string so EXPECT_EQ can print both sides
// readably when they differ.
std::string str(const QByteArray& b) { return b.toStdString(); }

TEST(MemTrace, LineFormats) {
    KlMemTrace trace;
    int object = 0;
    char address[32];
    // The expected pointer line uses the same %p formatting, so the check does not depend on how
    // the platform prints addresses.
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(&object));
    // A QDateTime value is printed as weekday, month name, day, time and year, as the first
    // expected line shows.
    const QDateTime when(QDate(2026, 12, 13), QTime(14, 48, 6));

    trace.traceValue("KQ-Main() Mosvel 4 - begin", when);
    trace.tracePointer("KQ-memFreeProc, free buffer_p", &object);
    trace.traceValue("KQ-main(), errorCode", -2);
    trace.traceValue("KQ-big", std::uint64_t(1) << 40);
    trace.traceValue("KQ-half", 0.5);
    trace.traceValue("KQ-Main() - load Translator, end", QString::fromUtf8("de_DE caf\xc3\xa9"));
    trace.traceValue("Error", "Cannot Load Image");
    // append adds no " - " and no newline, so the buffer ends without a final line break.
    trace.append("raw");

    EXPECT_EQ(str(trace.contents()),
              std::string("KQ-Main() Mosvel 4 - begin - Sun Dec 13 14:48:06 2026\n"
                          "KQ-memFreeProc, free buffer_p - ") +
                  address +
                  "\n"
                  "KQ-main(), errorCode - -2\n"
                  "KQ-big - 1099511627776\n"
                  "KQ-half - 0.5\n"
                  "KQ-Main() - load Translator, end - de_DE caf\xc3\xa9\n"
                  "Error - Cannot Load Image\n"
                  "raw");
}

TEST(MemTrace, DumpWritesEverythingThenClosesTheTrace) {
    kltest::TempDir dir;
    const QString path = QString::fromStdString(dir.path() + "/kltrace.txt");
    // The old file is longer than the trace text, so the later exact comparison shows that dump
    // truncates the file rather than overwriting it in place.
    kltest::writeFile(dir.path() + "/kltrace.txt", "older and longer content than the trace\n");
    KlMemTrace trace;
    trace.traceValue("KQ-a", 1);
    trace.traceValue("KQ-b", 2);

    QString reason;
    // The missing subfolder makes the dump fail. The reason text must then be filled, and the
    // trace stays open with its lines.
    EXPECT_FALSE(trace.dump(QString::fromStdString(dir.path() + "/missing/kltrace.txt"), &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(trace.isOpen()) << "a failed dump keeps the trace";

    ASSERT_TRUE(trace.dump(path, &reason)) << reason.toStdString();
    EXPECT_EQ(kltest::readFile(dir.path() + "/kltrace.txt"), "KQ-a - 1\nKQ-b - 2\n");
    EXPECT_FALSE(trace.isOpen());
    // The trace is closed by now, so this line is dropped and contents() still holds only the two
    // dumped lines.
    trace.traceValue("KQ-c", 3);
    EXPECT_EQ(str(trace.contents()), "KQ-a - 1\nKQ-b - 2\n") << "lines after a dump are lost";
}

TEST(MemTrace, FreeFunctionsWriteToTheCurrentTraceOnly) {
    // No setCurrent has been called yet, so this call must be a no-op rather than a crash.
    klqTrace("KQ-nobody", 1);  // no current trace: nothing happens
    {
        KlMemTrace trace;
        KlMemTrace::setCurrent(&trace);
        klqTrace("KQ-x", QString("y"));
        klqTracePointer("KQ-p", nullptr);
        EXPECT_EQ(str(trace.contents()).rfind("KQ-x - y\nKQ-p - ", 0), 0u);
    }
    // The destructor of the inner trace must clear current(), so the free functions never reach a
    // destroyed object.
    EXPECT_EQ(KlMemTrace::current(), nullptr) << "a destroyed trace is no longer current";
}

}  // namespace
