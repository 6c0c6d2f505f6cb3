import { describe, expect, it } from "vitest";
import { HISTORY_SECONDS, Store } from "./store";
import type { BatchMessage, StateMessage } from "./protocol";

const bridge = (ch: 1 | 2) => ({ ch, drive: "reverse", duty: 0, freq: 0, spi: false, control: 0, diag: 0xdf }) as const;

function loaded(): Store {
  const s = new Store();
  s.apply({ type: "hello", protocol: 1, program: "bridgeterm-sim", signals: ["DIS1", "PWM2"] });
  const state: StateMessage = {
    type: "state",
    time: 1,
    run: { state: "running", speed: "realtime", ratio: 1 },
    signals: [{ level: 0 }, { level: 0 }],
    bridges: [bridge(1), bridge(2)],
    devices: { present: true, revision: [0x21, 0x21], canRemove: false },
    console: "\r\n>",
    fault: null,
  };
  s.apply(state);
  return s;
}

const batch = (time: number, events: BatchMessage["events"], console?: string): BatchMessage => ({
  type: "batch",
  time,
  run: { state: "running", speed: "realtime", ratio: 1 },
  events,
  console,
});

describe("Store", () => {
  it("names the state's signals by the hello's list and starts the console afresh", () => {
    const s = loaded();
    expect(s.state.signals.map((t) => t.name)).toEqual(["DIS1", "PWM2"]);
    expect(s.state.consoleEpoch).toBe(1);
    expect(s.takeConsole()).toBe("\r\n>");
    expect(s.takeConsole()).toBe("");
  });

  it("applies a batch's pins, gaps, bridges and console bytes", () => {
    const s = loaded();
    s.apply(
      batch(
        1.5,
        [
          { e: "pin", at: 1.1, sig: 0, w: { level: 1 } },
          { e: "gap", sig: 1, from: 1.2, to: 1.3, edges: 900 },
          { e: "pin", at: 1.3, sig: 1, w: { period: 5e-4, high: 1.5e-4, phase: 0 } },
          { e: "bridge", at: 1.3, ...bridge(2), drive: "forward", duty: 30, freq: 2000 },
        ],
        "dia\r\n",
      ),
    );
    expect(s.signal("DIS1")!.now).toEqual({ level: 1 });
    expect(s.signal("PWM2")!.gaps).toEqual([{ from: 1.2, to: 1.3, edges: 900 }]);
    expect(s.state.bridges[1]).toEqual({ ...bridge(2), drive: "forward", duty: 30, freq: 2000 });
    expect(s.state.time).toBe(1.5);
    expect(s.takeConsole()).toBe("\r\n>dia\r\n");
  });

  it("keeps the history of the last seconds, with the value in force at the cut", () => {
    const s = loaded();
    for (let t = 2; t <= 60; t++) s.apply(batch(t, [{ e: "pin", at: t, sig: 0, w: { level: (t % 2) as 0 | 1 } }]));
    const dis = s.signal("DIS1")!.changes;
    expect(dis[0].at).toBe(60 - HISTORY_SECONDS);
    expect(dis[dis.length - 1].at).toBe(60);
  });

  it("asks for a reload when the program speaks another version of the messages", () => {
    const s = new Store();
    s.apply({ type: "hello", protocol: 2, program: "bridgeterm-sim 9.0", signals: [] });
    expect(s.state.notice).toMatch(/version 2 .* this page 1: reload the page/);
  });

  it("says when console bytes were dropped", () => {
    const s = loaded();
    s.takeConsole();
    s.apply({ ...batch(2, [], "x"), consoleDropped: 5000 });
    expect(s.takeConsole()).toBe("\r\n[5000 bytes of console output not shown]\r\nx");
  });
  it("keeps the run's inputs, and the strip up to the moment the board went back to", () => {
    const s = loaded();
    s.apply({ type: "inputs", first: 0, made: 2, inputs: [{ at: 1.2, what: 'keys "d"' }, { at: 1.7, what: "reset" }] });
    expect(s.state.inputs.marks.map((m) => m.at)).toEqual([1.2, 1.7]);
    s.apply(batch(2, [{ e: "pin", at: 1.5, sig: 0, w: { level: 1 } }, { e: "pin", at: 1.9, sig: 0, w: { level: 0 } }]));
    s.takeConsole();
    // Back to 1.6 s: the change at 1.5 s stays, the one at 1.9 s is gone.
    s.apply({
      type: "state",
      time: 1.6,
      run: { state: "running", speed: "realtime", ratio: 1 },
      signals: [{ level: 1 }, { level: 0 }],
      bridges: [bridge(1), bridge(2)],
      devices: { present: true, revision: [0x21, 0x21], canRemove: false },
      console: "then",
      fault: null,
    });
    expect(s.state.signals[0].changes.map((c) => c.at)).toEqual([1, 1.5, 1.6]);
    expect(s.state.signals[0].now).toEqual({ level: 1 });
    expect(s.state.consoleEpoch).toBe(2);
    expect(s.takeConsole()).toBe("then");
  });
});
