#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Reading and writing config.json as a whole. Every failure is reported as one "[Config] " line
// and never thrown: a configuration problem must not stop the program. GUI thread (or any one
// thread at a time).
class ConfigFile
{
public:
    // A real file is a few kilobytes; anything past these limits is refused unparsed, so a
    // hostile file cannot exhaust memory or the stack.
    static constexpr qint64 MAX_SIZE = 1024 * 1024;
    static constexpr int MAX_DEPTH = 32;

    // "config.json" in the application folder.
    static QString path();

    // The parsed document at `path`. A missing file: nullopt, silently. A file that cannot be
    // read, is too large or is not valid JSON: prints "[Config] {error}" and returns nullopt.
    static std::optional<nlohmann::json> read(const QString &path);

    // Parses UTF-8 JSON text (a leading byte order mark is allowed). On failure returns nullopt
    // and, when `error` is given, a one-line description.
    static std::optional<nlohmann::json> parse(const QByteArray &text, QString *error = nullptr);

    // Replaces the file atomically with `text` (a temporary file, synced, then renamed), so a
    // crash or kill mid-write leaves the old file or the new one, never a mix. Creates the
    // folder when missing. On failure prints "[Config] Save error: {error}" and returns false.
    static bool write(const QString &path, const std::string &text);
};
