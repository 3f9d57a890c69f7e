// The main window's remote operations: the Remote button and the 300 ms sync tick, with
// stand-in zone cards made of the real widget types.
#include "qr_decode.h"
#include "raw_http.h"

#include "audio/zone_player.h"
#include "remote/remote_controller.h"
#include "remote/remote_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Counts every change of value, whether or not signals are blocked.
class CountingSlider : public QSlider
{
public:
    CountingSlider() : QSlider(Qt::Horizontal) { setRange(0, 100); }
    int moves = 0;

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderValueChange)
            ++moves;
        QSlider::sliderChange(change);
    }
};

// What the sync needs of a zone card, with the card's own members.
struct FakeCard
{
    explicit FakeCard(ZonePlayer &zone) : player(&zone)
    {
        vol_slider->setValue(volume_percent_initial(zone));
        mute_btn->setCheckable(true);
        mute_btn->setChecked(zone.muted);
    }
    static int volume_percent_initial(ZonePlayer &zone)
    {
        return remote::volume_percent(zone.volume.load());
    }
    void _set_card_style(bool active)
    {
        ++style_calls;
        last_active = active;
    }
    void _refresh_mute() { ++refresh_calls; }

    ZonePlayer *player;
    std::unique_ptr<CountingSlider> slider_owner = std::make_unique<CountingSlider>();
    CountingSlider *vol_slider = slider_owner.get();
    std::unique_ptr<QLabel> lbl_owner = std::make_unique<QLabel>();
    QLabel *vol_lbl = lbl_owner.get();
    std::unique_ptr<QPushButton> btn_owner = std::make_unique<QPushButton>();
    QPushButton *mute_btn = btn_owner.get();
    int style_calls = 0;
    bool last_active = true;
    int refresh_calls = 0;
};

struct Zones
{
    Zones()
    {
        for (int i = 0; i < 4; ++i) {
            owned.push_back(std::make_unique<ZonePlayer>(i));
            list.push_back(owned.back().get());
        }
    }
    std::vector<std::unique_ptr<ZonePlayer>> owned;
    std::vector<ZonePlayer *> list;
};

remote::detail::ServeOptions loopback()
{
    remote::detail::ServeOptions options;
    options.loopback_only = true;
    return options;
}

// Access for the tests that are not about the key: open, and no key file anywhere.
remote::RemoteAccess open_lan()
{
    return {true, {}};
}

void post(int port, const std::string &target, const std::string &body)
{
    const std::string answer = raw_http::exchange(port, raw_http::post(target, body));
    // A volume request is answered with the volume kept.
    ASSERT_EQ(raw_http::body_of(answer).rfind("{\"ok\":true", 0), 0u) << answer;
}

TEST(RemoteSync, WithoutServerTheTickStillAlignsCardsWithoutRunningTheirHandlers)
{
    Zones zones;
    QWidget window;
    RemoteController remote(zones.list, &window, {}, 0, loopback(), open_lan());
    std::vector<std::unique_ptr<FakeCard>> cards;
    for (ZonePlayer *zone : zones.list)
        cards.push_back(std::make_unique<FakeCard>(*zone));
    QSignalSpy slider_spy(cards[0]->vol_slider, &QSlider::valueChanged);
    QSignalSpy button_spy(cards[1]->mute_btn, &QPushButton::toggled);

    // The desktop side (or the loader) changed the zones behind the cards' backs.
    zones.list[0]->volume = 0.125f; // half to even: 12
    zones.list[2]->volume = 0.375f; // half to even: 38
    zones.list[1]->muted = true;
    remote._sync_remote_state(cards);

    EXPECT_FALSE(remote.server_running());
    EXPECT_EQ(cards[0]->vol_slider->value(), 12);
    EXPECT_EQ(cards[0]->vol_lbl->text(), QStringLiteral("12%"));
    EXPECT_EQ(zones.list[0]->volume.load(), 0.125f); // the zone keeps its exact value
    EXPECT_EQ(cards[2]->vol_slider->value(), 38);
    EXPECT_TRUE(cards[1]->mute_btn->isChecked());
    EXPECT_EQ(cards[1]->style_calls, 1);
    EXPECT_FALSE(cards[1]->last_active);
    EXPECT_EQ(cards[1]->refresh_calls, 1);
    EXPECT_EQ(slider_spy.count(), 0);
    EXPECT_EQ(button_spy.count(), 0);

    // Nothing changed: nothing is touched.
    const int moves = cards[0]->vol_slider->moves;
    cards[0]->vol_lbl->setText(QStringLiteral("untouched"));
    remote._sync_remote_state(cards);
    EXPECT_EQ(cards[0]->vol_slider->moves, moves);
    EXPECT_EQ(cards[0]->vol_lbl->text(), QStringLiteral("untouched"));
    EXPECT_EQ(cards[1]->style_calls, 1);
    EXPECT_EQ(cards[3]->style_calls, 0);
}

