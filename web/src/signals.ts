// The logic strip: the board's pins and bridge outputs over the last
// seconds of simulated time, one lane per signal, drawn with uPlot from the
// changes the board reported.  The window follows the board's time until
// the strip is paused (or a stretch is dragged to zoom in); the figures
// beside it say what each signal carries now.  "Download VCD" fetches the
// whole recording so far from the program.  A marker stands on the strip
// at each input of the run's history (a key typed, a failure injected, a
// debugger's write): a click on one, or "Back", puts the board back to
// just before it, the console and the strip as they were then, and the
// board runs on from there.

import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";

import { must, setText } from "./dom";
import { hertz, percent } from "./format";
import { isWavePeriodic, type Command, type Wave } from "./protocol";
import { lanePoints } from "./strip";
import type { SignalTrack, Store, ViewState } from "./store";

// Lanes from top to bottom: each channel's pins and outputs, then the buses.
const ORDER = [
  "DIS1", "DIR1", "PWM1", "CH1_OUT1", "CH1_OUT2",
  "DIS2", "DIR2", "PWM2", "CH2_OUT1", "CH2_OUT2",
  "SS0", "SCLK", "MOSI", "MISO", "TXD", "RXD",
];
const WINDOWS: [number, string][] = [
  [0.002, "2 ms"],
  [0.01, "10 ms"],
  [0.1, "100 ms"],
  [1, "1 s"],
  [5, "5 s"],
  [20, "20 s"],
];
const LANE = 1.5; // lane pitch in y units; a level swings 1
const REDRAW_MS = 100;
const MARK_PX = 5; // a click this close to a marker takes it

function nowText(w: Wave): string {
  if (isWavePeriodic(w)) return `${hertz(1 / w.period)} ${percent((100 * w.high) / w.period)}`;
  return String(w.level);
}

export class SignalsPanel {
  private plot: uPlot | null = null;
  private names: string[] = [];
  private readonly host: HTMLElement;
  private readonly list: HTMLElement;
  private readonly windowSelect: HTMLSelectElement;
  private readonly freeze: HTMLButtonElement;
  private frozen = false;
  private view: [number, number] | null = null; // the window shown while frozen
  private lastDraw = 0;
  private readonly backButton: HTMLButtonElement;

  constructor(
    root: HTMLElement,
    private readonly store: Store,
    private readonly send: (c: Command) => void = () => {},
  ) {
    root.setAttribute("aria-labelledby", "signals-title");
    root.innerHTML = `
      <div class="panel-head">
        <h2 id="signals-title">Signals</h2>
        <div class="strip-tools">
          <label>Window <select name="window">
            ${WINDOWS.map(([s, l]) => `<option value="${s}"${s === 1 ? " selected" : ""}>${l}</option>`).join("")}
          </select></label>
          <button type="button" class="freeze" aria-pressed="false">Pause strip</button>
          <button type="button" class="back" title="The board back to just before the last input it took" disabled>Back</button>
          <a class="button" href="session.vcd" download="bridgeterm-session.vcd">Download VCD</a>
        </div>
      </div>
      <div class="strip">
        <ul class="signal-now" aria-label="Signals now"></ul>
        <div class="strip-plot" role="img" aria-label="Logic strip of the board's signals"></div>
      </div>`;
    this.host = must(root, ".strip-plot");
    this.list = must(root, ".signal-now");
    this.windowSelect = must(root, 'select[name="window"]');
    this.freeze = must(root, "button.freeze");
    this.freeze.addEventListener("click", () => this.setFrozen(!this.frozen));
    this.backButton = must(root, "button.back");
    this.backButton.addEventListener("click", () => {
      const made = this.store.state.inputs.made;
      if (made > 0) this.send({ type: "back", input: made - 1 });
    });
    this.windowSelect.addEventListener("change", () => {
      this.view = null;
      this.draw(true);
    });
    new ResizeObserver(() => this.resize()).observe(this.host);
  }

  render(s: ViewState): void {
    const names = this.lanes(s.signals).map((t) => t.name);
    if (names.join() !== this.names.join()) this.build(names);
    this.backButton.disabled = s.inputs.made === 0;
    for (const t of this.lanes(s.signals)) {
      const li = this.list.querySelector<HTMLElement>(`[data-sig="${t.name}"] .v`);
      if (li) setText(li, nowText(t.now));
    }
    if (performance.now() - this.lastDraw >= REDRAW_MS) this.draw(false);
  }

  private lanes(signals: SignalTrack[]): SignalTrack[] {
    const rank = (n: string) => (ORDER.includes(n) ? ORDER.indexOf(n) : ORDER.length);
    return [...signals].sort((a, b) => rank(a.name) - rank(b.name));
  }

  private setFrozen(on: boolean): void {
    this.showFrozen(on);
    if (!on) this.view = null;
    this.draw(true);
  }

  private showFrozen(on: boolean): void {
    this.frozen = on;
    this.freeze.setAttribute("aria-pressed", String(on));
    this.freeze.textContent = on ? "Follow the board" : "Pause strip";
  }

