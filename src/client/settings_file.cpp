// The settings file: its text form, where it lives, and reading and writing it.
#include "client/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/posix.h"
#include "base/utf8.h"

namespace brikal::client {
namespace {

// A settings file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// An action's name in the file: its label in lower case with hyphens ("move-left").
std::string ActionSlug(const BindableAction& a) {
  std::string out;
  for (const char* c = a.label; *c; ++c) out += *c == ' ' ? '-' : static_cast<char>(std::tolower(*c));
  return out;
}

// Compares against the slugs ActionSlug makes, so reading and writing share one spelling. The
// match is exact: "Move-Left" is not "move-left". Null when no action has the slug.
const BindableAction* ActionOfSlug(std::string_view slug) {
  for (const BindableAction& a : kBindableActions)
    if (ActionSlug(a) == slug) return &a;
  return nullptr;
}

// A value is written only when it keeps to its line.
bool OneLine(const std::string& v) { return !v.empty() && v.find_first_of("\r\n") == std::string::npos; }

// Text from the file, quoted for a problem line: printable, and not too long to read.
std::string Quoted(std::string_view s) {
  const std::string_view shown = utf8::Prefix(s, 40);
  std::string out = "\"";
  for (std::size_t i = 0; i < shown.size();) {
    // Next moves i past the character it returns, which is why the loop has no step of its own.
    const char32_t r = utf8::Next(shown, i);
    utf8::Append(out, utf8::IsControl(r) ? utf8::kReplacement : r);
  }
  // The ellipsis appears only when Prefix cut something off.
  return out + (shown.size() < s.size() ? "…" : "") + "\"";
}

// One "key = value" line into s; a problem's text, or "" when it read.
std::string ParseLine(std::string_view key, std::string_view value, SavedSettings& s,
                      std::vector<Keybinding>& binds) {
  // A repeated name or server line replaces the earlier value, while bind lines add up in file
  // order.
  if (key == "name" || key == "server") {
    if (value.empty()) return "empty " + std::string(key);
    (key == "name" ? s.name : s.server) = std::string(value);
    return "";
  }
  if (key != "bind") return "unknown setting " + Quoted(key);
  // "move-left  h" splits into the slug "move-left" and, once trimmed, the key "h". Without a gap
  // the whole value is the slug and the key name is empty.
  const std::size_t gap = value.find_first_of(" \t");
  const std::string_view slug = value.substr(0, gap);
  const std::string_view keyName = gap == std::string_view::npos ? "" : utf8::TrimSpace(value.substr(gap));
  const BindableAction* action = ActionOfSlug(slug);
  if (!action) return "unknown action " + Quoted(slug);
  std::optional<Keybinding> b = ParseKeyName(keyName);
  if (!b) return "unknown key " + Quoted(keyName);
  // The key name says nothing of the action, so it is filled in here before the binding is kept.
  b->a = action->action;
  binds.push_back(*b);
  return "";
}

}  // namespace

// Values that are unset, empty or would break their line are left out, so they read back as none.
std::string FormatSettings(const SavedSettings& s) {
  std::string out =
      "# brikal's settings, written by its settings screens. Edit as you like while brikal is not\n"
      "# running: \"name = ...\", \"server = host:port\" or a socket path, and one\n"
      "# \"bind = ACTION KEY\" per key, matched in this order (actions: ";
  for (std::size_t i = 0; i < kBindableActions.size(); ++i) out += (i ? ", " : "") + ActionSlug(kBindableActions[i]);
  out += ").\n";
  if (s.name && OneLine(*s.name)) out += "name = " + *s.name + "\n";
  if (s.server && OneLine(*s.server)) out += "server = " + *s.server + "\n";
  if (s.keybindings) {
    for (const Keybinding& b : *s.keybindings) {
      for (const BindableAction& a : kBindableActions) {
        // Writes a binding only if its key's name can be parsed again, so the reader does not
        // reject a line written here. A binding whose action is not in kBindableActions matches no
        // entry and is dropped.
        if (a.action == b.a && ParseKeyName(KeyName(b.k, b.r, b.m)))
          out += "bind = " + ActionSlug(a) + " " + KeyName(b.k, b.r, b.m) + "\n";
      }
    }
  }
  return out;
}

ParsedSettings ParseSettings(std::string_view text) {
  ParsedSettings out;
  std::vector<Keybinding> binds;
  int lineNo = 0;
  // The last line needs no newline: nl then becomes the text's size, and pos ends one past it,
  // which stops the loop. Text that does end in a newline gives one more, empty line, skipped
  // below.
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = utf8::TrimSpace(text.substr(pos, nl - pos));
    pos = nl + 1;
    // Counted before blank and comment lines are skipped, so the number matches what an editor
    // shows.
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so a value may contain more of them: "bind = move-left =" has
    // the value "move-left =".
    const std::size_t eq = line.find('=');
    std::string problem = eq == std::string_view::npos
                              ? "not \"setting = value\": " + Quoted(line)
                              : ParseLine(utf8::TrimSpace(line.substr(0, eq)), utf8::TrimSpace(line.substr(eq + 1)),
                                          out.settings, binds);
    if (!problem.empty()) out.problems.push_back("line " + std::to_string(lineNo) + ": " + problem);
  }
  if (!binds.empty()) out.settings.keybindings = std::move(binds);
  return out;
}

