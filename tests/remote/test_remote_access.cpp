// The access key: which requests get in, what they change, the guessing limit, and the key
// file's life.
#include "http_answers.h"
#include "raw_http.h"
#include "server_fixture.h"

#include "remote/access_guard.h"
#include "remote/remote_html.h"
#include "remote/remote_key.h"

#include "platform/app_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

using http_answers::FORBIDDEN;
using http_answers::NOT_FOUND;
using http_answers::NOTHING;
using http_answers::OK;
using raw_http::exchange;
using raw_http::get;
using raw_http::post;
using remote::PendingChanges;
using remote::detail::AccessGuard;

namespace {

// An array with static storage, because SharedServerTest takes the key as a template argument,
// which neither a QString nor a string literal can be. The 22 characters include _ and -, the two
// signs base64url adds to letters and digits.
constexpr char KEY_TEXT[] = "Ab3_-xYz0123456789abcd";
// KEY, K, HEADER and the table of cases are built from one another at run time. Globals of one
// source file are initialised in the order they are written, so each must stay below those it is
// made from.
const QString KEY = QString::fromLatin1(KEY_TEXT);
const std::string K = KEY.toStdString();
const std::string HEADER = "X-Velmora-Key: " + K + "\r\n";

const std::string TOO_MANY = "HTTP/1.0 429 Too Many Requests\r\nContent-Type: "
                             "application/json\r\nContent-Length: 12\r\nCache-Control: "
                             "no-store\r\n\r\n{\"ok\":false}";
const std::string OK_HALF = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                            "24\r\nCache-Control: no-store\r\n\r\n{\"ok\":true,\"volume\":0.5}";
const std::string ZONES_200 = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n";
const std::string PAGE_200 = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n";
const std::string RESCAN = std::string("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html; "
                                       "charset=utf-8\r\nContent-Length: ")
    + std::to_string(std::string(remote::detail::RESCAN_HTML).size())
    + "\r\nCache-Control: no-store\r\n\r\n" + remote::detail::RESCAN_HTML;

struct AccessCase
{
    const char *what;
    std::string request;
    std::string answer; // the whole answer, or its start when `prefix`
    bool prefix;
    PendingChanges recorded;
};

void PrintTo(const AccessCase &c, std::ostream *os)
{
    *os << c.what;
}

class RemoteAccess : public SharedServerTest<AccessCase, KEY_TEXT>
{
};

TEST_P(RemoteAccess, AnswersAndRecordsExactly)
{
    const AccessCase &c = GetParam();
    fixture->server->pop_changes();
    const std::string answer = exchange(fixture->port(), c.request);
    if (c.prefix)
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer);
    else
        EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(fixture->server->pop_changes(), c.recorded);
}

// clang-format off
const AccessCase ACCESS_CASES[] = {
    {"zones, no key", get("/api/zones"), FORBIDDEN, false, NOTHING},
    {"zones, wrong key", get("/api/zones", "X-Velmora-Key: Ab3_-xYz0123456789abcE\r\n"), FORBIDDEN, false, NOTHING},
    {"zones, key one character short", get("/api/zones?key=" + K.substr(1)), FORBIDDEN, false, NOTHING},
    {"zones, empty key", get("/api/zones?key="), FORBIDDEN, false, NOTHING},
    {"zones, key in the header", get("/api/zones", HEADER), ZONES_200, true, NOTHING},
    {"zones, header name in any case", get("/api/zones", "x-velmora-KEY:  " + K + " \r\n"), ZONES_200, true, NOTHING},
    {"zones, key in the query", get("/api/zones?key=" + K), ZONES_200, true, NOTHING},
    {"the first key parameter counts", get("/api/zones?key=" + K + "&key=x"), ZONES_200, true, NOTHING},
    {"the header wins over the query", get("/api/zones?key=" + K, "X-Velmora-Key: x\r\n"), FORBIDDEN, false, NOTHING},
    {"other query words route as without a key", get("/api/zones?x=1&key=" + K), NOT_FOUND, false, NOTHING},
    {"volume, no key", post("/api/zones/1/volume", R"({"volume": 0.5})"), FORBIDDEN, false, NOTHING},
    {"volume, wrong key", post("/api/zones/1/volume?key=nope", R"({"volume": 0.5})"), FORBIDDEN, false, NOTHING},
    {"volume, bad body without key", post("/api/zones/1/volume", "{volume"), FORBIDDEN, false, NOTHING},
    {"volume, key in the header", post("/api/zones/1/volume", R"({"volume": 0.5})", HEADER), OK_HALF, false, {{{1, "volume"}, 0.5}}},
    {"mute, key in the query", post("/api/zones/2/mute?key=" + K, R"({"muted": true})"), OK, false, {{{2, "muted"}, true}}},
    {"mute, words after mute still ignored", post("/api/zones/3/mute?x=1&key=" + K, R"({"muted": 1})"), OK, false, {{{3, "muted"}, true}}},
    {"other API path without key", post("/api/other", "{}"), FORBIDDEN, false, NOTHING},
    {"page with its key", get("/?key=" + K), PAGE_200, true, NOTHING},
    {"page without key: it uses its session's copy", get("/"), PAGE_200, true, NOTHING},
    {"page with a wrong key", get("/?key=old"), RESCAN, false, NOTHING},
    {"page address with other words", get("/?v=2&key=" + K), NOT_FOUND, false, NOTHING},
    {"paths outside the API as today", get("/index.html"), NOT_FOUND, false, NOTHING},
    {"other methods as today", "PUT /api/zones HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n\r\n", false, NOTHING},
    {"malformed as today", "GET /api/zones\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n", false, NOTHING},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, RemoteAccess, ::testing::ValuesIn(ACCESS_CASES));

