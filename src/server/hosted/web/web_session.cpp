// A web connection: the request head read within its bounds, the page and its assets, the
// WebSocket upgrade (same origin only), and the hosted session over it. Everything runs on the
// service's one io_context thread and nothing waits on a peer: the screen is read from the
// terminal only while less than a bounded amount waits for the browser, keys wait only while
// the terminal is full (the socket is not read meanwhile), and a browser that takes nothing
// for the write deadline is closed.
#include "server/hosted/web/web_session.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/escape.h"
#include "game/player.h"
#include "http/exchange.h"
#include "server/hosted/web/assets.h"

namespace brikal::server::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxHead = 16 * 1024;     // a request head: the page asks nothing bigger
constexpr std::size_t kMaxMessage = 16 * 1024;  // a message from the page: keys or a size
constexpr std::size_t kReadChunk = 64 * 1024;   // screen bytes read at once
constexpr auto kIdle = 60s;                      // no frame nor pong for this long: closed

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

int Cells(std::string_view text, int fallback) {
  int n = 0;
  if (text.empty() || text.size() > 5) return fallback;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The bounds of a request: the handshake's time to arrive, the write deadline to be answered;
// after an error answer at most 256 KiB more is read and dropped, for at most 1 s.
http::Limits RequestLimits(const hosted::Context& ctx) {
  http::Limits l;
  l.maxHead = kMaxHead;
  l.readTime = ctx.timing.handshake;
  l.writeTime = ctx.timing.writeDeadline;
  l.maxDrain = 256 * 1024;
  l.drainTime = 1s;
  return l;
}

// An answer with the page's headers: it runs only its own scripts (the terminal sets styles
// of its own), talks only to its own host and is never framed.
http::Reply PageReply(int status, std::string_view type, std::string body) {
  http::Reply r;
  r.status = status;
  r.type = std::string(type);
  r.body = std::move(body);
  r.headers = {{"Cache-Control", "no-cache"},
               {"Content-Security-Policy",
                "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'; "
                "base-uri 'none'; form-action 'self'"},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"}};
  return r;
}

bool Loopback(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }

// The player's address: the peer's, or behind a reverse proxy on this machine the last one of
// X-Forwarded-For (the one the proxy itself saw; what the player wrote before it is ignored).
std::string PlayerAddress(const std::string& peer, std::string_view forwarded) {
  if (!Loopback(peer) || forwarded.empty()) return peer;
  const auto comma = forwarded.rfind(',');
  std::string_view last = comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1);
  while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  const bool plain = !last.empty() && last.size() <= 45 &&
                     last.find_first_not_of("0123456789abcdefABCDEF.:") == std::string_view::npos;
  return plain ? std::string(last) : peer;
}

// A page's own origin: its scheme and the Host it asked.
bool SameOrigin(std::string_view origin, std::string_view host) {
  if (origin.empty() || host.empty()) return false;
  const std::string o = Lower(origin), h = Lower(host);
  return o == "http://" + h || o == "https://" + h;
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Shared& shared, tcp::socket sock, hosted::Peer peer)
      : shared_(shared), ctx_(*shared.ctx), peer_(std::move(peer)),
        http_(std::make_shared<http::Exchange>(std::move(sock), RequestLimits(ctx_))),
        timer_(http_->Socket().get_executor()), retry_(http_->Socket().get_executor()), who_(peer_.text) {}

  void Start();
  void Close();
  bool Reading() const { return http_ && http_->Reading(); }

 private:
  using Self = std::shared_ptr<Connection>;

  void onRequest();
  void answer(int status, std::string_view type, std::string body);
  void upgrade();
  void onAccepted(beast::error_code ec);

  void watchScreen();
  void onScreen();
  void send();
  void readKeys();
  void onMessage(beast::error_code ec);
  void takeKeys();
  void watchExit();
  void finish(const std::string& reason);
  void reap();
  void log(const std::string& what) const {
    if (ctx_.log) ctx_.log("web session of " + nick_ + " from " + who_ + " " + what);
  }

  Shared& shared_;
  const hosted::Context& ctx_;
  const hosted::Peer peer_;
  std::shared_ptr<http::Exchange> http_;  // the request, until the WebSocket is accepted
  asio::steady_timer timer_;  // the write's deadline
  asio::steady_timer retry_;  // keys waiting for room in the terminal; the hang-up's grace

  // The session, once upgraded.
  std::optional<websocket::stream<tcp::socket>> ws_;
  std::unique_ptr<hosted::Admission::Ticket> ticket_;
  std::unique_ptr<hosted::Terminal> term_;
  std::optional<asio::posix::stream_descriptor> screen_, exit_;
  std::string nick_;
  std::string who_;  // the peer for the log, with the player's address behind a proxy
  int cols_ = 80, rows_ = 24;
  std::string queued_, sending_;  // screen bytes for the browser, and those being written
  bool writing_ = false;
  bool watching_ = false;
  bool screenDone_ = false;
  bool exited_ = false;
  bool closing_ = false;
  bool reaped_ = false;
  std::string keys_;  // of the last message, while the terminal has no room
  beast::flat_buffer in_;
  Clock::time_point started_{};
  std::string reason_;
};

