// Every text, spacing and card colour of the six guide pages (their Linux texts), compared with a
// table transcribed separately from the one the guide is built from. A changed character,
// spacing or colour anywhere shows up as a difference in that page's listing.
#include "guide_test_env.h"

#include "guide/user_guide.h"
#include "ui/resources.h"

#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpacerItem>

#include <string>
#include <vector>

namespace {

// One page of the table. The strings are compared with what describe() makes of the live layout,
// so both sides must use the same kinds, separators and field order.
struct ExpectedPage
{
    // Names the page in failure traces and is also checked itself: the page's dot must show it
    // with two spaces on either side.
    const char *label;
    // In layout order, top to bottom. Spacings are entries of their own, so an extra, lost or
    // swapped gap makes the page differ just as a changed text does.
    std::vector<const char *> items;
};

// One line per layout item: "kind|fields…" for a block, "space|n" for a fixed spacing,
// "stretch" for the closing stretch. {HELP} stands for the help address without its scheme.
const std::vector<ExpectedPage> EXPECTED = {
    {R"~(Welcome)~",
     {
         R"~(h2|WELCOME)~",
         R"~(space|8)~",
         R"~(h1|Welcome to Velmora)~",
         R"~(space|12)~",
         R"~(body|Velmora lets you take any audio source — music, streaming, announcements — and send it simultaneously to multiple independent zones, each with its own volume and device.

Perfect for bars, restaurants, shops, hotels and any venue that needs independent audio zones.)~",
         R"~(space|20)~",
         R"~(card|#2a2a48|🏠  Up to 4 independent zones|Each zone has its own output device, volume, mute and custom name (e.g. Bar, Terrace, Main Hall, VIP Room).)~",
         R"~(space|10)~",
         R"~(card|#2a2a48|🔌  2 AUX inputs|Connect microphones or live sources and route them selectively to any combination of zones.)~",
         R"~(space|10)~",
         R"~(card|#2a2a48|🎵  Any audio source|Works with Spotify, Apple Music, YouTube, streaming services, or any app that plays audio on your computer.)~",
         R"~(space|10)~",
         R"~(stretch)~",
     }},
    {R"~(VB-Audio Cable)~",
     {
         R"~(h2|AUDIO DRIVER)~",
         R"~(space|8)~",
         R"~(h1|Audio capture — ready to go)~",
         R"~(space|12)~",
         R"~(notice|The virtual cable is set up for your user: CABLE Input and CABLE Output.
No extra steps needed — everything is already set up.)~",
         R"~(space|16)~",
         R"~(h2|HOW IT WORKS)~",
         R"~(space|8)~",
         R"~(body|The virtual cable is a pair of virtual audio devices of your sound server (PulseAudio or PipeWire). You send your music into CABLE Input, and Velmora captures it and distributes it to all your zones independently.)~",
         R"~(space|12)~",
         R"~(card|#f59e0b|If CABLE Input does not appear in your devices|Run the cable script VBCable/velmora-cable-setup.sh in Velmora's folder. It creates the cable at once and for every later login, without administrator rights or a restart.)~",
         R"~(space|8)~",
         R"~(stretch)~",
     }},
    {R"~(Music sources)~",
     {
         R"~(h2|AUDIO SOURCE)~",
         R"~(space|8)~",
         R"~(h1|Send your music to Velmora)~",
         R"~(space|12)~",
         R"~(body|To route audio through Velmora, set your music app to output to  CABLE Input  — the virtual device that Velmora set up.)~",
         R"~(space|16)~",
         R"~(step|1|Open the sound settings|Open your desktop's sound settings, or run pavucontrol (PulseAudio Volume Control) and open its Playback tab.)~",
         R"~(space|8)~",
         R"~(step|2|Find your music app|Locate Spotify, Chrome, or whichever app is playing music.)~",
         R"~(space|8)~",
         R"~(step|3|Change its output to CABLE Input|Choose CABLE Input as the app's output device (in pavucontrol: the device button next to the app).)~",
         R"~(space|8)~",
         R"~(step|4|Select the cable in Velmora|In the CAPTURE selector at the top of Velmora, choose CABLE Input: Velmora records what is played into it. Your music will now flow through all your zones.)~",
         R"~(space|8)~",
         R"~(card|#8b5cf6|Route all system audio at once|Choose CABLE Input as the output device in your desktop's sound settings, or set it as fallback on pavucontrol's Output Devices tab. This sends everything — Spotify, browser, any app — through Velmora automatically.)~",
         R"~(space|8)~",
         R"~(card|#8b5cf6|A zone with its own music|For a zone that plays something else, such as the bar's TV: click  Add a second cable…  under Source in the zone's ⚙ popup (or run VBCable/velmora-cable-setup.sh --second). Send that program's sound to CABLE B Input in your sound settings or pavucontrol, or start it with PULSE_SINK=velmora_cable_b. Then choose CABLE B Input as the zone's Source.)~",
         R"~(space|8)~",
         R"~(stretch)~",
     }},
    {R"~(Zone setup)~",
     {
         R"~(h2|ZONES)~",
         R"~(space|8)~",
         R"~(h1|Setting up your zones)~",
         R"~(space|12)~",
         R"~(body|Velmora supports up to 4 independent output zones. Each zone can have a custom name, its own audio device (USB audio adapter, HDMI output, Bluetooth speaker…), and independent volume control.)~",
         R"~(space|16)~",
         R"~(step|1|Name your zones|Click the ⚙ gear icon on each zone card and type the name of that area: Bar, Terrace, Main Hall, VIP Room, Entrance…)~",
         R"~(space|10)~",
         R"~(step|2|Assign an output device|In the same ⚙ popup, select the audio device connected to that zone (e.g. the USB adapter plugged into the amplifier for that room).)~",
         R"~(space|10)~",
         R"~(step|3|Set the volume|Use the volume slider on each zone card to set the base level. You can also mute/unmute each zone individually.)~",
         R"~(space|10)~",
         R"~(step|4|Repeat for all zones|Each zone is completely independent — different music levels, different devices, different mute states.)~",
         R"~(space|10)~",
         R"~(card|#06b6d4|🔌  One USB hub, multiple zones|A common setup is a USB hub with 4 USB audio adapters (€5–10 each), one per zone. Each adapter connects to an amplifier or active speaker in that area. This gives you 4 fully independent analog outputs.)~",
         R"~(space|8)~",
         R"~(stretch)~",
     }},
    {R"~(AUX inputs)~",
     {
         R"~(h2|AUX INPUTS)~",
         R"~(space|8)~",
         R"~(h1|AUX inputs (microphones & live sources))~",
         R"~(space|12)~",
         R"~(body|Velmora includes 2 AUX inputs for microphones or any live audio source. Each AUX input can be independently routed to any combination of zones — for example, send a microphone announcement to all zones simultaneously, or only to specific rooms.)~",
         R"~(space|16)~",
         R"~(step|1|Connect your microphone|Plug a USB microphone or a USB audio interface with a mic connected into your computer. It will appear in the AUX device selector.)~",
         R"~(space|10)~",
         R"~(step|2|Select the device|In the AUX 1 or AUX 2 panel at the bottom of Velmora, choose the microphone or input device from the dropdown.)~",
         R"~(space|10)~",
         R"~(step|3|Select target zones|Click the zone buttons next to each AUX channel to enable or disable routing to that zone. Active zones are highlighted in purple.)~",
         R"~(space|10)~",
         R"~(step|4|Adjust volume|Use the AUX volume slider to set the input level independently from the main music zones.)~",
         R"~(space|10)~",
         R"~(card|#f59e0b|💡  Typical use case|Music plays in all zones via the main source. When staff needs to make an announcement, they speak into the mic on AUX 1 — the voice is routed to all zones simultaneously while music continues.)~",
         R"~(space|8)~",
         R"~(stretch)~",
     }},
    {R"~(Ready!)~",
     {
         R"~(h2|ALL SET)~",
         R"~(space|8)~",
         R"~(h1|You're ready to go! ✅)~",
         R"~(space|12)~",
         R"~(body|Velmora is configured and ready to use. Here's a quick recap of your setup:)~",
         R"~(space|16)~",
         R"~(card|#2a2a48|🔊  Audio source|Set your music app to output to CABLE Input. In Velmora select CABLE Input in the CAPTURE selector.)~",
         R"~(space|10)~",
         R"~(card|#2a2a48|🏠  Zones|Name your zones and assign one output device to each. Use the volume sliders to balance levels between areas.)~",
         R"~(space|10)~",
         R"~(card|#2a2a48|🔌  AUX inputs|Connect microphones to AUX 1 or AUX 2 and route them to whichever zones need them — ideal for announcements.)~",
         R"~(space|10)~",
         R"~(card|#2a2a48|🎧  Spotify|Click the Spotify button to connect your account and control playback — track name, artist, album art and skip/pause from the app.)~",
         R"~(space|10)~",
         R"~(card|#2a2a48|⚡  Remote control|Click  ⚡ Remote  and scan the QR code with any phone on the same Wi-Fi to control zone volumes and mutes remotely.)~",
         R"~(space|10)~",
         R"~(card|#2a2a48|💾  Config saved automatically|Zone names, devices and volumes are saved and restored every time you open Velmora. Set it once, done.)~",
         R"~(space|10)~",
         R"~(card|#2a2a48|❓  Need help?|Click the  ?  button in the header at any time to open the full documentation at {HELP} — setup guides, Spotify, remote control and troubleshooting.)~",
         R"~(space|8)~",
         R"~(url_btn|Open full documentation →)~",
         R"~(space|8)~",
         R"~(stretch)~",
     }},

};

