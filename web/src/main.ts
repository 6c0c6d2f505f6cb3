// The board view page: one connection, one store, one panel per part of
// the board.  Messages go into the store; every change schedules one
// render of all panels on the next animation frame; the panels send what
// the user does straight to the connection.

import "./style.css";

import { ChannelPanel } from "./channel";
import { boardUrl, Connection } from "./connection";
import { ControlsPanel } from "./controls";
import { DevicesPanel } from "./device";
import { must } from "./dom";
import type { Command } from "./protocol";
import { SignalsPanel } from "./signals";
import { Store } from "./store";
import { TerminalPanel } from "./terminal";

const store = new Store();
const connection = new Connection(boardUrl(window.location), {
  message: (m) => store.apply(m),
  link: (l) => store.link(l),
});
const send = (c: Command) => {
  if (!connection.send(c)) store.apply({ type: "error", message: "Not connected to the board." });
};

const terminal = new TerminalPanel(must(document, "#console"), store, send);
const channels = [
  new ChannelPanel(must(document, "#channel-1"), 1, store),
  new ChannelPanel(must(document, "#channel-2"), 2, store),
];
const panels = [
  new ControlsPanel(
    must(document, "#controls"),
    { alerts: must(document, "#alerts"), banners: must(document, "#banners") },
    store,
    send,
    connection,
  ),
  terminal,
  ...channels,
  new DevicesPanel(must(document, "#devices"), send),
  new SignalsPanel(must(document, "#signals"), store, send),
];

let scheduled = false;
function frame(now: number): void {
  if (scheduled) {
    scheduled = false;
    for (const p of panels) p.render(store.state);
  }
  for (const c of channels) c.animate(now);
  requestAnimationFrame(frame);
}
store.subscribe(() => {
  scheduled = true;
});
// The link banner counts down while the page waits to reconnect.
setInterval(() => {
  if (store.state.link.kind === "closed") scheduled = true;
}, 1000);
requestAnimationFrame(frame);

connection.open();
terminal.focus();
