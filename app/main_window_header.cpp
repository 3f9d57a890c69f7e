#include "app/main_window.h"

#include "app/header_fit.h"
#include "app/scene_badge.h"

#include "audio/engine/audio_engine.h"
#include "spotify/spotify_button.h"
#include "ui/elided_combo_box.h"
#include "ui/resources.h"
#include "ui/status_indicator.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The header band of the main window: logo, capture selector, status indicator and buttons.

using theme::px;

namespace {

// Length passed to theme::shorten for the name on show. The item's data keeps the whole device id,
// so two names that shorten to the same text still select different devices.
constexpr int SOURCE_NAME_LENGTH = 38;
// Design widths of the logo and the capture selector in the full and the compact header.
constexpr int LOGO_WIDTH = 180;
// The compact header saves 56 design pixels on the logo and 70 on the selector, 126 together.
constexpr int LOGO_WIDTH_COMPACT = 124;
constexpr int COMBO_WIDTH = 280;
constexpr int COMBO_WIDTH_COMPACT = 210;

// Each arg call fills the lowest marker still left, so the colour has to come before the size.
QString status_style(const char *colour)
{
    return QStringLiteral("color: %1; font-size: %2px; background: transparent;")
        .arg(QLatin1String(colour))
        .arg(px(11));
}

} // namespace

QString MainWindow::header_button_style(const QString &bg, const QString &fg, const QString &border,
                                        const QString &hover_bg, const QString &hover_fg,
                                        const QString &hover_border)
{
    // One arg call with seven strings fills %1 to %7 in a single pass, in the order listed. The
    // font size is turned into a string because this form of arg takes strings only.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 2px solid %3; "
                          "border-radius: 10px; font-size: %4px; font-weight: 800; "
                          "padding: 0 14px; min-height: 0; }"
                          "QPushButton:hover { background: %5; color: %6; border-color: %7; }")
        .arg(bg, fg, border, QString::number(px(13)), hover_bg, hover_fg, hover_border);
}

