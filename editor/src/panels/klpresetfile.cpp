/*
 * Reads and writes preset files with Qt's XML stream classes. readPresetFile opens a path and
 * hands the device to readPresets, which scans for product elements whose names start with a
 * prefix, reads each child through readPreset into a PresetItem and appends it to a list widget.
 * writePresetFile writes one preset in format 4 with each parameter multiplied by 1000, and the
 * reader divides by 1000 to get it back. Messages to the user go through klPresetMessage.
 */
#include "panels/klpresetfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QListWidget>
#include <QPixmap>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "document/klfatalerror.h"
#include "document/klfilelog.h"

using kl::KL_PARAM_COUNT;
using kl::KL_MCM;

namespace {

const QString kVersion = QStringLiteral("4.0.2");

// An absent attribute yields an empty string.
QString text(const QXmlStreamAttributes& a, const char* name) {
    return a.value(QLatin1String(name)).toString();
}

// An absent or non-numeric attribute yields 0.
int number(const QXmlStreamAttributes& a, const char* name) {
    return a.value(QLatin1String(name)).toInt();
}

// Thousandths; Smooth Color is whole, its thousandths are cut.
double parameter(const QXmlStreamAttributes& a, const char* name, int index) {
    // Integer division: "3000" gives 3 and "3500" also gives 3. Every other parameter keeps its
    // fraction, so "350" gives 0.35.
    if (index == KL_MCM) return double(number(a, name) / 1000);
    return a.value(QLatin1String(name)).toDouble() / 1000.0;
}

// The parameters under the names `name` picks from the parameter table:
// the preset-file names in format 4, the editor's keys in older formats.
void readParameters(const QXmlStreamAttributes& a, const char* kl::KlParamSpec::*name, piParam& block) {
    // The member pointer picks the attribute name for each table entry, so one loop serves both
    // naming schemes. A missing attribute reads as 0.
    for (int i = 0; i < KL_PARAM_COUNT; ++i) block.p[i] = parameter(a, kl::kParamTable[i].*name, i);
}

int digit(const QString& s, int at) {
    // Gives the character at position at as a number, or 0 when the string is too short or that
    // character is not a digit. A missing Version therefore gives major 0.
    return at < s.size() && s[at].isDigit() ? s[at].digitValue() : 0;
}

// One preset element of a product block; the reader stands on its start.
PresetItem* readPreset(QXmlStreamReader& xml, int major, int minor) {
    auto* preset = new PresetItem;
    const QXmlStreamAttributes a = xml.attributes();
    // Format 4 and above keeps the metadata in attributes and the parameters in a child element.
    // Older formats keep the parameters on the preset element itself.
    if (major > 3) {
        preset->name = text(a, "NAME");
        preset->author = text(a, "AUTHOR");
        preset->authorId = text(a, "AuthorID");
        preset->webUrl = text(a, "WEBURL");
        preset->description = text(a, "DESCRIPTION");
        preset->seqNum = number(a, "SEQNUM");
        preset->modifiable = number(a, "Mod") != 0;
        preset->thumbUrl = text(a, "THUMBURL");
        preset->creationDate = text(a, "CreationDate");
        preset->goodFor = text(a, "GoodFor");
        preset->myRating = number(a, "MyRating");
        preset->sharedRating = number(a, "SharedRating");
        preset->category = text(a, "CATEGORY");
        bool found = false;
        // Every child is skipped to its end, so the reader leaves on the preset's end tag. Only
        // the first "Parameters" child is read.
        while (xml.readNextStartElement()) {
            if (!found && xml.name() == QLatin1String("Parameters")) {
                readParameters(xml.attributes(), &kl::KlParamSpec::presetName, preset->params);
                found = true;
            }
            xml.skipCurrentElement();
        }
    } else {
        // Older formats name the element after the preset with underscores for spaces, so
        // "My_Preset" becomes "My Preset".
        preset->name = xml.name().toString().replace(QLatin1Char('_'), QLatin1Char(' '));
        preset->author = text(a, "AUTHOR");
        preset->description = text(a, "DESCRIPTION");
        preset->modifiable = number(a, "Mod") != 0;
        readParameters(a, &kl::KlParamSpec::key, preset->params);
        xml.skipCurrentElement();
    }
    // A format 4 preset without a NAME attribute shows as an empty line in the list.
    preset->setText(preset->name);
    preset->formatMajor = major;
    preset->formatMinor = minor;
    return preset;
}

}  // namespace

QString klPresetElementName(const QString& name) {
    // Runs of spaces collapse and outer spaces are dropped: " My  best one " gives "My_best_one".
    return name.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char('_'));
}

QString klPresetFormatMessage() {
    return QCoreApplication::translate(
        "KlPresets",
        "<p>Cannot import preset. \nThe preset format is not compatible with the plug-in.");
}

QMessageBox::StandardButton klPresetMessage(QWidget* parent, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    QMessageBox box(parent);
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    box.setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    box.setText(text);
    box.setStandardButtons(buttons);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    // exec returns the pressed standard button as an int, which is cast back here.
    return QMessageBox::StandardButton(box.exec());
}

