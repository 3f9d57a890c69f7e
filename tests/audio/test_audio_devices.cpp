// The device lookups and the cable check against tables of device lists.
#include "audio/backend/audio_devices.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using devices::DeviceSources;
using devices::StreamDevice;

namespace {

// Runs the device lookups and the cable check on hand-written tables, so no sound hardware is
// needed. A case fills a Stand with speakers, host APIs and stream devices, turns it into a
// DeviceSources of callbacks, and compares the result; the two lookup tables also compare the one
// line logged. The callbacks read the Stand through its pointer, so the Stand must outlive them
// and later changes to its tables show through. Expected indexes are positions in the case's
// device vector, so the order of the entries is part of the case.
constexpr int WASAPI = 1;
// Both host numbers are positions in Stand's default host_apis list ("MME" is 0, "Windows WASAPI"
// is 1), so reordering that list means changing them too.
constexpr int MME = 0;

// The input channel count comes first in StreamDevice and stays 0 here; in() fills the two the
// other way round. Passing 0 channels gives a device that can neither play nor record.
StreamDevice out(const char *name, int host = WASAPI, int channels = 2)
{
    return {QString::fromUtf8(name), host, 0, channels, 48000.0};
}
StreamDevice in(const char *name, int host = WASAPI, int channels = 2)
{
    return {QString::fromUtf8(name), host, channels, 0, 48000.0};
}

// A test stand for PortAudio and the endpoint layer: fixed tables, counted list reads, logged
// lines collected.
struct Stand
{
    std::map<QString, QString> speakers; // id -> friendly name
    QStringList host_apis {QStringLiteral("MME"), QStringLiteral("Windows WASAPI")};
    bool host_apis_readable = true;
    std::vector<StreamDevice> devices;
    bool devices_readable = true;
    int device_reads = 0;
    QStringList lines;

    DeviceSources sources(bool sd = true, bool sc = true)
    {
        DeviceSources s;
        s.stream_layer_usable = sd;
        s.endpoint_layer_usable = sc;
        s.speaker_name = [this](const QString &id) -> std::optional<QString> {
            const auto it = speakers.find(id);
            if (it == speakers.end())
                return std::nullopt;
            return it->second;
        };
        s.host_api_names = [this]() -> std::optional<QStringList> {
            if (!host_apis_readable)
                return std::nullopt;
            return host_apis;
        };
        s.stream_devices = [this] {
            ++device_reads;
            if (!devices_readable)
                throw std::runtime_error("device list unreadable");
            return devices;
        };
        s.speakers = [this]() -> std::optional<DeviceList> {
            DeviceList l;
            for (const auto &[id, name] : speakers)
                l.append({id, name});
            return l;
        };
        s.microphones = [] { return std::optional<DeviceList>(DeviceList {}); };
        s.log = [this](const QString &line) { lines << line; };
        return s;
    }
};

const QString ARROW = QString(QChar(0x2192));

} // namespace

TEST(DeviceLookup, WasapiHostApiIsFoundByName)
{
    Stand st;
    EXPECT_EQ(devices::_sd_wasapi_hostapi_idx(st.sources()), 1);
    st.host_apis = {QStringLiteral("MME"), QStringLiteral("Windows DirectSound")};
    EXPECT_EQ(devices::_sd_wasapi_hostapi_idx(st.sources()), std::nullopt);
    st.host_apis = {QStringLiteral("WASAPI")};
    // The list has a WASAPI entry again, but a list that cannot be read must give nullopt just as
    // a missing entry does.
    st.host_apis_readable = false;
    EXPECT_EQ(devices::_sd_wasapi_hostapi_idx(st.sources()), std::nullopt);
    // Made readable again first, so that the nullopt below does not come from the failed read of
    // the step before.
    st.host_apis_readable = true;
    EXPECT_EQ(devices::_sd_wasapi_hostapi_idx(st.sources(false, true)), std::nullopt);
}

