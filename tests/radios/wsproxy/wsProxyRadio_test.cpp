// WsProxyRadio driven through the exports as a front end drives it, against a scripted
// WebSocket proxy: the upgrade and the receiver exchange, IQ reaching a channel at the server's
// frequency, frequency commands in order and the ring's limit, stop, start and release against
// a silent server, and the messages a client must ignore or end the connection on.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/pythonOracle.h"
#include "files.h"
#include "frontend.h"
#include "radios/wsproxy/uriParts.h"
#include "radios/wsproxy/wsConnection.h"
#include "wsTestServer.h"

namespace {

using vc::test::Library;
using vc::test::Recorder;
using vc::test::wsTestServer;
using cf = std::complex<float>;

struct iqBlock {
  std::vector<cf> samples;
  double centre;
  int32_t rate;
};

struct exports {
  explicit exports(const Library& lib) : lib(lib) {}
  const Library& lib;
  void* (*create)() = lib.sym<void*()>("WsProxyRadio_create");
  void (*release)(void*) = lib.sym<void(void*)>("WsProxyRadio_release");
  void (*setURI)(void*, const char*) = lib.sym<void(void*, const char*)>("WsProxyRadio_setURI");
  void (*bindURI)(void*, void (*)(const char*)) = lib.sym<void(void*, void (*)(const char*))>("WsProxyRadio_bindURI");
  void (*setRemoteID)(void*, int32_t) = lib.sym<void(void*, int32_t)>("WsProxyRadio_setRemoteID");
  void (*bindRemoteID)(void*, void (*)(int32_t)) = lib.sym<void(void*, void (*)(int32_t))>("WsProxyRadio_bindRemoteID");
  void (*start)(void*) = lib.sym<void(void*)>("Radio_start");
  void (*stop)(void*) = lib.sym<void(void*)>("Radio_stop");
  void (*bindVtrxAdded)(void*, void (*)(void*, int64_t, int32_t, int32_t)) =
      lib.sym<void(void*, void (*)(void*, int64_t, int32_t, int32_t))>("Radio_bindvtrxAdded");
  void (*setCanTransmit)(void*, bool) = lib.sym<void(void*, bool)>("Radio_setcanTransmit");
  void (*bindPtt)(void*, void (*)(bool)) = lib.sym<void(void*, void (*)(bool))>("Radio_bindptt");
  void (*bindDeleted)(void*, void (*)(int32_t)) = lib.sym<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted");
  void (*vtrxStart)(void*) = lib.sym<void(void*)>("vtrx_start");
  void (*vtrxRelease)(void*) = lib.sym<void(void*)>("vtrx_release");
  void (*setVfo)(void*, int64_t) = lib.sym<void(void*, int64_t)>("vtrx_setvfo");
  void (*setChannelPtt)(void*, bool) = lib.sym<void(void*, bool)>("vtrx_setptt");
  void (*setSendIQ)(void*, bool) = lib.sym<void(void*, bool)>("vtrx_setSendIQ");
  void (*bindNewIQ)(void*, void (*)(void*, double, int32_t)) =
      lib.sym<void(void*, void (*)(void*, double, int32_t))>("vtrx_bindnewIQ");
  cf* (*arrayData)(void*) = lib.sym<cf*(void*)>("complexArray_data");
  int32_t (*arraySize)(void*) = lib.sym<int32_t(void*)>("complexArray_size");
  void (*arrayDelete)(void*) = lib.sym<void(void*)>("complexArray_delete");
};

struct addedChannel {
  void* handle;
  int64_t frequency;
  int32_t owner;
};
Recorder<addedChannel> added;
Recorder<iqBlock> blocks;
Recorder<bool> radioPtt;
Recorder<int32_t> deleted;
Recorder<std::string> boundTexts;
const exports* api = nullptr;

// The library starts once per process, with its channels kept off the suite's JACK server by an
// environment set before any of its threads run.
void startLibraryOnce() {
  static const bool started = [] {
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    Library().init(vc::test::tempLogPath("wsproxy"), 1);
    return true;
  }();
  (void)started;
}

class wsProxyRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startLibraryOnce();
    api = &x;
    added.clear();
    blocks.clear();
    radioPtt.clear();
    deleted.clear();
    radio = x.create();
    x.bindVtrxAdded(radio, [](void* h, int64_t f, int32_t, int32_t owner) { added.add({h, f, owner}); });
    x.bindPtt(radio, [](bool on) { radioPtt.add(on); });
    x.bindDeleted(radio, [](int32_t v) { deleted.add(v); });
  }
  void TearDown() override {
    const bool releasing = radio != nullptr;
    if (radio && server.connected()) releaseAndAwaitEnd();
    for (const auto& c : added.items()) x.vtrxRelease(c.handle);
    if (radio) x.release(radio);
    // Every radio goes once released, and its notice does not reach the next case.
    if (releasing) {
      EXPECT_TRUE(lib.pumpUntil([] { return deleted.size() == 1; }));
    }
  }

  // Starts the radio against the server, answers its receiver request with answeredId and
  // listens to the channel the first start made.
  void connect(int32_t remoteId = 5, int32_t answeredId = 7) {
    x.setURI(radio, server.uri().c_str());
    x.setRemoteID(radio, remoteId);
    x.start(radio);
    server.accept();
    ASSERT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":" + std::to_string(remoteId) + "}");
    server.sendText("{\"cmd\":\"addReceiverResponse\",\"ID\":" + std::to_string(answeredId) + "}");
    ASSERT_EQ(server.readText(), "{\"cmd\":\"subscribeToIQ\",\"RxID\":" + std::to_string(answeredId) + ",\"Enable\":true}");
    ASSERT_TRUE(lib.pumpUntil([] { return added.size() == 1; }));
    channel = added.items()[0].handle;
    x.bindNewIQ(channel, [](void* header, double centre, int32_t rate) {
      const cf* data = api->arrayData(header);
      blocks.add({std::vector<cf>(data, data + api->arraySize(header)), centre, rate});
      api->arrayDelete(header);
    });
    x.setSendIQ(channel, true);
    x.vtrxStart(channel);
    ASSERT_TRUE(lib.echoBarrier(channel));
  }

  // Returns once every frequency change queued on the channel before it has reached the radio:
  // the radio's ptt follows the channel's through a task queued on the radio's executor behind
  // them, and comes back to the front end.
  void radioBarrier() {
    pttOn_ = !pttOn_;
    x.setCanTransmit(radio, true);
    x.setChannelPtt(channel, pttOn_);
    const bool want = pttOn_;
    ASSERT_TRUE(lib.pumpUntil([want] { return radioPtt.size() > 0 && radioPtt.items().back() == want; }));
  }

  std::vector<iqBlock> awaitBlocks(std::size_t n) {
    EXPECT_TRUE(lib.pumpUntil([n] { return blocks.size() >= n; }));
    return blocks.items();
  }

  // Reads commands until one for the frequency arrives, whatever receiver ID they carry.
  void commandsUpTo(int64_t frequency) {
    for (;;) {
      const std::string text = server.readText();
      const auto at = text.find("\"Frequency\":");
      ASSERT_NE(at, std::string::npos) << text;
      if (std::stoll(text.substr(at + 12)) == frequency) return;
    }
  }
  // The frequency of a command for the receiver the server answered with.
  static int64_t commandFrequency(const std::string& text) {
    const std::string head = "{\"cmd\":\"setFrequency\",\"ID\":7,\"Frequency\":";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    return std::stoll(text.substr(head.size()));
  }
  // Releases the radio and its channel as the front end would, on a thread of its own: the
  // release waits for the connection to close, which needs this thread to drive the server.
  std::optional<int> releaseAndAwaitEnd() {
    // Updates not yet delivered hold the radio.
    lib.getUpdates();
    lib.getRenderUpdates();
    for (const auto& c : added.items()) x.vtrxRelease(c.handle);
    added.clear();
    std::thread releasing([h = radio, release = x.release] { release(h); });
    radio = nullptr;
    std::optional<int> end;
    try {
      end = server.awaitEnd();
    } catch (...) {
      releasing.join();
      throw;
    }
    releasing.join();
    return end;
  }

  static std::vector<cf> tone(double hz, std::size_t n, std::size_t offset = 0) {
    std::vector<cf> s(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double phase = 2.0 * M_PI * hz * static_cast<double>(i + offset) / 48000.0;
      s[i] = cf(static_cast<float>(0.5 * std::cos(phase)), static_cast<float>(0.5 * std::sin(phase)));
    }
    return s;
  }

  Library lib;
  exports x{lib};
  wsTestServer server;
  void* radio = nullptr;
  void* channel = nullptr;
  bool pttOn_ = false;
};

