/*
 * Plans which hardware receiver each channel listens to and hands full IQ chunks to those
 * channels. Channel tuning, a new channel or a changed bandwidth ratio leads to planning, which
 * writes receiver centres and the channels' slots; publishCoverage then turns these into the band
 * each channel may use. Planning works in frequencies relative to TransceiverOffset, while
 * coverage and chunk centres have the offset added back. Functions ending in Unlocked expect the
 * caller to hold the mutex, which is not recursive. Channels get their work as tasks on their own
 * executors.
 */
#include "chain/Radio.h"

#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "runtime/apiHandle.h"
#include "runtime/refuseUnless.h"
#include "runtime/vothreadPool.h"

namespace vc {

namespace {

// A null creator gives a null executor, so code that needs the pool tests executor() first.
std::shared_ptr<syncTask> ownExecutor(const std::shared_ptr<syncTask>& creator) {
  if (!creator) return nullptr;
  return makeSyncTask(creator->pool());
}

// Frequencies and offsets come from the front end as any 64-bit value; bounded, the planning's
// sums and differences cannot overflow.
int64_t bounded(int64_t hz) noexcept {
  // With both operands within 2^60, a sum or difference stays within 2^61, well inside int64_t,
  // and leaves room for filter edges and margins.
  constexpr int64_t limit = int64_t{1} << 60;
  return std::clamp(hz, -limit, limit);
}

// Moves a channel's vfo into the frame of receiverRecord::frequency: vfo 144300000 with offset
// 116000000 gives 28300000.
int64_t channelOffsetFrequency(const vtrx& channel, int64_t offset) {
  return bounded(channel.vfo.get()) - bounded(offset);
}

// The closure of "vtrx.processRxChunk": it keeps the channel and the chunk alive until it runs.
struct rxChunkTask {
  std::shared_ptr<vtrx> channel;
  buff<complexFloat> chunk;
  int64_t centreFrequency;
  int32_t sampleRate;
  buff<float> widebandBlock;
  double widebandSpan;
  int32_t adc;
  void operator()() {
    // The buffers are moved out, so the task can run only once.
    channel->processRxChunk(std::move(chunk), centreFrequency, sampleRate, std::move(widebandBlock), widebandSpan, adc);
  }
};

}  // namespace

int64_t chunkSizeFor(int32_t sampleRate) noexcept {
  if (sampleRate <= 48000) return 512;
  // Rounding up before doubling keeps the chunk from being too short for the rate: 192000 gives
  // ratio 4 and 2048 samples; 250000 gives ratio 6, power 8 and 4096 samples.
  const auto ratio = static_cast<int64_t>(std::ceil(sampleRate / 48000.0));
  int64_t power = 1;
  while (power < ratio) power *= 2;
  return 512 * power;
}

Radio::Radio(const std::shared_ptr<syncTask>& creator, AudioProvider* audio)
    : asyncObject(ownExecutor(creator)), audio_(audio) {
  // Only finite ratios reach ratioAccepted, so a NaN never enters acceptedRatio_ or the guard
  // computed from it.
  refuseUnless(ValidBandwidthRatio, "Radio", "ValidBandwidthRatio", [](double v) { return std::isfinite(v); },
               [this](double ratio) { ratioAccepted(ratio); });
  // Receiver centres are relative to the offset, so a new offset shifts the absolute band of each
  // one although no record changes.
  TransceiverOffset.onChange = [this] {
    std::lock_guard<std::mutex> l(mutex);
    publishCoverage();
  };
}

Radio::~Radio() = default;

// The base versions do nothing; drivers override what their hardware needs. The planning therefore
// checks after addReceiver whether a record was really added.
void Radio::updateFrequencies() {}
void Radio::addReceiver(int64_t) {}
void Radio::transmit(buff<complexFloat>) {}
void Radio::startRadio() {}
void Radio::stopRadio() {}

std::shared_ptr<vtrx> Radio::addVtrx(int64_t frequency, int32_t receiverIndex, int32_t ownerId) {
  std::lock_guard<std::mutex> l(mutex);
  // Only this case checks receiverIndex, because only here is it used to read a record.
  if (frequency == -1) {
    if (receiverIndex < 0 || static_cast<std::size_t>(receiverIndex) >= receivers.size()) {
      spdlog::error("Radio.addVtrx no receiver {} to take the frequency from", receiverIndex);
      return nullptr;
    }
    frequency = receivers[static_cast<std::size_t>(receiverIndex)].frequency;
  }
  auto pool = executor() ? executor()->pool() : nullptr;
  auto channel = std::make_shared<vtrx>(makeSyncTask(pool), audio_);
  // shared_from_this needs the radio to be owned by a shared_ptr already, so channels cannot be
  // added from a constructor.
  channel->joinRadio(std::static_pointer_cast<Radio>(shared_from_this()), receiverIndex);
  channel->OwnerID.clientSet(ownerId);
  channel->create();
  channel->vfo.set(frequency, false);
  // The channel must be in the list before the planning runs: assignReceiversUnlocked looks it up
  // there and returns without assigning anything when it is missing.
  vtrxs.push_back(channel);
  assignReceiversUnlocked(frequency, channel.get(), channel->ADCs.get());
  publishCoverage();
  // The captured shared_ptr keeps the channel alive until the update is delivered, even if it is
  // removed from the radio first.
  postUpdate([this, channel, frequency, ownerId] {
    if (auto cb = vtrxAdded.get()) cb(newHandle(channel), frequency, SampleRate.get(), ownerId);
  });
  // The first channel becomes the transmitting one by default; later ones leave the choice alone.
  if (!transmittingVtrx) transmittingVtrx = channel.get();
  return channel;
}

void Radio::removeVtrx(void* channel) {
  std::lock_guard<std::mutex> l(mutex);
  // Transmission ends before its channel leaves the list, while transmittingVtrx still points to a
  // listed object.
  if (channel && channel == transmittingVtrx) {
    ptt.set(false, true);
    transmittingVtrx = nullptr;
  }
  std::erase_if(vtrxs, [channel](const std::shared_ptr<vtrx>& v) { return v.get() == channel; });
  // Also when the removed channel was not the transmitting one.
  transmittingVtrx = vtrxs.empty() ? nullptr : vtrxs.front().get();
}

void Radio::start() {
  startRadio();
  std::lock_guard<std::mutex> l(mutex);
  // The first start posts nothing to the channels; each later one posts vtrx.start to all of them.
  if (!firstStart)
    for (const auto& channel : vtrxs) channel->queueSeqItem("vtrx.start", [channel] { channel->start(); });
  firstStart = false;
}

void Radio::stop() {
  stopRadio();
  std::lock_guard<std::mutex> l(mutex);
  // Each task holds its own shared_ptr, so a channel removed meanwhile still exists when its stop
  // runs.
  for (const auto& channel : vtrxs) channel->queueSeqItem("vtrx.stop", [channel] { channel->stop(); });
}

void Radio::setPttFrom(vtrx& channel) {
  if (!canTransmit.get()) return;
  if (channel.ptt.get()) {
    // A channel removed after it asked never becomes the transmitting one: the radio does not
    // keep it alive.
    const bool listed = std::any_of(vtrxs.begin(), vtrxs.end(), [&](const auto& v) { return v.get() == &channel; });
    if (listed) transmittingVtrx = &channel;
    // With the radio already transmitting, a further request can change which channel supplies the
    // signal but does not set ptt again.
    if (ptt.get()) return;
    ptt.set(true, true);
  } else {
    ptt.set(false, true);
  }
}

void Radio::requestTransmitBlock() {
  if (!transmittingVtrx) return;
  // The search turns the raw pointer into the list's shared_ptr, which the task needs to keep the
  // channel alive.
  for (const auto& channel : vtrxs)
    if (channel.get() == transmittingVtrx) channel->queueSeqItem("modulate", [channel] { channel->transmitTick(); });
}

// Intersects the bands of the receivers in a channel's slots. At 192000 Hz and ratio 0.95 the
// half-width is 91200, so centres 14100000 and 14150000 leave 14058800 to 14191200. A channel
// whose slots are all -1 gets an unlimited band.
void Radio::publishCoverage() {
  const double offset = static_cast<double>(bounded(TransceiverOffset.get()));
  for (const auto& channel : vtrxs) {
    // The tightest edges over the receivers the slots name; a channel's passband, widened by
    // the margin, must lie inside both.
    double lowest = -std::numeric_limits<double>::infinity();
    double highest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < vtrx::adcSlots; ++j) {
      const int32_t slot = channel->rxSlot(j);
      if (slot == -1) continue;
      if (slot < 0 || static_cast<std::size_t>(slot) >= receivers.size()) {
        // A slot naming no record makes the band empty, with the low edge above the high one, so
        // no passband can lie inside it.
        lowest = std::numeric_limits<double>::infinity();
        highest = -lowest;
        break;
      }
      const double centre = static_cast<double>(receivers[static_cast<std::size_t>(slot)].frequency) + offset;
      // Every receiver is judged with the rate of record 0, as in the planning. The slot check
      // above has already shown that the list is not empty.
      const double half = std::trunc(receivers[0].sampleRate * ValidBandwidthRatio.get() * 0.5);
      const double low = centre - half, high = centre + half;
      // A ratio not yet refused covers nothing, as the comparisons with it find.
      if (std::isnan(low) || std::isnan(high)) {
        lowest = std::numeric_limits<double>::infinity();
        highest = -lowest;
        break;
      }
      lowest = std::max(lowest, low);
      highest = std::min(highest, high);
    }
    channel->publishCoverage(lowest, highest);
  }
}

