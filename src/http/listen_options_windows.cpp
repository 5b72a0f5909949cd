#include "http/listen_options.hpp"

namespace corvelanter::http {

// Nothing to set. Windows already lets a listener bind a port whose previous
// connections linger; SO_REUSEADDR there means something else: it lets a socket
// bind a port that another program is listening on, so a second copy of the
// program would start on the same port instead of reporting it as taken.
void setRebindOptions(boost::asio::ip::tcp::acceptor&, boost::system::error_code& ec) { ec.clear(); }

}  // namespace corvelanter::http
