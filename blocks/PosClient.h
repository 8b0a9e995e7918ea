// The position client and the module's position block. PosClient turns each
// kernel Position from the decoder's position server into a PositionBlock with
// week and seconds of week from the position's time, the identity covariance,
// the classification values 3, 1, 1 and its three flags set.
#pragma once

#include "blocks/base/nav_kinds.h"
#include "platform/host/nav_blocks.h"
#include "platform/kernel/servers.h"

class QzHostTarget;
class QzRawDecoder;

class PositionBlock : public APositionBlock, public PositionBlockBase {
 public:
  PositionBlock();

  NotifyData* Clone() override;
  int Delete() override;  // destroys the block; 1
  int Serialize(SOArchive& archive) override;
  long BinarySize() override;
  void Release() override;  // destroys the block
  int SetStatus(int status) override;
  int GetStatus() override;
  int GetStationID() override;
  int SetStationID(int id) override;
  double Sec() override;
  double RSec() override;
  int Week() override;
  double* Pos() override;
  double* Covariance() override;
  Quality GetQuality() override;
  ProcessingType GetProcessingType() override;
  Creator GetCreator() override;
  bool ProcessingOK() override;

 protected:
  ~PositionBlock() override = default;
};

// Exported beside PositionBlock; answers from its PositionBlockBase exactly as
// PositionBlock does. The module never creates one.
class PositionVelBlock : public APositionVelBlock, public PositionBlockBase {
 public:
  PositionVelBlock();

  NotifyData* Clone() override;
  int Delete() override;
  int Serialize(SOArchive& archive) override;
  long BinarySize() override;
  void Release() override;
  int SetStatus(int status) override;
  int GetStatus() override;
  int GetStationID() override;
  int SetStationID(int id) override;
  double Sec() override;
  double RSec() override;
  int Week() override;
  double* Pos() override;
  double* Covariance() override;
  Quality GetQuality() override;
  ProcessingType GetProcessingType() override;
  Creator GetCreator() override;
  bool ProcessingOK() override;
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
