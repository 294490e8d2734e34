// The terminal screen on ncursesw. All curses calls happen under one lock, so the fatal hook
// and RestoreTerminal can give the terminal back from another task. Input is read without
// blocking after poll() reports the terminal or the wake pipe readable, which lets other
// tasks wake the loop and lets a resize signal arrive on any thread.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncurses.h>
#include <term.h>
#undef lines
#undef columns

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <langinfo.h>
#include <mutex>
#include <unordered_map>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "base/posix.h"
#include "widgets/ncurses_keys.h"
#include "widgets/screen.h"

namespace brikal::widgets {
namespace {

// ---- key translation -------------------------------------------------------------------

// xterm's modifier parameter (2 = Shift ... 8 = Shift+Alt+Ctrl) as our mask.
int XtermMods(int param) {
  const int bits = param - 1;
  int m = 0;
  if (bits & 1) m |= ModShift;
  if (bits & 2) m |= ModAlt;
  if (bits & 4) m |= ModCtrl;
  if (bits & 8) m |= ModMeta;
  return m;
}

// Terminal-defined keys such as "kLFT5" (Ctrl+Left) or "kDC3" (Alt+Delete).
std::optional<KeyEvent> ExtendedKey(const std::string& name) {
  static const struct {
    const char* prefix;
    int key;
  } kNames[] = {{"kUP", KeyUp},   {"kDN", KeyDown},  {"kLFT", KeyLeft}, {"kRIT", KeyRight},
                {"kHOM", KeyHome}, {"kEND", KeyEnd}, {"kPRV", KeyPgUp}, {"kNXT", KeyPgDn},
                {"kDC", KeyDelete}, {"kIC", KeyInsert}};
  for (const auto& n : kNames) {
    const std::size_t len = std::strlen(n.prefix);
    if (name.size() == len + 1 && name.compare(0, len, n.prefix) == 0 && name[len] >= '2' &&
        name[len] <= '8')
      return NamedKey(n.key, XtermMods(name[len] - '0'));
  }
  return std::nullopt;
}

std::optional<Event> CodeKey(const RawKey& k) {
  const int c = static_cast<int>(k.value);
  if (c == KEY_RESIZE) return Event::OfResize(0, 0);
  if (c >= KEY_F(1) && c <= KEY_F(12)) return Event::OfKey(NamedKey(KeyF1 + c - KEY_F(1)));
  if (c >= KEY_F(13) && c <= KEY_F(24))
    return Event::OfKey(NamedKey(KeyF1 + c - KEY_F(13), ModShift));
  static const struct {
    int code, key, mods;
  } kTable[] = {
      {KEY_UP, KeyUp, 0},           {KEY_DOWN, KeyDown, 0},        {KEY_LEFT, KeyLeft, 0},
      {KEY_RIGHT, KeyRight, 0},     {KEY_HOME, KeyHome, 0},        {KEY_END, KeyEnd, 0},
      {KEY_PPAGE, KeyPgUp, 0},      {KEY_NPAGE, KeyPgDn, 0},       {KEY_IC, KeyInsert, 0},
      {KEY_DC, KeyDelete, 0},       {KEY_BACKSPACE, KeyBackspace2, 0}, {KEY_ENTER, KeyEnter, 0},
      {KEY_BTAB, KeyBacktab, 0}, {KEY_SLEFT, KeyLeft, ModShift},
      {KEY_SRIGHT, KeyRight, ModShift}, {KEY_SR, KeyUp, ModShift}, {KEY_SF, KeyDown, ModShift},
      {KEY_SHOME, KeyHome, ModShift}, {KEY_SEND, KeyEnd, ModShift}, {KEY_SDC, KeyDelete, ModShift},
      {KEY_SIC, KeyInsert, ModShift}, {KEY_SPREVIOUS, KeyPgUp, ModShift},
      {KEY_SNEXT, KeyPgDn, ModShift}, {KEY_A1, KeyHome, 0},   {KEY_A3, KeyPgUp, 0},
      {KEY_C1, KeyEnd, 0},          {KEY_C3, KeyPgDn, 0},
  };
  for (const auto& t : kTable)
    if (t.code == c) return Event::OfKey(NamedKey(t.key, t.mods));
  if (auto e = ExtendedKey(k.name)) return Event::OfKey(*e);
  return std::nullopt;  // mouse, keypad centre and other keys the toolkit does not use
}

KeyEvent CharKey(char32_t ch) {
  switch (ch) {
    case 9: return NamedKey(KeyTab);
    case 13: return NamedKey(KeyEnter);
    case 27: return NamedKey(KeyEscape);
    case 127: return NamedKey(KeyBackspace2);
    case 8: return NamedKey(KeyBackspace);
    default: break;
  }
  if (ch < 32) return NamedKey(static_cast<int>(ch), ModCtrl);  // Ctrl+C is key 3, Ctrl set
  return RuneKey(ch);
}

// ---- colours ---------------------------------------------------------------------------

int Dist(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

int Cube(int v) {
  static const int kLevels[] = {0, 95, 135, 175, 215, 255};
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kLevels[i] - v) < std::abs(kLevels[best] - v)) best = i;
  return best;
}

}  // namespace

