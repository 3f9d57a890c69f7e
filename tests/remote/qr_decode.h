#pragma once

#include <QImage>
#include <QString>

// The text of the QR code in `image`, read by the real decoder (zbarimg), or a text in angle
// brackets saying why there is none.
QString decode_qr(const QImage &image);
