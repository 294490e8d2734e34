// The web service: its listener and the bound on connections still sending their request, one
// io_context thread for all its connections, the clients' home and admission shared in shape
// with SSH.
#include "server/hosted/web/web_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange

#include <boost/asio.hpp>
#include <list>
#include <utility>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/host_port.h"
#include "base/posix.h"
#include "base/task.h"
#include "server/hosted/admission.h"
#include "server/hosted/home.h"
#include "server/hosted/web/web_session.h"

namespace brikal::server::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Connections open in all and from one address (page, assets and sessions alike; loopback,
// where a reverse proxy would be, exempt); past the first, the oldest still sending its
// request is dropped, past the second a newcomer is closed.
constexpr std::size_t kMaxConnections = 512;
constexpr int kMaxConnectionsPerAddress = 16;

}  // namespace

Result<std::string> WebListenAddress(const std::string& text) {
  return hosted::TCPListenAddress(text, kDefaultWebPort, "the web is");
}

class Service {
 public:
  ~Service() { Stop(); }

  static Result<std::unique_ptr<Service>> Start(const WebServer& cfg, IncomingQueue& queue, net::EventLoops& loops);
  void Stop();
  int Port() const { return port_; }

 private:
  Service(const WebServer& cfg, std::unique_ptr<hosted::Home> home)
      : home_(std::move(home)),
        admission_("web", {.sessions = cfg.MaxSessions, .perAddress = kMaxSessionsPerAddress}, home_->Ctx().log) {
    shared_.ctx = &home_->Ctx();
    shared_.admission = &admission_;
  }

  void accept();
  void admit(tcp::socket sock);
  void closeAll();

  std::unique_ptr<hosted::Home> home_;  // goes in Stop, once every session has ended
  hosted::Admission admission_;
  Shared shared_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer backoff_{io_};
  // Touched on the io thread only.
  std::list<std::pair<std::string, std::weak_ptr<Connection>>> open_;  // host, connection; oldest first
  int port_ = 0;
  bool stopped_ = false;
  Task runner_;
};

Result<std::unique_ptr<Service>> Service::Start(const WebServer& cfg, IncomingQueue& queue, net::EventLoops& loops) {
  auto address = WebListenAddress(cfg.ListenAddress);
  if (!address) return address.error();
  const HostPort hp = SplitHostPort(*address);
  if (!ParsePort(hp.port)) return Error::Failed("listen on " + *address, "invalid port");
  auto logFn = [logger = cfg.Logger](const std::string& line) {
    if (logger) logger->Send(line);
  };
  auto home = hosted::Home::Start("web", cfg.BrikalBinary, cfg.ClientSocket, cfg.timing, logFn, queue, loops);
  if (!home) return home.error();
  std::unique_ptr<Service> s(new Service(cfg, std::move(home.value())));

  const bool any = hp.host.empty() || hp.host == "*";
  auto fd = ListenStream(any ? nullptr : hp.host.c_str(), hp.port, AF_UNSPEC, 128);
  if (!fd) return Error::Failed("listen on " + *address, fd.error().message);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(&ss), &len);
  s->port_ = LocalPort(*fd);
  boost::system::error_code ec;
  s->acceptor_.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), *fd, ec);
  if (ec) {
    ::close(*fd);
    return Error::Failed("listen on " + *address, ec.message());
  }
  s->home_->Ctx().log("web service on " + EscapeControls(*address) + " (port " + std::to_string(s->port_) +
                      ") runs " + EscapeControls(s->home_->Ctx().client) + ", at most " +
                      std::to_string(cfg.MaxSessions) + " sessions, " + std::to_string(kMaxSessionsPerAddress) +
                      " per address");
  Service* raw = s.get();
  raw->accept();
  auto task = Task::Start([raw](const StopToken&) {
    raw->io_.run();
    if (!raw->stopped_) fatal("the web service's loop ended on its own");
  });
  if (!task) return Error::Failed("start the web service", task.error().message);
  s->runner_ = std::move(task.value());
  return s;
}

void Service::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {  // out of descriptors or memory: try again shortly
      backoff_.expires_after(std::chrono::milliseconds(100));
      backoff_.async_wait([this](boost::system::error_code e) {
        if (!e) accept();
      });
      return;
    }
    admit(std::move(sock));
    accept();
  });
}

void Service::admit(tcp::socket sock) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getpeername(sock.native_handle(), reinterpret_cast<sockaddr*>(&ss), &len);
  hosted::Peer peer = hosted::PeerOf(&ss, len);
  int mine = 0;
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second.expired()) {
      it = open_.erase(it);
      continue;
    }
    if (it->first == peer.host) ++mine;
    ++it;
  }
  // A reverse proxy on this machine brings everyone from its own address: sessions are then
  // counted by the address it forwards.
  const bool proxy = peer.host.rfind("127.", 0) == 0 || peer.host == "::1";
  if (mine >= kMaxConnectionsPerAddress && !proxy) {
    admission_.Refused(peer.host, peer.text, std::to_string(mine) + " connections from " + peer.host + " already");
    return;  // the socket closes as it goes
  }
  if (open_.size() >= kMaxConnections) {  // the oldest still sending has had the most time
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      auto c = it->second.lock();
      if (c && Reading(*c)) {
        Close(c);
        open_.erase(it);
        break;
      }
    }
  }
  hosted::TuneSocket(sock.native_handle());
  std::string host = peer.host;
  open_.emplace_back(std::move(host), Serve(shared_, std::move(sock), std::move(peer)));
}

// On the io thread: nothing new is accepted and every connection closes; sessions hang up
// their clients and reap them within the grace, after which the loop runs out of work.
void Service::closeAll() {
  stopped_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  backoff_.cancel();
  for (auto& [host, w] : open_) {
    if (auto c = w.lock()) Close(c);
  }
  open_.clear();
  // Whatever still waits then (a socket's own timers) is dropped; a client not yet reaped is
  // reaped as its connection is destroyed with the loop.
  backoff_.expires_after(home_->Ctx().timing.hangupGrace + std::chrono::seconds(1));
  backoff_.async_wait([this](boost::system::error_code) { io_.stop(); });
}

void Service::Stop() {
  if (!home_) return;
  if (runner_.Joinable()) {
    asio::post(io_, [this] { closeAll(); });
    runner_.Join();
  }
  home_->Stop();
  home_.reset();
}

// --- The record ------------------------------------------------------------------------------

WebServer::WebServer() = default;
WebServer::WebServer(WebServer&&) noexcept = default;
WebServer::~WebServer() { Shutdown("destroyed"); }

Status WebServer::Start(IncomingQueue& queue, net::EventLoops& loops) {
  if (ListenAddress.empty() || service_) return {};
  auto s = Service::Start(*this, queue, loops);
  if (!s) return s.error();
  service_ = std::move(s.value());
  return {};
}

void WebServer::Host(IncomingQueue& queue, net::EventLoops& loops) {
  if (Status st = Start(queue, loops); !st) fatal(st.error().message);
}

void WebServer::Shutdown(const std::string&) {
  if (service_) service_->Stop();
}

int WebServer::Port() const { return service_ ? service_->Port() : 0; }

}  // namespace brikal::server::web