void Connection::Start() {
  auto self = shared_from_this();
  http_->Start([self](http::Exchange&) { self->onRequest(); }, self);
}

void Connection::onRequest() {
  const std::string_view path = http_->Path();
  if (path == "/ws") return upgrade();
  if (const Asset* a = FindAsset(path)) return answer(200, a->type, std::string(a->body));
  answer(404, "text/plain", "not found\n");
}

void Connection::answer(int status, std::string_view type, std::string body) {
  http_->Answer(PageReply(status, type, std::move(body)));
}

// The upgrade: a WebSocket request from the page's own origin, within the limits.
void Connection::upgrade() {
  const http::Request& req = http_->Head();
  if (!websocket::is_upgrade(req)) return answer(426, "text/plain", "a WebSocket is served here\n");
  if (!SameOrigin(View(req[bhttp::field::origin]), View(req[bhttp::field::host]))) {
    if (ctx_.log) ctx_.log("web refused " + peer_.text + ": origin \"" + EscapeControls(std::string(View(req[bhttp::field::origin])).substr(0, 64)) + "\"");
    return answer(403, "text/plain", "only the game's own page may connect\n");
  }
  auto self = shared_from_this();
  std::weak_ptr<Connection> weak = self;
  auto ex = http_->Socket().get_executor();
  const std::string player = PlayerAddress(peer_.host, View(req["X-Forwarded-For"]));
  who_ = player == peer_.host ? peer_.text : player + " via " + peer_.text;
  ticket_ = shared_.admission->Arrive(player, who_, [weak, ex] {
    asio::post(ex, [weak] {
      if (auto c = weak.lock()) c->Close();
    });
  });
  if (!ticket_ || !ticket_->Promote()) return answer(503, "text/plain", "the game is full, try again later\n");
  const std::string_view query = http_->Query();
  nick_ = game::Nickname(http::QueryValue(query, "nick").value_or(""));
  cols_ = Cells(http::QueryValue(query, "cols").value_or(""), 80);
  rows_ = Cells(http::QueryValue(query, "rows").value_or(""), 24);
  ws_.emplace(std::move(http_->Socket()));
  websocket::stream_base::timeout t{};
  t.handshake_timeout = ctx_.timing.handshake;
  t.idle_timeout = kIdle;  // pings at half of it: a half-open socket is noticed
  t.keep_alive_pings = true;
  ws_->set_option(t);
  ws_->read_message_max(kMaxMessage);
  ws_->binary(true);
  ws_->async_accept(req, [self](beast::error_code ec) { self->onAccepted(ec); });
}

void Connection::onAccepted(beast::error_code ec) {
  http_->Close();  // its socket is the WebSocket's now; the request is no longer needed
  http_.reset();
  if (ec) return Close();
  auto t = hosted::Terminal::Open("xterm-256color", cols_, rows_);
  Status st = t ? t.value()->Start(ctx_, nick_, ticket_ ? ticket_->Host() : std::string()) : Status(t.error());
  if (!st) {
    if (ctx_.log) ctx_.log("web session from " + peer_.text + ": " + st.error().message);
    if (t && t.value()->Started()) term_ = std::move(t.value());
    return finish("the game could not start");
  }
  term_ = std::move(t.value());
  started_ = Clock::now();
  log("started");
  screen_.emplace(ws_->get_executor(), ::dup(term_->Master()));
  exit_.emplace(ws_->get_executor(), ::dup(term_->ExitFd()));
  watchScreen();
  watchExit();
  readKeys();
}

// --- Screen out ------------------------------------------------------------------------------

void Connection::watchScreen() {
  if (watching_ || screenDone_ || closing_ || queued_.size() + sending_.size() >= hosted::kMaxOutput) return;
  watching_ = true;
  screen_->async_wait(asio::posix::stream_descriptor::wait_read,
                      [self = shared_from_this()](beast::error_code ec) {
                        self->watching_ = false;
                        if (!ec) self->onScreen();
                      });
}

void Connection::onScreen() {
  if (closing_ || term_ == nullptr) return;
  char buf[kReadChunk];
  while (queued_.size() + sending_.size() < hosted::kMaxOutput) {
    const long n = term_->Read(buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      screenDone_ = true;
      break;
    }
    queued_.append(buf, static_cast<std::size_t>(n));
  }
  send();
  watchScreen();
  if (screenDone_ && exited_ && !writing_) finish("");
}

void Connection::send() {
  if (writing_ || queued_.empty() || closing_) return;
  writing_ = true;
  sending_.swap(queued_);
  timer_.expires_after(ctx_.timing.writeDeadline);
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || !self->writing_) return;
    self->log("closed: took no output for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                                   self->ctx_.timing.writeDeadline)
                                                                   .count()) +
              "s");
    self->Close();
  });
  ws_->async_write(asio::buffer(sending_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->writing_ = false;
    self->sending_.clear();
    self->timer_.cancel();
    if (ec) return self->finish("");
    self->send();
    self->watchScreen();
    if (self->screenDone_ && self->exited_ && !self->writing_) self->finish("");
  });
}

