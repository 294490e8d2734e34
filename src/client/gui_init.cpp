// initGUI: every widget of every screen, built once, and the game screen's resize handler.
#include <algorithm>
#include <utility>

#include "base/fatal.h"
#include "client/gui.h"
#include "client/options.h"
#include "widgets/screen.h"

namespace brikal::client {
namespace {

using widgets::TextView;

// Empty text leaves the view as its options made it; it can be filled later through SetText, as
// statusLine and gameList are built without any.
TextViewPtr View(TextView::Options o, std::string text = {}) {
  auto v = std::make_shared<TextView>(o);
  if (!text.empty()) v->SetText(std::move(text));
  return v;
}

// A one-row grid of spacer, first, spacer, second, spacer (two 10-cell buttons).
GridPtr ButtonRow(const widgets::WidgetPtr& spacer, const ButtonPtr& first, const ButtonPtr& second) {
  auto g = std::make_shared<widgets::Grid>();
  g->SetRows({1});
  // The outer -1 columns share what the fixed 10 + 1 + 10 = 21 cells leave, which keeps the pair
  // of buttons centred at any width above that.
  g->SetColumns({-1, 10, 1, 10, -1});
  g->AddItem(spacer, 0, 0);
  g->AddItem(first, 0, 1);
  g->AddItem(spacer, 0, 2);
  g->AddItem(second, 0, 3);
  g->AddItem(spacer, 0, 4);
  return g;
}

// A field row: a label and a widget side by side in two equal columns.
GridPtr LabelledRow(const std::string& label, const widgets::WidgetPtr& w) {
  auto g = std::make_shared<widgets::Grid>();
  g->AddItem(View(TextView::RowLabelKind(), label), 0, 0);
  g->AddItem(w, 0, 1);
  return g;
}

bool IsDigit(char32_t r) {
  // Decimal digits of the scripts a terminal is likely to offer; the text stays short (3 bytes).
  if (r >= U'0' && r <= U'9') return true;
  // Each entry is the zero of a run of ten consecutive digits, so one range test covers a script:
  // 0x660 accepts 0x660 to 0x669.
  static const char32_t kZeros[] = {0x660, 0x6F0, 0x7C0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6, 0xC66,
                                    0xCE6, 0xD66, 0xE50, 0xED0, 0xF20, 0x1040, 0x17E0, 0x1810, 0xFF10};
  for (char32_t z : kZeros)
    if (r >= z && r <= z + 9) return true;
  return false;
}

// The limit is in bytes, not characters: three ASCII digits pass, while two digits such as U+0660,
// of 2 bytes each in UTF-8, make 4 and are refused. Just the typed character is tested for being a
// digit; the rest of the text is taken as it stands.
widgets::InputField::AcceptFn LimitFilter() {
  return [](std::string_view text, char32_t typed) { return text.size() < 4 && IsDigit(typed); };
}

}  // namespace

// Stores its arguments and builds no widget. Init makes them, so it has to run before HandleResize
// or anything else that reaches into a grid.
Gui::Gui(Shared& s, std::shared_ptr<widgets::Application> a) : shared(s), app(std::move(a)) {}

Gui::~Gui() {
  // The wake functions hold a bare pointer to the application, and shared is a reference that can
  // outlive this object. They are cleared first, so that a later redraw request does not call into
  // an application that is gone.
  shared.draw.SetWake(nullptr);
  shared.changes->SetWake(nullptr);
  titleWake.Close();
  // The stop request comes before Join, which would otherwise wait for a task that nobody told to
  // end.
  titleTask_.RequestStop();
  titleTask_.Join();
  fetchTasks_.StopAndJoin();
}

Status Gui::Init(bool skipMenu, int fixedScale) {
  // A scale given here is capped, so 5 becomes 3, and the flag keeps HandleResize from replacing
  // it. Zero or less leaves the choice to AutoScale.
  if (fixedScale > 0) {
    ui.scale = fixedScale > 3 ? 3 : fixedScale;
    ui.fixedScale = true;
  }
  app->SetAfterResizeHook([this](widgets::Screen& screen) { HandleResize(screen); });
  app->SetFrameHook([this] { return DrawPending(); });
  // A bare pointer, so that the wake functions in shared do not keep the application alive; the
  // destructor takes them out again.
  shared.draw.SetWake([a = app.get()] { a->RequestFrame(); });
  shared.changes->SetWake([a = app.get()] { a->RequestFrame(); });
  // One empty box fills the gaps of all the grids below, so it must exist before the first Build
  // call.
  spacer = std::make_shared<widgets::Box>();
  BuildGameScreen();
  ui.menuVisible = !skipMenu;
  titleAnimating_.store(!skipMenu);
  // The order matters from here on. BuildMenuFrame makes the header and side views that InnerGrid
  // puts in each menu, BuildTitleScreen makes the buttons the browser uses again, and
  // BuildWrappers takes the finished grids.
  BuildMenuFrame();
  BuildTitleScreen();
  BuildBrowser();
  BuildNewGameForm();
  BuildPlayerSettings();
  BuildGameSettings();
  BuildWrappers();
  app->SetKeyHook([this](const widgets::KeyEvent& ev) { return HandleKeypress(ev); });
  if (skipMenu) {
    app->SetRoot(gameGrid);
    // The chat input is added to the game grid with its focus flag set; clearing the focus starts
    // play with the chat closed.
    app->SetFocus(nullptr);
  } else {
    app->SetRoot(titleWrap);
    UpdateTitle();
  }
  // Last, so that whatever starts here finds the widgets built and the menu flags set.
  StartTasks();
  return {};
}

Status Gui::Run() {
  uiThread_ = std::this_thread::get_id();
  return app->Run();
}

void Gui::BuildGameScreen() {
  chatInput = std::make_shared<widgets::InputField>();
  chatInput->SetLabel("> ");
  chatInput->SetFieldWidth(0);
  chatInput->SetFieldTextColor(0xFFFFFF);
  chatInput->SetFieldBackgroundColor(widgets::kDefaultColor);
  chatInput->SetText("Press Enter to chat, Z/X to rotate, arrow keys or HJKL to move/drop");
  // Keys reach the editor only while the chat is open.
  chatInput->SetKeyHook([this](const widgets::KeyEvent& ev) -> std::optional<widgets::KeyEvent> {
    if (!ui.chatOpen) return std::nullopt;
    return ev;
  });
  playerView = std::make_shared<widgets::MatrixView>();
  sidePanel = std::make_shared<widgets::MatrixView>();
  opponentsView = std::make_shared<widgets::MatrixView>();
  messageLog = View(TextView::MessageLogKind());
  // Other people can send lines without end: the log keeps the latest ones only.
  messageLog->SetMaxLines(kMessageLogLines);

  gameGrid = std::make_shared<widgets::Grid>();
  // Starting sizes until HandleResize computes real ones. The columns below already have the form
  // used there: with no top margin and scale factor 1, the margin is 0 + 1 and the playfield 10 *
  // 1 + 3 = 13.
  gameGrid->SetRows({0, 0, 0, -1});
  gameGrid->SetColumns({1, 13, 9, -1});
  gameGrid->AddItem(spacer, 0, 0, 4, 1);
  gameGrid->AddItem(spacer, 0, 1, 1, 2);
  gameGrid->AddItem(playerView, 1, 1);
  gameGrid->AddItem(sidePanel, 1, 2);
  gameGrid->AddItem(opponentsView, 1, 3);
  gameGrid->AddItem(chatInput, 2, 1, 1, 3, true);
  gameGrid->AddItem(messageLog, 3, 1, 1, 3, true);
}

void Gui::BuildMenuFrame() {
  // A short frame shows the decorations' last rows.
  titleLeft = std::make_shared<widgets::MatrixView>();
  titleName = std::make_shared<widgets::MatrixView>();
  titleRight = std::make_shared<widgets::MatrixView>();
  for (const auto& v : {titleLeft, titleName, titleRight}) v->SetAnchorBottom(true);
  footer = View(TextView::RowLabelKind(), TitleFooter());
  header = std::make_shared<widgets::Grid>();
  // 3 + 2 rows fill the 5 that each menu grid gives its row 0; a change here needs the same change
  // in the InnerGrid calls.
  header->SetRows({3, 2});
  header->AddItem(titleName, 0, 0);
  header->AddItem(footer, 1, 0);
  BuildTitleMatrixes();
}

// Makes the frame the menus have in common: header on top, decorations on both sides spanning
// spanRows, and the middle column for the caller to fill from row 1. A cut names a row and the
// height it may shrink to, tried in the order given: {2, 2} takes a description from 3 rows to 2.
GridPtr Gui::InnerGrid(std::vector<int> rows, int spanRows, std::vector<RowCut> cuts) {
  auto g = std::make_shared<widgets::Grid>();
  g->SetRows(rows);
  // On a short terminal the header goes first (row 0), then what cuts says.
  std::vector<RowCut> order{RowCut{0, 0}};
  for (const RowCut& c : cuts) order.push_back(c);
  // The wanted heights are kept beside the grid, so that FitMenus can give rows back when the
  // terminal grows. SetRows has had its copy by now, since rows is moved away here.
  menuGrids_.push_back({g, std::move(rows), std::move(order)});
  g->SetColumns({-1, kMenuEntryWidth, -1});
  g->AddItem(titleLeft, 0, 0, spanRows, 1);
  g->AddItem(header, 0, 1);
  g->AddItem(titleRight, 0, 2, spanRows, 1);
  return g;
}

void Gui::BuildTitleScreen() {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    buttons[i] = std::make_shared<widgets::Button>("");
    descriptions[i] = View(TextView::CentredNoteKind());
  }
  // Descriptions give up their spare row before any entry is cut.
  titleGrid = InnerGrid({5, 3, 3, 3, 3, 3, 3}, 8, {{2, 2}, {4, 2}, {6, 2}});
  // The game's menu has a fourth entry: its descriptions have no spare row, and go before
  // any entry on a short terminal.
  gameMenuGrid = InnerGrid({5, 3, 2, 3, 2, 3, 2, 3, 2}, 10, {{8, 0}, {6, 0}, {4, 0}, {2, 0}});
  // Both grids hold the same button and description widgets, so a new label shows in either. Entry
  // i sits on row 1 + 2i with its description below: entry 0 on rows 1 and 2, entry 3 on rows 7
  // and 8. The title grid stops at three entries because its row 7 is the spacer.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const int row = 1 + 2 * static_cast<int>(i);
    if (i < 3) {
      titleGrid->AddItem(buttons[i], row, 1);
      titleGrid->AddItem(descriptions[i], row + 1, 1);
    }
    gameMenuGrid->AddItem(buttons[i], row, 1);
    gameMenuGrid->AddItem(descriptions[i], row + 1, 1);
  }
  titleGrid->AddItem(spacer, 7, 1);
  gameMenuGrid->AddItem(spacer, 9, 1);
}

