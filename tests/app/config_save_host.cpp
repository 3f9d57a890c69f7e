// A small program for the save tests: loads a configuration, changes it and saves it.
//   config_save_host loop PATH   saves in a tight loop (zone names "run N"); prints "ready"
//                                after the first save; runs until killed
//   config_save_host wait PATH   loads, changes zone 0 to "changed 🎵" at volume 0.25, prints
//                                "ready" and waits; SIGTERM or SIGINT saves and exits with 0
#include "app/config/config_exit_watcher.h"
#include "app/config/config_file.h"
#include "app/config/config_loader.h"
#include "app/config/config_saver.h"
#include "audio/engine/audio_engine.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    AudioEngine engine;
    if (const auto doc = ConfigFile::read(path))
        ConfigLoader::pre_load(engine, *doc);

    if (std::strcmp(argv[1], "loop") == 0) {
        for (long n = 0;; ++n) {
            for (int i = 0; i < 4; ++i) {
                engine.zone(i).set_name(QStringLiteral("run %1").arg(n));
                engine.zone(i).volume = float(n % 100) / 100.0f;
            }
            ConfigSaver::save(engine, path);
            if (n == 0) {
                std::puts("ready");
                std::fflush(stdout);
            }
        }
    }

    engine.zone(0).set_name(QStringLiteral("changed 🎵"));
    engine.zone(0).volume = 0.25f;
    ConfigExitWatcher watcher;
    if (!watcher.installed())
        return 3;
    QObject::connect(&watcher, &ConfigExitWatcher::termination_requested, &app, [&](int) {
        ConfigSaver::save(engine, path);
        engine.stop();
        QCoreApplication::quit();
    });
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
