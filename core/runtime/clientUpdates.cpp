#include "runtime/clientUpdates.h"

#include "runtime/asyncObject.h"
#include "runtime/orderedMpscQueue.h"
#include "runtime/runLogged.h"
#include "runtime/vothreadPool.h"

namespace vc {

namespace {

struct tokenHolder {
  std::shared_ptr<producerToken> token = std::make_shared<producerToken>();
  ~tokenHolder() { token->alive.store(false, std::memory_order_release); }
};

template <class Queue>
void drain(Queue& queue, const failureTexts& texts) {
  // The local task is replaced at each pop, which releases the previous update's owner; an
  // object whose last reference that was dies here and its Deleted notice runs in this call.
  asTask task;
  while (queue.pop(task)) runLogged(texts, nullptr, task.callable);
}

}  // namespace

const std::shared_ptr<producerToken>& currentProducerToken() {
  thread_local tokenHolder holder;
  return holder.token;
}

void runClientUpdates() {
  if (globalPool) drain(globalPool->updateQueue, {"getUpdates {}", "getUpdates"});
}

void runRenderUpdates() {
  if (globalPool) drain(globalPool->renderUpdateQueue, {"getRenderUpdates {}", "getRenderUpdates"});
}

}  // namespace vc
