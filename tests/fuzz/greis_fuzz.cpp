// Coverage-guided fuzzing of the GREIS decoder (libFuzzer, clang only).
//
// The first input byte chooses the configuration (bit 0: decoder number 82,
// in which "TC" ends the epoch; bit 1: only date and time required, so that
// every epoch reaches delivery; bit 2: the checksum of every record found in
// the input is written anew before decoding, so that mutated bodies reach
// the record handlers; bits 3-7: the size of the pieces in which the rest is
// fed); the rest is the receiver stream. Every kind of record the decoder
// hands out is taken and given back, as the host's clients do. The
// process-wide week repair starts from nothing for every input, against a
// fixed present week, so that an input decodes alike whenever it is run.
//
//   scripts/fuzz 60 greis_fuzz     (builds build-fuzz, seeds, runs a minute)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "decode/JAVAD.h"
#include "decode/greis_checksum.h"
#include "platform/kernel/kernel.h"
#include "support/decoder_rig.h"
#include "support/report_capture.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/record_checksums.h"

namespace {

// Takes every record it is told about and gives it back, reading one value
// of it so that a record handed out broken would be noticed by the sanitizers.
template <class Client, class Record, Record* (Client::*Get)(), void (Client::*Free)(Record*&)>
class Taker : public Client {
 public:
  Taker() : Client("FuzzTaker") {}
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) return from.Request(1);
    if (msg == CL_DATA_READY) {
      Record* r = (this->*Get)();
      if (r != nullptr) {
        volatile unsigned char first = *reinterpret_cast<const unsigned char*>(r);
        (void)first;
        (this->*Free)(r);
      }
      return true;
    }
    return Client::Send(from, msg);
  }
};

// Epochs: every item of every slot is read.
class EpochTaker : public Obs_Client {
 public:
  EpochTaker() : Obs_Client("FuzzEpochs") {}
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_MAY_REQUEST) return from.Request(1);
    if (msg == CL_DATA_READY) {
      EPO_DATA* e = Get_Obs();
      if (e != nullptr) {
        volatile double sum = e->ReadDoubleEpo(EPO_TIME) + e->ReadUint8Epo(EPO_NUM_SATS);
        for (int k = 0; k < e->Capacity(); ++k)
          for (int t = 0; t < OBS_TYPES_END; ++t) sum = sum + e->ReadDoubleObs(t, k);
        (void)sum;
        Free_Obs(e);
      }
      return true;
    }
    return Obs_Client::Send(from, msg);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;

  greis_test::DecoderRig<greis_test::TestJavad, greis_test::ReportSilence> rig(greis_fuzz::kPresentWeek);
  if (data[0] & 1) rig.decoder.number = static_cast<Decoder::Decoder_Number>(82);
  if (data[0] & 2) rig.decoder.requiredMask = 0x3;
  const long piece = (data[0] >> 3) == 0 ? 0 : static_cast<long>(data[0] >> 3) * 131;
  std::vector<std::uint8_t> stream(data + 1, data + size);
  if (data[0] & 4) greis_fuzz::repair_checksums(stream, greis_fuzz::checksum_kind, greis::greis_record_checksum);

  Taker<Alm_Client, almanac, &Alm_Client::Get_Alm, &Alm_Client::Free_Alm> almanacs;
  Taker<Eph_Client, KeplerData, &Eph_Client::Get_Eph, &Eph_Client::Free_Eph> ephemerides;
  Taker<Glo_Eph_Client, GlonassEph, &Glo_Eph_Client::Get_Glo_Eph, &Glo_Eph_Client::Free_Glo_Eph> glonass;
  Taker<UTC_Client, UTCT, &UTC_Client::Get_UTC, &UTC_Client::Free_UTC> utc;
  Taker<IONO_Client, IONOT, &IONO_Client::Get_IONO, &IONO_Client::Free_IONO> iono;
  Taker<Pos_Client, Position, &Pos_Client::Get_Pos, &Pos_Client::Free_Pos> positions;
  Taker<Event_Client, EventData, &Event_Client::Get_Event, &Event_Client::Free_Event> events;
  EpochTaker epochs;
  rig.connect(almanacs);
  rig.connect(ephemerides);
  rig.connect(glonass);
  rig.connect(utc);
  rig.connect(iono);
  rig.connect(positions);
  rig.connect(events);
  rig.connect(epochs);

  rig.source.FeedBytes(stream.data(), static_cast<long>(stream.size()), piece);
  rig.end();
  if (rig.source.Buffered() != 0) FUZZ_FAIL();  // the decoder stopped reading
  return 0;
}
