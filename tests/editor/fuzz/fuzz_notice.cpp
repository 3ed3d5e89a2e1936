// libFuzzer entry: each input is read as an update notice; a version that
// is read must compare with the current one either way without fault.
#include <QCoreApplication>
#include <QVersionNumber>

#include <cstdint>
#include <cstdlib>

#include "app/klupdatenotice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const KlUpdateNotice notice = klReadUpdateNotice(bytes);
    if (notice.status != KlUpdateNotice::Read &&
        !(notice.version.isEmpty() && notice.downloadAddress.isEmpty() && notice.notes.isEmpty()))
        std::abort();
    if (size > size_t(kUpdateNoticeMaxBytes) && notice.status != KlUpdateNotice::NotXml) std::abort();
    QVersionNumber::compare(QVersionNumber::fromString(notice.version),
                            QVersionNumber::fromString(QStringLiteral("4.0.2")));
    return 0;
}
