#include "http/listen_options.hpp"

namespace corvelanter::http {

// SO_REUSEADDR here only lets the bind pass connections in TIME_WAIT; a port
// that another socket is listening on still fails.
void setRebindOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace corvelanter::http
