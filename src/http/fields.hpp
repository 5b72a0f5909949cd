#pragma once
// Header fields as a request or a reply holds them: Beast's fields with memory
// taken from the connection's per-request arena (see request_memory.hpp).

#include <memory_resource>

#include <boost/beast/http/fields.hpp>

namespace corvelanter::http {

using Fields = boost::beast::http::basic_fields<std::pmr::polymorphic_allocator<char>>;

}  // namespace corvelanter::http
