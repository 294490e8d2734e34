// widgets_demo: a grid with a coloured text view, a chat-like input field and a form, on the
// real terminal. Escape moves between the input and the form; Ctrl+C (or SIGTERM) quits and
// leaves the terminal as it was.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "base/task.h"
#include "widgets/application.h"
#include "widgets/box.h"
#include "widgets/form.h"
#include "widgets/grid.h"
#include "widgets/input_field.h"
#include "widgets/markup.h"
#include "widgets/text_view.h"

using namespace brikal::widgets;

namespace {

// Builds a widget tree inside a grid, hooks keys and form buttons to it, and hands control to the
// application loop until something calls Stop. Two tasks run beside that loop: one posts a new
// colour pattern through QueueUpdate, the other turns pending signals into Stop. The signal mask
// has to be set before either task starts, because new threads inherit it.
const char* kColours[] = {"#6e7bc3", "#6bbaba", "#ba6b6b", "#b1b16b", "#a86bba", "#6bba7a", "#bf8f5f"};

// Cells with equal x + y share a colour, which gives diagonal stripes. Cell x=2, y=1 at shift 0
// takes index 3, as does x=1, y=1 at shift 1, so each step moves the stripes one cell left and the
// pattern repeats after seven.
std::string Blocks(int shift) {
  std::string s;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 12; ++x) s += std::string("[") + kColours[(x + y + shift) % 7] + "]██";
    s += "[-:-]\n";
  }
  return s;
}

}  // namespace

int main() {
  // Terminate and hang-up signals end the loop in order, so the terminal is given back.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  sigaddset(&sigs, SIGINT);
  // sigtimedwait below can only collect these signals while they are blocked; unblocked, their
  // default action would end the process.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  Application app;
  auto heading = std::make_shared<TextView>(TextView::HeadingKind());
  heading->SetText("widgets demo — Escape: switch input/form, Ctrl+C: quit");
  auto blocks = std::make_shared<TextView>(TextView::MatrixKind());
  blocks->SetText(Blocks(0));
  auto log = std::make_shared<TextView>(TextView::MessageLogKind());
  log->SetText("Type a line and press Enter.");
  log->ScrollToEnd();
  auto input = std::make_shared<InputField>();
  input->SetLabel("> ");
  input->SetFieldTextColor(0xFFFFFF);
  input->SetFieldBackgroundColor(kDefaultColor);
  auto form = std::make_shared<Form>();
  form->AddInputField("Name", "Anonymous", 0, nullptr, nullptr);
  form->AddInputField("Limit", "0", 3,
                      [](std::string_view t, char32_t c) { return t.size() < 4 && c >= '0' && c <= '9'; },
                      nullptr);
  // Capturing by reference keeps the form from owning itself through its own button. The field
  // indices follow the order of the AddInputField calls.
  form->AddButton("Log it", [&] {
    log->Write("\n* Name " + form->GetField(0)->GetText() + ", limit " + form->GetField(1)->GetText());
  });
  form->AddButton("Quit", [&] { app.Stop(); });
  form->SetButtonsAlign(Align::Center);

  auto grid = std::make_shared<Grid>();
  grid->SetRows({1, 8, 1, -1});
  grid->SetColumns({26, -1});
  grid->AddItem(heading, 0, 0, 1, 2);
  grid->AddItem(blocks, 1, 0);
  grid->AddItem(form, 1, 1);
  grid->AddItem(input, 2, 0, 1, 2, true);
  grid->AddItem(log, 3, 0, 1, 2);
  app.SetRoot(grid);

  app.SetKeyHook([&](const KeyEvent& k) -> std::optional<KeyEvent> {
    if (k.key == KeyEscape) {
      // The casts give both branches one type, which the conditional operator needs.
      app.SetFocus(input->HasFocus() ? WidgetPtr(form) : WidgetPtr(input));
      return std::nullopt;
    }
    if (k.key == KeyEnter && input->HasFocus()) {
      if (!input->GetText().empty()) log->Write("\n" + input->GetText());
      input->SetText("");
      return std::nullopt;
    }
    return k;
  });

  auto ticker = brikal::Task::Start([&](const brikal::StopToken& stop) {
    // Counting starts at 1 because pattern 0 is already shown; i is copied since the loop may
    // advance before the update runs.
    for (int i = 1; stop.SleepFor(std::chrono::milliseconds(850)); ++i)
      app.QueueUpdate([&, i] { blocks->SetText(Blocks(i)); });
  });
  auto signals = brikal::Task::Start([&](const brikal::StopToken& stop) {
    // The 200 ms limit lets the loop recheck its stop token when no signal comes.
    timespec wait{0, 200'000'000};
    while (!stop.StopRequested())
      if (sigtimedwait(&sigs, nullptr, &wait) > 0) app.Stop();
  });
  if (!ticker || !signals) {
    std::fprintf(stderr, "failed to start demo: %s\n", "could not start a task");
    return 1;
  }
  brikal::Status st = app.Run();
  ticker->RequestStop();
  signals->RequestStop();
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