void Gui::BuildBrowser() {
  statusLine = View(TextView::CentredNoteKind());
  gameList = View(TextView::ListViewKind());
  browserHint = View(TextView::HeadingKind(), "\nRefresh: R\nPrevious: Shift+Tab - Next: Tab");
  browserButtons = std::make_shared<widgets::Grid>();
  browserButtons->SetRows({1});
  browserButtons->SetColumns({-1, 1, -1, 1, -1});
  // These are the title menu's own first three buttons, not copies: their labels have to be set
  // anew when the player moves between the two screens.
  browserButtons->AddItem(buttons[0], 0, 0);
  browserButtons->AddItem(spacer, 0, 1);
  browserButtons->AddItem(buttons[1], 0, 2);
  browserButtons->AddItem(spacer, 0, 3);
  browserButtons->AddItem(buttons[2], 0, 4);
  // The hint goes, then the list shrinks down to one entry (it scrolls).
  browserGrid = InnerGrid({5, 1, 14, 1, 3}, 5, {{4, 0}, {2, 5}});
  browserGrid->AddItem(statusLine, 1, 1, 1, 1, true);
  browserGrid->AddItem(gameList, 2, 1, 1, 1, true);
  browserGrid->AddItem(browserButtons, 3, 1, 1, 1, true);
  browserGrid->AddItem(browserHint, 4, 1, 1, 1, true);
}