TEST(parseUri, splitsTheAddressIntoItsParts) {
  struct row {
    const char* uri;
    const char *protocol, *host, *port, *path, *query;
  };
  for (const row& r : {
           row{"ws://H:8080/iq?x=1", "ws", "H", "8080", "/iq", "?x=1"},
           row{"H:8080", "", "H", "8080", "", ""},
           row{"ws://proxy.example/a/b", "ws", "proxy.example", "", "/a/b", ""},
           row{"ws://H:81?x=/y", "ws", "H", "81", "", "?x=/y"},
           row{"ws://", "", "ws", "", "//", ""},
           row{"", "", "", "", "", ""},
       }) {
    const vc::uriParts p = vc::parseUri(r.uri);
    EXPECT_EQ(p.protocol, r.protocol) << r.uri;
    EXPECT_EQ(p.host, r.host) << r.uri;
    EXPECT_EQ(p.port, r.port) << r.uri;
    EXPECT_EQ(p.path, r.path) << r.uri;
    EXPECT_EQ(p.query, r.query) << r.uri;
  }
}

TEST(jsonDepth, countsOnlyBracketsOutsideStrings) {
  EXPECT_TRUE(vc::jsonDepthWithin(R"({"cmd":"x","a":[1,{"b":2}]})", 3));
  EXPECT_FALSE(vc::jsonDepthWithin(R"({"cmd":"x","a":[1,{"b":2}]})", 2));
  EXPECT_TRUE(vc::jsonDepthWithin(R"({"cmd":"[[[[\"{{{{"})", 1));
  EXPECT_FALSE(vc::jsonDepthWithin(std::string(100, '['), 64));
}

TEST_F(wsProxyRadioTest, upgradesToTheUrisHostAndPathAndAsksForTheReceiver) {
  struct row {
    std::string uri;
    std::string target;
  };
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  int32_t id = 40;
  for (const row& r : {row{server.uri("/iq?x=1"), "/iq"}, row{server.uri(""), "/"}, row{hostPort, "/"}}) {
    x.setURI(radio, r.uri.c_str());
    x.setRemoteID(radio, ++id);
    x.start(radio);
    const auto seen = server.accept();
    EXPECT_EQ(seen.target, r.target) << r.uri;
    EXPECT_EQ(seen.host, hostPort) << r.uri;
    EXPECT_EQ(seen.userAgent, "Boost.Beast/313 websocket-client-coro");
    EXPECT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":" + std::to_string(id) + "}");
    x.stop(radio);
    EXPECT_EQ(server.awaitEnd(), std::optional<int>(1000));
  }
  // Only the first start made a channel, at the initial frequency for owner 0.
  ASSERT_TRUE(lib.echoBarrier(radio));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.items()[0].frequency, 14095600);
  EXPECT_EQ(added.items()[0].owner, 0);
}

TEST_F(wsProxyRadioTest, aChannelHearsTheServersToneAtTheServersFrequency) {
  connect();
  constexpr double centre = 7074000.9;
  constexpr double toneHz = 3000.0;
  std::vector<cf> sent;
  for (std::size_t m = 0; m < 4; ++m) {
    const auto samples = tone(toneHz, 512, m * 512);
    server.sendIq(centre, samples);
    sent.insert(sent.end(), samples.begin(), samples.end());
  }
  const auto got = awaitBlocks(4);
  std::vector<cf> heard;
  for (const auto& b : got) {
    EXPECT_EQ(b.centre, 7074000.0);
    EXPECT_EQ(b.rate, 48000);
    heard.insert(heard.end(), b.samples.begin(), b.samples.end());
  }
  ASSERT_EQ(heard, sent);
  vc::test::pythonOracle oracle;
  oracle.input(heard);
  const auto peak = oracle.run(
      "x = loadc(0)\n"
      "f = np.fft.fftfreq(len(x), 1 / 48000.0)\n"
      "save([f[np.argmax(np.abs(np.fft.fft(x)))]])");
  ASSERT_EQ(peak.size(), 1u);
  EXPECT_NEAR(got[0].centre + peak[0], 7077000.0, 48000.0 / 2048);
}

TEST_F(wsProxyRadioTest, theReceiverFrequencyFollowsTheServerAndIgnoredMessagesChangeNothing) {
  connect();
  const auto samples = tone(1000.0, 512);
  struct row {
    double sent;
    double heard;
  };
  constexpr double top = std::numeric_limits<int32_t>::max();
  constexpr double bottom = std::numeric_limits<int32_t>::min();
  const std::vector<row> rows = {
      {7074000.9, 7074000.0}, {14095600.0, 14095600.0}, {-1.5, -1.0},   {3.0e9, top},
      {-3.0e9, bottom},       {1.0e6, 1.0e6},           {NAN, 1.0e6},    {INFINITY, top},
      {2147483647.9, top},    {28074000.0, 28074000.0},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    server.sendIq(rows[i].sent, samples);
    // Between the blocks, messages the client must pass over; the next block shows it went on.
    server.sendBinary(std::vector<uint8_t>(4112, 3));
    server.sendBinary(wsTestServer::iqMessage(1.0, samples, 2));
    server.sendText("{\"cmd\":\"status\",\"ID\":1}");
  }
  const auto got = awaitBlocks(rows.size());
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(got[i].centre, rows[i].heard) << rows[i].sent;
    EXPECT_EQ(got[i].samples, samples);
  }
  EXPECT_NE(vc::test::readFile(vc::test::tempLogPath("wsproxy")).find("WsProxyRadio frequency"), std::string::npos);
}

TEST_F(wsProxyRadioTest, frequencyChangesReachTheServerInOrderAndTheRingHolds128) {
  connect();
  // Retunes from here on are at least 5 kHz apart, so each one re-centres the receiver.
  int64_t next = 3500000;
  auto changes = [&](int n) {
    std::vector<int64_t> made;
    for (int i = 0; i < n; ++i) {
      next += 5000;
      x.setVfo(channel, next);
      made.push_back(next);
    }
    return made;
  };
  const auto samples = tone(1000.0, 512);
  // Whatever the start queued goes out before the first marker.
  const int64_t marker = changes(1).back();
  radioBarrier();
  server.sendIq(14095600.0, samples);
  commandsUpTo(marker);

  // The changes are made while the radio is stopped, so that no connection thread can take
  // commands from the ring before the next message.
  struct row {
    int changes;
    std::size_t sent;
  };
  for (const row r : {row{3, 3}, row{130, 128}}) {
    x.stop(radio);
    ASSERT_EQ(server.awaitEnd(), std::optional<int>(1000));
    const auto made = changes(r.changes);
    radioBarrier();
    x.start(radio);
    server.accept();
    ASSERT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":5}");
    server.sendIq(14095600.0, samples);
    std::vector<int64_t> seen;
    for (std::size_t i = 0; i < r.sent; ++i) seen.push_back(commandFrequency(server.readText()));
    EXPECT_EQ(seen, std::vector<int64_t>(made.begin(), made.begin() + static_cast<long>(r.sent))) << r.changes;
    // The next command is one queued after these: nothing dropped was kept.
    const int64_t after = changes(1).back();
    radioBarrier();
    server.sendIq(14095600.0, samples);
    EXPECT_EQ(commandFrequency(server.readText()), after) << r.changes;
  }
}