// The guard takes the time as an argument, so minutes pass without waiting. Twenty wrong keys at 0
// to 19 s are judged; the one at 21 s is the twenty-first within 60 s and starts a block that ends
// at 21 + 60 = 81 s.
TEST(RemoteAccessLimit, MoreThanTwentyWrongKeysInAMinuteBlockWrongKeysForAMinute)
{
    AccessGuard guard("right");
    const auto t0 = AccessGuard::Clock::now();
    using V = AccessGuard::Verdict;
    using std::chrono::seconds;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(guard.check("wrong", "10.0.0.9", t0 + seconds(i)), V::wrong_key) << i;
    // A right key in between does not wipe the count: the wrong key one second later is still the
    // one that blocks.
    EXPECT_EQ(guard.check("right", "10.0.0.9", t0 + seconds(20)), V::granted);
    EXPECT_EQ(guard.check("wrong", "10.0.0.9", t0 + seconds(21)), V::blocked);
    // For a minute every wrong key from there is refused unjudged; the right key still gets in
    // (guests behind one address share it), a missing key is no guess, other addresses are free.
    EXPECT_EQ(guard.check("wrong", "10.0.0.9", t0 + seconds(80)), V::blocked);
    EXPECT_EQ(guard.check("right", "10.0.0.9", t0 + seconds(22)), V::granted);
    EXPECT_EQ(guard.check(std::nullopt, "10.0.0.9", t0 + seconds(22)), V::no_key);
    EXPECT_EQ(guard.check("wrong", "10.0.0.7", t0 + seconds(22)), V::wrong_key);
    // At exactly 81 s the block is over, and the refused try at 80 s has not prolonged it. The
    // guesses from 0 to 19 s are more than a minute old by then, so this key is judged again.
    EXPECT_EQ(guard.check("wrong", "10.0.0.9", t0 + seconds(81)), V::wrong_key);

    // Wrong keys spread wider than a minute never block; a missing key is not a wrong one.
    AccessGuard slow("right");
    // One wrong key every 4 s puts about 15 into a minute, below the limit of 20, though 60 are
    // sent in all. Were the missing keys counted too, there would be about 30 and the guard would
    // block.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(slow.check("wrong", "10.0.0.5", t0 + seconds(4 * i)), V::wrong_key) << i;
        ASSERT_EQ(slow.check(std::nullopt, "10.0.0.5", t0 + seconds(4 * i)), V::no_key);
    }
}

TEST(RemoteAccessLimit, ABlockedAddressGets429ForWrongKeysAndInWithTheRightOne)
{
    ServerFixture f(ServerFixture::loopback_options(), {}, KEY);
    ASSERT_TRUE(f.start());
    // Each guess differs, so the count has to go by address and not by key.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(exchange(f.port(), get("/api/zones?key=guess" + std::to_string(i))), FORBIDDEN);
    EXPECT_EQ(exchange(f.port(), get("/api/zones?key=guess")), TOO_MANY);
    EXPECT_EQ(
        exchange(f.port(),
                 post("/api/zones/1/volume", R"({"volume": 0.5})", "X-Velmora-Key: guess\r\n")),
        TOO_MANY);
    EXPECT_EQ(f.server->pop_changes(), NOTHING);
    // The venue's phone behind the same address.
    EXPECT_EQ(exchange(f.port(), post("/api/zones/1/volume", R"({"volume": 0.5})", HEADER)),
              OK_HALF);
    EXPECT_EQ(exchange(f.port(), get("/?key=" + K)).substr(0, PAGE_200.size()), PAGE_200);
    EXPECT_EQ(f.server->pop_changes(), (PendingChanges {{{1, "volume"}, 0.5}}));
}

TEST(RemoteAccessKey, NewKeyShutsOutTheOldOneAtOnce)
{
    ServerFixture f(ServerFixture::loopback_options(), {}, KEY);
    ASSERT_TRUE(f.start());
    ASSERT_EQ(exchange(f.port(), get("/api/zones", HEADER)).substr(0, ZONES_200.size()), ZONES_200);
    const QString renewed = remote::RemoteKey::generate();
    // The key is swapped while the server runs. The very next request with the old one must fail:
    // on the API with the short JSON, on the page with the rescan text.
    f.server->set_key(renewed);
    EXPECT_EQ(exchange(f.port(), get("/api/zones", HEADER)), FORBIDDEN);
    EXPECT_EQ(exchange(f.port(), get("/?key=" + K)), RESCAN);
    EXPECT_EQ(exchange(f.port(), get("/api/zones?key=" + renewed.toStdString()))
                  .substr(0, ZONES_200.size()),
              ZONES_200);
}

