// Receiver command interface: the receiver-independent operations through
// which the host and the decoder itself control a receiver. Every operation is
// virtual with a default that says "not supported" (false or 0); a receiver
// decoder overrides what its receiver knows. Command text goes out through the
// command channel, the String_Byte_Server virtual base: queued with Put /
// PutStr, released to the connected byte client (the port) with Work().
#pragma once

#include "platform/kernel/Object.h"
#include "platform/kernel/Byte_Server.h"

class Command_Server : public virtual String_Byte_Server,
                       public virtual Client_Server,
                       public virtual Object,
                       public virtual Semaphore {
 public:
  ~Command_Server() override;

  static const char* ClassName();  // "Command-Server for Receiver"
  bool IsInheritedFrom(const char* class_name) const override;

  virtual bool Receiver_Ready();
  virtual bool Receiver_Set_Elevation(unsigned short degrees);
  virtual bool Receiver_Enable_Sat(unsigned short sat);   // Receiver_Sat(sat, true, false)
  virtual bool Receiver_Disable_Sat(unsigned short sat);  // Receiver_Sat(sat, false, false)
  virtual bool Receiver_Sat(unsigned short sat, bool enable, bool flag);
  virtual bool Set_SampleRate(unsigned long milliseconds);
  virtual unsigned long Get_SampleRate();
  virtual bool Set_Speed_2(unsigned long speed);
  virtual unsigned Get_Port();
  // Start-up dialogue with the receiver; every receiver decoder provides it.
  virtual bool Init(Byte_Server& source, unsigned speed) = 0;
  virtual bool Stop();
  virtual bool Get_Ephemeris();
  virtual bool Get_Almanac();
  virtual bool Get_UTC_IONO();
  virtual bool Get_Info();
  // UTC/ionosphere, ephemeris and almanac requests, 100 ms apart; true only
  // when all three succeeded (all three are made in any case).
  virtual bool Get_OrgFileData();
  virtual bool Get_Data();
  virtual bool Set_Pos(double x, double y, double z, char* text1, char* text2);
  // Suspends the calling thread for the given time; the second argument is unused.
  virtual void Sleep(unsigned long milliseconds, int unused) const;
  virtual bool RTCM_Start(unsigned port);
  virtual bool RTCM_Stop();
  virtual bool RTCM_Set_Port(unsigned port);
  virtual unsigned RTCM_Get_Port();
  virtual bool RTCM_UseCA();
  virtual bool RTCM_UseL1P();
  virtual bool RTCM_Set_trans_speed(unsigned long speed);
  virtual unsigned long RTCM_Get_trans_speed();
  virtual bool RTCM_Set_serial_speed(unsigned long speed);
  virtual unsigned long RTCM_Get_serial_speed();
  virtual bool RTCM_Aktiv();
  virtual bool RTCM_Set_Health(unsigned health);
  virtual bool RTCM_Set_ID(unsigned id);
  virtual bool RTCM_Set_Quality(unsigned quality);
  virtual bool RTCM_Set_MaxAge(unsigned age);
  virtual bool RTCM_EnableMesg(int message, unsigned rate);
  virtual bool RTCM_DisableMesg(int message);
  virtual bool RTCM_SetMesg16(char* text);
  virtual bool RTCM_EnableAuto();
  virtual bool RTCM_DisableAuto();

  // Line speed of the port behind the command channel: the connected byte
  // client's answer; false / 0 without a client.
  bool Set_Speed(unsigned long baud) override;
  unsigned long Get_Speed() override;

  // Formats a command text printf-style and sends it with the escape notation:
  //   "#" or "\n" line feed, "~" or "\r" carriage return,
  //   "$" or "&": Work() what is queued, then wait 1000 ms (nothing is put),
  //   "\\", "\#", "\$", "\&", "\~": the second character itself,
  //   "\x" or "\X" and hex digits: one byte (all digits consumed, modulo 256),
  //   a backslash before any other character: the backslash, the character
  //   then read on its own ("\x" without a hex digit is sent as written).
  // Text beyond 2048 characters is cut. Ends with Work(); false on a null
  // format or when Put or Work fails (text already queued stays queued).
  bool SendString(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  static constexpr int kFormatBufferSize = 2052;
  static constexpr int kMaxCommandText = 2048;
  static constexpr unsigned long kEscapeWaitMs = 1000;
  static constexpr unsigned long kOrgFileDataWaitMs = 100;

 protected:
  // As a base of a decoder the virtual bases are built by the most derived
  // class; as the complete object this builds them with name and a command
  // channel of size bytes.
  Command_Server(const char* name, long size);

  // The escape notation applied to an already formatted text.
  bool Send_Escaped(const char* text);
};
