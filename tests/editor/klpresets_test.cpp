// The preset panel in a real window: the folders it reads, picking,
// saving, deleting, importing, exporting and the thumbnails. Message boxes
// and the save dialog are answered as they open.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <deque>
#include <functional>

#include "editor_fixtures.h"
#include "editor_tests.h"
#include "app/mymainwindow.h"
#include "document/klhistory.h"
#include "document/klimproc.h"
#include "panels/klpresetfile.h"
#include "panels/klpresets.h"
#include "klregistry.h"
#include "panels/klsavepresetdialog.h"
#include "panels/klslider.h"
#include "document/myimagedata.h"

using namespace kl;

namespace {

// Answers modal windows in the order they open; each step closes its window.
class ModalAnswers : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    // Steps are taken from the front, one for each newly active modal window; the timer keeps
    // firing while a dialog's exec runs its own event loop, which is how a step reaches a dialog
    // that the code under test is blocked on.
    explicit ModalAnswers(std::initializer_list<Step> steps) : m_steps(steps) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            // m_last stops a window that is still open from getting a second step; as a QPointer
            // it reads null once that window is deleted, so a new window at the same address is
            // still answered.
            if (!w || w == m_last || m_steps.empty()) return;
            m_last = w;
            // Copied before pop_front so the step stays alive while it runs, even when it opens
            // further modal windows that this handler answers again.
            const Step step = m_steps.front();
            m_steps.pop_front();
            step(w);
        });
        m_timer.start(1);
    }
    // Tests check this after the call, so a window that never opened shows up as a failure.
    bool allAnswered() const { return m_steps.empty(); }

private:
    std::deque<Step> m_steps;
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

// A message box: its text goes to texts, then the button is pressed.
ModalAnswers::Step press(QMessageBox::StandardButton button, QStringList* texts) {
    // A window that is not a message box is recorded as a placeholder and closed, so the text
    // comparison fails instead of the run waiting forever; the list pointer must outlive the
    // answers.
    return [=](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        texts->append(box ? box->text() : QStringLiteral("(no message box)"));
        if (box && box->button(button))
            box->button(button)->click();
        else
            w->close();
    };
}

// The save dialog: name typed (what the field shows before is kept in
// shown), then OK; an empty name with cancel presses Cancel.
ModalAnswers::Step saveAs(const QString& name, QStringList* shown = nullptr,
                          bool cancel = false) {
    // A window that is not the save dialog is closed unanswered, so the test can go on.
    return [=](QWidget* w) {
        auto* dialog = qobject_cast<KlSavePresetDialog*>(w);
        if (!dialog) {
            w->close();
            return;
        }
        if (shown) shown->append(dialog->nameEdit()->text());
        dialog->nameEdit()->setText(name);
        // The author is typed with extra spaces so the stored author shows the trimming;
        // saveNewAndOverwrite expects "Test User".
        dialog->authorEdit()->setText(QStringLiteral("  Test   User "));
        // The dialog's slots are called directly rather than through its buttons.
        if (cancel)
            dialog->cancelClicked();
        else
            dialog->okClicked();
    };
}

QByteArray presetXml(const QByteArray& name, int mod, const QByteArray& params) {
    // For example, ("Strong Clean", 0, kStrong) gives <Strong_Clean NAME="Strong Clean" Mod="0"
    // DESCRIPTION="About Strong Clean"><Parameters …/></Strong_Clean>; thumbnails later expects
    // that description as the tool tip.
    return "<" + QByteArray(name).replace(' ', '_') + " NAME=\"" + name + "\" Mod=\"" +
           QByteArray::number(mod) + "\" DESCRIPTION=\"About " + name + "\"><Parameters " +
           params + "/></" + QByteArray(name).replace(' ', '_') + ">";
}

void writeFile(const QString& path, const QByteArray& presets) {
    // Missing parent folders are made first; if the file still cannot be opened, nothing is
    // written and the caller's later checks fail.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    // Every file is one version 4.0.2 product block inside the same wrapper elements.
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><KorvaneLabs><Mosvel Version=\"4.0.2\">" +
            presets + "</Mosvel></KorvaneLabs></root>\n");
}