TEST(RemoteSync, PhoneChangesReachZonesAndCardsAtTheNextTick)
{
    Zones zones;
    QWidget window;
    RemoteController remote(zones.list, &window, {}, 0, loopback(), open_lan());
    std::vector<std::unique_ptr<FakeCard>> cards;
    for (ZonePlayer *zone : zones.list)
        cards.push_back(std::make_unique<FakeCard>(*zone));
    remote._on_remote_btn_clicked();
    ASSERT_TRUE(remote.server_running());
    const int port = remote.server_port();

    for (const char *v : {"0.2", "0.4", "0.6"})
        post(port, "/api/zones/0/volume", std::string("{\"volume\": ") + v + "}");
    post(port, "/api/zones/2/volume", R"({"volume": 0.293})");
    post(port, "/api/zones/1/mute", R"({"muted": true})");
    post(port, "/api/zones/3/volume", R"({"volume": 0.125})");
    EXPECT_EQ(zones.list[0]->volume.load(), 0.8f); // nothing before the tick

    const int moves_before = cards[0]->vol_slider->moves;
    remote._sync_remote_state(cards);
    EXPECT_EQ(zones.list[0]->volume.load(), 0.6f);
    EXPECT_EQ(cards[0]->vol_slider->value(), 60);
    EXPECT_EQ(cards[0]->vol_slider->moves, moves_before + 1); // the card moves once
    EXPECT_EQ(zones.list[2]->volume.load(), 0.293f);
    EXPECT_EQ(cards[2]->vol_slider->value(), 29);
    EXPECT_EQ(cards[2]->vol_lbl->text(), QStringLiteral("29%"));
    EXPECT_EQ(zones.list[3]->volume.load(), 0.125f);
    EXPECT_EQ(cards[3]->vol_lbl->text(), QStringLiteral("12%"));
    EXPECT_TRUE(zones.list[1]->muted.load());
    EXPECT_TRUE(cards[1]->mute_btn->isChecked());
    EXPECT_EQ(cards[1]->refresh_calls, 1);

    // A desktop change after the tick stands until the next phone change.
    zones.list[0]->volume = 0.5f;
    remote._sync_remote_state(cards);
    EXPECT_EQ(zones.list[0]->volume.load(), 0.5f);
    EXPECT_EQ(cards[0]->vol_slider->value(), 50);
}

TEST(RemoteButton, VisibleDialogIsOnlyRaisedAndAClosedOneIsReplaced)
{
    Zones zones;
    QWidget window;
    window.show();
    RemoteController remote(zones.list, &window, {}, 0, loopback(), open_lan());
    remote._on_remote_btn_clicked();
    QPointer<RemoteDialog> first = remote.dialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), &window);
    EXPECT_TRUE(first->url().startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(first->url().endsWith(QStringLiteral(":%1").arg(remote.server_port())));

    remote._on_remote_btn_clicked();
    EXPECT_EQ(remote.dialog(), first);

    first->close();
    remote._on_remote_btn_clicked();
    ASSERT_NE(remote.dialog(), nullptr);
    EXPECT_NE(remote.dialog(), first.data());
    EXPECT_TRUE(remote.dialog()->isVisible());
}

