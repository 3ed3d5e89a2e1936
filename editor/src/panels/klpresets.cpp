/*
 * The presets panel: a thumbnail view above a list of presets, with buttons to save, delete,
 * import and export. load reads every ".kvp" file of the installed folder and the user's folder
 * into the list. generateThumbnails runs each preset's parameters over a reduced copy of the
 * document's image, so hovering a preset previews it. Clicking or keying to a preset emits
 * presetChosen. Deleted or replaced presets are hidden in the list rather than removed, and
 * presets() skips hidden items.
 */
#include "panels/klpresets.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "document/klfatalerror.h"
#include "document/klfilelog.h"
#include "document/myimagedata.h"
#include "klimosvel40.h"
#include "klmemtrace.h"
#include "klregistry.h"
#include "panels/klpresetfile.h"
#include "panels/klsavepresetdialog.h"
#include "app/klsettingskeys.h"

namespace {

// The size of the thumbnail view. The document is reduced to fit it, and every preset's thumbnail
// is scaled into it.
constexpr int kThumbWidth = 240;
constexpr int kThumbHeight = 180;


QFont pointFont(const QFont& base, int points) {
    QFont f(base);
    f.setPointSize(points);
    return f;
}

QIcon presetIcon() { return QIcon(QStringLiteral(":/resources/document.png")); }

// The thumbnail source as the engine's rows: 8 bits a channel in rows of an
// even length, or 16 bits with each value shifted into the host's range.
void toEngine(const QImage& image, bool wide, uchar* rows, qint64 stride) {
    // Writes 3 bytes per pixel for 8 bits, or three 16-bit values (6 bytes) in host byte order;
    // alpha is dropped. In wide mode 255 becomes 255 << 7 = 32640.
    for (int y = 0; y < image.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* d = rows + y * stride;
        for (int x = 0; x < image.width(); ++x) {
            const int rgb[3] = {qRed(s[x]), qGreen(s[x]), qBlue(s[x])};
            for (int c = 0; c < 3; ++c) {
                if (wide) {
                    const quint16 v = quint16(rgb[c] << 7);
                    std::memcpy(d + (x * 3 + c) * 2, &v, 2);
                } else {
                    d[x * 3 + c] = uchar(rgb[c]);
                }
            }
        }
    }
}

// The reverse of toEngine. A 16-bit value is shifted down by 7 and capped, so 32640 gives 255, and
// any value from 32768 up also gives 255.
void fromEngine(const uchar* rows, qint64 stride, bool wide, QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* d = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uchar* s = rows + y * stride;
        for (int x = 0; x < image.width(); ++x) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                if (wide) {
                    quint16 v;
                    std::memcpy(&v, s + (x * 3 + c) * 2, 2);
                    rgb[c] = qMin(255, v >> 7);
                } else {
                    rgb[c] = s[x * 3 + c];
                }
            }
            d[x] = qRgb(rgb[0], rgb[1], rgb[2]);
        }
    }
}

}  // namespace

// The user's presets live below the platform's generic writable data folder.
QString klUserPresetFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/korvanemosvel4/Presets");
}

