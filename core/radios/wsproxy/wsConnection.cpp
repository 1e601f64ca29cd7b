#include "radios/wsproxy/wsConnection.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
// Before Boost 1.74's awaitable.hpp, which uses std::exchange without including it.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fmt/format.h>

#include "platform/asioDescriptors.h"
#include "radios/wsproxy/uriParts.h"

namespace vc {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

static_assert(std::endian::native == std::endian::little, "IQ messages are little-endian and copied as they are");

constexpr int maxJsonDepth = 64;
// How long a stopping connection waits for the server to answer its close.
constexpr auto closeTimeout = std::chrono::seconds(2);

// Progress and failure lines go to standard output, each in one write.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool jsonDepthWithin(std::string_view text, int maxDepth) noexcept {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

struct wsConnection::io {
  enum class phase { connecting, reading, closing };

  explicit io(wsConnection& owner) : owner_(owner) {}

  net::awaitable<void> run();
  net::awaitable<void> connect();
  net::awaitable<void> connectToAny(const net::ip::tcp::resolver::results_type& endpoints);
  net::awaitable<void> readLoop();
  // The reply to send at once, if any.
  std::optional<std::string> handleMessage();
  std::optional<std::string> handleText(std::string_view text);
  net::awaitable<void> sendCommands();
  net::awaitable<void> sendText(std::string text);
  // On the connection thread.
  void beginClose();

  wsConnection& owner_;
  net::io_context context_;
  net::ip::tcp::resolver resolver_{context_};
  websocket::stream<net::ip::tcp::socket> ws_{context_};
  boost::beast::flat_buffer buffer_;
  // Touched on the connection thread only.
  phase phase_ = phase::connecting;
};

wsConnection::wsConnection(std::string uri, int32_t remoteId, std::shared_ptr<commandRing> commands, hooks h)
    : uri_(std::move(uri)),
      remoteId_(remoteId),
      commands_(std::move(commands)),
      hooks_(std::move(h)),
      io_(std::make_unique<io>(*this)) {}

wsConnection::~wsConnection() = default;

void wsConnection::start() {
  running_.exchange(1);
  net::co_spawn(io_->context_, io_->run(), net::detached);
  thread_ = std::thread([self = shared_from_this()] { self->io_->context_.run(); });
}

void wsConnection::stop() {
  if (!running_.exchange(0)) return;
  // A handler left queued after the thread has ended is destroyed with the context: it holds no
  // reference that would keep this object alive.
  net::post(io_->context_, [this] { io_->beginClose(); });
}

void wsConnection::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void wsConnection::io::beginClose() {
  if (phase_ == phase::closing) return;
  if (phase_ == phase::connecting) {
    boost::system::error_code ignored;
    resolver_.cancel();
    ws_.next_layer().close(ignored);
    phase_ = phase::closing;
    return;
  }
  phase_ = phase::closing;
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = closeTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  // The pending read goes on and ends when the server's close arrives (or the timeout passes).
  ws_.async_close(websocket::close_code::normal, [self = owner_.shared_from_this()](boost::system::error_code) {});
}

net::awaitable<void> wsConnection::io::run() {
  try {
    co_await connect();
    co_await readLoop();
    say("##ws closed\n");
  } catch (const std::exception& e) {
    say(std::string("Error: ") + e.what() + "\n");
  }
  // The server sees the end of a failed connection at once, not when the radio is next started.
  boost::system::error_code ignored;
  ws_.next_layer().close(ignored);
}

net::awaitable<void> wsConnection::io::connect() {
  const uriParts parts = parseUri(owner_.uri_);
  const auto endpoints = co_await resolver_.async_resolve(parts.host, parts.port, net::use_awaitable);
  if (phase_ != phase::connecting) throw std::runtime_error("stopped");
  co_await connectToAny(endpoints);
  say("##ws connect\n");
  ws_.read_message_max(readLimit);
  ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(boost::beast::http::field::user_agent, "Boost.Beast/313 websocket-client-coro");
  }));
  // Servers refuse an empty request target.
  const std::string target = parts.path.empty() ? "/" : parts.path;
  co_await ws_.async_handshake(parts.host + ":" + parts.port, target, net::use_awaitable);
  if (phase_ != phase::connecting) throw std::runtime_error("stopped");
  phase_ = phase::reading;
  co_await sendText(fmt::format("{{\"cmd\":\"addReceiver\",\"ID\":{}}}", owner_.remoteId_));
  say("##ws loop\n");
}

