#pragma once

#include "audio/base/device_info.h"
#include "audio/engine/mic_channel.h"
#include "audio/engine/source_feed.h"
#include "audio/engine/zone_player.h"
#include "audio/transport/level_slot.h"
#include "audio/transport/spectrum_snapshot.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

class BandAnalyser;
class CaptureRun; // one capture thread's end notice, shared with the thread
class EndpointLayer;
class EndpointRecorder;
class FailureLog;

// The audio side's heart: owns the four zones for the life of the process, captures the capture
// source on its "loopback" thread and every other source a zone plays on a "source-{n}" thread
// of its own, brings every block to 48000 Hz, hands it to the zones of its source and reports
// levels (each zone its own source's) and an 80-band spectrum (the capture source's). Every stream
// is opened on the endpoint layer it is given (the application makes it; the engine shares its
// ownership), or on PortAudio over that layer when the stream layer is usable
// (devices::serving_layer).
//
// Threads: every public operation runs on the GUI thread (the engine's own thread). The capture
// thread writes each block's level into the slots of indices 0-3 and each spectrum into a
// snapshot; the AUX capture threads write the slots of indices 4 and 5. None of them waits,
// allocates or signals for it. While the engine runs, two timers on the GUI thread read them
// and emit the signals there, only when there is something new: the levels every LEVEL_PERIOD_MS
// (the meters' own rate), each the loudest since the last read, and the spectrum every
// SPECTRUM_PERIOD_MS (the visualiser's). Receivers on the GUI thread are called directly. A
// stopped engine, or one whose thread runs no event loop, emits nothing. Workers hold no pointer
// into the GUI. The engine owns every thread it starts: stop() joins the capture threads, and
// the zones and AUX channels join their player threads when they are destroyed.
class AudioEngine : public QObject
{
    Q_OBJECT

    // First: the zones and the AUX channels are made with it.
    const std::shared_ptr<EndpointLayer> _layer;

public:
    // An engine on `layer`.
    explicit AudioEngine(std::shared_ptr<EndpointLayer> layer, QObject *parent = nullptr);
    // An engine without a sound system (configuration and widget tests): nothing ever plays.
    explicit AudioEngine(QObject *parent = nullptr);
    // Stops everything and joins every thread it started.
    ~AudioEngine() override;

    EndpointLayer &layer() const { return *_layer; }

    // The four output zones, idx 0-3; never replaced.
    std::array<std::unique_ptr<ZonePlayer>, 4> zones;
    ZonePlayer &zone(int i) { return *zones.at(std::size_t(i)); }
    // The four zones as plain pointers, in zone order (for the widgets and the remote control).
    std::vector<ZonePlayer *> zone_list() const;

    // The device listings of the endpoint layer (empty when it is missing, fails or does not
    // answer in time).
    DeviceList get_speakers() const;
    DeviceList get_microphones() const;

    // What a zone may play (the source selector's entries after "Main source"): every speaker,
    // whose sound is captured as it plays, with its id as it is, then every microphone or line
    // input, its id through zone_source::microphone. Empty when the layer does not answer.
    DeviceList get_sources() const;
    // Zone `zone`'s source: empty = the main capture source, else an id of get_sources(). The
    // engine captures each distinct source in use once and stops a capture nobody uses any
    // more. GUI thread.
    void set_zone_source(int zone, const QString &id);

    // Marks the engine running, starts each zone (zones with a device open their output) and the
    // level and spectrum timers. Capture is not started here: the loader calls
    // _restart_loopback() afterwards.
    void start();
    // Marks the engine stopped, stops the level and spectrum timers, stops every zone and AUX
    // output, ends and joins every capture thread (their reads are interrupted, so this takes
    // moments, not seconds) and forgets the levels and the spectrum they left unread.
    void stop();
    bool running() const { return _running.load(); }

    // The capture source (a speaker id); empty = none.
    QString loopback_id() const;
    // Stores the capture source, then restarts capture.
    void set_loopback_source(const QString &id);
    // Stores the capture source without restarting anything (the configuration loader).
    void load_loopback_source(const QString &id);
    // Ends the current capture thread (waiting at most 1.5 s; a thread that outlives the wait has
    // its stop requested, never distributes beside its successor and is joined later), then,
    // when a source is set and the engine runs, starts a new "loopback" thread.
    void _restart_loopback();

