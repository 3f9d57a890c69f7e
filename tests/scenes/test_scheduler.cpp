// The weekly schedule's decisions on an injected clock in Europe/Madrid: a table of clock
// readings, each with what poll() recalls then (and what is in force and next).
#include "scenes/scheduler.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Built at static initialisation, before any test can check it. An unknown zone name leaves it
// invalid rather than failing, so the table test asserts isValid() first. Its offset is +01:00 in
// winter and +02:00 in summer, the two offsets the literals below use.
const QTimeZone MADRID("Europe/Madrid");
// Day masks with Monday in bit 0 and Sunday in bit 6, combined with |: FRI | SAT is 16 + 32 = 48.
constexpr int MON = 1 << 0, TUE = 1 << 1, FRI = 1 << 4, SAT = 1 << 5, SUN = 1 << 6;
constexpr int DAILY = ScheduleEntry::ALL_DAYS;

// Gives an entry's time as minutes after local midnight, so at(2, 30) is 150 and at(22, 0) is
// 1320. It carries no date and no offset; those come in only when an entry is placed on a day.
int at(int hours, int minutes)
{
    return hours * 60 + minutes;
}

// The offset in the text fixes the instant without consulting the zone: 02:30+02:00 and
// 02:30+01:00 on 27 October are one hour apart. A typing error in a literal is reported with
// EXPECT_TRUE because the ASSERT macros work only in functions returning void; the invalid value
// is still returned.
QDateTime instant(const char *iso_with_offset)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso_with_offset), Qt::ISODate);
    EXPECT_TRUE(t.isValid()) << iso_with_offset;
    return t;
}

// One look at the clock: the reading (ISO 8601 with its offset, so the repeated autumn hour
// is unambiguous) and what poll() must recall then: "" for nothing, else "HH:MM Scene" followed
// by the occurrence's instant.
struct Look
{
    const char *now;
    std::string recall;
    const char *recall_at = nullptr; // the recalled occurrence's instant, when it matters
};

