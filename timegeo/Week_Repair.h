// Repair of 10-bit GPS week numbers.
//
// Receivers and the GPS navigation message send the week modulo 1024. The
// repair restores the full week: the first repair in the process places the
// week in the 1024-week window from 255 weeks before the present GPS week to
// 768 weeks after it; every later repair places it within 511 weeks before and
// 512 weeks after the previous result (the remembered week). Weeks of 1024 and
// above pass through unchanged and leave the remembered week alone.
//
// The remembered week is one process-wide value shared by every decoder.
#pragma once

// Full GPS week for a week number that may be given modulo 1024.
unsigned long RemoveWeek1024AmbiguityFromWeek(unsigned long week);
// The same for seconds since the GPS origin (values below 1024 weeks are repaired).
unsigned long RemoveWeek1024AmbiguityFromSec(unsigned long seconds);
double RemoveWeek1024AmbiguityFromSec(double seconds);

// --- reference of the repair ---------------------------------------------
//
// A recording replayed years after it was made must not be repaired against
// the present time. Once a decoder knows the full date of its data (a receiver
// date record), it sets that date's GPS week as the reference: the next repair
// then places a 10-bit week within 511 weeks before and 512 weeks after it
// (the reference becomes the remembered week). A stream that never gives a
// full date keeps the present time as its first reference.
//
// full_week: a full GPS week (not modulo 1024). 0 forgets the remembered week,
// so that the next repair takes the present time again.
void set_week_repair_reference(unsigned long full_week);
// The remembered week: the last result or reference (0 before the first repair).
unsigned long week_repair_reference();

// Stateless repairs against a given full reference week; neither reads nor
// moves the remembered week. Weeks of 1024 and above are returned unchanged.
//
// The candidate week + k * 1024 within 511 weeks before and 512 weeks after
// the reference.
unsigned long repair_week_near(unsigned long week, unsigned long reference);
// The latest candidate week + k * 1024 that is not after the reference (for a
// week that is known to lie in the past of the reference, however far).
unsigned long repair_week_not_after(unsigned long week, unsigned long reference);

// Source of the present GPS week used by the first repair. Null restores the
// system clock. Returns the previous source. Meant for tests and simulators
// that run against a fixed date.
typedef unsigned long (*WeekRepairClock)();
WeekRepairClock set_week_repair_clock(WeekRepairClock clock);
