// One bridge channel: its DIS, DIR and PWM pins as lamps, the H-bridge with
// its four switches (which conduct follows the drive the board reports),
// the motor turning in the driven direction at a speed that follows the
// duty, and the drive, duty and frequency in figures.

import { hertz, percent } from "./format";
import { isWavePeriodic, type BridgeInfo, type Wave } from "./protocol";
import { setLabel, setText } from "./dom";
import type { Store, ViewState } from "./store";

// Turns per wall second at 100 % duty; the motor stops while the board does.
const TURNS_AT_FULL_DUTY = 1.5;

type SwitchName = "HS1" | "LS1" | "HS2" | "LS2";

// Which switches conduct: forward drives OUT1 with the PWM (its high side
// switching) and holds OUT2 low; reverse the other way round; disabled, none.
function conducting(b: BridgeInfo): Record<SwitchName, "off" | "on" | "pwm"> {
  const pwmState = (b.duty >= 100 ? "on" : b.duty <= 0 ? "off" : "pwm") as "off" | "on" | "pwm";
  switch (b.drive) {
    case "forward":
      return { HS1: pwmState, LS1: "off", HS2: "off", LS2: "on" };
    case "reverse":
      return { HS1: "off", LS1: "on", HS2: pwmState, LS2: "off" };
    default:
      return { HS1: "off", LS1: "off", HS2: "off", LS2: "off" };
  }
}

function waveText(w: Wave | undefined): string {
  if (!w) return "unknown";
  if (isWavePeriodic(w)) return `${hertz(1 / w.period)} ${percent((100 * w.high) / w.period)}`;
  return w.level ? "high" : "low";
}

const BRIDGE_SVG = `
  <svg viewBox="0 0 220 170" class="bridge-drawing" aria-hidden="true">
    <line class="rail" x1="30" y1="12" x2="190" y2="12"/><text x="110" y="9" class="rail-label">VS</text>
    <line class="rail" x1="30" y1="158" x2="190" y2="158"/><text x="110" y="169" class="rail-label">GND</text>
    <line class="wire" x1="40" y1="12" x2="40" y2="158"/><line class="wire" x1="180" y1="12" x2="180" y2="158"/>
    <line class="wire" x1="40" y1="85" x2="82" y2="85"/><line class="wire" x1="138" y1="85" x2="180" y2="85"/>
    <g data-switch="HS1"><rect x="28" y="30" width="24" height="30" rx="4"/><text x="58" y="49">HS1</text></g>
    <g data-switch="LS1"><rect x="28" y="110" width="24" height="30" rx="4"/><text x="58" y="129">LS1</text></g>
    <g data-switch="HS2"><rect x="168" y="30" width="24" height="30" rx="4"/><text x="162" y="49" text-anchor="end">HS2</text></g>
    <g data-switch="LS2"><rect x="168" y="110" width="24" height="30" rx="4"/><text x="162" y="129" text-anchor="end">LS2</text></g>
    <text x="40" y="100" class="node" text-anchor="middle">OUT1</text>
    <text x="180" y="100" class="node" text-anchor="middle">OUT2</text>
    <circle class="motor" cx="110" cy="85" r="27"/>
    <g class="rotor"><line x1="110" y1="62" x2="110" y2="108"/><line x1="87" y1="85" x2="133" y2="85"/>
      <circle cx="110" cy="66" r="4"/></g>
    <text x="110" y="89" class="motor-label" text-anchor="middle">M</text>
  </svg>`;

export class ChannelPanel {
  private readonly lamps: Record<"DIS" | "DIR" | "PWM", HTMLElement>;
  private readonly drawing: HTMLElement;
  private readonly rotor: SVGGElement;
  private readonly switches: Map<SwitchName, SVGGElement> = new Map();
  private readonly fig: Record<"drive" | "duty" | "freq" | "control", HTMLElement>;
  private angle = 0;
  private turnsPerSecond = 0;
  private lastFrame = 0;