void Radio::setReceiverRates(int32_t sampleRate) {
  for (auto& record : receivers) record.sampleRate = sampleRate;
  publishCoverage();
}

void Radio::setReceiverRate(std::size_t receiver, int32_t sampleRate) {
  if (receiver >= receivers.size()) return;
  receivers[receiver].sampleRate = sampleRate;
  publishCoverage();
}

void Radio::setReceiverFrequency(std::size_t receiver, int64_t frequency) {
  if (receiver >= receivers.size()) return;
  receivers[receiver].frequency = frequency;
  publishCoverage();
}

void Radio::setLastRemoteId(int32_t id) {
  // Applies to the newest record, so it belongs right after the append that made it.
  if (!receivers.empty()) receivers.back().remoteId = id;
}

// The caller must pass an existing index. After a gap the count follows the stream, so one loss is
// reported once: expecting 5 and getting 8 returns false, then 9 is expected. Unsigned arithmetic
// lets 4294967295 be followed by 0.
bool Radio::takeSequence(std::size_t receiver, uint32_t sequence) {
  receiverRecord& record = receivers[receiver];
  const bool expected = sequence == static_cast<uint32_t>(record.sequence);
  record.sequence = static_cast<int32_t>(sequence + 1);
  return expected;
}

void Radio::ratioAccepted(double ratio) {
  std::lock_guard<std::mutex> l(mutex);
  // Reached again when a refused value is put back: nothing changed but the value the coverage
  // is judged with.
  if (ratio != acceptedRatio_) {
    // Stored before replanning, because updateGuard computes the guard from it.
    acceptedRatio_ = ratio;
    replanUnlocked();
  }
  publishCoverage();
}

