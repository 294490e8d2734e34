// The application loop on a memory screen: roots and focus, the key hook, resizes, queued
// updates from other tasks, and redraw cost.
#include "widgets/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "widgets/box.h"
#include "widgets/grid.h"
#include "widgets/input_field.h"
#include "widgets/test_support.h"
#include "widgets/text_view.h"

namespace brikal::widgets {
namespace {

using testing::Letter;
using testing::RunningApp;

// Runs the application loop against a memory screen and checks focus, key handling, resizes,
// queued updates and stopping. Tests that need a root set the first one before Start; after that
// they change and read widgets through OnLoop, because those belong to the UI task. Settle stands
// between queued input and the checks on its effect. Input that enters through the screen has no
// fixed place among queued updates, so those tests poll up to a deadline, and a lost event fails
// the test instead of hanging it.
TEST(Application, FocusMovesIntoANewRoot) {
  RunningApp r;
  auto a = std::make_shared<InputField>(), b = std::make_shared<InputField>();
  auto g1 = std::make_shared<Grid>(), g2 = std::make_shared<Grid>();
  g1->AddItem(std::make_shared<Box>(), 0, 0);
  // The unflagged Box comes first, so focus landing on this field shows that the flag decides, not
  // the position.
  g1->AddItem(a, 1, 0, 1, 1, true);
  g2->AddItem(b, 0, 0, 1, 1, true);
  r.app.SetRoot(g1);
  EXPECT_EQ(r.app.GetFocus(), a);
  EXPECT_TRUE(a->Focused());
  r.Start();
  r.OnLoop([&] { r.app.SetRoot(g2); });
  EXPECT_EQ(r.app.GetFocus(), b);
  EXPECT_FALSE(a->Focused());
  EXPECT_TRUE(b->Focused());
  r.OnLoop([&] { r.app.SetFocus(nullptr); });
  EXPECT_EQ(r.app.GetFocus(), nullptr);
  EXPECT_FALSE(b->Focused());
  r.Key(RuneKey(U'x'));  // with no focus a key has no effect
  r.Settle();
  // The field is still inside the root, so its empty text shows that clearing the focus really cut
  // it off from keys.
  EXPECT_EQ(b->GetText(), "");
}

TEST(Application, KeyHookConsumesOrPassesKeys) {
  RunningApp r;
  auto field = std::make_shared<InputField>();
  r.app.SetRoot(field);
  std::vector<KeyEvent> seen;
  r.app.SetKeyHook([&](const KeyEvent& k) -> std::optional<KeyEvent> {
    seen.push_back(k);
    if (k.key == KeyRune && k.rune == U'z') return std::nullopt;        // consumed
    if (k.key == KeyRune && k.rune == U'q') return RuneKey(U'Q');       // changed, passed
    // The key is recorded before this test, so the count includes it: four letters make the first
    // Ctrl+C number 5, which is consumed. The second is number 6 and falls through to the return
    // below.
    if (k.key == KeyCtrlC && seen.size() == 5) return std::nullopt;     // first Ctrl+C kept
    return k;
  });
  r.Start();
  for (char32_t c : std::u32string(U"azqb")) r.Key(RuneKey(c));
  r.Settle();
  EXPECT_EQ(field->GetText(), "aQb");
  r.Key(NamedKey(KeyCtrlC, ModCtrl));  // consumed by the hook: keeps running
  r.Settle();
  EXPECT_TRUE(r.app.Running());
  r.Key(NamedKey(KeyCtrlC, ModCtrl));  // passed on: stops
  // Waiting for the loop to end also means that the hook can no longer be adding to the list when
  // its size is read.
  EXPECT_TRUE(r.Ended(std::chrono::seconds(20)));
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_FALSE(r.app.QueueUpdate([] {}));
}

TEST(Application, KeysFromTheScreenReachTheFocus) {
  RunningApp r;
  auto field = std::make_shared<InputField>();
  r.app.SetRoot(field);
  r.Start();
  r.screen->InjectKey(RuneKey(U'k'));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text;
  while (text.empty() && std::chrono::steady_clock::now() < deadline) {
    // Reading on the loop keeps the read from overlapping an edit of the same text.
    r.OnLoop([&] { text = field->GetText(); });
  }
  EXPECT_EQ(text, "k");
}

TEST(Application, ResizeHookSeesTheSizeThenAFullRedraw) {
  RunningApp r(20, 5);
  std::vector<std::pair<int, int>> sizes;
  r.app.SetAfterResizeHook([&](Screen& s) { sizes.emplace_back(s.Width(), s.Height()); });
  r.app.SetRoot(std::make_shared<Letter>(U'#'));
  r.Start();
  r.Settle();
  EXPECT_EQ(r.screen->Row(4), "####################");
  r.screen->SetSize(30, 6);
  r.OnLoop([] {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sizes.size() < 2 && std::chrono::steady_clock::now() < deadline) r.Settle();
  r.Settle();
  // The first entry is the starting size, which the hook also receives because no size was known
  // before.
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{20, 5}, {30, 6}}));
  EXPECT_EQ(r.screen->Row(5), std::string(30, '#'));
  r.app.QueueEvent(Event::OfResize(30, 6));  // same size: no hook call, still a full redraw
  r.Settle();
  EXPECT_EQ(sizes.size(), 2u);
}

