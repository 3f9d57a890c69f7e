#include "ui/plain_tooltip.h"

QString plain_tooltip(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Markup that only shows the text: escaped, its spaces and line breaks kept, long lines
    // still wrapped.
    QString body = text.toHtmlEscaped();
    body.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + body + QStringLiteral("</p>");
}
