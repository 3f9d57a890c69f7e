// Renders the connected now-playing panel against the local fake service and saves a PNG:
//   spotify_panel_shot OUTPUT.png
// The cover is drawn here; the track comes through a real poll, the cover through a real
// download, the bars through set_spectrum.
#include "fake_spotify_server.h"

#include "spotify/private_file.h"
#include "spotify/spectrum_visualizer.h"
#include "spotify/spotify_manager.h"
#include "spotify/spotify_panel.h"
#include "spotify/spotify_token.h"
#include "ui/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

// Paints the cover in memory and returns it as PNG bytes, ready for the server to hand out. It
// draws text, so it needs the QApplication to exist already.
QByteArray cover_png()
{
    QImage img(640, 640, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 640, 640);
    bg.setColorAt(0, QColor(0x1a, 0x0b, 0x3d));
    bg.setColorAt(1, QColor(0xd9, 0x2f, 0x6b));
    // A new QImage is uninitialised, so this fill has to cover all of it.
    p.fillRect(img.rect(), bg);
    for (int i = 0; i < 7; ++i) {
        QRadialGradient sun(QPointF(320, 360), 260 - i * 34);
        p.setPen(QPen(QColor(255, 200 - i * 20, 90 + i * 10, 200), 6));
        p.setBrush(Qt::NoBrush);
        // Seven rings around one centre, with radii from 250 down to 250 - 6 * 34 = 46.
        p.drawEllipse(QPointF(320, 360), 250 - i * 34, 250 - i * 34);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 10, 20, 170));
    p.drawRect(0, 470, 640, 170);
    p.setPen(QColor(240, 242, 255));
    QFont f = p.font();
    f.setPixelSize(64);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 490, 640, 120), Qt::AlignCenter, QStringLiteral("NIGHT SHIFT"));
    // Painting must end before the image is saved.
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Keeps the event loop turning while it waits, so timers, network replies and repaints go on; a
// plain sleep would stall them all.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// Exits with 2 for a missing argument and 1 if the picture cannot be written.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: spotify_panel_shot OUTPUT.png\n");
        return 2;
    }
    // APPDATA points to a temporary directory, removed when main returns, before the cache path is
    // asked for and the token written.
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    QApplication app(argc, argv);
    theme::detail::set_scale(1.0);
    theme::install_app_style();

    FakeSpotifyServer server;
    server.set_file(QStringLiteral("/cover.png"), cover_png());
    const QByteArray state = R"json({"is_playing":true,"progress_ms":92000,"item":{"id":"x",
        "name":"Neon Boulevard (Extended Mix)","duration_ms":241000,
        "artists":[{"name":"The Midnight Ferry"},{"name":"Lena Ortiz"}],
        "album":{"name":"Night Shift","images":[{"url":"COVER"}]}}})json";
    // The cover's address contains the server's port, which is known only now, so it is filled in
    // here.
    server.set_player(200,
                      QByteArray(state).replace("COVER", server.base().toUtf8() + "/cover.png"));
    qputenv("VELMORA_SPOTIFY_CLIENT_ID", "0123456789abcdef0123456789abcdef");
    qputenv("VELMORA_SPOTIFY_ACCOUNTS_BASE", server.base().toUtf8());
    qputenv("VELMORA_SPOTIFY_API_BASE", server.base().toUtf8());

    // The server issued this pair itself, so it accepts the access token without a sign-in. The
    // cache file is written before the manager is created.
    const auto [access, refresh] = server.issue_tokens();
    spotify::SpotifyToken token;
    token.access_token = access;
    token.refresh_token = refresh;
    token.expires_at = QDateTime::currentSecsSinceEpoch() + 3600;
    spotify::write_private_file(SpotifyManager::cache_path(), token.to_cache_text());

    // The panel holds a pointer to the manager; being declared after it, it is destroyed first.
    SpotifyManager manager;
    SpotifyPanel panel(&manager);
    panel.resize(1280, panel.height());
    panel.show();
    manager.try_reconnect();
    manager._poll_async();
    // A fixed wait for both the poll and the cover download that follows it.
    spin(1500);

    QList<float> bands(SpectrumVisualizer::NUM_BARS);
    for (int i = 0; i < bands.size(); ++i) {
        // x runs from 0 at bar 0 to 1 at bar 79. Two bumps, at 0.12 and 0.45, sit on a falling
        // slope with a small ripple; bar 0 comes to about 0.25 + 0.13 + 0.05 = 0.43.
        const double x = i / 79.0;
        bands[i]
            = float(0.25 + 0.55 * std::exp(-std::pow((x - 0.12) / 0.1, 2))
                    + 0.3 * std::exp(-std::pow((x - 0.45) / 0.15, 2)) * (0.8 + 0.2 * std::sin(i))
                    - 0.2 * x + 0.05 * std::cos(i * 1.7));
    }
    panel.set_spectrum(bands);
    spin(150); // a few ticks: the bars fall a little below their held peaks
    panel.set_spectrum(bands);
    spin(60);

    // save() picks the format from the file name's suffix, so a name without a known one fails
    // here.
    if (!panel.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
