#include "modes/multipsk/tcpFrameServer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <spdlog/spdlog.h>

#include "platform/asioDescriptors.h"
#include "runtime/asyncObject.h"
#include "runtime/ioServiceThread.h"
#include "runtime/repeatLimitedLog.h"
#include "runtime/runLogged.h"

namespace vc {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

const failureTexts handlerFailure{"tcpFrameServer {} {}", "tcpFrameServer {}"};

uint32_t littleEndian32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

const std::string& multiPskListenAddress() {
  // Read once, before any server exists: the variable is the process's start-up setting.
  static const std::string address = [] {
    const char* wanted = std::getenv("VESTACORE_MULTIPSK_ADDRESS");
    if (!wanted || !*wanted) return std::string("127.0.0.1");
    boost::system::error_code ec;
    asio::ip::make_address_v4(wanted, ec);
    if (ec) {
      spdlog::error("VESTACORE_MULTIPSK_ADDRESS {} is not an IPv4 address; listening on 127.0.0.1", wanted);
      return std::string("127.0.0.1");
    }
    return std::string(wanted);
  }();
  return address;
}

// Everything below runs on the I/O thread, except construction and the members written before
// start posts the first accept.
struct tcpFrameServer::impl : std::enable_shared_from_this<impl> {
  struct outFrame {
    std::vector<char> bytes;
    frameKind kind;
  };

  asio::io_context& io;
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  uint32_t maxFrame;
  std::weak_ptr<asyncObject> owner;
  dataHandler onData;
  connectionHandler onConnection;
  bool closed = false;
  // Lines a client can cause as often as it likes.
  repeatLimitedLog acceptFailed{spdlog::level::err};
  repeatLimitedLog readFailed{spdlog::level::err};
  repeatLimitedLog badLength{spdlog::level::err};
  repeatLimitedLog replyBacklog{spdlog::level::err};
  repeatLimitedLog writeFailed{spdlog::level::err};

  // The client being served; each connection has its own socket so that completions of a
  // connection that has gone are recognised and dropped.
  std::shared_ptr<tcp::socket> client;
  // Numbers of connections: the one being served, and the one the owner's executor has last
  // been told of. A frame sent carries the owner's number, so an answer to a client that has
  // gone never reaches the next one.
  uint64_t connection = 0;
  uint64_t connectionsMade = 0;
  std::atomic<uint64_t> ownerConnection{0};

  // Read state: a length, then its payload. A payload above maxFrame is read into the buffer
  // piece by piece and thrown away, which keeps the stream in step.
  buff<char> buffer;
  uint64_t received = 0;
  uint64_t expected = 4;
  bool readingLength = true;
  bool discarding = false;
  // Frames handed to the owner whose tasks have not run yet. Reading stops at the limit and goes
  // on at half of it, so a client that floods the link is held back by TCP instead of overflowing
  // the owner's queue (which would drop frames, connection events among them). The I/O thread
  // is one producer on the owner's executor for every server, hence a limit well below its ring.
  static constexpr int maxInFlight = 64;
  std::atomic<int> inFlight{0};
  bool readPaused = false;

  // Write state.
  std::deque<outFrame> queue;
  std::size_t pendingBytes = 0;
  std::size_t pendingReplyBytes = 0;
  bool writing = false;
  uint64_t droppedStream = 0;

