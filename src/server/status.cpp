// The status page: its samples, its tables and its chart.
#include "server/status.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/fatal.h"
#include "base/process_metrics.h"
#include "game/game.h"
#include "server/operator.h"
#include "server/server.h"
#include "server/server_metrics.h"

namespace brikal::server {

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds, used to place points on the chart. The CPU share is measured against the
// steady Clock instead, so a change of the system time doesn't distort it.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every sample of the families, by name and label ("name" or "name{label}").
std::map<std::string, double> Figures(const std::vector<metrics::Family>& families) {
  // Samples that share a name and label overwrite each other, so the last one read stays.
  std::map<std::string, double> out;
  for (const metrics::Family& f : families) {
    double unit = 1;
    // Values are integers scaled by a power of ten: 1234 with decimals 2 has unit 100 and becomes
    // 12.34.
    for (int i = 0; i < f.decimals; ++i) unit *= 10;
    for (const metrics::Sample& s : f.samples) out[s.label.empty() ? f.name : f.name + "{" + s.label + "}"] = s.value / unit;
  }
  return out;
}

// The lookup inserts a missing name as 0, so without that sample CPU time reads as zero rather
// than failing.
double CPUSeconds() { return Figures(metrics::ProcessFamilies())["process_cpu_seconds_total"]; }

std::string Number(double v) {
  char buf[32];
  // Whole values lose their decimals: 3 gives "3", 2.5 gives "2.5", but 2.96 rounds to "3.0".
  std::snprintf(buf, sizeof buf, v == static_cast<int64_t>(v) ? "%.0f" : "%.1f", v);
  return buf;
}

struct GameRow {
  int64_t id = 0;
  std::string name, players;
  int64_t count = 0;
  bool playing = false;
};

// Sets matches to the number of rows that are playing. Each room is locked in its own turn, so the
// rows are not one snapshot of all games; the strings are copied, so callers use them without a
// lock.
std::vector<GameRow> GameRows(Server& server, int64_t& matches) {
  std::vector<GameRow> rows;
  matches = 0;
  for (const RoomPtr& room : server.Rooms()) {
    game::Game::Locked lock(*room->game);
    // The initializer is positional and must follow GameRow's field order.
    GameRow r{room->ID, room->Name, "", static_cast<int64_t>(room->SeatsL().size()),
              room->game->Started && !room->game->gameOver};
    for (const SeatPtr& s : room->SeatsL()) r.players += (r.players.empty() ? "" : ", ") + s->player->Name;
    matches += r.playing;
    rows.push_back(std::move(r));
  }
  return rows;
}

const char* const kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222;background:#fafafa}"
    "table{border-collapse:collapse;margin-bottom:1.5em}td,th{border:1px solid #ccc;padding:.25em .6em;text-align:left}"
    "th{background:#eee}td.n{text-align:right}svg{background:#fff;border:1px solid #ccc}"
    ".players{stroke:#1f5fbf}.matches{stroke:#2a9d3f}.cpu{stroke:#c8372d}"
    "polyline{fill:none;stroke-width:2}svg text{font-size:12px;fill:#555}tspan.players{fill:#1f5fbf}"
    "tspan.matches{fill:#2a9d3f}tspan.cpu{fill:#c8372d}";

}  // namespace

// Works byte by byte. UTF-8 sequences pass through intact, since none of their bytes equals one of
// these ASCII characters, and an entity just written is not escaped again.
std::string HTMLText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string StatusChart(const std::deque<Status::Point>& points, int width, int height) {
  const int64_t end = points.empty() ? UnixNow() : points.back().unixSeconds;
  // The hour that ends at the last point, or the time since the first one while that is shorter.
  const double hour = std::chrono::duration_cast<std::chrono::seconds>(kStatusSpan).count();
  // The lower bound keeps the division by span below from being by zero when the points share a
  // second. A single point gets the full hour and sits at the right edge.
  const double span = points.size() < 2 ? hour
                                        : std::clamp(double(end - points.front().unixSeconds),
                                                     double(kStatusPeriod.count()), hour);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"players, matches and CPU over the last hour\">";
  for (int q = 1; q < 4; ++q) {  // a rule at each quarter
    const std::string x = std::to_string(width * q / 4);
    svg += "<line x1=\"" + x + "\" y1=\"0\" x2=\"" + x + "\" y2=\"" + std::to_string(height) + "\" stroke=\"#eee\"/>";
  }
  // Filled by the calls to line below, so the text element that holds it must be written after
  // them.
  std::string key;
  // kind and label go into the markup unescaped, so pass plain literals.
  const auto line = [&](const char* kind, const char* label, auto value) {
    double most = 0;
    for (const Status::Point& p : points) most = std::max(most, value(p));
    std::string pts;
    for (const Status::Point& p : points) {
      // With width 720 and a span of 3600, a point 900 s before the end lands at x = 540.
      const double x = width * (1 - (end - p.unixSeconds) / span);
      // At height 180 zero lies at y = 176 and the peak at 20, which leaves room for the key
      // above. The floor of 1 avoids dividing by zero and keeps tiny values low: a peak of 0.5 is
      // drawn at 98.
      const double y = height - 4 - (height - 24) * value(p) / std::max(most, 1.0);
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.1f,%.1f ", x, y);
      pts += buf;
    }
    svg += "<polyline class=\"" + std::string(kind) + "\" points=\"" + pts + "\"/>";
    key += "<tspan class=\"" + std::string(kind) + "\">" + label + Number(most) + "</tspan>  ";
  };
  line("players", "players, most ", [](const Status::Point& p) { return double(p.players); });
  line("matches", "matches running, most ", [](const Status::Point& p) { return double(p.matches); });
  line("cpu", "CPU % of a core, most ", [](const Status::Point& p) { return p.cpuPercent; });
  // Rounds to the nearest minute: 90 s shows as 2 min, while 29 s gives 0 and is shown in seconds.
  const int minutes = static_cast<int>(span / 60 + 0.5);
  return svg + "<text x=\"6\" y=\"14\">" + key + "</text><text x=\"" + std::to_string(width - 6) + "\" y=\"" +
         std::to_string(height - 6) + "\" text-anchor=\"end\">the last " +
         (minutes > 0 ? std::to_string(minutes) + " min" : std::to_string(static_cast<int>(span)) + " s") +
         "</text></svg>";
}

