// A bridge device's diagnosis byte, as the device reports it: 0xDF is no
// failure; bits 7 (disabled), 6 (over-temperature) and 4 (current limit)
// are low-active flags; the low four bits name at most one of the supply,
// load and short-circuit failures.  Bit 5 is not used.

export const NO_FAILURE = 0xdf;
const DISABLED = 0x80;
const OVER_TEMPERATURE = 0x40;
const CURRENT_LIMIT = 0x10;

export type Failure = "OT" | "CL" | "UV" | "OL" | "SCG1" | "SCG2" | "SCVS1" | "SCVS2";

export interface FailureInfo {
  id: Failure;
  label: string; // what the device's data sheet calls it
}

// In the order the buttons show them.
export const FAILURES: FailureInfo[] = [
  { id: "UV", label: "under-voltage" },
  { id: "OT", label: "over-temperature" },
  { id: "CL", label: "current limit" },
  { id: "OL", label: "open load" },
  { id: "SCG1", label: "OUT1 shorted to ground" },
  { id: "SCG2", label: "OUT2 shorted to ground" },
  { id: "SCVS1", label: "OUT1 shorted to supply" },
  { id: "SCVS2", label: "OUT2 shorted to supply" },
];

// The low four bits and the failures each one reports.
const LOW_CODES: [number, Failure[]][] = [
  [0xe, ["SCG1"]],
  [0xd, ["SCVS1"]],
  [0xc, ["OL"]],
  [0xb, ["SCG2"]],
  [0xa, ["SCG1", "SCG2"]],
  [0x9, ["SCVS1", "SCG2"]],
  [0x7, ["SCVS2"]],
  [0x6, ["SCVS2", "SCG1"]],
  [0x5, ["SCVS1", "SCVS2"]],
  [0x3, ["UV"]],
];
const NO_LOW_FAILURE = 0xf;

export interface Decoded {
  disabled: boolean; // bit 7 clear: the device's DIS input is high
  failures: Failure[];
}

export function decodeDiagnosis(diag: number): Decoded {
  if (diag === NO_FAILURE) return { disabled: false, failures: [] };
  const failures: Failure[] = [];
  if (!(diag & OVER_TEMPERATURE)) failures.push("OT");
  if (!(diag & CURRENT_LIMIT)) failures.push("CL");
  const low = LOW_CODES.find(([code]) => code === (diag & 0x0f));
  if (low) failures.push(...low[1]);
  return { disabled: !(diag & DISABLED), failures };
}

function lowCode(set: Failure[]): number | null {
  if (set.length === 0) return NO_LOW_FAILURE;
  const found = LOW_CODES.find(([, f]) => f.length === set.length && f.every((x) => set.includes(x)));
  return found ? found[0] : null;
}

// The byte to latch so that `failure` is reported (on) or no longer (off),
// starting from what the device reports now.  The disabled bit belongs to
// the DIS pin and is never latched.  The low four bits report one code: a
// failure that cannot be reported together with those already latched
// replaces them.
export function withFailure(diag: number, failure: Failure, on: boolean): number {
  let flags = diag | DISABLED;
  const current = decodeDiagnosis(diag).failures.filter((f) => f !== "OT" && f !== "CL");
  if (failure === "OT" || failure === "CL") {
    const bit = failure === "OT" ? OVER_TEMPERATURE : CURRENT_LIMIT;
    flags = on ? flags & ~bit : flags | bit;
    return (flags & 0xf0) | (lowCode(current) ?? NO_LOW_FAILURE);
  }
  let next = on ? [...current.filter((f) => f !== failure), failure] : current.filter((f) => f !== failure);
  let code = lowCode(next);
  if (code === null) {
    next = [failure];
    code = lowCode(next)!;
  }
  return (flags & 0xf0) | code;
}

export function hex2(n: number): string {
  return "0x" + n.toString(16).toUpperCase().padStart(2, "0");
}
