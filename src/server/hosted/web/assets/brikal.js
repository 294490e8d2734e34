// The page's side of a hosted session: one terminal drawn by xterm.js, one WebSocket to /ws.
// Server to page: the client's screen bytes (binary messages). Page to server: text messages,
// "k" and keys, or "r" and "COLS,ROWS" after the window changed.
(function () {
  "use strict";
  const term = new Terminal({
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, "Courier New", monospace',
    fontSize: 16,
    cursorBlink: false,
    scrollback: 0,
    theme: { background: "#101216", foreground: "#c8ccd4" },
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById("game"));
  fit.fit();

  let ws = null;
  const closed = document.getElementById("closed");
  const join = document.getElementById("join");

  // The terminal's visible lines, one string a row (for tests and the curious). With colours
  // set, each row is the cells' background colours instead (blocks are coloured spaces): -1
  // for the default, else a palette index or 0xRRGGBB.
  window.brikalScreen = function (colours) {
    const b = term.buffer.active;
    const rows = [];
    for (let y = 0; y < term.rows; y++) {
      const line = b.getLine(b.viewportY + y);
      if (!line) {
        rows.push("");
      } else if (!colours) {
        rows.push(line.translateToString(true));
      } else {
        const bg = [];
        for (let x = 0; x < term.cols; x++) {
          const c = line.getCell(x);
          bg.push(!c || c.isBgDefault() ? -1 : c.getBgColor());
        }
        rows.push(bg);
      }
    }
    return rows;
  };

  // The game is drawn from the terminal's top left; the page centres what it draws. The box
  // around every cell drawn on one screen only grows (until the screen or the window changes),
  // so the game moves only when it draws farther out, never back and forth as lines come and go.
  let box = null;
  let centring = 0;
  function usedBox() {
    const b = term.buffer.active;
    let x0 = term.cols, x1 = -1, y0 = term.rows, y1 = -1;
    for (let y = 0; y < term.rows; y++) {
      const line = b.getLine(b.viewportY + y);
      if (!line) continue;
      for (let x = 0; x < term.cols; x++) {
        const c = line.getCell(x);
        if (!c || (c.getChars() === "" || c.getChars() === " ") && c.isBgDefault()) continue;
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
    return x1 < 0 ? null : { x0: x0, x1: x1, y0: y0, y1: y1 };
  }
  function centre() {
    centring = 0;
    const u = usedBox();
    if (!u) return;
    box = box ? { x0: Math.min(box.x0, u.x0), x1: Math.max(box.x1, u.x1), y0: Math.min(box.y0, u.y0),
                  y1: Math.max(box.y1, u.y1) } : u;
    const screen = term.element.querySelector(".xterm-screen");
    if (!screen || !term.cols || !term.rows) return;
    const w = screen.offsetWidth / term.cols, h = screen.offsetHeight / term.rows;
    const dx = Math.round((term.cols - 1 - box.x1 - box.x0) / 2 * w);
    const dy = Math.round((term.rows - 1 - box.y1 - box.y0) / 2 * h);
    term.element.style.transform = "translate(" + dx + "px, " + dy + "px)";
  }
  function recentre() {
    box = null;
    if (!centring) centring = setTimeout(centre, 150);
  }
  term.onRender(function () { if (!centring) centring = setTimeout(centre, 150); });

  term.onTitleChange(function (t) {
    document.title = t || "brikal";
    recentre();  // another screen
  });
  term.onData(function (d) { if (ws && ws.readyState === 1) ws.send("k" + d); });
  term.onResize(function (s) { if (ws && ws.readyState === 1) ws.send("r" + s.cols + "," + s.rows); });
  window.addEventListener("resize", function () {
    fit.fit();
    recentre();
  });

  function connect(nick) {
    closed.hidden = true;
    join.hidden = true;
    term.reset();
    fit.fit();
    recentre();
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const q = "cols=" + term.cols + "&rows=" + term.rows + "&nick=" + encodeURIComponent(nick);
    ws = new WebSocket(scheme + "//" + location.host + "/ws?" + q);
    ws.binaryType = "arraybuffer";
    ws.onmessage = function (e) { term.write(new Uint8Array(e.data)); };
    ws.onclose = function (e) {
      ws = null;
      document.getElementById("why").textContent =
        e.reason ? "The game has ended: " + e.reason + "." : "The connection to the game was closed.";
      closed.hidden = false;
      document.getElementById("again").focus();
    };
    term.focus();
  }

  document.getElementById("again").addEventListener("click", function () { connect(nickname); });
  join.addEventListener("submit", function (e) {
    e.preventDefault();
    nickname = document.getElementById("nick").value;
    connect(nickname);
  });
  let nickname = new URLSearchParams(location.search).get("nick");
  if (nickname !== null) {
    connect(nickname);
  } else {
    join.hidden = false;
    document.getElementById("nick").focus();
  }
})();
