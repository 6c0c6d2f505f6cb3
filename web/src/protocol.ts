// The board view's messages, as the page sees them: JSON text frames on one
// WebSocket.  PROTOCOL.md describes each one; sim/app/web_protocol.h holds
// the same for the program.  Change the three together.

export const PROTOCOL_VERSION = 1;

// waiting: the board has not started; the program's console waits for its first client.
export type RunStateName = "running" | "paused" | "faulted" | "waiting";
export type SpeedName = "realtime" | "x10" | "max";
export type DriveName = "disabled" | "forward" | "reverse";

export interface RunStatus {
  state: RunStateName;
  speed: SpeedName;
  ratio: number; // simulated seconds per wall second, lately
}

// What a signal carries from a moment on: a level, or an endless pulse
// train (a PWM output) with its period, high time and the time of one
// rising edge, in simulated seconds.
export type Wave = { level: 0 | 1 } | { period: number; high: number; phase: number };

export interface BridgeInfo {
  ch: 1 | 2;
  drive: DriveName;
  duty: number; // percent of the PWM input while driving
  freq: number; // hertz; 0 for a constant PWM input
  spi: boolean; // SIN set: driven from the control register
  control: number; // the five control bits
  diag: number; // the diagnosis byte the device would answer now
}

export interface DeviceInfo {
  present: boolean;
  revision: [number, number];
  canRemove: boolean;
}

// --- program to page -------------------------------------------------------------

export interface HelloMessage {
  type: "hello";
  protocol: number;
  program: string;
  signals: string[];
}

export interface StateMessage {
  type: "state";
  time: number;
  run: RunStatus;
  signals: Wave[]; // by the hello's list
  bridges: [BridgeInfo, BridgeInfo];
  devices: DeviceInfo;
  console: string; // recent output, one character per byte
  fault: string | null;
}

export interface PinEvent {
  e: "pin";
  at: number;
  sig: number;
  w: Wave;
}
export interface GapEvent {
  e: "gap";
  sig: number;
  from: number;
  to: number;
  edges: number;
}
export type BridgeEvent = { e: "bridge"; at: number } & BridgeInfo;
export type BoardEvent = PinEvent | GapEvent | BridgeEvent;

export interface BatchMessage {
  type: "batch";
  time: number;
  run: RunStatus;
  events: BoardEvent[]; // in time order for each signal and channel
  console?: string;
  consoleDropped?: number;
}

export type Holder = "this page" | "another page" | "terminal" | "nobody";
export interface RoleMessage {
  type: "console-role";
  role: "keyboard" | "watch";
  holder: Holder;
}
// The devices came off the bus or back, and both channels' bridges then.
export type DevicesMessage = { type: "devices"; bridges: [BridgeInfo, BridgeInfo] } & DeviceInfo;
export interface FaultMessage {
  type: "fault";
  text: string;
  at: number;
}
export interface ErrorMessage {
  type: "error";
  message: string;
}
// The inputs of the run's history (a key typed, a failure injected, ...),
// from number `first` on; the board has made `made` of them (those after
// lie ahead of a board gone back).
export interface InputMark {
  at: number;
  what: string;
}
export interface InputsMessage {
  type: "inputs";
  first: number;
  made: number;
  inputs: InputMark[];
}

export type ServerMessage =
  | HelloMessage
  | StateMessage
  | BatchMessage
  | RoleMessage
  | DevicesMessage
  | FaultMessage
  | ErrorMessage
  | InputsMessage;

// --- page to program -------------------------------------------------------------

export type Command =
  | { type: "keys"; data: string }
  | { type: "take-console" }
  | { type: "run" }
  | { type: "pause" }
  | { type: "reset" }
  | { type: "speed"; speed: SpeedName }
  | { type: "inject"; ch: 1 | 2; diag: number }
  | { type: "devices"; present: boolean }
  | { type: "back"; input: number };

const SERVER_TYPES = new Set(["hello", "state", "batch", "console-role", "devices", "fault", "error", "inputs"]);

// Parses one frame; null for anything that is not a message of this protocol.
export function parseMessage(text: string): ServerMessage | null {
  let m: unknown;
  try {
    m = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof m !== "object" || m === null) return null;
  const type = (m as { type?: unknown }).type;
  return typeof type === "string" && SERVER_TYPES.has(type) ? (m as ServerMessage) : null;
}

// Console bytes travel as strings of the characters U+0000..U+00FF.
export function bytesToText(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return s;
}

export function isWavePeriodic(w: Wave): w is { period: number; high: number; phase: number } {
  return "period" in w;
}
