#pragma once

#include <QImage>
#include <QString>

namespace remote {

// Whether this build has a QR encoder.
bool qr_encoder_available();

// The QR code of `text` at error-correction level M in the smallest version that holds it (no
// automatic raise of the level), with a light quiet zone of 2 modules on every side, drawn for
// a label `label_width` pixels wide: each cell is label_width / cells-across whole pixels, black
// squares on white. A null image without an encoder or when the text does not fit.
QImage qr_image(const QString &text, int label_width);

} // namespace remote