  constructor(
    root: HTMLElement,
    private readonly ch: 1 | 2,
    private readonly store: Store,
  ) {
    root.setAttribute("aria-labelledby", `ch${ch}-title`);
    root.innerHTML = `
      <h2 id="ch${ch}-title">Channel ${ch}</h2>
      <div class="lamps">
        ${(["DIS", "DIR", "PWM"] as const)
          .map((p) => `<span class="lamp-box"><span class="lamp" data-lamp="${p}" role="img"></span>${p}${ch}</span>`)
          .join("")}
      </div>
      <div class="bridge" role="img">${BRIDGE_SVG}</div>
      <dl class="figures">
        <div><dt>Drive</dt><dd data-fig="drive"></dd></div>
        <div><dt>Duty</dt><dd data-fig="duty"></dd></div>
        <div><dt>Frequency</dt><dd data-fig="freq"></dd></div>
        <div><dt>Control</dt><dd data-fig="control"></dd></div>
      </dl>`;
    const lamp = (p: string) => root.querySelector<HTMLElement>(`[data-lamp="${p}"]`)!;
    this.lamps = { DIS: lamp("DIS"), DIR: lamp("DIR"), PWM: lamp("PWM") };
    this.drawing = root.querySelector(".bridge")!;
    this.rotor = root.querySelector(".rotor")!;
    for (const g of root.querySelectorAll<SVGGElement>("[data-switch]"))
      this.switches.set(g.dataset.switch as SwitchName, g);
    const fig = (f: string) => root.querySelector<HTMLElement>(`[data-fig="${f}"]`)!;
    this.fig = { drive: fig("drive"), duty: fig("duty"), freq: fig("freq"), control: fig("control") };
  }

  render(s: ViewState): void {
    const ch = this.ch;
    for (const p of ["DIS", "DIR", "PWM"] as const) {
      const w = this.store.signal(`${p}${ch}`)?.now;
      const el = this.lamps[p];
      const periodic = w !== undefined && isWavePeriodic(w);
      const on = w !== undefined && !periodic && w.level === 1;
      el.classList.toggle("on", on);
      el.classList.toggle("pulsing", periodic);
      setLabel(el, `${p}${ch} ${waveText(w)}`);
    }

    const b = s.bridges[ch - 1];
    const sw = conducting(b);
    for (const [name, g] of this.switches) g.setAttribute("class", `switch ${sw[name]}`);
    const on = (Object.keys(sw) as SwitchName[]).filter((n) => sw[n] !== "off");
    const driving = b.drive !== "disabled";
    setLabel(
      this.drawing,
      `Channel ${ch} H-bridge ${b.drive}: ` + (on.length ? `${on.join(" and ")} conduct` : "no switch conducts"),
    );
    this.drawing.dataset.drive = b.drive;
    setText(this.fig.drive, b.drive[0].toUpperCase() + b.drive.slice(1));
    setText(this.fig.duty, driving ? percent(b.duty) : "–");
    setText(this.fig.freq, driving ? (b.freq > 0 ? hertz(b.freq) : "constant") : "–");
    setText(this.fig.control, b.spi ? "SPI (SIN set)" : "pins");

    const dir = b.drive === "forward" ? 1 : b.drive === "reverse" ? -1 : 0;
    const running = s.run.state === "running" && s.link.kind === "open";
    this.turnsPerSecond = running ? (dir * TURNS_AT_FULL_DUTY * b.duty) / 100 : 0;
  }

  // Called once per animation frame.
  animate(now: number): void {
    const dt = this.lastFrame ? Math.min((now - this.lastFrame) / 1000, 0.1) : 0;
    this.lastFrame = now;
    if (this.turnsPerSecond === 0) return;
    this.angle = (this.angle + 360 * this.turnsPerSecond * dt) % 360;
    this.rotor.setAttribute("transform", `rotate(${this.angle.toFixed(1)} 110 85)`);
  }
}