// Needs at least one record. For 192000 Hz and ratio 0.95 the guard is (192000 - 182400) / 2 =
// 4800 Hz at each edge.
void Radio::updateGuard() {
  const double rate0 = receivers[0].sampleRate;
  // A finite ratio far outside 0..1 would overflow the conversion; it is bounded to the rate.
  const double guard = std::trunc((rate0 - rate0 * acceptedRatio_) * 0.5);
  guardHz = static_cast<int32_t>(std::clamp(guard, -1.0e9, 1.0e9));
}

// Both comparisons are strict: a passband edge exactly usable Hz from the centre is not covered.
// An index of -1, an empty slot, is never covered.
bool Radio::covers(int32_t r, int32_t adc, int64_t lo, int64_t hi, int64_t usable) const {
  if (r < 0 || static_cast<std::size_t>(r) >= receivers.size()) return false;
  const receiverRecord& rec = receivers[static_cast<std::size_t>(r)];
  return rec.adc == adc && lo - rec.frequency > -usable && hi - rec.frequency < usable;
}

void Radio::assignReceivers(int64_t frequency, vtrx* channel, int32_t adcMask) {
  std::lock_guard<std::mutex> l(mutex);
  assignReceiversUnlocked(frequency, channel, adcMask);
  publishCoverage();
}