PresetThumb::PresetThumb(const QImage& source, QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setMinimumSize(kThumbWidth, kThumbHeight);
    setMaximumSize(kThumbWidth + 2, kThumbHeight + 2);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("m_thumbViewLabel_p"));
    m_label->setMinimumSize(138, 130);
    m_label->setMaximumSize(kThumbWidth, kThumbHeight);
    m_label->setAlignment(Qt::AlignCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_label, 0, Qt::AlignCenter);
    // With a null source, the label stays blank until showThumbnail is called.
    if (source.isNull()) return;
    const double sx = double(kThumbWidth) / source.width();
    const double sy = double(kThumbHeight) / source.height();
    // The side that fits exactly keeps the view's size; the other gets a
    // pixel more than its scaled length.
    const int w = sx <= sy ? kThumbWidth : int(source.width() * sy) + 1;
    // Example: a 480x270 source gives sx 0.5 and sy about 0.667. The width fits exactly at 240,
    // and the height is int(270*0.5)+1 = 136, giving 240x136.
    const int h = sy <= sx ? kThumbHeight : int(source.height() * sx) + 1;
    showThumbnail(source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void PresetThumb::showThumbnail(const QImage& image) {
    m_label->setPixmap(QPixmap::fromImage(image));
}

KlPresets::KlPresets(const QImage& source, QWidget* parent) : QWidget(parent) {
    // Thumbnails start shown unless the setting says otherwise; doToggleThumbview writes the
    // setting back.
    m_thumbsOn = QSettings().value(klsettings::kThumbnails, true).toBool();
    m_thumb = new PresetThumb(source, this);

    m_list = new QListWidget(this);
    m_list->setSpacing(3);
    m_list->setMouseTracking(true);
    m_list->setMinimumSize(200, 200);
    m_list->setFixedWidth(kThumbWidth);
    // The filter on the list lets the arrow keys and Enter apply presets; see eventFilter.
    m_list->installEventFilter(this);

    m_toggle = new QPushButton(this);
    m_toggle->setMaximumSize(42, 21);
    m_toggle->setFont(pointFont(font(), 7));
    m_toggle->setAutoDefault(false);

    const bool japanese = QLocale::system().name() == QLatin1String("ja_JP");
    const char* icons[4] = {":/resources/presetAdd.png", ":/resources/presetDelete.png",
                            ":/resources/presetImport.png", ":/resources/presetExport.png"};
    auto* buttonRow = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(this);
        b->setMaximumSize(58, 24);
        b->setFont(pointFont(font(), 7));
        b->setAutoDefault(false);
        // Japanese labels need the room of the icon.
        if (!japanese) {
            b->setIcon(QIcon(QLatin1String(icons[i])));
            b->setIconSize(QSize(16, 16));
        }
        m_buttons[i] = b;
        buttonRow->addWidget(b);
    }
    // Delete stays disabled until a user's preset is clicked.
    m_buttons[Delete]->setEnabled(false);

    m_title = new QLabel(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_thumb);
    auto* toggleRow = new QHBoxLayout;
    toggleRow->addStretch();
    toggleRow->addWidget(m_toggle);
    column->addLayout(toggleRow);
    column->addWidget(m_title);
    column->addWidget(m_list, 1);
    column->addLayout(buttonRow);
    // The thumbnail view's visibility comes from the setting read above.
    m_thumb->setVisible(m_thumbsOn);

    connect(m_list, &QListWidget::itemEntered, this, &KlPresets::doPresetEntered);
    connect(m_list, &QListWidget::itemClicked, this, &KlPresets::doPresetClicked);
    connect(m_toggle, &QPushButton::clicked, this, &KlPresets::doToggleThumbview);
    connect(m_buttons[Save], &QPushButton::clicked, this, &KlPresets::doSavePreset);
    connect(m_buttons[Delete], &QPushButton::clicked, this, &KlPresets::doDeletePreset);
    connect(m_buttons[Import], &QPushButton::clicked, this, &KlPresets::doImportPreset);
    connect(m_buttons[Export], &QPushButton::clicked, this, &KlPresets::doExportPreset);
    // The texts are set last, once every widget exists.
    retranslateUi();
}

void KlPresets::retranslateUi() {
    setWindowTitle(tr("Presets"));
    m_thumb->setToolTip(tr("Preset Thumbnail View"));
    m_thumb->setWhatsThis(tr("The preset thumbnail view displays a thumbnail view of the effect "
                             "of a preset when the preset is applied."));
    m_list->setToolTip(tr("Displays all installed presets. Click on a preset to apply it."));
    m_toggle->setText(m_thumbsOn ? tr("Hide") : tr("Show"));
    m_title->setText(tr("Presets"));
    m_buttons[Save]->setText(tr("Save"));
    m_buttons[Delete]->setText(tr("Delete"));
    m_buttons[Import]->setText(tr("Import"));
    m_buttons[Export]->setText(tr("Export"));
}

void KlPresets::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi();
    QWidget::changeEvent(event);
}

void KlPresets::setDocument(MyImageData* document) { m_document = document; }

int KlPresets::readFile(const QString& path) {
    // The items read from this file are those after first, and only they get the icon.
    const int first = m_list->count();
    const int added = readPresetFile(path, m_prefix, m_list, this);
    for (int i = first; i < m_list->count(); ++i) m_list->item(i)->setIcon(presetIcon());
    return added;
}