void Gui::BuildNewGameForm() {
  newGameName = std::make_shared<widgets::InputField>();
  newGameName->SetFieldWidth(0);
  newGameMaxPlayers = std::make_shared<widgets::InputField>();
  newGameMaxPlayers->SetFieldWidth(3);
  newGameMaxPlayers->SetAcceptanceFunc(LimitFilter());
  newGameSpeedLimit = std::make_shared<widgets::InputField>();
  newGameSpeedLimit->SetFieldWidth(3);
  newGameSpeedLimit->SetAcceptanceFunc(LimitFilter());
  // Needs the three fields above to exist.
  ResetNewGameInputs();
  newGameCancel = std::make_shared<widgets::Button>("Cancel");
  newGameStart = std::make_shared<widgets::Button>("Start");

  // Row 9 takes the spare height, which keeps the hint at the bottom. On a short terminal the hint
  // goes after the header, then the heading; the fields and buttons have no cut.
  newGameGrid = InnerGrid({5, 2, 1, 1, 1, 1, 1, 1, 1, -1, 3}, 11, {{10, 0}, {1, 0}});
  newGameGrid->AddItem(View(TextView::HeadingKind(), "New Game"), 1, 1);
  newGameGrid->AddItem(LabelledRow("Name", newGameName), 2, 1);
  newGameGrid->AddItem(spacer, 3, 1);
  newGameGrid->AddItem(LabelledRow("Player Limit", newGameMaxPlayers), 4, 1);
  newGameGrid->AddItem(spacer, 5, 1);
  newGameGrid->AddItem(LabelledRow("Speed Limit", newGameSpeedLimit), 6, 1);
  newGameGrid->AddItem(spacer, 7, 1);
  newGameGrid->AddItem(ButtonRow(spacer, newGameCancel, newGameStart), 8, 1);
  newGameGrid->AddItem(spacer, 9, 1);
  newGameGrid->AddItem(View(TextView::HeadingKind(), "\nLimits set to zero are disabled\nPrevious: Shift+Tab - Next: Tab"),
                       10, 1);
}