TEST_F(wsProxyRadioTest, commandsBeforeTheAnswerCarryId0) {
  x.setURI(radio, server.uri().c_str());
  x.setRemoteID(radio, 3);
  x.start(radio);
  server.accept();
  EXPECT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":3}");
  ASSERT_TRUE(lib.pumpUntil([] { return added.size() == 1; }));
  // The first channel's tuning was queued before any answer.
  server.sendText("{\"cmd\":\"status\"}");
  EXPECT_EQ(server.readText(), "{\"cmd\":\"setFrequency\",\"ID\":0,\"Frequency\":14095600}");
}

TEST_F(wsProxyRadioTest, stopStartAndReleaseNeverWaitForASilentServer) {
  connect();
  // The server sends nothing from here on: stop closes at once.
  x.stop(radio);
  EXPECT_EQ(server.awaitEnd(), std::optional<int>(1000));
  x.start(radio);
  server.accept();
  EXPECT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":5}");
  // A start while running ends the running connection first.
  x.start(radio);
  EXPECT_EQ(server.awaitEnd(), std::optional<int>(1000));
  server.accept();
  EXPECT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":5}");
  // Released while running: the connection closes and the radio goes.
  EXPECT_EQ(releaseAndAwaitEnd(), std::optional<int>(1000));
  EXPECT_TRUE(lib.pumpUntil([] { return deleted.size() == 1; }));
}

