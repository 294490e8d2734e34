// Hostile input against a real server: malformed lines, extreme numbers in every field a
// peer sends, playfields that do not fit, and names and chat full of terminal controls. The
// offender's connection closes or its text is repaired; the server, the offender's own game
// and every other game go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "client/render.h"
#include "wire/codec.h"
#include "wire/command.h"
#include "wire/test_util.h"
#include "hostile_util.h"
#include "mino/matrix.h"
#include "widgets/screen_memory.h"
#include "widgets/matrix_view.h"
#include "widgets/widget.h"

namespace brikal::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using namespace std::chrono_literals;
using wire::As;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const std::string kMaxText = std::to_string(kMax);
const std::string kMinText = std::to_string(kMin);

// Lines that do not fit the wire: each closes the connection that sent it.
std::vector<std::pair<std::string, std::string>> ClosingLines() {
  return {
      {"over 64 KiB", R"({"cmd":5,"Data":{"m":")" + std::string(70000, 'x') + R"("}})"},
      {"over 64 KiB without a line feed yet", std::string(200000, ' ')},
      {"empty line", ""},
      {"not JSON", "hello server"},
      {"cut off", R"({"cmd":5,"Data":{"m":"a"})"},
      {"array envelope", "[1,2]"},
      {"deep nesting", R"({"cmd":5,"Data":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}"},
      {"cmd as text", R"({"cmd":"5","Data":{"m":"hi"}})"},
      {"cmd as boolean", R"({"cmd":true,"Data":{}})"},
      {"cmd fraction", R"({"cmd":5.0,"Data":{"m":"hi"}})"},
      {"cmd exponent", R"({"cmd":5e0,"Data":{"m":"hi"}})"},
      {"cmd out of range", R"({"cmd":99999999999999999999,"Data":{}})"},
      {"message as number", R"({"cmd":5,"Data":{"m":5}})"},
      {"data as array", R"({"cmd":5,"Data":[]})"},
      {"player fraction", R"({"cmd":5,"Data":{"p":1.5}})"},
      {"lines exponent", R"({"cmd":13,"Data":{"l":1e3}})"},
      {"lines above int64", R"({"cmd":13,"Data":{"l":9223372036854775808}})"},
      {"lines below int64", R"({"cmd":13,"Data":{"l":-9223372036854775809}})"},
      {"boolean as number", R"({"cmd":10,"Data":{"st":1}})"},
      {"matrix key not a number", R"({"cmd":12,"Data":{"m":{"x":{}}}})"},
      {"matrix key out of range", R"({"cmd":12,"Data":{"m":{"99999999999999999999":{}}}})"},
      {"cells as text", R"({"cmd":12,"Data":{"m":{"0":{"M":"xx"}}}})"},
      {"cell fraction", R"({"cmd":12,"Data":{"m":{"0":{"M":[0.5]}}}})"},
      {"piece point as array", R"({"cmd":12,"Data":{"m":{"0":{"P":{"pp":[1,2]}}}}})"},
      {"raw NUL in text", std::string(R"({"cmd":5,"Data":{"m":"a)") + '\0' + R"(b"}})"},
      {"bad time", R"({"cmd":15,"Data":{"c":"yesterday"}})"},
      {"ping data wrong", R"({"cmd":2,"Data":{"m":[]}})"},
  };
}

TEST(HostileLines, EachBadLineClosesOnlyItsOwnConnection) {
  Harness h;
  Bystanders b(h);
  ASSERT_TRUE(b.ok());
  for (const auto& [what, line] : ClosingLines()) {
    SCOPED_TRACE(what);
    // Once before joining (the lobby reads it) and once in the game (the handler's side).
    auto lobby = h.Dial();
    ASSERT_TRUE(lobby);
    lobby->SendLine(line);
    EXPECT_TRUE(lobby->AwaitClosed());
    auto in = h.Joined("Eve", b.arena);
    ASSERT_TRUE(in);
    in->SendLine(line);
    EXPECT_TRUE(in->AwaitClosed());
  }
  b.ExpectHealthy();
}

TEST(HostileLines, InvalidUTF8IsRepairedAndTheConnectionStays) {
  Harness h;
  Bystanders b(h);
  ASSERT_TRUE(b.ok());
  auto eve = h.Joined("Eve", b.arena);
  ASSERT_TRUE(eve);
  const std::string bad[] = {"\xff\xfe", "\xc0\xaf", "\xed\xa0\x80", "tail \xe2\x82", R"(\ud800 lone)"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    eve->SendLine(R"({"cmd":5,"Data":{"m":"x )" + text + R"("}})");
    auto relayed = b.peers[0]->Await([](const wire::GameCommandInterface& c) {
      const auto* m = wire::As<wire::GameCommandMessage>(c);
      return m && m->Player > 0;
    });
    ASSERT_TRUE(relayed);
    const std::string& got = wire::AsOrFail<wire::GameCommandMessage>(*relayed).Message;
    EXPECT_TRUE(ValidUTF8(got)) << got;
    EXPECT_THAT(got, HasSubstr("\xEF\xBF\xBD")) << got;  // U+FFFD
    EXPECT_THAT(got, StartsWith("x "));
  }
  ASSERT_TRUE(eve->Barrier());  // still connected
  for (const auto& line : h.LogLines()) EXPECT_TRUE(ValidUTF8(line)) << line;
  eve.reset();
  b.ExpectHealthy();
}

// Lines with the largest and smallest numbers in every field a peer fills in.
std::vector<std::string> ExtremeLines() {
  const std::string big = kMaxText, small = kMinText;
  std::vector<std::string> lines;
  for (const std::string& v : {big, small, std::string("-1"), std::string("0")}) {
    lines.push_back(R"({"cmd":13,"Data":{"sp":)" + v + R"(,"l":)" + v + "}}");                   // garbage
    lines.push_back(R"({"cmd":14,"Data":{"l":)" + v + "}}");                                      // garbage to us?
    lines.push_back(R"({"cmd":10,"Data":{"s":)" + v + R"(,"st":true}})");                         // a seed
    lines.push_back(R"({"cmd":4,"Data":{"p":)" + v + R"(,"n":"Eve"}})");
    lines.push_back(R"({"cmd":5,"Data":{"p":)" + v + R"(,"m":"number )" + v + R"("}})");
    lines.push_back(R"({"cmd":8,"Data":{"p":)" + v + "}}");
    lines.push_back(R"({"cmd":9,"Data":{"p":{")" + v + R"(":"Ann"}}})");
    lines.push_back(R"({"cmd":11,"Data":{"p":)" + v + R"(,"w":"Eve"}})");
    lines.push_back(R"({"cmd":15,"Data":{"p":)" + v + R"(,"g":)" + v + "}}");
    lines.push_back(R"({"cmd":7,"Data":{"v":)" + v + R"(,"g":)" + v + R"(,"p":)" + v + R"(,"l":{"ID":)" + v +
                    R"(,"n":"again","p":)" + v + R"(,"pl":)" + v + R"(,"sl":)" + v + "}}}");
    lines.push_back(R"({"cmd":16,"Data":{"g":[{"ID":)" + v + R"(,"p":)" + v + "}]}}");
    lines.push_back(R"({"cmd":)" + v + R"(,"Data":{}})");  // unknown codes are skipped
    // A playfield with the number in every field, the piece's position and cells included.
    lines.push_back(R"({"cmd":12,"Data":{"m":{")" + v + R"(":{"M":[)" + v + "," + v + R"(],"P":{"pp":{"X":)" + v +
                    R"(,"Y":)" + v + R"(},"pm":[{"X":)" + v + R"(,"Y":)" + v + R"(},{"X":1,"Y":)" + v +
                    R"(}],"pg":)" + v + R"(,"ps":)" + v + R"(,"pr":)" + v + R"(},"ty":)" + v + R"(,"mc":)" + v +
                    R"(,"lc":)" + v + R"(,"gs":)" + v + R"(,"gr":)" + v + R"(,"sp":)" + v + "}}}}");
  }
  return lines;
}

bool IsQuietLine(const std::string& line) {
  wire::Decoded d = wire::Decode(line);
  if (d.status != wire::DecodeStatus::Record) return false;
  const wire::Command c = d.record->Command();
  return c == wire::CommandUpdateMatrix || c == wire::CommandPong;
}

TEST(HostileNumbers, ExtremeValuesChangeNothingOutsideTheirGame) {
  Harness h;
  Bystanders b(h);
  ASSERT_TRUE(b.ok());
  auto eve = h.Joined("Eve", b.arena);
  ASSERT_TRUE(eve);
  for (const std::string& line : ExtremeLines()) {
    SCOPED_TRACE(line);
    eve->SendLine(line);
    std::vector<std::string> seen;
    ASSERT_TRUE(eve->Barrier(&seen));  // handled, and Eve still connected
  }
  // The bystanders of game 1 saw nothing but their own playfields.
  for (std::size_t i : {2u, 3u}) {
    std::vector<std::string> seen;
    ASSERT_TRUE(b.peers[i]->Barrier(&seen));
    for (const auto& line : seen) EXPECT_TRUE(IsQuietLine(line)) << line;
  }
  // A farewell naming another player (or none at all) removes the sender only: Ann and Ben
  // stay, with their names.
  for (const std::string& v : {kMaxText, kMinText, std::string("1"), std::string("2")}) {
    eve->SendLine(R"({"cmd":1,"Data":{"p":)" + v + R"(,"sp":)" + v + "}}");
  }
  ASSERT_TRUE(eve->Barrier());
  eve.reset();
  b.ExpectHealthy();
  for (const auto& g : h.server().ListGames()) {
    EXPECT_GE(g.MaxPlayers, 0);
    EXPECT_LE(g.MaxPlayers, 999);
    EXPECT_GE(g.SpeedLimit, 0);
    EXPECT_LE(g.SpeedLimit, 999);
  }
}

TEST(HostileNumbers, JoinRequestsWithExtremeIDsAndLimits) {
  Harness h;
  Bystanders b(h);
  ASSERT_TRUE(b.ok());
  struct Case {
    int64_t gameID;
    int64_t limit;
    bool custom;
    const char* reply;  // the lobby's notice, or "" for a placed player
  };
  const Case cases[] = {
      {kMax, 0, false, "Failed to join game - Player limit reached"},
      {kMax - 1, 0, false, "Failed to join game - Player limit reached"},
      {kMin, 0, false, ""},  // a practice game that waits for a second player
      {-2, 0, false, ""},
      {0, kMax, true, ""},
      {0, kMin, true, ""},
      {kMin, kMin, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gameID) + " " + std::to_string(c.limit));
    auto p = h.Dial();
    ASSERT_TRUE(p);
    wire::ListedGame l;
    if (c.custom) {
      l.Name = "Limits";
      l.MaxPlayers = c.limit;
      l.SpeedLimit = c.limit;
      l.ID = c.limit;
      l.Players = c.limit;
    }
    p->Join("Eve", c.gameID, l);
    if (*c.reply) {
      EXPECT_TRUE(p->AwaitMessage(c.reply));
    } else {
      auto ack = p->AwaitKind<wire::GameCommandJoinGame>();
      ASSERT_TRUE(ack);
      EXPECT_GT(ack->PlayerID, 0);
    }
  }
  for (const auto& g : h.server().ListGames()) {
    SCOPED_TRACE(g.Name);
    EXPECT_GE(g.MaxPlayers, 0);
    EXPECT_LE(g.MaxPlayers, 999);
    EXPECT_GE(g.SpeedLimit, 0);
    EXPECT_LE(g.SpeedLimit, 999);
  }
  b.ExpectHealthy();
}

