/*
 * Supplies the default answers of a receiver command interface and the path by which command text
 * reaches the port. SendString formats the text and Send_Escaped translates its escape notation
 * byte by byte, queueing with Put and releasing with Work. Speed calls go straight to the
 * connected byte client. Apart from Get_OrgFileData, which chains three requests with pauses, and
 * the two satellite switches, the receiver operations here just answer false or 0 until a decoder
 * overrides them.
 */
#include "decode/Command_Server.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace {

const char kClassName[] = "Command-Server for Receiver";

constexpr char kLineFeed = 10;
constexpr char kCarriageReturn = 13;

// The -1 for other characters doubles as the test for where a run of hex digits ends.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Command_Server::Command_Server(const char* name, long size)
    : Object(name), Client_Server(name), Server(name), String_Byte_Server(name, size, nullptr) {}

Command_Server::~Command_Server() = default;

const char* Command_Server::ClassName() { return kClassName; }

bool Command_Server::IsInheritedFrom(const char* class_name) const {
  // Tests its own name first, then lets the base class go on up the chain.
  if (is_class_name(class_name, kClassName)) return true;
  return String_Byte_Server::IsInheritedFrom(class_name);
}

bool Command_Server::Receiver_Ready() { return false; }
bool Command_Server::Receiver_Set_Elevation(unsigned short) { return false; }
// Both switches go through the virtual Receiver_Sat, so a decoder that overrides only that one
// gets all three.
bool Command_Server::Receiver_Enable_Sat(unsigned short sat) { return Receiver_Sat(sat, true, false); }
bool Command_Server::Receiver_Disable_Sat(unsigned short sat) { return Receiver_Sat(sat, false, false); }
bool Command_Server::Receiver_Sat(unsigned short, bool, bool) { return false; }
bool Command_Server::Set_SampleRate(unsigned long) { return false; }
unsigned long Command_Server::Get_SampleRate() { return 0; }
bool Command_Server::Set_Speed_2(unsigned long) { return false; }
unsigned Command_Server::Get_Port() { return 0; }
bool Command_Server::Stop() { return false; }
bool Command_Server::Get_Ephemeris() { return false; }
bool Command_Server::Get_Almanac() { return false; }
bool Command_Server::Get_UTC_IONO() { return false; }
bool Command_Server::Get_Info() { return false; }

bool Command_Server::Get_OrgFileData() {
  // All three requests are made whatever the earlier ones answered.
  const bool utc_iono = Get_UTC_IONO();
  // The pause follows whether or not the request succeeded, so a call blocks its thread for at
  // least 200 ms.
  Sleep(kOrgFileDataWaitMs, 0);
  const bool ephemeris = Get_Ephemeris();
  Sleep(kOrgFileDataWaitMs, 0);
  const bool almanac = Get_Almanac();
  // Joined only here: with the calls inside the && expression, a first false would skip the later
  // requests.
  return utc_iono && ephemeris && almanac;
}

bool Command_Server::Get_Data() { return false; }
bool Command_Server::Set_Pos(double, double, double, char*, char*) { return false; }

