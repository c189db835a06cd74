#pragma once
// The one way into Boost.Asio and Beast for the whole project: Boost 1.74
// needs <utility> before its headers under C++23. These headers are heavy to
// compile: only the loopback HTTP server and the WebSocket client include
// this, and nothing they export mentions Asio or Beast.

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
