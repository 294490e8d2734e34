// The server's parts, their start and their stop; the server log.
#include "server/server.h"

namespace brikal::server {

Server::Server(int logLevel, net::Executors exec, const Timing& timing)
    : loops_(exec.loops),
      timing_(timing),
      logLevel_(logLevel),
      created_(std::chrono::system_clock::now()),
      lobby_(exec.timers, logLevel, timing, [this](const std::string& line) { Log(line); }),
      handshake_(lobby_, *this, timing, logLevel),
      admission_(exec.loops, timing.conn, [this](const std::string& line) { Log(line); },
                 timing.limits.connectionsPerAddress) {}

std::unique_ptr<Server> Server::NewServer(std::vector<std::shared_ptr<ServerInterface>> hosts, int logLevel,
                                          net::Executors exec, const Timing& timing) {
  std::unique_ptr<Server> s(new Server(logLevel, exec, timing));
  // What the loops' connections hold together; a pass that closes some is logged.
  exec.loops.Budget().SetLog([raw = s.get()](const std::string& line) { raw->Log(line); });
  s->handshake_.Start(s->admission_.Incoming());
  s->admission_.Host(std::move(hosts));
  return s;
}

Server::~Server() { Stop(); }

void Server::Stop() {
  if (stopped_.exchange(true)) return;
  loops_.Budget().SetLog(nullptr);  // the loops may outlive the server
  admission_.Stop();   // closes the queue: the handshake's task drains it and ends
  handshake_.Stop();   // then every connection it took in ends
  lobby_.Stop();       // then every game
}

void Server::SetLogger(std::shared_ptr<LogLines> logger) {
  MutexLock lock(loggerMu_);
  logger_ = std::move(logger);
}

std::shared_ptr<LogLines> Server::Logger() const {
  MutexLock lock(loggerMu_);
  return logger_;
}

std::string Server::RefuseConnection(const std::string& address) {
  Gate* gate = gate_.load();
  return gate ? gate->RefuseConnection(address) : std::string();
}

LobbyView::Admittance Server::Admit(const std::string& address, const std::string& nickname) {
  Gate* gate = gate_.load();
  return gate ? gate->Admit(address, nickname) : Admittance{};
}

std::string Server::ListingNotice() {
  Gate* gate = gate_.load();
  return gate ? gate->ListingNotice() : std::string();
}

void Server::Log(const std::string& line) {
  if (auto l = Logger()) l->Post(line);
}

ServerFigures Server::Figures() {
  const Lobby::Counts c = lobby_.Count();
  return {c.games, c.players, handshake_.OpenConnections()};
}

wire::CommandPtr Server::StatsReply() {
  const ServerFigures f = Figures();
  auto reply = std::make_shared<wire::GameCommandStats>();
  reply->Created = wire::WireTime::Local(created_);
  reply->Players = f.players;
  reply->Games = f.games;
  return reply;
}

}  // namespace brikal::server
