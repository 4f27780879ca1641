// The headless emulator looks for idle callbacks on `window`, which a worker
// does not have: its own scope stands in (imported before the emulator).
const scope = globalThis as { window?: unknown };
scope.window ??= globalThis;
export {};