// ---- Playfields ---------------------------------------------------------------------------

std::string Cells(std::size_t n, const std::string& value = "9") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + value;
  return s;
}

std::string PieceCells(std::size_t n, int64_t x, int64_t y) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += (i ? ",{\"X\":" : "{\"X\":") + std::to_string(x + static_cast<int64_t>(i % 3)) + ",\"Y\":" + std::to_string(y) + "}";
  }
  return s;
}

struct Field {
  const char* what;
  std::string json;  // the playfield object
};

std::vector<Field> HostileFields() {
  const std::string p = R"("pm":[{"X":1,"Y":0},{"X":2,"Y":0},{"X":1,"Y":1},{"X":0,"Y":0}],"pg":6,"ps":13)";
  return {
      {"no cells", R"({"M":[]})"},
      {"one cell short", "{\"M\":[" + Cells(239) + "]}"},
      {"one cell more", "{\"M\":[" + Cells(241) + "]}"},
      {"ten thousand cells", "{\"M\":[" + Cells(10000) + "]}"},
      {"cell values out of range", "{\"M\":[" + Cells(240, "-7") + "]}"},
      {"huge cell values", "{\"M\":[" + Cells(240, kMaxText) + "]}"},
      {"piece left of the grid", R"({"P":{"pp":{"X":-1,"Y":5},)" + p + "}}"},
      {"piece right of the grid", R"({"P":{"pp":{"X":9,"Y":5},)" + p + "}}"},
      {"piece below the grid", R"({"P":{"pp":{"X":4,"Y":-1},)" + p + "}}"},
      {"piece above the buffer", R"({"P":{"pp":{"X":4,"Y":23},)" + p + "}}"},
      {"piece at the extremes", R"({"P":{"pp":{"X":)" + kMaxText + R"(,"Y":)" + kMinText + "}," + p + "}}"},
      {"piece cells at the extremes",
       R"({"P":{"pp":{"X":4,"Y":10},"pm":[{"X":)" + kMinText + R"(,"Y":)" + kMaxText + R"(}],"pg":6,"ps":13}})"},
      {"piece with thousands of cells", R"({"P":{"pp":{"X":3,"Y":5},"pm":[)" + PieceCells(4000, 0, 0) + "],\"pg\":6,\"ps\":13}}"},
      {"piece with no cells", R"({"P":{"pp":{"X":3,"Y":5},"pg":6,"ps":13}})"},
      {"piece colours out of range", R"({"P":{"pp":{"X":3,"Y":5},"pm":[{"X":0,"Y":0}],"pg":)" + kMinText +
                                          R"(,"ps":)" + kMaxText + "}}"},
      {"piece over the whole grid", R"({"P":{"pp":{"X":0,"Y":0},"pm":[)" + [] {
         std::string s;
         for (int y = 0; y < 24; ++y)
           for (int x = 0; x < 10; ++x) s += (s.empty() ? "" : ",") + ("{\"X\":" + std::to_string(x) + ",\"Y\":" + std::to_string(y) + "}");
         return s;
       }() + "],\"pg\":6,\"ps\":13}}"},
      {"type and flags", R"({"ty":2,"go":false,"mc":-5,"lc":)" + kMinText + R"(,"pn":"\u001b]0;owned\u0007[red]x"})"},
  };
}

