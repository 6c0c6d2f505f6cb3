import { describe, expect, it } from "vitest";
import { lanePoints } from "./strip";
import type { SignalTrack } from "./store";
import type { Wave } from "./protocol";

const track = (changes: [number, Wave][], gaps: SignalTrack["gaps"] = []): SignalTrack => ({
  name: "X",
  changes: changes.map(([at, w]) => ({ at, w })),
  gaps,
  now: changes[changes.length - 1][1],
});

describe("lanePoints", () => {
  it("holds each level until the next change, from the one in force at the window's start", () => {
    const t = track([
      [0, { level: 1 }],
      [0.5, { level: 0 }],
      [2, { level: 1 }],
    ]);
    expect(lanePoints(t, 1, 3, 1e-3)).toEqual({ t: [1, 2, 3], v: [0, 1, 1] });
  });

  it("draws a 2 kHz, 30 % pulse train edge by edge in a 1 ms window", () => {
    // 500 µs period, 150 µs high, a rising edge at 0.
    const t = track([[0, { period: 500e-6, high: 150e-6, phase: 0 }]]);
    const lane = lanePoints(t, 0, 1e-3, 1e-6);
    expect(lane.v).toEqual([1, 0, 1, 0, 0]);
    [0, 150e-6, 500e-6, 650e-6, 1e-3].forEach((x, i) => expect(lane.t[i]).toBeCloseTo(x, 12));
  });

  it("draws a pulse train faster than the screen as a band at the screen's resolution", () => {
    const t = track([[0, { period: 1e-6, high: 0.5e-6, phase: 0 }]]);
    const lane = lanePoints(t, 0, 1, 0.01);
    expect(lane.t.length).toBeGreaterThan(90);
    expect(lane.t.length).toBeLessThan(110);
  });

  it("draws a gap's counted changes as a band and the level after it", () => {
    const t = track(
      [
        [0, { level: 1 }],
        [0.6, { level: 0 }],
      ],
      [{ from: 0.2, to: 0.6, edges: 5000 }],
    );
    const lane = lanePoints(t, 0, 1, 0.01);
    const inGap = lane.t.filter((x) => x >= 0.2 && x < 0.6).length;
    expect(inGap).toBeGreaterThan(30);
    expect(lane.v[lane.v.length - 1]).toBe(0);
    expect(lane.t.filter((x) => x > 0 && x < 0.2)).toEqual([]);
  });
});
