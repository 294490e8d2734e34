// Application loop: one task takes screen events and queued work, hands keys on, and
// redraws the root whenever something may have changed.
#include "widgets/application.h"

#include <algorithm>

#include "widgets/text_view.h"
#include "widgets/wrap.h"

namespace brikal::widgets {
namespace {

constexpr std::chrono::milliseconds kIdleWait{500};
constexpr int kEventBurst = 64;  // screen events handled before a redraw

}  // namespace

std::string TooSmallNotice(Size need) {
  return "Terminal too small: " + std::to_string(need.w) + "×" + std::to_string(need.h) + " needed";
}

void DrawOrTooSmall(Canvas& canvas, Widget& root, Size need) {
  const Rect area = canvas.Clip();
  if (area.w >= need.w && area.h >= need.h) {
    root.Draw(canvas, area);
    return;
  }
  canvas.Fill(area, U' ', kTheme.fg, kTheme.bg);
  TextView note(TextView::CentredNoteKind());
  const std::string text = TooSmallNotice(need);
  note.SetText(text);
  const int rows = std::min(area.h, WrappedRows(text, area.w));
  const Rect middle{area.x, area.y + (area.h - rows) / 2, area.w, rows};
  Canvas c = canvas.Clipped(middle);
  note.Draw(c, middle);
}

Application::Application(std::shared_ptr<Screen> screen) : Application(std::move(screen), Options{}) {}

Application::Application(std::shared_ptr<Screen> screen, Options options)
    : screen_(std::move(screen)), opt_(options) {
  if (opt_.eventQueue == 0) opt_.eventQueue = 1;
  if (opt_.updateQueue == 0) opt_.updateQueue = 1;
}

Application::~Application() { Stop(); }

Status Application::Run() {
  {
    std::lock_guard lock(mu_);
    if (ran_) return Error::Failed("run application", "it has already run");
    ran_ = true;
    if (stopped_) return {};
    if (!screen_) screen_ = NewTerminalScreen();
  }
  if (Status st = screen_->Init(); !st) {
    Stop();
    return st;
  }
  loopThread_.store(std::this_thread::get_id());
  running_.store(true);
  Loop();
  running_.store(false);
  screen_->Fini();
  std::lock_guard lock(mu_);
  stopped_ = true;
  updates_.clear();
  events_.clear();
  notFull_.notify_all();
  return {};
}

void Application::Stop() {
  std::shared_ptr<Screen> s;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    notFull_.notify_all();
    s = screen_;
  }
  if (s) s->Wake();
}

bool Application::Enqueue(std::function<void()> fn, std::optional<Event> e) {
  std::shared_ptr<Screen> s;
  {
    std::unique_lock lock(mu_);
    // The loop's own task must never wait for itself to make room.
    const bool onLoop = running_.load() && loopThread_.load() == std::this_thread::get_id();
    auto room = [&] {
      return stopped_ || (fn ? updates_.size() < opt_.updateQueue : events_.size() < opt_.eventQueue);
    };
    if (!onLoop) notFull_.wait(lock, room);
    if (stopped_) return false;
    if (fn)
      updates_.push_back(std::move(fn));
    else
      events_.push_back(*e);
    s = screen_;
  }
  if (s) s->Wake();
  return true;
}

bool Application::QueueUpdate(std::function<void()> fn) {
  if (!fn) return false;
  return Enqueue(std::move(fn), std::nullopt);
}

bool Application::QueueEvent(Event e) { return Enqueue(nullptr, e); }

void Application::Draw() {
  std::shared_ptr<Screen> s;
  {
    std::lock_guard lock(mu_);
    drawWanted_ = true;
    s = screen_;
  }
  if (s) s->Wake();
}

void Application::RequestFrame() {
  std::shared_ptr<Screen> s;
  {
    std::lock_guard lock(mu_);
    if (frameWanted_ || drawWanted_) return;  // one wake per frame
    frameWanted_ = true;
    s = screen_;
  }
  if (s) s->Wake();
}

void Application::Invalidate(WidgetPtr w) {
  if (w && std::find(damaged_.begin(), damaged_.end(), w) == damaged_.end()) damaged_.push_back(std::move(w));
}

