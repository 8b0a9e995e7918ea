// Time and event records of the GREIS stream: the receiver date ("RD"), the
// receiver time of day ("~~") and the GPS week and time of week ("GT"), which
// give the decoder its time base and open each epoch, and the event texts
// ("==") forwarded to the host through the event server.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "decode/JAVAD_Base.h"
#include "platform/kernel/time_in_period.h"
#include "platform/kernel/mTime.h"
#include "timegeo/Week_Repair.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerWeek = 604800.0;
constexpr unsigned kFirstAcceptedYear = 1998;
// The last year whose days all start within the 32 bits of dayStart (GPS
// seconds since the GPS origin run out in February 2116).
constexpr unsigned kLastAcceptedYear = 2115;
constexpr unsigned long kFirstAcceptedWeek = 900;
constexpr double kMillisecond = 0.001;

using greis::kReportSource;
constexpr int kLineNoDate = 2214;
constexpr int kLineTimeOfDay = 2227;
constexpr int kLineRollover = 2238;
constexpr int kLineYear = 2339;
constexpr int kLineMonth = 2346;
constexpr int kLineDay = 2353;
constexpr int kLineWeek = 2372;

// Event texts are searched within their first 255 bytes.
constexpr unsigned kEventTextMax = 255;
// Event tags; the text of the first three starts after the tag and one
// separator character.
constexpr std::size_t kTagSkip = 5;

// The fields each handler reads: "RD" year (u2), month, day; "~~" the time
// of day (u4); "GT" the time of week (u4) and the week (u2).
constexpr std::uint32_t kDateBytes = 4;
constexpr std::uint32_t kTimeOfDayBytes = 4;
constexpr std::uint32_t kGpsTimeBytes = 6;

}  // namespace

// ---------------------------------------------------------------------------
// Receiver date

bool JAVAD_Base::ReceiverDate() {
  const greis::BodyReader body = record_body();
  if (!body.holds(kDateBytes)) return false;
  const unsigned year = body.u2(0);
  const unsigned month = body.u1(2);
  const unsigned day = body.u1(3);
  if (year < kFirstAcceptedYear || year > kLastAcceptedYear) {
    Error_Handler::Set(kReportSource, kLineYear)
        .Print_Out(ST_ERROR, ERR_TIME, CST(2018), static_cast<int>(year), description_of("RD"));
    receivedMask &= ~static_cast<std::uint32_t>(date_data);
    return false;
  }
  if (month < 1 || month > 12) {
    Error_Handler::Set(kReportSource, kLineMonth)
        .Print_Out(ST_ERROR, ERR_TIME, CST(2019), static_cast<int>(month), description_of("RD"));
    receivedMask &= ~static_cast<std::uint32_t>(date_data);
    return false;
  }
  if (day < 1 || day > 31) {
    Error_Handler::Set(kReportSource, kLineDay)
        .Print_Out(ST_ERROR, ERR_TIME, CST(2020), static_cast<int>(day), description_of("RD"));
    receivedMask &= ~static_cast<std::uint32_t>(date_data);
    return false;
  }
  const std::uint32_t date = year << 16 | month << 8 | day;
  if (date != lastDate) {
    const double t =
        mTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), 0, 0, 0.0).get_roguetime();
    lastDateStart = static_cast<std::uint32_t>(std::floor(t + 0.5));
    lastDate = date;
  }
  dayStart = lastDateStart;
  // From now on 10-bit week numbers are repaired around the receiver's date,
  // not around the present time (recordings may be years old).
  set_week_repair_reference(dayStart / static_cast<std::uint32_t>(kSecondsPerWeek));
  return true;
}

// ---------------------------------------------------------------------------
// Receiver time of day

bool JAVAD_Base::ReceiverTime() {
  const greis::BodyReader body = record_body();
  if (!body.holds(kTimeOfDayBytes)) return false;
  if (dayStart == 0) {
    Error_Handler::Set(kReportSource, kLineNoDate).Print_Out(ST_ERROR, ERR_TIME, CST(2010), description_of("~~"));
    return true;
  }
  CheckForSend();
  const double t = body.u4(0) * kMillisecond;
  if (t > kSecondsPerDay) {
    Error_Handler::Set(kReportSource, kLineTimeOfDay).Print_Out(ST_ERROR, ERR_TIME, CST(2012), t, description_of("~~"));
    receivedMask &= ~static_cast<std::uint32_t>(time_data);
    return false;
  }
  if (prevTimeOfDay > t && epochDayStart != 0 && (dayStart + t) - (epochDayStart + prevTimeOfDay) < 0) {
    Error_Handler::Set(kReportSource, kLineRollover)
        .Print_Out(ST_WARNING, ERR_TIME, CST(2017), prevTimeOfDay, t, description_of("~~"));
    dayStart += static_cast<std::uint32_t>(kSecondsPerDay);
  }
  prevTimeOfDay = t;
  epochDayStart = dayStart;
  epochTime = dayStart + t;
  const double week = std::floor(epochTime / kSecondsPerWeek);
  open_epoch(Gps_Time(static_cast<unsigned short>(static_cast<unsigned long>(week) & 0xFFFFU),
                      greis::time_in_period(epochTime, kSecondsPerWeek)));
  return true;
}

