// The front end's side of the update queues: getUpdates and getRenderUpdates run every queued
// callback on the caller's thread.
#pragma once

namespace vc {

void runClientUpdates();
void runRenderUpdates();

}  // namespace vc
