#include "radios/extio/hostProcess.h"

#include "platform/childProcess.h"

namespace vc::extio {

bool startHostProgram(const std::string& exe, const std::string& key) {
  return platform::startDetachedChild(exe, {"Run", key});
}

}  // namespace vc::extio
