/*
 * Finds packaged files under the data folder, or under a replacement folder when one is set, and
 * loads logos from there.
 */
#include "ui/resources.h"

#include "platform/app_paths.h"

#include <QDir>

namespace resources {

namespace {
QString g_resource_dir; // empty: the program's data folder
} // namespace

void detail::set_resource_dir(const QString &dir)
{
    g_resource_dir = dir;
}

QString resource_dir()
{
    return g_resource_dir.isEmpty() ? data_dir() : g_resource_dir;
}

QString _resource(const QString &relative)
{
    return QDir(resource_dir()).absoluteFilePath(relative);
}

QPixmap _logo_pixmap(const QString &file_name, int width, int height)
{
    QPixmap pix(_resource(QStringLiteral("Logos/") + file_name));
    if (pix.isNull())
        return pix;
    if (height == -1)
        return pix.scaledToWidth(width, Qt::SmoothTransformation);
    // A 400 × 100 image asked to fit 200 × 30 becomes 120 × 30.
    return pix.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace resources
