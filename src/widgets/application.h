// Application: the event loop. It runs on one task (the UI task), reads the screen's events
// and its own queues, hands keys to the key hook and the focused widget, runs queued updates
// and redraws the root over the whole screen.
//
// Threading: Run, SetRoot, SetFocus, the hooks and every widget change belong to the UI task
// (or happen before Run). QueueUpdate, QueueUpdateDraw, QueueEvent, Draw and Stop may be
// called from any task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "widgets/screen.h"
#include "widgets/widget.h"

namespace brikal::widgets {

// What a screen smaller than its root needs shows in the root's place, word for word:
// "Terminal too small: W×H needed".
std::string TooSmallNotice(Size need);
// Draws root over the whole canvas or, when the canvas is narrower or lower than need, the
// notice centred on it instead.
void DrawOrTooSmall(Canvas& canvas, Widget& root, Size need);

class Application {
 public:
  struct Options {
    std::size_t eventQueue = 100;
    std::size_t updateQueue = 100;
  };
  // Returning none consumes the key; returning an event passes it on to the focused widget.
  using KeyHook = std::function<std::optional<KeyEvent>(const KeyEvent&)>;
  using ResizeHook = std::function<void(Screen&)>;

  // Without a screen, Run opens the terminal (NewTerminalScreen).
  explicit Application(std::shared_ptr<Screen> screen = nullptr);
  Application(std::shared_ptr<Screen> screen, Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the loop on the calling task until Stop (or Ctrl+C passed on by the key hook).
  // Initialises the screen first and gives it back (Fini) before returning. An error when
  // the screen cannot be opened, or when Run is already running or has run.
  Status Run();
  // Any task. Ends Run soon; later queue calls return false.
  void Stop();
  bool Running() const { return running_.load(); }

  // The root fills the screen. Setting it moves the focus into it (its focus target).
  void SetRoot(WidgetPtr root);
  WidgetPtr GetRoot() const { return root_; }
  // nullptr clears the focus.
  void SetFocus(WidgetPtr w);
  WidgetPtr GetFocus() const { return focus_; }

  // Called for every key before the focused widget sees it.
  void SetKeyHook(KeyHook hook) { keyHook_ = std::move(hook); }
  // Called with the screen when its size becomes known or changes; a clear and a full
  // redraw follow.
  void SetAfterResizeHook(ResizeHook hook) { resizeHook_ = std::move(hook); }
  // Asked at every frame: the size the root needs to show what it must (0 × 0: any size).
  // A smaller screen shows the too-small notice instead of the root until it is resized.
  void SetNeedsHook(std::function<Size()> hook) { needsHook_ = std::move(hook); }
  Size Needs() const { return needsHook_ ? needsHook_() : Size{}; }
  // Called on the UI task before every frame: the place to bring widgets up to date with
  // requests merged since the last frame (RequestFrame), naming each changed one with
  // Invalidate. Returning true asks for the whole screen.
  void SetFrameHook(std::function<bool()> hook) { frameHook_ = std::move(hook); }
  // Any task, never waits: a frame soon, which redraws only the invalidated widgets unless
  // something else wants the whole screen.
  void RequestFrame();
  // UI task: w's picture changed; the next frame draws it again where it was.
  void Invalidate(WidgetPtr w);
  // UI task, from the key hook: the key being handled changes only invalidated widgets, so
  // it does not make the next frame redraw the whole screen.
  void KeyChangedOnlyInvalidated() { keyPartial_ = true; }

  // Any task. Queues fn to run on the UI task; the screen is redrawn after queued work.
  // Waits while the queue is full (from the UI task itself it never waits). False once the
  // application has stopped.
  bool QueueUpdate(std::function<void()> fn);
  bool QueueUpdateDraw(std::function<void()> fn) { return QueueUpdate(std::move(fn)); }
  // Any task. Queues an event as if the screen had reported it; same waiting rule.
  bool QueueEvent(Event e);
  // Any task, never waits. Asks for a redraw; requests until the next frame merge into one.
  void Draw();

  // The screen, once Run has opened it (or the one given to the constructor).
  Screen* GetScreen() const { return screen_.get(); }

 private:
  bool Enqueue(std::function<void()> fn, std::optional<Event> e);
  void Loop();
  void HandleEvent(const Event& e);
  void HandleKey(const KeyEvent& k);
  void Resized();
  // Draws a frame: the whole root, or (full false) the invalidated widgets only.
  void Redraw(bool full);

  std::shared_ptr<Screen> screen_;
  Options opt_;
  WidgetPtr root_, focus_;
  KeyHook keyHook_;
  ResizeHook resizeHook_;
  std::function<bool()> frameHook_;
  std::function<Size()> needsHook_;
  std::vector<WidgetPtr> damaged_;  // UI task
  bool keyPartial_ = false;         // UI task
  int lastW_ = -1, lastH_ = -1;

  std::mutex mu_;
  std::condition_variable notFull_;
  std::deque<std::function<void()>> updates_;  // guarded by mu_
  std::deque<Event> events_;                   // guarded by mu_
  bool stopped_ = false;                       // guarded by mu_
  bool drawWanted_ = false;                    // guarded by mu_
  bool frameWanted_ = false;                   // guarded by mu_
  bool ran_ = false;                           // guarded by mu_
  std::atomic<bool> running_{false};
  std::atomic<std::thread::id> loopThread_{};
};

}  // namespace brikal::widgets
