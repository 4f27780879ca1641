import { describe, expect, it } from "vitest";
import { cutUnits, ellipsize, toBackendText } from "./text";

const rocket = "\u{1F680}"; // two UTF-16 units

describe("cutUnits", () => {
  it.each([
    ["abcdef", 3, "abc"],
    ["abc", 3, "abc"],
    ["abc", 10, "abc"],
    ["ab" + rocket + "c", 3, "ab"],
    ["ab" + rocket + "c", 4, "ab" + rocket],
    [rocket, 1, ""],
    ["abc", 0, ""],
    ["abc", -2, ""],
  ])("%j to %i units", (text, n, want) => {
    expect(cutUnits(text, n)).toBe(want);
  });
});

describe("ellipsize", () => {
  it.each([
    ["abcdef", 4, "abc…"],
    ["abcd", 4, "abcd"],
    ["ab" + rocket + "cd", 4, "ab…"],
    ["a" + rocket + "cd", 4, "a" + rocket + "…"],
  ])("%j to %i units", (text, n, want) => {
    const got = ellipsize(text, n);
    expect(got).toBe(want);
    expect(got.length).toBeLessThanOrEqual(n);
  });
});

describe("toBackendText", () => {
  it.each([
    ["plain", "plain"],
    ["a\u0000b", "a\uFFFDb"],
    ["x\uD83D", "x\uFFFD"],
    ["\uDE80y", "\uFFFDy"],
    ["\uD83D\uD83D\uDE80", "\uFFFD" + rocket],
    [rocket + "\u0000", rocket + "\uFFFD"],
  ])("%j", (text, want) => {
    expect(toBackendText(text)).toBe(want);
  });
});
