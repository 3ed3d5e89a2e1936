// Renders the user's guide from its Markdown source into a PDF at build
// time, with nothing beyond Qt: QTextDocument reads the Markdown and the
// pictures beside it, QPdfWriter writes A4 pages.
//
//   klguidepdf GUIDE.md OUTPUT.pdf TITLE
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <cstdio>

namespace {

// Loads the pictures named relative to the guide's folder, as wide as the
// text at most, keeping their proportions.
void fitPictures(QTextDocument& doc, const QString& folder, double maxWidth) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QImage picture(folder + QLatin1Char('/') + format.name());
            if (picture.isNull() || picture.width() <= 0) continue;
            doc.addResource(QTextDocument::ImageResource, QUrl(format.name()), picture);
            const double width = qMin(maxWidth, double(picture.width()));
            format.setWidth(width);
            format.setHeight(width * picture.height() / picture.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: klguidepdf GUIDE.md OUTPUT.pdf TITLE\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "klguidepdf: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString folder = QFileInfo(source).absolutePath();
    QTextDocument doc;
    QFont font;
    // Latin text in DejaVu, Japanese in IPA Gothic (scripts/setup.sh).
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("IPAGothic")});
    font.setPointSize(10);
    doc.setDefaultFont(font);
    doc.setMarkdown(QString::fromUtf8(file.readAll()));
    // About the text width of an A4 page at the document's 96 dots an inch.
    fitPictures(doc, folder, 600.0);

    QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
    writer.setTitle(QString::fromUtf8(argv[3]));
    writer.setCreator(QStringLiteral("Korvane Labs"));
    doc.print(&writer);
    if (!QFileInfo(QString::fromLocal8Bit(argv[2])).size()) {
        std::fprintf(stderr, "klguidepdf: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
