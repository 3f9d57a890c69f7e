// The page building blocks and the six page builders of UserGuide.
#include "guide/guide_page_content.h"
#include "guide/user_guide.h"

#include "ui/theme.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace theme;

namespace {

// `name` becomes the object name, by which a label can be found with findChild. The label has no
// parent until a layout takes it in.
QLabel *block_label(const QString &text, const QString &style, bool wrap, const char *name)
{
    auto *l = new QLabel(text);
    // Plain text: page texts hold characters such as '>' and '&' that must show as written.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    l->setStyleSheet(style);
    l->setObjectName(QLatin1String(name));
    return l;
}

// Shared by cards and steps so that their titles look the same; small_body_style does this for
// their bodies. The transparent background is needed because the page container's sheet has no
// selector and would otherwise paint its own colour behind the text.
QString title_style()
{
    return QStringLiteral("color: %1; font-size: 13px; font-weight: 800; background: transparent;")
        .arg(WHITE);
}

QString small_body_style()
{
    return QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(TEXT);
}

} // namespace

// Does not wrap, so the label must be short: a long one would force the page wider than the window
// and make it scroll sideways.
QLabel *UserGuide::_h2(const QString &text) const
{
    return block_label(text,
                       QStringLiteral("color: %1; font-size: 10px; font-weight: 700;"
                                      " letter-spacing: 1.5px; background: transparent;")
                           .arg(TEXT2),
                       false, "h2");
}

QLabel *UserGuide::_h1(const QString &text) const
{
    return block_label(
        text,
        QStringLiteral("color: %1; font-size: 22px; font-weight: 900; background: transparent;")
            .arg(WHITE),
        true, "h1");
}

// Also supplies the text inside _notice, so a change of style here shows in both places.
QLabel *UserGuide::_body(const QString &text) const
{
    return block_label(
        text,
        QStringLiteral("color: %1; font-size: 13px; line-height: 1.6; background: transparent;")
            .arg(TEXT),
        true, "body");
}

// `colour` goes into the style sheet unchecked. The labels set their own transparent background,
// which wins over the frame's QFrame rule and lets the card's colour show through.
QWidget *UserGuide::_card(const QString &title, const QString &body, const QString &colour) const
{
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("card"));
    // One rule for the type QFrame; in Qt it also matches the labels inside the frame.
    frame->setStyleSheet(QStringLiteral("QFrame { background: %1; border: 2px solid %2;"
                                        " border-radius: 12px; }")
                             .arg(CARD2, colour));
    auto *col = new QVBoxLayout(frame);
    col->setContentsMargins(20, 16, 20, 16);
    col->setSpacing(6);
    col->addWidget(block_label(title, title_style(), true, "card_title"));
    col->addWidget(block_label(body, small_body_style(), true, "card_body"));
    return frame;
}

// Lays out the badge on the left and title over body on the right. Of the 620-pixel window, the
// page margins leave 540; the badge takes 32 and the gap 14, so the text gets 494, or less beside
// a scroll bar.
QWidget *UserGuide::_step(const QString &number, const QString &title, const QString &body) const
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("step"));
    w->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    auto *badge = block_label(number,
                              QStringLiteral("background-color: %1; color: white;"
                                             " border-radius: 16px; font-size: 14px;"
                                             " font-weight: 900;")
                                  .arg(PURPLE),
                              false, "step_badge");
    // A 32 by 32 square with the sheet's radius of 16 makes a circle.
    badge->setFixedSize(32, 32);
    badge->setAlignment(Qt::AlignCenter);
    // Aligned to the top so that the badge stays beside the title when the body wraps over several
    // lines.
    row->addWidget(badge, 0, Qt::AlignTop);

    auto *col = new QVBoxLayout;
    col->setSpacing(2);
    col->addWidget(block_label(title, title_style(), true, "step_title"));
    col->addWidget(block_label(body, small_body_style(), true, "step_body"));
    row->addLayout(col, 1);
    return w;
}

