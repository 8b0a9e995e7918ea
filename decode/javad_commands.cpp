// GREIS command lines and the receiver command set.
//
// A command line is a newline (passed on at once), the tag "%<id> <text>%"
// (the reply identifier is the command number modulo 10000 in four hex
// digits; a tag over 100 characters is cut to 50 plus "%"), the command text,
// "@", the checksum in two lower-case hex digits and a newline. The checksum
// is the GREIS fold over everything between the leading newline and the "@",
// the "@" included. A print request "%name%print,name@cs" names the parameter
// itself as the reply identifier.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "decode/JAVAD_Base.h"
#include "decode/greis_checksum.h"
#include "platform/kernel/Error_Handler.h"

namespace {

using greis::kReportSource;
constexpr int kLineSpeedNotInTable = 2933;
constexpr int kMsgSpeedNotInTable = 415;

// The formatted command text must stay below this many characters (the tag
// holds it once more); print request names likewise below kNameLengthLimit.
constexpr std::size_t kCommandTextLimit = 2045;
constexpr std::size_t kNameLengthLimit = 1020;
constexpr std::size_t kMaxTag = 100;
constexpr std::size_t kCutTag = 50;
constexpr unsigned kReplyIdModulus = 10000;

constexpr unsigned long kSpeedRepeatWaitMs = 50;
constexpr unsigned long kSpeedSettleBitMs = 300000;
constexpr unsigned long kSpeedSettleFixedMs = 100;

// The checksum fold over a piece of the command line.
std::uint8_t fold(std::uint8_t c, const char* s, std::size_t n) {
  return greis::greis_fold(c, reinterpret_cast<const std::uint8_t*>(s), n);
}

}  // namespace

bool JAVAD_Base::put_text(const char* text) { return PutStr(text); }