// Every value unlike the default, so that a value a pick leaves out shows.
const QByteArray kStrong =
    "Reduce_Artifacts=\"1000\" Smooth_Color=\"3000\" Sharpen=\"1500\" Sharp_Radius=\"1200\" "
    "Luma_Noise=\"800\" Color_Noise=\"500\" Clr_Edge_Radius=\"1500\" Edge_Threshold=\"100\" "
    "Saturation=\"1200\" Add_Grain=\"200\"";
// kStrong's values as the window holds them (thousandths; Smooth Color whole).
const piParam kStrongParams{{1.0, 3.0, 1.5, 1.2, 0.8, 0.5, 1.5, 0.1, 1.2, 0.2}};
// Differs from the default line written in writtenText only in Reduce_Artifacts and Smooth_Color,
// so it changes a picture little, which thumbnails relies on.
const QByteArray kLight =
    "Reduce_Artifacts=\"100\" Smooth_Color=\"1000\" Sharpen=\"1000\" Sharp_Radius=\"800\" "
    "Luma_Noise=\"0\" Color_Noise=\"0\" Clr_Edge_Radius=\"500\" Edge_Threshold=\"50\" "
    "Saturation=\"1000\" Add_Grain=\"0\"";

// An installation with two predefined presets and a user folder with one
// preset of the user's, and a shown window over a small picture.
struct PresetWorld {
    // Declared first, so it is destroyed after every other member, including the window.
    QTemporaryDir root;
    // Captured during member initialisation, before the constructor body points the variable into
    // root; a null value means the variable was unset.
    QByteArray oldRegistry = qgetenv("KL_REGISTRY_ROOT");
    QByteArray oldData = qgetenv("XDG_DATA_HOME");
    kltest::TestImage image;
    // Reset at the start of the destructor, before the environment is put back.
    std::unique_ptr<MyMainWindow> window;

    // The registry value set in the constructor points the installation at share/, and the panel
    // is expected to read that folder's Presets.
    QString predefined() const { return root.filePath("share/Presets"); }
    // The user folder lies under the redirected XDG_DATA_HOME.
    QString user() const { return root.filePath("data/korvanemosvel4/Presets"); }

    // 8-bit RGB by default; thumbnails also runs it with 16 bits.
    explicit PresetWorld(int pixelType = PixRGB8) : image(64, 48, pixelType) {
        qputenv("KL_REGISTRY_ROOT", root.filePath("registry").toLocal8Bit());
        qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
        std::string error;
        // Writes the installation path that the window looks up, into the registry redirected
        // under root.
        klRegSetValue(KlRegRoot::LocalMachine,
                      "SOFTWARE\\Wow6432Node\\Korvane Labs\\Korvane Mosvel 4\\InstallPath",
                      CRegEntry::makeText("", root.filePath("share/").toStdString()), &error);
        // Two predefined presets in one file and one user preset in another, so three presets come
        // from two files.
        writeFile(predefined() + "/predef.kvp",
                  presetXml("Strong Clean", 0, kStrong) + presetXml("Light Clean", 0, kLight));
        writeFile(user() + "/Mine.kvp", presetXml("Mine", 1, kLight));
        window = image.window();
        window->resize(1000, 700);
        window->show();
        // Preprocessing is skipped if the window never becomes exposed.
        if (QTest::qWaitForWindowExposed(window.get())) window->doPreProcessing(false);
    }
    ~PresetWorld() {
        window.reset();
        qputenv("KL_REGISTRY_ROOT", oldRegistry);
        qputenv("XDG_DATA_HOME", oldData);
        // qputenv with a null value would leave the variable set but empty, so variables that were
        // unset before are removed here.
        if (oldRegistry.isNull()) qunsetenv("KL_REGISTRY_ROOT");
        if (oldData.isNull()) qunsetenv("XDG_DATA_HOME");
    }