void ApplySavedSettings(const SavedSettings& saved, Options& options) {
  // An empty nick counts as not given.
  if (options.nick.empty() && saved.name) options.nick = *saved.name;
  // The default server stands where no option named one.
  if (options.connect.empty() && options.server == DefaultServer() && saved.server) options.server = *saved.server;
}

std::string SettingsPath() {
  // Being set is enough, even to an empty value.
  if (std::getenv("BRIKAL_HOSTED") != nullptr) return "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to HOME; "/home/p" there gives
  // "/home/p/.config/brikal/settings".
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/brikal/settings";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/brikal/settings";
  return "";
}

std::vector<std::string> SettingsFile::Load() {
  // Cleared first, so a load that fails leaves no values from an earlier one.
  values_ = {};
  if (path_.empty()) return {};
  // Non-blocking, so a FIFO put in its place cannot hang the start; only a regular file is read.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return {"cannot be read: " + ErrnoText(errno)};
  }
  struct stat st {};
  std::string text;
  std::vector<std::string> problems;
  // Asks the open descriptor, not the path, so the file checked is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problems.push_back("not a regular file");
  } else if (static_cast<std::size_t>(st.st_size) > kMaxSettingsBytes) {
    problems.push_back("larger than " + std::to_string(kMaxSettingsBytes / 1024) + " KiB, not read");
  } else {
    char buf[4096];
    ssize_t n;
    // The size is tested again here because the file may grow after fstat; text stays within the
    // limit plus one buffer. A read interrupted by a signal is tried again.
    while (text.size() <= kMaxSettingsBytes && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Problems found so far concern the file as a whole, so nothing is parsed; those from
  // ParseSettings come with the values that did read.
  if (!problems.empty()) return problems;
  ParsedSettings parsed = ParseSettings(text);
  values_ = std::move(parsed.settings);
  return std::move(parsed.problems);
}

// The value is set before the write, so it stays in Values() even if the write fails, and a later
// save writes it too. SaveServer and SaveKeybindings work the same way.
Status SettingsFile::SaveName(const std::string& name) {
  values_.name = name;
  return Write();
}

Status SettingsFile::SaveServer(const std::string& server) {
  values_.server = server;
  return Write();
}

// An empty list writes no bind lines, so the next Load finds no keybindings value.
Status SettingsFile::SaveKeybindings(const std::vector<Keybinding>& keybindings) {
  values_.keybindings = keybindings;
  return Write();
}

// Builds the whole text from values_, so comments and unreadable lines a person left in the old
// file are not carried over. Without a path it succeeds and writes nothing.
Status SettingsFile::Write() const {
  if (path_.empty()) return {};
  const std::filesystem::path path(path_);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error::Failed("save settings", path.parent_path().string() + ": " + ec.message());
  // A temporary file beside it, renamed over it once whole.
  std::string tmp = path_ + ".XXXXXX";
  // Replaces the X's in tmp with a unique ending; the name in tmp is then the one to rename or
  // unlink. It lies in the same directory because a rename cannot cross file systems.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Error::Failed("save settings", tmp + ": " + ErrnoText(errno));
  // Synced before the rename, so the final name does not come to stand for data still unwritten. A
  // failed write skips the sync.
  const bool written = WriteFull(fd, FormatSettings(values_)) && ::fsync(fd) == 0;
  // Kept now because close may overwrite errno.
  const int err = errno;
  // The order matters: close runs in every case, and rename only after the write, sync and close
  // succeeded.
  if (::close(fd) != 0 || !written || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    // If the write or sync failed, the cause is the errno kept before close; otherwise it is the
    // one close or rename just set. It is read before unlink can change it.
    const int cause = written ? errno : err;
    ::unlink(tmp.c_str());
    return Error::Failed("save settings", path_ + ": " + ErrnoText(cause));
  }
  return {};
}

}  // namespace brikal::client
