/*
 * Echoes fixed-size probes over TCP, with an optional delay, silence, immediate close or drop
 * after a number of echoes. Each accepted socket becomes a session that loops through read, wait
 * and write, handling one probe at a time. Pending handlers keep the session alive, and the
 * sessions share the peer's counters.
 */
#include "tcp_echo_peer.h"

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace devserver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// async_read completes only with a full probe: 20 bytes and then 13 make one echo, 66 bytes make
// two, and an incomplete rest is not echoed.
constexpr std::size_t kProbeBytes = 33;

class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  EchoSession(tcp::socket socket, PeerBehaviour behaviour, std::shared_ptr<ConnectionStats> stats)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        behaviour_(behaviour),
        connection_(std::move(stats)) {}

  void Start() {
    // The connection has already been accepted here, so the client sees it open and then close. No
    // handler is started, which lets the session end.
    if (behaviour_.mode == PeerMode::Reject) {
      error_code ignored;
      socket_.close(ignored);
      return;
    }
    Read();
  }

 private:
  // A silent session keeps reading (and dropping) what arrives, so it sees the client leave.
  void Read() {
    asio::async_read(socket_, asio::buffer(probe_),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       if (error) return;
                       if (self->behaviour_.mode == PeerMode::Silent) return self->Read();
                       // The next read waits for this echo to be written, so delays add up: three
                       // probes sent together with a 40 ms delay take about 120 ms. It also keeps
                       // probe_ unchanged during the write.
                       self->timer_.expires_after(self->behaviour_.delay);
                       self->timer_.async_wait([self](const error_code&) { self->Echo(); });
                     });
  }

  void Echo() {
    // Counted before sending, so a client that has its echo always finds it counted.
    connection_.stats().echoes.fetch_add(1);
    asio::async_write(socket_, asio::buffer(probe_),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        if (error) return;
                        // Counts this connection's echoes, unlike the shared stats. With dropAfter
                        // 2 the second echo is written in full before the close; 0 never matches,
                        // as the count is at least 1 here.
                        if (++self->echoes_ == self->behaviour_.dropAfter) {
                          error_code ignored;
                          self->socket_.close(ignored);
                          return;
                        }
                        self->Read();
                      });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  PeerBehaviour behaviour_;
  OpenConnection connection_;
  int echoes_ = 0;
  std::array<char, kProbeBytes> probe_{};
};

}  // namespace

TcpEchoPeer::TcpEchoPeer(PeerBehaviour behaviour) : behaviour_(behaviour) {}

TcpEchoPeer::~TcpEchoPeer() { Stop(); }

base::Status TcpEchoPeer::Start() {
  return loop_.Serve([this](tcp::socket socket) {
    std::make_shared<EchoSession>(std::move(socket), behaviour_, stats_)->Start();
  });
}

void TcpEchoPeer::Stop() { loop_.Stop(); }

}  // namespace devserver