void Gui::BuildPlayerSettings() {
  // The form gets its alignment here but no fields.
  settingsForm = std::make_shared<widgets::Form>();
  settingsForm->SetButtonsAlign(widgets::Align::Center);
  playerSettingsGrid = InnerGrid({5, 2, -1, 1}, 4, {{1, 0}});
  playerSettingsGrid->AddItem(View(TextView::HeadingKind(), "Player Settings"), 1, 1, 1, 1, true);
  playerSettingsGrid->AddItem(settingsForm, 2, 1, 1, 1, true);
  playerSettingsGrid->AddItem(View(TextView::HeadingKind(), "Previous: Shift+Tab - Next: Tab"), 3, 1, 1, 1, true);
}

void Gui::BuildGameSettings() {
  // A heading, a row and a gap for each action, the buttons and the hint.
  std::vector<int> rows = {5, 2};
  // Two rows for each action and one for the buttons; the hint's row follows. With 3 actions that
  // is 2 + 7 + 1 = 10 rows, the buttons on row 8 and the hint on row 9.
  for (std::size_t i = 0; i < 2 * kBindableActions.size() + 1; ++i) rows.push_back(1);
  rows.push_back(-1);
  // rows is copied rather than moved, because its size is read in the same call and the order of
  // evaluating arguments is not fixed.
  gameSettingsGrid = InnerGrid(rows, static_cast<int>(rows.size()), {{1, 0}});
  gameSettingsGrid->AddItem(View(TextView::HeadingKind(), "Game Settings"), 1, 1);
  int row = 2;
  for (std::size_t i = 0; i < kBindableActions.size(); ++i, row += 2) {
    setButtons[i] = std::make_shared<widgets::Button>("Set");
    gameSettingsGrid->AddItem(LabelledRow(kBindableActions[i].label, setButtons[i]), row, 1);
    gameSettingsGrid->AddItem(spacer, row + 1, 1);
  }
  gameSettingsCancel = std::make_shared<widgets::Button>("Cancel");
  gameSettingsSave = std::make_shared<widgets::Button>("Save");
  // The loop leaves row just past the last action's gap, at 2 + 2 * the number of actions.
  gameSettingsGrid->AddItem(ButtonRow(spacer, gameSettingsCancel, gameSettingsSave), row, 1);
  gameSettingsGrid->AddItem(View(TextView::HeadingKind(), "\nPrevious: Shift+Tab - Next: Tab"), row + 1, 1);
}