TEST_F(wsProxyRadioTest, aServerThatEndsTheConnectionIsConnectedAgainAtTheNextStart) {
  connect();
  const auto samples = tone(1000.0, 512);
  server.sendIq(7000000.0, samples);
  ASSERT_EQ(awaitBlocks(1).size(), 1u);
  for (bool closeFirst : {true, false}) {
    if (closeFirst)
      server.close();
    else
      server.drop();
    // No reconnection of its own: the next start connects again and the channel hears it.
    x.start(radio);
    server.accept();
    EXPECT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":5}");
    server.sendIq(closeFirst ? 7100000.0 : 7200000.0, samples);
    // A dropped connection discards what the client has not read yet: the block must be in
    // before the next round drops it.
    ASSERT_EQ(awaitBlocks(closeFirst ? 2 : 3).size(), closeFirst ? 2u : 3u);
  }
  const auto got = awaitBlocks(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].centre, 7100000.0);
  EXPECT_EQ(got[2].centre, 7200000.0);
}

TEST_F(wsProxyRadioTest, aServerThatNeverAnswersTheUpgradeDoesNotHoldTheRadio) {
  // The connection waits in the listen queue and its upgrade request is never read.
  x.setURI(radio, server.uri().c_str());
  x.start(radio);
  ASSERT_TRUE(lib.pumpUntil([] { return added.size() == 1; }));
  for (const auto& c : added.items()) x.vtrxRelease(c.handle);
  added.clear();
  x.release(radio);
  radio = nullptr;
  EXPECT_TRUE(lib.pumpUntil([] { return deleted.size() == 1; }));
}