// A screen smaller than the root needs says so in the root's place, words wrapped, until it
// is resized; then the root is drawn again.
TEST(Application, TooSmallScreenSaysSoUntilResized) {
  RunningApp r(12, 5);
  r.app.SetNeedsHook([] { return Size{20, 6}; });
  auto root = std::make_shared<Letter>(U'#');
  r.app.SetRoot(root);
  r.Start();
  r.Settle();
  // At 12 cells, "Terminal too" fits exactly, "small: 20×6" leaves one cell and "needed" leaves
  // three on each side. Three lines in five rows leave one blank row above and one below.
  EXPECT_EQ(r.screen->Text(), "            \nTerminal too\nsmall: 20×6 \n   needed   \n            \n");
  r.app.QueueUpdate([&] { r.app.Invalidate(root); });  // a partial frame draws no widget
  r.Settle();
  EXPECT_EQ(r.screen->Row(2), "small: 20×6 ");
  r.screen->SetSize(40, 5);  // wide enough, still too low
  // Both waits below share this one deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.screen->Width() != 40 && std::chrono::steady_clock::now() < deadline) r.Settle();
  r.Settle();
  // The notice is 31 characters, so 40 columns hold it on one line: 9 cells are left over, 4
  // before it and 5 after.
  EXPECT_EQ(r.screen->Row(2), "    Terminal too small: 20×6 needed     ");
  // Exactly the needed size counts as enough, so the root must come back here.
  r.screen->SetSize(20, 6);
  while (r.screen->Height() != 6 && std::chrono::steady_clock::now() < deadline) r.Settle();
  r.Settle();
  EXPECT_EQ(r.screen->Row(5), std::string(20, '#'));
  EXPECT_EQ(TooSmallNotice({80, 24}), "Terminal too small: 80×24 needed");
}

TEST(Application, IdenticalFrameChangesNothing) {
  RunningApp r(40, 10);
  auto view = std::make_shared<TextView>(TextView::MatrixKind());
  view->SetText("[#FF0000]red[-:-] text");
  r.app.SetRoot(view);
  r.Start();
  r.Settle();
  r.app.Draw();
  r.Settle();
  EXPECT_EQ(r.screen->LastShowChanges(), 0);
  r.OnLoop([&] { view->SetText("[#FF0000]rod[-:-] text"); });
  r.Settle();
  EXPECT_EQ(r.screen->LastShowChanges(), 0);  // Settle's second round drew nothing new
  EXPECT_EQ(r.screen->Row(0).substr(0, 8), "rod text");
}

TEST(Application, UpdatesFromOtherTasksRunOnTheLoop) {
  RunningApp r;
  r.Start();
  std::thread::id loop;
  r.OnLoop([&] { loop = std::this_thread::get_id(); });
  int count = 0;  // touched on the loop only
  std::atomic<int> offLoop{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 300; ++i)  // more than the queue holds: senders wait for room
        ASSERT_TRUE(r.app.QueueUpdate([&] {
          // A plain int is enough because the increments run one after another on the loop.
          ++count;
          if (std::this_thread::get_id() != loop) ++offLoop;
        }));
    });
  }
  // Once the writers are joined, their 4 × 300 updates have all been accepted, so the read queued
  // next comes after them and must see 1200.
  for (auto& w : writers) w.join();
  int seen = 0;
  r.OnLoop([&] { seen = count; });
  EXPECT_EQ(seen, 1200);
  EXPECT_EQ(offLoop.load(), 0);
}

TEST(Application, UpdatesQueuedByTheLoopItselfNeverWait) {
  RunningApp r;
  r.Start();
  int count = 0;
  r.OnLoop([&] {
    // The loop is busy running this very function and cannot empty the queue meanwhile. If a full
    // queue made it wait here, it would wait for itself forever.
    for (int i = 0; i < 250; ++i) r.app.QueueUpdate([&] { ++count; });
  });
  r.Settle();
  EXPECT_EQ(count, 250);
}

TEST(Application, StopFromAnotherTaskAndRunOnlyOnce) {
  RunningApp r;
  r.Start();
  r.Settle();
  std::thread([&] { r.app.Stop(); }).join();
  EXPECT_TRUE(r.Ended(std::chrono::seconds(20)));
  r.Finish();
  // Having finished once does not make the application reusable: a second Run reports an error.
  EXPECT_FALSE(r.app.Run().ok());
  EXPECT_FALSE(r.app.QueueEvent(Event::OfKey(RuneKey(U'a'))));
}

}  // namespace
}  // namespace brikal::widgets
