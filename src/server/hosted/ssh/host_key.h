// Host keys of the SSH service: one Ed25519 key, kept in a file of the operator's or, without
// one, made in memory for a single run.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace brikal::server::ssh {

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

struct HostKey {
  KeyPtr key;
  std::string fingerprint;  // "SHA256:..." as ssh-keygen -l prints it
  bool created = false;     // the file did not exist and was written now
};

// The key in path. A missing file is created with a new key (mode 0600, never through a
// symbolic link and never over a file that appeared meanwhile). An existing file must be a
// regular file, not a symbolic link, readable by its owner alone, holding an Ed25519 private
// key in OpenSSH form.
Result<HostKey> LoadOrCreateHostKey(const std::string& path);

// A new key that lives in memory only.
Result<HostKey> NewHostKey();

}  // namespace brikal::server::ssh