// One scheduler lives through a whole case, so its looks are a sequence: what an earlier look
// recalled decides what a later one may recall. Reordering or removing a look can change the
// results after it.
struct Case
{
    const char *what;
    // Row order matters when two entries fall on the same instant, because the later row then
    // wins.
    std::vector<ScheduleEntry> entries;
    std::vector<Look> looks;
    // After the last look: in force and next as "HH:MM Scene @ISO", or "".
    std::string in_force;
    std::string next;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failure messages then show the case's description instead of a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

// Joins the entry's own wall time with the instant it really falls on, shown at Madrid's offset
// for that moment. The two can differ: an entry for 02:30 in the spring gap reads "02:30 Night
// @2024-03-31T03:00:00+02:00". No occurrence gives an empty string, which is how the cases write
// "none".
std::string text(const std::optional<Scheduler::Occurrence> &occ)
{
    if (!occ)
        return "";
    return (occ->time_text() + QLatin1Char(' ') + occ->scene + QStringLiteral(" @")
            + occ->at().toTimeZone(MADRID).toString(Qt::ISODate))
        .toStdString();
}

class SchedulerTable : public testing::TestWithParam<Case>
{
};

TEST_P(SchedulerTable, RecallsWhatIsInForceOnceAtEachLook)
{
    // Without the zone every expected instant would be meaningless, so the test stops here instead
    // of reporting a string of misleading mismatches.
    ASSERT_TRUE(MADRID.isValid()) << "tzdata has no Europe/Madrid";
    const Case &c = GetParam();
    QDateTime now;
    // The clock captures now by reference, so assigning now moves the scheduler's time without any
    // waiting. For the same reason now is declared before the scheduler and outlives it.
    Scheduler scheduler([&now] { return now; }, MADRID);
    scheduler.set_entries(c.entries);
    for (const Look &look : c.looks) {
        now = instant(look.now);
        // Polled exactly once per look, since polling uses up the recall: a second call at the
        // same reading would return nothing.
        const auto recalled = scheduler.poll();
        const std::string got = recalled
            ? (recalled->time_text() + QLatin1Char(' ') + recalled->scene).toStdString()
            : "";
        // EXPECT lets the remaining looks run after a mismatch, and the reading in the message
        // tells which look failed.
        EXPECT_EQ(got, look.recall) << "at " << look.now;
        // A missing recall has already failed the comparison above; the check on recalled keeps
        // the empty optional from being dereferenced.
        if (look.recall_at && recalled) {
            // QDateTime compares the instants, so it does not matter that one side may be held in
            // the zone and the other at a fixed offset.
            EXPECT_EQ(recalled->at(), instant(look.recall_at)) << "at " << look.now;
        }
    }
    // Both are asked with the clock still at the last look's reading.
    EXPECT_EQ(text(scheduler.in_force()), c.in_force);
    EXPECT_EQ(text(scheduler.next()), c.next);
}

// The rows are not in time order: 02:00 stands last although it comes first in a calendar day.
// CASES copies this list during static initialisation, so it must stay defined above it.
const std::vector<ScheduleEntry> DAY = {
    {DAILY, at(11, 0), QStringLiteral("Lunch")},
    {DAILY, at(22, 0), QStringLiteral("Night")},
    {DAILY, at(2, 0), QStringLiteral("Closed")},
};

// clang-format off
const Case CASES[] = {
    {"across midnight: each entry at its time, nothing between them",
     DAY,
     {{"2024-06-12T21:59:59+02:00", "11:00 Lunch", "2024-06-12T11:00:00+02:00"},
      {"2024-06-12T22:00:00+02:00", "22:00 Night", "2024-06-12T22:00:00+02:00"},
      {"2024-06-12T23:59:59+02:00", ""},
      {"2024-06-13T00:00:30+02:00", ""},
      {"2024-06-13T01:59:59+02:00", ""},
      {"2024-06-13T02:00:00+02:00", "02:00 Closed"},
      {"2024-06-13T10:59:59+02:00", ""}},
     "02:00 Closed @2024-06-13T02:00:00+02:00", "11:00 Lunch @2024-06-13T11:00:00+02:00"},

    {"start-up catch-up: off at 22:00, started at 23:15, recalled once",
     DAY,
     {{"2024-06-12T23:15:00+02:00", "22:00 Night", "2024-06-12T22:00:00+02:00"},
      {"2024-06-12T23:15:10+02:00", ""},
      {"2024-06-12T23:40:00+02:00", ""}},
     "22:00 Night @2024-06-12T22:00:00+02:00", "02:00 Closed @2024-06-13T02:00:00+02:00"},

    {"start-up just after midnight: yesterday's entry is in force",
     DAY,
     {{"2024-06-13T00:10:00+02:00", "22:00 Night", "2024-06-12T22:00:00+02:00"}},
     "22:00 Night @2024-06-12T22:00:00+02:00", "02:00 Closed @2024-06-13T02:00:00+02:00"},

    {"week boundary: Sunday night's entry holds on Monday morning",
     {{SUN, at(23, 30), QStringLiteral("Late")}, {MON | TUE, at(9, 0), QStringLiteral("Open")}},
     {{"2024-06-10T08:00:00+02:00", "23:30 Late", "2024-06-09T23:30:00+02:00"},
      {"2024-06-10T09:00:00+02:00", "09:00 Open"},
      {"2024-06-12T12:00:00+02:00", "09:00 Open", "2024-06-11T09:00:00+02:00"}},
     "09:00 Open @2024-06-11T09:00:00+02:00", "23:30 Late @2024-06-16T23:30:00+02:00"},

    {"week boundary: a Fri-Sat entry is in force from Saturday night to the next Friday",
     {{FRI | SAT, at(23, 30), QStringLiteral("Late")}},
     {{"2024-06-13T20:00:00+02:00", "23:30 Late", "2024-06-08T23:30:00+02:00"},
      {"2024-06-14T23:30:00+02:00", "23:30 Late", "2024-06-14T23:30:00+02:00"}},
     "23:30 Late @2024-06-14T23:30:00+02:00", "23:30 Late @2024-06-15T23:30:00+02:00"},

    {"spring forward: 02:30 does not exist that night and fires at 03:00, once",
     {{DAILY, at(2, 30), QStringLiteral("Night")}},
     {{"2024-03-31T01:59:59+01:00", "02:30 Night", "2024-03-30T02:30:00+01:00"},
      {"2024-03-31T03:00:00+02:00", "02:30 Night", "2024-03-31T03:00:00+02:00"},
      {"2024-03-31T03:30:00+02:00", ""},
      {"2024-04-01T02:30:00+02:00", "02:30 Night", "2024-04-01T02:30:00+02:00"}},
     "02:30 Night @2024-04-01T02:30:00+02:00", "02:30 Night @2024-04-02T02:30:00+02:00"},

    {"spring forward: the next entry shown before the change is at the gap's end",
     {{DAILY, at(2, 30), QStringLiteral("Night")}},
     {{"2024-03-31T01:00:00+01:00", "02:30 Night"}},
     "02:30 Night @2024-03-30T02:30:00+01:00", "02:30 Night @2024-03-31T03:00:00+02:00"},

    {"fall back: 02:30 comes twice that night and fires at its first pass only",
     {{DAILY, at(2, 30), QStringLiteral("Night")}, {DAILY, at(2, 0), QStringLiteral("Quiet")}},
     {{"2024-10-27T01:00:00+02:00", "02:30 Night", "2024-10-26T02:30:00+02:00"},
      {"2024-10-27T02:00:00+02:00", "02:00 Quiet"},
      {"2024-10-27T02:30:00+02:00", "02:30 Night", "2024-10-27T02:30:00+02:00"},
      {"2024-10-27T02:00:00+01:00", ""},
      {"2024-10-27T02:30:00+01:00", ""},
      {"2024-10-27T03:00:00+01:00", ""}},
     "02:30 Night @2024-10-27T02:30:00+02:00", "02:00 Quiet @2024-10-28T02:00:00+01:00"},

    {"wake from sleep across two entries: only the latest is recalled",
     DAY,
     {{"2024-06-12T12:00:00+02:00", "11:00 Lunch"},
      {"2024-06-13T07:30:00+02:00", "02:00 Closed", "2024-06-13T02:00:00+02:00"},
      {"2024-06-13T07:30:10+02:00", ""}},
     "02:00 Closed @2024-06-13T02:00:00+02:00", "11:00 Lunch @2024-06-13T11:00:00+02:00"},

    {"wake from sleep without an entry passed recalls nothing",
     DAY,
     {{"2024-06-12T22:30:00+02:00", "22:00 Night"}, {"2024-06-13T01:30:00+02:00", ""}},
     "22:00 Night @2024-06-12T22:00:00+02:00", "02:00 Closed @2024-06-13T02:00:00+02:00"},

    {"clock set forward past an entry recalls it",
     DAY,
     {{"2024-06-12T12:00:00+02:00", "11:00 Lunch"},
      {"2024-06-12T22:05:00+02:00", "22:00 Night"},
      {"2024-06-12T22:05:01+02:00", ""}},
     "22:00 Night @2024-06-12T22:00:00+02:00", "02:00 Closed @2024-06-13T02:00:00+02:00"},

    {"clock set back by hours: what was in force then comes back, and the entry fires again",
     DAY,
     {{"2024-06-12T23:00:00+02:00", "22:00 Night"},
      {"2024-06-12T13:00:00+02:00", "11:00 Lunch"},
      {"2024-06-12T22:00:00+02:00", "22:00 Night"}},
     "22:00 Night @2024-06-12T22:00:00+02:00", "02:00 Closed @2024-06-13T02:00:00+02:00"},

    {"clock corrected back by seconds across an entry: no bounce",
     DAY,
     {{"2024-06-12T21:59:59+02:00", "11:00 Lunch"},
      {"2024-06-12T22:00:01+02:00", "22:00 Night"},
      {"2024-06-12T21:59:58+02:00", ""},
      {"2024-06-12T22:00:02+02:00", ""}},
     "22:00 Night @2024-06-12T22:00:00+02:00", "02:00 Closed @2024-06-13T02:00:00+02:00"},

    {"two entries at the same time: the later row wins",
     {{DAILY, at(22, 0), QStringLiteral("Night")}, {FRI, at(22, 0), QStringLiteral("Party")}},
     {{"2024-06-13T22:00:00+02:00", "22:00 Night"}, {"2024-06-14T22:00:00+02:00", "22:00 Party"}},
     "22:00 Party @2024-06-14T22:00:00+02:00", "22:00 Night @2024-06-15T22:00:00+02:00"},

    {"an empty schedule recalls nothing",
     {},
     {{"2024-06-12T12:00:00+02:00", ""}},
     "", ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Madrid, SchedulerTable, testing::ValuesIn(CASES));

// Contrasts with start-up, where the first poll catches up on an entry already passed. Here the
// scheduler has polled once before its entries are replaced, and the new 22:00 row, an hour old at
// 23:00, must stay silent.
TEST(Scheduler, AnEditedScheduleTakesEffectFromItsNextEntry)
{
    QDateTime now = instant("2024-06-12T23:00:00+02:00");
    Scheduler scheduler([&now] { return now; }, MADRID);
    scheduler.set_entries({{DAILY, at(11, 0), QStringLiteral("Lunch")}});
    EXPECT_EQ(text(scheduler.poll()), "11:00 Lunch @2024-06-12T11:00:00+02:00");
    // Night at 22:00 added at 23:00: not recalled now, but tomorrow at 22:00.
    scheduler.set_entries(DAY);
    EXPECT_EQ(text(scheduler.poll()), "");
    // 02:00 is the first time in the new list to arrive after the edit, so it is the first to be
    // recalled.
    now = instant("2024-06-13T02:00:00+02:00");
    EXPECT_EQ(text(scheduler.poll()), "02:00 Closed @2024-06-13T02:00:00+02:00");
}

// Checks the conversion from date and minutes to epoch milliseconds directly, without a scheduler
// or a clock.
TEST(Scheduler, TimesInADaylightSavingGapMoveToItsEndAndRepeatedTimesTakeTheFirstPass)
{
    // Spring: 02:00-02:59 do not exist on 31 March 2024; autumn: 02:00-02:59 come twice on
    // 27 October 2024.
    EXPECT_EQ(Scheduler::instant_of(QDate(2024, 3, 31), at(2, 0), MADRID),
              instant("2024-03-31T03:00:00+02:00").toMSecsSinceEpoch());
    // The last minute of the gap shows that times are moved to its end and not shifted by its
    // length, which would give 03:59.
    EXPECT_EQ(Scheduler::instant_of(QDate(2024, 3, 31), at(2, 59), MADRID),
              instant("2024-03-31T03:00:00+02:00").toMSecsSinceEpoch());
    // 03:00 does exist that day and is the same instant as the gap's end, so entries for 02:00 and
    // 03:00 coincide on this date.
    EXPECT_EQ(Scheduler::instant_of(QDate(2024, 3, 31), at(3, 0), MADRID),
              instant("2024-03-31T03:00:00+02:00").toMSecsSinceEpoch());
    // The first pass is still on summer time, so 02:15 is 00:15 UTC; the second pass would be
    // 01:15 UTC.
    EXPECT_EQ(Scheduler::instant_of(QDate(2024, 10, 27), at(2, 15), MADRID),
              instant("2024-10-27T02:15:00+02:00").toMSecsSinceEpoch());
    // 03:00 comes once, after the change, and so carries the winter offset.
    EXPECT_EQ(Scheduler::instant_of(QDate(2024, 10, 27), at(3, 0), MADRID),
              instant("2024-10-27T03:00:00+01:00").toMSecsSinceEpoch());
}

} // namespace