    // The two AUX inputs, idx 0 and 1; never replaced.
    std::array<MicChannel, 2> mic_channels {MicChannel(0, _layer), MicChannel(1, _layer)};
    MicChannel &mic(int i) { return mic_channels.at(std::size_t(i)); }
    // Stores the AUX input's device (a microphone id; empty = none), then restarts that AUX
    // capture. The AUX output players are not touched.
    void set_mic_source(int idx, const QString &id);
    // Ends AUX `idx`'s capture thread (waiting at most 1.5 s; one that outlives the wait has its
    // stop requested, never pushes again and is joined later), then, when the channel has a
    // device and the engine runs, starts a new "mic-{idx}" thread.
    void _restart_mic(int idx);
    // A zone's device changed: writes it into the zone and moves both AUX channels' routes to
    // that zone onto it; an empty id silences those routes while they stay on.
    void set_zone_device(int zone, const QString &id);
    // A zone's delay setting changed: writes it into the zone (clamped there) and makes both AUX
    // channels' routes to that zone play as late. GUI thread.
    void set_zone_delay(int zone, int ms);

    // One 48000 Hz block of the capture source (interleaved, `channels` per frame, any count
    // >= 1): normalises it to stereo, feeds the capture source's zones of the current feed plan
    // (the lowest zone of each (device, channel mode) key only), offers its level to the slots
    // of the zones that play it and returns that level (0-1). Tests and benchmarks, on one
    // thread without capture threads; takes no lock of its own.
    float _distribute(const float *block, std::size_t frames, int channels = 2);

    // Pushes one interleaved stereo piece, whose last frame was captured at `captured_ns`
    // (steady clock), to the capture source's zones of the current feed plan. _distribute's.
    void _feed(const float *stereo, std::size_t frames, std::int64_t captured_ns);
    // The same for `feed`'s capture thread, which pushes only to the zones it holds: a zone
    // newly in its plan is taken once the feed that held it let it go (or, should that feed's
    // capture be held up, TAKE_OVER_NS after it was first wanted), and starts with a fade-in; a
    // zone gone from its plan gets this piece faded out and is then let go. So two sources never
    // push to one zone at once, and a switch fades out and in. `wanted_since`: the capture
    // thread's own record of when it first found each zone held by another feed (0: not).
    void _feed_source(const SourceFeed &feed, const float *stereo, std::size_t frames,
                      std::int64_t captured_ns, std::array<std::int64_t, 4> &wanted_since);
    static constexpr std::int64_t TAKE_OVER_NS = 100'000'000;
    // One CHUNK-frame window of `feed`'s left channel: offers the window's level to the slots
    // of the zones that play it and, for the capture source, takes the spectrum step. Capture
    // thread.
    void _report_window(const SourceFeed &feed, BandAnalyser &analyser, const float *left,
                        std::size_t n);

    // Whether the sound server answers now (the status line says so while it does not).
    bool server_answering() const;

    // Which of four zones with these (device id, channel mode, source) keys are fed: a zone
    // without a device is not (its push does nothing); of equal keys only the lowest index.
    // Zones of different sources on one device and mode play as two streams, which the server
    // mixes. `sources`: each zone's source, empty for the capture source (all by default).
    static std::array<bool, 4> _feed_plan(const std::array<QString, 4> &device_ids,
                                          const std::array<QString, 4> &channels,
                                          const std::array<QString, 4> &sources = {});
    // Recomputes the feed plan from the zones' keys and the capture source and publishes it to
    // the capture threads; starts a capture for each other source a zone now plays and lets
    // the capture of one that none plays any more end. Runs on the thread that changed a
    // zone's key (the GUI thread, or a test's).
    void _update_feed_plan();

    // Mean absolute value of `n` samples taken every `stride` floats, times 10, capped at 1.0.
    static float _level(const float *samples, std::size_t n, std::size_t stride);

    // The spectrum step after a distribution: on every second block publishes a new spectrum
    // to the snapshot. Capture thread; allocates only on a thread's first spectrum.
    void _spectrum_step(BandAnalyser &analyser, const float *left, std::size_t n, float level);

    // The level timer's work: emits level_signal for each index with a block since the last
    // read, at the loudest level among them. GUI thread.
    void _report_levels();
    // The spectrum timer's work: emits spectrum_signal with the latest spectrum when one was
    // published since the last read. GUI thread.
    void _report_spectrum();

