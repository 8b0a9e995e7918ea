// The position client and the module's position block. PosClient turns each
// kernel Position from the decoder's position server into a PositionBlock with
// week and seconds of week from the position's time, the identity covariance,
// the classification values 3, 1, 1 and its three flags set.
#pragma once

#include "hostapi/nav_kinds.h"
#include "platform/host/nav_blocks.h"
#include "platform/kernel/servers.h"
#include "platform/kernel/storage_cache.h"

class QzHostTarget;
class QzRawDecoder;

// The operations PositionBlock and PositionVelBlock share, answered from
// their PositionBlockBase. Kind is APositionBlock or APositionVelBlock; the
// most derived class names itself to RefCount and makes its own Clone.
template <class Kind>
class PositionBlockImpl : public Kind, public PositionBlockBase {
 public:
  int Delete() override {  // destroys the block; 1
    delete this;
    return 1;
  }
  int Serialize(SOArchive& archive) override { return BaseSerialize(archive, block_status); }
  long BinarySize() override { return BaseBinarySize(block_status); }
  void Release() override { delete this; }
  int SetStatus(int status) override {
    block_status = status;
    return 0;
  }
  int GetStatus() override { return block_status; }
  int GetStationID() override { return block_station_id; }
  int SetStationID(int id) override {
    block_station_id = id;
    return id;
  }
  double Sec() override { return PositionBlockBase::Sec(); }
  double RSec() override { return PositionBlockBase::RSec(); }
  int Week() override { return PositionBlockBase::Week(); }
  double* Pos() override { return PositionBlockBase::Pos(); }
  double* Covariance() override { return PositionBlockBase::Covariance(); }
  APositionBlock::Quality GetQuality() override { return PositionBlockBase::GetQuality(); }
  APositionBlock::ProcessingType GetProcessingType() override { return PositionBlockBase::GetProcessingType(); }
  APositionBlock::Creator GetCreator() override { return PositionBlockBase::GetCreator(); }
  bool ProcessingOK() override { return PositionBlockBase::ProcessingOK(); }

 protected:
  PositionBlockImpl() {}  // RefCount, a virtual base, is named by the most derived class
  ~PositionBlockImpl() override = default;
};

// Made for every epoch on the decoding thread and ended on the host's: its
// storage is recycled (storage_cache.h).
class PositionBlock : public PositionBlockImpl<APositionBlock>, public RecycledStorage<PositionBlock> {
 public:
  PositionBlock();
  NotifyData* Clone() override;

 protected:
  ~PositionBlock() override = default;
};

// Exported beside PositionBlock; answers from its PositionBlockBase exactly as
// PositionBlock does. The module never creates one.
class PositionVelBlock : public PositionBlockImpl<APositionVelBlock> {
 public:
  PositionVelBlock();
  NotifyData* Clone() override;
  double* Velocity() override;
  double* VelocityCovariance() override;
  bool VelocityOK() override;

  double velocity[3] = {0.0, 0.0, 0.0};
  double velocity_covariance[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  std::uint8_t velocity_ok = 0;

 protected:
  ~PositionVelBlock() override = default;
};

class PosClient : public Pos_Client {
 public:
  PosClient(QzHostTarget* target, QzRawDecoder* raw_decoder);
  bool Send(Object_Server& server, CL_Mesg msg) override;

 private:
  QzHostTarget* target_;
  QzRawDecoder* raw_decoder_;
};