// --- Keys and sizes in -----------------------------------------------------------------------

void Connection::readKeys() {
  if (closing_) return;
  ws_->async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onMessage(ec); });
}

// "k" and keys, or "r" and "COLS,ROWS"; anything else is ignored.
void Connection::onMessage(beast::error_code ec) {
  if (ec) return finish("");  // closed by the page, too big, or gone quiet
  const std::string msg = beast::buffers_to_string(in_.data());
  in_.consume(in_.size());
  if (!msg.empty() && msg[0] == 'k') {
    keys_ = msg.substr(1);
    return takeKeys();
  }
  if (!msg.empty() && msg[0] == 'r') {
    const auto comma = msg.find(',');
    if (comma != std::string::npos) {
      const int cols = Cells(std::string_view(msg).substr(1, comma - 1), 0);
      const int rows = Cells(std::string_view(msg).substr(comma + 1), 0);
      if (cols > 0 && rows > 0) (void)term_->Resize(cols, rows);  // fails only once the client is gone
    }
  }
  readKeys();
}

// The socket is read again only once the terminal took the last message's keys.
void Connection::takeKeys() {
  if (closing_) return;
  const std::size_t took = term_->Input(keys_);
  keys_.erase(0, took);
  if (keys_.empty()) return readKeys();
  retry_.expires_after(20ms);
  retry_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->term_->Flush();
    self->takeKeys();
  });
}

// --- The end ---------------------------------------------------------------------------------

void Connection::watchExit() {
  exit_->async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closing_) return;  // a hang-up of ours is reaped by finish
    self->exited_ = true;
    self->onScreen();  // the last of the screen, then the end
    if (!self->closing_) {
      // A client whose terminal stays open past its exit (a child of its own) is not waited on.
      self->retry_.expires_after(1s);
      self->retry_.async_wait([self](beast::error_code e) {
        if (!e) self->finish("");
      });
    }
  });
}

// Ends the session: the client is hung up (if still running) and reaped after a grace, and the
// page is told why with the close.
void Connection::finish(const std::string& reason) {
  if (closing_) return;
  closing_ = true;
  retry_.cancel();
  timer_.cancel();
  if (term_ == nullptr) return Close();
  if (!exited_) term_->HangUp();
  beast::error_code e;
  if (screen_) screen_->close(e);  // our copy of the terminal goes too, so it hangs up
  auto self = shared_from_this();
  retry_.expires_after(exited_ ? 0s : ctx_.timing.hangupGrace);
  exit_->async_wait(asio::posix::stream_descriptor::wait_read, [self](beast::error_code) { self->reap(); });
  retry_.async_wait([self](beast::error_code) { self->reap(); });
  reason_ = reason;
}

void Connection::reap() {
  if (reaped_) return;
  reaped_ = true;
  beast::error_code e;
  exit_->cancel(e);
  retry_.cancel();
  const bool exited = exited_;
  const int status = term_->End(0s);  // exited, or killed now after its grace
  const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
  log("ended after " + std::to_string(lasted) + "s: " +
      (exited ? hosted::EndText(status) : "the WebSocket closed"));
  std::string why = reason_.empty() && exited ? hosted::EndText(status) : reason_;
  if (ws_ && ws_->is_open()) {
    websocket::close_reason r(websocket::close_code::normal, why.substr(0, 120));
    ws_->async_close(r, [self = shared_from_this()](beast::error_code) { self->Close(); });
    timer_.expires_after(2s);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Close();
    });
    return;
  }
  Close();
}

void Connection::Close() {
  beast::error_code e;
  timer_.cancel();
  if (ws_) beast::get_lowest_layer(*ws_).close(e);
  if (http_) http_->Close();
  if (screen_) screen_->close(e);
  if (term_ != nullptr && !reaped_) {
    if (!closing_) {
      closing_ = true;
      if (!exited_) term_->HangUp();
      retry_.cancel();
      retry_.expires_after(exited_ ? 0s : ctx_.timing.hangupGrace);
      auto self = shared_from_this();
      exit_->async_wait(asio::posix::stream_descriptor::wait_read, [self](beast::error_code) { self->reap(); });
      retry_.async_wait([self](beast::error_code) { self->reap(); });
    }
    return;
  }
  retry_.cancel();
  if (exit_) exit_->close(e);
  ticket_.reset();
}

std::weak_ptr<Connection> Serve(Shared& shared, tcp::socket sock, hosted::Peer peer) {
  auto c = std::make_shared<Connection>(shared, std::move(sock), std::move(peer));
  c->Start();
  return c;
}

void Close(const std::shared_ptr<Connection>& c) { c->Close(); }

bool Reading(const Connection& c) { return c.Reading(); }

}  // namespace brikal::server::web