  private build(names: string[]): void {
    this.names = names;
    this.list.innerHTML = names
      .map((n) => `<li data-sig="${n}"><span class="n">${n}</span> <span class="v"></span></li>`)
      .join("");
    this.plot?.destroy();
    const n = names.length;
    const top = (n - 1) * LANE;
    const opts: uPlot.Options = {
      width: Math.max(this.host.clientWidth, 200),
      height: Math.max(n * 22, 120),
      legend: { show: false },
      cursor: { drag: { x: true, y: false, setScale: false }, points: { show: false } },
      scales: { x: { time: false }, y: { range: [-0.3, top + 1.2] } },
      axes: [
        {
          stroke: "#8b98a8",
          grid: { stroke: "#26303c" },
          values: (_u, splits) => splits.map((v) => `${v.toFixed(this.decimals())} s`),
        },
        {
          stroke: "#8b98a8",
          size: 78,
          grid: { show: false },
          splits: () => names.map((_, i) => top - i * LANE + 0.5),
          values: () => names,
        },
      ],
      series: [
        {},
        ...names.map((name, i) => ({
          label: name,
          stroke: name.startsWith("CH") ? "#f0b45a" : i < 10 ? "#7cd992" : "#6fb3f2",
          width: 1.25,
          spanGaps: true,
          points: { show: false },
          paths: uPlot.paths.stepped!({ align: 1 }),
        })),
      ],
      hooks: {
        draw: [(u: uPlot) => this.drawMarks(u)],
        setSelect: [
          (u: uPlot) => {
            // The user dragged across a stretch: zoom into it and hold it.
            if (u.select.width < 2) return;
            const min = u.posToVal(u.select.left, "x");
            const max = u.posToVal(u.select.left + u.select.width, "x");
            u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
            this.view = [min, max];
            this.showFrozen(true);
            this.draw(true);
          },
        ],
      },
    };
    this.plot = new uPlot(opts, [[], ...names.map(() => [])] as uPlot.AlignedData, this.host);
    this.plot.over.addEventListener("click", (ev) => this.clickMark(ev));
    this.draw(true);
  }

  // The inputs' markers: solid where the board has made them, dashed
  // where they lie ahead of a board gone back.
  private drawMarks(u: uPlot): void {
    const { first, made, marks } = this.store.state.inputs;
    const ctx = u.ctx;
    const [min, max] = [u.scales.x.min ?? 0, u.scales.x.max ?? 0];
    ctx.save();
    ctx.lineWidth = devicePixelRatio;
    marks.forEach((m, i) => {
      if (m.at < min || m.at > max) return;
      const x = u.valToPos(m.at, "x", true);
      ctx.strokeStyle = first + i < made ? "#e07ad8" : "#7a5a78";
      ctx.setLineDash(first + i < made ? [] : [4 * devicePixelRatio, 3 * devicePixelRatio]);
      ctx.beginPath();
      ctx.moveTo(x, u.bbox.top);
      ctx.lineTo(x, u.bbox.top + u.bbox.height);
      ctx.stroke();
    });
    ctx.restore();
  }

  private clickMark(ev: MouseEvent): void {
    const u = this.plot;
    if (!u) return;
    const { first, marks } = this.store.state.inputs;
    const x = ev.offsetX;
    let best = -1;
    marks.forEach((m, i) => {
      const d = Math.abs(u.valToPos(m.at, "x") - x);
      if (d <= MARK_PX && (best < 0 || d < Math.abs(u.valToPos(marks[best].at, "x") - x))) best = i;
    });
    if (best >= 0) this.send({ type: "back", input: first + best });
  }

  private windowSeconds(): number {
    return Number(this.windowSelect.value) || 1;
  }

  private decimals(): number {
    const span = this.view ? this.view[1] - this.view[0] : this.windowSeconds();
    return Math.min(6, Math.max(0, Math.ceil(-Math.log10(span)) + 2));
  }

  private draw(force: boolean): void {
    const u = this.plot;
    if (!u) return;
    if (this.frozen && !force && this.view) return;
    this.lastDraw = performance.now();
    const s = this.store.state;
    const [t0, t1] = this.view ?? [s.time - this.windowSeconds(), s.time];
    if (!this.view && this.frozen) this.view = [t0, t1];
    const width = Math.max(u.bbox.width / devicePixelRatio, 100);
    const resolution = (t1 - t0) / width / 2;
    const byName = new Map(s.signals.map((t) => [t.name, t]));
    const n = this.names.length;
    const top = (n - 1) * LANE;
    // One x array for all lanes; each lane has values only at its own steps.
    const lanes = this.names.map((name) => {
      const t = byName.get(name);
      return t ? lanePoints(t, t0, t1, resolution) : { t: [], v: [] };
    });
    const xs = [...new Set(lanes.flatMap((l) => l.t))].sort((a, b) => a - b);
    const index = new Map(xs.map((x, i) => [x, i]));
    const ys = lanes.map((l, li) => {
      const y: (number | null)[] = new Array(xs.length).fill(null);
      const base = top - li * LANE;
      l.t.forEach((x, k) => {
        y[index.get(x)!] = base + l.v[k];
      });
      return y;
    });
    u.setData([xs, ...ys] as uPlot.AlignedData, false);
    u.setScale("x", { min: t0, max: t1 > t0 ? t1 : t0 + 1e-9 });
  }

  private resize(): void {
    if (!this.plot) return;
    this.plot.setSize({ width: Math.max(this.host.clientWidth, 200), height: this.plot.height });
  }
}