// Renders the matrixes as the game screen's opponents view does (names, then figures at
// scale 2) and draws them on a memory screen; gives the screens' text.
std::string Draw(const client::MatrixList& ms) {
  std::string text;
  for (const client::RenderStyle style : {client::RenderStyle{1, false}, client::RenderStyle{2, true}}) {
    widgets::MatrixView view;
    client::RenderMatrixes(view, ms, style);
    widgets::MemoryScreen screen(160, 60);
    widgets::Render(screen, view);
    text += screen.Text() + "\n";
  }
  return text;
}

std::shared_ptr<mino::Matrix> Playfield() {
  return mino::NewMatrix(10, 20, 4, std::make_shared<event::EventQueue>(10), nullptr, mino::MatrixStandard);
}

std::unique_ptr<wire::GameCommandUpdateMatrix> DecodeField(const std::string& json) {
  wire::Decoded d = wire::Decode(R"({"cmd":12,"Data":{"m":{"0":)" + json + "}}}");
  if (d.status != wire::DecodeStatus::Record) return nullptr;
  return std::unique_ptr<wire::GameCommandUpdateMatrix>(static_cast<wire::GameCommandUpdateMatrix*>(d.record.release()));
}

// A client's copy of an opponent: whatever a server sends is put into a real playfield and
// drawn; the grid keeps its size and the drawing its frame.
TEST(HostilePlayfields, AClientDrawsWhateverItReceives) {
  for (const Field& f : HostileFields()) {
    SCOPED_TRACE(f.what);
    auto u = DecodeField(f.json);
    ASSERT_TRUE(u);
    auto mine = Playfield();
    auto other = Playfield();
    for (const auto& [key, m] : u->Matrixes) other->Replace(*m);
    {
      mino::MatrixLock lock(*other);
      EXPECT_EQ(other->M.size(), 240u);
      if (other->P) {
        for (const auto& c : other->P->Cells) {
          const mino::Point at = mino::Offset(other->P->Position, c);
          EXPECT_TRUE(at.X >= 0 && at.X < 10 && at.Y >= 0 && at.Y < 24) << at.X << "," << at.Y;
        }
      }
    }
    const std::string text = Draw({mine, other});
    EXPECT_THAT(text, HasSubstr("┌"));
    EXPECT_THAT(text, HasSubstr("└"));
    for (char ch : text) EXPECT_FALSE(ch == '\x1b' || ch == '\x07') << "a control reached the screen";
  }
}

