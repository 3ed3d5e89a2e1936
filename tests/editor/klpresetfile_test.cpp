// Preset files: the format 4 round trip, the older layouts, the version
// rule and what stays after a fault.
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "editor_tests.h"
#include "panels/klpresetfile.h"

using namespace kl;

// Each test writes into its own QTemporaryDir, so no preset file outlives the test that made it.
class TestKlPresetFile : public QObject {
    Q_OBJECT

private slots:
    void roundTrip();
    void writtenText();
    void readFiles_data();
    void readFiles();
    void parseFaultKeepsEarlierPresets();
    void fileFaults();
};

namespace {

// QVERIFY returns from the function it is in, which is why this helper returns void; a failed open
// ends only the helper, though the test is still marked failed.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

PresetItem* at(QListWidget& list, int row) { return PresetItem::of(list.item(row)); }

}  // namespace

void TestKlPresetFile::roundTrip() {
    QTemporaryDir dir;
    PresetItem out;
    // The double space is kept: NAME holds the text as given, and both the name field and the list
    // text come back unchanged.
    out.name = "Soft  Skin";
    out.author = "Ann Lee";
    out.authorId = "ann";
    out.webUrl = "https://example.invalid/ann";
    // Markup characters and quotes in the description must survive the attribute escaping on the
    // way out and back.
    out.description = "Gentle <clean> & \"quiet\"";
    out.seqNum = 7;
    out.modifiable = false;  // a predefined preset exports as the user's
    out.thumbUrl = "thumb.png";
    out.creationDate = "2026-12-13";
    out.goodFor = "People and Animals";
    out.alsoGoodFor = "Flowers and Plants";
    out.myRating = 3;
    out.sharedRating = 4;
    out.category = "MyKorvane";
    const double values[KL_PARAM_COUNT] = {0.8, 2.999, 3.25, 1.2, 0.05, 0.4, 2.5, 0.125, 1.5, 1};
    for (int i = 0; i < KL_PARAM_COUNT; ++i) out.params.p[i] = values[i];
    const QString path = dir.filePath("soft.kvp");
    QVERIFY(writePresetFile(path, out));

    QListWidget list;
    // The product name selects which block of the file is read; one preset is expected from it.
    QCOMPARE(readPresetFile(path, "Mosvel", &list), 1);
    PresetItem* in = at(list, 0);
    QVERIFY(in);
    QCOMPARE(in->name, out.name);
    QCOMPARE(in->text(), out.name);
    QCOMPARE(in->author, out.author);
    QCOMPARE(in->authorId, out.authorId);
    QCOMPARE(in->webUrl, out.webUrl);
    QCOMPARE(in->description, out.description);
    QCOMPARE(in->seqNum, 7);
    QVERIFY(in->modifiable);
    // The thumbnail path is not carried back by the reader.
    QCOMPARE(in->thumbUrl, QString());
    QCOMPARE(in->creationDate, out.creationDate);
    QCOMPARE(in->goodFor, out.goodFor);
    QCOMPARE(in->alsoGoodFor, QString());  // written, not read back
    QCOMPARE(in->myRating, 3);
    QCOMPARE(in->sharedRating, 4);
    QCOMPARE(in->category, out.category);
    // Presets written now read back as format 4.0.
    QCOMPARE(in->formatMajor, 4);
    QCOMPARE(in->formatMinor, 0);
    QCOMPARE(in->filePath, path);
    // Every parameter comes back as written except Smooth Color (KL_MCM), which is expected as the
    // whole number 2.0 whatever its written value.
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        QCOMPARE(in->params.p[i], i == KL_MCM ? 2.0 : values[i]);
}