// Built like a card but in fixed green colours and without a title. The extra 12 pixels bring the
// text's left inset to 32, against 20 in a card.
QWidget *UserGuide::_notice(const QString &text) const
{
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("notice"));
    frame->setStyleSheet(QStringLiteral("QFrame { background: %1; border: 2px solid %2;"
                                        " border-radius: 12px; }")
                             .arg(FOREST_BG, FOREST));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(20, 16, 20, 16);
    row->addSpacing(12);
    auto *col = new QVBoxLayout;
    col->addWidget(_body(text));
    row->addLayout(col);
    row->addStretch();
    return frame;
}

QPushButton *UserGuide::_url_btn(const QString &label, const QString &address) const
{
    auto *b = new QPushButton(label);
    b->setObjectName(QStringLiteral("url_btn"));
    b->setFixedHeight(44);
    b->setCursor(Qt::PointingHandCursor);
    // Padding 0 and a minimum height of 44 keep the fixed height under the application sheet.
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white;"
                                    " border-radius: 10px; font-size: 13px; font-weight: 800;"
                                    " border: none; padding: 0; min-height: 44px; }"
                                    " QPushButton:hover { background-color: %2; }")
                         .arg(PURPLE, PURPLE_HOVER));
    // The address is captured by value, because the reference parameter is gone by the time of a
    // click. With the button as context, the connection ends when _show_page discards the button.
    // fromUserInput also accepts an address without a scheme, or an absolute file path, which a
    // plain QUrl would not complete.
    connect(b, &QPushButton::clicked, b,
            [address] { QDesktopServices::openUrl(QUrl::fromUserInput(address)); });
    return b;
}

// Every block becomes two layout items, the widget and its gap, and _show_page removes both.
// Adding the widget makes the page container its owner.
void UserGuide::_add(QWidget *w, int spacing_after)
{
    _content_layout->addWidget(w);
    _content_layout->addSpacing(spacing_after);
}

void UserGuide::_add_page_blocks(int idx)
{
    using guide_page_content::Kind;
    const auto utf8 = [](const char *s) { return QString::fromUtf8(s); };
    for (const guide_page_content::Block &b : guide_page_content::pages()[idx].blocks) {
        QWidget *w = nullptr;
        switch (b.kind) {
        case Kind::H2:
            w = _h2(utf8(b.text));
            break;
        case Kind::H1:
            w = _h1(utf8(b.text));
            break;
        case Kind::Body:
            w = _body(utf8(b.text));
            break;
        case Kind::Card:
            w = _card(utf8(b.text),
                      utf8(b.body).replace(QLatin1String(guide_page_content::HELP_ADDRESS_MARK),
                                           address_without_scheme(_help_url)),
                      utf8(b.extra));
            break;
        case Kind::Step:
            w = _step(utf8(b.extra), utf8(b.text), utf8(b.body));
            break;
        case Kind::Notice:
            w = _notice(utf8(b.text));
            break;
        case Kind::UrlButton:
            w = _url_btn(utf8(b.text), _help_url);
            break;
        }
        _add(w, b.spacing);
    }
}

// PAGE_BUILDERS holds methods without arguments, so each builder supplies its own index. The
// number must equal the builder's position in that table and the page's position in
// guide_pages::pages().
void UserGuide::_page_welcome()
{
    _add_page_blocks(0);
}

void UserGuide::_page_vbaudio()
{
    _add_page_blocks(1);
}

void UserGuide::_page_sources()
{
    _add_page_blocks(2);
}

void UserGuide::_page_zones()
{
    _add_page_blocks(3);
}

void UserGuide::_page_aux()
{
    _add_page_blocks(4);
}

// The last page, and the one whose blocks use _help_url, in the help card and in the button.
void UserGuide::_page_ready()
{
    _add_page_blocks(5);
}
