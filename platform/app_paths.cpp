/*
 * Works out where the program keeps its settings and finds its data and user guide. Settings
 * follow environment variables; data and guide follow the executable's place, with one layout for
 * an installed "bin" directory and another for a self-contained folder. Nothing is cached, so each
 * call reads the environment or file system again.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cstdlib>

namespace {

// An unset variable gives an empty string, so callers treat unset and empty alike.
QString env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

} // namespace

// The first non-empty value wins. With only `home` set to "/home/a", the result is
// "/home/a/.config/Velmora".
QString app_dir_for(const QString &appdata, const QString &xdg_config_home, const QString &home,
                    const QString &exe_dir)
{
    if (!appdata.isEmpty())
        return QDir(appdata).filePath(QStringLiteral("Velmora"));
    if (!xdg_config_home.isEmpty())
        return QDir(xdg_config_home).filePath(QStringLiteral("Velmora"));
    if (!home.isEmpty())
        return QDir(home).filePath(QStringLiteral(".config/Velmora"));
    return QDir(exe_dir).filePath(QStringLiteral("Velmora"));
}

QString executable_dir()
{
    // Works before any QCoreApplication exists, unlike QCoreApplication::applicationDirPath().
    char buf[4096];
    // readlink adds no terminating zero, so the length is passed on below. On failure the current
    // directory stands in.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return QDir::currentPath();
    return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath();
}

// "/usr/bin" gives "/usr/share/velmora" if that directory exists; otherwise the result is empty,
// which callers read as "not installed".
QString installed_data_dir_for(const QString &exe_dir)
{
    const QDir bin(exe_dir);
    if (bin.dirName() != QLatin1String("bin"))
        return {};
    const QString data = QDir::cleanPath(bin.filePath(QStringLiteral("../share/velmora")));
    return QFileInfo(data).isDir() ? data : QString();
}

QString data_dir()
{
    const QString exe = executable_dir();
    const QString installed = installed_data_dir_for(exe);
    return installed.isEmpty() ? exe : installed;
}

QString user_guide_path()
{
    const QString exe = executable_dir();
    if (installed_data_dir_for(exe).isEmpty())
        return QDir(exe).filePath(QStringLiteral("docs/user-guide.html"));
    return QDir::cleanPath(
        QDir(exe).filePath(QStringLiteral("../share/doc/velmora/user-guide.html")));
}

QString app_dir()
{
    return app_dir_for(env("APPDATA"), env("XDG_CONFIG_HOME"), env("HOME"), executable_dir());
}

bool ensure_app_dir()
{
    return QDir().mkpath(app_dir());
}

QString xdg_config_home()
{
    const QString x = env("XDG_CONFIG_HOME");
    if (!x.isEmpty())
        return x;
    return QDir(env("HOME")).filePath(QStringLiteral(".config"));
}
