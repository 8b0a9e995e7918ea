// The host's casts of a block to its interfaces (block_as, block_ref), which
// remember each class's answer: every cast answers what dynamic_cast answers,
// the first time and from memory, for a class without the interface, and for
// a class that holds the block part twice (one cast per part).
#include "tools/greis-host/output.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

using greis_host::block_as;
using greis_host::block_ref;

// A block with nothing in it.
class PlainBlock : public ADataBlock {
 public:
  PlainBlock() : RefCount("PlainBlock") {}
  NotifyData* Clone() override { return nullptr; }
  int Delete() override { return 0; }
  int Serialize(SOArchive&) override { return 0; }
  long BinarySize() override { return 0; }
  void Release() override {}
  int SetStatus(int) override { return 0; }
  int GetStatus() override { return 0; }
  int GetStationID() override { return 0; }
  int SetStationID(int) override { return 0; }
  double Sec() override { return 0.0; }
  double RSec() override { return 0.0; }
};

class Value {
 public:
  virtual ~Value() = default;
  virtual int value() = 0;
};

// The interface beside the block, at some distance from it.
class WithValue : public PlainBlock, public Value {
 public:
  explicit WithValue(int v) : RefCount("WithValue"), v_(v) {}
  int value() override { return v_; }

 private:
  char padding_[24] = {};
  int v_;
};

// The block part twice: a pointer to either part is a block of its own.
class FirstPart : public PlainBlock {
 public:
  FirstPart() : RefCount("FirstPart") {}
};
class SecondPart : public PlainBlock {
 public:
  SecondPart() : RefCount("SecondPart") {}
};
class TwoParts : public FirstPart, public SecondPart, public Value {
 public:
  TwoParts() : RefCount("TwoParts") {}
  int value() override { return 7; }
};

TEST(BlockCast, AnswersWhatDynamicCastAnswersFirstAndFromMemory) {
  WithValue a(1), b(2);
  PlainBlock plain;
  TwoParts two;
  ADataBlock* first = static_cast<FirstPart*>(&two);
  ADataBlock* second = static_cast<SecondPart*>(&two);
  ASSERT_NE(static_cast<void*>(first), static_cast<void*>(second));
  struct Case {
    const char* name;
    ADataBlock* block;
  };
  const Case cases[] = {{"with the interface", &a},
                        {"another of its class", &b},
                        {"without it", &plain},
                        {"first part", first},
                        {"second part", second}};
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(block_as<Value>(*c.block), dynamic_cast<Value*>(c.block)) << c.name << ", round " << round;
      EXPECT_EQ(block_as<PlainBlock>(*c.block), dynamic_cast<PlainBlock*>(c.block)) << c.name << ", round " << round;
    }
  }
  EXPECT_EQ(block_ref<Value>(a).value(), 1);
  EXPECT_EQ(block_ref<Value>(b).value(), 2);
  EXPECT_EQ(block_ref<Value>(*second).value(), 7);
  EXPECT_THROW(block_ref<Value>(plain), std::bad_cast);
}

}  // namespace