// The server takes the same playfields from a player, keeps its copy inside its grid and
// sends it on; the other player draws the broadcast.
TEST(HostilePlayfields, TheServerKeepsItsCopyInsideTheGrid) {
  Harness h;
  Bystanders b(h);
  ASSERT_TRUE(b.ok());
  auto eve = h.Joined("Eve", b.arena);
  ASSERT_TRUE(eve);
  for (const Field& f : HostileFields()) {
    SCOPED_TRACE(f.what);
    eve->SendLine(R"({"cmd":12,"Data":{"m":{"0":)" + f.json + "}}}");
    ASSERT_TRUE(eve->Barrier());
    auto u = b.peers[0]->Await([](const wire::GameCommandInterface& c) {
      const auto* um = wire::As<wire::GameCommandUpdateMatrix>(c);
      return um && um->Matrixes.size() == 3;
    });
    ASSERT_TRUE(u);
    client::MatrixList copies;
    for (const auto& [id, m] : wire::AsOrFail<wire::GameCommandUpdateMatrix>(*u).Matrixes) {
      auto mine = Playfield();
      mine->Replace(*m);
      copies.push_back(mine);
      EXPECT_EQ(m->M.size(), 240u) << id;  // the server's copy kept its grid
    }
    const std::string text = Draw(copies);
    EXPECT_THAT(text, HasSubstr("Eve"));
    EXPECT_THAT(text, Not(HasSubstr("owned"))) << "the server sends the player's real name";
  }
  eve.reset();
  b.ExpectHealthy();
}

