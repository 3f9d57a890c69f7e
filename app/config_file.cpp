#include "app/config_file.h"

#include "audio/log_line.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace {

// nlohmann's messages start with their own bracketed id ("[json.exception.parse_error.101] ");
// the log line has its own tag, so the id is dropped.
QString without_exception_id(const char *what)
{
    QString text = QString::fromUtf8(what);
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype end = text.indexOf(QLatin1String("] "));
        if (end > 0)
            text = text.mid(end + 2);
    }
    return text;
}

// A type of its own lets parse() catch it ahead of std::exception, which would match it too, and
// add the level limit to the message.
class TooDeep : public std::runtime_error
{
public:
    TooDeep() : std::runtime_error("nesting deeper than allowed") { }
};

} // namespace

QString ConfigFile::path()
{
    return QDir(app_dir()).filePath(QStringLiteral("config.json"));
}

std::optional<nlohmann::json> ConfigFile::read(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // A directory or a device would fail later or block the read.
    if (!info.isFile()) {
        log_line(QStringLiteral("[Config] %1 is not a file").arg(QDir::toNativeSeparators(path)));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_line(QStringLiteral("[Config] ") + file.errorString());
        return std::nullopt;
    }
    // Reads one byte past the limit to tell a full-sized file from a larger one.
    const QByteArray text = file.read(MAX_SIZE + 1);
    if (file.error() != QFileDevice::NoError) {
        log_line(QStringLiteral("[Config] ") + file.errorString());
        return std::nullopt;
    }
    if (text.size() > MAX_SIZE) {
        log_line(QStringLiteral("[Config] %1 is larger than %2 bytes; ignored")
                     .arg(QDir::toNativeSeparators(path))
                     .arg(MAX_SIZE));
        return std::nullopt;
    }
    QString error;
    auto doc = parse(text, &error);
    if (!doc)
        log_line(QStringLiteral("[Config] ") + error);
    return doc;
}

std::optional<nlohmann::json> ConfigFile::parse(const QByteArray &text, QString *error)
{
    const auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
        // The outermost object or array has depth 0, so depths 0 to 31 pass and the 33rd level
        // throws. Returning false instead would only drop that value and let the parser go on
        // descending.
        if ((event == nlohmann::json::parse_event_t::object_start
             || event == nlohmann::json::parse_event_t::array_start)
            && depth >= MAX_DEPTH)
            throw TooDeep();
        return true;
    };
    try {
        return nlohmann::json::parse(text.constData(), text.constData() + text.size(), limit_depth);
    } catch (const TooDeep &e) {
        if (error)
            *error
                = QStringLiteral("JSON %1 (%2 levels)").arg(QLatin1String(e.what())).arg(MAX_DEPTH);
    } catch (const std::exception &e) {
        if (error)
            *error = without_exception_id(e.what());
    }
    return std::nullopt;
}

bool ConfigFile::write(const QString &path, const std::string &text)
{
    const auto fail = [](const QString &error) {
        log_line(QStringLiteral("[Config] Save error: ") + error);
        return false;
    };
    // The result is not checked because a folder that could not be made shows up as a failed
    // open().
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // A short write, as on a full disk, must not reach commit(), or the cut text would replace the
    // good file.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString error = file.errorString();
        file.cancelWriting();
        return fail(error);
    }
    // Only this step replaces the target; a return before it leaves the old file as it was.
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