// Plans one channel at the frequency passed in; the vfo is read only for the other channels. For
// each ADC it tries, in order, the current receiver, one that already covers the passband, a free
// one, a widened one and a new one.
void Radio::assignReceiversUnlocked(int64_t frequency, vtrx* channel, int32_t adcMask) {
  if (receivers.empty() || !channel) return;
  updateGuard();
  const int64_t rate0 = receivers[0].sampleRate;
  const int64_t usable = rate0 / 2 - guardHz;
  const int64_t offset = bounded(TransceiverOffset.get());
  // A channel tuned below the offset is planned at 0, since a receiver centre is not set negative
  // here.
  const int64_t e = std::max<int64_t>(0, bounded(frequency) - offset);
  const auto position = std::find_if(vtrxs.begin(), vtrxs.end(), [&](const auto& v) { return v.get() == channel; });
  if (position == vtrxs.end()) return;
  const auto index = static_cast<std::size_t>(position - vtrxs.begin());

  // Without virtual receivers, the channel's position in the list is its receiver's index, and
  // only slot 0 is used.
  if (disableVirtualReceivers.get()) {
    // The max keeps a negative limit from becoming a huge unsigned number.
    if (index < static_cast<std::size_t>(std::max(0, maxHwReceivers.get()))) {
      if (static_cast<int64_t>(index) != channel->rxSlot(0)) {
        // A driver that adds no record ends the loop instead of spinning in it.
        while (receivers.size() <= index) {
          const std::size_t before = receivers.size();
          addReceiver(e);
          if (receivers.size() == before) break;
        }
        if (index < receivers.size()) channel->setRxSlot(0, static_cast<int32_t>(index));
      }
      if (index < receivers.size()) receivers[index].frequency = e;
    }
    updateFrequencies();
    return;
  }

  const int64_t lo = e + channel->rxLowEdge() - marginHz;
  const int64_t hi = e + channel->rxHighEdge() + marginHz;
  const std::size_t others = vtrxs.size() - 1;
  for (int32_t j = 0; j < 4; ++j) {
    const auto slot = static_cast<std::size_t>(j);
    if (!(adcMask & (1 << j))) {
      channel->setRxSlot(slot, -1);
      continue;
    }
    const int32_t D = channel->rxSlot(slot);
    int32_t chosen = D;
    if (covers(D, j, lo, hi, usable)) {
      // A shared receiver stays where it is, as moving it could uncover the others. A lone one is
      // re-centred once the channel has drifted more than a sixteenth of the rate, 12000 Hz at
      // 192000, so small tuning steps do not retune the hardware.
      const bool alone = std::none_of(vtrxs.begin(), vtrxs.end(), [&](const auto& v) {
        return v.get() != channel && v->rxSlot(slot) == D;
      });
      receiverRecord& rec = receivers[static_cast<std::size_t>(D)];
      if (alone && std::abs(e - rec.frequency) > rec.sampleRate / 16) rec.frequency = e;
    } else {
      chosen = -1;
      // Reuse a receiver that covers the channel.
      for (std::size_t k = 0; k < receivers.size() && chosen < 0; ++k)
        if (covers(static_cast<int32_t>(k), j, lo, hi, usable)) chosen = static_cast<int32_t>(k);
      // Take a free one: only while this is the radio's only channel.
      for (std::size_t k = 0; k < receivers.size() && chosen < 0; ++k) {
        // Counts reasons against taking the receiver, starting with the other channels. One on
        // another ADC is also barred when this channel wants that ADC too, or when rebinding is
        // not allowed.
        std::size_t users = others;
        const int32_t adc = receivers[k].adc;
        if (adc != j) {
          if (adc >= 0 && adc < 31 && (adcMask & (1 << adc))) ++users;
          if (!allowAdcRebind) ++users;
        }
        if (users == 0) {
          receivers[k].frequency = e;
          receivers[k].adc = j;
          chosen = static_cast<int32_t>(k);
        }
      }
      // Widen a receiver of this ADC over its channels and this one.
      for (std::size_t k = 0; k < receivers.size() && chosen < 0; ++k) {
        if (receivers[k].adc != j) continue;
        // Grows the range over the passbands of all channels on receiver k. A range from 14000000
        // to 14100000 is below the 182400 Hz available at 192000 Hz with a 4800 Hz guard, so the
        // centre becomes 14050000.
        int64_t low = lo, high = hi;
        for (const auto& other : vtrxs) {
          if (other.get() == channel || other->rxSlot(slot) != static_cast<int32_t>(k)) continue;
          const int64_t f = std::max<int64_t>(0, channelOffsetFrequency(*other, offset));
          low = std::min(low, f + other->rxLowEdge() - marginHz);
          high = std::max(high, f + other->rxHighEdge() + marginHz);
        }
        if (high - low < rate0 - 2 * int64_t{guardHz}) {
          receivers[k].frequency = (low + high) / 2;
          chosen = static_cast<int32_t>(k);
        }
      }
      // Add one, up to the hardware's limit; a driver that adds none leaves the slot as it was.
      if (chosen < 0) {
        chosen = D;
        const std::size_t before = receivers.size();
        if (static_cast<int64_t>(before) < maxHwReceivers.get()) {
          addReceiver(e);
          if (receivers.size() > before) {
            receivers.back().adc = j;
            // All receivers restart their chunks together; samples already in partly filled ones
            // are overwritten.
            for (auto& rec : receivers) rec.fillPos = 0;
            chosen = static_cast<int32_t>(receivers.size() - 1);
          }
        }
      }
    }
    channel->setRxSlot(slot, chosen);
    if (avoidCentreInPassband && chosen >= 0 && static_cast<std::size_t>(chosen) < receivers.size()) {
      receiverRecord& rec = receivers[static_cast<std::size_t>(chosen)];
      // Moves the centre to the upper edge of the widened passband: with 14099300 to 14103700, a
      // centre of 14100000 goes to 14103700.
      if (lo < rec.frequency && rec.frequency < hi) rec.frequency = hi;
    }
  }
  updateFrequencies();
}

