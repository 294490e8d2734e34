// One HTTP request and its answer on Boost.Beast, for the diagnostics and the web service
// alike: the request head read whole within a size and a time bound (no bodies), refused here
// when it is late, too big, malformed, carries a body or asks anything but GET and HEAD; the
// answer written within a deadline; after an error answer the rest of the request read and
// dropped (bounded), so that closing does not reset the connection under the answer.
#pragma once

#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brikal::http {

struct Limits {
  std::size_t maxHead = 64 * 1024;            // the request line and headers
  std::chrono::steady_clock::duration readTime = std::chrono::seconds(5);   // for the whole head
  std::chrono::steady_clock::duration writeTime = std::chrono::seconds(10);  // for the answer
  std::size_t maxDrain = 1024 * 1024;         // read and dropped after an error answer
  std::chrono::steady_clock::duration drainTime = std::chrono::seconds(2);
  std::string noBody = "no request body here\n";  // the 413 answer's text
};

struct Reply {
  int status = 200;
  std::string type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides type, length and close
};

Reply Plain(int status, std::string text);

// The value of name in a query string ("a=1&b=%32"), percent-decoded ("+" is a space); empty
// for a bare name, nothing when absent.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);

using Request = boost::beast::http::request<boost::beast::http::empty_body>;

// One connection's request and answer. It keeps itself alive while an operation is pending;
// everything runs on the socket's executor.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(boost::asio::ip::tcp::socket sock, Limits limits);

  // Reads the head; onRequest runs once with an acceptable one (GET or HEAD, no body), which
  // it answers (now or later) or takes the socket from. Everything else is answered here.
  // owner, if given, is kept until Close: the record this exchange serves.
  void Start(std::function<void(Exchange&)> onRequest, std::shared_ptr<void> owner = nullptr);
  // Answers once, then closes; with drain the rest of the request is read first.
  void Answer(const Reply& r, bool drain = false);
  // Closes the socket (if still here) and lets the owner go.
  void Close();
  bool Reading() const { return reading_; }

  const Request& Head() const { return parser_.get(); }
  std::string_view Path() const;
  std::string_view Query() const;
  // The socket, to be moved out for an upgrade (this exchange is then done).
  boost::asio::ip::tcp::socket& Socket() { return sock_; }
  // Free once the head is read: an answer given later (a profile's length) waits on it.
  boost::asio::steady_timer& Timer() { return timer_; }

 private:
  void onHead(boost::beast::error_code ec, std::function<void(Exchange&)>& onRequest);
  void drain();

  boost::asio::ip::tcp::socket sock_;
  boost::asio::steady_timer timer_;  // the read, write or drain deadline
  const Limits limits_;
  std::shared_ptr<void> owner_;
  boost::beast::flat_buffer buf_;
  boost::beast::http::request_parser<boost::beast::http::empty_body> parser_;
  boost::beast::http::response<boost::beast::http::string_body> res_;
  bool reading_ = true;
  bool timedOut_ = false;
  bool head_ = false;  // a HEAD request: headers only
  std::size_t drained_ = 0;
  char scratch_[4096];
};

}  // namespace brikal::http