// Gives the nine permission bits, such as 0600 for read and write by the owner only, or -1 when
// the file cannot be examined, which equals no expected mode.
int mode_of(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST(RemoteAccessKey, KeyFileIsPrivateAndKeepsTheKeyAcrossRestarts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Velmora/remote_key"));
    // The Velmora folder does not exist yet, so it has to be made along with the file. Each step
    // uses a new RemoteKey object, so a key that stays the same must have come from the file and
    // not from memory.
    const QString key = remote::RemoteKey(path).load_or_create();
    EXPECT_TRUE(remote::RemoteKey::well_formed(key)) << key.toStdString();
    EXPECT_EQ(mode_of(path), 0600);
    EXPECT_EQ(remote::RemoteKey(path).load_or_create(), key); // the next start

    const QString renewed = remote::RemoteKey(path).renew();
    EXPECT_NE(renewed, key);
    EXPECT_EQ(remote::RemoteKey(path).load_or_create(), renewed);
    EXPECT_EQ(mode_of(path), 0600);

    // A copied-in file is narrowed to its owner.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // Wide permissions do not make the key invalid: the same key is returned, and the call brings
    // the mode back from 0644 to 0600.
    EXPECT_EQ(remote::RemoteKey(path).load_or_create(), renewed);
    EXPECT_EQ(mode_of(path), 0600);
}

TEST(RemoteAccessKey, ADamagedKeyFileIsKeptAsideAndSaidInOneLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("remote_key"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Ab3_-xYz0123456789abc\n"); // one character lost
    // Closing writes out Qt's buffer; before that the file on disk could still be empty when the
    // key is loaded.
    file.close();

    testing::internal::CaptureStdout();
    const QString replaced = remote::RemoteKey(path).load_or_create();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(remote::RemoteKey::well_formed(replaced));
    EXPECT_EQ(remote::RemoteKey(path).load_or_create(), replaced);
    EXPECT_EQ(mode_of(path), 0600);

    // The ending after the dash is not fixed, so the file is found by pattern and its real name is
    // then looked for in the message.
    const QStringList aside
        = QDir(dir.path()).entryList({QStringLiteral("remote_key.unreadable-*")});
    ASSERT_EQ(aside.size(), 1) << output;
    QFile kept(dir.filePath(aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "Ab3_-xYz0123456789abc\n");
    EXPECT_EQ(mode_of(kept.fileName()), 0600);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_EQ(output.rfind("[Remote] The access key file ", 0), 0u) << output;
    EXPECT_NE(output.find(aside.front().toStdString()), std::string::npos) << output;
    EXPECT_EQ(output.find(replaced.toStdString()), std::string::npos) << "no key in the line";
}

TEST(RemoteAccessKey, KeysAre128RandomBitsInBase64Url)
{
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString key = remote::RemoteKey::generate();
        ASSERT_TRUE(remote::RemoteKey::well_formed(key)) << key.toStdString();
        // 16 bytes are 128 bits; at 6 bits a character they need 22 characters, with the two =
        // signs of padding left off.
        const QByteArray bytes = QByteArray::fromBase64(
            key.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        EXPECT_EQ(bytes.size(), 16);
        seen.insert(key);
    }
    // With 128 random bits a repeat among 200 keys is practically impossible, so a smaller set
    // points to a generator that is not random.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(RemoteAccessSetting, RemoteOpenLanIsReadFromSettingsIni)
{
    QTemporaryDir dir;
    // A null value means the variable was not set, unlike an empty one; the end of the test uses
    // this to choose between removing it and putting the old text back.
    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", QFile::encodeName(dir.path()));
    QDir().mkpath(dir.filePath(QStringLiteral("Velmora")));
    // A key before any section counts like one under [General], while the same key under [remote]
    // is ignored. True may be written true, Yes or 1; with no such key the setting is false.
    const std::pair<const char *, bool> cases[] = {
        {"", false},
        {"remote_open_lan=true\n", true},
        {"[General]\nremote_open_lan=Yes\n", true},
        {"[General]\nremote_open_lan=1\n", true},
        {"[General]\nremote_open_lan=false\n", false},
        {"[remote]\nremote_open_lan=true\n", false},
    };
    // The file is written anew for each case and closed before the setting is read, which has to
    // happen afresh on each call and not be kept from the first.
    for (const auto &[text, open] : cases) {
        QFile ini(dir.filePath(QStringLiteral("Velmora/settings.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text);
        ini.close();
        EXPECT_EQ(app_settings::remote_open_lan(), open) << text;
    }
    if (saved.isNull())
        qunsetenv("APPDATA");
    else
        qputenv("APPDATA", saved);
}

} // namespace