namespace {

bool IsChar(const RawKey& k, std::uint32_t c) { return !k.keyCode && k.value == c; }

// A CSI sequence's key: cursor keys, Home and End by their letter, the "~" keys by number,
// xterm's ";m" modifiers. Parameters other than digits and ';' mark a terminal's reply.
std::optional<KeyEvent> CsiKey(const std::string& params, std::uint32_t final) {
  if (params.find_first_not_of("0123456789;") != std::string::npos) return std::nullopt;
  const std::size_t semi = params.find(';');
  const int n = std::atoi(params.substr(0, semi).c_str());
  const int mods = semi == std::string::npos ? 0 : XtermMods(std::atoi(params.c_str() + semi + 1));
  switch (final) {
    case 'A': return NamedKey(KeyUp, mods);
    case 'B': return NamedKey(KeyDown, mods);
    case 'C': return NamedKey(KeyRight, mods);
    case 'D': return NamedKey(KeyLeft, mods);
    case 'H': return NamedKey(KeyHome, mods);
    case 'F': return NamedKey(KeyEnd, mods);
    case 'Z': return NamedKey(KeyBacktab, mods);
    case '~': break;
    default: return std::nullopt;
  }
  static const int kTilde[25] = {0, KeyHome, KeyInsert, KeyDelete, KeyEnd, KeyPgUp, KeyPgDn, KeyHome, KeyEnd, 0, 0,
                                 KeyF1, KeyF1 + 1, KeyF1 + 2, KeyF1 + 3, KeyF1 + 4, 0, KeyF1 + 5, KeyF1 + 6,
                                 KeyF1 + 7, KeyF1 + 8, KeyF1 + 9, 0, KeyF1 + 10, KeyF1 + 11};
  if (n <= 0 || n >= 25 || kTilde[n] == 0) return std::nullopt;
  return NamedKey(kTilde[n], mods);
}

}  // namespace

EscapeSequence ReadEscapeSequence(const std::vector<RawKey>& raw, std::size_t i) {
  if (i + 1 >= raw.size() || !IsChar(raw[i], 27) || raw[i + 1].keyCode) return {};
  const std::uint32_t intro = raw[i + 1].value;
  std::size_t j = i + 2;
  auto incomplete = [&] { return EscapeSequence{j - i, std::nullopt, true}; };
  if (intro == '[') {
    std::string params;
    for (; j < raw.size() && !raw[j].keyCode && raw[j].value >= 0x20 && raw[j].value <= 0x3F; ++j)
      params += static_cast<char>(raw[j].value);
    if (j == raw.size()) return incomplete();
    if (raw[j].keyCode || raw[j].value < 0x40 || raw[j].value > 0x7E) {
      // Escape and "[" typed, then another key: Alt+[ unless a sequence had begun.
      return params.empty() ? EscapeSequence{} : EscapeSequence{j - i, std::nullopt};
    }
    return EscapeSequence{j + 1 - i, CsiKey(params, raw[j].value)};
  }
  if (intro == 'O') {
    if (j == raw.size()) return incomplete();
    static const std::pair<std::uint32_t, int> kSs3[] = {{'A', KeyUp}, {'B', KeyDown}, {'C', KeyRight},
                                                         {'D', KeyLeft}, {'H', KeyHome}, {'F', KeyEnd},
                                                         {'P', KeyF1}, {'Q', KeyF1 + 1}, {'R', KeyF1 + 2},
                                                         {'S', KeyF1 + 3}};
    for (const auto& [c, key] : kSs3)
      if (IsChar(raw[j], c)) return EscapeSequence{3, NamedKey(key)};
    return {};
  }
  if (intro == ']' || intro == 'P' || intro == '_' || intro == '^') {
    // A string the terminal sends back (a colour, a setting): up to BEL or Escape-backslash.
    for (; j < raw.size(); ++j) {
      if (IsChar(raw[j], 7)) return EscapeSequence{j + 1 - i, std::nullopt};
      if (IsChar(raw[j], 27)) {
        if (j + 1 == raw.size()) break;
        return EscapeSequence{(IsChar(raw[j + 1], '\\') ? j + 2 : j) - i, std::nullopt};
      }
    }
    return incomplete();
  }
  return {};
}