// Pins the order of three tries: a WASAPI output passing the name rule, then an output of the
// exact name (letter case ignored), then one passing the name rule. An earlier try wins over a
// lower index: without WASAPI, the full lower-case name at 1 beats the shortened "Speakers
// (Realtek" at 0. Within the WASAPI try the lower index wins, even if a later name is more
// complete.
TEST(DeviceLookup, OutputLookupTable)
{
    const QString speakers = QStringLiteral("Speakers (Realtek High Definition Audio)");
    struct Case
    {
        const char *what;
        std::vector<StreamDevice> devices;
        QStringList host_apis;
        std::optional<int> expected;
        const char *line_tail; // after "[sd_find_output] '{name}' → "
    };
    const QStringList with_wasapi {QStringLiteral("MME"), QStringLiteral("Windows WASAPI")};
    // Keeps two entries so that host 1, used by the devices of these cases, is still a valid
    // position; it now means ALSA.
    const QStringList without {QStringLiteral("MME"), QStringLiteral("ALSA")};
    const Case cases[] = {
        {"WASAPI device passing the name rule",
         {out("Speakers (Realtek High Definition Audio)", MME),
          out("Speakers (Realtek High Definition Audio)", WASAPI)},
         with_wasapi,
         1,
         "idx=1 (WASAPI) 'Speakers (Realtek High Definition Audio)'"},
        {"name cut to 31 characters",
         {out("Speakers (Realtek High Definiti", WASAPI)},
         with_wasapi,
         0,
         "idx=0 (WASAPI) 'Speakers (Realtek High Definiti'"},
        {"two WASAPI matches: the lower index wins",
         {in("Speakers (Realtek High Definition Audio)"), out("Speakers (Realtek"),
          out("Speakers (Realtek High Definition Audio)")},
         with_wasapi,
         1,
         "idx=1 (WASAPI) 'Speakers (Realtek'"},
        {"device without output channels is never taken",
         {out("Speakers (Realtek High Definition Audio)", WASAPI, 0),
          out("Speakers (Realtek High Definition Audio)", MME)},
         with_wasapi,
         1,
         "idx=1 (exact, non-WASAPI) 'Speakers (Realtek High Definition Audio)'"},
        {"no WASAPI: exact name before the name rule",
         {out("Speakers (Realtek", 1), out("speakers (realtek high definition audio)", 1)},
         without,
         1,
         "idx=1 (exact, non-WASAPI) 'speakers (realtek high definition audio)'"},
        {"no WASAPI, no exact name: the name rule",
         {in("Speakers"), out("HDMI"), out("Speakers (Realtek High", 1)},
         without,
         2,
         "idx=2 (substr, non-WASAPI) 'Speakers (Realtek High'"},
        {"nothing matches",
         {out("HDMI Output"), in("Speakers (Realtek High Definition Audio)")},
         with_wasapi,
         std::nullopt,
         "NOT FOUND"},
    };
    for (const Case &c : cases) {
        Stand st;
        st.speakers[QStringLiteral("{spk}")] = speakers;
        st.devices = c.devices;
        st.host_apis = c.host_apis;
        EXPECT_EQ(devices::_sd_find_output(QStringLiteral("{spk}"), st.sources()), c.expected)
            << c.what;
        // Must stop the test on failure, because lines[0] is read next. A miss is logged as well,
        // so the count is 1 in every case here.
        ASSERT_EQ(st.lines.size(), 1) << c.what;
        EXPECT_EQ(st.lines[0],
                  QStringLiteral("[sd_find_output] '%1' ").arg(speakers) + ARROW + " "
                      + QString::fromUtf8(c.line_tail))
            << c.what;
    }
}

TEST(DeviceLookup, PairedInputTable)
{
    struct Case
    {
        const char *what;
        const char *speaker;
        std::vector<StreamDevice> devices;
        bool wasapi;
        std::optional<int> expected;
        const char *line_tail;
    };
    const Case cases[] = {
        {"VB cable: recording side through the input->output candidate",
         "CABLE Input (VB-Audio Virtual Cable)",
         {out("CABLE Input (VB-Audio Virtual Cable)"), in("Microphone (USB)"),
          in("CABLE Output (VB-Audio Virtual Cable)")},
         true,
         2,
         "idx=2 (WASAPI input) 'CABLE Output (VB-Audio Virtual Cable)'"},
        {"cable name cut to 31 characters",
         "CABLE Input (VB-Audio Virtual Cable)",
         {in("CABLE Output (VB-Audio Virtual ")},
         true,
         0,
         "idx=0 (WASAPI input) 'CABLE Output (VB-Audio Virtual '"},
        {"an input with the speaker's own name wins over a replacement",
         "Loop In Device",
         {in("Loop Out Device"), in("Loop In Device")},
         true,
         1,
         "idx=1 (WASAPI input) 'Loop In Device'"},
        {"' in ' replaced by ' out '",
         "Loop In Device",
         {in("Loop Out Device")},
         true,
         0,
         "idx=0 (WASAPI input) 'Loop Out Device'"},
        {"no WASAPI: straight to the input fallback",
         "CABLE Input (Test Cable)",
         {out("CABLE Input (Test Cable)", 0), in("CABLE Output (Test Cable)", 0)},
         false,
         1,
         "idx=1 (input fallback) 'CABLE Output (Test Cable)'"},
        {"inputs without input channels are never taken",
         "CABLE Input (Test Cable)",
         {in("CABLE Output (Test Cable)", WASAPI, 0), in("CABLE Output (Test Cable)", MME)},
         true,
         1,
         "idx=1 (input fallback) 'CABLE Output (Test Cable)'"},
        // "cable b output" holds neither "cable output" nor the first cable's name, nor the
        // other way round: each cable pairs with its own recording side, whichever comes first.
        {"two cables: the first's speaker skips CABLE B Output",
         "CABLE Input (Velmora Virtual Cable)",
         {in("CABLE B Output"), in("CABLE Output (Velmora Virtual Cable)")},
         false,
         1,
         "idx=1 (input fallback) 'CABLE Output (Velmora Virtual Cable)'"},
        {"two cables, bare names: CABLE Input skips CABLE B Output",
         "CABLE Input",
         {in("CABLE B Output"), in("CABLE Output")},
         false,
         1,
         "idx=1 (input fallback) 'CABLE Output'"},
        {"two cables: the second's speaker skips the first's recording side",
         "CABLE B Input",
         {in("CABLE Output (Velmora Virtual Cable)"), in("CABLE B Output")},
         false,
         1,
         "idx=1 (input fallback) 'CABLE B Output'"},
        {"physical speaker without a paired input",
         "Speakers (Realtek High Definition Audio)",
         {out("Speakers (Realtek High Definition Audio)"), in("Microphone (Realtek)")},
         true,
         std::nullopt,
         "no paired input device found"},
    };
    for (const Case &c : cases) {
        Stand st;
        st.speakers[QStringLiteral("{id}")] = QString::fromUtf8(c.speaker);
        st.devices = c.devices;
        if (!c.wasapi)
            st.host_apis = {QStringLiteral("ALSA")};
        EXPECT_EQ(devices::_sd_find_loopback(QStringLiteral("{id}"), st.sources()), c.expected)
            << c.what;
        ASSERT_EQ(st.lines.size(), 1) << c.what;
        EXPECT_EQ(st.lines[0],
                  QStringLiteral("[sd_find_loopback] '%1' ").arg(QString::fromUtf8(c.speaker))
                      + ARROW + " " + QString::fromUtf8(c.line_tail))
            << c.what;
    }
}

