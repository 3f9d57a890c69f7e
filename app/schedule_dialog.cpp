#include "app/schedule_dialog.h"

#include "ui/theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Index d is also the bit of that day in ScheduleEntry::days, with Monday at 0. The letters
// repeat, so the buttons carry the full day name as a tooltip.
constexpr const char *DAY_LETTERS[] = {"M", "T", "W", "T", "F", "S", "S"};

// The checked rule comes second and replaces the colours of the first; both rules are needed
// because the table's own style would otherwise shape these buttons.
QString day_style()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                          "border-radius: 6px; font-weight: 800; min-height: 0; padding: 0; }"
                          "QPushButton:checked { background: %4; color: white; border-color: %4; }")
        .arg(theme::CARD2, theme::TEXT2, theme::BORDER2, theme::PURPLE);
}

} // namespace

ScheduleDialog::ScheduleDialog(const std::vector<ScheduleEntry> &entries, const QStringList &scenes,
                               QWidget *parent)
    : QDialog(parent), _scenes(scenes)
{
    setWindowTitle(QStringLiteral("Schedule"));
    setStyleSheet(QStringLiteral("QDialog { background: %1; color: %2; }"
                                 "QLabel { color: %2; }"
                                 "QTableWidget { background: %3; color: %2; gridline-color: %4; "
                                 "border: 1px solid %4; }"
                                 "QHeaderView::section { background: %5; color: %6; border: none; "
                                 "padding: 6px; font-weight: 700; }"
                                 // The controls of a row fit its height.
                                 "QTableWidget QComboBox { min-height: 0; padding: 2px 8px; "
                                 "border-radius: 6px; font-size: 13px; }"
                                 "QTableWidget QPushButton { min-height: 0; padding: 0; "
                                 "border-radius: 6px; font-size: 12px; }"
                                 "QTimeEdit { background: %5; color: %7; border: 2px solid %4; "
                                 "border-radius: 6px; padding: 2px 6px; font-size: 13px; "
                                 "font-weight: 600; }")
                      .arg(theme::CARD, theme::TEXT, theme::BG, theme::BORDER2, theme::CARD2,
                           theme::CAPTION, theme::WHITE));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral(
        "Each entry recalls its scene at its time on the days chosen (local time). When the "
        "computer was off or asleep at an entry's time, the scene it should have recalled is "
        "recalled when it is back."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    table = new QTableWidget(0, 4);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Days"), QStringLiteral("Time"), QStringLiteral("Scene"), QString()});
    table->verticalHeader()->setVisible(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    table->verticalHeader()->setDefaultSectionSize(44);
    layout->addWidget(table, 1);

    add_btn = new QPushButton(QStringLiteral("+  Add entry"));
    add_btn->setEnabled(!_scenes.isEmpty());
    connect(add_btn, &QPushButton::clicked, this, [this] {
        add_row({ScheduleEntry::ALL_DAYS, 22 * 60, _scenes.value(0)});
    });
    message = new QLabel;
    message->setTextFormat(Qt::PlainText);
    message->setStyleSheet(QStringLiteral("color: %1;").arg(theme::ORANGE));
    if (_scenes.isEmpty())
        message->setText(QStringLiteral("Save a scene first (“Save current as scene…”)."));
    auto *below = new QHBoxLayout;
    below->addWidget(add_btn);
    below->addWidget(message, 1);
    layout->addLayout(below);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &ScheduleDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ScheduleDialog::reject);
    layout->addWidget(buttons);

    for (const ScheduleEntry &entry : entries)
        add_row(entry);
    resize(700, 520);
}

// Builds the cell of seven toggle buttons and stores them in `row`. Bit d of `days` is button d:
// 31 is binary 0011111, which checks Monday to Friday and leaves the weekend off. The layout makes
// the cell the parent of the buttons, and the table takes over the cell when add_row() places it.
QWidget *ScheduleDialog::make_days(Row &row, int days)
{
    auto *cell = new QWidget;
    auto *line = new QHBoxLayout(cell);
    line->setContentsMargins(6, 4, 6, 4);
    line->setSpacing(3);
    for (int d = 0; d < 7; ++d) {
        auto *button = new QPushButton(QLatin1String(DAY_LETTERS[d]));
        button->setCheckable(true);
        button->setChecked((days >> d) & 1);
        button->setFixedSize(28, 28);
        button->setToolTip(ScheduleEntry::day_name(d + 1));
        button->setStyleSheet(day_style());
        line->addWidget(button);
        row.days[std::size_t(d)] = button;
    }
    return cell;
}

QComboBox *ScheduleDialog::make_scene(const QString &name)
{
    auto *combo = new QComboBox;
    for (const QString &scene : std::as_const(_scenes))
        combo->addItem(scene, scene);
    int at = combo->findData(name);
    if (at < 0) {
        combo->addItem(QStringLiteral("%1 (missing)").arg(name), name);
        at = combo->count() - 1;
    }
    combo->setCurrentIndex(at);
    return combo;
}

void ScheduleDialog::add_row(const ScheduleEntry &entry)
{
    Row row;
    const int at = table->rowCount();
    table->insertRow(at);
    table->setCellWidget(at, 0, make_days(row, entry.days));
    row.time = new QTimeEdit(QTime(entry.minute / 60, entry.minute % 60));
    row.time->setDisplayFormat(QStringLiteral("HH:mm"));
    row.time->setFixedHeight(32);
    // Typed or stepped with the arrow keys and the wheel; spin arrows do not fit the row.
    row.time->setButtonSymbols(QAbstractSpinBox::NoButtons);
    table->setCellWidget(at, 1, row.time);
    row.scene = make_scene(entry.scene);
    row.scene->setFixedHeight(32);
    table->setCellWidget(at, 2, row.scene);
    row.remove = new QPushButton(QStringLiteral("✖"));
    row.remove->setToolTip(QStringLiteral("Remove this entry"));
    row.remove->setFixedSize(32, 32);
    connect(row.remove, &QPushButton::clicked, this, [this, button = row.remove] {
        for (int r = 0; r < int(_rows.size()); ++r)
            if (_rows[std::size_t(r)].remove == button) {
                remove_row(r);
                return;
            }
    });
    table->setCellWidget(at, 3, row.remove);
    _rows.push_back(row);
}

void ScheduleDialog::remove_row(int row)
{
    if (row < 0 || row >= int(_rows.size()))
        return;
    table->removeRow(row);
    _rows.erase(_rows.begin() + row);
}

std::vector<ScheduleEntry> ScheduleDialog::entries() const
{
    std::vector<ScheduleEntry> out;
    for (const Row &row : _rows) {
        ScheduleEntry entry;
        for (int d = 0; d < 7; ++d)
            if (row.days[std::size_t(d)]->isChecked())
                entry.days |= 1 << d;
        const QTime time = row.time->time();
        entry.minute = time.hour() * 60 + time.minute();
        entry.scene = row.scene->currentData().toString();
        out.push_back(entry);
    }
    return out;
}

QPushButton *ScheduleDialog::day_button(int row, int day_of_week) const
{
    return _rows.at(std::size_t(row)).days.at(std::size_t(day_of_week - 1));
}

QTimeEdit *ScheduleDialog::time_edit(int row) const
{
    return _rows.at(std::size_t(row)).time;
}

QComboBox *ScheduleDialog::scene_combo(int row) const
{
    return _rows.at(std::size_t(row)).scene;
}

// Stops at the first row without a day and names it counting from 1, so index 0 is reported as
// entry 1. The base accept() is not reached then, and the dialog stays open with its rows
// untouched. Times and scenes are not checked.
void ScheduleDialog::accept()
{
    const std::vector<ScheduleEntry> rows = entries();
    for (int r = 0; r < int(rows.size()); ++r) {
        if (rows[std::size_t(r)].days == 0) {
            show_message(QStringLiteral("Entry %1 has no day: choose at least one.").arg(r + 1));
            return;
        }
    }
    QDialog::accept();
}

void ScheduleDialog::show_message(const QString &text)
{
    message->setText(text);
}
