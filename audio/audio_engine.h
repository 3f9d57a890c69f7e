#pragma once

#include "audio/device_info.h"
#include "audio/mic_channel.h"
#include "audio/zone_player.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class BandAnalyser;

// The audio side's heart: owns the four zones for the life of the process, captures the capture
// source on its "loopback" thread, brings every block to 48000 Hz, hands it to the zones and
// reports levels and an 80-band spectrum.
//
// Threads: every public operation runs on the GUI thread. The signals are emitted on worker
// threads (the capture thread; AUX capture threads for level indices 4 and 5), so receivers must
// be connected queued (the default for receivers living on the GUI thread). Workers hold no
// pointer into the GUI.
class AudioEngine : public QObject
{
    Q_OBJECT

public:
    explicit AudioEngine(QObject *parent = nullptr);
    // Stops everything and waits for the capture thread to leave the engine.
    ~AudioEngine() override;

    // The four output zones, idx 0-3; never replaced.
    std::array<std::unique_ptr<ZonePlayer>, 4> zones;
    ZonePlayer &zone(int i) { return *zones.at(std::size_t(i)); }
    // The four zones as plain pointers, in zone order (for the widgets and the remote control).
    std::vector<ZonePlayer *> zone_list() const;

    // The device listings of the endpoint layer (empty when it is missing or fails).
    static DeviceList get_speakers();
    static DeviceList get_microphones();

    // Marks the engine running and starts each zone (zones with a device open their output).
    // Capture is not started here: the loader calls _restart_loopback() afterwards.
    void start();
    // Marks the engine stopped, ends capture and stops every zone. Waits for no thread.
    void stop();
    bool running() const { return m_running.load(); }

    // The capture source (a speaker id); empty = none.
    QString loopback_id() const;
    // Stores the capture source, then restarts capture.
    void set_loopback_source(const QString &id);
    // Stores the capture source without restarting anything (the configuration loader).
    void load_loopback_source(const QString &id);
    // Ends the current capture thread (waiting at most 1.5 s; a thread that outlives the wait is
    // told to stop and never distributes beside its successor), then, when a source is set and
    // the engine runs, starts a new "loopback" thread.
    void _restart_loopback();

    // The two AUX inputs, idx 0 and 1; never replaced.
    std::array<MicChannel, 2> mic_channels {MicChannel(0), MicChannel(1)};
    MicChannel &mic(int i) { return mic_channels.at(std::size_t(i)); }
    // Stores the AUX input's device (a microphone id; empty = none), then restarts that AUX
    // capture. The AUX output players are not touched.
    void set_mic_source(int idx, const QString &id);
    // Ends AUX `idx`'s capture thread (waiting at most 1.5 s; one that outlives the wait has its
    // own flag cleared and never pushes again), then, when the channel has a device and the
    // engine runs, starts a new "mic-{idx}" thread.
    void _restart_mic(int idx);
    // A zone's device changed: writes it into the zone and moves both AUX channels' routes to
    // that zone onto it; an empty id silences those routes while they stay on.
    void set_zone_device(int zone, const QString &id);

    // One 48000 Hz block (interleaved, `channels` per frame, any count >= 1): normalises it to
    // stereo, feeds the zones (the lowest zone of each (device, channel mode) key only), emits
    // level_signal for all four zones and returns the reported level (0-1). Capture thread.
    float _distribute(const float *block, std::size_t frames, int channels = 2);

    // Which of four zones with these (device id, channel mode) keys are fed: a zone without a
    // device is not (its push does nothing); of equal keys only the lowest index.
    static std::array<bool, 4> _feed_plan(const std::array<QString, 4> &device_ids,
                                          const std::array<QString, 4> &channels);

    // Mean absolute value of `n` samples taken every `stride` floats, times 10, capped at 1.0.
    static float _level(const float *samples, std::size_t n, std::size_t stride);

    // The spectrum step after a distribution: emits spectrum_signal on every second block.
    void _spectrum_step(BandAnalyser &analyser, const float *left, std::size_t n, float level);

    // One capture thread's own run flag and end notice, shared with the thread.
    struct CaptureRun;

signals:
    // idx 0-3: a zone; 4 and 5: AUX 1 and AUX 2. level 0.0-1.0.
    void level_signal(int idx, float level);
    // 80 bands from lowest to highest frequency, each 0.0-1.0.
    void spectrum_signal(const QVector<float> &bands);

private:
    void _loop(std::shared_ptr<CaptureRun> run, QString source);
    bool _loop_stream_layer(CaptureRun &run, const QString &source);
    void _loop_endpoint(CaptureRun &run, const QString &source);
    void _distribute_and_analyse(BandAnalyser &analyser, const float *block, std::size_t frames);
    void _mic_loop(int idx, std::shared_ptr<CaptureRun> run, QString device);

    mutable std::mutex m_mutex; // short lock: _loopback_src, the current capture run
    QString m_loopback_src;
    std::shared_ptr<CaptureRun> m_loop_run; // the most recently started capture thread
    std::vector<std::shared_ptr<CaptureRun>> m_runs; // capture threads that may still run
    std::array<std::shared_ptr<CaptureRun>, 2> m_mic_runs; // the latest AUX capture threads
    std::atomic<bool> m_running {false};
};
