// The host-key file rules: created once with mode 0600 and read back as the same key; never
// through a symbolic link; never from a file others may read, a non-file or a key of another
// kind.
#include "server/hosted/ssh/host_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shared_test_util.h"

namespace brikal::server::ssh {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// Runs the key functions against real files in a temporary directory that each test gets for
// itself. The first test compares fingerprints to tell whether two loads gave the same key. The
// second builds one file for each refusal, made so that it passes the checks that come before the
// one it is meant to fail. The last reaches the creation path and makes it fail, and the error's
// wording shows which path was taken.
class HostKeyFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path.empty()); }
  std::string Path(const std::string& name) const { return (fs::path(dir_.path) / name).string(); }
  static void Write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    // chmod sets the mode exactly, where a new file's mode would depend on the umask. A failed
    // ASSERT here ends only this helper, not the calling test.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  test::TempDir dir_{"brikal-hostkey"};
};

TEST_F(HostKeyFile, CreatedOnceWithMode0600ThenReadBack) {
  const std::string path = Path("ssh_host_ed25519_key");
  auto made = LoadOrCreateHostKey(path);
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_TRUE(made->created);
  EXPECT_THAT(made->fingerprint, StartsWith("SHA256:"));
  struct stat st {};
  // lstat does not follow links, so a link at this path would fail the regular-file check.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ssh_key_type(made->key.get()), SSH_KEYTYPE_ED25519);

  auto again = LoadOrCreateHostKey(path);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(again->created);
  // Equal fingerprints mean the second call read the stored key and did not generate another.
  EXPECT_EQ(again->fingerprint, made->fingerprint);

  // A key in memory is a new one every time.
  auto a = NewHostKey();
  auto b = NewHostKey();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->fingerprint, b->fingerprint);
  EXPECT_NE(a->fingerprint, made->fingerprint);
}

TEST_F(HostKeyFile, RefusesWhatIsNotOurOwnKeyFile) {
  auto real = LoadOrCreateHostKey(Path("real"));
  ASSERT_TRUE(real.ok()) << real.error().message;
  ASSERT_EQ(::symlink(Path("real").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  Write(Path("open"), "", 0600);
  // The content is a valid key, so the mode alone can cause the refusal. chmod comes after the
  // copy because copying may bring the source's 0600 along.
  fs::copy_file(Path("real"), Path("open"), fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(Path("open").c_str(), 0644), 0);
  // Mode 0600 gets this file past the permission check and on to the parser.
  Write(Path("junk"), "not a key\n", 0600);
  ssh_key raw = nullptr;
  // A well-formed key of another type passes every check up to the last one, on the key type.
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ECDSA_P256, 0, &raw), SSH_OK);
  KeyPtr ecdsa(raw);
  char* b64 = nullptr;
  ASSERT_EQ(ssh_pki_export_privkey_base64(ecdsa.get(), nullptr, nullptr, nullptr, &b64), SSH_OK);
  Write(Path("ecdsa"), b64, 0600);
  ssh_string_free_char(b64);

  struct Case {
    std::string name, cause;
  };
  const Case cases[] = {
      {"link", "is a symbolic link"},
      {"dangling", "is a symbolic link"},  // and nothing is created where it points
      {"dir", "not a regular file"},
      {"open", "permissions 0644 are too open"},
      {"junk", "not a private key"},
      {"ecdsa", "not Ed25519"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LoadOrCreateHostKey(Path(c.name));
    ASSERT_FALSE(r.ok());
    // This prefix also shows that no case fell through to creation, whose errors begin with
    // "failed to create".
    EXPECT_THAT(r.error().message, StartsWith("failed to load SSH host key " + Path(c.name) + ": "));
    EXPECT_THAT(r.error().message, HasSubstr(c.cause)) << r.error().message;
  }
  // symlink_status looks at the name itself, so even a dangling link left there would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("nowhere"))));
}

// A missing parent directory gives ENOENT just as a missing file does, so loading turns to
// creation, and the open there fails with the same error.
TEST_F(HostKeyFile, CreationFailureIsAnError) {
  auto r = LoadOrCreateHostKey(Path("missing-dir/key"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "failed to create SSH host key " + Path("missing-dir/key") + ": No such file or directory");
}

}  // namespace
}  // namespace brikal::server::ssh
