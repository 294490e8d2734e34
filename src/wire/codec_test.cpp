// Wire lines: the reference vectors, value forms, strict reading and matrixes.
#include "wire/codec.h"
#include "wire/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "mino/matrix.h"

namespace brikal::wire {
namespace {

// What the read side makes of a line, as the wire tool prints it.
std::string Roundtrip(std::string_view line) {
  // Callers cut the line feed off themselves. A code without a record gives "skip", which is kept
  // apart from "fail" because the connection stays open for it.
  Decoded d = Decode(line);
  switch (d.status) {
    case DecodeStatus::Fail: return "fail";
    case DecodeStatus::Skip: return "skip";
    case DecodeStatus::Record: break;
  }
  // The peer's "sp" was read into SourcePlayer. Zero is left out on writing, so clearing it keeps
  // the source out of the compared line.
  d.record->SetSource(0);
  return Encode(*d.record);
}

// The vectors come in two lists. Those under "encode" must survive a round trip byte for byte, and
// those under "decode" name the expected outcome for an input that may be rejected.
TEST(Codec, ReferenceVectors) {
  std::ifstream in(BRIKAL_SOURCE_DIR "/../shared/wire-vectors.json");
  // A copy in the tests directory is the fallback; a successful open clears the stream's failed
  // state, so the assertion below covers both paths.
  if (!in) in.open(BRIKAL_SOURCE_DIR "/tests/wire-vectors.json");
  ASSERT_TRUE(in) << "wire-vectors.json not found";
  const auto v = nlohmann::json::parse(in);
  // An empty or missing list would let the loop pass without checking anything.
  ASSERT_FALSE(v["encode"].empty());
  for (const auto& e : v["encode"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    std::string line = e["line"];
    // The vector's last byte is its line feed, which is cut for reading and must come back on
    // writing. Equality of the whole text also pins key order and which zero members are left out.
    EXPECT_EQ(Roundtrip(std::string_view(line).substr(0, line.size() - 1)), line);
  }
  ASSERT_FALSE(v["decode"].empty());
  for (const auto& d : v["decode"]) {
    SCOPED_TRACE(d["name"].get<std::string>());
    // The result is either one of the words Roundtrip returns or a whole line with its line feed.
    EXPECT_EQ(Roundtrip(d["input"].get<std::string>()), d["result"].get<std::string>());
  }
}

// Pins the printed names and the set of codes that have a record, so a change to the record list
// shows up here.
TEST(Codec, CommandNamesAndRecords) {
  EXPECT_EQ(String(CommandSendGarbage), "Garbage-OUT");
  EXPECT_EQ(String(CommandReceiveGarbage), "Garbage-IN");
  EXPECT_EQ(String(CommandListGames), "ListGames");
  // Codes outside the command set have no name and print as signed decimal digits.
  EXPECT_EQ(String(static_cast<Command>(17)), "17");
  EXPECT_EQ(String(static_cast<Command>(-3)), "-3");
  EXPECT_EQ(kHighestCommand, CommandListGames);
  // Runs one past the set at both ends. Codes 0 and 6 lie inside it but have no record, so
  // NewCommand must give null for them as for -1 and 17.
  for (int64_t code = -1; code <= 17; ++code) {
    SCOPED_TRACE(code);
    const auto c = NewCommand(static_cast<Command>(code));
    const bool hasRecord = code >= 1 && code <= 16 && code != 6;
    ASSERT_EQ(c != nullptr, hasRecord);
    if (c) {
      EXPECT_EQ(c->Command(), code);
    }
  }
}

TEST(Codec, WritesTextAndTimeForms) {
  GameCommandMessage m;
  m.Player = -1;
  // The literal is split because a hex escape takes in all hex digits after it, and b is one:
  // "\xffb" would be a single escape.
  m.Message = std::string("a\xff") + "b\x7f";
  // The stray byte FF comes out as U+FFFD (EF BF BD), while 7F is written as it is, without an
  // escape.
  EXPECT_EQ(Encode(m), "{\"cmd\":5,\"Data\":{\"p\":-1,\"m\":\"a\xEF\xBF\xBD" "b\x7f\"}}\n");

  // Nanos count forward from UnixSeconds even before 1970: second -1 plus 100 ns is
  // 23:59:59.0000001. Trailing zeros of the fraction are dropped, and a zero fraction has no
  // point. The offset shifts the shown clock and date but not the instant.
  const struct {
    WireTime t;
    std::string text;
  } times[] = {
      {WireTime{}, "0001-01-01T00:00:00Z"},
      {WireTime{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {WireTime{-1, 100, 0}, "1969-12-31T23:59:59.0000001Z"},
      {WireTime{951782400, 0, -5 * 3600}, "2000-02-28T19:00:00-05:00"},  // 2000-02-29 UTC
      {WireTime{253402300799, 999999999, 0}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : times) {
    SCOPED_TRACE(c.text);
    GameCommandStats s;
    s.Created = c.t;
    const std::string line = Encode(s);
    // The zero Players and Games are left out, but the time is written even at its zero value, as
    // the first case shows.
    EXPECT_EQ(line, "{\"cmd\":15,\"Data\":{\"c\":\"" + c.text + "\"}}\n");
    // The line goes in with its line feed still on and must decode all the same.
    const Decoded d = Decode(line);
    ASSERT_EQ(d.status, DecodeStatus::Record);
    // Equality covers the offset too, so a time that named the same instant in another zone would
    // not pass.
    EXPECT_EQ(AsOrFail<GameCommandStats>(*d.record).Created, c.t);
  }
}

// The texts break one rule apiece: 29 February outside a leap year, month 13, hour 24, second 60,
// no zone, a point without digits, a space for the T, a one-digit offset hour, and an offset of 24
// hours. One bad time fails the whole line.
TEST(Codec, RejectsBadTimes) {
  for (const char* t : {"2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-01-01T24:00:00Z",
                        "2026-01-01T00:00:60Z", "2026-01-01T00:00:00", "2026-01-01T00:00:00.Z",
                        "2026-01-01 00:00:00Z", "2026-01-01T00:00:00+1:00", "2026-01-01T00:00:00+24:00"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Decode(std::string("{\"cmd\":15,\"Data\":{\"c\":\"") + t + "\"}}").status, DecodeStatus::Fail);
  }
  // 2024 is a leap year, so this date stands. The fraction has ten digits; the tenth is cut,
  // leaving 123456789 ns, and the +00:30 offset is written back unchanged.
  const Decoded d = Decode("{\"cmd\":15,\"Data\":{\"c\":\"2024-02-29T12:00:00.1234567891+00:30\"}}");
  ASSERT_EQ(d.status, DecodeStatus::Record);
  EXPECT_EQ(Encode(*d.record), "{\"cmd\":15,\"Data\":{\"c\":\"2024-02-29T12:00:00.123456789+00:30\"}}\n");
}

// Pairs an input with what Roundtrip makes of it, so one table covers tolerated forms, rejected
// ones and skipped codes.
TEST(Codec, ReadsStrictlyAndLeniently) {
  // A null member keeps its zero value and so vanishes on writing. The map key "+3" reads as 3 and
  // is written without its sign. Numbers must be plain integers: 1e2 and 5.0 fail although their
  // values are whole. An empty map key or one beyond int64 fails the line. Code 0 is skipped even
  // with 5 as its data, since there is no record to fit it to.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      // Invalid UTF-8 and unpaired surrogate escapes read as U+FFFD instead of failing.
      {"{\"cmd\":5,\"Data\":{\"m\":\"a\xC3(b\"}}", "{\"cmd\":5,\"Data\":{\"m\":\"a\xEF\xBF\xBD(b\"}}\n"},
      {R"({"cmd":5,"Data":{"m":"x\ud800y\udc00\\ud800"}})",
       "{\"cmd\":5,\"Data\":{\"m\":\"x\xEF\xBF\xBDy\xEF\xBF\xBD\\\\ud800\"}}\n"},
      {"{\"cmd\":5,\"Data\":{\"m\":\"ok\"}}\r", "{\"cmd\":5,\"Data\":{\"m\":\"ok\"}}\n"},
      {R"({"cmd":5,"Data":{"m":null,"p":null}})", "{\"cmd\":5,\"Data\":{}}\n"},
      {R"({"cmd":9,"Data":{"p":{"+3":"c","-1":"n"}}})", "{\"cmd\":9,\"Data\":{\"p\":{\"-1\":\"n\",\"3\":\"c\"}}}\n"},
      {R"({"Cmd":16,"DATA":{"G":[{"id":4,"N":"x","PL":2}]}})",
       "{\"cmd\":16,\"Data\":{\"g\":[{\"ID\":4,\"n\":\"x\",\"pl\":2}]}}\n"},
      {R"({"cmd":14,"Data":{"l":-9223372036854775808}})", "{\"cmd\":14,\"Data\":{\"l\":-9223372036854775808}}\n"},
      {R"({"cmd":14,"Data":{"l":1e2}})", "fail"},
      {R"({"cmd":14,"Data":{"l":"2"}})", "fail"},
      {R"({"cmd":14,"Data":{"l":2})", "fail"},
      {R"({"cmd":14,"Data":[]})", "fail"},
      {R"({"cmd":5.0,"Data":{}})", "fail"},
      {R"({"Data":{}})", "fail"},
      {R"([1])", "fail"},
      {R"({"cmd":10,"Data":{"st":"true"}})", "fail"},
      {R"({"cmd":12,"Data":{"m":{"0":null}}})", "fail"},
      {R"({"cmd":12,"Data":{"m":{"0":{"P":{"pm":[{"X":1.5}]}}}}})", "fail"},
      {R"({"cmd":9,"Data":{"p":{"":"a"}}})", "fail"},
      {R"({"cmd":9,"Data":{"p":{"99999999999999999999":"a"}}})", "fail"},
      {R"({"cmd":0,"Data":5})", "skip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Roundtrip(c.in), c.out);
  }
}

// Gives nearly every playfield key a distinct value, so that two members swapped in the reader
// would show.
TEST(Codec, ReadsMatrixFieldsPresent) {
  const Decoded d = Decode(
      R"({"cmd":12,"Data":{"m":{"3":{"M":[0,9,1],"P":{"pp":{"X":-2,"Y":5},"pm":[{"X":0,"Y":1}],"pg":4,"ps":11,"pr":3},)"
      R"("pn":"zoe","ty":1,"mc":2,"lc":7,"gs":4,"gr":5,"sp":60,"go":true}}}})");
  ASSERT_EQ(d.status, DecodeStatus::Record) << d.error;
  const auto& ms = AsOrFail<GameCommandUpdateMatrix>(*d.record).Matrixes;
  ASSERT_EQ(ms.size(), 1u);
  const mino::Matrix& m = *ms.at(3);
  // The cells are taken as they came, three of them, without being measured against a width or
  // height. The numbers on the wire are the block values themselves, 9 being solid blue and 1
  // garbage.
  EXPECT_EQ(m.M, (std::vector<mino::Block>{mino::BlockNone, mino::BlockSolidBlue, mino::BlockGarbage}));
  ASSERT_TRUE(m.P);
  EXPECT_EQ(m.P->Position, (mino::Point{-2, 5}));
  EXPECT_EQ(m.P->Cells, (mino::Mino{{0, 1}}));
  // Ghost and solid travel as separate block values, 4 and 11 here, and neither is derived from
  // the other.
  EXPECT_EQ(m.P->Ghost, mino::BlockGhostRed);
  EXPECT_EQ(m.P->Solid, mino::BlockSolidRed);
  EXPECT_EQ(m.P->Rotation, 3);
  EXPECT_EQ(m.PlayerName, "zoe");
  EXPECT_EQ(m.Type, mino::MatrixPreview);
  EXPECT_EQ(m.Combo, 2);
  EXPECT_EQ(m.LinesCleared, 7);
  EXPECT_EQ(m.GarbageSent, 4);
  EXPECT_EQ(m.GarbageReceived, 5);
  EXPECT_EQ(m.Speed, 60);
  EXPECT_TRUE(m.GameOver);
  EXPECT_EQ(m.W, 0);  // sizes never travel
}

// Changes a matrix after its record was queued and expects the line to show the change: the record
// shares the live matrix and holds no snapshot.
TEST(Codec, MatrixIsEncodedAtWritingTime) {
  auto m = mino::NewMatrix(2, 1, 0, nullptr, nullptr, mino::MatrixStandard);
  auto c = std::make_shared<GameCommandUpdateMatrix>();
  // One matrix stands under two IDs. Keys are ordered as text, so "10" comes before "9" in the
  // line although 9 is the smaller number.
  c->Matrixes[10] = m;
  c->Matrixes[9] = m;
  const CommandPtr queued = c;
  {
    // The lock ends with this block, before Encode takes the same matrix's lock.
    mino::MatrixLock lock(*m);
    m->M[1] = mino::BlockSolidCyan;
    m->GarbageSent = 2;
  }
  // A missing piece is written as null, while the other members still at zero are left out. The 10
  // in the cells is solid cyan.
  EXPECT_EQ(Encode(*queued), "{\"cmd\":12,\"Data\":{\"m\":{\"10\":{\"M\":[0,10],\"P\":null,\"gs\":2},"
                             "\"9\":{\"M\":[0,10],\"P\":null,\"gs\":2}}}}\n");
}

// A line built from playfields encoded one by one is the line Encode gives for the whole
// record, and a pre-encoded record writes exactly its bytes.
TEST(Codec, UpdateMatrixFromEncodedPlayfields) {
  auto a = mino::NewMatrix(2, 1, 0, nullptr, nullptr, mino::MatrixStandard);
  auto b = mino::NewMatrix(3, 1, 0, nullptr, nullptr, mino::MatrixPreview);
  a->M[0] = mino::BlockSolidRed;
  // The quote in the name needs escaping, so both ways of building the line must escape alike.
  a->PlayerName = "a\"b";
  b->GameOver = true;
  // Covers an empty map, a missing playfield, and IDs whose text order differs from their number
  // order: -20, -1, 3, 100 must be written as -1, -20, 100, 3.
  const std::vector<std::map<int64_t, std::shared_ptr<mino::Matrix>>> cases = {
      {}, {{3, a}}, {{9, a}, {10, b}, {2, nullptr}}, {{-1, b}, {100, a}, {-20, a}, {3, b}}};
  for (const auto& ms : cases) {
    SCOPED_TRACE(ms.size());
    GameCommandUpdateMatrix whole;
    whole.Matrixes = ms;
    std::vector<int64_t> ids;
    // The map yields the IDs in number order, so Order has real work to do before the keys are
    // written.
    for (const auto& [id, m] : ms) ids.push_back(id);
    UpdateMatrixLine::Order(ids);
    std::string line;
    // The writer keeps a reference to line, so playfield text appended directly to line lands
    // right behind the key written last.
    UpdateMatrixLine writer(line);
    for (const int64_t id : ids) {
      writer.Key(id);
      if (const auto& m = ms.at(id)) {
        line += PlayfieldJSON(*m);
      } else {
        line += "null";
      }
    }
    writer.Finish();
    EXPECT_EQ(line, Encode(whole));
    const GameCommandEncoded pre(CommandUpdateMatrix, line);
    // The leading x shows that the bytes are appended and that what the buffer held before stays.
    std::string out = "x";
    Encode(pre, out);
    EXPECT_EQ(out, "x" + line);
    // As casts on the strength of Command(), so a pre-encoded record that reported its original
    // code would be cast to a type it is not.
    EXPECT_EQ(As<GameCommandUpdateMatrix>(pre), nullptr);
  }
}

// The playfield line read without a tree: every line it takes, the decoder takes too, and
// Replace makes the same playfield of either; lines in any other form are left to the decoder.
TEST(Codec, PlayfieldLineReadsAsTheDecoderDoes) {
  // A player's playfield as the client sends it.
  auto sent = mino::NewMatrix(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
  // Cells, a piece and the counters are all set, so the line holds the keys that the edits below
  // look for.
  sent->M[0] = mino::BlockGarbage;
  sent->M[13] = mino::BlockSolidRed;
  sent->P = mino::NewPiece(mino::Mino{{0, 0}, {1, 0}, {2, 0}, {1, 1}}, {4, 7});
  sent->PlayerName = "zoe_1!";
  sent->LinesCleared = 3;
  sent->GarbageSent = 2;
  sent->GarbageReceived = 5;
  sent->Speed = 61;
  GameCommandUpdateMatrix u;
  u.Matrixes[0] = sent;
  std::string line = Encode(u);
  // Both readers take the line without its line feed, and some cases append bytes right after the
  // last brace.
  line.pop_back();
  // Replaces the first match of from in a copy of the line. A text that is not found is reported,
  // since the case would otherwise test the unedited line under a wrong name.
  const auto edit = [&](std::string_view from, std::string_view to) {
    std::string s = line;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  const std::string data = R"({"cmd":12,"Data":{"m":{"0":)";
  // Builds 240 cells, the 10 by (20 + 4) of the matrixes below. The object's brace stays open so
  // that cases can add keys; cells.substr(1) drops that brace to place the cells after other keys.
  std::string cells = R"({"M":[0)";
  for (int i = 1; i < 240; ++i) cells += ",0";
  cells += "]";
  struct Case {
    std::string name, line;
    bool fast;              // read without a tree
    DecodeStatus decoded;   // what the decoder makes of it
  };
  // A case with fast false and Record is a valid line that the short reader merely leaves to the
  // decoder. Integers show the limit: 18 digits are read directly, while 1000000000000000000 with
  // its 19 is left over although it fits int64. No case may be fast and yet fail in the decoder.
  const std::vector<Case> cases = {
      {"as sent", line, true, DecodeStatus::Record},
      {"with a source and a CR", edit(R"("Data":{)", R"("Data":{"sp":7,)") + "\r", true, DecodeStatus::Record},
      {"no piece", data + cells + R"(,"P":null,"pn":"x"}}}})", true, DecodeStatus::Record},
      {"knocked out", edit(R"("sp":61)", R"("sp":61,"go":true)"), true, DecodeStatus::Record},
      {"too few cells", data + R"({"M":[1,2,3],"P":null,"gs":-999999999999999999}}}})", true, DecodeStatus::Record},
      {"piece outside", edit(R"("pp":{"X":4,"Y":7})", R"("pp":{"Y":7,"X":40})"), true, DecodeStatus::Record},
      {"keys reordered, empty piece cells", data + R"({"sp":3,"P":{"pm":[],"pp":{"X":1,"Y":1}},"go":false)" +
                                                 "," + cells.substr(1) + "}}}}",
       true, DecodeStatus::Record},
      {"19 digits", edit(R"("sp":61)", R"("sp":1000000000000000000)"), false, DecodeStatus::Record},
      {"minus zero", edit(R"("gs":2)", R"("gs":-0)"), false, DecodeStatus::Record},
      {"fraction", edit(R"("gs":2)", R"("gs":2.0)"), false, DecodeStatus::Fail},
      {"exponent", edit(R"("gs":2)", R"("gs":2e0)"), false, DecodeStatus::Fail},
      {"leading zero", edit(R"("gs":2)", R"("gs":02)"), false, DecodeStatus::Fail},
      {"beyond int64", edit(R"("gs":2)", R"("gs":99999999999999999999)"), false, DecodeStatus::Fail},
      {"white space", edit(R"("gs":2)", R"("gs": 2)"), false, DecodeStatus::Record},
      {"key case", edit(R"("gs":2)", R"("GS":2)"), false, DecodeStatus::Record},
      {"unknown key", edit(R"("gs":2)", R"("gs":2,"zz":[{}])"), false, DecodeStatus::Record},
      {"key twice", edit(R"("gs":2)", R"("gs":2,"gs":3)"), false, DecodeStatus::Record},
      {"escaped name", edit(R"("zoe_1!")", R"("z\"oe")"), false, DecodeStatus::Record},
      {"name not ASCII", edit(R"("zoe_1!")", "\"z\xC3\xB6\""), false, DecodeStatus::Record},
      {"name invalid UTF-8", edit(R"("zoe_1!")", "\"z\xFF\""), false, DecodeStatus::Record},
      {"name a number", edit(R"("zoe_1!")", "1"), false, DecodeStatus::Fail},
      {"null cell", edit("[1,0,", "[null,0,"), false, DecodeStatus::Record},
      {"cell a text", edit("[1,0,", "[\"1\",0,"), false, DecodeStatus::Fail},
      {"game over null", edit(R"("sp":61)", R"("sp":61,"go":null)"), false, DecodeStatus::Record},
      {"game over a number", edit(R"("sp":61)", R"("sp":61,"go":1)"), false, DecodeStatus::Fail},
      {"empty piece", data + cells + R"(,"P":{}}}}})", false, DecodeStatus::Record},
      {"two playfields", edit(R"({"0":{)", R"({"1":{"M":[]},"0":{)"), false, DecodeStatus::Record},
      {"no playfield", R"({"cmd":12,"Data":{"m":{}}})", false, DecodeStatus::Record},
      {"null playfield", R"({"cmd":12,"Data":{"m":{"0":null}}})", false, DecodeStatus::Fail},
      {"signed key", edit(R"({"0":{)", R"({"+0":{)"), false, DecodeStatus::Record},
      {"envelope reordered", R"({"Data":{"m":{"0":{"M":[]}}},"cmd":12})", false, DecodeStatus::Record},
      {"another command", edit(R"({"cmd":12,)", R"({"cmd":13,)"), false, DecodeStatus::Record},
      {"trailing bytes", line + "x", false, DecodeStatus::Fail},
      {"a second line's start", line + "{", false, DecodeStatus::Fail},
      {"cut short", line.substr(0, line.size() - 1), false, DecodeStatus::Fail},
      {"unclosed cells", data + R"({"M":[0,)", false, DecodeStatus::Fail},
  };
  // One object serves all cases, so anything left over from an earlier line, even one given up
  // halfway, would show as a difference in a later case.
  PlayfieldLine copy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.line);
    EXPECT_EQ(d.status, c.decoded) << d.error;
    const bool fast = ReadPlayfieldLine(c.line, copy);
    EXPECT_EQ(fast, c.fast);
    // Playfields are compared only where both readers took the line; a wrong outcome of either has
    // been reported above.
    if (!fast || d.status != DecodeStatus::Record) continue;
    // Into a playfield in play, and into one that is out of the match.
    for (const bool over : {false, true}) {
      mino::Matrix viaTree(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
      mino::Matrix viaLine(10, 20, 4, nullptr, nullptr, mino::MatrixStandard);
      // Both start from the same cells, piece and game-over state, so a difference afterwards can
      // only come from what was read. The old cell and piece show whether Replace overwrites or
      // keeps them alike on both sides.
      for (mino::Matrix* m : {&viaTree, &viaLine}) {
        m->M[5] = mino::BlockSolidCyan;
        m->P = mino::NewPiece(mino::Mino{{0, 0}, {1, 0}}, {2, 3});
        m->GameOver = over;
      }
      // The lines that reach this point hold a single playfield, so the loop replaces once, as the
      // next line does.
      for (const auto& [id, m] : AsOrFail<GameCommandUpdateMatrix>(*d.record).Matrixes) viaTree.Replace(*m);
      viaLine.Replace(copy.Update());
      // Comparing the JSON texts covers all that a playfield line carries in one step and prints a
      // readable difference.
      const std::string tree = PlayfieldJSON(viaTree), read = PlayfieldJSON(viaLine);
      EXPECT_EQ(read, tree) << "finished: " << over;
    }
  }
}

// A connection answers pings with EncodePong: the same bytes as the record's encoding.
TEST(Codec, PongLineIsTheRecordsEncoding) {
  // Covers the empty text, whose key is left out, then characters JSON must escape, control bytes,
  // a line separator, invalid UTF-8 and a long message. The expected bytes come from Encode, so
  // this checks agreement and not the escaping rules themselves.
  const std::vector<std::string> messages = {"", "a1734567890123456789", "quote \" back \\ <&>",
                                             "\x01\x1f\u2028 \xff\xfe end", std::string(3000, 'p')};
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    GameCommandPong pong;
    pong.Message = message;
    std::string out = "x";
    EncodePong(message, out);
    EXPECT_EQ(out, "x" + Encode(pong));
  }
}

// Takes the envelope and its data apart by hand, which leaves the choice of record to the caller.
TEST(Codec, TwoStepDecoding) {
  // The lower-case "data" and upper-case "N" match regardless of case, and the unknown "x" is
  // passed over with its nested list.
  const auto t = DecodeTransport(R"({"cmd":4, "data": {"N": "bob", "x": [1, 2]}})");
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->Command, CommandNickname);
  // The record must be made from the envelope's code, because DecodeData learns the expected
  // members from the record it is given.
  auto record = NewCommand(t->Command);
  ASSERT_TRUE(DecodeData(t->Data, *record).ok());
  EXPECT_EQ(AsOrFail<GameCommandNickname>(*record).Nickname, "bob");
  // A number does not pass for a text, even in a record that was filled before.
  EXPECT_FALSE(DecodeData(R"({"n":3})", *record).ok());
  // The envelope needs its "Data" as well as its code.
  EXPECT_FALSE(DecodeTransport("{\"cmd\":4}").ok());
}

// Ties the log form to the wire form: the object EncodeData gives must be the very text between
// "Data": and the envelope's closing brace.
TEST(Codec, EncodeDataIsTheLinesRecord) {
  GameCommandMessage m;
  m.Player = 2;
  m.Message = "hi";
  const std::string line = Encode(m);
  const auto t = DecodeTransport(line);
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(EncodeData(m), t->Data);
  // A line encoded once for many readers gives the same record.
  EXPECT_EQ(EncodeData(GameCommandEncoded(CommandMessage, line)), t->Data);
}

}  // namespace
}  // namespace brikal::wire
