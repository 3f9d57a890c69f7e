#pragma once

#include "scenes/schedule_entry.h"

#include <QDialog>
#include <QStringList>

#include <array>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimeEdit;

// The weekly schedule's editor: a small table with one row per entry (seven day buttons, the
// local time and the scene) and a button to add a row; each row has its own remove button. OK
// keeps the rows as they are listed; a row without a day is refused with a message. Entries
// whose scene no longer exists are shown with that name marked missing (they recall nothing).
// GUI thread.
class ScheduleDialog : public QDialog
{
    Q_OBJECT

public:
    // scenes: the names offered, in menu order.
    ScheduleDialog(const std::vector<ScheduleEntry> &entries, const QStringList &scenes,
                   QWidget *parent = nullptr);

    // The rows as they stand.
    std::vector<ScheduleEntry> entries() const;
    int row_count() const { return int(_rows.size()); }

    // Appends a row showing `entry`.
    void add_row(const ScheduleEntry &entry);
    void remove_row(int row);

    // A row's controls (tests).
    QPushButton *day_button(int row, int day_of_week) const;
    QTimeEdit *time_edit(int row) const;
    QComboBox *scene_combo(int row) const;

    void accept() override;

    QTableWidget *table = nullptr;
    QPushButton *add_btn = nullptr;
    QLabel *message = nullptr;

private:
    struct Row
    {
        std::array<QPushButton *, 7> days {};
        QTimeEdit *time = nullptr;
        QComboBox *scene = nullptr;
        QPushButton *remove = nullptr;
    };

    QWidget *make_days(Row &row, int days);
    QComboBox *make_scene(const QString &name);
    void show_message(const QString &text);

    QStringList _scenes;
    std::vector<Row> _rows;
};
