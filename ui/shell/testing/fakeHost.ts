// An in-memory host for interface tests: store files that share one store per
// file across handles (as the real service does), with a separate "disk"
// copy updated only on save, plus optional answers for the other services.
import { createFakeTransport, setHostTransport } from "../../host";
import { forgetStoreFiles } from "../storeFiles";

type Json = unknown;

export interface FakeHostOptions {
  // Files on disk when the host starts.
  disk?: Record<string, Record<string, Json>>;
  // Any other command; return undefined to fall through to null.
  answer?: (cmd: string, args: Record<string, unknown>) => unknown;
  // Holds the first load of a store file until the promise settles, so a
  // test can look at what is drawn before that file was read.
  holdLoad?: (path: string) => Promise<void> | undefined;
}

export function createFakeHost(options: FakeHostOptions = {}) {
  const disk = new Map<string, Record<string, Json>>();
  for (const [path, content] of Object.entries(options.disk ?? {})) disk.set(path, structuredClone(content));
  const memory = new Map<string, Map<string, Json>>();
  const rids = new Map<number, string>();
  let nextRid = 100;
  const failures = new Set<string>(); // e.g. "load", "save", "get", "set"

  function storeOf(rid: unknown): Map<string, Json> {
    const path = rids.get(rid as number);
    if (path === undefined) throw new Error(`resource id ${String(rid)} is invalid`);
    return memory.get(path)!;
  }

  const held = new Set<string>();
  const transport = createFakeTransport(async (cmd, rawArgs) => {
    const args = (rawArgs ?? {}) as Record<string, unknown>;
    if (cmd.startsWith("plugin:store|")) {
      const op = cmd.slice("plugin:store|".length);
      if (op === "load" && !held.has(args.path as string)) {
        held.add(args.path as string);
        await options.holdLoad?.(args.path as string);
      }
      if (failures.has(op)) throw new Error(`store ${op} failed`);
      switch (op) {
        case "load": {
          const path = args.path as string;
          if (!memory.has(path)) memory.set(path, new Map(Object.entries(structuredClone(disk.get(path) ?? {}))));
          const rid = nextRid++;
          rids.set(rid, path);
          return rid;
        }
        case "get": {
          const store = storeOf(args.rid);
          const key = args.key as string;
          return store.has(key) ? [structuredClone(store.get(key)), true] : [null, false];
        }
        case "set":
          storeOf(args.rid).set(args.key as string, structuredClone(args.value));
          return null;
        case "delete":
          return storeOf(args.rid).delete(args.key as string);
        case "has":
          return storeOf(args.rid).has(args.key as string);
        case "save": {
          const path = rids.get(args.rid as number)!;
          storeOf(args.rid);
          disk.set(path, structuredClone(Object.fromEntries(memory.get(path)!)));
          return null;
        }
        default:
          throw new Error(`fake store: ${op} not modelled`);
      }
    }
    const answered = options.answer?.(cmd, args);
    return answered === undefined ? null : answered;
  });

  forgetStoreFiles();
  setHostTransport(transport);

  return {
    transport,
    // What a save left on disk for one file.
    disk: (path: string) => disk.get(path),
    // Make one store operation fail from now on ("load", "get", "set", "save", ...).
    fail: (op: string) => failures.add(op),
    heal: (op: string) => failures.delete(op),
    calls: (prefix: string) => transport.calls.filter((c) => c.cmd.startsWith(prefix)),
  };
}

export type FakeHost = ReturnType<typeof createFakeHost>;
