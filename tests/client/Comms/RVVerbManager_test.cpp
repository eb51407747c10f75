/*
 * Tests RVVerbManager, the table from verb codes to handlers. Each code constant is pinned to a
 * literal value. A lookup returns only a handler registered for that code, and registering a code
 * again replaces the earlier handler. Instance always yields the same object. Registrations made
 * on one thread while another looks up never return a handler under the wrong code. NullHandler
 * serves for every handler, since only addresses are compared.
 */
#include "client/Comms/RVVerbManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "library/hxcom/HXComEncodePacket.h"

namespace {

// Answers every verb with no packet; the tests only compare its address.
class NullHandler final : public RVVerbHandler {
 public:
  std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t, HXComDecodePacket&) override {
    return nullptr;
  }
};

// Each constant is compared with a fixed literal, so any change to a code's value fails here.
TEST(RVVerbManagerTest, CodesAreTheirFourCharacters) {
  EXPECT_EQ(0x53436E53u, kVerbCancelSession);
  EXPECT_EQ(0x53436843u, kVerbChangeControl);
  EXPECT_EQ(0x53436844u, kVerbChangeDuration);
  EXPECT_EQ(0x53456E43u, kVerbEnableComputer);
  EXPECT_EQ(0x534E4252u, kVerbNewBlockReservation);
  EXPECT_EQ(0x53444252u, kVerbDeleteBlockReservation);
  EXPECT_EQ(0x53517552u, kVerbQueueReservation);
  EXPECT_EQ(0x53435153u, kVerbQueueState);
  EXPECT_EQ(0x53436851u, kVerbQuotaChanged);
  EXPECT_EQ(0x53536352u, kVerbScheduledReservation);
  EXPECT_EQ(0x53536E4Du, kVerbSendMessage);
  EXPECT_EQ(0x53436F6Eu, kVerbServerContact);
  EXPECT_EQ(0x53537455u, kVerbStartup);
  EXPECT_EQ(0x556E6B6Eu, kVerbUnknown);
}

TEST(RVVerbManagerTest, LooksUpWhatWasRegisteredAndNothingElse) {
  RVVerbManager manager;
  NullHandler session;
  NullHandler reservations;
  manager.RegisterHandler(kVerbCancelSession, &session);
  manager.RegisterHandler(kVerbQueueState, &reservations);
  EXPECT_EQ(&session, manager.GetHandler(kVerbCancelSession));
  EXPECT_EQ(&reservations, manager.GetHandler(kVerbQueueState));
  EXPECT_EQ(nullptr, manager.GetHandler(kVerbSendMessage));
  // No handler is registered for kVerbUnknown, so it looks up to nullptr like any other
  // unregistered code.
  EXPECT_EQ(nullptr, manager.GetHandler(kVerbUnknown));
}

TEST(RVVerbManagerTest, SecondRegistrationReplacesTheFirst) {
  RVVerbManager manager;
  NullHandler first;
  NullHandler second;
  manager.RegisterHandler(kVerbChangeControl, &first);
  manager.RegisterHandler(kVerbChangeControl, &second);
  EXPECT_EQ(&second, manager.GetHandler(kVerbChangeControl));
}

TEST(RVVerbManagerTest, InstanceIsOneObject) {
  EXPECT_EQ(&RVVerbManager::Instance(), &RVVerbManager::Instance());
}

// handlers[i] belongs to codes[i]; both hold thirteen entries and share the loop bound.
TEST(RVVerbManagerTest, RegistrationsWhileAnotherThreadLooksUp) {
  RVVerbManager manager;
  std::vector<NullHandler> handlers(13);
  const uint32_t codes[] = {kVerbCancelSession,
                            kVerbChangeControl,
                            kVerbChangeDuration,
                            kVerbEnableComputer,
                            kVerbNewBlockReservation,
                            kVerbDeleteBlockReservation,
                            kVerbQueueReservation,
                            kVerbQueueState,
                            kVerbQuotaChanged,
                            kVerbScheduledReservation,
                            kVerbSendMessage,
                            kVerbServerContact,
                            kVerbStartup};
  // Registers the codes one by one while the main thread keeps reading, so reads overlap writes.
  std::thread registrar([&] {
    for (size_t i = 0; i < 13; ++i) {
      manager.RegisterHandler(codes[i], &handlers[i]);
    }
  });
  // Each look-up sees either nothing yet or the handler of its own code.
  for (int round = 0; round < 100; ++round) {
    for (size_t i = 0; i < 13; ++i) {
      RVVerbHandler* found = manager.GetHandler(codes[i]);
      // A lookup may come before or after its code is registered, so either result is valid; any
      // other pointer would mean an entry mixed up with another code's.
      EXPECT_TRUE(found == nullptr || found == &handlers[i]);
    }
  }
  // After join every registration has finished, so each code must now give its own handler.
  registrar.join();
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(&handlers[i], manager.GetHandler(codes[i]));
  }
}

}  // namespace