// Each address in turn, as Asio's connect tries them, on a socket opened here: one Asio opened
// would be inherited by a program started meanwhile.
net::awaitable<void> wsConnection::io::connectToAny(const net::ip::tcp::resolver::results_type& endpoints) {
  auto& socket = ws_.next_layer();
  boost::system::error_code ec = net::error::not_found;
  for (const auto& entry : endpoints) {
    if (phase_ != phase::connecting) throw std::runtime_error("stopped");
    boost::system::error_code ignored;
    socket.close(ignored);
    const auto endpoint = entry.endpoint();
    ec = platform::openCloseOnExec(socket, endpoint.protocol());
    if (ec) continue;
    co_await socket.async_connect(endpoint, net::redirect_error(net::use_awaitable, ec));
    if (!ec) break;
  }
  if (phase_ != phase::connecting) throw std::runtime_error("stopped");
  if (ec) throw boost::system::system_error(ec);
}

net::awaitable<void> wsConnection::io::readLoop() {
  for (;;) {
    buffer_.clear();
    boost::system::error_code ec;
    co_await ws_.async_read(buffer_, net::redirect_error(net::use_awaitable, ec));
    // After our close the read ends with the server's answer: closed, or aborted when the close
    // took the answer.
    if (phase_ == phase::closing && (ec == websocket::error::closed || ec == net::error::operation_aborted)) co_return;
    if (ec) throw boost::system::system_error(ec);
    // Once stopped, messages that arrive before the server's close are not handled.
    if (phase_ == phase::closing) continue;
    if (!owner_.running_.load()) {
      beginClose();
      continue;
    }
    if (auto reply = handleMessage()) co_await sendText(std::move(*reply));
    co_await sendCommands();
  }
}

std::optional<std::string> wsConnection::io::handleMessage() {
  const auto data = buffer_.cdata();
  const auto* bytes = static_cast<const unsigned char*>(data.data());
  if (ws_.got_binary()) {
    if (data.size() != iqMessageBytes || bytes[0] != 3) return std::nullopt;
    double frequency = 0.0;
    std::memcpy(&frequency, bytes + 5, sizeof frequency);
    buff<complexFloat> samples(iqSamples);
    std::memcpy(samples.data, bytes + 17, iqSamples * sizeof(complexFloat));
    if (owner_.hooks_.iq) owner_.hooks_.iq(std::move(samples), frequency);
    return std::nullopt;
  }
  return handleText(std::string_view(static_cast<const char*>(data.data()), data.size()));
}

std::optional<std::string> wsConnection::io::handleText(std::string_view text) {
  if (!jsonDepthWithin(text, maxJsonDepth)) throw std::runtime_error("JSON nested too deeply");
  boost::property_tree::ptree tree;
  std::istringstream in{std::string(text)};
  boost::property_tree::read_json(in, tree);
  if (tree.get<std::string>("cmd") != "addReceiverResponse") return std::nullopt;
  const auto id = tree.get<int32_t>("ID");
  if (owner_.hooks_.receiverId) owner_.hooks_.receiverId(id);
  return fmt::format("{{\"cmd\":\"subscribeToIQ\",\"RxID\":{},\"Enable\":true}}", id);
}

net::awaitable<void> wsConnection::io::sendCommands() {
  while (phase_ == phase::reading) {
    auto command = owner_.commands_->pop();
    if (!command) break;
    co_await sendText(std::move(*command));
  }
}

net::awaitable<void> wsConnection::io::sendText(std::string text) {
  ws_.text(true);
  co_await ws_.async_write(net::buffer(text), net::use_awaitable);
}

}  // namespace vc
