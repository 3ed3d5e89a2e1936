// Preset files (".kvp"): one or more named parameter sets with metadata in
// XML. Format 4 is written; formats 1 to 3 (one childless element per
// preset, the parameters under the editor's keys) are still read.
// Parameters are stored in thousandths.
//
// Faults go to the error stream as warnings ("Error: Cannot read file ...",
// "Error: Failed to parse file ...", "Error: Cannot write file ..."); only
// a format below 1 is told to the user.
#pragma once

#include <QImage>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QString>

#include "document/klparams.h"

class QIODevice;
class QListWidget;
class QWidget;

class PresetItem : public QListWidgetItem {
public:
    enum { Type = QListWidgetItem::UserType + 1 };

    PresetItem() : QListWidgetItem(nullptr, Type) {}

    // The item of the list, or null when it is no preset.
    static PresetItem* of(QListWidgetItem* item) {
        return item && item->type() == Type ? static_cast<PresetItem*>(item) : nullptr;
    }

    QString name;
    QString author;
    QString authorId;
    QString webUrl;
    QString description;
    int seqNum = 0;
    bool modifiable = false;  // a user's preset; predefined ones are not
    QString thumbUrl;
    QString creationDate;
    QString goodFor;
    QString alsoGoodFor;
    int myRating = 0;
    int sharedRating = 0;
    QString category;
    piParam params{};
    int formatMajor = 0;
    int formatMinor = 0;
    QString filePath;
    QImage thumbnail;  // computed by the preset panel, never stored
};

// The element name of a preset: its words joined by "_".
QString klPresetElementName(const QString& name);

// Reads the presets of path inside product elements whose name begins with
// prefix into list; returns how many were added. A format below 1 is
// shown to the user (parent is the box's parent; on a headless run the
// text goes to the error stream instead).
int readPresetFile(const QString& path, const QString& prefix, QListWidget* list,
                   QWidget* parent = nullptr);
// The same from an open device; path names it in messages and presets.
int readPresets(QIODevice& device, const QString& path, const QString& prefix, QListWidget* list,
                QWidget* parent = nullptr);

// Writes preset alone as a format 4 file, always as a user's preset.
bool writePresetFile(const QString& path, const PresetItem& preset);

// The text shown when a file's format is too old.
QString klPresetFormatMessage();

// A preset message: a box with the application icon and no title of its
// own; returns the button pressed.
QMessageBox::StandardButton klPresetMessage(
    QWidget* parent, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