void KlPresets::load(const QString& folder, const QString& prefix, const QString& userFolder) {
    m_folder = folder;
    m_userFolder = userFolder;
    m_prefix = prefix;
    // Installed below the user's data folder, both are one folder.
    const bool same = !folder.isEmpty() && !userFolder.isEmpty() &&
                      QFileInfo(folder).canonicalFilePath() ==
                          QFileInfo(userFolder).canonicalFilePath();
    // The installed folder is read first, then the user's. File names go into m_fileNames so that
    // importPresetFile can refuse a file with the same name.
    for (const QString& f : {folder, same ? QString() : userFolder}) {
        // No folder (a missing installation) is no folder to list.
        if (f.isEmpty()) continue;
        const QDir dir(f);
        // No sort order is requested, so the list follows the directory listing's order.
        const QStringList names = dir.entryList({QStringLiteral("*.kvp")}, QDir::Files,
                                                QDir::NoSort);
        for (const QString& name : names) {
            m_fileNames << name;
            m_count += readFile(dir.filePath(name));
        }
    }
}

QString klInstallFolder(bool* found) {
    kl::CRegistry key(kl::KlRegRoot::LocalMachine,
                      "SOFTWARE\\Wow6432Node\\Korvane Labs\\Korvane Mosvel 4\\InstallPath");
    // The empty name selects the key's default value.
    const kl::CRegEntry& value = key[std::string()];
    *found = key.isOpen() && value.exists();
    return *found ? QString::fromStdString(value.text()) : QString();
}

void KlPresets::loadInstalled(const QString& prefix) {
    bool found = false;
    const QString folder = klInstallFolder(&found);
    if (!found) {
        kl::klqTrace("KQ-MainWindow::MainWindow(), no preset folder", "");
        // Nobody could answer the box on a headless run.
        if (!klIsHeadless())
            QMessageBox::information(
                window(), QStringLiteral("Mosvel"),
                QCoreApplication::translate("QObject", "Cannot find preset folder.  Please re-install."),
                QMessageBox::Ok);
    }
    // No separator is inserted between the stored folder and "Presets", and backslashes become
    // forward slashes.
    const QString presets = QString(folder + QStringLiteral("Presets")).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without an installed folder, load gets an empty folder, which it skips.
    load(found ? presets : QString(), prefix);
}

QList<PresetItem*> KlPresets::presets() const {
    QList<PresetItem*> list;
    for (int i = 0; i < m_list->count(); ++i) {
        PresetItem* p = PresetItem::of(m_list->item(i));
        // Hidden items are deleted or replaced presets and are never included.
        if (p && !p->isHidden()) list << p;
    }
    return list;
}

PresetItem* KlPresets::current() const { return PresetItem::of(m_list->currentItem()); }

void KlPresets::generateThumbnails(bool withProgress) {
    // Work is done only when thumbnails are shown, m_thumbsDirty is set and a document is present.
    if (!m_thumbsOn || !m_thumbsDirty || !m_document) return;
    const int w = m_document->width();
    const int h = m_document->height();
    // The reduction factor is the larger ratio of document to view, truncated, with a minimum of
    // 1. For 4000x3000, 3000/180 and 4000/240 are both about 16.7, so the factor is 16.
    int factor = qMax(1, int(qMax(double(h) / kThumbHeight, double(w) / kThumbWidth)));
    std::unique_ptr<QImage> src(m_document->thumbnailSource(kThumbWidth, kThumbHeight, 1, factor));
    // Converted to 32-bit RGB so that toEngine can read each pixel as a QRgb.
    const QImage source = src->convertToFormat(QImage::Format_RGB32);
    src.reset();
    // A null image returns before m_thumbsDirty is cleared, so the next call tries again.
    if (source.isNull()) return;
    const bool wide = m_document->pixelType() == PixRGB16;
    // Wide rows take 6 bytes per pixel. 8-bit rows of 3 bytes per pixel are rounded up to an even
    // length, so width 5 gives 15, rounded up to 16.
    const qint64 stride = wide ? qint64(source.width()) * 6 : (qint64(source.width()) * 3 + 1) / 2 * 2;
    const size_t size = size_t(stride * source.height());
    // One input buffer serves every preset; each run overwrites the output buffer.
    std::vector<uchar> in(size), out(size);
    toEngine(source, wide, in.data(), stride);

    const QList<PresetItem*> items = presets();
    const int count = int(items.size());
    const QString caption = QCoreApplication::translate("QObject", "Generating preset thumbnails ...");
    for (int i = 0; i < count; ++i) {
        PresetItem* preset = items[i];
        // Presets that already have a thumbnail are skipped, so after a save or import only the
        // new ones are computed.
        if (!preset->thumbnail.isNull()) continue;
        // Progress reports i of count before each computed preset; skipped presets report nothing.
        if (withProgress) emit progress(caption, i, count);
        // Each preset starts from the source: a failed run shows it unchanged.
        QImage result = source;
        // Only a return of 1 counts as success and is copied back.
        if (m_document->computeWith(preset->params, in.data(), out.data(), source.width(),
                                    source.height(), stride, 1) == 1)
            fromEngine(out.data(), stride, wide, result);
        // The thumbnail is stored at no more than 240x180, keeping the aspect ratio.
        preset->thumbnail = result.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation);
        // The description becomes the tool tip only once a thumbnail is made.
        preset->setToolTip(preset->description);
    }
    if (withProgress) {
        // A final report of count of count marks completion, and preProcDone follows even when the
        // list is empty.
        if (count > 0) emit progress(caption, count, count);
        emit preProcDone();
    }
    // Cleared once every preset has a thumbnail, including presets whose run failed and which kept
    // the unchanged source.
    m_thumbsDirty = false;
}