    KlPresets* panel() const { return window->presets(); }
    // Returns the first preset with that name, or null.
    PresetItem* preset(const QString& name) const {
        for (PresetItem* p : panel()->presets())
            if (p->name == name) return p;
        return nullptr;
    }
    QStringList names() const {
        QStringList list;
        for (PresetItem* p : panel()->presets()) list << p->name;
        return list;
    }
    // Makes the item current and then clicks its centre in the viewport, as a user would.
    void pick(const QString& name) {
        QListWidget* list = panel()->list();
        PresetItem* p = preset(name);
        list->setCurrentItem(p);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(p).center());
    }
};

}  // namespace

// Each test builds its own PresetWorld, so its folders, registry and window are fresh.
class TestKlPresets : public QObject {
    Q_OBJECT

private slots:
    // Thumbnails cost engine runs: only the tests about them have them.
    void init() { QSettings().setValue("THUMBVIEW_ON", false); }
    // Clearing every setting after each test undoes THUMBVIEW_ON, leftPanelHidden and anything the
    // panel stored.
    void cleanup() { QSettings().clear(); }
    void panelLayout();
    void readsBothFolders();
    void oneFolderForBoth();
    void pickingApplies();
    void keysPick();
    void saveNewAndOverwrite();
    void saveRefusals();
    void deleting();
    void importing();
    void exporting();
    void fileDialogs();
    void thumbnails_data();
    void thumbnails();
    void thumbnailsWhenPaneOpens();
    void toggleThumbview();
};

void TestKlPresets::panelLayout() {
    PresetWorld world;
    KlPresets* panel = world.panel();
    QStringList texts;
    // Walks the buttons by enum value, which relies on Save to Export being consecutive.
    for (int b = KlPresets::Save; b <= KlPresets::Export; ++b) {
        texts << panel->button(KlPresets::Button(b))->text();
        QVERIFY(!panel->button(KlPresets::Button(b))->icon().isNull());
    }
    QCOMPARE(texts, (QStringList{"Save", "Delete", "Import", "Export"}));
    // Delete starts disabled because nothing is picked yet.
    QVERIFY(!panel->button(KlPresets::Delete)->isEnabled());
    QCOMPARE(panel->toggleButton()->text(), QString("Show"));
    QVERIFY(panel->thumbView()->isHidden());
    QVERIFY(panel->findChild<QLabel*>("m_thumbViewLabel_p"));
    QCOMPARE(panel->list()->width(), 240);
    // The view starts with the picture scaled to fit, one pixel more on the
    // side that does not fit exactly.
    QCOMPARE(panel->thumbView()->label()->pixmap().size(), QSize(240, 180));
    // 100 × 50 is limited by width: 240 wide and 240 × 50 / 100 = 120 high, expected as 121; 30 ×
    // 60 is limited by height: 180 × 30 / 60 = 90 wide, expected as 91. The 64 × 48 picture fits
    // 240 × 180 exactly.
    QCOMPARE(PresetThumb(QImage(100, 50, QImage::Format_RGB32), nullptr).label()->pixmap().size(),
             QSize(240, 121));
    QCOMPARE(PresetThumb(QImage(30, 60, QImage::Format_RGB32), nullptr).label()->pixmap().size(),
             QSize(91, 180));
}

void TestKlPresets::readsBothFolders() {
    PresetWorld world;
    KlPresets* panel = world.panel();
    // folder() is the predefined folder under the installation path, and userFolder() is the one
    // under the data home.
    QCOMPARE(panel->folder(), world.predefined());
    QCOMPARE(panel->userFolder(), world.user());
    // Predefined presets come first, in file order, then the user's.
    QCOMPARE(world.names(), (QStringList{"Strong Clean", "Light Clean", "Mine"}));
    QCOMPARE(panel->presetCount(), 3);
    // One entry for each file read, not for each preset.
    QCOMPARE(panel->fileNames(), (QStringList{"predef.kvp", "Mine.kvp"}));
    QVERIFY(!world.preset("Strong Clean")->modifiable);
    QVERIFY(world.preset("Mine")->modifiable);
    // The user's preset carries an icon.
    QVERIFY(!world.preset("Mine")->icon().isNull());
}

