// The page end of the command road: invoke a command, listen to events.
export type UnlistenFn = () => void;

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

// What the host's start script puts on the page.
export interface HostTransport {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  registerHandler(fn: (event: HostEvent<unknown>) => void): number;
  unregisterHandler(id: number): void;
}

declare global {
  interface Window {
    __VANTREL_IPC__?: HostTransport;
  }
}

let override: HostTransport | null = null;

// Tests put their own transport here.
export function setHostTransport(transport: HostTransport | null): void {
  override = transport;
}

function transport(): HostTransport {
  const t = override ?? (typeof window !== "undefined" ? window.__VANTREL_IPC__ : undefined);
  if (!t) throw new Error("the host is not available");
  return t;
}

export function isHostAvailable(): boolean {
  return override !== null || (typeof window !== "undefined" && window.__VANTREL_IPC__ !== undefined);
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await transport().invoke(cmd, args)) as T;
}

export async function listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn> {
  const t = transport();
  const handlerId = t.registerHandler(handler as (event: HostEvent<unknown>) => void);
  let eventId: number;
  try {
    eventId = await t.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId }) as number;
  } catch (e) {
    t.unregisterHandler(handlerId);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    t.unregisterHandler(handlerId);
    t.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

// A fake transport for tests: records calls and lets a test emit events.
export function createFakeTransport(answer: (cmd: string, args: unknown) => unknown | Promise<unknown> = () => null) {
  const handlers = new Map<number, (event: HostEvent<unknown>) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  const calls: { cmd: string; args: unknown }[] = [];
  let next = 1;
  const fake: HostTransport & {
    calls: typeof calls;
    emit(event: string, payload: unknown): void;
  } = {
    calls,
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") {
        const a = args as { event: string; handler: number };
        const id = next++;
        listeners.set(id, { event: a.event, handler: a.handler });
        return id;
      }
      if (cmd === "plugin:event|unlisten") {
        listeners.delete((args as { eventId: number }).eventId);
        return null;
      }
      return answer(cmd, args);
    },
    registerHandler(fn) {
      const id = next++;
      handlers.set(id, fn);
      return id;
    },
    unregisterHandler(id) {
      handlers.delete(id);
    },
    emit(event, payload) {
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        handlers.get(l.handler)?.({ event, id, payload });
      }
    },
  };
  return fake;
}