int readPresetFile(const QString& path, const QString& prefix, QListWidget* list,
                   QWidget* parent) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        klFileWarning("Error: Cannot read file ", path, file.errorString());
        return 0;
    }
    // A file that cannot be opened adds nothing and only produces a warning.
    return readPresets(file, path, prefix, list, parent);
}

int readPresets(QIODevice& file, const QString& path, const QString& prefix, QListWidget* list,
                QWidget* parent) {
    QXmlStreamReader xml(&file);
    int added = 0;
    // readNext walks every token at any depth, so product blocks are found wherever they sit, and
    // one file may hold several.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            !xml.name().startsWith(prefix))
            continue;
        // A product block: its child elements are the presets.
        const QString version = xml.attributes().value(QLatin1String("Version")).toString();
        // Only the first character gives the major format, so a Version such as "4..." gives major
        // 4.
        const int major = digit(version, 0);
        const int minor = digit(version, 1);
        if (major < 1) {
            // Nobody could answer a box on a headless run.
            if (klIsHeadless())
                qCWarning(klFileLog).noquote() << klPresetFormatMessage();
            else
                klPresetMessage(parent, klPresetFormatMessage());
            // Reading stops at this block; nothing after it in the file is read.
            return 0;
        }
        // Each child of the block is a preset. The loop ends at the block's end tag, and the outer
        // loop then looks for further blocks.
        while (xml.readNextStartElement()) {
            PresetItem* preset = readPreset(xml, major, minor);
            // A preset cut short by a fault is not one.
            if (xml.hasError()) {
                delete preset;
                break;
            }
            // Every preset records the file it came from.
            preset->filePath = path;
            list->addItem(preset);
            ++added;
        }
    }
    if (xml.hasError()) {
        // Only file devices report an error of their own. For other devices, any error that is not
        // a custom error is reported as a parse fault.
        const auto* device = qobject_cast<const QFileDevice*>(&file);
        if (xml.error() == QXmlStreamReader::CustomError ||
            (device && device->error() != QFileDevice::NoError))
            klFileWarning("Error: Cannot read file ", path, file.errorString());
        else
            klFileWarning("Error: Failed to parse file ", path, xml.errorString());
    }
    return added;
}

bool writePresetFile(const QString& path, const PresetItem& preset) {
    QFile file(path);
    // Truncate replaces any earlier file at path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        klFileWarning("Error: Cannot write file ", path, file.errorString());
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("root"));
    xml.writeStartElement(QStringLiteral("KorvaneLabs"));
    xml.writeStartElement(QStringLiteral("Mosvel"));
    // The reader splits this Version into major and minor, and its first digit must be above 3 for
    // the metadata to be read back.
    xml.writeAttribute(QStringLiteral("Version"), kVersion);
    // The element name comes from the preset's name, but a format 4 reader takes the name from
    // NAME, not from the element.
    xml.writeStartElement(klPresetElementName(preset.name));
    xml.writeAttribute(QStringLiteral("NAME"), preset.name);
    xml.writeAttribute(QStringLiteral("AUTHOR"), preset.author);
    xml.writeAttribute(QStringLiteral("AuthorID"), preset.authorId);
    xml.writeAttribute(QStringLiteral("WEBURL"), preset.webUrl);
    xml.writeAttribute(QStringLiteral("DESCRIPTION"), preset.description);
    xml.writeAttribute(QStringLiteral("SEQNUM"), QString::number(preset.seqNum));
    // Whatever it was, a written preset is the user's.
    xml.writeAttribute(QStringLiteral("Mod"), QStringLiteral("1"));
    // The thumbnail URL is always written empty; thumbUrl is not written.
    xml.writeAttribute(QStringLiteral("THUMBURL"), QString());
    xml.writeAttribute(QStringLiteral("CreationDate"), preset.creationDate);
    xml.writeAttribute(QStringLiteral("GoodFor"), preset.goodFor);
    xml.writeAttribute(QStringLiteral("AlsoGoodFor"), preset.alsoGoodFor);
    xml.writeAttribute(QStringLiteral("MyRating"), QString::number(preset.myRating));
    xml.writeAttribute(QStringLiteral("SharedRating"), QString::number(preset.sharedRating));
    xml.writeAttribute(QStringLiteral("CATEGORY"), preset.category);
    xml.writeStartElement(QStringLiteral("Parameters"));
    // Each value is written in thousandths with %g, so 0.35 becomes "350".
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        xml.writeAttribute(QLatin1String(kl::kParamTable[i].presetName),
                           QString::asprintf("%g", preset.params.p[i] * 1000.0));
    // Closes Parameters and then the preset element; writeEndDocument closes the product, company
    // and root elements.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // Closing flushes the buffered output, so a fault in that last write is caught by the check
    // below.
    file.close();
    if (xml.hasError() || file.error() != QFile::NoError) {
        klFileWarning("Error: Cannot write file ", path, file.errorString());
        return false;
    }
    return true;
}