TEST(DeviceLookup, SilentNoneWithoutReadingTheList)
{
    struct Case
    {
        const char *what;
        QString id;
        bool sd, sc;
    };
    const Case cases[] = {
        {"empty identifier", QString(), true, true},
        {"unknown identifier (unplugged)", QStringLiteral("{gone}"), true, true},
        {"no stream layer", QStringLiteral("{spk}"), false, true},
        {"no endpoint layer", QStringLiteral("{spk}"), true, false},
    };
    for (const Case &c : cases) {
        Stand st;
        st.speakers[QStringLiteral("{spk}")] = QStringLiteral("Speakers");
        // Both lookups would succeed on this table (output 0, input 1) if they went on. The
        // nullopt, the empty log and the zero reads therefore come from the early exit that the
        // case is about.
        st.devices = {out("Speakers"), in("Speakers")};
        EXPECT_EQ(devices::_sd_find_output(c.id, st.sources(c.sd, c.sc)), std::nullopt) << c.what;
        EXPECT_EQ(devices::_sd_find_loopback(c.id, st.sources(c.sd, c.sc)), std::nullopt) << c.what;
        EXPECT_TRUE(st.lines.isEmpty()) << c.what;
        EXPECT_EQ(st.device_reads, 0) << c.what;
    }
}

// A failed read of the device list has to reach the caller as the exception. Turning it into
// nullopt would make it look like a device that was not found, and no "NOT FOUND" line may be
// logged for it either.
TEST(DeviceLookup, UnreadableDeviceListIsNotAbsorbed)
{
    Stand st;
    st.speakers[QStringLiteral("{spk}")] = QStringLiteral("Speakers");
    st.devices_readable = false;
    EXPECT_THROW(devices::_sd_find_output(QStringLiteral("{spk}"), st.sources()),
                 std::runtime_error);
    EXPECT_THROW(devices::_sd_find_loopback(QStringLiteral("{spk}"), st.sources()),
                 std::runtime_error);
    EXPECT_TRUE(st.lines.isEmpty());
}

TEST(DeviceLookup, CableCheck)
{
    struct Case
    {
        const char *name;
        bool expected;
    };
    const Case cases[] = {
        {"CABLE Input (VB-Audio Virtual Cable)", true},
        {"Speakers (vB-AuDiO thing)", true},
        {"VBCable A", true},
        {"cable output (Test Cable)", true},
        // The second cable alone is not the cable Velmora captures from.
        {"CABLE B Input", false},
        {"CABLE B Output", false},
        {"Virtual Loop Device", false},
        {"Speakers", false},
    };
    for (const Case &c : cases) {
        Stand st;
        st.speakers[QStringLiteral("a")] = QString::fromUtf8(c.name);
        EXPECT_EQ(devices::_detect_vbaudio(st.sources()), c.expected) << c.name;
        EXPECT_FALSE(devices::_detect_vbaudio(st.sources(true, false))) << c.name;
    }
    // A failing listing counts as no cable.
    Stand st;
    st.speakers[QStringLiteral("a")] = QStringLiteral("CABLE Input");
    DeviceSources s = st.sources();
    s.microphones = [] { return std::optional<DeviceList>(); };
    EXPECT_FALSE(devices::_detect_vbaudio(s));
    EXPECT_TRUE(devices::speakers(st.sources(true, false)).isEmpty());
}
