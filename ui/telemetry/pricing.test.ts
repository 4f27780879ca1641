import { describe, expect, test } from "vitest";
import { DEFAULT_MODEL, KNOWN_MODELS, costForModel, estimateCostUsd, resolveModel, roundUsd } from "./pricing";

describe("model ids", () => {
  test.each([
    ["claude-sonnet-4-6-20250101", "claude-sonnet-4-6"],
    ["claude-haiku-4-5", "claude-haiku-4-5"],
    ["claude-opus-4-8[1m]", "claude-opus-4-8"],
    ["claude-opus-4-80", "claude-opus-4-8"],
    ["claude-opus-4-8-2025010", "claude-opus-4-8"],
    ["claude-sonnet-4-5", null],
    ["claude-sonnet-4-5-20250101", null],
    ["gpt-4", null],
    ["", null],
    [null, null],
    [42, null],
  ])("%j resolves to %j", (id, known) => {
    expect(resolveModel(id)).toBe(known);
  });

  test("the table's order and default", () => {
    expect(KNOWN_MODELS).toEqual(["claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6", "claude-haiku-4-5"]);
    expect(DEFAULT_MODEL).toBe("claude-opus-4-8");
  });
});

describe("costs", () => {
  const one = { input_tokens: 1, output_tokens: 1, cache_creation_input_tokens: 1, cache_read_input_tokens: 1 };
  test.each([
    ["claude-haiku-4-5", { input_tokens: 1_000_000 }, 1],
    ["claude-haiku-4-5", { cache_read_input_tokens: 1 }, 0],
    ["claude-haiku-4-5", { cache_read_input_tokens: 5 }, 0.000001],
    ["claude-sonnet-4-6", one, 0.000022],
    ["claude-opus-4-8", { output_tokens: 2, cache_creation_input_tokens: 4 }, 0.000075],
    ["claude-opus-4-8", {}, 0],
  ])("%s %j costs %d", (model, usage, cost) => {
    expect(costForModel(model, usage)).toBe(cost);
  });

  test.each([
    ["claude-sonnet-4-6-20250101", 0.000022],
    ["gpt-4", 0.000037],
    ["", 0.000037],
    [null, 0.000037],
  ])("%j is priced as its known id, else the default", (model, cost) => {
    expect(estimateCostUsd(model, one)).toBe(cost);
  });

  test("counts of the wrong kind count as 0", () => {
    expect(estimateCostUsd("claude-haiku-4-5", { input_tokens: "1000000", output_tokens: NaN, cache_read_input_tokens: Infinity })).toBe(0);
  });

  test.each([
    [0.0000005, 0.000001],
    [0.0000015, 0.000002],
    [0.1 + 0.2, 0.3],
    [1.0000004999, 1],
    [0.00663, 0.00663],
    [NaN, 0],
  ])("half up at six places: %d → %d", (value, rounded) => {
    expect(roundUsd(value)).toBe(rounded);
  });
});
