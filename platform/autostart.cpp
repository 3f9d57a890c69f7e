#include "platform/autostart.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace {

#ifdef Q_OS_WIN
const QString RUN_KEY
    = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
#endif
const QString VALUE_NAME = QStringLiteral("Velmora");
#ifndef Q_OS_WIN
const QString BUILD_TREE_ENTRY = QStringLiteral("velmora.desktop");

// Every name the entry may have had: an installation's and a build tree's.
QStringList entry_paths()
{
    const QDir dir(QDir(xdg_config_home()).filePath(QStringLiteral("autostart")));
    return {dir.filePath(autostart::INSTALLED_ENTRY), dir.filePath(BUILD_TREE_ENTRY)};
}
#endif

} // namespace

namespace autostart {

QString launch_command(const QString &executable)
{
#ifdef Q_OS_WIN
    // Windows paths cannot hold a double quote.
    return QLatin1Char('"') + QDir::toNativeSeparators(executable) + QLatin1Char('"');
#else
    if (executable.isEmpty())
        return {};
    QString quoted = QStringLiteral("\"");
    for (const QChar ch : executable) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            return {}; // a key-file value is one line; no escape makes a launcher accept these
        // Inside a quoted Exec argument these four are backslash-escaped; "%" starts a field
        // code and is doubled.
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$')
            || ch == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (ch == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += ch;
    }
    quoted += QLatin1Char('"');
    // The key file's own string escaping comes on top: every backslash is doubled.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return quoted;
#endif
}

QString desktop_entry(const QString &executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velmora\n"
                          "Comment=Sends the computer's audio to up to four output zones\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(launch_command(executable));
}

#ifdef Q_OS_WIN

QString entry_path()
{
    return RUN_KEY + QLatin1Char('\\') + VALUE_NAME;
}

bool is_enabled()
{
    const QSettings run(RUN_KEY, QSettings::NativeFormat);
    return run.status() == QSettings::NoError && run.contains(VALUE_NAME);
}

bool set_enabled(bool enable, const QString &executable)
{
    QSettings run(RUN_KEY, QSettings::NativeFormat);
    if (enable)
        run.setValue(VALUE_NAME, launch_command(executable));
    else
        run.remove(VALUE_NAME);
    run.sync();
    return run.status() == QSettings::NoError;
}

#else

QString entry_name_for(const QString &exe_dir)
{
    const QString installed
        = QDir(exe_dir).filePath(QStringLiteral("../share/applications/") + INSTALLED_ENTRY);
    return QFileInfo::exists(installed) ? INSTALLED_ENTRY : BUILD_TREE_ENTRY;
}

QString entry_path()
{
    return QDir(xdg_config_home())
        .filePath(QStringLiteral("autostart/") + entry_name_for(executable_dir()));
}

bool is_enabled()
{
    for (const QString &path : entry_paths())
        if (QFileInfo::exists(path))
            return true;
    return false;
}

bool set_enabled(bool enable, const QString &executable)
{
    const QString path = entry_path();
    // A switch from a build tree to an installation (or back) leaves no second entry behind.
    for (const QString &other : entry_paths())
        if (other != path && QFileInfo::exists(other) && !QFile::remove(other))
            return false;
    if (!enable)
        return !QFileInfo::exists(path) || QFile::remove(path);

    if (launch_command(executable).isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = desktop_entry(executable).toUtf8();
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

#endif

bool set_enabled(bool enable)
{
    return set_enabled(enable, QCoreApplication::applicationFilePath());
}

} // namespace autostart
