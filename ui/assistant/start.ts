// The assistant's first start, once per page: the tool actuator, then the
// task registry, then the brain. The brain keeps running while Simple mode
// is hidden.
import { corvinBrain, type BrainStartArgs, type BrainStatus } from "./brain";
import { getActiveWorkspaceView, startToolActuator } from "./actuator";
import { startTaskRegistry } from "./tasks";
import { CORVIN_ALLOWED_TOOLS, CORVIN_TOOLS_JSON } from "./tools";
import { CORVIN_SYSTEM_PROMPT } from "./systemPrompt";

export const BRAIN_START_ARGS: BrainStartArgs = {
  systemPrompt: CORVIN_SYSTEM_PROMPT,
  toolsJson: CORVIN_TOOLS_JSON,
  allowedTools: CORVIN_ALLOWED_TOOLS,
};

export interface FirstStartOutcome {
  status: BrainStatus;
  // The brain gave up (any failure but a missing command-line program).
  snag: boolean;
  activeWorkspacePath: string | null;
}

let firstStart: Promise<FirstStartOutcome> | null = null;
let services: Promise<void> | null = null;
let serviceStops: (() => void)[] = [];

// The tool actuator and the task registry, once per signed-in life: a later
// retry of the brain's start does not start them again.
export function startAssistantServices(): Promise<void> {
  if (services) return services;
  const stops: (() => void)[] = [];
  serviceStops = stops;
  const mine = (async () => {
    try {
      stops.push(await startToolActuator());
    } catch (e) {
      console.error("[corvin] the tool actuator did not start:", e);
    }
    try {
      stops.push(await startTaskRegistry());
    } catch (e) {
      console.error("[corvin] the task registry did not start:", e);
    }
    // Ended while starting: what started goes at once.
    if (serviceStops !== stops) runStops(stops);
  })();
  services = mine;
  return mine;
}

function runStops(stops: (() => void)[]): void {
  for (const stop of stops.splice(0)) {
    try {
      stop();
    } catch (e) {
      console.error("[corvin] stopping a service failed:", e);
    }
  }
}

// Sign-out: the actuator stops taking tool calls and the registry forgets
// its tasks; the next sign-in starts both afresh.
export function stopAssistantServices(): void {
  const stops = serviceStops;
  serviceStops = [];
  services = null;
  firstStart = null;
  runStops(stops);
}

async function run(): Promise<FirstStartOutcome> {
  await startAssistantServices();
  const activeWorkspacePath = getActiveWorkspaceView()?.path ?? null;
  try {
    await corvinBrain.start(BRAIN_START_ARGS);
    return { status: corvinBrain.status, snag: false, activeWorkspacePath };
  } catch (e) {
    console.error("[corvin] the brain did not start:", e);
    const status = corvinBrain.status;
    return { status, snag: status !== "failed-not-installed", activeWorkspacePath };
  }
}

export function startAssistant(): Promise<FirstStartOutcome> {
  firstStart ??= run();
  return firstStart;
}