// The layout itself: element names, attribute order, thousandths.
void TestKlPresetFile::writtenText() {
    QTemporaryDir dir;
    PresetItem out;
    // Leading, trailing and repeated spaces show how the element name is made: " Old   Film "
    // becomes Old_Film, while NAME keeps the text as it is.
    out.name = " Old   Film ";
    // The defaults plus one change, so the Parameters line shows the default thousandths and 0.8
    // written as 800.
    out.params = klDefaultParams();
    out.params.p[KL_MRA] = 0.8;
    // A thumbnail path set here is still written as an empty THUMBURL.
    out.thumbUrl = "x";
    const QString path = dir.filePath("a.kvp");
    QVERIFY(writePresetFile(path, out));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"));
    QVERIFY(text.contains("<KorvaneLabs>\n"));
    QVERIFY(text.contains("<Mosvel Version=\"4.0.2\">\n"));
    QVERIFY(text.contains(
        "<Old_Film NAME=\" Old   Film \" AUTHOR=\"\" AuthorID=\"\" WEBURL=\"\" DESCRIPTION=\"\" "
        "SEQNUM=\"0\" Mod=\"1\" THUMBURL=\"\" CreationDate=\"\" GoodFor=\"\" AlsoGoodFor=\"\" "
        "MyRating=\"0\" SharedRating=\"0\" CATEGORY=\"\">"));
    // Values are written as whole thousandths: 0.8 gives 800, and the default Smooth Color gives
    // 2000.
    QVERIFY(text.contains(
        "<Parameters Reduce_Artifacts=\"800\" Smooth_Color=\"2000\" Sharpen=\"1000\" "
        "Sharp_Radius=\"800\" Luma_Noise=\"0\" Color_Noise=\"0\" Clr_Edge_Radius=\"500\" "
        "Edge_Threshold=\"50\" Saturation=\"1000\" Add_Grain=\"0\"/>"));
    QVERIFY(text.trimmed().endsWith("</root>"));
}

void TestKlPresetFile::readFiles_data() {
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("added");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("major");  // of the first preset
    QTest::addColumn<int>("minor");
    QTest::addColumn<double>("mra");  // of the first preset
    QTest::addColumn<double>("mcm");
    QTest::addColumn<bool>("refused");

    // The older layout has no NAME and no Parameters element; the values are three-letter
    // attributes in thousandths on the preset element, and the element name's underscores become
    // spaces in the list name.
    const QByteArray old =
        "<Old_Style_Look AUTHOR=\"Bo\" DESCRIPTION=\"d\" Mod=\"0\" MRA=\"600\" MCM=\"2999\" "
        "MSP=\"1500\" MRD=\"800\" MNS=\"0\" ACB=\"0\" AER=\"500\" AEC=\"50\" AST=\"1000\" "
        "MAG=\"0\"/>";
    // The format 4 layout with only two parameters given.
    const QByteArray four =
        "<Clean NAME=\"Clean\" Mod=\"0\"><Parameters Reduce_Artifacts=\"300\" "
        "Smooth_Color=\"1000\"/></Clean>";
    // The minor number is the second character: "3.1" gives 0.
    QTest::newRow("format 3") << "<root><KorvaneLabs><Mosvel Version=\"3.1\">" + old +
                                     "</Mosvel></KorvaneLabs></root>"
                              << 1 << QStringList{"Old Style Look"} << 3 << 0 << 0.6 << 2.0
                              << false;
    // The expected major number is the first character of the version, so "10.0" reads as 1 and
    // takes the older layout.
    QTest::newRow("10.0 reads as format 1")
        << "<root><KorvaneLabs><Mosvel Version=\"10.0\">" + old + "</Mosvel></KorvaneLabs></root>"
        << 1 << QStringList{"Old Style Look"} << 1 << 0 << 0.6 << 2.0 << false;
    // Each product block is read with its own version: the first block's preset uses the format 4
    // layout, the second block's preset the older one.
    QTest::newRow("two product blocks")
        << "<root><KorvaneLabs><Mosvel Version=\"4.0.2\">" + four +
               "</Mosvel></KorvaneLabs><KorvaneLabs><Mosvel Version=\"2.0\">" + old +
               "</Mosvel></KorvaneLabs></root>"
        << 2 << QStringList{"Clean", "Old Style Look"} << 4 << 0 << 0.3 << 1.0 << false;
    // A major number of 0 is refused: nothing is added and the format message is reported.
    QTest::newRow("0.9 refused")
        << "<root><KorvaneLabs><Mosvel Version=\"0.9\">" + four + "</Mosvel></KorvaneLabs></root>"
        << 0 << QStringList{} << 0 << 0 << 0.0 << 0.0 << true;
    // Presets of an earlier block stay in the list.
    QTest::newRow("0.9 after a good block")
        << "<root><Mosvel Version=\"4.0.2\">" + four + "</Mosvel><Mosvel Version=\"0.9\">" + old +
               "</Mosvel></root>"
        << 0 << QStringList{"Clean"} << 4 << 0 << 0.3 << 1.0 << true;
    // A block named for another product is skipped without a warning, so nothing is added.
    QTest::newRow("other product")
        << "<root><KorvaneLabs><Hush Version=\"4.0.2\">" + four + "</Hush></KorvaneLabs></root>"
        << 0 << QStringList{} << 0 << 0 << 0.0 << 0.0 << false;
    // A preset element with no attributes and no Parameters still gives one item, with an empty
    // name and zero values; the product element is also found directly under root.
    QTest::newRow("missing parameters and attributes")
        << QByteArray("<root><Mosvel Version=\"4.0\"><Bare/></Mosvel></root>") << 1
        << QStringList{""} << 4 << 0 << 0.0 << 0.0 << false;
}

