// The display profile: the KL_DISPLAY_ICC file, else the X11 root window's
// _ICC_PROFILE (checked only when the tests run on an X server).
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#ifdef KL_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

#include "editor_tests.h"
#include "document/kldisplayprofile.h"

// Checks both sources klReadDisplayProfile reads. Cleanup removes KL_DISPLAY_ICC after each test
// so rootWindowProperty sees no file named.
class TestKlDisplayProfile : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { qunsetenv("KL_DISPLAY_ICC"); }
    void fileOverride_data();
    void fileOverride();
    void rootWindowProperty();
};

// A file holding bytes gives them back unchanged. An empty file and a path with nothing behind it
// both give an empty array, so neither counts as a profile.
void TestKlDisplayProfile::fileOverride_data() {
    QTest::addColumn<QByteArray>("content");  // null: no such file
    QTest::addColumn<QByteArray>("profile");
    QTest::newRow("a profile file") << QByteArray("acsp profile bytes", 18)
                                    << QByteArray("acsp profile bytes", 18);
    QTest::newRow("an empty file") << QByteArray("") << QByteArray();
    QTest::newRow("no such file") << QByteArray() << QByteArray();
}

void TestKlDisplayProfile::fileOverride() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, profile);
    QTemporaryDir dir;
    const QString path = dir.filePath("display.icc");
    // A null content writes nothing, which makes the "no such file" row. QTemporaryDir deletes the
    // folder and any file in it when the test returns.
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // The variable is set even when no file exists, so the missing row tests a named but absent
    // file rather than an unset variable.
    qputenv("KL_DISPLAY_ICC", QFile::encodeName(path));
    QCOMPARE(klReadDisplayProfile(), profile);
}

// Uses Qt's own X connection to put a 3000-byte property of 8-bit items on the root window. It
// expects the same bytes back, then deletes the property and expects an empty result.
void TestKlDisplayProfile::rootWindowProperty() {
#ifdef KL_HAVE_XCB
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) {
        // Without an X connection, for example on another platform plugin, the reader must still
        // return empty before the test is skipped.
        QVERIFY(klReadDisplayProfile().isEmpty());  // no X11: no profile
        QSKIP("not on an X server");
    }
    // 12 is the length of "_ICC_PROFILE". xcb allocates the reply with malloc, so it is released
    // with std::free once the atom is copied out.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_ICC_PROFILE"), nullptr);
    QVERIFY(atom);
    const xcb_atom_t name = atom->atom;
    std::free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const QByteArray profile(3000, 'p');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, name, XCB_ATOM_CARDINAL, 8,
                        profile.size(), profile.constData());
    // The request is only queued until flushed. Without this the server might not hold the
    // property when it is read back.
    xcb_flush(c);
    QCOMPARE(klReadDisplayProfile(), profile);
    xcb_delete_property(c, root, name);
    xcb_flush(c);
    QVERIFY(klReadDisplayProfile().isEmpty());
#else
    QSKIP("built without X11");
#endif
}

KL_REGISTER_TEST(TestKlDisplayProfile)
#include "kldisplayprofile_test.moc"
