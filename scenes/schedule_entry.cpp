/*
 * Converts a schedule entry's day mask and minute count to text and back. Parsing reports bad
 * input through nullopt or 0, and it accepts the forms that time_text and day_name write, which
 * lets a stored schedule be read again.
 */
#include "scenes/schedule_entry.h"

#include <QStringList>

#include <array>

namespace {

constexpr std::array<const char *, 7> DAY_NAMES {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

} // namespace

QString ScheduleEntry::time_text() const
{
    return QStringLiteral("%1:%2")
        .arg(minute / 60, 2, 10, QLatin1Char('0'))
        .arg(minute % 60, 2, 10, QLatin1Char('0'));
}

QString ScheduleEntry::days_text() const
{
    const int mask = days & ALL_DAYS;
    if (mask == ALL_DAYS)
        return QStringLiteral("Daily");
    if (mask == 0)
        return QStringLiteral("Never");
    // One unbroken run of two or more days reads as a range.
    int first = 0;
    // Ends because the mask is known to be non-zero here.
    while (!((mask >> first) & 1))
        ++first;
    int last = first;
    while (last + 1 < 7 && (mask >> (last + 1)) & 1)
        ++last;
    // The bits first to last as a mask. Friday and Saturday give 63 & ~15 = 48, equal to the mask,
    // so "Fri–Sat". Runs do not wrap round the week: Sunday with Monday reads "Mon, Sun".
    const int run = ((1 << (last + 1)) - 1) & ~((1 << first) - 1);
    if (run == mask && last > first)
        return day_name(first + 1) + QStringLiteral("–") + day_name(last + 1);
    QStringList names;
    for (int d = 0; d < 7; ++d)
        if ((mask >> d) & 1)
            names << day_name(d + 1);
    return names.join(QStringLiteral(", "));
}

std::optional<int> ScheduleEntry::parse_time(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 2 || parts[0].isEmpty() || parts[0].size() > 2 || parts[1].size() != 2)
        return std::nullopt;
    // toInt() alone would accept a sign, so "+5:00" would pass the length test and read as 05:00.
    for (const QString &part : parts)
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
    const int hours = parts[0].toInt();
    const int minutes = parts[1].toInt();
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return hours * 60 + minutes;
}

QString ScheduleEntry::day_name(int day_of_week)
{
    if (day_of_week < 1 || day_of_week > 7)
        return {};
    return QString::fromLatin1(DAY_NAMES[std::size_t(day_of_week - 1)]);
}

int ScheduleEntry::day_from_name(const QString &name)
{
    for (int d = 0; d < 7; ++d)
        if (name.trimmed().compare(QLatin1String(DAY_NAMES[std::size_t(d)]), Qt::CaseInsensitive)
            == 0)
            return d + 1;
    return 0;
}
