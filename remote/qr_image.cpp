/*
 * Encodes text as a QR symbol and paints its dark modules on a white image; a build without the
 * encoder returns a null image instead.
 */
#include "remote/qr_image.h"

#include <QPainter>

#ifdef VELMORA_HAVE_QRCODEGEN
#include <qrcodegen/qrcodegen.hpp>
#endif

#include <stdexcept>

namespace remote {

bool qr_encoder_available()
{
#ifdef VELMORA_HAVE_QRCODEGEN
    return true;
#else
    return false;
#endif
}

QImage qr_image(const QString &text, int label_width)
{
#ifdef VELMORA_HAVE_QRCODEGEN
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    constexpr int quiet = 2;
    try {
        const QByteArray utf8 = text.toUtf8();
        const QrCode code
            = QrCode::encodeSegments(QrSegment::makeSegments(utf8.constData()), QrCode::Ecc::MEDIUM,
                                     QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
        const int modules = code.getSize();
        const int cells = modules + 2 * quiet;
        // Whole-pixel cells keep the image within the label: 25 modules make 29 cells, so a
        // 200-pixel label gets 6-pixel cells and a 174-pixel image. A label with fewer pixels than
        // cells gives 0 and no image.
        const int cell = label_width / cells;
        if (cell < 1)
            return {};
        QImage image(cell * cells, cell * cells, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        for (int row = 0; row < modules; ++row) {
            for (int col = 0; col < modules; ++col) {
                // getModule takes the column first, then the row.
                if (code.getModule(col, row))
                    painter.drawRect((col + quiet) * cell, (row + quiet) * cell, cell, cell);
            }
        }
        return image;
    } catch (const std::exception &) {
        return {}; // longer than the largest symbol holds
    }
#else
    Q_UNUSED(text);
    Q_UNUSED(label_width);
    return {};
#endif
}

} // namespace remote
