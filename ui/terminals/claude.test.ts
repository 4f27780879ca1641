import { describe, expect, it } from "vitest";
import { claudeTelemetryEnv, isClaudeCommand } from "./claude";

describe("isClaudeCommand", () => {
  it.each([
    ["claude", true],
    ["Claude.cmd", true],
    ["CLAUDE", true],
    ["claude-code", true],
    ["gh", false],
    ["/usr/bin/claude", false],
    ["", false],
    [undefined, false],
  ])("%s -> %s", (command, expected) => {
    expect(isClaudeCommand(command)).toBe(expected);
  });
});

it("aims Claude Code's telemetry at the receiver, nine pairs in order", () => {
  expect(claudeTelemetryEnv(4317)).toEqual([
    ["CLAUDE_CODE_ENABLE_TELEMETRY", "1"],
    ["OTEL_METRICS_EXPORTER", "otlp"],
    ["OTEL_LOGS_EXPORTER", "otlp"],
    ["OTEL_EXPORTER_OTLP_PROTOCOL", "http/json"],
    ["OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:4317"],
    ["OTEL_METRIC_EXPORT_INTERVAL", "3000"],
    ["OTEL_LOGS_EXPORT_INTERVAL", "1000"],
    ["OTEL_METRICS_INCLUDE_SESSION_ID", "true"],
    ["OTEL_LOG_USER_PROMPTS", "1"],
  ]);
});
