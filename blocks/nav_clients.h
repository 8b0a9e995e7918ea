// The clients that hand the decoder's navigation records to the host: GPS and
// GLONASS almanacs, GPS ephemerides, GLONASS ephemerides, ionosphere and UTC
// parameters. Each takes the kernel record from its server on message 80,
// builds the host library's block from it (the block copies the record),
// posts the block to the host window (or releases it) and gives the record
// back. Created by the raw decoder's Attach, deleted by its Close.
#pragma once

#include "platform/kernel/servers.h"

class QzHostTarget;
class QzRawDecoder;

// Almanacs: the record's clock terms go from ns to s, and a week below 1000
// gains 1024, in the record itself before the block copies it.
class AlmClient : public Alm_Client {
 public:
  AlmClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};

class EphClient : public Eph_Client {
 public:
  EphClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};

// GLONASS ephemerides decoded before the GPS-UTC offset was known (leap
// seconds 0) never reach the host.
class EphGloClient : public Glo_Eph_Client {
 public:
  EphGloClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};

class IonoClient : public IONO_Client {
 public:
  IonoClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};

class UTCClient : public UTC_Client {
 public:
  UTCClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};