void Command_Server::Sleep(unsigned long milliseconds, int) const {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool Command_Server::RTCM_Start(unsigned) { return false; }
bool Command_Server::RTCM_Stop() { return false; }
bool Command_Server::RTCM_Set_Port(unsigned) { return false; }
unsigned Command_Server::RTCM_Get_Port() { return 0; }
bool Command_Server::RTCM_UseCA() { return false; }
bool Command_Server::RTCM_UseL1P() { return false; }
bool Command_Server::RTCM_Set_trans_speed(unsigned long) { return false; }
unsigned long Command_Server::RTCM_Get_trans_speed() { return 0; }
bool Command_Server::RTCM_Set_serial_speed(unsigned long) { return false; }
unsigned long Command_Server::RTCM_Get_serial_speed() { return 0; }
bool Command_Server::RTCM_Aktiv() { return false; }
bool Command_Server::RTCM_Set_Health(unsigned) { return false; }
bool Command_Server::RTCM_Set_ID(unsigned) { return false; }
bool Command_Server::RTCM_Set_Quality(unsigned) { return false; }
bool Command_Server::RTCM_Set_MaxAge(unsigned) { return false; }
bool Command_Server::RTCM_EnableMesg(int, unsigned) { return false; }
bool Command_Server::RTCM_DisableMesg(int) { return false; }
bool Command_Server::RTCM_SetMesg16(char*) { return false; }
bool Command_Server::RTCM_EnableAuto() { return false; }
bool Command_Server::RTCM_DisableAuto() { return false; }

bool Command_Server::Set_Speed(unsigned long baud) {
  // The client is looked up on each call and may be null while no port is connected.
  Byte_Client* port = String_Byte_Server::GetClient();
  if (port == nullptr) return false;
  return port->Set_Speed(baud);
}

unsigned long Command_Server::Get_Speed() {
  Byte_Client* port = String_Byte_Server::GetClient();
  if (port == nullptr) return 0;
  return port->Get_Speed();
}

bool Command_Server::SendString(const char* format, ...) {
  if (format == nullptr) return false;
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  // A text too long for the buffer is cut and still sent, as vsnprintf then answers the full
  // length and not a negative number. Escapes are translated after formatting, so a "#" that comes
  // in through a %s argument also becomes a line feed.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return false;
  return Send_Escaped(text);
}

bool Command_Server::Send_Escaped(const char* text) {
  // Only the first kMaxCommandText characters are read; escape look-ahead
  // never passes that end.
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(kMaxCommandText) && text[length] != '\0') ++length;

  std::size_t i = 0;
  while (i < length) {
    const char c = text[i];
    if (c == '#') {
      if (!Put(kLineFeed)) return false;
      ++i;
    } else if (c == '~') {
      if (!Put(kCarriageReturn)) return false;
      ++i;
    } else if (c == '$' || c == '&') {
      // Released before the wait, so the receiver gets the pause after the bytes in front of it.
      // "A$B" puts A, calls Work, waits, puts B and calls Work again.
      if (!Work()) return false;
      Sleep(kEscapeWaitMs, 0);
      // The length test means that a backslash at the very end is not an escape; it falls to the
      // last branch and is sent as it is.
      ++i;
    } else if (c == '\\' && i + 1 < length) {
      const char e = text[i + 1];
      if (e == 'n') {
        if (!Put(kLineFeed)) return false;
        i += 2;
      } else if (e == 'r') {
        if (!Put(kCarriageReturn)) return false;
        i += 2;
      } else if (e == '\\' || e == '#' || e == '$' || e == '&' || e == '~') {
        // Lets the characters with a special meaning be sent as plain bytes.
        if (!Put(e)) return false;
        i += 2;
      } else if ((e == 'x' || e == 'X') && i + 2 < length && hex_value(text[i + 2]) >= 0) {
        unsigned value = 0;
        std::size_t k = i + 2;
        while (k < length && hex_value(text[k]) >= 0) {
          // Keeps the last two digits of a longer run: "\x141" goes from 0x14 to 0x141 and is cut
          // to 0x41. Ordinary text that starts with a hex digit is therefore swallowed if it
          // directly follows the escape.
          value = ((value << 4) | static_cast<unsigned>(hex_value(text[k]))) & 0xFFu;
          ++k;
        }
        // The value may be 0, so "\x00" can send a zero byte that the text itself could not
        // contain.
        if (!Put(static_cast<char>(value))) return false;
        i = k;
      } else {
        // Not an escape ("\x" without a hex digit included): the backslash,
        // the next character is then read on its own.
        if (!Put('\\')) return false;
        ++i;
      }
    } else {
      if (!Put(c)) return false;
      ++i;
    }
  }
  // Also reached for an empty text, which then just releases what was already queued.
  return Work();
}
