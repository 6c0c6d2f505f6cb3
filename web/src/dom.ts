// Small DOM helpers for the panels: write only what changed, so that a
// render that finds nothing new costs no layout.

export function setText(el: HTMLElement, value: string): void {
  if (el.textContent !== value) el.textContent = value;
}

export function setLabel(el: Element, value: string): void {
  if (el.getAttribute("aria-label") !== value) el.setAttribute("aria-label", value);
}

export function must<T extends Element>(root: ParentNode, selector: string): T {
  const el = root.querySelector<T>(selector);
  if (!el) throw new Error(`the page has no ${selector}`);
  return el;
}
