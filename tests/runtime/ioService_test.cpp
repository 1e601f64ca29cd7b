/*
 * Races two threads to obtain the io_context, then checks that both got the same one and that its
 * handlers run off the caller's thread.
 */
#include "runtime/ioServiceThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

TEST(ioServiceThread, isMadeOnceForConcurrentFirstUsersAndRunsHandlersOnItsOwnThread) {
  boost::asio::io_context* a = nullptr;
  boost::asio::io_context* b = nullptr;
  std::thread t1([&] { a = &vc::ioServiceThread(); });
  std::thread t2([&] { b = &vc::ioServiceThread(); });
  t1.join();
  t2.join();
  ASSERT_EQ(a, b);
  std::promise<std::thread::id> ran;
  boost::asio::post(*a, [&] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  // The bounded wait turns a handler that never runs into a failure instead of a hang.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}
