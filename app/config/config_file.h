#pragma once

#include <QByteArray>
#include <QDateTime>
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
    // Text that is not UTF-8 is read as Windows-1252 (see as_utf8).
    static std::optional<nlohmann::json> read(const QString &path);

    // What load() found.
    struct Loaded
    {
        // The document to apply (a JSON object); nullopt: every setting keeps its initial value.
        std::optional<nlohmann::json> doc;
        // False while an unusable file could not be copied aside: it must not be replaced.
        bool may_replace = true;
        // The copy made of an unusable file; empty when none was made.
        QString kept_as;
    };

    // read(), and for a file that exists but cannot be used (unreadable, damaged, not a JSON
    // object; an empty file holds nothing and is not kept) a copy beside it made by
    // keep_aside, named in one "[Config] " line, before anything may replace it.
    static Loaded load(const QString &path);

    // Copies `path` byte for byte to "config.unreadable-YYYYMMDD-HHMMSS.json" (local time
    // `now`) in its folder; an existing copy is never overwritten (a "-2", "-3"... suffix is
    // added instead). Returns the copy's path, or an empty string on failure.
    static QString keep_aside(const QString &path,
                              const QDateTime &now = QDateTime::currentDateTime());

    // The file's text as UTF-8: valid UTF-8 as it is; anything else read as Windows-1252, the
    // code page older writers used (this program always writes plain ASCII).
    static QByteArray as_utf8(const QByteArray &bytes);

    // Parses UTF-8 JSON text (a leading byte order mark is allowed). On failure returns nullopt
    // and, when `error` is given, a one-line description.
    static std::optional<nlohmann::json> parse(const QByteArray &text, QString *error = nullptr);

    // Replaces the file atomically with `text` (a temporary file, synced, then renamed), so a
    // crash or kill mid-write leaves the old file or the new one, never a mix. Creates the
    // folder when missing. On failure prints "[Config] Save error: {error}" and returns false.
    static bool write(const QString &path, const std::string &text);
};
