// An HTTP request and its answer: the bounds on reading, the refusals, the bounded drain.
#include "http/exchange.h"

#include <boost/beast/core.hpp>

namespace brikal::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Carries one connection from request head to close. Start races the read against a deadline;
// onHead then either refuses the request through Answer or hands it to the caller's function.
// Answer writes under a new deadline and closes, in some refusals after a bounded drain. One timer
// serves these stages in turn, and each pending handler holds a shared pointer to the exchange.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41+b" gives "A b". A "%" without two hex digits after it is kept as it stands, so "%4" stays
// "%4".
std::string Decode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && Hex(v[i + 1]) >= 0 && Hex(v[i + 2]) >= 0) {
      out += static_cast<char>(Hex(v[i + 1]) * 16 + Hex(v[i + 2]));
      i += 2;
    } else {
      out += v[i] == '+' ? ' ' : v[i];
    }
  }
  return out;
}

}  // namespace

Reply Plain(int status, std::string text) {
  Reply r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

// Takes one pair off the front per round, and the first match wins. Names are compared undecoded;
// only the value goes through Decode.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// The initialisers rely on the order of declaration: the timer takes its executor from the socket
// already moved in, and the buffer its cap from limits_.
Exchange::Exchange(tcp::socket sock, Limits limits)
    : sock_(std::move(sock)), timer_(sock_.get_executor()), limits_(std::move(limits)),
      buf_(limits_.maxHead + 4096) {}

void Exchange::Start(std::function<void(Exchange&)> onRequest, std::shared_ptr<void> owner) {
  owner_ = std::move(owner);
  parser_.header_limit(static_cast<std::uint32_t>(limits_.maxHead));
  timer_.expires_after(limits_.readTime);
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // An expired wait may already be queued when onHead cancels the timer; without the test of
    // reading_ it would cancel the answer's write.
    if (ec || !self->reading_) return;
    self->timedOut_ = true;
    beast::error_code e;
    self->sock_.cancel(e);
  });
  bhttp::async_read_header(sock_, buf_, parser_,
                           [self = shared_from_this(), on = std::move(onRequest)](beast::error_code ec,
                                                                                  std::size_t) mutable {
                             self->onHead(ec, on);
                           });
}

void Exchange::onHead(beast::error_code ec, std::function<void(Exchange&)>& onRequest) {
  reading_ = false;
  timer_.cancel();
  // Must come before the test for operation_aborted below: the deadline cancels the read with that
  // very code, and the client would get no 408.
  if (timedOut_) return Answer(Plain(408, "request not received in time\n"));
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return Answer(Plain(431, "request too large\n"), true);
  }
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::operation_aborted) {
    return Close();
  }
  if (ec) return Answer(Plain(400, "bad request\n"), true);
  // A declared length of 0 passes as no body.
  if (parser_.chunked() || (parser_.content_length() && *parser_.content_length() > 0)) {
    return Answer(Plain(413, limits_.noBody), true);
  }
  const auto method = parser_.get().method();
  if (method != bhttp::verb::get && method != bhttp::verb::head) {
    return Answer(Plain(405, "method not allowed\n"), true);
  }
  head_ = method == bhttp::verb::head;
  onRequest(*this);
}

// For "/a?b=1" this is "/a" and Query gives "b=1". Both are views into the parser's request, valid
// only while the exchange lives.
std::string_view Exchange::Path() const {
  const auto target = parser_.get().target();
  const std::string_view t(target.data(), target.size());
  return t.substr(0, t.find('?'));
}

std::string_view Exchange::Query() const {
  const auto target = parser_.get().target();
  const std::string_view t(target.data(), target.size());
  const auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

void Exchange::Answer(const Reply& r, bool drain) {
  // Also covers a socket that was moved out.
  if (!sock_.is_open()) return;
  res_ = {};
  res_.version(11);
  res_.result(static_cast<unsigned>(r.status));
  res_.set(bhttp::field::content_type, r.type);
  res_.set(bhttp::field::connection, "close");
  for (const auto& [name, value] : r.headers) res_.set(name, value);
  // A HEAD answer carries the length of the body it leaves out.
  res_.content_length(r.body.size());
  if (!head_) res_.body() = r.body;
  // Setting a new expiry cancels a wait still pending; its handler gets an error and does nothing.
  timer_.expires_after(limits_.writeTime);
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->Close();
  });
  // The serializer refers to res_, a member, and is itself kept by the write's handler, so both
  // outlast the write.
  auto sr = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(res_);
  bhttp::async_write(sock_, *sr, [self = shared_from_this(), sr, drain](beast::error_code ec, std::size_t) {
    if (ec || !drain) return self->Close();
    beast::error_code e;
    // Ends only the sending side: the client sees the answer complete while its remaining bytes
    // can still be read.
    self->sock_.shutdown(tcp::socket::shutdown_send, e);
    self->timer_.expires_after(self->limits_.drainTime);
    self->timer_.async_wait([self](beast::error_code e2) {
      if (!e2) self->Close();
    });
    self->drain();
  });
}

// Reads and drops what the client still sends, until it closes or the bound is reached.
void Exchange::drain() {
  sock_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->drained_ += n;
    // Checked after each read, so the total can pass the bound by up to 4095 bytes.
    if (ec || self->drained_ >= self->limits_.maxDrain) return self->Close();
    self->drain();
  });
}

// May run more than once, as when a deadline closes the socket and the aborted write then ends
// here too; errors are ignored.
void Exchange::Close() {
  beast::error_code ec;
  sock_.close(ec);
  timer_.cancel();
  owner_.reset();
}

}  // namespace brikal::http