bool JAVAD_Base::SendString(const char* format, ...) {
  if (format == nullptr) return false;
  if (!Put('\n') || !Work()) return false;
  ++commandCounter;

  char text[kCommandTextLimit + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A text that does not fit is refused rather than sent cut: a cut command
  // would configure the receiver with something nobody asked for.
  if (n < 0 || static_cast<std::size_t>(n) >= kCommandTextLimit) return false;

  char tag[kCommandTextLimit + 16];
  int tag_length = std::snprintf(tag, sizeof tag, "%%%04X %s%%", commandCounter % kReplyIdModulus, text);
  if (tag_length < 0) return false;
  if (static_cast<std::size_t>(tag_length) > kMaxTag) {
    tag[kCutTag] = '%';
    tag[kCutTag + 1] = '\0';
    tag_length = static_cast<int>(kCutTag + 1);
  }
  std::uint8_t c = fold(0, tag, static_cast<std::size_t>(tag_length));
  c = fold(c, text, static_cast<std::size_t>(n));
  c = greis::greis_fold_end(fold(c, "@", 1));
  char end[8];
  std::snprintf(end, sizeof end, "@%02x\n", c);
  if (!put_text(tag) || !put_text(text) || !put_text(end)) return false;
  return Work();
}

bool JAVAD_Base::PrintValue(const char* name) {
  if (name == nullptr) return false;
  if (std::strlen(name) >= kNameLengthLimit) return false;
  if (!Put('\n') || !Work()) return false;
  char request[2 * kNameLengthLimit + 16];
  const int n = std::snprintf(request, sizeof request, "%%%s%%print,%s", name, name);
  if (n < 0) return false;
  const std::uint8_t c = greis::greis_fold_end(fold(fold(0, request, static_cast<std::size_t>(n)), "@", 1));
  char end[8];
  std::snprintf(end, sizeof end, "@%02x\n", c);
  if (!put_text(request) || !put_text(end)) return false;
  return Work();
}

bool JAVAD_Base::Stop() { return SendString("dm,,/msg/jps"); }

bool JAVAD_Base::Get_Ephemeris() {
  const bool off = SendString("dm,,/msg/jps/GE,/msg/jps/NE");
  const bool on = SendString("em,,/msg/jps/GE,/msg/jps/NE");
  return off && on;
}

bool JAVAD_Base::Get_Almanac() {
  const bool off = SendString("dm,,/msg/jps/GA,/msg/jps/NA");
  const bool on = SendString("em,,/msg/jps/GA,/msg/jps/NA");
  return off && on;
}

bool JAVAD_Base::Get_UTC_IONO() {
  const bool off = SendString("dm,,/msg/jps/IO,/msg/jps/UO");
  const bool on = SendString("em,,/msg/jps/IO,/msg/jps/UO");
  return off && on;
}

bool JAVAD_Base::Receiver_Set_Elevation(unsigned short degrees) {
  const unsigned d = degrees;
  SendString("set,/par/out/elm/cur/term,%u", d);
  SendString("set,/par/pos/elm,%u", d);
  SendString("set,/par/raw/elm,%u", d);
  SendString("set,/par/out/elm/cur/log,%u", d);
  return true;
}

bool JAVAD_Base::Set_SampleRate(unsigned long milliseconds) {
  sampleInterval = static_cast<double>(milliseconds) * 0.001;
  return Get_Data();
}

bool JAVAD_Base::Set_Pos(double x, double y, double z) {
  SendString("set,/par/ref/pos/xyz,{%13.4lf,%13.4lf,%13.4lf}", x, y, z);
  PrintValue("/par/ref/pos/xyz");
  SendString("set,/par/pos/clk/fixpos,on");
  return true;
}

bool JAVAD_Base::Receiver_Sat(unsigned short sat, bool on) {
  if (sat > 32) return true;
  const int s = sat;
  if (on) {
    SendString("set,/par/lock/gps/sat/%d,on", s);
  } else {
    SendString("set,/par/lock/gps/sat/%d,off", s);
  }
  return true;
}

bool JAVAD_Base::Get_Info() {
  if (infoState == 15) return true;
  infoState = 0;
  bool ok = PrintValue("/par/rcvid");
  ok = PrintValue("/par/rcv/model") && ok;
  ok = PrintValue("/par/rcv/ver/board") && ok;
  ok = PrintValue("/par/rcv/ver/main") && ok;
  return ok;
}

bool JAVAD_Base::Get_RID() {
  static const char* const kNames[] = {"/par/rcvid",      "/par/rcv/ver/main",  "/par/rcv/ver/boot",
                                       "/par/rcv/ver/hw", "/par/rcv/ver/board", "/par/rcv/ver/modem",
                                       "/par/rcv/model",  "/par/rcv/uptime",    "/par/ref/pos/xyz"};
  bool ok = true;
  for (const char* name : kNames) ok = PrintValue(name) && ok;
  return ok;
}

bool JAVAD_Base::Get_OrgFileData() {
  const bool rid = Get_RID();
  const bool data = Command_Server::Get_OrgFileData();
  return rid && data;
}

bool JAVAD_Base::Get_Data() {
  if (!IsUsedAsRover()) {
    SendString("set,/par/raw/clp/loops,off");
    SendString("set,/par/raw/clp/static,off");
  }
  return true;
}

bool JAVAD_Base::Set_Speed(unsigned long speed) {
  bool known = false;
  for (unsigned long rate : COM_SPEED) known = known || rate == speed;
  if (!known) {
    Error_Handler::Set(kReportSource, kLineSpeedNotInTable)
        .Print_Out(ST_CRITICAL, ERR_LIMITS, CST(kMsgSpeedNotInTable), speed, GetName(), Command_Server::Get_Speed());
    return false;
  }
  if (!SendString("set,cur/term/rate,%lu", speed)) return false;
  Sleep(kSpeedRepeatWaitMs, 0);
  if (!SendString("set,cur/term/rate,%lu", speed)) return false;
  // The receiver needs the rest of the line at the old rate; a port that
  // reports no rate gets only the fixed part of the wait.
  const unsigned long current = Command_Server::Get_Speed();
  Sleep((current != 0 ? kSpeedSettleBitMs / current : 0) + kSpeedSettleFixedMs, 0);
  return Command_Server::Set_Speed(speed);
}