// Centres a menu in the terminal: the outer -1 rows and columns share what the frame leaves. The
// grid is remembered in wraps_, through which FitMenus shrinks the frame.
GridPtr Gui::Wrap(const GridPtr& inner, bool focus) {
  auto g = std::make_shared<widgets::Grid>();
  wraps_.push_back(g);
  g->SetRows({-1, kMenuHeight, -1});
  g->SetColumns({-1, kMenuWidth, -1});
  g->AddItem(spacer, 0, 0, 1, 3);
  g->AddItem(spacer, 1, 0);
  g->AddItem(inner, 1, 1, 1, 1, focus);
  g->AddItem(spacer, 1, 2);
  return g;
}

void Gui::BuildWrappers() {
  titleWrap = Wrap(titleGrid, true);
  gameMenuWrap = Wrap(gameMenuGrid, true);
  browserWrap = Wrap(browserGrid, true);
  newGameWrap = Wrap(newGameGrid, false);
  playerSettingsWrap = Wrap(playerSettingsGrid, true);
  gameSettingsWrap = Wrap(gameSettingsGrid, false);
}

void Gui::ShowRoot(const widgets::WidgetPtr& root) { app->SetRoot(root); }

// The modal has no buttons, so it offers no way on by itself; it stays until another root is set.
void Gui::ShowNotice(const std::string& text) {
  auto modal = std::make_shared<widgets::Modal>();
  modal->SetText(text);
  modal->ClearButtons();
  app->SetRoot(modal);
}

void Gui::FitMenus(int w, int h) {
  // A terminal smaller than the frame: the frame shrinks to it, the decorative side columns
  // give up their width first, and the header its rows, so the entries stay whole.
  const int fw = std::min(w, kMenuWidth), fh = std::min(h, kMenuHeight);
  for (const GridPtr& wrap : wraps_) {
    wrap->SetRows({-1, fh, -1});
    wrap->SetColumns({-1, fw, -1});
  }
  for (const MenuGrid& m : menuGrids_) {
    // The sides get fw less the entry width, and nothing once fw is down to that width.
    m.grid->SetColumns({-1, std::min(fw, kMenuEntryWidth), -1});
    // Fitted from the full heights each time, not from the last result, so repeated resizes do not
    // add up. The browser's list row of 14 gives 14 - 4 = 10 entries, and its smallest cut of 5
    // gives 1.
    const std::vector<int> rows = FitRows(m.rows, fh, m.cuts);
    m.grid->SetRows(rows);
    // The game list: its frame takes four of its rows.
    if (m.grid == browserGrid) listRows_ = std::max(1, rows[2] - 4);
  }
}

void Gui::HandleResize(widgets::Screen& screen) {
  const int w = screen.Width();
  const int h = screen.Height();
  // Read before the early return, so a change of colours counts even when the size is the same.
  colors_ = screen.Colors();
  if (w == layout.lastWidth && h == layout.lastHeight) return;
  FitMenus(w, h);
  if (!ui.fixedScale) ui.scale = AutoScale(w, h);
  // Comes after the scale is settled, as the figures depend on it; the new layout also holds the
  // size that the check above compares next time.
  layout = ComputeLayout(w, h, ui.scale);
  gameGrid->SetRows({layout.topMargin, layout.matrixRows, layout.chatRows, -1});
  // At scale 3 the factor is 4, so the playfield column is 10 * 4 + 3 = 43 cells wide.
  gameGrid->SetColumns({layout.topMargin + 1, 10 * layout.scaleFactor + 3, layout.sidePanelWidth, -1});
  PostDraw(Redraw::All);
}

}  // namespace brikal::client