void Application::Loop() {
  Resized();
  bool full = true;    // the whole screen is to be drawn
  bool frame = false;  // a frame for the invalidated widgets
  while (true) {
    std::deque<std::function<void()>> updates;
    std::deque<Event> events;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      updates.swap(updates_);
      events.swap(events_);
      if (drawWanted_ || !updates.empty() || !events.empty()) full = true;
      if (frameWanted_) frame = true;
      drawWanted_ = frameWanted_ = false;
      notFull_.notify_all();
    }
    for (const Event& e : events) HandleEvent(e);
    for (auto& fn : updates) fn();
    if (full || frame) {
      {
        std::lock_guard lock(mu_);
        if (stopped_) return;
      }
      Redraw(full);
      full = frame = false;
    }
    std::optional<Event> ev = screen_->WaitEvent(kIdleWait);
    for (int n = 0; ev && n < kEventBurst; ++n) {
      keyPartial_ = false;
      HandleEvent(*ev);
      // Any other event may have changed anything.
      if (keyPartial_ && ev->kind == EventKind::Key) {
        frame = true;
      } else {
        full = true;
      }
      if (n + 1 < kEventBurst) ev = screen_->WaitEvent(std::chrono::milliseconds(0));
    }
  }
}

void Application::HandleEvent(const Event& e) {
  if (e.kind == EventKind::Resize)
    Resized();
  else
    HandleKey(e.key);
}

void Application::HandleKey(const KeyEvent& k) {
  std::optional<KeyEvent> passed = k;
  if (keyHook_) passed = keyHook_(k);
  if (!passed) return;
  if (passed->key == KeyCtrlC) {
    Stop();
    return;
  }
  WidgetPtr focus = focus_;
  if (!focus) return;
  const FocusFn setFocus = [this](WidgetPtr w) { SetFocus(std::move(w)); };
  // Through the root when the focus lies inside it, so containers see what their child leaves.
  WidgetPtr root = root_;
  if (root && root->HasFocus())
    root->HandleKey(*passed, setFocus);
  else
    focus->HandleKey(*passed, setFocus);
}

void Application::Resized() {
  const int w = screen_->Width(), h = screen_->Height();
  if (w != lastW_ || h != lastH_) {
    lastW_ = w;
    lastH_ = h;
    if (resizeHook_) resizeHook_(*screen_);
  }
  screen_->Clear();
  screen_->Sync();
}

void Application::Redraw(bool full) {
  if (frameHook_ && frameHook_()) full = true;
  // The notice in the root's place: no widget of it is where a partial frame would draw it.
  const Size need = Needs();
  if (screen_->Width() < need.w || screen_->Height() < need.h) full = true;
  std::vector<WidgetPtr> damaged;
  damaged.swap(damaged_);
  if (!full) {
    // Only what changed, where it was drawn in the last full frame. A widget not drawn
    // there (not in the tree, or hidden) would need the layout: then everything is drawn.
    for (const WidgetPtr& w : damaged) {
      if (w->LastPlacement().frame != Widget::CurrentFrame()) {
        full = true;
        break;
      }
    }
  }
  if (!full) {
    if (damaged.empty()) return;
    for (const WidgetPtr& w : damaged) {
      const Widget::Placement& p = w->LastPlacement();
      Canvas c(*screen_, p.clip);
      w->Draw(c, p.area);
    }
    screen_->Show();
    return;
  }
  Widget::NextFrame();
  screen_->Clear();
  screen_->HideCursor();
  if (WidgetPtr root = root_) {
    Canvas c(*screen_);
    DrawOrTooSmall(c, *root, need);
  }
  screen_->Show();
}

void Application::SetRoot(WidgetPtr root) {
  root_ = std::move(root);
  if (root_) SetFocus(root_);
  Draw();
}

void Application::SetFocus(WidgetPtr w) {
  if (focus_) focus_->focused_ = false;
  focus_ = ResolveFocus(std::move(w));
  if (focus_) focus_->focused_ = true;
  Draw();
}

}  // namespace brikal::widgets