QWidget *MainWindow::_build_header()
{
    // Made without a parent: it belongs to nobody until the caller places it in a layout or under
    // a widget.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(px(68));
    // Scoped to the header itself, so that its controls keep the application's look.
    header->setStyleSheet(
        QStringLiteral("QWidget#header { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 %2, stop:1 %3); border-bottom: 1.5px solid %1; }")
            .arg(theme::BORDER, theme::HEADER_BG, theme::HEADER_BG2));
    header->setAttribute(Qt::WA_StyledBackground);
    // The layout is installed on the header, so each widget added to the row also becomes the
    // header's child and is deleted with it.
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(px(28), 0, px(28), 0);
    row->setSpacing(px(16));

    auto *logo = new QLabel;
    const QPixmap pix
        = resources::_logo_pixmap(QLatin1String(resources::LOGO_FILE), px(LOGO_WIDTH));
    // A null pixmap means the image could not be had. The label then shows the name as text, and
    // HeaderFit further down gets no logo images.
    if (!pix.isNull()) {
        logo->setPixmap(pix);
        logo->setStyleSheet(QStringLiteral("background: transparent;"));
    } else {
        logo->setText(QStringLiteral("Velmora"));
        logo->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 800; "
                                           "background: transparent;")
                                .arg(theme::WHITE)
                                .arg(px(22)));
    }
    row->addWidget(logo);
    // The stretch takes the spare width, which keeps the logo at the left edge and packs
    // everything added later against the right one.
    row->addStretch();

    auto *capture = new QLabel(QStringLiteral("CAPTURE:"));
    // The markers are numbered against their order in the text: the first arg is the size (%1),
    // the second the colour (%2).
    capture->setStyleSheet(QStringLiteral("color: %2; font-size: %1px; font-weight: 700; "
                                          "letter-spacing: 1.2px; background: transparent;")
                               .arg(px(11))
                               .arg(theme::CAPTION));
    row->addWidget(capture);

    src_combo = new ElidedComboBox;
    src_combo->setFixedWidth(px(COMBO_WIDTH));
    // Item 0 carries no device id, which stands for no source. Speaker i of the list is therefore
    // item i + 1.
    src_combo->addItem(NO_SOURCE);
    for (const DeviceInfo &speaker : std::as_const(speakers))
        src_combo->addItem(QStringLiteral("🔊  ") + theme::shorten(speaker.name, SOURCE_NAME_LENGTH),
                           speaker.id);
    // The stored source is selected before the handler exists, so loading restarts nothing.
    const QString stored = engine->loopback_id();
    // Item 0 stays selected when no id is stored, and also when the stored speaker is not in the
    // list, where findData gives -1. The engine keeps its id in both cases.
    if (!stored.isEmpty()) {
        const int at = src_combo->findData(stored);
        if (at >= 0)
            src_combo->setCurrentIndex(at);
    }
    // This signal fires for changes made by code as well as by the user, so a setCurrentIndex
    // placed after this line would reach _on_source_selected.
    connect(src_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_on_source_selected);
    row->addWidget(src_combo);

    row->addSpacing(8);
    _status_dot = new StatusIndicator;
    _set_status(true); // until the first refresh
    // The scenes line sits under the status indicator, so the header needs no more width.
    auto *status_column = new QWidget;
    // Lets the header's gradient show behind the two lines of the column.
    status_column->setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(status_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(2));
    // This stretch and the one at the end share the spare height, which centres the two lines in
    // the band.
    column->addStretch();
    column->addWidget(_status_dot);
    // Needs _setup_scenes to have run, because the badge's menu takes its manager from _scenes.
    // The call also sets _scene_badge, which HeaderFit is given below.
    column->addWidget(_build_scene_badge());
    column->addStretch();
    row->addWidget(status_column);

    row->addSpacing(8);
    // Made before the now-playing panel, so that its click handler runs first.
    _spotify_btn = new SpotifyButton(spotify);
    row->addWidget(_spotify_btn);

    row->addSpacing(4);
    _remote_btn = new QPushButton(QStringLiteral("  ⚡ Remote  "));
    _remote_btn->setToolTip(QStringLiteral("Open remote control on your phone"));
    _remote_btn->setStyleSheet(header_button_style(theme::BLUE_DARK, theme::BLUE, theme::BLUE_EDGE,
                                                   theme::BLUE_EDGE, QStringLiteral("white"),
                                                   theme::BLUE));
    row->addWidget(_remote_btn);

    row->addSpacing(4);
    _help_btn = new QPushButton(QStringLiteral("  ? Help  "));
    _help_btn->setToolTip(QStringLiteral("Setup Guide"));
    _help_btn->setStyleSheet(header_button_style(theme::CARD2, theme::WHITE, theme::BORDER2,
                                                 theme::PURPLE, QStringLiteral("white"),
                                                 theme::PURPLE));
    row->addWidget(_help_btn);

    for (QPushButton *button : {_remote_btn, _help_btn}) { // SpotifyButton sizes itself alike
        button->setFixedHeight(px(36));
        button->setCursor(Qt::PointingHandCursor);
    }
    connect(_remote_btn, &QPushButton::clicked, this, &MainWindow::_on_remote_btn_clicked);
    connect(_help_btn, &QPushButton::clicked, this, &MainWindow::_show_guide);

    HeaderFit::Parts parts;
    parts.header = header;
    parts.logo = logo;
    // Both logo sizes are prepared here, px(180) and px(124) wide. They stay null when the logo is
    // shown as text.
    if (!pix.isNull()) {
        parts.logo_full = pix;
        parts.logo_compact
            = resources::_logo_pixmap(QLatin1String(resources::LOGO_FILE), px(LOGO_WIDTH_COMPACT));
    }
    parts.capture = capture;
    parts.combo = src_combo;
    parts.combo_full = px(COMBO_WIDTH);
    parts.combo_compact = px(COMBO_WIDTH_COMPACT);
    parts.status = _status_dot;
    parts.scenes = _scene_badge;
    // Comes last because the parts hold plain pointers to the widgets made above.
    _header_fit = new HeaderFit(parts);
    return header;
}

void MainWindow::_set_status(bool complete, bool server)
{
    // Restyling re-polishes the label and re-lays out the header: only on a change.
    const QString &text = !server ? STATUS_NO_SERVER : complete ? STATUS_OK : STATUS_INCOMPLETE;
    if (_status_dot->text() == text && !_status_dot->styleSheet().isEmpty())
        return;
    _status_dot->setText(text);
    _status_dot->setStyleSheet(status_style(!server        ? theme::RED
                                                : complete ? theme::LIME
                                                           : theme::ORANGE));
}
