#pragma once

#include "audio/base/locked_value.h"
#include "audio/dsp/duck_detector.h"
#include "audio/dsp/gain_ramp.h"
#include "audio/engine/zone_player.h"
#include "audio/transport/capture_clock.h"

#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// One AUX input: its settings and its routes. Each routed zone gets an AUX output player, a
// ZonePlayer of its own (idx 200 + 10 * AUX idx + zone, thread "zone{idx}-player") on that
// zone's device; the system mixer adds its stream to the zone's own.
//
// Threads: the GUI thread writes the fields and calls set_zone, update_zone_device,
// update_zone_delay and stop_all; the AUX capture thread calls push. `volume` and `muted` are
// atomics read once per block; name and device id sit behind a short lock.
//
// The routes: `_lock` guards them as the GUI thread keeps them (the output players, the active
// zones, the retired players still fading out). What push() needs of them, the players to feed,
// is an immutable snapshot (Routes) that the GUI thread publishes through one atomic pointer
// after every change. push() takes no lock: it names the snapshot it reads in a hazard slot, and
// the GUI thread frees a replaced snapshot, and the players that only old snapshots still name,
// once the slot holds none of them (between two blocks, or when no capture thread runs: at
// once; during a block: on its next call or on the channel's reap timer). So the capture thread
// never waits for, allocates or frees anything of the routes, and the GUI thread never waits
// for the capture thread.
//
// Gain changes never step: the AUX volume and mute glide over a few milliseconds, a new route's
// output player fades in with its new stream, and a route switched off is faded out first: its
// player is muted and kept (retired) until its fade has reached the device; then the GUI thread
// (its next call on the channel, or the reap timer) takes it out of the routes, stops it and
// frees it (joining its thread) once no snapshot in use names it.
//
// A routed player's device or delay changes while blocks flow: ZonePlayer swaps its ring
// atomically for that, so push() never waits for it either.
class MicChannel
{
public:
    // Starts nothing. idx: 0 (AUX 1) or 1 (AUX 2). The AUX output players open their streams on
    // `layer` (none: they never play).
    explicit MicChannel(int idx, std::shared_ptr<EndpointLayer> layer = nullptr);
    // Stops every AUX output player and joins its thread. No capture thread may still push.
    ~MicChannel();
    MicChannel(const MicChannel &) = delete;
    MicChannel &operator=(const MicChannel &) = delete;

    const int idx;

    // "AUX {idx + 1}" until changed.
    QString name() const;
    void set_name(const QString &name);

    // The input device (a microphone id); empty = none. Only stored: the engine's
    // set_mic_source stores it and restarts the capture.
    QString device_id() const;
    void set_device_id(const QString &id);

    std::atomic<float> volume {0.8f}; // linear gain, normally 0.0-1.0
    // true: push() fades the outputs out, then feeds them silence
    std::atomic<bool> muted {false};

    // Ducking: while the input carries sound (DuckDetector, after `volume`, never while muted)
    // and `duck` is on, the music of every routed zone dips by `duck_db` (DUCK_DB_MIN to
    // DUCK_DB_MAX dB). Written by the GUI thread, read once per block by the capture thread.
    static constexpr float DUCK_DB_MIN = -30.0f;
    static constexpr float DUCK_DB_MAX = -6.0f;
    static constexpr float DUCK_DB_DEFAULT = -15.0f;
    std::atomic<bool> duck {false};
    std::atomic<float> duck_db {DUCK_DB_DEFAULT};
    // True while the input's ducking dips at least one zone (for the AUX bar). Any thread.
    bool ducking() const { return _ducking.load(std::memory_order_relaxed); }
    // The engine's four zones, in zone order: the ones this input ducks, and whose delay setting
    // its routes keep (an AUX output plays as late as its zone's music). Set once, before any
    // capture thread runs or any route is made.
    void set_zones(const std::vector<ZonePlayer *> &zones);
    // Withdraws this input's duck requests from every zone (its capture has ended). Any thread.
    void release_duck();

    // The routed zones (0-3). Between the configuration's pre-load and post-load it holds the
    // stored list unchecked (load_active_zones).
    std::set<int> active_zones() const;
    // Stores a route list without making any output player (the configuration loader).
    void load_active_zones(const std::set<int> &zones);

    // One interleaved stereo block of `frames` frames: scaled by `volume` (ramped), clipped to
    // +-1.0 into the channel's own copy and pushed to every AUX output player of the current
    // route snapshot (and to retired ones still fading out). The caller's block is never
    // changed. Once a mute has faded out, the outputs get silence of the block's length. AUX
    // capture thread; takes no lock and never waits; allocates only for a block longer than any
    // before (MIC_PIECE and CHUNK are room from the start). A second thread pushing while one
    // does drops its block. `captured_ns`: as in ZonePlayer::push.
    void push(const float *interleaved, std::size_t frames,
              std::int64_t captured_ns = CaptureClock::now_ns());