TEST(RemoteButton, PortInUseTellsTheUserOpensNoDialogAndTheNextClickRetries)
{
    // Another program holds the port on every interface.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    Zones zones;
    QWidget window;
    window.show();
    RemoteController remote(zones.list, &window, {}, port, loopback(), open_lan());
    remote._on_remote_btn_clicked();
    EXPECT_FALSE(remote.server_running());
    EXPECT_EQ(remote.dialog(), nullptr);
    auto boxes = window.findChildren<QMessageBox *>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_TRUE(boxes[0]->text().contains(QStringLiteral("port %1").arg(port)))
        << boxes[0]->text().toStdString();
    boxes[0]->close();

    ::close(holder);
    remote._on_remote_btn_clicked();
    EXPECT_TRUE(remote.server_running());
    EXPECT_EQ(remote.server_port(), port);
    ASSERT_NE(remote.dialog(), nullptr);
    EXPECT_TRUE(remote.dialog()->isVisible());
}

TEST(RemoteButton, TheAddressCarriesTheKeyAndNewKeyShutsOutTheOldOne)
{
    QTemporaryDir dir;
    const remote::RemoteAccess access {false, dir.filePath(QStringLiteral("remote_key"))};
    Zones zones;
    QWidget window;
    window.show();
    RemoteController remote(zones.list, &window, {}, 0, loopback(), access);
    remote._on_remote_btn_clicked();
    RemoteDialog *dialog = remote.dialog();
    ASSERT_NE(dialog, nullptr);
    const QRegularExpression form(
        QStringLiteral("^http://[0-9.]+:%1/\\?key=([A-Za-z0-9_-]{22})$").arg(remote.server_port()));
    const auto first = form.match(dialog->url());
    ASSERT_TRUE(first.hasMatch()) << dialog->url().toStdString();
    const std::string old_key = first.captured(1).toStdString();
    const std::string zones_with = "GET /api/zones HTTP/1.0\r\nX-Velmora-Key: ";
    EXPECT_EQ(
        raw_http::exchange(remote.server_port(), zones_with + old_key + "\r\n\r\n").substr(0, 15),
        "HTTP/1.0 200 OK");

    auto *renew = dialog->findChild<QPushButton *>(QStringLiteral("new_key_btn"));
    ASSERT_NE(renew, nullptr);
    QTest::mouseClick(renew, Qt::LeftButton);
    const auto second = form.match(dialog->url());
    ASSERT_TRUE(second.hasMatch()) << dialog->url().toStdString();
    const std::string new_key = second.captured(1).toStdString();
    EXPECT_NE(new_key, old_key);
    EXPECT_EQ(decode_qr(dialog->findChild<QLabel *>(QStringLiteral("qr_lbl"))->pixmap().toImage()),
              dialog->url());
    EXPECT_EQ(
        raw_http::exchange(remote.server_port(), zones_with + old_key + "\r\n\r\n").substr(0, 22),
        "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(
        raw_http::exchange(remote.server_port(), zones_with + new_key + "\r\n\r\n").substr(0, 15),
        "HTTP/1.0 200 OK");

    // The next start of the program uses the key in the file: the new one.
    RemoteController restarted(zones.list, &window, {}, 0, loopback(), access);
    restarted._on_remote_btn_clicked();
    ASSERT_NE(restarted.dialog(), nullptr);
    EXPECT_TRUE(restarted.dialog()->url().endsWith(QString::fromStdString("?key=" + new_key)));
}

TEST(RemoteButton, OpenLanKeepsTheAddressWithoutKeyAndOffersNoNewKey)
{
    Zones zones;
    QWidget window;
    window.show();
    RemoteController remote(zones.list, &window, {}, 0, loopback(), open_lan());
    remote._on_remote_btn_clicked();
    ASSERT_NE(remote.dialog(), nullptr);
    EXPECT_TRUE(remote.dialog()->url().endsWith(QStringLiteral(":%1").arg(remote.server_port())));
    EXPECT_EQ(remote.dialog()->findChild<QPushButton *>(QStringLiteral("new_key_btn")), nullptr);
    post(remote.server_port(), "/api/zones/0/mute", R"({"muted": true})");
}

} // namespace
