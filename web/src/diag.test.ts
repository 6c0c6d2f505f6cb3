import { describe, expect, it } from "vitest";
import { decodeDiagnosis, withFailure, NO_FAILURE, type Failure } from "./diag";

describe("decodeDiagnosis", () => {
  it.each([
    [0xdf, false, []],
    [0x5f, true, []],
    [0xd3, false, ["UV"]],
    [0xdc, false, ["OL"]],
    [0x9f, false, ["OT"]],
    [0xcf, false, ["CL"]],
    [0xda, false, ["SCG1", "SCG2"]],
    [0xd5, false, ["SCVS1", "SCVS2"]],
    [0x00, true, ["OT", "CL"]], // low bits 0 name nothing
    [0xff, false, []], // every flag high, low bits F: nothing
  ] as [number, boolean, Failure[]][])("0x%s", (diag, disabled, failures) => {
    expect(decodeDiagnosis(diag)).toEqual({ disabled, failures });
  });
});

describe("withFailure", () => {
  it.each([
    ["UV on a healthy device", NO_FAILURE, "UV", true, 0xd3],
    ["OT on a healthy device", NO_FAILURE, "OT", true, 0x9f],
    ["CL beside UV", 0xd3, "CL", true, 0xc3],
    ["OT off again", 0x93, "OT", false, 0xd3],
    ["SCG2 beside SCG1", 0xde, "SCG2", true, 0xda],
    ["SCVS2 beside SCVS1", 0xdd, "SCVS2", true, 0xd5],
    ["OL replaces UV (one code)", 0xd3, "OL", true, 0xdc],
    ["SCG1 off leaves SCG2", 0xda, "SCG1", false, 0xdb],
    ["last failure off is no failure", 0xd3, "UV", false, NO_FAILURE],
    ["the DIS pin's bit is not latched", 0x5f, "UV", true, 0xd3],
  ] as [string, number, Failure, boolean, number][])("%s", (_name, diag, f, on, want) => {
    expect(withFailure(diag, f, on)).toBe(want);
  });
});
