// The run controls and the board's status: run or pause, reset, speed
// (real time, ten times, flat out), simulated time and the simulated/wall
// ratio, and the banners for a fault report or a lost connection.  The
// fault report stands above the board, where it covers nothing, until it
// is dismissed or the board is reset; the banners of a lost connection and
// of a refusal float over the bottom of the page.

import type { Connection } from "./connection";
import { must, setText } from "./dom";
import { ratio, seconds } from "./format";
import type { Command, SpeedName } from "./protocol";
import type { Store, ViewState } from "./store";

const SPEEDS: [SpeedName, string][] = [
  ["realtime", "Real time"],
  ["x10", "×10"],
  ["max", "Flat out"],
];

export class ControlsPanel {
  private readonly runButton: HTMLButtonElement;
  private readonly resetButton: HTMLButtonElement;
  private readonly speeds: Map<SpeedName, HTMLInputElement> = new Map();
  private readonly time: HTMLElement;
  private readonly ratio: HTMLElement;
  private readonly state: HTMLElement;
  private readonly program: HTMLElement;
  private readonly fault: HTMLElement;
  private readonly faultText: HTMLElement;
  private readonly link: HTMLElement;
  private readonly linkText: HTMLElement;
  private readonly notice: HTMLElement;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  // The fault report dismissed: the count of reports when it was (a new
  // report is shown again).
  private dismissedFault: number | null = null;
  // The speed the user chose, shown until the board reports it (batches
  // cut before the choice arrived still carry the old one).
  private chosenSpeed: { speed: SpeedName; until: number } | null = null;

  constructor(
    bar: HTMLElement,
    { alerts, banners }: { alerts: HTMLElement; banners: HTMLElement },
    private readonly store: Store,
    private readonly send: (c: Command) => void,
    connection: Connection,
  ) {
    bar.innerHTML = `
      <div class="run-buttons">
        <button type="button" class="run"></button>
        <button type="button" class="reset">Reset</button>
      </div>
      <fieldset class="speed">
        <legend>Speed</legend>
        ${SPEEDS.map(
          ([id, label]) => `<label><input type="radio" name="speed" value="${id}"> ${label}</label>`,
        ).join("")}
      </fieldset>
      <dl class="clock">
        <div><dt>Simulated time</dt><dd class="sim-time">–</dd></div>
        <div><dt>Simulated/wall</dt><dd class="sim-ratio">–</dd></div>
        <div><dt>Board</dt><dd class="run-state">–</dd></div>
      </dl>
      <span class="program"></span>`;
    alerts.innerHTML = `
      <div class="banner fault" role="alert" hidden>
        <div class="banner-head">
          <span><strong>The firmware stopped in a fault.</strong> Reset the board to start it again.</span>
          <button type="button" class="dismiss">Dismiss</button>
        </div>
        <code class="fault-text"></code>
      </div>`;
    banners.innerHTML = `
      <div class="banner link" role="alert" hidden>
        <span class="link-text"></span> <button type="button" class="reconnect">Reconnect now</button>
      </div>
      <div class="banner notice" role="status" hidden></div>`;
    this.runButton = must(bar, "button.run");
    this.resetButton = must(bar, "button.reset");
    for (const input of bar.querySelectorAll<HTMLInputElement>('input[name="speed"]')) {
      this.speeds.set(input.value as SpeedName, input);
      input.addEventListener("change", () => {
        const speed = input.value as SpeedName;
        this.chosenSpeed = { speed, until: Date.now() + 2000 };
        this.send({ type: "speed", speed });
      });
    }
    this.time = must(bar, ".sim-time");
    this.ratio = must(bar, ".sim-ratio");
    this.state = must(bar, ".run-state");
    this.program = must(bar, ".program");
    this.fault = must(alerts, ".fault");
    this.faultText = must(alerts, ".fault-text");
    this.link = must(banners, ".link");
    this.linkText = must(banners, ".link-text");
    this.notice = must(banners, ".notice");
    this.runButton.addEventListener("click", () =>
      this.send({ type: this.store.state.run.state === "running" ? "pause" : "run" }),
    );
    this.resetButton.addEventListener("click", () => this.send({ type: "reset" }));
    must<HTMLButtonElement>(banners, ".reconnect").addEventListener("click", () => connection.retry());
    must<HTMLButtonElement>(alerts, ".dismiss").addEventListener("click", () => {
      this.dismissedFault = this.store.state.faults;
      this.fault.hidden = true;
    });
  }

  render(s: ViewState): void {
    const open = s.link.kind === "open" && s.synced;
    setText(this.runButton, s.run.state === "running" ? "Pause" : "Run");
    this.runButton.disabled = !open || s.run.state === "faulted";
    this.resetButton.disabled = !open;
    const chosen = this.chosenSpeed;
    if (chosen && (chosen.speed === s.run.speed || Date.now() > chosen.until)) this.chosenSpeed = null;
    const speed = this.chosenSpeed?.speed ?? s.run.speed;
    for (const [id, input] of this.speeds) {
      input.checked = speed === id;
      input.disabled = !open;
    }
    setText(this.time, open ? seconds(s.time) : "–");
    setText(this.ratio, open && s.run.state === "running" ? ratio(s.run.ratio) : "–");
    setText(
      this.state,
      !open ? "not connected" : s.run.state === "waiting" ? "waiting for the console's client" : s.run.state,
    );
    setText(this.program, s.program);

    if (!s.fault) this.dismissedFault = null;
    this.fault.hidden = !s.fault || this.dismissedFault === s.faults;
    setText(this.faultText, s.fault ?? "");

    this.link.hidden = s.link.kind === "open";
    if (s.link.kind === "closed") {
      const wait = Math.max(0, Math.ceil((s.link.retryAt - Date.now()) / 1000));
      setText(this.linkText, `Connection to the board lost (${s.link.reason}); trying again in ${wait} s.`);
    } else if (s.link.kind === "connecting") {
      setText(this.linkText, "Connecting to the board…");
    }

    if (s.notice) {
      setText(this.notice, s.notice);
      this.notice.hidden = false;
      if (this.noticeTimer) clearTimeout(this.noticeTimer);
      this.noticeTimer = setTimeout(() => {
        this.notice.hidden = true;
      }, 6000);
      this.store.clearNotice();
    }
  }
}