std::vector<Event> TranslateKeys(const std::vector<RawKey>& raw, std::size_t* kept) {
  std::vector<Event> out;
  if (kept) *kept = 0;
  bool escape = false;  // an Escape waiting to see whether a key follows it
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const EscapeSequence seq = ReadEscapeSequence(raw, i);
    if (seq.incomplete && kept) {  // the rest may come with the next read
      *kept = raw.size() - i + (escape ? 1 : 0);
      return out;
    }
    if (seq.length > 0 && !seq.incomplete) {
      if (seq.key) {
        KeyEvent k = *seq.key;
        if (escape) k.mods |= ModAlt;
        out.push_back(Event::OfKey(k));
      } else if (escape) {
        out.push_back(Event::OfKey(NamedKey(KeyEscape)));
      }
      escape = false;
      i += seq.length - 1;
      continue;
    }
    const RawKey& k = raw[i];
    std::optional<Event> e =
        k.keyCode ? CodeKey(k) : std::optional<Event>(Event::OfKey(CharKey(k.value)));
    if (!e) continue;
    const bool isEscape = e->kind == EventKind::Key && e->key.key == KeyEscape && e->key.mods == 0;
    if (escape) {
      escape = false;
      if (e->kind == EventKind::Key && !isEscape) {
        e->key.mods |= ModAlt;
        out.push_back(*e);
        continue;
      }
      out.push_back(Event::OfKey(NamedKey(KeyEscape)));
    }
    if (isEscape) {
      escape = true;
      continue;
    }
    out.push_back(*e);
  }
  if (escape) {
    if (kept) {
      *kept = 1;
    } else {
      out.push_back(Event::OfKey(NamedKey(KeyEscape)));
    }
  }
  return out;
}

int NearestPaletteColor(Color c, int colors) {
  if (IsDefault(c) || colors < 8) return -1;
  const int r = static_cast<int>((c >> 16) & 0xFF), g = static_cast<int>((c >> 8) & 0xFF),
            b = static_cast<int>(c & 0xFF);
  if (colors >= 256) {
    static const int kLevels[] = {0, 95, 135, 175, 215, 255};
    const int ri = Cube(r), gi = Cube(g), bi = Cube(b);
    const int cubeIndex = 16 + 36 * ri + 6 * gi + bi;
    const int cubeDist = Dist(r, g, b, kLevels[ri], kLevels[gi], kLevels[bi]);
    const int avg = (r + g + b) / 3;
    const int gi2 = avg > 238 ? 23 : (avg < 8 ? 0 : (avg - 8) / 10);
    const int grey = 8 + 10 * gi2;
    const int greyDist = Dist(r, g, b, grey, grey, grey);
    return greyDist < cubeDist ? 232 + gi2 : cubeIndex;
  }
  // The basic colours in their usual values (the palette itself is the terminal's).
  static const int kBasic[16][3] = {
      {0, 0, 0},     {205, 0, 0},   {0, 205, 0},   {205, 205, 0}, {0, 0, 238},    {205, 0, 205},
      {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
      {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  const int n = colors >= 16 ? 16 : 8;
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < n; ++i) {
    const int d = Dist(r, g, b, kBasic[i][0], kBasic[i][1], kBasic[i][2]);
    if (d < bestDist) bestDist = d, best = i;
  }
  return best;
}

namespace {

// ---- the screen ------------------------------------------------------------------------

std::recursive_timed_mutex g_curses;  // every curses call, and the active screen pointer
class NcursesScreen;
NcursesScreen* g_active = nullptr;    // guarded by g_curses

// Takes g_curses within 500 ms, or gives up: a stuck drawing task must not keep a dying process
// from restoring the terminal. Polled with try_lock rather than a timed lock, whose clock-based
// wait the thread sanitizer does not see: the terminal's restore then looked unguarded.
bool LockCursesBriefly() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!g_curses.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
std::atomic<int> g_wakeFd{-1};        // write end of the active screen's wake pipe

extern "C" void OnWinch(int) {
  const int saved = errno;
  const int fd = g_wakeFd.load();
  if (fd >= 0) {
    const char c = 'w';
    [[maybe_unused]] ssize_t n = write(fd, &c, 1);
  }
  errno = saved;
}

void ExitGuard() { RestoreTerminal(); }

bool Utf8Locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

bool HasRgb() {
  // RGB is a boolean, a number or a string in different entries.
  char flag[] = "RGB";
  if (tigetflag(flag) > 0 || tigetnum(flag) > 0) return true;
  const char* s = tigetstr(flag);
  return s != nullptr && s != reinterpret_cast<char*>(-1);
}

// Whether terminfo knows the entry, and whether it has direct colour.
bool ProbeTerm(const std::string& name, int fd, bool* rgb) {
  int err = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(name.c_str(), fd, &err) != OK || err != 1) {
    set_curterm(saved);
    return false;
  }
  *rgb = HasRgb();
  TERMINAL* probe = set_curterm(saved);
  if (probe && probe != saved) del_curterm(probe);
  return true;
}

}  // namespace

bool TerminalAddressesCursor(const std::string& term) {
  int err = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(term.c_str(), -1, &err) != OK || err != 1) {
    set_curterm(saved);
    return false;
  }
  char cup[] = "cup";
  const char* s = tigetstr(cup);
  const bool can = s != nullptr && s != reinterpret_cast<char*>(-1);
  TERMINAL* probe = set_curterm(saved);
  if (probe && probe != saved) del_curterm(probe);
  return can;
}

