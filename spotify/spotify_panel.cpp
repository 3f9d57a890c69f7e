#include "spotify/spotify_panel.h"

#include "spotify/art_widget.h"
#include "spotify/ctrl_btn.h"
#include "spotify/progress_strip.h"
#include "spotify/spectrum_visualizer.h"
#include "spotify/spotify_manager.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

using spotify::detail::ArtWidget;
using spotify::detail::CtrlBtn;
using spotify::detail::ProgressStrip;
using theme::px;

namespace {

// The longest wait for a byte of a cover, not a limit on the whole download.
constexpr int ART_TIMEOUT_MS = 8000;

} // namespace

SpotifyPanel::SpotifyPanel(SpotifyManager *manager, QWidget *parent)
    : SpotifyPanel(manager, {}, parent)
{ }

// The sizes are set in the order the header declares them, so PANEL_H must stay declared before
// ART_SIZE, which is derived from it: a PANEL_H of 284 gives a cover of 260, leaving 12 pixels
// above and below.
SpotifyPanel::SpotifyPanel(SpotifyManager *manager, std::function<void()> connect_cb,
                           QWidget *parent)
    : QWidget(parent)
    , PANEL_H(px(284))
    , ART_SIZE(PANEL_H - 24)
    , DISCONN_H(px(52))
    , PROG_H(px(4))
    , _manager(manager)
    , _connect_cb(std::move(connect_cb))
{
    connect(this, &SpotifyPanel::_art_downloaded, this, &SpotifyPanel::_apply_art);
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("SpotifyPanel { background: %1; border-bottom: 1.5px solid %2; }")
                      .arg(theme::PANEL_BG, theme::PANEL_EDGE));

    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _build_connected_page();
    _build_disconnected_page();
    // The pages are made without a parent; adding them to the layout hands them to the panel,
    // which then deletes them.
    _stack->addWidget(_connected_w);
    _stack->addWidget(_disconn_w);
    // Made before the first _show_page and any resize, as both use the strip without a null check.
    _strip = new ProgressStrip(this);

    connect(_manager, &SpotifyManager::track_updated, this, &SpotifyPanel::_on_track);
    connect(_manager, &SpotifyManager::playback_stopped, this, &SpotifyPanel::_on_stopped);
    connect(_manager, &SpotifyManager::auth_changed, this, &SpotifyPanel::_on_auth);
    // Starts on the invite row whatever the manager's state; its next signal corrects the page.
    _show_page(false);
}

void SpotifyPanel::_build_connected_page()
{
    _connected_w = new QWidget;
    _connected_w->setObjectName(QStringLiteral("spotify_connected_page"));
    _connected_w->setAttribute(Qt::WA_StyledBackground);
    // The selector by object name keeps the background on the page itself; a bare rule would also
    // reach the child widgets.
    _connected_w->setStyleSheet(
        QStringLiteral("#spotify_connected_page { background: %1; }").arg(theme::PANEL_BG));
    auto *row = new QHBoxLayout(_connected_w);
    row->setContentsMargins(20, 0, 0, 0);
    row->setSpacing(0);

    _art_lbl = new ArtWidget(ART_SIZE, 10);
    row->addWidget(_art_lbl, 0, Qt::AlignVCenter);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(theme::PANEL_LINE));
    row->addWidget(line);

    auto *col = new QVBoxLayout;
    col->setContentsMargins(px(20), px(14), px(20), px(16));
    col->setSpacing(px(3));
    row->addLayout(col, 1);

    auto *caption = new QLabel(QStringLiteral("NOW PLAYING ON SPOTIFY"));
    caption->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 800; color: %2; "
                                          "letter-spacing: 2px; background: transparent;")
                               .arg(px(11))
                               .arg(theme::GREEN));
    col->addWidget(caption);

    _track_lbl = new QLabel(QStringLiteral("\u2014"));
    _track_lbl->setObjectName(QStringLiteral("spotify_track"));
    _track_lbl->setWordWrap(false);
    _track_lbl->setTextFormat(Qt::PlainText); // titles are outside text, never markup
    _track_lbl->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 900; color: %2; "
                                             "background: transparent;")
                                  .arg(px(26))
                                  .arg(theme::WHITE));
    col->addWidget(_track_lbl);

    _artist_lbl = new QLabel;
    _artist_lbl->setObjectName(QStringLiteral("spotify_artist"));
    _artist_lbl->setTextFormat(Qt::PlainText);
    _artist_lbl->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600; color: %2; "
                                              "background: transparent;")
                                   .arg(px(16))
                                   .arg(theme::ARTIST_TEXT));
    col->addWidget(_artist_lbl);
    col->addSpacing(px(8));

    _spec_widget = new SpectrumVisualizer;
    _spec_widget->setFixedHeight(px(68));
    col->addWidget(_spec_widget);
    col->addSpacing(px(4));

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(px(10));
    _prev_btn = new CtrlBtn(QStringLiteral("prev"));
    _play_btn = new CtrlBtn(QStringLiteral("play"));
    _next_btn = new CtrlBtn(QStringLiteral("next"));
    _prev_btn->setObjectName(QStringLiteral("spotify_prev"));
    _play_btn->setObjectName(QStringLiteral("spotify_play"));
    _next_btn->setObjectName(QStringLiteral("spotify_next"));
    buttons->addWidget(_prev_btn);
    buttons->addWidget(_play_btn);
    buttons->addWidget(_next_btn);
    buttons->addStretch();
    // This local name hides QObject::disconnect for the rest of the method.
    auto *disconnect = new QPushButton(QStringLiteral("Disconnect"));
    disconnect->setObjectName(QStringLiteral("spotify_disconnect"));
    disconnect->setFixedHeight(px(32));
    disconnect->setCursor(Qt::PointingHandCursor);
    // The markers are filled by number, not by their place in the text: the three single calls
    // fill %1 to %3, then the last call fills %4 with the hover colour and %5 with the border
    // colour.
    disconnect->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid "
                       "%5; border-radius: %2px; font-size: %3px; font-weight: 600; "
                       "padding: 0 12px; min-height: 0; }"
                       "QPushButton:hover { color: %4; border-color: %4; }")
            .arg(theme::TEXT2)
            .arg(px(8))
            .arg(px(11))
            .arg(theme::RED, theme::PANEL_BTN_EDGE));
    buttons->addWidget(disconnect, 0, Qt::AlignVCenter);
    col->addLayout(buttons);

    connect(_prev_btn, &CtrlBtn::clicked, _manager, &SpotifyManager::prev_track);
    connect(_play_btn, &CtrlBtn::clicked, _manager, &SpotifyManager::play_pause);
    connect(_next_btn, &CtrlBtn::clicked, _manager, &SpotifyManager::next_track);
    connect(disconnect, &QPushButton::clicked, _manager, &SpotifyManager::disconnect);
}