// An installation below the user's data folder lists its presets once.
void TestKlPresets::oneFolderForBoth() {
    QTemporaryDir dir;
    writeFile(dir.filePath("Presets/predef.kvp"), presetXml("Strong Clean", 0, kStrong));
    KlPresets panel(QImage(8, 8, QImage::Format_RGB32), nullptr);
    // The user folder is the same folder written with "/./", so it must be recognised as one path
    // and read once.
    panel.load(dir.filePath("Presets"), "Mosvel", dir.path() + "/./Presets");
    QCOMPARE(panel.presetCount(), 1);
    QCOMPARE(panel.fileNames(), QStringList{"predef.kvp"});
}

void TestKlPresets::pickingApplies() {
    PresetWorld world;
    QSignalSpy previews(world.window->document(), &MyImageData::updateView);
    QSignalSpy history(world.window->document(), &MyImageData::historyStatusChange);
    const piParam& strong = kStrongParams;
    // Precondition: every default differs from the picked preset, so each comparison below proves
    // that the value was applied.
    for (int i = 0; i < KL_PARAM_COUNT; ++i) QVERIFY(world.window->document()->params().p[i] != strong.p[i]);
    world.pick("Strong Clean");
    for (int i = 0; i < KL_PARAM_COUNT; ++i) {
        QCOMPARE(world.window->document()->params().p[i], strong.p[i]);
        QCOMPARE(world.window->slider(i)->value(), strong.p[i]);
    }
    // One pick adds one history change, and bit 0 of its status says there is an entry to undo.
    QCOMPARE(history.count(), 1);
    QCOMPARE(history.at(0).at(0).toInt() & 1, 1);  // an entry to undo
    // The history's current entry is compared byte for byte with the preset's parameters.
    QCOMPARE(std::memcmp(world.window->document()->history()->current(), &strong, sizeof strong),
             0);
    // Waits for the preview so that exactly one update shows for the pick.
    world.window->document()->waitForPreview();
    QCOMPARE(previews.count(), 1);
    // Delete stays disabled for a predefined preset.
    QVERIFY(!world.panel()->button(KlPresets::Delete)->isEnabled());
    // A pick while the original shows brings the preview back.
    world.window->viewButton(0)->click();
    world.pick("Mine");
    QVERIFY(world.window->viewButton(1)->isChecked());
    // Picking the user's preset enables Delete.
    QVERIFY(world.panel()->button(KlPresets::Delete)->isEnabled());
}

void TestKlPresets::keysPick() {
    PresetWorld world;
    QListWidget* list = world.panel()->list();
    list->setFocus();
    // The history spy starts after this line, so only the key presses are counted.
    list->setCurrentRow(0);
    QSignalSpy history(world.window->document(), &MyImageData::historyStatusChange);
    // Moving with Down applies Light Clean at once: its Reduce_Artifacts of 100 is 0.1.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentItem()->text(), QString("Light Clean"));
    QCOMPARE(world.window->document()->params().p[KL_MRA], 0.1);
    // The current row and the other rows get different backgrounds.
    QCOMPARE(list->currentItem()->background().color(), QColor(150, 150, 150));
    QCOMPARE(list->item(0)->background().color(), QColor(88, 88, 88));
    list->setCurrentRow(0);
    // Return on the current row applies it; a count of 2 shows that setCurrentRow alone added no
    // history entry.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(world.window->document()->params().p[KL_MRA], 1.0);
    QCOMPARE(history.count(), 2);
}