Status::Status(Server& server, Operator& op) : server_(server), op_(op) {
  // Sampled before the task starts, so the first page already has a point; its CPU share is 0 for
  // want of an earlier sample.
  Sample();
  auto t = Task::Start([this](const StopToken& stop) {
    while (stop.SleepFor(kStatusPeriod)) Sample();
  });
  if (!t) fatal(t.error().message);
  task_ = std::move(t.value());
}

Status::~Status() {
  // The stop request must come before Join, as the loop ends only when its sleep reports a stop.
  // Joining here keeps the task from touching members that are being destroyed.
  task_.RequestStop();
  task_.Join();
}

void Status::Sample() {
  int64_t matches = 0;
  // Only the count is wanted; the rows are dropped. This runs before mu_ is taken, so game locks
  // are never acquired under it.
  GameRows(server_, matches);
  Point p{UnixNow(), server_.Figures().players, matches, 0};
  const double cpu = CPUSeconds();
  const auto now = Clock::now();
  MutexLock lock(mu_);
  const double wall = std::chrono::duration<double>(now - lastAt_).count();
  // CPU time going from 12.0 to 12.5 s over 10 s gives 5; two busy cores give 200. A negative
  // lastCpu_ marks the first sample, when lastAt_ means nothing yet. The floor covers overlapping
  // calls, which may take the lock in another order than they read the CPU time.
  if (lastCpu_ >= 0 && wall > 0) p.cpuPercent = std::max(0.0, 100 * (cpu - lastCpu_) / wall);
  lastCpu_ = cpu;
  lastAt_ = now;
  points_.push_back(p);
  // A point exactly an hour old stays, so samples 10 s apart level off at 361 points.
  const int64_t span = std::chrono::duration_cast<std::chrono::seconds>(kStatusSpan).count();
  while (!points_.empty() && points_.front().unixSeconds < p.unixSeconds - span) points_.pop_front();
}

std::string Status::Page() {
  int64_t matches = 0;
  const std::vector<GameRow> games = GameRows(server_, matches);
  // Read at a later moment than the rows, so totals and table can differ slightly while players
  // come and go.
  const ServerFigures f = server_.Figures();
  std::vector<metrics::Family> families = op_.Gauges();
  for (metrics::Family& c : counters::Families()) families.push_back(std::move(c));
  // Not const, because the lookups below use operator[], which shows an absent sample as 0.
  std::map<std::string, double> v = Figures(families);
  std::deque<Point> points;
  {
    // Copied so that building the page doesn't hold up Sample.
    MutexLock lock(mu_);
    points = points_;
  }
  // The chart ends with the figures of now (CPU as last sampled).
  if (!points.empty() && UnixNow() > points.back().unixSeconds) {
    // Added to the local copy only, so reloading the page never adds to the stored history. Within
    // the same second the last sample stands as it is.
    points.push_back({UnixNow(), f.players, matches, points.back().cpuPercent});
  }
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                  "<meta http-equiv=\"refresh\" content=\"" + std::to_string(kStatusPeriod.count()) + "\">"
                  "<link rel=\"icon\" href=\"data:,\"><title>brikal-server status</title><style>" + std::string(kStyle) +
                  "</style></head><body>\n<h1>brikal-server</h1>\n";
  h += StatusChart(points, 720, 180) + "\n<p>Each line to its own scale; sampled every " +
       std::to_string(kStatusPeriod.count()) + " s.</p>\n";
  h += "<h2>Games</h2>\n<table id=\"games\"><tr><th>ID</th><th>Game</th><th>Players</th><th>Who</th><th>Match</th></tr>";
  for (const GameRow& g : games) {
    // Game and player names are escaped here; the other cells are numbers or fixed words.
    h += "<tr><td class=\"n\">" + std::to_string(g.id) + "</td><td>" + HTMLText(g.name) + "</td><td class=\"n\">" +
         std::to_string(g.count) + "</td><td>" + HTMLText(g.players) + "</td><td>" + (g.playing ? "playing" : "waiting") +
         "</td></tr>";
  }
  h += "</table>\n<h2>Totals</h2>\n<table id=\"totals\">";
  // The order here is the order of the rows, and the names are written unescaped.
  const std::pair<std::string, double> totals[] = {
      {"games", double(f.games)},
      {"players", double(f.players)},
      {"open connections", double(f.connections)},
      {"matches running", double(matches)},
      {"players over TCP", v["brikal_players_connected{tcp}"]},
      {"players on the local socket", v["brikal_players_connected{socket}"]},
      {"players over SSH", v["brikal_players_connected{ssh}"]},
      {"players in a browser", v["brikal_players_connected{web}"]},
      {"SSH sessions", v["brikal_ssh_sessions"]},
      {"bans in force", v["brikal_bans"]},
      {"connections accepted", v["brikal_connections_accepted_total"]},
      {"matches started", v["brikal_matches_started_total"]},
      {"matches ended", v["brikal_matches_ended_total"]},
  };
  for (const auto& [name, n] : totals) h += "<tr><th>" + name + "</th><td class=\"n\">" + Number(n) + "</td></tr>";
  return h + "</table>\n</body></html>\n";
}

}  // namespace brikal::server
