// Loading, creating and fingerprinting the SSH host key.
#include "server/hosted/ssh/host_key.h"
#include "base/posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brikal::server::ssh {

namespace {

// A private key in OpenSSH form is a few hundred bytes; anything this large is not one.
constexpr std::size_t kMaxKeyFile = 64 * 1024;

// libssh allocates both the hash and the text. The hash is freed before the text is checked, so
// neither outcome leaks it, and the text is copied before it is freed.
Result<std::string> Fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) {
    return Error{"cannot hash the public key"};
  }
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return Error{"cannot hash the public key"};
  std::string out = text;
  ssh_string_free_char(text);
  return out;
}

// Takes over the key; if the fingerprint fails, KeyPtr frees it on return.
Result<HostKey> Finish(KeyPtr key, bool created) {
  auto fp = Fingerprint(key.get());
  if (!fp) return fp.error();
  return HostKey{std::move(key), *fp, created};
}

// Ed25519 keys have one size, so the size argument is 0. The raw key goes into a KeyPtr at once,
// which leaves no path that must free it by hand.
Result<KeyPtr> Generate() {
  ssh_key raw = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK || raw == nullptr) {
    return Error{"cannot generate an Ed25519 key"};
  }
  return KeyPtr(raw);
}

// The key is generated and exported before the file is opened, so a failure in libssh leaves
// nothing on disk.
Result<HostKey> Create(const std::string& path) {
  const auto failed = [&](const std::string& cause) { return Error::Failed("create SSH host key " + path, cause); };
  auto key = Generate();
  if (!key) return failed(key.error().message);
  char* b64 = nullptr;
  if (ssh_pki_export_privkey_base64(key->get(), nullptr, nullptr, nullptr, &b64) != SSH_OK || b64 == nullptr) {
    return failed("cannot write the key in OpenSSH form");
  }
  const std::string text = b64;
  ssh_string_free_char(b64);
  // O_EXCL with O_CREAT never follows a symbolic link and never opens a file that another
  // process created since we looked.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(ErrnoText(errno));
  // The mode given to open is reduced by the umask, so fchmod sets exactly 0600. The fsync comes
  // before success is reported, since a key lost in a crash would give the service a new identity
  // at its next start.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteFull(fd, text) && ::fsync(fd) == 0;
  // Read before close and unlink can change it.
  const int err = errno;
  // close stands first so that it runs even when writing failed.
  ok = ::close(fd) == 0 && ok;
  // A partial file left behind would be found by the next start and refused as not a key, instead
  // of being created anew.
  if (!ok) {
    ::unlink(path.c_str());
    return failed(ErrnoText(err != 0 ? err : EIO));
  }
  return Finish(std::move(*key), true);
}

}  // namespace

Result<HostKey> LoadOrCreateHostKey(const std::string& path) {
  const auto failed = [&](const std::string& cause) { return Error::Failed("load SSH host key " + path, cause); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Only a name that does not exist leads to creation. With O_NOFOLLOW a dangling link gives
    // ELOOP instead of ENOENT, so it is refused below.
    if (errno == ENOENT) return Create(path);
    if (errno == ELOOP) return failed("is a symbolic link");
    return failed(ErrnoText(errno));
  }
  struct stat st {};
  std::string text;
  std::string problem;
  // The checks use the open descriptor, not the path, so the file checked is the file read even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    problem = ErrnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if ((st.st_mode & 077) != 0) {
    // The mask leaves at most four octal digits, which fit with their terminator. Only group and
    // other bits lead here: 0644 & 077 is 044 and is refused, while 0600 and 0400 give 0.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    problem = std::string("permissions ") + mode + " are too open (only its owner may read it: chmod 600)";
  } else {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = ErrnoText(errno);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // Checked after each block, so at most 65536 + 4096 bytes are held; a file of exactly 64 KiB
      // still goes on to the parser.
      if (text.size() > kMaxKeyFile) {
        problem = "too large for a key";
        break;
      }
    }
  }
  ::close(fd);
  if (!problem.empty()) return failed(problem);
  ssh_key raw = nullptr;
  // No passphrase and no callback are given, so an encrypted key fails here instead of prompting.
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK || raw == nullptr) {
    return failed("not a private key in OpenSSH form, or protected by a passphrase");
  }
  KeyPtr key(raw);
  if (ssh_key_type(key.get()) != SSH_KEYTYPE_ED25519) {
    return failed(std::string("a ") + ssh_key_type_to_char(ssh_key_type(key.get())) + " key, not Ed25519");
  }
  return Finish(std::move(key), false);
}

// created stays false because no file was written.
Result<HostKey> NewHostKey() {
  auto key = Generate();
  if (!key) return Error::Failed("make SSH host key", key.error().message);
  return Finish(std::move(*key), false);
}

}  // namespace brikal::server::ssh