namespace {

// The terminal entry to open: the given one, or its -direct variant when the terminal says
// it speaks true colour and the entry lacks it.
std::string ChooseTerm(const std::string& term, int fd) {
  bool rgb = false;
  if (!ProbeTerm(term, fd, &rgb) || rgb) return term;
  const char* ct = std::getenv("COLORTERM");
  if (!ct || (std::strcmp(ct, "truecolor") != 0 && std::strcmp(ct, "24bit") != 0)) return term;
  std::vector<std::string> candidates{term + "-direct"};
  if (auto dash = term.find('-'); dash != std::string::npos)
    candidates.push_back(term.substr(0, dash) + "-direct");
  for (const std::string& c : candidates) {
    bool crgb = false;
    if (ProbeTerm(c, fd, &crgb) && crgb) return c;
  }
  return term;
}

class NcursesScreen : public Screen {
 public:
  explicit NcursesScreen(TerminalOptions o) : opt_(std::move(o)) {}
  ~NcursesScreen() override {
    Fini();
    // The wake pipe lives as long as the screen: Wake may run on any task up to the end,
    // and a descriptor closed under it could already name another file.
    if (const int w = wakeW_.exchange(-1); w >= 0) close(w);
    if (wakeR_ >= 0) close(wakeR_);
  }

  Status Init() override;
  void Fini() override;
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  void SetCell(int x, int y, char32_t rune, Color fg, Color bg) override {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    back_[static_cast<std::size_t>(y * w_ + x)] = Cell{CellRune(rune), fg, bg};
  }
  void Clear() override { std::fill(back_.begin(), back_.end(), Cell{}); }
  void ShowCursor(int x, int y) override { cursor_ = std::pair{x, y}; }
  void HideCursor() override { cursor_.reset(); }
  void Show() override;
  void Sync() override { sync_ = true; }
  std::optional<Event> WaitEvent(std::chrono::milliseconds timeout) override;
  void Wake() override {
    const int fd = wakeW_.load();
    if (fd < 0) return;
    const char c = 'x';
    [[maybe_unused]] ssize_t n = write(fd, &c, 1);
  }

  void FiniLocked();

 private:
  struct Cell {
    char32_t rune = U' ';
    Color fg = kDefaultColor, bg = kDefaultColor;
    bool operator==(const Cell&) const = default;
  };
  int ColorIndex(Color c) const;
  int Pair(Color fg, Color bg, bool* reset);
  int Colors() const override { return direct_ ? (1 << 24) : (colors_ ? paletteSize_ : 0); }
  bool WriteCells();
  void Resize(int w, int h);
  bool ReadInput();
  void Queue(std::vector<Event> events);
  void CheckSize();

