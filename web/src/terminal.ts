// The console panel: the board's console line in a real terminal
// (xterm.js).  The firmware echoes what it takes, so the terminal shows
// only what the board sends.  The page that holds the keyboard sends keys;
// the others are read-only and say who has it.

import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import "@xterm/xterm/css/xterm.css";

import { setText } from "./dom";
import type { Command } from "./protocol";
import type { Store, ViewState } from "./store";

const BACKSPACE_KEY = "\x7f"; // what xterm.js sends for the Backspace key
const FIRMWARE_ERASE = "\x08"; // what the firmware erases a character on

// The firmware's help table is 99 columns wide: the terminal takes the
// largest font, in half pixels up to FONT_MAX, at which 100 columns fit.
// Where none down to FONT_MIN does (a phone), it keeps FONT_MAX, to be read.
const COLUMNS = 100;
const FONT_MAX = 14;
const FONT_MIN = 11;

export class TerminalPanel {
  private readonly term: Terminal;
  private readonly fit = new FitAddon();
  private readonly notice: HTMLElement;
  private readonly takeButton: HTMLButtonElement;
  private readonly backspace: HTMLInputElement;
  private epoch = -1;
  private keyboard = false;

  constructor(
    root: HTMLElement,
    private readonly store: Store,
    private readonly send: (c: Command) => void,
  ) {
    root.innerHTML = `
      <div class="panel-head">
        <h2 id="console-title">Console</h2>
        <label class="option"><input type="checkbox" name="backspace" checked>
          Backspace sends Ctrl-H (byte 8), the firmware's erase key.</label>
      </div>
      <div class="console-role" role="status">
        <span class="console-notice"></span>
        <button type="button" class="take" hidden>Take the keyboard</button>
      </div>
      <div class="console-screen" aria-labelledby="console-title"></div>`;
    this.notice = root.querySelector(".console-notice")!;
    this.takeButton = root.querySelector(".take")!;
    this.backspace = root.querySelector('input[name="backspace"]')!;
    this.term = new Terminal({
      rows: 24,
      cols: 80,
      convertEol: false,
      cursorBlink: true,
      scrollback: 5000,
      fontFamily: "ui-monospace, 'DejaVu Sans Mono', Menlo, monospace",
      fontSize: FONT_MAX,
      theme: { background: "#10151c", foreground: "#d6dde6", cursor: "#7cd992" },
    });
    this.term.loadAddon(this.fit);
    const host = root.querySelector<HTMLElement>(".console-screen")!;
    this.term.open(host);
    this.resize();
    new ResizeObserver(() => this.resize()).observe(host);
    // Tab moves the keyboard on to the rest of the page (the firmware has no
    // use for it), so that the terminal is no trap for keyboard users.
    this.term.attachCustomKeyEventHandler((e) => e.key !== "Tab");
    this.term.onData((data) => {
      if (!this.keyboard) return;
      const bytes = this.backspace.checked ? data.split(BACKSPACE_KEY).join(FIRMWARE_ERASE) : data;
      // Console bytes are 0..255; anything else the keyboard makes (other
      // scripts' letters) has no byte on this line.
      const line = [...bytes].filter((c) => c.charCodeAt(0) < 256).join("");
      if (line) this.send({ type: "keys", data: line });
    });
    this.takeButton.addEventListener("click", () => this.send({ type: "take-console" }));
  }

  focus(): void {
    this.term.focus();
  }

  render(s: ViewState): void {
    if (s.consoleEpoch !== this.epoch) {
      this.epoch = s.consoleEpoch;
      this.term.reset();
    }
    const out = this.store.takeConsole();
    if (out) this.term.write(out);

    this.keyboard = s.link.kind === "open" && s.console.role === "keyboard";
    this.term.options.disableStdin = !this.keyboard;
    this.term.options.cursorBlink = this.keyboard;
    let text: string;
    if (s.link.kind !== "open") text = "Not connected to the board.";
    else if (this.keyboard) text = "This page holds the console keyboard.";
    else if (s.console.holder === "terminal")
      text = "Read-only: the program's own console has the keyboard.";
    else if (s.console.holder === "another page")
      text = "Read-only: another page holds the console keyboard.";
    else text = "Read-only: nobody holds the console keyboard.";
    setText(this.notice, text);
    this.takeButton.hidden = !(s.link.kind === "open" && !this.keyboard && s.console.holder !== "terminal");
  }

  private resize(): void {
    try {
      this.term.options.fontSize = this.fontForColumns();
      this.fit.fit();
    } catch {
      /* not laid out yet */
    }
  }

  private fontForColumns(): number {
    const columnsAt = (size: number): number => {
      this.term.options.fontSize = size;
      return this.fit.proposeDimensions()?.cols ?? 0;
    };
    const atMax = columnsAt(FONT_MAX);
    if (atMax >= COLUMNS || atMax === 0) return FONT_MAX;
    // Columns go nearly as the inverse of the font size: start there, then
    // step down while the cells' rounding still leaves too few.
    let size = Math.max(FONT_MIN, Math.floor(((FONT_MAX * atMax) / COLUMNS) * 2) / 2);
    while (size > FONT_MIN && columnsAt(size) < COLUMNS) size -= 0.5;
    return columnsAt(size) >= COLUMNS ? size : FONT_MAX;
  }
}
