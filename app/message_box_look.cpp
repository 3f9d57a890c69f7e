/*
 * Gives a caller's message box the common look; its text is then read as HTML, so literal text
 * needs escaping first.
 */
#include "app/message_box_look.h"

#include "ui/theme.h"

void prepare_message_box(QMessageBox &box, const QString &title, QMessageBox::Icon icon)
{
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(title);
    box.setIcon(icon);
    box.setStyleSheet(
        QStringLiteral("QWidget { background: %1; color: %2; }").arg(theme::CARD, theme::TEXT));
    box.setTextFormat(Qt::RichText);
}
