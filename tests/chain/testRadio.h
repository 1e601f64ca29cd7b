// A radio without hardware for the tests: receiver records at a rate of the test's choosing, a
// count of the driver operations the base calls, and IQ delivered from the test's samples on
// the radio's executor, as a driver's packet task would.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "chain/Radio.h"

namespace vc::test {

class testRadio : public Radio {
 public:
  testRadio(const std::shared_ptr<syncTask>& creator, AudioProvider* audio, int32_t rate,
            const std::vector<int64_t>& recordFrequencies)
      : Radio(creator, audio), rate_(rate) {
    for (int64_t f : recordFrequencies) appendReceiver(record(f));
  }

  using Radio::setAdcRebind;
  using Radio::setAvoidCentreInPassband;

  // Driver operations seen, on the radio's executor.
  int updates = 0;
  int starts = 0;
  int stops = 0;
  std::vector<int64_t> receiverRequests;
  std::vector<buff<complexFloat>> transmitted;
  // A driver at its hardware limit adds nothing when asked.
  bool addsReceivers = true;

  // Runs f on the radio's executor behind everything queued there before, and waits for it.
  void onExecutor(std::function<void()> f) {
    std::promise<void> done;
    queueSeqItem("test.onExecutor", [&f, &done] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Delivers iq to a receiver in blocks of `block` samples; returns the fill calls' lengths.
  std::vector<uint64_t> feed(const std::vector<complexFloat>& iq, std::size_t block, int32_t receiver = 0) {
    std::vector<uint64_t> fills;
    onExecutor([&] {
      std::size_t at = 0;
      for (std::size_t start = 0; start < iq.size(); start += block) {
        const std::size_t n = std::min(block, iq.size() - start);
        processRxChunk(
            [&](complexFloat* destination, uint64_t count) {
              fills.push_back(count);
              for (uint64_t i = 0; i < count; ++i) destination[i] = iq[at++];
            },
            n, receiver);
      }
    });
    return fills;
  }

  // n transmit ticks, as a transmitting driver makes them once per 126 samples of its time; each
  // asks the transmitting channel for a block. Returns when the blocks have reached transmit.
  void tickTransmitter(int n, const std::shared_ptr<vtrx>& channel) {
    for (int i = 0; i < n; ++i) {
      onExecutor([&] { requestTransmitBlock(); });
      std::promise<void> made;
      channel->queueSeqItem("test.afterTick", [&made] { made.set_value(); });
      made.get_future().wait();
    }
    onExecutor([] {});
  }

  receiverRecord record(int64_t frequency) const {
    receiverRecord r;
    r.chunk = buff<complexFloat>(512);
    r.frequency = frequency;
    r.sampleRate = rate_;
    return r;
  }

 protected:
  void updateFrequencies() override { ++updates; }
  void addReceiver(int64_t frequency) override {
    receiverRequests.push_back(frequency);
    if (addsReceivers) appendReceiver(record(frequency));
  }
  void transmit(buff<complexFloat> block) override { transmitted.push_back(std::move(block)); }
  void startRadio() override { ++starts; }
  void stopRadio() override { ++stops; }

 private:
  int32_t rate_;
};

}  // namespace vc::test
