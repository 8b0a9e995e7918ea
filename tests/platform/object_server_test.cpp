// Typed object servers and clients: the 70 / Request / 80 protocol, the
// record pools, freeing unsent records, resets and connections.
#include "platform/kernel/servers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// An almanac client that logs what it is told and, on 80, takes the record
// and (unless told to keep it) gives it back.
class LoggingAlmClient : public Alm_Client {
 public:
  LoggingAlmClient() : Alm_Client("LoggingAlmClient") {}
  // The server calls this, and the call nests: Request inside the first message makes the server
  // send CL_DATA_READY before that first call has returned. By the time the producer's Send_Alm
  // returns, the record has therefore been taken and, unless keep is set, given back.
  bool Send(Object_Server& from, CL_Mesg msg) override {
    // Logged before anything is answered, because the nested CL_DATA_READY would otherwise get
    // into the log ahead of the message that led to it.
    log.push_back(msg);
    if (msg == CL_MAY_REQUEST) {
      if (answer_70) from.Request(1);
      return true;
    }
    if (msg == CL_DATA_READY) {
      // The cast is unchecked, so this client must only be used with an Alm_Server.
      auto& server = static_cast<Alm_Server&>(from);
      almanac* a = server.Get_Alm();
      if (!a) return false;
      // The number has to be read before Free_Alm, which nulls the pointer and returns the record
      // to the pool.
      received.push_back(a->sat_number);
      if (keep)
        kept.push_back(a);
      else
        server.Free_Alm(a);
      return true;
    }
    return Alm_Client::Send(from, msg);
  }
  // When false, the offer is accepted but not followed by a Request, so the record stays pending
  // in the server.
  bool answer_70 = true;
  bool keep = false;
  std::vector<CL_Mesg> log;
  std::vector<int> received;
  // These records still belong to the server's pool: a test that sets keep must free them through
  // the server, while it is alive.
  std::vector<almanac*> kept;
};

TEST(ObjectServer, SendNotifiesClientWhichTakesAndFrees) {
  Alm_Server server("decoder");
  LoggingAlmClient client;
  ASSERT_TRUE(server.Connect(&client));
  almanac* a = server.Malloc_Alm();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->sat_number, 0);  // an empty record
  a->sat_number = 17;
  EXPECT_TRUE(server.Send_Alm(a));
  EXPECT_EQ(a, nullptr);  // the producer no longer owns it
  // Exactly two entries: connecting the client put nothing into its log.
  EXPECT_EQ(client.log, (std::vector<CL_Mesg>{CL_MAY_REQUEST, CL_DATA_READY}));
  EXPECT_EQ(client.received, std::vector<int>{17});
  EXPECT_EQ(server.InUse(), 0);
  EXPECT_EQ(server.Pending(), 0u);
}

TEST(ObjectServer, RecordsComeBackEmpty) {
  Alm_Server server;
  // The pool may hand out the same storage again, so old values must not show through in the next
  // record.
  almanac* a = server.Malloc_Alm();
  a->sat_number = 5;
  a->eccentricity = 0.01;
  server.Free_Alm(a);
  almanac* b = server.Malloc_Alm();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->sat_number, 0);
  EXPECT_EQ(b->eccentricity, 0.0);
  server.Free_Alm(b);
}

TEST(ObjectServer, WithoutClientSendFailsAndRecordReturnsToPool) {
  Eph_Server server;
  KeplerData* e = server.Malloc_Eph();
  ASSERT_NE(e, nullptr);
  // A failed send still takes the record from the caller: it is back in the pool and the pointer
  // is null, so the caller must not free it or use it again.
  EXPECT_FALSE(server.Send_Eph(e));
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(server.InUse(), 0);
}