void SpotifyPanel::_build_disconnected_page()
{
    _disconn_w = new QWidget;
    _disconn_w->setObjectName(QStringLiteral("spotify_disconnected_page"));
    _disconn_w->setStyleSheet(
        QStringLiteral("#spotify_disconnected_page { background: transparent; }"));
    auto *row = new QHBoxLayout(_disconn_w);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(14);

    auto *note = new QLabel(QStringLiteral("\u266B"));
    note->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                            .arg(theme::GREEN)
                            .arg(px(22)));
    row->addWidget(note);

    auto *invite = new QLabel(
        QStringLiteral("Connect Spotify to see what's playing and control playback from here"));
    invite->setStyleSheet(QStringLiteral("font-size: %1px; color: %2; background: transparent;")
                              .arg(px(13))
                              .arg(theme::TEXT2));
    row->addWidget(invite, 1);

    auto *connect_btn = new QPushButton(QStringLiteral("Connect Spotify \u2192"));
    connect_btn->setObjectName(QStringLiteral("spotify_connect"));
    connect_btn->setFixedHeight(px(36));
    connect_btn->setCursor(Qt::PointingHandCursor);
    connect_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %2; color: %3; border: none; "
                       "border-radius: 10px; font-size: %1px; font-weight: 800; "
                       "padding: 0 18px; }"
                       "QPushButton:hover { background: %4; }")
            .arg(px(13))
            .arg(theme::GREEN, theme::GREEN_INK, theme::GREEN_HOVER));
    row->addWidget(connect_btn);
    // The callback is looked up at the click, and may be empty when the shorter constructor was
    // used.
    connect(connect_btn, &QPushButton::clicked, this, [this] {
        if (_connect_cb)
            _connect_cb();
    });
}

// Tells which page is up, not whether the manager is connected: a track or stop signal also brings
// up the connected page.
bool SpotifyPanel::showing_connected() const
{
    return _stack->currentWidget() == _connected_w;
}

// Safe to repeat with the same value, as happens with each track signal. The height change leads
// to resizeEvent, which moves the strip to the new bottom edge. The strip is a sibling of the
// pages, so it has to be raised above the one just shown.
void SpotifyPanel::_show_page(bool connected)
{
    _stack->setCurrentWidget(connected ? _connected_w : _disconn_w);
    setFixedHeight(connected ? PANEL_H : DISCONN_H);
    _strip->setVisible(connected);
    _strip->raise();
}

void SpotifyPanel::set_spectrum(const QList<float> &bands)
{
    _spec_widget->set_spectrum(bands);
}

