#include "platform/setup_flag.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace {

const QString KEY = QStringLiteral("setup_done");

} // namespace

namespace setup_flag {

QString store_path()
{
    return QDir(xdg_config_home()).filePath(QStringLiteral("VelmoraPro.conf"));
}

bool is_done()
{
    const QString path = store_path();
    if (!QFileInfo(path).isFile())
        return false;
    const QSettings store(path, QSettings::IniFormat);
    if (store.status() != QSettings::NoError)
        return false;
    const QVariant v = store.value(KEY);
    // An INI value written as plain text reads back as a string; typed values (an integer
    // written as @Variant, say) keep their own type and do not count.
    return v.typeId() == QMetaType::QString && v.toString() == QLatin1String("1");
}

bool mark_done()
{
    const QString path = store_path();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSettings store(path, QSettings::IniFormat);
    store.setValue(KEY, QStringLiteral("1"));
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace setup_flag
