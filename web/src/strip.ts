// The logic strip's lanes as step points, from a signal's recorded changes:
// a level holds until the next change; a pulse train (a PWM output) is
// drawn edge by edge where the window is narrow enough, and as a solid band
// (edges at the resolution of the screen) where it is not, as a logic
// analyser does; so is a stretch whose changes came only as a count (a gap).

import { isWavePeriodic, type Wave } from "./protocol";
import type { SignalTrack } from "./store";

export interface Lane {
  t: number[]; // step start times, increasing
  v: (0 | 1)[]; // level from each time on
}

function levelAt(w: Wave, t: number): 0 | 1 {
  if (!isWavePeriodic(w)) return w.level;
  const into = (((t - w.phase) % w.period) + w.period) % w.period;
  return into < w.high ? 1 : 0;
}

// Points of `lane` for `w` over [from, to), at most one edge per `resolution` seconds.
function addWave(lane: Lane, w: Wave, from: number, to: number, resolution: number): void {
  push(lane, from, levelAt(w, from));
  if (!isWavePeriodic(w) || to <= from) return;
  if (w.period / 2 < resolution) {
    // Faster than the screen shows: a band.
    for (let t = from + resolution, k = 0; t < to; t += resolution, k++) push(lane, t, k % 2 === 0 ? 0 : 1);
    return;
  }
  // Rising edges at phase + n * period, falling edges `high` later.
  let n = Math.floor((from - w.phase) / w.period);
  for (;;) {
    const rise = w.phase + n * w.period;
    if (rise >= to) break;
    if (rise > from) push(lane, rise, 1);
    const fall = rise + w.high;
    if (fall > from && fall < to) push(lane, fall, 0);
    n++;
  }
}

function push(lane: Lane, t: number, v: 0 | 1): void {
  const n = lane.t.length;
  if (n && lane.t[n - 1] >= t) {
    // Same time (or rounding): the later value wins.
    lane.v[n - 1] = v;
    return;
  }
  if (n && lane.v[n - 1] === v) return;
  lane.t.push(t);
  lane.v.push(v);
}

// The lane of `track` over [t0, t1], edges no closer than `resolution`.
export function lanePoints(track: SignalTrack, t0: number, t1: number, resolution: number): Lane {
  const lane: Lane = { t: [], v: [] };
  const cs = track.changes;
  // The change in force at t0.
  let i = 0;
  while (i + 1 < cs.length && cs[i + 1].at <= t0) i++;
  for (; i < cs.length; i++) {
    const from = Math.max(cs[i].at, t0);
    const to = Math.min(i + 1 < cs.length ? cs[i + 1].at : t1, t1);
    if (from >= t1) break;
    if (to < from) continue;
    addWave(lane, cs[i].w, from, to, resolution);
  }
  for (const g of track.gaps) {
    if (g.to < t0 || g.from > t1) continue;
    overlayBand(lane, Math.max(g.from, t0), Math.min(g.to, t1), resolution);
  }
  if (lane.t.length && lane.t[lane.t.length - 1] < t1) {
    lane.t.push(t1);
    lane.v.push(lane.v[lane.v.length - 1]);
  }
  return lane;
}

// Replaces [from, to] of the lane with a band.
function overlayBand(lane: Lane, from: number, to: number, resolution: number): void {
  const before = lane.t.findIndex((t) => t >= from);
  const after = lane.t.findIndex((t) => t > to);
  const start = before < 0 ? lane.t.length : before;
  const end = after < 0 ? lane.t.length : after;
  const endLevel = end > 0 ? lane.v[end - 1] : 0;
  const band: Lane = { t: [], v: [] };
  for (let t = from, k = 0; t < to; t += resolution, k++) push(band, t, k % 2 === 0 ? 1 : 0);
  push(band, to, endLevel);
  lane.t.splice(start, end - start, ...band.t);
  lane.v.splice(start, end - start, ...band.v);
}