// Copies no playfield can be (cells that are no block, a piece of more cells than the game's
// pieces) are refused, in the fast form and in any other: the others keep seeing the last good
// copy, at its size, and each refusal is counted on the sender's seat.
TEST(HostilePlayfields, AForgedCopyIsRefusedAndTheLastGoodOneRelayed) {
  Harness h;
  int64_t forgerID = 0;
  auto forger = h.Joined("Forger", 1, {}, &forgerID);
  auto reader = h.Joined("Reader", 1);
  ASSERT_TRUE(forger && reader);
  ASSERT_TRUE(reader->AwaitKind<wire::GameCommandStartGame>());
  forger->SendLine(RowsOfNineLine(1));  // the last good copy: nine cells
  const std::string bigPiece = R"("P":{"pp":{"X":0,"Y":0},"pm":[)" + [] {
    std::string cells;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 10; ++x) cells += (cells.empty() ? "" : ",") + ("{\"X\":" + std::to_string(x) + ",\"Y\":" + std::to_string(y) + "}");
    return cells;
  }() + R"(],"pg":6,"ps":13})";
  const std::vector<std::pair<std::string, std::string>> forged = {
      {"a block number of 2^40", "\"M\":[" + Cells(240, "1099511627776") + "]"},
      {"a block number of 16", "\"M\":[" + Cells(240, "16") + "]"},
      {"a negative block number", "\"M\":[" + Cells(240, "-1") + "]"},
      {"a piece of 240 cells", bigPiece},
  };
  int64_t refused = 0;
  for (const auto& [what, field] : forged) {
    // The form the codec writes, read without records; and the same with a space, for the decoder.
    for (const std::string& gap : {std::string(), std::string(" ")}) {
      SCOPED_TRACE(what + (gap.empty() ? " (fast form)" : " (decoded)"));
      forger->SendLine(R"({"cmd":12,"Data":{"m":{"0":{)" + gap + field + "}}}}");
      ++refused;
      ASSERT_TRUE(forger->Barrier());
      ASSERT_TRUE(reader->Barrier());
      auto u = reader->Await([&](const wire::GameCommandInterface& c) {
        const auto* um = wire::As<wire::GameCommandUpdateMatrix>(c);
        return um && um->Matrixes.count(forgerID) != 0;
      });
      ASSERT_TRUE(u);
      const auto& m = *wire::AsOrFail<wire::GameCommandUpdateMatrix>(*u).Matrixes.at(forgerID);
      mino::MatrixLock lock(m);
      int64_t filled = 0;
      for (mino::Block b : m.M) {
        EXPECT_TRUE(b >= mino::BlockNone && b <= mino::BlockSolidOrange) << static_cast<int64_t>(b);
        filled += b != mino::BlockNone;
      }
      EXPECT_EQ(filled, 9);
      if (m.P) {
        EXPECT_LE(m.P->Cells.size(), 4u);
      }
    }
  }
  const server::RoomPtr room = h.server().RoomByID(1);
  ASSERT_TRUE(room);
  game::Game::Locked lock(*room->game);
  const server::Seat* seat = room->SeatL(forgerID);
  ASSERT_TRUE(seat);
  EXPECT_EQ(seat->forged, refused);
}