void TestKlPresets::saveNewAndOverwrite() {
    PresetWorld world;
    KlPresets* panel = world.panel();
    // Setting the slider and then calling doSliderChange puts 2.5 into the document, which the
    // overwrite check later finds in the file.
    world.window->slider(KL_MSP)->setValue(2.5);
    world.window->doSliderChange(world.window->slider(KL_MSP));
    {
        // Set inside the dialog, so it shows whether the window's keys were off while the save
        // dialog was open.
        bool keysDuringDialog = true;
        const ModalAnswers::Step save = saveAs("Zed  Look ");
        // Wraps the save step so that keysActive is sampled first.
        ModalAnswers answers{[&](QWidget* w) {
            keysDuringDialog = world.window->keysActive();
            save(w);
        }};
        panel->doSavePreset();
        QVERIFY(answers.allAnswered());
        QVERIFY(!keysDuringDialog);
        QVERIFY(world.window->keysActive());
    }
    // The double space and the trailing space are collapsed in the listed name, and the new preset
    // goes last.
    QCOMPARE(world.names(), (QStringList{"Strong Clean", "Light Clean", "Mine", "Zed Look"}));
    PresetItem* zed = world.preset("Zed Look");
    // The file name is the listed name with spaces turned into underscores, in the user folder.
    QCOMPARE(zed->filePath, world.user() + "/Zed_Look.kvp");
    QCOMPARE(zed->author, QString("Test User"));
    QCOMPARE(zed->category, QString("MyKorvane"));
    // The creation date is today's date in ISO form.
    QCOMPARE(zed->creationDate, QDate::currentDate().toString(Qt::ISODate));
    QVERIFY(zed->modifiable);
    QVERIFY(QFile::exists(zed->filePath));

    // Overwriting the user's preset: same file, same place in the list.
    world.window->slider(KL_MRA)->setValue(0.7);
    world.window->doSliderChange(world.window->slider(KL_MRA));
    QStringList texts;
    {
        // Saving under an existing user name asks first, and Yes overwrites.
        ModalAnswers answers{saveAs("Mine"), press(QMessageBox::Yes, &texts)};
        panel->doSavePreset();
        QVERIFY(answers.allAnswered());
    }
    QCOMPARE(texts, QStringList{"<p>The preset name already exists. Do you want to overwrite it?"});
    // Overwriting keeps the list order and the file, and no new file appears.
    QCOMPARE(world.names(), (QStringList{"Strong Clean", "Light Clean", "Mine", "Zed Look"}));
    QCOMPARE(world.preset("Mine")->filePath, world.user() + "/Mine.kvp");
    QCOMPARE(QDir(world.user()).entryList(QDir::Files), (QStringList{"Mine.kvp", "Zed_Look.kvp"}));
    QListWidget reread;
    // Rereading shows both the new 0.7 and the earlier 2.5, so the whole current parameter set is
    // saved.
    QCOMPARE(readPresetFile(world.user() + "/Mine.kvp", "Mosvel", &reread), 1);
    QCOMPARE(PresetItem::of(reread.item(0))->params.p[KL_MRA], 0.7);
    QCOMPARE(PresetItem::of(reread.item(0))->params.p[KL_MSP], 2.5);

    // No keeps the file as it was.
    world.window->slider(KL_MRA)->setValue(0.2);
    world.window->doSliderChange(world.window->slider(KL_MRA));
    {
        // No leaves the file with 0.7, not the 0.2 that is now set.
        ModalAnswers answers{saveAs("Mine"), press(QMessageBox::No, &texts)};
        panel->doSavePreset();
        QVERIFY(answers.allAnswered());
    }
    QListWidget again;
    readPresetFile(world.user() + "/Mine.kvp", "Mosvel", &again);
    QCOMPARE(PresetItem::of(again.item(0))->params.p[KL_MRA], 0.7);
}

void TestKlPresets::saveRefusals() {
    PresetWorld world;
    QStringList texts;
    QStringList shown;
    // All of this comes from one doSavePreset call: each refusal's message is followed by the
    // dialog opening again, until the last opening is cancelled.
    ModalAnswers answers{saveAs("Strong Clean"), press(QMessageBox::Ok, &texts),
                         saveAs("   ", &shown), press(QMessageBox::Ok, &texts),
                         saveAs(QString(), &shown, true)};
    world.panel()->doSavePreset();
    QVERIFY(answers.allAnswered());
    QCOMPARE(texts, (QStringList{"<p>The preset name you entered is a predefined preset. Please "
                                 "use another name.",
                                 "<p>The preset name is empty. Please enter a preset name."}));
    // The dialog comes back empty each time.
    QCOMPARE(shown, (QStringList{"", ""}));
    // Nothing is written, and the list keeps its three presets.
    QVERIFY(!QFile::exists(world.user() + "/Strong_Clean.kvp"));
    QCOMPARE(world.names().size(), 3);
}

