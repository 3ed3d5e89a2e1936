// Prints the presets of the .kvp files in a folder as the editor reads them,
// one a line: the name, a tab and the ten values. The quality report scores
// them from these lines (quality_report --presets), so it needs no Qt.
//
// usage: preset_values DIR
#include <QApplication>
#include <QDir>
#include <QListWidget>

#include <cstdio>

#include "panels/klpresetfile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: preset_values DIR\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QListWidget list;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    for (const QString& name : dir.entryList({QStringLiteral("*.kvp")}, QDir::Files, QDir::Name))
        readPresetFile(dir.filePath(name), QStringLiteral("Mosvel"), &list);
    for (int i = 0; i < list.count(); ++i) {
        const PresetItem* preset = PresetItem::of(list.item(i));
        std::printf("%s\t", preset->name.toUtf8().constData());
        for (double v : preset->params.p) std::printf(" %.17g", v);
        std::printf("\n");
    }
    return 0;
}