// ---- Names and chat -----------------------------------------------------------------------

const std::string kNasty[] = {
    "\x1b]0;owned\x07title",         // OSC title change
    "\x1b]2;owned\x1b\\again",        // OSC with string terminator
    "\x1b[2J\x1b[Hcleared",           // clear screen, cursor home
    "\x1b[31mred\x1b[0m",             // SGR colour
    "[#ff0000]markup[-] [red]x[::b]",  // colour markup
    "line one\nline two\r\nthree",    // newlines
    "\x9b" "31mC1 CSI",               // a C1 control byte (invalid UTF-8 on its own)
    "\xc2\x9b" "31mC1 as UTF-8",      // the same as a character
    "bell\x07 back\x08 del\x7f nul\\u0000",
};

std::string JSONText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(HostileText, NamesAndChatKeepTheServerLogOneLinePerEntry) {
  Harness h(FastTiming().server, 2);  // verbose: every command is logged too
  Bystanders b(h);
  ASSERT_TRUE(b.ok());
  auto eve = h.Joined("Eve", b.arena);
  ASSERT_TRUE(eve);
  for (const std::string& text : kNasty) {
    SCOPED_TRACE(text);
    eve->SendLine(R"({"cmd":4,"Data":{"n":")" + JSONText(text) + R"("}})");
    eve->SendLine(R"({"cmd":5,"Data":{"m":")" + JSONText(text) + R"("}})");
    ASSERT_TRUE(eve->Barrier());
    // The chat still reaches the others (their clients show it as text).
    auto chat = b.peers[1]->Await([](const wire::GameCommandInterface& c) {
      const auto* m = wire::As<wire::GameCommandMessage>(c);
      return m != nullptr && m->Player > 0;
    });
    ASSERT_TRUE(chat);
  }
  // A named game and a name at the join go through the lobby's cleaning as well.
  wire::ListedGame l;
  l.Name = "\x1b]0;owned\x07\nGame";
  auto fred = h.Joined("\x1b[2J\nFred", 0, l);
  ASSERT_TRUE(fred);
  ASSERT_TRUE(fred->Barrier());
  const auto lines = h.LogLines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (unsigned char c : line) {
      EXPECT_FALSE(c < 0x20 || c == 0x7f) << "control " << int(c) << " in log line: " << line;
    }
    EXPECT_TRUE(ValidUTF8(line)) << line;
    // No C1 controls as characters either: they act like escapes on some terminals.
    EXPECT_THAT(line, Not(HasSubstr("\xc2\x9b"))) << line;
  }
  for (const auto& p : h.server().ListGames()) {
    for (unsigned char c : p.Name) EXPECT_FALSE(c < 0x20 || c == 0x7f) << p.Name;
  }
  eve.reset();
  fred.reset();
  b.ExpectHealthy();
}

}  // namespace
}  // namespace brikal::test
