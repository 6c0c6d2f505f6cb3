// Figures as the page shows them.

// Up to two decimals, without trailing zeros: 2000, 29.99, 0.5.
export function figure(n: number): string {
  return String(Number(n.toFixed(2)));
}

export function hertz(f: number): string {
  return `${figure(f)} Hz`;
}

export function percent(d: number): string {
  return `${figure(d)} %`;
}

// Simulated time: seconds with microseconds.
export function seconds(t: number): string {
  return `${t.toFixed(6)} s`;
}

export function ratio(r: number): string {
  if (r <= 0) return "–";
  return r >= 100 ? `×${Math.round(r)}` : `×${r.toFixed(2)}`;
}
