#pragma once

#include "audio/base/audio_format.h"
#include "audio/base/locked_value.h"
#include "audio/dsp/zone_processor.h"
#include "audio/transport/capture_clock.h"
#include "audio/transport/output_timing.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class EndpointLayer;
class ZoneRing;
struct ZonePlayerShared;

// One output zone: one output device, a ring of processed pieces (stamped with their push
// time; longer when the zone's delay setting holds them longer) and one player thread
// ("zone{idx}-player") that keeps an output stream open on the device. Volume, mute, channel mode
// and equaliser are applied in push(), on the pushing thread; the output's stream callback takes
// the frames from the ring at the device's rate, each a common delay after its capture
// (ClockFollower), and the player thread only opens, watches and closes the stream: when the device
// goes it closes it, and when the device comes back (a device event of the layer) it opens it
// again.
//
// Threads: the GUI thread writes every field at any time and calls set_device_id/start/stop
// (for AUX output players under the AUX channel's lock). push() runs on the capture thread (or
// an AUX capture thread) and may run on two threads at once. Numbers and flags are atomics;
// name, channel and device id sit behind a short lock, so every field is read whole; push()
// takes no lock of the zone's (the ring it queues into is published atomically). push() reads
// each field once per block, so a change takes effect from the next block.
class ZonePlayer
{
public:
    enum class State {
        Idle, // not started: no queue, no thread
        Waiting, // started, no device; push() does nothing
        Playing, // started, device set, player thread running
        Silent, // started with a device, but no output open (it failed or the device is gone)
    };

    // Starts nothing. name: "Zone {idx + 1}" when empty. The player threads open their streams
    // on `layer` (none: the zone never plays), which the zone keeps alive, timed by `timing`.
    explicit ZonePlayer(int idx, const QString &name = {},
                        std::shared_ptr<EndpointLayer> layer = nullptr,
                        const OutputTiming &timing = OutputTiming::zone());
    // Stops every player thread and joins it.
    ~ZonePlayer();
    ZonePlayer(const ZonePlayer &) = delete;
    ZonePlayer &operator=(const ZonePlayer &) = delete;

    // 0-3 for the four zones, 200-213 for AUX output players; used in log lines and thread name.
    const int idx;

    QString name() const;
    void set_name(const QString &name);

    std::atomic<float> volume {0.8f}; // linear gain, normally 0.0-1.0
    // The highest volume the controls may set, MIN_MAX_VOLUME-1.0. Written through
    // set_max_volume (GUI thread); read by the controls and the remote control.
    std::atomic<float> max_volume {1.0f};
    static constexpr float MIN_MAX_VOLUME = 0.05f;
    // Stores the limit (clamped to MIN_MAX_VOLUME-1.0; NaN keeps the current one) and lowers the
    // volume to it when the volume is above. GUI thread.
    void set_max_volume(float limit);
    // `v` limited to 0.0..max_volume (NaN gives max_volume).
    float limited_volume(float v) const;
    // true: push() fades the zone out, then queues nothing and the stream plays silence
    std::atomic<bool> muted {false};

    // "stereo", "left" or "right"; any other text plays like "stereo".
    QString channel() const;
    void set_channel(const QString &mode);

    // Equaliser gains in dB; all 0.0 skips the equaliser.
    std::atomic<float> eq_bass {0.0f};
    std::atomic<float> eq_mid {0.0f};
    std::atomic<float> eq_treble {0.0f};

    // The queue: up to QUEUE_FRAMES frames (768 ms: a device with long buffering on the stream
    // layer, whose bursts hold frames two blocks longer than the endpoint path, and pieces that
    // pile up while an output is held up) in up to QUEUE_BLOCKS pushed pieces (a zone's; an AUX
    // output's smaller pieces get as many more marks); more of both per the delay setting.
    static constexpr std::size_t QUEUE_FRAMES = 9 * 2 * CHUNK;
    static constexpr std::size_t QUEUE_BLOCKS = QUEUE_FRAMES / CAPTURE_PIECE;

    // Extra delay of this zone on top of the common one, milliseconds, 0-MAX_DELAY_MS: zones
    // near a network speaker (whose sound arrives later) are held back by this much to stay in
    // step with it.
    static constexpr int MAX_DELAY_MS = 500;
    int delay_ms() const { return _delay_ms.load(); }
    // Stores `ms` clamped to 0-MAX_DELAY_MS; a changed delay restarts a running output, which
    // lands on the new delay at once. GUI thread.
    void set_delay_ms(int ms);

    // The output device identifier; empty = none.
    QString device_id() const;
    // Stops the current player thread, stores `id`, and when `id` is non-empty and the zone is
    // started, starts a new player thread. The same id again restarts the output. GUI thread.
    void set_device_id(const QString &id);
    // Stores the identifier only, starting nothing (the configuration loader, before start()).
    void load_device_id(const QString &id);

    // Where the zone's sound comes from (see zone_source): empty = the main capture source. The
    // engine feeds the zone from that source's capture. GUI thread; a change calls the key
    // listener.
    QString source_id() const;
    void set_source_id(const QString &id);
    // The engine's flag for the zone's source: true while its capture fails (the device is
    // gone), and the zone then reports Silent. None: the zone follows only its output. GUI
    // thread.
    void set_source_missing(std::shared_ptr<const std::atomic<bool>> missing);
    // Whether that flag is up now (the zone's source plays nothing). Any thread.
    bool source_missing() const;

