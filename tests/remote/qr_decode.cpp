/*
 * Reads a QR code by saving the image as a temporary PNG and running zbarimg on it; a program that
 * cannot be started also ends in the "did not finish" text.
 */
#include "qr_decode.h"

#include <QProcess>
#include <QTemporaryDir>

QString decode_qr(const QImage &image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    if (!image.save(path))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000))
        return QStringLiteral("<zbarimg did not finish>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}
