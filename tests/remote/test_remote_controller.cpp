// The main window's remote operations: the Remote button and the 300 ms tick that applies the
// phone's changes.
#include "qr_decode.h"
#include "raw_http.h"

#include "audio/engine/zone_player.h"
#include "remote/remote_controller.h"
#include "remote/remote_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace {

// Owns the players and hands out plain pointers to them. Each test declares it before its window
// and controller, so it is destroyed after them and the controller's pointers stay valid to its
// end.
struct Zones
{
    Zones()
    {
        for (int i = 0; i < 4; ++i) {
            // Growing the vector moves the owning pointers, not the players, so the addresses
            // already in list stay good.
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

void post_expecting_ok(int port, const std::string &target, const std::string &body)
{
    const std::string answer = raw_http::exchange(port, raw_http::post(target, body));
    // A volume request is answered with the volume kept.
    ASSERT_EQ(raw_http::body_of(answer).rfind("{\"ok\":true", 0), 0u) << answer;
}

TEST(RemoteSync, WithoutServerTheTickChangesNothingAndSaysNothing)
{
    Zones zones;
    QWidget window;
    RemoteController remote(zones.list, &window, {}, 0, loopback(), open_lan());
    QSignalSpy changed(&remote, &RemoteController::zones_changed);
    zones.list[0]->volume = 0.125f;
    remote.apply_pending_changes();
    EXPECT_FALSE(remote.server_running());
    EXPECT_EQ(zones.list[0]->volume.load(), 0.125f);
    EXPECT_EQ(changed.count(), 0);
}

TEST(RemoteSync, PhoneChangesReachZonesAtTheNextTickAndAreAnnouncedOnce)
{
    Zones zones;
    QWidget window;
    RemoteController remote(zones.list, &window, {}, 0, loopback(), open_lan());
    QSignalSpy changed(&remote, &RemoteController::zones_changed);
    remote._on_remote_btn_clicked();
    ASSERT_TRUE(remote.server_running());
    const int port = remote.server_port();

    for (const char *v : {"0.2", "0.4", "0.6"})
        post_expecting_ok(port, "/api/zones/0/volume", std::string("{\"volume\": ") + v + "}");
    post_expecting_ok(port, "/api/zones/2/volume", R"({"volume": 0.293})");
    post_expecting_ok(port, "/api/zones/1/mute", R"({"muted": true})");
    EXPECT_EQ(zones.list[0]->volume.load(), 0.8f); // nothing before the tick
    EXPECT_EQ(changed.count(), 0);

    remote.apply_pending_changes();
    EXPECT_EQ(zones.list[0]->volume.load(), 0.6f); // the last of a burst
    EXPECT_EQ(zones.list[2]->volume.load(), 0.293f); // exact, not a slider step
    EXPECT_TRUE(zones.list[1]->muted.load());
    EXPECT_EQ(changed.count(), 1);

    // A desktop change after the tick stands until the next phone change.
    zones.list[0]->volume = 0.5f;
    remote.apply_pending_changes();
    EXPECT_EQ(zones.list[0]->volume.load(), 0.5f);
    EXPECT_EQ(changed.count(), 1);
}

// A source the phone picked reaches its zone at the tick, through set_source_id on this thread
// (where the engine's listener starts and stops captures), and is announced like a volume.
TEST(RemoteSync, PickedSourcesReachZonesAtTheTickOnThisThread)
{
    Zones zones;
    QWidget window;
    RemoteController remote(zones.list, &window, {}, 0, loopback(), open_lan());
    // Offered before the server starts: kept for it. An entry without an id is no source.
    remote.set_sources({{QStringLiteral("cable_2"), QStringLiteral("Cable 2")},
                        {QString(), QStringLiteral("None")},
                        {QStringLiteral("mic:usb"), QStringLiteral("USB Mic")}});
    QSignalSpy changed(&remote, &RemoteController::zones_changed);
    std::vector<std::thread::id> listener_calls;
    zones.list[1]->set_key_listener([&] { listener_calls.push_back(std::this_thread::get_id()); });
    remote._on_remote_btn_clicked();
    ASSERT_TRUE(remote.server_running());
    const int port = remote.server_port();
    const auto sources = [port] {
        return raw_http::body_of(raw_http::exchange(port, raw_http::get("/api/sources")));
    };
    EXPECT_EQ(sources(),
              R"({"sources": [{"id": "cable_2", "name": "Cable 2"}, )"
              R"({"id": "mic:usb", "name": "USB Mic"}]})");

    post_expecting_ok(port, "/api/zones/1/source", R"({"source_id": "mic:usb"})");
    EXPECT_EQ(zones.list[1]->source_id(), QString()); // nothing before the tick
    EXPECT_TRUE(listener_calls.empty());
    remote.apply_pending_changes();
    EXPECT_EQ(zones.list[1]->source_id(), QStringLiteral("mic:usb"));
    EXPECT_EQ(listener_calls, std::vector {std::this_thread::get_id()});
    EXPECT_EQ(changed.count(), 1);

    post_expecting_ok(port, "/api/zones/1/source", R"({"source_id": null})");
    remote.apply_pending_changes();
    EXPECT_EQ(zones.list[1]->source_id(), QString());
    EXPECT_EQ(changed.count(), 2);

    // A new offer replaces the old one at once.
    remote.set_sources({{QStringLiteral("cable_3"), QStringLiteral("Cable 3")}});
    EXPECT_EQ(sources(), R"({"sources": [{"id": "cable_3", "name": "Cable 3"}]})");
}

TEST(RemoteButton, VisibleDialogIsOnlyRaisedAndAClosedOneIsReplaced)
{
    Zones zones;
    QWidget window;
    window.show();
    RemoteController remote(zones.list, &window, {}, 0, loopback(), open_lan());
    remote._on_remote_btn_clicked();
    // A QPointer turns null when its dialog is deleted, so the comparison further down holds
    // whether closing deletes the dialog or only hides it, and a new one at the same memory
    // address is not mistaken for the old.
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
    // The zeroed port lets the system choose a free one at bind; getsockname then tells which, and
    // the controller is given the same one.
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
    // The call has to come back with the message box still showing. A box that ran its own event
    // loop would hang the test, as nothing here would press its button.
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
    // The same controller tries again: the failed start must leave nothing behind that keeps it
    // from taking the port once it is free.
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
    // The pattern is anchored at both ends and captures the 22 characters of the key, so both
    // addresses are checked for their form and the two keys can be compared and sent.
    const QRegularExpression form(
        QStringLiteral("^http://[0-9.]+:%1/\\?key=([A-Za-z0-9_-]{22})$").arg(remote.server_port()));
    const auto first = form.match(dialog->url());
    ASSERT_TRUE(first.hasMatch()) << dialog->url().toStdString();
    const std::string old_key = first.captured(1).toStdString();
    const std::string zones_with = "GET /api/zones HTTP/1.0\r\nX-Velmora-Key: ";
    // HTTP/1.0 200 OK is 15 characters long and HTTP/1.0 403 Forbidden 22, hence the two cuts:
    // only the status line is compared.
    EXPECT_EQ(
        raw_http::exchange(remote.server_port(), zones_with + old_key + "\r\n\r\n").substr(0, 15),
        "HTTP/1.0 200 OK");

    auto *renew = dialog->findChild<QPushButton *>(QStringLiteral("new_key_btn"));
    ASSERT_NE(renew, nullptr);
    // The click is delivered at once, so the new key has to be in force and the dialog redrawn
    // when the call returns.
    QTest::mouseClick(renew, Qt::LeftButton);
    const auto second = form.match(dialog->url());
    ASSERT_TRUE(second.hasMatch()) << dialog->url().toStdString();
    const std::string new_key = second.captured(1).toStdString();
    EXPECT_NE(new_key, old_key);
    // The code is read back from the picture in the dialog: a phone that scans it must get the new
    // address, not the one drawn when the dialog opened.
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
    // The first controller is still running; port 0 gives this one a port of its own, so only the
    // end of the address is compared.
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
    post_expecting_ok(remote.server_port(), "/api/zones/0/mute", R"({"muted": true})");
}

} // namespace
