/*
 * The default operations return no audio and leave the transmit block untouched, so a derived mode
 * overrides just what it needs. Ownership is a weak reference that is read and changed under one
 * spin lock. Key changes from other executors look up the holder there and are then queued to it.
 */
#include "chain/modDemod.h"

#include <mutex>

#include "chain/vtrx.h"

namespace vc {

modDemod::modDemod(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

buff<float> modDemod::demodulate(const buff<complexFloat>&) { return {}; }
void modDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>&) {}
int32_t modDemod::sampleRate() { return 48000; }
void modDemod::setRxFilter(int32_t, int32_t) {}
void modDemod::setTxFilter(int32_t, int32_t) {}
void modDemod::setFrequency(int64_t) {}
void modDemod::init() {}
void modDemod::setPtt(bool) {}

std::shared_ptr<vtrx> modDemod::ownerVtrx() const {
  std::lock_guard<spinLock> l(ownerLock_);
  return owner_.lock();
}

bool modDemod::claimOwner(const std::shared_ptr<vtrx>& channel) {
  // Declared before the lock: the last reference to a holder must not drop while it is held.
  std::shared_ptr<vtrx> holder;
  std::lock_guard<spinLock> l(ownerLock_);
  holder = owner_.lock();
  // A holder that has been destroyed locks to null, so its mode can be claimed again without a
  // release; a repeated claim by the same channel also succeeds.
  if (holder && holder != channel) return false;
  owner_ = channel;
  return true;
}

// A call from a channel that is not the holder changes nothing, so a late release cannot take the
// mode from its next owner.
void modDemod::releaseOwner(const vtrx* channel) {
  std::lock_guard<spinLock> l(ownerLock_);
  if (owner_.lock().get() == channel) owner_.reset();
}

void modDemod::queueOwnerPtt(bool on) {
  // The queued item holds a shared reference, which keeps the channel alive until the change has
  // run.
  if (auto channel = ownerVtrx())
    channel->queueSeqItem("mode.setPtt", [channel, on] { channel->ptt.set(on, true); });
}

}  // namespace vc