    // Switches the route to `zone` (0-3) on or off. On with a non-empty device id: makes, starts
    // and opens an AUX output player on that device unless the zone has one already (which is
    // kept as it is; one still fading out on the same device is taken back), and adds the zone
    // to the active zones. Off, or no device: removes the zone's output player (fading it out
    // first while AUX sound flows) and removes the zone from the active zones. Other zone
    // numbers are ignored. GUI thread.
    void set_zone(int zone, bool active, const QString &device_id);
    // Moves the route of `zone` to the device `id`: a routed zone's output player reopens on it;
    // an empty id silences the route while it stays on. No route: nothing happens. GUI thread.
    void update_zone_device(int zone, const QString &id);
    // The delay setting of `zone` changed: a routed zone's output player takes it (and reopens
    // on the new delay). No route: nothing happens. GUI thread.
    void update_zone_delay(int zone);
    // Forgets all routes; stops and frees every AUX output player (joining its threads) at once,
    // or, while a block is being pushed, on the reap timer a moment later. GUI thread.
    void stop_all();

    // How this input's outputs are timed: the AUX path's own common delay (aux_latency_ms in
    // settings.ini, read when the channel is made) plus each zone's delay setting.
    const OutputTiming &output_timing() const { return _timing; }

    // The zones that have an AUX output player, ascending.
    std::vector<int> output_zones() const;
    // The zone's AUX output player, or null. GUI thread; valid until the next set_zone or
    // stop_all.
    const ZonePlayer *output(int zone) const;

private:
    using Clock = std::chrono::steady_clock;

    // What push() feeds: made and published by the GUI thread, never changed afterwards. The
    // players belong to the GUI-side lists (or to _unlinked); a snapshot only names them.
    struct Routes
    {
        struct Output
        {
            int zone;
            ZonePlayer *player;
        };
        std::vector<Output> outputs; // the routed zones' players, ascending zone
        std::vector<ZonePlayer *> retired; // removed routes' players still fading out
    };

    // A removed route's output player, muted so that it fades out, until `stop_at`.
    struct Retired
    {
        int zone;
        std::unique_ptr<ZonePlayer> player;
        Clock::time_point stop_at;
    };

    // What the GUI thread frees after releasing _lock (freeing a player joins its thread).
    struct Garbage
    {
        std::vector<std::unique_ptr<const Routes>> routes;
        std::vector<std::unique_ptr<ZonePlayer>> players;
    };

    // The current snapshot, named in the hazard slot until _reading is cleared. Capture
    // thread, owner of _busy.
    const Routes &read_routes();
    // Publishes the routes as _outputs and _retired hold them now; the replaced snapshot waits
    // in _old_routes. GUI thread, under _lock.
    void publish_locked();
    // Takes the retired players whose fade has had time to play out of the routes; stops and
    // hands over the snapshots and players that no snapshot in use names any more, and arms the
    // reap timer while something is left. GUI thread, under _lock.
    Garbage reap_locked(Clock::time_point now);
    // The reap timer's work: reap_locked, freeing after the lock. GUI thread.
    void reap();

    // Publishes this block's duck requests: the depth to the zones in `routed` while `voice`.
    void publish_duck(bool voice, const std::array<bool, 4> &routed);

    // A new, started output player for zone `zone` on `device_id`. GUI thread.
    std::unique_ptr<ZonePlayer> make_output(int zone, const QString &device_id) const;
    // The delay setting of the engine's zone `zone`, milliseconds; 0 without one.
    int zone_delay_ms(int zone) const;

    const std::shared_ptr<EndpointLayer> _layer;
    const OutputTiming _timing;

    LockedValue<QString> _name;
    LockedValue<QString> _device_id;

    // The GUI side of the routes. The capture thread never takes _lock.
    mutable std::mutex _lock; // guards everything down to _reaper
    std::map<int, std::unique_ptr<ZonePlayer>> _outputs;
    std::set<int> _active_zones;
    std::vector<Retired> _retired;
    std::unique_ptr<const Routes> _current; // the published snapshot
    std::vector<std::unique_ptr<const Routes>> _old_routes; // replaced, maybe still read
    std::vector<std::unique_ptr<ZonePlayer>> _unlinked; // routes gone, maybe in _old_routes
    // Single shot, on the GUI thread: reaps while players fade or garbage waits.
    QTimer _reaper;

    // The published snapshot, and the one push() reads (null between blocks).
    std::atomic<const Routes *> _routes {nullptr};
    std::atomic<const Routes *> _reading {nullptr};

    // Capture-thread state: the one pushing thread at a time owns the ramp and the block.
    std::atomic_flag _busy;
    bool _started = false;
    GainRamp _gain;
    std::vector<float> _block; // the scaled block; room for CHUNK frames from the start
    std::atomic<Clock::rep> _last_push {0};
    DuckDetector _detector; // capture thread, with the ramp
    std::array<ZonePlayer *, 4> _zones {};
    std::atomic<bool> _ducking {false}; // when push() last fed sound, Clock ticks
};