// Looks a label up by object name anywhere below `parent`. A label that is not found gives a
// marker such as "<missing card_title>", which matches no table entry, so the comparison fails
// with a readable line instead of a null access.
QString label_text(const QWidget *parent, const char *name)
{
    const auto *l = parent->findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// Reads the colour back out of the widget's own style sheet, since that text is where a card's
// border is set. The result keeps the letter case as written, so "#2A2A48" would not equal the
// table's "#2a2a48".
QString border_colour(const QWidget *w)
{
    // Static so the pattern is compiled once and not for each card. It needs this exact width and
    // style and six hex digits; a style sheet without them yields "<no border>" and so a mismatch.
    static const QRegularExpression re(QStringLiteral("border: 2px solid (#[0-9a-fA-F]{6})"));
    const auto m = re.match(w->styleSheet());
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<no border>");
}

// Turns one layout item into the line format of EXPECTED. Spacers are recognised first, then
// widgets by object name; whatever fits neither still gives a line in angle brackets, so an
// unexpected item shows up in the comparison and is not skipped.
QString describe(QLayoutItem *item)
{
    if (QSpacerItem *sp = item->spacerItem()) {
        // A box layout stores both a stretch and a fixed spacing as spacer items. Only the
        // vertical policy tells them apart: Expanding carries ExpandFlag, while Fixed does not.
        // Without this test first, a stretch would be listed as a spacing by its height.
        if (sp->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag)
            return QStringLiteral("stretch");
        // For a fixed spacing the size hint is the amount itself, so a gap of 12 pixels becomes
        // "space|12".
        return QStringLiteral("space|%1").arg(sp->sizeHint().height());
    }
    QWidget *w = item->widget();
    // An item that is neither spacer nor widget is a nested layout. The table has no such entry,
    // so one placed directly in the page fails the comparison.
    if (!w)
        return QStringLiteral("<layout>");
    // The object name decides how the widget is read, so renaming a block's widget in the guide
    // means changing this function too.
    const QString kind = w->objectName();
    // The cast is unchecked: these three names must stay reserved for QLabel objects, as "url_btn"
    // below must for a QPushButton.
    if (kind == QLatin1String("h2") || kind == QLatin1String("h1") || kind == QLatin1String("body"))
        return kind + u'|' + static_cast<QLabel *>(w)->text();
    // Colour, title and body are read from separate places and joined in table order, so a wrong
    // colour alone is enough to make the card's line differ.
    if (kind == QLatin1String("card"))
        return QStringLiteral("card|%1|%2|%3")
            .arg(border_colour(w), label_text(w, "card_title"), label_text(w, "card_body"));
    if (kind == QLatin1String("step"))
        return QStringLiteral("step|%1|%2|%3")
            .arg(label_text(w, "step_badge"), label_text(w, "step_title"),
                 label_text(w, "step_body"));
    // The notice's text sits in a child label named "body", unlike the top-level "body" block,
    // which is a label itself.
    if (kind == QLatin1String("notice"))
        return QStringLiteral("notice|") + label_text(w, "body");
    if (kind == QLatin1String("url_btn"))
        return QStringLiteral("url_btn|") + static_cast<QPushButton *>(w)->text();
    // Shows the class and object name of a widget with no rule here, which is what is needed to
    // add one when the guide gains a new kind of block.
    return QStringLiteral("<unknown %1 '%2'>")
        .arg(QLatin1String(w->metaObject()->className()), kind);
}

// Writes out the page now on display, one line per layout item. The page widget is looked up anew
// on each call, so the result follows the last _show_page() and no pointer from an earlier page is
// used. It must exist and have a layout.
std::string listing(const UserGuide &g)
{
    QLayout *layout = g.findChild<QWidget *>(QStringLiteral("page"))->layout();
    QStringList lines;
    // itemAt() only lends the item, so the layout still owns everything and listing a page twice
    // gives the same text.
    for (int i = 0; i < layout->count(); ++i)
        lines << describe(layout->itemAt(i));
    // Plain std::string lets GoogleTest print a readable line-by-line difference when two
    // multi-line listings are unequal.
    return lines.join(u'\n').toStdString();
}

// Builds the table's side of the comparison. The table is UTF-8 source text, so it is decoded
// before the address replaces {HELP}; entries without the placeholder pass through unchanged.
std::string expected_listing(const ExpectedPage &p, const QString &help_address)
{
    QStringList lines;
    for (const char *item : p.items)
        lines << QString::fromUtf8(item).replace(QLatin1String("{HELP}"), help_address);
    return lines.join(u'\n').toStdString();
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own while keeping
// the temporary configuration folder.
class GuidePagesTest : public GuideEnvTest
{
};

TEST_F(GuidePagesTest, EveryPageShowsItsTextsSpacingsAndColoursExactly)
{
    UserGuide g(false, QStringLiteral("https://help.example.org/velmora/guide"));
    // Both size checks are fatal because the loop indexes EXPECTED and the dots up to PAGE_COUNT;
    // a shorter list would be read past its end.
    ASSERT_EQ(EXPECTED.size(), size_t(UserGuide::PAGE_COUNT));
    // Collected once before the loop, so the dot labels have to outlive the page changes. Their
    // order is taken to be the page order, which the text check on each dot confirms.
    const auto dots = g.findChildren<QLabel *>(QStringLiteral("dot"));
    ASSERT_EQ(dots.size(), UserGuide::PAGE_COUNT);
    for (int i = 0; i < UserGuide::PAGE_COUNT; ++i) {
        // Adds the page's label to any failure in this pass, since the same checks run for every
        // page.
        SCOPED_TRACE(EXPECTED[i].label);
        g._show_page(i);
        EXPECT_EQ(listing(g), expected_listing(EXPECTED[i], "help.example.org/velmora/guide"));
        // The Linux build names Linux things only.
        for (const char *word : {"Windows", "taskbar", "Volume Mixer", "your PC"})
            EXPECT_EQ(listing(g).find(word), std::string::npos) << word;
        // Page 0, for example, must have a dot reading "Welcome" with two spaces before and after
        // it.
        EXPECT_EQ(dots[i]->text(),
                  QStringLiteral("  %1  ").arg(QString::fromUtf8(EXPECTED[i].label)));
    }
}

TEST_F(GuidePagesTest, WindowChromeTexts)
{
    UserGuide g;
    EXPECT_EQ(g.windowTitle(), QStringLiteral("Velmora — Setup Guide"));
    // The window is never shown here, so the size must already be set when the constructor
    // returns.
    EXPECT_EQ(g.size(), QSize(620, 580));
    EXPECT_EQ(g.findChild<QLabel *>(QStringLiteral("subtitle"))->text(),
              QStringLiteral("  —  Setup Guide"));
    // No logo image in the test run: the styled text stands in.
    EXPECT_EQ(g.findChild<QLabel *>(QStringLiteral("logo"))->text(), QStringLiteral("Velmora"));
    EXPECT_EQ(g.findChild<QPushButton *>(QStringLiteral("back_btn"))->text(),
              QStringLiteral("← Back"));
}

// Supplies a logo of its own in a temporary resource folder, which exercises the image branch that
// the previous test does not reach.
TEST_F(GuidePagesTest, LogoImageIsScaledToWidth160)
{
    QTemporaryDir res;
    // This and the save below are fatal and come before the resource folder is changed, so an
    // early return leaves no altered setting behind.
    ASSERT_TRUE(QDir(res.path()).mkpath(QStringLiteral("Logos")));
    // The 4:1 shape makes the expected height easy to work out and differs from the target width,
    // so an unscaled image would be noticed.
    QImage img(400, 100, QImage::Format_ARGB32);
    img.fill(Qt::white);
    ASSERT_TRUE(img.save(res.filePath(QStringLiteral("Logos/horizontal_transparente.PNG")), "PNG"));
    // Has to come before the guide is built, and is reset straight after it, so the test relies on
    // the logo being loaded during construction. The setting outlives this test's objects, and
    // leaving it in place would point later tests at a deleted folder.
    resources::detail::set_resource_dir(res.path());
    UserGuide g;
    resources::detail::set_resource_dir(QString());
    const QLabel *logo = g.findChild<QLabel *>(QStringLiteral("logo"));
    EXPECT_TRUE(logo->text().isEmpty());
    // The width goes from 400 to 160, a factor of 0.4, so a height of 100 becomes 40 if the
    // proportions are kept.
    EXPECT_EQ(logo->pixmap().size(), QSize(160, 40));
}

TEST_F(GuidePagesTest, TextsAreShownAsPlainText)
{
    // '>' in the Settings path and '&' in a heading must show as written, never as markup.
    UserGuide g(false, QStringLiteral("https://example.org/a?b=<i>c</i>&d"));
    // Each page is visited because labels are checked only for the page on display, and the
    // address with its markup characters appears on the last one.
    for (int i = 0; i < UserGuide::PAGE_COUNT; ++i) {
        g._show_page(i);
        const QWidget *page = g.findChild<QWidget *>(QStringLiteral("page"));
        // Covers each label below the page, including those inside cards, steps and notices, but
        // not the window's header or dots.
        for (const QLabel *l : page->findChildren<QLabel *>()) {
            // QLabel's default is AutoText, which renders text that looks like HTML as rich text.
            // With that format the "<i>" in the address could vanish into italics, so the format
            // must be set explicitly on each label.
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        }
    }
}

} // namespace
