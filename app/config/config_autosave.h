#pragma once

#include <QObject>

#include <functional>
#include <string>

class QTimer;

// Saves the configuration about two seconds after the last change of any stored setting, so a
// crash, a power cut or a forced shutdown loses at most the last moments.
//
// Changes come from many places (zone cards, the settings popup, the AUX bar, the remote
// control), so instead of asking each of them to report, a short check compares the text the
// configuration would be written as with the last one seen. A change (re)starts the quiet
// timer; when it runs out, one atomic write takes the whole burst (a volume drag saves once).
// Nothing is written while nothing changed. GUI thread only; the callbacks run on it.
class ConfigAutosave : public QObject
{
    Q_OBJECT

public:
    // The configuration's text now.
    using Snapshot = std::function<std::string()>;
    // Writes the text; false on failure (the callee reports it).
    using Writer = std::function<bool(const std::string &text)>;

    static constexpr int CHECK_MS = 250;
    static constexpr int QUIET_MS = 2000;
    // After a failed write, the next try.
    static constexpr int RETRY_MS = 30000;

    ConfigAutosave(Snapshot snapshot, Writer writer, QObject *parent = nullptr);

    // Takes the current text as what the file holds and starts watching.
    void start();
    // The text was written by someone else (the exit's save): nothing of it is pending.
    void note_saved(const std::string &text);
    // True while a change waits for its write.
    bool pending() const;

private:
    void check();
    void save_now();

    Snapshot _snapshot;
    Writer _writer;
    QTimer *_check = nullptr;
    QTimer *_quiet = nullptr;
    std::string _seen; // the text at the last check
    std::string _saved; // the text the file holds, as far as this program knows
};
