#include "guide/user_guide.h"

#include "guide/first_run.h"
#include "guide/guide_page_content.h"
#include "platform/app_settings.h"
#include "ui/resources.h"
#include "ui/theme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

using namespace theme;

namespace {

// The application style sheet gives every push button a padding and a minimum height that would
// grow these buttons past their fixed 44 pixels and cut their captions; each sheet below sets
// padding 0 and a minimum height of 44 less its borders instead.
const QString BACK_STYLE
    = QStringLiteral("QPushButton { background-color: %1; color: %2; border: 2px solid %3;"
                     " border-radius: 10px; font-size: 13px; font-weight: 700;"
                     " padding: 0; min-height: 40px; }"
                     " QPushButton:hover { color: %4; border-color: %5; }")
          .arg(CARD2, TEXT2, BORDER2, WHITE, TEXT);

// Without a border the minimum height is the full 44 pixels.
const QString NEXT_STYLE
    = QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                     " border-radius: 10px; font-size: 13px; font-weight: 800;"
                     " padding: 0; min-height: 44px; }"
                     " QPushButton:hover { background-color: %2; }")
          .arg(PURPLE, PURPLE_HOVER);

// The 2-pixel border at top and bottom takes 4 of the 44 pixels, leaving a minimum height of 40.
// %1 appears twice, so the border takes the background's colour and vanishes into it until the
// hover rule changes the background.
const QString FINISH_STYLE
    = QStringLiteral("QPushButton { background-color: %1; color: %2;"
                     " border: 2px solid %1; border-radius: 10px; font-size: 13px;"
                     " font-weight: 800; padding: 0; min-height: 40px; }"
                     " QPushButton:hover { background-color: %3; color: white; }")
          .arg(FOREST, LIME, FOREST_HOVER);

// %1 and %2 stay open here and are filled in by _show_page for each dot's state. The radius of 11
// is half the dot's fixed height of 22, which rounds its ends fully.
const QString DOT_STYLE = QStringLiteral("background: %1; color: %2; border-radius: 11px;"
                                         " font-size: 10px; font-weight: 700; padding: 0 4px;");

// Returns a label without a parent; adding it to a layout of a widget hands it over to that
// widget.
QLabel *plain_label(const QString &text, const QString &style, bool wrap)
{
    auto *l = new QLabel(text);
    // Plain text: page texts hold characters such as '>' and '&' that must show as written.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    l->setStyleSheet(style);
    return l;
}

} // namespace

// _show_page calls the entry at the page's position, so the order must follow
// guide_pages::pages(). Position 3, for example, runs _page_zones, which adds the blocks of the
// "Zone setup" page.
const std::array<UserGuide::Builder, UserGuide::PAGE_COUNT> UserGuide::PAGE_BUILDERS {
    &UserGuide::_page_welcome, &UserGuide::_page_vbaudio, &UserGuide::_page_sources,
    &UserGuide::_page_zones,   &UserGuide::_page_aux,     &UserGuide::_page_ready,
};

// The window has no parent, so no parent widget will delete it; that is left to its creator.
UserGuide::UserGuide(bool mark_done_on_finish, const QString &help_url)
    : QWidget(nullptr, Qt::Window)
    , _mark_done(mark_done_on_finish)
    , _help_url(help_url.isEmpty() ? app_settings::help_url() : help_url)
{
    setWindowTitle(QStringLiteral("Velmora — Setup Guide"));
    setFixedSize(620, 580);
    setStyleSheet(QStringLiteral("background: %1;").arg(BG));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_build_top_bar());
    root->addWidget(_build_indicator());
    // Stretch 1 gives the content all the height the fixed bars leave: 580 - 64 - 36 - 68 = 412
    // pixels. Longer pages scroll.
    root->addWidget(_build_content(), 1);
    root->addWidget(_build_nav_bar());

    // Must come after the four build calls: _show_page uses the dots, counter, scroll area, layout
    // and buttons they store, without null checks.
    _show_page(0);
}

QWidget *UserGuide::_build_top_bar()
{
    auto *bar = new QWidget;
    bar->setFixedHeight(64);
    // No selector: the bar's look reaches its labels too.
    bar->setStyleSheet(
        QStringLiteral("background: %2; border-bottom: 1.5px solid %1;").arg(BORDER, HEADER_BG));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(28, 0, 28, 0);

    auto *logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    // A missing or unreadable logo gives a null pixmap, and the bar then shows the name as text
    // instead of an empty space.
    if (const QPixmap pm = resources::_logo_pixmap(QLatin1String(resources::LOGO_FILE), 160);
        !pm.isNull()) {
        logo->setPixmap(pm);
        logo->setStyleSheet(QStringLiteral("background: transparent;"));
    } else {
        logo->setText(QStringLiteral("Velmora"));
        logo->setStyleSheet(
            QStringLiteral("color: %1; font-size: 17px; font-weight: 800; background: transparent;")
                .arg(WHITE));
    }
    row->addWidget(logo);

    auto *subtitle = plain_label(
        QStringLiteral("  —  Setup Guide"),
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;")
            .arg(TEXT2),
        false);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    row->addWidget(subtitle);
    row->addStretch();

    _page_lbl = plain_label(
        QStringLiteral("1 / %1").arg(PAGE_COUNT),
        QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(TEXT2), false);
    _page_lbl->setObjectName(QStringLiteral("page_lbl"));
    row->addWidget(_page_lbl);
    return bar;
}

