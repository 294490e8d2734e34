// The player's settings kept between runs: the name, the keybindings and the server chosen,
// in a short text file a person can edit ($XDG_CONFIG_HOME/brikal/settings, by default
// ~/.config/brikal/settings). Read at start; written whole on each Save, through a temporary
// file renamed over the old one, so a crash leaves the old file or the new, never half.
// A hosted session (the server's SSH or web service running the client for a stranger)
// neither reads nor writes one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "client/keybinding.h"
#include "client/options.h"

namespace brikal::client {

// What a settings file holds; a value it does not name is none.
struct SavedSettings {
  std::optional<std::string> name;
  std::optional<std::string> server;
  std::optional<std::vector<Keybinding>> keybindings;
  friend bool operator==(const SavedSettings&, const SavedSettings&) = default;
};

// The file's text: a comment saying what it is, then "name = ...", "server = ..." and one
// "bind = ACTION KEY" line per keybinding, in the order they are matched.
std::string FormatSettings(const SavedSettings& s);

// What a file's text says, and a line for each thing it could not read ("line 3: unknown
// setting \"colour\""); what could be read is kept. Bindings are kept only when at least
// one of them reads, so a broken file never leaves the player without keys.
struct ParsedSettings {
  SavedSettings settings;
  std::vector<std::string> problems;
};
ParsedSettings ParseSettings(std::string_view text);

// The command line over the file: a name (-nick) or server (-server, -connect) given as an
// option wins; what the options leave open comes from the file.
void ApplySavedSettings(const SavedSettings& saved, Options& options);

// Where this process keeps its settings: $XDG_CONFIG_HOME/brikal/settings when that is an
// absolute path, else $HOME/.config/brikal/settings; empty (none kept) in a hosted session
// or without a home.
std::string SettingsPath();

// The settings file of one client. UI task only (start-up reads it before the UI runs).
class SettingsFile {
 public:
  // Keeps nothing: Load finds nothing and Save writes nothing.
  SettingsFile() = default;
  explicit SettingsFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // Reads the file; its values are then Values(). A missing file is no problem; anything
  // else that keeps it from being read, or a line it cannot read, is a line in the result.
  std::vector<std::string> Load();
  const SavedSettings& Values() const { return values_; }

  // Each sets one value and writes the whole file (values from the command line that won
  // over the file are not written: only what the player saved).
  Status SaveName(const std::string& name);
  Status SaveServer(const std::string& server);
  Status SaveKeybindings(const std::vector<Keybinding>& keybindings);

 private:
  Status Write() const;

  std::string path_;
  SavedSettings values_;
};

}  // namespace brikal::client
