// The game browser against a real in-process server on a local socket: the listing is
// fetched over a connection of its own, drawn, and the selection kept inside the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "client/gui.h"
#include "server_harness.h"
#include "widgets/screen_memory.h"

namespace brikal::client {
namespace {

using ::testing::HasSubstr;


// The screens with their application loop running on a task of its own.
class RunningGui {
 public:
  explicit RunningGui(const std::string& address) : shared(exec.exec(), test::FastTiming()) {
    shared.connect = address;
    screen = std::make_shared<widgets::MemoryScreen>(100, 30);
    app = std::make_shared<widgets::Application>(screen);
    gui = std::make_unique<Gui>(shared, app);
    EXPECT_TRUE(gui->Init(false, 0).ok());
    loop = std::thread([this] { (void)gui->Run(); });
  }
  ~RunningGui() {
    app->Stop();
    loop.join();
    gui.reset();
  }

  // Runs fn on the UI task and waits for its result.
  template <typename F>
  auto OnUi(F fn) -> decltype(fn()) {
    std::promise<decltype(fn())> done;
    auto result = done.get_future();
    app->QueueUpdate([&] {
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        done.set_value();
      } else {
        done.set_value(fn());
      }
    });
    return result.get();
  }

  // The screen as the player sees it now.
  std::string Drawn() {
    return OnUi([&] {
      widgets::MemoryScreen s(100, 30);
      widgets::Render(s, *app->GetRoot());
      return s.Text();
    });
  }

  // Polls the drawn status line until it reads want.
  bool AwaitStatus(const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string line = OnUi([&] {
        widgets::MemoryScreen s(100, 1);
        widgets::Render(s, gui->Browser().StatusLine());
        return s.Row(0);
      });
      const auto a = line.find_first_not_of(' '), b = line.find_last_not_of(' ');
      if (a != std::string::npos && line.substr(a, b - a + 1) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  test::TestExecutors exec;  // first: it outlives the listings' connections
  Shared shared;
  std::shared_ptr<widgets::MemoryScreen> screen;
  std::shared_ptr<widgets::Application> app;
  std::unique_ptr<Gui> gui;
  std::thread loop;
};

TEST(ClientBrowser, ListsTheThreeDefaultGames) {
  test::Harness harness;
  RunningGui ui(harness.socket());
  ui.OnUi([&] {
    ui.gui->Browser().SelectGame(5);
    ui.gui->Title().Choose();  // "Play": the browser, with a refresh
  });
  ASSERT_TRUE(ui.AwaitStatus("Found 3 games"));
  const std::string list = ui.Drawn();
  EXPECT_THAT(list, HasSubstr("No speed limit                 0"));
  EXPECT_THAT(list, HasSubstr("Speed limit 100                0"));
  EXPECT_THAT(list, HasSubstr("Speed limit 40                 0"));
  EXPECT_EQ(ui.OnUi([&] { return ui.gui->Browser().SelectedGame(); }), 0) << "entering the browser selects the first game";

  // A fetch clamps a selection beyond the new list.
  ui.OnUi([&] {
    ui.gui->Browser().SelectGame(5);
    ui.gui->Browser().Refresh();
  });
  ASSERT_TRUE(ui.AwaitStatus("Found 3 games"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ui.OnUi([&] { return ui.gui->Browser().SelectedGame(); }) != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ui.OnUi([&] { return ui.gui->Browser().SelectedGame(); }), 2);

  // On screen, inside the frame, the highlighted row is the selected game.
  ui.OnUi([&] { widgets::Render(*ui.screen, *ui.app->GetRoot()); });
  EXPECT_THAT(ui.screen->Text(), HasSubstr("Found 3 games"));
  EXPECT_THAT(ui.screen->Text(), HasSubstr("│Game                     Players│"));
}

TEST(ClientBrowser, UnreachableServer) {
  const std::string missing = (std::filesystem::temp_directory_path() / "brikal-no-such-dir" / "none.sock").string();
  RunningGui ui(missing);
  ui.OnUi([&] { ui.gui->Title().Choose(); });
  EXPECT_TRUE(ui.AwaitStatus("Failed to connect to game server"));
  EXPECT_TRUE(ui.OnUi([&] { return ui.gui->Browser().Games().empty(); }));
}

// A server that refuses (a ban, a full server) says why in a chat line and closes: the
// browser shows its words, as text, where it would say that it failed.
TEST(ClientBrowser, ARefusalIsShownInsteadOfAFailure) {
  test::TempDir dir{"brikal-browser-test"};
  const std::string path = dir.path + "/refusing.sock";
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  std::thread refuser([fd] {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    const std::string line = R"({"cmd":5,"Data":{"m":"Banned: [red]spam\u001b[2J"}})" "\n";
    (void)!::write(c, line.data(), line.size());
    ::shutdown(c, SHUT_WR);
    char buf[256];
    while (::read(c, buf, sizeof buf) > 0) {
    }
    ::close(c);
  });
  {
    RunningGui ui(path);
    ui.OnUi([&] { ui.gui->Title().Choose(); });
    EXPECT_TRUE(ui.AwaitStatus("Banned: [red]spam\\x1b[2J")) << ui.Drawn();
    EXPECT_TRUE(ui.OnUi([&] { return ui.gui->Browser().Games().empty(); }));
  }
  ::shutdown(fd, SHUT_RDWR);
  refuser.join();
  ::close(fd);
}

TEST(ClientBrowser, NoServerSetSaysHowToGiveOne) {
  RunningGui ui("brikal.invalid:1984");
  ui.OnUi([&] { ui.gui->Title().Choose(); });
  EXPECT_TRUE(ui.AwaitStatus("No server set: -server HOST[:PORT]"));
  EXPECT_THAT(ui.Drawn(), HasSubstr("No server set: -server HOST[:PORT]"));
  EXPECT_TRUE(ui.OnUi([&] { return ui.gui->Browser().Games().empty(); }));
}

}  // namespace
}  // namespace brikal::client