void TestKlPresets::deleting() {
    PresetWorld world;
    KlPresets* panel = world.panel();
    QStringList texts;
    world.pick("Strong Clean");
    {
        // A predefined preset cannot be deleted; the message box is the only answer needed.
        ModalAnswers answers{press(QMessageBox::Ok, &texts)};
        panel->doDeletePreset();
        QVERIFY(answers.allAnswered());
    }
    QCOMPARE(texts, QStringList{"<h3>Delete Preset Failed</h3><p>You cannot delete a predefined "
                                "preset."});
    QVERIFY(QFile::exists(world.predefined() + "/predef.kvp"));

    world.pick("Mine");
    QVERIFY(panel->button(KlPresets::Delete)->isEnabled());
    // No answers are queued, so this click is expected to delete without any modal window.
    panel->button(KlPresets::Delete)->click();
    QVERIFY(!QFile::exists(world.user() + "/Mine.kvp"));
    QCOMPARE(world.names(), (QStringList{"Strong Clean", "Light Clean"}));
    // With the picked preset gone, Delete is disabled again.
    QVERIFY(!panel->button(KlPresets::Delete)->isEnabled());
}

void TestKlPresets::importing() {
    PresetWorld world;
    KlPresets* panel = world.panel();
    QTemporaryDir outside;
    // Found at start by its name, although what it holds differs.
    writeFile(outside.filePath("predef.kvp"), presetXml("Other", 1, kStrong));
    QStringList texts;
    {
        ModalAnswers answers{press(QMessageBox::Ok, &texts)};
        panel->importPresetFile(outside.filePath("predef.kvp"));
        QVERIFY(answers.allAnswered());
    }
    QCOMPARE(texts, QStringList{"<p>The preset file already exists."});
    // The refused file adds nothing.
    QCOMPARE(panel->presetCount(), 3);

    const QString fresh = outside.filePath("fresh.kvp");
    writeFile(fresh, presetXml("Fresh", 1, kStrong));
    // Fresh is copied into the user folder and listed last.
    panel->importPresetFile(fresh);
    QCOMPARE(panel->presetCount(), 4);
    QCOMPARE(world.names().last(), QString("Fresh"));
    // The copy is what the preset belongs to: deleting it keeps the original.
    QCOMPARE(world.preset("Fresh")->filePath, world.user() + "/fresh.kvp");
    QVERIFY(QFile::exists(world.user() + "/fresh.kvp"));
    world.pick("Fresh");
    panel->doDeletePreset();
    // The original file outside survives the deletion of the copy.
    QVERIFY(QFile::exists(fresh));
    // The same new file twice in a run is no refusal.
    panel->importPresetFile(fresh);
    QCOMPARE(panel->presetCount(), 5);
    // Only the first refusal produced a message.
    QVERIFY(texts.size() == 1);
}

void TestKlPresets::exporting() {
    PresetWorld world;
    QTemporaryDir outside;
    // Exporting writes the picked preset.
    world.pick("Strong Clean");
    const QString path = outside.filePath("shared.kvp");
    world.panel()->exportPresetTo(path);
    QListWidget list;
    QCOMPARE(readPresetFile(path, "Mosvel", &list), 1);
    // An exported predefined preset imports as the user's.
    QVERIFY(PresetItem::of(list.item(0))->modifiable);
    QCOMPARE(list.item(0)->text(), QString("Strong Clean"));
}