  impl(const std::string& address, int32_t port, uint32_t maxFrame)
      : io(ioServiceThread()), acceptor(io), retryTimer(io), maxFrame(std::max<uint32_t>(maxFrame, 4)) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4(address), static_cast<unsigned short>(port));
    // Opened here rather than by Asio, whose sockets a program started meanwhile would inherit.
    if (const auto ec = platform::openCloseOnExec(acceptor, endpoint.protocol()))
      throw boost::system::system_error(ec, "open");
    // Connections are taken by a call of our own once the socket is readable; it must not block
    // when another has taken the connection first.
    acceptor.non_blocking(true);
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  }

  // The reference taken here may be the owner's last: its destructor then closes this server
  // on this thread, so callers look at `closed` again before touching a socket.
  template <class F>
  void toOwner(const char* name, F&& task) {
    if (auto o = owner.lock()) o->queueSeqItem(name, std::forward<F>(task));
  }

  // Asio's own accept makes a socket a program started meanwhile would inherit: the connection
  // is taken with a call that makes it close-on-exec at once, when the listening socket is ready.
  void accept() {
    if (closed) return;
    acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      runLogged(handlerFailure, "accept", [&] { self->takeConnection(ec); });
    });
  }

  void takeConnection(boost::system::error_code ec) {
    if (closed) return;
    std::shared_ptr<tcp::socket> socket;
    if (!ec) {
      std::error_code error;
      const int fd = platform::acceptConnection(acceptor.native_handle(), error);
      if (fd < 0 && platform::acceptMayBeRetried(error)) {
        accept();
        return;
      }
      if (fd < 0) {
        ec = platform::asioError(error);
      } else {
        socket = std::make_shared<tcp::socket>(io);
        ec = platform::adoptDescriptor(*socket, tcp::v4(), fd);
      }
    }
    onAccept(ec, socket);
  }

  void onAccept(const boost::system::error_code& ec, const std::shared_ptr<tcp::socket>& socket) {
    if (closed) return;
    if (ec) {
      acceptFailed("tcp accept err {}", ec.message());
      // Running out of descriptors passes only when something closes: wait instead of spinning.
      if (ec == asio::error::no_descriptors) {
        retryTimer.expires_after(std::chrono::milliseconds(100));
        retryTimer.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
          if (!e) runLogged(handlerFailure, "accept retry", [&] { self->accept(); });
        });
      } else {
        accept();
      }
      return;
    }
    boost::system::error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    client = socket;
    buffer = buff<char>(maxFrame);
    received = 0;
    expected = 4;
    readingLength = true;
    discarding = false;
    connection = ++connectionsMade;
    toOwner("accept_handler", [self = shared_from_this(), handler = onConnection, id = connection] {
      self->ownerConnection.store(id);
      handler(true);
    });
    readMore();
  }

  void readMore() {
    // The owner may have ended (and closed this server) on this thread while a task went to it.
    if (closed || !client) return;
    char* at = discarding ? buffer.data : buffer.data + received;
    const uint64_t room = discarding ? std::min<uint64_t>(expected - received, maxFrame) : expected - received;
    client->async_read_some(asio::buffer(at, room),
                            [self = shared_from_this(), socket = client](const boost::system::error_code& ec, std::size_t n) {
                              runLogged(handlerFailure, "read", [&] { self->onRead(ec, n, socket); });
                            });
  }

  void onRead(const boost::system::error_code& ec, std::size_t n, const std::shared_ptr<tcp::socket>& socket) {
    if (closed || socket != client) return;
    if (ec) {
      readFailed("tcp read err");
      dropClient();
      return;
    }
    received += n;
    if (received == expected) frameStep();
    if (inFlight.load() >= maxInFlight) {
      readPaused = true;
      return;
    }
    readMore();
  }

  // On the owner's executor, after a frame's task.
  void frameDone() {
    if (inFlight.fetch_sub(1) - 1 == maxInFlight / 2)
      asio::post(io, [self = shared_from_this()] { runLogged(handlerFailure, "resume", [&] { self->resumeReading(); }); });
  }

  void resumeReading() {
    if (!readPaused) return;
    readPaused = false;
    readMore();
  }

  void deliver(buff<char> payload) {
    inFlight.fetch_add(1);
    toOwner("read_handler 2", [self = shared_from_this(), handler = onData, payload] {
      // Counted off first: a handler that throws must not hold reading back for good.
      self->frameDone();
      handler(payload);
    });
  }

  void frameStep() {
    if (readingLength) {
      const uint32_t length = littleEndian32(buffer.data);
      received = 0;
      if (length == 0) {
        deliver(buff<char>());
        return;
      }
      if (length > maxFrame) {
        badLength("tcp bad len");
        discarding = true;
      }
      expected = length;
      readingLength = false;
      return;
    }
    if (!discarding) {
      buff<char> payload = buffer;
      payload.count = expected;
      deliver(payload);
      buffer = buff<char>(maxFrame);
    }
    discarding = false;
    readingLength = true;
    expected = 4;
    received = 0;
  }

  // The client has gone or is disconnected: tell the owner, forget what was waiting for it and
  // take the next one.
  void dropClient() {
    boost::system::error_code ignored;
    client->close(ignored);
    client.reset();
    connection = 0;
    readPaused = false;
    clearQueue();
    toOwner("read_data_err", [self = shared_from_this(), handler = onConnection] {
      self->ownerConnection.store(0);
      handler(false);
    });
    accept();
  }

  void clearQueue() {
    queue.clear();
    pendingBytes = 0;
    pendingReplyBytes = 0;
    writing = false;
    endStall();
  }

  void endStall() {
    if (droppedStream == 0) return;
    spdlog::warn("tcp stream backlog cleared, {} IQ frames dropped", droppedStream);
    droppedStream = 0;
  }

  void enqueue(std::vector<char> bytes, frameKind kind, uint64_t to) {
    if (closed || !client || to != connection) return;
    const std::size_t size = bytes.size();
    if (kind == frameKind::stream && pendingBytes + size > streamBacklogLimit) {
      if (droppedStream++ == 0) spdlog::warn("tcp stream backlog, IQ frames dropped");
      return;
    }
    if (kind == frameKind::reply && pendingReplyBytes + size > replyBacklogLimit) {
      replyBacklog("tcp reply backlog, client disconnected");
      dropClient();
      return;
    }
    pendingBytes += size;
    if (kind == frameKind::reply) pendingReplyBytes += size;
    queue.push_back({std::move(bytes), kind});
    if (!writing) writeNext();
  }

  void writeNext() {
    writing = true;
    asio::async_write(*client, asio::buffer(queue.front().bytes),
                      [self = shared_from_this(), socket = client](const boost::system::error_code& ec, std::size_t) {
                        runLogged(handlerFailure, "write", [&] { self->onWrite(ec, socket); });
                      });
  }

  void onWrite(const boost::system::error_code& ec, const std::shared_ptr<tcp::socket>& socket) {
    if (closed || socket != client) return;
    if (ec) {
      // The read side sees the same failure and hands the connection back.
      writeFailed("tcp write err {}", ec.message());
      clearQueue();
      return;
    }
    const outFrame& done = queue.front();
    pendingBytes -= done.bytes.size();
    if (done.kind == frameKind::reply) pendingReplyBytes -= done.bytes.size();
    queue.pop_front();
    if (queue.empty()) {
      writing = false;
      endStall();
      return;
    }
    writeNext();
  }

  void close() {
    closed = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    retryTimer.cancel();
    if (client) client->close(ignored);
    client.reset();
    queue.clear();
  }
};

