// "Add a second cable…": the cable script run with --second by stand-in scripts that record
// their arguments (its outcomes, one run at a time, a listing ended by the owner), and the whole
// path in the main window against a private PulseAudio server: the popup's button, the sources
// listed again for the cards and the open popup, and the box when the script fails.
#include "app/main_window.h"
#include "app/second_cable_setup.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wait_until.h"
#include "ui/elided_combo_box.h"
#include "ui/source_selector.h"
#include "ui/zone_card.h"
#include "ui/zone_settings_popup.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using test_support::wait_with_events;

namespace {

// Generous: the stand-ins end at once, a loaded machine only makes them slower.
constexpr auto RUN_LIMIT = 30s;

// A stand-in cable script in `dir`: appends its arguments to "args" beside it, one a line,
// then runs `body`.
QString stand_in(const QTemporaryDir &dir, const QString &body)
{
    const QString path = dir.filePath(QStringLiteral("cable-setup.sh"));
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(
        ("#!/bin/sh\nprintf '%s\\n' \"$@\" >>\"$(dirname \"$0\")/args\"\n" + body + "\n").toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString recorded_args(const QTemporaryDir &dir)
{
    QFile args(dir.filePath(QStringLiteral("args")));
    return args.open(QIODevice::ReadOnly) ? QString::fromUtf8(args.readAll()) : QString();
}

bool lists(const DeviceList &list, const QString &id)
{
    return std::any_of(list.begin(), list.end(), [&](const DeviceInfo &d) { return d.id == id; });
}

const DeviceList LISTED = {{QStringLiteral("cable_b"), QStringLiteral("CABLE B Input")}};

TEST(SecondCableSetup, RunsTheScriptWithSecondThenListsTheSourcesOrSaysWhy)
{
    struct Case
    {
        const char *body; // nullptr: no script at all
        const char *message; // empty: success; else the start of the message
    };
    const Case cases[] = {
        {"exit 0", ""},
        {"printf 'first\\nno sound server\\n\\n' >&2; echo ignored; exit 3",
         "The second cable could not be added (exit code 3): no sound server"},
        {"echo 'The cable could not be created.'; exit 1",
         "The second cable could not be added (exit code 1): The cable could not be created."},
        {"exit 2", "The second cable could not be added (exit code 2)."},
        {"kill -KILL $$", "The cable script stopped before it finished."},
        {nullptr, "The cable script "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body ? c.body : "(no script)");
        QTemporaryDir dir;
        const QString script = c.body ? stand_in(dir, QString::fromUtf8(c.body))
                                      : dir.filePath(QStringLiteral("missing.sh"));
        int listings = 0;
        SecondCableSetup setup(script, [&listings](std::stop_token) {
            ++listings; // read by the test only after the run has ended
            return LISTED;
        });
        QSignalSpy running(&setup, &SecondCableSetup::running_changed);
        QSignalSpy listed(&setup, &SecondCableSetup::sources_listed);
        QSignalSpy failed(&setup, &SecondCableSetup::failed);
        setup.start();
        ASSERT_TRUE(wait_with_events([&] { return !setup.running(); }, RUN_LIMIT));

        ASSERT_EQ(running.size(), 2);
        EXPECT_TRUE(running.at(0).at(0).toBool());
        EXPECT_FALSE(running.at(1).at(0).toBool());
        const bool ok = *c.message == '\0';
        EXPECT_EQ(listings, ok ? 1 : 0);
        ASSERT_EQ(listed.size(), ok ? 1 : 0);
        if (ok) {
            EXPECT_EQ(listed.at(0).at(0).value<DeviceList>().at(0).id, LISTED.at(0).id);
        }
        ASSERT_EQ(failed.size(), ok ? 0 : 1);
        if (!ok) {
            EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(QString::fromUtf8(c.message)))
                << failed.at(0).at(0).toString().toStdString();
        }
        EXPECT_EQ(recorded_args(dir), c.body ? QStringLiteral("--second\n") : QString());
    }
}

TEST(SecondCableSetup, OneRunAtATime)
{
    QTemporaryDir dir;
    // Waits (at most about 30 s) for the test to create "go" beside it.
    const QString script = stand_in(
        dir,
        QStringLiteral("n=0; while [ ! -e \"$(dirname \"$0\")/go\" ] && [ $n -lt 600 ]; do "
                       "sleep 0.05; n=$((n+1)); done"));
    SecondCableSetup setup(script, [](std::stop_token) { return LISTED; });
    setup.start();
    ASSERT_TRUE(wait_with_events([&] { return !recorded_args(dir).isEmpty(); }, RUN_LIMIT));
    setup.start(); // while it runs: nothing
    QFile(dir.filePath(QStringLiteral("go"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(wait_with_events([&] { return !setup.running(); }, RUN_LIMIT));
    EXPECT_EQ(recorded_args(dir), QStringLiteral("--second\n"));
    setup.start(); // once it has ended: a new run
    ASSERT_TRUE(wait_with_events([&] { return !setup.running(); }, RUN_LIMIT));
    EXPECT_EQ(recorded_args(dir), QStringLiteral("--second\n--second\n"));
}

// The listing waits on the sound server; ending the owner stops it and joins it, and nothing
// is reported afterwards.
TEST(SecondCableSetup, EndingDuringTheListingStopsAndJoinsIt)
{
    QTemporaryDir dir;
    std::atomic<bool> entered {false};
    std::atomic<bool> left {false};
    auto setup = std::make_unique<SecondCableSetup>(
        stand_in(dir, QStringLiteral("exit 0")), [&](std::stop_token stop) {
            entered = true;
            test_support::wait_until([&] { return stop.stop_requested(); }, RUN_LIMIT);
            left = true;
            return LISTED;
        });
    QSignalSpy listed(setup.get(), &SecondCableSetup::sources_listed);
    setup->start();
    ASSERT_TRUE(wait_with_events([&] { return entered.load(); }, RUN_LIMIT));
    setup.reset();
    EXPECT_TRUE(left.load());
    QCoreApplication::processEvents();
    EXPECT_EQ(listed.size(), 0);
}

TEST(SecondCableWindow, ButtonRunsTheScriptAndTheListsFollow)
{
    test_support::PulseServer server;
    if (!server.running())
        GTEST_SKIP() << "no PulseAudio: " << server.error().toStdString();
    server.add_cable();
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    const auto unset = qScopeGuard([] { qunsetenv("APPDATA"); });

    MainWindow window;
    EXPECT_FALSE(lists(window.sources, QStringLiteral("cable_b")));
    EXPECT_TRUE(lists(window.sources, QStringLiteral("cable"))); // the speakers, then
    EXPECT_TRUE(lists(window.sources, QStringLiteral("mic:cable_out"))); // the microphones
    EXPECT_FALSE(lists(window.sources, QStringLiteral("cable_out")));
    // What the script would make; the window has not listed it yet.
    server.add_null_sink(QStringLiteral("cable_b"), QStringLiteral("CABLE B Input"));
    QTemporaryDir dir;
    window._second_cable->set_script(stand_in(dir, QStringLiteral("exit 0")));

    ZoneCard *card = window.zone_cards.at(1);
    card->gear_btn->click();
    QPointer<ZoneSettingsPopup> popup = card->_popup;
    ASSERT_TRUE(popup);
    QPushButton *button = popup->source_sel->add_cable_btn;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(wait_with_events([&] { return !window._second_cable->running(); }, RUN_LIMIT));
    EXPECT_EQ(recorded_args(dir), QStringLiteral("--second\n"));
    EXPECT_TRUE(lists(window.sources, QStringLiteral("cable_b")));
    for (const ZoneCard *each : std::as_const(window.zone_cards))
        EXPECT_TRUE(lists(each->sources, QStringLiteral("cable_b")));
    ASSERT_TRUE(popup);
    EXPECT_GE(popup->source_sel->combo->findText(QStringLiteral("🔊  CABLE B Input")), 1);
    EXPECT_TRUE(button->isEnabled());

    // A failing script: a box with its exit code and its last line; the lists stay.
    window._second_cable->set_script(stand_in(dir, QStringLiteral("echo 'no room' >&2; exit 4")));
    const DeviceList before = window.sources;
    QTest::mouseClick(button, Qt::LeftButton);
    QMessageBox *box = nullptr;
    ASSERT_TRUE(wait_with_events(
        [&] {
            box = window.findChild<QMessageBox *>();
            return box && box->isVisible();
        },
        RUN_LIMIT));
    EXPECT_TRUE(box->text().contains(QStringLiteral("exit code 4"))) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QStringLiteral("no room")));
    EXPECT_EQ(window.sources.size(), before.size());
    box->close();
}

} // namespace
