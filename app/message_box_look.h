#pragma once

#include <QMessageBox>
#include <QString>

// The program's own message boxes (the start-up gates, the missing-components warning): modal
// for the whole application, dark card colours, rich text.
void prepare_message_box(QMessageBox &box, const QString &title, QMessageBox::Icon icon);