    // Marks the zone started; with a device, starts a player thread. GUI thread.
    void start();
    // Marks the zone stopped and tells the player thread to stop (never waits for it: the
    // destructor joins). GUI thread.
    void stop();
    bool active() const;

    // Processes one interleaved stereo block of `frames` frames (volume, clip, equaliser,
    // channel mode, mute; see ZoneProcessor) into the pushing thread's own copy and queues it;
    // the caller's block is never changed. Never blocks, and allocates only when a thread pushes
    // a longer block than ever before; a full queue drops the new block. Does nothing when not
    // started or without a device; queues nothing once a mute has faded out. `captured_ns`: when
    // the block's last frame was captured (steady clock, CaptureClock's stamp); by default now,
    // for a block made on the spot (tests, benches).
    void push(const float *interleaved, std::size_t frames,
              std::int64_t captured_ns = CaptureClock::now_ns());

    // The next pushed block starts from silence and ramps up: a new source takes the zone over.
    // Any thread.
    void fade_in() { _processor.fade_in(); }

    // Called after every change of the device id, the channel mode or the source, on the thread
    // that made it, outside the zone's lock (the engine recomputes its feed plan). Set once,
    // before use.
    void set_key_listener(std::function<void()> listener) { _key_listener = std::move(listener); }

    // Ducking: AUX input `aux` (0 or 1) asks for the music's gain to be `gain` (linear, 0-1; 1.0
    // = no dip). push() hands the deeper of the two requests to the output, which glides there
    // in what it plays next (see DuckGain).
    // Wait-free; any thread (the AUX capture threads).
    void request_duck(int aux, float gain);
    // The deeper of the two requests (1.0 when none).
    float duck_request() const;

    // Current state (for tests and the interface).
    State state() const;

    // What the current output has met since the zone last (re)started it: the follower's
    // jumps (a start, a gap or a large error), frames of silence played because sound was
    // missing, the device's underflows, and reopens after a failure or stall. Benchmarks and
    // tests; updated about four times a second.
    struct OutputStats
    {
        std::uint64_t jumps = 0, starved_frames = 0, underflows = 0, reopens = 0;
    };
    OutputStats output_stats() const;

    // The zone's ring: present exactly while a player thread has been started and not yet
    // stopped (for tests and benchmarks, which read what push() queued).
    std::shared_ptr<ZoneRing> _q() const;
    // The zone's equaliser, for tests and benchmarks.
    const ZoneEqualiser &equaliser() const { return _processor.equaliser(); }

    // The per-thread state a player thread shares with the zone; internal.
    using Shared = ZonePlayerShared;

private:
    // A player thread and what it shares with the zone.
    struct Player
    {
        std::shared_ptr<Shared> shared;
        std::jthread thread;
    };

    // Makes the queue and shared state of a new player thread (under the lock); the caller
    // launches the thread after unlocking, so push() never waits for a thread to be created.
    std::shared_ptr<Shared> prepare_thread_locked();
    void launch(const std::shared_ptr<Shared> &shared, const QString &id);
    // Drops the queue and tells the current player thread to stop.
    void stop_thread_locked();
    // Makes `ring` (or none) the queue that push() fills; frees the rings replaced before once no
    // push runs. Under the lock.
    void publish_ring_locked(std::shared_ptr<ZoneRing> ring);
    // push() on the ring it read.
    void push_into(ZoneRing &q, const float *in, std::size_t frames, std::int64_t captured_ns);
    // Takes out the player threads that have ended, to be joined outside the lock.
    std::vector<Player> take_ended_locked();
    void key_changed() const;

    const std::shared_ptr<EndpointLayer> _layer;
    const OutputTiming _timing;
    std::function<void()> _key_listener;

    LockedValue<QString> _name;
    mutable std::mutex _mutex; // short lock: channel, device id, queue, player threads
    QString _channel = QStringLiteral("stereo");
    QString _device_id;
    QString _source_id;
    std::shared_ptr<const std::atomic<bool>> _source_missing;
    std::atomic<int> _channel_mode {0}; // 0 stereo, 1 left, 2 right: read by push()
    std::atomic<int> _delay_ms {0};
    std::shared_ptr<ZoneRing> _ring; // exists while a player thread is started
    // _ring as push() reads it: without the zone's lock, which the GUI thread holds while it
    // makes a ring and a thread, and as a plain pointer (libstdc++'s atomic shared_ptr load
    // lets go of its spin lock with a relaxed store: a data race with the next store, and a
    // ring freed on the pushing thread when its copy was the last). A ring replaced or dropped
    // waits in _unpublished until no push runs (_pushing counts them), so a push that read it
    // just before never finds it freed.
    std::atomic<ZoneRing *> _pushed_ring {nullptr};
    std::atomic<int> _pushing {0};
    std::vector<std::shared_ptr<ZoneRing>> _unpublished;
    std::shared_ptr<Shared> _current; // the most recently started player thread
    std::vector<Player> _players; // every player thread not yet joined
    std::atomic<bool> _active {false};
    std::atomic<float> _duck[2] {1.0f, 1.0f}; // per AUX input, see request_duck

    ZoneProcessor _processor;
};