TEST_F(wsProxyRadioTest, malformedOrHostileMessagesEndTheConnection) {
  struct row {
    const char* name;
    std::string text;
    std::vector<uint8_t> binary;
  };
  const std::vector<row> rows = {
      {"not JSON", "hello", {}},
      {"no cmd", "{\"ID\":1}", {}},
      {"ID not a number", "{\"cmd\":\"addReceiverResponse\",\"ID\":\"x\"}", {}},
      {"ID beyond 32 bits", "{\"cmd\":\"addReceiverResponse\",\"ID\":99999999999}", {}},
      {"nested 30000 deep", std::string(30000, '[') + std::string(30000, ']'), {}},
      {"larger than the read limit", "", std::vector<uint8_t>(70000, 3)},
  };
  for (const row& r : rows) {
    x.setURI(radio, server.uri().c_str());
    x.start(radio);
    server.accept();
    EXPECT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":0}") << r.name;
    if (r.binary.empty())
      server.sendText(r.text);
    else
      server.sendBinary(r.binary);
    // Not the normal close of a stop: the client gave up on the connection, and the next start
    // (the next row) connects again.
    EXPECT_NE(server.awaitEnd(), std::optional<int>(1000)) << r.name;
  }
}

TEST_F(wsProxyRadioTest, bindingUriOrRemoteIdQueuesNothing) {
  static Recorder<int32_t> ids;
  boundTexts.clear();
  x.bindURI(radio, [](const char* t) { boundTexts.add(t); });
  x.bindRemoteID(radio, [](int32_t v) { ids.add(v); });
  x.setURI(radio, "ws://a:1/");
  x.setURI(radio, "ws://a:1/");
  x.setRemoteID(radio, 9);
  x.bindURI(radio, [](const char* t) { boundTexts.add(t); });
  x.bindRemoteID(radio, [](int32_t v) { ids.add(v); });
  ASSERT_TRUE(lib.echoBarrier(radio));
  EXPECT_EQ(boundTexts.size(), 0u);
  EXPECT_EQ(ids.size(), 0u);
}

}  // namespace