QWidget *UserGuide::_build_indicator()
{
    auto *bar = new QWidget;
    bar->setFixedHeight(36);
    bar->setStyleSheet(QStringLiteral("background: %1;").arg(CARD));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(28, 0, 28, 0);
    row->setSpacing(8);
    const auto pages = guide_page_content::pages();
    for (int i = 0; i < PAGE_COUNT; ++i) {
        auto *dot = new QLabel(QStringLiteral("  %1  ").arg(QString::fromUtf8(pages[i].label)));
        dot->setTextFormat(Qt::PlainText);
        dot->setFixedHeight(22);
        dot->setObjectName(QStringLiteral("dot"));
        row->addWidget(dot);
        _dots[i] = dot;
    }
    row->addStretch();
    return bar;
}

QWidget *UserGuide::_build_content()
{
    _scroll = new QScrollArea;
    // Lets the page follow the width of the scroll area, so that wrapped labels break to fit the
    // window.
    _scroll->setWidgetResizable(true);
    _scroll->setStyleSheet(
        QStringLiteral("QScrollArea { border: none; background: transparent; }"));
    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("page"));
    container->setStyleSheet(QStringLiteral("background: %1;").arg(BG));
    _content_layout = new QVBoxLayout(container);
    _content_layout->setContentsMargins(40, 32, 40, 16);
    // No layout spacing, because _add puts each block's own gap after it; any value here would be
    // added to those gaps.
    _content_layout->setSpacing(0);
    // The scroll area takes ownership of the container. The layout has to be in place before this
    // call, or Qt may not show the contents.
    _scroll->setWidget(container);
    return _scroll;
}

QWidget *UserGuide::_build_nav_bar()
{
    auto *bar = new QWidget;
    bar->setFixedHeight(68);
    bar->setStyleSheet(
        QStringLiteral("background: %1; border-top: 1px solid %2;").arg(CARD, BORDER));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(28, 0, 28, 0);
    row->setSpacing(12);

    _back_btn = new QPushButton(QStringLiteral("← Back"));
    _back_btn->setObjectName(QStringLiteral("back_btn"));
    _back_btn->setFixedSize(110, 44);
    _back_btn->setCursor(Qt::PointingHandCursor);
    _back_btn->setStyleSheet(BACK_STYLE);
    connect(_back_btn, &QPushButton::clicked, this, &UserGuide::_go_back);

    // Gets no caption or style here, since _style_next_button sets both whenever a page is shown.
    _next_btn = new QPushButton;
    _next_btn->setObjectName(QStringLiteral("next_btn"));
    _next_btn->setFixedSize(160, 44);
    _next_btn->setCursor(Qt::PointingHandCursor);
    connect(_next_btn, &QPushButton::clicked, this, &UserGuide::_go_next);

    row->addWidget(_back_btn);
    row->addStretch();
    row->addWidget(_next_btn);
    return bar;
}

// Sets caption and style in both cases, so going back from the last page turns the finish button
// into a plain Next again.
void UserGuide::_style_next_button(bool last_page)
{
    if (last_page) {
        _next_btn->setText(QStringLiteral("Start using Velmora ✓"));
        _next_btn->setStyleSheet(FINISH_STYLE);
    } else {
        _next_btn->setText(QStringLiteral("Next →"));
        _next_btn->setStyleSheet(NEXT_STYLE);
    }
}

void UserGuide::_show_page(int idx)
{
    // The index is used below for PAGE_BUILDERS, which has no bounds check of its own.
    if (idx < 0 || idx >= PAGE_COUNT)
        return;
    _page = idx;

    // takeAt hands over the layout item, which must be deleted here, but deleting an item does not
    // delete its widget; hence the separate deleteLater. Spacings and the final stretch are items
    // without a widget. The layout must be empty before the builder runs, because _add only
    // appends.
    while (QLayoutItem *item = _content_layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden now so the old page never shows under the new one; freed by the loop.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    (this->*PAGE_BUILDERS[idx])();
    // Takes up the spare height, so a short page stays at the top instead of spreading its blocks
    // out.
    _content_layout->addStretch();
    // A new page starts at its top, whatever the previous page was scrolled to.
    _scroll->verticalScrollBar()->setValue(0);

    // Colours depend on position alone, not on pages visited. With idx 3, dots 0 to 2 are done, 3
    // is current, 4 and 5 are pending; going back to 1 makes 2 and 3 pending again.
    for (int i = 0; i < PAGE_COUNT; ++i) {
        if (i == idx)
            _dots[i]->setStyleSheet(DOT_STYLE.arg(PURPLE, QStringLiteral("white")));
        else if (i < idx)
            _dots[i]->setStyleSheet(DOT_STYLE.arg(DOT_DONE, LIME));
        else
            _dots[i]->setStyleSheet(DOT_STYLE.arg(CARD2, TEXT2));
    }
    _page_lbl->setText(QStringLiteral("%1 / %2").arg(idx + 1).arg(PAGE_COUNT));
    _back_btn->setVisible(idx > 0);
    _style_next_button(idx == PAGE_COUNT - 1);
}

void UserGuide::_go_next()
{
    if (_page < PAGE_COUNT - 1) {
        _show_page(_page + 1);
        return;
    }
    // Recorded before the signal, so a receiver of finished() already finds setup marked as done.
    // That receiver must not delete this object directly, as close() still runs on it afterwards.
    if (_mark_done)
        guide::_mark_setup_done();
    emit finished();
    close();
}

void UserGuide::_go_back()
{
    if (_page > 0)
        _show_page(_page - 1);
}

QString UserGuide::address_without_scheme(const QString &url)
{
    const QUrl u(url);
    if (u.isLocalFile())
        return QDir::toNativeSeparators(u.toLocalFile());
    if (!u.isValid() || u.scheme().isEmpty())
        return url;
    QString s = u.toString(QUrl::RemoveScheme);
    if (s.startsWith(QLatin1String("//")))
        s.remove(0, 2);
    return s;
}
