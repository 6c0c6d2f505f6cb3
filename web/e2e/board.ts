// The browser tests' fixture: bridgeterm-sim --web on a free port (the
// program as users start it, the image the build made) and headless
// Chromium (Debian's, driven with playwright-core), with helpers that use
// the page as a person does: type in the terminal, read what it shows,
// click buttons by their names.

import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";

import { chromium, type Browser, type Locator, type Page } from "playwright-core";

const env = (name: string): string => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (ctest sets it; see tests/e2e/web/CMakeLists.txt)`);
  return v;
};

export const SIM = () => env("BRIDGETERM_SIM");
export const ELF = () => env("BRIDGETERM_ELF");
export const IMAGES = () => env("TEST_IMAGE_DIR");
const CHROMIUM = () => env("CHROMIUM");
const SHOTS = () => process.env.BRIDGETERM_SHOTS ?? "";

// Output of the program that we wait for, and how long at most.
const START_TIMEOUT_MS = 15_000;

// Every program a test started and that has not ended yet.  A test that
// fails before it stops its program must not leave it running (a faulted
// board with the page as its console waits for a reset for ever): what is
// left when the tests end is killed.
const running = new Set<ChildProcess>();

export function killLeftovers(): void {
  for (const child of running) child.kill("SIGKILL");
  running.clear();
}
process.on("exit", killLeftovers);

export class Sim {
  url = "";
  stderr = "";
  exitCode: number | null = null;
  private constructor(private readonly child: ChildProcess) {}

  // Starts the program with `args` and waits for its board view's address.
  static async start(args: string[]): Promise<Sim> {
    const child = spawn(SIM(), args, { stdio: ["ignore", "pipe", "pipe"] });
    running.add(child);
    const sim = new Sim(child);
    child.stdout!.resume();
    child.on("exit", (code) => {
      running.delete(child);
      sim.exitCode = code ?? -1;
    });
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no board view address; stderr: ${sim.stderr}`)), START_TIMEOUT_MS);
      child.stderr!.on("data", (d: Buffer) => {
        sim.stderr += d.toString();
        const m = /board view on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(sim.stderr);
        if (m && !sim.url) {
          sim.url = m[1];
          clearTimeout(timer);
          resolve();
        }
      });
      child.on("exit", () => reject(new Error(`bridgeterm-sim ended: ${sim.stderr}`)));
    });
    return sim;
  }

  // Ends the program with SIGTERM; its exit status.
  async stop(): Promise<number> {
    if (this.exitCode !== null) return this.exitCode;
    const done = new Promise<number>((resolve) => this.child.on("exit", (code) => resolve(code ?? -1)));
    this.child.kill("SIGTERM");
    return done;
  }
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM(), headless: true });
}

// Polls `read` until `ok` holds of its value; fails with `what` after `timeout`.
export async function waitUntil<T>(read: () => Promise<T>, ok: (v: T) => boolean, what: string, timeout = 10_000): Promise<T> {
  const end = Date.now() + timeout;
  let v = await read();
  while (!ok(v)) {
    if (Date.now() > end) throw new Error(`${what}; last seen: ${String(v).slice(-300)}`);
    await new Promise((r) => setTimeout(r, 50));
    v = await read();
  }
  return v;
}

export class BoardPage {
  constructor(readonly page: Page) {}

  static async open(browser: Browser, url: string, viewport = { width: 1440, height: 1000 }): Promise<BoardPage> {
    const page = await browser.newPage({ viewport });
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(url);
    const bp = new BoardPage(page);
    await waitUntil(() => bp.simTime(), (t) => t > 0, "the page never showed the board's time");
    if (errors.length) throw new Error(`the page failed: ${errors.join("; ")}`);
    return bp;
  }

  region(name: string | RegExp): Locator {
    return this.page.getByRole("region", { name, exact: true });
  }

  // What the terminal shows, its rows joined with newlines.
  async screen(): Promise<string> {
    return (await this.region("Console").locator(".xterm-rows").innerText()).replace(/\u00a0/g, " ");
  }

  async waitForScreen(text: string | RegExp, timeout = 10_000): Promise<void> {
    const found = (s: string) => (typeof text === "string" ? s.includes(text) : text.test(s));
    await waitUntil(() => this.screen(), found, `the terminal never showed ${text}`, timeout);
  }

  // Types like a person at the terminal: one key at a time.
  async type(text: string): Promise<void> {
    await this.page.getByRole("textbox", { name: "Terminal input" }).focus();
    for (const ch of text) {
      if (ch === "\r") await this.page.keyboard.press("Enter");
      else await this.page.keyboard.type(ch);
      await this.page.waitForTimeout(20);
    }
  }

  // A command line and its answer: waits for the prompt after the echo.
  async command(line: string): Promise<void> {
    const before = (await this.screen()).split(">").length;
    await this.type(line + "\r");
    await waitUntil(async () => (await this.screen()).split(">").length, (n) => n > before, `no prompt after ${line}`);
  }

  async simTime(): Promise<number> {
    const t = await this.page.locator(".sim-time").innerText();
    return Number.parseFloat(t) || 0;
  }

  async figure(region: string, term: string): Promise<string> {
    const fig = this.region(region).locator(".figures div").filter({ has: this.page.getByText(term, { exact: true }) });
    return (await fig.locator("dd").innerText()).trim();
  }

  async shot(name: string): Promise<void> {
    if (!SHOTS()) return;
    mkdirSync(SHOTS(), { recursive: true });
    await this.page.screenshot({ path: path.join(SHOTS(), `${name}.png`), fullPage: true });
  }
}
