// The board view in a real browser, against bridgeterm-sim --web running
// the firmware image: what a user types and clicks, and what the page then
// shows.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import net from "node:net";
import type { Browser } from "playwright-core";

import { BoardPage, ELF, IMAGES, killLeftovers, launchBrowser, Sim, waitUntil } from "./board";

let browser: Browser;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  killLeftovers();
});

describe("one page holding the console", () => {
  let sim: Sim;
  let bp: BoardPage;

  beforeAll(async () => {
    sim = await Sim.start(["--web", "0", ELF()]);
    bp = await BoardPage.open(browser, sim.url);
    await bp.waitForScreen("please enter '?' or 'help'");
  });
  afterAll(async () => {
    await bp?.page.close();
    expect(await sim.stop()).toBe(0);
  });

  it("shows DIS1 on and channel 1 disabled after dis 1 1", async () => {
    // After power-on the firmware enables both channels (DIS low).
    expect(await bp.figure("Channel 1", "Drive")).not.toBe("Disabled");
    await bp.page.getByRole("img", { name: "DIS1 low" }).waitFor();
    await bp.command("dis 1 1");
    await bp.page.getByRole("img", { name: "DIS1 high" }).waitFor();
    await expect.poll(() => bp.figure("Channel 1", "Drive")).toBe("Disabled");
    await bp.page.getByRole("img", { name: "Channel 1 H-bridge disabled: no switch conducts" }).waitFor();
  });

  it("erases a mistyped character with the Backspace key (byte 8), and not without the option", async () => {
    await bp.type("dir 1 x");
    await bp.page.keyboard.press("Backspace");
    await bp.command("1");
    await bp.page.getByRole("img", { name: "DIR1 high" }).waitFor();
    // Without the option the key sends DEL (127), which the firmware keeps
    // in the line like a letter: the command is not understood.
    // The option says what it does in a whole sentence.
    const option = bp.page.getByRole("checkbox", {
      name: "Backspace sends Ctrl-H (byte 8), the firmware's erase key.",
      exact: true,
    });
    await option.uncheck();
    await bp.type("dir 1 x");
    await bp.page.keyboard.press("Backspace");
    await bp.command("0");
    await bp.page.waitForTimeout(300);
    await bp.page.getByRole("img", { name: "DIR1 high" }).waitFor();
    await option.check();
  });

  it("lets the keyboard leave the terminal with Tab", async () => {
    const input = bp.page.getByRole("textbox", { name: "Terminal input" });
    await input.focus();
    await bp.page.keyboard.press("Tab");
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(false);
    await bp.page.keyboard.press("Shift+Tab");
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("shows channel 2 forward at 30 % and 2000 Hz in figures, switches and the logic strip", async () => {
    await bp.command("pwm 2 30 2000");
    await bp.command("f 2");
    await expect.poll(() => bp.figure("Channel 2", "Drive")).toBe("Forward");
    expect(await bp.figure("Channel 2", "Duty")).toBe("30 %");
    expect(await bp.figure("Channel 2", "Frequency")).toBe("2000 Hz");
    await bp.page.getByRole("img", { name: "Channel 2 H-bridge forward: HS1 and LS2 conduct" }).waitFor();
    await bp.page.getByRole("img", { name: "PWM2 2000 Hz 30 %" }).waitFor();
    const now = bp.region("Signals").getByRole("list", { name: "Signals now" });
    await expect.poll(() => now.getByRole("listitem").filter({ hasText: "PWM2" }).innerText()).toMatch(/2000 Hz 30 %/);
    // Forward: OUT1 carries the PWM, OUT2 stays low.
    expect(await now.getByRole("listitem").filter({ hasText: "CH2_OUT1" }).innerText()).toMatch(/2000 Hz 30 %/);
    expect(await now.getByRole("listitem").filter({ hasText: "CH2_OUT2" }).innerText()).toMatch(/\b0$/);
    await bp.command("r 2");
    await bp.page.getByRole("img", { name: "Channel 2 H-bridge reverse: LS1 and HS2 conduct" }).waitFor();
    await bp.command("f 2");
    await bp.shot("forward-30-2000");
  });

  it("latches a failure clicked on device 2, which dia then reports, and clears it", async () => {
    const device = bp.region("Device 2 (channel 2)");
    const toggle = device.getByRole("button", { name: /OT over-temperature/ });
    await toggle.click();
    await expect.poll(() => toggle.getAttribute("aria-pressed")).toBe("true");
    expect(await device.locator(".diag-byte").innerText()).toBe("0x9F");
    await bp.command("dia");
    await bp.waitForScreen("CH2 OT)");
    await device.getByRole("button", { name: /UV under-voltage/ }).click();
    await expect.poll(() => device.locator(".diag-byte").innerText()).toBe("0x93");
    await bp.shot("device-failure");
    await bp.command("res");
    await expect.poll(() => device.locator(".diag-byte").innerText()).toBe("0xDF");
    await expect.poll(() => toggle.getAttribute("aria-pressed")).toBe("false");
  });

  it("stops simulated time while paused and goes on after run", async () => {
    await bp.page.getByRole("button", { name: "Pause", exact: true }).click();
    await bp.page.getByRole("button", { name: "Run", exact: true }).waitFor();
    const t0 = await bp.simTime();
    await bp.page.waitForTimeout(700);
    expect(await bp.simTime()).toBe(t0);
    expect(await bp.page.locator(".run-state").innerText()).toBe("paused");
    await bp.page.getByRole("button", { name: "Run", exact: true }).click();
    await expect.poll(() => bp.simTime()).toBeGreaterThan(t0 + 0.3);
  });

  it("runs ten times faster and flat out, and says so", async () => {
    for (const [label, min] of [
      ["×10", 5],
      ["Flat out", 10],
    ] as const) {
      await bp.page.getByRole("radio", { name: label }).check();
      await expect
        .poll(async () => Number.parseFloat((await bp.page.locator(".sim-ratio").innerText()).slice(1)), {
          timeout: 5000,
        })
        .toBeGreaterThan(min);
    }
    await bp.page.getByRole("radio", { name: "Real time" }).check();
    await expect
      .poll(async () => Number.parseFloat((await bp.page.locator(".sim-ratio").innerText()).slice(1)), { timeout: 5000 })
      .toBeLessThan(1.5);
  });

  it("downloads the waveform of the session so far", async () => {
    const [download] = await Promise.all([
      bp.page.waitForEvent("download"),
      bp.page.getByRole("link", { name: "Download VCD" }).click(),
    ]);
    expect(download.suggestedFilename()).toBe("bridgeterm-session.vcd");
    const stream = await download.createReadStream();
    let text = "";
    for await (const chunk of stream) text += chunk.toString();
    // PWM2 at 2 kHz, written edge by edge: thousands of changes of its identifier.
    const id = /^\$var wire 1 (\S+) PWM2 \$end$/m.exec(text)?.[1];
    expect(id).toBeDefined();
    expect(text).toMatch(/^\$var wire 1 \S+ CH2_OUT1 \$end$/m);
    const changes = text.split("\n").filter((l) => l === `1${id}` || l === `0${id}`).length;
    expect(changes).toBeGreaterThan(1000);
  });

  it("takes the devices off the SPI bus and puts them back, where the board can", async () => {
    const devices = bp.region("Bridge devices");
    const bus = devices.getByRole("switch", { name: "Devices on the SPI bus" });
    expect(await bus.isChecked()).toBe(true);
    if (await bus.isDisabled()) {
      // A board without the run-time switch says so, and keeps its devices.
      await devices.getByText("This program cannot take the devices off the bus while the board runs.").waitFor();
      return;
    }
    await bus.uncheck();
    await expect.poll(() => devices.locator(".diag-byte").first().innerText()).toBe("no answer");
    await bp.command("dia");
    await bp.waitForScreen("0xFFFF , 0xFF , 0xFF");
    await bus.check();
    await expect.poll(() => devices.locator(".revision").first().innerText()).toBe("0x21");
    await bp.command("rev");
    await bp.waitForScreen("0x2121, 0x21 , 0x21");
  });

  it("shows the banner again after reset", async () => {
    await bp.page.getByRole("button", { name: "Reset", exact: true }).click();
    await expect.poll(() => bp.simTime()).toBeLessThan(1);
    await bp.waitForScreen("Brantel Technologies");
    expect(await bp.screen()).not.toContain("dis 1 1");
    // Channel 2 as after power-on: DIR low, no PWM.
    await expect.poll(() => bp.figure("Channel 2", "Drive")).toBe("Reverse");
    expect(await bp.figure("Channel 2", "Duty")).toBe("0 %");
    await bp.command("rev");
    await bp.waitForScreen("0x2121, 0x21 , 0x21");
  });
});

describe("going back in the run", () => {
  it("puts the board back to before the last input with Back, console and strip as then, and runs on from there", async () => {
    const sim = await Sim.start(["--web", "0", ELF()]);
    const bp = await BoardPage.open(browser, sim.url);
    try {
      await bp.waitForScreen("please enter '?' or 'help'");
      await bp.command("dis 1 1");
      await bp.page.getByRole("img", { name: "DIS1 high" }).waitFor();
      await bp.page.getByRole("button", { name: "Pause", exact: true }).click();
      const before = await bp.simTime();
      // Back to just before the last key, the Enter of dis 1 1: the command has not run.
      await bp.page.getByRole("button", { name: "Back", exact: true }).click();
      await bp.page.getByRole("img", { name: "DIS1 low" }).waitFor();
      await expect.poll(() => bp.simTime()).toBeLessThan(before);
      // The console is drawn again from what it showed then, after the strip.
      await bp.waitForScreen("dis 1 1");
      const screen = await bp.screen();
      expect(screen.slice(screen.lastIndexOf("dis 1 1"))).not.toContain(">");
      // Run on: the run's own Enter comes again, and the command runs.
      await bp.page.getByRole("button", { name: "Run", exact: true }).click();
      await bp.page.getByRole("img", { name: "DIS1 high" }).waitFor();
    } finally {
      await bp.page.close();
      expect(await sim.stop()).toBe(0);
    }
  });
});

describe("two pages at once", () => {
  it("lets one type and shows the other read-only until it takes the keyboard", async () => {
    const sim = await Sim.start(["--web", "0", ELF()]);
    const first = await BoardPage.open(browser, sim.url);
    const second = await BoardPage.open(browser, sim.url);
    await first.page.getByText("This page holds the console keyboard.").waitFor();
    await second.page.getByText("Read-only: another page holds the console keyboard.").waitFor();

    await first.command("dis 2 1");
    await second.waitForScreen(">dis 2 1");
    await second.page.getByRole("img", { name: "DIS2 high" }).waitFor();

    // Keys on the read-only page reach nothing.
    await second.type("rev\r");
    await second.page.waitForTimeout(500);
    expect(await first.screen()).not.toContain(">rev");

    await second.page.getByRole("button", { name: "Take the keyboard" }).click();
    await second.page.getByText("This page holds the console keyboard.").waitFor();
    await first.page.getByText("Read-only: another page holds the console keyboard.").waitFor();
    await second.command("e 2");
    await first.waitForScreen(">e 2");
    await first.shot("read-only");

    // The holder leaves: the keyboard goes to the page still there.
    await second.page.close();
    await first.page.getByText("This page holds the console keyboard.").waitFor();
    await first.page.close();
    expect(await sim.stop()).toBe(0);
  });

  it("watches a console on a TCP socket, typed by its client", async () => {
    const sim = await Sim.start(["--web", "0", "--console", "tcp:0", ELF()]);
    const port = Number(/console on 127\.0\.0\.1:(\d+)/.exec(sim.stderr)?.[1]);
    // Before its client comes the board has not started, and the page says why.
    const early = new BoardPage(await browser.newPage());
    await early.page.goto(sim.url);
    await early.page.getByText("waiting for the console's client").waitFor();
    await early.page.close();
    const client = net.connect(port, "127.0.0.1");
    let seen = "";
    client.on("data", (d) => (seen += d.toString("latin1")));
    await waitUntil(async () => seen, (s) => s.endsWith("\r\n>"), "the TCP client never saw the banner");
    const page = await BoardPage.open(browser, sim.url);
    await page.page.getByText("Read-only: the program's own console has the keyboard.").waitFor();
    for (const ch of "dis 2 1\r") {
      client.write(ch);
      await new Promise((r) => setTimeout(r, 20));
    }
    await page.waitForScreen(">dis 2 1");
    await page.page.getByRole("img", { name: "DIS2 high" }).waitFor();
    client.destroy();
    await page.page.close();
    await sim.stop();
  });

  it("watches a console that the program's script types", async () => {
    const sim = await Sim.start(["--web", "0", "--realtime", "--input", "dis 1 1\\r", "--linger", "60000", ELF()]);
    const page = await BoardPage.open(browser, sim.url);
    await page.page.getByText("Read-only: the program's own console has the keyboard.").waitFor();
    expect(await page.page.getByRole("button", { name: "Take the keyboard" }).isHidden()).toBe(true);
    await page.page.getByRole("img", { name: "DIS1 high" }).waitFor();
    await page.page.close();
    await sim.stop();
  });
});

describe("when things go wrong", () => {
  it("shows the fault report of a firmware that faults, covering nothing until dismissed, and exits 3", async () => {
    const sim = await Sim.start(["--web", "0", `${IMAGES()}/cli_fault.elf`]);
    const p = await BoardPage.open(browser, sim.url, { width: 1366, height: 768 });
    const alert = p.page.getByRole("alert").filter({ hasText: "The firmware stopped in a fault." });
    await alert.waitFor();
    expect(await alert.innerText()).toContain("HardFault at 0x10001018 <bad_load> (unaligned access at 0x20000001)");
    expect(await p.page.locator(".run-state").innerText()).toBe("faulted");
    await p.shot("fault");
    // Every failure button, scrolled to the bottom of the window, is what
    // a click there reaches: the report lies over none of them.
    const failures = p.region("Bridge devices").getByRole("button", { pressed: false });
    expect(await failures.count()).toBeGreaterThan(10);
    for (const b of await failures.all()) {
      const reached = await b.evaluate((el) => {
        el.scrollIntoView({ block: "end" });
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      });
      expect(reached, await b.innerText()).toBe(true);
    }
    // Dismissed, it is gone while the board stays faulted; the fault after a
    // reset brings it back.
    await alert.getByRole("button", { name: "Dismiss" }).click();
    await alert.waitFor({ state: "hidden" });
    expect(await p.page.locator(".run-state").innerText()).toBe("faulted");
    await p.page.getByRole("button", { name: "Reset", exact: true }).click();
    await alert.waitFor();
    await p.page.close();
    expect(await sim.stop()).toBe(3);
  });

  it("says the connection dropped, and connects again when the program is back", async () => {
    const sim = await Sim.start(["--web", "0", ELF()]);
    const page = await BoardPage.open(browser, sim.url);
    const port = new URL(sim.url).port;
    await sim.stop();
    const alert = page.page.getByRole("alert").filter({ hasText: "Connection to the board lost" });
    await alert.waitFor();
    expect(await page.page.getByRole("button", { name: "Pause", exact: true }).isDisabled()).toBe(true);
    await page.shot("connection-lost");
    const again = await Sim.start(["--web", port, ELF()]);
    // The page tries again by itself (at most 5 s apart).
    await alert.waitFor({ state: "hidden", timeout: 15_000 });
    await page.waitForScreen("please enter '?' or 'help'");
    await page.page.close();
    expect(await again.stop()).toBe(0);
  });
});

describe("on a laptop", () => {
  it("fits the firmware's 99-column help table in the console at 1366 x 768", async () => {
    const sim = await Sim.start(["--web", "0", ELF()]);
    const page = await BoardPage.open(browser, sim.url, { width: 1366, height: 768 });
    await page.waitForScreen("please enter '?' or 'help'");
    await page.command("help");
    // The whole table, to the rule under it and the prompt after it (the
    // table comes a line at a time, at 115200 baud).
    await page.waitForScreen(/\n-{99}\n>/);
    const rule = "-".repeat(99);
    const rows = (await page.screen()).split("\n").map((r) => r.trimEnd());
    expect(rows.filter((r) => r === rule).length, rows.join("\n")).toBeGreaterThanOrEqual(2);
    expect(rows.some((r) => r.startsWith("Command Argument1") && r.endsWith("Description")), rows.join("\n")).toBe(true);
    const overflow = await page.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    await page.shot("laptop-help");
    await page.page.close();
    expect(await sim.stop()).toBe(0);
  });
});

describe("on a phone", () => {
  it("lays the panels out in one column that fits the screen", async () => {
    const sim = await Sim.start(["--web", "0", ELF()]);
    const page = await BoardPage.open(browser, sim.url, { width: 390, height: 844 });
    const overflow = await page.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    const boxes = await Promise.all(
      ["Console", "Channel 1", "Channel 2", "Bridge devices", "Signals"].map((n) => page.region(n).boundingBox()),
    );
    for (const b of boxes) expect(b!.width).toBeLessThanOrEqual(390);
    await page.shot("phone");
    await page.page.close();
    expect(await sim.stop()).toBe(0);
  });
});