// The file dialogs open in the home folder; an export name gets ".kvp"
// appended even when it has it.
void TestKlPresets::fileDialogs() {
    PresetWorld world;
    QTemporaryDir outside;
    writeFile(outside.filePath("fresh.kvp"), presetXml("Fresh", 1, kStrong));
    QStringList seen;
    // Each step records the dialog's title, starting folder and filters, then selects the path and
    // accepts.
    auto choose = [&](const QString& path) -> ModalAnswers::Step {
        // path is captured by value because the step runs after choose has returned; seen is
        // captured by reference and outlives the answers.
        return [&, path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) {
                w->close();
                return;
            }
            seen << dialog->windowTitle() << dialog->directory().absolutePath()
                 << dialog->nameFilters().join(";");
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        };
    };
    {
        ModalAnswers answers{choose(outside.filePath("fresh.kvp"))};
        world.panel()->doImportPreset();
        QVERIFY(answers.allAnswered());
    }
    QCOMPARE(world.names().last(), QString("Fresh"));
    world.pick("Light Clean");
    {
        ModalAnswers answers{choose(outside.filePath("out.kvp"))};
        world.panel()->doExportPreset();
        QVERIFY(answers.allAnswered());
    }
    QVERIFY(QFile::exists(outside.filePath("out.kvp.kvp")));
    const QString home = QDir::homePath();
    QCOMPARE(seen, (QStringList{"Open Preset File", home, "*.kvp", "Save File", home,
                                "Korvane Preset files (*.kvp)"}));
}

void TestKlPresets::thumbnails_data() {
    QTest::addColumn<int>("pixelType");
    QTest::newRow("8 bits") << int(PixRGB8);
    QTest::newRow("16 bits") << int(PixRGB16);
}

void TestKlPresets::thumbnails() {
    QFETCH(int, pixelType);
    // Set before the world is built, so the panel starts with thumbnails on and marked dirty.
    QSettings().setValue("THUMBVIEW_ON", true);
    PresetWorld world(pixelType);
    KlPresets* panel = world.panel();
    QVERIFY(panel->thumbnailsDirty());
    QSignalSpy done(panel, &KlPresets::preProcDone);
    // generateThumbnails(true) has finished when it returns: preProcDone is counted right after
    // the call.
    panel->generateThumbnails(true);
    QCOMPARE(done.count(), 1);
    QVERIFY(!panel->thumbnailsDirty());
    const QImage strong = world.preset("Strong Clean")->thumbnail;
    const QImage light = world.preset("Light Clean")->thumbnail;
    QCOMPARE(strong.size(), QSize(240, 180));
    QVERIFY(strong != light);
    // The light preset leaves the picture about as it was, at either depth.
    int dec = 1;
    std::unique_ptr<QImage> source(world.window->document()->thumbnailSource(240, 180, 1, dec));
    const QImage a = source->convertToFormat(QImage::Format_RGB32);
    const QImage b = light.convertToFormat(QImage::Format_RGB32);
    double difference = 0;
    // Sums the absolute green difference over 64 × 48 pixels; the mean must stay under 8 per
    // pixel, and the failure message prints it.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            difference += std::abs(qGreen(a.pixel(x, y)) - qGreen(b.pixel(x, y)));
    QVERIFY2(difference / (64 * 48) < 8, qPrintable(QString::number(difference / (64 * 48))));
    // The tool tip is the preset's DESCRIPTION, "About " plus the name, as presetXml wrote it.
    QCOMPARE(world.preset("Strong Clean")->toolTip(), QString("About Strong Clean"));
    // Pointing at a preset shows its thumbnail.
    panel->doPresetEntered(world.preset("Light Clean"));
    QCOMPARE(panel->thumbView()->label()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
             light.convertToFormat(QImage::Format_RGB32));
    // Only new presets are computed after a save.
    {
        // The answers are not checked here; the save dialog is expected to take the step.
        ModalAnswers answers{saveAs("Third")};
        panel->doSavePreset();
    }
    QCOMPARE(world.preset("Strong Clean")->thumbnail, strong);
    QVERIFY(!world.preset("Third")->thumbnail.isNull());
}