  TerminalOptions opt_;
  SCREEN* scr_ = nullptr;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  std::atomic<bool> active_{false};  // read by the loop while another task may end the screen
  bool direct_ = false, colors_ = false;
  int paletteSize_ = 0, maxPair_ = 0;
  int w_ = 0, h_ = 0;
  std::vector<Cell> back_, front_;
  std::optional<std::pair<int, int>> cursor_;
  bool sync_ = true;
  std::unordered_map<std::uint64_t, int> pairs_;
  int nextPair_ = 1;
  int wakeR_ = -1;
  std::atomic<int> wakeW_{-1};
  struct sigaction oldWinch_ {};
  bool winch_ = false;
  std::deque<Event> pending_;
  std::vector<RawKey> carry_;  // a sequence or an Escape the last read ended inside
  int escapeDelayMs_ = 50;     // how long its rest may take: $ESCDELAY, as curses reads it
  bool inputGone_ = false;  // end of input or a hang-up: stop polling it
  int emptyReads_ = 0;
};

Status NcursesScreen::Init() {
  std::lock_guard lock(g_curses);
  if (active_) return {};
  if (g_active) return Error::Failed("open terminal", "another terminal screen is active");
  std::setlocale(LC_CTYPE, "");
  if (!Utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");  // block characters need UTF-8
  out_ = opt_.out ? opt_.out : stdout;
  in_ = opt_.in ? opt_.in : stdin;
  std::string term = opt_.term;
  if (term.empty()) {
    const char* t = std::getenv("TERM");
    term = t && *t ? t : "xterm-256color";
  }
  term = ChooseTerm(term, fileno(out_));
  if (wakeR_ < 0) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
      return Error::Failed("open terminal", ErrnoText(errno));
    wakeR_ = fds[0];
    wakeW_.store(fds[1]);
  }
  scr_ = newterm(term.c_str(), out_, in_);
  if (!scr_) return Error::Failed("open terminal", "unknown terminal type " + term);
  set_term(scr_);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  if (const char* d = std::getenv("ESCDELAY"); d && std::atoi(d) > 0) escapeDelayMs_ = std::min(std::atoi(d), 1000);
  set_escdelay(escapeDelayMs_);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    colors_ = true;
    direct_ = HasRgb() && COLORS >= 0x1000000;
    paletteSize_ = COLORS;
    maxPair_ = COLOR_PAIRS - 1;
  }
  if (!isatty(fileno(out_)) && opt_.width > 0 && opt_.height > 0) resize_term(opt_.height, opt_.width);
  active_.store(true);
  g_active = this;
  if (isatty(fileno(out_))) {
    // Our own handler: it wakes the loop wherever the signal lands; the size is read there.
    g_wakeFd.store(wakeW_.load());
    struct sigaction sa {};
    sa.sa_handler = OnWinch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    winch_ = sigaction(SIGWINCH, &sa, &oldWinch_) == 0;
  }
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(ExitGuard); });
  SetFatalHook([] { RestoreTerminal(); });
  Resize(COLS, LINES);
  return {};
}

void NcursesScreen::Fini() {
  // Bounded wait: a stuck drawing task must not keep a dying process from restoring.
  const bool locked = LockCursesBriefly();
  FiniLocked();
  if (locked) g_curses.unlock();
}

void NcursesScreen::FiniLocked() {
  if (!active_.exchange(false)) return;
  if (winch_) sigaction(SIGWINCH, &oldWinch_, nullptr);
  winch_ = false;
  g_wakeFd.store(-1);
  curs_set(1);
  endwin();
  std::fflush(out_);
  delscreen(scr_);
  scr_ = nullptr;
  if (g_active == this) g_active = nullptr;
}

void NcursesScreen::Resize(int w, int h) {
  w_ = std::max(0, w);
  h_ = std::max(0, h);
  back_.assign(static_cast<std::size_t>(w_ * h_), Cell{});
  front_ = back_;
  sync_ = true;
}

int NcursesScreen::ColorIndex(Color c) const {
  if (IsDefault(c)) return -1;
  if (direct_) {
    // Direct-colour entries send values below 8 as the ANSI colours: move them off by one step.
    return c < 8 ? 8 : static_cast<int>(c);
  }
  return NearestPaletteColor(c, paletteSize_);
}

int NcursesScreen::Pair(Color fg, Color bg, bool* reset) {
  if (!colors_) return 0;
  const int f = ColorIndex(fg), b = ColorIndex(bg);
  if (f == -1 && b == -1) return 0;
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(f)) << 32) |
                            static_cast<std::uint32_t>(b);
  if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
  if (nextPair_ > maxPair_) {
    // Out of pairs: start over; cells drawn with old pairs must be drawn again.
    pairs_.clear();
    nextPair_ = 1;
    *reset = true;
  }
  const int p = nextPair_++;
  init_extended_pair(p, f, b);
  pairs_.emplace(key, p);
  return p;
}

