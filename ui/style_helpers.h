#pragma once

#include <QColor>
#include <QLatin1String>
#include <QString>

namespace ui_style {

// A palette colour ("#rrggbb") at `alpha` (0-255), written as a style-sheet rgba().
inline QString with_alpha(const char *hex, int alpha)
{
    const QColor c {QLatin1String(hex)};
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(alpha);
}

} // namespace ui_style
