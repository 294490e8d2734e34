// The operator's commands, bans at join, the message of the day and the drain.
#include "server/operator.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/escape.h"
#include "game/game.h"
#include "server/hosted_clients.h"
#include "server/server_metrics.h"

namespace brikal::server {

namespace {

using Clock = std::chrono::steady_clock;

// The first word of text, and the rest without the spaces between.
std::pair<std::string, std::string> Word(const std::string& text) {
  // Inner and trailing spaces of the rest survive. "kick  bob  too loud" gives "kick" and "bob
  // too loud", and a second pass over that rest gives "bob" and "too loud", which is how Run peels
  // off one argument at a time.
  const auto start = text.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const auto end = text.find(' ', start);
  if (end == std::string::npos) return {text.substr(start), {}};
  const auto rest = text.find_first_not_of(' ', end);
  return {text.substr(start, end - start), rest == std::string::npos ? "" : text.substr(rest)};
}

// The closing newline belongs to the answer. Callers that log an answer instead of sending it cut
// off that last character.
std::string Error(const std::string& why) { return "error: " + why + "\n"; }

std::string ReadFile(const std::string& path, bool& ok) {
  std::ifstream in(path);
  // ok tells a file that could not be opened from an empty one, as both give an empty string.
  ok = bool(in);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A seat found by the operator, in its game.
struct Found {
  // The shared pointer keeps the room alive once its lock is let go. The seat is not held, only
  // its ID, so whoever acts on a Found must lock the game and look the seat up again.
  RoomPtr room;
  int64_t id = 0;
};

// PLAYER: an ID (when one game only has it) or a nickname (every player of that name).
std::vector<Found> FindPlayers(Server& server, const std::string& who, std::string& why) {
  std::vector<Found> found;
  // A word of digits alone is compared with IDs only, so a player whose nickname is "123" is not
  // found by that name.
  const bool numeric = !who.empty() && who.find_first_not_of("0123456789") == std::string::npos;
  for (const RoomPtr& room : server.Rooms()) {
    game::Game::Locked lock(*room->game);
    for (const SeatPtr& s : room->SeatsL()) {
      if (numeric ? std::to_string(s->player->ID) == who : s->player->Name == who) found.push_back({room, s->player->ID});
    }
  }
  if (found.empty()) why = "no player " + who;
  // An ID can occur in more than one game, so it is refused when ambiguous. Clearing the list is
  // what makes callers fail, since they test found and not why.
  if (numeric && found.size() > 1) {
    why = "player ID " + who + " is in several games: name the player";
    found.clear();
  }
  return found;
}

std::string Seconds(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

Operator::Operator(Server& server, Settings settings) : server_(server), settings_(std::move(settings)) {
  // Bans and the message of the day are loaded here by the same code as the reload command. A
  // problem is logged and construction goes on.
  const std::string r = reload();
  if (r != "ok\n") server_.Log("admin: " + r.substr(0, r.size() - 1));
}

std::string Operator::Run(const std::string& line) {
  const auto [cmd, args] = Word(line);
  // Both splits are made up front for every command. "say" takes args and not first and rest, so
  // its text keeps its spacing.
  const auto [first, rest] = Word(args);
  if (cmd == "players") return players();
  if (cmd == "games") return games();
  if (cmd == "bans") {
    std::string out;
    const auto now = WallClock::now();
    for (const Bans::Ban& b : bans_.List(now)) {
      // A zero end time marks a ban without an end on the clock. It has to be tested first,
      // because subtracting now from it would give a large negative number of seconds.
      const std::string left = b.until == WallClock::time_point{}
                                   ? "until the server stops"
                                   : std::to_string(std::chrono::duration_cast<std::chrono::seconds>(b.until - now).count()) + "s left";
      out += EscapeControls(b.target) + " " + left + (b.reason.empty() ? "" : " " + EscapeControls(b.reason)) + "\n";
    }
    return out + "ok\n";
  }
  if (cmd == "kick" && !first.empty()) return kick(first, rest.empty() ? "Removed by the operator" : rest);
  if (cmd == "ban" && !first.empty()) {
    const auto [duration, reason] = Word(rest);
    return ban(first, duration, reason);
  }
  // Anything after the target makes this test fail, and the line then ends at the general error at
  // the bottom, as a command with a missing argument does.
  if (cmd == "unban" && !first.empty() && rest.empty()) {
    if (!bans_.Remove(first)) return Error("no ban on " + EscapeControls(first));
    saveBans();
    server_.Log("admin: unbanned " + EscapeControls(first));
    return "ok\n";
  }
  if (cmd == "mute" && !first.empty()) return mute(first, rest, true);
  if (cmd == "unmute" && !first.empty() && rest.empty()) return mute(first, "0", false);
  if (cmd == "say" && !args.empty()) return say(args);
  if (cmd == "drain" && !first.empty()) {
    // At most six digits, so 999999 is the largest value and std::stoll below can neither throw
    // nor overflow. A sign fails the digit test, so "-5" is refused.
    const bool digits = first.find_first_not_of("0123456789") == std::string::npos && first.size() <= 6;
    if (!digits) return Error("bad seconds \"" + EscapeControls(first) + "\"");
    server_.Log("admin: drain in " + first + " seconds" + (rest.empty() ? "" : ": " + EscapeControls(rest)));
    StartDrain(std::stoll(first), rest);
    return "ok\n";
  }
  if (cmd == "reload" && args.empty()) {
    const std::string r = reload();
    server_.Log("admin: reloaded" + (r == "ok\n" ? std::string() : " (" + r.substr(0, r.size() - 1) + ")"));
    return r;
  }
  return Error(cmd.empty() ? "empty command" : "unknown command or missing argument: " + EscapeControls(line));
}

std::string Operator::players() {
  std::string out;
  const auto now = Clock::now();
  for (const RoomPtr& room : server_.Rooms()) {
    game::Game::Locked lock(*room->game);
    for (const SeatPtr& s : room->SeatsL()) {
      // One line a player, for example "12 Ann 3 web 95": player 12 in game 3, come by web, seated
      // for 95 seconds. The address follows the way in when there is one.
      out += std::to_string(s->player->ID) + " " + EscapeControls(s->player->Name) + " " + std::to_string(room->ID) +
             " " + (s->address.empty() ? s->via : s->via + " " + s->address) + " " + Seconds(now - s->since) + "\n";
    }
  }
  return out + "ok\n";
}

std::string Operator::games() {
  std::string out;
  for (const RoomPtr& room : server_.Rooms()) {
    game::Game::Locked lock(*room->game);
    out += std::to_string(room->ID) + " " + EscapeControls(room->Name) + " " + std::to_string(room->SeatsL().size()) +
           (room->game->Started ? " playing" : " waiting") + "\n";
  }
  return out + "ok\n";
}

std::string Operator::kick(const std::string& who, const std::string& reason) {
  std::string why;
  const std::vector<Found> found = FindPlayers(server_, who, why);
  // why may quote the operator's own word, so it is escaped before it goes into the answer.
  if (found.empty()) return Error(EscapeControls(why));
  for (const Found& f : found) {
    std::string name;
    {
      game::Game::Locked lock(*f.room->game);
      // FindPlayers has let go of the lock since, so the player may have left meanwhile. Such a
      // one is skipped, and the command still answers ok.
      const Seat* s = f.room->SeatL(f.id);
      if (!s) continue;
      // The name is copied while the lock is held, as the log line is written after both the lock
      // and the seat may be gone.
      name = s->player->Name;
      f.room->KickL(f.id, reason);
      counters::Kicked(counters::Kick::kOperator);
    }
    server_.Log("admin: kicked " + EscapeControls(name) + " (player " + std::to_string(f.id) + " of game " +
                std::to_string(f.room->ID) + "): " + EscapeControls(reason));
  }
  return "ok\n";
}

std::string Operator::ban(const std::string& target, const std::string& duration, const std::string& reason) {
  const auto length = ParseBanDuration(duration);
  if (!length) return Error(EscapeControls(length.error().message));
  // The ban is in force before the rooms are walked, so a join that Admit checks from here on is
  // refused while those already seated are being removed.
  if (Status st = bans_.Add(target, length.value(), reason, WallClock::now()); !st.ok()) return Error(EscapeControls(st.error().message));
  saveBans();
  server_.Log("admin: banned " + EscapeControls(target) + " for " + duration +
              (reason.empty() ? "" : ": " + EscapeControls(reason)));
  // Who matches now goes.
  const std::string told = "Banned: " + (reason.empty() ? std::string("by the operator") : reason);
  for (const RoomPtr& room : server_.Rooms()) {
    std::vector<std::string> gone;
    {
      game::Game::Locked lock(*room->game);
      // SeatsL returns a new vector of shared pointers, so KickL may take seats out of the room
      // without upsetting this loop.
      for (const SeatPtr& s : room->SeatsL()) {
        // The same test on address and nickname as Admit makes, so seated players are judged as
        // newcomers are.
        if (!bans_.Match(s->address, s->player->Name, WallClock::now())) continue;
        gone.push_back(s->player->Name);
        room->KickL(s->player->ID, told);
        counters::Kicked(counters::Kick::kBanned);
      }
    }
    for (const std::string& n : gone) server_.Log("admin: kicked banned " + EscapeControls(n) + " of game " + std::to_string(room->ID));
  }
  return "ok\n";
}

std::string Operator::mute(const std::string& who, const std::string& duration, bool on) {
  const auto length = ParseBanDuration(duration.empty() ? "x" : duration);
  if (!length) return Error(EscapeControls(length.error().message));
  std::string why;
  const std::vector<Found> found = FindPlayers(server_, who, why);
  if (found.empty()) return Error(EscapeControls(why));
  for (const Found& f : found) {
    game::Game::Locked lock(*f.room->game);
    Seat* s = f.room->SeatL(f.id);
    if (!s) continue;
    s->muteTold = false;
    // Unmuting sets the zero time and ignores the length. When muting, a length of 0 means no end,
    // and other lengths count from the room's own clock, which its timers supply, not from Clock.
    s->mutedUntil = !on ? game::TimePoint{} : length->count() == 0 ? game::TimePoint::max() : f.room->Now() + length.value();
  }
  server_.Log("admin: " + std::string(on ? "muted " : "unmuted ") + EscapeControls(who) + (on ? " for " + duration : ""));
  return "ok\n";
}

std::string Operator::say(const std::string& text) {
  notifyAll(text);
  server_.Log("admin: said " + EscapeControls(text));
  return "ok\n";
}

void Operator::notifyAll(const std::string& text) {
  auto m = std::make_shared<wire::GameCommandMessage>();
  m->Player = -1;
  m->Message = text;
  // One message object serves every room. Games are locked one after another, never two at once,
  // and callers holding mu_ let it go before they come here.
  for (const RoomPtr& room : server_.Rooms()) {
    game::Game::Locked lock(*room->game);
    room->WriteAllL(m);
  }
}

std::string Operator::reload() {
  std::string problems;
  if (!settings_.banFile.empty()) {
    bool ok = false;
    const std::string text = ReadFile(settings_.banFile, ok);
    if (ok) bans_.Load(text, WallClock::now());  // a file not there yet means no bans
  }
  if (!settings_.motdFile.empty()) {
    bool ok = false;
    std::istringstream in(ReadFile(settings_.motdFile, ok));
    std::vector<std::string> lines;
    // The size is tested before the read, so reading stops after kMotdLines lines and the rest of
    // a longer file is ignored.
    for (std::string l; lines.size() < kMotdLines && std::getline(in, l);) lines.push_back(l);
    if (!ok) problems = "cannot read " + settings_.motdFile;
    // The file has been read by now, so an Admit waiting for mu_ is held up only for the move and
    // not for the disk.
    MutexLock lock(mu_);
    motd_ = std::move(lines);
  }
  return problems.empty() ? "ok\n" : Error(EscapeControls(problems));
}

void Operator::saveBans() {
  if (settings_.banFile.empty()) return;
  // Written beside the file, then renamed over it: a reader never sees half a list.
  const std::string tmp = settings_.banFile + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << Bans::Format(bans_.List(WallClock::now()));
    // The flush brings a write error to light before the rename. On failure the function returns
    // and the previous ban file stays as it was.
    if (!out.flush()) {
      server_.Log("admin: cannot write " + EscapeControls(settings_.banFile));
      return;
    }
  }
  // The inner block has closed the stream by now, so the complete file is what takes the old one's
  // place.
  if (std::rename(tmp.c_str(), settings_.banFile.c_str()) != 0) {
    server_.Log("admin: cannot write " + EscapeControls(settings_.banFile));
  }
}

std::string Operator::RefuseConnection(const std::string& address) {
  if (address.empty()) return {};
  // No nickname is known at this stage, so only the address can be checked. Admit checks again
  // with both.
  const auto b = bans_.Match(address, "", WallClock::now());
  if (!b) return {};
  bool log = false;
  {
    // A banned address that keeps coming back is logged once a minute, in a bounded table.
    constexpr auto kPeriod = std::chrono::minutes(1);
    constexpr std::size_t kKept = 4096;
    // The steady clock measures the minute, so setting the system time neither silences nor
    // repeats the log line. Bans themselves go by the wall clock.
    const auto now = Clock::now();
    MutexLock lock(mu_);
    // Only entries at least a minute old are dropped. Their next refusal would be logged anyway,
    // so forgetting them changes nothing.
    if (refusalLogged_.size() >= kKept) std::erase_if(refusalLogged_, [&](const auto& e) { return now - e.second >= kPeriod; });
    // try_emplace leaves an existing time alone. The next line can thus tell a first refusal
    // (added) from one whose last logged time is a minute or more ago.
    auto [it, added] = refusalLogged_.try_emplace(address, now);
    log = added || now - it->second >= kPeriod;
    if (log) it->second = now;
  }
  counters::Refused(counters::Refusal::kBanned);
  if (log) server_.Log("refused banned address " + address);
  return "Banned: " + (b->reason.empty() ? std::string("by the operator") : b->reason);
}

std::string Operator::ListingNotice() {
  MutexLock lock(mu_);
  return draining_ ? kShuttingDown : "";
}

LobbyView::Admittance Operator::Admit(const std::string& address, const std::string& nickname) {
  LobbyView::Admittance a;
  // Bans come before the drain, so a banned player is told of the ban even while the server is
  // shutting down.
  if (auto b = bans_.Match(address, nickname, WallClock::now())) {
    a.refusal = "Banned: " + (b->reason.empty() ? std::string("by the operator") : b->reason);
    counters::Refused(counters::Refusal::kBannedName);
    server_.Log("refused banned " + EscapeControls(nickname) + (address.empty() ? "" : " from " + address));
    return a;
  }
  // The drain test and the count share one lock, so once StartDrain has set draining_ nobody more
  // is admitted or counted.
  MutexLock lock(mu_);
  if (draining_) {
    counters::Refused(counters::Refusal::kShuttingDown);
    a.refusal = kShuttingDown;
    return a;
  }
  ++served_;
  a.welcome = motd_;
  return a;
}

std::vector<metrics::Family> Operator::Gauges() {
  // The known ways in start at zero so that each gives a sample even with no players. Another via
  // found on a seat adds its own entry.
  std::map<std::string, int64_t> by = {{"tcp", 0}, {"socket", 0}, {"ssh", 0}, {"web", 0}};
  for (const RoomPtr& room : server_.Rooms()) {
    game::Game::Locked lock(*room->game);
    for (const SeatPtr& s : room->SeatsL()) ++by[s->via];
  }
  metrics::Family players{"brikal_players_connected", "Players in games, by how they came.", "via", {}};
  for (const auto& [via, n] : by) players.samples.push_back({via, n});
  std::vector<metrics::Family> all = {
      std::move(players),
      {"brikal_ssh_sessions", "SSH sessions whose client runs.", "", {{"", HostedCount("ssh")}}},
      {"brikal_bans", "Bans in force.", "", {{"", static_cast<int64_t>(bans_.List(WallClock::now()).size())}}},
  };
  for (metrics::Family& f : all) f.type = "gauge";
  return all;
}

void Operator::StartDrain(int64_t seconds, const std::string& text) {
  {
    MutexLock lock(mu_);
    if (draining_) return;
    draining_ = true;
    drainEnd_ = Clock::now() + std::chrono::seconds(seconds);
    // Starting at the full time makes the first DrainDone call announce it. With 0 seconds no
    // countdown notice is sent.
    nextNotice_ = seconds;
  }
  // The listeners stay: newcomers learn why they are refused.
  if (!text.empty()) notifyAll(text);
}

bool Operator::Draining() {
  MutexLock lock(mu_);
  return draining_;
}

bool Operator::DrainDone() {
  int64_t notice = 0;
  bool done = false;
  {
    MutexLock lock(mu_);
    if (!draining_) return false;
    const auto left = drainEnd_ - Clock::now();
    // Adding 999 ms before the cut rounds up: 9.2 seconds left is told as 10, and a drain just
    // begun shows its full length.
    const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(left + std::chrono::milliseconds(999)).count();
    done = left <= Clock::duration::zero();
    if (!done && nextNotice_ > 0 && secs <= nextNotice_) {
      notice = secs;
      // The next threshold lies below the time just told. A drain of 30 seconds is announced at
      // 30, 10 and 3, one of 8 at 8 and 3, one of 2 only at 2. A late call tells the time really
      // left.
      nextNotice_ = secs > 10 ? 10 : secs > 3 ? 3 : 0;
    }
  }
  // Sent after mu_ is released, since notifyAll takes the lock of every game in turn.
  if (notice > 0) notifyAll(std::string(kShuttingDown) + " in " + std::to_string(notice) + " seconds");
  if (done) return true;
  for (const RoomPtr& room : server_.Rooms()) {
    int64_t seats = 0;
    {
      game::Game::Locked lock(*room->game);
      // Only the count is taken under the game's lock, so botsIn is called without it.
      seats = static_cast<int64_t>(room->SeatsL().size());
    }
    // More seats than bots means a person still plays, and one such game is enough to go on
    // waiting. Without botsIn every seat counts as a person.
    if (seats > (settings_.botsIn ? settings_.botsIn(room->ID) : 0)) return false;
  }
  return true;  // nobody but bots plays

}

void Operator::Finish() {
  std::vector<net::ConnPtr> told;
  for (const RoomPtr& room : server_.Rooms()) {
    game::Game::Locked lock(*room->game);
    for (const SeatPtr& s : room->SeatsL()) {
      // The connection is kept here before the kick, because the seat that holds it may be gone
      // afterwards.
      if (s->Conn) told.push_back(s->Conn);
      room->KickL(s->player->ID, kShuttingDown);
      counters::Kicked(counters::Kick::kShutdown);
    }
  }
  // Each Disconnect is written before its connection closes (at once, not after the kick's
  // usual delay); a peer that does not read is not waited for long.
  for (const net::ConnPtr& c : told) c->CloseWhenWritten();
  // The two seconds cover all connections together, not each one. With nobody to tell, open() is
  // false at once and there is no wait.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  const auto open = [&] {
    return std::any_of(told.begin(), told.end(), [](const net::ConnPtr& c) { return !c->Terminated(); });
  };
  while (open() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int64_t served = 0;
  {
    MutexLock lock(mu_);
    served = served_;
  }
  server_.Log("stopped after " + Seconds(Clock::now() - started_) + " seconds, " + std::to_string(served) +
              " players served");
}

}  // namespace brikal::server
