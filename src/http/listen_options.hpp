#pragma once
// Socket options a listener gets before it binds; they differ by platform
// (listen_options_posix.cpp, listen_options_windows.cpp).

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace corvelanter::http {

// Lets a restarted server bind its port again at once, while connections of the
// previous run still linger, without letting it share a port that another
// listener holds (which must fail as "port in use").
void setRebindOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace corvelanter::http
