// How a terminal tab running Claude Code is wired to the telemetry receiver.

export function isClaudeCommand(command: string | undefined | null): boolean {
  return (command ?? "").toLowerCase().startsWith("claude");
}

export function claudeTelemetryEnv(port: number): [string, string][] {
  return [
    ["CLAUDE_CODE_ENABLE_TELEMETRY", "1"],
    ["OTEL_METRICS_EXPORTER", "otlp"],
    ["OTEL_LOGS_EXPORTER", "otlp"],
    ["OTEL_EXPORTER_OTLP_PROTOCOL", "http/json"],
    ["OTEL_EXPORTER_OTLP_ENDPOINT", `http://127.0.0.1:${String(port)}`],
    ["OTEL_METRIC_EXPORT_INTERVAL", "3000"],
    ["OTEL_LOGS_EXPORT_INTERVAL", "1000"],
    ["OTEL_METRICS_INCLUDE_SESSION_ID", "true"],
    ["OTEL_LOG_USER_PROMPTS", "1"],
  ];
}

// A Claude Code tab's arguments are our own options and their values, then
// the prompt last. The prompt is anyone's text (a teammate's mission title,
// the assistant's words), so it goes after "--": the CLI never reads it as an
// option, whatever it starts with.
export function promptAfterOptions(args: string[] | undefined): string[] | undefined {
  if (!args || args.length === 0) return args;
  return [...args.slice(0, -1), "--", args[args.length - 1]!];
}