void TestKlPresetFile::readFiles() {
    QFETCH(QByteArray, xml);
    QFETCH(int, added);
    QFETCH(QStringList, names);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(double, mra);
    QFETCH(double, mcm);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.kvp");
    // The declaration is put in front here so that each row holds only the element tree.
    writeText(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml);
    // A headless run cannot show the box: the text goes to the error stream.
    if (refused) QTest::ignoreMessage(QtWarningMsg, qPrintable(klPresetFormatMessage()));
    QListWidget list;
    // The returned count is checked apart from the list: the refused row that follows a good block
    // expects 0 while "Clean" stays listed.
    QCOMPARE(readPresetFile(path, "Mosvel", &list), added);
    QStringList read;
    for (int i = 0; i < list.count(); ++i) read << list.item(i)->text();
    QCOMPARE(read, names);
    // Rows that add nothing have no first preset to check.
    if (names.isEmpty()) return;
    PresetItem* first = at(list, 0);
    QCOMPARE(first->formatMajor, major);
    QCOMPARE(first->formatMinor, minor);
    QCOMPARE(first->params.p[KL_MRA], mra);
    QCOMPARE(first->params.p[KL_MCM], mcm);
    QCOMPARE(first->filePath, path);
    // Only the older-layout rows check what that layout carries: AUTHOR, DESCRIPTION, MSP="1500"
    // read as 1.5, and Mod="0" read as not modifiable.
    if (major < 4) {
        QCOMPARE(first->author, QString("Bo"));
        QCOMPARE(first->description, QString("d"));
        QCOMPARE(first->params.p[KL_MSP], 1.5);
        QVERIFY(!first->modifiable);
    }
}

void TestKlPresetFile::parseFaultKeepsEarlierPresets() {
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.kvp");
    // Three leaves its Parameters element open, so the XML parser fails after One and Two are
    // complete.
    writeText(path,
              "<?xml version=\"1.0\"?><root><Mosvel Version=\"4.0.2\">"
              "<One NAME=\"One\"><Parameters Reduce_Artifacts=\"100\"/></One>"
              "<Two NAME=\"Two\"><Parameters Reduce_Artifacts=\"200\"/></Two>"
              "<Three NAME=\"Three\"><Parameters Reduce_Artifacts=\"300\"></Three>"
              "</Mosvel></root>");
    // The warning names the file and then gives the parser's own text, which is matched loosely
    // with .+.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Error: Failed to parse file " +
                                            QRegularExpression::escape(path) + ": .+"));
    QListWidget list;
    // The two complete presets stay and are counted; Two's 200 thousandths read as 0.2.
    QCOMPARE(readPresetFile(path, "Mosvel", &list), 2);
    QCOMPARE(list.count(), 2);
    QCOMPARE(at(list, 1)->params.p[KL_MRA], 0.2);
}

void TestKlPresetFile::fileFaults() {
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.kvp");
    // A missing file yields 0 presets and a warning that names the path.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Error: Cannot read file " +
                                            QRegularExpression::escape(missing) + ": .+"));
    QListWidget list;
    QCOMPARE(readPresetFile(missing, "Mosvel", &list), 0);

    // The folder does not exist, so opening for writing fails and writePresetFile returns false
    // with a warning.
    const QString unwritable = dir.filePath("no/such/folder.kvp");
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Error: Cannot write file " +
                                            QRegularExpression::escape(unwritable) + ": .+"));
    PresetItem preset;
    preset.name = "A";
    QVERIFY(!writePresetFile(unwritable, preset));
}

KL_REGISTER_TEST(TestKlPresetFile)
#include "klpresetfile_test.moc"
