/*
 * Turns a position taken from the server into a PositionBlock, delivers it and gives the position
 * back. Send writes the block's plain fields directly, and the block's methods later answer from
 * them, so whatever Send does not set keeps its constructed value.
 */
#include "blocks/PosClient.h"

#include "blocks/client_protocol.h"
#include "hostapi/delivery.h"

#include <cmath>

namespace {

constexpr double kSecondsPerWeek = 604800.0;
// The receiver's own navigation solution, as the host classifies it.
constexpr int kQuality = APositionBlock::QUALITY_CODE;                    // 3
constexpr int kProcessingType = APositionBlock::PROCESSING_SINGLE_POINT;  // 1
constexpr int kCreator = APositionBlock::CREATOR_RECEIVER;                // 1
// The 3x3 identity packed as a triangle: the diagonal sits at indexes 0, 2 and 5.
constexpr double kIdentity[6] = {1.0, 0.0, 1.0, 0.0, 0.0, 1.0};

}  // namespace

// --- PositionBlock ---

PositionBlock::PositionBlock() : RefCount("PositionBlock") {}

NotifyData* PositionBlock::Clone() {
  PositionBlock* copy = new PositionBlock();
  CopyValuesTo(*copy);
  copy->block_status = block_status;
  return copy;
}

// --- PositionVelBlock ---

PositionVelBlock::PositionVelBlock() : RefCount("PositionVelBlock") {}

// The velocity fields are declared in this class, outside the shared base, so they are copied one
// by one here; a field added to the class needs its own line.
NotifyData* PositionVelBlock::Clone() {
  PositionVelBlock* copy = new PositionVelBlock();
  CopyValuesTo(*copy);
  copy->block_status = block_status;
  for (int i = 0; i < 3; ++i) copy->velocity[i] = velocity[i];
  for (int i = 0; i < 6; ++i) copy->velocity_covariance[i] = velocity_covariance[i];
  copy->velocity_ok = velocity_ok;
  return copy;
}
double* PositionVelBlock::Velocity() { return velocity; }
double* PositionVelBlock::VelocityCovariance() { return velocity_covariance; }
bool PositionVelBlock::VelocityOK() { return velocity_ok != 0; }

// --- PosClient ---

PosClient::PosClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("PosClient"),
      Client_Server("PosClient"),
      Pos_Client("PosClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

bool PosClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg != CL_DATA_READY) return client_protocol::answer<Pos_Client>(*this, server, msg);
  Pos_Server& positions = static_cast<Pos_Server&>(server);
  Position* p = positions.Get_Pos();
  // Having no position answers false, whereas the met, voltage and WAAS clients answer true when
  // they find no record.
  if (p == nullptr) return false;

  PositionBlock* block = new PositionBlock();
  block->quality = kQuality;
  block->processing_type = kProcessingType;
  block->creator = kCreator;
  double x = 0.0, y = 0.0, z = 0.0;
  if (p->Read_WGS(x, y, z)) {
    block->position[0] = x;
    block->position[1] = y;
    block->position[2] = z;
  }
  for (int i = 0; i < 6; ++i) block->covariance[i] = kIdentity[i];
  // A position without a time keeps the block's week 0 and 0 s.
  double t = 0.0;
  if (p->Read_Time(t)) {
    // Rounding down keeps the seconds from going negative: t = 1209610.5 gives week 2 and 10.5 s,
    // and t = -10 gives week -1 and 604790 s.
    const int week = static_cast<int>(std::floor(t / kSecondsPerWeek));
    block->week = week;
    block->seconds_of_week = t - week * kSecondsPerWeek;
  }
  block->position_ok = 1;
  block->covariance_ok = 1;
  block->time_ok = 1;
  DeliverBlock(block, target_, raw_decoder_);  // a block not posted is released (deleted) at once
  positions.Free_Pos(p);
  return true;
}
