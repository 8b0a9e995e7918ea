// The receiver's ASCII replies: "RE" (reply), "ER" (error) and ">>" (echo).
//
// A reply body reads "%identifier%value". The identifier is either a command
// number and command text (a reply to SendString) or a parameter name (a reply
// to a print request); print replies to the four identification requests fill
// the receiver texts of the decoder base and the infoState bits that the
// start-up dialogue waits for. Every copy out of the body is bounded by its
// destination, whatever the receiver sends.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "decode/JAVAD_Base.h"
#include "platform/kernel/Error_Handler.h"

namespace {

using greis::kReportSource;
constexpr int kLineErrorWithWord = 2996;
constexpr int kLineErrorCounterOnly = 3006;
constexpr int kLinePrintReply = 3054;
constexpr int kLineNoIdentifier = 3061;
constexpr int kLineEcho = 3073;

constexpr int kMsgCommandError = 2022;
constexpr int kMsgPrintReply = 2023;
constexpr int kMsgNoIdentifier = 2024;
constexpr Err_Code kErrReceiverCommand = 83;

constexpr std::size_t kIdTextLength = 64;       // serial number and model
constexpr std::size_t kVersionPartLength = 30;  // board and main version
constexpr const char* kVersionSeparator = " / ";

constexpr std::uint32_t kModelBit = 1;
constexpr std::uint32_t kIdBit = 2;
constexpr std::uint32_t kBoardBit = 4;
constexpr std::uint32_t kMainBit = 8;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Copies at most max characters of src and terminates dst (dst holds max + 1).
void copy_bounded(char* dst, const char* src, std::size_t max) {
  std::size_t i = 0;
  for (; i < max && src[i] != '\0'; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

}  // namespace

bool JAVAD_Base::ASCII_Reply() { return ASCII_Decode(true); }

bool JAVAD_Base::ASCII_Error() { return ASCII_Decode(false); }

bool JAVAD_Base::ASCII_Echo() {
  const std::uint32_t n = dataSetCount;
  if (n == 0 || n > kReceiveBufferSize) return false;
  receiveBuffer[n] = 0;
  Error_Handler::Set(kReportSource, kLineEcho)
      .Print_Out(ST_INFO, ERR_NONE, "%s", reinterpret_cast<char*>(receiveBuffer));
  return true;
}

void JAVAD_Base::set_firmware_part(bool board, const char* value) {
  copy_bounded(board ? boardVersion : mainVersion, value, kVersionPartLength);
  std::snprintf(firmware_version, sizeof firmware_version, "%s%s%s", boardVersion, kVersionSeparator, mainVersion);
}

bool JAVAD_Base::ASCII_Decode(bool reply) {
  const std::uint32_t n = dataSetCount;
  if (n == 0 || n > kReceiveBufferSize) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (receiveBuffer[i] >= 128) return false;
  }
  char* const body = reinterpret_cast<char*>(receiveBuffer);
  body[n] = '\0';
  std::size_t end = std::strlen(body);  // a zero byte inside the body ends the text
  while (end > 0 && is_space(static_cast<unsigned char>(body[end - 1]))) --end;
  body[end] = '\0';
  char* text = body;
  while (is_space(static_cast<unsigned char>(*text))) ++text;

  const char* const short_name = currentEntry != nullptr ? currentEntry->shortName : "";
  char* first = std::strchr(text, '%');
  char* second = first != nullptr ? std::strchr(first + 1, '%') : nullptr;
  if (second == nullptr) {
    const char* shown = first;
    if (shown == nullptr) shown = end > 0 ? body + end - 1 : body + end;
    if (shown < text) shown = text;
    Error_Handler::Set(kReportSource, kLineNoIdentifier)
        .Print_Out(ST_INFO, ERR_NONE, CST(kMsgNoIdentifier), short_name, shown, text);
    return true;
  }
  *second = '\0';
  const char* identifier = first + 1;
  const char* value = second + 1;

  unsigned long counter = 0;
  char word[513];
  word[0] = '\0';
  const int fields = std::sscanf(identifier, "%lX %512s", &counter, word);
  if (fields >= 2) {
    if (!reply) {
      // The command word in brackets after the counter, so that the user sees
      // which command the receiver refused.
      char named[sizeof word + 3];
      std::snprintf(named, sizeof named, " (%s)", word);
      Error_Handler::Set(kReportSource, kLineErrorWithWord)
          .Print_Out(ST_ERROR, kErrReceiverCommand, CST(kMsgCommandError), counter, named);
    }
    return true;
  }
  if (fields == 1) {
    if (!reply) {
      Error_Handler::Set(kReportSource, kLineErrorCounterOnly)
          .Print_Out(ST_ERROR, kErrReceiverCommand, CST(kMsgCommandError), counter, "");
    }
    return true;
  }

  while (*value == ' ') ++value;
  if ((infoState & kIdBit) == 0 && strcasecmp(identifier, "/par/rcvid") == 0) {
    copy_bounded(serial_number, value, kIdTextLength);
    infoState |= kIdBit;
  } else if ((infoState & kModelBit) == 0 && strcasecmp(identifier, "/par/rcv/model") == 0) {
    copy_bounded(receiver_type, value, kIdTextLength);
    infoState |= kModelBit;
  } else if ((infoState & kBoardBit) == 0 && strcasecmp(identifier, "/par/rcv/ver/board") == 0) {
    set_firmware_part(true, value);
    infoState |= kBoardBit;
  } else if ((infoState & kMainBit) == 0 && strcasecmp(identifier, "/par/rcv/ver/main") == 0) {
    set_firmware_part(false, value);
    infoState |= kMainBit;
  }
  Error_Handler::Set(kReportSource, kLinePrintReply)
      .Print_Out(ST_INFO, ERR_NONE, CST(kMsgPrintReply), short_name, identifier, value);
  return true;
}
