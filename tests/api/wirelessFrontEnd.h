// The Wireless object's exports as a front end looks them up, for the front-end tests of
// Wireless and its MIDI ports.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "frontend.h"

namespace vc::test {

struct wirelessFrontEnd {
  Library lib;
  using collCb = void (*)(uint64_t, uint64_t, void*);
  void* (*create)() = lib.sym<void*()>("Wireless_create");
  void (*release)(void*) = lib.sym<void(void*)>("Wireless_release");
  void (*bindOutputs)(void*, collCb) = lib.sym<void(void*, collCb)>("Wireless_bindoutputDevices");
  void (*bindInputs)(void*, collCb) = lib.sym<void(void*, collCb)>("Wireless_bindinputDevices");
  void (*bindMicEq)(void*, collCb) = lib.sym<void(void*, collCb)>("Wireless_bindDefaultMicEQ");
  void (*setMicEq)(void*, int32_t, int32_t, void*) = lib.sym<void(void*, int32_t, int32_t, void*)>("Wireless_setDefaultMicEQ");
  void (*init)(void*, const char*) = lib.sym<void(void*, const char*)>("Wireless_Init");
  void (*setMidiEnabled)(void*, bool) = lib.sym<void(void*, bool)>("Wireless_setMidiEnabled");
  void (*bindMidiDevices)(void*, void (*)(const char*)) =
      lib.sym<void(void*, void (*)(const char*))>("Wireless_bindMidiDevices");
  void (*bindMidiData)(void*, void (*)(int32_t, int32_t, int32_t, int32_t)) =
      lib.sym<void(void*, void (*)(int32_t, int32_t, int32_t, int32_t))>("Wireless_bindMidiData");
  void (*sendMidi)(void*, int32_t, int32_t, int32_t, int32_t, int32_t) =
      lib.sym<void(void*, int32_t, int32_t, int32_t, int32_t, int32_t)>("Wireless_SendMidi");
  void* (*pointCreate)() = lib.sym<void*()>("calibLine_create");
  void (*setInp)(void*, double) = lib.sym<void(void*, double)>("calibLine_setinp");
  void (*bindInp)(void*, void (*)(double)) = lib.sym<void(void*, void (*)(double))>("calibLine_bindinp");
  void (*bindOutp)(void*, void (*)(double)) = lib.sym<void(void*, void (*)(double))>("calibLine_bindoutp");
  void (*bindValue)(void*, void (*)(int32_t)) = lib.sym<void(void*, void (*)(int32_t))>("ValueLabelItem_bindValue");
  void (*bindLabel)(void*, void (*)(const char*)) =
      lib.sym<void(void*, void (*)(const char*))>("ValueLabelItem_bindLabel");
  void (*ping)(void*, int32_t) = lib.sym<void(void*, int32_t)>("asyncObject_Ping");
  void (*bindEcho)(void*, void (*)(int32_t)) = lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindEcho");
  std::string log;

  explicit wirelessFrontEnd(const std::string& tag) : log(tempLogPath(tag)) { lib.init(log); }

  // Everything object has queued before this call, and every update it posted on the way, has
  // reached the front end once its Echo comes back: one executor's updates arrive in order.
  void settle(void* object) {
    static Recorder<int32_t> echoes;
    echoes.clear();
    bindEcho(object, [](int32_t v) { echoes.add(v); });
    ping(object, 7);
    EXPECT_TRUE(lib.pumpUntil([] { return echoes.size() == 1; })) << "no Echo";
  }
};

}  // namespace vc::test
