#pragma once

#include <QString>

// A tooltip that shows `text` exactly as written. Qt reads any tooltip that looks like markup as
// rich text (loading the images it names, from local files too), so a tooltip that carries
// outside text (a device or zone name) is passed through here: markup characters are escaped and
// line breaks kept. Empty text stays empty (no tooltip). GUI thread.
QString plain_tooltip(const QString &text);
