// The object framework: names, class-name inheritance, validity, the lock.
#include "platform/kernel/Byte_Server.h"
#include "platform/kernel/Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Checks the base classes that servers and clients share: an object's name, the test of its kind
// by class name, deletion through the root class, the defaults of a port and the recursive lock.
// The inheritance test runs one table of names against two servers and a client, so a class name
// added to the hierarchy needs a column value for each.
TEST(Object, NameIsKeptAndCut) {
  Object plain;
  EXPECT_STREQ(plain.GetName(), "");
  Object named("JAVAD");
  EXPECT_STREQ(named.GetName(), "JAVAD");
  const std::string long_name(200, 'n');
  Object cut(long_name.c_str());
  // One of the kNameSize bytes is kept for the terminator.
  EXPECT_EQ(std::strlen(cut.GetName()), static_cast<std::size_t>(Object::kNameSize - 1));
  Object copy(named);
  EXPECT_STREQ(copy.GetName(), "JAVAD");
  EXPECT_TRUE(copy.IsValid());
}

// A class naming only its direct bases still gets its name into the shared
// Object base.
TEST(Object, NameReachesTheSharedBaseFromADirectBase) {
  struct Client : Byte_Client {
    Client() : Byte_Client("LoginClient") {}
  } client;
  EXPECT_STREQ(client.GetName(), "LoginClient");
}

TEST(Object, InheritanceByClassNames) {
  struct Case {
    const char* name;
    bool file_server, string_server, byte_client;
  };
  // Server is a base of the two servers only, while Client_Server and Object are bases of all
  // three classes. Unknown and empty names match nothing.
  const Case cases[] = {
      {"Simulator_File_Server", true, false, false},
      {"String_Byte_Server", false, true, false},
      {"Byte_Server", true, true, false},
      {"Server", true, true, false},
      {"Byte_Client", false, false, true},
      {"Client_Server", true, true, true},
      {"Object", true, true, true},
      {"Kelvo Login", false, false, false},
      {"", false, false, false},
  };
  Simulator_File_Server file("file", static_cast<std::FILE*>(nullptr), false);
  String_Byte_Server channel("cmd", 64, nullptr);
  Byte_Client client("client");
  for (const auto& c : cases) {
    EXPECT_EQ(file.IsInheritedFrom(c.name), c.file_server) << c.name;
    EXPECT_EQ(channel.IsInheritedFrom(c.name), c.string_server) << c.name;
    EXPECT_EQ(client.IsInheritedFrom(c.name), c.byte_client) << c.name;
  }
  EXPECT_FALSE(client.IsInheritedFrom(nullptr));
}

TEST(Object, DestructDeletesThroughTheRoot) {
  // Static because a member function of a local class cannot use an automatic variable of the
  // enclosing function.
  static int destroyed = 0;
  struct Counted : Byte_Client {
    ~Counted() override { ++destroyed; }
  };
  Byte_Client* c = new Counted;
  Object::Destruct(c);
  EXPECT_EQ(destroyed, 1);
  Object::Destruct(nullptr);
}

TEST(Object, PortDefaultsAnswerNothing) {
  Client_Server port("port");
  EXPECT_FALSE(port.Set_Speed(115200));
  EXPECT_EQ(port.Get_Speed(), 0u);
}

TEST(Semaphore, LocksRecursivelyAndTimesOutForOthers) {
  Semaphore s;
  ASSERT_TRUE(s.Lock());
  ASSERT_TRUE(s.Lock(0));  // the holder may lock again
  std::atomic<bool> other{true};
  // The try needs a second thread, since the holder would simply lock again. The flag starts as
  // true, so only a Lock that timed out can make it false.
  std::thread t([&] { other = s.Lock(20); });
  t.join();
  EXPECT_FALSE(other.load());
  // Two locks need two unlocks before another thread can get in.
  s.Unlock();
  s.Unlock();
  std::thread u([&] {
    other = s.Lock(1000);
    if (other) s.Unlock();
  });
  u.join();
  EXPECT_TRUE(other.load());
}

}  // namespace
