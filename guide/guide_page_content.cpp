#include "guide/guide_page_content.h"

#include "ui/theme.h"

#include <QtGlobal>

#include <array>

namespace guide_page_content {

namespace {

using theme::BORDER2;
using theme::CYAN;
using theme::ORANGE;
using theme::PURPLE;

constexpr Block h2(const char *text)
{
    return {Kind::H2, text, nullptr, nullptr, 8};
}

constexpr Block h1(const char *text)
{
    return {Kind::H1, text, nullptr, nullptr, 12};
}

constexpr Block body(const char *text, int spacing)
{
    return {Kind::Body, text, nullptr, nullptr, spacing};
}

constexpr Block card(const char *title, const char *text, const char *colour, int spacing)
{
    return {Kind::Card, title, text, colour, spacing};
}

constexpr Block step(const char *number, const char *title, const char *text, int spacing)
{
    return {Kind::Step, title, text, number, spacing};
}

constexpr std::array WELCOME {
    h2("WELCOME"),
    h1("Welcome to Velmora"),
    body("Velmora lets you take any audio source — music, streaming, announcements — and send it "
         "simultaneously to multiple independent zones, each with its own volume and device.\n\n"
         "Perfect for bars, restaurants, shops, hotels and any venue that needs independent audio "
         "zones.",
         20),
    card("🏠  Up to 4 independent zones",
         "Each zone has its own output device, volume, mute and custom name (e.g. Bar, Terrace, "
         "Main Hall, VIP Room).",
         BORDER2, 10),
    card("🔌  2 AUX inputs",
         "Connect microphones or live sources and route them selectively to any combination of "
         "zones.",
         BORDER2, 10),
    card("🎵  Any audio source",
#ifdef Q_OS_WIN
         "Works with Spotify, Apple Music, YouTube, streaming services, or any app that plays "
         "audio on Windows.",
#else
         "Works with Spotify, Apple Music, YouTube, streaming services, or any app that plays "
         "audio on your computer.",
#endif
         BORDER2, 10),
};

#ifdef Q_OS_WIN
constexpr std::array VBAUDIO {
    h2("AUDIO DRIVER"),
    h1("Audio capture — ready to go"),
    Block {Kind::Notice,
           "VB-Audio Cable was installed automatically with Velmora.\n"
           "No extra steps needed — everything is already set up.",
           nullptr, nullptr, 16},
    h2("HOW IT WORKS"),
    body("VB-Audio Cable creates a virtual audio device on your PC. You send your music through "
         "it, and Velmora captures it and distributes it to all your zones independently.",
         12),
    card("If Windows asks you to restart",
         "After installing Velmora, Windows may ask you to restart to finish setting up the audio "
         "driver. If CABLE Input does not appear in your devices, restart and open Velmora again.",
         ORANGE, 8),
};

constexpr std::array SOURCES {
    h2("AUDIO SOURCE"),
    h1("Send your music to Velmora"),
    body("To route audio through Velmora, set your music app to output to  CABLE Input  — the "
         "virtual device that was installed automatically.",
         16),
    step("1", "Open Windows Volume Mixer",
         "Right-click the speaker icon in the taskbar and select Open Volume Mixer.", 8),
    step("2", "Find your music app", "Locate Spotify, Chrome, or whichever app is playing music.",
         8),
    step("3", "Change its output to CABLE Input",
         "Click the device icon below the app's volume bar and select CABLE Input.", 8),
    step("4", "Select CABLE Output in Velmora",
         "In the CAPTURE selector at the top of Velmora, choose CABLE Output. Your music will now "
         "flow through all your zones.",
         8),
    card("Route all system audio at once",
         "Go to Settings > System > Sound > Choose output device and set CABLE Input as the "
         "default. This sends everything — Spotify, browser, any app — through Velmora "
         "automatically.",
         PURPLE, 8),
};
#else
// Linux: the cable is a pair of devices of the sound server (PulseAudio, or PipeWire's
// PulseAudio service) made by Velmora's cable script; apps are routed in the desktop's sound
// settings or pavucontrol.
constexpr std::array VBAUDIO {
    h2("AUDIO DRIVER"),
    h1("Audio capture — ready to go"),
    Block {Kind::Notice,
           "The virtual cable is set up for your user: CABLE Input and CABLE Output.\n"
           "No extra steps needed — everything is already set up.",
           nullptr, nullptr, 16},
    h2("HOW IT WORKS"),
    body("The virtual cable is a pair of virtual audio devices of your sound server (PulseAudio or "
         "PipeWire). You send your music into CABLE Input, and Velmora captures it and "
         "distributes it to all your zones independently.",
         12),
    card("If CABLE Input does not appear in your devices",
         "Run the cable script VBCable/velmora-cable-setup.sh in Velmora's folder. It creates the "
         "cable at once and for every later login, without administrator rights or a restart.",
         ORANGE, 8),
};

constexpr std::array SOURCES {
    h2("AUDIO SOURCE"),
    h1("Send your music to Velmora"),
    body("To route audio through Velmora, set your music app to output to  CABLE Input  — the "
         "virtual device that Velmora set up.",
         16),
    step("1", "Open the sound settings",
         "Open your desktop's sound settings, or run pavucontrol (PulseAudio Volume Control) and "
         "open its Playback tab.",
         8),
    step("2", "Find your music app", "Locate Spotify, Chrome, or whichever app is playing music.",
         8),
    step("3", "Change its output to CABLE Input",
         "Choose CABLE Input as the app's output device (in pavucontrol: the device button next "
         "to the app).",
         8),
    step("4", "Select the cable in Velmora",
         "In the CAPTURE selector at the top of Velmora, choose CABLE Input: Velmora records what "
         "is played into it. Your music will now flow through all your zones.",
         8),
    card("Route all system audio at once",
         "Choose CABLE Input as the output device in your desktop's sound settings, or set it as "
         "fallback on pavucontrol's Output Devices tab. This sends everything — Spotify, "
         "browser, any app — through Velmora automatically.",
         PURPLE, 8),
    card("A zone with its own music",
         "For a zone that plays something else, such as the bar's TV: click  Add a second "
         "cable…  under Source in the zone's ⚙ popup (or run VBCable/velmora-cable-setup.sh "
         "--second). Send that program's sound to CABLE B Input in your sound settings or "
         "pavucontrol, or start it with PULSE_SINK=velmora_cable_b. Then choose CABLE B Input "
         "as the zone's Source.",
         PURPLE, 8),
};
#endif

constexpr std::array ZONES {
    h2("ZONES"),
    h1("Setting up your zones"),
    body("Velmora supports up to 4 independent output zones. Each zone can have a custom name, its "
         "own audio device (USB audio adapter, HDMI output, Bluetooth speaker…), and independent "
         "volume control.",
         16),
    step("1", "Name your zones",
         "Click the ⚙ gear icon on each zone card and type the name of that area: Bar, Terrace, "
         "Main Hall, VIP Room, Entrance…",
         10),
    step("2", "Assign an output device",
         "In the same ⚙ popup, select the audio device connected to that zone (e.g. the USB "
         "adapter plugged into the amplifier for that room).",
         10),
    step("3", "Set the volume",
         "Use the volume slider on each zone card to set the base level. You can also mute/unmute "
         "each zone individually.",
         10),
    step("4", "Repeat for all zones",
         "Each zone is completely independent — different music levels, different devices, "
         "different mute states.",
         10),
    card("🔌  One USB hub, multiple zones",
         "A common setup is a USB hub with 4 USB audio adapters (€5–10 each), one per zone. Each "
         "adapter connects to an amplifier or active speaker in that area. This gives you 4 fully "
         "independent analog outputs.",
         CYAN, 8),
};

constexpr std::array AUX {
    h2("AUX INPUTS"),
    h1("AUX inputs (microphones & live sources)"),
    body("Velmora includes 2 AUX inputs for microphones or any live audio source. Each AUX input "
         "can be independently routed to any combination of zones — for example, send a "
         "microphone announcement to all zones simultaneously, or only to specific rooms.",
         16),
    step("1", "Connect your microphone",
         "Plug a USB microphone or a USB audio interface with a mic connected into your computer. "
         "It will appear in the AUX device selector.",
         10),
    step("2", "Select the device",
         "In the AUX 1 or AUX 2 panel at the bottom of Velmora, choose the microphone or input "
         "device from the dropdown.",
         10),
    step("3", "Select target zones",
         "Click the zone buttons next to each AUX channel to enable or disable routing to that "
         "zone. Active zones are highlighted in purple.",
         10),
    step("4", "Adjust volume",
         "Use the AUX volume slider to set the input level independently from the main music "
         "zones.",
         10),
    card("💡  Typical use case",
         "Music plays in all zones via the main source. When staff needs to make an announcement, "
         "they speak into the mic on AUX 1 — the voice is routed to all zones simultaneously "
         "while music continues.",
         ORANGE, 8),
};

constexpr std::array READY {
    h2("ALL SET"),
    h1("You're ready to go! ✅"),
    body("Velmora is configured and ready to use. Here's a quick recap of your setup:", 16),
    card("🔊  Audio source",
#ifdef Q_OS_WIN
         "Set your music app to output to CABLE Input. In Velmora select CABLE Output in the "
         "CAPTURE selector.",
#else
         "Set your music app to output to CABLE Input. In Velmora select CABLE Input in the "
         "CAPTURE selector.",
#endif
         BORDER2, 10),
    card("🏠  Zones",
         "Name your zones and assign one output device to each. Use the volume sliders to balance "
         "levels between areas.",
         BORDER2, 10),
    card("🔌  AUX inputs",
         "Connect microphones to AUX 1 or AUX 2 and route them to whichever zones need them — "
         "ideal for announcements.",
         BORDER2, 10),
    card("🎧  Spotify",
         "Click the Spotify button to connect your account and control playback — track name, "
         "artist, album art and skip/pause from the app.",
         BORDER2, 10),
    card("⚡  Remote control",
         "Click  ⚡ Remote  and scan the QR code with any phone on the same Wi-Fi to control zone "
         "volumes and mutes remotely.",
         BORDER2, 10),
    card("💾  Config saved automatically",
         "Zone names, devices and volumes are saved and restored every time you open Velmora. Set "
         "it once, done.",
         BORDER2, 10),
    card("❓  Need help?",
         "Click the  ?  button in the header at any time to open the full documentation at "
         "{help_address} — setup guides, Spotify, remote control and troubleshooting.",
         BORDER2, 8),
    Block {Kind::UrlButton, "Open full documentation →", nullptr, nullptr, 8},
};

constexpr std::array PAGES {
    Page {"Welcome", WELCOME},  Page {"VB-Audio Cable", VBAUDIO}, Page {"Music sources", SOURCES},
    Page {"Zone setup", ZONES}, Page {"AUX inputs", AUX},         Page {"Ready!", READY},
};

} // namespace

std::span<const Page> pages()
{
    return PAGES;
}

} // namespace guide_page_content
