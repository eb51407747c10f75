#include "library/hxcom/HXComPacket.h"

#include <atomic>

namespace {

// Constant-initialised, so packets made while other statics start up still
// get ids from 1.
std::atomic<uint32_t> gNextMessageId{1};

}  // namespace

HXComPacket::HXComPacket(bool encoding, uint32_t messageId)
    : m_Encoding(encoding), m_Complete(false), m_MessageId(messageId) {}

HXComPacket::~HXComPacket() = default;

uint32_t HXComPacket::NextMessageId() {
  return gNextMessageId.fetch_add(1, std::memory_order_relaxed);
}
