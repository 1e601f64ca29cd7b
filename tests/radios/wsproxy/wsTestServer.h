// A WebSocket IQ proxy for the tests, on Boost.Beast: it listens on 127.0.0.1 on a port of its
// own and the test drives it one step at a time on the test's own thread. Every step has a
// deadline, so a client that never does what a step waits for fails the test instead of
// hanging it. The deadline only stops a hung test; nothing is proven by time passing. Its sockets
// are close-on-exec, as the library's are: a program a test starts holds only the library's.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <complex>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace vc::test {

class wsTestServer {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::size_t iqBytes = 4113;

  explicit wsTestServer(std::chrono::seconds deadline = std::chrono::seconds(20))
      : deadline_(deadline), acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string uri(const std::string& rest = "/iq") const { return "ws://127.0.0.1:" + std::to_string(port()) + rest; }

  // What the client asked for when it upgraded.
  struct upgrade {
    std::string target;
    std::string host;
    std::string userAgent;
  };

  // Accepts the next connection and answers its upgrade; the earlier connection is dropped.
  upgrade accept() {
    ws_.reset();
    boost::asio::ip::tcp::socket socket(context_);
    boost::system::error_code acceptError;
    await([&](bool& done) {
      acceptor_.async_accept(socket, [&](boost::system::error_code ec) {
        acceptError = ec;
        done = true;
      });
    }, "accept");
    check(acceptError, "accept");
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::system::error_code readError;
    await([&](bool& done) {
      boost::beast::http::async_read(socket, buffer, request, [&](boost::system::error_code ec, std::size_t) {
        readError = ec;
        done = true;
      });
    }, "upgrade request");
    check(readError, "upgrade request");
    upgrade seen{std::string(request.target()), std::string(request[boost::beast::http::field::host]),
                 std::string(request[boost::beast::http::field::user_agent])};
    ws_.emplace(std::move(socket));
    boost::system::error_code acceptWsError;
    await([&](bool& done) {
      ws_->async_accept(request, [&](boost::system::error_code ec) {
        acceptWsError = ec;
        done = true;
      });
    }, "upgrade answer");
    check(acceptWsError, "upgrade answer");
    return seen;
  }

  // The next message, which must be text.
  std::string readText() {
    auto [ec, text] = read("text message");
    check(ec, "text message");
    if (!ws_->got_text()) throw std::runtime_error("expected a text message, got binary");
    return text;
  }

  bool connected() const { return ws_.has_value(); }

  // Reads until the connection ends. The close code when the client closed it, none when the
  // connection ended without a close.
  std::optional<int> awaitEnd() {
    for (;;) {
      auto [ec, text] = read("end of connection");
      if (ec == boost::beast::websocket::error::closed) return static_cast<int>(ws_->reason().code);
      if (ec) return std::nullopt;
    }
  }

  // Ends the connection from the server's side: with a close (code 1000), or by dropping it.
  void close() {
    if (!ws_) throw std::runtime_error("no connection");
    boost::system::error_code error;
    await([&](bool& done) {
      ws_->async_close(boost::beast::websocket::close_code::normal, [&](boost::system::error_code ec) {
        error = ec;
        done = true;
      });
    }, "close");
    check(error, "close");
  }
  void drop() { ws_.reset(); }

  void sendText(const std::string& text) { write(text.data(), text.size(), true); }
  void sendBinary(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size(), false); }

  // An IQ message: kind byte, four bytes, centre as float64, four bytes, then I and Q as float32.
  static std::vector<uint8_t> iqMessage(double centre, const std::vector<std::complex<float>>& samples, uint8_t kind = 3) {
    std::vector<uint8_t> bytes(17 + samples.size() * 8, 0);
    bytes[0] = kind;
    std::memcpy(bytes.data() + 5, &centre, sizeof centre);
    std::memcpy(bytes.data() + 17, samples.data(), samples.size() * 8);
    return bytes;
  }
  void sendIq(double centre, const std::vector<std::complex<float>>& samples) { sendBinary(iqMessage(centre, samples)); }

 private:
  template <class Start>
  void await(Start start, const char* what) {
    bool done = false;
    start(done);
    const auto end = clock::now() + deadline_;
    context_.restart();
    while (!done && context_.run_one_until(end) > 0) {}
    if (!done) {
      // The abandoned operation completes here, before its captures go away.
      boost::system::error_code ignored;
      acceptor_.cancel(ignored);
      if (ws_) boost::beast::get_lowest_layer(*ws_).close(ignored);
      context_.restart();
      while (!done && context_.run_one() > 0) {}
      throw std::runtime_error(std::string("deadline passed waiting for ") + what);
    }
  }

  std::pair<boost::system::error_code, std::string> read(const char* what) {
    if (!ws_) throw std::runtime_error("no connection");
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    await([&](bool& done) {
      ws_->async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
        error = ec;
        done = true;
      });
    }, what);
    const auto data = buffer.cdata();
    return {error, std::string(static_cast<const char*>(data.data()), data.size())};
  }

  void write(const void* data, std::size_t size, bool text) {
    if (!ws_) throw std::runtime_error("no connection");
    ws_->text(text);
    boost::system::error_code error;
    await([&](bool& done) {
      ws_->async_write(boost::asio::buffer(data, size), [&](boost::system::error_code ec, std::size_t) {
        error = ec;
        done = true;
      });
    }, "write");
    check(error, "write");
  }

  static void check(const boost::system::error_code& ec, const char* what) {
    if (ec) throw std::runtime_error(std::string(what) + ": " + ec.message());
  }

  std::chrono::seconds deadline_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> ws_;
};

}  // namespace vc::test