void KlPresets::doPresetEntered(QListWidgetItem* item) {
    if (!item) return;
    // Every item is set back to the dark shade and then the entered one is lit, so only one row is
    // highlighted.
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setBackground(QColor(88, 88, 88));
    item->setBackground(QColor(150, 150, 150));
    PresetItem* preset = PresetItem::of(item);
    // Without a thumbnail, the view keeps whatever it showed last.
    if (preset && !preset->thumbnail.isNull()) m_thumb->showThumbnail(preset->thumbnail);
}

void KlPresets::doPresetClicked(QListWidgetItem* item) {
    PresetItem* preset = PresetItem::of(item);
    if (!preset) return;
    emit presetChosen(preset);
    // Only a user's preset can be deleted, so the Delete button follows the clicked preset.
    m_buttons[Delete]->setEnabled(preset->modifiable);
}

bool KlPresets::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Releasing an arrow key that moved the current item both highlights and applies it.
        // Auto-repeat releases are ignored, so holding a key applies a preset only once, at the
        // final release.
        if (event->type() == QEvent::KeyRelease &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && !key->isAutoRepeat()) {
            doPresetEntered(m_list->currentItem());
            doPresetClicked(m_list->currentItem());
        } else if (event->type() == QEvent::KeyPress &&
                   (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            doPresetClicked(m_list->currentItem());
            // Enter is consumed here so that the list does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KlPresets::keyPressEvent(QKeyEvent* event) {
    // Enter that reaches the panel itself, outside the list, also applies the current item.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        doPresetClicked(m_list->currentItem());
    else
        QWidget::keyPressEvent(event);
}

void KlPresets::doToggleThumbview() {
    m_thumbsOn = !m_thumbsOn;
    m_toggle->setText(m_thumbsOn ? tr("Hide") : tr("Show"));
    m_thumb->setVisible(m_thumbsOn);
    // Turning thumbnails on computes any missing ones, with progress reports.
    if (m_thumbsOn) generateThumbnails(true);
    // Saved at once, so the next panel starts in the same state.
    QSettings().setValue(klsettings::kThumbnails, m_thumbsOn);
}

void KlPresets::doSavePreset() {
    if (!m_document) return;
    for (;;) {
        // A fresh dialog each time: a refused name loses what was typed.
        KlSavePresetDialog dialog(this);
        // dialogOpen is true exactly while the dialog runs.
        emit dialogOpen(true);
        const int rc = dialog.exec();
        emit dialogOpen(false);
        if (rc != QDialog::Accepted) return;

        // simplified trims and collapses spaces, so "  a   b " is taken as "a b".
        const QString name = dialog.name().simplified();
        if (name.isEmpty()) {
            klPresetMessage(this, tr("<p>The preset name is empty. Please enter a preset name."));
            continue;
        }
        PresetItem* replaced = nullptr;
        bool predefined = false;
        // Only visible presets are compared, and the first one with the same name decides.
        for (PresetItem* p : presets()) {
            if (p->name != name) continue;
            if (!p->modifiable) {
                predefined = true;
            } else if (klPresetMessage(
                           this,
                           tr("<p>The preset name already exists. Do you want to overwrite it?"),
                           QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::Yes) != QMessageBox::Yes) {
                // Declining the overwrite ends the save without showing the dialog again.
                return;
            } else {
                replaced = p;
            }
            break;
        }
        if (predefined) {
            klPresetMessage(this, tr("<p>The preset name you entered is a predefined preset. "
                                     "Please use another name."));
            continue;
        }

        // Owned here until it joins the list, so a failed write frees it.
        auto preset = std::make_unique<PresetItem>();
        preset->name = name;
        preset->setText(name);
        preset->setIcon(presetIcon());
        preset->creationDate = QDate::currentDate().toString(Qt::ISODate);
        preset->modifiable = true;
        preset->myRating = 1;
        preset->sharedRating = 1;
        preset->category = QStringLiteral("MyKorvane");
        preset->author = dialog.author().simplified();
        preset->authorId = dialog.authorId();
        preset->description = dialog.description();
        preset->goodFor = dialog.goodFor();
        preset->alsoGoodFor = dialog.alsoGoodFor();
        preset->params = m_document->params();
        // The file name is built from the preset name, so "My Preset" is saved as "My_Preset.kvp"
        // in the user's folder, and saving again under the same name writes the same file.
        preset->filePath = m_userFolder + QLatin1Char('/') + klPresetElementName(name) +
                           QStringLiteral(".kvp");
        // The folder may not exist yet on a first save.
        QDir().mkpath(m_userFolder);
        if (!writePresetFile(preset->filePath, *preset)) {
            klPresetMessage(this, tr("<h3>Save Preset Failed</h3><p>Failed to save the preset."));
            return;
        }
        if (replaced) {
            // The new item takes the replaced item's row, and the old one is hidden, so the list
            // keeps its order.
            m_list->insertItem(m_list->row(replaced), preset.release());
            replaced->setHidden(true);
        } else {
            m_list->addItem(preset.release());
        }
        m_thumbsDirty = true;
        // Only the new preset lacks a thumbnail, so only it is computed, with no progress shown.
        generateThumbnails(false);
        return;
    }
}

void KlPresets::doDeletePreset() {
    std::printf("Presets::doDeletePreset called\n");
    std::fflush(stdout);
    PresetItem* preset = current();
    // A hidden item has already been deleted or replaced.
    if (!preset || preset->isHidden()) return;
    if (!preset->modifiable) {
        klPresetMessage(this,
                        tr("<h3>Delete Preset Failed</h3><p>You cannot delete a predefined preset."));
        return;
    }
    // The file is removed first, and the item is hidden only when that succeeded.
    if (!QFile::remove(preset->filePath)) {
        klPresetMessage(this, tr("<h3>Delete Preset Failed</h3><p>Failed to delete the file."),
                        QMessageBox::Ok);
        return;
    }
    preset->setHidden(true);
    // Delete stays off until another user's preset is clicked.
    m_buttons[Delete]->setEnabled(false);
}

void KlPresets::doImportPreset() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Preset File"),
                                                      QDir::homePath(), QStringLiteral("*.kvp"));
    if (!path.isEmpty()) importPresetFile(path);
}

