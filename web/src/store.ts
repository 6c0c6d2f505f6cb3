// The page's picture of the board: built only from the program's messages
// (and the link's state), read by the panels when they draw.  State flows
// one way: messages -> Store.apply -> subscribers -> panels.

import type { LinkState } from "./connection";
import { PROTOCOL_VERSION } from "./protocol";
import type {
  BridgeInfo,
  DeviceInfo,
  Holder,
  InputMark,
  RunStatus,
  ServerMessage,
  StateMessage,
  Wave,
} from "./protocol";

// Simulated seconds of signal history kept for the logic strip.
export const HISTORY_SECONDS = 30;

export interface Change {
  at: number;
  w: Wave;
}
export interface Gap {
  from: number;
  to: number;
  edges: number;
}
export interface SignalTrack {
  name: string;
  changes: Change[]; // time order; the first holds the value at the start of the history
  gaps: Gap[];
  now: Wave;
}

export interface Console {
  role: "keyboard" | "watch";
  holder: Holder;
}

export interface ViewState {
  link: LinkState;
  program: string;
  time: number;
  run: RunStatus;
  signals: SignalTrack[];
  bridges: [BridgeInfo, BridgeInfo];
  devices: DeviceInfo;
  console: Console;
  fault: string | null;
  faults: number; // fault reports that came while this page watched (each new one is shown)
  notice: string | null; // the program's last refusal of something the user did
  consoleEpoch: number; // counts fresh starts of the console (a reset, a reconnect, going back)
  inputs: { first: number; made: number; marks: InputMark[] }; // the run's history, where the program keeps one
  synced: boolean; // a state message has come since the link opened
}

const idleBridge = (ch: 1 | 2): BridgeInfo => ({
  ch,
  drive: "disabled",
  duty: 0,
  freq: 0,
  spi: false,
  control: 0,
  diag: 0xdf,
});

export function initialState(): ViewState {
  return {
    link: { kind: "connecting" },
    program: "",
    time: 0,
    run: { state: "paused", speed: "realtime", ratio: 0 },
    signals: [],
    bridges: [idleBridge(1), idleBridge(2)],
    devices: { present: true, revision: [0x21, 0x21], canRemove: false },
    console: { role: "watch", holder: "nobody" },
    fault: null,
    faults: 0,
    notice: null,
    consoleEpoch: 0,
    inputs: { first: 0, made: 0, marks: [] },
    synced: false,
  };
}

export type Listener = (s: ViewState) => void;

export class Store {
  readonly state: ViewState = initialState();
  private names: string[] = [];
  private consoleOut = "";
  private listeners: Listener[] = [];

  subscribe(l: Listener): void {
    this.listeners.push(l);
  }

  // Console bytes that came since the terminal last took them.
  takeConsole(): string {
    const s = this.consoleOut;
    this.consoleOut = "";
    return s;
  }

  link(l: LinkState): void {
    this.state.link = l;
    if (l.kind !== "open") this.state.synced = false;
    this.changed();
  }

  apply(m: ServerMessage): void {
    const s = this.state;
    switch (m.type) {
      case "hello":
        this.names = m.signals;
        s.program = m.program;
        if (m.protocol !== PROTOCOL_VERSION)
          s.notice = `${m.program} speaks version ${m.protocol} of the board view's messages, this page ${PROTOCOL_VERSION}: reload the page.`;
        break;
      case "state":
        this.load(m);
        break;
      case "batch":
        for (const e of m.events) {
          if (e.e === "bridge") {
            const { e: _e, at: _at, ...info } = e;
            s.bridges[e.ch - 1] = info;
          } else if (e.e === "pin") {
            const t = s.signals[e.sig];
            if (t) {
              t.changes.push({ at: e.at, w: e.w });
              t.now = e.w;
            }
          } else {
            s.signals[e.sig]?.gaps.push({ from: e.from, to: e.to, edges: e.edges });
          }
        }
        if (m.consoleDropped) this.consoleOut += `\r\n[${m.consoleDropped} bytes of console output not shown]\r\n`;
        if (m.console) this.consoleOut += m.console;
        s.time = m.time;
        s.run = m.run;
        this.trim();
        break;
      case "console-role":
        s.console = { role: m.role, holder: m.holder };
        break;
      case "devices":
        s.devices = { present: m.present, revision: m.revision, canRemove: m.canRemove };
        s.bridges = m.bridges;
        break;
      case "fault":
        s.fault = m.text;
        s.faults++;
        break;
      case "error":
        s.notice = m.message;
        break;
      case "inputs":
        s.inputs = { first: m.first, made: m.made, marks: m.inputs };
        break;
    }
    this.changed();
  }

  clearNotice(): void {
    this.state.notice = null;
    this.changed();
  }

  signal(name: string): SignalTrack | undefined {
    return this.state.signals.find((t) => t.name === name);
  }

  private load(m: StateMessage): void {
    const s = this.state;
    // The board went back to an earlier moment of the run: the strip keeps
    // what it showed up to there (after a reset, at 0, nothing is left).
    const back = s.synced && m.time < s.time && s.signals.length === this.names.length;
    s.time = m.time;
    s.run = m.run;
    s.signals = this.names.map((name, i) => {
      const w = m.signals[i] ?? { level: 0 };
      const kept = back ? s.signals[i] : undefined;
      const changes = kept ? kept.changes.filter((c) => c.at < m.time) : [];
      const gaps = kept ? kept.gaps.filter((g) => g.to <= m.time) : [];
      changes.push({ at: m.time, w });
      return { name, changes, gaps, now: w };
    });
    s.bridges = m.bridges;
    s.devices = m.devices;
    s.fault = m.fault;
    s.synced = true;
    s.consoleEpoch++;
    this.consoleOut = m.console;
  }

  // Drops history older than HISTORY_SECONDS, keeping the change in force
  // at the cut as the first one.
  private trim(): void {
    const cut = this.state.time - HISTORY_SECONDS;
    for (const t of this.state.signals) {
      let i = 0;
      while (i + 1 < t.changes.length && t.changes[i + 1].at <= cut) i++;
      if (i > 0) t.changes.splice(0, i);
      while (t.gaps.length && t.gaps[0].to < cut) t.gaps.shift();
    }
  }

  private changed(): void {
    for (const l of this.listeners) l(this.state);
  }
}