// An interactive run computes them when it starts, or once the hidden
// left pane is opened.
void TestKlPresets::thumbnailsWhenPaneOpens() {
    QSettings().setValue("THUMBVIEW_ON", true);
    // With the left pane stored as hidden, an interactive start leaves the thumbnails for later.
    QSettings().setValue("leftPanelHidden", true);
    PresetWorld world;
    QSignalSpy done(world.panel(), &KlPresets::preProcDone);
    world.window->doPreProcessing(true);
    QCOMPARE(done.count(), 0);
    QVERIFY(world.preset("Mine")->thumbnail.isNull());
    // Opening the pane with its arrow computes them, once.
    world.window->arrow(0)->click();
    QCOMPARE(done.count(), 1);
    QVERIFY(!world.preset("Mine")->thumbnail.isNull());
}

void TestKlPresets::toggleThumbview() {
    PresetWorld world;
    KlPresets* panel = world.panel();
    QSignalSpy done(panel, &KlPresets::preProcDone);
    // Thumbnails start off because of init; the first click turns them on, shows the view,
    // computes them once and stores the switch.
    panel->toggleButton()->click();
    QVERIFY(panel->thumbnailsOn());
    QCOMPARE(panel->toggleButton()->text(), QString("Hide"));
    QVERIFY(!panel->thumbView()->isHidden());
    QCOMPARE(done.count(), 1);
    QVERIFY(QSettings().value("THUMBVIEW_ON").toBool());
    // The second click hides the view and stores false.
    panel->toggleButton()->click();
    QCOMPARE(panel->toggleButton()->text(), QString("Show"));
    QVERIFY(panel->thumbView()->isHidden());
    QVERIFY(!QSettings().value("THUMBVIEW_ON").toBool());
}

KL_REGISTER_TEST(TestKlPresets)

// Run by installed_presets_test.sh on a fresh installation (KL_INSTALL_TREE).
class TestInstalledPresets : public QObject {
    Q_OBJECT

private slots:
    void listsPredefinedSet();
};

void TestInstalledPresets::listsPredefinedSet() {
    // KL_INSTALL_TREE is the installation prefix; without it the test is skipped.
    const QString prefix = qEnvironmentVariable("KL_INSTALL_TREE");
    if (prefix.isEmpty()) QSKIP("needs an installation (installed_presets_test.sh)");
    kltest::TestImage image(32, 32);
    auto window = image.window();
    KlPresets* panel = window->presets();
    QCOMPARE(panel->folder(), prefix + "/share/korvanemosvel4/Presets");
    QStringList names;
    for (PresetItem* p : panel->presets()) {
        names << p->name;
        // Every installed preset is predefined, in format 4, with a description and a good-for
        // text; QVERIFY2 names the preset that fails.
        QVERIFY2(!p->modifiable, qPrintable(p->name));
        QCOMPARE(p->formatMajor, 4);
        QVERIFY2(!p->description.isEmpty() && !p->goodFor.isEmpty(), qPrintable(p->name));
    }
    // The six installed presets, in the order the panel lists them.
    QCOMPARE(names, (QStringList{"Heavy JPEG Cleanup", "Medium JPEG Cleanup", "Light JPEG Touch",
                                 "Noisy Phone Photo", "Scanned Print", "Black and White"}));
}

KL_REGISTER_TEST(TestInstalledPresets)

// Run by the test editor_presets_japanese with a Japanese system locale.
class TestPresetButtonsJapanese : public QObject {
    Q_OBJECT

private slots:
    void textOnly();
};

void TestPresetButtonsJapanese::textOnly() {
    // Skipped unless the system locale is Japanese.
    if (QLocale::system().name() != QLatin1String("ja_JP")) QSKIP("needs LC_ALL=ja_JP.UTF-8");
    KlPresets panel(QImage(8, 8, QImage::Format_RGB32), nullptr);
    // Here every button has text but no icon, unlike panelLayout, where each button has an icon.
    for (int b = KlPresets::Save; b <= KlPresets::Export; ++b) {
        QVERIFY(panel.button(KlPresets::Button(b))->icon().isNull());
        QVERIFY(!panel.button(KlPresets::Button(b))->text().isEmpty());
    }
}

KL_REGISTER_TEST(TestPresetButtonsJapanese)
#include "klpresets_test.moc"
