// The preset panel of the editor's left pane: a thumbnail view of what the
// pointed-at preset does to the image, the list of presets, and Save,
// Delete, Import and Export. Picking a preset makes its parameters the
// window's current ones.
//
// Predefined presets come from the installation's preset folder, which a
// user cannot write; the user's own presets are saved into, imported into
// and deleted from a folder of the user's (klUserPresetFolder), read after
// the installation's.
#pragma once

#include <QFrame>
#include <QImage>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class MyImageData;
class PresetItem;

// "$XDG_DATA_HOME/korvanemosvel4/Presets" (by default below ~/.local/share).
QString klUserPresetFolder();

// The installation folder from the machine-wide registry, ending in a
// separator; *found is false (and the text empty) without the key.
QString klInstallFolder(bool* found);

// A sunken frame around one 240 x 180 picture.
class PresetThumb : public QFrame {
    Q_OBJECT

public:
    // Shows source scaled to fit 240 x 180.
    PresetThumb(const QImage& source, QWidget* parent);

    void showThumbnail(const QImage& image);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};

class KlPresets : public QWidget {
    Q_OBJECT

public:
    enum Button { Save, Delete, Import, Export };

    KlPresets(const QImage& source, QWidget* parent);

    // The document whose parameters a saved preset takes and that computes
    // the thumbnails.
    void setDocument(MyImageData* document);
    // Reads every preset file of folder, then of userFolder (the one the
    // panel writes to).
    void load(const QString& folder, const QString& prefix,
              const QString& userFolder = klUserPresetFolder());
    // load() with the installation's "Presets" folder; without the
    // registry's key a box says so (not on a headless run) and only the
    // user's folder is read.
    void loadInstalled(const QString& prefix);
    // Thumbnails of the presets that have none, when thumbnails are on.
    virtual void generateThumbnails(bool withProgress);

    // Import and export without asking for a file.
    void importPresetFile(const QString& path);
    void exportPresetTo(const QString& path);

    QString folder() const { return m_folder; }
    QString userFolder() const { return m_userFolder; }
    QStringList fileNames() const { return m_fileNames; }
    int presetCount() const { return m_count; }
    QListWidget* list() const { return m_list; }
    PresetThumb* thumbView() const { return m_thumb; }
    QPushButton* toggleButton() const { return m_toggle; }
    QPushButton* button(Button which) const { return m_buttons[which]; }
    bool thumbnailsOn() const { return m_thumbsOn; }
    bool thumbnailsDirty() const { return m_thumbsDirty; }
    // The list's visible presets, first to last.
    QList<PresetItem*> presets() const;

signals:
    void preProcDone();
    // Thumbnails being made on the panel's thread: whoever shows the
    // progress may process pending events (never user input).
    void progress(const QString& caption, int done, int total);
    // A preset was clicked: its parameters are to be applied.
    void presetChosen(QListWidgetItem* item);
    // A dialog of the panel opens (true) or closes: keys go to it meanwhile.
    void dialogOpen(bool open);

public slots:
    void doPresetClicked(QListWidgetItem* item);
    void doPresetEntered(QListWidgetItem* item);
    void doToggleThumbview();
    void doSavePreset();
    void doDeletePreset();
    void doImportPreset();
    void doExportPreset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    int readFile(const QString& path);
    PresetItem* current() const;

    QString m_folder;
    QString m_userFolder;
    QString m_prefix;
    QStringList m_fileNames;
    int m_count = 0;
    bool m_thumbsOn = true;
    bool m_thumbsDirty = true;
    MyImageData* m_document = nullptr;
    QListWidget* m_list = nullptr;
    PresetThumb* m_thumb = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_toggle = nullptr;
    QPushButton* m_buttons[4] = {};
};
