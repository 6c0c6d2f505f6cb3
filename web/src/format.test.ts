import { describe, expect, it } from "vitest";
import { figure, ratio } from "./format";

describe("figures", () => {
  it.each([
    [2000, "2000"],
    [29.999, "30"],
    [29.99, "29.99"],
    [0.5, "0.5"],
    [0, "0"],
  ])("%d shows as %s", (n, s) => expect(figure(n)).toBe(s));

  it.each([
    [0, "–"],
    [1.004, "×1.00"],
    [9.876, "×9.88"],
    [1234.4, "×1234"],
  ])("ratio %d shows as %s", (r, s) => expect(ratio(r)).toBe(s));
});
