// Text that comes from outside the program (song titles and artists from Spotify, device names
// from the sound server, zone names from the configuration file) is shown as written wherever
// it appears: never read as markup, and never able to make Qt open a file it names.
#include "spotify/spotify_manager.h"
#include "spotify/spotify_panel.h"
#include "spotify/spotify_track.h"
#include "ui/elided_combo_box.h"
#include "ui/elided_label.h"

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// A FIFO that tells whether anything opened it for reading. Qt loading an <img> source opens the
// file; that completes the watcher's open for writing, which closes again at once, so the reader
// sees an empty file instead of freezing the test (as a FIFO froze the window). The path is
// short, so that a title holding it is not cut.
class ReadTrap
{
public:
    ReadTrap()
        : dir(QDir::tempPath() + QStringLiteral("/vt-XXXXXX"))
        , path(dir.filePath(QStringLiteral("f")))
    {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        watcher = std::thread([this] {
            while (!done) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
                if (!done)
                    opened = true;
                ::close(fd);
            }
        });
    }
    ~ReadTrap()
    {
        done = true;
        // Opening the read side ourselves releases the watcher's last open.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        watcher.join();
        ::close(fd);
    }

    QTemporaryDir dir;
    const QString path;
    std::atomic<bool> done {false};
    std::atomic<bool> opened {false};
    std::thread watcher;
};

// What a user reads in a label or tooltip text: the text itself when Qt shows it as plain text,
// else what the markup renders to.
QString shown(const QString &text, Qt::TextFormat format)
{
    const bool rich
        = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

QString shown(const QLabel *label)
{
    return shown(label->text(), label->textFormat());
}

// The tooltip `widget` shows when hovered at its centre (Qt reads a tooltip as markup whenever
// it looks like markup).
QString tooltip_shown(QWidget *widget)
{
    QApplication::processEvents(); // the window's own events first: they would hide the tip
    QToolTip::hideText();
    const QPoint centre = widget->rect().center();
    QHelpEvent help(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? shown(QToolTip::text(), Qt::AutoText) : QString();
}

// One place that shows outside text: puts `text` there, draws it (and shows its tooltip), and
// returns every text a user reads there.
struct Surface
{
    const char *what;
    std::function<QStringList(const QString &text)> show;
};

SpotifyTrack track(const QString &name, const QString &artist)
{
    SpotifyTrack t;
    t.name = name;
    t.artist = artist;
    t.is_playing = true;
    return t;
}

QStringList spotify_labels(const SpotifyTrack &t, const char *label)
{
    SpotifyManager manager;
    SpotifyPanel panel(&manager);
    panel.resize(1200, panel.height());
    panel.show();
    emit manager.auth_changed(true);
    emit manager.track_updated(t);
    panel.grab();
    return {shown(panel.findChild<QLabel *>(QLatin1String(label)))};
}

const Surface SURFACES[] = {
    {"song title",
     [](const QString &text) { return spotify_labels(track(text, "Ann"), "spotify_track"); }},
    {"artist",
     [](const QString &text) { return spotify_labels(track("Song", text), "spotify_artist"); }},
    {"device name cut in a combo box",
     [](const QString &text) {
         ElidedComboBox combo;
         combo.addItem(text);
         combo.setFixedWidth(60);
         combo.show();
         combo.grab();
         return QStringList {tooltip_shown(&combo)};
     }},
    {"zone name cut in a label",
     [](const QString &text) {
         ElidedLabel label(text);
         label.setFixedWidth(40);
         label.show();
         label.grab();
         (void)label.sizeHint();
         return QStringList {shown(&label), tooltip_shown(&label)};
     }},
};

void PrintTo(const Surface &surface, std::ostream *os)
{
    *os << surface.what;
}

// Each markup holds %1 where the trap's path goes.
const char *const MARKUP[] = {
    R"(<img src="%1">)",
    R"(<qt><img src="file://%1" width=900 height=900></qt>)",
    R"(<b>Bar</b> & <i>Co</i>)",
    R"(<a href="file:///etc/passwd">Playlist</a>)",
    R"(&lt;not an entity&gt; &amp;)",
};

class OutsideText : public ::testing::TestWithParam<std::tuple<Surface, const char *>>
{
};

TEST_P(OutsideText, IsShownAsWrittenAndOpensNoFile)
{
    const auto &[surface, markup] = GetParam();
    ReadTrap trap;
    const QString text = QString::fromLatin1(markup).arg(trap.path);
    const QStringList seen = surface.show(text);
    EXPECT_FALSE(trap.opened) << "Qt opened the file the text names";
    // Every text reads as written: whole, or its start cut with "…" where room is short.
    for (const QString &s : seen) {
        const QString visible = s.endsWith(u'\u2026') ? s.chopped(1) : s;
        EXPECT_TRUE(visible.size() >= 20 && text.startsWith(visible))
            << "shown: " << s.toStdString();
    }
}

std::string case_name(const ::testing::TestParamInfo<OutsideText::ParamType> &info)
{
    std::string name = std::get<0>(info.param).what;
    name += "_" + std::to_string(info.index % std::size(MARKUP));
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, OutsideText,
                         ::testing::Combine(::testing::ValuesIn(SURFACES),
                                            ::testing::ValuesIn(MARKUP)),
                         case_name);

} // namespace
