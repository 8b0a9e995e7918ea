// Decoder: the receiver-independent base of every receiver decoder.
//
// One Decoder object is at the same time the byte client of the receiver
// stream, the server of nine kinds of decoded objects (one typed kernel server
// each, with at most one client), the receiver command interface with its
// command channel, and the carrier of the observation-type record. The base
// matches clients to servers, forwards stream messages, makes the last
// plausibility check of an epoch before it leaves the decoder and keeps the
// GPS-UTC leap-second offset; the stream itself is parsed by the derived
// receiver decoder.
//
// Shared virtual bases: Object, Semaphore, Client_Server, Server,
// String_Byte_Server (the command channel) and Type_Code_Phase. The most
// derived decoder class builds them, all with the decoder's name:
//
//   JAVAD::JAVAD()
//       : Object("JAVAD"), Client_Server("JAVAD"), Server("JAVAD"),
//         String_Byte_Server("JAVAD", 4096, nullptr),
//         Type_Code_Phase("JAVAD", ...flags..., 100),
//         JAVAD_Base("JAVAD", Decoder::DECODER_JAVAD) {}
//
// The server parts share operation names (Connect, Disconnect, Reset_Data,
// GetClient, IsConnected, Request): outside the overrides below, name the part
// (static_cast<Obs_Server&>(*this).GetClient()).
#pragma once

#include "platform/kernel/Object.h"
#include "platform/kernel/Byte_Server.h"
#include "platform/kernel/servers.h"
#include "platform/kernel/EPO_DATA.h"
#include "platform/kernel/Gps_Time.h"
#include "platform/kernel/nav_records.h"
#include "platform/window/cstring.h"
#include "decode/Command_Server.h"
#include "decode/Type_Code_Phase.h"
#include "decode/shared_gps_time.h"

#include <cstdint>

class Decoder : public Byte_Client,
                public Obs_Server,
                public Alm_Server,
                public Pos_Server,
                public IONO_Server,
                public UTC_Server,
                public Event_Server,
                public Met_Server,
                public WAAS_Server,
                public Voltage_Server,
                public Command_Server,
                public virtual Type_Code_Phase {
 public:
  // Kind of decoder (32 bit). Any value may be stored: the raw decoder may
  // replace it by the host's decoder number or receiver model code.
  enum Decoder_Number : std::int32_t {
    DECODER_JAVAD = 80,
    DECODER_JAVAD_9600 = 81,
    DECODER_TC_ENDS_EPOCH = 82,  // the GREIS decoder lets "TC" end the epoch
  };

  ~Decoder() override;

  static const char* ClassName();  // "Decoder Basisklasse"
  bool IsInheritedFrom(const char* class_name) const override;
  bool IsValid() const override;

  // Stream messages from the receiver's byte server: 10, 20, 50, 140, 150
  // are forwarded to the clients; 20000 resets the pending data and is
  // forwarded; 40 and 200 call Idle(); everything ends in Byte_Client::Send.
  bool Send(Byte_Server& from, CL_Mesg msg) override;

  virtual int max_Sats();
  virtual void EnableWAAS(bool on);
  virtual void Idle();
  virtual int Get_Receiver_ID();
  virtual bool ConfigMetInterface(CString port, CString settings, int a, unsigned long b, unsigned char c,
                                  unsigned char d, unsigned char e);
  virtual void ConfigureTrackingModes(int a, int b, int c, int d, int e);
  virtual bool Get_Voltage();
  virtual void EnablePhaseSmoothing(bool on);
  virtual void EnableClockSteering(bool on);
  virtual void EnableCodeSmoothing(bool on);
  virtual bool IsDualFrequency();
  virtual void SetDualFrequency(bool on);

  // Attaches a host-side client to the one server it serves: the client is
  // probed server by server (observations 10000, positions 10020, almanacs
  // 10030, UTC 10040, events 10045, ionosphere 10050, met 10080, WAAS 10081,
  // voltage 10041); the first server whose probe it answers true takes it.
  // False for null or when no server takes it.
  bool Connect(Object_Client* client) override;
  // Connects the port that receives the decoder's command text.
  bool Connect(Byte_Client* client) override;
  // Disconnects every server's client and the command channel's client.
  void Disconnect() override;
  // Forgets every pending object, the leap-second state, rtime and the
  // receiver texts. number and used_as_rover stay.
  void Reset_Data() override;

  // Checks an epoch and hands it to the observation server: code values that
  // are negative, beyond 1e20 in size or NaN, phases beyond 1e20 in size or
  // NaN, Dopplers beyond 200000 Hz in size or NaN are reported, zeroed and
  // (code and phase) marked 255 in the signal's loss-of-lock byte. False for
  // null, else the server's answer; the caller gives up the record.
  bool Send_Obs(EPO_DATA*& epoch) override;
  // Notes the leap-second data and delivers the UTC record; false for null.
  bool Send_UTC(UTCT*& utc) override;

  void Clear_Info();  // the three receiver texts := "UNKNOWN"
  const char* Get_Receiver_Type() const { return receiver_type; }
  const char* Get_Serial_Number() const { return serial_number; }
  const char* Get_Firmware_Version() const { return firmware_version; }
  unsigned Get_GPS_2_UTC();  // 0

  void UsedAsRover(bool on);
  bool IsUsedAsRover() { return used_as_rover; }

  // rtime as seconds since the GPS origin. Any thread may ask (the host's
  // replay pacing does, on its own thread).
  long double Get_rtime();

  // Leap-second state (read access for the host and for tests).
  unsigned Get_GPS_UTC() const { return gps_utc; }
  unsigned Get_GPS_UTC_Next() const { return gps_utc_next; }
  unsigned Get_Leap_Week() const { return leap_week; }
  unsigned Get_Leap_Second() const { return leap_second; }
  Gps_Time Get_Last_Epoch_Time() const { return rtime.load(); }

  static constexpr int kTextSize = 65;
  static constexpr double kMaxCodeOrPhase = 1e20;
  static constexpr float kMaxDoppler = 200000.0f;
  static constexpr std::uint8_t kLliRejected = 255;
  static constexpr long kCommandChannelSize = 4096;

  Decoder_Number number;

 protected:
  Decoder(const char* name, Decoder_Number number, long command_size);

  // Switches to the announced GPS-UTC offset once an epoch at or after the
  // change arrives (asking the receiver for fresh UTC/ionosphere data).
  virtual void Check_Time(unsigned week, double seconds);

  // Forwards msg to the clients of the nine servers and of the command channel.
  void Forward_To_Clients(CL_Mesg msg);
  // Forwards msg to the client of one server part when Client_Server is valid
  // and the server has a client; the client's answer is ignored.
  void Forward_To_Client(Object_Server& server, CL_Mesg msg) {
    Object_Client* client = server.GetClient();
    if (Client_Server::IsValid() && client != nullptr) client->Send(server, msg);
  }

  std::uint32_t gps_utc;
  std::uint32_t gps_utc_next;
  std::uint32_t leap_week;
  std::uint32_t leap_second;
  // Written by Send_Obs on the decoding thread, read by Get_rtime on any.
  SharedGpsTime rtime;
  char receiver_type[kTextSize];
  char serial_number[kTextSize];
  char firmware_version[kTextSize];
  bool used_as_rover;

 private:
  // Send_Obs's range checks of the first n slots: whether every code, phase
  // and Doppler value is within range, and the reports and mends when not.
  static bool all_obs_ok(const EPO_DATA& epoch, int n);
  static void mend_obs(EPO_DATA& epoch, int n);
};
