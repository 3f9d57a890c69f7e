#include "app/config/config_file.h"

#include "audio/base/log_line.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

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

namespace {

// One reading of the file: the document, or why there is none. `usable` is false only for a
// file that exists and holds something that cannot be used.
struct Reading
{
    std::optional<nlohmann::json> doc;
    QString error;
    bool usable = true;
};

Reading read_file(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // A directory or a device would fail later or block the read.
    if (!info.isFile())
        return {std::nullopt,
                QStringLiteral("%1 is not a file").arg(QDir::toNativeSeparators(path)), false};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString(), false};
    // Reads one byte past the limit to tell a full-sized file from a larger one.
    const QByteArray bytes = file.read(ConfigFile::MAX_SIZE + 1);
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, file.errorString(), false};
    if (bytes.size() > ConfigFile::MAX_SIZE)
        return {std::nullopt,
                QStringLiteral("%1 is larger than %2 bytes; ignored")
                    .arg(QDir::toNativeSeparators(path))
                    .arg(ConfigFile::MAX_SIZE),
                false};
    if (bytes.trimmed().isEmpty())
        return {std::nullopt, QStringLiteral("%1 is empty").arg(QDir::toNativeSeparators(path)),
                true};
    Reading reading;
    reading.doc = ConfigFile::parse(ConfigFile::as_utf8(bytes), &reading.error);
    reading.usable = reading.doc.has_value();
    return reading;
}

} // namespace

std::optional<nlohmann::json> ConfigFile::read(const QString &path)
{
    Reading reading = read_file(path);
    if (!reading.error.isEmpty())
        log_line(QStringLiteral("[Config] ") + reading.error);
    return std::move(reading.doc);
}

ConfigFile::Loaded ConfigFile::load(const QString &path)
{
    Reading reading = read_file(path);
    if (reading.doc && !reading.doc->is_object()) {
        reading.error = QStringLiteral("The file does not hold a JSON object");
        reading.doc.reset();
        reading.usable = false;
    }
    if (!reading.error.isEmpty())
        log_line(QStringLiteral("[Config] ") + reading.error);
    Loaded loaded;
    loaded.doc = std::move(reading.doc);
    if (reading.usable)
        return loaded;
    loaded.kept_as = keep_aside(path);
    loaded.may_replace = !loaded.kept_as.isEmpty();
    if (loaded.may_replace)
        log_line(QStringLiteral("[Config] The unusable file is kept as %1")
                     .arg(QDir::toNativeSeparators(loaded.kept_as)));
    else
        log_line(QStringLiteral("[Config] %1 could not be copied aside; it is left as it is and "
                                "settings are not saved over it")
                     .arg(QDir::toNativeSeparators(path)));
    return loaded;
}

QString ConfigFile::keep_aside(const QString &path, const QDateTime &now)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    const QString stem
        = QStringLiteral("config.unreadable-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // QFile::copy never replaces an existing file, so a taken name moves on to the next one.
    for (int n = 1; n <= 100; ++n) {
        const QString name = n == 1 ? stem + QStringLiteral(".json")
                                    : QStringLiteral("%1-%2.json").arg(stem).arg(n);
        const QString copy = folder.filePath(name);
        if (QFileInfo::exists(copy))
            continue;
        return QFile::copy(path, copy) ? copy : QString();
    }
    return {};
}

QByteArray ConfigFile::as_utf8(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = utf8(bytes);
    if (!utf8.hasError())
        return bytes;
    QStringDecoder cp1252("windows-1252");
    if (!cp1252.isValid())
        return bytes;
    return QString(cp1252(bytes)).toUtf8();
}

std::optional<nlohmann::json> ConfigFile::parse(const QByteArray &text, QString *error)
{
    const auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString error = file.errorString();
        file.cancelWriting();
        return fail(error);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
