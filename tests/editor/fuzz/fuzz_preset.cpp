// libFuzzer entry: each input is read as a preset file, from memory, into a
// list as the preset panel reads its folder.
#include <QApplication>
#include <QBuffer>
#include <QListWidget>

#include <cstdint>
#include <cstdlib>

#include "panels/klpresetfile.h"

namespace {

QListWidget* g_list = nullptr;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused formats are told on the error stream, never in a box.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    static int argc = 1;
    static char name[] = "klPreset_fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    g_list = new QListWidget;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const int added = readPresets(buffer, QStringLiteral("fuzz.kvp"), QStringLiteral("Mosvel"), g_list);
    // A refused block after others returns 0 and keeps what came before.
    if (added < 0 || added > g_list->count()) std::abort();
    g_list->clear();
    return 0;
}