TEST(ObjectServer, ExhaustedPoolGivesNullUntilARecordIsFreed) {
  UTC_Server server;
  std::vector<UTCT*> held;
  for (int i = 0; i < kRecordPoolSize; ++i) {
    UTCT* u = server.Malloc_UTC();
    ASSERT_NE(u, nullptr) << i;
    held.push_back(u);
  }
  EXPECT_EQ(server.Malloc_UTC(), nullptr);
  // Free_UTC nulls the very pointer it is given, here the vector's last element, and one freed
  // record is enough for the next Malloc_UTC to succeed.
  server.Free_UTC(held.back());
  EXPECT_EQ(held.back(), nullptr);
  EXPECT_NE(server.Malloc_UTC(), nullptr);

  // Epochs come from a pool with its own bound, kObsPoolSize, so exhaustion is checked separately
  // for them.
  Obs_Server obs;
  std::vector<EPO_DATA*> epochs;
  for (int i = 0; i < kObsPoolSize; ++i) epochs.push_back(obs.Malloc_Obs(24));
  for (auto* p : epochs) EXPECT_NE(p, nullptr);
  EXPECT_EQ(obs.Malloc_Obs(24), nullptr);
}

TEST(ObjectServer, FreeDiscardsUnsentRecordAndNullsPointer) {
  Pos_Server server;
  Position* p = server.Malloc_Pos();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(server.InUse(), 1);
  server.Free_Pos(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(server.InUse(), 0);
  server.Free_Pos(p);  // null: nothing happens
  Position foreign;
  Position* f = &foreign;
  server.Free_Pos(f);  // not this server's: only the pointer is nulled
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(server.InUse(), 0);
}

TEST(ObjectServer, SendingARecordTwiceOrAForeignOneFails) {
  Alm_Server server;
  LoggingAlmClient client;
  client.keep = true;
  server.Connect(&client);
  almanac* a = server.Malloc_Alm();
  // Send_Alm nulls the pointer passed to it, so a second one is needed to try sending the same
  // record again.
  almanac* copy = a;
  EXPECT_TRUE(server.Send_Alm(a));
  EXPECT_FALSE(server.Send_Alm(copy));  // already sent and held by the client
  almanac other;
  almanac* foreign = &other;
  EXPECT_FALSE(server.Send_Alm(foreign));
  EXPECT_EQ(foreign, nullptr);
  EXPECT_EQ(client.received.size(), 1u);
  // The refused second send did not free the record: it stayed with the client, and this one call
  // brings the count in use back to 0.
  server.Free_Alm(client.kept[0]);
  EXPECT_EQ(server.InUse(), 0);
}

TEST(ObjectServer, ClientThatDoesNotAskLeavesRecordPendingUntilItRequests) {
  Alm_Server server;
  LoggingAlmClient client;
  client.answer_70 = false;
  server.Connect(&client);
  almanac* a = server.Malloc_Alm();
  a->sat_number = 3;
  // True means that the server accepted the record, not that the client has received it.
  EXPECT_TRUE(server.Send_Alm(a));
  EXPECT_EQ(server.Pending(), 1u);
  EXPECT_EQ(client.log, std::vector<CL_Mesg>{CL_MAY_REQUEST});
  // A Request made later, outside the client's Send, delivers the waiting record before it
  // returns.
  EXPECT_TRUE(server.Request(1));
  EXPECT_EQ(server.Pending(), 0u);
  EXPECT_EQ(client.received, std::vector<int>{3});
}

// Four records are out in each round: one held by the producer and three waiting. Reset_Data and
// Disconnect must both return the three and leave the one; they differ only in whether the client
// stays connected.
TEST(ObjectServer, ResetAndDisconnectDropWaitingRecordsOnly) {
  for (bool disconnect : {false, true}) {
    Alm_Server server;
    LoggingAlmClient client;
    client.answer_70 = false;
    server.Connect(&client);
    almanac* held = server.Malloc_Alm();  // being filled by the producer
    for (int i = 0; i < 3; ++i) {
      almanac* a = server.Malloc_Alm();
      server.Send_Alm(a);
    }
    EXPECT_EQ(server.Pending(), 3u);
    if (disconnect)
      server.Disconnect();
    else
      server.Reset_Data();
    EXPECT_EQ(server.Pending(), 0u) << disconnect;
    EXPECT_EQ(server.InUse(), 1) << disconnect;  // the producer's record stays valid
    EXPECT_EQ(server.IsConnected(), !disconnect);
    server.Free_Alm(held);
    EXPECT_EQ(server.InUse(), 0);
  }
}

TEST(ObjectServer, FreeingAWaitingRecordTakesItOutOfTheQueue) {
  Alm_Server server;
  LoggingAlmClient client;
  client.answer_70 = false;
  server.Connect(&client);
  almanac* a = server.Malloc_Alm();
  // Keeps the record reachable after Send_Alm has nulled the producer's pointer.
  almanac* alias = a;
  server.Send_Alm(a);
  server.Free_Alm(alias);
  EXPECT_EQ(server.Pending(), 0u);
  EXPECT_EQ(server.InUse(), 0);
  // Had the freed record stayed in the queue, this would hand the client storage that is already
  // back in the pool.
  server.Request(1);
  EXPECT_TRUE(client.received.empty());
}

// The kernel's own client answers its probe, asks on 70, gives records back
// unused on 80 and refuses 130.
TEST(ObjectClient, KernelClientDefaults) {
  Obs_Server server;
  Obs_Client client("plain");
  // A client answers a probe without being connected; the server passed here is only the sender.
  EXPECT_TRUE(client.Send(server, CL_PROBE_OBS));
  EXPECT_FALSE(client.Send(server, CL_REFUSED));
  ASSERT_TRUE(server.Connect(&client));
  EPO_DATA* e = server.Malloc_Obs(24);
  EXPECT_TRUE(server.Send_Obs(e));
  // The client asked for the epoch, took it and freed it, all within Send_Obs.
  EXPECT_EQ(server.InUse(), 0);
}

TEST(ObjectClient, EachKindAnswersOnlyItsOwnProbe) {
  struct Kind {
    const char* name;
    std::unique_ptr<Object_Client> client;
    CL_Mesg probe;
  };
  std::vector<Kind> kinds;
  kinds.push_back({"obs", std::make_unique<Obs_Client>(), CL_PROBE_OBS});
  kinds.push_back({"eph", std::make_unique<Eph_Client>(), CL_PROBE_EPH});
  kinds.push_back({"pos", std::make_unique<Pos_Client>(), CL_PROBE_POS});
  kinds.push_back({"alm", std::make_unique<Alm_Client>(), CL_PROBE_ALM});
  kinds.push_back({"utc", std::make_unique<UTC_Client>(), CL_PROBE_UTC});
  kinds.push_back({"voltage", std::make_unique<Voltage_Client>(), CL_PROBE_VOLTAGE});
  kinds.push_back({"event", std::make_unique<Event_Client>(), CL_PROBE_EVENT});
  kinds.push_back({"iono", std::make_unique<IONO_Client>(), CL_PROBE_IONO});
  kinds.push_back({"glo_eph", std::make_unique<Glo_Eph_Client>(), CL_PROBE_GLO_EPH});
  kinds.push_back({"met", std::make_unique<Met_Client>(), CL_PROBE_MET});
  kinds.push_back({"waas", std::make_unique<WAAS_Client>(), CL_PROBE_WAAS});
  // One observation server serves as the sender for all kinds, since the answer must depend on the
  // message alone. Of the 11 * 11 = 121 pairs, only the 11 that match may return true.
  Obs_Server any;
  for (const auto& k : kinds)
    for (const auto& p : kinds)
      EXPECT_EQ(k.client->Send(any, p.probe), k.probe == p.probe) << k.name << " probed as " << p.name;
}

TEST(ObjectServer, ConnectAcceptsOnlyItsKindAndOneClient) {
  Alm_Server server;
  Pos_Client wrong;
  EXPECT_FALSE(server.Connect(nullptr));
  EXPECT_FALSE(server.Connect(&wrong));
  Alm_Client first, second;
  EXPECT_TRUE(server.Connect(&first));
  EXPECT_EQ(first.GetServer(), &server);
  // Connecting a second client replaces the first instead of failing, and the first loses its link
  // to the server.
  EXPECT_TRUE(server.Connect(&second));
  EXPECT_EQ(server.GetClient(), &second);
  EXPECT_EQ(first.GetServer(), nullptr);
}

TEST(ObjectServer, ClientDestroyedWhileConnectedLeavesServerWithout) {
  Alm_Server server;
  {
    Alm_Client client;
    server.Connect(&client);
  }
  EXPECT_FALSE(server.IsConnected());
  almanac* a = server.Malloc_Alm();
  // The destroyed client has removed itself from the server, so this fails as if none had ever
  // been connected, instead of calling a dead object.
  EXPECT_FALSE(server.Send_Alm(a));
  auto client = std::make_unique<Alm_Client>();
  {
    // The opposite order: here the server goes first and must clear the client's pointer to it.
    Alm_Server short_lived;
    short_lived.Connect(client.get());
  }
  EXPECT_EQ(client->GetServer(), nullptr);
}

TEST(ObjectServer, ClassNamesAndInheritance) {
  Met_Server met("m");
  EXPECT_STREQ(Met_Server::ClassName(), "Met_Server");
  EXPECT_TRUE(met.IsInheritedFrom("Met_Server"));
  EXPECT_TRUE(met.IsInheritedFrom("Object_Server"));
  EXPECT_TRUE(met.IsInheritedFrom("Object"));
  EXPECT_FALSE(met.IsInheritedFrom("Obs_Server"));
  EXPECT_FALSE(met.IsInheritedFrom(nullptr));
  EXPECT_STREQ(met.GetName(), "m");
  Met_Client client("MetClient");
  EXPECT_TRUE(client.IsInheritedFrom("Met_Client"));
  EXPECT_TRUE(client.IsInheritedFrom("Object_Client"));
  EXPECT_STREQ(client.GetName(), "MetClient");
  EXPECT_TRUE(client.IsValid());
}

TEST(ObsServer, MallocGivesEmptyEpochOfRequestedSlots) {
  Obs_Server server;
  // A slot count of 0 or above kMaxSlots gives null and no epoch.
  EXPECT_EQ(server.Malloc_Obs(0), nullptr);
  EXPECT_EQ(server.Malloc_Obs(EPO_DATA::kMaxSlots + 1), nullptr);
  EPO_DATA* e = server.Malloc_Obs(24);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Capacity(), 24);
  // An observation that was never stored reads -1.0, not 0.0.
  EXPECT_EQ(e->ReadDoubleObs(OBS_CODE_CA, 0), -1.0);
  e->StoreDoubleObs(OBS_CODE_CA, 2.0e7, 0);
  server.Free_Obs(e);
  e = server.Malloc_Obs(24);
  // The value stored before Free_Obs must be gone, even if the same storage comes back.
  EXPECT_EQ(e->ReadDoubleObs(OBS_CODE_CA, 0), -1.0);
  server.Free_Obs(e);
  server.Max_Code_Delta_Sat(500.0);
  EXPECT_EQ(server.Get_Max_Code_Delta_Sat(), 500.0);
}

