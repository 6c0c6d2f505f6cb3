// The page's one WebSocket to the board view: connects, turns frames into
// typed messages for the store, sends the user's commands, and reconnects
// after a drop (at once on request, otherwise after a growing pause).

import { parseMessage, type Command, type ServerMessage } from "./protocol";

export type LinkState =
  | { kind: "connecting" }
  | { kind: "open" }
  | { kind: "closed"; retryAt: number; reason: string };

export interface ConnectionHandlers {
  message(m: ServerMessage): void;
  link(s: LinkState): void;
}

const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 5000;

export class Connection {
  private ws: WebSocket | null = null;
  private retryMs = FIRST_RETRY_MS;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly url: string,
    private readonly handlers: ConnectionHandlers,
  ) {}

  open(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.handlers.link({ kind: "connecting" });
    const ws = new WebSocket(this.url);
    this.ws = ws;
    ws.onopen = () => {
      this.retryMs = FIRST_RETRY_MS;
      this.handlers.link({ kind: "open" });
    };
    ws.onmessage = (ev) => {
      if (typeof ev.data !== "string") return;
      const m = parseMessage(ev.data);
      if (m) this.handlers.message(m);
    };
    ws.onclose = (ev) => {
      if (this.ws !== ws) return;
      this.ws = null;
      const wait = this.retryMs;
      this.retryMs = Math.min(this.retryMs * 2, LAST_RETRY_MS);
      this.handlers.link({
        kind: "closed",
        retryAt: Date.now() + wait,
        reason: ev.reason || (ev.code === 1006 ? "the program is not answering" : `closed (${ev.code})`),
      });
      this.timer = setTimeout(() => this.open(), wait);
    };
  }

  // Reconnects now instead of waiting.
  retry(): void {
    if (this.ws) return;
    this.open();
  }

  send(c: Command): boolean {
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN) return false;
    this.ws.send(JSON.stringify(c));
    return true;
  }
}

// The board view's WebSocket on the server the page came from.
export function boardUrl(loc: Location): string {
  const scheme = loc.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${loc.host}/ws`;
}