bool NcursesScreen::WriteCells() {
  bool reset = false;
  for (int y = 0; y < h_; ++y) {
    for (int x = 0; x < w_; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * w_ + x);
      if (!sync_ && back_[i] == front_[i]) continue;
      const Cell& c = back_[i];
      int pair = Pair(c.fg, c.bg, &reset);
      if (reset) return false;
      wchar_t wc[2] = {static_cast<wchar_t>(c.rune), 0};
      cchar_t cc;
      setcchar(&cc, wc, A_NORMAL, static_cast<short>(pair > 32767 ? 0 : pair), &pair);
      mvwadd_wch(stdscr, y, x, &cc);
      front_[i] = c;
    }
  }
  return true;
}

void NcursesScreen::Show() {
  std::lock_guard lock(g_curses);
  if (!active_) return;
  if (sync_) clearok(curscr, TRUE);
  if (!WriteCells()) {
    sync_ = true;
    clearok(curscr, TRUE);
    WriteCells();  // a frame needing more pairs than exist keeps some colours wrong
  }
  sync_ = false;
  if (cursor_ && cursor_->first < w_ && cursor_->second < h_) {
    wmove(stdscr, cursor_->second, cursor_->first);
    curs_set(1);
  } else {
    curs_set(0);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void NcursesScreen::CheckSize() {
  struct winsize ws {};
  if (ioctl(fileno(out_), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return;
  if (ws.ws_col == w_ && ws.ws_row == h_) return;
  resize_term(ws.ws_row, ws.ws_col);
  Resize(COLS, LINES);
  pending_.push_back(Event::OfResize(w_, h_));
}

// True when anything was read.
bool NcursesScreen::ReadInput() {
  std::vector<RawKey> raw = std::move(carry_);
  carry_.clear();
  const std::size_t carried = raw.size();
  for (int guard = 0; guard < 4096; ++guard) {
    wint_t ch = 0;
    const int st = wget_wch(stdscr, &ch);
    if (st == ERR) break;
    RawKey k{st == KEY_CODE_YES, static_cast<std::uint32_t>(ch), {}};
    if (k.keyCode && static_cast<int>(ch) > KEY_MAX) {
      if (const char* n = keyname(static_cast<int>(ch))) k.name = n;
    }
    raw.push_back(std::move(k));
  }
  std::size_t kept = 0;
  Queue(TranslateKeys(raw, &kept));
  carry_.assign(raw.end() - static_cast<std::ptrdiff_t>(kept), raw.end());
  return raw.size() > carried;
}

void NcursesScreen::Queue(std::vector<Event> events) {
  for (Event& e : events) {
    if (e.kind == EventKind::Resize) {
      Resize(COLS, LINES);
      e = Event::OfResize(w_, h_);
    }
    pending_.push_back(e);
  }
}

std::optional<Event> NcursesScreen::WaitEvent(std::chrono::milliseconds timeout) {
  if (pending_.empty() && active_) {
    pollfd fds[2] = {{inputGone_ ? -1 : fileno(in_), POLLIN, 0}, {wakeR_, POLLIN, 0}};
    // The start of a sequence waits for its rest no longer than the escape delay.
    long long wait = std::min<long long>(timeout.count(), 1 << 30);
    if (!carry_.empty()) wait = std::min<long long>(wait, escapeDelayMs_);
    const int n = poll(fds, 2, static_cast<int>(wait));
    std::lock_guard lock(g_curses);
    if (n == 0 && active_ && !carry_.empty()) {
      Queue(TranslateKeys(carry_));
      carry_.clear();
    }
    if (n > 0 && active_) {
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (read(wakeR_, buf, sizeof buf) > 0) {
        }
      }
      if (winch_) CheckSize();
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) inputGone_ = true;
      // Readable but nothing to read, again and again: the input has ended.
      if (fds[0].revents & POLLIN) emptyReads_ = ReadInput() ? 0 : emptyReads_ + 1;
      if (emptyReads_ >= 3) inputGone_ = true;
    }
  }
  if (pending_.empty()) return std::nullopt;
  Event e = pending_.front();
  pending_.pop_front();
  return e;
}

}  // namespace

std::unique_ptr<Screen> NewTerminalScreen(TerminalOptions options) {
  return std::make_unique<NcursesScreen>(std::move(options));
}

void RestoreTerminal() {
  const bool locked = LockCursesBriefly();
  if (g_active) g_active->FiniLocked();
  if (locked) g_curses.unlock();
}

}  // namespace brikal::widgets