// ---------------------------------------------------------------------------
// GPS week and time of week

bool JAVAD_Base::GPS_Time() {
  const greis::BodyReader body = record_body();
  if (!body.holds(kGpsTimeBytes)) return false;
  CheckForSend();
  const unsigned long week = RemoveWeek1024AmbiguityFromWeek(body.u2(4));
  if (week < kFirstAcceptedWeek) {
    Error_Handler::Set(kReportSource, kLineWeek).Print_Out(ST_ERROR, ERR_TIME, CST(2021), week, description_of("GT"));
    return false;
  }
  const double t = body.u4(0) * kMillisecond;
  epochTime = static_cast<double>(week) * kSecondsPerWeek + t;
  open_epoch(Gps_Time(static_cast<unsigned short>(week & 0xFFFFU), t));
  return true;
}

// ---------------------------------------------------------------------------
// Opening an epoch (after "~~" and "GT")

void JAVAD_Base::open_epoch(const Gps_Time& time) {
  if (currentEpoch != nullptr) Obs_Server::Free_Obs(currentEpoch);
  restore_slot_counts();
  currentEpoch = Obs_Server::Malloc_Obs(MAX_SATS);
  if (EPO_DATA* const epoch = currentEpoch) {
    // The rows written in place and marked stored once each (the same as a
    // StoreUint8Obs per value): every slot's epoch mark, and the identity of
    // the slots of the current list.
    static_assert(MAX_SATS < EPO_DATA::kMaxSlots, "every slot of the list has a bit of the stored mask");
    double* const mark = epoch->ObsRow(OBS_EPOCH_MARK);
    for (unsigned k = 0; k < MAX_SATS; ++k) mark[k] = 0;
    epoch->MarkStored(OBS_EPOCH_MARK, (std::uint32_t{1} << MAX_SATS) - 1);
    double* const channel = epoch->ObsRow(OBS_CHANNEL);
    double* const signals = epoch->ObsRow(OBS_SIGNAL_SET);
    double* const sat_number = epoch->ObsRow(OBS_SAT_NUMBER);
    double* const state = epoch->ObsRow(OBS_SAT_STATE);
    std::uint32_t slots = 0;
    const unsigned entries = satelliteCount < MAX_SATS ? satelliteCount : MAX_SATS;
    for (unsigned i = 0; i < entries; ++i) {
      const int slot = slot_of_entry(i);
      if (slot < 0) continue;
      channel[slot] = static_cast<unsigned char>(i);
      signals[slot] = 7;
      sat_number[slot] = satNumberOfSlot[slot];
      state[slot] = 0;
      slots |= std::uint32_t{1} << slot;
    }
    epoch->MarkStored(OBS_CHANNEL, slots);
    epoch->MarkStored(OBS_SIGNAL_SET, slots);
    epoch->MarkStored(OBS_SAT_NUMBER, slots);
    epoch->MarkStored(OBS_SAT_STATE, slots);
    epoch->StoreGPSTime(time);
    epoch->StoreUint8Epo(EPO_NUM_SATS, 0);
    epoch->StoreUint8Epo(EPO_FLAG6, 0);
    epoch->StoreUint8Epo(EPO_FLAG8, 0);
    msJump = 0;
  }
  std::memset(bandStatus, 0, sizeof bandStatus);
  snrFormsReceived = 0;
}

// ---------------------------------------------------------------------------
// Events

bool JAVAD_Base::Event() {
  EventData* ev = Malloc_Event();
  if (ev == nullptr) return true;  // no record free: the event is dropped

  std::size_t n = recordLength < kEventTextMax ? recordLength : kEventTextMax;
  char* text = ev->text;
  std::memcpy(text, receiveBuffer, n);
  text[n] = '\0';
  // Interior NUL bytes would hide the rest of the text from the tag search.
  for (std::size_t k = 0; k + 1 < n; ++k)
    if (text[k] == '\0') text[k] = '\1';
  const std::size_t len = std::strlen(text);

  struct Tag {
    const char* name;
    int kind;
  };
  static const Tag kTextTags[] = {{"_ANT", 0}, {"_ANH", 1}, {"_SIT", 4}};
  std::size_t text_start = 0;
  bool moved = false;
  for (const Tag& tag : kTextTags) {
    const char* p = std::strstr(text, tag.name);
    if (p == nullptr) continue;
    ev->kind = tag.kind;
    const std::size_t at = static_cast<std::size_t>(p - text) + kTagSkip;
    text_start = at < len ? at : len;
    moved = true;
  }
  if (const char* p = std::strstr(text, "_DYM")) {
    const std::size_t at = static_cast<std::size_t>(p - text) + kTagSkip;
    ev->kind = (at < len && text[at] == 'S') ? 2 : 3;
  }
  if (moved) std::memmove(text, text + text_start, len - text_start + 1);

  Send_Event(ev);
  return true;
}