// Counts code points rather than QChars, so a cut never splits a surrogate pair such as an emoji.
// With n = 48, a text of 50 points keeps its first 47 and gains the ellipsis, 48 in all. An n of 0
// still turns a non-empty text into a lone ellipsis.
QString SpotifyPanel::_elide(const QString &text, int n)
{
    const QList<uint> points = text.toUcs4();
    if (points.size() <= n)
        return text;
    QList<uint> cut = points.first(std::max(n - 1, 0));
    cut.append(0x2026);
    // The cast changes the type alone: uint and char32_t are both 32 bits wide.
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(cut.constData()), cut.size());
}

// The labels and cover are left as they were, so after a reconnect the last track shows until the
// next track or stop signal.
void SpotifyPanel::_on_auth(bool connected)
{
    _show_page(connected);
}

void SpotifyPanel::_on_track(const SpotifyTrack &track)
{
    _show_page(true);
    _track_lbl->setText(_elide(track.name, 48));
    _artist_lbl->setText(_elide(track.artist, 52));
    _play_btn->setSymbol(track.is_playing ? QStringLiteral("\u23F8") : QStringLiteral("\u25B6"));
    // The cast avoids integer division: 60000 of 240000 ms gives 0.25, not 0. An unknown duration
    // of 0 gives 0.0 instead of a division by zero.
    _progress_val = track.duration_ms > 0 ? double(track.progress_ms) / track.duration_ms : 0.0;
    _strip->set_value(_progress_val);
    update();

    // Polls repeat the same track, so an unchanged URL ends here, as does a track without a cover;
    // the picture on show stays.
    if (track.art_url.isEmpty() || track.art_url == _art_url)
        return;
    // Recorded before the download starts, so that polls arriving meanwhile do not request the
    // same cover again.
    _art_url = track.art_url;
    if (const auto it = _art_cache.constFind(_art_url); it != _art_cache.constEnd())
        _art_lbl->setArtPixmap(*it);
    else
        _load_art(_art_url);
}

// The connection is still up, so the playing page stays. Cover, progress and _art_url are kept,
// and resuming the same track needs no new download.
void SpotifyPanel::_on_stopped()
{
    _show_page(true);
    _track_lbl->setText(QStringLiteral("Paused"));
    _artist_lbl->setText(QString());
    _play_btn->setSymbol(QStringLiteral("\u25B6"));
}

// The download callbacks capture this panel, so its calls are cancelled before the members go. The
// guarded pointer is null when the manager was destroyed first.
SpotifyPanel::~SpotifyPanel()
{
    if (_manager)
        _manager->http().cancel(this);
}

void SpotifyPanel::_load_art(const QString &url)
{
    const QUrl target(url);
    // QUrl stores the scheme in lower case, so "HTTPS" passes too; a relative address has an empty
    // scheme and is refused.
    if (target.scheme() != u"https" && target.scheme() != u"http")
        return; // covers come from the web, never from local files
    if (!_manager)
        return;
    spotify::HttpRequest req;
    req.url = target;
    req.headers.emplaceBack("User-Agent", "Mozilla/5.0");
    req.timeout_ms = ART_TIMEOUT_MS;
    req.follow_redirects = true;
    _manager->http().send(req, this, [this, url](const spotify::HttpResponse &r) {
        if (r.ok())
            emit _art_downloaded(url, r.body);
        // Failures are silent; the URL stays current, so it is not tried again at once.
    });
}

// Bytes that do not decode as an image leave the cover and the cache untouched. Pictures are
// cached at their final size, so a cache hit needs no further scaling.
void SpotifyPanel::_apply_art(const QString &url, const QByteArray &bytes)
{
    QPixmap pm;
    if (!pm.loadFromData(bytes) || pm.isNull())
        return;
    // Scaling fills the square by the shorter side, and the overhang is then cut evenly: with
    // ART_SIZE 260, a 600 x 300 picture becomes 520 x 260 and loses 130 columns on each side.
    pm = pm.scaled(ART_SIZE, ART_SIZE, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (pm.width() > ART_SIZE || pm.height() > ART_SIZE)
        pm = pm.copy((pm.width() - ART_SIZE) / 2, (pm.height() - ART_SIZE) / 2, ART_SIZE, ART_SIZE);
    _art_cache.insert(url, pm);
    if (url == _art_url) // a late cover of an earlier track is cached, not shown
        _art_lbl->setArtPixmap(pm);
}

void SpotifyPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A single-line label asks for the width of its whole text, so without this cap a long title
    // would widen the panel's minimum size. At px(36) = 36, a width of 1000 and a PANEL_H of 284
    // leave 680; narrow panels stop at px(100).
    const int limit = std::max(width() - PANEL_H - px(36), px(100));
    _track_lbl->setMaximumWidth(limit);
    _artist_lbl->setMaximumWidth(limit);
    _strip->setGeometry(0, height() - PROG_H, width(), PROG_H);
    _strip->raise();
}
