#include "ui/source_selector.h"

#include "audio/base/zone_source.h"
#include "ui/elided_combo_box.h"
#include "ui/style_helpers.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The selector's height in design pixels, as the device selector's.
constexpr int SOURCE_COMBO_HEIGHT = 44;

QString source_icon(const QString &id)
{
    return zone_source::is_microphone(id) ? QStringLiteral("🎤  ") : QStringLiteral("🔊  ");
}

const DeviceInfo *listed_source(const DeviceList &sources, const QString &id)
{
    const auto it = std::find_if(sources.begin(), sources.end(),
                                 [&](const DeviceInfo &d) { return d.id == id; });
    return it == sources.end() ? nullptr : &*it;
}

} // namespace

SourceSelector::SourceSelector(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    combo = new ElidedComboBox;
    combo->setObjectName(QStringLiteral("zone_source_combo"));
    // Scaled like its font and padding from the application sheet, so the text always fits.
    combo->setFixedHeight(theme::px(SOURCE_COMBO_HEIGHT));
    combo->setStyleSheet(QStringLiteral("QComboBox { min-height: %1px; }")
                             .arg(theme::px(SOURCE_COMBO_HEIGHT) - 2 * theme::px(8) - 2 * 2));
    layout->addWidget(combo);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    add_cable_btn = new QPushButton(ADD_SECOND_CABLE);
    add_cable_btn->setObjectName(QStringLiteral("add_second_cable_btn"));
    add_cable_btn->setFixedHeight(24);
    add_cable_btn->setCursor(Qt::PointingHandCursor);
    add_cable_btn->setToolTip(QStringLiteral("Creates a second virtual cable, so one zone can "
                                             "play another player's sound"));
    add_cable_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %4; color: %1; border-radius: 6px; "
                       "font-size: 11px; font-weight: 700; border: none; padding: 0 10px; "
                       "min-height: 24px; }"
                       "QPushButton:hover { background: %2; color: %3; }"
                       "QPushButton:disabled { background: transparent; color: %5; }")
            .arg(theme::IDLE_TEXT, ui_style::with_alpha(theme::PURPLE, 0x44), theme::WHITE,
                 theme::BORDER2, theme::TEXT2));
    row->addWidget(add_cable_btn);
    layout->addLayout(row);

    rebuild();
    connect(combo, &QComboBox::currentIndexChanged, this, &SourceSelector::on_index);
    connect(add_cable_btn, &QPushButton::clicked, this, &SourceSelector::add_second_cable);
}

QString SourceSelector::display_name(const QString &id, const DeviceList &sources)
{
    return id.isEmpty() ? QString() : source_icon(id) + source_name(id, sources);
}

QString SourceSelector::source_name(const QString &id, const DeviceList &sources)
{
    if (id.isEmpty())
        return QStringLiteral("Main source");
    const DeviceInfo *listed = listed_source(sources, id);
    return listed ? listed->name : zone_source::device(id);
}

void SourceSelector::set_sources(const DeviceList &sources)
{
    _sources = sources;
    rebuild();
}

void SourceSelector::set_current(const QString &id)
{
    _current = id;
    rebuild();
}

void SourceSelector::set_cable_busy(bool busy)
{
    add_cable_btn->setEnabled(!busy);
}

void SourceSelector::rebuild()
{
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(MAIN_SOURCE, QString());
    for (const DeviceInfo &source : std::as_const(_sources))
        combo->addItem(source_icon(source.id) + theme::shorten(source.name, NAME_LENGTH),
                       source.id);
    if (!_current.isEmpty() && !listed_source(_sources, _current))
        combo->addItem(source_icon(_current)
                           + theme::shorten(zone_source::device(_current), NAME_LENGTH)
                           + MISSING_MARK,
                       _current);
    combo->setCurrentIndex(std::max(0, combo->findData(_current)));
}

void SourceSelector::on_index(int index)
{
    const QString id = combo->itemData(index).toString();
    if (id == _current)
        return;
    // The missing source's item, when there was one, goes once another source is picked.
    const bool had_missing = combo->count() > _sources.size() + 1;
    _current = id;
    if (had_missing)
        rebuild();
    emit source_chosen(id);
}