    static constexpr int LEVEL_PERIOD_MS = 35;
    static constexpr int SPECTRUM_PERIOD_MS = 28;

signals:
    // idx 0-3: a zone; 4 and 5: AUX 1 and AUX 2. level 0.0-1.0: the loudest block's level
    // since the previous level_signal of that index. Emitted on the GUI thread, at most once per
    // LEVEL_PERIOD_MS per index, and only after a new block.
    void level_signal(int idx, float level);
    // 80 bands from lowest to highest frequency, each 0.0-1.0: the latest spectrum. Emitted on
    // the GUI thread, at most once per SPECTRUM_PERIOD_MS, and only after a new spectrum.
    void spectrum_signal(const QVector<float> &bands);

private:
    // A capture thread and its end notice. Its stop token is its own run flag: a thread that
    // outlives a restart's wait sees it and stops instead of running beside its successor.
    struct Capture
    {
        std::shared_ptr<CaptureRun> run;
        std::jthread thread;
        std::shared_ptr<SourceFeed> feed; // a zone's own source's; none for the others
    };

    // A source other than the capture source, with its feed and its latest capture thread.
    struct Source
    {
        std::shared_ptr<SourceFeed> feed;
        Capture capture;
    };

    void _loop(std::stop_token stop, std::shared_ptr<CaptureRun> run,
               std::shared_ptr<SourceFeed> feed, QString source);
    void _loop_endpoint(std::stop_token stop, SourceFeed &feed, const QString &source);
    // Reads `recorder` piece by piece into `feed`'s zones until `stop` or the feed is done;
    // throws EndpointError when the recording fails.
    void _capture_endpoint(std::stop_token stop, EndpointRecorder &recorder, FailureLog &log,
                           SourceFeed &feed);
    // Starts `source`'s capture thread. Under _mutex.
    void _start_source_locked(Source &source);
    // Offers `level` to the meters of `feed`'s zones. Capture thread.
    void _offer_level(const SourceFeed &feed, float level);
    // Whether `feed` holds a zone now. Any thread.
    bool _holds(const SourceFeed &feed) const;
    // A retiring feed whose zones have all been let go: its capture ends. Capture thread.
    bool _finished(const SourceFeed &feed) const;
    // Lets go of every zone `feed` holds (its capture stops pushing). Capture thread.
    void _release_zones(const SourceFeed &feed);
    void _mic_loop(std::stop_token stop, int idx, std::shared_ptr<CaptureRun> run, QString device);
    // Reads AUX `idx`'s recorder into its channel until `stop`; throws EndpointError when the
    // recording fails.
    void _capture_mic(std::stop_token stop, int idx, EndpointRecorder &recorder, FailureLog &log);
    // Asks `old` to stop and waits up to 1.5 s for it; one still running then is kept among the
    // stale threads. GUI thread, without _mutex.
    void _retire(Capture old);
    // Joins the stale threads that have ended (all of them when `all`), and stops those of
    // retiring feeds that hold no zone any more (one whose source delivers nothing would not see
    // it is done). GUI thread.
    void _reap(bool all);

    mutable std::mutex _mutex; // short lock: _loopback_src, the capture threads, _sources
    QString _loopback_src;
    // The capture source's feed, for the engine's life.
    const std::shared_ptr<SourceFeed> _main_feed = std::make_shared<SourceFeed>(1, QString());
    // The other sources zones play, by source id.
    std::map<QString, Source> _sources;
    int _next_serial = 2;
    // Per zone: the serial of the feed that pushes to it, 0 for none (see _feed_source).
    std::array<std::atomic<int>, 4> _owner {};
    Capture _loopback_capture; // the most recently started capture thread
    std::array<Capture, 2> _mics; // the latest AUX capture threads
    std::vector<Capture> _stale; // threads that outlived a restart's wait
    std::atomic<bool> _running {false};

    // Written by the capture threads (0-3: the capture, 4-5: the AUX inputs), read by
    // _report_levels.
    std::array<LevelSlot, 6> _levels;
    SpectrumSnapshot _spectrum; // written by _spectrum_step, read by _report_spectrum
    SpectrumSnapshot::Bands _spectrum_read {}; // _report_spectrum's copy
    QTimer _level_timer {this};
    QTimer _spectrum_timer {this};

    std::mutex _plan_mutex; // serialises _update_feed_plan
};
