#pragma once
// The one way into Boost.Asio and Beast for this library: Boost 1.74 needs
// <utility> before its headers under C++23. Include only where needed; these
// headers are heavy to compile.

#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