void KlPresets::importPresetFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // The check compares file names only, against the files read by load.
    if (m_fileNames.contains(name)) {
        klPresetMessage(this, tr("<p>The preset file already exists."));
        return;
    }
    const int first = m_list->count();
    // The presets are read from the file the user picked; the copy below is made afterwards.
    m_count += readFile(path);

    // The copy in the user's folder is what the imported presets are from,
    // so deleting one never deletes the file the user picked.
    const QString copy = m_userFolder + QLatin1Char('/') + name;
    // Only the items added by this read are pointed at the copy.
    for (int i = first; i < m_list->count(); ++i)
        if (PresetItem* p = PresetItem::of(m_list->item(i))) p->filePath = copy;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        klFileWarning("Error: Cannot read file ", path, in.errorString());
    } else {
        const QByteArray bytes = in.readAll();
        // The folder may not exist yet.
        QDir().mkpath(m_userFolder);
        QFile out(copy);
        // A failed copy is only warned about, and the imported presets still point at the copy's
        // path.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(bytes) != bytes.size() || !out.flush())
            klFileWarning("Error: Cannot write file ", copy, out.errorString());
    }
    m_thumbsDirty = true;
    // Only the imported presets lack thumbnails, and they are computed without progress.
    generateThumbnails(false);
}

void KlPresets::doExportPreset() {
    // With no preset selected there is nothing to export, and no dialog opens.
    if (!current()) return;
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save File"), QDir::homePath(), tr("Korvane Preset files (*.kvp)"));
    if (!path.isEmpty()) exportPresetTo(path + QStringLiteral(".kvp"));
}

void KlPresets::exportPresetTo(const QString& path) {
    // A failed export is told on the error stream only.
    if (PresetItem* preset = current()) writePresetFile(path, *preset);
}
