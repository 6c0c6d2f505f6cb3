// The two bridge devices: each one's diagnosis byte, decoded as the device
// reports it, with a toggle per failure that latches it in the device now
// (the firmware's "dia" then reads it; "res" or "Clear" resets it), the
// revision byte, and a switch that takes both devices off the SPI bus.

import { decodeDiagnosis, FAILURES, hex2, NO_FAILURE, withFailure, type Failure } from "./diag";
import { must, setText } from "./dom";
import type { Command } from "./protocol";
import type { ViewState } from "./store";

interface DeviceView {
  diag: HTMLElement;
  decoded: HTMLElement;
  revision: HTMLElement;
  toggles: Map<Failure, HTMLButtonElement>;
  clear: HTMLButtonElement;
}

export class DevicesPanel {
  private readonly views: DeviceView[] = [];
  private readonly bus: HTMLInputElement;
  private readonly busNote: HTMLElement;
  private diag: [number, number] = [NO_FAILURE, NO_FAILURE];
  // What the user set the bus switch to, shown until the board reports it
  // (a batch sent before the board heard of it would flip the switch back).
  private chosenPresent: { present: boolean; until: number } | null = null;

  constructor(
    root: HTMLElement,
    private readonly send: (c: Command) => void,
  ) {
    root.setAttribute("aria-labelledby", "devices-title");
    root.innerHTML = `
      <div class="panel-head">
        <h2 id="devices-title">Bridge devices</h2>
        <label class="switch-toggle"><input type="checkbox" role="switch" name="bus" checked>
          Devices on the SPI bus</label>
      </div>
      <p class="bus-note" role="status"></p>
      <div class="devices">
        ${[1, 2].map((ch) => this.deviceHtml(ch)).join("")}
      </div>`;
    for (const ch of [1, 2] as const) {
      const box = must<HTMLElement>(root, `[data-device="${ch}"]`);
      const toggles = new Map<Failure, HTMLButtonElement>();
      for (const b of box.querySelectorAll<HTMLButtonElement>("button[data-failure]")) {
        const f = b.dataset.failure as Failure;
        toggles.set(f, b);
        b.addEventListener("click", () => {
          const on = b.getAttribute("aria-pressed") !== "true";
          this.send({ type: "inject", ch, diag: withFailure(this.diag[ch - 1], f, on) });
        });
      }
      const clear = must<HTMLButtonElement>(box, "button.clear");
      clear.addEventListener("click", () => this.send({ type: "inject", ch, diag: NO_FAILURE }));
      this.views.push({
        diag: must(box, ".diag-byte"),
        decoded: must(box, ".diag-text"),
        revision: must(box, ".revision"),
        toggles,
        clear,
      });
    }
    this.bus = must(root, 'input[name="bus"]');
    this.busNote = must(root, ".bus-note");
    this.bus.addEventListener("change", () => {
      this.chosenPresent = { present: this.bus.checked, until: Date.now() + 2000 };
      this.send({ type: "devices", present: this.bus.checked });
    });
  }

  private deviceHtml(ch: number): string {
    return `
      <section class="device" data-device="${ch}" aria-labelledby="dev${ch}-title">
        <h3 id="dev${ch}-title">Device ${ch} (channel ${ch})</h3>
        <dl class="figures">
          <div><dt>Diagnosis</dt><dd class="diag-byte"></dd></div>
          <div><dt>Revision</dt><dd class="revision"></dd></div>
        </dl>
        <p class="diag-text" aria-live="polite"></p>
        <div class="failures" role="group" aria-label="Latch a failure in device ${ch}">
          ${FAILURES.map(
            (f) =>
              `<button type="button" data-failure="${f.id}" aria-pressed="false" title="${f.label}">` +
              `<span class="code">${f.id}</span> <span class="what">${f.label}</span></button>`,
          ).join("")}
          <button type="button" class="clear">Clear (reset diagnosis)</button>
        </div>
      </section>`;
  }

  render(s: ViewState): void {
    const usable = s.link.kind === "open" && s.devices.present;
    for (const ch of [1, 2] as const) {
      const v = this.views[ch - 1];
      const diag = s.bridges[ch - 1].diag;
      this.diag[ch - 1] = diag;
      const d = decodeDiagnosis(diag);
      setText(v.diag, s.devices.present ? hex2(diag) : "no answer");
      setText(v.revision, s.devices.present ? hex2(s.devices.revision[ch - 1]) : "–");
      let text: string;
      if (!s.devices.present) text = "Off the bus: the data line floats high.";
      else if (d.failures.length === 0) text = d.disabled ? `CH${ch} DIS, no failure` : "No failure";
      else
        text =
          (d.disabled ? `CH${ch} DIS, ` : "") +
          d.failures.map((f) => `${f} (${FAILURES.find((x) => x.id === f)!.label})`).join(", ");
      setText(v.decoded, text);
      for (const [f, b] of v.toggles) {
        const pressed = String(usable && d.failures.includes(f));
        if (b.getAttribute("aria-pressed") !== pressed) b.setAttribute("aria-pressed", pressed);
        b.disabled = !usable;
      }
      v.clear.disabled = !usable;
    }
    const chosen = this.chosenPresent;
    if (chosen && (chosen.present === s.devices.present || Date.now() > chosen.until)) this.chosenPresent = null;
    this.bus.checked = this.chosenPresent?.present ?? s.devices.present;
    this.bus.disabled = s.link.kind !== "open" || !s.devices.canRemove;
    setText(
      this.busNote,
      s.devices.canRemove ? "" : "This program cannot take the devices off the bus while the board runs.",
    );
  }
}
