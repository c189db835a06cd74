#pragma once
// Inside the network layer only: the Asio context behind a loop thread, for
// the few files that speak Asio themselves.

#include "agent/net/asio.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "agent/net/event_loop.h"

namespace orvane::net {

boost::asio::io_context& ioContextOf(EventLoop& loop, std::size_t index);

}  // namespace orvane::net