void Radio::replanReceivers() {
  std::lock_guard<std::mutex> l(mutex);
  replanUnlocked();
  publishCoverage();
}

// Packs the channels of each ADC onto as few receivers as a sweep from the lowest passband upwards
// needs. It only moves channels that already have a slot on that ADC, and adds no receivers.
void Radio::replanUnlocked() {
  if (receivers.empty()) return;
  updateGuard();
  const int64_t span = int64_t{receivers[0].sampleRate} - 2 * int64_t{guardHz};
  const int64_t offset = bounded(TransceiverOffset.get());
  // Returns receivers.size() when no further receiver takes this ADC.
  auto nextOnAdc = [&](std::size_t from, int32_t adc) {
    while (from < receivers.size() && receivers[from].adc != adc) ++from;
    return from;
  };
  for (int32_t j = 0; j < 4; ++j) {
    const auto slot = static_cast<std::size_t>(j);
    std::vector<vtrx*> listening;
    for (const auto& v : vtrxs)
      if (v->rxSlot(slot) != -1) listening.push_back(v.get());
    if (listening.empty()) continue;
    auto lowEdge = [&](const vtrx* v) { return channelOffsetFrequency(*v, offset) + v->rxLowEdge() - marginHz; };
    auto highEdge = [&](const vtrx* v) { return channelOffsetFrequency(*v, offset) + v->rxHighEdge() + marginHz; };
    // The offset is left out because it is the same for all and cannot change the order; equal
    // edges keep list order.
    std::stable_sort(listening.begin(), listening.end(), [&](const vtrx* a, const vtrx* b) {
      return bounded(a->vfo.get()) + a->rxLowEdge() < bounded(b->vfo.get()) + b->rxLowEdge();
    });
    std::size_t k = nextOnAdc(0, j);
    if (k == receivers.size()) return;
    std::size_t next = 0;
    while (next < listening.size() && k < receivers.size()) {
      const int64_t lo = lowEdge(listening[next]);
      // A running maximum is needed: the order is by low edge, so a wide channel early on can
      // reach higher than those after it.
      int64_t top = highEdge(listening[next]);
      std::size_t end = next + 1;
      while (end < listening.size() && std::max(top, highEdge(listening[end])) <= lo + span) top = std::max(top, highEdge(listening[end++]));
      // With span 182400, passbands 14000000-14003000 and 14100000-14103000 share centre 14051500.
      // One ending at 14193000 passes the limit of 14182400 and starts the next receiver's group.
      receivers[k].frequency = (lo + top) / 2;
      for (std::size_t c = next; c < end; ++c) listening[c]->setRxSlot(slot, static_cast<int32_t>(k));
      next = end;
      k = nextOnAdc(k + 1, j);
    }
  }
}

void Radio::chunkFull(receiverRecord& rec, int32_t receiverIndex) {
  // Channels get the absolute centre, with the offset added back.
  const int64_t centre = bounded(TransceiverOffset.get()) + rec.frequency;
  // The channels' executors reach the pool together once all are posted: one hand-over per
  // chunk, and no worker takes the chunk's references while this thread still adds them.
  vothreadPool::scheduleBatch batch(executor() ? executor()->pool() : nullptr);
  for (const auto& channel : vtrxs)
    for (std::size_t slot = 0; slot < vtrx::adcSlots; ++slot)
      if (channel->rxSlot(slot) == receiverIndex)
        channel->queueSeqItem(taskEntry(rxChunkTask{channel, rec.chunk, centre, rec.sampleRate, widebandBlock, widebandSpan, rec.adc},
                                        "vtrx.processRxChunk"));
  // The posted chunk now belongs to the channels' tasks, so filling goes on in a new one. Its size
  // follows the current rate, so a changed rate alters the chunk length from here on.
  rec.chunk = buff<complexFloat>(static_cast<uint64_t>(chunkSizeFor(rec.sampleRate)));
  rec.fillPos = 0;
}

}  // namespace vc