tcpFrameServer::tcpFrameServer(const std::string& address, int32_t port, uint32_t maxFrame)
    : impl_(std::make_shared<impl>(address, port, maxFrame)) {}

tcpFrameServer::~tcpFrameServer() {
  auto self = impl_;
  if (self->io.get_executor().running_in_this_thread() || self->io.stopped()) {
    self->close();
    return;
  }
  // Closed on the I/O thread, which owns the sockets, and waited for: the port is free and no
  // handler reaches the owner once the owner's destructor goes on.
  auto done = std::make_shared<std::promise<void>>();
  auto closedNow = done->get_future();
  asio::post(self->io, [self, done] {
    self->close();
    done->set_value();
  });
  if (closedNow.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    spdlog::error("tcpFrameServer close timed out");
}

void tcpFrameServer::setOwner(std::weak_ptr<asyncObject> owner) { impl_->owner = std::move(owner); }

bool tcpFrameServer::start(dataHandler onData, connectionHandler onConnection) {
  if (!impl_->acceptor.is_open()) {
    spdlog::error("listen err not open");
    return false;
  }
  boost::system::error_code ec;
  impl_->acceptor.listen(1, ec);
  if (ec) {
    spdlog::error("listen err {}", ec.message());
    return false;
  }
  impl_->onData = std::move(onData);
  impl_->onConnection = std::move(onConnection);
  asio::post(impl_->io, [self = impl_] { runLogged(handlerFailure, "accept", [&] { self->accept(); }); });
  return true;
}

void tcpFrameServer::send(std::vector<char> frame, frameKind kind) {
  asio::post(impl_->io, [self = impl_, frame = std::move(frame), kind, to = impl_->ownerConnection.load()]() mutable {
    runLogged(handlerFailure, "send", [&] { self->enqueue(std::move(frame), kind, to); });
  });
}

}  // namespace vc