// A derived server's Send_Obs runs when the producer hands the epoch on
// through the base class: Send_Obs is virtual.
TEST(ObsServer, SendObsIsVirtual) {
  struct Checking : Obs_Server {
    int calls = 0;
    bool Send_Obs(EPO_DATA*& e) override {
      ++calls;
      // The base does the real sending. With no client connected it fails, yet it still takes the
      // epoch back and nulls e, which the last check relies on.
      return Obs_Server::Send_Obs(e);
    }
  } server;
  Obs_Server& base = server;
  EPO_DATA* e = base.Malloc_Obs(24);
  base.Send_Obs(e);
  EXPECT_EQ(server.calls, 1);
  EXPECT_EQ(e, nullptr);
}

TEST(ObjectClient, ClientSideGetAndFreeUseTheConnectedServer) {
  struct Keeping : Met_Client {
    Met_Data* last = nullptr;
    bool Send(Object_Server& from, CL_Mesg msg) override {
      if (msg == CL_DATA_READY) {
        // getMet takes the record from the connected server, so the client needs no cast of from.
        // The record stays in use until Free_Met, also called on the client, returns it.
        last = getMet();
        return true;
      }
      // The other messages go to the base class, whose answer to CL_MAY_REQUEST is what makes the
      // record arrive.
      return Met_Client::Send(from, msg);
    }
  } client;
  Met_Server server;
  server.Connect(&client);
  Met_Data* m = server.Malloc_Met();
  std::strcpy(m->text, "1|a|b");
  m->week = 2000;
  server.Send_Met(m);
  ASSERT_NE(client.last, nullptr);
  EXPECT_STREQ(client.last->text, "1|a|b");
  EXPECT_EQ(server.InUse(), 1);
  client.Free_Met(client.last);
  EXPECT_EQ(client.last, nullptr);
  EXPECT_EQ(server.InUse(), 0);
}

}  // namespace
